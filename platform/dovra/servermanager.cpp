/*
 * Builds the bus names of the store and its agents and asks the session bus about their owners.
 * The functions keep no state between calls, so an answer holds for the moment of asking.
 * isRunning() and start() block on the bus daemon, while waitForName() runs a local event loop
 * until the name appears or the time is up.
 */
#include "servermanager.h"

#include "dovraprotocol.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>

namespace Dovra {

namespace {

// A bus name element holds only [A-Za-z0-9_-] and must not begin with a digit.
QString busNameElement(const QString &identifier)
{
    // "mail-2.x" becomes "mail_2_x", "2nd" becomes "_2nd", and an empty identifier becomes "_".
    // The ranges are spelled out because QChar's own letter test also accepts letters outside
    // ASCII.
    QString out;
    out.reserve(identifier.size() + 1);
    for (QChar c : identifier) {
        const ushort u = c.unicode();
        const bool ok =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        out += ok ? c : QChar(u'_');
    }
    if (out.isEmpty() || out.at(0).isDigit()) {
        out.prepend(QChar(u'_'));
    }
    return out;
}

} // namespace

QString ServerManager::agentServiceName(ServiceAgentType type, const QString &identifier)
{
    const char *prefix = Protocol::AgentServicePrefix;
    if (type == Resource) {
        prefix = Protocol::ResourceServicePrefix;
    } else if (type == Preprocessor) {
        prefix = Protocol::PreprocessorServicePrefix;
    }
    return QLatin1String(prefix) + busNameElement(identifier);
}

QString ServerManager::serviceName()
{
    return QLatin1String(Protocol::ServiceName);
}

bool ServerManager::isRunning()
{
    QDBusConnectionInterface *iface = QDBusConnection::sessionBus().interface();
    return iface && iface->isServiceRegistered(serviceName()).value();
}

bool ServerManager::start(QString *error)
{
    QDBusConnectionInterface *iface = QDBusConnection::sessionBus().interface();
    if (!iface) {
        if (error) {
            *error = QStringLiteral("There is no session bus: %1")
                         .arg(QDBusConnection::sessionBus().lastError().message());
        }
        return false;
    }
    if (iface->isServiceRegistered(serviceName()).value()) {
        return true;
    }
    // The bus answers once the store owns its name, or with the reason it could not start it.
    const QDBusReply<void> reply = iface->startService(serviceName());
    // Also holds if the store came up since the check above, as the bus does not treat an already
    // running service as an error.
    if (reply.isValid()) {
        return true;
    }
    // Leaves `error` unwritten, which lets the caller tell a missing activation file from a failed
    // start.
    if (reply.error().type() == QDBusError::ServiceUnknown) {
        return false;
    }
    if (error) {
        *error =
            QStringLiteral("The session bus could not start the mail store: %1").arg(reply.error().message());
    }
    return false;
}

bool ServerManager::waitForName(const QString &name, int msecs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    // Asked after the watcher exists, so that an owner arriving in between is not missed.
    if (bus.interface() && bus.interface()->isServiceRegistered(name).value()) {
        return true;
    }
    // Other events of this thread are delivered here too, so unrelated slots may run before the
    // function returns.
    loop.exec();
    // The loop ends the same way on registration and on timeout, so the bus is asked again.
    return bus.interface() && bus.interface()->isServiceRegistered(name).value();
}

} // namespace Dovra
