#include "snoozecommand.h"

#include "item.h"
#include "itemfetchjob.h"
#include "servermanager.h"
#include "snoozeattribute.h"
#include "wakeuptimeparser.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <optional>

namespace {
// The agent's address on the bus, as the store names its agents.
const char agentPath[] = "/SnoozeAgent";
const char agentInterface[] = "org.freedesktop.Dovra.SnoozeAgent";
// A wake-up runs a few store calls and a notification; a healthy agent is done well within this.
constexpr int confirmTimeoutMs = 30000;
constexpr int callTimeoutMs = 15000;

QString agentService()
{
    return Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Agent, QStringLiteral("lullkeeper"));
}

int fail(const QString &text)
{
    std::fprintf(stderr, "missivo: %s\n", qPrintable(text));
    return 1;
}

int usage(const char *command, const char *arguments, bool withForms = false)
{
    std::fprintf(stderr, "Usage: missivo %s %s\n", command, arguments);
    if (withForms) {
        std::fprintf(stderr, "\nWHEN is one of:\n%s", qPrintable(WakeUpTimeParser::forms()));
    }
    return 2;
}

void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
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
        return {
            std::nullopt,
            QStringLiteral("the mail store (%1) is not running").arg(Dovra::ServerManager::serviceName())};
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
        fetched.error =
            QStringLiteral("cannot read message %1 from the store: %2").arg(id).arg(job->errorString());
    } else if (job->items().isEmpty()) {
        fetched.error = QStringLiteral("there is no message %1 in the store").arg(id);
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
        *error =
            QStringLiteral("no session bus: %1").arg(QDBusConnection::sessionBus().lastError().message());
        return false;
    }
    if (!startStore(error)) {
        return false;
    }
    if (!bus->isServiceRegistered(agentService()).value()) {
        *error = QStringLiteral("the snooze agent is not running (nobody owns %1 on the session bus)")
                     .arg(agentService());
        return false;
    }
    return true;
}

// A blocking call, so that a vanished agent or a refused call shows as such.
bool callAgent(const QString &method, const QVariantList &arguments, QDBusMessage *reply, QString *error)
{
    QDBusMessage call = QDBusMessage::createMethodCall(agentService(), QLatin1String(agentPath),
                                                       QLatin1String(agentInterface), method);
    call.setArguments(arguments);
    *reply = QDBusConnection::sessionBus().call(call, QDBus::Block, callTimeoutMs);
    if (reply->type() != QDBusMessage::ReplyMessage) {
        *error = QStringLiteral("the snooze agent did not answer %1: %2").arg(method, reply->errorMessage());
        return false;
    }
    return true;
}

bool fetchSchedule(QString *text, QString *error)
{
    QDBusMessage reply;
    if (!callAgent(QStringLiteral("printDebugInfo"), {}, &reply, error)) {
        return false;
    }
    if (reply.arguments().size() != 1 || !reply.arguments().first().canConvert<QString>()) {
        *error = QStringLiteral("the snooze agent gave an unreadable schedule");
        return false;
    }
    *text = reply.arguments().first().toString();
    return true;
}

// The messages that the schedule text lists.
QSet<qint64> scheduledIds(const QString &schedule)
{
    static const QRegularExpression line(QStringLiteral("^itemId :(-?[0-9]+)$"),
                                         QRegularExpression::MultilineOption);
    QSet<qint64> ids;
    for (auto it = line.globalMatch(schedule); it.hasNext();) {
        ids.insert(it.next().captured(1).toLongLong());
    }
    return ids;
}

std::optional<bool> isScheduled(qint64 id, QString *error)
{
    QString schedule;
    if (!fetchSchedule(&schedule, error)) {
        return std::nullopt;
    }
    return scheduledIds(schedule).contains(id);
}

bool hasSnoozeMark(const Dovra::Item &item)
{
    return item.hasAttribute(Letterkit::SnoozeAttribute().type());
}

// Waits until done() holds, looking again on every schedule change the agent announces and now
// and then besides, so that a missed announcement costs only a little time.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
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
    QTimer poll;
    poll.setInterval(250);
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    // The announcement carries nothing; it only says to look again.
    QTimer nudge;
    nudge.setSingleShot(true);
    nudge.setInterval(0);
    QObject::connect(&nudge, &QTimer::timeout, &loop, check);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&]() { loop.exit(1); });
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(agentService(), QLatin1String(agentPath), QLatin1String(agentInterface),
                QStringLiteral("needUpdateConfigDialogBox"), &nudge, SLOT(start()));
    poll.start();
    deadline.start(timeoutMs);
    const bool reached = loop.exec() == 0;
    bus.disconnect(agentService(), QLatin1String(agentPath), QLatin1String(agentInterface),
                   QStringLiteral("needUpdateConfigDialogBox"), &nudge, SLOT(start()));
    return reached;
}

QString describe(const Dovra::Item &item)
{
    return QStringLiteral("message %1 \"%2\" from %3").arg(item.id()).arg(item.subject(), item.from());
}

QString localText(const QDateTime &moment)
{
    return moment.toLocalTime().toString(QStringLiteral("ddd yyyy-MM-dd HH:mm:ss t"));
}

enum class Restore { WakeUp, Unsnooze };

int restore(int argc, char **argv, Restore mode)
{
    const char *command = mode == Restore::WakeUp ? "wake" : "unsnooze";
    if (argc != 2) {
        return usage(command, "ITEM");
    }
    QCoreApplication app(argc, argv);
    const std::optional<qint64> id = parseItemId(argv[1]);
    if (!id) {
        return fail(
            QStringLiteral("\"%1\" is not a message identifier").arg(QString::fromLocal8Bit(argv[1])));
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
    const std::optional<bool> scheduled = isScheduled(*id, &error);
    if (!scheduled) {
        return fail(error);
    }
    // Without a schedule entry the agent only logs that it has nothing to wake; an unsnooze still
    // clears a snooze mark that outlived its entry.
    if (!*scheduled && (mode == Restore::WakeUp || !hasSnoozeMark(item))) {
        return fail(QStringLiteral("%1 is not snoozed").arg(describe(item)));
    }

    QDBusMessage reply;
    const QString method =
        mode == Restore::WakeUp ? QStringLiteral("wakeUpNow") : QStringLiteral("cancelSnooze");
    if (!callAgent(method, {QVariant::fromValue<qlonglong>(*id)}, &reply, &error)) {
        return fail(error);
    }
    // The agent answers when the work starts; the schedule entry goes when it is over.
    const auto finished = [&]() {
        QString ignored;
        if (*scheduled) {
            const std::optional<bool> still = isScheduled(*id, &ignored);
            return still.has_value() && !*still;
        }
        const Fetched now = fetchItem(*id);
        return !now.item || !hasSnoozeMark(*now.item);
    };
    if (!waitUntil(finished, confirmTimeoutMs)) {
        return fail(QStringLiteral("asked the snooze agent about %1, but it has not finished within %2 s")
                        .arg(describe(item))
                        .arg(confirmTimeoutMs / 1000));
    }
    say(mode == Restore::WakeUp ? QStringLiteral("Woke up %1").arg(describe(item))
                                : QStringLiteral("Unsnoozed %1").arg(describe(item)));
    return 0;
}
} // namespace

int SnoozeCommand::snooze(int argc, char **argv)
{
    if (argc != 3) {
        return usage("snooze", "ITEM WHEN", true);
    }
    QCoreApplication app(argc, argv);
    const std::optional<qint64> id = parseItemId(argv[1]);
    if (!id) {
        return fail(
            QStringLiteral("\"%1\" is not a message identifier").arg(QString::fromLocal8Bit(argv[1])));
    }
    const QString when = QString::fromLocal8Bit(argv[2]);
    const WakeUpTimeParser::Result parsed = WakeUpTimeParser::parse(when, QDateTime::currentDateTime());
    if (!parsed.isValid()) {
        return fail(QStringLiteral("cannot snooze until %1: %2").arg(when, parsed.error));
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
    // Whole seconds travel on the bus; rounding up keeps the moment after now.
    const qint64 msecs = parsed.wakeUp.toMSecsSinceEpoch();
    const qint64 seconds = msecs / 1000 + (msecs % 1000 > 0 ? 1 : 0);
    QDBusMessage reply;
    if (!callAgent(QStringLiteral("snoozeItem"),
                   {QVariant::fromValue<qlonglong>(*id), QVariant::fromValue<qlonglong>(seconds),
                    item.subject(), item.from()},
                   &reply, &error)) {
        return fail(error);
    }
    // The agent answers every call alike; its schedule tells whether it took this one.
    const std::optional<bool> scheduled = isScheduled(*id, &error);
    if (!scheduled) {
        return fail(error);
    }
    if (!*scheduled) {
        return fail(QStringLiteral("the snooze agent did not schedule %1").arg(describe(item)));
    }
    say(QStringLiteral("Snoozed %1 until %2")
            .arg(describe(item), localText(QDateTime::fromSecsSinceEpoch(seconds))));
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
    if (argc != 1) {
        return usage("schedule", "");
    }
    QCoreApplication app(argc, argv);
    QString error;
    if (!agentIsRunning(&error)) {
        return fail(error);
    }
    QString text;
    if (!fetchSchedule(&text, &error)) {
        return fail(error);
    }
    std::printf("%s%s", qPrintable(text), text.endsWith(QLatin1Char('\n')) ? "" : "\n");
    return 0;
}
