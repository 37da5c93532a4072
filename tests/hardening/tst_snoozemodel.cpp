// Seeded random lives of the real lullkeeper program against the real storage service, with the
// store, the agent and the configuration folder failing under it. The test keeps its own model of
// what the user was told, lets the system settle after each life and then compares the model with
// what the store, the schedule file and the notification server hold.
//
// LULL_MODEL_SEED       first seed (each sequence takes the next one)
// LULL_MODEL_SEQUENCES  how many sequences
// LULL_MODEL_OPERATIONS operations per sequence
// LULL_MODEL_BUDGET_S   no new sequence is started after this many seconds
// LULL_MODEL_FAULTS     comma-separated fault kinds to use (see FaultKinds), "none" for none

#include "agentprotocol.h"
#include "collection.h"
#include "collectioncreatejob.h"
#include "dovratestserver.h"
#include "lullkeeperprocess.h"
#include "messageflags.h"
#include "recordingnotificationserver.h"
#include "snoozeagentutil.h"
#include "snoozeinfo.h"
#include "vconfiggroup.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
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

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Identifier = QStringLiteral("lullkeeper");
const QStringList FaultKinds{QStringLiteral("storekill"), QStringLiteral("storemanaged"),
                             QStringLiteral("fail"),      QStringLiteral("delay"),
                             QStringLiteral("agentkill"), QStringLiteral("configfull")};
// Store requests the agent makes on its own; the test's own requests use others, or none at all
// while a fault may be armed.
const QStringList AgentOperations{QStringLiteral("fetch"), QStringLiteral("modify"), QStringLiteral("link"),
                                  QStringLiteral("unlink"), QStringLiteral("collection-fetch")};

// How close to its wake-up time a snoozed message may already be waking.
constexpr qint64 WakeSlackMs = 250;
constexpr qint64 MoveNoticeSlackMs = 1000;
constexpr int CallTimeoutMs = 10000;
constexpr int SettleDeadlineMs = 12000;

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
// of this process and its children, which goes away with them. As another user, a folder without
// write permission.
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

// One message as the model knows it.
struct Message
{
    qint64 id = -1;
    QString subject;
    bool gone = false;      // deleted by the test
    bool open = false;      // a snooze was acknowledged and has not ended yet
    qint64 dueMs = 0;       // wake-up time of the open snooze
    bool far = false;       // due after the end of the sequence
    bool wakeAsked = false; // a wake-up was asked while the agent may not have acted on it
    int notifiedMin = 0;    // notifications of ended snoozes
    int notifiedMax = 0;
    int seen = 1;          // 1 seen, 0 unread, -1 either
    bool either = false;   // may or may not be snoozed at the end
    bool wild = false;     // a call went unanswered; only consistency is checked
    qint64 quietEndMs = 0; // when a snooze last ended without a wake-up (unsnoozed, moved)
    bool quietEndFar = false;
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

} // namespace

class TestSnoozeModel : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DovraTestServer> m_server;
    std::unique_ptr<QProcess> m_agent; // the agent the test started itself
    RecordingNotificationServer m_notifications;
    QRandomGenerator m_rng;
    QList<Message> m_messages;
    QSet<qint64> m_agentPids; // every lullkeeper that may run for this sequence
    QSet<QString> m_faultKinds;
    qint64 m_inbox = -1;
    qint64 m_archive = -1;
    quint32 m_seed = 0;
    bool m_storeUp = false;
    qint64 m_storeUpSince = 0;
    bool m_managed = false; // the store's agent manager runs the agent
    bool m_online = true;
    bool m_enabled = true;
    bool m_markUnread = true;
    bool m_configBlocked = false;
    int m_storeDownOps = 0;
    qint64 m_ownerPid = 0;
    int m_agentDownOps = 0;
    int m_configBlockedOps = 0;

    // Figures of the whole run.
    int m_sequences = 0;
    int m_operations = 0;
    int m_faults = 0;
    int m_refused = 0;
    QMap<QString, int> m_faultCounts;
    QList<Violation> m_violations;
    // What the sequence did, for the report of a violation: time, message (-1 for none), what.
    QList<std::tuple<qint64, qint64, QString>> m_trace;
    qint64 m_sequenceStart = 0;

    void trace(qint64 id, const QString &what) { m_trace.append({nowMs() - m_sequenceStart, id, what}); }

    // The steps of the sequence that concern this message or every message.
    QString traceOf(qint64 id) const
    {
        QStringList lines;
        for (const auto &[at, who, what] : m_trace) {
            if (who == id || who == -1)
                lines << QStringLiteral("    %1 ms: %2").arg(at, 6).arg(what);
        }
        return lines.join(QLatin1Char('\n'));
    }

    void violation(const QString &text)
    {
        static const QRegularExpression message(QStringLiteral("^message (\\d+)"));
        const QRegularExpressionMatch match = message.match(text);
        const QString steps = match.hasMatch() ? traceOf(match.captured(1).toLongLong()) : QString();
        m_violations.append({m_seed, text, steps});
        qWarning("seed %u: %s", m_seed, qPrintable(text));
    }

    int pick(int n) { return n <= 0 ? 0 : int(m_rng.bounded(quint32(n))); }
    bool chance(int percent) { return pick(100) < percent; }

    // --- the agent on the bus --------------------------------------------------------------------

    enum class Answer { Acknowledged, Refused, Unanswered };

    Answer callAgent(const QString &method, const QVariantList &args, QString *error = nullptr)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            ownerOfAgentName(), LullkeeperProcess::objectPath(), LullkeeperProcess::interfaceName(), method);
        message.setArguments(args);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, CallTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return Answer::Acknowledged;
        if (error)
            *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
            return Answer::Unanswered;
        return Answer::Refused;
    }

    bool agentAnswers() { return callAgent(QStringLiteral("enabledAgent"), {}) == Answer::Acknowledged; }

    // The agent's state as it reports it, after a start or a takeover.
    void refreshAgentState()
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            ownerOfAgentName(), LullkeeperProcess::objectPath(), LullkeeperProcess::interfaceName(),
            QStringLiteral("enabledAgent"));
        const QDBusMessage enabled = QDBusConnection::sessionBus().call(message, QDBus::Block, CallTimeoutMs);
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

    bool agentAlive() const
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(ownerOfAgentName());
    }

    // Acts at once on a wake-up or an unsnooze: it holds the schedule in memory.
    bool serving() const { return agentAlive() && m_online && m_enabled; }

    // Sees the store's change notices, so a moved message is unsnoozed.
    bool attentive() const { return serving() && m_storeUp && nowMs() - m_storeUpSince > 1500; }

    bool startSelfAgent()
    {
        m_agent = std::make_unique<QProcess>();
        m_agent->setProcessChannelMode(QProcess::ForwardedErrorChannel);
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
        return true;
    }

    void noteManagedAgent()
    {
        if (!m_storeUp)
            return;
        const qint64 pid = DovraTestServer::agentInfo(Identifier).value(QStringLiteral("pid")).toInteger();
        if (pid > 0)
            m_agentPids.insert(pid);
    }

    // --- the store ---------------------------------------------------------------------------

    bool startStore()
    {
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
        return true;
    }

    void killStore()
    {
        if (m_managed)
            noteManagedAgent();
        m_server->kill();
        m_storeUp = false;
    }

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
    }

    void unblockConfig()
    {
        if (g_configFault == ConfigFault::Unwritable)
            ::chmod(QFile::encodeName(configFolder()).constData(), 0700);
        QFile::remove(fillerPath());
        m_configBlocked = false;
    }

    // --- the model's transitions --------------------------------------------------------------

    // Asked after the agent answered, so a call it handled late counts against the model, not the agent.
    bool mayHaveWoken(const Message &m, qint64 slackMs = WakeSlackMs) const
    {
        return m.open && (m.wakeAsked || nowMs() >= m.dueMs - slackMs);
    }

    // The open snooze ends, either woken (with its notification) or not, as far as the model can tell.
    void endOpen(Message &m, bool woken, bool maybe)
    {
        if (woken) {
            ++m.notifiedMin;
            ++m.notifiedMax;
            if (m_markUnread)
                m.seen = 0;
        } else if (maybe) {
            ++m.notifiedMax;
            if (m_markUnread && m.seen != 0)
                m.seen = -1;
        }
        if (!woken) {
            m.quietEndMs = nowMs();
            m.quietEndFar = m.far;
        }
        m.open = false;
        m.wakeAsked = false;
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
        violation(QStringLiteral("%1 of message %2 got no answer within %3 ms")
                      .arg(what)
                      .arg(m.id)
                      .arg(CallTimeoutMs));
        m.wild = true;
    }

    void opSnooze(int kind)
    {
        const int index = chooseMessage(kind == 1);
        if (index < 0)
            return;
        Message &m = m_messages[index];
        qint64 dueSecs = 0;
        bool far = false;
        switch (kind) {
        case 0: // ahead by a few hundred milliseconds to a few seconds
        case 1:
            dueSecs = (nowMs() + 300 + pick(2700) + 999) / 1000;
            break;
        case 2: // already past
            dueSecs = nowMs() / 1000 - 1 - pick(30);
            break;
        case 3: // tomorrow
            dueSecs = nowMs() / 1000 + 86400 + pick(3600);
            far = true;
            break;
        default: // a time the stored form cannot carry
            dueSecs = chance(50) ? qint64(253402300800LL) + pick(86400)
                                 : qint64(-62167219200LL) - 86400 - pick(86400);
            far = true;
            break;
        }
        QString error;
        const Answer answer =
            callAgent(QStringLiteral("snoozeItem"),
                      {m.id, dueSecs, m.subject, QStringLiteral("model@example.org")}, &error);
        trace(m.id, QStringLiteral("snoozeItem until %1 s from now: %2 %3")
                        .arg(double(dueSecs * 1000 - nowMs()) / 1000.0, 0, 'f', 1)
                        .arg(answerText(int(answer)), error));
        if (answer == Answer::Refused) {
            ++m_refused;
            return;
        }
        if (answer == Answer::Unanswered) {
            unanswered(m, QStringLiteral("snoozeItem"));
            return;
        }
        if (m.open)
            endOpen(m, false, mayHaveWoken(m));
        m.open = true;
        m.dueMs = dueSecs * 1000;
        m.far = far;
        m.either = false;
    }

    void opWakeOrCancel(bool wake)
    {
        const int index = chooseMessage(true);
        if (index < 0)
            return;
        Message &m = m_messages[index];
        const bool certain = serving();
        const Answer answer =
            callAgent(wake ? QStringLiteral("wakeUpNow") : QStringLiteral("cancelSnooze"), {m.id});
        trace(m.id,
              QStringLiteral("%1: %2%3")
                  .arg(wake ? QStringLiteral("wakeUpNow") : QStringLiteral("cancelSnooze"),
                       answerText(int(answer)), certain ? QString() : QStringLiteral(", agent not serving")));
        if (answer == Answer::Refused) {
            ++m_refused;
            return;
        }
        if (answer == Answer::Unanswered) {
            unanswered(m, wake ? QStringLiteral("wakeUpNow") : QStringLiteral("cancelSnooze"));
            return;
        }
        if (!m.open)
            return;
        if (certain) {
            if (wake)
                endOpen(m, true, false);
            else
                endOpen(m, false, mayHaveWoken(m));
            return;
        }
        // Not holding its schedule, the agent may act only once it loads it again.
        if (m.far) {
            if (wake) {
                ++m.notifiedMax;
                if (m_markUnread && m.seen != 0)
                    m.seen = -1;
            }
            m.either = true;
            return;
        }
        if (wake)
            m.wakeAsked = true; // one notification either way, unless something ends it sooner
        else
            endOpen(m, false, true);
    }

    void opDelete()
    {
        const int index = chooseMessage(true);
        if (index < 0 || !m_storeUp)
            return;
        Message &m = m_messages[index];
        const int code = dovractl({QStringLiteral("delete"), QString::number(m.id)});
        trace(
            m.id,
            QStringLiteral("deleted: %1").arg(code == 0 ? QStringLiteral("done") : QStringLiteral("failed")));
        if (code != 0)
            return;
        m.gone = true;
        m.open = false;
    }

    void opMove()
    {
        const int index = chooseMessage(true);
        if (index < 0 || !m_storeUp)
            return;
        Message &m = m_messages[index];
        const bool sees = attentive();
        // A message moved back and forth: from wherever it is to the other folder.
        const QByteArray where =
            m_server->dovractl({QStringLiteral("--json"), QStringLiteral("show"), QString::number(m.id)});
        const qint64 from =
            QJsonDocument::fromJson(where).object().value(QStringLiteral("collection")).toInteger(m_inbox);
        const qint64 to = from == m_archive ? m_inbox : m_archive;
        const int code = dovractl({QStringLiteral("move"), QString::number(m.id), QString::number(to)});
        trace(m.id, QStringLiteral("moved to %1: %2%3")
                        .arg(to)
                        .arg(code == 0 ? QStringLiteral("done") : QStringLiteral("failed"),
                             sees ? QString() : QStringLiteral(", agent not attentive")));
        if (code != 0)
            return;
        if (!m.open)
            return;
        if (sees) {
            // The agent hears of the move from the store's change notice, a moment after the move.
            endOpen(m, false, mayHaveWoken(m, MoveNoticeSlackMs));
        } else if (m.far) {
            m.either = true;
        } else {
            m.wakeAsked = false;
            // Unseen, it wakes at its time; seen, it comes back silently.
            endOpen(m, false, true);
        }
    }

    void opToggleEnabled()
    {
        const bool enable = !m_enabled;
        const Answer answer = callAgent(QStringLiteral("setEnableAgent"), {enable});
        trace(-1, QStringLiteral("setEnableAgent(%1): %2").arg(enable).arg(answerText(int(answer))));
        if (answer == Answer::Acknowledged)
            m_enabled = enable;
    }

    void opToggleOnline()
    {
        const bool online = !m_online;
        if (!agentAlive())
            return;
        const int code =
            dovractl({QStringLiteral("agent"), online ? QStringLiteral("online") : QStringLiteral("offline"),
                      Identifier});
        trace(-1, QStringLiteral("agent %1: %2")
                      .arg(online ? QStringLiteral("online") : QStringLiteral("offline"))
                      .arg(code));
        if (code == 0)
            m_online = online;
    }

    void opReload()
    {
        trace(-1, QStringLiteral("reload: %1").arg(answerText(int(callAgent(QStringLiteral("reload"), {})))));
    }

    // --- faults ------------------------------------------------------------------------------

    void fault(const QString &kind, const QString &what)
    {
        ++m_faults;
        ++m_faultCounts[kind];
        trace(-1, QStringLiteral("fault: %1").arg(what));
    }

    bool faultAllowed(const QString &kind) const { return m_faultKinds.contains(kind); }

    // Brings back what a fault took away once it has lasted a few operations.
    void heal()
    {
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
        if (m_configBlocked && ++m_configBlockedOps > 1 + pick(4)) {
            unblockConfig();
            trace(-1, QStringLiteral("the configuration folder takes writes again"));
        }
        if (m_managed)
            noteManagedAgent();
    }

    void opFault()
    {
        QStringList possible;
        for (const QString &kind : FaultKinds) {
            if (!faultAllowed(kind))
                continue;
            if ((kind == QLatin1String("fail") || kind == QLatin1String("delay") ||
                 kind == QLatin1String("storekill")) &&
                !m_storeUp)
                continue;
            if (kind == QLatin1String("storemanaged") && (m_managed || !m_storeUp))
                continue;
            if (kind == QLatin1String("configfull") &&
                (g_configFault == ConfigFault::None || m_configBlocked))
                continue;
            if (kind == QLatin1String("agentkill") && !agentAlive())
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
            what = QStringLiteral("the next %1 %2 requests fail").arg(count).arg(operation);
        } else if (kind == QLatin1String("delay")) {
            const QString operation = AgentOperations.at(pick(int(AgentOperations.size())));
            const int count = 1 + pick(3);
            const int ms = 200 + pick(2300);
            m_server->delayNext(operation, ms, count);
            what = QStringLiteral("the next %1 %2 requests wait %3 ms").arg(count).arg(operation).arg(ms);
        } else if (kind == QLatin1String("agentkill")) {
            const qint64 pid = agentNamePid();
            if (pid > 0 && isLullkeeper(pid)) {
                ::kill(pid_t(pid), SIGKILL);
                // An unsnooze still under way dies with the agent; the next one finds the message
                // snoozed and may wake it in its time.
                for (Message &m : m_messages) {
                    if (m.open || m.quietEndMs < nowMs() - 10000)
                        continue;
                    if (m.quietEndFar) {
                        m.either = true;
                    } else {
                        ++m.notifiedMax;
                        if (m_markUnread && m.seen != 0)
                            m.seen = -1;
                    }
                    m.quietEndMs = 0;
                }
                QDeadlineTimer deadline(5000);
                while (agentAlive() && !deadline.hasExpired())
                    QTest::qWait(10);
                if (m_agent && m_agent->processId() == pid)
                    m_agent->waitForFinished(5000);
                m_agentDownOps = 0;
            }
        } else if (kind == QLatin1String("configfull")) {
            blockConfig();
        }
        fault(kind, what);
    }

    // --- one sequence ------------------------------------------------------------------------

    bool setUpSequence(int messages)
    {
        m_messages.clear();
        m_agentPids.clear();
        m_ownerPid = 0;
        m_managed = false;
        m_online = true;
        m_enabled = true;
        m_configBlocked = false;
        m_markUnread = chance(70);
        QFile::remove(configPath());
        QFile::remove(fillerPath());
        if (!m_markUnread) {
            QFile file(configPath());
            if (!file.open(QIODevice::WriteOnly) || file.write("[General]\nmarkAsUnreadOnWakeUp=false\n") < 0)
                return false;
        }
        m_server = std::make_unique<DovraTestServer>();
        if (!startStore())
            return false;
        m_inbox = m_server->inboxId();
        m_archive = createArchive();
        if (m_inbox < 0 || m_archive < 0)
            return false;
        for (int i = 0; i < messages; ++i) {
            Message m;
            m.subject = QStringLiteral("seed %1 mail %2 .").arg(m_seed).arg(i);
            m.id = DovraTestServer::addMail(m_inbox, DovraTestServer::mail(m.subject),
                                            {QByteArray(Dovra::MessageFlags::Seen)});
            if (m.id < 0)
                return false;
            m_messages << m;
        }
        m_notifications.clear();
        m_trace.clear();
        m_sequenceStart = nowMs();
        if (!startSelfAgent())
            return false;
        return DovraTestServer::waitForAgent(Identifier);
    }

    // A new agent took the name: what it reports is what holds now.
    void followOwner()
    {
        const qint64 pid = agentNamePid();
        if (pid == m_ownerPid)
            return;
        m_ownerPid = pid;
        if (pid > 0) {
            m_agentPids.insert(pid);
            refreshAgentState();
            trace(-1, QStringLiteral("agent %1 owns the name (%2, %3)")
                          .arg(pid)
                          .arg(m_online ? QStringLiteral("online") : QStringLiteral("offline"),
                               m_enabled ? QStringLiteral("enabled") : QStringLiteral("disabled")));
        }
    }

    void runOperation()
    {
        ++m_operations;
        followOwner();
        const int roll = pick(100);
        if (roll < 18)
            opSnooze(0);
        else if (roll < 28)
            opSnooze(1);
        else if (roll < 32)
            opSnooze(2);
        else if (roll < 36)
            opSnooze(3);
        else if (roll < 37)
            opSnooze(4);
        else if (roll < 45)
            opWakeOrCancel(true);
        else if (roll < 53)
            opWakeOrCancel(false);
        else if (roll < 56)
            opDelete();
        else if (roll < 60)
            opMove();
        else if (roll < 63)
            opToggleEnabled();
        else if (roll < 66)
            opToggleOnline();
        else if (roll < 69)
            opReload();
        else if (roll < 83 && !m_faultKinds.isEmpty())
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
        if (m_configBlocked)
            unblockConfig();
        if (!m_storeUp)
            startStore();
        if (m_storeUp)
            m_server->resetFaults();
        if (!m_managed && !agentAlive() && !startSelfAgent())
            violation(QStringLiteral("the agent did not start again"));
        QDeadlineTimer deadline(15000);
        while (!agentAlive() && !deadline.hasExpired())
            QTest::qWait(20);
        if (!agentAlive()) {
            violation(QStringLiteral("no agent owns %1 after the store came back").arg(ownerOfAgentName()));
            return;
        }
        noteManagedAgent();
        refreshAgentState();
        m_ownerPid = agentNamePid();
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
    }

    int notificationsFor(const QString &subject) const
    {
        int n = 0;
        for (const auto &notification : m_notifications.notifications())
            n += notification.body == subject || notification.body.startsWith(subject + QLatin1Char('\n'))
                     ? 1
                     : 0;
        return n;
    }

    // Everything that does not match the model, as read now.
    QStringList check()
    {
        QStringList found;
        QByteArray json;
        if (dovractl({QStringLiteral("--json"), QStringLiteral("collections")}, &json) != 0)
            return {QStringLiteral("the store cannot list its collections")};
        QSet<qint64> snoozedCollections;
        for (const QJsonValue &c : QJsonDocument::fromJson(json).array()) {
            if (c[QStringLiteral("virtual")].toBool() &&
                c[QStringLiteral("resource")].toString() == Identifier)
                snoozedCollections.insert(c[QStringLiteral("id")].toInteger());
        }
        qint64 current = -1;
        if (snoozedCollections.size() != 1)
            found << QStringLiteral("%1 \"Snoozed\" collections in the store").arg(snoozedCollections.size());
        else
            current = *snoozedCollections.cbegin();

        if (dovractl({QStringLiteral("--json"), QStringLiteral("list")}, &json) != 0)
            return found << QStringLiteral("the store cannot list its items");
        struct Stored
        {
            bool snoozed = false;
            bool seen = false;
            QList<qint64> links;
        };
        QHash<qint64, Stored> store;
        for (const QJsonValue &v : QJsonDocument::fromJson(json).array()) {
            Stored s;
            s.snoozed =
                v[QStringLiteral("attributes")].toObject().contains(QStringLiteral("SnoozeAttribute"));
            s.seen =
                v[QStringLiteral("flags")].toArray().contains(QString::fromLatin1(Dovra::MessageFlags::Seen));
            for (const QJsonValue &link : v[QStringLiteral("links")].toArray())
                s.links << link.toInteger();
            store.insert(v[QStringLiteral("id")].toInteger(), s);
        }

        SnoozeAgentUtil::reparseConfiguration();
        const VSharedConfig::Ptr config = SnoozeAgentUtil::config();
        QHash<qint64, int> records;
        QSet<QString> readable;
        for (const SnoozeInfo &info : SnoozeAgentUtil::readSnoozeInfos(config)) {
            ++records[info.itemId()];
            readable.insert(SnoozeAgentUtil::snoozeGroupName(info.identifier()));
        }
        for (const QString &name : config->groupList()) {
            if (name != QLatin1String("General") && !readable.contains(name))
                found << QStringLiteral("group \"%1\" holds no readable record").arg(name);
        }
        const qint64 storedCollection = config->group(QStringLiteral("General"))
                                            .readEntry(QStringLiteral("snoozeCollectionId"), qint64(-1));
        if (current >= 0 && storedCollection != current)
            found << QStringLiteral("snoozeCollectionId is %1, the store's \"Snoozed\" is %2")
                         .arg(storedCollection)
                         .arg(current);

        QSet<qint64> scheduled;
        const QString dump = LullkeeperProcess::debugInfo();
        static const QRegularExpression itemLine(QStringLiteral("^itemId :(-?\\d+)$"),
                                                 QRegularExpression::MultilineOption);
        for (auto it = itemLine.globalMatch(dump); it.hasNext();)
            scheduled.insert(it.next().captured(1).toLongLong());

        QSet<qint64> known;
        for (const Message &m : std::as_const(m_messages)) {
            known.insert(m.id);
            const QString who = QStringLiteral("message %1").arg(m.id);
            const int count = records.value(m.id);
            if (count > 1)
                found << QStringLiteral("%1 has %2 records").arg(who).arg(count);
            if (m.gone) {
                if (count > 0)
                    found << QStringLiteral("%1 was deleted, its record stays").arg(who);
                if (scheduled.contains(m.id))
                    found << QStringLiteral("%1 was deleted, the agent still schedules it").arg(who);
                continue;
            }
            if (!store.contains(m.id)) {
                found << QStringLiteral("%1 is gone from the store").arg(who);
                continue;
            }
            const Stored &s = store[m.id];
            const bool linked = current >= 0 && s.links.contains(current);
            if (count > 0 && !s.snoozed)
                found << QStringLiteral("%1 has a record but no snooze attribute").arg(who);
            if (count > 0 && !linked)
                found << QStringLiteral("%1 has a record but is not in \"Snoozed\"").arg(who);
            if (s.snoozed && count == 0)
                found << QStringLiteral("%1 carries the snooze attribute without a record").arg(who);
            if (linked && count == 0 && !s.snoozed)
                found
                    << QStringLiteral("%1 is left in \"Snoozed\" with neither record nor attribute").arg(who);
            for (const qint64 link : s.links) {
                if (link != current)
                    found << QStringLiteral("%1 is linked into collection %2, not the current \"Snoozed\"")
                                 .arg(who)
                                 .arg(link);
            }
            if ((count > 0) != scheduled.contains(m.id))
                found << QStringLiteral("%1: the file %2 a record, the agent's schedule %3")
                             .arg(who, count > 0 ? QStringLiteral("holds") : QStringLiteral("holds no"),
                                  scheduled.contains(m.id) ? QStringLiteral("has it")
                                                           : QStringLiteral("does not"));
            if (m.wild)
                continue;
            const bool expectSnoozed = m.open; // every snooze still open here is due after the end
            const bool snoozedNow = count > 0 || s.snoozed || linked;
            if (!m.either && expectSnoozed && count == 0)
                found << QStringLiteral("%1: an acknowledged snooze until %2 is lost")
                             .arg(who,
                                  QDateTime::fromMSecsSinceEpoch(m.dueMs, Qt::UTC).toString(Qt::ISODate));
            if (!m.either && !expectSnoozed && snoozedNow)
                found << QStringLiteral("%1 did not come back (record %2, attribute %3, linked %4)")
                             .arg(who)
                             .arg(count)
                             .arg(s.snoozed)
                             .arg(linked);
            const int notified = notificationsFor(m.subject);
            if (notified < m.notifiedMin || notified > m.notifiedMax)
                found << QStringLiteral("%1 was announced %2 times, expected %3")
                             .arg(who)
                             .arg(notified)
                             .arg(m.notifiedMin == m.notifiedMax
                                      ? QString::number(m.notifiedMin)
                                      : QStringLiteral("%1 to %2").arg(m.notifiedMin).arg(m.notifiedMax));
            if (!snoozedNow && m.seen >= 0 && s.seen != (m.seen == 1))
                found << QStringLiteral("%1 is %2, expected %3")
                             .arg(who, s.seen ? QStringLiteral("seen") : QStringLiteral("unread"),
                                  m.seen == 1 ? QStringLiteral("seen") : QStringLiteral("unread"));
        }
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            if (!known.contains(it.key()))
                found << QStringLiteral("a record names item %1, which the test never made").arg(it.key());
        }
        int running = 0;
        for (const qint64 pid : std::as_const(m_agentPids))
            running += isLullkeeper(pid) ? 1 : 0;
        if (running > 1)
            found << QStringLiteral("%1 lullkeeper processes run for one identifier").arg(running);
        return found;
    }

    void settleAndCheck()
    {
        trace(-1, QStringLiteral("settling"));
        bringBack();
        // Every snooze due before the end has had its time.
        qint64 lastDue = 0;
        for (const Message &m : std::as_const(m_messages)) {
            if (m.open && !m.far)
                lastDue = qMax(lastDue, m.dueMs);
        }
        while (nowMs() < lastDue + 500)
            QTest::qWait(50);
        for (Message &m : m_messages) {
            if (m.open && !m.far)
                endOpen(m, true, false);
        }
        QStringList found;
        QDeadlineTimer deadline(SettleDeadlineMs);
        for (;;) {
            found = check();
            if (found.isEmpty()) {
                // Quiet for a while: nothing comes late, no second notification.
                QTest::qWait(1000);
                found = check();
                break;
            }
            if (deadline.hasExpired())
                break;
            QTest::qWait(300);
        }
        for (const QString &text : std::as_const(found))
            violation(text);
    }

    void tearDownSequence()
    {
        if (m_configBlocked)
            unblockConfig();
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
        QVERIFY(m_notifications.start());
        connect(&m_notifications, &RecordingNotificationServer::notified, this, [this] {
            const QString body = m_notifications.last().body;
            for (const Message &m : std::as_const(m_messages)) {
                if (body == m.subject || body.startsWith(m.subject + QLatin1Char('\n')))
                    trace(m.id, QStringLiteral("notified"));
            }
        });
        const QString kinds = qEnvironmentVariable("LULL_MODEL_FAULTS");
        if (kinds.isEmpty()) {
            m_faultKinds = QSet<QString>(FaultKinds.cbegin(), FaultKinds.cend());
        } else {
            for (const QString &kind : kinds.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                if (FaultKinds.contains(kind))
                    m_faultKinds.insert(kind);
                else
                    QVERIFY2(kind == QLatin1String("none"),
                             qPrintable(QStringLiteral("unknown fault kind %1").arg(kind)));
            }
        }
        if (m_faultKinds.contains(QStringLiteral("configfull")) && g_configFault == ConfigFault::None)
            printf("snooze model: no full or unwritable configuration folder here (%s); that fault is left "
                   "out\n",
                   g_configFaultNote.constData());
    }

    void randomLives()
    {
        const quint32 firstSeed = quint32(envInt("LULL_MODEL_SEED", 1000));
        const int sequences = envInt("LULL_MODEL_SEQUENCES", 5);
        const int operations = envInt("LULL_MODEL_OPERATIONS", 24);
        const qint64 budgetMs = qint64(envInt("LULL_MODEL_BUDGET_S", 60)) * 1000;
        QElapsedTimer clock;
        clock.start();
        QList<quint32> failedSeeds;
        for (int s = 0; s < sequences && clock.elapsed() < budgetMs; ++s) {
            m_seed = firstSeed + quint32(s);
            m_rng.seed(m_seed);
            const int before = int(m_violations.size());
            if (!setUpSequence(8)) {
                tearDownSequence();
                QFAIL(qPrintable(QStringLiteral("seed %1: the sequence could not be set up").arg(m_seed)));
            }
            for (int i = 0; i < operations; ++i)
                runOperation();
            settleAndCheck();
            tearDownSequence();
            ++m_sequences;
            if (m_violations.size() > before)
                failedSeeds << m_seed;
        }
        QStringList faults;
        for (auto it = m_faultCounts.cbegin(); it != m_faultCounts.cend(); ++it)
            faults << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        printf("snooze model: %d sequences, %d operations, %d faults (%s), %d refused calls, %d violations "
               "in %.1f s\n",
               m_sequences, m_operations, m_faults, qPrintable(faults.join(QStringLiteral(", "))), m_refused,
               int(m_violations.size()), double(clock.elapsed()) / 1000.0);
        QStringList first;
        for (int i = 0; i < m_violations.size() && i < 8; ++i)
            first << QStringLiteral("  seed %1: %2%3")
                         .arg(m_violations.at(i).seed)
                         .arg(m_violations.at(i).text, i >= 3 || m_violations.at(i).trace.isEmpty()
                                                           ? QString()
                                                           : QLatin1Char('\n') + m_violations.at(i).trace);
        if (!first.isEmpty()) {
            QStringList seeds;
            for (const quint32 seed : std::as_const(failedSeeds))
                seeds << QString::number(seed);
            printf("snooze model: violations with seeds %s; the first ones:\n%s\n",
                   qPrintable(seeds.join(QLatin1Char(' '))), qPrintable(first.join(QLatin1Char('\n'))));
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
