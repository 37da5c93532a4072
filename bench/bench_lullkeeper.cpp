// The snooze agent as its clients see it, each figure beside the floor it cannot beat, in one run:
//
//   roundtrip  snoozeItem round trip with 1,000 and 10,000 records in the file, beside one bare
//              atomic rewrite (QSaveFile, with its fsync) of a file of that size plus one bare D-Bus
//              round trip (Peer.Ping).
//   lateness   Wake-up lateness of 200 wake-ups, ten due in each of 20 seconds: from the due
//              instant to the notification arriving at a notification server in this process.
//   burst      1,000 records due at the same instant: time until the last notification, beside
//              1,000 bare rewrites of the shrinking file.
//   callburst  1,000 snoozeItem calls, all in flight at once over 20 connections, into a file of
//              1,000 records: time until the last reply, beside 1,000 bare rewrites of the final
//              file of 2,000 records.
//   memory     The agent's resident size with 10,000 records minus that with none.
//   scale      At 100, 1,000, 10,000 and 100,000 records: snoozeItem reply latency, start-up time
//              to the first answered call, resident size, printDebugInfo time; at 100,000 also 300
//              wake-ups due together and how long a printDebugInfo call waits while they run.
//
// A schedule of many records is made as the agent itself would have left it, so that the agent
// starts with nothing to put right: each record's message exists in the store, carries the snooze
// attribute with the record's wake-up time and is linked into the agent's "Snoozed" folder. That
// the agent indeed asks nothing of the store at start is checked before anything is measured.
//
// Every part starts its own dovra-server --no-agents on a fresh database and the built lullkeeper
// on a configuration folder of its own, and talks to the agent over the bus only. Expects a private
// session bus (bench/run runs it under the tests' launcher).
#include "common/snoozeinfo.h"
#include "dovra/collection.h"
#include "dovra/collectionfetchjob.h"
#include "dovra/dovraprotocol.h"
#include "dovra/itemcreatejob.h"
#include "dovra/itemfetchjob.h"
#include "dovra/linkjob.h"
#include "dovra/mailheaders.h"
#include "dovra/messageflags.h"
#include "dovra/servermanager.h"
#include "framework/vconfig.h"
#include "framework/vconfiggroup.h"
#include "letterkit/snoozeagentaddress.h"
#include "letterkit/snoozeattribute.h"
#include "notifyd/notificationlog.h"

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
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include <unistd.h>

namespace {

const QString agentInterface = SnoozeAgentAddress::interfaceName();
const QString agentPath = SnoozeAgentAddress::objectPath();

QString agentService()
{
    return SnoozeAgentAddress::serviceName();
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

// Until the wall clock reaches that instant, with the event loop running.
void waitUntil(qint64 msecsSinceEpoch)
{
    const qint64 left = msecsSinceEpoch - QDateTime::currentMSecsSinceEpoch();
    if (left > 0) {
        pause(int(left));
    }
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

struct Answer
{
    double ms = -1; // until the reply; negative on an error reply
    QDBusMessage reply;
};

// An asynchronous call, so that this process keeps answering the agent's notifications meanwhile.
Answer timedCall(const QString &service, const QString &path, const QString &interface, const QString &method,
                 const QVariantList &arguments = {}, bool quiet = false)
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
    Answer answer;
    answer.reply = watcher.reply();
    if (watcher.isError()) {
        if (!quiet) {
            std::fprintf(stderr, "bench_lullkeeper: %s failed: %s\n", qPrintable(method),
                         qPrintable(watcher.error().message()));
        }
        return answer;
    }
    answer.ms = double(clock.nsecsElapsed()) / 1e6;
    return answer;
}

QVariantList snoozeArguments(qint64 itemId, qint64 wakeUpSecs, const QString &subject)
{
    return {QVariant::fromValue<qlonglong>(itemId), QVariant::fromValue<qlonglong>(wakeUpSecs), subject,
            QStringLiteral("Bench Sender <bench@example.org>")};
}

double snoozeItem(qint64 itemId, qint64 wakeUpSecs, const QString &subject)
{
    return timedCall(agentService(), agentPath, agentInterface, QStringLiteral("snoozeItem"),
                     snoozeArguments(itemId, wakeUpSecs, subject))
        .ms;
}

double pingAgent()
{
    return timedCall(agentService(), QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
                     QStringLiteral("Ping"))
        .ms;
}

Answer printDebugInfo()
{
    return timedCall(agentService(), agentPath, agentInterface, QStringLiteral("printDebugInfo"));
}

// How many records a printDebugInfo text lists.
int listedRecords(const Answer &answer)
{
    return int(answer.reply.arguments().value(0).toString().count(QLatin1String("\nitemId :")));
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

// CPU time a process has used, in clock ticks; -1 when it is gone.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold spaces; the fields after it are fixed.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

// Until the processes have used next to no CPU for half a second: the agent's start-up work,
// including what it asks of the store, is over then. False on timeout.
bool waitIdle(const QList<qint64> &pids, int timeoutMs = 180000)
{
    auto total = [&pids] {
        qint64 sum = 0;
        for (qint64 pid : pids) {
            sum += std::max<qint64>(0, cpuTicks(pid));
        }
        return sum;
    };
    QElapsedTimer clock;
    clock.start();
    qint64 before = total();
    while (clock.elapsed() < timeoutMs) {
        pause(500);
        const qint64 now = total();
        if (now - before <= 2) {
            return true;
        }
        before = now;
    }
    return false;
}

// One atomic rewrite of that content, as the agent's file store does it (QSaveFile commits with
// an fsync before the rename); milliseconds.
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

int recordCount(const QByteArray &file)
{
    return int(file.count("\n[SnoozeItem ") + (file.startsWith("[SnoozeItem ") ? 1 : 0));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fatal(QStringLiteral("no %1").arg(path));
    }
    return file.readAll();
}

// The store's change notices, to see what the agent asks of the store.
class StoreWatch : public QObject
{
    Q_OBJECT
public:
    StoreWatch()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString path = QString::fromLatin1(Dovra::Protocol::StorePath);
        const QString interface = QString::fromLatin1(Dovra::Protocol::StoreInterface);
        const bool connected = bus.connect(QString(), path, interface, QStringLiteral("itemsChanged"), this,
                                           SLOT(onChanged(QString, QByteArray))) &&
                               bus.connect(QString(), path, interface, QStringLiteral("itemsRemoved"), this,
                                           SLOT(onRemoved(QString, QByteArray))) &&
                               bus.connect(QString(), path, interface, QStringLiteral("itemsLinked"), this,
                                           SLOT(onLinked(QString, qlonglong, QList<qlonglong>))) &&
                               bus.connect(QString(), path, interface, QStringLiteral("itemsUnlinked"), this,
                                           SLOT(onUnlinked(QString, qlonglong, QList<qlonglong>)));
        if (!connected) {
            fatal(QStringLiteral("cannot listen to the store's signals"));
        }
    }

    int changed = 0;
    int removed = 0;
    int linked = 0; // items, not signals
    int unlinked = 0;

    int total() const { return changed + removed + linked + unlinked; }
    QString text() const
    {
        return QStringLiteral("%1 change, %2 removal notices, %3 items linked, %4 unlinked")
            .arg(changed)
            .arg(removed)
            .arg(linked)
            .arg(unlinked);
    }
    // Forgets what was seen, once the notices of work done so far have come in.
    void clear()
    {
        pause(300);
        changed = removed = linked = unlinked = 0;
    }

public Q_SLOTS:
    void onChanged(const QString &, const QByteArray &) { ++changed; }
    void onRemoved(const QString &, const QByteArray &) { ++removed; }
    void onLinked(const QString &, qlonglong, const QList<qlonglong> &ids) { linked += int(ids.size()); }
    void onUnlinked(const QString &, qlonglong, const QList<qlonglong> &ids) { unlinked += int(ids.size()); }
};

StoreWatch *storeWatch = nullptr;

// Connections of their own, as many clients of the agent would have.
class Clients
{
public:
    explicit Clients(int count)
    {
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("bench-client-%1").arg(i);
            QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
            if (!connection.isConnected()) {
                fatal(
                    QStringLiteral("cannot open a bus connection: %1").arg(connection.lastError().message()));
            }
            m_names.append(name);
            m_connections.append(connection);
        }
    }
    ~Clients()
    {
        m_connections.clear();
        for (const QString &name : std::as_const(m_names)) {
            QDBusConnection::disconnectFromBus(name);
        }
    }
    const QList<QDBusConnection> &connections() const { return m_connections; }

private:
    QStringList m_names;
    QList<QDBusConnection> m_connections;
};

struct BurstOutcome
{
    double lastReplyMs = 0; // from the first call sent to the last reply in
    int errors = 0;
    QString firstError;
};

// Sends every snoozeItem call at once, spread over the connections, and waits for all replies.
BurstOutcome snoozeAllAtOnce(const QList<QDBusConnection> &connections, const QList<qint64> &items,
                             const std::function<qint64(int)> &wakeUpSecs,
                             const std::function<QString(int)> &subject)
{
    BurstOutcome outcome;
    QEventLoop loop;
    qsizetype pending = items.size();
    QList<QDBusPendingCallWatcher *> watchers;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < items.size(); ++i) {
        QDBusMessage call = QDBusMessage::createMethodCall(agentService(), agentPath, agentInterface,
                                                           QStringLiteral("snoozeItem"));
        call.setArguments(snoozeArguments(items.at(i), wakeUpSecs(i), subject(i)));
        QDBusConnection connection = connections.at(i % connections.size());
        auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(call, 120000));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &loop, [&, watcher] {
            outcome.lastReplyMs = std::max(outcome.lastReplyMs, double(clock.nsecsElapsed()) / 1e6);
            if (watcher->isError()) {
                if (outcome.errors++ == 0) {
                    outcome.firstError = watcher->error().message();
                }
            }
            if (--pending == 0) {
                loop.quit();
            }
        });
        watchers.append(watcher);
    }
    if (pending > 0) {
        loop.exec();
    }
    qDeleteAll(watchers);
    return outcome;
}

QString subjectOf(int i)
{
    return QStringLiteral("Minutes of the planning meeting, part %1").arg(i);
}

QString senderOf(int i)
{
    return QStringLiteral("Colleague %1 <colleague%1@example.org>").arg(i);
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
    qint64 serverPid() const { return m_server.processId(); }

    QStringList agentLog() const
    {
        QFile file(m_dir.filePath(QStringLiteral("agent.log")));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The last lines the agent wrote, with how many lines there were.
    QString agentLogTail(int lines) const
    {
        const QStringList all = agentLog();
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

    // Starts lullkeeper and waits until it has answered a call and knows its "Snoozed" folder.
    // Returns the milliseconds from starting the process to that first answer. Wrapped: under the
    // tool that BENCH_AGENT_WRAPPER names, e.g. "valgrind --tool=massif" or "strace -f -o FILE".
    double startAgent(bool wrapped = true)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        m_agent.setProcessEnvironment(env);
        QStringList command;
        if (wrapped) {
            command = qEnvironmentVariable("BENCH_AGENT_WRAPPER").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        }
        command << QStringLiteral(LULL_BUILD_DIR "/bin/lullkeeper") << QStringLiteral("--identifier")
                << QStringLiteral("lullkeeper");
        m_agent.setProgram(command.takeFirst());
        m_agent.setArguments(command);
        m_agent.setStandardOutputFile(m_dir.filePath(QStringLiteral("agent.log")), QIODevice::Append);
        m_agent.setStandardErrorFile(m_dir.filePath(QStringLiteral("agent.log")), QIODevice::Append);
        QElapsedTimer clock;
        clock.start();
        m_agent.start();
        if (!m_agent.waitForStarted(10000) || !waitFor([] { return nameOwned(agentService()); }, 60000, 1)) {
            fatal(
                QStringLiteral("%1: lullkeeper did not come up; its log is in %2").arg(m_name, m_dir.path()));
        }
        // The name may be there a moment before the object; a call until one is answered.
        Answer answer;
        while (answer.ms < 0) {
            answer = timedCall(agentService(), agentPath, agentInterface, QStringLiteral("enabledAgent"), {},
                               true);
            if (answer.ms < 0) {
                if (clock.elapsed() > 60000) {
                    fatal(QStringLiteral("%1: lullkeeper answers no call: %2")
                              .arg(m_name, answer.reply.errorMessage()));
                }
                pause(1);
            }
        }
        const double startup = double(clock.nsecsElapsed()) / 1e6;
        if (!answer.reply.arguments().value(0).toBool()) {
            fatal(QStringLiteral("%1: lullkeeper says it is disabled").arg(m_name));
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
        return startup;
    }

    void stopAgent()
    {
        if (m_agent.state() != QProcess::NotRunning) {
            m_agent.terminate();
            if (!m_agent.waitForFinished(30000)) {
                m_agent.kill();
                m_agent.waitForFinished();
            }
        }
        if (!waitFor([] { return !nameOwned(agentService()); }, 10000)) {
            fatal(QStringLiteral("%1: lullkeeper is still on the bus after it was stopped").arg(m_name));
        }
    }

    // Stores that many mails, in chunks; wakeUp(i), when given, marks mail i as snoozed until then.
    QList<qint64> addMails(int count, const std::function<QDateTime(int)> &wakeUp = {})
    {
        constexpr int chunk = 2000;
        QList<qint64> ids;
        ids.reserve(count);
        for (int first = 0; first < count; first += chunk) {
            Dovra::Item::List items;
            for (int i = first; i < std::min(count, first + chunk); ++i) {
                Dovra::Item item;
                item.setMimeType(QString::fromLatin1(Dovra::MailMimeType));
                item.setFlag(Dovra::MessageFlags::Seen);
                if (wakeUp) {
                    item.setPayloadData(Dovra::MailHeaders::compose(subjectOf(i), senderOf(i)));
                    item.attribute<Letterkit::SnoozeAttribute>(Dovra::Item::AddIfMissing)
                        ->setWakeUpDateTime(wakeUp(i));
                } else {
                    item.setPayloadData(
                        Dovra::MailHeaders::compose(QStringLiteral("bench %1").arg(i),
                                                    QStringLiteral("Bench Sender <bench@example.org>")));
                }
                items.append(item);
            }
            auto *job = new Dovra::ItemCreateJob(items, m_inbox);
            if (!runJob(job)) {
                fatal(QStringLiteral("%1: cannot store mail").arg(m_name));
            }
            for (const Dovra::Item &item : job->items()) {
                ids.append(item.id());
            }
            delete job;
        }
        if (ids.size() != count) {
            fatal(QStringLiteral("%1: stored %2 mails of %3").arg(m_name).arg(ids.size()).arg(count));
        }
        return ids;
    }

    // The agent's virtual folder, as the agent stored it; -1 before it did.
    qint64 snoozeCollectionId() const
    {
        QFile file(configFile());
        if (!file.open(QIODevice::ReadOnly)) {
            return -1;
        }
        static const QRegularExpression key(QStringLiteral("^snoozeCollectionId=(\\d+)"),
                                            QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = key.match(QString::fromUtf8(file.readAll()));
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }

    // How many messages the agent's virtual folder links.
    int linkedCount()
    {
        const qint64 collection = snoozeCollectionId();
        if (collection < 0) {
            return -1;
        }
        auto *fetch = new Dovra::ItemFetchJob(Dovra::Collection(collection));
        const int count = runJob(fetch) ? int(fetch->items().size()) : -1;
        delete fetch;
        return count;
    }

    // A schedule of that many records, the first due at firstWakeUp and one a minute after it, as
    // the agent would have left it in the file and in the store. The agent is not running after.
    QList<qint64> makeSchedule(int count, const QDateTime &firstWakeUp)
    {
        // The agent makes its folder and notes it in its file.
        startAgent(false);
        stopAgent();
        const qint64 collection = snoozeCollectionId();
        const auto wakeUp = [&firstWakeUp](int i) { return firstWakeUp.addSecs(60LL * i); };
        const QList<qint64> ids = addMails(count, wakeUp);
        constexpr int chunk = 5000;
        for (qsizetype first = 0; first < ids.size(); first += chunk) {
            Dovra::Item::List items;
            for (qint64 id : ids.mid(first, chunk)) {
                items.append(Dovra::Item(id));
            }
            if (!runJob(new Dovra::LinkJob(Dovra::Collection(collection), items))) {
                fatal(QStringLiteral("%1: cannot link the snoozed mails").arg(m_name));
            }
        }
        VConfig config(configFile(), VConfig::FullConfig);
        for (int i = 0; i < count; ++i) {
            SnoozeInfo info;
            info.setItemId(ids.at(i));
            info.setWakeUpDateTime(wakeUp(i));
            info.setSubject(subjectOf(i));
            info.setFrom(senderOf(i));
            VConfigGroup group = config.group(QStringLiteral("SnoozeItem %1").arg(i));
            info.writeConfig(group, i);
        }
        config.group(QStringLiteral("General")).writeEntry(QStringLiteral("Number"), count);
        if (!config.sync()) {
            fatal(QStringLiteral("%1: cannot write the schedule into %2").arg(m_name, configFile()));
        }
        return ids;
    }

    // Starts the agent on what is prepared, waits until its start-up work is over and checks that
    // the agent asked the store for nothing: a schedule that it had to put right would measure
    // that work instead. Returns the start-up time.
    double startSettled()
    {
        storeWatch->clear();
        const int logLines = int(agentLog().size());
        const double startup = startAgent();
        if (!waitIdle({agentPid(), serverPid()})) {
            fatal(QStringLiteral("%1: the agent and the store never came to rest").arg(m_name));
        }
        const QStringList log = agentLog().mid(logLines);
        if (storeWatch->total() != 0) {
            fatal(QStringLiteral("%1: at start the agent changed the store (%2); its log:\n%3")
                      .arg(m_name, storeWatch->text(), log.mid(0, 10).join(QLatin1Char('\n'))));
        }
        if (!log.isEmpty()) {
            std::printf("  (%s: the agent logged %lld lines at start, the first: %s)\n", qPrintable(m_name),
                        qlonglong(log.size()), qPrintable(log.constFirst()));
        }
        return startup;
    }

    void stop()
    {
        for (QProcess *p : {&m_agent, &m_server}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(30000)) {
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

// One line of the summary: a figure beside its floor and the target it is held to.
struct Verdict
{
    QString what;
    QString figure;
    QString floor;
    QString ratio;
    QString target;
    bool met;
};
QList<Verdict> verdicts;

QString ms(double value)
{
    return value >= 100 ? QStringLiteral("%1 ms").arg(value, 0, 'f', 0)
                        : QStringLiteral("%1 ms").arg(value, 0, 'f', 2);
}

void reportRatio(const QString &what, double figure, double floor, double target)
{
    const double ratio = figure / floor;
    verdicts.append({what, ms(figure), ms(floor), QStringLiteral("%1").arg(ratio, 0, 'f', 2),
                     QStringLiteral("<= %1").arg(target), ratio <= target});
}

// What one schedule size shows.
struct ScheduleFigures
{
    int records = 0;
    double fileKiB = 0;
    double startupMs = 0; // from starting the process to the first answered call
    double callMedian = 0;
    double callP90 = 0;
    double floorRewrite = 0;
    double floorPing = 0;
    qint64 residentKiB = 0;
    double debugInfoMs = 0; // printDebugInfo, median of three
    bool wokeUp = false;    // whether the 300 wake-ups ran in it
};
QMap<int, ScheduleFigures> scheduleFigures;

constexpr int dueTogether = 300;

// 300 wake-ups due together on top of a large schedule: how long printDebugInfo calls made while
// they run wait, and whether every notification comes.
// records: how many the file holds besides them.
void wakeUpsWhileBusy(System &system, const QList<qint64> &mails, int records, double idleDebugInfo,
                      NotificationLog &notifications)
{
    storeWatch->clear();
    const qint64 due = QDateTime::currentSecsSinceEpoch() + 20;
    QHash<QString, qint64> pending;
    const auto subject = [](int i) { return QStringLiteral("due together %1").arg(i); };
    for (int i = 0; i < mails.size(); ++i) {
        pending.insert(subject(i), i);
    }
    BurstOutcome snoozed;
    {
        Clients clients(20);
        snoozed = snoozeAllAtOnce(
            clients.connections(), mails, [due](int) { return due; }, subject);
    }
    if (snoozed.errors > 0) {
        fatal(QStringLiteral("%1 of %2 snoozes failed: %3")
                  .arg(snoozed.errors)
                  .arg(mails.size())
                  .arg(snoozed.firstError));
    }
    if (!waitFor([&] { return storeWatch->linked >= mails.size(); },
                 int(due * 1000 - QDateTime::currentMSecsSinceEpoch()) - 500, 50)) {
        fatal(QStringLiteral("the snooze jobs of the %1 messages did not finish before they were due (%2)")
                  .arg(mails.size())
                  .arg(storeWatch->text()));
    }
    notifications.clear();
    // Shortly after the due instant, so that the wake-ups have begun when the first call comes.
    waitUntil(due * 1000 + 20);
    QElapsedTimer clock;
    clock.start();
    // Each printDebugInfo is followed by the cheapest call, which shows the wait alone.
    QList<double> waits;
    QList<double> cheap;
    while (notifications.count() < mails.size() && clock.elapsed() < 120000) {
        const Answer answer = printDebugInfo();
        const Answer enabled =
            timedCall(agentService(), agentPath, agentInterface, QStringLiteral("enabledAgent"));
        if (answer.ms < 0 || enabled.ms < 0) {
            fatal(QStringLiteral("a call failed while the wake-ups ran"));
        }
        waits.append(answer.ms);
        cheap.append(enabled.ms);
        pause(50);
    }
    qint64 last = 0;
    for (const NotificationLog::Entry &entry : notifications.entries()) {
        last = std::max(last, entry.receivedMSecs);
        pending.remove(entry.body.section(QLatin1Char('\n'), 0, 0));
    }
    const bool removed =
        waitFor([&] { return recordCount(readFile(system.configFile())) == records; }, 60000, 500);
    std::printf("%d wake-ups due together beside %d records: snoozed in %.0f ms (all at once); %d of %d "
                "notifications came, the last %.0f ms after the due instant; the file %s\n",
                int(mails.size()), records, snoozed.lastReplyMs, int(mails.size() - pending.size()),
                int(mails.size()), double(last - due * 1000),
                removed ? "lost their records" : "still holds some of their records after 60 s");
    std::printf("  printDebugInfo while they ran: %d calls, longest %.0f ms, median %.0f ms, first %.0f ms "
                "(idle: %.0f ms); enabledAgent after each: longest %.1f ms, median %.1f ms\n",
                int(waits.size()), percentile(waits, 1.0), median(waits), waits.value(0, NAN), idleDebugInfo,
                percentile(cheap, 1.0), median(cheap));
    if (!pending.isEmpty()) {
        std::printf("  missing notifications, e.g. \"%s\"; the agent's log says:\n%s",
                    qPrintable(pending.constBegin().key()), qPrintable(system.agentLogTail(5)));
    }
}

// Starts an agent on a real schedule of that many records and measures it; the figures are kept,
// so that parts sharing a size measure it once.
const ScheduleFigures &measureSchedule(int records, NotificationLog &notifications, bool wakeUps = false)
{
    const auto known = scheduleFigures.constFind(records);
    if (known != scheduleFigures.cend() && (known->wokeUp || !wakeUps)) {
        return *known;
    }
    constexpr int warmup = 5;
    constexpr int rounds = 40;
    constexpr int extra = 5;
    ScheduleFigures f;
    f.records = records;
    System system(QStringLiteral("%1 records").arg(records));
    system.startServer();
    QElapsedTimer preparing;
    preparing.start();
    const QDateTime farAway =
        QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC).addYears(5);
    system.makeSchedule(records, farAway);
    const QList<qint64> mails = system.addMails(extra);
    const QList<qint64> wakers = wakeUps ? system.addMails(dueTogether) : QList<qint64>();
    const double prepared = double(preparing.elapsed());
    f.startupMs = system.startSettled();
    f.residentKiB = settledResidentKiB(system.agentPid());

    QList<double> debugInfo;
    for (int i = 0; i < 3; ++i) {
        const Answer answer = printDebugInfo();
        if (answer.ms < 0) {
            fatal(QStringLiteral("printDebugInfo failed"));
        }
        if (i == 0 && records > 0 && listedRecords(answer) != records) {
            fatal(QStringLiteral("printDebugInfo lists %1 records, not %2")
                      .arg(listedRecords(answer))
                      .arg(records));
        }
        debugInfo.append(answer.ms);
    }
    f.debugInfoMs = median(debugInfo);

    QList<double> calls;
    for (int i = 0; i < warmup + rounds; ++i) {
        // The same few messages again and again: each call rewrites its record in place, so the
        // file keeps its size.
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
    const QByteArray content = readFile(system.configFile());
    if (recordCount(content) != records + extra) {
        fatal(QStringLiteral("the file holds %1 records, not %2")
                  .arg(recordCount(content))
                  .arg(records + extra));
    }
    f.fileKiB = double(content.size()) / 1024.0;
    f.callMedian = median(calls);
    f.callP90 = percentile(calls, 0.9);

    QList<double> rewrites;
    QList<double> pings;
    const QString copy = system.configHome + QStringLiteral("/floor-copy");
    // Each part of the floor from idle, as every call is made after a pause: a core woken from
    // sleep answers later than one kept busy, by about half a millisecond here.
    for (int i = 0; i < warmup + rounds; ++i) {
        pause(50);
        const double rewrite = bareRewrite(copy, content);
        pause(50);
        const double ping = pingAgent();
        if (i >= warmup) {
            rewrites.append(rewrite);
            pings.append(ping);
        }
    }
    QFile::remove(copy);
    f.floorRewrite = median(rewrites);
    f.floorPing = median(pings);
    std::printf("%d records (file %.0f KiB, prepared in %.1f s): start-up %.0f ms, resident %.1f MiB, "
                "printDebugInfo %.1f ms\n",
                records, f.fileKiB, prepared / 1000.0, f.startupMs, double(f.residentKiB) / 1024.0,
                f.debugInfoMs);
    std::printf(
        "  snoozeItem round trip: median %.3f ms, p90 %.3f ms; floor: bare rewrite %.3f ms + bare bus "
        "round trip %.3f ms = %.3f ms; ratio %.2f\n",
        f.callMedian, f.callP90, f.floorRewrite, f.floorPing, f.floorRewrite + f.floorPing,
        f.callMedian / (f.floorRewrite + f.floorPing));
    if (wakeUps) {
        wakeUpsWhileBusy(system, wakers, records + extra, f.debugInfoMs, notifications);
        f.wokeUp = true;
    }
    return *scheduleFigures.insert(records, f);
}

// snoozeItem at 1,000 and 10,000 records beside its floor.
void roundTrips(NotificationLog &notifications)
{
    for (const int records : {1000, 10000}) {
        const ScheduleFigures &f = measureSchedule(records, notifications);
        reportRatio(QStringLiteral("snoozeItem at %1 records").arg(records), f.callMedian,
                    f.floorRewrite + f.floorPing, 1.5);
    }
}

// The figures at each size, and 300 wake-ups due together at the largest.
void scale(NotificationLog &notifications)
{
    const QList<int> sizes{100, 1000, 10000, 100000};
    for (const int records : sizes) {
        measureSchedule(records, notifications, records == sizes.constLast());
    }
    std::printf("\n  %8s %10s %12s %14s %11s %12s %12s %16s\n", "records", "file KiB", "start-up ms",
                "snooze med ms", "p90 ms", "floor ms", "resident MiB", "printDebugInfo ms");
    for (const int records : sizes) {
        const ScheduleFigures &f = scheduleFigures[records];
        std::printf("  %8d %10.0f %12.0f %14.3f %11.3f %12.3f %12.1f %16.1f\n", records, f.fileKiB,
                    f.startupMs, f.callMedian, f.callP90, f.floorRewrite + f.floorPing,
                    double(f.residentKiB) / 1024.0, f.debugInfoMs);
    }
    std::printf("\n");
}

// The floor of a wake-up: a precise timer of this process that sends the notification itself, ten
// due at each of 20 instants a tenth of a second apart. Milliseconds late, as the notification
// server saw it.
QList<double> bareWakeUps(NotificationLog &notifications, int count)
{
    notifications.clear();
    const qint64 base = (QDateTime::currentMSecsSinceEpoch() / 1000 + 1) * 1000;
    QHash<QString, qint64> dueBySubject;
    QList<QTimer *> timers;
    for (int i = 0; i < count; ++i) {
        const qint64 due = base + 100 * (i / 10);
        const QString subject = QStringLiteral("floor %1").arg(i);
        dueBySubject.insert(subject, due);
        auto *timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, [subject] {
            QDBusMessage call =
                QDBusMessage::createMethodCall(NotificationLog::serviceName(), NotificationLog::objectPath(),
                                               NotificationLog::serviceName(), QStringLiteral("Notify"));
            call << QStringLiteral("bench") << 0u << QString() << QStringLiteral("Snoozed message is back")
                 << QString(subject + QStringLiteral("\nFrom: Bench")) << QStringList() << QVariantMap()
                 << -1;
            QDBusConnection::sessionBus().asyncCall(call);
        });
        timer->start(int(std::max<qint64>(0, due - QDateTime::currentMSecsSinceEpoch())));
        timers.append(timer);
    }
    if (!waitFor([&] { return notifications.count() >= count; }, 30000, 5)) {
        fatal(QStringLiteral("only %1 of %2 bare notifications came").arg(notifications.count()).arg(count));
    }
    qDeleteAll(timers);
    QList<double> late;
    for (const NotificationLog::Entry &entry : notifications.entries()) {
        late.append(
            double(entry.receivedMSecs - dueBySubject.value(entry.body.section(QLatin1Char('\n'), 0, 0))));
    }
    notifications.clear();
    return late;
}

// 200 wake-ups, ten due in each of 20 seconds.
void lateness(NotificationLog &notifications)
{
    constexpr int count = 200;
    System system(QStringLiteral("lateness"));
    system.startServer();
    const QList<qint64> mails = system.addMails(count);
    system.startSettled();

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
                "ms, min %.1f ms (target p99 <= 10)\n",
                count, median(late), percentile(late, 0.9), p99, percentile(late, 1.0),
                percentile(late, 0.0));
    const QList<double> bare = bareWakeUps(notifications, count);
    std::printf(
        "  floor: %d bare wake-ups (a precise timer in this process, then Notify over the bus): median "
        "%.1f ms, p99 %.1f ms, max %.1f ms\n",
        count, median(bare), percentile(bare, 0.99), percentile(bare, 1.0));
    verdicts.append({QStringLiteral("wake-up lateness p99"), ms(p99), ms(percentile(bare, 0.99)),
                     QStringLiteral("%1").arg(p99 / std::max(percentile(bare, 0.99), 1.0), 0, 'f', 1),
                     QStringLiteral("<= 10 ms"), p99 <= 10});
}

// A thousand records due at once.
void dueAtOnce(NotificationLog &notifications)
{
    constexpr int count = 1000;
    System system(QStringLiteral("due at once"));
    system.startServer();
    const QList<qint64> mails = system.addMails(count);
    system.startSettled();

    notifications.clear();
    const qint64 due = QDateTime::currentSecsSinceEpoch() + 20;
    {
        Clients clients(20);
        const BurstOutcome snoozed = snoozeAllAtOnce(
            clients.connections(), mails, [due](int) { return due; },
            [](int i) { return QStringLiteral("bench %1").arg(i); });
        if (snoozed.errors > 0) {
            fatal(QStringLiteral("%1 snoozes failed: %2").arg(snoozed.errors).arg(snoozed.firstError));
        }
    }
    if (!waitFor([&] { return system.linkedCount() == count; }, 15000, 200)) {
        fatal(QStringLiteral("the snooze jobs did not finish"));
    }
    const QByteArray full = readFile(system.configFile());
    if (recordCount(full) != count) {
        fatal(QStringLiteral("the file holds %1 records, not %2").arg(recordCount(full)).arg(count));
    }
    if (QDateTime::currentMSecsSinceEpoch() > due * 1000 - 200) {
        fatal(QStringLiteral("snoozing ran past the wake-up"));
    }
    // Where the time goes: the CPU that the agent and the store use from the due instant on.
    waitUntil(due * 1000);
    const qint64 agentBefore = cpuTicks(system.agentPid());
    const qint64 serverBefore = cpuTicks(system.serverPid());
    qint64 agentCpu = -1;
    qint64 serverCpu = -1;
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
            if (seen >= count) {
                agentCpu = cpuTicks(system.agentPid()) - agentBefore;
                serverCpu = cpuTicks(system.serverPid()) - serverBefore;
            }
            return seen >= count || quiet.elapsed() > 10000;
        },
        300000, 5);
    if (seen < count) {
        std::printf("%d records due at once: only %d notifications came; the agent's log says:\n%s", count,
                    seen, qPrintable(system.agentLogTail(5)));
        verdicts.append({QStringLiteral("1,000 due at once"),
                         QStringLiteral("%1 of %2 came").arg(seen).arg(count), QStringLiteral("-"),
                         QStringLiteral("-"), QStringLiteral("<= 0.3"), false});
        return;
    }
    qint64 last = 0;
    for (const NotificationLog::Entry &entry : notifications.entries()) {
        last = std::max(last, entry.receivedMSecs);
    }
    const double elapsed = double(last - due * 1000);
    // Let the agent write its last removals, then check that the file is empty of records.
    const bool emptied = waitFor([&] { return recordCount(readFile(system.configFile())) == 0; }, 30000, 50);
    if (!waitIdle({system.agentPid(), system.serverPid()})) {
        fatal(QStringLiteral("the agent never came to rest after the wake-ups"));
    }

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
    const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    std::printf(
        "%d records due at once: last notification %.0f ms after the due instant (CPU meanwhile: agent "
        "%.0f ms, store %.0f ms); the file %s\n",
        count, elapsed, double(agentCpu) * tick, double(serverCpu) * tick,
        emptied ? "is empty of records" : "still holds records after 30 s");
    std::printf("  floor: %d bare rewrites of the shrinking file (%.0f KiB at first) = %.0f ms; ratio %.3f "
                "(target <= 0.3)\n",
                count, double(full.size()) / 1024.0, floor, elapsed / floor);
    reportRatio(QStringLiteral("1,000 due at once"), elapsed, floor, 0.3);
}

// 1,000 snoozeItem calls in flight at once over 20 connections into a file of 1,000 records.
void callBurst(NotificationLog &)
{
    constexpr int records = 1000;
    constexpr int calls = 1000;
    System system(QStringLiteral("call burst"));
    system.startServer();
    const QDateTime farAway =
        QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC).addYears(5);
    system.makeSchedule(records, farAway);
    const QList<qint64> mails = system.addMails(calls);
    system.startSettled();

    const qint64 wakeUp = farAway.toSecsSinceEpoch() - 86400;
    BurstOutcome burst;
    {
        Clients clients(20);
        burst = snoozeAllAtOnce(
            clients.connections(), mails, [wakeUp](int i) { return wakeUp + i; },
            [](int i) { return QStringLiteral("burst %1").arg(i); });
    }
    // Every reply says "on disk": the file must hold them all now, not later.
    const QByteArray content = readFile(system.configFile());
    const int held = recordCount(content);
    std::printf("%d snoozeItem calls at once over 20 connections into %d records: last reply after %.0f ms, "
                "%d errors%s; the file then holds %d records\n",
                calls, records, burst.lastReplyMs, burst.errors,
                burst.errors ? qPrintable(QStringLiteral(" (%1)").arg(burst.firstError)) : "", held);
    if (!waitIdle({system.agentPid(), system.serverPid()})) {
        fatal(QStringLiteral("the agent never came to rest after the burst"));
    }
    const QString copy = system.configHome + QStringLiteral("/floor-copy");
    double floor = 0;
    for (int i = 0; i < calls; ++i) {
        floor += bareRewrite(copy, content);
    }
    std::printf(
        "  floor: %d bare rewrites of the final file (%.0f KiB) = %.0f ms; ratio %.3f (target <= 0.1)\n",
        calls, double(content.size()) / 1024.0, floor, burst.lastReplyMs / floor);
    if (burst.errors > 0 || held != records + calls) {
        verdicts.append({QStringLiteral("1,000 snoozeItem calls at once"),
                         QStringLiteral("%1 errors, %2 records").arg(burst.errors).arg(held), ms(floor),
                         QStringLiteral("-"), QStringLiteral("<= 0.1, 2000 records"), false});
        return;
    }
    reportRatio(QStringLiteral("1,000 snoozeItem calls at once"), burst.lastReplyMs, floor, 0.1);
}

// The resident size of an agent without records.
qint64 emptyAgentResident()
{
    System system(QStringLiteral("memory"));
    system.startServer();
    system.startSettled();
    return settledResidentKiB(system.agentPid());
}

void memory(NotificationLog &notifications)
{
    constexpr int records = 10000;
    const qint64 with = measureSchedule(records, notifications).residentKiB;
    const qint64 without = emptyAgentResident();
    const double perRecord = double(with - without) * 1024.0 / double(records);
    std::printf("agent resident size: %lld KiB with no records, %lld KiB with 10,000: %.0f bytes per record "
                "(target <= 1024)\n",
                without, with, perRecord);
    verdicts.append({QStringLiteral("resident bytes per record"),
                     QStringLiteral("%1 B").arg(perRecord, 0, 'f', 0), QStringLiteral("-"),
                     QStringLiteral("-"), QStringLiteral("<= 1024 B"), perRecord <= 1024});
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
    StoreWatch watch;
    storeWatch = &watch;

    const QList<std::pair<QString, std::function<void(NotificationLog &)>>> all{
        {QStringLiteral("roundtrip"), roundTrips}, {QStringLiteral("scale"), scale},
        {QStringLiteral("memory"), memory},        {QStringLiteral("lateness"), lateness},
        {QStringLiteral("burst"), dueAtOnce},      {QStringLiteral("callburst"), callBurst},
    };
    // Parts may be named to run only those.
    QStringList parts = app.arguments().mid(1);
    for (const QString &part : std::as_const(parts)) {
        if (std::none_of(all.cbegin(), all.cend(), [&part](const auto &p) { return p.first == part; })) {
            fatal(QStringLiteral("no part \"%1\"; the parts: roundtrip scale memory lateness burst callburst")
                      .arg(part));
        }
    }
    QElapsedTimer clock;
    clock.start();
    for (const auto &part : all) {
        if (parts.isEmpty() || parts.contains(part.first)) {
            part.second(notifications);
        }
    }

    std::printf("\n  %-34s %12s %12s %8s %22s\n", "target", "figure", "floor", "ratio", "target");
    bool met = true;
    for (const Verdict &v : std::as_const(verdicts)) {
        std::printf("  %-34s %12s %12s %8s %22s  %s\n", qPrintable(v.what), qPrintable(v.figure),
                    qPrintable(v.floor), qPrintable(v.ratio), qPrintable(v.target), v.met ? "met" : "MISSED");
        met = met && v.met;
    }
    // A missed target is a figure to look into, not a reason to stop the benchmarks after this one.
    std::printf("%s (%.0f s in all)\n", met ? "all targets met" : "some targets missed",
                clock.elapsed() / 1000.0);
    return 0;
}

#include "bench_lullkeeper.moc"
