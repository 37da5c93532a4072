#include "servermanager.h"

#include "dovraprotocol.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace Dovra {

namespace {

// A bus name element holds only [A-Za-z0-9_-] and must not begin with a digit.
QString busNameElement(const QString &identifier)
{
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

} // namespace Dovra
