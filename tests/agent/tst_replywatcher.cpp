// A snoozed message comes back when someone answers it (ReplyWatcher): the real agent on the real
// store, the replies arriving as any mail would, ten thousand snoozed messages among them.

#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "dovra/itemcreatejob.h"
#include "dovra/linkjob.h"
#include "dovra/messageflags.h"
#include "framework/vconfig.h"
#include "framework/vconfiggroup.h"
#include "letterkit/snoozeattribute.h"
#include "tests/support/agenttestutil.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using AgentTestUtil::configPath;
using AgentTestUtil::isScheduled;
using AgentTestUtil::setWakeUpOnReply;
using AgentTestUtil::waitForNextSecond;

QByteArray mail(const QByteArray &subject, const QByteArray &messageId, const QByteArray &threadHeaders = {})
{
    QByteArray bytes = "From: Ann <ann@example.org>\r\nSubject: " + subject + "\r\n";
    if (!messageId.isEmpty())
        bytes += "Message-ID: " + messageId + "\r\n";
    return bytes + threadHeaders + "\r\nSee you at noon.\r\n";
}

template<typename J> bool finished(J *job)
{
    QSignalSpy done(job, &VJob::result);
    job->start();
    return (done.count() > 0 || done.wait(60000)) && !job->error();
}

// How the agent misses what arrives: not running, or offline (which drops its schedule until it
// is online again).
enum class Away { Stopped, Offline };

} // namespace

Q_DECLARE_METATYPE(Away)

class TestReplyWatcher : public QObject, private AgentTestUtil::MailArrivalFixture
{
    Q_OBJECT

private:
    // Snoozed for a day, and so in the store: marked and linked.
    bool snooze(qint64 id, const QByteArray &subject)
    {
        const QDBusMessage reply = LullkeeperProcess::call(
            QStringLiteral("snoozeItem"), {id, QDateTime::currentDateTimeUtc().addDays(1).toSecsSinceEpoch(),
                                           QString::fromUtf8(subject), QStringLiteral("ann@example.org")});
        return reply.type() == QDBusMessage::ReplyMessage && snoozedInStore(id);
    }

    void verifyBack(qint64 id, const QByteArray &subject)
    {
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject).size(), 1, 10000);
        QTRY_VERIFY(!isScheduled(id));
        QTRY_VERIFY(!stored(id).snoozed);
        const Stored item = stored(id);
        QVERIFY(!item.linked);
        QVERIFY(!item.seen);
    }

    bool goAway(Away away)
    {
        if (away == Away::Stopped)
            return m_agent.stop();
        int code = -1;
        m_server.dovractl({QStringLiteral("agent"), QStringLiteral("offline"), QStringLiteral("lullkeeper")},
                          &code);
        return code == 0;
    }

    bool comeBack(Away away)
    {
        if (away == Away::Stopped)
            return m_agent.start();
        int code = -1;
        m_server.dovractl({QStringLiteral("agent"), QStringLiteral("online"), QStringLiteral("lullkeeper")},
                          &code);
        return code == 0;
    }

    // A record as an older agent wrote it: no snooze time.
    static void writeOlderRecord(qint64 id, const QByteArray &subject)
    {
        VConfig config(configPath());
        SnoozeInfo info;
        info.setItemId(id);
        info.setWakeUpDateTime(QDateTime::fromSecsSinceEpoch(
            QDateTime::currentDateTimeUtc().addDays(1).toSecsSinceEpoch(), Qt::UTC));
        info.setSubject(QString::fromUtf8(subject));
        info.setFrom(QStringLiteral("ann@example.org"));
        const int number = 50000 + int(id);
        VConfigGroup group = config.group(SnoozeAgentUtil::snoozeGroupName(number));
        info.writeConfig(group, number);
        QVERIFY(!group.hasKey(QStringLiteral("snoozedDateTime")));
        QVERIFY(config.sync());
    }

private Q_SLOTS:
    void initTestCase() { start(); }

    void init() { beginCase(); }

    void cleanup() { endCase(); }

    void replyBringsItBack_data()
    {
        QTest::addColumn<QByteArray>("threadHeaders"); // %1: the snoozed message's Message-ID
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<bool>("answersTheSnoozed");
        QTest::addColumn<bool>("back");

        QTest::newRow("reply by In-Reply-To")
            << QByteArray("In-Reply-To: %1\r\n") << QVariant() << true << true;
        QTest::newRow("reply by References only")
            << QByteArray("References: %1\r\n") << QVariant() << true << true;
        QTest::newRow("References folded, among others")
            << QByteArray("References: <root@example.org>\r\n <b@example.org> %1\r\n\t<c@example.org>\r\n")
            << QVariant(true) << true << true;
        QTest::newRow("reply to a message that is not snoozed")
            << QByteArray("In-Reply-To: %1\r\n") << QVariant() << false << false;
        QTest::newRow("setting off") << QByteArray("In-Reply-To: %1\r\n") << QVariant(false) << true << false;
    }

    void replyBringsItBack()
    {
        QFETCH(QByteArray, threadHeaders);
        QFETCH(QVariant, setting);
        QFETCH(bool, answersTheSnoozed);
        QFETCH(bool, back);

        const QByteArray serial = QByteArray::number(m_serial);
        const QByteArray subject = "Lunch " + serial;
        const QByteArray ownId = "<lunch-" + serial + "@example.org>";
        const QByteArray otherId = "<other-" + serial + "@example.org>";
        const qint64 id = add(mail(subject, ownId));
        add(mail("Other " + serial, otherId));
        QVERIFY(id > 0);
        QVERIFY(snooze(id, subject));
        setWakeUpOnReply(setting);

        const QByteArray answered = answersTheSnoozed ? ownId : otherId;
        QVERIFY(add(mail("Re: " + subject, "<reply-" + serial + "@example.org>",
                         QByteArray(threadHeaders).replace("%1", answered))) > 0);
        if (back) {
            verifyBack(id, subject);
            return;
        }
        // Arrivals are looked at in order: once a later reply has woken its message, this one's
        // arrival has been looked at too.
        const QByteArray probeSubject = "Probe " + serial;
        const QByteArray probeId = "<probe-" + serial + "@example.org>";
        const qint64 probe = add(mail(probeSubject, probeId));
        QVERIFY(snooze(probe, probeSubject));
        setWakeUpOnReply(true);
        QVERIFY(add(mail("Re: probe", "<probe-reply-" + serial + "@example.org>",
                         "In-Reply-To: " + probeId + "\r\n")) > 0);
        verifyBack(probe, probeSubject);
        verifyAsleep(id, subject);
        QVERIFY(LullkeeperProcess::call(QStringLiteral("cancelSnooze"), {id}).type() ==
                QDBusMessage::ReplyMessage);
    }

    // The reply came while the agent was not running: it is found when the agent starts.
    void replyWhileTheAgentIsAway()
    {
        const QByteArray subject = "While away";
        const QByteArray ownId = "<away@example.org>";
        const qint64 id = add(mail(subject, ownId));
        QVERIFY(snooze(id, subject));
        waitForNextSecond();
        QVERIFY(m_agent.stop());
        QVERIFY(add(mail("Re: while away", "<away-reply@example.org>", "In-Reply-To: " + ownId + "\r\n")) >
                0);
        QVERIFY(m_agent.start());
        verifyBack(id, subject);
    }

    void replyBeforeTheSnooze_data()
    {
        QTest::addColumn<Away>("away");
        QTest::newRow("agent restarted") << Away::Stopped;
        QTest::newRow("agent offline and online") << Away::Offline;
    }

    // The user read the reply, then snoozed the thread: the reply was there before the snooze and
    // does not bring it back when the agent catches up. One that came later, while the agent was
    // away, does; both are answered by the same look at the store.
    void replyBeforeTheSnooze()
    {
        QFETCH(Away, away);
        const QByteArray serial = QByteArray::number(m_serial);
        const QByteArray readSubject = "Read " + serial;
        const QByteArray readId = "<read-" + serial + "@example.org>";
        const QByteArray laterSubject = "Later " + serial;
        const QByteArray laterId = "<later-" + serial + "@example.org>";

        // Arrived while the agent was away, so that nothing but the catch-up looks at the reply.
        QVERIFY(goAway(away));
        const qint64 read = add(mail(readSubject, readId));
        QVERIFY(read > 0);
        QVERIFY(add(mail("Re: " + readSubject, "<read-reply-" + serial + "@example.org>",
                         "In-Reply-To: " + readId + "\r\n")) > 0);
        QVERIFY(comeBack(away));
        QVERIFY(snooze(read, readSubject));
        const qint64 later = add(mail(laterSubject, laterId));
        QVERIFY(later > 0);
        QVERIFY(snooze(later, laterSubject));

        waitForNextSecond();
        QVERIFY(goAway(away));
        QVERIFY(add(mail("Re: " + laterSubject, "<later-reply-" + serial + "@example.org>",
                         "References: " + laterId + "\r\n")) > 0);
        QVERIFY(comeBack(away));
        verifyBack(later, laterSubject);
        if (QTest::currentTestFailed())
            return;
        verifyAsleep(read, readSubject);
        if (QTest::currentTestFailed())
            return;

        // And again: what the catch-up left asleep stays so at every later one.
        QVERIFY(goAway(away));
        QVERIFY(comeBack(away));
        const QByteArray probeSubject = "Probe " + serial;
        const QByteArray probeId = "<probe-" + serial + "@example.org>";
        const qint64 probe = add(mail(probeSubject, probeId));
        QVERIFY(snooze(probe, probeSubject));
        waitForNextSecond();
        QVERIFY(goAway(away));
        QVERIFY(add(mail("Re: probe", "<probe-reply-" + serial + "@example.org>",
                         "In-Reply-To: " + probeId + "\r\n")) > 0);
        QVERIFY(comeBack(away));
        verifyBack(probe, probeSubject);
        verifyAsleep(read, readSubject);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(LullkeeperProcess::call(QStringLiteral("cancelSnooze"), {read}).type() ==
                QDBusMessage::ReplyMessage);
        QTRY_VERIFY(!stored(read).snoozed);
    }

    // A record of an older agent does not say when the message was snoozed: no reply the store
    // already has wakes it, only one that arrives while the agent watches.
    void olderRecordWakesOnlyOnAnArrival()
    {
        const QByteArray olderSubject = "Older record";
        const QByteArray olderId = "<older@example.org>";
        const QByteArray laterSubject = "Later than the older";
        const QByteArray laterId = "<later-than-older@example.org>";
        const qint64 later = add(mail(laterSubject, laterId));
        QVERIFY(snooze(later, laterSubject));
        waitForNextSecond();
        QVERIFY(m_agent.stop());
        const qint64 older = add(mail(olderSubject, olderId));
        QVERIFY(older > 0);
        QVERIFY(add(mail("Re: older", "<older-reply@example.org>", "In-Reply-To: " + olderId + "\r\n")) > 0);
        QVERIFY(add(mail("Re: later", "<later-than-older-reply@example.org>",
                         "In-Reply-To: " + laterId + "\r\n")) > 0);
        writeOlderRecord(older, olderSubject);
        QVERIFY(m_agent.start());

        verifyBack(later, laterSubject);
        if (QTest::currentTestFailed())
            return;
        // The store catches up with the record too: marked and linked.
        QVERIFY(snoozedInStore(older));
        verifyAsleep(older, olderSubject);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(add(mail("Re: older, again", "<older-reply-2@example.org>",
                         "References: " + olderId + "\r\n")) > 0);
        verifyBack(older, olderSubject);
    }

    // Ten thousand snoozed messages and one reply: that one comes back, no other.
    void oneReplyAmongTenThousand()
    {
        constexpr int Count = 10000;
        constexpr int Answered = 7777;
        QVERIFY(m_agent.stop());
        // Built as the agent would have left them, in a few requests: marked, linked, recorded.
        const QDateTime wakeUp = QDateTime::currentDateTimeUtc().addDays(2);
        const QDateTime until = QDateTime::fromSecsSinceEpoch(wakeUp.toSecsSinceEpoch(), Qt::UTC);
        QList<qint64> ids;
        for (int start = 0; start < Count; start += 2500) {
            Dovra::Item::List items;
            for (int i = start; i < start + 2500; ++i) {
                Dovra::Item item;
                item.setMimeType(QString::fromLatin1(Dovra::MailMimeType));
                item.setFlag(Dovra::MessageFlags::Seen);
                item.setPayloadData(mail("Many " + QByteArray::number(i),
                                         "<many-" + QByteArray::number(i) + "@example.org>"));
                auto *attribute = new Letterkit::SnoozeAttribute;
                attribute->setWakeUpDateTime(until);
                item.addAttribute(attribute);
                items.append(item);
            }
            auto *create = new Dovra::ItemCreateJob(items, Dovra::Collection(m_inbox));
            QVERIFY(finished(create));
            for (const Dovra::Item &item : create->items())
                ids.append(item.id());
            delete create;
        }
        QCOMPARE(ids.size(), Count);
        Dovra::Item::List all;
        for (qint64 id : std::as_const(ids))
            all.append(Dovra::Item(id));
        auto *link = new Dovra::LinkJob(Dovra::Collection(m_snoozed), all);
        QVERIFY(finished(link));
        delete link;
        {
            VConfig config(configPath());
            for (int i = 0; i < Count; ++i) {
                SnoozeInfo info;
                info.setItemId(ids.at(i));
                info.setWakeUpDateTime(until);
                info.setSubject(QStringLiteral("Many %1").arg(i));
                info.setFrom(QStringLiteral("ann@example.org"));
                VConfigGroup group = config.group(SnoozeAgentUtil::snoozeGroupName(100000 + i));
                info.writeConfig(group, 100000 + i);
            }
            config.group(QStringLiteral("General")).writeEntry(QStringLiteral("Number"), 100000 + Count);
            QVERIFY(config.sync());
        }
        QVERIFY(m_agent.start());
        QTRY_VERIFY_WITH_TIMEOUT(LullkeeperProcess::debugInfo().count(QStringLiteral("itemId :")) == Count,
                                 20000);

        const QByteArray subject = "Many " + QByteArray::number(Answered);
        QVERIFY(add(mail("Re: " + subject, "<many-reply@example.org>",
                         "References: <many-" + QByteArray::number(Answered) + "@example.org>\r\n")) > 0);
        verifyBack(ids.at(Answered), subject);
        QCOMPARE(m_notifications.count(), 1);
        QCOMPARE(LullkeeperProcess::debugInfo().count(QStringLiteral("itemId :")), Count - 1);
    }
};

QTEST_GUILESS_MAIN(TestReplyWatcher)
#include "tst_replywatcher.moc"
