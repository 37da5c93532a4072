// "dovractl agent ...": the agents known to the server, and their control objects.
#include "agentcommands.h"

#include "agentprotocol.h"
#include "commandregistry.h"
#include "dovraprotocol.h"
#include "servermanager.h"
#include "vcommandline.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

constexpr int CallTimeoutMs = 10000;

int failWith(const QString &text)
{
    fprintf(stderr, "dovractl: %s\n", qPrintable(text));
    return 1;
}

int usageError(const QString &text)
{
    fprintf(stderr, "dovractl: %s\n", qPrintable(text));
    return VCommandLine::UsageError;
}

QDBusMessage callServer(const QString &method, const QList<QVariant> &args = {})
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(Dovra::Protocol::ServiceName),
                                       QString::fromLatin1(Dovra::AgentProtocol::ResourcePath),
                                       QString::fromLatin1(Dovra::AgentProtocol::ResourceInterface), method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, CallTimeoutMs);
}

QDBusMessage callAgent(const QString &service, const char *path, const char *interface, const QString &method,
                       const QList<QVariant> &args = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(path),
                                                       QString::fromLatin1(interface), method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, CallTimeoutMs);
}

// Where the agent is on the bus: the address it registered with the server, or, when the server
// does not know it, the service name an agent or resource of that identifier takes itself.
QString findAgent(const QString &identifier, QString *error)
{
    const QDBusMessage reply = callServer(QStringLiteral("agentService"), {identifier});
    if (reply.type() == QDBusMessage::ReplyMessage)
        return reply.arguments().value(0).toString();
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    for (auto kind : {Dovra::ServerManager::Agent, Dovra::ServerManager::Resource}) {
        const QString name = Dovra::ServerManager::agentServiceName(kind, identifier);
        if (bus && bus->isServiceRegistered(name))
            return name;
    }
    *error = reply.errorName() == QLatin1String(Dovra::AgentProtocol::ErrorNoSuchAgent)
                 ? reply.errorMessage()
                 : QStringLiteral("no running agent \"%1\" (%2)").arg(identifier, reply.errorMessage());
    return QString();
}

int list(bool json)
{
    const QDBusMessage reply = callServer(QStringLiteral("listAgents"));
    if (reply.type() != QDBusMessage::ReplyMessage)
        return failWith(QStringLiteral("cannot list the agents: %1").arg(reply.errorMessage()));
    const QJsonArray agents = QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
    QJsonArray out;
    QString text;
    for (const QJsonValue &value : agents) {
        QJsonObject agent = value.toObject();
        const QString service = agent.value(QStringLiteral("service")).toString();
        QJsonValue online = QJsonValue::Null;
        if (!service.isEmpty()) {
            const QDBusMessage answer =
                callAgent(service, Dovra::AgentProtocol::ControlPath, Dovra::AgentProtocol::ControlInterface,
                          QStringLiteral("isOnline"));
            if (answer.type() == QDBusMessage::ReplyMessage)
                online = answer.arguments().value(0).toBool();
        }
        agent.insert(QStringLiteral("online"), online);
        out.append(agent);
        QString state = agent.value(QStringLiteral("state")).toString();
        const int crashes = agent.value(QStringLiteral("gaveUpAfterCrashes")).toInt();
        if (crashes > 0)
            state += QStringLiteral(" after %1 crashes").arg(crashes);
        const QString onlineText = online.isNull()   ? QStringLiteral("-")
                                   : online.toBool() ? QStringLiteral("online")
                                                     : QStringLiteral("offline");
        QString line = QStringLiteral("%1\t%2\t%3")
                           .arg(agent.value(QStringLiteral("identifier")).toString(), state, onlineText);
        const qint64 pid = agent.value(QStringLiteral("pid")).toInteger();
        if (pid > 0)
            line += agent.value(QStringLiteral("byHand")).toBool()
                        ? QStringLiteral("\tprocess %1, not started by the storage service").arg(pid)
                        : QStringLiteral("\tprocess %1").arg(pid);
        const qint64 waiting = agent.value(QStringLiteral("waitingPid")).toInteger();
        if (waiting > 0)
            line += QStringLiteral("\tprocess %1 waits to take over").arg(waiting);
        const int restarts = agent.value(QStringLiteral("restarts")).toInt();
        if (restarts > 0)
            line += QStringLiteral("\trestarted %1 times").arg(restarts);
        const QDateTime retryAt =
            QDateTime::fromString(agent.value(QStringLiteral("retryAt")).toString(), Qt::ISODateWithMs);
        if (retryAt.isValid())
            line += QStringLiteral("\tnext try at %1")
                        .arg(retryAt.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
        text += line + QLatin1Char('\n');
    }
    if (json)
        fputs(QJsonDocument(out).toJson(QJsonDocument::Indented).constData(), stdout);
    else
        fputs(text.toUtf8().constData(), stdout);
    return 0;
}

int control(const QString &identifier, const char *path, const char *interface, const QString &method,
            const QList<QVariant> &args)
{
    QString error;
    const QString service = findAgent(identifier, &error);
    if (service.isEmpty())
        return failWith(error);
    const QDBusMessage reply = callAgent(service, path, interface, method, args);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return failWith(
            QStringLiteral("%1 of agent \"%2\" failed: %3").arg(method, identifier, reply.errorMessage()));
    return 0;
}

} // namespace

int runAgentCommand(const QStringList &args, bool json)
{
    const QString sub = args.value(0);
    if (sub == QLatin1String("list") && args.size() == 1)
        return list(json);
    if (args.size() != 2)
        return usageError(QStringLiteral(
            "usage: dovractl agent list | online ID | offline ID | quit ID | start ID | sync ID"));
    const QString &id = args.at(1);
    if (sub == QLatin1String("start")) {
        const QDBusMessage reply = callServer(QStringLiteral("startAgent"), {id});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return failWith(QStringLiteral("cannot start agent \"%1\": %2").arg(id, reply.errorMessage()));
        return 0;
    }
    if (sub == QLatin1String("online") || sub == QLatin1String("offline"))
        return control(id, Dovra::AgentProtocol::ControlPath, Dovra::AgentProtocol::ControlInterface,
                       QStringLiteral("setOnline"), {sub == QLatin1String("online")});
    if (sub == QLatin1String("quit"))
        return control(id, Dovra::AgentProtocol::ControlPath, Dovra::AgentProtocol::ControlInterface,
                       QStringLiteral("quit"), {});
    if (sub == QLatin1String("sync"))
        return control(id, Dovra::AgentProtocol::ResourceControlPath,
                       Dovra::AgentProtocol::ResourceControlInterface,
                       QStringLiteral("synchronizeCollectionTree"), {});
    return usageError(QStringLiteral("unknown agent command \"%1\"").arg(sub));
}

namespace {
const CommandRegistration agentCommand(
    QStringLiteral("agent"), runAgentCommand,
    QStringLiteral("agent list                the agents, their state and whether online\n"
                   "agent online|offline ID   set an agent on- or offline\n"
                   "agent quit ID             tell an agent to end\n"
                   "agent start ID            have the storage service start an installed agent\n"
                   "agent sync ID             ask a resource to synchronise its collections"));
} // namespace
