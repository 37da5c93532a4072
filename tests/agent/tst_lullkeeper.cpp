// The real lullkeeper program, driven over the test's bus as any client would drive it.

#include "common/snoozeagentutil.h"
#include "dovra/collection.h"
#include "dovra/collectioncreatejob.h"
#include "dovra/collectionfetchjob.h"
#include "dovra/item.h"
#include "dovra/itemfetchjob.h"
#include "dovra/messageflags.h"
#include "dovra/resourcebase.h"
#include "letterkit/snoozeagentaddress.h"
#include "letterkit/snoozeattribute.h"
#include "tests/support/agenttestutil.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/recordingnotificationserver.h"
#include "tests/support/storetestutil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <limits>

namespace {

const QString Interface = SnoozeAgentAddress::interfaceName();
const QString Path = SnoozeAgentAddress::objectPath();

// Collects the agent's D-Bus signal from any sender.
class SignalRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QDBusMessage> messages;

public Q_SLOTS:
    // A slot, because the bus connection is made with the string-based SLOT() form. It takes the
    // entire message so that a test can check path, interface and arguments as well as the count.
    void record(const QDBusMessage &message) { messages.append(message); }
};

// The agent's settings and its snoozed records share this file. The tests write or remove it only
// while no agent runs, since an agent reads it on start and writes to it itself.
QString configPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/lullkeeperrc");
}

// Seconds since the epoch, the unit snoozeItem takes. A day ahead is far enough that no wake-up
// falls due by itself during a test.
qint64 inADay()
{
    return QDateTime::currentDateTimeUtc().addDays(1).toSecsSinceEpoch();
}

} // namespace

// Runs the agent as a child process against one store and one notification recorder that serve the
// whole class. Around each test function, and each row of a data-driven one, init() starts a new
// agent without a settings file and cleanup() ends it, so tests share the store but no schedule.
// As cleanup() demands a clean exit, an agent that crashed in a test fails that test even when its
// own checks passed. Tests that need a prepared settings file stop the agent, write the file and
// start it again.
class TestLullkeeper : public QObject
{
    Q_OBJECT

private:
    DovraTestServer m_server;
    RecordingNotificationServer m_notifications;
    qint64 m_inbox = -1;
    QList<qint64> m_mails;
    // Null while no agent is meant to run; stopAgent() deletes the process object and resets this.
    QProcess *m_agent = nullptr;
    // Error output of the current agent only, gathered since its start; tests search it for log
    // messages.
    QByteArray m_agentOutput;

    bool agentOnBus() const
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            SnoozeAgentUtil::snoozeAgentServiceName());
    }

    bool startAgent()
    {
        // Emptied first, so that a message of the previous agent cannot satisfy a check on this
        // one.
        m_agentOutput.clear();
        m_agent = new QProcess(this);
        m_agent->setProcessChannelMode(QProcess::SeparateChannels);
        connect(m_agent, &QProcess::readyReadStandardError, this, [this] {
            const QByteArray chunk = m_agent->readAllStandardError();
            m_agentOutput += chunk;
            // Passed on, so the agent's messages appear in the test's own log too.
            fputs(chunk.constData(), stderr);
        });
        m_agent->start(QStringLiteral(LULL_BUILD_DIR "/bin/lullkeeper"),
                       {QStringLiteral("--identifier"), QStringLiteral("lullkeeper")});
        if (!m_agent->waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(15000);
        // Ends when the name appears, after 15 s, or early when the process has died. qWait()
        // keeps the event loop going, so error output is collected meanwhile.
        while (!agentOnBus() && !deadline.hasExpired() && m_agent->state() == QProcess::Running)
            QTest::qWait(10);
        // The name is taken in the constructor; a reply comes once the agent loop runs, which is
        // also when a SIGTERM starts to end it cleanly.
        return agentOnBus() && call(QStringLiteral("enabledAgent")).type() == QDBusMessage::ReplyMessage;
    }

    // SIGTERM; true when the agent was still there and ended cleanly with status 0.
    bool stopAgent()
    {
        // Nothing to stop counts as clean: a test that stopped the agent itself does not fail in
        // cleanup().
        if (!m_agent)
            return true;
        // Noted before SIGTERM is sent, because an agent that had already quit with status 0 would
        // look just like a clean ending afterwards.
        const bool wasRunning = m_agent->state() == QProcess::Running;
        // A notification still shown when the agent ends is never freed; dismiss them first, and
        // let a call make the round trip behind the close notices.
        const auto shown = m_notifications.notifications();
        // Walks a copy of the list, since closing a notification may change the recorder's own.
        for (const auto &n : shown)
            m_notifications.closeNotification(n.id, RecordingNotificationServer::Dismissed);
        if (wasRunning && !shown.isEmpty())
            debugInfo();
        m_notifications.clear();
        m_agent->terminate();
        const bool ended = m_agent->waitForFinished(15000);
        const bool clean =
            wasRunning && ended && m_agent->exitStatus() == QProcess::NormalExit && m_agent->exitCode() == 0;
        // An agent still running 15 s after SIGTERM is killed, so that it cannot hold the bus name
        // when the next one starts.
        if (!ended)
            m_agent->kill(), m_agent->waitForFinished(5000);
        delete m_agent;
        m_agent = nullptr;
        // The process can be gone before the bus drops its name; without this wait startAgent()
        // could take the old registration for the new agent.
        QDeadlineTimer deadline(5000);
        while (agentOnBus() && !deadline.hasExpired())
            QTest::qWait(10);
        return clean;
    }

    // Blocks for up to 30 s without running Qt's event loop, so output the agent writes meanwhile
    // is gathered by a later wait. The interface may be empty, which leaves the match to the
    // method name.
    QDBusMessage call(const QString &method, const QVariantList &args = {},
                      const QString &interface = Interface)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(SnoozeAgentUtil::snoozeAgentServiceName(), Path,
                                                              interface, method);
        message.setArguments(args);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 30000);
    }

    QString debugInfo()
    {
        const QDBusMessage reply = call(QStringLiteral("printDebugInfo"));
        // The marker matches neither "No mail" nor a "Subject :" text, so a failed call does not
        // pass for a schedule.
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                          : QStringLiteral("<error>");
    }

    qint64 newMail(const QString &subject)
    {
        const qint64 id = DovraTestServer::addMail(m_inbox, DovraTestServer::mail(subject));
        m_mails << id;
        return id;
    }

    // A message left snoozed in the store would be put back into the next test's schedule.
    void deleteMails()
    {
        for (const qint64 id : std::as_const(m_mails))
            m_server.dovractl({QStringLiteral("delete"), QString::number(id)});
        m_mails.clear();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(AgentTestUtil::startStore(m_server, m_notifications, &m_inbox, &error), qPrintable(error));
        Letterkit::SnoozeAttribute::registerType();
        qDBusRegisterMetaType<QList<qlonglong>>();
    }

    void init()
    {
        // Removed before the start, so each agent begins with default settings and no records.
        QFile::remove(configPath());
        m_notifications.clear();
        QVERIFY(startAgent());
    }

    void cleanup()
    {
        // The agent goes first, so it does not react to the deletions, and injected faults are
        // cleared before the delete commands need the store.
        QVERIFY2(stopAgent(), "the agent did not end cleanly");
        m_server.resetFaults();
        deleteMails();
    }

    void introspection()
    {
        QDBusMessage reply =
            call(QStringLiteral("Introspect"), {}, QStringLiteral("org.freedesktop.DBus.Introspectable"));
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        const QString xml = reply.arguments().value(0).toString();
        // Pins the interface text to the letter, blanks and order included. In D-Bus signatures b
        // is a boolean, s a string and x a 64-bit integer, so a changed argument type, which would
        // break clients, fails here.
        const QString expected =
            QStringLiteral("  <interface name=\"org.freedesktop.Dovra.SnoozeAgent\">\n"
                           "    <method name=\"setEnableAgent\">\n"
                           "      <arg direction=\"in\" type=\"b\"/>\n"
                           "    </method>\n"
                           "    <method name=\"enabledAgent\">\n"
                           "      <arg direction=\"out\" type=\"b\"/>\n"
                           "    </method>\n"
                           "    <method name=\"printDebugInfo\">\n"
                           "      <arg direction=\"out\" type=\"s\"/>\n"
                           "    </method>\n"
                           "    <method name=\"reload\"/>\n"
                           "    <method name=\"snoozeItem\">\n"
                           "      <arg direction=\"in\" type=\"x\" name=\"itemId\"/>\n"
                           "      <arg direction=\"in\" type=\"x\" name=\"wakeUpDateTime\"/>\n"
                           "      <arg direction=\"in\" type=\"s\" name=\"subject\"/>\n"
                           "      <arg direction=\"in\" type=\"s\" name=\"from\"/>\n"
                           "    </method>\n"
                           "    <method name=\"cancelSnooze\">\n"
                           "      <arg direction=\"in\" type=\"x\" name=\"itemId\"/>\n"
                           "    </method>\n"
                           "    <method name=\"wakeUpNow\">\n"
                           "      <arg direction=\"in\" type=\"x\" name=\"itemId\"/>\n"
                           "    </method>\n"
                           "    <signal name=\"needUpdateConfigDialogBox\"/>\n"
                           "  </interface>\n");
        const int start =
            xml.indexOf(QStringLiteral("  <interface name=\"org.freedesktop.Dovra.SnoozeAgent\">"));
        QVERIFY2(start >= 0, qPrintable(xml));
        const int end = xml.indexOf(QStringLiteral("  </interface>\n"), start);
        QVERIFY(end > start);
        // The closing line, made of two blanks, the 12-character tag and a line break, is 15
        // characters long and belongs to the compared part.
        QCOMPARE(xml.mid(start, end + 15 - start), expected);
        // The adaptor's interface only: the agent object's own slots are not exported.
        QCOMPARE(xml.count(QStringLiteral("<interface name=\"org.freedesktop.Dovra.SnoozeAgent\"")), 1);
        QVERIFY(!xml.contains(QStringLiteral("local.")));
    }

    void enabledAgentFollowsTheSetting()
    {
        QDBusMessage reply = call(QStringLiteral("enabledAgent"));
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(reply.arguments(), QVariantList{true});
        reply = call(QStringLiteral("setEnableAgent"), {false});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QVERIFY(reply.arguments().isEmpty());
        QCOMPARE(call(QStringLiteral("enabledAgent")).arguments(), QVariantList{false});
        // Kept across a restart.
        QVERIFY(stopAgent());
        QVERIFY(startAgent());
        QCOMPARE(call(QStringLiteral("enabledAgent")).arguments(), QVariantList{false});
        call(QStringLiteral("setEnableAgent"), {true});
        QCOMPARE(call(QStringLiteral("enabledAgent")).arguments(), QVariantList{true});
    }

    // A locked "enabled" stays as it is, and so does the schedule it keeps running.
    void lockedEnabledKeyStays()
    {
        QVERIFY(stopAgent());
        QDir().mkpath(QFileInfo(configPath()).absolutePath());
        QFile file(configPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The [$i] mark makes the key immutable to the configuration library. The file has to be
        // in place before the agent starts and reads it.
        file.write("[General]\nenabled[$i]=true\n");
        file.close();
        QVERIFY(startAgent());
        const qint64 item = newMail(QStringLiteral("locked"));
        call(QStringLiteral("snoozeItem"), {item, inADay(), QStringLiteral("locked"), QString()});
        QVERIFY(debugInfo().contains(QStringLiteral("Subject :locked\n")));
        // The call is answered normally although it changes nothing; only the value read back
        // shows the lock.
        QCOMPARE(call(QStringLiteral("setEnableAgent"), {false}).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(call(QStringLiteral("enabledAgent")).arguments(), QVariantList{true});
        QVERIFY(debugInfo().contains(QStringLiteral("Subject :locked\n")));
        QCOMPARE(call(QStringLiteral("reload")).type(), QDBusMessage::ReplyMessage);
        QVERIFY(debugInfo().contains(QStringLiteral("Subject :locked\n")));
    }

    void snoozeAndWakeWithoutInterfaceName()
    {
        QCOMPARE(debugInfo(), QStringLiteral("No mail"));
        const qint64 item = newMail(QStringLiteral("Quarterly report"));
        QDBusMessage reply =
            call(QStringLiteral("snoozeItem"),
                 {item, inADay(), QStringLiteral("Quarterly report"), QStringLiteral("boss@example.org")});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QVERIFY(debugInfo().contains(QStringLiteral("Subject :Quarterly report\n")));

        // D-Bus allows a method call without an interface; the receiver then finds the method by
        // its name.
        reply = call(QStringLiteral("wakeUpNow"), {item}, QString());
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(m_notifications.count(), 1);
        QCOMPARE(m_notifications.last().summary, QStringLiteral("Snoozed message is back"));
        QCOMPARE(m_notifications.last().body, QStringLiteral("Quarterly report\nFrom: boss@example.org"));
        // The record goes once the wake-up is through, which can be after the notification, so the
        // check polls.
        QTRY_COMPARE(debugInfo(), QStringLiteral("No mail"));
    }

    // Snoozed again while its wake-up runs: the new wake-up time, the attribute and the link win.
    void snoozeDuringWakeUpIsKept()
    {
        const qint64 folder = StoreTestUtil::collectionOf(QStringLiteral("lullkeeper"));
        QVERIFY(folder > 0);
        const qint64 item = newMail(QStringLiteral("twice"));
        const qint64 first = inADay();
        call(QStringLiteral("snoozeItem"), {item, first, QStringLiteral("twice"), QString()});
        // Waits for the first snooze to reach the store, so that only the wake-up and the second
        // snooze overlap.
        QTRY_VERIFY(StoreTestUtil::isLinkedInto(item, folder));

        // Holds the store's next fetch back by 300 ms, so that the wake-up is still busy when the
        // second snooze arrives right after it.
        QVERIFY(m_server.delayNext(QStringLiteral("fetch"), 300));
        call(QStringLiteral("wakeUpNow"), {item});
        const qint64 second = first + 3600;
        call(QStringLiteral("snoozeItem"), {item, second, QStringLiteral("twice again"), QString()});
        // The overtaken wake-up still notifies, and just once.
        QTRY_COMPARE(m_notifications.count(), 1);
        QTRY_COMPARE(StoreTestUtil::snoozedUntil(item), QDateTime::fromSecsSinceEpoch(second, Qt::UTC));
        QTRY_VERIFY(StoreTestUtil::isLinkedInto(item, folder));
        QVERIFY(debugInfo().contains(QStringLiteral("Subject :twice again\n")));
        // The debug text has one "From :" for a record, so the count shows that the second snooze
        // replaced the first instead of joining it.
        QCOMPARE(debugInfo().count(QStringLiteral("From :")), 1);
        // And so does a restarted agent, from the file.
        QVERIFY(stopAgent());
        QVERIFY(startAgent());
        QVERIFY(debugInfo().contains(QStringLiteral("Subject :twice again\n")));
        QCOMPARE(debugInfo().count(QStringLiteral("From :")), 1);
    }

    void oneSignalPerForgottenRecord()
    {
        SignalRecorder recorder;
        // An empty service name accepts the signal from any sender; path, interface and name still
        // have to match.
        QVERIFY(QDBusConnection::sessionBus().connect(QString(), Path, Interface,
                                                      QStringLiteral("needUpdateConfigDialogBox"), &recorder,
                                                      SLOT(record(QDBusMessage))));
        const qint64 item = newMail(QStringLiteral("signal"));
        call(QStringLiteral("snoozeItem"), {item, inADay(), QStringLiteral("signal"), QString()});
        // A fixed wait: proving that nothing arrives takes time, while a QTRY comparison with 0
        // would pass at once.
        QTest::qWait(200);
        QCOMPARE(recorder.messages.size(), 0); // adding emits nothing
        call(QStringLiteral("cancelSnooze"), {item});
        QTRY_COMPARE(recorder.messages.size(), 1);
        // Leaves time for a second, unwanted signal to show up before counting again.
        QTest::qWait(300);
        QCOMPARE(recorder.messages.size(), 1);
        const QDBusMessage signal = recorder.messages.first();
        QCOMPARE(signal.type(), QDBusMessage::SignalMessage);
        QCOMPARE(signal.path(), Path);
        QCOMPARE(signal.interface(), Interface);
        QVERIFY(signal.arguments().isEmpty());
        // Cancelling is silent, unlike a wake-up, which shows a notification.
        QCOMPARE(m_notifications.count(), 0);
        QDBusConnection::sessionBus().disconnect(QString(), Path, Interface,
                                                 QStringLiteral("needUpdateConfigDialogBox"), &recorder,
                                                 SLOT(record(QDBusMessage)));
    }

    void badInputIsAnswered_data()
    {
        // An empty "logged" means the output is not checked, and an empty "error" means an
        // ordinary reply is expected; otherwise the reply has to be that D-Bus error.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QByteArray>("logged");
        QTest::addColumn<QString>("error");
        const QString s;
        const QByteArray none;
        const qint64 max = std::numeric_limits<qint64>::max();
        const qint64 min = std::numeric_limits<qint64>::min();
        const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
        // -1 names no message: answered like any call, with the warning; nothing is recorded.
        QTest::newRow("snooze item -1")
            << "snoozeItem" << QVariantList{qint64(-1), inADay(), s, s}
            << QByteArray("No message to snooze: the item identifier is -1") << QString();
        // A snooze the agent cannot keep is refused, never acknowledged and then dropped.
        QTest::newRow("snooze at INT64_MAX")
            << "snoozeItem" << QVariantList{qint64(5), max, s, s} << none << invalid;
        QTest::newRow("snooze at INT64_MIN")
            << "snoozeItem" << QVariantList{qint64(5), min, s, s} << none << invalid;
        // 253402300800 is 10000-01-01T00:00:00Z, the first second past year 9999.
        QTest::newRow("snooze into year 10000")
            << "snoozeItem" << QVariantList{qint64(5), qint64(253402300800), s, s}
            << QByteArray("cannot be kept: only the years 1 to 9999 can") << invalid;
        // -62135596800 is 0001-01-01T00:00:00Z, so this is one second before the earliest time
        // that can be kept.
        QTest::newRow("snooze into year 0")
            << "snoozeItem" << QVariantList{qint64(5), qint64(-62135596801), s, s} << none << invalid;
        // The reply does not report this failure: the caller gets an ordinary answer, and the
        // reason turns up in the log.
        QTest::newRow("snooze an unknown item")
            << "snoozeItem" << QVariantList{qint64(987654), inADay(), s, s}
            << QByteArray("Snooze failed for item 987654") << QString();
        QTest::newRow("snooze INT64_MIN item")
            << "snoozeItem" << QVariantList{min, inADay(), s, s}
            << QByteArray("Snooze failed for item -9223372036854775808") << QString();
        QTest::newRow("cancel unknown") << "cancelSnooze" << QVariantList{qint64(987654)}
                                        << QByteArray("Wake up failed for item 987654") << QString();
        QTest::newRow("cancel -1") << "cancelSnooze" << QVariantList{qint64(-1)}
                                   << QByteArray("Wake up failed for item -1") << QString();
        QTest::newRow("wake unknown") << "wakeUpNow" << QVariantList{qint64(987654)}
                                      << QByteArray("No snoozed message with item id 987654") << QString();
        QTest::newRow("wake -1") << "wakeUpNow" << QVariantList{qint64(-1)}
                                 << QByteArray("No snoozed message with item id -1") << QString();
        QTest::newRow("reload") << "reload" << QVariantList{} << QByteArray() << QString();
    }

    // Every call is answered, nothing is recorded, and the agent lives on.
    void badInputIsAnswered()
    {
        QFETCH(QString, method);
        QFETCH(QVariantList, args);
        QFETCH(QByteArray, logged);
        QFETCH(QString, error);
        const QDBusMessage reply = call(method, args);
        if (error.isEmpty()) {
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        } else {
            QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
            QCOMPARE(reply.errorName(), error);
            QVERIFY(!reply.errorMessage().isEmpty());
        }
        // The output comes through a pipe and may lag behind the reply, so this polls.
        if (!logged.isEmpty())
            QTRY_VERIFY2(m_agentOutput.contains(logged), m_agentOutput.constData());
        // Polled as well, which allows for a record that is dropped only when the store has
        // reported the failure.
        QTRY_COMPARE(debugInfo(), QStringLiteral("No mail"));
        QCOMPARE(call(QStringLiteral("enabledAgent")).arguments(), QVariantList{true});
    }

    // The storage service may ask any resource for item contents; this one owns none and says so.
    void contentRetrievalIsRefusedOverTheBus()
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            SnoozeAgentUtil::snoozeAgentServiceName(), QStringLiteral("/DovraResourceControl"),
            QStringLiteral("org.freedesktop.Dovra.ResourceControl"), QStringLiteral("retrieveItems"));
        message << QVariant::fromValue(QList<qlonglong>{1, 2, 3}) << QStringList{QStringLiteral("RFC822")};
        const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 30000);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        // Refusal is an ordinary reply holding false, not a D-Bus error.
        QCOMPARE(reply.arguments(), QVariantList{false});
        QTRY_VERIFY2(m_agentOutput.contains("retrieveItems() called for 3 items but we can't own any items! "
                                            "This is a bug in Dovra"),
                     m_agentOutput.constData());
    }

    void subjectsOfAnySize_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::newRow("empty") << QString();
        // Mixes what a line-based settings file could misread: a group header, an equals sign, a
        // real line break, a backslash followed by n, a tab and a trailing blank. The %1 would be
        // replaced if the subject were ever used as a pattern for QString::arg().
        QTest::newRow("line breaks and brackets") << QStringLiteral("[x]=1\n\\n %1 \t end ");
        // 10 * 1024 * 1024 = 10485760 characters, passed as one D-Bus argument.
        QTest::newRow("10 MB") << QString(10 * 1024 * 1024, QLatin1Char('s'));
    }

    void subjectsOfAnySize()
    {
        QFETCH(QString, subject);
        // The stored mail has a short subject of its own; the one under test travels only in the
        // call.
        const qint64 item = newMail(QStringLiteral("big"));
        QCOMPARE(
            call(QStringLiteral("snoozeItem"), {item, inADay(), subject, QStringLiteral("x@example.org")})
                .type(),
            QDBusMessage::ReplyMessage);
        // Joined with + and not arg(), and the closing line break is included, so a subject cut
        // short does not match.
        QVERIFY(debugInfo().contains(QStringLiteral("Subject :") + subject + QLatin1Char('\n')));
        // Stored as given: a restarted agent reads it back.
        QVERIFY(stopAgent());
        QVERIFY(startAgent());
        QVERIFY(debugInfo().contains(QStringLiteral("Subject :") + subject + QLatin1Char('\n')));
    }

    void missingIdentifierIsAUsageError()
    {
        QProcess bare;
        bare.start(QStringLiteral(LULL_BUILD_DIR "/bin/lullkeeper"), {});
        QVERIFY(bare.waitForFinished(15000));
        // Tells an orderly exit from a crash, after which exitCode() is not meaningful.
        QCOMPARE(bare.exitStatus(), QProcess::NormalExit);
        QCOMPARE(bare.exitCode(), 1);
        QVERIFY(agentOnBus()); // the running agent is not disturbed
    }

    void wrongArgumentTypesGetTheBusError()
    {
        // Two strings where the method takes two 64-bit integers and two strings: no signature
        // matches, so the call does not reach the agent's method.
        const QDBusMessage reply =
            call(QStringLiteral("snoozeItem"), {QStringLiteral("one"), QStringLiteral("two")});
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
        // A string holding digits is not converted to a number.
        const QDBusMessage again = call(QStringLiteral("wakeUpNow"), {QStringLiteral("7")});
        QCOMPARE(again.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(debugInfo(), QStringLiteral("No mail"));
    }

    void callsDuringStartUpAreAnswered()
    {
        QVERIFY(stopAgent());
        // A record due at once: the start-up wakes it while the calls come in.
        const qint64 item = newMail(QStringLiteral("early"));
        QDir().mkpath(QFileInfo(configPath()).absolutePath());
        QFile file(configPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written in the agent's own format: a group for each record, numbered to match its
        // identifier, the store's item id as messageId, and the time as UTC text.
        file.write(QStringLiteral("[SnoozeItem 0]\nsubject=early\nidentifier=0\nmessageId=%1\nfrom=\n"
                                  "wakeUpDateTime=2020-01-01T00:00:00Z\n")
                       .arg(item)
                       .toUtf8());
        file.close();
        QVERIFY(startAgent());
        const QDBusMessage reply = call(QStringLiteral("enabledAgent"));
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(
            call(QStringLiteral("snoozeItem"), {item, inADay(), QStringLiteral("again"), QString()}).type(),
            QDBusMessage::ReplyMessage);
        QTRY_COMPARE(m_notifications.count(), 1);
        // The notification is the old record's, whose subject was "early"; with no sender, the
        // "From:" line is left out.
        QCOMPARE(m_notifications.last().body, QStringLiteral("early"));
        // The snooze asked for during the wake-up is the one that stays.
        QTRY_VERIFY(debugInfo().contains(QStringLiteral("Subject :again\n")));
    }

    void corruptConfigurationIsReadAsFarAsItParses()
    {
        QVERIFY(stopAgent());
        // The record must name a message the store holds, or the agent forgets it as stale.
        const QByteArray item = QByteArray::number(newMail(QStringLiteral("still here")));
        QDir().mkpath(QFileInfo(configPath()).absolutePath());
        QFile file(configPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The length is given because the last literal holds two NUL bytes, at which the plain
        // constructor would stop. It has to follow every edit of that literal: 37 characters for
        // the wake-up line with its two breaks, 15 + 23 + 24 for the next three lines, 2 + 4 for
        // the stray marks, 2 NULs and 6 letters make 113.
        const QByteArray content =
            QByteArray("\x01\x02\xff\xfe garbage without equals\n[General\nNumber=banana\n[SnoozeItem 3]\n"
                       "subject=still here\nidentifier=3\nmessageId=") +
            item +
            QByteArray("\nwakeUpDateTime=2031-05-05T05:05:05Z\n"
                       "[SnoozeItem 4]\nmessageId=not a number\nwakeUpDateTime=tomorrow\n=\n[[[\n\0\0binary",
                       113);
        file.write(content);
        file.close();
        QVERIFY(startAgent());
        QCOMPARE(call(QStringLiteral("enabledAgent")).type(), QDBusMessage::ReplyMessage);
        // Record 3 survives although broken lines come before and after it. Record 4 has neither a
        // readable message id nor a readable time and is dropped, hence the single "From :" below.
        QTRY_VERIFY(debugInfo().contains(QStringLiteral("Subject :still here\n")));
        QCOMPARE(debugInfo().count(QStringLiteral("From :")), 1);
    }

    // Offline keeps the schedule (a snooze taken meanwhile must see it), asleep.
    void offlineKeepsTheSchedule()
    {
        const qint64 item = newMail(QStringLiteral("away"));
        call(QStringLiteral("snoozeItem"), {item, inADay(), QStringLiteral("away"), QString()});
        // call() is tied to the snooze object's path, so the control object needs a message of its
        // own.
        const auto setOnline = [](bool online) {
            QDBusMessage message = QDBusMessage::createMethodCall(
                SnoozeAgentUtil::snoozeAgentServiceName(), QStringLiteral("/DovraAgentControl"),
                QStringLiteral("org.freedesktop.Dovra.AgentControl"), QStringLiteral("setOnline"));
            message << online;
            return QDBusConnection::sessionBus().call(message);
        };
        QDBusMessage reply = setOnline(false);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QVERIFY(debugInfo().contains(QStringLiteral("Subject :away\n")));
        reply = setOnline(true);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QVERIFY(debugInfo().contains(QStringLiteral("Subject :away\n")));
    }
};

// No GUI is needed, only the event loop that the bus, the timed waits and the child process use.
QTEST_GUILESS_MAIN(TestLullkeeper)
#include "tst_lullkeeper.moc"
