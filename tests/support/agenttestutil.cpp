#include "agenttestutil.h"

#include "common/snoozeagentutil.h"
#include "dovratestserver.h"
#include "framework/vconfig.h"
#include "framework/vconfiggroup.h"
#include "lullkeeperprocess.h"
#include "recordingnotificationserver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

namespace {
QDBusMessage controlCall(const QString &method)
{
    return QDBusMessage::createMethodCall(SnoozeAgentUtil::snoozeAgentServiceName(),
                                          QStringLiteral("/DovraAgentControl"),
                                          QStringLiteral("org.freedesktop.Dovra.AgentControl"), method);
}
} // namespace

QString AgentTestUtil::configPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/lullkeeperrc");
}

bool AgentTestUtil::startStore(DovraTestServer &server, RecordingNotificationServer &notifications,
                               qint64 *inbox, QString *error)
{
    if (!server.start()) {
        *error = QStringLiteral("the store did not start: %1").arg(server.errorString());
        return false;
    }
    if (!notifications.start()) {
        *error = QStringLiteral("the notification server did not take its name");
        return false;
    }
    *inbox = server.inboxId();
    if (*inbox <= 0) {
        *error = QStringLiteral("the store has no inbox");
        return false;
    }
    return true;
}

qint64 AgentTestUtil::startAgentFresh(LullkeeperProcess &agent, QString *error)
{
    QFile::remove(configPath());
    if (!agent.start()) {
        *error = QStringLiteral("the agent did not take its bus name");
        return -1;
    }
    if (!DovraTestServer::waitForAgent(QStringLiteral("lullkeeper"))) {
        *error = QStringLiteral("the store did not see the agent register");
        return -1;
    }
    // The virtual collection is listed and its identifier stored before any snooze is asked for.
    if (!QTest::qWaitFor([] { return storedCollectionId() > 0; }, 10000)) {
        *error = QStringLiteral("the agent did not store the identifier of \"Snoozed\"");
        return -1;
    }
    return storedCollectionId();
}

qint64 AgentTestUtil::storedCollectionId()
{
    const VConfig disk(configPath());
    return disk.group(QStringLiteral("General")).readEntry(QStringLiteral("snoozeCollectionId"), qint64(-1));
}

bool AgentTestUtil::setAgentOnline(bool online)
{
    QDBusMessage message = controlCall(QStringLiteral("setOnline"));
    message << online;
    return QDBusConnection::sessionBus().call(message).type() == QDBusMessage::ReplyMessage;
}

std::optional<bool> AgentTestUtil::agentIsOnline()
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(controlCall(QStringLiteral("isOnline")));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return std::nullopt;
    }
    return reply.arguments().value(0).toBool();
}
