// The server's agent manager: starts the agents that descriptions name, restarts one that
// crashes, gives up on one that keeps failing at start, and stops them when the server ends.

#include "dovra/agentprotocol.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/processstate.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Writes agent descriptions into a temporary data directory, lets a test server act on them and
// reads the outcome from agentInfo(), dovractl and the server's output. init() prepares the
// directory, the environment and an unstarted server; each test adds its descriptions, some
// replace the whole environment, and then start the server. Environment and descriptions have to
// be in place before that start, apart from the one description that startOnRequest() installs
// late. State and output reach the test by separate ways, so seeing one change does not mean that
// the other has arrived, and the tests poll for them.
QString agentPath()
{
    return QStringLiteral(LULL_BUILD_DIR "/tests/bin/dovratestagent");
}

// An identifier the server does not know gives an empty object, which the tests use as the sign
// that no such agent exists.
QJsonObject agentInfo(const QString &identifier)
{
    return DovraTestServer::agentInfo(identifier);
}

QString stateOf(const QString &identifier)
{
    return agentInfo(identifier).value(QStringLiteral("state")).toString();
}

// Both values come from one answer and so belong to the same moment. The state alone does not tell
// that the agent has registered, which the tests need before they kill it or ask it to quit.
bool runningAndRegistered(const QString &identifier)
{
    const QJsonObject info = agentInfo(identifier);
    return info.value(QStringLiteral("state")).toString() == QLatin1String("running") &&
           info.value(QStringLiteral("registered")).toBool();
}

} // namespace

// Each test gets its own directory and server, so neither descriptions nor restart counts carry
// over to the next one.
class TestAgentManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // writeDescription() opens files in this directory and does not create it.
        QVERIFY(QDir().mkpath(agentsDir()));
        // An existing but empty directory for XDG_DATA_DIRS. Left unset, that variable falls back
        // to the system's data directories.
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("nothing"))));
        m_server = std::make_unique<DovraTestServer>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only this test's descriptions: not those the build installs for the real agents.
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), m_dir->filePath(QStringLiteral("nothing")));
        // A crash within 20 seconds of the start counts as fast, which covers an agent that fails
        // at once. With a delay of 100 ms and a limit of three, the restarts come after 100 and
        // 200 ms and the third crash ends the round.
        env.insert(QStringLiteral("DOVRA_AGENT_RESTART_DELAY_MS"), QStringLiteral("100"));
        env.insert(QStringLiteral("DOVRA_AGENT_FAST_CRASH_MS"), QStringLiteral("20000"));
        env.insert(QStringLiteral("DOVRA_AGENT_MAX_FAST_CRASHES"), QStringLiteral("3"));
        env.insert(QStringLiteral("DOVRA_AGENT_STOP_TIMEOUT_MS"), QStringLiteral("5000"));
        // Tests with other limits build a new environment from the system's and set it in place of
        // this one, so they have to repeat the two XDG lines.
        m_server->setProcessEnvironment(env);
        m_server->setAgentsEnabled(true);
    }

    void cleanup()
    {
        // The server goes first, since it works with the descriptions in the directory.
        m_server.reset();
        m_dir.reset();
    }

    // Takes one agent through a crash, a restart and a requested quit, while a second one keeps
    // running until the server itself stops.
    void startsRestartsAndStops()
    {
        writeDescription(
            QStringLiteral("mgr.desktop"),
            QStringLiteral("Name=Manager Test\nX-Dovra-Identifier=mgrtest\nExec=%1\n").arg(agentPath()));
        // No identifier line: the file name is the identifier.
        writeDescription(QStringLiteral("bynamefile.desktop"), QStringLiteral("Exec=%1\n").arg(agentPath()));
        // No Exec line: not an agent.
        writeDescription(QStringLiteral("broken.desktop"), QStringLiteral("X-Dovra-Identifier=broken\n"));
        // Not in the [Desktop Entry] group: ignored as well.
        writeDescription(QStringLiteral("othergroup.desktop"), QStringLiteral("X-Dovra-Identifier=other\n"),
                         QStringLiteral("Something Else"));
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));

        QTRY_VERIFY_WITH_TIMEOUT(runningAndRegistered(QStringLiteral("mgrtest")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(runningAndRegistered(QStringLiteral("bynamefile")), 10000);
        // Looked at after the two valid agents are up, so the descriptions have been read and an
        // empty answer means ignored, not late.
        QVERIFY(agentInfo(QStringLiteral("broken")).isEmpty());
        QVERIFY(agentInfo(QStringLiteral("other")).isEmpty());
        QCOMPARE(agentInfo(QStringLiteral("mgrtest")).value(QStringLiteral("name")).toString(),
                 QStringLiteral("Manager Test"));

        // A crash: started again, as a new process.
        const qint64 first = agentInfo(QStringLiteral("mgrtest")).value(QStringLiteral("pid")).toInteger();
        // Guards the next line: kill() with 0 would signal the test's own process group.
        QVERIFY(first > 0);
        // SIGKILL cannot be handled, so the agent has no chance to end with status 0 and the
        // server sees a crash.
        QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
        // The count is awaited before the state. Right after the kill the server may still report
        // the old process as running, and the next line would accept that.
        QTRY_VERIFY_WITH_TIMEOUT(
            agentInfo(QStringLiteral("mgrtest")).value(QStringLiteral("restarts")).toInt() == 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(runningAndRegistered(QStringLiteral("mgrtest")), 10000);
        const qint64 second = agentInfo(QStringLiteral("mgrtest")).value(QStringLiteral("pid")).toInteger();
        QVERIFY(second > 0 && second != first);

        // An agent that ends by itself with status 0 is not restarted.
        int code = -1;
        m_server->dovractl({QStringLiteral("agent"), QStringLiteral("quit"), QStringLiteral("mgrtest")},
                           &code);
        QCOMPARE(code, 0);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("mgrtest")), QStringLiteral("stopped"), 10000);
        QTRY_VERIFY(ProcessState::hasEnded(second));
        // Still the one restart from the crash above; the quit added none.
        QCOMPARE(agentInfo(QStringLiteral("mgrtest")).value(QStringLiteral("restarts")).toInt(), 1);
        // Its "quit" reaches the server's output a moment later, on a busy machine after the
        // count below would be taken: only the next one is to count there.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->serverOutput().count("\nquit\n"), 1, 10000);

        // The server's end stops the agents it runs, cleanly.
        const qint64 other = agentInfo(QStringLiteral("bynamefile")).value(QStringLiteral("pid")).toInteger();
        QVERIFY(other > 0);
        // One agent is left, so the server's end may add exactly one such line, here from 1 to 2.
        // The line breaks in the pattern match a whole line and not a word inside a message.
        const int quitsBefore = m_server->serverOutput().count("\nquit\n");
        QVERIFY(m_server->stop());
        // Checked without polling: when stop() returns, the agent must already be gone.
        QVERIFY(ProcessState::hasEnded(other));
        QCOMPARE(m_server->serverOutput().count("\nquit\n"), quitsBefore + 1);
    }

    // The agent ends at each start, so the server goes through its restart delays, gives up, and
    // must report that in its output, in agentInfo() and in both forms of dovractl's list.
    void givesUpAfterRepeatedFastFailures()
    {
        // Taken before the server starts, as a lower bound for the time of the next try.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        writeDescription(
            QStringLiteral("failing.desktop"),
            QStringLiteral("X-Dovra-Identifier=failing\nExec=%1 --exit-at-start 3\n").arg(agentPath()));
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("failing")), QStringLiteral("gave up"), 10000);
        // Three failures in a row: started once and restarted twice, with a growing delay.
        QCOMPARE(agentInfo(QStringLiteral("failing")).value(QStringLiteral("restarts")).toInt(), 2);
        // The server's output arrives on its own pipe, after the state change may be seen.
        QTRY_VERIFY2(m_server->serverOutput().contains("giving up"), m_server->serverOutput().constData());
        const QByteArray log = m_server->serverOutput();
        // The delay doubles with each fast crash: 100 ms after the first, 200 ms after the second.
        // The third reaches the limit, so a delay of 400 ms must not be announced.
        QVERIFY(log.contains("\"failing\" in 100 ms"));
        QVERIFY(log.contains("\"failing\" in 200 ms"));
        QVERIFY(!log.contains("\"failing\" in 400 ms"));
        // Said once, naming the agent and its crashes, with the long pause before the next try.
        QCOMPARE(log.count("giving up"), 1);
        // init() sets no pause for giving up, so the 5 minutes are the server's own default.
        QVERIFY2(
            log.contains("agent failing failed 3 times in a row shortly after starting; giving up for now, "
                         "trying again in 5 min"),
            log.constData());
        const QJsonObject info = agentInfo(QStringLiteral("failing"));
        QCOMPARE(info.value(QStringLiteral("gaveUpAfterCrashes")).toInt(), 3);
        // A missing or malformed time gives an invalid date. The exact value depends on when the
        // last crash was seen, so it is just compared with the start of the test.
        const QDateTime retryAt =
            QDateTime::fromString(info.value(QStringLiteral("retryAt")).toString(), Qt::ISODateWithMs);
        QVERIFY2(retryAt > before, qPrintable(info.value(QStringLiteral("retryAt")).toString()));
        // dovractl says so too.
        int code = -1;
        const QByteArray listing =
            m_server->dovractl({QStringLiteral("agent"), QStringLiteral("list")}, &code);
        QCOMPARE(code, 0);
        // Fields are separated by tabs, and "-" stands where a running agent has "online". The
        // pattern stops before the time, which differs from run to run.
        QVERIFY2(listing.contains("failing\tgave up after 3 crashes\t-\trestarted 2 times\tnext try at "),
                 listing.constData());
        const QByteArray json = m_server->dovractl(
            {QStringLiteral("--json"), QStringLiteral("agent"), QStringLiteral("list")}, &code);
        QCOMPARE(code, 0);
        // Stays empty if no entry has the identifier, and then the two checks after the loop fail.
        QJsonObject listed;
        const QJsonArray all = QJsonDocument::fromJson(json).array();
        for (const QJsonValue &v : all) {
            if (v[QStringLiteral("identifier")].toString() == QLatin1String("failing"))
                listed = v.toObject();
        }
        QCOMPARE(listed.value(QStringLiteral("state")).toString(), QStringLiteral("gave up"));
        QCOMPARE(listed.value(QStringLiteral("gaveUpAfterCrashes")).toInt(), 3);
    }

    // Shortens the pauses after giving up so that three rounds fit into the test.
    void givenUpAgentIsTriedAgain()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), m_dir->filePath(QStringLiteral("nothing")));
        env.insert(QStringLiteral("DOVRA_AGENT_RESTART_DELAY_MS"), QStringLiteral("50"));
        env.insert(QStringLiteral("DOVRA_AGENT_FAST_CRASH_MS"), QStringLiteral("20000"));
        // Two fast crashes end a round here, so each round is one start and one restart.
        env.insert(QStringLiteral("DOVRA_AGENT_MAX_FAST_CRASHES"), QStringLiteral("2"));
        // The first pause is 300 ms. Doubled it would be 600, which is above the longest one
        // allowed, 500, so the pauses run 300, 500, 500.
        env.insert(QStringLiteral("DOVRA_AGENT_GIVE_UP_RETRY_MS"), QStringLiteral("300"));
        env.insert(QStringLiteral("DOVRA_AGENT_MAX_GIVE_UP_RETRY_MS"), QStringLiteral("500"));
        m_server->setProcessEnvironment(env);
        writeDescription(
            QStringLiteral("failing.desktop"),
            QStringLiteral("X-Dovra-Identifier=failing\nExec=%1 --exit-at-start 3\n").arg(agentPath()));
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        // Three messages mean three finished rounds with two pauses served between them; the third
        // pause has been announced.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->serverOutput().count("giving up for now") >= 3, 30000);
        // Each pause twice the one before, up to the longest; each try a new round of two starts.
        const QByteArray log = m_server->serverOutput();
        QList<QByteArray> pauses;
        // The text searched for is 16 characters long, so the pause begins at at + 16 and reaches
        // to the end of the line. With at = 100 and the line break at 122, mid(116, 6) gives "300
        // ms".
        for (qsizetype at = log.indexOf("trying again in "); at >= 0;
             at = log.indexOf("trying again in ", at + 1))
            pauses << log.mid(at + 16, log.indexOf('\n', at) - at - 16);
        // Cut to three, because a further round may have been logged since the wait ended.
        QCOMPARE(pauses.mid(0, 3), (QList<QByteArray>{"300 ms", "500 ms", "500 ms"}));
        QVERIFY2(log.contains("failing failed 2 times in a row"), log.constData());
        // The count of crashes in a row begins anew with each round; if it went on, the second
        // round would report more than two.
        QVERIFY(!log.contains("failed 3 times"));
        QVERIFY(log.count("trying agent \"failing\" again after giving up on it") >= 2);
        // Three rounds of two starts are six starts, and the very first is not a restart, which
        // leaves five.
        QTRY_VERIFY(agentInfo(QStringLiteral("failing")).value(QStringLiteral("restarts")).toInt() >= 5);
    }

    void crashesFarApartAreForgiven()
    {
        // Each run outlives the "fast" window, so however often it crashes, it comes back, and
        // the delay does not grow.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), m_dir->filePath(QStringLiteral("nothing")));
        env.insert(QStringLiteral("DOVRA_AGENT_RESTART_DELAY_MS"), QStringLiteral("100"));
        // Any run that got as far as registering is older than this.
        env.insert(QStringLiteral("DOVRA_AGENT_FAST_CRASH_MS"), QStringLiteral("1"));
        // Lower than the three crashes below, so if these counted as fast the server would give up
        // at the second.
        env.insert(QStringLiteral("DOVRA_AGENT_MAX_FAST_CRASHES"), QStringLiteral("2"));
        m_server->setProcessEnvironment(env);
        writeDescription(QStringLiteral("mgr.desktop"),
                         QStringLiteral("X-Dovra-Identifier=mgrtest\nExec=%1\n").arg(agentPath()));
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        for (int crash = 1; crash <= 3; ++crash) {
            // Waiting for the registration makes sure that the run has lasted longer than the 1 ms
            // window before it is killed.
            QTRY_VERIFY_WITH_TIMEOUT(runningAndRegistered(QStringLiteral("mgrtest")), 10000);
            const qint64 pid = agentInfo(QStringLiteral("mgrtest")).value(QStringLiteral("pid")).toInteger();
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
            // Reaching the new count shows that the crash was noticed. Without this the next round
            // could read the dead process as still running.
            QTRY_COMPARE_WITH_TIMEOUT(
                agentInfo(QStringLiteral("mgrtest")).value(QStringLiteral("restarts")).toInt(), crash, 10000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(runningAndRegistered(QStringLiteral("mgrtest")), 10000);
        // Three restarts with the same delay: had it grown as for fast crashes, the second would
        // say 200 ms. Polled, since the output may lag behind the state.
        QTRY_COMPARE(m_server->serverOutput().count("\"mgrtest\" in 100 ms"), 3);
        QVERIFY(!m_server->serverOutput().contains("giving up"));
    }

    // The agent is started with --hang-on-quit, so stopping the server has to go beyond a polite
    // request to end it.
    void stuckAgentIsKilled()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), m_dir->filePath(QStringLiteral("nothing")));
        // Replaces the 5 seconds from init(), so the server loses patience soon. The restart
        // limits are not set again, since no agent crashes here.
        env.insert(QStringLiteral("DOVRA_AGENT_STOP_TIMEOUT_MS"), QStringLiteral("300"));
        m_server->setProcessEnvironment(env);
        writeDescription(
            QStringLiteral("stuck.desktop"),
            QStringLiteral("X-Dovra-Identifier=stuck\nExec=%1 --hang-on-quit\n").arg(agentPath()));
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(runningAndRegistered(QStringLiteral("stuck")), 10000);
        const qint64 pid = agentInfo(QStringLiteral("stuck")).value(QStringLiteral("pid")).toInteger();
        QVERIFY(m_server->stop());
        // Gone although the server reports that SIGTERM did not stop it, so a stronger step must
        // have followed before stop() returned.
        QVERIFY(ProcessState::hasEnded(pid));
        QVERIFY2(m_server->serverOutput().contains("did not stop after SIGTERM"),
                 m_server->serverOutput().constData());
    }

    void noAgentsMeansNone()
    {
        writeDescription(QStringLiteral("mgr.desktop"),
                         QStringLiteral("X-Dovra-Identifier=mgrtest\nExec=%1\n").arg(agentPath()));
        // Overrides the setting from init(). A valid description is installed all the same, so an
        // empty list cannot come from having nothing to start.
        m_server->setAgentsEnabled(false);
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        // The server answers, and has nothing to report.
        QTRY_VERIFY(m_server->dovractl({QStringLiteral("agent"), QStringLiteral("list")}).isEmpty());
        int code = -1;
        // Empty output could also come from a call that failed, so the exit code is checked as
        // well.
        m_server->dovractl({QStringLiteral("agent"), QStringLiteral("list")}, &code);
        QCOMPARE(code, 0);
        QVERIFY(agentInfo(QStringLiteral("mgrtest")).isEmpty());
    }

    // Goes through the answers to a start request in turn: refused while the server's agent runs,
    // refused while one started by hand runs, accepted once the agent has stopped, accepted for a
    // description installed late, refused for an unknown identifier.
    void startOnRequest()
    {
        writeDescription(QStringLiteral("startable.desktop"),
                         QStringLiteral("X-Dovra-Identifier=startable\nExec=%1\n").arg(agentPath()));
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(runningAndRegistered(QStringLiteral("startable")), 10000);
        const qint64 first = agentInfo(QStringLiteral("startable")).value(QStringLiteral("pid")).toInteger();
        // Returns dovractl's exit code and passes its error text out through err; the code stays
        // -1 if the call does not set it.
        const auto ctl = [this](const QString &sub, const QString &id, QByteArray *err) {
            int code = -1;
            m_server->dovractl({QStringLiteral("agent"), sub, id}, &code, err);
            return code;
        };
        QByteArray err;
        QCOMPARE(ctl(QStringLiteral("start"), QStringLiteral("startable"), &err), 1);
        // The message must name the process that runs, not just say that there is one.
        QVERIFY2(err.contains(QByteArray("already runs (process " + QByteArray::number(first) + ")")),
                 err.constData());

        QCOMPARE(ctl(QStringLiteral("quit"), QStringLiteral("startable"), &err), 0);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("startable")), QStringLiteral("stopped"), 10000);
        QTRY_VERIFY(ProcessState::hasEnded(first));
        // A stopped agent reports 0 and not the id of its last process.
        QCOMPARE(agentInfo(QStringLiteral("startable")).value(QStringLiteral("pid")).toInteger(), 0);

        // Started by hand meanwhile: listed as it is, and not started a second time.
        {
            QProcess byHand;
            // The same program under the same identifier, but as a child of the test, so the
            // server learns of it when it registers.
            byHand.start(agentPath(), {QStringLiteral("--identifier"), QStringLiteral("startable")});
            QTRY_VERIFY_WITH_TIMEOUT(runningAndRegistered(QStringLiteral("startable")), 10000);
            const QJsonObject info = agentInfo(QStringLiteral("startable"));
            QCOMPARE(info.value(QStringLiteral("pid")).toInteger(), byHand.processId());
            QVERIFY(info.value(QStringLiteral("byHand")).toBool());
            const QByteArray listed = m_server->dovractl({QStringLiteral("agent"), QStringLiteral("list")});
            const QByteArray line = "startable\trunning\tonline\tprocess " +
                                    QByteArray::number(byHand.processId()) +
                                    ", not started by the storage service\n";
            QVERIFY2(listed.contains(line), listed.constData());
            // The server's own agent has stopped, but the identifier is in use again, and that is
            // what counts for the request.
            QCOMPARE(ctl(QStringLiteral("start"), QStringLiteral("startable"), &err), 1);
            QVERIFY2(err.contains("already runs"), err.constData());
            byHand.terminate();
            // The process has to be gone before the block ends and before the server is expected
            // to report the agent as stopped again.
            QVERIFY(byHand.waitForFinished(10000));
        }
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("startable")), QStringLiteral("stopped"), 10000);

        QCOMPARE(ctl(QStringLiteral("start"), QStringLiteral("startable"), &err), 0);
        QTRY_VERIFY_WITH_TIMEOUT(runningAndRegistered(QStringLiteral("startable")), 10000);
        const qint64 again = agentInfo(QStringLiteral("startable")).value(QStringLiteral("pid")).toInteger();
        // A new process: neither "no process" nor the id from the first start.
        QVERIFY(again > 0 && again != first);
        // The mark from the run by hand must not stick to an agent the server started.
        QVERIFY(!agentInfo(QStringLiteral("startable")).value(QStringLiteral("byHand")).toBool());

        // A description installed after the server started can be started too; nothing else can.
        writeDescription(QStringLiteral("late.desktop"),
                         QStringLiteral("X-Dovra-Identifier=late\nExec=%1\n").arg(agentPath()));
        // The description was written after start(), so the server must look for descriptions
        // again when asked.
        QCOMPARE(ctl(QStringLiteral("start"), QStringLiteral("late"), &err), 0);
        QTRY_VERIFY_WITH_TIMEOUT(runningAndRegistered(QStringLiteral("late")), 10000);
        QCOMPARE(ctl(QStringLiteral("start"), QStringLiteral("nosuch"), &err), 1);
        QVERIFY2(err.contains("no installed agent \"nosuch\""), err.constData());
    }

private:
    // Lies below the directory that the tests set as XDG_DATA_HOME; "dovra/agents" is the part the
    // server has to find by itself.
    QString agentsDir() const { return m_dir->filePath(QStringLiteral("data/dovra/agents")); }

    void writeDescription(const QString &file, const QString &body,
                          const QString &group = QStringLiteral("Desktop Entry"))
    {
        QFile f(agentsDir() + QLatin1Char('/') + file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Both values go into one arg() call, so a percent sign and digit inside body are not
        // taken for a placeholder. The body follows the group header and the Type line, and f
        // writes out its buffer when it closes at the end of the function.
        f.write(QStringLiteral("# test agent\n[%1]\nType=Service\n%2").arg(group, body).toUtf8());
    }

    // Declared before the server and so destroyed after it, the same order that cleanup() keeps.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DovraTestServer> m_server;
};

QTEST_GUILESS_MAIN(TestAgentManager)
#include "tst_agentmanager.moc"
