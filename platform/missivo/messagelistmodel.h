#pragma once

#include "dovra/collection.h"
#include "dovra/item.h"
#include "letterkit/mailmessage.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QSet>

class VJob;

namespace Dovra {
class Monitor;
}

// The messages of one collection (for a virtual one, those it links), kept in step with the
// store's change notices: a notice only says which messages to read again, and whatever the store
// then gives back decides whether a message is listed, so every kind of change (a new message, a
// move, a link, a flag, a snooze mark, a removal) takes the same path.
//
// A folder lists its messages newest first and leaves out the snoozed ones until they come back,
// unless they are asked for (setShowSnoozed). A virtual collection, such as "Snoozed", lists
// everything it links, the soonest back first, with a "Back at" column.
class MessageListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { SenderColumn, SubjectColumn, DateColumn, BackAtColumn, ColumnCount };
    enum Role {
        ItemIdRole = Qt::UserRole + 1, // qint64
        UnreadRole,                    // bool
        SnoozedRole,                   // bool: the message carries a snooze mark
        WakeUpRole                     // QDateTime: when a snoozed message is due back
    };

    struct Message
    {
        Dovra::Item item;
        QString sender;
        QString subject;
        QDateTime date; // the Date header, else when the message reached the store
        bool dateFromHeader = false;
        QString body; // the text part as it reads, decoded, or the HTML part's text
        bool bodyFromHtml = false;
        QList<Letterkit::MailMessage::Attachment> attachments;
        bool unread = false;
        bool snoozed = false;
        QDateTime wakeUp;
    };

    explicit MessageListModel(QObject *parent = nullptr);
    ~MessageListModel() override;

    // Lists that collection, or nothing for -1. The listing arrives later (loaded()).
    void setCollection(Dovra::Collection::Id id, bool isVirtual = false);
    Dovra::Collection::Id collection() const { return m_collection; }
    bool isVirtualCollection() const { return m_virtual; }
    // Whether a folder also lists its snoozed messages; they are off by default.
    void setShowSnoozed(bool show);
    bool showsSnoozed() const { return m_showSnoozed; }
    // Reads the current collection again, as after the store came back.
    void reload();
    bool isLoading() const { return m_loading; }

    int rowOf(Dovra::Item::Id id) const;
    const Message &message(int row) const { return m_rows.at(row); }

    // The notices the model follows; also what the window listens to for changed collections.
    Dovra::Monitor *monitor() const { return m_monitor; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // What a stored message shows, as the MIME parser reads it.
    static Message fromItem(const Dovra::Item &item);

Q_SIGNALS:
    // A listing of the current collection has arrived and replaced the rows.
    void loaded();
    // A listing or a read-back failed; the rows stay as they were.
    void loadFailed(const QString &reason);
    // A listed message was read again and may look different now (flags, snooze mark).
    void messageUpdated(Dovra::Item::Id id);

private:
    void listingDone(VJob *job, quint64 generation);
    void refresh(const QList<Dovra::Item::Id> &ids);
    void refreshDone(VJob *job, quint64 generation, const QList<Dovra::Item::Id> &ids);
    bool belongsHere(const Dovra::Item &item) const;
    void upsert(const Message &message);
    void removeId(Dovra::Item::Id id);
    int insertPosition(const Message &message) const;
    bool before(const Message &a, const Message &b) const;

    Dovra::Monitor *m_monitor;
    Dovra::Collection::Id m_collection = -1;
    bool m_virtual = false;
    bool m_showSnoozed = false;
    // Answers to requests made for an earlier collection are dropped.
    quint64 m_generation = 0;
    bool m_loading = false;
    QList<Message> m_rows;
};
