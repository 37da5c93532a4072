// Seeded random lives of the real lullkeeper program against the real storage service, with the
// store, the agent, the notification server and the configuration folder failing under it. The test
// keeps its own model of what the user was told, and judges one promise: a snoozed message comes
// back exactly once, not before its time and not long after it once the system is healthy, and an
// acknowledged snooze or unsnooze is never undone. After each life it lets the system settle and
// compares the model with what the store, the schedule file and the notification server hold.
//
// LULL_MODEL_SEED        first seed (each sequence takes the next one); drawn at random when unset
// LULL_MODEL_SEQUENCES   how many sequences at most
// LULL_MODEL_OPERATIONS  operations per sequence
// LULL_MODEL_BUDGET_S    no new sequence is started after this many seconds
// LULL_MODEL_DEFAULT_FAULTS  what LULL_MODEL_FAULTS means when it is unset (the suite sets "none")
// LULL_MODEL_FAULTS      comma-separated fault kinds (see FaultKinds), "none" for none; unset: odd
//                        seeds run with every fault, even seeds with none
// LULL_MODEL_LATENESS_MS how long after its time, on a healthy system, a wake-up may come
// LULL_MODEL_TRACE_ALL   1: print the steps behind every violation, not only the first ones

#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "dovra/agentprotocol.h"
#include "dovra/collection.h"
#include "dovra/collectioncreatejob.h"
#include "dovra/messageflags.h"
#include "framework/vconfiggroup.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/lullkeeperprocess.h"
#include "tests/support/recordingnotificationserver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Identifier = QStringLiteral("lullkeeper");
const QStringList FaultKinds{QStringLiteral("storekill"),   QStringLiteral("storemanaged"),
                             QStringLiteral("fail"),        QStringLiteral("delay"),
                             QStringLiteral("agentkill"),   QStringLiteral("configfull"),
                             QStringLiteral("storefreeze"), QStringLiteral("agentfreeze"),
                             QStringLiteral("notifyoff"),   QStringLiteral("lock"),
                             QStringLiteral("fileswap"),    QStringLiteral("configro"),
                             QStringLiteral("dbreplace")};
// Store requests the agent makes on its own; the test's own requests use others, or none at all
// while a fault may be armed.
const QStringList AgentOperations{QStringLiteral("fetch"), QStringLiteral("modify"), QStringLiteral("link"),
                                  QStringLiteral("unlink"), QStringLiteral("collection-fetch")};
// Zones far from UTC and from each other, some with half hours: a restart in any of them keeps
// every wake-up at the same instant.
const QStringList TimeZones{QStringLiteral("UTC"), QStringLiteral("Pacific/Kiritimati"),
                            QStringLiteral("America/St_Johns"), QStringLiteral("Asia/Kathmandu"),
                            QStringLiteral("Pacific/Pago_Pago"), QStringLiteral("Europe/Berlin")};

constexpr int InitialMessages = 40;   // more than the agent keeps in flight (32)
constexpr qint64 MoveNoticeSlackMs = 1000;
// A wake-up under way when the store was replaced may still report.
constexpr qint64 ReplaceGraceMs = 1500;
constexpr int CallTimeoutMs = 10000;
constexpr int SettleDeadlineMs = 15000;
constexpr qint64 Never = std::numeric_limits<qint64>::max();
// Sanitizer builds run every process several times slower.
#ifndef LULL_MODEL_DEFAULT_LATENESS_MS
#define LULL_MODEL_DEFAULT_LATENESS_MS 8000
#endif

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// How the configuration folder is made to refuse writes, decided before any thread exists.
enum class ConfigFault { None, Full, Unwritable };
ConfigFault g_configFault = ConfigFault::None;
QByteArray g_configFaultNote;

// As root, chmod stops nothing: a small tmpfs over the configuration folder, in a mount namespace
// of this process and its children, which goes away with them; it can be filled or remounted
// read-only. As another user, a folder without write permission.
void prepareConfigFault()
{
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    const QByteArray sandbox = qgetenv("LULL_TEST_TMPDIR");
    if (config.isEmpty() || sandbox.isEmpty() || !config.startsWith(sandbox)) {
        g_configFaultNote = "the configuration folder is not a private test folder";
        return;
    }
    if (geteuid() != 0) {
        g_configFault = ConfigFault::Unwritable;
        return;
    }
    if (unshare(CLONE_NEWNS) != 0) {
        g_configFaultNote = QByteArray("no mount namespace: ") + strerror(errno);
        return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", config.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") != 0) {
        g_configFaultNote = QByteArray("no tmpfs over the configuration folder: ") + strerror(errno);
        return;
    }
    g_configFault = ConfigFault::Full;
}

QString configFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString configPath()
{
    return configFolder() + QStringLiteral("/lullkeeperrc");
}

QString lockPath()
{
    return configPath() + QStringLiteral(".lock");
}

QString asidePath()
{
    return configFolder() + QStringLiteral("/lullkeeperrc.aside");
}

QString fillerPath()
{
    return configFolder() + QStringLiteral("/filler");
}

bool isLullkeeper(qint64 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = cmdline.readAll();
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    // A zombie has ended already.
    if (status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z "))
        return false;
    return text.contains("lullkeeper");
}

QString ownerOfAgentName()
{
    return SnoozeAgentUtil::snoozeAgentServiceName();
}

qint64 agentNamePid()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus->isServiceRegistered(ownerOfAgentName()))
        return 0;
    return qint64(bus->servicePid(ownerOfAgentName()).value());
}

// One wake-up the user may see: a notification, not before earliestMs.
struct Episode
{
    qint64 earliestMs = 0;
    bool timed = false;  // due by its time: it cannot come while the agent does not serve
    bool must = false;   // exactly one notification; otherwise at most one
    qint64 capMs = Never; // no notification after this (its database was replaced)
    int op = 0;
    QString why;
};

// One message as the model knows it.
struct Message
{
    qint64 id = -1;
    QString subject;
    QByteArray messageId;
    bool gone = false;      // deleted by the test
    bool open = false;      // a snooze was acknowledged and has not ended yet
    qint64 dueMs = 0;       // wake-up time of the open snooze
    bool far = false;       // due after the end of the sequence
    qint64 snoozeSentMs = 0; // when the open snooze was asked for
    int seen = 1;           // 1 seen, 0 unread, -1 either
    bool either = false;    // may or may not be snoozed at the end
    bool wild = false;      // a call went unanswered; only consistency is checked
    // The episode of a snooze that a move ended while the agent could not see it, or -1: an agent
    // that never heard of the move may still be woken early by a reply.
    int unseenMove = -1;
    int lastOp = 0;
    QList<Episode> episodes;
};

struct Violation
{
    quint32 seed = 0;
    QString text;
    QString trace;
};

QString answerText(int answer)
{
    static const char *const texts[] = {"acknowledged", "refused", "unanswered"};
    return QString::fromLatin1(texts[answer]);
}

QByteArray mailBytes(const QString &subject, const QByteArray &messageId, const QByteArray &inReplyTo = {})
{
    QByteArray bytes = "From: Ann <ann@example.org>\r\nTo: user@example.org\r\nSubject: " + subject.toUtf8() +
                       "\r\nMessage-ID: " + messageId + "\r\n";
    if (!inReplyTo.isEmpty())
        bytes += "In-Reply-To: " + inReplyTo + "\r\n";
    return bytes + "\r\nBody of " + subject.toUtf8() + "\r\n";
}

} // namespace

class TestSnoozeModel : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DovraTestServer> m_server;
    std::unique_ptr<QProcess> m_agent; // the agent the test started itself
    std::unique_ptr<QProcess> m_lockHolder;
    RecordingNotificationServer m_notifications;
    QRandomGenerator m_rng;
    QList<Message> m_messages;
    QList<Message> m_oldMessages; // of databases replaced in this sequence
    QSet<qint64> m_agentPids;     // every lullkeeper that may run for this sequence
    QSet<QString> m_faultKinds;
    QSet<QString> m_sequenceFaults;
    qint64 m_inbox = -1;
    qint64 m_archive = -1;
    quint32 m_seed = 0;
    int m_operationsPerSequence = 60;
    qint64 m_latenessMs = 8000;
    bool m_storeUp = false;
    qint64 m_storeUpSince = 0;
    bool m_managed = false; // the store's agent manager runs the agent
    bool m_online = true;
    bool m_enabled = true;
    bool m_markUnread = true;
    bool m_wakeOnReply = true;
    // An agent that started while the file could not be read took the default settings, and
    // keeps them until it reads the file.
    bool m_settingsMayBeDefault = false;
    bool m_fileFaultSinceOwner = false;
    bool m_configBlocked = false;
    bool m_configReadOnly = false;
    enum class FileFault { None, Folder, Unreadable } m_fileFault = FileFault::None;
    int m_storeDownOps = 0;
    qint64 m_ownerPid = 0;
    int m_agentDownOps = 0;
    int m_configBlockedOps = 0;
    qint64 m_storeFrozenUntil = 0; // 0: not frozen
    qint64 m_agentFrozenPid = 0;
    qint64 m_agentFrozenUntil = 0;
    qint64 m_notifyBackAt = 0; // 0: the notification server is there
    qint64 m_storeFaultUntil = 0;
    int m_databases = 1;
    int m_op = 0;
    QString m_timeZone;

    // When the agent served its schedule and when the whole system was healthy, as changes.
    QList<std::pair<qint64, bool>> m_servingLog;
    QList<std::pair<qint64, bool>> m_healthLog;
    QList<std::pair<qint64, qint64>> m_notifyAbsent;
    // Every notification of the sequence: the earliest and the latest it may have arrived, its
    // text. The test sees a notification only when its event loop runs, so one that came while
    // it waited in a blocking call is dated from the start of that wait to when it was seen.
    struct Note
    {
        qint64 lo;
        qint64 hi;
        QString body;
    };
    QList<Note> m_notes;
    QTimer m_tick;
    qint64 m_tickPrev = 0;
    qint64 m_gapStart = 0;
    qint64 m_gapEnd = 0;
    // What the agents the test started wrote, shown for a failed life only.
    QByteArray m_agentLog;

    // Figures of the whole run.
    int m_sequences = 0;
    int m_operations = 0;
    int m_faults = 0;
    int m_refused = 0;
    QMap<QString, int> m_faultCounts;
    QList<Violation> m_violations;
    // What the sequence did, for the report of a violation: time, operation, message (-1 for none), what.
    QList<std::tuple<qint64, int, qint64, QString>> m_trace;
    qint64 m_sequenceStart = 0;

    QString at(qint64 ms) const
    {
        if (ms == Never)
            return QStringLiteral("never");
        return QStringLiteral("%1 s").arg(double(ms - m_sequenceStart) / 1000.0, 0, 'f', 2);
    }

    void trace(qint64 id, const QString &what) { m_trace.append({nowMs() - m_sequenceStart, m_op, id, what}); }

    // The steps of the sequence that concern this message or every message.
    QString traceOf(qint64 id) const
    {
        QStringList lines;
        for (const auto &[when, op, who, what] : m_trace) {
            if (who == id || who == -1)
                lines << QStringLiteral("    #%1 %2 s: %3").arg(op, 2).arg(double(when) / 1000.0, 7, 'f', 2).arg(what);
        }
        return lines.join(QLatin1Char('\n'));
    }

    // LULL_MODEL_FAULTS, or else the build's default for runs of the suite (LULL_MODEL_DEFAULT_FAULTS);
    // nothing when neither says.
    static std::optional<QString> faultsSetting()
    {
        for (const char *name : {"LULL_MODEL_FAULTS", "LULL_MODEL_DEFAULT_FAULTS"}) {
            if (qEnvironmentVariableIsSet(name))
                return qEnvironmentVariable(name);
        }
        return std::nullopt;
    }

    QString replayLine() const
    {
        QString line = QStringLiteral("LULL_MODEL_SEED=%1 LULL_MODEL_SEQUENCES=1 LULL_MODEL_OPERATIONS=%2")
                           .arg(m_seed)
                           .arg(m_operationsPerSequence);
        if (const std::optional<QString> faults = faultsSetting())
            line += QStringLiteral(" LULL_MODEL_FAULTS=%1").arg(*faults);
        return line + QStringLiteral(" " LULL_BUILD_DIR "/tests/run-isolated " LULL_BUILD_DIR
                                     "/tests/bin/tst_snoozemodel");
    }

    // where: the operation that found it, or -1 for the end of the sequence.
    void violation(const QString &text, qint64 id = -1)
    {
        const QString where = m_op > m_operationsPerSequence
                                  ? QStringLiteral("at the end")
                                  : QStringLiteral("operation %1").arg(m_op);
        QString full = QStringLiteral("%1: %2").arg(where, text);
        for (const Message &m : std::as_const(m_messages)) {
            if (m.id == id && m.lastOp > 0) {
                full += QStringLiteral(" (last touched by operation %1)").arg(m.lastOp);
                break;
            }
        }
        m_violations.append({m_seed, full, id >= 0 ? traceOf(id) : QString()});
        qWarning("seed %u, %s", m_seed, qPrintable(full));
    }

    int pick(int n) { return n <= 0 ? 0 : int(m_rng.bounded(quint32(n))); }
    bool chance(int percent) { return pick(100) < percent; }

    // --- serving and health over time ---------------------------------------------------------

    bool agentFrozen() const { return m_agentFrozenUntil != 0; }
    bool storeFrozen() const { return m_storeFrozenUntil != 0; }
    bool lockHeld() const { return m_lockHolder && m_lockHolder->state() != QProcess::NotRunning; }
    bool configFaulty() const
    {
        return m_configBlocked || m_configReadOnly || m_fileFault != FileFault::None || lockHeld();
    }

    bool agentAlive() const
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(ownerOfAgentName());
    }

    // Holds its schedule in memory and acts on it.
    bool serving() const { return agentAlive() && !agentFrozen() && m_online && m_enabled; }

    bool healthy() const
    {
        return serving() && m_storeUp && !storeFrozen() && m_notifyBackAt == 0 && !configFaulty() &&
               nowMs() >= m_storeFaultUntil;
    }

    // Records what holds now, dated when: a state that begins is dated from the moment it may have
    // begun (the call was sent), one that ends from when it surely had (the answer came).
    //
    // Without a date the change was only seen now: an agent that came back by itself (the store's
    // manager started it, it went online on its own) may have served since it was last seen not
    // to, so its serving is dated from then; health is dated from now, the later and safer end.
    void noteState(qint64 when = -1)
    {
        const bool seenOnly = when < 0;
        if (seenOnly)
            when = nowMs();
        auto note = [](QList<std::pair<qint64, bool>> &log, bool state, qint64 at) {
            if (!log.isEmpty() && log.last().second == state)
                return;
            log.append({std::max(at, log.isEmpty() ? at : log.last().first), state});
        };
        const bool servingNow = serving();
        const bool cameBack = seenOnly && servingNow && !m_servingLog.isEmpty() && !m_servingLog.last().second;
        note(m_servingLog, servingNow, cameBack ? m_servingLog.last().first : when);
        note(m_healthLog, healthy(), when);
    }

    static bool stateAt(const QList<std::pair<qint64, bool>> &log, qint64 t)
    {
        bool state = false;
        for (const auto &[when, value] : log) {
            if (when > t)
                break;
            state = value;
        }
        return state;
    }

    // The first moment at or after t at which the agent served.
    qint64 firstServing(qint64 t) const
    {
        if (stateAt(m_servingLog, t))
            return t;
        for (const auto &[when, value] : m_servingLog) {
            if (when > t && value)
                return when;
        }
        return Never;
    }

    // The latest a wake-up asked for at t may come: the lateness after the first moment from
    // which the system stayed healthy for that long.
    qint64 latestFor(qint64 t) const
    {
        qint64 start = stateAt(m_healthLog, t) ? t : Never;
        for (const auto &[when, value] : m_healthLog) {
            if (when <= t)
                continue;
            if (start != Never && !value) {
                if (when >= start + m_latenessMs)
                    return start + m_latenessMs;
                start = Never;
            } else if (start == Never && value) {
                start = when;
            }
        }
        return start == Never ? Never : start + m_latenessMs;
    }

    qint64 episodeEarliest(const Episode &e) const { return e.timed ? firstServing(e.earliestMs) : e.earliestMs; }

    qint64 episodeLatest(const Episode &e) const
    {
        const qint64 from = episodeEarliest(e);
        // A wake-up done in the store before its database was replaced may still wait with its
        // notification for a server to show it.
        qint64 cap = e.capMs;
        for (const auto &[gone, back] : m_notifyAbsent) {
            if (cap != Never && gone < cap && back > from)
                cap = back == Never ? Never : std::max(cap, back + m_latenessMs);
        }
        return std::min(from == Never ? Never : latestFor(from), cap);
    }

    // --- the agent on the bus --------------------------------------------------------------------

    enum class Answer { Acknowledged, Refused, Unanswered };

    static QDBusMessage agentCall(const QString &method, const QVariantList &args)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            ownerOfAgentName(), LullkeeperProcess::objectPath(), LullkeeperProcess::interfaceName(), method);
        message.setArguments(args);
        return message;
    }

    static Answer answerOf(const QDBusMessage &reply, QString *error)
    {
        if (reply.type() == QDBusMessage::ReplyMessage)
            return Answer::Acknowledged;
        if (error)
            *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
            return Answer::Unanswered;
        return Answer::Refused;
    }

    Answer callAgent(const QString &method, const QVariantList &args, QString *error = nullptr)
    {
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(agentCall(method, args), QDBus::Block, CallTimeoutMs);
        return answerOf(reply, error);
    }

    // The agent's state as it reports it, after a start or a takeover.
    void refreshAgentState()
    {
        const QDBusMessage enabled = QDBusConnection::sessionBus().call(
            agentCall(QStringLiteral("enabledAgent"), {}), QDBus::Block, CallTimeoutMs);
        if (enabled.type() == QDBusMessage::ReplyMessage)
            m_enabled = enabled.arguments().value(0).toBool();
        QDBusMessage online = QDBusMessage::createMethodCall(
            ownerOfAgentName(), QString::fromLatin1(Dovra::AgentProtocol::ControlPath),
            QString::fromLatin1(Dovra::AgentProtocol::ControlInterface), QStringLiteral("isOnline"));
        const QDBusMessage reply = QDBusConnection::sessionBus().call(online, QDBus::Block, CallTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            m_online = reply.arguments().value(0).toBool();
    }

    bool selfAgentRunning() const { return m_agent && m_agent->state() == QProcess::Running; }

    // Sees the store's change notices, so a moved message is unsnoozed.
    bool attentive() const { return serving() && m_storeUp && !storeFrozen() && nowMs() - m_storeUpSince > 1500; }

    bool startSelfAgent()
    {
        const qint64 sent = nowMs();
        m_agent = std::make_unique<QProcess>();
        m_agent->setProcessChannelMode(QProcess::SeparateChannels);
        QProcess *agent = m_agent.get();
        // Each line is stamped with the model's clock and the agent's pid, so a replayed seed's log
        // lines up with its trace.
        connect(agent, &QProcess::readyReadStandardError, this, [this, agent, partial = QByteArray()]() mutable {
            partial += agent->readAllStandardError();
            qsizetype end;
            while ((end = partial.indexOf('\n')) >= 0) {
                m_agentLog += at(nowMs()).toLatin1() + " [" + QByteArray::number(agent->processId()) + "] " +
                              partial.left(end) + '\n';
                partial.remove(0, end + 1);
            }
        });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!m_timeZone.isEmpty())
            env.insert(QStringLiteral("TZ"), m_timeZone);
        m_agent->setProcessEnvironment(env);
        m_agent->start(LullkeeperProcess::program(), {QStringLiteral("--identifier"), Identifier});
        if (!m_agent->waitForStarted(15000))
            return false;
        m_agentPids.insert(m_agent->processId());
        QDeadlineTimer deadline(15000);
        while (!agentAlive() && selfAgentRunning() && !deadline.hasExpired())
            QTest::qWait(10);
        if (!agentAlive())
            return false;
        refreshAgentState();
        noteState(sent);
        return true;
    }

    void stopSelfAgent()
    {
        if (!m_agent)
            return;
        m_agent->terminate();
        if (!m_agent->waitForFinished(10000)) {
            violation(QStringLiteral("the agent did not end within 10 s of SIGTERM"));
            m_agent->kill();
            m_agent->waitForFinished(5000);
        }
        m_agent.reset();
        QDeadlineTimer deadline(5000);
        while (agentAlive() && !deadline.hasExpired())
            QTest::qWait(10);
        noteState();
    }

    void noteManagedAgent()
    {
        if (!m_storeUp || storeFrozen())
            return;
        const qint64 pid = DovraTestServer::agentInfo(Identifier).value(QStringLiteral("pid")).toInteger();
        if (pid > 0)
            m_agentPids.insert(pid);
    }

    // --- the store ---------------------------------------------------------------------------

    bool startStore()
    {
        const qint64 sent = nowMs();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DOVRA_AGENT_RESTART_DELAY_MS"), QStringLiteral("100"));
        env.insert(QStringLiteral("DOVRA_AGENT_MAX_RESTART_DELAY_MS"), QStringLiteral("500"));
        m_server->setProcessEnvironment(env);
        m_server->setAgentsEnabled(m_managed);
        if (!m_server->start()) {
            violation(QStringLiteral("the store did not start: %1").arg(m_server->errorString()));
            return false;
        }
        m_storeUp = true;
        m_storeUpSince = nowMs();
        m_storeDownOps = 0;
        noteState(sent);
        return true;
    }

    void thawStore()
    {
        if (!storeFrozen())
            return;
        ::kill(pid_t(m_server->pid()), SIGCONT);
        m_storeFrozenUntil = 0;
        trace(-1, QStringLiteral("the store runs again"));
        noteState();
    }

    void thawAgent()
    {
        if (!agentFrozen())
            return;
        ::kill(pid_t(m_agentFrozenPid), SIGCONT);
        m_agentFrozenUntil = 0;
        m_agentFrozenPid = 0;
        trace(-1, QStringLiteral("the agent runs again"));
        noteState(); // dated when it surely runs again, the conservative end for its absence
    }

    void killStore()
    {
        thawStore();
        if (m_managed)
            noteManagedAgent();
        m_server->kill();
        m_storeUp = false;
        noteState();
    }

    bool storeUsable() const { return m_storeUp && !storeFrozen(); }
    bool agentCallable() const { return !agentFrozen(); }

    int dovractl(const QStringList &args, QByteArray *out = nullptr)
    {
        int code = -1;
        const QByteArray text = m_server->dovractl(args, &code);
        if (out)
            *out = text;
        return code;
    }

    qint64 createArchive()
    {
        Dovra::Collection collection;
        collection.setName(QStringLiteral("Archive"));
        collection.setParentCollection(Dovra::Collection::root());
        collection.setContentMimeTypes({QString::fromLatin1(Dovra::MailMimeType)});
        auto *job = new Dovra::CollectionCreateJob(collection);
        QSignalSpy done(job, &VJob::result);
        qint64 id = -1;
        connect(job, &VJob::result, job, [&id, job] {
            if (job->error() == 0)
                id = job->collection().id();
        });
        done.wait(CallTimeoutMs);
        return id;
    }

    // The test's messages of the current database, made in the Inbox and seen.
    bool addMessages(int count, const QString &generation)
    {
        for (int i = 0; i < count; ++i) {
            Message m;
            m.subject = QStringLiteral("seed %1%2 mail %3 .").arg(m_seed).arg(generation).arg(i);
            m.messageId = QStringLiteral("<seed%1%2-mail%3@model.example>")
                              .arg(m_seed)
                              .arg(generation)
                              .arg(i)
                              .toLatin1();
            m.id = DovraTestServer::addMail(m_inbox, mailBytes(m.subject, m.messageId),
                                            {QByteArray(Dovra::MessageFlags::Seen)});
            if (m.id < 0)
                return false;
            m_messages << m;
        }
        return true;
    }

    // --- the configuration folder -------------------------------------------------------------

    void blockConfig()
    {
        if (g_configFault == ConfigFault::Unwritable) {
            ::chmod(QFile::encodeName(configFolder()).constData(), 0500);
        } else if (g_configFault == ConfigFault::Full) {
            const int fd =
                ::open(QFile::encodeName(fillerPath()).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd < 0)
                return;
            static const QByteArray chunk(4096, 'x');
            while (::write(fd, chunk.constData(), size_t(chunk.size())) > 0) {
            }
            while (::write(fd, "x", 1) > 0) {
            }
            ::close(fd);
        }
        m_configBlocked = true;
        m_configBlockedOps = 0;
        noteState();
    }

    void unblockConfig()
    {
        if (g_configFault == ConfigFault::Unwritable)
            ::chmod(QFile::encodeName(configFolder()).constData(), 0700);
        QFile::remove(fillerPath());
        m_configBlocked = false;
        noteState();
    }

    // Read-only: as root the folder's own tmpfs is remounted; otherwise its write permission goes.
    bool setConfigReadOnly(bool readOnly)
    {
        const QByteArray folder = QFile::encodeName(configFolder());
        bool done = false;
        if (g_configFault == ConfigFault::Full) {
            done = mount(nullptr, folder.constData(), nullptr,
                         MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0), "size=512k,mode=0700") == 0;
            if (!done)
                qWarning("cannot remount the configuration folder: %s", strerror(errno));
        } else if (g_configFault == ConfigFault::Unwritable) {
            done = ::chmod(folder.constData(), readOnly ? 0500 : 0700) == 0;
        }
        if (done) {
            m_configReadOnly = readOnly;
            m_configBlockedOps = 0;
        }
        noteState();
        return done;
    }

    // The schedule file replaced by a folder (or, where permissions count, made unreadable).
    bool breakFile()
    {
        if (geteuid() != 0 && chance(50)) {
            if (::chmod(QFile::encodeName(configPath()).constData(), 0) != 0)
                return false;
            m_fileFault = FileFault::Unreadable;
        } else {
            QFile::remove(asidePath());
            const bool existed = QFile::exists(configPath());
            if (existed && !QFile::rename(configPath(), asidePath()))
                return false;
            if (!QDir().mkdir(configPath())) {
                if (existed)
                    QFile::rename(asidePath(), configPath());
                return false;
            }
            m_fileFault = FileFault::Folder;
        }
        m_fileFaultSinceOwner = true;
        m_configBlockedOps = 0;
        noteState();
        return true;
    }

    void repairFile()
    {
        if (m_fileFault == FileFault::Unreadable) {
            ::chmod(QFile::encodeName(configPath()).constData(), 0600);
        } else if (m_fileFault == FileFault::Folder) {
            // Whatever was put into the folder meanwhile goes with it.
            QDir(configPath()).removeRecursively();
            if (QFile::exists(asidePath()))
                QFile::rename(asidePath(), configPath());
        }
        m_fileFault = FileFault::None;
        noteState();
    }

    bool holdLock(int ms)
    {
        m_lockHolder = std::make_unique<QProcess>();
        m_lockHolder->setProcessChannelMode(QProcess::ForwardedChannels);
        m_lockHolder->start(QStringLiteral("flock"),
                            {QStringLiteral("--exclusive"), lockPath(), QStringLiteral("sleep"),
                             QString::number(double(ms) / 1000.0, 'f', 2)});
        if (!m_lockHolder->waitForStarted(5000)) {
            m_lockHolder.reset();
            return false;
        }
        // Held once a try of our own fails.
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && m_lockHolder->state() == QProcess::Running) {
            const int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0)
                break;
            const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            if (!free) {
                noteState();
                return true;
            }
            QTest::qWait(5);
        }
        m_lockHolder->kill();
        m_lockHolder->waitForFinished(5000);
        m_lockHolder.reset();
        return false;
    }

    // --- the model's transitions --------------------------------------------------------------

    void addEpisode(Message &m, qint64 earliest, bool timed, bool must, const QString &why)
    {
        // A snooze until a time already past wakes its message once it is asked for, not before.
        if (timed)
            earliest = std::max(earliest, m.snoozeSentMs);
        m.episodes.append({earliest, timed, must, Never, m_op, why});
    }

    void markWoken(Message &m, bool surely)
    {
        if (!m_markUnread) {
            if (m_settingsMayBeDefault && m.seen != 0)
                m.seen = -1;
            return;
        }
        if (surely)
            m.seen = 0;
        else if (m.seen != 0)
            m.seen = -1;
    }

    // The open snooze ends without a wake-up of its own, by a call sent at sent and answered at
    // answered: it may have woken already if it was due before the agent could have handled the
    // call, and surely did if the system was healthy long enough after its time.
    void endQuietly(Message &m, qint64 sent, qint64 answered, const QString &why)
    {
        if (!m.open)
            return;
        const qint64 earliest = firstServing(m.dueMs);
        if (earliest != Never && latestFor(earliest) < sent) {
            addEpisode(m, m.dueMs, true, true, QStringLiteral("due at %1").arg(at(m.dueMs)));
            markWoken(m, true);
        } else if (earliest <= answered) {
            addEpisode(m, m.dueMs, true, false,
                       QStringLiteral("due at %1, near the %2").arg(at(m.dueMs), why));
            markWoken(m, false);
        }
        m.open = false;
        m.either = false;
    }

    // A wake-up asked for while the agent could not act on it (a reply or a wake-up call while it
    // was offline or disabled) and overtaken by the user's later word (a snooze, an unsnooze, a
    // deletion) before the system had been healthy long enough to carry it out: the later word
    // holds, so that wake-up may or may not have come.
    void overtakeWakeUps(Message &m, qint64 sent)
    {
        bool overtaken = false;
        for (Episode &e : m.episodes) {
            if (!e.timed && e.must && latestFor(e.earliestMs) >= sent) {
                e.must = false;
                overtaken = true;
            }
        }
        // The wake-up that would have marked it unread may not have come at all.
        if (overtaken && m.seen == 0)
            m.seen = -1;
    }

    // The open snooze ends in a wake-up asked for at asked (a wake-up call, a reply).
    void endWoken(Message &m, qint64 asked, const QString &why)
    {
        if (!m.open)
            return;
        // Moved while the agent could not see it, the snooze may have ended already: the move's
        // late notice cancels it, and the wake-up then finds nothing to bring back.
        const bool surely = !m.either;
        // Due already: its timer may have brought it back first, but only while the agent served.
        if (m.dueMs <= asked)
            addEpisode(m, std::min(firstServing(m.dueMs), asked), false, surely,
                       QStringLiteral("due at %1 or %2").arg(at(m.dueMs), why));
        else
            addEpisode(m, asked, false, surely, why);
        markWoken(m, surely);
        m.open = false;
        m.either = false;
    }

    int chooseMessage(bool preferSnoozed)
    {
        QList<int> live;
        QList<int> snoozed;
        for (int i = 0; i < m_messages.size(); ++i) {
            if (m_messages.at(i).gone)
                continue;
            live << i;
            if (m_messages.at(i).open)
                snoozed << i;
        }
        if (preferSnoozed && !snoozed.isEmpty() && chance(80))
            return snoozed.at(pick(int(snoozed.size())));
        return live.isEmpty() ? -1 : live.at(pick(int(live.size())));
    }

    // An answer that never came leaves the message's state unknown.
    void unanswered(Message &m, const QString &what)
    {
        violation(QStringLiteral("%1 of message %2 got no answer within %3 ms").arg(what).arg(m.id).arg(CallTimeoutMs),
                  m.id);
        m.wild = true;
    }

    qint64 dueFor(int kind, bool *far)
    {
        *far = false;
        switch (kind) {
        case 0: // ahead by a few hundred milliseconds to a few seconds
            return (nowMs() + 300 + pick(3700) + 999) / 1000;
        case 2: // already past
            return nowMs() / 1000 - 1 - pick(30);
        case 3: // tomorrow
            *far = true;
            return nowMs() / 1000 + 86400 + pick(3600);
        default: // a time the stored form cannot carry
            *far = true;
            return chance(50) ? qint64(253402300800LL) + pick(86400) : qint64(-62167219200LL) - 86400 - pick(86400);
        }
    }

    // What a snoozeItem answer means: an error changed nothing, success made the new time hold.
    void applySnooze(Message &m, qint64 dueSecs, bool far, qint64 sent, qint64 answered, Answer answer,
                     const QString &error)
    {
        m.lastOp = m_op;
        trace(m.id, QStringLiteral("snoozeItem until %1 (%2 s ahead)%3: %4 %5")
                        .arg(far ? QStringLiteral("far") : at(dueSecs * 1000))
                        .arg(double(dueSecs * 1000 - sent) / 1000.0, 0, 'f', 1)
                        .arg(serving() ? QString() : QStringLiteral(", agent not serving"))
                        .arg(answerText(int(answer)), error));
        if (answer == Answer::Refused) {
            ++m_refused;
            return;
        }
        if (answer == Answer::Unanswered) {
            unanswered(m, QStringLiteral("snoozeItem"));
            return;
        }
        overtakeWakeUps(m, sent);
        endQuietly(m, sent, answered, QStringLiteral("new snooze"));
        m.unseenMove = -1;
        m.open = true;
        m.dueMs = dueSecs * 1000;
        m.far = far;
        m.snoozeSentMs = sent;
        m.either = false;
    }

    void opSnooze(int kind, int index = -1)
    {
        if (!agentCallable())
            return;
        if (index < 0)
            index = chooseMessage(kind == 1);
        if (index < 0)
            return;
        Message &m = m_messages[index];
        bool far = false;
        const qint64 dueSecs = dueFor(kind == 1 ? 0 : kind, &far);
        QString error;
        const qint64 sent = nowMs();
        const Answer answer = callAgent(QStringLiteral("snoozeItem"),
                                        {m.id, dueSecs, m.subject, QStringLiteral("model@example.org")}, &error);
        applySnooze(m, dueSecs, far, sent, nowMs(), answer, error);
    }

    // Many snoozes at once, more than the agent keeps in flight, answered in any order.
    void opBurst()
    {
        if (!agentCallable())
            return;
        struct Pending
        {
            int index;
            qint64 due;
            bool far;
            qint64 answered = 0;
            QDBusMessage reply;
        };
        QList<int> live;
        for (int i = 0; i < m_messages.size(); ++i) {
            if (!m_messages.at(i).gone)
                live << i;
        }
        std::vector<Pending> pending;
        const int count = std::min(int(live.size()), 33 + pick(8));
        for (int i = 0; i < count; ++i) {
            const int slot = pick(int(live.size()));
            bool far = false;
            const qint64 due = dueFor(chance(85) ? 0 : 3, &far);
            pending.push_back({live.takeAt(slot), due, far, 0, QDBusMessage()});
        }
        trace(-1, QStringLiteral("a burst of %1 snoozes").arg(count));
        const qint64 sent = nowMs();
        std::vector<std::unique_ptr<QDBusPendingCallWatcher>> watchers;
        int left = int(pending.size());
        for (Pending &p : pending) {
            const Message &m = m_messages.at(p.index);
            const QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(
                agentCall(QStringLiteral("snoozeItem"), {m.id, p.due, m.subject, QStringLiteral("model@example.org")}),
                CallTimeoutMs);
            watchers.push_back(std::make_unique<QDBusPendingCallWatcher>(call));
            connect(watchers.back().get(), &QDBusPendingCallWatcher::finished, this,
                    [&p, &left](QDBusPendingCallWatcher *w) {
                        p.answered = nowMs();
                        p.reply = w->reply();
                        --left;
                    });
        }
        // Those still unanswered then count as such below.
        (void)QTest::qWaitFor([&left] { return left == 0; }, CallTimeoutMs + 2000);
        for (Pending &p : pending) {
            QString error;
            QDBusMessage reply = p.reply;
            if (p.answered == 0)
                reply = QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.NoReply"), QString());
            const Answer answer = answerOf(reply, &error);
            applySnooze(m_messages[p.index], p.due, p.far, sent, p.answered ? p.answered : nowMs(), answer, error);
        }
    }

    void opWakeOrCancel(bool wake, int index = -1)
    {
        if (!agentCallable())
            return;
        if (index < 0)
            index = chooseMessage(true);
        if (index < 0)
            return;
        Message &m = m_messages[index];
        m.lastOp = m_op;
        const QString method = wake ? QStringLiteral("wakeUpNow") : QStringLiteral("cancelSnooze");
        const bool servingNow = serving();
        const qint64 sent = nowMs();
        const Answer answer = callAgent(method, {m.id});
        trace(m.id, QStringLiteral("%1: %2%3")
                        .arg(method, answerText(int(answer)),
                             servingNow ? QString() : QStringLiteral(", agent not serving")));
        if (answer == Answer::Refused) {
            ++m_refused;
            return;
        }
        if (answer == Answer::Unanswered) {
            unanswered(m, method);
            return;
        }
        // Acknowledged is final, whether the agent holds its schedule now or not.
        if (wake)
            endWoken(m, sent, QStringLiteral("woken by wakeUpNow at %1").arg(at(sent)));
        else {
            overtakeWakeUps(m, sent);
            endQuietly(m, sent, nowMs(), QStringLiteral("unsnooze"));
        }
    }

    void opDelete()
    {
        const int index = chooseMessage(true);
        if (index < 0 || !storeUsable())
            return;
        Message &m = m_messages[index];
        m.lastOp = m_op;
        const qint64 sent = nowMs();
        const int code = dovractl({QStringLiteral("delete"), QString::number(m.id)});
        trace(m.id, QStringLiteral("deleted: %1").arg(code == 0 ? QStringLiteral("done") : QStringLiteral("failed")));
        if (code != 0)
            return;
        // A wake-up of a deleted message finds nothing to bring back, so it cannot be announced.
        overtakeWakeUps(m, sent);
        if (m.open)
            endQuietly(m, sent, nowMs() + MoveNoticeSlackMs, QStringLiteral("delete"));
        m.gone = true;
    }

    void opMove()
    {
        const int index = chooseMessage(true);
        if (index < 0 || !storeUsable())
            return;
        Message &m = m_messages[index];
        m.lastOp = m_op;
        const bool sees = attentive();
        // A message moved back and forth: from wherever it is to the other folder.
        const QByteArray where =
            m_server->dovractl({QStringLiteral("--json"), QStringLiteral("show"), QString::number(m.id)});
        const qint64 from = QJsonDocument::fromJson(where).object().value(QStringLiteral("collection")).toInteger(m_inbox);
        const qint64 to = from == m_archive ? m_inbox : m_archive;
        const qint64 sent = nowMs();
        const int code = dovractl({QStringLiteral("move"), QString::number(m.id), QString::number(to)});
        trace(m.id, QStringLiteral("moved to %1: %2%3")
                        .arg(to)
                        .arg(code == 0 ? QStringLiteral("done") : QStringLiteral("failed"),
                             sees ? QString() : QStringLiteral(", agent not attentive")));
        if (code != 0)
            return;
        // A wake-up still waiting for the agent (a reply's, a wake-up call's) is overtaken by the
        // move's notice, which ends the snooze quietly, as an unsnooze would.
        overtakeWakeUps(m, sent);
        if (!m.open)
            return;
        if (sees) {
            // The agent hears of the move from the store's change notice, a moment after the move.
            endQuietly(m, sent, nowMs() + MoveNoticeSlackMs, QStringLiteral("move"));
        } else if (m.far) {
            m.either = true;
        } else {
            // Unseen, it wakes at its time; seen, it comes back silently.
            addEpisode(m, m.dueMs, true, false, QStringLiteral("due at %1, moved unseen").arg(at(m.dueMs)));
            m.unseenMove = int(m.episodes.size()) - 1;
            markWoken(m, false);
            m.open = false;
        }
    }

    // A reply that arrives wakes its snoozed message, if the setting says so: snoozes are answered
    // before a reply is added, so the snooze always came first here. (A reply that was there before
    // the snooze never wakes it; the agent tells them apart to the millisecond.)
    void replyArrived(Message &target, qint64 started, qint64 stored)
    {
        if (!m_wakeOnReply || stored <= 0)
            return;
        if (target.open) {
            endWoken(target, started, QStringLiteral("woken by a reply at %1").arg(at(started)));
        } else if (target.unseenMove >= 0) {
            // Still the one wake-up it may have, only sooner.
            Episode &unseen = target.episodes[target.unseenMove];
            unseen.earliestMs = std::min(unseen.earliestMs, started);
            unseen.timed = false;
            unseen.why += QStringLiteral(", or woken by a reply at %1").arg(at(started));
            target.unseenMove = -1;
        }
    }

    void opReply(int index = -1)
    {
        if (!storeUsable())
            return;
        if (index < 0)
            index = chooseMessage(true);
        if (index < 0)
            return;
        Message &target = m_messages[index];
        target.lastOp = m_op;
        Message reply;
        const int n = int(m_messages.size());
        reply.subject = QStringLiteral("seed %1 db%2 reply %3 .").arg(m_seed).arg(m_databases).arg(n);
        reply.messageId = QStringLiteral("<seed%1-db%2-reply%3@model.example>").arg(m_seed).arg(m_databases).arg(n).toLatin1();
        const qint64 started = nowMs();
        reply.id = DovraTestServer::addMail(m_inbox, mailBytes(reply.subject, reply.messageId, target.messageId),
                                            {QByteArray(Dovra::MessageFlags::Seen)});
        const qint64 stored = nowMs();
        trace(target.id, QStringLiteral("a reply arrives%1: %2")
                             .arg(m_wakeOnReply ? QString() : QStringLiteral(" (replies do not wake)"))
                             .arg(reply.id >= 0 ? QStringLiteral("item %1").arg(reply.id) : QStringLiteral("failed")));
        if (reply.id < 0)
            return;
        reply.lastOp = m_op;
        replyArrived(m_messages[index], started, stored);
        m_messages << reply;
    }

    // An mbox of a few messages, some of them replies to the test's messages, through dovractl.
    void opImport()
    {
        if (!storeUsable())
            return;
        QList<std::pair<Message, int>> made; // the new message, the index it answers or -1
        QByteArray mbox;
        const int count = 1 + pick(4);
        for (int i = 0; i < count; ++i) {
            Message m;
            const int n = int(m_messages.size() + made.size());
            m.subject = QStringLiteral("seed %1 db%2 import %3 .").arg(m_seed).arg(m_databases).arg(n);
            m.messageId = QStringLiteral("<seed%1-db%2-import%3@model.example>").arg(m_seed).arg(m_databases).arg(n).toLatin1();
            const int target = chance(60) ? chooseMessage(true) : -1;
            mbox += "From ann@example.org Mon Jan  1 00:00:00 2024\n" +
                    mailBytes(m.subject, m.messageId, target >= 0 ? m_messages.at(target).messageId : QByteArray())
                        .replace("\r\n", "\n") +
                    "\n";
            made.append({m, target});
        }
        QFile file(QDir::temp().filePath(QStringLiteral("import-%1-%2.mbox").arg(m_seed).arg(m_op)));
        if (!file.open(QIODevice::WriteOnly) || file.write(mbox) != mbox.size())
            return;
        file.close();
        const qint64 started = nowMs();
        QByteArray out;
        const int code = dovractl({QStringLiteral("--json"), QStringLiteral("import"), QStringLiteral("--collection"),
                                   QString::number(m_inbox), file.fileName()},
                                  &out);
        const qint64 stored = nowMs();
        file.remove();
        trace(-1, QStringLiteral("import of %1 messages: %2").arg(count).arg(QString::fromUtf8(out).simplified()));
        // Whatever made it into the store is a message of the test, found by its subject.
        QByteArray json;
        // The faults injected into the store's fetches reach this listing too; they are few.
        int listed = -1;
        for (int attempt = 0; attempt < 8 && listed != 0; ++attempt) {
            if (attempt > 0)
                QTest::qWait(100);
            listed = dovractl({QStringLiteral("--json"), QStringLiteral("list")}, &json);
        }
        if (listed != 0) {
            violation(QStringLiteral("the store cannot list its items after an import (exit %1)").arg(code));
            return;
        }
        QHash<QString, QJsonObject> bySubject;
        for (const QJsonValue &v : QJsonDocument::fromJson(json).array())
            bySubject.insert(v[QStringLiteral("subject")].toString(), v.toObject());
        for (auto &[m, target] : made) {
            const QJsonObject item = bySubject.value(m.subject);
            if (item.isEmpty()) {
                if (code == 0)
                    violation(QStringLiteral("dovractl import reported success, \"%1\" is not in the store").arg(m.subject));
                continue;
            }
            m.id = item.value(QStringLiteral("id")).toInteger();
            m.seen = item.value(QStringLiteral("flags")).toArray().contains(QString::fromLatin1(Dovra::MessageFlags::Seen)) ? 1 : 0;
            m.lastOp = m_op;
            if (target >= 0) {
                trace(m_messages.at(target).id, QStringLiteral("a reply is imported as item %1").arg(m.id));
                m_messages[target].lastOp = m_op;
                replyArrived(m_messages[target], started, stored);
            }
            m_messages << m;
        }
    }

    void opToggleEnabled()
    {
        if (!agentCallable())
            return;
        const bool enable = !m_enabled;
        const qint64 sent = nowMs();
        const Answer answer = callAgent(QStringLiteral("setEnableAgent"), {enable});
        trace(-1, QStringLiteral("setEnableAgent(%1): %2").arg(enable).arg(answerText(int(answer))));
        if (answer == Answer::Acknowledged) {
            m_enabled = enable;
            noteState(enable ? sent : nowMs());
        }
    }

    void opToggleOnline()
    {
        if (!agentCallable() || !agentAlive() || !storeUsable())
            return;
        const bool online = !m_online;
        const qint64 sent = nowMs();
        const int code = dovractl(
            {QStringLiteral("agent"), online ? QStringLiteral("online") : QStringLiteral("offline"), Identifier});
        trace(-1, QStringLiteral("agent %1: %2").arg(online ? QStringLiteral("online") : QStringLiteral("offline")).arg(code));
        if (code == 0) {
            m_online = online;
            noteState(online ? sent : nowMs());
        }
    }

    void opReload()
    {
        if (!agentCallable())
            return;
        trace(-1, QStringLiteral("reload: %1").arg(answerText(int(callAgent(QStringLiteral("reload"), {})))));
    }

    // A clean restart, in another time zone: every wake-up keeps its instant.
    void opRestart()
    {
        if (m_managed || !selfAgentRunning() || agentFrozen())
            return;
        stopSelfAgent();
        m_timeZone = TimeZones.at(pick(int(TimeZones.size())));
        if (!startSelfAgent())
            violation(QStringLiteral("the agent did not start again in time zone %1").arg(m_timeZone));
        else
            trace(-1, QStringLiteral("the agent restarted with TZ=%1").arg(m_timeZone));
    }

    // While the agent does not serve its schedule: a snooze that must wait for it, a re-snooze
    // and an unsnooze that must both hold once it serves again.
    void opAway()
    {
        if (!agentCallable() || !agentAlive() || !storeUsable())
            return;
        const bool offline = chance(50);
        if (offline) {
            if (m_online)
                opToggleOnline();
        } else if (m_enabled) {
            opToggleEnabled();
        }
        if (serving())
            return;
        trace(-1, QStringLiteral("away: snooze, re-snooze and unsnooze while %1")
                      .arg(offline ? QStringLiteral("offline") : QStringLiteral("disabled")));
        opSnooze(0);
        const int index = chooseMessage(true);
        if (index >= 0) {
            opSnooze(chance(50) ? 0 : 3, index);
            opWakeOrCancel(false, index);
        }
        // A reply that is already there when its message is snoozed.
        if (chance(50)) {
            const int replied = chooseMessage(false);
            if (replied >= 0 && !m_messages.at(replied).open) {
                opReply(replied);
                opSnooze(3, replied);
            }
        }
        QTest::qWait(800 + pick(2000));
        if (offline && !m_online)
            opToggleOnline();
        else if (!offline && !m_enabled)
            opToggleEnabled();
    }

    // --- faults ------------------------------------------------------------------------------

    void fault(const QString &kind, const QString &what)
    {
        ++m_faults;
        ++m_faultCounts[kind];
        trace(-1, QStringLiteral("fault: %1").arg(what));
        noteState();
    }

    bool faultAllowed(const QString &kind) const { return m_sequenceFaults.contains(kind); }

    // Brings back what a fault took away once it has lasted a while.
    void heal()
    {
        const qint64 now = nowMs();
        if (storeFrozen() && now >= m_storeFrozenUntil)
            thawStore();
        if (agentFrozen() && now >= m_agentFrozenUntil)
            thawAgent();
        if (m_notifyBackAt != 0 && now >= m_notifyBackAt) {
            if (!m_notifications.start())
                violation(QStringLiteral("the notification server could not take its name back"));
            m_notifyAbsent.last().second = nowMs();
            m_notifyBackAt = 0;
            trace(-1, QStringLiteral("the notification server is back"));
        }
        if (m_lockHolder && m_lockHolder->state() == QProcess::NotRunning) {
            m_lockHolder.reset();
            trace(-1, QStringLiteral("the lock is free again"));
        }
        if (!m_storeUp && ++m_storeDownOps > 1 + pick(3)) {
            startStore();
            trace(-1, QStringLiteral("the store is back"));
        }
        if (!m_managed && !selfAgentRunning() && ++m_agentDownOps > pick(3)) {
            if (agentAlive()) {
                // Someone else serves the name; nothing for the test to start.
            } else if (!startSelfAgent()) {
                violation(QStringLiteral("the agent did not start again"));
            } else {
                trace(-1, QStringLiteral("the agent is started again"));
            }
            m_agentDownOps = 0;
        }
        if ((m_configBlocked || m_configReadOnly || m_fileFault != FileFault::None) &&
            ++m_configBlockedOps > 1 + pick(4)) {
            if (m_configBlocked)
                unblockConfig();
            if (m_configReadOnly)
                setConfigReadOnly(false);
            if (m_fileFault != FileFault::None)
                repairFile();
            trace(-1, QStringLiteral("the configuration folder takes writes again"));
        }
        if (m_managed)
            noteManagedAgent();
        noteState();
    }

    void opFault()
    {
        QStringList possible;
        const bool configFree = !configFaulty();
        for (const QString &kind : FaultKinds) {
            if (!faultAllowed(kind))
                continue;
            const bool needsStore = kind == QLatin1String("fail") || kind == QLatin1String("delay") ||
                                    kind == QLatin1String("storekill") || kind == QLatin1String("storefreeze") ||
                                    kind == QLatin1String("storemanaged") || kind == QLatin1String("dbreplace");
            if (needsStore && !storeUsable())
                continue;
            if (kind == QLatin1String("storemanaged") && m_managed)
                continue;
            if ((kind == QLatin1String("configfull") || kind == QLatin1String("configro")) &&
                (g_configFault == ConfigFault::None || !configFree))
                continue;
            if ((kind == QLatin1String("lock") || kind == QLatin1String("fileswap")) && !configFree)
                continue;
            if ((kind == QLatin1String("agentkill") || kind == QLatin1String("agentfreeze")) &&
                (!agentAlive() || agentFrozen()))
                continue;
            if (kind == QLatin1String("notifyoff") && m_notifyBackAt != 0)
                continue;
            possible << kind;
        }
        if (possible.isEmpty())
            return;
        const QString kind = possible.at(pick(int(possible.size())));
        QString what = kind;
        if (kind == QLatin1String("storekill")) {
            killStore();
            m_storeDownOps = 0;
        } else if (kind == QLatin1String("storemanaged")) {
            // The store dies and comes back with its agent manager, which starts an agent of its own.
            killStore();
            m_managed = true;
            startStore();
            QTest::qWait(200);
            noteManagedAgent();
        } else if (kind == QLatin1String("fail")) {
            const QString operation = AgentOperations.at(pick(int(AgentOperations.size())));
            const int count = 1 + pick(3);
            m_server->failNext(operation, QStringLiteral("refused by the model"), count);
            // Retried after 1, 2, 4 s: healthy again once the last retry is through.
            m_storeFaultUntil = std::max(m_storeFaultUntil, nowMs() + 8000);
            what = QStringLiteral("the next %1 %2 requests fail").arg(count).arg(operation);
        } else if (kind == QLatin1String("delay")) {
            const QString operation = AgentOperations.at(pick(int(AgentOperations.size())));
            const int count = 1 + pick(3);
            const int ms = 200 + pick(2300);
            m_server->delayNext(operation, ms, count);
            m_storeFaultUntil = std::max(m_storeFaultUntil, nowMs() + qint64(count) * ms + 1000);
            what = QStringLiteral("the next %1 %2 requests wait %3 ms").arg(count).arg(operation).arg(ms);
        } else if (kind == QLatin1String("agentkill")) {
            const qint64 pid = agentNamePid();
            if (pid > 0 && isLullkeeper(pid)) {
                ::kill(pid_t(pid), SIGKILL);
                QDeadlineTimer deadline(5000);
                while (agentAlive() && !deadline.hasExpired())
                    QTest::qWait(10);
                if (m_agent && m_agent->processId() == pid)
                    m_agent->waitForFinished(5000);
                m_agentDownOps = 0;
            }
        } else if (kind == QLatin1String("configfull")) {
            blockConfig();
        } else if (kind == QLatin1String("configro")) {
            what = setConfigReadOnly(true) ? QStringLiteral("the configuration folder is read-only")
                                           : QStringLiteral("the configuration folder could not be made read-only");
        } else if (kind == QLatin1String("fileswap")) {
            what = !breakFile() ? QStringLiteral("the schedule file could not be broken")
                   : m_fileFault == FileFault::Folder ? QStringLiteral("the schedule file is replaced by a folder")
                                                      : QStringLiteral("the schedule file is unreadable");
        } else if (kind == QLatin1String("lock")) {
            const int ms = 1000 + pick(3000);
            what = holdLock(ms) ? QStringLiteral("another process holds the schedule's lock for %1 ms").arg(ms)
                                : QStringLiteral("the schedule's lock could not be taken");
        } else if (kind == QLatin1String("storefreeze")) {
            const int ms = 800 + pick(2700);
            ::kill(pid_t(m_server->pid()), SIGSTOP);
            m_storeFrozenUntil = nowMs() + ms;
            what = QStringLiteral("the store is stopped for %1 ms").arg(ms);
        } else if (kind == QLatin1String("agentfreeze")) {
            const int ms = 800 + pick(2700);
            m_agentFrozenPid = agentNamePid();
            if (m_agentFrozenPid > 0 && isLullkeeper(m_agentFrozenPid)) {
                ::kill(pid_t(m_agentFrozenPid), SIGSTOP);
                m_agentFrozenUntil = nowMs() + ms;
                what = QStringLiteral("the agent %1 is stopped for %2 ms").arg(m_agentFrozenPid).arg(ms);
            } else {
                m_agentFrozenPid = 0;
            }
        } else if (kind == QLatin1String("notifyoff")) {
            const int ms = 1000 + pick(3000);
            m_notifications.stop();
            m_notifyBackAt = nowMs() + ms;
            m_notifyAbsent.append({nowMs(), Never});
            what = QStringLiteral("no notification server for %1 ms").arg(ms);
        } else if (kind == QLatin1String("dbreplace")) {
            replaceDatabase();
            what = QStringLiteral("the store restarted on a fresh database");
        }
        fault(kind, what);
    }

    // The store comes back on a new database: its items are numbered afresh, so the numbers the
    // agent knows now name other messages. Those of the old database are gone for good.
    void replaceDatabase()
    {
        const qint64 replaced = nowMs();
        if (m_managed)
            noteManagedAgent();
        m_server->stop();
        m_storeUp = false;
        noteState();
        ++m_databases;
        m_server->setDatabasePath(QDir::temp().filePath(QStringLiteral("model-%1-db%2.sqlite").arg(m_seed).arg(m_databases)));
        for (Message &m : m_messages) {
            if (m.open && !m.far)
                endQuietly(m, replaced, replaced + ReplaceGraceMs, QStringLiteral("database replacement"));
            m.open = false;
            for (Episode &e : m.episodes)
                e.capMs = std::min(e.capMs, replaced + ReplaceGraceMs);
            m.gone = true;
            m_oldMessages << m;
        }
        m_messages.clear();
        if (!startStore())
            return;
        m_inbox = m_server->inboxId();
        m_archive = createArchive();
        if (m_inbox < 0 || m_archive < 0 || !addMessages(InitialMessages, QStringLiteral(" db%1").arg(m_databases)))
            violation(QStringLiteral("the fresh database could not be filled"));
    }

    // --- one sequence ------------------------------------------------------------------------

    bool setUpSequence()
    {
        m_messages.clear();
        m_oldMessages.clear();
        m_agentPids.clear();
        m_servingLog.clear();
        m_healthLog.clear();
        m_notifyAbsent.clear();
        m_notes.clear();
        m_agentLog.clear();
        m_ownerPid = 0;
        m_managed = false;
        m_online = true;
        m_enabled = true;
        m_configBlocked = false;
        m_configReadOnly = false;
        m_fileFault = FileFault::None;
        m_storeFrozenUntil = 0;
        m_agentFrozenUntil = 0;
        m_notifyBackAt = 0;
        m_storeFaultUntil = 0;
        m_databases = 1;
        m_op = 0;
        m_timeZone.clear();
        m_markUnread = chance(70);
        m_wakeOnReply = chance(70);
        m_settingsMayBeDefault = false;
        m_fileFaultSinceOwner = false;
        QFile::remove(configPath());
        QFile::remove(fillerPath());
        QFile::remove(lockPath());
        {
            QFile file(configPath());
            QByteArray general = "[General]\n";
            if (!m_markUnread)
                general += "markAsUnreadOnWakeUp=false\n";
            if (!m_wakeOnReply)
                general += "wakeUpOnReply=false\n";
            if (!file.open(QIODevice::WriteOnly) || file.write(general) < 0)
                return false;
        }
        m_server = std::make_unique<DovraTestServer>();
        m_sequenceStart = nowMs();
        m_trace.clear();
        if (!startStore())
            return false;
        m_inbox = m_server->inboxId();
        m_archive = createArchive();
        if (m_inbox < 0 || m_archive < 0 || !addMessages(InitialMessages, QString()))
            return false;
        m_notifications.clear();
        if (!startSelfAgent())
            return false;
        return DovraTestServer::waitForAgent(Identifier);
    }

    // A new agent took the name: what it reports is what holds now.
    void followOwner()
    {
        if (agentFrozen())
            return;
        const qint64 pid = agentNamePid();
        if (pid == m_ownerPid) {
            // It may go on- or offline by itself, for instance when the store comes back.
            if (pid > 0)
                refreshAgentState();
            noteState();
            return;
        }
        m_ownerPid = pid;
        if (pid > 0) {
            m_settingsMayBeDefault = m_fileFault != FileFault::None || m_fileFaultSinceOwner;
            m_fileFaultSinceOwner = m_fileFault != FileFault::None;
            m_agentPids.insert(pid);
            refreshAgentState();
            trace(-1, QStringLiteral("agent %1 owns the name (%2, %3)")
                          .arg(pid)
                          .arg(m_online ? QStringLiteral("online") : QStringLiteral("offline"),
                               m_enabled ? QStringLiteral("enabled") : QStringLiteral("disabled")));
        }
        noteState();
    }

    void runOperation(bool faults)
    {
        ++m_operations;
        ++m_op;
        followOwner();
        const int roll = pick(100);
        if (roll < 16)
            opSnooze(0);
        else if (roll < 24)
            opSnooze(1);
        else if (roll < 27)
            opSnooze(2);
        else if (roll < 31)
            opSnooze(3);
        else if (roll < 32)
            opSnooze(4);
        else if (roll < 34)
            opBurst();
        else if (roll < 40)
            opWakeOrCancel(true);
        else if (roll < 47)
            opWakeOrCancel(false);
        else if (roll < 49)
            opDelete();
        else if (roll < 52)
            opMove();
        else if (roll < 58)
            opReply();
        else if (roll < 61)
            opImport();
        else if (roll < 64)
            opToggleEnabled();
        else if (roll < 67)
            opToggleOnline();
        else if (roll < 69)
            opReload();
        else if (roll < 71)
            opRestart();
        else if (roll < 75)
            opAway();
        else if (roll < 90 && faults)
            opFault();
        else
            opSnooze(0);
        heal();
        followOwner();
        QTest::qWait(30 + pick(270));
    }

    // Store up, agent serving, every fault gone.
    void bringBack()
    {
        thawStore();
        thawAgent();
        if (m_lockHolder) {
            m_lockHolder->waitForFinished(10000);
            m_lockHolder.reset();
        }
        if (m_notifyBackAt != 0) {
            m_notifications.start();
            m_notifyAbsent.last().second = nowMs();
            m_notifyBackAt = 0;
        }
        if (m_configBlocked)
            unblockConfig();
        if (m_configReadOnly)
            setConfigReadOnly(false);
        if (m_fileFault != FileFault::None)
            repairFile();
        if (!m_storeUp)
            startStore();
        if (m_storeUp)
            m_server->resetFaults();
        m_storeFaultUntil = 0;
        if (!m_managed && !agentAlive() && !startSelfAgent())
            violation(QStringLiteral("the agent did not start again"));
        // The agent of a store that went away may own the name a moment longer, until the new
        // store's own instance takes it over: what owns it after a short while is what serves.
        QDeadlineTimer deadline(15000);
        for (int round = 0; round < 2; ++round) {
            while (!agentAlive() && !deadline.hasExpired())
                QTest::qWait(20);
            if (round == 0)
                QTest::qWait(500);
        }
        if (!agentAlive()) {
            violation(QStringLiteral("no agent owns %1 after the store came back").arg(ownerOfAgentName()));
            return;
        }
        noteManagedAgent();
        refreshAgentState();
        m_ownerPid = agentNamePid();
        // An agent that serves already may have served since it took the name, while the model
        // waited to see who keeps it.
        noteState();
        const qint64 sent = nowMs();
        // An agent that has just started may not answer yet, and one started by the store comes
        // up in the state its last successful save left (a read-only folder kept an offline one).
        for (QDeadlineTimer asked(10000); !asked.hasExpired(); QTest::qWait(200)) {
            if (!m_online) {
                // Straight to the name's owner: with two agents running, the store may name the other one.
                QDBusMessage online = QDBusMessage::createMethodCall(
                    ownerOfAgentName(), QString::fromLatin1(Dovra::AgentProtocol::ControlPath),
                    QString::fromLatin1(Dovra::AgentProtocol::ControlInterface), QStringLiteral("setOnline"));
                online << true;
                if (QDBusConnection::sessionBus().call(online, QDBus::Block, CallTimeoutMs).type() ==
                    QDBusMessage::ReplyMessage)
                    m_online = true;
            }
            if (!m_enabled && callAgent(QStringLiteral("setEnableAgent"), {true}) == Answer::Acknowledged)
                m_enabled = true;
            if (m_online && m_enabled)
                break;
            refreshAgentState();
        }
        noteState(sent);
        if (!healthy())
            violation(QStringLiteral("the system could not be made healthy again"));
    }

    static bool isFor(const QString &body, const QString &subject)
    {
        return body == subject || body.startsWith(subject + QLatin1Char('\n'));
    }

    bool absentDuring(qint64 from, qint64 to) const
    {
        for (const auto &[gone, back] : m_notifyAbsent) {
            if (gone < to && back > from)
                return true;
        }
        return false;
    }

    // Every notification of the message against the wake-ups the model allows: each at most once,
    // within its window, and the certain ones exactly once.
    QStringList checkNotifications(const Message &m) const
    {
        QStringList found;
        const QString who = QStringLiteral("message %1").arg(m.id);
        QList<qint64> times; // as seen, for the report
        QList<qint64> lows;
        for (const Note &note : m_notes) {
            if (isFor(note.body, m.subject)) {
                times << note.hi;
                lows << note.lo;
            }
        }
        struct Window
        {
            qint64 from;
            qint64 to;
            bool must;
            bool filled = false;
            const Episode *episode;
        };
        QList<Window> windows;
        for (const Episode &e : m.episodes) {
            const qint64 from = episodeEarliest(e);
            const qint64 to = episodeLatest(e);
            // A notification cannot be shown while no server is there to show it.
            const bool must = e.must && e.capMs == Never && !absentDuring(from, to);
            windows.append({from, to, must, false, &e});
        }
        // The most wake-ups matched, the certain ones first: a notification that fits a certain
        // wake-up and a possible one goes where it leaves the fewest certain ones unannounced.
        QList<int> owner(times.size(), -1);
        QList<int> order;
        for (int i = 0; i < windows.size(); ++i) {
            if (windows.at(i).must)
                order << i;
        }
        for (int i = 0; i < windows.size(); ++i) {
            if (!windows.at(i).must)
                order << i;
        }
        std::function<bool(int, QList<bool> &)> augment = [&](int w, QList<bool> &visited) {
            for (int n = 0; n < times.size(); ++n) {
                if (visited.at(n) || times.at(n) < windows.at(w).from || lows.at(n) > windows.at(w).to)
                    continue;
                visited[n] = true;
                if (owner.at(n) < 0 || augment(owner.at(n), visited)) {
                    owner[n] = w;
                    return true;
                }
            }
            return false;
        };
        for (const int w : std::as_const(order)) {
            QList<bool> visited(times.size(), false);
            windows[w].filled = augment(w, visited);
        }
        QStringList stray;
        for (int n = 0; n < times.size(); ++n) {
            if (owner.at(n) >= 0)
                continue;
            const qint64 t = times.at(n);
            // What it came closest to, for the report.
            int next = -1;
            int late = -1;
            for (int i = 0; i < windows.size(); ++i) {
                const Window &w = windows.at(i);
                if (w.from > t && (next < 0 || w.from < windows.at(next).from))
                    next = i;
                if (!w.filled && w.to < lows.at(n) && (late < 0 || w.to > windows.at(late).to))
                    late = i;
            }
            if (late >= 0) {
                const Window &w = windows.at(late);
                stray << QStringLiteral("%1 was announced at %2, %3 ms after the latest moment %4 for its wake-up (%5)")
                             .arg(who, at(t))
                             .arg(lows.at(n) - w.to)
                             .arg(at(w.to), w.episode->why);
                windows[late].filled = true;
            } else if (next >= 0) {
                const Window &w = windows.at(next);
                stray << QStringLiteral("%1 was announced at %2, %3 ms before its wake-up could come (%4, from %5)")
                             .arg(who, at(t))
                             .arg(w.from - t)
                             .arg(w.episode->why, at(w.from));
            } else {
                stray << QStringLiteral("%1 was announced at %2 with no wake-up due (%3 notifications, %4 wake-ups allowed)")
                             .arg(who, at(t))
                             .arg(times.size())
                             .arg(windows.size());
            }
        }
        found << stray;
        // What the message allowed and what it got, for whoever reads the report.
        QStringList allowed;
        for (const Window &w : std::as_const(windows)) {
            allowed << QStringLiteral("%1 %2 to %3 (%4, operation %5)")
                           .arg(w.must ? QStringLiteral("one") : QStringLiteral("at most one"), at(w.from), at(w.to),
                                w.episode->why)
                           .arg(w.episode->op);
        }
        QStringList shown;
        for (int n = 0; n < times.size(); ++n)
            shown << QStringLiteral("%1 to %2").arg(at(lows.at(n)), at(times.at(n)));
        const QString summary = QStringLiteral("; wake-ups allowed: %1; notifications: %2")
                                    .arg(allowed.isEmpty() ? QStringLiteral("none") : allowed.join(QStringLiteral(", ")),
                                         shown.isEmpty() ? QStringLiteral("none") : shown.join(QStringLiteral(", ")));
        for (const Window &w : std::as_const(windows)) {
            if (w.must && !w.filled)
                found << QStringLiteral("%1 was not announced for its wake-up (%2; allowed from %3 to %4)%5")
                             .arg(who, w.episode->why, at(w.from), at(w.to), summary);
        }
        if (!stray.isEmpty())
            found.last() += summary;
        return found;
    }

    // Everything that does not match the model, as read now.
    // What the end of a sequence is checked against: the store, the file and the agent's
    // schedule, each read once.
    struct Stored
    {
        bool snoozed = false;
        QString snoozedUntil;
        bool seen = false;
        QList<qint64> links;
    };
    struct EndState
    {
        qint64 snoozedCollection = -1; // -1: not exactly one
        QHash<qint64, Stored> store;
        QHash<qint64, int> records;
        QHash<qint64, qint64> recordTimes;
        QSet<qint64> scheduled;
    };

    // Nothing when the store cannot be read; the reason goes to found.
    std::optional<EndState> readEndState(QStringList &found)
    {
        EndState end;
        QByteArray json;
        if (dovractl({QStringLiteral("--json"), QStringLiteral("collections")}, &json) != 0) {
            found << QStringLiteral("the store cannot list its collections");
            return std::nullopt;
        }
        QSet<qint64> snoozedCollections;
        for (const QJsonValue &c : QJsonDocument::fromJson(json).array()) {
            if (c[QStringLiteral("virtual")].toBool() && c[QStringLiteral("resource")].toString() == Identifier)
                snoozedCollections.insert(c[QStringLiteral("id")].toInteger());
        }
        if (snoozedCollections.size() != 1)
            found << QStringLiteral("%1 \"Snoozed\" collections in the store").arg(snoozedCollections.size());
        else
            end.snoozedCollection = *snoozedCollections.cbegin();

        if (dovractl({QStringLiteral("--json"), QStringLiteral("list")}, &json) != 0) {
            found << QStringLiteral("the store cannot list its items");
            return std::nullopt;
        }
        for (const QJsonValue &v : QJsonDocument::fromJson(json).array()) {
            Stored s;
            const QJsonObject attributes = v[QStringLiteral("attributes")].toObject();
            s.snoozed = attributes.contains(QStringLiteral("SnoozeAttribute"));
            s.snoozedUntil = attributes.value(QStringLiteral("SnoozeAttribute")).toString();
            s.seen = v[QStringLiteral("flags")].toArray().contains(QString::fromLatin1(Dovra::MessageFlags::Seen));
            for (const QJsonValue &link : v[QStringLiteral("links")].toArray())
                s.links << link.toInteger();
            end.store.insert(v[QStringLiteral("id")].toInteger(), s);
        }

        SnoozeAgentUtil::reparseConfiguration();
        for (const SnoozeInfo &info : SnoozeAgentUtil::readSnoozeInfos(SnoozeAgentUtil::config())) {
            ++end.records[info.itemId()];
            end.recordTimes[info.itemId()] = info.wakeUpDateTime().toMSecsSinceEpoch();
        }
        const QString dump = LullkeeperProcess::debugInfo();
        static const QRegularExpression itemLine(QStringLiteral("^itemId :(-?\\d+)$"), QRegularExpression::MultilineOption);
        for (auto it = itemLine.globalMatch(dump); it.hasNext();)
            end.scheduled.insert(it.next().captured(1).toLongLong());
        return end;
    }

    // Every group of the file is a readable record, and the file names the store's "Snoozed".
    QStringList checkFile(const EndState &end) const
    {
        QStringList found;
        const VSharedConfig::Ptr config = SnoozeAgentUtil::config();
        QSet<QString> readable;
        for (const SnoozeInfo &info : SnoozeAgentUtil::readSnoozeInfos(config))
            readable.insert(SnoozeAgentUtil::snoozeGroupName(info.identifier()));
        for (const QString &name : config->groupList()) {
            if (name != QLatin1String("General") && !readable.contains(name))
                found << QStringLiteral("group \"%1\" holds no readable record").arg(name);
        }
        const qint64 storedCollection =
            config->group(QStringLiteral("General")).readEntry(QStringLiteral("snoozeCollectionId"), qint64(-1));
        if (end.snoozedCollection >= 0 && storedCollection != end.snoozedCollection)
            found << QStringLiteral("snoozeCollectionId is %1, the store's \"Snoozed\" is %2")
                         .arg(storedCollection)
                         .arg(end.snoozedCollection);
        return found;
    }

    // A deleted message leaves nothing behind.
    static QStringList checkDeleted(const Message &m, const EndState &end)
    {
        QStringList found;
        const QString who = QStringLiteral("message %1").arg(m.id);
        if (end.records.value(m.id) > 0)
            found << QStringLiteral("%1 was deleted, its record stays").arg(who);
        if (end.scheduled.contains(m.id))
            found << QStringLiteral("%1 was deleted, the agent still schedules it").arg(who);
        return found;
    }

    // The file, the agent's schedule, the store's mark and the link into "Snoozed" agree.
    static QStringList checkConsistency(const Message &m, const EndState &end)
    {
        QStringList found;
        const QString who = QStringLiteral("message %1").arg(m.id);
        const Stored &s = end.store[m.id];
        const int count = end.records.value(m.id);
        const bool linked = end.snoozedCollection >= 0 && s.links.contains(end.snoozedCollection);
        if (count > 1)
            found << QStringLiteral("%1 has %2 records").arg(who).arg(count);
        if (count > 0 && !s.snoozed)
            found << QStringLiteral("%1 has a record but no snooze attribute").arg(who);
        if (count > 0 && !linked)
            found << QStringLiteral("%1 has a record but is not in \"Snoozed\"").arg(who);
        if (s.snoozed && count == 0)
            found << QStringLiteral("%1 carries the snooze attribute without a record").arg(who);
        if (linked && count == 0 && !s.snoozed)
            found << QStringLiteral("%1 is left in \"Snoozed\" with neither record nor attribute").arg(who);
        for (const qint64 link : s.links) {
            if (link != end.snoozedCollection)
                found << QStringLiteral("%1 is linked into collection %2, not the current \"Snoozed\"").arg(who).arg(link);
        }
        if ((count > 0) != end.scheduled.contains(m.id))
            found << QStringLiteral("%1: the file %2 a record, the agent's schedule %3")
                         .arg(who, count > 0 ? QStringLiteral("holds") : QStringLiteral("holds no"),
                              end.scheduled.contains(m.id) ? QStringLiteral("has it") : QStringLiteral("does not"));
        return found;
    }

    static bool snoozedNow(const Message &m, const EndState &end)
    {
        const Stored &s = end.store[m.id];
        return end.records.value(m.id) > 0 || s.snoozed ||
               (end.snoozedCollection >= 0 && s.links.contains(end.snoozedCollection));
    }

    // What the last acknowledged call said holds: a snooze at its time, an end for good.
    static QStringList checkLastWord(const Message &m, const EndState &end)
    {
        QStringList found;
        if (m.either)
            return found;
        const QString who = QStringLiteral("message %1").arg(m.id);
        const Stored &s = end.store[m.id];
        const int count = end.records.value(m.id);
        const QString said = QDateTime::fromMSecsSinceEpoch(m.dueMs, Qt::UTC).toString(Qt::ISODate);
        if (m.open && count == 0)
            found << QStringLiteral("%1: an acknowledged snooze until %2 is lost").arg(who, said);
        if (m.open && count > 0 && end.recordTimes.value(m.id) != m.dueMs)
            found << QStringLiteral("%1: the record wakes it at %2, the last acknowledged snooze said %3")
                         .arg(who, QDateTime::fromMSecsSinceEpoch(end.recordTimes.value(m.id), Qt::UTC).toString(Qt::ISODate),
                              said);
        if (m.open && s.snoozed && QDateTime::fromString(s.snoozedUntil, Qt::ISODate).toMSecsSinceEpoch() != m.dueMs)
            found << QStringLiteral("%1: the store says snoozed until %2, the last acknowledged snooze said %3")
                         .arg(who, s.snoozedUntil, said);
        if (!m.open && snoozedNow(m, end))
            found << QStringLiteral("%1 did not come back or its unsnooze was undone (record %2, attribute %3, linked %4)")
                         .arg(who)
                         .arg(count)
                         .arg(s.snoozed)
                         .arg(end.snoozedCollection >= 0 && s.links.contains(end.snoozedCollection));
        return found;
    }

    // A message that is back is as read as its wake-ups left it.
    static QStringList checkReadState(const Message &m, const EndState &end)
    {
        const Stored &s = end.store[m.id];
        if (snoozedNow(m, end) || m.seen < 0 || s.seen == (m.seen == 1))
            return {};
        return {QStringLiteral("message %1 is %2, expected %3")
                    .arg(m.id)
                    .arg(s.seen ? QStringLiteral("seen") : QStringLiteral("unread"),
                         m.seen == 1 ? QStringLiteral("seen") : QStringLiteral("unread"))};
    }

    // No record names a message this database does not have, and one agent runs.
    QStringList checkStrangers(const EndState &end) const
    {
        QStringList found;
        QSet<qint64> known;
        for (const Message &m : std::as_const(m_messages))
            known.insert(m.id);
        for (auto it = end.records.cbegin(); it != end.records.cend(); ++it) {
            if (!known.contains(it.key()))
                found << QStringLiteral("a record names item %1, which is none of this database's messages").arg(it.key());
        }
        int running = 0;
        for (const qint64 pid : std::as_const(m_agentPids))
            running += isLullkeeper(pid) ? 1 : 0;
        if (running > 1)
            found << QStringLiteral("%1 lullkeeper processes run for one identifier").arg(running);
        return found;
    }

    QStringList check()
    {
        QStringList found;
        const std::optional<EndState> end = readEndState(found);
        if (!end)
            return found;
        found << checkFile(*end);
        for (const Message &m : std::as_const(m_messages)) {
            if (m.gone) {
                found << checkDeleted(m, *end) << checkNotifications(m);
                continue;
            }
            if (!end->store.contains(m.id)) {
                found << QStringLiteral("message %1 is gone from the store").arg(m.id);
                continue;
            }
            found << checkConsistency(m, *end);
            // A call went unanswered: only consistency can be judged.
            if (m.wild)
                continue;
            found << checkLastWord(m, *end) << checkNotifications(m) << checkReadState(m, *end);
        }
        for (const Message &m : std::as_const(m_oldMessages))
            found << checkNotifications(m);
        found << checkStrangers(*end);
        return found;
    }

    void settleAndCheck()
    {
        ++m_op; // past the last operation: "at the end"
        trace(-1, QStringLiteral("settling"));
        bringBack();
        // Every snooze due before the end has had its time; then every wake-up its lateness.
        for (Message &m : m_messages) {
            if (m.open && !m.far) {
                addEpisode(m, m.dueMs, true, true, QStringLiteral("due at %1").arg(at(m.dueMs)));
                markWoken(m, true);
                m.open = false;
            }
        }
        qint64 waitUntil = nowMs() + 1000;
        for (const QList<Message> *list : {&m_messages, &m_oldMessages}) {
            for (const Message &m : *list) {
                for (const Episode &e : m.episodes) {
                    const qint64 latest = episodeLatest(e);
                    if (latest != Never)
                        waitUntil = std::max(waitUntil, latest + 500);
                }
            }
        }
        waitUntil = std::min(waitUntil, nowMs() + 2 * m_latenessMs + 5000);
        while (nowMs() < waitUntil)
            QTest::qWait(50);
        QStringList found;
        QDeadlineTimer deadline(SettleDeadlineMs);
        for (;;) {
            found = check();
            if (found.isEmpty()) {
                // Quiet for a while: nothing comes late, no second notification.
                QTest::qWait(1500);
                found = check();
                break;
            }
            if (deadline.hasExpired())
                break;
            QTest::qWait(300);
        }
        for (const QString &text : std::as_const(found)) {
            static const QRegularExpression message(QStringLiteral("^message (\\d+)"));
            const QRegularExpressionMatch match = message.match(text);
            violation(text, match.hasMatch() ? match.captured(1).toLongLong() : -1);
        }
    }

    void tearDownSequence()
    {
        thawStore();
        thawAgent();
        if (m_lockHolder) {
            m_lockHolder->kill();
            m_lockHolder->waitForFinished(5000);
            m_lockHolder.reset();
        }
        if (!m_notifications.isRunning())
            m_notifications.start();
        m_notifyBackAt = 0;
        if (m_configBlocked)
            unblockConfig();
        if (m_configReadOnly)
            setConfigReadOnly(false);
        if (m_fileFault != FileFault::None)
            repairFile();
        noteManagedAgent();
        if (m_server && m_server->isRunning())
            m_server->stop();
        if (m_agent) {
            m_agent->terminate();
            if (!m_agent->waitForFinished(5000)) {
                m_agent->kill();
                m_agent->waitForFinished(5000);
            }
            m_agent.reset();
        }
        // Agents of a store that was killed outlive it.
        for (const qint64 pid : std::as_const(m_agentPids)) {
            if (isLullkeeper(pid))
                ::kill(pid_t(pid), SIGKILL);
        }
        QDeadlineTimer deadline(10000);
        auto anyLeft = [this] {
            for (const qint64 pid : std::as_const(m_agentPids)) {
                if (isLullkeeper(pid))
                    return true;
            }
            return agentAlive();
        };
        while (anyLeft() && !deadline.hasExpired())
            QTest::qWait(20);
        m_server.reset();
        m_storeUp = false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_tickPrev = nowMs();
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(5);
        connect(&m_tick, &QTimer::timeout, this, [this] {
            const qint64 now = nowMs();
            if (now - m_tickPrev > 20) {
                m_gapStart = m_tickPrev;
                m_gapEnd = now;
            }
            m_tickPrev = now;
        });
        m_tick.start();
        QVERIFY(m_notifications.start());
        connect(&m_notifications, &RecordingNotificationServer::notified, this, [this] {
            const QString body = m_notifications.last().body;
            const qint64 now = nowMs();
            qint64 lo = now - m_tickPrev > 20 ? m_tickPrev : now;
            if (m_gapEnd >= now - 20)
                lo = std::min(lo, m_gapStart);
            m_notes.append({lo, now, body});
            for (const QList<Message> *list : {&m_messages, &m_oldMessages}) {
                for (const Message &m : *list) {
                    if (isFor(body, m.subject))
                        trace(m.id, QStringLiteral("notified"));
                }
            }
        });
        if (const std::optional<QString> faults = faultsSetting()) {
            for (const QString &kind : faults->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                if (FaultKinds.contains(kind))
                    m_faultKinds.insert(kind);
                else
                    QVERIFY2(kind == QLatin1String("none"), qPrintable(QStringLiteral("unknown fault kind %1").arg(kind)));
            }
        } else {
            m_faultKinds = QSet<QString>(FaultKinds.cbegin(), FaultKinds.cend());
        }
        if (g_configFault == ConfigFault::None)
            qInfo("no full, read-only or unwritable configuration folder here (%s); those faults are left out",
                  g_configFaultNote.constData());
        m_latenessMs = envInt("LULL_MODEL_LATENESS_MS", LULL_MODEL_DEFAULT_LATENESS_MS);
    }

    void randomLives()
    {
        // Rotating seeds: a run that names none tries new lives each time, and says which.
        const quint32 firstSeed = qEnvironmentVariableIsSet("LULL_MODEL_SEED")
                                      ? quint32(envInt("LULL_MODEL_SEED", 1000))
                                      : QRandomGenerator::system()->bounded(1u, 1000000000u);
        const int sequences = envInt("LULL_MODEL_SEQUENCES", 8);
        m_operationsPerSequence = std::max(1, envInt("LULL_MODEL_OPERATIONS", 60));
        const qint64 budgetMs = qint64(envInt("LULL_MODEL_BUDGET_S", 120)) * 1000;
        const bool fixedFaults = faultsSetting().has_value();
        QElapsedTimer clock;
        clock.start();
        QList<quint32> failedSeeds;
        QStringList replays;
        for (int s = 0; s < sequences && clock.elapsed() < budgetMs; ++s) {
            m_seed = firstSeed + quint32(s);
            m_rng.seed(m_seed);
            // Half the lives without faults, decided by the seed alone so that a replay matches.
            const bool faults = fixedFaults ? !m_faultKinds.isEmpty() : (m_seed % 2) == 1;
            m_sequenceFaults = faults ? m_faultKinds : QSet<QString>();
            qInfo("seed %u: %d operations, %s; replay with: %s", m_seed, m_operationsPerSequence,
                  faults ? "with faults" : "without faults", qPrintable(replayLine()));
            const int before = int(m_violations.size());
            if (!setUpSequence()) {
                tearDownSequence();
                QFAIL(qPrintable(QStringLiteral("seed %1: the sequence could not be set up").arg(m_seed)));
            }
            for (int i = 0; i < m_operationsPerSequence; ++i)
                runOperation(faults);
            settleAndCheck();
            tearDownSequence();
            ++m_sequences;
            if (m_violations.size() > before) {
                const QList<QByteArray> lines = m_agentLog.split('\n');
                // LULL_MODEL_AGENT_LINES=0 prints all of it.
                bool set = false;
                const qsizetype wanted = qEnvironmentVariableIntValue("LULL_MODEL_AGENT_LINES", &set);
                const qsizetype shown = !set ? 40 : wanted <= 0 ? lines.size() : wanted;
                printf("seed %u: the last lines of the agent's log:\n", m_seed);
                for (qsizetype i = std::max<qsizetype>(0, lines.size() - shown); i < lines.size(); ++i)
                    printf("  agent: %s\n", lines.at(i).constData());
                if (qEnvironmentVariableIntValue("LULL_MODEL_TRACE_ALL")) {
                    for (qsizetype i = before; i < m_violations.size(); ++i)
                        printf("seed %u, %s\n%s\n", m_seed, qPrintable(m_violations.at(i).text),
                               qPrintable(m_violations.at(i).trace));
                }
                fflush(stdout);
                failedSeeds << m_seed;
                replays << QStringLiteral("  ") + replayLine();
            }
            qInfo("seed %u: %s", m_seed,
                  m_violations.size() > before ? qPrintable(QStringLiteral("FAILED, %1 violations").arg(m_violations.size() - before))
                                               : "passed");
        }
        QStringList faults;
        for (auto it = m_faultCounts.cbegin(); it != m_faultCounts.cend(); ++it)
            faults << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        printf("snooze model: %d sequences from seed %u, %d operations, %d faults (%s), %d refused calls, "
               "%d violations in %.1f s\n",
               m_sequences, firstSeed, m_operations, m_faults, qPrintable(faults.join(QStringLiteral(", "))), m_refused,
               int(m_violations.size()), double(clock.elapsed()) / 1000.0);
        QStringList first;
        for (int i = 0; i < m_violations.size() && i < 12; ++i)
            first << QStringLiteral("  seed %1, %2%3")
                         .arg(m_violations.at(i).seed)
                         .arg(m_violations.at(i).text, i >= 4 || m_violations.at(i).trace.isEmpty()
                                                           ? QString()
                                                           : QLatin1Char('\n') + m_violations.at(i).trace);
        if (!first.isEmpty()) {
            QStringList seeds;
            for (const quint32 seed : std::as_const(failedSeeds))
                seeds << QString::number(seed);
            printf("snooze model: violations with seeds %s; the first ones:\n%s\nreplay:\n%s\n",
                   qPrintable(seeds.join(QLatin1Char(' '))), qPrintable(first.join(QLatin1Char('\n'))),
                   qPrintable(replays.join(QLatin1Char('\n'))));
        }
        fflush(stdout);
        QVERIFY2(m_violations.isEmpty(), "the agent broke its promise; see the violations above");
    }

    void cleanupTestCase() { tearDownSequence(); }
};

int main(int argc, char *argv[])
{
    // Before Qt starts any thread: a mount namespace is only for a process with one.
    prepareConfigFault();
    QCoreApplication app(argc, argv);
    TestSnoozeModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_snoozemodel.moc"
