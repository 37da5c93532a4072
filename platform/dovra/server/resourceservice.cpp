/*
 * Keeps track of which agents are on the bus and stores what resources report about their
 * collections and items. A report is decoded and checked for ownership first, then written through
 * Storage, and what changed is announced through StoreInterface under a session name made from the
 * resource. Registrations live in m_agents and are dropped when the bus says that their connection
 * is gone. Listing and starting agents ask the bus who owns an agent's name, since a registration
 * or the manager's view can differ from that.
 */
#include "resourceservice.h"

#include "agentmanager.h"
#include "dovra/agentprotocol.h"
#include "dovra/dovraprotocol.h"
#include "dovra/servermanager.h"
#include "dovraserver_debug.h"
#include "storage.h"
#include "storeinterface.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

using Dovra::Protocol::CollectionRecord;
using Dovra::Protocol::ItemRecord;

namespace {

// The records as stored after a change, whether the storage answers with them or with their
// identifiers.
[[maybe_unused]] QList<ItemRecord> storedRecords(Storage *, const QList<ItemRecord> &records)
{
    return records;
}

// Chosen by overload resolution when the storage answers with identifiers: the records are read
// again, without attributes and payload. A failed read gives an empty list rather than an error,
// because the change itself is already stored.
[[maybe_unused]] QList<ItemRecord> storedRecords(Storage *storage, const QList<qint64> &ids)
{
    StorageError ignored;
    return storage->fetchItems(ids, {}, false, false, &ignored);
}

} // namespace

ResourceService::ResourceService(Storage *storage, StoreInterface *store, AgentManager *manager,
                                 const QDBusConnection &connection, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
    , m_store(store)
    , m_manager(manager)
    , m_connection(connection)
    , m_watcher(
          new QDBusServiceWatcher(QString(), connection, QDBusServiceWatcher::WatchForUnregistration, this))
{
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &ResourceService::serviceGone);
}

ResourceService::~ResourceService() = default;

// Only slots marked Q_SCRIPTABLE become callable on the bus; serviceGone() and the other members
// stay private to the process.
bool ResourceService::registerObject()
{
    return m_connection.registerObject(QString::fromLatin1(Dovra::AgentProtocol::ResourcePath), this,
                                       QDBusConnection::ExportScriptableSlots);
}

QString ResourceService::resourceSession(const QString &resource)
{
    return QStringLiteral("dovra-resource:") + resource;
}

// For a D-Bus call the error reply takes the place of the normal answer, so whatever the slot
// returns afterwards is not sent. Callers therefore leave right after it. Called within the
// process, the text only reaches the log. The result is always false.
bool ResourceService::fail(const char *errorName, const QString &text)
{
    if (calledFromDBus())
        sendErrorReply(QString::fromLatin1(errorName), text);
    qCWarning(dovraResourceLog).noquote() << text;
    return false;
}

bool ResourceService::registerAgent(const QString &identifier, bool isResource)
{
    if (identifier.trimmed().isEmpty()) {
        fail(Dovra::Protocol::ErrorInvalidRequest, QStringLiteral("an agent needs an identifier"));
        return false;
    }
    // The caller's unique bus name, not the name an agent publishes; empty for a call made within
    // the process, which then has nothing to watch.
    const QString service = calledFromDBus() ? message().service() : QString();
    const auto old = m_agents.constFind(identifier);
    if (old != m_agents.cend() && old->service != service) {
        qCInfo(dovraResourceLog) << "agent" << identifier << "moved from" << old->service << "to" << service;
        m_watcher->removeWatchedService(old->service);
    }
    // Registering again replaces the entry, so an agent that restarted under a new bus name is
    // found at the new one.
    m_agents.insert(identifier, Registration{service, isResource});
    if (!service.isEmpty())
        m_watcher->addWatchedService(service);
    qCInfo(dovraResourceLog) << (isResource ? "resource" : "agent") << identifier << "registered at"
                             << service;
    // The caller compares the answer's sender with the server that started it, and leaves
    // unless that is this one.
    return m_manager && m_manager->runningPid(identifier) != 0;
}

// One bus connection can have registered several agents, so the whole table is walked. erase()
// hands back the next entry, which is why the iterator advances only in the other branch.
void ResourceService::serviceGone(const QString &service)
{
    for (auto it = m_agents.begin(); it != m_agents.end();) {
        if (it->service == service) {
            qCInfo(dovraResourceLog) << "agent" << it.key() << "left the bus";
            it = m_agents.erase(it);
        } else {
            ++it;
        }
    }
    m_watcher->removeWatchedService(service);
}

// Takes the full list of a resource's collections and answers with the records as stored,
// identifiers included, in the order of the list. The list is checked completely before the
// storage is touched, so a bad entry changes nothing. An empty answer goes with an error reply.
QByteArray ResourceService::collectionsRetrieved(const QString &resource, const QByteArray &collections)
{
    // The local resource owns the Inbox that the storage seeds. A report in its name would remove
    // each of its collections that the report leaves out.
    if (resource.trimmed().isEmpty() || resource == QLatin1String(Storage::LocalResource)) {
        fail(Dovra::Protocol::ErrorPermissionDenied,
             QStringLiteral("not a resource that may report collections: \"%1\"").arg(resource));
        return QByteArray();
    }
    QList<CollectionRecord> records;
    if (!Dovra::Protocol::decodeCollections(collections, &records)) {
        fail(Dovra::Protocol::ErrorInvalidRequest,
             QStringLiteral("unreadable collection list from %1").arg(resource));
        return QByteArray();
    }
    QSet<QString> remoteIds;
    for (CollectionRecord &r : records) {
        // A collection is known by its remote identifier alone: nobody else's collection can be
        // taken over by naming its identifier.
        if (r.remoteId.isEmpty()) {
            fail(Dovra::Protocol::ErrorInvalidRequest,
                 QStringLiteral("collection \"%1\" of %2 has no remote identifier").arg(r.name, resource));
            return QByteArray();
        }
        if (remoteIds.contains(r.remoteId)) {
            fail(Dovra::Protocol::ErrorInvalidRequest,
                 QStringLiteral("remote identifier \"%1\" listed twice by %2").arg(r.remoteId, resource));
            return QByteArray();
        }
        remoteIds.insert(r.remoteId);
        // Whatever identifier and owner the caller put in the record are overwritten. The storage
        // then finds an existing collection by resource and remote identifier, or makes a new one.
        r.id = -1;
        r.resource = resource;
    }

    QList<qint64> ids;
    StorageError error;
    const QList<ItemRecord> removed = m_storage->replaceResourceCollections(resource, records, &ids, &error);
    if (error.isSet()) {
        fail(error.name, error.text);
        return QByteArray();
    }
    // Nothing is announced before the storage has committed. Items that went with their
    // collections are named first, then the change of the collections.
    const QString session = resourceSession(resource);
    if (!removed.isEmpty())
        m_store->announceItemsRemoved(session, removed);
    m_store->announceCollectionsChanged(session);

    QList<CollectionRecord> stored;
    for (qint64 id : std::as_const(ids)) {
        if (const auto c = m_storage->collection(id))
            stored << *c;
    }
    return Dovra::Protocol::encodeCollections(stored);
}

// Applies a partial report: a record with a negative identifier is new and goes into the given
// collection, the others change existing items, and removed lists items to delete. All ownership
// checks come before the first write. The three writes that follow are separate transactions, each
// announced once it is stored, so an error in a later one leaves the earlier ones in place.
void ResourceService::itemsRetrievedIncremental(const QString &resource, qlonglong collection,
                                                const QByteArray &changed, const QList<qlonglong> &removed)
{
    QList<ItemRecord> records;
    if (!Dovra::Protocol::decodeItems(changed, &records)) {
        fail(Dovra::Protocol::ErrorInvalidRequest,
             QStringLiteral("unreadable item list from %1").arg(resource));
        return;
    }
    if (records.isEmpty() && removed.isEmpty())
        return;

    // Only the resource's own collections and items may be touched.
    const auto owned = [this, &resource](qint64 id) {
        const auto c = m_storage->collection(id);
        return c && c->resource == resource;
    };
    QList<ItemRecord> created;
    QList<ItemRecord> modified;
    for (ItemRecord &r : records) {
        if (r.id < 0) {
            // The collection argument matters only to new records, so it is checked only when
            // there is one. Changed and removed items are judged by the collection they are in.
            if (!owned(collection)) {
                fail(Dovra::Protocol::ErrorPermissionDenied,
                     QStringLiteral("collection %1 does not belong to %2").arg(collection).arg(resource));
                return;
            }
            r.collection = collection;
            created << r;
        } else {
            modified << r;
        }
    }
    QList<qint64> existingIds;
    for (const ItemRecord &r : std::as_const(modified))
        existingIds << r.id;
    // Changed and removed items are looked up together so that one loop can check both. An
    // identifier that no longer exists is absent from the answer and passes that loop;
    // modifyItems() or deleteItems() then refuses it as no such item.
    existingIds << removed;
    StorageError error;
    const QList<ItemRecord> existing = m_storage->fetchItems(existingIds, {}, false, false, &error);
    if (error.isSet()) {
        fail(error.name, error.text);
        return;
    }
    for (const ItemRecord &r : existing) {
        if (!owned(r.collection)) {
            fail(Dovra::Protocol::ErrorPermissionDenied,
                 QStringLiteral("item %1 does not belong to %2").arg(r.id).arg(resource));
            return;
        }
    }

    const QString session = resourceSession(resource);
    if (!modified.isEmpty()) {
        const auto result = m_storage->modifyItems(modified, &error);
        if (error.isSet()) {
            fail(error.name, error.text);
            return;
        }
        const QList<ItemRecord> after = storedRecords(m_storage, result);
        m_store->announceItemsChanged(session, after);
    }
    if (!created.isEmpty()) {
        const QList<qint64> ids = m_storage->createItems(collection, created, &error);
        if (error.isSet()) {
            fail(error.name, error.text);
            return;
        }
        // Read back after the commit, because the announcement needs the new identifiers and
        // times. Attributes are included, the payload is not.
        const QList<ItemRecord> added = m_storage->fetchItems(ids, {}, true, false, &error);
        m_store->announceItemsAdded(session, added);
    }
    if (!removed.isEmpty()) {
        // The answer holds the records as they were before the deletion, which is the last chance
        // to tell clients what the items were.
        const QList<ItemRecord> gone = m_storage->deleteItems(removed, &error);
        if (error.isSet()) {
            fail(error.name, error.text);
            return;
        }
        if (!gone.isEmpty())
            m_store->announceItemsRemoved(session, gone);
    }
}

// Gives pid 0 and an empty service when there is no bus interface or nobody owns the name.
ResourceService::NameOwner ResourceService::nameOwner(const QString &identifier) const
{
    NameOwner owner;
    QDBusConnectionInterface *bus = m_connection.interface();
    if (!bus)
        return owner;
    const QString name = Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Agent, identifier);
    const QDBusReply<QString> unique = bus->serviceOwner(name);
    if (!unique.isValid())
        return owner;
    owner.service = unique.value();
    // The process is asked of the unique name just found, not of the agent's name, so both values
    // describe the same owner even if the name changes hands between the two calls.
    owner.pid = bus->servicePid(owner.service).value();
    return owner;
}

// Answers with a JSON array: the agents the manager knows in its order, then those that only
// registered, sorted by identifier.
QString ResourceService::listAgents()
{
    // What the bus says wins over what the manager and the registrations remember: the instance
    // that owns an agent's service name is the one that serves, whoever started it.
    QJsonArray out;
    // childPid is the manager's own process for the agent, or 0. With owner 500 and child 700 the
    // state is running, byHand is true and waitingPid is 700; with no owner and child 700 the
    // state is waiting. With neither, a remembered running or starting is reported as not running,
    // while other manager states pass through.
    auto describe = [this](const QString &id, qint64 childPid, const QString &managerState) {
        const NameOwner owner = nameOwner(id);
        const Registration reg = m_agents.value(id);
        QString state = managerState;
        if (owner.pid > 0)
            state = QStringLiteral("running");
        else if (childPid > 0)
            state = QStringLiteral("waiting");
        else if (state.isEmpty() || state == QLatin1String("running") || state == QLatin1String("starting"))
            state = QStringLiteral("not running");
        QJsonObject o{{QStringLiteral("identifier"), id},
                      {QStringLiteral("service"), reg.service},
                      {QStringLiteral("registered"), m_agents.contains(id)},
                      {QStringLiteral("resource"), reg.isResource},
                      {QStringLiteral("state"), state},
                      {QStringLiteral("pid"), owner.pid},
                      {QStringLiteral("byHand"), owner.pid > 0 && owner.pid != childPid}};
        // An instance of the manager that waits while another one owns the name.
        if (childPid > 0 && childPid != owner.pid)
            o.insert(QStringLiteral("waitingPid"), childPid);
        return o;
    };
    QSet<QString> listed;
    if (m_manager) {
        const QList<AgentManager::AgentInfo> managed = m_manager->agents();
        for (const AgentManager::AgentInfo &info : managed) {
            const QString &id = info.description.identifier;
            QJsonObject o = describe(id, m_manager->runningPid(id), AgentManager::stateName(info.state));
            o.insert(QStringLiteral("name"), info.description.name);
            o.insert(QStringLiteral("managed"), true);
            o.insert(QStringLiteral("restarts"), info.restarts);
            // Given up on, for now: why, and until when.
            if (info.state == AgentManager::State::GaveUp &&
                o.value(QStringLiteral("state")).toString() == AgentManager::stateName(info.state)) {
                // When another instance owns the name, describe() has reported running instead,
                // and these details would contradict it.
                o.insert(QStringLiteral("gaveUpAfterCrashes"), info.gaveUpAfterCrashes);
                o.insert(QStringLiteral("retryAt"), info.retryAt.toString(Qt::ISODateWithMs));
            }
            o.insert(QStringLiteral("exec"), info.description.program);
            out.append(o);
            listed.insert(id);
        }
    }
    QStringList others = m_agents.keys();
    std::sort(others.begin(), others.end());
    for (const QString &id : std::as_const(others)) {
        if (listed.contains(id))
            continue;
        // The manager has no child for such an agent, so byHand is true whenever somebody owns its
        // name.
        QJsonObject o = describe(id, 0, QString());
        o.insert(QStringLiteral("managed"), false);
        out.append(o);
    }
    return QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact));
}

void ResourceService::startAgent(const QString &identifier)
{
    if (!m_manager) {
        fail(Dovra::AgentProtocol::ErrorNoSuchAgent,
             QStringLiteral("the storage service runs without its agent manager (--no-agents); "
                            "it cannot start \"%1\"")
                 .arg(identifier));
        return;
    }
    // The bus is asked before the manager, so an instance started by hand also counts as running
    // and no second one is launched beside it.
    const NameOwner owner = nameOwner(identifier);
    if (owner.pid > 0) {
        fail(Dovra::AgentProtocol::ErrorAgentRunning,
             QStringLiteral("agent \"%1\" already runs (process %2)").arg(identifier).arg(owner.pid));
        return;
    }
    // The error name depends on how the manager words its text: a message beginning with "no
    // installed" becomes ErrorNoSuchAgent, any other ErrorAgentRunning. Changing that wording
    // changes what clients are told.
    QString error;
    if (!m_manager->startAgent(identifier, &error))
        fail(error.startsWith(QLatin1String("no installed")) ? Dovra::AgentProtocol::ErrorNoSuchAgent
                                                             : Dovra::AgentProtocol::ErrorAgentRunning,
             error);
}

// Answers from the registrations, not from the owner of the agent's name: an agent that is on the
// bus but has not registered yet is unknown here.
QString ResourceService::agentService(const QString &identifier)
{
    const auto it = m_agents.constFind(identifier);
    if (it == m_agents.cend() || it->service.isEmpty()) {
        fail(Dovra::AgentProtocol::ErrorNoSuchAgent,
             QStringLiteral("no running agent \"%1\"").arg(identifier));
        return QString();
    }
    return it->service;
}
