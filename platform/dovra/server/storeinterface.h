#pragma once

#include "dovra/dovraprotocol.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>

#include <functional>

class FaultInjector;
class Storage;
struct StorageError;

// The store's D-Bus object: answers the requests of the client library and broadcasts what
// changed, each notice with the session that made the change.
class StoreInterface : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Dovra.Store")
public:
    using ItemRecord = Dovra::Protocol::ItemRecord;

    StoreInterface(Storage *storage, FaultInjector *faults, QObject *parent = nullptr);
    ~StoreInterface() override;

    // For other server parts that change the store themselves (the resource side).
    void announceItemsAdded(const QString &session, const QList<ItemRecord> &items);
    void announceItemsChanged(const QString &session, const QList<ItemRecord> &items);
    void announceItemsRemoved(const QString &session, const QList<ItemRecord> &items);
    void announceCollectionsChanged(const QString &session);

public Q_SLOTS:
    Q_SCRIPTABLE QByteArray fetchItems(const QList<qlonglong> &ids, const QStringList &attributeTypes,
                                       bool allAttributes, bool payload);
    Q_SCRIPTABLE QByteArray listItems(qlonglong collection, const QStringList &attributeTypes,
                                      bool allAttributes, bool payload);
    Q_SCRIPTABLE QByteArray itemsWithAttribute(const QString &type, const QStringList &attributeTypes,
                                               bool allAttributes, bool payload);
    Q_SCRIPTABLE QByteArray threadParents(const QList<qlonglong> &ids, const QStringList &attributeTypes,
                                          bool allAttributes, bool payload);
    Q_SCRIPTABLE QByteArray repliedItems(const QList<qlonglong> &ids, const QStringList &attributeTypes,
                                         bool allAttributes, bool payload);
    Q_SCRIPTABLE QByteArray repliedItemsSince(const QList<qlonglong> &ids, const QList<qlonglong> &sinceMsecs,
                                              const QStringList &attributeTypes, bool allAttributes,
                                              bool payload);
    Q_SCRIPTABLE QList<qlonglong> createItems(const QString &session, qlonglong collection,
                                              const QByteArray &items);
    Q_SCRIPTABLE void modifyItems(const QString &session, const QByteArray &items);
    // Requests that travel together but stand alone: one result per record or item (an error name
    // and text, both empty for success), in one transaction.
    Q_SCRIPTABLE QStringList modifyItemsEach(const QString &session, const QByteArray &items,
                                             QStringList &errorTexts);
    Q_SCRIPTABLE void deleteItems(const QString &session, const QList<qlonglong> &ids);
    Q_SCRIPTABLE void moveItems(const QString &session, const QList<qlonglong> &ids, qlonglong destination);
    Q_SCRIPTABLE void link(const QString &session, qlonglong collection, const QList<qlonglong> &ids);
    Q_SCRIPTABLE void unlink(const QString &session, qlonglong collection, const QList<qlonglong> &ids);
    Q_SCRIPTABLE QStringList linkEach(const QString &session, qlonglong collection,
                                      const QList<qlonglong> &ids, QStringList &errorTexts);
    Q_SCRIPTABLE QStringList unlinkEach(const QString &session, qlonglong collection,
                                        const QList<qlonglong> &ids, QStringList &errorTexts);
    Q_SCRIPTABLE QByteArray fetchCollections(qlonglong collection, int depth, const QString &resource);
    Q_SCRIPTABLE qlonglong createCollection(const QString &session, const QByteArray &collection);
    Q_SCRIPTABLE void deleteCollection(const QString &session, qlonglong id);
    Q_SCRIPTABLE QString storeIdentity();

Q_SIGNALS:
    Q_SCRIPTABLE void itemsAdded(const QString &session, const QByteArray &items);
    Q_SCRIPTABLE void itemsChanged(const QString &session, const QByteArray &items);
    Q_SCRIPTABLE void itemsRemoved(const QString &session, const QByteArray &items);
    Q_SCRIPTABLE void itemsMoved(const QString &session, const QByteArray &items, qlonglong source,
                                 qlonglong destination);
    Q_SCRIPTABLE void itemsLinked(const QString &session, qlonglong collection, const QList<qlonglong> &ids);
    Q_SCRIPTABLE void itemsUnlinked(const QString &session, qlonglong collection,
                                    const QList<qlonglong> &ids);
    Q_SCRIPTABLE void collectionsChanged(const QString &session);

private:
    // The answer of one request: reply arguments, or an error.
    struct Outcome
    {
        QList<QVariant> values;
        const char *errorName = nullptr;
        QString errorText;
        // Change notices, sent after the reply so that the caller is answered first.
        std::function<void()> notify;

        static Outcome ok(const QList<QVariant> &values = {}, std::function<void()> notify = {})
        {
            Outcome o;
            o.values = values;
            o.notify = std::move(notify);
            return o;
        }
        static Outcome failure(const char *name, const QString &text)
        {
            Outcome o;
            o.errorName = name;
            o.errorText = text;
            return o;
        }
    };
    // Runs the work now, or fails or defers it as the fault injector says, and answers the call.
    void handle(const char *operation, std::function<Outcome()> work);
    // Links or unlinks each item on its own, answering with one result per item.
    void changeLinksEach(const char *operation, const QString &session, qlonglong collection,
                         const QList<qlonglong> &ids, bool linking);
    // A read that answers with a list of items, or the storage's error.
    void answerItems(const char *operation, std::function<QList<ItemRecord>(StorageError *)> read);

    Storage *m_storage;
    FaultInjector *m_faults;
};
