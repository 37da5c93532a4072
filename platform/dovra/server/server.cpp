#include "server.h"

#include "dovra/dovraprotocol.h"
#include "dovraserver_debug.h"
#if DOVRA_FAULT_INJECTION
#include "faultinjector.h"
#endif
#include "storage.h"
#include "storeinterface.h"

#include "framework/vprivatefiles.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

namespace {

// A store left by an older version, or made under a loose umask, may be open to every user of the
// machine. Its files are the service's own and are made owner-only; so is its folder, but only
// the default one: a folder given with --database is the caller's. One warning says what changed.
void restrictStoreToOwner(const QString &databasePath, bool ownFolder)
{
    QStringList paths;
    if (ownFolder)
        paths << QFileInfo(databasePath).absolutePath();
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        paths << databasePath + QLatin1String(suffix);
    QStringList changes;
    for (const QString &path : std::as_const(paths)) {
        VPrivateFiles::ModeChange change;
        QString error;
        if (!VPrivateFiles::restrictToOwner(path, &change, &error))
            qCWarning(dovraServerLog).noquote() << error << "- it stays readable by others";
        else if (!change.path.isEmpty())
            changes << change.toString();
    }
    if (!changes.isEmpty())
        qCWarning(dovraServerLog).noquote() << "The mail store was readable by other users; made owner-only:"
                                            << changes.join(QLatin1String(", "));
}

} // namespace

Server::Server(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_bus(QDBusConnection::sessionBus())
    , m_storage(std::make_unique<Storage>())
    , m_ownFolder(m_options.databasePath.isEmpty())
{
    if (m_options.databasePath.isEmpty()) {
        m_options.databasePath = defaultDatabasePath();
    }
}

Server::~Server()
{
    if (m_ownsName) {
        m_bus.unregisterService(QLatin1String(Dovra::Protocol::ServiceName));
    }
    m_bus.unregisterObject(QLatin1String(Dovra::Protocol::StorePath));
    m_bus.unregisterObject(QLatin1String(Dovra::Protocol::TestingPath));
}

void Server::slotBusDisconnected()
{
    qCWarning(dovraServerLog) << "the session bus connection is gone; the storage service stops";
    QCoreApplication::quit();
}

QString Server::defaultDatabasePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/dovra/dovra.sqlite");
}

bool Server::start(QString *error)
{
    if (!m_bus.isConnected()) {
        *error = QStringLiteral("cannot connect to the session bus: %1").arg(m_bus.lastError().message());
        return false;
    }
    // Without its bus no client can reach the store, and agents started now would find no bus
    // either: the store ends with it, as on SIGTERM. libdbus tells of the loss by this signal.
    if (!m_bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                       QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
                       SLOT(slotBusDisconnected())))
        qCWarning(dovraServerLog)
            << "cannot watch the session bus connection; the service will outlive its bus";
#if DOVRA_FAULT_INJECTION
    if (m_options.testing) {
        m_faults = new FaultInjector(this);
    }
#endif
    m_store = new StoreInterface(m_storage.get(), m_faults, this);
    // The objects go first: they are reachable only once the name is ours, and then at once.
    if (!m_bus.registerObject(QLatin1String(Dovra::Protocol::StorePath), m_store,
                              QDBusConnection::ExportScriptableSlots |
                                  QDBusConnection::ExportScriptableSignals)) {
        *error =
            QStringLiteral("cannot register the object %1").arg(QLatin1String(Dovra::Protocol::StorePath));
        return false;
    }
#if DOVRA_FAULT_INJECTION
    if (m_faults && !m_bus.registerObject(QLatin1String(Dovra::Protocol::TestingPath), m_faults,
                                          QDBusConnection::ExportScriptableSlots)) {
        *error =
            QStringLiteral("cannot register the object %1").arg(QLatin1String(Dovra::Protocol::TestingPath));
        return false;
    }
#endif
    // Before the database is touched: a second store must not open the first one's files.
    const auto reply = m_bus.interface()->registerService(QLatin1String(Dovra::Protocol::ServiceName),
                                                          QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        m_anotherIsRunning = reply.isValid();
        *error = reply.isValid()
                     ? QStringLiteral("another storage service already owns %1 on this bus")
                           .arg(QLatin1String(Dovra::Protocol::ServiceName))
                     : QStringLiteral("cannot take the name %1: %2")
                           .arg(QLatin1String(Dovra::Protocol::ServiceName), reply.error().message());
        return false;
    }
    m_ownsName = true;
    restrictStoreToOwner(m_options.databasePath, m_ownFolder);
    StorageError openError;
    if (!m_storage->open(m_options.databasePath, &openError)) {
        *error = openError.text;
        m_bus.unregisterService(QLatin1String(Dovra::Protocol::ServiceName));
        m_ownsName = false;
        return false;
    }
    installServerExtensions(*this);
    Q_EMIT ready();
    return true;
}
