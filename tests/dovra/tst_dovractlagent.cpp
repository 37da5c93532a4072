// "dovractl agent ..." against a private server and an agent process the test runs itself.

#include "tests/support/dovratestserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace {

// Asks the server through dovractl which agents it knows and returns the entry of one of them, or
// an empty object when it is absent or the command fails; value("online") is then undefined and
// equals neither true nor false. The tests look at both sides of a command: the server's listing
// and the agent's own output or exit. They share one server, started in initTestCase().
// serverNotRunning() stops it for good, so a test that needs the server has to be declared before
// it.
QJsonObject listed(const DovraTestServer &server, const QString &identifier)
{
    int code = -1;
    const QByteArray out =
        server.dovractl({QStringLiteral("--json"), QStringLiteral("agent"), QStringLiteral("list")}, &code);
    if (code != 0)
        return {};
    const QJsonArray all = QJsonDocument::fromJson(out).array();
    for (const QJsonValue &v : all) {
        if (v[QStringLiteral("identifier")].toString() == identifier)
            return v.toObject();
    }
    return {};
}

} // namespace

class TestDovractlAgent : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }

    void roundTrip()
    {
        // Being local, the process is killed by its destructor when a failed check leaves the
        // function early.
        QProcess agent;
        agent.start(QStringLiteral(LULL_BUILD_DIR "/tests/bin/dovratestagent"),
                    {QStringLiteral("--identifier"), QStringLiteral("ctlagent")});
        QVERIFY(agent.waitForStarted());
        // A started process need not have registered yet, so the test waits for the agent by its
        // identifier as well before it asks the server.
        QVERIFY(DovraTestServer::waitForAgent(QStringLiteral("ctlagent")));
        QCOMPARE(listed(m_server, QStringLiteral("ctlagent")).value(QStringLiteral("online")),
                 QJsonValue(true));

        int code = -1;
        QByteArray text = m_server.dovractl({QStringLiteral("agent"), QStringLiteral("list")}, &code);
        QCOMPARE(code, 0);
        // For process number 4321 this reads "process 4321, not started by" after a tab; the rest
        // of the line is left open. The same text is expected again while the agent is offline.
        const QByteArray process = "\tprocess " + QByteArray::number(agent.processId()) + ", not started by";
        QVERIFY2(text.contains(QByteArray(QByteArray("ctlagent\trunning\tonline") + process)),
                 text.constData());

        QByteArray out;
        // Each read empties the process's buffer, so the pieces are gathered in out: "onl" and
        // "ine 0" plus a line end match once joined. The line end keeps an unfinished line from
        // matching.
        const auto agentSaid = [&](const QByteArray &line) {
            out += agent.readAllStandardOutput();
            return out.contains(QByteArray(line + '\n'));
        };
        m_server.dovractl({QStringLiteral("agent"), QStringLiteral("offline"), QStringLiteral("ctlagent")},
                          &code);
        QCOMPARE(code, 0);
        // dovractl may return before the agent's line has arrived, hence polling and not a single
        // look.
        QTRY_VERIFY(agentSaid("online 0"));
        QCOMPARE(listed(m_server, QStringLiteral("ctlagent")).value(QStringLiteral("online")),
                 QJsonValue(false));
        text = m_server.dovractl({QStringLiteral("agent"), QStringLiteral("list")});
        QVERIFY2(text.contains(QByteArray(QByteArray("ctlagent\trunning\toffline") + process)),
                 text.constData());

        m_server.dovractl({QStringLiteral("agent"), QStringLiteral("online"), QStringLiteral("ctlagent")},
                          &code);
        QCOMPARE(code, 0);
        QTRY_VERIFY(agentSaid("online 1"));

        m_server.dovractl({QStringLiteral("agent"), QStringLiteral("quit"), QStringLiteral("ctlagent")},
                          &code);
        QCOMPARE(code, 0);
        QVERIFY(agent.waitForFinished(10000));
        QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.exitCode(), 0);
        // Once it left the bus the server no longer lists it.
        QTRY_VERIFY(listed(m_server, QStringLiteral("ctlagent")).isEmpty());
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("unknown agent")
            << QStringList{QStringLiteral("agent"), QStringLiteral("quit"), QStringLiteral("nosuch")} << 1
            << QByteArray("nosuch");
        // A command line that cannot be understood: status 2.
        QTest::newRow("no identifier") << QStringList{QStringLiteral("agent"), QStringLiteral("online")} << 2
                                       << QByteArray("agent online takes one agent identifier");
        QTest::newRow("unknown subcommand")
            << QStringList{QStringLiteral("agent"), QStringLiteral("explode"), QStringLiteral("x")} << 2
            << QByteArray("explode");
    }

    void errors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QByteArray, message);
        int code = -1;
        QByteArray err;
        m_server.dovractl(args, &code, &err);
        QCOMPARE(code, status);
        QVERIFY2(err.contains(message), err.constData());
    }

    // The private server runs without an agent manager, so start is refused even for an identifier
    // that worked before, with status 1 because the command line itself is well formed.
    void startWithoutManager()
    {
        int code = -1;
        QByteArray err;
        m_server.dovractl({QStringLiteral("agent"), QStringLiteral("start"), QStringLiteral("ctlagent")},
                          &code, &err);
        QCOMPARE(code, 1);
        QVERIFY2(err.contains("without its agent manager"), err.constData());
    }

    void serverNotRunning()
    {
        QVERIFY(m_server.stop());
        int code = -1;
        QByteArray err;
        m_server.dovractl({QStringLiteral("agent"), QStringLiteral("list")}, &code, &err);
        QCOMPARE(code, 1);
        QVERIFY(!err.isEmpty());
    }

private:
    DovraTestServer m_server;
};

QTEST_GUILESS_MAIN(TestDovractlAgent)
#include "tst_dovractlagent.moc"
