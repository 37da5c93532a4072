/*
 * Brings up what an agent test runs against and reads back what the agent has done, by three ways:
 * D-Bus calls to the running agent, its configuration file on disk, and the items in the store.
 * The fixture's start() runs startStore() before startAgentFresh(), since the agent has to
 * register with a running store, and keeps the inbox and "Snoozed" identifiers that add() and
 * stored() use later. Store and agent then live on across the cases; beginCase() and endCase()
 * touch just the recorded notifications, the serial and one setting.
 */
#include "agenttestutil.h"

#include "common/snoozeagentutil.h"
#include "dovra/attributefactory.h"
#include "dovra/messageflags.h"
#include "framework/vconfig.h"
#include "framework/vconfiggroup.h"
#include "letterkit/snoozeattribute.h"
#include "tests/support/storetestutil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace {
// The message is built but not sent, so that a caller can append arguments first, as
// setAgentOnline() does.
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

QStringList AgentTestUtil::recordGroupsOnDisk()
{
    const VConfig disk(configPath());
    return disk.groupList().filter(QRegularExpression(SnoozeAgentUtil::snoozeGroupPattern()));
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
    // An identifier left from an earlier run would end the wait for storedCollectionId() at once,
    // so the file goes before the agent starts.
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
    // True says that the agent answered the call; an error reply or a timeout gives false.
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

bool AgentTestUtil::isScheduled(qint64 itemId)
{
    // The text around the number makes the match exact: for 12, neither "itemId :123" nor "itemId
    // :412" fits, because of the line end after it and the colon before it.
    return LullkeeperProcess::debugInfo().contains(QStringLiteral("itemId :%1\n").arg(itemId));
}

void AgentTestUtil::setWakeUpOnReply(const QVariant &value)
{
    VConfig config(configPath());
    VConfigGroup general = config.group(QStringLiteral("General"));
    if (value.isValid())
        general.writeEntry(QStringLiteral("wakeUpOnReply"), value.toBool());
    else
        general.deleteEntry(QStringLiteral("wakeUpOnReply"));
    // The change has to reach the disk, as the agent is another process. A failed check returns
    // from this function alone; the caller goes on.
    QVERIFY(config.sync());
}

void AgentTestUtil::waitForNextSecond()
{
    // Whole seconds are compared: called at 100.3, now is 100 and the wait ends once the clock
    // reads 101.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QTRY_VERIFY(QDateTime::currentSecsSinceEpoch() > now);
}

void AgentTestUtil::MailArrivalFixture::start()
{
    // Read as a snooze mark rather than as an unknown attribute: Stored::wakeUp comes from it.
    Dovra::AttributeFactory::registerAttribute<Letterkit::SnoozeAttribute>();
    QString error;
    QVERIFY2(startStore(m_server, m_notifications, &m_inbox, &error), qPrintable(error));
    m_snoozed = startAgentFresh(m_agent, &error);
    QVERIFY2(m_snoozed > 0, qPrintable(error));
}

void AgentTestUtil::MailArrivalFixture::beginCase()
{
    m_notifications.clear();
    // Messages of earlier cases stay in the store; a subject built with the serial keeps
    // notificationsFor() from matching theirs.
    ++m_serial;
}

void AgentTestUtil::MailArrivalFixture::endCase()
{
    setWakeUpOnReply(QVariant());
}

qint64 AgentTestUtil::MailArrivalFixture::add(const QByteArray &bytes) const
{
    return DovraTestServer::addMail(m_inbox, bytes, {QByteArray(Dovra::MessageFlags::Seen)});
}

AgentTestUtil::MailArrivalFixture::Stored AgentTestUtil::MailArrivalFixture::stored(qint64 id) const
{
    const Dovra::Item item = StoreTestUtil::fetchStored(id);
    const auto *attribute = item.attribute<Letterkit::SnoozeAttribute>();
    // The values follow the order of the members of Stored. A message without the mark has no
    // attribute object, hence the invalid QDateTime.
    return {item.hasAttribute<Letterkit::SnoozeAttribute>(), item.hasFlag(Dovra::MessageFlags::Seen),
            StoreTestUtil::isLinkedInto(id, m_snoozed),
            attribute ? attribute->wakeUpDateTime() : QDateTime()};
}

bool AgentTestUtil::MailArrivalFixture::snoozedInStore(qint64 id) const
{
    // The agent works in its own process, so mark and link are polled for until both are there.
    return QTest::qWaitFor([&] { return stored(id).snoozed && stored(id).linked; }, 10000);
}

QList<RecordingNotificationServer::Notification>
AgentTestUtil::MailArrivalFixture::notificationsFor(const QByteArray &subject) const
{
    QList<RecordingNotificationServer::Notification> found;
    for (const auto &notification : m_notifications.notifications()) {
        // The line end after the subject keeps "Reply 1" from matching a text that begins with
        // "Reply 10".
        if (notification.body.startsWith(QString::fromUtf8(subject) + QLatin1Char('\n')))
            found.append(notification);
    }
    return found;
}

void AgentTestUtil::MailArrivalFixture::verifyAsleep(qint64 id, const QByteArray &subject) const
{
    // Nothing here waits: a notification still on its way would be missed, so the caller first
    // lets the agent deal with the message.
    QVERIFY(notificationsFor(subject).isEmpty());
    QVERIFY(isScheduled(id));
    const Stored item = stored(id);
    QVERIFY(item.snoozed);
    QVERIFY(item.linked);
}
