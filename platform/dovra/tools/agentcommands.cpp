// "dovractl agent ...": the agents known to the server, and their control objects.
#include "agentcommands.h"

#include "commandregistry.h"
#include "dovra/agentprotocol.h"
#include "dovra/dovraprotocol.h"
#include "dovra/servermanager.h"
#include "dovractli18n.h"
#include "framework/vcommandline.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cstdio>

using DovractlI18n::i18nc;

namespace {

// The limit holds for each call on its own, so a listing can wait this long for the server and
// again for each agent that hangs.
constexpr int CallTimeoutMs = 10000;

// Returns the exit status 1, so that a caller can report and leave in one statement.
int failWith(const QString &text)
{
    fprintf(stderr, "dovractl: %s\n", qPrintable(text));
    return 1;
}

int usageError(const QString &text)
{
    return VCommandLine::usageError(text, QStringLiteral("agent"));
}

// What the bus said, as a sentence without its names: "org.freedesktop.DBus.Error.ServiceUnknown"
// tells a user nothing.
QString plainReason(const QDBusMessage &reply)
{
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        return i18nc("@info:shell", "it is not running");
    }
    // With the limit of 10000 ms the text below reads "within 10 s"; it follows the constant when
    // that changes.
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
        return i18nc("@info:shell", "it did not answer within %1 s").arg(CallTimeoutMs / 1000);
    }
    if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
        name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
        name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")) {
        return i18nc("@info:shell", "it does not understand the request");
    }
    // Other errors keep the text that came with them; the bare error name stands in only when
    // there is none.
    return reply.errorMessage().isEmpty() ? name : reply.errorMessage();
}

// Blocks until the server replies or the time is up. A failure comes back as a message too, of
// another type than ReplyMessage, so callers check the type before they read the arguments.
QDBusMessage callServer(const QString &method, const QList<QVariant> &args = {})
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(Dovra::Protocol::ServiceName),
                                       QString::fromLatin1(Dovra::AgentProtocol::ResourcePath),
                                       QString::fromLatin1(Dovra::AgentProtocol::ResourceInterface), method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, CallTimeoutMs);
}

// The path and the interface are parameters because "sync" addresses a different object of the
// agent than the other commands do.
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
    // Any error leads on to the search by name, not only "no such agent": an agent can still be
    // reached while the server is down.
    const QDBusMessage reply = callServer(QStringLiteral("agentService"), {identifier});
    if (reply.type() == QDBusMessage::ReplyMessage)
        return reply.arguments().value(0).toString();
    // This pointer is null when there is no connection to the session bus; the loop then finds
    // nothing and the error below is set.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    for (auto kind : {Dovra::ServerManager::Agent, Dovra::ServerManager::Resource}) {
        const QString name = Dovra::ServerManager::agentServiceName(kind, identifier);
        if (bus && bus->isServiceRegistered(name))
            return name;
    }
    *error = reply.errorName() == QLatin1String(Dovra::AgentProtocol::ErrorNoSuchAgent)
                 ? reply.errorMessage()
                 : i18nc("@info:shell",
                         "The agent \"%1\" is not running; start it with \"dovractl agent start %1\".")
                       .arg(identifier);
    return QString();
}

// Asks the server for its agents, then each agent that has a service name whether it is online.
// The JSON and the text are built side by side in one loop, and one of them is printed.
int list(bool json)
{
    const QDBusMessage reply = callServer(QStringLiteral("listAgents"));
    if (reply.type() != QDBusMessage::ReplyMessage)
        return failWith(i18nc("@info:shell", "Cannot list the agents: %1.").arg(plainReason(reply)));
    // The server sends the list as JSON text in its first argument.
    const QJsonArray agents = QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
    QJsonArray out;
    QString text;
    for (const QJsonValue &value : agents) {
        QJsonObject agent = value.toObject();
        const QString service = agent.value(QStringLiteral("service")).toString();
        // Null means not known: the agent has no service name or did not answer. It stays null in
        // the JSON and is shown as "-" in the text, so that it is not mistaken for offline.
        QJsonValue online = QJsonValue::Null;
        if (!service.isEmpty()) {
            const QDBusMessage answer =
                callAgent(service, Dovra::AgentProtocol::ControlPath, Dovra::AgentProtocol::ControlInterface,
                          QStringLiteral("isOnline"));
            if (answer.type() == QDBusMessage::ReplyMessage)
                online = answer.arguments().value(0).toBool();
        }
        // The server's own fields pass through to the JSON unchanged; this is the one field added
        // here.
        agent.insert(QStringLiteral("online"), online);
        out.append(agent);
        QString state = agent.value(QStringLiteral("state")).toString();
        const int crashes = agent.value(QStringLiteral("gaveUpAfterCrashes")).toInt();
        // A field that is absent reads as 0, here and for the numbers below, and its text is then
        // left out.
        if (crashes > 0)
            state += QLatin1Char(' ') + i18nc("@info:shell", "after %1 crashes").arg(crashes);
        const QString onlineText = online.isNull()   ? QStringLiteral("-")
                                   : online.toBool() ? i18nc("@item an agent's state", "online")
                                                     : i18nc("@item an agent's state", "offline");
        // The first three columns are there for every agent; the ones after them appear only when
        // they apply. With pid 4242, no waiting process and 2 restarts, "process 4242" is followed
        // directly by "restarted 2 times", so a later column has no fixed position.
        QString line = QStringLiteral("%1\t%2\t%3")
                           .arg(agent.value(QStringLiteral("identifier")).toString(), state, onlineText);
        const qint64 pid = agent.value(QStringLiteral("pid")).toInteger();
        if (pid > 0)
            line += agent.value(QStringLiteral("byHand")).toBool()
                        ? QLatin1Char('\t') +
                              i18nc("@info:shell", "process %1, not started by the storage service").arg(pid)
                        : QLatin1Char('\t') + i18nc("@info:shell", "process %1").arg(pid);
        const qint64 waiting = agent.value(QStringLiteral("waitingPid")).toInteger();
        if (waiting > 0)
            line += QLatin1Char('\t') + i18nc("@info:shell", "process %1 waits to take over").arg(waiting);
        const int restarts = agent.value(QStringLiteral("restarts")).toInt();
        if (restarts > 0)
            line += QLatin1Char('\t') + i18nc("@info:shell", "restarted %1 times").arg(restarts);
        // An absent or unreadable time gives an invalid date, which adds no column. A valid one is
        // shown as the time of day in the user's zone, without the date.
        const QDateTime retryAt =
            QDateTime::fromString(agent.value(QStringLiteral("retryAt")).toString(), Qt::ISODateWithMs);
        if (retryAt.isValid())
            line += QLatin1Char('\t') +
                    i18nc("@info:shell", "next try at %1")
                        .arg(QLocale().toString(retryAt.toLocalTime().time(), QLocale::LongFormat));
        text += line + QLatin1Char('\n');
    }
    // Nothing is printed before all agents have been asked. One that did not answer does not make
    // the command fail.
    if (json)
        fputs(QJsonDocument(out).toJson(QJsonDocument::Indented).constData(), stdout);
    else
        fputs(text.toUtf8().constData(), stdout);
    return 0;
}

// Finds the agent's service and makes one call on it. Success prints nothing and gives status 0;
// what the reply carries is not looked at.
int control(const QString &identifier, const char *path, const char *interface, const QString &method,
            const QList<QVariant> &args)
{
    QString error;
    const QString service = findAgent(identifier, &error);
    if (service.isEmpty())
        return failWith(error);
    const QDBusMessage reply = callAgent(service, path, interface, method, args);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return failWith(i18nc("@info:shell %1 the agent, %2 why", "The agent \"%1\" did not do it: %2.")
                            .arg(identifier, plainReason(reply)));
    return 0;
}

} // namespace

// Handles the plain "list" first, as the one form without an identifier. The other forms need
// exactly two arguments, the command and the identifier, and past the size check args.at(1) is
// there to be read.
int runAgentCommand(const QStringList &args, bool json)
{
    const QString sub = args.value(0);
    if (sub == QLatin1String("list") && args.size() == 1)
        return list(json);
    if (args.size() != 2) {
        // Used only to choose the message: "agent quit" is told that an identifier is missing,
        // while a lone word that is not listed is called unknown. A command added to the dispatch
        // below needs its name here as well.
        static const QStringList known{QStringLiteral("online"), QStringLiteral("offline"),
                                       QStringLiteral("quit"), QStringLiteral("start"),
                                       QStringLiteral("sync")};
        if (args.isEmpty()) {
            return usageError(
                i18nc("@info:shell", "agent needs a command: list, online, offline, quit, start or sync"));
        }
        if (sub == QLatin1String("list")) {
            return usageError(i18nc("@info:shell", "agent list takes no arguments"));
        }
        if (!known.contains(sub)) {
            return usageError(i18nc("@info:shell", "unknown agent command \"%1\"").arg(sub));
        }
        return usageError(i18nc("@info:shell", "agent %1 takes one agent identifier").arg(sub));
    }
    const QString &id = args.at(1);
    // This goes to the server, since an agent that is not running has no control object to call.
    // The remaining commands go to the agent itself through control().
    if (sub == QLatin1String("start")) {
        const QDBusMessage reply = callServer(QStringLiteral("startAgent"), {id});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return failWith(
                i18nc("@info:shell", "Cannot start the agent \"%1\": %2.").arg(id, plainReason(reply)));
        return 0;
    }
    // Both words share one method; the comparison in the argument list makes true of "online" and
    // false of "offline".
    if (sub == QLatin1String("online") || sub == QLatin1String("offline"))
        return control(id, Dovra::AgentProtocol::ControlPath, Dovra::AgentProtocol::ControlInterface,
                       QStringLiteral("setOnline"), {sub == QLatin1String("online")});
    if (sub == QLatin1String("quit"))
        return control(id, Dovra::AgentProtocol::ControlPath, Dovra::AgentProtocol::ControlInterface,
                       QStringLiteral("quit"), {});
    // This calls the resource control object, not the general one. If the call is answered with
    // UnknownObject, the user reads that the agent does not understand the request.
    if (sub == QLatin1String("sync"))
        return control(id, Dovra::AgentProtocol::ResourceControlPath,
                       Dovra::AgentProtocol::ResourceControlInterface,
                       QStringLiteral("synchronizeCollectionTree"), {});
    return usageError(i18nc("@info:shell", "unknown agent command \"%1\"").arg(sub));
}

namespace {
// Constructing this object adds the command to the registry before main() runs. Forms and
// summaries are paired by line, five of each here, with "online|offline" counting as one form;
// adding or moving a line in one means doing the same in the other.
const CommandRegistration agentCommand(
    QStringLiteral("agent"), runAgentCommand,
    QStringLiteral("agent list\nagent online|offline ID\nagent quit ID\nagent start ID\nagent sync ID"),
    I18NC_NOOP("@info:shell one line for each form of the command",
               "the agents, their state and whether online\n"
               "set an agent on- or offline\n"
               "tell an agent to end\n"
               "have the storage service start an installed agent\n"
               "ask a resource to synchronise its collections"),
    I18NC_NOOP("@info:shell",
               "The agents that the storage service runs, such as the snooze agent lullkeeper. An offline\n"
               "agent keeps its work until it is online again; one that was told to quit, or that the\n"
               "service gave up on after crashes, is started again with \"agent start\"."));
} // namespace
