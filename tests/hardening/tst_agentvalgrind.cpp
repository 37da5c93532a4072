// One whole life of the lullkeeper program under valgrind's memcheck: start, snooze, wake-up with
// its notification and "Show mail", cancel, wake now, reload, disable and enable, SIGTERM. The
// program must end cleanly with no error in memcheck's report.

#include "common/snoozeagentutil.h"
#include "framework/vconfig.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/recordingmissivo.h"
#include "tests/support/recordingnotificationserver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

// Runs the agent as a child process under valgrind, while the store, the notification server and
// the mail program it talks to are started from the test. Everything is driven over D-Bus and
// observed from outside, through the configuration file, the recorders and the text of
// printDebugInfo. The steps build on each other: the notification counts and the number of
// scheduled records carry over from one to the next, so their order matters. Memcheck's log is
// read only after the agent has ended, when its summary has been written.
class TestAgentValgrind : public QObject
{
    Q_OBJECT

private:
    static QString configPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/lullkeeperrc");
    }

    static bool agentOnBus()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            SnoozeAgentUtil::snoozeAgentServiceName());
    }

    // Opens the configuration anew at each call, so that it can be polled while the agent writes
    // it. An entry that is not there yet reads as -1, hence the wait for a value above 0.
    static qint64 snoozeCollectionOnDisk()
    {
        const VConfig config(configPath());
        return config.group(QStringLiteral("General"))
            .readEntry(QStringLiteral("snoozeCollectionId"), qint64(-1));
    }

    // Under valgrind every answer is slow: the timeout is generous, the call still blocks.
    static QDBusMessage call(const QString &method, const QVariantList &args = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            SnoozeAgentUtil::snoozeAgentServiceName(), SnoozeAgentUtil::snoozeAgentPath(),
            SnoozeAgentUtil::snoozeAgentInterface(), method);
        message.setArguments(args);
        // QDBus::Block does not run this thread's event loop. Use it only for methods the agent
        // can answer without first hearing from a recorder in this process; otherwise both sides
        // wait until the timeout.
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 120000);
    }

    // Non-blocking, so that the recording servers of this process can answer the agent meanwhile.
    static QString debugInfo()
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            SnoozeAgentUtil::snoozeAgentServiceName(), SnoozeAgentUtil::snoozeAgentPath(),
            SnoozeAgentUtil::snoozeAgentInterface(), QStringLiteral("printDebugInfo"));
        QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message, 120000);
        // Ten seconds longer than the call's own timeout, so a lost answer normally ends as a
        // D-Bus error before this loop gives up.
        QDeadlineTimer deadline(130000);
        while (!pending.isFinished() && !deadline.hasExpired())
            QTest::qWait(20);
        const QDBusMessage reply = pending.reply();
        // The text for a failed call matches none of the answers waited for: it is not "No mail"
        // and holds no "itemId :". A polling check therefore tries again instead of passing by
        // mistake.
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                          : QStringLiteral("<error>");
    }

    // Returns without waiting and drops the reply, so a refused call goes unnoticed here. Follow
    // it with a wait for the effect of the call.
    static void send(const QString &method, const QVariantList &args)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            SnoozeAgentUtil::snoozeAgentServiceName(), SnoozeAgentUtil::snoozeAgentPath(),
            SnoozeAgentUtil::snoozeAgentInterface(), method);
        message.setArguments(args);
        QDBusConnection::sessionBus().asyncCall(message, 120000);
    }

private Q_SLOTS:
    void wholeLife()
    {
        const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
        QVERIFY2(!valgrind.isEmpty(), "valgrind is not installed (scripts/bootstrap installs it)");

        DovraTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        RecordingNotificationServer notifications;
        QVERIFY(notifications.start());
        RecordingMissivo missivo;
        QVERIFY(missivo.start());
        const qint64 inbox = server.inboxId();
        QVERIFY(inbox > 0);
        // Each mail has its own part: 0 wakes by its timer, 1 is cancelled, 2 is woken at once and
        // 3 stays snoozed to the end.
        QList<qint64> items;
        for (int i = 0; i < 4; ++i) {
            items.append(
                DovraTestServer::addMail(inbox, DovraTestServer::mail(QStringLiteral("mail %1").arg(i))));
            QVERIFY(items.last() > 0);
        }

        const QString log = QStandardPaths::writableLocation(QStandardPaths::TempLocation) +
                            QStringLiteral("/lullkeeper-memcheck.log");
        // A log left by an earlier run could otherwise supply the summary if valgrind wrote none
        // this time.
        QFile::remove(log);
        // Declared after the servers and so destroyed before them: when a check fails and returns
        // early, QProcess kills the child while the servers still exist.
        QProcess agent;
        agent.setProcessChannelMode(QProcess::ForwardedChannels);
        // Definite leaks count as errors, and any error turns the exit code into 1, so the exit
        // code checked at the end covers both. The separate log file keeps the report apart from
        // the agent's own output.
        agent.start(valgrind,
                    {QStringLiteral("--tool=memcheck"), QStringLiteral("--error-exitcode=1"),
                     QStringLiteral("--leak-check=full"), QStringLiteral("--errors-for-leak-kinds=definite"),
                     QStringLiteral("--track-origins=yes"), QStringLiteral("--num-callers=30"),

                     QStringLiteral("--log-file=") + log, QStringLiteral(LULL_BUILD_DIR "/bin/lullkeeper"),
                     QStringLiteral("--identifier"), QStringLiteral("lullkeeper")});
        QVERIFY(agent.waitForStarted(10000));
        // The second condition ends the wait as soon as the process dies, instead of after two
        // minutes; the next check then tells the two outcomes apart.
        QTRY_VERIFY_WITH_TIMEOUT(agentOnBus() || agent.state() != QProcess::Running, 120000);
        QVERIFY(agentOnBus());
        QTRY_VERIFY_WITH_TIMEOUT(snoozeCollectionOnDisk() > 0, 120000);

        // A wake-up a few seconds ahead: timer, wake-up job, notification, its action.
        const qint64 soon = QDateTime::currentDateTimeUtc().addSecs(3).toSecsSinceEpoch();
        QCOMPARE(call(QStringLiteral("snoozeItem"), {items[0], soon, QStringLiteral("Soon <b>back</b>"),
                                                     QStringLiteral("Ann <ann@example.org>")})
                     .type(),
                 QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(notifications.count(), 1, 120000);
        const RecordingNotificationServer::Notification shown = notifications.notifications().constFirst();
        QVERIFY2(shown.body.contains(QStringLiteral("Soon")), qPrintable(shown.body));
        // Actions come as pairs of key and label, so two strings make one action, and the string
        // at 0 is the key that invokeAction needs.
        QVERIFY(shown.actions.size() >= 2);
        notifications.invokeAction(shown.id, shown.actions.at(0));
        QTRY_COMPARE_WITH_TIMEOUT(missivo.shownMails(), QList<qint64>{items[0]}, 120000);
        // The first record must be gone before more are added, or it could be counted among the
        // three expected below.
        QTRY_COMPARE_WITH_TIMEOUT(debugInfo(), QStringLiteral("No mail"), 120000);

        // Far ahead: cancelled, woken at once, and kept across reload and disable/enable.
        const qint64 later = QDateTime::currentDateTimeUtc().addDays(2).toSecsSinceEpoch();
        for (int i = 1; i < 4; ++i)
            send(QStringLiteral("snoozeItem"),
                 {items[i], later + i, QStringLiteral("later %1").arg(i), QString()});
        QTRY_COMPARE_WITH_TIMEOUT(int(debugInfo().count(QStringLiteral("itemId :"))), 3, 120000);
        // Sent only once all three records are in the schedule, so that there is something to
        // cancel and to wake.
        send(QStringLiteral("cancelSnooze"), {items[1]});
        send(QStringLiteral("wakeUpNow"), {items[2]});
        QTRY_COMPARE_WITH_TIMEOUT(notifications.count(), 2, 120000);
        // The second notification is closed by the user; the first went with its action.
        notifications.closeNotification(notifications.notifications().at(1).id, 2);
        // Three records less the cancelled and the woken one leave mail 3. Both removals happen on
        // their own time, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(int(debugInfo().count(QStringLiteral("itemId :"))), 1, 120000);
        QCOMPARE(call(QStringLiteral("reload")).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(call(QStringLiteral("setEnableAgent"), {false}).type(), QDBusMessage::ReplyMessage);
        // Disabled, the schedule is kept, asleep.
        QVERIFY(debugInfo().contains(QStringLiteral("Subject :later 3\n")));
        QCOMPARE(call(QStringLiteral("setEnableAgent"), {true}).type(), QDBusMessage::ReplyMessage);
        // The line break in the text makes the match cover the end of the subject, so a subject
        // with anything after "later 3" would not pass.
        QVERIFY(debugInfo().contains(QStringLiteral("Subject :later 3\n")));
        // Calls the interface does not have are refused by the bus layer, not by the agent.
        QCOMPARE(call(QStringLiteral("snoozeItem"), {QStringLiteral("x")}).type(),
                 QDBusMessage::ErrorMessage);

        // Sends SIGTERM. The long wait that follows leaves time for the leak search memcheck makes
        // when the program ends.
        agent.terminate();
        QVERIFY(agent.waitForFinished(120000));
        QFile report(log);
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray text = report.readAll();
        const QRegularExpressionMatch summary =
            QRegularExpression(QStringLiteral("ERROR SUMMARY: (\\d+) errors from (\\d+) contexts"))
                .match(QString::fromUtf8(text));
        // With no summary the report is incomplete, so its last 4000 bytes are shown as the best
        // clue to what happened.
        QVERIFY2(summary.hasMatch(), text.right(4000).constData());
        // The report's own lines: which program ran, and what was left at its end.
        for (const QByteArray &line : text.split('\n')) {
            if (line.contains("Command:") || line.contains("in use at exit") || line.contains("lost:") ||
                line.contains("ERROR SUMMARY"))
                qInfo("%s", line.constData());
        }
        qInfo("valgrind memcheck, agent end to end: %s errors from %s contexts (exit code %d)",
              qPrintable(summary.captured(1)), qPrintable(summary.captured(2)), agent.exitCode());
        // Checked before the exit code, because a failure here prints the end of the report, while
        // an exit code of 1 would say only that something was wrong.
        QVERIFY2(summary.captured(1) == QLatin1String("0"), text.right(20000).constData());
        QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.exitCode(), 0);
        QVERIFY(server.stop());
    }
};

QTEST_GUILESS_MAIN(TestAgentValgrind)
#include "tst_agentvalgrind.moc"
