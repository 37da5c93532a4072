// The mail client cannot be started, or can be reached only because it already runs: this test runs
// on a bus of its own whose service folder it controls, so that the build's activatable mail client
// is out of reach.

#include "common/showmessagejob.h"
#include "tests/support/logcapture.h"
#include "tests/support/storetestutil.h"
#include "tests/support/threadedmissivo.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Starts a private dbus-daemon, makes it the process's session bus and runs ShowMessageJob on it
// under different service files. initTestCase() has to come first, since it writes the bus
// configuration and sets the address before anything connects. Each data row then rewrites the
// service file and reloads the bus before its job starts, so no row inherits what the one before
// could activate. The outcome is read from the job's result signal and error, the captured log and
// the mails the in-process client recorded.
const QString missivoService = QStringLiteral("org.vetra.missivo");
}

class TestShowMessageJobNoStart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cannotStart_data();
    void cannotStart();
    void runningWithoutActivation_data();
    void runningWithoutActivation();

private:
    bool writeServiceFile(const QString &exec);
    bool reloadBusConfiguration();

    // Declared before m_daemon and so destroyed after it: the folder outlives the daemon that
    // reads it.
    QTemporaryDir m_dir;
    QProcess m_daemon;
};

void TestShowMessageJobNoStart::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("services"))));
    // The start timeout is in milliseconds. It bounds the row whose program sleeps for 30 seconds
    // without taking the name: the bus gives up after 1.5 seconds.
    const QByteArray config =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
        "<servicedir>" +
        m_dir.filePath(QStringLiteral("services")).toUtf8() +
        "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
        "<limit name=\"service_start_timeout\">1500</limit></busconfig>\n";
    QFile file(m_dir.filePath(QStringLiteral("bus.conf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(config), qint64(config.size()));
    // Closing flushes the configuration to disk before the daemon reads it.
    file.close();

    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With --nofork the daemon stays this QProcess's own child, so cleanupTestCase() can terminate
    // it. Its error output is forwarded, which leaves only the printed address to read from
    // standard output.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=%1").arg(file.fileName()),
                    QStringLiteral("--print-address"), QStringLiteral("--nofork")});
    QVERIFY(m_daemon.waitForStarted(10000));
    QByteArray address;
    // The address can arrive in pieces, so reading goes on until its newline, or until the daemon
    // ends or is silent for ten seconds.
    while (!address.contains('\n') && m_daemon.waitForReadyRead(10000)) {
        address += m_daemon.readAllStandardOutput();
    }
    address = address.trimmed();
    QVERIFY(!address.isEmpty());
    // The process has not touched the session bus yet, so its first use connects here.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(missivoService));

    // cannotStart() looks for a debug message, so debug output has to be on for this category.
    QLoggingCategory::setFilterRules(QStringLiteral("org.vetra.pim.snoozeagent.debug=true"));
}

void TestShowMessageJobNoStart::cleanupTestCase()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
}

// An empty exec leaves no service file at all, which makes the name unknown to the bus.
bool TestShowMessageJobNoStart::writeServiceFile(const QString &exec)
{
    const QString path = m_dir.filePath(QStringLiteral("services/org.vetra.missivo.service"));
    QFile::remove(path);
    if (exec.isEmpty()) {
        return true;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // The file is closed when it goes out of scope, so a reload after the return finds it
    // complete.
    file.write("[D-BUS Service]\nName=org.vetra.missivo\nExec=" + exec.toUtf8() + "\n");
    return true;
}

bool TestShowMessageJobNoStart::reloadBusConfiguration()
{
    // The call blocks until the daemon replies, so a job started afterwards meets the new service
    // folder.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig")));
    return reply.type() == QDBusMessage::ReplyMessage;
}

void TestShowMessageJobNoStart::cannotStart_data()
{
    QTest::addColumn<QString>("exec");
    QTest::newRow("not installed") << QString();
    QTest::newRow("program exits at once") << QStringLiteral("/bin/false");
    QTest::newRow("program missing") << m_dir.filePath(QStringLiteral("no-such-missivo"));
    // Runs, but never takes the name.
    QTest::newRow("program never answers") << QStringLiteral("/bin/sleep 30");
}

void TestShowMessageJobNoStart::cannotStart()
{
    QFETCH(QString, exec);
    QVERIFY(writeServiceFile(exec));
    QVERIFY(reloadBusConfiguration());

    LogCapture log(QStringLiteral("org.vetra.pim.snoozeagent"));
    auto *job = new ShowMessageJob(12);
    QPointer<ShowMessageJob> pointer(job);
    // Connected before start(), because the result is expected from inside that call.
    QSignalSpy result(job, &VJob::result);
    int error = -1;
    QString errorText;
    // The error is copied while the job still exists, as the job deletes itself afterwards.
    connect(job, &VJob::result, job, [&](VJob *j) {
        error = j->error();
        errorText = j->errorText();
    });
    job->start();
    QCOMPARE(result.count(), 1);
    QCOMPARE(error, 100);
    QCOMPARE(errorText, QStringLiteral("Unable to start Missivo application."));
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Can not start missivo")));
    // showMail was not tried after the failed start.
    QCOMPARE(log.count(QtWarningMsg), 0);
    // The deletion needs the event loop to run. The count is compared again after that, so a
    // second result sent meanwhile would be noticed.
    QVERIFY(QTest::qWaitFor([&pointer]() { return pointer.isNull(); }, 5000));
    QCOMPARE(result.count(), 1);
}

void TestShowMessageJobNoStart::runningWithoutActivation_data()
{
    QTest::addColumn<QString>("exec");
    // Started by hand, from a build tree or by another launcher: the bus knows no file for it.
    QTest::newRow("no activation file") << QString();
    // The file names a program that could not take over; the running client answers all the same.
    QTest::newRow("activation file of a broken program") << QStringLiteral("/bin/false");
}

void TestShowMessageJobNoStart::runningWithoutActivation()
{
    QFETCH(QString, exec);
    QVERIFY(writeServiceFile(exec));
    QVERIFY(reloadBusConfiguration());
    ThreadedMissivo missivo;
    // The client must own its name before the job starts. In the /bin/false row an attempt to
    // activate it would fail.
    QVERIFY(missivo.start());
    QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(missivoService));

    LogCapture log(QStringLiteral("org.vetra.pim.snoozeagent"));
    auto *job = new ShowMessageJob(31);
    QPointer<ShowMessageJob> pointer(job);
    QSignalSpy result(job, &VJob::result);
    int error = -1;
    connect(job, &VJob::result, job, [&error](VJob *j) { error = j->error(); });
    job->start();
    QCOMPARE(result.count(), 1);
    QCOMPARE(error, 0);
    QCOMPARE(missivo.shownMails(), QList<qint64>{31});
    QVERIFY(!log.contains(QtDebugMsg, QStringLiteral("Can not start missivo")));
    QCOMPARE(log.count(QtWarningMsg), 0);
    QVERIFY(QTest::qWaitFor([&pointer]() { return pointer.isNull(); }, 5000));

    // Once it has gone, the bus is asked again, and a client it cannot start is an error once more.
    missivo.stop();
    // Until the bus has dropped the name, the next job could still find a running client.
    QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(missivoService));
    QVERIFY(writeServiceFile(QString()));
    QVERIFY(reloadBusConfiguration());
    auto *again = new ShowMessageJob(32);
    connect(again, &VJob::result, again, [&error](VJob *j) { error = j->error(); });
    again->start();
    // The first job left 0 here, so 100 can only come from the second one, and only if it reported
    // inside start().
    QCOMPARE(error, 100);
}

// No window is needed, just an application object whose event loop serves D-Bus and the deferred
// deletion.
QTEST_GUILESS_MAIN(TestShowMessageJobNoStart)
#include "tst_showmessagejobnostart.moc"
