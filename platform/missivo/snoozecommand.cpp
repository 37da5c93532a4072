#include "snoozecommand.h"

#include "dovra/agentprotocol.h"
#include "dovra/item.h"
#include "dovra/itemfetchjob.h"
#include "dovra/servermanager.h"
#include "framework/vcommandline.h"
#include "framework/vconfig.h"
#include "letterkit/snoozeagentaddress.h"
#include "letterkit/snoozeagentproxy.h"
#include "letterkit/snoozeattribute.h"
#include "letterkit/snoozeschedule.h"
#include "letterkit/snoozescheduleproxy.h"
#include "letterkit/wakeuptime.h"
#include "missivoi18n.h"
#include "missivotime.h"
#include "snoozeagenterror.h"
#include "wakeuptimeparser.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

using MissivoI18n::i18nc;

namespace {
// A wake-up runs a few store calls and a notification; a healthy agent is done well within this.
constexpr int confirmTimeoutMs = 30000;
constexpr int callTimeoutMs = 15000;

QString agentService()
{
    return SnoozeAgentAddress::serviceName();
}

int fail(const QString &text)
{
    std::fprintf(stderr, "missivo: %s\n", qPrintable(text));
    return 1;
}

// What each command does, for its --help.
QString explanation(const char *command)
{
    if (std::strcmp(command, "snooze") == 0) {
        return i18nc(
            "@info:shell",
            "Asks the snooze agent to put the message ITEM (an identifier as \"dovractl list\" shows\n"
            "it) aside until WHEN: it leaves the folders' unread view, is linked into \"Snoozed\"\n"
            "and comes back unread, with a notification, at that time or when a reply arrives\n"
            "(see --if-no-reply and --keep-on-reply below).");
    }
    if (std::strcmp(command, "wake") == 0) {
        return i18nc("@info:shell", "Brings a snoozed message back now, unread and with its notification.");
    }
    if (std::strcmp(command, "unsnooze") == 0) {
        return i18nc("@info:shell", "Drops a message's snooze: it is back now, without a notification.");
    }
    return i18nc("@info:shell",
                 "Prints the snoozed messages: when each wakes up, its sender and its subject.");
}

void printUsage(FILE *out, const char *command, const char *arguments, bool withForms)
{
    std::fprintf(out, "%s\n",
                 qPrintable(i18nc("@info:shell", "Usage: missivo %1 %2")
                                .arg(QString::fromLatin1(command), QString::fromLatin1(arguments))
                                .trimmed()));
    if (out == stdout) {
        std::fprintf(out, "\n%s\n", qPrintable(explanation(command)));
    }
    if (withForms) {
        std::fprintf(out, "\n%s\n%s", qPrintable(i18nc("@info:shell", "WHEN is one of:")),
                     qPrintable(WakeUpTimeParser::forms()));
        std::fprintf(out, "%s\n%s", qPrintable(i18nc("@info:shell", "or in words (quoted as one argument):")),
                     qPrintable(WakeUpTimeParser::wordForms()));
        std::fprintf(out, "\n%s\n",
                     qPrintable(i18nc("@info:shell",
                                      "With --dry-run the moment is only printed, and nothing is snoozed.")));
        std::fprintf(
            out, "\n%s\n",
            qPrintable(i18nc("@info:shell",
                             "What a reply (a message whose In-Reply-To or References names this one) does:\n"
                             "  (neither)        brings the message back at once, unless the agent's page\n"
                             "                   turned that off\n"
                             "  --if-no-reply    a reminder, for a message you sent: it comes back at WHEN\n"
                             "                   only if no reply has arrived by then; a reply ends it\n"
                             "                   quietly\n"
                             "  --keep-on-reply  none: the message stays snoozed until WHEN\n"
                             "The two cannot be given together. Only a reply that arrives after the\n"
                             "snooze counts.")));
    }
}

// A command line that cannot be understood: what is wrong, the usage, where to read more.
int usage(const char *command, const char *arguments, const QString &what,
          const QString &examples = QString())
{
    std::fprintf(stderr, "missivo: %s\n", qPrintable(what));
    if (!examples.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(examples));
    }
    printUsage(stderr, command, arguments, false);
    std::fprintf(stderr, "%s\n",
                 qPrintable(i18nc("@info:shell", "Try \"missivo %1 --help\" for more information.")
                                .arg(QString::fromLatin1(command))));
    return 2;
}

// "--help" or "-h" anywhere among a command's arguments asks for its usage, on standard output.
bool helpAsked(int argc, char **argv, const char *command, const char *arguments, bool withForms = false)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(stdout, command, arguments, withForms);
            return true;
        }
    }
    return false;
}

QString notRunning()
{
    return i18nc("@info:shell", "the snooze agent is not running; start it with \"dovractl agent start %1\"")
        .arg(SnoozeAgentAddress::identifier());
}

void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// Takes a flag out of the arguments wherever it stands; whether it was there.
bool takeFlag(int &argc, char **argv, const char *flag)
{
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0) {
            found = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return found;
}

std::optional<qint64> parseItemId(const char *text)
{
    bool ok = false;
    const qint64 id = QString::fromLocal8Bit(text).toLongLong(&ok);
    if (!ok || id < 0) {
        return std::nullopt;
    }
    return id;
}

// The message as the store has it, or a reason why there is none.
struct Fetched
{
    std::optional<Dovra::Item> item;
    QString error;
};

// The first command of a session starts the store, whose agent manager then starts the agent.
// False only when the bus tried to start the store and could not; a store that the session cannot
// start is reported by the command's own check.
bool startStore(QString *error)
{
    if (Dovra::ServerManager::isRunning()) {
        return true;
    }
    QString startError;
    if (Dovra::ServerManager::start(&startError)) {
        Dovra::ServerManager::waitForName(agentService(), 15000);
        return true;
    }
    if (!startError.isEmpty()) {
        *error = startError;
        return false;
    }
    return true;
}

Fetched fetchItem(qint64 id)
{
    QString startError;
    if (!startStore(&startError)) {
        return {std::nullopt, startError};
    }
    if (!Dovra::ServerManager::isRunning()) {
        return {std::nullopt, i18nc("@info:shell", "the mail store is not running")};
    }
    auto *job = new Dovra::ItemFetchJob(Dovra::Item(id));
    job->setAutoDelete(false);
    job->fetchScope().fetchFullPayload(true);
    job->fetchScope().fetchAllAttributes(true);
    QEventLoop loop;
    QObject::connect(job, &VJob::result, &loop, &QEventLoop::quit);
    job->start();
    if (!job->isFinished()) {
        loop.exec();
    }
    Fetched fetched;
    if (job->error()) {
        fetched.error = i18nc("@info:shell", "cannot read message %1 from the mail store: %2")
                            .arg(QString::number(id), job->errorString());
    } else if (job->items().isEmpty()) {
        fetched.error = i18nc("@info:shell", "there is no message %1 in the mail store").arg(id);
    } else {
        fetched.item = job->items().first();
    }
    delete job;
    return fetched;
}

bool agentIsRunning(QString *error)
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus) {
        *error = i18nc("@info:shell", "cannot reach the snooze agent: the session bus is not reachable");
        return false;
    }
    if (!startStore(error)) {
        return false;
    }
    if (!bus->isServiceRegistered(agentService()).value()) {
        *error = notRunning();
        return false;
    }
    return true;
}

// The agent's two interfaces, called blocking, so that a vanished agent or a refused call shows as
// such.
struct Agent
{
    Agent()
        : calls(agentService(), SnoozeAgentAddress::objectPath(), QDBusConnection::sessionBus())
        , schedule(agentService(), SnoozeAgentAddress::objectPath(), QDBusConnection::sessionBus())
    {
        registerSnoozeScheduleTypes();
        calls.setTimeout(callTimeoutMs);
        schedule.setTimeout(callTimeoutMs);
    }

    SnoozeAgentProxy calls;
    SnoozeScheduleProxy schedule;
};

// Whether the call was answered; otherwise why not.
bool answered(QDBusPendingCall call, QString *error)
{
    call.waitForFinished();
    if (call.isError()) {
        *error = SnoozeAgentError::reason(call.error(), callTimeoutMs);
        return false;
    }
    return true;
}

// A yes-or-no question to the agent; nothing when it cannot tell, as an agent of another make may.
std::optional<bool> askAgent(const QString &path, const QString &interface, const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(agentService(), path, interface, method);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
        reply.arguments().first().metaType() != QMetaType::fromType<bool>()) {
        return std::nullopt;
    }
    return reply.arguments().first().toBool();
}

std::optional<SnoozeSchedule> fetchEntries(Agent &agent, QString *error)
{
    QDBusPendingReply<SnoozeSchedule> reply = agent.schedule.schedule();
    reply.waitForFinished();
    // Answered, but not with a schedule.
    if (reply.isError() && reply.reply().type() == QDBusMessage::ReplyMessage) {
        *error = i18nc("@info:shell", "the snooze agent gave a schedule that cannot be read");
        return std::nullopt;
    }
    if (!answered(reply, error)) {
        return std::nullopt;
    }
    return reply.value();
}

// The messages that the schedule lists.
QSet<qint64> scheduledIds(const SnoozeSchedule &entries)
{
    QSet<qint64> ids;
    for (const SnoozeScheduleEntry &entry : entries) {
        ids.insert(entry.itemId);
    }
    return ids;
}

std::optional<bool> isScheduled(Agent &agent, qint64 id, QString *error)
{
    const std::optional<SnoozeSchedule> entries = fetchEntries(agent, error);
    if (!entries) {
        return std::nullopt;
    }
    return scheduledIds(*entries).contains(id);
}

bool hasSnoozeMark(const Dovra::Item &item)
{
    return item.hasAttribute(Letterkit::SnoozeAttribute().type());
}

// Waits until done() holds, looking again whenever the agent says that its schedule changed, and,
// while the store is to be watched too, now and then: the store says nothing of a mark that goes.
bool waitUntil(Agent &agent, const std::function<bool()> &done, int timeoutMs, bool watchStore)
{
    if (done()) {
        return true;
    }
    QEventLoop loop;
    const auto check = [&]() {
        if (done()) {
            loop.quit();
        }
    };
    QObject::connect(&agent.schedule, &SnoozeScheduleProxy::scheduleChanged, &loop, check);
    QTimer poll;
    poll.setInterval(250);
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    if (watchStore) {
        poll.start();
    }
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&]() { loop.exit(1); });
    deadline.start(timeoutMs);
    // A change between the first look and the subscription is not missed.
    QTimer::singleShot(0, &loop, check);
    return loop.exec() == 0;
}

// A subject to show: a word for none at all.
QString subjectText(const QString &subject)
{
    return subject.trimmed().isEmpty() ? i18nc("@item a message without a subject", "(no subject)") : subject;
}

QString describe(const Dovra::Item &item)
{
    // Whatever a subject or sender holds, it does not reach the terminal as control characters.
    return i18nc("@info:shell %1 its number, %2 its subject, %3 its sender", "message %1 \"%2\" from %3")
        .arg(QString::number(item.id()), VCommandLine::oneLine(subjectText(item.subject())),
             VCommandLine::oneLine(item.from()));
}

// A moment in the user's locale: the weekday, the date with a four-digit year, the time to the
// second, the zone.
QString localText(const QDateTime &moment)
{
    const QLocale locale;
    return locale.toString(moment.toLocalTime(), QStringLiteral("ddd ") +
                                                     MissivoTime::shortDateFormat(locale) + QLatin1Char(' ') +
                                                     locale.timeFormat(QLocale::LongFormat));
}

// The snoozes that the agent's file keeps, read as the agent reads them: groups named after a
// record, with an item and a readable wake-up time.
int snoozesInFile()
{
    const VConfig config(QStringLiteral("lullkeeperrc"), VConfig::FullConfig,
                         QStandardPaths::GenericConfigLocation);
    static const QRegularExpression recordGroup(QStringLiteral("SnoozeItem \\d+"));
    int count = 0;
    const QStringList groups = config.groupList();
    for (const QString &name : groups) {
        if (!recordGroup.match(name).hasMatch()) {
            continue;
        }
        const VConfigGroup group = config.group(name);
        if (group.readEntry("messageId", qint64(-1)) != -1 &&
            WakeUpTime::fromText(group.readEntry("wakeUpDateTime", QString())).isValid()) {
            ++count;
        }
    }
    return count;
}

QString keptInFile()
{
    const int count = snoozesInFile();
    if (count == 0) {
        return i18nc("@info:shell", "its file keeps no snoozed message");
    }
    return count == 1 ? i18nc("@info:shell", "its file keeps 1 snoozed message")
                      : i18nc("@info:shell", "its file keeps %1 snoozed messages").arg(count);
}

void printTable(const SnoozeSchedule &entries)
{
    // The identifier first, as wake and unsnooze take it.
    const QString itemTitle = i18nc("@title:column", "ITEM");
    const QString wakeUpTitle = i18nc("@title:column", "WAKE UP");
    const QString fromTitle = i18nc("@title:column", "FROM");
    QList<QStringList> rows;
    qsizetype itemWidth = itemTitle.size();
    qsizetype wakeUpWidth = wakeUpTitle.size();
    qsizetype fromWidth = fromTitle.size();
    // A sender longer than this is cut, so that one long address does not push every subject away.
    constexpr qsizetype maxFromWidth = 40;
    for (const SnoozeScheduleEntry &entry : entries) {
        QString from = VCommandLine::oneLine(entry.from);
        if (from.size() > maxFromWidth) {
            from = from.left(maxFromWidth - 1) + QChar(0x2026);
        }
        const QString item = QString::number(entry.itemId);
        const QDateTime moment = entry.wakeUp.toDateTime();
        const QString wakeUp = moment.isValid() ? localText(moment) : QStringLiteral("?");
        itemWidth = qMax(itemWidth, item.size());
        wakeUpWidth = qMax(wakeUpWidth, wakeUp.size());
        fromWidth = qMax(fromWidth, from.size());
        rows.append({item, wakeUp, from, VCommandLine::oneLine(subjectText(entry.subject))});
    }
    const auto line = [&](const QStringList &cells) {
        say(QString(cells.at(0).leftJustified(itemWidth + 2) + cells.at(1).leftJustified(wakeUpWidth + 2) +
                    cells.at(2).leftJustified(fromWidth + 2) + cells.at(3))
                .trimmed());
    };
    line({itemTitle, wakeUpTitle, fromTitle, i18nc("@title:column", "SUBJECT")});
    for (const QStringList &row : std::as_const(rows)) {
        line(row);
    }
}

// Offline or disabled, the agent keeps its schedule but wakes nothing and does not touch the
// store: why it is paused, or nothing when it is not.
std::optional<QString> agentPaused(Agent &agent)
{
    QDBusPendingReply<bool> enabled = agent.calls.enabledAgent();
    enabled.waitForFinished();
    if (!enabled.isError() && !enabled.value()) {
        return QStringLiteral("disabled");
    }
    if (askAgent(QLatin1String(Dovra::AgentProtocol::ControlPath),
                 QLatin1String(Dovra::AgentProtocol::ControlInterface),
                 QStringLiteral("isOnline")) == false) {
        return QStringLiteral("offline");
    }
    return std::nullopt;
}

enum class Restore { WakeUp, Unsnooze };

int restore(int argc, char **argv, Restore mode)
{
    const char *command = mode == Restore::WakeUp ? "wake" : "unsnooze";
    if (helpAsked(argc, argv, command, "ITEM")) {
        return 0;
    }
    if (argc != 2) {
        return usage(
            command, "ITEM",
            argc < 2 ? i18nc("@info:shell", "%1 needs the message, ITEM").arg(QString::fromLatin1(command))
                     : i18nc("@info:shell", "%1 takes one message, ITEM, not %2 arguments")
                           .arg(QString::fromLatin1(command), QString::number(argc - 1)));
    }
    QCoreApplication app(argc, argv);
    const std::optional<qint64> id = parseItemId(argv[1]);
    if (!id) {
        return usage(
            command, "ITEM",
            i18nc("@info:shell", "\"%1\" is not a message identifier").arg(QString::fromLocal8Bit(argv[1])));
    }
    const Fetched fetched = fetchItem(*id);
    if (!fetched.item) {
        return fail(fetched.error);
    }
    const Dovra::Item item = *fetched.item;
    QString error;
    if (!agentIsRunning(&error)) {
        return fail(error);
    }
    Agent agent;
    if (const std::optional<QString> paused = agentPaused(agent)) {
        return fail(*paused == QLatin1String("offline")
                        ? i18nc("@info:shell",
                                "the snooze agent is offline: %1 stays snoozed until it is online again")
                              .arg(describe(item))
                        : i18nc("@info:shell",
                                "the snooze agent is disabled: %1 stays snoozed until it is enabled again")
                              .arg(describe(item)));
    }
    const std::optional<bool> scheduled = isScheduled(agent, *id, &error);
    if (!scheduled) {
        return fail(error);
    }
    // Without a schedule entry the agent only logs that it has nothing to wake; an unsnooze still
    // clears a snooze mark that outlived its entry.
    if (!*scheduled && (mode == Restore::WakeUp || !hasSnoozeMark(item))) {
        return fail(i18nc("@info:shell", "%1 is not snoozed").arg(describe(item)));
    }

    if (!answered(mode == Restore::WakeUp ? agent.calls.wakeUpNow(*id) : agent.calls.cancelSnooze(*id),
                  &error)) {
        return fail(error);
    }
    // The agent answers when the work starts; the schedule entry goes when it is over.
    const auto finished = [&]() {
        QString ignored;
        if (*scheduled) {
            const std::optional<bool> still = isScheduled(agent, *id, &ignored);
            return still.has_value() && !*still;
        }
        const Fetched now = fetchItem(*id);
        return !now.item || !hasSnoozeMark(*now.item);
    };
    if (!waitUntil(agent, finished, confirmTimeoutMs, !*scheduled)) {
        return fail(
            i18nc("@info:shell", "asked the snooze agent about %1, but it has not finished within %2 s")
                .arg(describe(item), QString::number(confirmTimeoutMs / 1000)));
    }
    say(mode == Restore::WakeUp ? i18nc("@info:shell", "Woke up %1").arg(describe(item))
                                : i18nc("@info:shell", "Unsnoozed %1").arg(describe(item)));
    return 0;
}
} // namespace

int SnoozeCommand::snooze(int argc, char **argv)
{
    // "+30m" counts from the second the command was given, before any waiting on the store.
    const QDateTime given = QDateTime::currentDateTime();
    if (helpAsked(argc, argv, "snooze", "ITEM WHEN", true)) {
        return 0;
    }
    const bool dryRun = takeFlag(argc, argv, "--dry-run");
    const bool ifNoReply = takeFlag(argc, argv, "--if-no-reply");
    const bool keepOnReply = takeFlag(argc, argv, "--keep-on-reply");
    if (ifNoReply && keepOnReply) {
        // A reminder exists to be ended by a reply; one that a reply does not end would come back
        // whatever happened, which is a plain snooze kept on reply, not what either option says.
        return usage("snooze", "ITEM WHEN",
                     i18nc("@info:shell", "--if-no-reply and --keep-on-reply cannot be given together: a "
                                          "reminder if no reply is ended by a reply"));
    }
    if (argc != 3) {
        return usage(
            "snooze", "ITEM WHEN",
            argc < 3
                ? i18nc("@info:shell", "snooze needs the message, ITEM, and the time, WHEN")
                : i18nc("@info:shell", "snooze takes two arguments, ITEM and WHEN, not %1").arg(argc - 1));
    }
    QCoreApplication app(argc, argv);
    const std::optional<qint64> id = parseItemId(argv[1]);
    if (!id) {
        return usage(
            "snooze", "ITEM WHEN",
            i18nc("@info:shell", "\"%1\" is not a message identifier").arg(QString::fromLocal8Bit(argv[1])));
    }
    const QString when = QString::fromLocal8Bit(argv[2]);
    const WakeUpTimeParser::Result parsed = WakeUpTimeParser::parse(when, given);
    if (!parsed.isValid()) {
        const QString text =
            i18nc("@info:shell", "cannot snooze until %1: %2").arg(VCommandLine::oneLine(when), parsed.error);
        // A WHEN that is no time at all is a usage error; one that cannot be taken now is not.
        return parsed.understood ? fail(text)
                                 : usage("snooze", "ITEM WHEN", text, WakeUpTimeParser::examples());
    }
    // Whole seconds travel on the bus; rounding up keeps the moment after now.
    const WakeUpTime wakeUp = WakeUpTime::fromDateTime(parsed.wakeUp);
    // What the words were taken to mean, before anything is asked of the agent.
    say(i18nc("@info:shell %1 the wake-up time as given, %2 the moment it means", "\"%1\" is %2")
            .arg(VCommandLine::oneLine(when), localText(wakeUp.toDateTime())));
    if (dryRun) {
        return 0;
    }
    const Fetched fetched = fetchItem(*id);
    if (!fetched.item) {
        return fail(fetched.error);
    }
    const Dovra::Item item = *fetched.item;
    QString error;
    if (!agentIsRunning(&error)) {
        return fail(error);
    }
    Agent agent;
    // A plain snooze goes as it always has, so that it works with any agent.
    const QStringList modes = ifNoReply     ? QStringList{QStringLiteral("ifNoReply")}
                              : keepOnReply ? QStringList{QStringLiteral("keepOnReply")}
                                            : QStringList();
    if (!answered(modes.isEmpty()
                      ? agent.calls.snoozeItem(*id, wakeUp.secsSinceEpoch(), item.subject(), item.from())
                      : agent.schedule.snoozeItemWithModes(*id, wakeUp.secsSinceEpoch(), item.subject(),
                                                           item.from(), modes),
                  &error)) {
        return fail(error);
    }
    // The agent answers every call alike; its schedule tells whether it took this one.
    const std::optional<bool> scheduled = isScheduled(agent, *id, &error);
    if (!scheduled) {
        return fail(error);
    }
    if (!*scheduled) {
        return fail(i18nc("@info:shell", "the snooze agent did not schedule %1").arg(describe(item)));
    }
    const QString until = localText(wakeUp.toDateTime());
    if (ifNoReply) {
        say(i18nc("@info:shell", "Snoozed %1 until %2, to come back only if no reply has arrived by then")
                .arg(describe(item), until));
    } else if (keepOnReply) {
        say(i18nc("@info:shell", "Snoozed %1 until %2; a reply does not bring it back before then")
                .arg(describe(item), until));
    } else {
        say(i18nc("@info:shell", "Snoozed %1 until %2").arg(describe(item), until));
    }
    return 0;
}

int SnoozeCommand::wake(int argc, char **argv)
{
    return restore(argc, argv, Restore::WakeUp);
}

int SnoozeCommand::unsnooze(int argc, char **argv)
{
    return restore(argc, argv, Restore::Unsnooze);
}

int SnoozeCommand::schedule(int argc, char **argv)
{
    if (helpAsked(argc, argv, "schedule", "")) {
        return 0;
    }
    if (argc != 1) {
        return usage("schedule", "", i18nc("@info:shell", "schedule takes no arguments"));
    }
    QCoreApplication app(argc, argv);
    QString error;
    if (!agentIsRunning(&error)) {
        return fail(error + QStringLiteral("; ") + keptInFile());
    }
    Agent agent;
    // A paused agent keeps its schedule, but nothing in it wakes meanwhile.
    if (const std::optional<QString> paused = agentPaused(agent)) {
        say(*paused == QLatin1String("offline")
                ? i18nc("@info:shell",
                        "The snooze agent is offline: no message wakes up until it is online again.")
                : i18nc("@info:shell",
                        "The snooze agent is disabled: no message wakes up until it is enabled again."));
    }
    const std::optional<SnoozeSchedule> entries = fetchEntries(agent, &error);
    if (!entries) {
        return fail(error);
    }
    if (entries->isEmpty()) {
        say(i18nc("@info:shell", "No message is snoozed."));
        return 0;
    }
    printTable(*entries);
    return 0;
}
