// The agent description: the store's agent manager starts lullkeeper with the store and starts it
// again after a crash.

#include "common/snoozeagentutil.h"
#include "letterkit/snoozeagentaddress.h"
#include "tests/support/dovratestserver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

// Zero means that no agent holds the bus name. The two bus calls are separate: if the agent goes
// in between, value() of the failed reply is 0 as well.
uint agentPid()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const QString name = SnoozeAgentUtil::snoozeAgentServiceName();
    return bus->isServiceRegistered(name) ? bus->servicePid(name).value() : 0;
}

// A new agent has an empty schedule and answers "No mail"; an error reply or one without arguments
// gives false.
bool agentAnswers()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(SnoozeAgentAddress::serviceName(), SnoozeAgentAddress::objectPath(),
                                       SnoozeAgentAddress::interfaceName(), QStringLiteral("printDebugInfo"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage &&
           reply.arguments().value(0).toString() == QStringLiteral("No mail");
}

} // namespace

class TestAgentDescription : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startedWithTheStoreAndAfterACrash()
    {
        DovraTestServer server;
        server.setAgentsEnabled(true);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DOVRA_AGENT_RESTART_DELAY_MS"), QStringLiteral("100"));
        // Both settings go in before start(), since a process gets its environment when it is
        // launched.
        server.setProcessEnvironment(env);
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        QTRY_VERIFY_WITH_TIMEOUT(agentPid() != 0, 15000);
        QVERIFY(agentAnswers());
        const uint first = agentPid();
        // The agent runs as a process of its own, so the kill below hits it and not the store.
        QVERIFY(first != uint(server.pid()));

        QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
        uint second = 0;
        const bool restarted = QTest::qWaitFor(
            [&] {
                second = agentPid();
                // Just after the kill the bus may still report the old process, and then none at
                // all; only a new non-zero id counts as a restart.
                return second != 0 && second != first;
            },
            15000);
        QVERIFY2(restarted, qPrintable(QStringLiteral("first %1, now %2").arg(first).arg(second)));
        QVERIFY(agentAnswers());

        QVERIFY(server.stop());
        // Stopping the store has to take the restarted agent down too.
        QTRY_COMPARE_WITH_TIMEOUT(agentPid(), 0u, 15000);
    }
};

QTEST_GUILESS_MAIN(TestAgentDescription)
#include "tst_agentdescription.moc"
