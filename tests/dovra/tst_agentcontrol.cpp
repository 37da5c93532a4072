// The agent side of the platform, driven as a separate process: command line, control object,
// online state, and the ways the agent loop ends.

#include "dovra/agentprotocol.h"
#include "dovra/servermanager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

// QTRY_ in a helper that returns bool.
#define QTRY_VERIFY_WITH_TIMEOUT_RETURN(expr, timeout)                                                       \
    do {                                                                                                     \
        QDeadlineTimer deadline(timeout);                                                                    \
        while (!(expr) && !deadline.hasExpired())                                                            \
            QTest::qWait(10);                                                                                \
        if (!(expr))                                                                                         \
            return false;                                                                                    \
    } while (false)

namespace {

QString agentPath()
{
    return QStringLiteral(LULL_BUILD_DIR "/tests/bin/dovratestagent");
}

// One agent process and what it printed.
class AgentProcess
{
public:
    // start() waits for the service name, so the extra arguments must make the agent take it:
    // either --register-name or --one-call.
    explicit AgentProcess(const QString &identifier,
                          const QStringList &extraArgs = {QStringLiteral("--register-name")})
        : m_identifier(identifier)
        , m_extraArgs(extraArgs)
    {
        m_process.setProgram(agentPath());
    }

    // A test that fails half-way returns early, and this keeps its agent from living on and
    // holding the service name for later tests.
    ~AgentProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    QString serviceName() const
    {
        return Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Agent, m_identifier);
    }

    // Returns true once the agent's service name is on the bus. The check asks for the name, not
    // for its owner, so an earlier agent with the same identifier must be gone first.
    bool start()
    {
        m_process.setArguments(m_extraArgs + QStringList{QStringLiteral("--identifier"), m_identifier});
        m_process.start();
        if (!m_process.waitForStarted())
            return false;
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        // Returns false from start() when the name has not appeared after ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT_RETURN(bus->isServiceRegistered(serviceName()), 10000);
        return true;
    }

    QDBusInterface *control()
    {
        // Built on first use, because QDBusInterface looks up the remote object when it is
        // constructed; call this after start() has succeeded.
        if (!m_control)
            m_control = std::make_unique<QDBusInterface>(
                serviceName(), QString::fromLatin1(Dovra::AgentProtocol::ControlPath),
                QString::fromLatin1(Dovra::AgentProtocol::ControlInterface));
        return m_control.get();
    }

    QStringList lines()
    {
        // Reading drains the process's buffer, so the output is gathered in m_out and split afresh
        // on each call. Every call thus returns all lines since the start, which lets a test poll
        // it. A line that has only partly arrived shows up cut short and is complete in a later
        // call.
        m_out += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QProcess &process() { return m_process; }

private:
    QString m_identifier;
    QStringList m_extraArgs;
    QProcess m_process;
    QByteArray m_out;
    std::unique_ptr<QDBusInterface> m_control;
};

} // namespace

class TestAgentControl : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row leaves the agent without a usable identifier: absent, lacking its value, empty or
    // made of blanks. The last row takes the same check through the one-call entry point.
    void identifierIsRequired_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList();
        QTest::newRow("option without value") << QStringList{QStringLiteral("--identifier")};
        QTest::newRow("empty value") << QStringList{QStringLiteral("--identifier"), QString()};
        QTest::newRow("empty after =") << QStringList{QStringLiteral("--identifier=")};
        QTest::newRow("blanks") << QStringList{QStringLiteral("--identifier"), QStringLiteral("  ")};
        QTest::newRow("other options only")
            << QStringList{QStringLiteral("--collections"), QStringLiteral("a")};
        QTest::newRow("one-call entry") << QStringList{QStringLiteral("--one-call")};
    }

    void identifierIsRequired()
    {
        QFETCH(QStringList, args);
        QProcess agent;
        agent.start(agentPath(), args);
        QVERIFY(agent.waitForFinished(10000));
        // A normal exit with status 1 is a refusal; a crash would fail here even if it happened to
        // leave the same code.
        QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.exitCode(), 1);
        QVERIFY2(agent.readAllStandardError().contains("Usage:"), "no usage text on stderr");
        // It never got as far as building the agent.
        QVERIFY(!agent.readAllStandardOutput().contains("started"));
    }

    void identifierForms_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("separate") << QStringList{QStringLiteral("--identifier"), QStringLiteral("formtest")};
        QTest::newRow("with =") << QStringList{QStringLiteral("--identifier=formtest")};
    }

    void identifierForms()
    {
        QFETCH(QStringList, args);
        QProcess agent;
        // Both rows must lead to the same service name, so its appearance already shows that the
        // identifier was parsed.
        agent.start(agentPath(), QStringList{QStringLiteral("--register-name")} + args);
        QVERIFY(agent.waitForStarted());
        const QString name =
            Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Agent, QStringLiteral("formtest"));
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(name), 10000);
        QDBusInterface control(name, QString::fromLatin1(Dovra::AgentProtocol::ControlPath),
                               QString::fromLatin1(Dovra::AgentProtocol::ControlInterface));
        // A failed call yields an empty string from value(), so it fails the comparison as well.
        QCOMPARE(QDBusReply<QString>(control.call(QStringLiteral("identifier"))).value(),
                 QStringLiteral("formtest"));
        QCOMPARE(QDBusReply<QString>(control.call(QStringLiteral("agentName"))).value(),
                 QStringLiteral("Test Agent"));
        ::kill(pid_t(agent.processId()), SIGTERM);
        // The next row uses the same identifier, so this agent has to be gone before that one
        // starts.
        QVERIFY(agent.waitForFinished(10000));
    }

    void onlineChangesReachTheAgent()
    {
        AgentProcess agent(QStringLiteral("onlinetest"));
        QVERIFY(agent.start());
        QDBusInterface *control = agent.control();
        QVERIFY(control->isValid());
        // An identifier with no stored state starts online.
        QCOMPARE(QDBusReply<bool>(control->call(QStringLiteral("isOnline"))).value(), true);

        // Each change is reported once; a repeat of the current state is no change.
        const QList<bool> sequence{false, false, true, true, false};
        // Starting from online, the calls are: false, a change; false, a repeat; true, a change;
        // true, a repeat; false, a change. Five calls therefore give three lines: online 0, online
        // 1, online 0.
        for (bool online : sequence)
            QVERIFY(control->call(QStringLiteral("setOnline"), online).type() == QDBusMessage::ReplyMessage);
        QCOMPARE(QDBusReply<bool>(control->call(QStringLiteral("isOnline"))).value(), false);
        // The output comes through a pipe, independently of the D-Bus replies, so the lines may
        // arrive after the calls have returned. The filter drops unrelated lines such as
        // "started".
        QTRY_COMPARE(agent.lines().filter(QStringLiteral("online")),
                     (QStringList{QStringLiteral("online 0"), QStringLiteral("online 1"),
                                  QStringLiteral("online 0")}));

        // The state outlives the process.
        QVERIFY(control->call(QStringLiteral("quit")).type() == QDBusMessage::ReplyMessage);
        // Without this wait the next start() could find the old process's name still registered
        // and report success too early.
        QVERIFY(agent.process().waitForFinished(10000));
        AgentProcess again(QStringLiteral("onlinetest"));
        QVERIFY(again.start());
        // The last call of the sequence set offline, and the new process must read that back.
        QCOMPARE(QDBusReply<bool>(again.control()->call(QStringLiteral("isOnline"))).value(), false);
        // Starting in the stored state is not a change.
        QVERIFY(!again.lines().join(QLatin1Char(' ')).contains(QStringLiteral("online")));
        // Another identifier has a state of its own.
        AgentProcess other(QStringLiteral("onlinetest2"));
        QVERIFY(other.start());
        // Still online, although onlinetest was left offline: the state is kept per identifier.
        QCOMPARE(QDBusReply<bool>(other.control()->call(QStringLiteral("isOnline"))).value(), true);
    }

    void loopEnds_data()
    {
        QTest::addColumn<int>("how"); // 0: quit call, otherwise the signal
        QTest::addColumn<QString>("entry");
        // Three ways to end times two entry points gives six rows, since each entry point sets up
        // its own application and loop.
        for (const QString &entry : {QStringLiteral("--register-name"), QStringLiteral("--one-call")}) {
            QTest::addRow("quit %s", qPrintable(entry)) << 0 << entry;
            QTest::addRow("SIGTERM %s", qPrintable(entry)) << int(SIGTERM) << entry;
            QTest::addRow("SIGINT %s", qPrintable(entry)) << int(SIGINT) << entry;
        }
    }

    void loopEnds()
    {
        QFETCH(int, how);
        QFETCH(QString, entry);
        // Both values of entry make the agent register its name, which start() needs.
        AgentProcess agent(QStringLiteral("quittest"), {entry});
        QVERIFY(agent.start());
        if (how == 0) {
            // The agent must answer the call before it goes; if it left first, the caller would
            // get an error in place of a reply.
            const QDBusMessage reply = agent.control()->call(QStringLiteral("quit"));
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        } else {
            ::kill(pid_t(agent.process().processId()), how);
        }
        QVERIFY(agent.process().waitForFinished(10000));
        // The default action of SIGTERM or SIGINT would show as CrashExit, so this proves that the
        // agent handled the signal.
        QCOMPARE(agent.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.process().exitCode(), 0);
        // The agent was told before the loop ended.
        QVERIFY(agent.lines().contains(QStringLiteral("quit")));
        // The bus may notice the closed connection slightly after the process has ended, hence the
        // retry. It also frees the name for the next row, which uses the same identifier.
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(agent.serviceName()));
    }

    void signalBeforeTheLoop_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addRow("SIGTERM") << int(SIGTERM);
        QTest::addRow("SIGINT") << int(SIGINT);
    }

    // A stop request that arrives while the agent is still being set up ends it cleanly too,
    // rather than by the signal's default action, which a manager would take for a crash.
    void signalBeforeTheLoop()
    {
        QFETCH(int, signal);
        QProcess agent;
        // The agent raises the signal itself between its construction and its loop, so the test
        // does not have to hit that moment from outside. No service name is needed, as only the
        // process and its output are watched.
        agent.start(agentPath(), {QStringLiteral("--identifier"), QStringLiteral("earlysignal"),
                                  QStringLiteral("--signal-before-loop"), QString::number(signal)});
        QVERIFY(agent.waitForStarted());
        QVERIFY(agent.waitForFinished(10000));
        QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.exitCode(), 0);
        // The agent prints this from aboutToQuit(), so the early signal went through the ordinary
        // way of quitting and did not merely end the process with status 0.
        QVERIFY(QString::fromLocal8Bit(agent.readAllStandardOutput()).contains(QStringLiteral("quit")));
    }
};

// The test itself shows no widgets and needs only a core application; the agent creates its
// QApplication in its own process.
QTEST_GUILESS_MAIN(TestAgentControl)
#include "tst_agentcontrol.moc"
