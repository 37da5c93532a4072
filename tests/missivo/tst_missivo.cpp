/*
 * Runs the built missivo program as a separate process beside a test mail store, and judges it by
 * its output, its exit code and its D-Bus name. MissivoProcess handles the long-running service,
 * which is asked over D-Bus and answers on standard output; runCommand() handles calls that end by
 * themselves. The bus name is shared by the whole session, so a test must end its service and see
 * the name released before the next one starts. The store is shared as well, and the test that
 * stops it starts it again.
 */
#include "dovra/messageflags.h"
#include "tests/support/dovratestserver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>

namespace {
const QString missivoService = QStringLiteral("org.vetra.missivo");

QString missivoPath()
{
    return QStringLiteral(LULL_BUILD_DIR "/bin/missivo");
}

bool missivoOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(missivoService);
}

// One missivo process, its standard output read line by line.
class MissivoProcess
{
public:
    // Takes an environment so that a test can hide the display from the service without changing
    // its own.
    explicit MissivoProcess(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(env);
        // Keeps diagnostics on standard error out of the lines that readLine() returns.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
    }
    // A failed check returns from the test before terminate(). Killing the process here keeps it
    // from holding the bus name into the next test.
    ~MissivoProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool startService()
    {
        // Set up before the process starts, so that the registration cannot slip by unseen.
        // missivoOnBus() covers a name that is already there once the process has started.
        QDBusServiceWatcher watcher(missivoService, QDBusConnection::sessionBus(),
                                    QDBusServiceWatcher::WatchForRegistration);
        QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
        m_process.start(missivoPath(), {QStringLiteral("serve")});
        return m_process.waitForStarted(10000) && (missivoOnBus() || registered.wait(10000));
    }

    // The next complete line of output, or a null string when none comes.
    QString readLine()
    {
        // Output can arrive in pieces, so this waits until a whole line is there. The ten seconds
        // apply to each wait, not to all of them together.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000)) {
                return QString();
            }
        }
        // Cuts off the line feed: "Message 7\n" gives "Message 7".
        return QString::fromUtf8(m_process.readLine()).chopped(1);
    }

    // Needs a running process, since processId() is 0 otherwise and kill() would then signal the
    // test's own process group. True means that the process has ended and its name is free; how it
    // ended is for the caller to check.
    bool terminate()
    {
        QDBusServiceWatcher watcher(missivoService, QDBusConnection::sessionBus(),
                                    QDBusServiceWatcher::WatchForUnregistration);
        QSignalSpy gone(&watcher, &QDBusServiceWatcher::serviceUnregistered);
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(10000)) {
            return false;
        }
        // The bus may announce the lost name a little after the process has ended, so the end of
        // the process alone is not enough.
        return !missivoOnBus() || gone.wait(10000);
    }

    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

// Blocks until the service answers. True says that the call was accepted, not that the message was
// found; that comes out on standard output.
bool callShowMail(qint64 itemId)
{
    QDBusMessage call = QDBusMessage::createMethodCall(missivoService, QStringLiteral("/Missivo"),
                                                       QStringLiteral("org.vetra.missivo.missivo"),
                                                       QStringLiteral("showMail"));
    // The argument must be a qint64: D-Bus distinguishes integer sizes, and a plain int would go
    // out as another type.
    call << itemId;
    return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
}

int runCommand(const QStringList &args, QByteArray *out, QByteArray *err)
{
    QProcess process;
    process.start(missivoPath(), args);
    // A program that does not start, takes over ten seconds or crashes gives -1, which is none of
    // the exit codes expected here. The two output arrays are then left as they were.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    *out = process.readAllStandardOutput();
    *err = process.readAllStandardError();
    return process.exitCode();
}
} // namespace

class TestMissivo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void showsMessage_data();
    void showsMessage();
    void unknownMessage();
    void storeDown();
    void secondInstanceRefused();
    void windowRefusedWithoutDisplay();
    void commands_data();
    void commands();

private:
    DovraTestServer m_server;
    // The collection that test messages go to; -1 until initTestCase() has asked the store.
    qint64 m_inbox = -1;
};

void TestMissivo::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_inbox = m_server.inboxId();
    QVERIFY(m_inbox >= 0);
}

void TestMissivo::cleanupTestCase()
{
    m_server.stop();
}

void TestMissivo::showsMessage_data()
{
    QTest::addColumn<bool>("platformGiven");
    // The test runs offscreen; without a display and without a platform it must find that out itself.
    QTest::newRow("offscreen") << true;
    QTest::newRow("no display") << false;
}

void TestMissivo::showsMessage()
{
    QFETCH(bool, platformGiven);
    // Markup in the subject must come out character for character, neither interpreted nor
    // escaped.
    const QString subject = QStringLiteral("<b>Sale</b> & <a href=\"http://x.example\">more</a>");
    const QString from = QStringLiteral("Eve <eve@example.org>");
    const qint64 id = DovraTestServer::addMail(
        m_inbox, DovraTestServer::mail(subject, from),
        {QByteArray(Dovra::MessageFlags::Seen), QByteArray(Dovra::MessageFlags::Flagged)});
    QVERIFY(id >= 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removes the variables from the copy handed to the child. The test process keeps its own.
    if (!platformGiven) {
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    MissivoProcess missivo(env);
    QVERIFY(missivo.startService());
    QVERIFY(callShowMail(id));
    QCOMPARE(missivo.readLine(), QStringLiteral("Message %1").arg(id));
    QCOMPARE(missivo.readLine(), QStringLiteral("Subject: ") + subject);
    QCOMPARE(missivo.readLine(), QStringLiteral("From: ") + from);
    // The message was added with Seen before Flagged, so the expected line also fixes the order in
    // which flags are printed.
    QCOMPARE(missivo.readLine(), QStringLiteral("Flags: \\FLAGGED \\SEEN"));

    QVERIFY(missivo.terminate());
    // terminate() sends SIGTERM. The service must handle it and leave with code 0, not die from
    // the signal.
    QCOMPARE(missivo.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(missivo.process().exitCode(), 0);
}

void TestMissivo::unknownMessage()
{
    MissivoProcess missivo;
    QVERIFY(missivo.startService());
    // The call itself succeeds even for an unknown id; the refusal follows as a line of output.
    QVERIFY(callShowMail(4242424));
    QCOMPARE(missivo.readLine(),
             QStringLiteral("Cannot show message 4242424: there is no such message in the mail store"));
    QVERIFY(missivo.terminate());
    QCOMPARE(missivo.process().exitCode(), 0);
}

void TestMissivo::storeDown()
{
    // The store must be down before the service starts, and up again at the end, because the later
    // tests add mail to it.
    QVERIFY(m_server.stop());
    MissivoProcess missivo;
    QVERIFY(missivo.startService());
    // Answered at once even so; the trouble is told afterwards.
    QVERIFY(callShowMail(3));
    const QString line = missivo.readLine();
    // Checks the start and the reason separately, which leaves the rest of the wording free.
    QVERIFY2(line.startsWith(QStringLiteral("Cannot show message 3: ")), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("not running")), qPrintable(line));
    QVERIFY(missivo.terminate());
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestMissivo::secondInstanceRefused()
{
    MissivoProcess first;
    QVERIFY(first.startService());
    QByteArray out;
    QByteArray err;
    // The first service holds the bus name, so the second must give up by itself with code 1. If
    // it kept running, runCommand() would return -1 after ten seconds.
    QCOMPARE(runCommand({QStringLiteral("serve")}, &out, &err), 1);
    QVERIFY2(err.contains("another mail client already runs in this session"), err.constData());
    // The first one is untouched.
    QVERIFY(missivoOnBus());
    QVERIFY(first.terminate());
}

// Without a display the service prints messages; asked for its window it says no, and keeps serving.
void TestMissivo::windowRefusedWithoutDisplay()
{
    const qint64 id = DovraTestServer::addMail(m_inbox, DovraTestServer::mail(QStringLiteral("still shown")));
    QVERIFY(id >= 0);
    MissivoProcess missivo;
    QVERIFY(missivo.startService());
    // Calls the bus directly because the name of the error matters, and callShowMail() would
    // reduce the reply to true or false.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        missivoService, QStringLiteral("/Missivo"), QStringLiteral("org.vetra.missivo.missivo"),
        QStringLiteral("showWindow")));
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.NotSupported"));
    // A message shown after the refusal proves that the service is still at work.
    QVERIFY(callShowMail(id));
    QCOMPARE(missivo.readLine(), QStringLiteral("Message %1").arg(id));
    QVERIFY(missivo.terminate());
    QCOMPARE(missivo.process().exitCode(), 0);
}

void TestMissivo::commands_data()
{
    // The last two columns are pieces that must occur in the output; an empty one matches
    // anything. Code 2 goes with wrong usage and 1 with a correct command that cannot be carried
    // out.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("stdoutPart");
    QTest::addColumn<QByteArray>("stderrPart");

    QTest::newRow("help") << QStringList{QStringLiteral("help")} << 0 << QByteArray("serve") << QByteArray();
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << QByteArray("help")
                            << QByteArray();
    // Bare, it lists its commands instead of serving silently.
    QTest::newRow("no command") << QStringList{} << 2 << QByteArray() << QByteArray("schedule");
    QTest::newRow("serve --help") << QStringList{QStringLiteral("serve"), QStringLiteral("--help")} << 0
                                  << QByteArray("Usage: missivo serve") << QByteArray();
    QTest::newRow("snooze --help") << QStringList{QStringLiteral("snooze"), QStringLiteral("--help")} << 0
                                   << QByteArray("next-week") << QByteArray();
    QTest::newRow("wake -h") << QStringList{QStringLiteral("wake"), QStringLiteral("-h")} << 0
                             << QByteArray("Usage: missivo wake ITEM") << QByteArray();
    QTest::newRow("unsnooze --help") << QStringList{QStringLiteral("unsnooze"), QStringLiteral("--help")} << 0
                                     << QByteArray("Usage: missivo unsnooze ITEM") << QByteArray();
    QTest::newRow("schedule --help") << QStringList{QStringLiteral("schedule"), QStringLiteral("--help")} << 0
                                     << QByteArray("Usage: missivo schedule") << QByteArray();
    QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")} << 2 << QByteArray()
                                     << QByteArray("unknown command \"frobnicate\"");
    QTest::newRow("service with arguments") << QStringList{QStringLiteral("serve"), QStringLiteral("extra")}
                                            << 2 << QByteArray() << QByteArray("takes no arguments");
    QTest::newRow("help names the window")
        << QStringList{QStringLiteral("help")} << 0 << QByteArray("window ") << QByteArray();
    QTest::newRow("window --help") << QStringList{QStringLiteral("window"), QStringLiteral("--help")} << 0
                                   << QByteArray("Usage: missivo window") << QByteArray();
    QTest::newRow("window with arguments") << QStringList{QStringLiteral("window"), QStringLiteral("42")} << 2
                                           << QByteArray() << QByteArray("takes no arguments");
    // The tests run offscreen: there is nothing to show a window on, and no service is started.
    QTest::newRow("window without a display") << QStringList{QStringLiteral("window")} << 1 << QByteArray()
                                              << QByteArray("no display to show the window on");
}

void TestMissivo::commands()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, stdoutPart);
    QFETCH(QByteArray, stderrPart);
    QByteArray out;
    QByteArray err;
    QCOMPARE(runCommand(args, &out, &err), exitCode);
    QVERIFY2(out.contains(stdoutPart), out.constData());
    QVERIFY2(err.contains(stderrPart), err.constData());
    // Help goes to standard output alone; a usage error says nothing there.
    QVERIFY2(exitCode == 0 ? err.isEmpty() : out.isEmpty(), QByteArray(out + err).constData());
    // None of these commands may leave a service behind. The check would also catch one left over
    // from an earlier test.
    QVERIFY(!missivoOnBus());
}

QTEST_GUILESS_MAIN(TestMissivo)
#include "tst_missivo.moc"
