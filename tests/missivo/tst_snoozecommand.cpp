/*
 * Runs the built missivo program as a child process and checks its exit status, its two output
 * streams and the D-Bus calls it makes. A test mail store holds the messages, while
 * FakeSnoozeAgent plays the agent on the bus and records what it is asked. missivo() starts the
 * command and then spins this process's event loop until it ends, because the fake answers from
 * that same loop; a blocking wait would leave the command without replies. The store and one
 * shared message last for the whole run, whereas init() and cleanup() give each test row a new
 * agent with an empty schedule. The commands are held to three statuses: 0 for done, 1 for refused
 * or failed, 2 for wrong usage.
 */
#include "dovra/itemfetchjob.h"
#include "dovra/itemmodifyjob.h"
#include "dovra/mailheaders.h"
#include "letterkit/snoozeagentaddress.h"
#include "letterkit/snoozeattribute.h"
#include "letterkit/snoozeschedule.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/jobrun.h"
#include "tests/support/recordingsnoozeagent.h"
#include "tests/support/scopedenvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace {
// The bus name appears twice in the tests: as text that must stay out of an error message, and as
// the name another program takes over in busErrorsInPlainWords().
QString agentService()
{
    return SnoozeAgentAddress::serviceName();
}

// One recorded call. The D-Bus interface is not kept, so the tests tell a plain snooze from one
// with modes by the member name and the number of arguments.
struct Call
{
    QString member;
    QVariantList arguments;
};

} // namespace

// The agent's control object, which tells whether the agent is online.
class FakeAgentControl : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Dovra.AgentControl")
public:
    // Tests set this directly before they run the command; isOnline() reads it at the time of the
    // call.
    bool online = true;
public Q_SLOTS:
    // The object is exported with ExportScriptableContents, so without Q_SCRIPTABLE this slot
    // would not be visible on the bus.
    Q_SCRIPTABLE bool isOnline() const { return online; }
};

// Stands in for the snooze agent: keeps a schedule, answers it through the agent's schedule
// interface and announces a changed schedule the way the agent does. It answers from this process's event
// loop, through the shared stand-in agent.
class FakeSnoozeAgent : public QObject
{
    Q_OBJECT
public:
    // Filled by brace initialisation in this order. The first two fields have the same type, so
    // swapping them would compile and quietly exchange the identifier and the time.
    struct Entry
    {
        qint64 itemId;
        // Seconds since the epoch, as the agent receives it; entries() turns it into a WakeUpTime
        // for the reply.
        qint64 wakeUp;
        QString subject;
        QString from;
    };

    // Thread::Caller makes the answers run in the thread of the test, so the responder can read
    // and change schedule and calls without locks, provided the event loop is turning.
    FakeSnoozeAgent()
        : m_agent(RecordingSnoozeAgent::Thread::Caller)
    {
        // Done before the agent starts, since the replies to "schedule" carry types of our own
        // that QtDBus cannot send until they are known to it.
        registerSnoozeScheduleTypes();
        m_agent.setResponder([this](const RecordingSnoozeAgent::Call &call) { return answer(call); });
    }

    bool start()
    {
        return m_agent.start([this](QDBusConnection &bus) {
            return bus.registerObject(QStringLiteral("/DovraAgentControl"), &control,
                                      QDBusConnection::ExportScriptableContents);
        });
    }
    // Some tests call this themselves to take the agent away, and cleanup() then calls it once
    // more, so a second call has to do no harm.
    void stop()
    {
        m_agent.connection().unregisterObject(QStringLiteral("/DovraAgentControl"));
        m_agent.stop();
    }

    FakeAgentControl control;
    // The answer to "enabledAgent". Together with control.online it decides which note the
    // schedule command prints for an agent at rest.
    bool enabled = true;

    // The agent's own members that were called, with their arguments.
    QList<Call> calls;
    // Tests may append to it directly, which makes an entry without a recorded call and without a
    // scheduleChanged signal.
    QList<Entry> schedule;
    // Makes snoozeItem reply with success but schedule nothing and announce nothing.
    // snoozeItemWithModes does not look at it.
    bool ignoreSnoozes = false;
    // What a cancel of an entry-less message clears in the store, as the agent's silent wake-up does.
    bool clearMarkOnCancel = true;

private:
    // As the agent's adaptor: a member it does not have, or the wrong arguments, is an error.
    std::optional<QVariantList> answer(const RecordingSnoozeAgent::Call &call)
    {
        // Runs inside the bus call, so whatever it returns goes out as the reply; work that should
        // be seen later has to be put on a timer. An empty list is a successful reply without
        // values, while nullopt is no answer at all.
        const QVariantList &args = call.arguments;
        // Not recorded in calls, and neither is isOnline() of the control object. A test that
        // finds calls empty has therefore shown that nothing was read from or asked of the
        // schedule, not that the agent was left entirely alone.
        if (call.member == QLatin1String("enabledAgent") && call.signature.isEmpty()) {
            return QVariantList{enabled};
        }
        // The interface is checked as well as the member, so a request for the schedule sent to
        // another interface ends in an error.
        if (call.member == QLatin1String("schedule") && call.signature.isEmpty() &&
            call.interface == QLatin1String("org.freedesktop.Dovra.SnoozeAgent.Schedule")) {
            calls.append({call.member, {}});
            return QVariantList{QVariant::fromValue(entries())};
        }
        // The signature xxss is two 64-bit integers and two strings: item, wake-up time, subject
        // and sender. The arguments below can be read by position because it has matched.
        if (call.member == QLatin1String("snoozeItem") && call.signature == QLatin1String("xxss")) {
            calls.append({call.member, args});
            // The call is recorded before this check, so an ignored snooze still shows up in
            // calls.
            if (!ignoreSnoozes) {
                schedule.append({args.at(0).toLongLong(), args.at(1).toLongLong(), args.at(2).toString(),
                                 args.at(3).toString()});
                announce();
            }
            return QVariantList{};
        }
        // The fifth argument, an array of strings, holds the reply modes. They are kept in the
        // recorded call alone; the schedule entry has no place for them.
        if (call.member == QLatin1String("snoozeItemWithModes") &&
            call.signature == QLatin1String("xxssas") &&
            call.interface == QLatin1String("org.freedesktop.Dovra.SnoozeAgent.Schedule")) {
            calls.append({call.member, args});
            schedule.append({args.at(0).toLongLong(), args.at(1).toLongLong(), args.at(2).toString(),
                             args.at(3).toString()});
            announce();
            return QVariantList{};
        }
        // Replies at once while the entry is still there. A caller that takes the reply for the
        // end of the work would return too early.
        if (call.member == QLatin1String("wakeUpNow") && call.signature == QLatin1String("x")) {
            calls.append({call.member, args});
            finishLater(args.at(0).toLongLong());
            return QVariantList{};
        }
        // Unlike wakeUpNow, this may find no entry and turn to the mark in the store; see
        // cancelSnooze().
        if (call.member == QLatin1String("cancelSnooze") && call.signature == QLatin1String("x")) {
            calls.append({call.member, args});
            cancelSnooze(args.at(0).toLongLong());
            return QVariantList{};
        }
        return std::nullopt;
    }

    // Builds the reply anew for each request, so it shows the schedule and the pending removals as
    // they are at that moment.
    SnoozeSchedule entries() const
    {
        SnoozeSchedule entries;
        for (const Entry &e : std::as_const(schedule)) {
            SnoozeScheduleEntry entry;
            entry.itemId = e.itemId;
            entry.wakeUp = WakeUpTime::fromSecsSinceEpoch(e.wakeUp);
            entry.subject = e.subject;
            entry.from = e.from;
            // An entry stays listed as Waking from the request until finishLater() erases it,
            // about 100 ms later. A caller can thus see that the work has begun but is not over.
            entry.state = pendingRemoval.contains(e.itemId) ? SnoozeScheduleEntry::State::Waking
                                                            : SnoozeScheduleEntry::State::Asleep;
            entries.append(entry);
        }
        return entries;
    }

    // As the agent does, after the change.
    void announce()
    {
        // A zero timer fires only once control is back in the event loop, that is after answer()
        // has returned. Emitted directly, the signal would go out in the middle of the call it
        // results from.
        QTimer::singleShot(0, this, [this]() {
            m_agent.emitSignal(QStringLiteral("scheduleChanged"),
                               QStringLiteral("org.freedesktop.Dovra.SnoozeAgent.Schedule"));
        });
    }

    // Has two ways to end. With an entry, finishLater() takes it out of the schedule and announces
    // that; without one, the mark on the message is cleared in the store and no signal is sent.
    void cancelSnooze(qint64 itemId)
    {
        // The order of the operands matters: remove() has to run first, as it both looks for the
        // entry and marks it as leaving. The mark in the store is touched only when there was no
        // entry.
        if (!remove(itemId) && clearMarkOnCancel) {
            auto *fetch = new Dovra::ItemFetchJob(Dovra::Item(itemId));
            // The attributes have to be fetched with the item, or there would be no snooze
            // attribute here to take off.
            fetch->fetchScope().fetchAllAttributes(true);
            // With this object as the context, the handler is dropped if the test ends and deletes
            // the agent before the fetch is done.
            connect(fetch, &VJob::result, this, [](VJob *job) {
                const auto items = static_cast<Dovra::ItemFetchJob *>(job)->items();
                // An item that is gone from the store gives an empty list; there is then no mark
                // to clear.
                if (!items.isEmpty()) {
                    Dovra::Item item = items.first();
                    item.removeAttribute<Letterkit::SnoozeAttribute>();
                    // Nothing waits for this job. The reply to the cancel has long been sent when
                    // the mark goes, so the command must watch the store to know that it is gone.
                    new Dovra::ItemModifyJob(item);
                }
            });
            // The schedule has not changed, so there is nothing to announce. A command that waited
            // for scheduleChanged here would wait in vain.
            return;
        }
        finishLater(itemId);
    }

    // Erases nothing: it puts the identifier on the pending list and tells whether the schedule
    // had such an entry. The entry itself goes when the timer in finishLater() fires.
    bool remove(qint64 itemId)
    {
        for (qsizetype i = 0; i < schedule.size(); ++i) {
            if (schedule.at(i).itemId == itemId) {
                pendingRemoval.append(itemId);
                return true;
            }
        }
        return false;
    }
    // The real agent answers first and finishes the restore later.
    void finishLater(qint64 itemId)
    {
        // After cancelSnooze() the identifier is on the list already and is now added a second
        // time. That does not matter, since the second pass over the schedule finds nothing left
        // to erase.
        remove(itemId);
        // First of two announcements: this one shows the entry as Waking, the one in the timer
        // shows it gone.
        announce();
        // The delay leaves a gap between the reply and the end of the work, in which a command
        // that does not wait would be caught returning too soon.
        QTimer::singleShot(100, this, [this]() {
            // Takes every pending identifier, not just the one this timer was set for. If two
            // requests come within 100 ms, the first timer finishes both and the second finds the
            // list empty.
            for (qint64 id : std::as_const(pendingRemoval)) {
                schedule.erase(std::remove_if(schedule.begin(), schedule.end(),
                                              [id](const Entry &e) { return e.itemId == id; }),
                               schedule.end());
            }
            // Must be cleared before the announcement, or an item snoozed again later under the
            // same identifier would be shown as Waking.
            pendingRemoval.clear();
            m_agent.emitSignal(QStringLiteral("needUpdateConfigDialogBox"));
            announce();
        });
    }
    // Identifiers that were asked to leave but are still in the schedule. entries() reads it for
    // the state, the timer in finishLater() empties it.
    QList<qint64> pendingRemoval;
    RecordingSnoozeAgent m_agent;
};

// QtTest runs the slots in the order they are declared here, and calls init() and cleanup() around
// each row of a data-driven test. Tests share the store and m_mail, so one that marks the message
// or stops the store has to leave both usable for the next.
class TestSnoozeCommand : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void snoozeSendsTheStoredSubjectAndSender();
    void replyModesTravelToTheAgent_data();
    void replyModesTravelToTheAgent();
    void refusedTimesReachNobody_data();
    void refusedTimesReachNobody();
    void unknownMessages_data();
    void unknownMessages();
    void agentNotRunning_data();
    void agentNotRunning();
    void snoozeTheAgentDidNotSchedule();
    void wakeAndUnsnoozeWaitForTheAgent_data();
    void wakeAndUnsnoozeWaitForTheAgent();
    void wakeRefusesAMessageThatIsNotSnoozed();
    void unsnoozeClearsALeftoverMark();
    void schedulePrintsATable();
    void scheduleOfAnAgentAtRest_data();
    void scheduleOfAnAgentAtRest();
    void busErrorsInPlainWords();
    void helpGoesToStandardOutput_data();
    void helpGoesToStandardOutput();
    void storeNotRunning();
    void wrongUsage_data();
    void wrongUsage();
    void inGerman_data();
    void inGerman();
    void wordsArePrintedBeforeTheyAreSent_data();
    void wordsArePrintedBeforeTheyAreSent();
    void controlCharactersNeverReachTheTerminal_data();
    void controlCharactersNeverReachTheTerminal();

private:
    // What one run of the command left behind. If it did not start or did not finish in time,
    // status stays -1 and err holds the reason, so a failing check prints something useful.
    struct Run
    {
        // A crash is reported as -2. Neither value can be mistaken for the 0, 1 and 2 that the
        // tests expect.
        int status = -1;
        QString out;
        QString err;
    };
    Run missivo(const QStringList &args, bool german = false);

    DovraTestServer m_server;
    // Made in init() and deleted in cleanup(), so calls recorded in one row are not seen in the
    // next.
    FakeSnoozeAgent *m_agent = nullptr;
    qint64 m_inbox = -1;
    // The message most tests work on. It is added in initTestCase(), which runs before the _data()
    // functions, so those can already put its identifier into their rows.
    qint64 m_mail = -1;
};

TestSnoozeCommand::Run TestSnoozeCommand::missivo(const QStringList &args, bool german)
{
    QProcess process;
    // Starts from a copy of the current environment, so variables a test has set beforehand, such
    // as TZ, still reach the command. Without german the child simply inherits the environment.
    if (german) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
        environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de"));
        process.setProcessEnvironment(environment);
    }
    process.start(QStringLiteral(LULL_BUILD_DIR "/bin/missivo"), args);
    Run run;
    // Nothing is asked of the agent before the program runs, so a blocking wait does no harm up to
    // this point.
    if (!process.waitForStarted(10000)) {
        run.err = process.errorString();
        return run;
    }
    // The fake agent answers from this process's event loop while the command runs.
    QSignalSpy finished(&process, &QProcess::finished);
    // QSignalSpy::wait() runs an event loop, unlike QProcess::waitForFinished(), which would block
    // this thread and with it the fake agent.
    if (!finished.wait(60000)) {
        process.kill();
        // Collects the killed process before the QProcess goes out of scope.
        process.waitForFinished();
        run.err = QStringLiteral("missivo did not finish");
        return run;
    }
    // exitCode() means something only after a normal exit, so a crash is kept apart from any
    // status the command chose itself.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void TestSnoozeCommand::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_inbox = m_server.inboxId();
    QVERIFY(m_inbox >= 0);
    // Subject and sender hold letters outside ASCII on purpose: they have to come through the mail
    // headers, the bus and the output streams unchanged.
    m_mail = DovraTestServer::addMail(m_inbox,
                                      Dovra::MailHeaders::compose(QStringLiteral("Grüße aus Köln"),
                                                                  QStringLiteral("Jürgen <j@example.org>")));
    QVERIFY(m_mail >= 0);
}

void TestSnoozeCommand::init()
{
    // A new object rather than a reset one, so the schedule, the recorded calls and the switches
    // are back at their defaults.
    m_agent = new FakeSnoozeAgent;
    QVERIFY(m_agent->start());
}

void TestSnoozeCommand::cleanup()
{
    m_agent->stop();
    // Deleting the agent also cancels its timers that have not fired yet, so a late removal or
    // signal cannot reach the next row.
    delete m_agent;
    m_agent = nullptr;
}

void TestSnoozeCommand::snoozeSendsTheStoredSubjectAndSender()
{
    // The command reads the clock itself at some moment between these two readings, so the
    // expected time is a range: +2h is 7200 seconds, and the result lies between before + 7200 and
    // after + 7200.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const Run run = missivo({QStringLiteral("snooze"), QString::number(m_mail), QStringLiteral("+2h")});
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("Snoozed message %1 \"Grüße aus Köln\"").arg(m_mail)),
             qPrintable(run.out));

    QList<Call> snoozes;
    // The command may read the schedule too, so the snoozes are picked out instead of counting all
    // calls.
    for (const Call &c : std::as_const(m_agent->calls)) {
        if (c.member == QLatin1String("snoozeItem")) {
            snoozes.append(c);
        }
    }
    QCOMPARE(snoozes.size(), 1);
    const QVariantList args = snoozes.first().arguments;
    QCOMPARE(args.at(0).toLongLong(), m_mail);
    // Two hours from the second the command was given, not from the next one.
    QVERIFY(args.at(1).toLongLong() >= before + 7200);
    QVERIFY(args.at(1).toLongLong() <= after + 7200);
    QCOMPARE(args.at(2).toString(), QStringLiteral("Grüße aus Köln"));
    QCOMPARE(args.at(3).toString(), QStringLiteral("Jürgen <j@example.org>"));
}

void TestSnoozeCommand::replyModesTravelToTheAgent_data()
{
    QTest::addColumn<QStringList>("args"); // MAIL stands for the test's message
    QTest::addColumn<QString>("member");
    QTest::addColumn<QStringList>("modes");
    QTest::addColumn<QString>("said"); // what the command says it did, after the time

    QTest::newRow("plain") << QStringList{"snooze", "MAIL", "+2h"} << "snoozeItem" << QStringList() << "";
    QTest::newRow("if no reply") << QStringList{"snooze", "--if-no-reply", "MAIL", "+2h"}
                                 << "snoozeItemWithModes" << QStringList{"ifNoReply"}
                                 << ", to come back only if no reply has arrived by then";
    QTest::newRow("keep on reply, last")
        << QStringList{"snooze", "MAIL", "+2h", "--keep-on-reply"} << "snoozeItemWithModes"
        << QStringList{"keepOnReply"} << "; a reply does not bring it back before then";
}

// A mode goes through the schedule interface; a plain snooze as it always has, to any agent.
void TestSnoozeCommand::replyModesTravelToTheAgent()
{
    QFETCH(QStringList, args);
    QFETCH(QString, member);
    QFETCH(QStringList, modes);
    QFETCH(QString, said);
    // The rows hold the word MAIL, which replaceInStrings() turns into the identifier; all the
    // other arguments go through as written.
    args.replaceInStrings(QStringLiteral("MAIL"), QString::number(m_mail));
    const Run run = missivo(args);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // The part before the closing text matches any sender and time. The expected words are
    // escaped, since they may hold characters that mean something in a pattern, and must stand
    // right before the final line break.
    const QRegularExpression done(
        QStringLiteral("Snoozed message %1 \"Grüße aus Köln\" from .* until [^\n]*%2\n$")
            .arg(m_mail)
            .arg(QRegularExpression::escape(said)));
    QVERIFY2(done.match(run.out).hasMatch(), qPrintable(run.out));
    // With nothing expected after the time the pattern would accept any ending, so the plain row
    // has to rule out words about replies separately.
    if (said.isEmpty())
        QVERIFY2(!run.out.contains(QStringLiteral("reply")), qPrintable(run.out));

    QList<Call> snoozes;
    for (const Call &c : std::as_const(m_agent->calls)) {
        // Matches both snoozeItem and snoozeItemWithModes, so a command that sent the two of them
        // would be found out by the count.
        if (c.member.startsWith(QLatin1String("snoozeItem")))
            snoozes.append(c);
    }
    QCOMPARE(snoozes.size(), 1);
    QCOMPARE(snoozes.first().member, member);
    const QVariantList sent = snoozes.first().arguments;
    QCOMPARE(sent.at(0).toLongLong(), m_mail);
    QCOMPARE(sent.at(2).toString(), QStringLiteral("Grüße aus Köln"));
    QCOMPARE(sent.at(3).toString(), QStringLiteral("Jürgen <j@example.org>"));
    // Four arguments for xxss, five for xxssas: the modes are an argument of their own, and a
    // plain snooze does not send an empty list in their place.
    QCOMPARE(sent.size(), modes.isEmpty() ? 4 : 5);
    if (!modes.isEmpty())
        QCOMPARE(sent.at(4).toStringList(), modes);
}

void TestSnoozeCommand::refusedTimesReachNobody_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("status"); // 2 for a WHEN that is no time at all
    // Rows with status 1 can be read as a time but are refused for the moment they name; rows with
    // status 2 cannot be read as a time at all.
    QTest::newRow("past") << "2000-01-01T08:00"
                          << "in the past" << 1;
    // Well formed, so it is refused for its moment and not its spelling: a time equal to now
    // counts as past.
    QTest::newRow("now") << "+0m"
                         << "in the past" << 1;
    QTest::newRow("unreadable") << "soonish"
                                << "cannot read \"soonish\"" << 2;
    QTest::newRow("misspelt") << "tomorow"
                              << "cannot read \"tomorow\"" << 2;
    QTest::newRow("unknown unit") << "+5x"
                                  << "cannot read \"+5x\"" << 2;
    QTest::newRow("date alone") << "2099-01-01"
                                << "no time of day" << 2;
    // The hour needs a sign that it is one: "tomorrow 9am" is among the examples the command
    // gives, a bare 9 is turned down.
    QTest::newRow("words with a bare hour") << "tomorrow 9"
                                            << "\"9\" alone is no time of day" << 2;
    // The error has to name the word that could not be read, not just the whole phrase.
    QTest::newRow("an unknown word among words") << "next blursday"
                                                 << "(at \"blursday\")" << 2;
    // The midnight that began today lies behind the clock whenever the test runs, so the row needs
    // no fixed date.
    QTest::newRow("words in the past") << "today 0:00"
                                       << "in the past" << 1;
}

void TestSnoozeCommand::refusedTimesReachNobody()
{
    QFETCH(QString, when);
    QFETCH(QString, reason);
    QFETCH(int, status);
    const Run run = missivo({QStringLiteral("snooze"), QString::number(m_mail), when});
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    // The refusal repeats WHEN as it was typed, also when it could not be read.
    QVERIFY2(run.err.contains(QStringLiteral("cannot snooze until ") + when), qPrintable(run.err));
    // A usage error points to the help, with examples of what can be read.
    QCOMPARE(run.err.contains(QStringLiteral("Try \"missivo snooze --help\"")), status == 2);
    // Compared with the status in both directions: the examples must be there for an unreadable
    // time and must be absent for one that is merely past, where they would not help.
    QCOMPARE(run.err.contains(QStringLiteral("Examples: \"in 2 hours\", \"tomorrow 9am\"")), status == 2);
    // A refused time must be settled before the schedule is read or changed.
    QVERIFY(m_agent->calls.isEmpty());
}

void TestSnoozeCommand::unknownMessages_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("status"); // 2 for what is no identifier at all
    QTest::newRow("snooze missing") << QStringList{"snooze", "987654", "+1h"} << "there is no message 987654"
                                    << 1;
    QTest::newRow("snooze not a number")
        << QStringList{"snooze", "abc", "+1h"} << "\"abc\" is not a message identifier" << 2;
    // An argument that starts with a dash but is a negative number is treated as a bad identifier,
    // not as an unknown option.
    QTest::newRow("snooze negative") << QStringList{"snooze", "-3", "+1h"}
                                     << "\"-3\" is not a message identifier" << 2;
    QTest::newRow("wake missing") << QStringList{"wake", "987654"} << "there is no message 987654" << 1;
    QTest::newRow("unsnooze missing")
        << QStringList{"unsnooze", "987654"} << "there is no message 987654" << 1;
    // Digits followed by a letter must be refused as a whole; reading just the leading 1 would
    // wake some other message.
    QTest::newRow("wake not a number")
        << QStringList{"wake", "1x"} << "\"1x\" is not a message identifier" << 2;
}

void TestSnoozeCommand::unknownMessages()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    QFETCH(int, status);
    const Run run = missivo(args);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    // Not even the schedule may be read for a message that is not there.
    QVERIFY(m_agent->calls.isEmpty());
}

void TestSnoozeCommand::agentNotRunning_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("snooze") << QStringList{"snooze", QString::number(m_mail), "tomorrow"};
    QTest::newRow("wake") << QStringList{"wake", QString::number(m_mail)};
    QTest::newRow("unsnooze") << QStringList{"unsnooze", QString::number(m_mail)};
    QTest::newRow("schedule") << QStringList{"schedule"};
}

void TestSnoozeCommand::agentNotRunning()
{
    QFETCH(QStringList, args);
    // Takes away the agent init() has just started, so that its name has no owner while the
    // command runs.
    m_agent->stop();
    const Run run = missivo(args);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("the snooze agent is not running")), qPrintable(run.err));
    // How to start it, rather than the name it would own on the bus.
    QVERIFY2(run.err.contains(QStringLiteral("start it with \"dovractl agent start lullkeeper\"")),
             qPrintable(run.err));
    QVERIFY2(!run.err.contains(agentService()), qPrintable(run.err));
}

void TestSnoozeCommand::snoozeTheAgentDidNotSchedule()
{
    // The call itself succeeds on the bus. The command can find out that nothing was scheduled
    // only by looking further than the reply, and must then report failure instead of "Snoozed".
    m_agent->ignoreSnoozes = true;
    const Run run = missivo({QStringLiteral("snooze"), QString::number(m_mail), QStringLiteral("weekend")});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("did not schedule message %1").arg(m_mail)),
             qPrintable(run.err));
}

void TestSnoozeCommand::wakeAndUnsnoozeWaitForTheAgent_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("said");
    QTest::newRow("wake") << "wake"
                          << "wakeUpNow"
                          << "Woke up message";
    QTest::newRow("unsnooze") << "unsnooze"
                              << "cancelSnooze"
                              << "Unsnoozed message";
}

void TestSnoozeCommand::wakeAndUnsnoozeWaitForTheAgent()
{
    QFETCH(QString, command);
    QFETCH(QString, method);
    QFETCH(QString, said);
    // Put in directly, an hour ahead, so the entry cannot be due during the test and calls holds
    // nothing but what the command asks.
    m_agent->schedule.append(
        {m_mail, QDateTime::currentSecsSinceEpoch() + 3600, QStringLiteral("s"), QStringLiteral("f")});
    const Run run = missivo({command, QString::number(m_mail)});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(said + QStringLiteral(" %1").arg(m_mail)), qPrintable(run.out));
    // It returned only once the entry was gone.
    QVERIFY(m_agent->schedule.isEmpty());
    // Other calls, such as reading the schedule while waiting, are allowed; the request itself
    // must be made exactly once, for this message.
    int asked = 0;
    for (const Call &c : std::as_const(m_agent->calls)) {
        if (c.member == method) {
            ++asked;
            QCOMPARE(c.arguments.value(0).toLongLong(), m_mail);
        }
    }
    QCOMPARE(asked, 1);
}

void TestSnoozeCommand::wakeRefusesAMessageThatIsNotSnoozed()
{
    for (const QString &command : {QStringLiteral("wake"), QStringLiteral("unsnooze")}) {
        const Run run = missivo({command, QString::number(m_mail)});
        QCOMPARE(run.status, 1);
        QVERIFY2(
            run.err.contains(
                QStringLiteral("message %1 \"Grüße aus Köln\" from Jürgen <j@example.org> is not snoozed")
                    .arg(m_mail)),
            qPrintable(run.err));
    }
    // The refusal comes from reading the schedule: neither wakeUpNow nor cancelSnooze may have
    // been sent for a message that is not in it.
    for (const Call &c : std::as_const(m_agent->calls)) {
        QCOMPARE(c.member, QStringLiteral("schedule"));
    }
}

void TestSnoozeCommand::unsnoozeClearsALeftoverMark()
{
    // Makes the state in which the message carries a snooze mark in the store while the agent has
    // no entry for it. The schedule alone would say that it is not snoozed.
    Dovra::Item item(m_mail);
    auto *mark = new Letterkit::SnoozeAttribute;
    mark->setWakeUpDateTime(QDateTime::currentDateTimeUtc().addDays(1));
    item.addAttribute(mark);
    QVERIFY(jobSucceeds(new Dovra::ItemModifyJob(item)));

    const Run run = missivo({QStringLiteral("unsnooze"), QString::number(m_mail)});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // Being last also shows that the command did not go back to the schedule afterwards; the agent
    // had nothing to say about this message there.
    QCOMPARE(m_agent->calls.last().member, QStringLiteral("cancelSnooze"));

    // It returned once the mark was gone.
    auto *fetch = new Dovra::ItemFetchJob(Dovra::Item(m_mail));
    // Without the attributes in the fetch, the check below would pass whether or not the mark is
    // gone.
    fetch->fetchScope().fetchAllAttributes(true);
    // The result is read after the signal, so the job must not delete itself; it is deleted by
    // hand at the end.
    fetch->setAutoDelete(false);
    QSignalSpy fetched(fetch, &VJob::result);
    QVERIFY(fetched.wait(15000));
    QCOMPARE(fetch->items().size(), 1);
    QVERIFY(!fetch->items().first().hasAttribute<Letterkit::SnoozeAttribute>());
    delete fetch;
}

void TestSnoozeCommand::schedulePrintsATable()
{
    Run run = missivo({QStringLiteral("schedule")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QCOMPARE(run.out, QStringLiteral("No message is snoozed.\n"));

    // The two times are 86400 seconds, one day, apart, so the rows have different dates and a
    // mixed-up time would show.
    const qint64 first = 1800000000;
    const qint64 second = 1800086400;
    m_agent->schedule.append({42, first, QStringLiteral("Hello"), QStringLiteral("ann@example.org")});
    // A subject with a line break, and one that looks like the dump's own lines.
    m_agent->schedule.append(
        {43, second, QStringLiteral("Two\nlines\nitemId :7"), QStringLiteral("Jürgen <j@example.org>")});
    run = missivo({QStringLiteral("schedule")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One header and one line per message. The second subject holds two line breaks, so five lines
    // here would mean that they were printed as they are.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("ITEM")), qPrintable(run.out));
    // The launcher's C locale: its short date with the year in full, its long time.
    const QString format = QStringLiteral("ddd d MMM yyyy HH:mm:ss t");
    // Formatted in the local zone of this process, which the command shares by inheriting its
    // environment; the test therefore holds in any zone.
    const QString firstTime = QDateTime::fromSecsSinceEpoch(first).toString(format);
    const QString secondTime = QDateTime::fromSecsSinceEpoch(second).toString(format);
    // The columns line up under their headers.
    const qsizetype wakeUpColumn = lines.at(0).indexOf(QStringLiteral("WAKE UP"));
    const qsizetype fromColumn = lines.at(0).indexOf(QStringLiteral("FROM"));
    const qsizetype subjectColumn = lines.at(0).indexOf(QStringLiteral("SUBJECT"));
    QVERIFY2(wakeUpColumn > 0 && fromColumn > wakeUpColumn && subjectColumn > fromColumn,
             qPrintable(run.out));
    // Cuts a row at the header's columns. The first three cells lose their padding; the subject,
    // being last, is compared untrimmed, so stray blanks after it would be noticed.
    const auto cells = [&](const QString &line) {
        return QStringList{
            line.left(wakeUpColumn).trimmed(), line.mid(wakeUpColumn, fromColumn - wakeUpColumn).trimmed(),
            line.mid(fromColumn, subjectColumn - fromColumn).trimmed(), line.mid(subjectColumn)};
    };
    // The identifier, as wake and unsnooze take it.
    QCOMPARE(cells(lines.at(1)), (QStringList{QStringLiteral("42"), firstTime,
                                              QStringLiteral("ann@example.org"), QStringLiteral("Hello")}));
    // Each line break in the subject has become one space: "Two\nlines\nitemId :7" is printed as
    // "Two lines itemId :7".
    QCOMPARE(cells(lines.at(2)),
             (QStringList{QStringLiteral("43"), secondTime, QStringLiteral("Jürgen <j@example.org>"),
                          QStringLiteral("Two lines itemId :7")}));
}

void TestSnoozeCommand::scheduleOfAnAgentAtRest_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("said");
    QTest::newRow("disabled") << false << true << "The snooze agent is disabled";
    QTest::newRow("offline") << true << false << "The snooze agent is offline";
}

// An agent at rest keeps its schedule, but says that nothing in it wakes meanwhile.
void TestSnoozeCommand::scheduleOfAnAgentAtRest()
{
    QFETCH(bool, enabled);
    QFETCH(bool, online);
    QFETCH(QString, said);
    m_agent->enabled = enabled;
    m_agent->control.online = online;

    // The file holds two complete records while the running agent's schedule is empty, so the
    // output shows which of the two the command went by.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/lullkeeperrc");
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Two records, and a group that only looks like one: it has no wake-up time.
    file.write("[General]\nNumber=3\n\n"
               "[SnoozeItem 0]\nidentifier=0\nmessageId=5\nwakeUpDateTime=2030-02-01T08:00:00Z\n\n"
               "[SnoozeItem 1]\nidentifier=1\nmessageId=6\nwakeUpDateTime=2030-02-02T08:00:00Z\n\n"
               "[SnoozeItem 2]\nidentifier=2\nmessageId=7\n");
    file.close();

    const Run run = missivo({QStringLiteral("schedule")});
    // Removed before the checks, because a failing check leaves the function at once and would
    // leave the file for later tests.
    QFile::remove(path);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.out.startsWith(said), qPrintable(run.out));
    // The schedule follows the note.
    QCOMPARE(run.out.count(QLatin1Char('\n')), 2);

    // Not running at all, it is an error, still with what the file keeps.
    m_agent->stop();
    const Run stopped = missivo({QStringLiteral("schedule")});
    // The file was removed above, so the command has no kept message to report and has to say so,
    // in addition to failing.
    QCOMPARE(stopped.status, 1);
    QVERIFY2(stopped.err.contains(QStringLiteral("its file keeps no snoozed message")),
             qPrintable(stopped.err));
}

// Another program holds the agent's name but has none of its objects.
void TestSnoozeCommand::busErrorsInPlainWords()
{
    m_agent->stop();
    // The fake had to give up the name first. This connection now owns it without any of the
    // objects, so the command's calls are met with D-Bus errors instead of finding no agent.
    QVERIFY(QDBusConnection::sessionBus().registerService(agentService()));
    const Run run = missivo({QStringLiteral("schedule")});
    // Given back before the checks, since a failing check returns at once and the next init()
    // needs the name for its own agent.
    QDBusConnection::sessionBus().unregisterService(agentService());
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("the snooze agent does not understand the request")),
             qPrintable(run.err));
    QVERIFY2(!run.err.contains(QStringLiteral("org.freedesktop.DBus")), qPrintable(run.err));
}

void TestSnoozeCommand::helpGoesToStandardOutput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("usage");
    QTest::newRow("snooze") << QStringList{"snooze", "--help"} << "Usage: missivo snooze ITEM WHEN";
    // A request for help wins over the arguments around it, even where WHEN is absent and the
    // command would otherwise be wrong usage.
    QTest::newRow("snooze with arguments")
        << QStringList{"snooze", "5", "-h"} << "Usage: missivo snooze ITEM WHEN";
    QTest::newRow("wake") << QStringList{"wake", "--help"} << "Usage: missivo wake ITEM";
    QTest::newRow("schedule") << QStringList{"schedule", "-h"} << "Usage: missivo schedule";
}

void TestSnoozeCommand::helpGoesToStandardOutput()
{
    QFETCH(QStringList, args);
    QFETCH(QString, usage);
    const Run run = missivo(args);
    QCOMPARE(run.status, 0);
    QVERIFY2(run.out.startsWith(usage), qPrintable(run.out));
    // Help that was asked for is a result and not an error: status 0, and nothing on standard
    // error.
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    QVERIFY(m_agent->calls.isEmpty());
}

void TestSnoozeCommand::storeNotRunning()
{
    QVERIFY(m_server.stop());
    const Run run = missivo({QStringLiteral("snooze"), QString::number(m_mail), QStringLiteral("+1h")});
    // Started again before any check on the run, so a failure here does not take the store from
    // the tests that follow. They go on using m_mail, so the store has to keep its messages over
    // the restart.
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("the mail store is not running")), qPrintable(run.err));
    QVERIFY2(!run.err.contains(QStringLiteral("org.freedesktop")), qPrintable(run.err));
    QVERIFY(m_agent->calls.isEmpty());
}

void TestSnoozeCommand::wrongUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("what"); // what is wrong, said first
    // The 5 in these rows need not be a message that exists: the arguments are counted before
    // anything is looked up.
    QTest::newRow("snooze without time")
        << QStringList{"snooze", "5"} << "snooze needs the message, ITEM, and the time, WHEN";
    QTest::newRow("snooze with extra")
        << QStringList{"snooze", "5", "+1h", "now"} << "snooze takes two arguments, ITEM and WHEN, not 3";
    // A reminder is there to be ended by a reply: the two contradict each other, in any order.
    QTest::newRow("both reply modes") << QStringList{"snooze", "--keep-on-reply", "5", "+1h", "--if-no-reply"}
                                      << "--if-no-reply and --keep-on-reply cannot be given together: a "
                                         "reminder if no reply is ended by a reply";
    // Both faults are present here, the contradiction and the missing arguments; the contradiction
    // has to be the one reported.
    QTest::newRow("both reply modes, without ITEM")
        << QStringList{"snooze", "--if-no-reply", "--keep-on-reply"}
        << "--if-no-reply and --keep-on-reply cannot be given together: a reminder if no reply is ended by a "
           "reply";
    QTest::newRow("wake without item") << QStringList{"wake"} << "wake needs the message, ITEM";
    QTest::newRow("unsnooze with two")
        << QStringList{"unsnooze", "5", "6"} << "unsnooze takes one message, ITEM, not 2 arguments";
    QTest::newRow("schedule with item") << QStringList{"schedule", "5"} << "schedule takes no arguments";
}

void TestSnoozeCommand::wrongUsage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, what);
    const Run run = missivo(args);
    QCOMPARE(run.status, 2);
    // The order is part of the check: first what is wrong, then the usage line, then where to find
    // help. value() gives an empty string when a line is missing, so a short output fails the
    // comparison instead of ending the test.
    const QStringList lines = run.err.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("missivo: ") + what);
    QVERIFY2(lines.value(1).startsWith(QStringLiteral("Usage: missivo ") + args.first()),
             qPrintable(run.err));
    QCOMPARE(lines.value(2),
             QStringLiteral("Try \"missivo %1 --help\" for more information.").arg(args.first()));
    QVERIFY(m_agent->calls.isEmpty());
}

void TestSnoozeCommand::inGerman_data()
{
    QTest::addColumn<QStringList>("args"); // MAIL stands for the test's message
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("onStdout");
    // Matched with the dot also standing for line breaks, so .* can skip over whole lines of help;
    // where a single line is meant, the pattern says [^\n]* instead.
    QTest::addColumn<QString>("pattern"); // a regular expression the stream must match
    QTest::newRow("version") << QStringList{"--version"} << 0 << true << "^missivo \\d+\\.\\d+\\.\\d+\\n$";
    QTest::newRow("commands") << QStringList{"--help"} << 0 << true
                              << "^Aufruf: missivo \\[BEFEHL \\[ARGUMENTE\\]\\]\\n\\nBefehle:\\n.*"
                                 "  snooze   ITEM WHEN +den Zurückstell-Agenten bitten";
    QTest::newRow("a command's help")
        << QStringList{"snooze", "--help"} << 0 << true
        << "^Aufruf: missivo snooze ITEM WHEN\\n\\nBittet den Zurückstell-Agenten.*WHEN ist eines von:\\n"
           ".*  tomorrow +morgen 08:00\\n";
    QTest::newRow("unreadable WHEN")
        << QStringList{"snooze", "MAIL", "tomorow"} << 2 << false
        << "^missivo: Zurückstellen bis tomorow nicht möglich: „tomorow“ ist keine "
           "lesbare Weckzeit\\nBeispiele: „in 2 Stunden“, „morgen 9 Uhr“, [^\\n]*\\nAufruf: missivo snooze "
           "ITEM WHEN\\n"
           "Versuchen Sie „missivo snooze --help“ für weitere Informationen.\\n$";
    // The time is echoed as typed in the first half and printed in the German form, 01.01.2000
    // 08:00, in the second.
    QTest::newRow("a WHEN in the past") << QStringList{"snooze", "MAIL", "2000-01-01T08:00"} << 1 << false
                                        << "^missivo: Zurückstellen bis 2000-01-01T08:00 nicht möglich: "
                                           "01.01.2000 08:00 liegt in der Vergangenheit\\n$";
    QTest::newRow("both reply modes")
        << QStringList{"snooze", "--if-no-reply", "--keep-on-reply", "MAIL", "+1h"} << 2 << false
        << "^missivo: --if-no-reply und --keep-on-reply sind nicht zusammen möglich: Eine Erinnerung, falls "
           "keine Antwort kommt, endet mit einer Antwort\\nAufruf: missivo snooze ITEM WHEN\\n";
    QTest::newRow("missing argument")
        << QStringList{"wake"} << 2 << false << "^missivo: wake braucht die Nachricht, ITEM\\n";
    QTest::newRow("unknown command") << QStringList{"frob"} << 2 << false
                                     << "^missivo: unbekannter Befehl „frob“";
    QTest::newRow("no such message") << QStringList{"wake", "987654"} << 1 << false
                                     << "^missivo: im Mailspeicher gibt es keine Nachricht 987654\\n$";
    // 1800000000 is 08:00 UTC, and Berlin is one hour ahead in January, hence 09:00. The empty
    // subject is shown as a phrase in its place.
    QTest::newRow("schedule")
        << QStringList{"schedule"} << 0 << true
        << "^NR\\. +ZURÜCK AM +VON +BETREFF\\n"
           "\\d+ +Fr\\. 15\\.01\\.2027 09:00:00 \\S+ +ann@example\\.org +\\(kein Betreff\\)\\n$";
}

// The words of missivo under a German desktop, and the statuses they come with.
void TestSnoozeCommand::inGerman()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(bool, onStdout);
    QFETCH(QString, pattern);
    args.replaceInStrings(QStringLiteral("MAIL"), QString::number(m_mail));
    // Friday 15 January 2027, 08:00 UTC, without a subject.
    m_agent->schedule.append({42, 1800000000, QString(), QStringLiteral("ann@example.org")});
    // Must be set before missivo() copies the environment for the child. It lasts until the end of
    // the function, so the variable is in place while the command runs.
    const ScopedEnvironmentVariable zone("TZ", "Europe/Berlin");
    const Run run = missivo(args, true);
    QCOMPARE(run.status, status);
    // Each row names the stream its words belong on; the other one must stay empty, which is
    // checked last.
    const QString &stream = onStdout ? run.out : run.err;
    QVERIFY2(
        QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption).match(stream).hasMatch(),
        qPrintable(stream));
    QVERIFY2((onStdout ? run.err : run.out).isEmpty(), qPrintable(onStdout ? run.err : run.out));
}

void TestSnoozeCommand::wordsArePrintedBeforeTheyAreSent_data()
{
    QTest::addColumn<QStringList>("args"); // MAIL stands for the test's message
    QTest::addColumn<bool>("german");
    QTest::addColumn<bool>("sent");
    // The words are repeated in the first line as they were typed, with their capitals, next to
    // the moment they were taken to mean.
    QTest::addColumn<QString>("said"); // %1: the moment, as the command prints it
    QTest::newRow("words") << QStringList{"snooze", "MAIL", "next month"} << false << true
                           << "\"next month\" is %1";
    QTest::newRow("dry run") << QStringList{"snooze", "--dry-run", "MAIL", "next month"} << false << false
                             << "\"next month\" is %1";
    QTest::newRow("dry run last") << QStringList{"snooze", "MAIL", "Next Month", "--dry-run"} << false
                                  << false << "\"Next Month\" is %1";
    QTest::newRow("German words") << QStringList{"snooze", "MAIL", "nächsten Monat"} << true << true
                                  << "„nächsten Monat“ ist %1";
    QTest::newRow("German dry run") << QStringList{"snooze", "--dry-run", "MAIL", "nächsten Monat"} << true
                                    << false << "„nächsten Monat“ ist %1";
}

// The moment the words mean is said first; with --dry-run nothing else happens.
void TestSnoozeCommand::wordsArePrintedBeforeTheyAreSent()
{
    QFETCH(QStringList, args);
    QFETCH(bool, german);
    QFETCH(bool, sent);
    QFETCH(QString, said);
    args.replaceInStrings(QStringLiteral("MAIL"), QString::number(m_mail));
    // Needed on both sides: the child inherits the zone, and this process works out the expected
    // moment in it. tzset() below makes the C library take up the new value here.
    const ScopedEnvironmentVariable zone("TZ", "Europe/Berlin");
    ::tzset();
    const QDate today = QDateTime::currentDateTime().date();
    // "next month" is the first day of the coming month at 08:00. Counting from the 1st keeps the
    // day right: on 31 January, adding a month to the 1st gives 1 February, while adding it to the
    // 31st would give the last day of February.
    const QDateTime expected(QDate(today.year(), today.month(), 1).addMonths(1), QTime(8, 0), Qt::LocalTime);
    const Run run = missivo(args, german);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // In the launcher's C locale, or in German.
    const QString moment = german ? QLocale(QLocale::German, QLocale::Germany)
                                        .toString(expected, QStringLiteral("ddd dd.MM.yyyy HH:mm:ss t"))
                                  : expected.toString(QStringLiteral("ddd d MMM yyyy HH:mm:ss t"));
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), said.arg(moment));
    // The first line gives the meaning of the words and the second confirms the snooze, so a dry
    // run ends after one.
    QCOMPARE(lines.size(), sent ? 2 : 1);
    if (!sent) {
        // A dry run must not read the schedule either; the words are worked out without the agent.
        QVERIFY(m_agent->calls.isEmpty());
        return;
    }
    QVERIFY2(lines.at(1).contains(QString::number(m_mail)) &&
                 lines.at(1).contains(QStringLiteral("Grüße aus Köln")),
             qPrintable(run.out));
    const auto snoozed = std::find_if(m_agent->calls.cbegin(), m_agent->calls.cend(),
                                      [](const Call &c) { return c.member == QLatin1String("snoozeItem"); });
    QVERIFY(snoozed != m_agent->calls.cend());
    // The moment that was printed and the one that was sent have to be the same, to the second.
    QCOMPARE(snoozed->arguments.at(1).toLongLong(), expected.toSecsSinceEpoch());
}

void TestSnoozeCommand::controlCharactersNeverReachTheTerminal_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("snooze") << "snooze";
    QTest::newRow("wake") << "wake";
    QTest::newRow("unsnooze") << "unsnooze";
}

// A subject and a sender that would clear the screen, ring and forge a line come out as one line
// of plain text, on standard output and in the errors.
void TestSnoozeCommand::controlCharactersNeverReachTheTerminal()
{
    QFETCH(QString, command);
    // Base64 lets the escape, the line break and the character U+009B, written c2 9b in UTF-8,
    // travel inside one header; a bare line break would end it. The literal is split before 31m
    // because the digits would otherwise be read as part of the hexadecimal escape.
    const QByteArray subject = QByteArray("Evil\x1b[2J\r\nmissivo: faked\xc2\x9b"
                                          "31m")
                                   .toBase64();
    const qint64 evil = DovraTestServer::addMail(
        m_inbox, "Subject: =?utf-8?b?" + subject + "?=\r\nFrom: Bell\x07 <b@example.org>\r\n\r\nbody\r\n");
    QVERIFY(evil >= 0);
    // Refused, said on standard error: it is not snoozed.
    const Run refused = missivo({QStringLiteral("wake"), QString::number(evil)});
    QCOMPARE(refused.status, 1);
    // wake and unsnooze need an entry to succeed, while snooze makes its own.
    if (command != QLatin1String("snooze")) {
        m_agent->schedule.append(
            {evil, QDateTime::currentSecsSinceEpoch() + 3600, QStringLiteral("s"), QStringLiteral("f")});
    }
    QStringList args{command, QString::number(evil)};
    if (command == QLatin1String("snooze")) {
        args.append(QStringLiteral("+1h"));
    }
    const Run run = missivo(args);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // Each control character becomes one space: the escape before [2J, the carriage return and
    // line feed as two before missivo, U+009B before 31m, and the bell after Bell, which is
    // followed by the header's own space.
    for (const QString &stream : {run.out, refused.err}) {
        QVERIFY2(
            stream.contains(QStringLiteral("\"Evil [2J  missivo: faked 31m\" from Bell  <b@example.org>")),
            qPrintable(stream));
        // Other_Control covers the range U+0080 to U+009F as well as the ASCII control characters,
        // so U+009B would be found too. Line breaks are let through here because the text may have
        // several lines; the checks below see to forged ones.
        for (const QChar c : stream.chopped(1)) {
            QVERIFY2(c == QLatin1Char('\n') || c.category() != QChar::Other_Control, qPrintable(stream));
        }
        // One line per message said.
        QCOMPARE(stream.count(QStringLiteral("faked")), 1);
        QVERIFY(!stream.contains(QStringLiteral("\nmissivo: faked")));
    }
}

// Supplies main() with a QCoreApplication and no GUI, which is enough for the event loop, the bus
// and QProcess.
QTEST_GUILESS_MAIN(TestSnoozeCommand)
#include "tst_snoozecommand.moc"
