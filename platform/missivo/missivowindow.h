#pragma once

#include "collection.h"
#include "item.h"

#include <QDateTime>
#include <QHash>
#include <QMainWindow>

#include <functional>

class MessageListModel;
class QAction;
class QDBusError;
class QMenu;
class QPlainTextEdit;
class QStandardItem;
class QStandardItemModel;
class QToolButton;
class QTreeView;

// The mail client's main window: the store's collections on the left ("Snoozed" among them), the
// messages of the chosen one, and the chosen message below as plain text (its content comes from
// anyone and is never read as markup). A message is snoozed from the "Snooze" button or the list's
// context menu; the agent is asked without waiting for it, and what it answers, refusals
// included, is shown in the status bar.
class MissivoWindow : public QMainWindow
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit MissivoWindow(QWidget *parent = nullptr);
    ~MissivoWindow() override;

    // What "now" is for the snooze times; the system clock unless set.
    void setClock(Clock clock);

    // Shows and raises the window with that message selected, in its own collection.
    // messageShown() tells how it went.
    void showMessage(Dovra::Item::Id itemId);

    Dovra::Collection::Id currentCollection() const;
    // Chooses a collection as a click in the tree would; false when the tree does not hold it.
    bool selectCollection(Dovra::Collection::Id id);
    Dovra::Item::Id selectedItem() const;
    // Selects a listed message; false when the list does not hold it.
    bool selectItem(Dovra::Item::Id id);

    MessageListModel *messageModel() const { return m_messages; }
    QMenu *snoozeMenu() const { return m_snoozeMenu; }

Q_SIGNALS:
    void messageShown(Dovra::Item::Id itemId, bool found);
    // The agent answered a call of this window (or could not be reached); the text is what the
    // status bar shows.
    void agentCallFinished(const QString &method, bool ok, const QString &text);
    // The collections were listed (again).
    void collectionsLoaded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Preset
    {
        QAction *action;
        QString parserName; // as missivo snooze takes it
    };

    void buildActions();
    void reloadCollections();
    void collectionsFetched(class VJob *job);
    void collectionChosen();
    void messageChosen();
    void listLoaded();
    void updateActions();
    void updatePresetTimes();
    void updatePreview();
    void showStatus(const QString &text);
    void settlePending(bool listingDone);

    QDateTime presetTime(const QString &parserName) const;
    void snoozeSelected(const QDateTime &wakeUp);
    void pickDateTime();
    void restoreSelected(const QString &method);
    // What the status bar says when the call fails, given the reason.
    using FailureText = std::function<QString(const QString &reason)>;
    void callAgent(const QString &method, const QVariantList &arguments, const QString &doneText,
                   const FailureText &failedText);
    static QString reasonFor(const QDBusError &error);

    Clock m_clock;
    QTreeView *m_collectionView;
    QStandardItemModel *m_collections;
    QHash<Dovra::Collection::Id, QStandardItem *> m_collectionItems;
    QTreeView *m_messageView;
    MessageListModel *m_messages;
    QPlainTextEdit *m_preview;
    QToolButton *m_snoozeButton;
    QMenu *m_snoozeMenu;
    QList<Preset> m_presets;
    QAction *m_pickAction = nullptr;
    QAction *m_unsnoozeAction = nullptr;
    QAction *m_wakeUpAction = nullptr;

    Dovra::Item::Id m_selected = -1;
    // What showMessage() still waits for: the collection tree, then the listing.
    Dovra::Collection::Id m_pendingCollection = -1;
    Dovra::Item::Id m_pendingItem = -1;
    bool m_collectionsLoading = false;
};
