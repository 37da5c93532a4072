/*
 * Runs two linked synchronisations for a resource: its collection tree, then the items of its
 * collections. A tree request reaches retrieveCollectionTree() through the event loop; the
 * resource answers with collectionsRetrieved(), and the list the server sends back refills the
 * item queue. That queue is worked one collection at a time: runNextCollection() hands one to
 * retrieveCollectionItems(), and itemsRetrievedIncremental() sends the result and moves on. The
 * control object offers the same entry points over D-Bus.
 */
#include "resourcebase.h"

#include "agentprotocol.h"
#include "dovra_debug.h"
#include "dovraprotocol.h"
#include "wireconversion.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QTimer>

namespace Dovra {

// The object a resource exports at "/DovraResourceControl", so that the server, dovractl or a
// test can trigger its synchronisation and content retrieval.
class ResourceControl : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Dovra.ResourceControl")
public:
    // The resource is also the QObject parent, so this object is deleted with it and m_resource
    // does not outlive its target.
    explicit ResourceControl(ResourceBase *resource)
        : QObject(resource)
        , m_resource(resource)
    {}

public Q_SLOTS:
    // The object is exported with ExportScriptableSlots, so a slot without Q_SCRIPTABLE would not
    // be reachable on the bus.
    Q_SCRIPTABLE void synchronizeCollectionTree() { m_resource->synchronizeCollectionTree(); }
    Q_SCRIPTABLE void synchronizeCollection(qint64 collection)
    {
        m_resource->synchronizeCollection(Collection(collection));
    }
    Q_SCRIPTABLE bool retrieveItems(const QList<qlonglong> &items, const QStringList &parts)
    {
        return m_resource->retrieveItemsById(items, parts);
    }

private:
    ResourceBase *m_resource;
};

namespace {

QDBusMessage resourceCall(const char *method)
{
    return QDBusMessage::createMethodCall(
        QString::fromLatin1(Protocol::ServiceName), QString::fromLatin1(AgentProtocol::ResourcePath),
        QString::fromLatin1(AgentProtocol::ResourceInterface), QString::fromLatin1(method));
}

} // namespace

ResourceBase::ResourceBase(const QString &id)
    : AgentBase(id)
{
    // QtDBus looks argument types up by the name moc wrote down and leaves out a method whose
    // type it does not know; QList<qint64> is known to it only under the name QList<qlonglong>.
    qDBusRegisterMetaType<QList<qlonglong>>();
    exportObject(QString::fromLatin1(AgentProtocol::ResourceControlPath), new ResourceControl(this),
                 QDBusConnection::ExportScriptableSlots);
}

ResourceBase::~ResourceBase() = default;

// The default for a resource that does not deliver content on request; the false travels through
// retrieveItemsById() to the D-Bus caller.
bool ResourceBase::retrieveItems(const Item::List &, const QSet<QByteArray> &)
{
    return false;
}

// Merges requests by state. Before the run starts, further requests are covered by it; during the
// run they leave one mark, so five of them cause a single further run.
void ResourceBase::synchronizeCollectionTree()
{
    switch (m_treeSync) {
    case TreeSync::Idle:
        m_treeSync = TreeSync::Scheduled;
        QTimer::singleShot(0, this, &ResourceBase::runTreeSync);
        break;
    case TreeSync::Scheduled:
        break;
    case TreeSync::Running:
        m_treeSyncAgain = true;
        break;
    }
}

void ResourceBase::runTreeSync()
{
    // Set before the call, because the resource may answer with collectionsRetrieved() before
    // retrieveCollectionTree() returns.
    m_treeSync = TreeSync::Running;
    m_treeSyncAgain = false;
    retrieveCollectionTree();
}

void ResourceBase::collectionsRetrieved(const Collection::List &collections)
{
    // An answer that no synchronisation asked for is applied all the same: the resource knows best.
    m_treeSync = TreeSync::Running;
    QList<Protocol::CollectionRecord> records;
    records.reserve(collections.size());
    for (const Collection &c : collections) {
        records << Protocol::collectionToRecord(c);
        // Overwrites whatever resource the collection named, so that the records go out under this
        // resource's identifier.
        records.last().resource = identifier();
    }

    QDBusMessage call = resourceCall("collectionsRetrieved");
    call << identifier() << Protocol::encodeCollections(records);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QByteArray> reply = *w;
        QList<Protocol::CollectionRecord> stored;
        if (reply.isError()) {
            qCWarning(dovraAgentLog) << identifier()
                                     << "collection tree not synchronised:" << reply.error().message();
            // The state is settled before the signal goes out, so a handler that asks for another
            // synchronisation gets one scheduled instead of marking a run that has ended.
            treeSyncDone();
            Q_EMIT collectionTreeSynchronizationFailed(reply.error().message());
            return;
        }
        if (!Protocol::decodeCollections(reply.value(), &stored)) {
            qCWarning(dovraAgentLog) << identifier() << "unreadable answer to the collection list";
            treeSyncDone();
            Q_EMIT collectionTreeSynchronizationFailed(QStringLiteral("unreadable answer of the server"));
            return;
        }
        // The server's list replaces the known collections as a whole, so one that it no longer
        // names is forgotten here.
        m_known.clear();
        for (const Protocol::CollectionRecord &r : std::as_const(stored))
            m_known << Protocol::collectionFromRecord(r);
        // The items of every listed collection follow, replacing any older queue.
        m_itemQueue = m_known;
        treeSyncDone();
        Q_EMIT collectionTreeSynchronized();
        scheduleNextCollection();
    });
}

void ResourceBase::treeSyncDone()
{
    // Idle has to come first: synchronizeCollectionTree() schedules a run only from that state and
    // would otherwise just set the mark again.
    m_treeSync = TreeSync::Idle;
    if (m_treeSyncAgain) {
        m_treeSyncAgain = false;
        synchronizeCollectionTree();
    }
}

void ResourceBase::synchronizeCollection(const Collection &collection)
{
    // A collection that is still waiting is not queued twice. The one in progress has already left
    // the queue, so asking for it again gives it another turn afterwards.
    for (const Collection &c : std::as_const(m_itemQueue)) {
        if (c.id() == collection.id())
            return;
    }
    // Callers such as the control object pass only an identifier; the known collection with the
    // same one is queued in its place, and an unknown one goes in as given.
    Collection wanted = collection;
    for (const Collection &known : std::as_const(m_known)) {
        if (known.id() == collection.id())
            wanted = known;
    }
    m_itemQueue << wanted;
    scheduleNextCollection();
}

void ResourceBase::scheduleNextCollection()
{
    // Keeps to one timer and one running collection at a time, however often this is called.
    if (m_itemSyncRunning || m_itemSyncScheduled || m_itemQueue.isEmpty())
        return;
    m_itemSyncScheduled = true;
    QTimer::singleShot(0, this, &ResourceBase::runNextCollection);
}

void ResourceBase::runNextCollection()
{
    m_itemSyncScheduled = false;
    // Checked again because the queue can change between the timer's start and its firing, for
    // example when an empty collection list replaces it.
    if (m_itemSyncRunning || m_itemQueue.isEmpty())
        return;
    // Stays set until itemsRetrievedIncremental() is called. The resource has to call it for every
    // collection it is handed, even with nothing to report, or the queue stands still.
    m_itemSyncRunning = true;
    m_current = m_itemQueue.takeFirst();
    retrieveCollectionItems(m_current);
}

void ResourceBase::itemsRetrievedIncremental(const Item::List &changed, const Item::List &removed)
{
    // Kept by value for the reply handler, because m_current is reset below before the reply
    // arrives.
    const qint64 collection = m_current.id();
    QList<Protocol::ItemRecord> records;
    records.reserve(changed.size());
    for (const Item &item : changed) {
        Protocol::ItemRecord r = Protocol::itemToRecord(item);
        if (item.id() < 0) {
            // A new item lands in the collection being synchronised, with all its flags.
            r.collection = collection;
            r.flagsModified = true;
        }
        records << r;
    }
    QList<qint64> removedIds;
    removedIds.reserve(removed.size());
    for (const Item &item : removed)
        removedIds << item.id();

    QDBusMessage call = resourceCall("itemsRetrievedIncremental");
    // Sent even when both lists are empty, so that collectionSynchronized() still follows for an
    // unchanged collection.
    call << identifier() << collection << Protocol::encodeItems(records) << QVariant::fromValue(removedIds);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, collection](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<> reply = *w;
                // A failure is only logged; the queue has moved on by then and the collection is
                // not queued again.
                if (reply.isError())
                    qCWarning(dovraAgentLog) << identifier() << "items of collection" << collection
                                             << "not stored:" << reply.error().message();
                else
                    Q_EMIT collectionSynchronized(collection);
            });
    // The next collection does not wait for the server: the calls stay in order on the bus.
    m_current = Collection();
    m_itemSyncRunning = false;
    scheduleNextCollection();
}

// Builds items that have only their identifier, and a set of part names in which duplicates fall
// together, then returns the resource's own answer.
bool ResourceBase::retrieveItemsById(const QList<qint64> &ids, const QStringList &parts)
{
    Item::List items;
    items.reserve(ids.size());
    for (qint64 id : ids)
        items << Item(id);
    QSet<QByteArray> wanted;
    for (const QString &part : parts)
        wanted.insert(part.toLatin1());
    return retrieveItems(items, wanted);
}

} // namespace Dovra

#include "resourcebase.moc"
