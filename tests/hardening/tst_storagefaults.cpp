// The real lullkeeper program while its storage service fails, answers late, dies and comes back:
// the agent stays up, logs each failure and keeps its schedule and file in step with what happened.

#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "dovra/dovraprotocol.h"
#include "dovra/messageflags.h"
#include "framework/vconfiggroup.h"
#include "tests/support/agenttestutil.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/lullkeeperprocess.h"
#include "tests/support/recordingnotificationserver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

namespace {

const QByteArray Category = "org.vetra.pim.snoozeagent: ";
const QByteArray SnoozeFailed = "Snooze failed for item";
const QByteArray WakeUpFailed = "Wake up failed for item";
const QByteArray LinkFailed = "Impossible to link item";
const QByteArray UnlinkFailed = "Impossible to unlink item";
const QList<QByteArray> AllWarnings{SnoozeFailed, WakeUpFailed, LinkFailed, UnlinkFailed};

// How a faulty step is held: long enough that a kill lands while it waits, short enough to end.
const int HoldMs = 20000;

// What a test asks of the agent for one message.
enum class Action { Snooze, Wake, Cancel };
// How the store misbehaves at one step: it refuses it once, or answers late.
enum class Fault { Fails, Late };
// How the store goes away while it holds a step.
enum class Ending { Killed, Stopped };

const char *nameOf(Action action)
{
    switch (action) {
    case Action::Snooze:
        return "snooze";
    case Action::Wake:
        return "wake";
    case Action::Cancel:
        break;
    }
    return "cancel";
}

qint64 inADay()
{
    return QDateTime::currentDateTimeUtc().addDays(1).toSecsSinceEpoch();
}

// Signals of the agent and of the store, as any client on the bus sees them.
class BusRecorder : public QObject
{
    Q_OBJECT
public:
    int configSignals = 0;
    QList<qint64> changed;
    QList<qint64> linked;
    QList<qint64> unlinked;

    bool subscribe()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString store = QString::fromLatin1(Dovra::Protocol::ServiceName);
        const QString storePath = QString::fromLatin1(Dovra::Protocol::StorePath);
        const QString storeInterface = QString::fromLatin1(Dovra::Protocol::StoreInterface);
        return bus.connect(QString(), LullkeeperProcess::objectPath(), LullkeeperProcess::interfaceName(),
                           QStringLiteral("needUpdateConfigDialogBox"), this, SLOT(slotConfigSignal())) &&
               bus.connect(store, storePath, storeInterface, QStringLiteral("itemsChanged"), this,
                           SLOT(slotChanged(QString, QByteArray))) &&
               bus.connect(store, storePath, storeInterface, QStringLiteral("itemsLinked"), this,
                           SLOT(slotLinked(QString, qlonglong, QList<qlonglong>))) &&
               bus.connect(store, storePath, storeInterface, QStringLiteral("itemsUnlinked"), this,
                           SLOT(slotUnlinked(QString, qlonglong, QList<qlonglong>)));
    }

    void clear()
    {
        configSignals = 0;
        changed.clear();
        linked.clear();
        unlinked.clear();
    }

public Q_SLOTS:
    void slotConfigSignal() { ++configSignals; }
    void slotChanged(const QString &, const QByteArray &blob)
    {
        QList<Dovra::Protocol::ItemRecord> items;
        if (Dovra::Protocol::decodeItems(blob, &items)) {
            for (const auto &item : std::as_const(items))
                changed << item.id;
        }
    }
    void slotLinked(const QString &, qlonglong, const QList<qlonglong> &ids) { linked << ids; }
    void slotUnlinked(const QString &, qlonglong, const QList<qlonglong> &ids) { unlinked << ids; }
};

// What the store holds of one item, read with dovractl as an administrator would.
struct StoredItem
{
    bool found = false;
    bool snoozed = false; // carries the snooze attribute
    QString until;        // its wake-up time as the store keeps it
    bool seen = false;
    QList<qint64> links;
};

} // namespace

Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Ending)

class TestStorageFaults : public QObject
{
    Q_OBJECT

private:
    DovraTestServer m_server;
    RecordingNotificationServer m_notifications;
    LullkeeperProcess m_agent;
    BusRecorder m_bus;
    qint64 m_inbox = -1;
    qint64 m_snoozed = -1; // the agent's virtual collection

    StoredItem stored(qint64 id) const
    {
        StoredItem result;
        const std::optional<QJsonObject> shown = m_server.shownItem(id);
        if (!shown)
            return result;
        const QJsonObject &object = *shown;
        result.found = object.value(QStringLiteral("id")).toInteger(-1) == id;
        result.snoozed =
            object.value(QStringLiteral("attributes")).toObject().contains(QStringLiteral("SnoozeAttribute"));
        result.until = object.value(QStringLiteral("attributes"))
                           .toObject()
                           .value(QStringLiteral("SnoozeAttribute"))
                           .toString();
        result.seen = object.value(QStringLiteral("flags"))
                          .toArray()
                          .contains(QString::fromLatin1(Dovra::MessageFlags::Seen));
        for (const QJsonValue &link : object.value(QStringLiteral("links")).toArray())
            result.links << link.toInteger();
        return result;
    }

    // A record the agent forgets leaves the file shortly after: removals are written in the
    // background. A test that expects one gone waits for it (QTRY_*).
    static bool recordInFile(qint64 id)
    {
        SnoozeAgentUtil::reparseConfiguration();
        const QList<SnoozeInfo> records = SnoozeAgentUtil::readSnoozeInfos(SnoozeAgentUtil::config());
        return std::any_of(records.cbegin(), records.cend(),
                           [id](const SnoozeInfo &info) { return info.itemId() == id; });
    }

    // The collection identifier as the agent stored it in its file.
    static qint64 storedCollectionId() { return AgentTestUtil::storedCollectionId(); }

    // A round trip to the agent, then the signals that came before its answer are delivered: Qt
    // queues those that arrive during a blocking call.
    static void barrier()
    {
        LullkeeperProcess::call(QStringLiteral("enabledAgent"));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    static bool recordInSchedule(qint64 id)
    {
        return LullkeeperProcess::debugInfo().contains(QStringLiteral("itemId :%1\n").arg(id));
    }

    static QByteArray warningLine(const QByteArray &warning, qint64 id, const QString &text)
    {
        return Category + warning + ' ' + QByteArray::number(id) + " \"" + text.toUtf8() + '"';
    }

    // How many failure warnings of any kind name this item.
    int warningsFor(qint64 id) const
    {
        int n = 0;
        for (const QByteArray &warning : AllWarnings)
            n += m_agent.count(Category + warning + ' ' + QByteArray::number(id) + ' ');
        return n;
    }

    int notificationsFor(const QString &subject) const
    {
        int n = 0;
        for (const auto &notification : m_notifications.notifications())
            n += notification.body == subject || notification.body.startsWith(subject + QLatin1Char('\n'))
                     ? 1
                     : 0;
        return n;
    }

    qint64 newMail(const QString &subject)
    {
        return DovraTestServer::addMail(m_inbox, DovraTestServer::mail(subject),
                                        {QByteArray(Dovra::MessageFlags::Seen)});
    }

    // A snooze that went through: stored in the agent, attribute on the item, item linked.
    bool snoozeCleanly(qint64 id, const QString &subject, qint64 wakeUp)
    {
        m_bus.linked.clear();
        if (LullkeeperProcess::call(QStringLiteral("snoozeItem"),
                                    {id, wakeUp, subject, QStringLiteral("x@example.org")})
                .type() != QDBusMessage::ReplyMessage)
            return false;
        QDeadlineTimer deadline(10000);
        while (!m_bus.linked.contains(id) && !deadline.hasExpired())
            QTest::qWait(10);
        return m_bus.linked.contains(id) && recordInSchedule(id);
    }

    bool bringServerBack()
    {
        if (!m_server.isRunning() && !m_server.start())
            return false;
        // The agent registers again on its own when the store reappears.
        return DovraTestServer::waitForAgent(QStringLiteral("lullkeeper"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(AgentTestUtil::startStore(m_server, m_notifications, &m_inbox, &error), qPrintable(error));
        QVERIFY(m_bus.subscribe());
        m_snoozed = AgentTestUtil::startAgentFresh(m_agent, &error);
        QVERIFY2(m_snoozed > 0, qPrintable(error));
    }

    void init()
    {
        QVERIFY(bringServerBack());
        QVERIFY(m_server.resetFaults());
        m_bus.clear();
        m_notifications.clear();
    }

    void cleanup()
    {
        // Whatever happened, the agent is still there and answers.
        QVERIFY2(m_agent.isRunning(), "the agent ended");
        QVERIFY(m_agent.answers());
    }

    void cleanupTestCase() { QVERIFY2(m_agent.stop(), "the agent did not end cleanly"); }

    void faultOnEachStep_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("operation"); // the storage step that misbehaves
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QByteArray>("warning");

        const auto row = [](Action action, const char *operation, Fault fault, const QByteArray &warning) {
            QTest::addRow("%s, %s %s", nameOf(action), operation, fault == Fault::Fails ? "fails" : "late")
                << action << QString::fromLatin1(operation) << fault << warning;
        };
        const QByteArray none;
        // Whatever step fails for now, the work is tried again and ends as if nothing had failed.
        row(Action::Snooze, "fetch", Fault::Fails, SnoozeFailed);
        row(Action::Snooze, "modify", Fault::Fails, SnoozeFailed);
        row(Action::Snooze, "link", Fault::Fails, LinkFailed);
        row(Action::Snooze, "fetch", Fault::Late, none);
        row(Action::Snooze, "modify", Fault::Late, none);
        row(Action::Snooze, "link", Fault::Late, none);
        row(Action::Wake, "fetch", Fault::Fails, WakeUpFailed);
        row(Action::Wake, "unlink", Fault::Fails, UnlinkFailed);
        row(Action::Wake, "modify", Fault::Fails, WakeUpFailed);
        row(Action::Wake, "fetch", Fault::Late, none);
        row(Action::Wake, "unlink", Fault::Late, none);
        row(Action::Wake, "modify", Fault::Late, none);
        // Unsnoozing is silent and leaves the seen flag alone.
        row(Action::Cancel, "fetch", Fault::Fails, WakeUpFailed);
        row(Action::Cancel, "unlink", Fault::Fails, UnlinkFailed);
        row(Action::Cancel, "modify", Fault::Fails, WakeUpFailed);
        row(Action::Cancel, "modify", Fault::Late, none);
    }

    void faultOnEachStep()
    {
        QFETCH(Action, action);
        QFETCH(QString, operation);
        QFETCH(Fault, fault);
        QFETCH(QByteArray, warning);
        const bool snooze = action == Action::Snooze;

        const QString subject = QString::fromLatin1(QTest::currentDataTag());
        const qint64 id = messageFor(action, subject);
        QVERIFY(id > 0);

        const QString text = QStringLiteral("%1 refused by the test").arg(operation);
        QVERIFY(fault == Fault::Fails ? m_server.failNext(operation, text)
                                      : m_server.delayNext(operation, 1500));
        QCOMPARE(ask(action, id, subject).type(), QDBusMessage::ReplyMessage);

        // Wait for the end of the work as the bus shows it, never by reading the store first: a read
        // of ours could take the fault meant for the agent.
        if (!warning.isEmpty())
            QTRY_VERIFY2_WITH_TIMEOUT(m_agent.output().contains(warningLine(warning, id, text)),
                                      m_agent.output().right(2000).constData(), 10000);
        if (snooze) {
            QTRY_VERIFY_WITH_TIMEOUT(m_bus.linked.contains(id), 10000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_bus.configSignals, 1, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!stored(id).links.contains(m_snoozed), 10000);
        }
        if (action == Action::Wake)
            QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject), 1, 10000);

        // The warning, once, in the agent's category, naming the item and the store's text.
        if (!warning.isEmpty())
            QCOMPARE(m_agent.count(warningLine(warning, id, text)), 1);
        QCOMPARE(warningsFor(id), warning.isEmpty() ? 0 : 1);

        barrier();
        QCOMPARE(m_bus.configSignals, snooze ? 0 : 1);
        verifyDone(action, id, subject);
    }

    // A new message for the action: snoozed first when the action wakes or unsnoozes it. -1 when that
    // did not go through.
    qint64 messageFor(Action action, const QString &subject)
    {
        const qint64 id = newMail(subject);
        if (id <= 0)
            return -1;
        if (action != Action::Snooze) {
            if (!snoozeCleanly(id, subject, inADay()))
                return -1;
            m_bus.clear();
        }
        return id;
    }

    // What a test asks of the agent for one message, as a client would.
    static QDBusMessage ask(Action action, qint64 id, const QString &subject)
    {
        switch (action) {
        case Action::Snooze:
            return LullkeeperProcess::call(QStringLiteral("snoozeItem"),
                                           {id, inADay(), subject, QStringLiteral("x@example.org")});
        case Action::Wake:
            return LullkeeperProcess::call(QStringLiteral("wakeUpNow"), {id});
        case Action::Cancel:
            break;
        }
        return LullkeeperProcess::call(QStringLiteral("cancelSnooze"), {id});
    }

    // The action has been carried out in full, once: a snoozed message is scheduled, in the file,
    // marked and linked; a woken or unsnoozed one is none of these, and only a woken one is unread
    // and notified.
    void verifyDone(Action action, qint64 id, const QString &subject)
    {
        const bool snooze = action == Action::Snooze;
        const bool wake = action == Action::Wake;
        barrier();
        QCOMPARE(recordInSchedule(id), snooze);
        QTRY_COMPARE(recordInFile(id), snooze);
        const StoredItem item = stored(id);
        QVERIFY(item.found);
        QCOMPARE(item.snoozed, snooze);
        QCOMPARE(item.links.contains(m_snoozed), snooze);
        QCOMPARE(item.seen, !wake);
        QCOMPARE(notificationsFor(subject), wake ? 1 : 0);
    }

    void serverKilledMidChain_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("held");  // the step the store holds when it goes
        QTest::addColumn<QString>("after"); // the bus signal that says the step before it is done
        QTest::addColumn<Ending>("ending"); // SIGKILL, or SIGTERM
        QTest::addColumn<QByteArray>("warning");

        const auto row = [](Action action, const char *held, const char *after, Ending ending,
                            const QByteArray &warning) {
            QTest::addRow("%s, %s at the %s", nameOf(action), ending == Ending::Killed ? "killed" : "stopped",
                          held)
                << action << QString::fromLatin1(held) << QString::fromLatin1(after) << ending << warning;
        };
        row(Action::Snooze, "fetch", "", Ending::Killed, SnoozeFailed);
        row(Action::Snooze, "link", "changed", Ending::Killed, LinkFailed);
        row(Action::Snooze, "link", "changed", Ending::Stopped, LinkFailed);
        row(Action::Wake, "fetch", "", Ending::Killed, WakeUpFailed);
        row(Action::Wake, "modify", "unlinked", Ending::Killed, WakeUpFailed);
        row(Action::Wake, "modify", "unlinked", Ending::Stopped, WakeUpFailed);
        row(Action::Cancel, "modify", "unlinked", Ending::Killed, WakeUpFailed);
    }

    // The store goes while it holds one step of a job; that step fails, and the work waits for the
    // store with its record kept. Once the store is back the work is done, as if nothing had failed.
    void serverKilledMidChain()
    {
        QFETCH(Action, action);
        QFETCH(QString, held);
        QFETCH(QString, after);
        QFETCH(Ending, ending);
        QFETCH(QByteArray, warning);

        const QString subject = QString::fromLatin1(QTest::currentDataTag());
        const qint64 id = messageFor(action, subject);
        QVERIFY(id > 0);
        QVERIFY(m_server.delayNext(held, HoldMs));
        QCOMPARE(ask(action, id, subject).type(), QDBusMessage::ReplyMessage);
        if (after == QLatin1String("changed"))
            QTRY_VERIFY_WITH_TIMEOUT(m_bus.changed.contains(id), 10000);
        else if (after == QLatin1String("unlinked"))
            QTRY_VERIFY_WITH_TIMEOUT(m_bus.unlinked.contains(id), 10000);
        if (ending == Ending::Stopped)
            QVERIFY2(m_server.stop(), "the store did not end cleanly with a request held");
        else
            m_server.kill();

        const QByteArray line = Category + warning + ' ' + QByteArray::number(id) + ' ';
        QTRY_VERIFY2_WITH_TIMEOUT(m_agent.output().contains(line), m_agent.output().right(2000).constData(),
                                  10000);
        QVERIFY(m_agent.answers());
        barrier();
        // Nothing is given up while the store is away.
        QVERIFY(recordInSchedule(id));
        QVERIFY(recordInFile(id));
        QCOMPARE(m_bus.configSignals, 0);
        QCOMPARE(m_notifications.count(), 0);

        QVERIFY(bringServerBack());
        if (action == Action::Snooze) {
            QTRY_VERIFY_WITH_TIMEOUT(stored(id).links.contains(m_snoozed), 15000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_bus.configSignals, 1, 15000);
        }
        if (action == Action::Wake)
            QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject), 1, 10000);
        verifyDone(action, id, subject);
    }

    // A message snoozed again while its first snooze is still under way, and the first one fails: the
    // second snooze goes through in the store, so the message must still be in the schedule.
    void snoozedAgainWhileTheFirstFails()
    {
        const qint64 id = newMail(QStringLiteral("snoozed twice"));
        QVERIFY(id > 0);
        const qint64 first = inADay();
        const qint64 second = first + 3600;
        const QString text = QStringLiteral("first fetch refused");
        QVERIFY(m_server.failNext(QStringLiteral("fetch"), text));
        // Both calls go out before the agent's first fetch is answered.
        QDBusMessage one = QDBusMessage::createMethodCall(
            SnoozeAgentUtil::snoozeAgentServiceName(), LullkeeperProcess::objectPath(),
            LullkeeperProcess::interfaceName(), QStringLiteral("snoozeItem"));
        one << id << first << QStringLiteral("snoozed twice") << QString();
        QDBusMessage two = one;
        two.setArguments({id, second, QStringLiteral("snoozed twice"), QString()});
        QVERIFY(QDBusConnection::sessionBus().send(one));
        QVERIFY(QDBusConnection::sessionBus().send(two));

        QTRY_VERIFY_WITH_TIMEOUT(m_agent.output().contains(warningLine(SnoozeFailed, id, text)), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.linked.contains(id), 10000);
        barrier();
        const StoredItem item = stored(id);
        QVERIFY(item.snoozed);
        QCOMPARE(item.until, QDateTime::fromSecsSinceEpoch(second, Qt::UTC).toString(Qt::ISODate));
        QVERIFY(item.links.contains(m_snoozed));
        QVERIFY(recordInSchedule(id));
        QVERIFY(recordInFile(id));
    }

    void wokenWhileTheSnoozeRuns_data()
    {
        QTest::addColumn<bool>("pastTime"); // snoozed until a moment already gone, else woken at once
        QTest::newRow("snoozed until a past time") << true;
        QTest::newRow("woken right after the snooze") << false;
    }

    // The wake-up of a message comes while its snooze is still on its way (its record being
    // written, or its snooze job waiting for the store): once everything has ended the message is
    // back, neither marked as snoozed nor in the virtual collection.
    void wokenWhileTheSnoozeRuns()
    {
        QFETCH(bool, pastTime);
        const QString subject = QStringLiteral("woken while snoozing %1").arg(pastTime);
        const qint64 id = newMail(subject);
        QVERIFY(id > 0);
        const qint64 wakeUp =
            pastTime ? QDateTime::currentDateTimeUtc().addSecs(-60).toSecsSinceEpoch() : inADay();
        // The link comes late, as from a busy store; the outcome is the same without it, only less certain.
        QVERIFY(m_server.delayNext(QStringLiteral("link"), 300));
        QDBusMessage snooze = QDBusMessage::createMethodCall(
            SnoozeAgentUtil::snoozeAgentServiceName(), LullkeeperProcess::objectPath(),
            LullkeeperProcess::interfaceName(), QStringLiteral("snoozeItem"));
        snooze << id << wakeUp << subject << QString();
        QVERIFY(QDBusConnection::sessionBus().send(snooze));
        if (!pastTime) {
            QDBusMessage wake = QDBusMessage::createMethodCall(
                SnoozeAgentUtil::snoozeAgentServiceName(), LullkeeperProcess::objectPath(),
                LullkeeperProcess::interfaceName(), QStringLiteral("wakeUpNow"));
            wake << id;
            QVERIFY(QDBusConnection::sessionBus().send(wake));
        }
        // The wake-up has reported and notified; a snooze job that still ran has ended before it.
        QTRY_COMPARE_WITH_TIMEOUT(m_bus.configSignals, 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject), 1, 10000);
        barrier();
        QVERIFY(!recordInSchedule(id));
        QTRY_VERIFY(!recordInFile(id));
        QCOMPARE(warningsFor(id), 0);
        const StoredItem item = stored(id);
        QVERIFY(!item.snoozed);
        QVERIFY(!item.links.contains(m_snoozed));
    }

    // Requests that reach the agent while the store is away, including a wake-up of the agent's own
    // timer, fail and wait; once the store is back each is carried out, and the agent works as before.
    void serverAwayThenBack()
    {
        const QString dueSubject = QStringLiteral("due while away");
        const QString wokenSubject = QStringLiteral("woken while away");
        const qint64 timed = newMail(dueSubject);
        const qint64 recorded = newMail(wokenSubject);
        const qint64 fresh = newMail(QStringLiteral("snoozed while away"));
        QVERIFY(timed > 0 && recorded > 0 && fresh > 0);
        // Due once the store is gone: time enough for the two snoozes below to go through first.
        const qint64 soon = QDateTime::currentDateTimeUtc().addSecs(5).toSecsSinceEpoch();
        QVERIFY(snoozeCleanly(timed, dueSubject, soon));
        QVERIFY(snoozeCleanly(recorded, wokenSubject, inADay()));
        m_bus.clear();
        m_server.kill();

        LullkeeperProcess::call(QStringLiteral("snoozeItem"),
                                {fresh, inADay(), QStringLiteral("snoozed while away"), QString()});
        LullkeeperProcess::call(QStringLiteral("wakeUpNow"), {recorded});
        const QByteArray snoozeLine = Category + SnoozeFailed + ' ' + QByteArray::number(fresh) + ' ';
        const QByteArray wakeLine = Category + WakeUpFailed + ' ' + QByteArray::number(recorded) + ' ';
        const QByteArray timedLine = Category + WakeUpFailed + ' ' + QByteArray::number(timed) + ' ';
        QTRY_VERIFY_WITH_TIMEOUT(m_agent.output().contains(snoozeLine), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_agent.output().contains(wakeLine), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_agent.output().contains(timedLine), 15000);
        barrier();
        for (const qint64 id : {timed, recorded, fresh}) {
            QVERIFY(recordInSchedule(id));
            QVERIFY(recordInFile(id));
        }
        QCOMPARE(m_bus.configSignals, 0);
        QCOMPARE(m_notifications.count(), 0);

        // Back: the two wake-ups come with their notifications, the snooze is put in place.
        QVERIFY(bringServerBack());
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(dueSubject), 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(wokenSubject), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(stored(fresh).links.contains(m_snoozed), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(m_bus.configSignals, 2, 10000);
        barrier();
        for (const qint64 id : {timed, recorded}) {
            QVERIFY(!recordInSchedule(id));
            QTRY_VERIFY(!recordInFile(id));
            const StoredItem item = stored(id);
            QVERIFY(!item.snoozed);
            QVERIFY(!item.links.contains(m_snoozed));
            QVERIFY(!item.seen);
        }
        QVERIFY(stored(fresh).snoozed);
        QVERIFY(recordInFile(fresh));

        const qint64 later = newMail(QStringLiteral("after the restart"));
        QVERIFY(snoozeCleanly(later, QStringLiteral("after the restart"), inADay()));
        QVERIFY(recordInFile(later));
        const StoredItem item = stored(later);
        QVERIFY(item.snoozed);
        QVERIFY(item.links.contains(m_snoozed));
        QCOMPARE(warningsFor(later), 0);
        // The change notices of the new server reach the agent: a deleted message leaves the schedule.
        m_bus.clear();
        int code = -1;
        m_server.dovractl({QStringLiteral("delete"), QString::number(later)}, &code);
        QCOMPARE(code, 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_bus.configSignals, 1, 10000);
        barrier();
        QVERIFY(!recordInSchedule(later));
        QTRY_VERIFY(!recordInFile(later));
    }

    // Many wake-ups held by the store when it dies: none is given up, and once the store is back
    // every message comes back with one notification and one signal.
    void manyWakeUpsWhenKilled()
    {
        const int count = 12;
        QList<qint64> ids;
        for (int i = 0; i < count; ++i) {
            const QString subject = QStringLiteral("batch %1").arg(i);
            const qint64 id = newMail(subject);
            QVERIFY(id > 0);
            QVERIFY(snoozeCleanly(id, subject, inADay()));
            ids << id;
        }
        m_bus.clear();
        QVERIFY(m_server.delayNext(QStringLiteral("modify"), HoldMs, count));
        for (const qint64 id : std::as_const(ids))
            QCOMPARE(LullkeeperProcess::call(QStringLiteral("wakeUpNow"), {id}).type(),
                     QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(m_bus.unlinked.size(), count, 10000);
        m_server.kill();

        for (const qint64 id : std::as_const(ids))
            QTRY_VERIFY_WITH_TIMEOUT(
                m_agent.count(Category + WakeUpFailed + ' ' + QByteArray::number(id) + ' ') >= 1, 10000);
        barrier();
        QCOMPARE(m_bus.configSignals, 0);
        for (const qint64 id : std::as_const(ids))
            QVERIFY(recordInFile(id));

        QVERIFY(bringServerBack());
        QTRY_COMPARE_WITH_TIMEOUT(m_bus.configSignals, count, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.count(), count, 10000);
        barrier();
        for (int i = 0; i < count; ++i) {
            const qint64 id = ids.at(i);
            QVERIFY(!recordInSchedule(id));
            QTRY_VERIFY(!recordInFile(id));
            const StoredItem item = stored(id);
            QVERIFY(!item.snoozed);
            QVERIFY(!item.links.contains(m_snoozed));
            QCOMPARE(notificationsFor(QStringLiteral("batch %1").arg(i)), 1);
        }
    }

    bool synchronize() const
    {
        int code = -1;
        m_server.dovractl({QStringLiteral("agent"), QStringLiteral("sync"), QStringLiteral("lullkeeper")},
                          &code);
        return code == 0;
    }

    // The refresh of the virtual collection's identifier after a synchronisation fails: the failure is
    // logged once and the identifier becomes -1, so that no snooze goes on linking into a folder that
    // may be stale. Snoozes meanwhile are kept, marked and not linked; a wake-up meanwhile leaves its
    // link. The refresh asked again puts the identifier back, and the reconciliation after it links
    // what was missed and unlinks what was left. No message's failure is logged.
    void collectionRefreshFails()
    {
        const qint64 before = newMail(QStringLiteral("before the failed refresh"));
        QVERIFY(snoozeCleanly(before, QStringLiteral("before the failed refresh"), inADay()));
        m_bus.clear();

        QVERIFY(m_server.failNext(QStringLiteral("collection-fetch"), QStringLiteral("listing refused")));
        QVERIFY(synchronize());
        QTRY_COMPARE_WITH_TIMEOUT(m_agent.count("Impossible to fetch the collections of"), 1, 10000);
        QVERIFY(m_agent.output().contains("listing refused"));
        QTRY_COMPARE_WITH_TIMEOUT(storedCollectionId(), qint64(-1), 10000);
        QVERIFY(m_agent.answers());
        barrier();
        QVERIFY(recordInSchedule(before));
        QVERIFY(recordInFile(before));
        QCOMPARE(m_bus.configSignals, 0);
        QCOMPARE(warningsFor(before), 0);

        const qint64 during = newMail(QStringLiteral("during the window"));
        QCOMPARE(LullkeeperProcess::call(QStringLiteral("snoozeItem"),
                                         {during, inADay(), QStringLiteral("during the window"), QString()})
                     .type(),
                 QDBusMessage::ReplyMessage);
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.changed.contains(during), 10000);
        QVERIFY(recordInFile(during));

        QCOMPARE(LullkeeperProcess::call(QStringLiteral("wakeUpNow"), {before}).type(),
                 QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(m_bus.configSignals, 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!stored(before).snoozed, 10000);

        // The refresh is asked again by itself; the reconciliation after it mends the folder.
        QTRY_COMPARE_WITH_TIMEOUT(storedCollectionId(), m_snoozed, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(stored(during).links.contains(m_snoozed), 10000);
        QVERIFY(stored(during).snoozed);
        QTRY_VERIFY_WITH_TIMEOUT(!stored(before).links.contains(m_snoozed), 10000);
        QCOMPARE(warningsFor(during), 0);

        const qint64 after = newMail(QStringLiteral("after the refresh"));
        QVERIFY(snoozeCleanly(after, QStringLiteral("after the refresh"), inADay()));
        QVERIFY(stored(after).links.contains(m_snoozed));
    }

    // A late refresh holds nothing up: snoozes go on being linked while it waits.
    void collectionRefreshLate()
    {
        QVERIFY(m_server.delayNext(QStringLiteral("collection-fetch"), 1500));
        QVERIFY(synchronize());
        const qint64 during = newMail(QStringLiteral("while the refresh waits"));
        QVERIFY(snoozeCleanly(during, QStringLiteral("while the refresh waits"), inADay()));
        QVERIFY(stored(during).links.contains(m_snoozed));
        QCOMPARE(storedCollectionId(), m_snoozed);
        QCOMPARE(warningsFor(during), 0);
    }
};

QTEST_GUILESS_MAIN(TestStorageFaults)
#include "tst_storagefaults.moc"
