// The agent's schedule interface, end to end: the agent in-process against a real store, called
// over the bus from a connection of the test's own through the proxies its clients use.

#include "agent/snoozeagent.h"
#include "agent/snoozemanager.h"
#include "agent/storejobqueue.h"
#include "common/snoozeagentsettings.h"
#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "dovra/resourcebase.h"
#include "letterkit/snoozeagentaddress.h"
#include "letterkit/snoozeagentproxy.h"
#include "letterkit/snoozeschedule.h"
#include "letterkit/snoozescheduleproxy.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingnotificationserver.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QString LogCategory = QStringLiteral("org.vetra.pim.snoozeagent");
const QString ClientConnection = QStringLiteral("schedule-client");
using State = SnoozeScheduleEntry::State;

// The agent answers from the test's event loop: a call is waited for by running it.
template<typename Reply> bool settle(Reply &reply)
{
    return QTest::qWaitFor([&reply] { return reply.isFinished(); }, 15000) && !reply.isError();
}

const SnoozeScheduleEntry *entryOf(const SnoozeSchedule &schedule, qint64 itemId)
{
    for (const SnoozeScheduleEntry &entry : schedule) {
        if (entry.itemId == itemId) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

class TestSnoozeSchedule : public QObject
{
    Q_OBJECT

private:
    DovraTestServer m_server;
    RecordingNotificationServer m_notifications;
    qint64 m_inbox = -1;
    int m_agentCount = 0;
    std::unique_ptr<SnoozeAgent> m_agent;
    std::unique_ptr<SnoozeAgentProxy> m_calls;
    std::unique_ptr<SnoozeScheduleProxy> m_schedule;
    QList<qint64> m_mails;

    qint64 newMail(const QString &subject, const QString &from = QStringLiteral("sender@example.org"))
    {
        const qint64 id = DovraTestServer::addMail(m_inbox, DovraTestServer::mail(subject, from));
        m_mails << id;
        return id;
    }

    // What the agent answers to the schedule's proxy; nothing when it answers with an error.
    std::optional<SnoozeSchedule> schedule()
    {
        QDBusPendingReply<SnoozeSchedule> reply = m_schedule->schedule();
        if (!settle(reply)) {
            qWarning() << "schedule() failed:" << reply.error().name() << reply.error().message();
            return std::nullopt;
        }
        return reply.value();
    }

    std::optional<State> stateOf(qint64 itemId)
    {
        const std::optional<SnoozeSchedule> now = schedule();
        const SnoozeScheduleEntry *entry = now ? entryOf(*now, itemId) : nullptr;
        return entry ? std::optional<State>(entry->state) : std::nullopt;
    }

    bool snooze(qint64 itemId, qint64 seconds, const QString &subject, const QString &from)
    {
        QDBusPendingReply<> reply = m_calls->snoozeItem(itemId, seconds, subject, from);
        return settle(reply);
    }

private Q_SLOTS:
    void initTestCase()
    {
        registerSnoozeScheduleTypes();
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        QVERIFY(m_notifications.start());
        m_inbox = m_server.inboxId();
        QVERIFY(m_inbox > 0);
        // A refusal for good takes several refusals in a row; they follow each other at once here.
        StoreJobQueue::setRetryDelays(5, 20);
        QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, ClientConnection);
        QVERIFY(client.isConnected());
    }

    void cleanupTestCase() { QDBusConnection::disconnectFromBus(ClientConnection); }

    void init()
    {
        VSharedConfig::Ptr config = SnoozeAgentUtil::config();
        const QStringList groups = config->groupList();
        for (const QString &name : groups) {
            config->deleteGroup(name);
        }
        config->sync();
        config->reparseConfiguration();
        SnoozeAgentSettings::self()->setEnabled(true);
        m_server.resetFaults();

        m_agent = std::make_unique<SnoozeAgent>(QStringLiteral("lullkeeper_%1").arg(++m_agentCount));
        QSignalSpy synced(m_agent.get(), &Dovra::ResourceBase::collectionTreeSynchronized);
        QVERIFY(synced.wait(10000));
        QTRY_VERIFY(SnoozeAgentUtil::snoozeCollectionId() > 0);
        const QDBusConnection client = QDBusConnection(ClientConnection);
        m_calls = std::make_unique<SnoozeAgentProxy>(SnoozeAgentAddress::serviceName(),
                                                     SnoozeAgentAddress::objectPath(), client);
        m_schedule = std::make_unique<SnoozeScheduleProxy>(SnoozeAgentAddress::serviceName(),
                                                           SnoozeAgentAddress::objectPath(), client);
    }

    void cleanup()
    {
        m_schedule.reset();
        m_calls.reset();
        m_agent.reset();
        m_notifications.clear();
        // A message left snoozed in the store would come back into the next test's schedule.
        for (const qint64 id : std::as_const(m_mails)) {
            m_server.dovractl({QStringLiteral("delete"), QString::number(id)});
        }
        m_mails.clear();
    }

    // Each record with what the user is shown of it and where its promise stands, in the order of
    // wake-up; on the wire, a state travels by name.
    void entriesShowRecordsAndStates()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const qint64 later = now.addDays(2).toSecsSinceEpoch();
        const qint64 sooner = now.addDays(1).toSecsSinceEpoch();
        const qint64 first =
            newMail(QStringLiteral("Quarterly report"), QStringLiteral("Bo <bo@example.org>"));
        const qint64 second = newMail(QStringLiteral("Lunch?"));
        QVERIFY(first > 0 && second > 0);
        QCOMPARE(schedule(), std::optional<SnoozeSchedule>(SnoozeSchedule()));

        QVERIFY(
            snooze(first, later, QStringLiteral("Quarterly report"), QStringLiteral("Bo <bo@example.org>")));
        QVERIFY(snooze(second, sooner, QStringLiteral("Lunch?"), QStringLiteral("al@example.org")));
        // On disk when the snooze is answered; asleep once the store carries it.
        QTRY_COMPARE(stateOf(first), std::optional<State>(State::Asleep));
        QTRY_COMPARE(stateOf(second), std::optional<State>(State::Asleep));

        const SnoozeSchedule entries = *schedule();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).itemId, second);
        QCOMPARE(entries.at(0).wakeUp, WakeUpTime::fromSecsSinceEpoch(sooner));
        QCOMPARE(entries.at(0).subject, QStringLiteral("Lunch?"));
        QCOMPARE(entries.at(0).from, QStringLiteral("al@example.org"));
        QCOMPARE(entries.at(1).itemId, first);
        QCOMPARE(entries.at(1).wakeUp, WakeUpTime::fromSecsSinceEpoch(later));
        QCOMPARE(entries.at(1).subject, QStringLiteral("Quarterly report"));
        QCOMPARE(entries.at(1).from, QStringLiteral("Bo <bo@example.org>"));
        for (const SnoozeScheduleEntry &entry : entries) {
            QVERIFY(entry.refusal.isEmpty());
        }

        // As another program reads it, without the proxy's types.
        QDBusMessage call = QDBusMessage::createMethodCall(
            SnoozeAgentAddress::serviceName(), SnoozeAgentAddress::objectPath(),
            QStringLiteral("org.freedesktop.Dovra.SnoozeAgent.Schedule"), QStringLiteral("schedule"));
        QDBusPendingCall pending = QDBusConnection(ClientConnection).asyncCall(call);
        QVERIFY(settle(pending));
        const QDBusMessage reply = pending.reply();
        QCOMPARE(reply.signature(), QStringLiteral("a(xxssss)"));
        const QDBusArgument wire = reply.arguments().constFirst().value<QDBusArgument>();
        wire.beginArray();
        qlonglong itemId = 0;
        qlonglong seconds = 0;
        QString subject, from, state, refusal;
        wire.beginStructure();
        wire >> itemId >> seconds >> subject >> from >> state >> refusal;
        wire.endStructure();
        // Ends the reading of the array too, which frees what beginArray() took.
        wire.endArray();
        QCOMPARE(itemId, second);
        QCOMPARE(seconds, sooner);
        QCOMPARE(subject, QStringLiteral("Lunch?"));
        QCOMPARE(state, QStringLiteral("asleep"));
        QVERIFY(refusal.isEmpty());
    }

    // The store refusing a snooze for good: the message stays in the schedule, and says why.
    void refusalCarriesItsReason()
    {
        const qint64 item = newMail(QStringLiteral("refused"));
        QVERIFY(item > 0);
        LogCapture log(LogCategory);
        // Writing the mark back, which only the snooze itself asks of the store here.
        QVERIFY(m_server.failNext(QStringLiteral("modify"), QStringLiteral("the store is read-only"),
                                  SnoozeManager::MaximumRefusals));
        QVERIFY(snooze(item, QDateTime::currentDateTimeUtc().addDays(1).toSecsSinceEpoch(),
                       QStringLiteral("refused"), QString()));
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(item), std::optional<State>(State::Refused), 15000);
        const SnoozeSchedule entries = *schedule();
        QCOMPARE(entries.size(), 1);
        QVERIFY2(entries.first().refusal.contains(QStringLiteral("the store is read-only")),
                 qPrintable(entries.first().refusal));

        // Woken, it is on its way back: the reason of the snooze no longer applies.
        QDBusPendingReply<> woken = m_calls->wakeUpNow(item);
        QVERIFY(settle(woken));
        const std::optional<SnoozeSchedule> waking = schedule();
        QVERIFY(waking);
        if (const SnoozeScheduleEntry *entry = entryOf(*waking, item)) {
            QCOMPARE(entry->state, State::Waking);
            QVERIFY(entry->refusal.isEmpty());
        }
        QTRY_VERIFY(schedule() && schedule()->isEmpty());
    }

    // Every change is announced, after the fact: reading the schedule on the signal shows it.
    void changesAreAnnounced_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("woken") << QStringLiteral("wakeUpNow");
        QTest::newRow("unsnoozed") << QStringLiteral("cancelSnooze");
    }

    void changesAreAnnounced()
    {
        QFETCH(QString, ending);
        const qint64 item = newMail(QStringLiteral("announced"));
        QVERIFY(item > 0);
        // What the schedule was at each announcement.
        QList<SnoozeSchedule> announced;
        connect(m_agent.get(), &SnoozeAgent::scheduleChanged, this,
                [&announced, this] { announced.append(m_agent->schedule()); });
        QSignalSpy onTheBus(m_schedule.get(), &SnoozeScheduleProxy::scheduleChanged);
        QVERIFY(onTheBus.isValid());

        QVERIFY(snooze(item, QDateTime::currentDateTimeUtc().addDays(1).toSecsSinceEpoch(),
                       QStringLiteral("announced"), QString()));
        QTRY_VERIFY(!announced.isEmpty() && entryOf(announced.last(), item) &&
                    entryOf(announced.last(), item)->state == State::Asleep);
        QTRY_COMPARE(onTheBus.count(), announced.size());

        // Nothing changes: nothing is announced.
        const qsizetype before = announced.size();
        QDBusPendingReply<> reloaded = m_calls->reload();
        QVERIFY(settle(reloaded));
        QTest::qWait(200);
        QCOMPARE(announced.size(), before);

        QDBusPendingReply<> ended =
            ending == QLatin1String("wakeUpNow") ? m_calls->wakeUpNow(item) : m_calls->cancelSnooze(item);
        QVERIFY(settle(ended));
        QTRY_VERIFY(announced.last().isEmpty());
        // On its way back first, then gone; each told on the bus.
        bool sawWaking = false;
        for (qsizetype i = before; i < announced.size(); ++i) {
            const SnoozeScheduleEntry *entry = entryOf(announced.at(i), item);
            sawWaking = sawWaking || (entry && entry->state == State::Waking);
        }
        QVERIFY(sawWaking);
        QTRY_COMPARE(onTheBus.count(), announced.size());
        QVERIFY(schedule()->isEmpty());
    }

    // A burst of changes in one pass of the event loop is announced once.
    void burstIsAnnouncedOnce()
    {
        const QDateTime wakeUp = QDateTime::currentDateTimeUtc().addDays(3);
        QList<qint64> items;
        for (int i = 0; i < 3; ++i) {
            const qint64 item = newMail(QStringLiteral("burst %1").arg(i));
            QVERIFY(item > 0);
            SnoozeInfo info;
            info.setItemId(item);
            info.setWakeUpDateTime(wakeUp.addSecs(i));
            info.setSubject(QStringLiteral("burst %1").arg(i));
            QVERIFY(SnoozeAgentUtil::writeSnoozeInfo(SnoozeAgentUtil::config(), &info));
            items << item;
        }
        QSignalSpy announced(m_agent.get(), &SnoozeAgent::scheduleChanged);
        QSignalSpy onTheBus(m_schedule.get(), &SnoozeScheduleProxy::scheduleChanged);
        m_agent->reload();
        QCOMPARE(announced.count(), 0); // after the burst, not inside it
        QVERIFY(announced.wait(5000));
        QVERIFY(onTheBus.wait(5000));
        QTest::qWait(200);
        QCOMPARE(announced.count(), 1);
        QCOMPARE(onTheBus.count(), 1);
        const SnoozeSchedule entries = *schedule();
        QCOMPARE(entries.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(entries.at(i).itemId, items.at(i));
            QCOMPARE(entries.at(i).state, State::Asleep);
        }
    }

    // The schedule interface stands beside the agent's own one on its object.
    void introspectionListsBothInterfaces()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            SnoozeAgentAddress::serviceName(), SnoozeAgentAddress::objectPath(),
            QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
        QDBusPendingCall pending = QDBusConnection(ClientConnection).asyncCall(call);
        QVERIFY(settle(pending));
        const QString xml = pending.reply().arguments().value(0).toString();
        QVERIFY2(
            xml.contains(QStringLiteral("  <interface name=\"org.freedesktop.Dovra.SnoozeAgent.Schedule\">\n"
                                        "    <method name=\"schedule\">\n"
                                        "      <arg direction=\"out\" type=\"a(xxssss)\"/>\n")),
            qPrintable(xml));
        QVERIFY(xml.contains(QStringLiteral("    <signal name=\"scheduleChanged\"/>\n")));
        QCOMPARE(xml.count(QStringLiteral("<interface name=\"org.freedesktop.Dovra.SnoozeAgent\">")), 1);
    }
};

QTEST_MAIN(TestSnoozeSchedule)
#include "tst_snoozeschedule.moc"
