// What a reply does to a snooze, per message: a reminder "if no reply" that a reply ends quietly,
// a snooze that a reply does not end, and the "Snooze again" of a message a reply woke. The real
// agent on the real store, the replies arriving as any mail would.

#include "common/snoozeagentutil.h"
#include "framework/vconfig.h"
#include "framework/vconfiggroup.h"
#include "letterkit/snoozeagentaddress.h"
#include "tests/support/agenttestutil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

#include <algorithm>

namespace {

using AgentTestUtil::configPath;
using AgentTestUtil::isScheduled;
using AgentTestUtil::setWakeUpOnReply;
using AgentTestUtil::waitForNextSecond;

QByteArray mail(const QByteArray &subject, const QByteArray &messageId, const QByteArray &threadHeaders = {})
{
    QByteArray bytes = "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\n"
                       "Cc: carol@example.org\r\nSubject: " +
                       subject + "\r\nMessage-ID: " + messageId + "\r\n";
    return bytes + threadHeaders + "\r\nAre we still on for Friday?\r\n";
}

QDBusMessage snoozeWithModes(qint64 id, const QDateTime &until, const QByteArray &subject,
                             const QStringList &modes)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        SnoozeAgentUtil::snoozeAgentServiceName(), SnoozeAgentAddress::objectPath(),
        QStringLiteral("org.freedesktop.Dovra.SnoozeAgent.Schedule"), QStringLiteral("snoozeItemWithModes"));
    message << id << until.toSecsSinceEpoch() << QString::fromUtf8(subject)
            << QStringLiteral("ann@example.org") << modes;
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 30000);
}

// The group of the message's record in the file on disk, by its "mode" key; nothing without one.
std::optional<QString> storedMode(qint64 id)
{
    const VConfig disk(configPath());
    const QStringList groups = disk.groupList();
    for (const QString &name : groups) {
        const VConfigGroup group = disk.group(name);
        if (name.startsWith(QLatin1String("SnoozeItem ")) &&
            group.readEntry(QStringLiteral("messageId"), qint64(-1)) == id) {
            return group.readEntry(QStringLiteral("mode"), QString());
        }
    }
    return std::nullopt;
}

} // namespace

class TestReplyModes : public QObject, private AgentTestUtil::MailArrivalFixture
{
    Q_OBJECT

private:
    // Snoozed in the store: marked and linked.
    bool snooze(qint64 id, const QDateTime &until, const QByteArray &subject, const QStringList &modes)
    {
        const QDBusMessage reply = snoozeWithModes(id, until, subject, modes);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qWarning() << reply.errorMessage();
            return false;
        }
        return snoozedInStore(id);
    }

    QByteArray reply(const QByteArray &subject, const QByteArray &to)
    {
        return mail("Re: " + subject, "<reply-" + QByteArray::number(++m_serial) + "@example.org>",
                    "In-Reply-To: " + to + "\r\n");
    }

    // A plain snooze woken by a reply: once it is back, every arrival before that one's has been
    // looked at too.
    void probeArrivals()
    {
        const QByteArray subject = "Probe " + QByteArray::number(++m_serial);
        const QByteArray messageId = "<probe-" + QByteArray::number(m_serial) + "@example.org>";
        const qint64 probe = add(mail(subject, messageId));
        QVERIFY(snooze(probe, QDateTime::currentDateTimeUtc().addDays(1), subject, {}));
        waitForNextSecond();
        QVERIFY(add(reply(subject, messageId)) > 0);
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject).size(), 1, 10000);
        QTRY_VERIFY(!isScheduled(probe));
    }

private Q_SLOTS:
    void initTestCase() { start(); }

    void init() { beginCase(); }

    void cleanup() { endCase(); }

    void cleanupTestCase() { QVERIFY2(m_agent.stop(), "the agent did not end cleanly"); }

    void modesAreCheckedAndStored_data()
    {
        QTest::addColumn<QStringList>("modes");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("stored"); // the record's "mode" key; empty for none

        QTest::newRow("none: a plain snooze") << QStringList() << true << QString();
        QTest::newRow("if no reply") << QStringList{QStringLiteral("ifNoReply")} << true
                                     << QStringLiteral("ifNoReply");
        QTest::newRow("keep on reply")
            << QStringList{QStringLiteral("keepOnReply")} << true << QStringLiteral("keepOnReply");
        QTest::newRow("the same twice")
            << QStringList{QStringLiteral("keepOnReply"), QStringLiteral("keepOnReply")} << true
            << QStringLiteral("keepOnReply");
        QTest::newRow("both contradict")
            << QStringList{QStringLiteral("ifNoReply"), QStringLiteral("keepOnReply")} << false << QString();
        QTest::newRow("unknown") << QStringList{QStringLiteral("ifNoReplies")} << false << QString();
        QTest::newRow("empty name") << QStringList{QString()} << false << QString();
        QTest::newRow("a megabyte of name")
            << QStringList{QString(1 << 20, QLatin1Char('x'))} << false << QString();
    }

    // A mode the agent would not keep is refused before anything is recorded.
    void modesAreCheckedAndStored()
    {
        QFETCH(QStringList, modes);
        QFETCH(bool, taken);
        QFETCH(QString, stored);

        const QByteArray subject = "Modes " + QByteArray::number(m_serial);
        const qint64 id = add(mail(subject, "<modes-" + QByteArray::number(m_serial) + "@example.org>"));
        QVERIFY(id > 0);
        const QDBusMessage answer =
            snoozeWithModes(id, QDateTime::currentDateTimeUtc().addDays(1), subject, modes);
        if (!taken) {
            QCOMPARE(answer.type(), QDBusMessage::ErrorMessage);
            QCOMPARE(answer.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
            // Says what was wrong without sending back whatever came.
            QVERIFY2(answer.errorMessage().size() < 200, qPrintable(answer.errorMessage().left(300)));
            QVERIFY(!isScheduled(id));
            QVERIFY(!storedMode(id));
            QVERIFY(!this->stored(id).snoozed);
            return;
        }
        QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
        // Answered once on disk.
        QCOMPARE(storedMode(id), std::optional<QString>(stored));
        QTRY_VERIFY(this->stored(id).snoozed && this->stored(id).linked);
        // A plain snooze of the same message drops the mode.
        QCOMPARE(LullkeeperProcess::call(QStringLiteral("snoozeItem"),
                                         {id, QDateTime::currentDateTimeUtc().addDays(2).toSecsSinceEpoch(),
                                          QString::fromUtf8(subject), QStringLiteral("ann@example.org")})
                     .type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(storedMode(id), std::optional<QString>(QString()));
        QCOMPARE(LullkeeperProcess::call(QStringLiteral("cancelSnooze"), {id}).type(),
                 QDBusMessage::ReplyMessage);
        QTRY_VERIFY(!this->stored(id).snoozed);
    }

    void replyEndsTheReminderQuietly_data()
    {
        QTest::addColumn<QVariant>("wakeUpOnReply");
        QTest::addColumn<bool>("restart"); // the reply comes while the agent is not running
        QTest::newRow("setting on") << QVariant() << false;
        QTest::newRow("setting off: a reminder is ended all the same") << QVariant(false) << false;
        QTest::newRow("reply while the agent was away") << QVariant() << true;
    }

    void replyEndsTheReminderQuietly()
    {
        QFETCH(QVariant, wakeUpOnReply);
        QFETCH(bool, restart);
        const QByteArray subject = "Offer " + QByteArray::number(m_serial);
        const QByteArray messageId = "<offer-" + QByteArray::number(m_serial) + "@example.org>";
        const qint64 id = add(mail(subject, messageId));
        QVERIFY(
            snooze(id, QDateTime::currentDateTimeUtc().addDays(1), subject, {QStringLiteral("ifNoReply")}));
        setWakeUpOnReply(wakeUpOnReply);
        waitForNextSecond();
        if (restart)
            QVERIFY(m_agent.stop());
        QVERIFY(add(reply(subject, messageId)) > 0);
        if (restart)
            QVERIFY(m_agent.start());

        QTRY_VERIFY_WITH_TIMEOUT(!isScheduled(id), 10000);
        QTRY_VERIFY(!stored(id).snoozed);
        const Stored item = stored(id);
        QVERIFY(!item.linked);
        // Out of the way as it was before: still read, and nothing said of it.
        QVERIFY(item.seen);
        // The record leaves the file once the store has the message back, not before.
        QTRY_VERIFY(!storedMode(id));
        setWakeUpOnReply(QVariant());
        probeArrivals();
        QVERIFY(notificationsFor(subject).isEmpty());
    }

    void noReplyBringsTheReminderBack_data()
    {
        QTest::addColumn<bool>("replyBefore"); // a reply the store had before the snooze was set
        QTest::addColumn<bool>("restart");     // the agent catches up after a restart
        QTest::newRow("no reply at all") << false << false;
        QTest::newRow("a reply from before the snooze") << true << false;
        QTest::newRow("a reply from before the snooze, agent restarted") << true << true;
    }

    void noReplyBringsTheReminderBack()
    {
        QFETCH(bool, replyBefore);
        QFETCH(bool, restart);
        const QByteArray subject = "Quote " + QByteArray::number(m_serial);
        const QByteArray messageId = "<quote-" + QByteArray::number(m_serial) + "@example.org>";
        const qint64 id = add(mail(subject, messageId));
        QVERIFY(id > 0);
        if (replyBefore) {
            QVERIFY(add(reply(subject, messageId)) > 0);
            waitForNextSecond();
        }
        // A reply to another message does not count either.
        const QByteArray otherId = "<other-" + QByteArray::number(m_serial) + "@example.org>";
        QVERIFY(add(mail("Other " + QByteArray::number(m_serial), otherId)) > 0);
        const QDateTime until = QDateTime::currentDateTimeUtc().addSecs(6);
        QVERIFY(snooze(id, until, subject, {QStringLiteral("ifNoReply")}));
        if (restart) {
            QVERIFY(m_agent.stop());
            QVERIFY(m_agent.start());
        }
        QVERIFY(add(reply("Other", otherId)) > 0);
        // Asleep until its time, whatever the catch-up found.
        QTest::qWait(1000);
        QVERIFY(QDateTime::currentDateTimeUtc() < until);
        verifyAsleep(id, subject);

        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject).size(), 1, 15000);
        const RecordingNotificationServer::Notification back = notificationsFor(subject).constFirst();
        QCOMPARE(back.summary, QStringLiteral("No reply yet"));
        QCOMPARE(back.body, QString::fromUtf8(subject) +
                                QStringLiteral("\nTo: Bob <bob@example.org>, carol@example.org"));
        // Woken by its time, not by a reply: nothing to snooze again to.
        QCOMPARE(back.actions, QStringList({QStringLiteral("1"), QStringLiteral("Show mail…")}));
        QTRY_VERIFY(!isScheduled(id));
        QTRY_VERIFY(!stored(id).snoozed);
        const Stored item = stored(id);
        QVERIFY(!item.linked);
        QVERIFY(!item.seen);
    }

    // A help desk's "thanks, OK" does not end the snooze of the appointment; a plain snooze beside
    // it is woken by its own reply all the same.
    void keptSnoozeSurvivesAReply()
    {
        const QByteArray subject = "Appointment " + QByteArray::number(m_serial);
        const QByteArray messageId = "<appointment-" + QByteArray::number(m_serial) + "@example.org>";
        const qint64 id = add(mail(subject, messageId));
        QVERIFY(
            snooze(id, QDateTime::currentDateTimeUtc().addDays(1), subject, {QStringLiteral("keepOnReply")}));
        setWakeUpOnReply(true);
        waitForNextSecond();
        QVERIFY(add(reply(subject, messageId)) > 0);
        probeArrivals();
        verifyAsleep(id, subject);
        if (QTest::currentTestFailed())
            return;

        // Nor when the agent finds the reply on its way back.
        QVERIFY(m_agent.stop());
        QVERIFY(add(reply(subject, messageId)) > 0);
        QVERIFY(m_agent.start());
        probeArrivals();
        verifyAsleep(id, subject);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(LullkeeperProcess::call(QStringLiteral("cancelSnooze"), {id}).type(),
                 QDBusMessage::ReplyMessage);
        QTRY_VERIFY(!stored(id).snoozed);
    }

    // Woken by a reply, the message is put back until the time it had, in one click, and the reply
    // that woke it does not wake it again.
    void snoozeAgainPutsBackTheOldTime()
    {
        const QByteArray subject = "Invoice " + QByteArray::number(m_serial);
        const QByteArray messageId = "<invoice-" + QByteArray::number(m_serial) + "@example.org>";
        const qint64 id = add(mail(subject, messageId));
        const QDateTime until = QDateTime::fromSecsSinceEpoch(
            QDateTime::currentDateTimeUtc().addDays(3).toSecsSinceEpoch(), Qt::UTC);
        QVERIFY(snooze(id, until, subject, {}));
        waitForNextSecond();
        QVERIFY(add(reply(subject, messageId)) > 0);

        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject).size(), 1, 10000);
        const RecordingNotificationServer::Notification woken = notificationsFor(subject).constFirst();
        QCOMPARE(woken.summary, QStringLiteral("Snoozed message is back"));
        QCOMPARE(woken.actions.size(), 4);
        QCOMPARE(woken.actions.at(2), QStringLiteral("2"));
        QVERIFY2(woken.actions.at(3).startsWith(QStringLiteral("Snooze again until ")),
                 qPrintable(woken.actions.at(3)));
        QTRY_VERIFY(!isScheduled(id));
        QTRY_VERIFY(!stored(id).snoozed);

        m_notifications.invokeAction(woken.id, QStringLiteral("2"));
        QTRY_VERIFY_WITH_TIMEOUT(isScheduled(id), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(stored(id).snoozed && stored(id).linked, 10000);
        QCOMPARE(stored(id).wakeUp, until);
        QVERIFY(LullkeeperProcess::debugInfo().contains(
            QStringLiteral("WakeUpDateTime :%1\n").arg(until.toString(Qt::TextDate))));

        // Snoozed anew: the reply from before does not count, at an arrival or after a restart.
        m_notifications.clear();
        QVERIFY(m_agent.stop());
        QVERIFY(m_agent.start());
        probeArrivals();
        verifyAsleep(id, subject);
        QCOMPARE(stored(id).wakeUp, until);
        QCOMPARE(LullkeeperProcess::call(QStringLiteral("cancelSnooze"), {id}).type(),
                 QDBusMessage::ReplyMessage);
        QTRY_VERIFY(!stored(id).snoozed);
    }

    // Clicked after the time it had: snoozing until then would be no snooze at all, and the user,
    // who expects the message to be away, is told.
    void snoozeAgainAfterItsTimeIsRefused()
    {
        const QByteArray subject = "Deadline " + QByteArray::number(m_serial);
        const QByteArray messageId = "<deadline-" + QByteArray::number(m_serial) + "@example.org>";
        const qint64 id = add(mail(subject, messageId));
        const QDateTime until = QDateTime::currentDateTimeUtc().addSecs(5);
        QVERIFY(snooze(id, until, subject, {}));
        waitForNextSecond();
        QVERIFY(add(reply(subject, messageId)) > 0);
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject).size(), 1, 10000);
        const RecordingNotificationServer::Notification woken = notificationsFor(subject).constFirst();
        QCOMPARE(woken.actions.size(), 4);
        QTRY_VERIFY(!isScheduled(id));
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTimeUtc() > until, 10000);

        m_notifications.invokeAction(woken.id, QStringLiteral("2"));
        const QString told = QStringLiteral("\"%1\" is not snoozed again: the time it had has passed")
                                 .arg(QString::fromUtf8(subject));
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(m_notifications.notifications().cbegin(), m_notifications.notifications().cend(),
                        [&](const auto &n) {
                            return n.summary == QStringLiteral("Snooze cannot be kept") && n.body == told;
                        }),
            10000);
        QVERIFY(!isScheduled(id));
        QVERIFY(!stored(id).snoozed);
    }
};

QTEST_GUILESS_MAIN(TestReplyModes)
#include "tst_replymodes.moc"
