/*
 * Checks the D-Bus calls that the client functions in SnoozeAgentUtil send, by running a recording
 * agent under the service name the client addresses and comparing what it received. A call test
 * clears the recorder, calls the client, waits in sync() and only then reads the calls. The slots
 * share one agent and rely on QtTest running them in declaration order: the silent case without an
 * agent comes first, agentUp() creates the agent, the call tests use it, and agentGoneIsSilent()
 * takes it away again.
 */
#include "common/snoozeagentutil.h"
#include "dovra/servermanager.h"
#include "tests/support/recordingsnoozeagent.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>

#include <memory>

namespace {
using Call = RecordingSnoozeAgent::Call;

// Global because a Qt message handler is a plain function pointer and carries no state. The tests
// clear it before they install the handler.
QStringList s_messages;

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    s_messages << text;
}

} // namespace

class TestSnoozeAgentClient : public QObject
{
    Q_OBJECT

private:
    // Null until agentUp() and again after stopAgent(); the tests in between dereference it
    // unchecked.
    std::unique_ptr<RecordingSnoozeAgent> m_agent;

    bool startAgent()
    {
        m_agent = std::make_unique<RecordingSnoozeAgent>(RecordingSnoozeAgent::Thread::Own,
                                                         RecordingSnoozeAgent::Replies::AtBarrier);
        return m_agent->start();
    }

    void stopAgent() { m_agent.reset(); }

    // Once this call is answered everything the client sent before it has been recorded.
    void sync() { QVERIFY(RecordingSnoozeAgent::barrier()); }

    // A failed check returns from this helper alone, so the calling test runs on although it is
    // already marked as failed.
    static void checkCall(const Call &call, const QString &member, qlonglong id)
    {
        QCOMPARE(call.path, QStringLiteral("/SnoozeAgent"));
        QCOMPARE(call.member, member);
        QVERIFY2(call.interface.isEmpty(), qPrintable(call.interface));
        QCOMPARE(call.signature, QStringLiteral("x"));
        QCOMPARE(call.arguments.size(), 1);
        // toLongLong() would also convert an int, so the type is checked before the value.
        QCOMPARE(call.arguments.first().metaType(), QMetaType::fromType<qlonglong>());
        QCOMPARE(call.arguments.first().toLongLong(), id);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(QDBusConnection::sessionBus().isConnected()); }

    void names()
    {
        QCOMPARE(SnoozeAgentUtil::snoozeAgentPath(), QStringLiteral("/SnoozeAgent"));
        QCOMPARE(SnoozeAgentUtil::snoozeAgentInterface(),
                 QStringLiteral("org.freedesktop.Dovra.SnoozeAgent"));
        // The agent registers under what the storage service's server manager gives for it.
        QCOMPARE(SnoozeAgentUtil::snoozeAgentServiceName(),
                 Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Agent,
                                                        QStringLiteral("lullkeeper")));
        // Shows that the kind of agent changes the name, so the comparison above cannot pass for a
        // client that asked for a resource.
        QVERIFY(SnoozeAgentUtil::snoozeAgentServiceName() !=
                Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Resource,
                                                       QStringLiteral("lullkeeper")));
    }

    // Runs before any agent exists on the bus.
    void noAgentIsSilent()
    {
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            SnoozeAgentUtil::snoozeAgentServiceName()));
        s_messages.clear();
        QtMessageHandler previous = qInstallMessageHandler(recordMessage);
        SnoozeAgentUtil::wakeUpNow(3);
        SnoozeAgentUtil::cancelSnooze({1, 2});
        SnoozeAgentUtil::cancelSnooze({});
        // Restored before the comparison: a failing QCOMPARE returns at once and would leave
        // recordMessage() installed for later tests.
        qInstallMessageHandler(previous);
        QCOMPARE(s_messages, QStringList());
    }

    void agentUp()
    {
        QVERIFY(startAgent());
        QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(
            SnoozeAgentUtil::snoozeAgentServiceName()));
    }

    void wakeUpNow_data()
    {
        QTest::addColumn<qlonglong>("id");
        QTest::newRow("plain") << qlonglong(42);
        QTest::newRow("item 0") << qlonglong(0);
        QTest::newRow("beyond int") << qlonglong(5000000000LL);
        QTest::newRow("negative") << qlonglong(-5);
    }

    void wakeUpNow()
    {
        QFETCH(qlonglong, id);
        // The agent lives on from row to row, so the calls of the row before must go first.
        m_agent->clear();
        SnoozeAgentUtil::wakeUpNow(id);
        sync();
        const QList<Call> calls = m_agent->calls();
        QCOMPARE(calls.size(), 1);
        checkCall(calls.first(), QStringLiteral("wakeUpNow"), id);
    }

    void cancelSnooze_data()
    {
        QTest::addColumn<QList<qint64>>("ids");
        QTest::newRow("one") << QList<qint64>{7};
        // Sorting would give 10, 20, 30 here, and dropping duplicates would leave one call for the
        // next row.
        QTest::newRow("three in list order") << QList<qint64>{30, 10, 20};
        QTest::newRow("repeated ids each sent") << QList<qint64>{4, 4};
        // 8589934592 is 2^33, whose low 32 bits are all zero, so a cut to int would show as id 0.
        QTest::newRow("large and zero") << QList<qint64>{8589934592LL, 0};
    }

    void cancelSnooze()
    {
        QFETCH(QList<qint64>, ids);
        m_agent->clear();
        SnoozeAgentUtil::cancelSnooze(ids);
        sync();
        const QList<Call> calls = m_agent->calls();
        // One message per id. The size is checked first so that calls.at(i) stays in range.
        QCOMPARE(calls.size(), ids.size());
        for (int i = 0; i < ids.size(); ++i) {
            checkCall(calls.at(i), QStringLiteral("cancelSnooze"), ids.at(i));
        }
    }

    void emptyCancelTouchesNothing()
    {
        m_agent->clear();
        SnoozeAgentUtil::cancelSnooze({});
        sync();
        // Not even the proxy's introspection reaches the agent.
        const QList<Call> all = m_agent->allCalls();
        // The single entry is the barrier's own call, so the client sent nothing.
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first().member, RecordingSnoozeAgent::barrierMember());
    }

    void agentGoneIsSilent()
    {
        stopAgent();
        // Polled, because the bus may still list the name for a moment after the agent is
        // destroyed.
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            SnoozeAgentUtil::snoozeAgentServiceName()));
        s_messages.clear();
        QtMessageHandler previous = qInstallMessageHandler(recordMessage);
        SnoozeAgentUtil::wakeUpNow(3);
        SnoozeAgentUtil::cancelSnooze({1});
        qInstallMessageHandler(previous);
        QCOMPARE(s_messages, QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSnoozeAgentClient)
#include "tst_snoozeagentclient.moc"
