// The snooze agent as its clients see it, each figure beside the floor it cannot beat:
//
//   1. snoozeItem round trip with 1,000 and 10,000 records in the file, beside one bare atomic
//      rewrite (QSaveFile) of a file of that size plus one bare D-Bus round trip (Peer.Ping).
//   2. Wake-up lateness of 200 wake-ups spread over 20 seconds: from the due instant to the
//      notification arriving at a notification server in this process.
//   3. 1,000 records due at the same instant: time until the last notification, beside 1,000
//      bare rewrites of the shrinking file.
//   4. The agent's resident size with 10,000 records minus that with none.
//
// Every part starts its own dovra-server --no-agents on a fresh database and the built lullkeeper
// on a configuration folder of its own, and talks to the agent over the bus only. Expects a private
// session bus (bench/run runs it under the tests' launcher).
#include "collection.h"
#include "collectionfetchjob.h"
#include "itemcreatejob.h"
#include "itemfetchjob.h"
#include "mailheaders.h"
#include "messageflags.h"
#include "notificationlog.h"
#include "servermanager.h"
#include "snoozeinfo.h"
#include "vconfig.h"
#include "vconfiggroup.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

const QString agentInterface = QStringLiteral("org.freedesktop.Dovra.SnoozeAgent");
const QString agentPath = QStringLiteral("/SnoozeAgent");

QString agentService()
{
    return Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Agent, QStringLiteral("lullkeeper"));
}

class System;
// Whatever is still running when a part gives up is stopped before the program exits.
QList<System *> liveSystems;

[[noreturn]] void fatal(const QString &text);

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds; false on timeout.
bool waitFor(const std::function<bool()> &done, int timeoutMs, int stepMs = 10)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        pause(stepMs);
    }
    return true;
}

bool runJob(Dovra::Job *job)
{
    job->setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(job, &VJob::result, &loop, &QEventLoop::quit);
    job->start();
    if (!job->isFinished()) {
        loop.exec();
    }
    if (job->error()) {
        std::fprintf(stderr, "bench_lullkeeper: %s\n", qPrintable(job->errorString()));
        return false;
    }
    return true;
}

double percentile(QList<double> values, double q)
{
    if (values.isEmpty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const qsizetype rank = qsizetype(std::ceil(q * double(values.size()))) - 1;
    return values.at(std::clamp<qsizetype>(rank, 0, values.size() - 1));
}

double median(const QList<double> &values)
{
    return percentile(values, 0.5);
}

// An asynchronous call, so that this process keeps answering the agent's notifications meanwhile.
// Returns the milliseconds until the reply; negative on an error reply.
double timedCall(const QString &service, const QString &path, const QString &interface, const QString &method,
                 const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    QElapsedTimer clock;
    clock.start();
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call, 120000));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!watcher.isFinished()) {
        loop.exec();
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (watcher.isError()) {
        std::fprintf(stderr, "bench_lullkeeper: %s failed: %s\n", qPrintable(method),
                     qPrintable(watcher.error().message()));
        return -1;
    }
    return ms;
}

double snoozeItem(qint64 itemId, qint64 wakeUpSecs, const QString &subject)
{
    return timedCall(agentService(), agentPath, agentInterface, QStringLiteral("snoozeItem"),
                     {QVariant::fromValue<qlonglong>(itemId), QVariant::fromValue<qlonglong>(wakeUpSecs),
                      subject, QStringLiteral("Bench Sender <bench@example.org>")});
}

double pingAgent()
{
    return timedCall(agentService(), QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
                     QStringLiteral("Ping"));
}

bool nameOwned(const QString &name)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    static const QRegularExpression line(QStringLiteral("^VmRSS:\\s+(\\d+) kB"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// The resident size once it stops moving: three readings in a row within 1 %.
qint64 settledResidentKiB(qint64 pid)
{
    qint64 previous = -1;
    int steady = 0;
    for (int i = 0; i < 100 && steady < 3; ++i) {
        pause(200);
        const qint64 now = residentKiB(pid);
        steady = previous > 0 && std::abs(now - previous) * 100 <= previous ? steady + 1 : 0;
        previous = now;
    }
    return previous;
}

// One atomic rewrite of that content, as the agent's file store does it; milliseconds.
double bareRewrite(const QString &path, const QByteArray &content)
{
    QElapsedTimer clock;
    clock.start();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        fatal(QStringLiteral("cannot write %1").arg(path));
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

// Writes a schedule of that many records straight into the file, as the agent would have left
// it, so that large schedules need not be built one bus call at a time.
void writeSchedule(const QString &configHome, int count, qint64 firstItemId, const QDateTime &firstWakeUp)
{
    QDir().mkpath(configHome);
    VConfig config(configHome + QStringLiteral("/lullkeeperrc"), VConfig::SimpleConfig);
    for (int i = 0; i < count; ++i) {
        SnoozeInfo info;
        info.setItemId(firstItemId + i);
        info.setWakeUpDateTime(firstWakeUp.addSecs(60LL * i));
        info.setSubject(QStringLiteral("Minutes of the planning meeting, part %1").arg(i));
        info.setFrom(QStringLiteral("Colleague %1 <colleague%1@example.org>").arg(i));
        VConfigGroup group = config.group(QStringLiteral("SnoozeItem %1").arg(i));
        info.writeConfig(group, i);
    }
    config.group(QStringLiteral("General")).writeEntry(QStringLiteral("Number"), count);
    if (!config.sync()) {
        fatal(QStringLiteral("cannot write the schedule into %1").arg(configHome));
    }
}

int recordCount(const QByteArray &file)
{
    return int(file.count("\n[SnoozeItem ") + (file.startsWith("[SnoozeItem ") ? 1 : 0));
}

// A storage service and the agent on it, both stopped when this goes away.
class System
{
public:
    explicit System(const QString &name)
        : m_name(name)
    {
        if (!m_dir.isValid()) {
            fatal(QStringLiteral("no temporary folder"));
        }
        configHome = m_dir.filePath(QStringLiteral("config"));
        QDir().mkpath(configHome);
        liveSystems.append(this);
    }
    ~System()
    {
        liveSystems.removeOne(this);
        stop();
    }

    QString configHome;
    QString configFile() const { return configHome + QStringLiteral("/lullkeeperrc"); }
    qint64 agentPid() const { return m_agent.processId(); }

    // The last lines the agent wrote, with how many lines of that kind there were.
    QString agentLogTail(int lines) const
    {
        QFile file(m_dir.filePath(QStringLiteral("agent.log")));
        if (!file.open(QIODevice::ReadOnly)) {
            return QString();
        }
        const QStringList all =
            QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QString text = QStringLiteral("  (%1 lines in all)\n").arg(all.size());
        for (const QString &line : all.mid(std::max<qsizetype>(0, all.size() - lines))) {
            text += QLatin1String("  ") + line + QLatin1Char('\n');
        }
        return text;
    }

    void startServer()
    {
        m_server.setProgram(QStringLiteral(LULL_BUILD_DIR "/bin/dovra-server"));
        m_server.setArguments({QStringLiteral("--no-agents"), QStringLiteral("--database"),
                               m_dir.filePath(QStringLiteral("dovra.sqlite"))});
        m_server.setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")));
        m_server.setStandardErrorFile(m_dir.filePath(QStringLiteral("server.log")), QIODevice::Append);
        m_server.start();
        if (!m_server.waitForStarted(10000) ||
            !waitFor([] { return nameOwned(Dovra::ServerManager::serviceName()); }, 15000)) {
            fatal(QStringLiteral("%1: dovra-server did not come up").arg(m_name));
        }
        auto *fetch =
            new Dovra::CollectionFetchJob(Dovra::Collection::root(), Dovra::CollectionFetchJob::FirstLevel);
        if (!runJob(fetch)) {
            fatal(QStringLiteral("%1: no collections").arg(m_name));
        }
        for (const Dovra::Collection &c : fetch->collections()) {
            if (c.name() == QLatin1String("Inbox")) {
                m_inbox = c;
            }
        }
        delete fetch;
        if (!m_inbox.isValid()) {
            fatal(QStringLiteral("%1: no Inbox").arg(m_name));
        }
    }

    // Starts lullkeeper and waits until it is on the bus and knows its "Snoozed" folder.
    void startAgent()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        m_agent.setProcessEnvironment(env);
        // BENCH_AGENT_WRAPPER runs the agent under a tool, e.g. "valgrind --tool=massif".
        QStringList command =
            qEnvironmentVariable("BENCH_AGENT_WRAPPER").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        command << QStringLiteral(LULL_BUILD_DIR "/bin/lullkeeper") << QStringLiteral("--identifier")
                << QStringLiteral("lullkeeper");
        m_agent.setProgram(command.takeFirst());
        m_agent.setArguments(command);
        m_agent.setStandardOutputFile(m_dir.filePath(QStringLiteral("agent.log")));
        m_agent.setStandardErrorFile(m_dir.filePath(QStringLiteral("agent.log")), QIODevice::Append);
        m_agent.start();
        if (!m_agent.waitForStarted(10000) || !waitFor([] { return nameOwned(agentService()); }, 60000)) {
            fatal(
                QStringLiteral("%1: lullkeeper did not come up; its log is in %2").arg(m_name, m_dir.path()));
        }
        const bool knowsFolder = waitFor(
            [this] {
                QFile file(configFile());
                return file.open(QIODevice::ReadOnly) && file.readAll().contains("snoozeCollectionId=");
            },
            20000, 20);
        if (!knowsFolder) {
            fatal(QStringLiteral("%1: lullkeeper never stored its collection").arg(m_name));
        }
    }

    QList<qint64> addMails(int count)
    {
        Dovra::Item::List items;
        for (int i = 0; i < count; ++i) {
            Dovra::Item item;
            item.setMimeType(QString::fromLatin1(Dovra::MailMimeType));
            item.setFlag(Dovra::MessageFlags::Seen);
            item.setPayloadData(Dovra::MailHeaders::compose(
                QStringLiteral("bench %1").arg(i), QStringLiteral("Bench Sender <bench@example.org>")));
            items.append(item);
        }
        auto *job = new Dovra::ItemCreateJob(items, m_inbox);
        if (!runJob(job)) {
            fatal(QStringLiteral("%1: cannot store mail").arg(m_name));
        }
        QList<qint64> ids;
        for (const Dovra::Item &item : job->items()) {
            ids.append(item.id());
        }
        delete job;
        if (ids.size() != count) {
            fatal(QStringLiteral("%1: stored %2 mails of %3").arg(m_name).arg(ids.size()).arg(count));
        }
        return ids;
    }

    // How many messages the agent's virtual folder links.
    int linkedCount()
    {
        QFile file(configFile());
        if (!file.open(QIODevice::ReadOnly)) {
            return -1;
        }
        static const QRegularExpression key(QStringLiteral("^snoozeCollectionId=(\\d+)"),
                                            QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = key.match(QString::fromUtf8(file.readAll()));
        if (!m.hasMatch()) {
            return -1;
        }
        auto *fetch = new Dovra::ItemFetchJob(Dovra::Collection(m.captured(1).toLongLong()));
        const int count = runJob(fetch) ? int(fetch->items().size()) : -1;
        delete fetch;
        return count;
    }

    void stop()
    {
        for (QProcess *p : {&m_agent, &m_server}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(10000)) {
                    p->kill();
                    p->waitForFinished();
                }
            }
        }
        waitFor([] { return !nameOwned(agentService()) && !nameOwned(Dovra::ServerManager::serviceName()); },
                10000);
    }

private:
    QString m_name;
    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_agent;
    Dovra::Collection m_inbox;
};

void fatal(const QString &text)
{
    std::fprintf(stderr, "bench_lullkeeper: %s\n", qPrintable(text));
    for (System *system : std::as_const(liveSystems)) {
        system->stop();
    }
    std::exit(1);
}

struct Verdict
{
    QString what;
    QString figure;
    bool met;
};
QList<Verdict> verdicts;

void report(const QString &what, const QString &figure, bool met)
{
    verdicts.append({what, figure, met});
}

// 1 and 4: round trips at 1,000 and 10,000 records; the resident size at 10,000.
void roundTrips(qint64 *residentWithRecords)
{
    constexpr int warmup = 5;
    constexpr int rounds = 40;
    const QDateTime farAway = QDateTime::currentDateTimeUtc().addYears(5);
    for (const int records : {1000, 10000}) {
        System system(QStringLiteral("round trip at %1").arg(records));
        writeSchedule(system.configHome, records, 1000000, farAway);
        system.startServer();
        const QList<qint64> mails = system.addMails(5);
        system.startAgent();
        if (records == 10000) {
            *residentWithRecords = settledResidentKiB(system.agentPid());
        }

        QList<double> calls;
        for (int i = 0; i < warmup + rounds; ++i) {
            // The same few messages again and again: each call rewrites its record in place, so
            // the file keeps its size.
            const double ms = snoozeItem(mails.at(i % mails.size()), farAway.toSecsSinceEpoch() - 3600 + i,
                                         QStringLiteral("bench %1").arg(i % mails.size()));
            if (ms < 0) {
                fatal(QStringLiteral("snoozeItem failed"));
            }
            if (i >= warmup) {
                calls.append(ms);
            }
            // The snooze job's store work follows the reply; let it finish before the next call.
            pause(50);
        }
        QFile file(system.configFile());
        if (!file.open(QIODevice::ReadOnly)) {
            fatal(QStringLiteral("no %1").arg(system.configFile()));
        }
        const QByteArray content = file.readAll();
        if (recordCount(content) != records + mails.size()) {
            fatal(QStringLiteral("the file holds %1 records, not %2")
                      .arg(recordCount(content))
                      .arg(records + mails.size()));
        }

        QList<double> rewrites;
        QList<double> pings;
        const QString copy = system.configHome + QStringLiteral("/floor-copy");
        for (int i = 0; i < warmup + rounds; ++i) {
            const double rewrite = bareRewrite(copy, content);
            const double ping = pingAgent();
            if (i >= warmup) {
                rewrites.append(rewrite);
                pings.append(ping);
            }
        }
        const double call = median(calls);
        const double floor = median(rewrites) + median(pings);
        std::printf("snoozeItem round trip, %d records (file %.0f KiB): median %.3f ms, p90 %.3f ms\n",
                    records, double(content.size()) / 1024.0, call, percentile(calls, 0.9));
        std::printf("  floor: bare rewrite %.3f ms + bare bus round trip %.3f ms = %.3f ms; ratio %.2f "
                    "(target <= 1.5)\n",
                    median(rewrites), median(pings), floor, call / floor);
        report(QStringLiteral("snoozeItem at %1 records / floor").arg(records),
               QStringLiteral("%1").arg(call / floor, 0, 'f', 2), call / floor <= 1.5);
    }
}

// 2: 200 wake-ups, ten due in each of 20 seconds.
void lateness(NotificationLog &notifications)
{
    constexpr int count = 200;
    System system(QStringLiteral("lateness"));
    system.startServer();
    const QList<qint64> mails = system.addMails(count);
    system.startAgent();

    notifications.clear();
    const qint64 base = QDateTime::currentSecsSinceEpoch() + 5;
    QHash<QString, qint64> dueBySubject;
    QElapsedTimer snoozing;
    snoozing.start();
    for (int i = 0; i < count; ++i) {
        const qint64 due = base + i / 10;
        const QString subject = QStringLiteral("bench %1").arg(i);
        dueBySubject.insert(subject, due);
        if (snoozeItem(mails.at(i), due, subject) < 0) {
            fatal(QStringLiteral("snoozeItem failed"));
        }
    }
    if (!waitFor([&] { return system.linkedCount() == count; }, 30000, 100)) {
        fatal(QStringLiteral("the snooze jobs did not finish"));
    }
    if (QDateTime::currentMSecsSinceEpoch() > base * 1000 - 200) {
        fatal(QStringLiteral("snoozing took %1 ms, past the first wake-up").arg(snoozing.elapsed()));
    }
    if (!waitFor([&] { return notifications.count() >= count; },
                 int((base + 20 - QDateTime::currentSecsSinceEpoch()) * 1000) + 30000, 50)) {
        fatal(QStringLiteral("only %1 of %2 notifications came").arg(notifications.count()).arg(count));
    }
    QList<double> late;
    for (const NotificationLog::Entry &entry : notifications.entries()) {
        const QString subject = entry.body.section(QLatin1Char('\n'), 0, 0);
        if (!dueBySubject.contains(subject)) {
            fatal(QStringLiteral("a notification for \"%1\"").arg(subject));
        }
        late.append(double(entry.receivedMSecs - dueBySubject.take(subject) * 1000));
    }
    if (late.size() != count) {
        fatal(QStringLiteral("%1 notifications for %2 messages").arg(late.size()).arg(count));
    }
    const double p99 = percentile(late, 0.99);
    std::printf("wake-up lateness, %d wake-ups over 20 s: median %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f "
                "ms, min %.1f ms (target p99 <= 20)\n",
                count, median(late), percentile(late, 0.9), p99, percentile(late, 1.0),
                percentile(late, 0.0));
    report(QStringLiteral("wake-up lateness p99"), QStringLiteral("%1 ms").arg(p99, 0, 'f', 1), p99 <= 20);
}

// 3: a thousand records due at once.
void burst(NotificationLog &notifications)
{
    constexpr int count = 1000;
    System system(QStringLiteral("burst"));
    system.startServer();
    const QList<qint64> mails = system.addMails(count);
    system.startAgent();

    notifications.clear();
    const qint64 due = QDateTime::currentSecsSinceEpoch() + 20;
    for (int i = 0; i < count; ++i) {
        if (snoozeItem(mails.at(i), due, QStringLiteral("bench %1").arg(i)) < 0) {
            fatal(QStringLiteral("snoozeItem failed"));
        }
    }
    if (!waitFor([&] { return system.linkedCount() == count; }, 60000, 200)) {
        fatal(QStringLiteral("the snooze jobs did not finish"));
    }
    QFile file(system.configFile());
    if (!file.open(QIODevice::ReadOnly)) {
        fatal(QStringLiteral("no %1").arg(system.configFile()));
    }
    const QByteArray full = file.readAll();
    file.close();
    if (recordCount(full) != count) {
        fatal(QStringLiteral("the file holds %1 records, not %2").arg(recordCount(full)).arg(count));
    }
    if (QDateTime::currentMSecsSinceEpoch() > due * 1000 - 200) {
        fatal(QStringLiteral("snoozing ran past the wake-up"));
    }
    // Until all have come, or none has come for ten seconds after the due instant.
    int seen = 0;
    QElapsedTimer quiet;
    quiet.start();
    waitFor(
        [&] {
            const bool pastDue = QDateTime::currentMSecsSinceEpoch() >= due * 1000;
            if (notifications.count() != seen || !pastDue) {
                seen = notifications.count();
                quiet.restart();
            }
            return seen >= count || quiet.elapsed() > 10000;
        },
        int((due - QDateTime::currentSecsSinceEpoch()) * 1000) + 300000, 50);
    if (seen < count) {
        std::printf("%d records due at once: only %d notifications came; the agent's log says:\n%s", count,
                    seen, qPrintable(system.agentLogTail(5)));
        report(QStringLiteral("1,000 due at once / floor"),
               QStringLiteral("%1 of %2 came").arg(seen).arg(count), false);
        return;
    }
    qint64 last = 0;
    for (const NotificationLog::Entry &entry : notifications.entries()) {
        last = std::max(last, entry.receivedMSecs);
    }
    const double elapsed = double(last - due * 1000);
    // Let the agent write its last removals, then check that the file is empty of records.
    waitFor(
        [&] {
            QFile f(system.configFile());
            return f.open(QIODevice::ReadOnly) && recordCount(f.readAll()) == 0;
        },
        30000, 50);

    // The floor: the file as it shrinks record by record, rewritten bare each time.
    const qsizetype firstRecord = full.indexOf("[SnoozeItem ");
    QList<qsizetype> starts;
    for (qsizetype at = firstRecord; at >= 0; at = full.indexOf("\n[SnoozeItem ", at + 1)) {
        starts.append(at == firstRecord ? at : at + 1);
    }
    const QByteArray head = full.left(firstRecord);
    const QString copy = system.configHome + QStringLiteral("/floor-copy");
    double floor = 0;
    for (int kept = count - 1; kept >= 0; --kept) {
        const qsizetype end = kept < starts.size() ? starts.at(kept) : full.size();
        floor += bareRewrite(copy, head + full.mid(firstRecord, end - firstRecord));
    }
    std::printf("%d records due at once: last notification %.0f ms after the due instant\n", count, elapsed);
    std::printf("  floor: %d bare rewrites of the shrinking file (%.0f KiB at first) = %.0f ms; ratio %.2f "
                "(target <= 1.5)\n",
                count, double(full.size()) / 1024.0, floor, elapsed / floor);
    report(QStringLiteral("1,000 due at once / floor"), QStringLiteral("%1").arg(elapsed / floor, 0, 'f', 2),
           elapsed / floor <= 1.5);
}

// 4: the resident size of an agent without records.
qint64 emptyAgentResident()
{
    System system(QStringLiteral("memory"));
    system.startServer();
    system.startAgent();
    return settledResidentKiB(system.agentPid());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Figures show up as they come, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!QFileInfo::exists(QStringLiteral(LULL_BUILD_DIR "/bin/lullkeeper"))) {
        fatal(QStringLiteral(LULL_BUILD_DIR "/bin/lullkeeper is not built"));
    }
    if (!QDBusConnection::sessionBus().isConnected()) {
        fatal(QStringLiteral("no session bus; run it through bench/run"));
    }
    NotificationLog notifications;
    notifications.setDefaultExpiry(3600000);
    if (!notifications.start()) {
        fatal(notifications.errorString());
    }

    // Parts may be named to run only those: roundtrip, lateness, burst, memory (which needs roundtrip).
    QStringList parts = app.arguments().mid(1);
    if (parts.isEmpty()) {
        parts = QStringList{QStringLiteral("roundtrip"), QStringLiteral("lateness"), QStringLiteral("burst"),
                            QStringLiteral("memory")};
    }
    qint64 withRecords = -1;
    if (parts.contains(QLatin1String("roundtrip"))) {
        roundTrips(&withRecords);
    }
    if (parts.contains(QLatin1String("lateness"))) {
        lateness(notifications);
    }
    if (parts.contains(QLatin1String("burst"))) {
        burst(notifications);
    }
    if (parts.contains(QLatin1String("memory")) && withRecords > 0) {
        const qint64 without = emptyAgentResident();
        const double perRecord = double(withRecords - without) * 1024.0 / 10000.0;
        std::printf(
            "agent resident size: %lld KiB with no records, %lld KiB with 10,000: %.0f bytes per record "
            "(target <= 1024)\n",
            without, withRecords, perRecord);
        report(QStringLiteral("resident bytes per record"), QStringLiteral("%1").arg(perRecord, 0, 'f', 0),
               perRecord <= 1024);
    }

    std::printf("\n");
    bool all = true;
    for (const Verdict &v : std::as_const(verdicts)) {
        std::printf("  %-42s %10s  %s\n", qPrintable(v.what), qPrintable(v.figure), v.met ? "met" : "MISSED");
        all = all && v.met;
    }
    // A missed target is a figure to look into, not a reason to stop the benchmarks after this one.
    std::printf("%s\n", all ? "all targets met" : "some targets missed");
    return 0;
}
