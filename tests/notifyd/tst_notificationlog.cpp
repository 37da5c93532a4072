/*
 * Runs the notification server inside the test process and talks to it over the session bus, so
 * that calls, replies and signals cross D-Bus as they would for a real client. Three tests hold
 * the server object themselves and compare its records and signals with what was sent; the last
 * starts the built program instead and checks what it prints and logs. They share the bus name
 * from serviceName(), so each test needs that name free when it starts.
 */
#include "notifyd/notificationlog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
// The C++ types of the streamed arguments set the D-Bus signature, here susssasa{sv}i, so
// replacesId must stay unsigned and expireTimeout signed. Actions come in pairs of key and label:
// "1" is the key and "Show" the label.
QDBusMessage notifyCall(uint replacesId, const QString &summary, int expireTimeout)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        NotificationLog::serviceName(), NotificationLog::objectPath(),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QStringLiteral("Tester") << replacesId << QStringLiteral("icon") << summary
         << QStringLiteral("line one\nline two") << QStringList{QStringLiteral("1"), QStringLiteral("Show")}
         << QVariantMap{} << expireTimeout;
    return call;
}

// Blocking would starve the server, which answers from this very thread: go through the loop.
QDBusMessage callThroughLoop(const QDBusMessage &call)
{
    // Returns at once; the 10000 ms limit turns a missing reply into an error message.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 10000);
    QDBusPendingCallWatcher watcher(pending);
    QSignalSpy done(&watcher, &QDBusPendingCallWatcher::finished);
    // A call that failed straight away, for example without a bus connection, is already finished
    // and needs no wait.
    if (!watcher.isFinished()) {
        done.wait(10000);
    }
    // Still unfinished, this gives an invalid message, and a refused call gives an error message,
    // so callers compare the type with ReplyMessage.
    return watcher.reply();
}
} // namespace

// Our stand-in notification server, as the agent and the demo see it over the bus.
class TestNotificationLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void recordsWhatCrossesTheBus();
    void closesOnRequestAndOnExpiry();
    void aSecondServerIsRefused();
    void programPrintsAndLogs();
};

void TestNotificationLog::recordsWhatCrossesTheBus()
{
    NotificationLog server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QSignalSpy notified(&server, &NotificationLog::notified);

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QDBusMessage reply = callThroughLoop(notifyCall(0, QStringLiteral("first"), 0));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const uint first = reply.arguments().value(0).toUInt();
    reply = callThroughLoop(notifyCall(0, QStringLiteral("second"), 0));
    const uint second = reply.arguments().value(0).toUInt();
    // Zero is never a valid number in a reply; it is also what toUInt() gives when the reply
    // carries no number.
    QVERIFY(first != 0);
    QVERIFY(second != first);
    // Replacing an open notification keeps its number.
    reply = callThroughLoop(notifyCall(first, QStringLiteral("first again"), 0));
    QCOMPARE(reply.arguments().value(0).toUInt(), first);

    // A replacement counts as a notification of its own: three calls, two numbers, three entries.
    QCOMPARE(notified.count(), 3);
    QCOMPARE(server.count(), 3);
    const QList<NotificationLog::Entry> entries = server.entries();
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(0).summary, QStringLiteral("first"));
    QCOMPARE(entries.at(0).appName, QStringLiteral("Tester"));
    QCOMPARE(entries.at(0).body, QStringLiteral("line one\nline two"));
    QCOMPARE(entries.at(0).actions, (QStringList{QStringLiteral("1"), QStringLiteral("Show")}));
    QVERIFY(entries.at(0).receivedMSecs >= before);
    QVERIFY(entries.at(0).receivedMSecs <= QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(server.last().summary, QStringLiteral("first again"));

    const QDBusMessage caps = callThroughLoop(QDBusMessage::createMethodCall(
        NotificationLog::serviceName(), NotificationLog::objectPath(),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities")));
    const QStringList capabilities = caps.arguments().value(0).toStringList();
    QVERIFY(capabilities.contains(QStringLiteral("actions")));
    // Without this capability, clients are to send the body as plain text.
    QVERIFY(!capabilities.contains(QStringLiteral("body-markup")));

    server.setKeepEntries(false);
    server.clear();
    callThroughLoop(notifyCall(0, QStringLiteral("unkept"), 0));
    // The count starts again from zero after clear(), and goes on counting, as last() goes on
    // updating, while no entries are kept.
    QCOMPARE(server.count(), 1);
    QVERIFY(server.entries().isEmpty());
    QCOMPARE(server.last().summary, QStringLiteral("unkept"));
}

void TestNotificationLog::closesOnRequestAndOnExpiry()
{
    NotificationLog server;
    // Applies to calls that pass -1 and leave the expiry to the server; a call with 0 never
    // expires. So "expiring" closes after about 50 ms while "kept" stays open for the request
    // below.
    server.setDefaultExpiry(50);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QSignalSpy closed(&server, &NotificationLog::NotificationClosed);

    const uint kept = callThroughLoop(notifyCall(0, QStringLiteral("kept"), 0)).arguments().value(0).toUInt();
    const uint expiring =
        callThroughLoop(notifyCall(0, QStringLiteral("expiring"), -1)).arguments().value(0).toUInt();
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(closed.at(0).at(0).toUInt(), expiring);
    QCOMPARE(closed.at(0).at(1).toUInt(), uint(NotificationLog::Expired));

    QDBusMessage close = QDBusMessage::createMethodCall(
        NotificationLog::serviceName(), NotificationLog::objectPath(),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("CloseNotification"));
    close << kept;
    QCOMPARE(callThroughLoop(close).type(), QDBusMessage::ReplyMessage);
    // Compared without waiting: the signal must be out by the time the reply has arrived.
    QCOMPARE(closed.count(), 2);
    QCOMPARE(closed.at(1).at(0).toUInt(), kept);
    QCOMPARE(closed.at(1).at(1).toUInt(), uint(NotificationLog::ClosedByCall));
    // A closed one closes only once.
    callThroughLoop(close);
    QCOMPARE(closed.count(), 2);
}

void TestNotificationLog::aSecondServerIsRefused()
{
    NotificationLog first;
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    NotificationLog second;
    // The first server must still be alive here, since it holds the name.
    QVERIFY(!second.start());
    QVERIFY2(second.errorString().contains(QStringLiteral("another notification server")),
             qPrintable(second.errorString()));
}

void TestNotificationLog::programPrintsAndLogs()
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("log.json"));
    QProcess program;
    // Under the common umask the log, which holds subjects and senders, is still the user's alone.
    const mode_t previousUmask = ::umask(022);
    // The child takes its umask at the fork inside start(), so the test's own can be restored
    // right after.
    program.start(QStringLiteral(LULL_BUILD_DIR "/bin/notify-log"), {QStringLiteral("--log"), logPath});
    ::umask(previousUmask);
    QVERIFY(program.waitForStarted());
    // A started process may not own its name yet, and a call sent too early would miss it.
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus()
                                 .interface()
                                 ->isServiceRegistered(NotificationLog::serviceName())
                                 .value(),
                             10000);
    const QDBusMessage reply = callThroughLoop(notifyCall(0, QStringLiteral("Snoozed message is back"), 0));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    // An unhandled SIGTERM would count as a crash, so this shows that the program catches it and
    // ends by itself.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    // Each body line is indented by four spaces, and actions show their label without the key.
    QVERIFY2(out.contains(QStringLiteral("from Tester: Snoozed message is back\n    line one\n    line two\n"
                                         "    actions: [Show]\n")),
             qPrintable(out));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(logPath).constData(), &st), 0);
    // Created with the usual 0666, the file would be 0644 under umask 022.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // This also proves that the line feed in the body is escaped; written raw, it would give three
    // parts.
    QCOMPARE(lines.size(), 2); // one line and the final line feed
    const QJsonObject entry = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(entry.value(QStringLiteral("summary")).toString(), QStringLiteral("Snoozed message is back"));
    QCOMPARE(entry.value(QStringLiteral("body")).toString(), QStringLiteral("line one\nline two"));
    QCOMPARE(entry.value(QStringLiteral("appName")).toString(), QStringLiteral("Tester"));
}

// Provides a QCoreApplication, whose event loop the bus calls need, without requiring a display.
QTEST_GUILESS_MAIN(TestNotificationLog)
#include "tst_notificationlog.moc"
