// The agent driven by gdbus, the command-line client a user's script would use: calls, their
// printed answers, the introspection it shows, and the signal as gdbus monitor prints it.

#include "common/snoozeagentutil.h"
#include "tests/support/agenttestutil.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/lullkeeperprocess.h"
#include "tests/support/recordingnotificationserver.h"

#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>

// Runs the gdbus command-line client as a child process against a live agent and compares what it
// prints, character by character where the whole answer is known. call() builds the argument list,
// gdbus() runs it and turns a failed run into a marked string, and printed() with block() rebuild
// the list text the agent should give. The test functions run in the order they are declared and
// share one store, one notification recorder and one agent. A test must therefore leave the
// schedule empty and the agent enabled, since the next one starts from "No mail".
class TestPeerGdbus : public QObject
{
    Q_OBJECT

private:
    DovraTestServer m_server;
    RecordingNotificationServer m_notifications;
    LullkeeperProcess m_agent;
    // Holds -1 until startStore() fills it in through the pointer; new mails are added to this
    // collection.
    qint64 m_inbox = -1;
    // Counts the runs that ended, failed ones included. A run that timed out is not counted, nor
    // is the monitor process, which does not go through gdbus().
    int m_calls = 0;
    bool m_failed = false;

    // One gdbus run; its standard output, or the error text with a marker when it failed.
    QString gdbus(const QStringList &args)
    {
        QProcess process;
        process.start(QStringLiteral("gdbus"), args);
        // This is also false when the program could not be started, so both cases give the same
        // marker. A process still running after 30 seconds is killed when the QProcess goes out of
        // scope.
        if (!process.waitForFinished(30000))
            return QStringLiteral("<gdbus did not finish>");
        ++m_calls;
        // gdbus reports a D-Bus error through a non-zero exit code and its standard error. Keeping
        // that text in the marker lets scriptMistakes() look for the error's name.
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QStringLiteral("<gdbus failed: %1>")
                .arg(QString::fromUtf8(process.readAllStandardError()));
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    QString call(const QString &method, const QStringList &args = {})
    {
        // The caller's arguments go last, after the method name, so a leading "--" among them ends
        // option parsing just before the values. With {"5"} for wakeUpNow the command ends in
        // ".wakeUpNow 5".
        return gdbus(QStringList{QStringLiteral("call"), QStringLiteral("--session"),
                                 QStringLiteral("--dest"), SnoozeAgentUtil::snoozeAgentServiceName(),
                                 QStringLiteral("--object-path"), LullkeeperProcess::objectPath(),
                                 QStringLiteral("--method"),
                                 LullkeeperProcess::interfaceName() + QLatin1Char('.') + method}
                     << args);
    }

    // The schedule's text as gdbus prints a string reply: single quotes, line feeds as \n.
    static QString printed(const QString &text)
    {
        // The reply is a tuple of one string, hence the comma before the bracket: a, line feed, b
        // becomes ('a\nb',) and then a real line feed. Only line feeds are replaced, so the text
        // must hold no quote or backslash, which gdbus prints differently.
        return QStringLiteral("('%1',)\n")
            .arg(QString(text).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
    }

    static QString block(const QString &from, qint64 id, const QString &subject, qint64 wakeUp)
    {
        const QString stars(40, QLatin1Char('*'));
        // No line feed follows the opening stars, so the first line is 40 stars and then "From :"
        // with the sender. Subject and date go in with one arg() call, so a "%4" inside a subject
        // stays as it is. The date is in UTC, whatever the zone of the machine.
        return stars +
               QStringLiteral("From :%1\nitemId :%2\nSubject :%3\nWakeUpDateTime :%4\n")
                   .arg(from)
                   .arg(id)
                   .arg(subject, QDateTime::fromSecsSinceEpoch(wakeUp, Qt::UTC).toString(Qt::TextDate)) +
               stars + QLatin1Char('\n');
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips the test functions too, but cleanupTestCase() still runs.
        if (QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty())
            QSKIP("gdbus is not installed (Debian package libglib2.0-bin, which scripts/bootstrap installs)");
        QString error;
        // Store and notification server come up before the agent, so that it finds both when it
        // starts.
        QVERIFY2(AgentTestUtil::startStore(m_server, m_notifications, &m_inbox, &error), qPrintable(error));
        QVERIFY(m_agent.start());
    }

    // Runs after each test function and data row, while that result can still be read. The flag is
    // never reset, so one failure is remembered to the end.
    void cleanup() { m_failed = m_failed || QTest::currentTestFailed(); }

    void cleanupTestCase()
    {
        // Also reached when initTestCase() skipped or failed before the agent ran; there is
        // nothing to stop then.
        if (!m_agent.isRunning())
            return;
        QVERIFY(m_agent.answers());
        QVERIFY2(m_agent.stop(), "the agent did not end cleanly");
        if (m_failed)
            return;
        printf("peers: %d gdbus runs against the agent, each answer as a script reads it\n", m_calls);
        // Standard output is buffered when it goes to a pipe or file; the flush writes the line
        // now rather than at exit.
        fflush(stdout);
    }

    // What gdbus introspect shows a script writer: the methods with their argument names and types.
    void introspection()
    {
        const QString text = gdbus({QStringLiteral("introspect"), QStringLiteral("--session"),
                                    QStringLiteral("--dest"), SnoozeAgentUtil::snoozeAgentServiceName(),
                                    QStringLiteral("--object-path"), LullkeeperProcess::objectPath()});
        const int start = text.indexOf(QStringLiteral("interface org.freedesktop.Dovra.SnoozeAgent {"));
        QVERIFY2(start >= 0, qPrintable(text));
        // Cuts out this one interface, up to its closing "};", so that a match in another
        // interface of the same object does not count.
        const QString part = text.mid(start, text.indexOf(QStringLiteral("};"), start) - start);
        // The spacing is part of the match. gdbus indents a method by 6 columns and lines up
        // further arguments under the first: 6 plus the 11 characters of "snoozeItem(" gives the
        // 17 spaces. The name arg_0 is what gdbus prints for an argument the agent's description
        // leaves unnamed.
        for (const char *line : {"setEnableAgent(in  b arg_0);", "enabledAgent(out b arg_0);",
                                 "printDebugInfo(out s arg_0);", "reload();",
                                 "snoozeItem(in  x itemId,\n                 in  x wakeUpDateTime,\n"
                                 "                 in  s subject,\n                 in  s from);",
                                 "cancelSnooze(in  x itemId);", "wakeUpNow(in  x itemId);",
                                 "signals:\n      needUpdateConfigDialogBox();"})
            QVERIFY2(part.contains(QLatin1String(line)),
                     qPrintable(QStringLiteral("%1\nnot in\n%2").arg(line, part)));
    }

    void snoozeListAndWake()
    {
        QCOMPARE(call(QStringLiteral("enabledAgent")), QStringLiteral("(true,)\n"));
        QCOMPARE(call(QStringLiteral("printDebugInfo")), QStringLiteral("('No mail',)\n"));

        const qint64 first =
            DovraTestServer::addMail(m_inbox, DovraTestServer::mail(QStringLiteral("Quarterly report")));
        const qint64 second =
            DovraTestServer::addMail(m_inbox, DovraTestServer::mail(QStringLiteral("Lunch")));
        QVERIFY(first > 0 && second > 0);
        // A day ahead, so neither snooze falls due during the test; what wakes here wakes because
        // it was asked to.
        const qint64 early = QDateTime::currentDateTimeUtc().addDays(1).toSecsSinceEpoch();
        const qint64 late = early + 3600;
        // Plain words as a shell passes them; gdbus takes what does not parse as a value for a string.
        QCOMPARE(
            call(QStringLiteral("snoozeItem"), {QString::number(second), QString::number(late),
                                                QStringLiteral("Lunch"), QStringLiteral("chef@example.org")}),
            QStringLiteral("()\n"));
        // The earlier wake-up is handed in second, so the order compared below cannot be the order
        // of the calls.
        QCOMPARE(call(QStringLiteral("snoozeItem"),
                      {QString::number(first), QString::number(early), QStringLiteral("Quarterly report"),
                       QStringLiteral("boss@example.org")}),
                 QStringLiteral("()\n"));
        // Earliest first, the blocks one empty line apart.
        QCOMPARE(call(QStringLiteral("printDebugInfo")),
                 printed(block(QStringLiteral("boss@example.org"), first, QStringLiteral("Quarterly report"),
                               early) +
                         QLatin1Char('\n') +
                         block(QStringLiteral("chef@example.org"), second, QStringLiteral("Lunch"), late)));

        // gdbus monitor prints the signal as a script watching the agent sees it.
        QProcess monitor;
        // Started directly because the monitor does not end by itself; gdbus() would wait its full
        // 30 seconds.
        monitor.start(QStringLiteral("gdbus"),
                      {QStringLiteral("monitor"), QStringLiteral("--session"), QStringLiteral("--dest"),
                       SnoozeAgentUtil::snoozeAgentServiceName(), QStringLiteral("--object-path"),
                       LullkeeperProcess::objectPath()});
        QVERIFY(monitor.waitForStarted(10000));
        // Each read empties the process's buffer, so the polls below append to this. A line that
        // arrives in two pieces is still found, and earlier output stays available for counting.
        QByteArray seen;
        // It says so once its match rules are in place.
        QTRY_VERIFY_WITH_TIMEOUT((seen += monitor.readAllStandardOutput()).contains("Monitoring signals"),
                                 10000);

        // Must come after the monitor is ready: a signal sent before it listens is not repeated.
        QCOMPARE(call(QStringLiteral("wakeUpNow"), {QString::number(first)}), QStringLiteral("()\n"));
        // The call can return before the notification arrives. The retry runs the event loop,
        // which the blocking wait in gdbus() does not.
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.count(), 1, 10000);
        QCOMPARE(m_notifications.last().summary, QStringLiteral("Snoozed message is back"));
        QCOMPARE(m_notifications.last().body, QStringLiteral("Quarterly report\nFrom: boss@example.org"));
        const QByteArray signalLine =
            "/SnoozeAgent: org.freedesktop.Dovra.SnoozeAgent.needUpdateConfigDialogBox ()";
        QTRY_VERIFY_WITH_TIMEOUT((seen += monitor.readAllStandardOutput()).contains(signalLine), 10000);
        // Compared once, without a retry: by the time the signal is seen, the woken item has to be
        // out of the list.
        QCOMPARE(call(QStringLiteral("printDebugInfo")),
                 printed(block(QStringLiteral("chef@example.org"), second, QStringLiteral("Lunch"), late)));

        // Unsnoozed silently: one more signal, no notification.
        QCOMPARE(call(QStringLiteral("cancelSnooze"), {QString::number(second)}), QStringLiteral("()\n"));
        // Counts over the monitor's whole output: one signal from wakeUpNow and one from
        // cancelSnooze make 2.
        QTRY_COMPARE_WITH_TIMEOUT(int((seen += monitor.readAllStandardOutput()).count(signalLine)), 2, 10000);
        QCOMPARE(call(QStringLiteral("printDebugInfo")), QStringLiteral("('No mail',)\n"));
        // Still the single notification of the wake-up above.
        QCOMPARE(m_notifications.count(), 1);
        monitor.terminate();
        monitor.waitForFinished(5000);
    }

    void settingAndReload()
    {
        QCOMPARE(call(QStringLiteral("setEnableAgent"), {QStringLiteral("false")}), QStringLiteral("()\n"));
        QCOMPARE(call(QStringLiteral("enabledAgent")), QStringLiteral("(false,)\n"));
        QCOMPARE(call(QStringLiteral("reload")), QStringLiteral("()\n"));
        // Switched back on, as the agent is shared with the tests that follow.
        QCOMPARE(call(QStringLiteral("setEnableAgent"), {QStringLiteral("true")}), QStringLiteral("()\n"));
        QCOMPARE(call(QStringLiteral("enabledAgent")), QStringLiteral("(true,)\n"));
    }

    // Mistakes a script makes get gdbus's own errors or the agent's plain answer, never a dead agent.
    void scriptMistakes_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("answer"); // empty: gdbus reports a failure
        QTest::addColumn<QString>("error");  // what that failure names

        QTest::newRow("unknown item woken") << "wakeUpNow" << QStringList{"987654"} << "()\n"
                                            << "";
        QTest::newRow("unknown item unsnoozed") << "cancelSnooze" << QStringList{"987654"} << "()\n"
                                                << "";
        // A negative number needs "--" in front, or gdbus takes it for an option. -1 names no
        // message: answered plainly, nothing recorded. A snooze that cannot be kept is refused,
        // not acknowledged and lost.
        QTest::newRow("item -1 snoozed") << "snoozeItem" << QStringList{"--", "-1", "0", "s", "f"} << "()\n"
                                         << "";
        // This is the lowest 64-bit value, so gdbus still accepts it as an argument of type x and
        // the refusal comes from the agent.
        QTest::newRow("wake-up time out of range")
            << "snoozeItem" << QStringList{"--", "5", "-9223372036854775808", "s", "f"} << ""
            << "org.freedesktop.DBus.Error.InvalidArgs: The wake-up time";
        QTest::newRow("unknown method") << "snoozeEverything" << QStringList{} << ""
                                        << "org.freedesktop.DBus.Error.UnknownMethod";
    }

    void scriptMistakes()
    {
        QFETCH(QString, method);
        QFETCH(QStringList, args);
        QFETCH(QString, answer);
        QFETCH(QString, error);
        const QString out = call(method, args);
        // An empty string can stand for failure because a successful call prints at least "()".
        if (answer.isEmpty()) {
            QVERIFY2(out.startsWith(QLatin1String("<gdbus failed")), qPrintable(out));
            QVERIFY2(out.contains(error), qPrintable(out));
        } else {
            QCOMPARE(out, answer);
        }
        // Whatever the row sent, nothing may stay in the schedule, or the next row would start
        // from a different list.
        QTRY_COMPARE(call(QStringLiteral("printDebugInfo")), QStringLiteral("('No mail',)\n"));
        // A refused or failed call must leave the agent able to reply.
        QVERIFY(m_agent.answers());
    }
};

QTEST_GUILESS_MAIN(TestPeerGdbus)
#include "tst_peergdbus.moc"
