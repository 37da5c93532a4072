// One instance serves an agent identifier: a second one started by hand is refused before it
// touches anything, one that waits for the name answers nothing until it owns it, an instance left
// by a store that went away makes room for the restarted store's own, and an agent whose bus goes
// away ends.

#include "dovra/agentprotocol.h"
#include "dovra/dovraprotocol.h"
#include "dovra/itemfetchjob.h"
#include "dovra/servermanager.h"
#include "letterkit/snoozeagentaddress.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/processstate.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs real agent processes and asks the session bus which of them owns an agent's name. Bus calls
// to the well-known name reach whichever instance owns it, calls to a unique name reach one given
// process, and the tests use the difference to tell owner and waiter apart. Tests about snoozes
// fill the owner's schedule through snoozeTen() first, then bring in a second instance or kill the
// store and compare process ids, replies and the schedule file with what they noted before. init()
// does not start the store; a test that needs it does.
const QString Lullkeeper = QStringLiteral(LULL_BUILD_DIR "/bin/lullkeeper");
const QString TestAgent = QStringLiteral(LULL_BUILD_DIR "/tests/bin/dovratestagent");

// Asks ServerManager for the name instead of spelling it out, so the tests follow a change of the
// naming scheme.
QString nameOf(const QString &identifier)
{
    return Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Agent, identifier);
}

// Gives 0 while nobody owns the name, so callers can poll it without handling an error reply;
// cleanup() waits for that 0.
qint64 ownerPid(const QString &identifier)
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus->isServiceRegistered(nameOf(identifier)))
        return 0;
    return bus->servicePid(nameOf(identifier)).value();
}

// GenericConfigLocation carries no application name, so the path does not depend on the test
// binary. Agents started by the test get its environment by default and so resolve the same
// directory.
QString schedulePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/lullkeeperrc");
}

// Goes to the well-known name, so after a takeover the same call reaches the new owner. It blocks
// for up to 30 seconds and hands back an error as a message, whose type the caller has to check.
QDBusMessage callSnoozeAgent(const QString &method, const QVariantList &args = {})
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(SnoozeAgentAddress::serviceName(), SnoozeAgentAddress::objectPath(),
                                       SnoozeAgentAddress::interfaceName(), method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 30000);
}

// The unique names queued behind the owner of the agent's name.
QStringList queuedFor(const QString &identifier)
{
    // The bus daemon itself answers this. Its list holds the present owner first and the waiting
    // connections after it, so one waiting instance gives two entries, of which one is returned.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListQueuedOwners"));
    call << nameOf(identifier);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    QStringList queued = reply.arguments().value(0).toStringList();
    queued.removeFirst(); // the owner
    return queued;
}

// Takes the destination from the caller: with a unique name it reaches an instance that does not
// own the agent's name, which callSnoozeAgent() cannot do.
QDBusMessage callAt(const QString &service, const QString &path, const QString &interface,
                    const QString &method, const QVariantList &args = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 30000);
}

const QString ScheduleInterface = QStringLiteral("org.freedesktop.Dovra.SnoozeAgent.Schedule");

// The item of each entry of the schedule that the agent reached at that name shows.
QList<qint64> scheduledAt(const QString &service)
{
    const QDBusMessage reply =
        callAt(service, SnoozeAgentAddress::objectPath(), ScheduleInterface, QStringLiteral("schedule"));
    QList<qint64> items;
    // The signature is checked before anything is unpacked, because the loop below reads exactly
    // two 64-bit integers and four strings per entry. An error or another layout gives a warning
    // and an empty list, so a comparison of sizes fails with a reason in the log.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("a(xxssss)")) {
        qWarning() << "No schedule at" << service << reply.errorMessage() << reply.signature();
        return items;
    }
    const QDBusArgument entries = reply.arguments().constFirst().value<QDBusArgument>();
    entries.beginArray();
    while (!entries.atEnd()) {
        qlonglong itemId = -1;
        qlonglong wakeUp = 0;
        QString subject, from, state, refusal;
        // The fields come out in the order of the signature: the two integers are the item and its
        // wake-up time, then follow the four strings. Just the item is kept.
        entries.beginStructure();
        entries >> itemId >> wakeUp >> subject >> from >> state >> refusal;
        entries.endStructure();
        items.append(itemId);
    }
    entries.endArray();
    return items;
}

// An error gives an empty string, so a test can poll for an entry while the name changes hands.
QString debugInfo()
{
    const QDBusMessage reply = callSnoozeAgent(QStringLiteral("printDebugInfo"));
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
}

// The items the store holds as snoozed: marked and linked into a collection.
QSet<qint64> snoozedInStore()
{
    // The job runs asynchronously: the handler below fills ids while the wait further down spins
    // the event loop.
    Dovra::ItemFetchJob *job = Dovra::ItemFetchJob::itemsWithAttribute("SnoozeAttribute");
    QSet<qint64> ids;
    QObject::connect(job, &VJob::result, [&ids](VJob *j) {
        for (const Dovra::Item &item : static_cast<Dovra::ItemFetchJob *>(j)->items()) {
            // An item that has the attribute but no link yet is half snoozed and does not count.
            if (!item.virtualReferences().isEmpty())
                ids.insert(item.id());
        }
    });
    // Waits for the job's end of life and not for its result signal: the handler has run by then,
    // so ids is complete when it is returned.
    QSignalSpy done(job, &QObject::destroyed);
    // A timeout gives an empty set, which snoozeTen() cannot mistake for its ten items.
    if (!done.wait(15000))
        return {};
    return ids;
}

// An agent process of the test's own; its stderr is kept and echoed.
struct AgentProcess
{
    QProcess process;
    // Grows as output arrives in the event loop. A test that reads it after the process ended
    // first appends what the process object still holds.
    QByteArray errors;

    // Returns without waiting for the process. The callers wait for what they need: the name on
    // the bus, a place in its queue, or the end of the process.
    void start(const QString &program, const QString &identifier,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        process.setProcessEnvironment(env);
        // Connected before the start so that the first lines are not missed. With the process as
        // context, the connection goes when the process object does.
        QObject::connect(&process, &QProcess::readyReadStandardError, &process, [this] {
            const QByteArray chunk = process.readAllStandardError();
            errors += chunk;
            fputs(chunk.constData(), stderr);
        });
        process.start(program, {QStringLiteral("--identifier"), identifier});
    }
    // A failed check leaves the test function early, and this still ends the process before
    // cleanup() waits for the name to become free. An agent that ignores the polite request for 10
    // seconds is killed and then waited for.
    ~AgentProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill(), process.waitForFinished();
        }
    }
};

} // namespace

// Qt Test runs init() and cleanup() around each data row too, so both rows of a test begin with a
// new store object and no schedule file.
class TestAgentInstance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // A schedule left by an earlier test would add entries, and the checks on the number of
        // snoozes would no longer hold.
        QFile::remove(schedulePath());
        m_server = std::make_unique<DovraTestServer>();
    }
    void cleanup()
    {
        // The tests share one session bus. Without this wait the next test's first agent could
        // find the old owner still there and be treated as the second.
        m_server.reset();
        QTRY_VERIFY_WITH_TIMEOUT(ownerPid(QStringLiteral("lullkeeper")) == 0, 10000);
    }

    void secondByHandIsRefused_data();
    void secondByHandIsRefused();
    void queuedSecondAnswersNothing();
    void restartedStoreTakesOver_data();
    void restartedStoreTakesOver();
    void endsWhenTheBusGoes();

private:
    // Ten snoozes, a day ahead, made through the agent that serves now.
    QList<qint64> snoozeTen();

    // Outlives a crash of the store within a test: restartedStoreTakesOver() calls kill() and then
    // start() on the same object.
    std::unique_ptr<DovraTestServer> m_server;
};

QList<qint64> TestAgentInstance::snoozeTen()
{
    const qint64 inbox = m_server->inboxId();
    // A day ahead, so no snooze comes due during the test. The loop adds i seconds, which gives
    // each mail its own wake-up time, from when to when + 9.
    const qint64 when = QDateTime::currentDateTimeUtc().addDays(1).toSecsSinceEpoch();
    QList<qint64> ids;
    for (int i = 0; i < 10; ++i) {
        const qint64 id =
            DovraTestServer::addMail(inbox, DovraTestServer::mail(QStringLiteral("mail %1").arg(i)));
        // QVERIFY cannot be used in a function that returns a value. Each failure gives an empty
        // list instead, and the callers' comparison with 10 reports it.
        if (id < 0)
            return {};
        const QDBusMessage reply =
            callSnoozeAgent(QStringLiteral("snoozeItem"), {id, when + i, QStringLiteral("mail %1").arg(i),
                                                           QStringLiteral("sender@example.org")});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {};
        ids << id;
    }
    // The snooze is acknowledged before the store has it; a store killed before then is another story.
    const QSet<qint64> wanted(ids.cbegin(), ids.cend());
    // The sets must be equal: a snoozed item left over in the store fails here just as a missing
    // one does.
    if (!QTest::qWaitFor([&wanted] { return snoozedInStore() == wanted; }, 15000))
        return {};
    return ids;
}

void TestAgentInstance::secondByHandIsRefused_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("identifier");
    // The schedule is compared for this row alone; the other one shows that the refusal is not
    // special to the snooze agent.
    QTest::newRow("the snooze agent") << Lullkeeper << QStringLiteral("lullkeeper");
    QTest::newRow("a plain agent") << TestAgent << QStringLiteral("twice");
}

void TestAgentInstance::secondByHandIsRefused()
{
    QFETCH(QString, program);
    QFETCH(QString, identifier);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    AgentProcess first;
    first.start(program, identifier);
    // The first agent must own the name before the second starts, or the two would race for it and
    // either could be the one refused.
    QTRY_VERIFY_WITH_TIMEOUT(ownerPid(identifier) == first.process.processId(), 15000);
    const bool snoozeAgent = program == Lullkeeper;
    QList<qint64> snoozed;
    QByteArray scheduleBefore;
    QDateTime writtenBefore;
    if (snoozeAgent) {
        snoozed = snoozeTen();
        QCOMPARE(snoozed.size(), 10);
        QFile file(schedulePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        scheduleBefore = file.readAll();
        // The time is noted beside the content, since a rewrite with the same bytes would show in
        // the time alone.
        writtenBefore = QFileInfo(file).lastModified();
        // The file must already hold the last snooze. Otherwise a late write by the first agent
        // would look like one made by the second.
        QVERIFY(scheduleBefore.contains(QByteArray::number(snoozed.last())));
    }

    AgentProcess second;
    // Started without the DOVRA_AGENT_MANAGED entry that queuedSecondAnswersNothing() adds; that
    // is what makes this one leave instead of queue.
    second.start(program, identifier);
    QVERIFY(second.process.waitForFinished(15000));
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    // Status 1 with a normal exit is a refusal; a crash would fail the line above.
    QCOMPARE(second.process.exitCode(), 1);
    second.errors += second.process.readAllStandardError();
    const QList<QByteArray> lines = second.errors.trimmed().split('\n');
    // For the identifier "twice" and a first process 4242 this is: "twice" already runs (process
    // 4242 owns. The count below wants it on exactly one line.
    const QByteArray said = QByteArray("\"") + identifier.toUtf8() + "\" already runs (process " +
                            QByteArray::number(first.process.processId()) + " owns";
    QCOMPARE(std::count_if(lines.cbegin(), lines.cend(),
                           [&said](const QByteArray &l) { return l.contains(said); }),
             1);

    // The first one still owns the name and serves; the second one left its schedule alone.
    QCOMPARE(ownerPid(identifier), first.process.processId());
    QCOMPARE(first.process.state(), QProcess::Running);
    if (snoozeAgent) {
        QFile file(schedulePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), scheduleBefore);
        QCOMPARE(QFileInfo(file).lastModified(), writtenBefore);
        const QString info = debugInfo();
        // The line break is part of the pattern, so item 1 is not found in the entry of item 12.
        for (qint64 id : std::as_const(snoozed))
            QVERIFY2(info.contains(QStringLiteral("itemId :%1\n").arg(id)), qPrintable(info));
    }
}

// Follows one waiting process through two phases. While the first agent owns the name, calls to
// the second one's unique name must fail; after the first has ended, the same snooze call to the
// same unique name must succeed.
void TestAgentInstance::queuedSecondAnswersNothing()
{
    const QString id = QStringLiteral("lullkeeper");
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    AgentProcess first;
    first.start(Lullkeeper, id);
    QTRY_VERIFY_WITH_TIMEOUT(ownerPid(id) == first.process.processId(), 15000);
    const QList<qint64> snoozed = snoozeTen();
    QCOMPARE(snoozed.size(), 10);
    QFile file(schedulePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray scheduleBefore = file.readAll();
    const QDateTime writtenBefore = QFileInfo(file).lastModified();
    file.close();

    // As the store's agent manager starts it: it queues for the name instead of leaving.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The value is the unique name of the store's present connection, not its well-known name.
    env.insert(QStringLiteral("DOVRA_AGENT_MANAGED"), QDBusConnection::sessionBus().interface()->serviceOwner(
                                                          QString::fromLatin1(Dovra::Protocol::ServiceName)));
    AgentProcess second;
    second.start(Lullkeeper, id, env);
    QTRY_COMPARE_WITH_TIMEOUT(queuedFor(id).size(), 1, 15000);
    const QString secondName = queuedFor(id).constFirst();
    // Ties the unique name to the second process, so that the refusals below are known to come
    // from it.
    QCOMPARE(qint64(QDBusConnection::sessionBus().interface()->servicePid(secondName).value()),
             second.process.processId());

    // Reached by its unique name, it has nothing to offer: no snooze, no control, no resource.
    const qint64 item =
        DovraTestServer::addMail(m_server->inboxId(), DovraTestServer::mail(QStringLiteral("late")));
    QVERIFY(item >= 0);
    const qint64 when = QDateTime::currentDateTimeUtc().addDays(2).toSecsSinceEpoch();
    // Kept for a second use after the takeover. That it succeeds there shows the arguments are not
    // the reason for the error here.
    const QVariantList snooze{item, when, QStringLiteral("late"), QString()};
    QDBusMessage reply = callAt(secondName, SnoozeAgentAddress::objectPath(),
                                SnoozeAgentAddress::interfaceName(), QStringLiteral("snoozeItem"), snooze);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    // Either error means that nothing is exported there. An error raised by the snooze method
    // itself would have another name and fail the check.
    QVERIFY2(reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
                 reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface"),
             qPrintable(reply.errorName()));
    // Nor its schedule, which the owner shows.
    reply =
        callAt(secondName, SnoozeAgentAddress::objectPath(), ScheduleInterface, QStringLiteral("schedule"));
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QVERIFY2(reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
                 reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface"),
             qPrintable(reply.errorName()));
    // The same call works at the owner, so path and interface are right and the error above comes
    // from the waiting instance.
    QCOMPARE(scheduledAt(SnoozeAgentAddress::serviceName()).size(), snoozed.size());
    // An instance that obeyed this would end; the check of its state further down would notice.
    reply = callAt(secondName, QString::fromLatin1(Dovra::AgentProtocol::ControlPath),
                   QString::fromLatin1(Dovra::AgentProtocol::ControlInterface), QStringLiteral("quit"));
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    reply = callAt(secondName, QString::fromLatin1(Dovra::AgentProtocol::ResourceControlPath),
                   QString::fromLatin1(Dovra::AgentProtocol::ResourceControlInterface),
                   QStringLiteral("synchronizeCollectionTree"));
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    reply = callAt(secondName, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Introspectable"),
                   QStringLiteral("Introspect"));
    const QString tree = reply.arguments().value(0).toString();
    // An object registered anywhere below the root would appear as a child node here, including
    // ones the calls above did not try.
    QVERIFY2(!tree.contains(QLatin1String("<node name=")), qPrintable(tree));
    QCOMPARE(second.process.state(), QProcess::Running);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), scheduleBefore);
    QCOMPARE(QFileInfo(file).lastModified(), writtenBefore);
    file.close();
    QCOMPARE(ownerPid(id), first.process.processId());

    // The owner goes: the second one takes over with the schedule and serves, at the name and at
    // its own.
    first.process.terminate();
    QVERIFY(first.process.waitForFinished(15000));
    QCOMPARE(first.process.exitCode(), 0);
    // The bus passes the name to the next in the queue when the owner leaves, so the owner must
    // now be the process that was waiting, not a new one.
    QTRY_COMPARE_WITH_TIMEOUT(ownerPid(id), second.process.processId(), 15000);
    // Owning the name and showing the schedule need not happen at the same moment, hence the
    // polling. After that one answer is checked for all ten items.
    QTRY_VERIFY_WITH_TIMEOUT(debugInfo().contains(QStringLiteral("itemId :%1\n").arg(snoozed.last())), 15000);
    const QString schedule = debugInfo();
    for (qint64 snoozedItem : snoozed)
        QVERIFY2(schedule.contains(QStringLiteral("itemId :%1\n").arg(snoozedItem)), qPrintable(schedule));
    reply = callAt(secondName, SnoozeAgentAddress::objectPath(), SnoozeAgentAddress::interfaceName(),
                   QStringLiteral("snoozeItem"), snooze);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() != scheduleBefore);
    QVERIFY(debugInfo().contains(QStringLiteral("itemId :%1\n").arg(item)));
    // Ten earlier snoozes and the late one make eleven, read at the unique name that gave an error
    // before.
    QCOMPARE(scheduledAt(secondName).size(), snoozed.size() + 1);
}

void TestAgentInstance::restartedStoreTakesOver_data()
{
    QTest::addColumn<bool>("startedByStore");
    QTest::newRow("old agent started by the old store") << true;
    QTest::newRow("old agent started by hand") << false;
}

void TestAgentInstance::restartedStoreTakesOver()
{
    QFETCH(bool, startedByStore);
    const QString id = QStringLiteral("lullkeeper");
    AgentProcess byHand;
    qint64 oldPid = 0;
    // Set before start(). In the row by hand the first store must not start an agent of its own,
    // which would compete with the test's.
    m_server->setAgentsEnabled(startedByStore);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    if (startedByStore) {
        QTRY_VERIFY_WITH_TIMEOUT(DovraTestServer::agentInfo(id).value(QStringLiteral("pid")).toInteger() > 0,
                                 15000);
        oldPid = DovraTestServer::agentInfo(id).value(QStringLiteral("pid")).toInteger();
    } else {
        byHand.start(Lullkeeper, id);
        // The store learns of a process it did not start through its registration, so that is
        // awaited here and not just a process id.
        QTRY_VERIFY_WITH_TIMEOUT(DovraTestServer::agentInfo(id).value(QStringLiteral("registered")).toBool(),
                                 15000);
        oldPid = byHand.process.processId();
        QVERIFY(DovraTestServer::agentInfo(id).value(QStringLiteral("byHand")).toBool());
    }
    QCOMPARE(ownerPid(id), oldPid);
    const QList<qint64> snoozed = snoozeTen();
    QCOMPARE(snoozed.size(), 10);

    // The store crashes; the agent it leaves behind still runs and owns the name.
    m_server->kill();
    QVERIFY(!ProcessState::hasEnded(oldPid));
    QCOMPARE(ownerPid(id), oldPid);
    // Enabled for both rows now: the new store starts its own agent, which meets the old one still
    // holding the name.
    m_server->setAgentsEnabled(true);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));

    // Exactly one instance is left, the new store's own, and it serves the earlier schedule.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessState::hasEnded(oldPid), 15000);
    if (!startedByStore) {
        // waitForFinished() returns false for a process already seen to end, so the state is
        // looked at first.
        QVERIFY(byHand.process.state() == QProcess::NotRunning || byHand.process.waitForFinished(5000));
        QCOMPARE(byHand.process.exitStatus(), QProcess::NormalExit);
        // An agent that makes room ends with 0, unlike the refused second one, which ends with 1.
        QCOMPARE(byHand.process.exitCode(), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(DovraTestServer::agentInfo(id).value(QStringLiteral("registered")).toBool(),
                             15000);
    const QJsonObject info = DovraTestServer::agentInfo(id);
    const qint64 newPid = info.value(QStringLiteral("pid")).toInteger();
    QVERIFY(newPid > 0);
    // The new store must run an agent of its own and not take over the one left behind.
    QVERIFY(newPid != oldPid);
    QCOMPARE(ownerPid(id), newPid);
    QCOMPARE(info.value(QStringLiteral("state")).toString(), QStringLiteral("running"));
    QVERIFY(!info.value(QStringLiteral("byHand")).toBool());
    QVERIFY(!info.contains(QStringLiteral("waitingPid")));
    QTRY_VERIFY_WITH_TIMEOUT(debugInfo().contains(QStringLiteral("itemId :%1\n").arg(snoozed.last())), 15000);
    const QString schedule = debugInfo();
    // Counted and not just searched for, so an entry taken over twice fails as well.
    for (qint64 item : snoozed)
        QVERIFY2(schedule.count(QStringLiteral("itemId :%1\n").arg(item)) == 1, qPrintable(schedule));

    int code = -1;
    const QByteArray listed = m_server->dovractl({QStringLiteral("agent"), QStringLiteral("list")}, &code);
    QCOMPARE(code, 0);
    // The line break directly after the process id leaves no room for a remark such as "not
    // started by the storage service".
    const QByteArray line = "lullkeeper\trunning\tonline\tprocess " + QByteArray::number(newPid) + '\n';
    QVERIFY2(listed.contains(line), listed.constData());
}

void TestAgentInstance::endsWhenTheBusGoes()
{
    // A bus of this test's own, so that it can go away under the agent.
    QProcess daemon;
    // With --nofork the daemon stays the process started here, so kill() below hits the bus
    // itself. The address is printed to standard output, where the test reads it.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    QVERIFY(daemon.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine(), 10000);
    const QString address = QString::fromUtf8(daemon.readLine().trimmed());
    QVERIFY(!address.isEmpty());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Just the agent gets this address; the test's own session bus stays as it is.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    AgentProcess agent;
    agent.start(TestAgent, QStringLiteral("busless"), env);
    QVERIFY(agent.process.waitForStarted());
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("inner"));
        QVERIFY(bus.isConnected());
        // Makes sure the agent is connected and has its name, so that what follows tests the loss
        // of a bus and not a failed connection at start.
        QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(nameOf(QStringLiteral("busless"))),
                                 15000);
    }
    // The test's own connection is closed before the daemon is killed.
    QDBusConnection::disconnectFromBus(QStringLiteral("inner"));

    daemon.kill();
    QVERIFY(daemon.waitForFinished());
    QVERIFY(agent.process.waitForFinished(15000));
    QCOMPARE(agent.process.exitStatus(), QProcess::NormalExit);
    // The agent has to notice the loss and leave by itself, with a failure status and not through
    // a signal.
    QCOMPARE(agent.process.exitCode(), 1);
    agent.errors += agent.process.readAllStandardError();
    QVERIFY2(agent.errors.contains("the session bus went away"), agent.errors.constData());
}

QTEST_GUILESS_MAIN(TestAgentInstance)
#include "tst_agentinstance.moc"
