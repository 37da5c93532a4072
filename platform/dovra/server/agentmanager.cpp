/*
 * Runs each agent as a child process through a small state machine. Descriptions become Agent
 * entries, launch() starts a process for one, and processFinished() sorts its end into Stopped,
 * Crashed or GaveUp; the last two arm a timer that leads back to launch(). The delays and the
 * crash count live in the Agent entry and carry over from one process to the next. State changes
 * go through setState(), which also emits the signal. Once stopAll() has run, nothing is started
 * again.
 */
#include "agentmanager.h"

#include "dovraserver_debug.h"
#include "framework/vinstalllocation.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

#include <csignal>

// One entry per identifier, kept until the manager is destroyed, so the lambdas that capture the
// pointer stay valid. The process and the timer are children of the manager, not owned by this
// struct.
struct AgentManager::Agent
{
    AgentInfo info;
    QProcess *process = nullptr;
    QTimer *restartTimer = nullptr;
    QElapsedTimer sinceStart;
    int nextDelay = 0;
    int nextRetryDelay = 0; // after the next give-up
    bool stopRequested = false;
};

namespace {

// Falls back when the variable is unset, not a number or negative; 0 is accepted, so callers that
// need at least 1 apply qMax themselves.
int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= 0 ? value : fallback;
}

// For people: "300 ms", "20 s", "5 min".
QString delayText(int ms)
{
    // Uses a larger unit only when it divides evenly: 300000 gives "5 min", 90000 gives "90 s" and
    // 1500 stays "1500 ms".
    if (ms >= 60000 && ms % 60000 == 0)
        return QStringLiteral("%1 min").arg(ms / 60000);
    if (ms >= 1000 && ms % 1000 == 0)
        return QStringLiteral("%1 s").arg(ms / 1000);
    return QStringLiteral("%1 ms").arg(ms);
}

} // namespace

// The upper limit of the give-up pause is raised to the first pause when that is longer: a first
// pause of 7200000 also becomes the limit in place of the default 3600000. This reads
// m_giveUpRetryDelay, which must therefore stay declared before m_maxGiveUpRetryDelay.
AgentManager::AgentManager(QObject *parent)
    : QObject(parent)
    , m_restartDelay(envInt("DOVRA_AGENT_RESTART_DELAY_MS", 1000))
    , m_maxRestartDelay(envInt("DOVRA_AGENT_MAX_RESTART_DELAY_MS", 60000))
    , m_fastCrashMs(envInt("DOVRA_AGENT_FAST_CRASH_MS", 10000))
    , m_maxFastCrashes(qMax(1, envInt("DOVRA_AGENT_MAX_FAST_CRASHES", 5)))
    , m_giveUpRetryDelay(qMax(1, envInt("DOVRA_AGENT_GIVE_UP_RETRY_MS", 5 * 60 * 1000)))
    , m_maxGiveUpRetryDelay(
          qMax(m_giveUpRetryDelay, envInt("DOVRA_AGENT_MAX_GIVE_UP_RETRY_MS", 60 * 60 * 1000)))
    , m_stopTimeout(envInt("DOVRA_AGENT_STOP_TIMEOUT_MS", 5000))
{}

AgentManager::~AgentManager()
{
    // Has to come before the entries are deleted: waiting for the processes runs
    // processFinished(), which uses them.
    stopAll();
    qDeleteAll(m_agents);
}

AgentManager::Description AgentManager::readDescription(const QString &path)
{
    Description d;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return d;
    QString group;
    QString exec;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        // Other groups may hold keys of the same name, such as the Exec of a desktop action, and
        // must not overwrite these.
        if (group != QLatin1String("Desktop Entry"))
            continue;
        // Splits at the first "=", so a value may contain more of them. Lines without one, or with
        // nothing before it, are skipped; of a repeated key the last value counts.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("X-Dovra-Identifier"))
            d.identifier = value;
        else if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == QLatin1String("Name"))
            d.name = value;
    }
    if (d.identifier.isEmpty())
        d.identifier = QFileInfo(path).completeBaseName();
    QStringList command = QProcess::splitCommand(exec);
    // The identifier may already be filled in from the file name, so a new empty Description is
    // returned to mark the file as unusable.
    if (command.isEmpty()) {
        qCWarning(dovraAgentManagerLog) << "agent description" << path << "has no Exec line; ignored";
        return Description();
    }
    QString program = command.takeFirst();
    if (!program.contains(QLatin1Char('/'))) {
        // Beside the server first, so that a build or an install runs its own agents.
        const QString beside =
            QStandardPaths::findExecutable(program, {QCoreApplication::applicationDirPath()});
        program = beside.isEmpty() ? QStandardPaths::findExecutable(program) : beside;
        // Found nowhere: the name is kept as written, so the agent is still listed and the failure
        // shows when it is launched.
        if (program.isEmpty())
            program = command.isEmpty() ? exec : QProcess::splitCommand(exec).first();
    }
    d.program = program;
    d.arguments = command;
    d.file = path;
    return d;
}

QList<AgentManager::Description> AgentManager::findDescriptions()
{
    QList<Description> found;
    QSet<QString> seenFiles;
    QSet<QString> seenIds;
    // The earlier folder wins: the user's own data folder overrides the installed descriptions.
    const QStringList dirs = VInstallLocation::locateAllDirs(QStringLiteral("dovra/agents"));
    for (const QString &dir : dirs) {
        const QFileInfoList files =
            QDir(dir).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo &fi : files) {
            if (seenFiles.contains(fi.fileName()))
                continue;
            // Noted before the file is read, so even an unusable file in an earlier folder hides a
            // later one of the same name. The identifiers are checked as well, because differently
            // named files can name the same agent.
            seenFiles.insert(fi.fileName());
            const Description d = readDescription(fi.absoluteFilePath());
            if (d.identifier.isEmpty() || seenIds.contains(d.identifier))
                continue;
            seenIds.insert(d.identifier);
            found << d;
        }
    }
    return found;
}

void AgentManager::start()
{
    const QList<Description> descriptions = findDescriptions();
    for (const Description &d : descriptions) {
        bool known = false;
        // Entries that exist are left alone whatever their state, so a second call adds only newly
        // installed agents.
        for (const Agent *a : std::as_const(m_agents))
            known = known || a->info.description.identifier == d.identifier;
        if (known)
            continue;
        auto *agent = new Agent;
        agent->info.description = d;
        agent->nextDelay = m_restartDelay;
        agent->nextRetryDelay = m_giveUpRetryDelay;
        m_agents << agent;
        qCInfo(dovraAgentManagerLog) << "starting agent" << d.identifier << "from" << d.file;
        launch(agent);
    }
}

void AgentManager::launch(Agent *agent)
{
    // The old process is gone when this is reached from the timer or from startAgent(). Deleting
    // its object also drops its connections, so a late signal from it cannot be taken for one of
    // the new process.
    delete agent->process;
    agent->process = new QProcess(this);
    agent->process->setProcessChannelMode(QProcess::ForwardedChannels);
    agent->process->setProgram(agent->info.description.program);
    QStringList args = agent->info.description.arguments;
    args << QStringLiteral("--identifier") << agent->info.description.identifier;
    agent->process->setArguments(args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The bus name is read at each launch, so setServerService() has to be called before start()
    // for the first processes to get it; until then they receive "1".
    env.insert(QStringLiteral("DOVRA_AGENT_MANAGED"),
               m_serverService.isEmpty() ? QStringLiteral("1") : m_serverService);
    agent->process->setProcessEnvironment(env);
    connect(agent->process, &QProcess::finished, this,
            [this, agent](int code, QProcess::ExitStatus status) { processFinished(agent, code, status); });
    connect(agent->process, &QProcess::errorOccurred, this, [this, agent](QProcess::ProcessError error) {
        // Only a failed start is handled here; a crash also emits finished, which the connection
        // above takes.
        if (error == QProcess::FailedToStart)
            processFinished(agent, -1, QProcess::CrashExit);
    });
    agent->stopRequested = false;
    agent->info.gaveUpAfterCrashes = 0;
    agent->info.retryAt = QDateTime();
    agent->sinceStart.start();
    // Has to be set before start(): processFinished() ignores an agent that is still Stopped,
    // Crashed or GaveUp, so a failed start would otherwise be lost and never retried.
    setState(agent, State::Starting);
    agent->process->start();
    // If start() failed at once, processFinished() has already set the state, and Running must not
    // overwrite it.
    if (agent->process->state() != QProcess::NotRunning) {
        agent->info.pid = agent->process->processId();
        setState(agent, State::Running);
    }
}

void AgentManager::processFinished(Agent *agent, int exitCode, QProcess::ExitStatus status)
{
    if (agent->info.state == State::Crashed || agent->info.state == State::GaveUp ||
        agent->info.state == State::Stopped)
        return; // a failed start reports twice
    agent->info.pid = 0;
    agent->info.lastExitCode = exitCode;
    const QString &id = agent->info.description.identifier;
    // A normal exit with status 0 counts as the agent's own wish to end, so it is not restarted
    // until startAgent() is called.
    if (agent->stopRequested || m_stopping || (status == QProcess::NormalExit && exitCode == 0)) {
        qCInfo(dovraAgentManagerLog) << "agent" << id << "stopped";
        setState(agent, State::Stopped);
        return;
    }
    // Measured from launch(). With the defaults, fast crashes in a row are followed by waits of 1,
    // 2, 4 and 8 s; the fifth gives up for 5 min. Further rounds of five lead to pauses of 10, 20
    // and 40 min, then 60 min each.
    const bool fast = agent->sinceStart.elapsed() < m_fastCrashMs;
    if (fast) {
        ++agent->info.fastCrashes;
    } else {
        // It ran for a while: this is a new problem, not the old one again.
        agent->info.fastCrashes = 1;
        agent->nextDelay = m_restartDelay;
        agent->nextRetryDelay = m_giveUpRetryDelay;
    }
    if (status == QProcess::CrashExit)
        qCWarning(dovraAgentManagerLog) << "agent" << id << "crashed" << agent->process->errorString();
    else
        qCWarning(dovraAgentManagerLog) << "agent" << id << "exited with status" << exitCode;
    int delay = 0;
    if (agent->info.fastCrashes >= m_maxFastCrashes) {
        delay = agent->nextRetryDelay;
        // Doubled in 64 bits, so the product cannot overflow before the limit is applied.
        agent->nextRetryDelay = int(qMin<qint64>(m_maxGiveUpRetryDelay, qint64(delay) * 2));
        agent->info.gaveUpAfterCrashes = agent->info.fastCrashes;
        agent->info.retryAt = QDateTime::currentDateTimeUtc().addMSecs(delay);
        // The try after the pause is a new round, with the short delays again.
        agent->info.fastCrashes = 0;
        agent->nextDelay = m_restartDelay;
        qCWarning(dovraAgentManagerLog).noquote()
            << QStringLiteral("agent %1 failed %2 times in a row shortly after starting; giving up for now, "
                              "trying again in %3")
                   .arg(id)
                   .arg(agent->info.gaveUpAfterCrashes)
                   .arg(delayText(delay));
        // Emitted after the crash count and retry time are filled in, so a directly connected slot
        // finds them in agents().
        setState(agent, State::GaveUp);
    } else {
        setState(agent, State::Crashed);
        delay = agent->nextDelay;
        // The lower bound of 1 lets a first delay of 0 grow, since doubling 0 would leave it
        // there.
        agent->nextDelay = qMin(m_maxRestartDelay, qMax(1, agent->nextDelay * 2));
        qCInfo(dovraAgentManagerLog) << "restarting agent" << id << "in" << delay << "ms";
    }
    if (!agent->restartTimer) {
        agent->restartTimer = new QTimer(this);
        agent->restartTimer->setSingleShot(true);
        connect(agent->restartTimer, &QTimer::timeout, this, [this, agent] {
            if (m_stopping)
                return;
            if (agent->info.state == State::GaveUp)
                qCInfo(dovraAgentManagerLog)
                    << "trying agent" << agent->info.description.identifier << "again after giving up on it";
            ++agent->info.restarts;
            launch(agent);
        });
    }
    agent->restartTimer->start(delay);
}

void AgentManager::setState(Agent *agent, State state)
{
    // Repeated reports of the same state emit nothing; stopAll() relies on this when
    // processFinished() has already set Stopped.
    if (agent->info.state == state)
        return;
    agent->info.state = state;
    Q_EMIT agentStateChanged(agent->info.description.identifier, state);
}

void AgentManager::stopAll()
{
    if (m_stopping)
        return;
    // Set before any waiting, because waitForFinished() can run processFinished(), which would
    // otherwise schedule a restart. It is never cleared.
    m_stopping = true;
    QList<Agent *> running;
    for (Agent *agent : std::as_const(m_agents)) {
        if (agent->restartTimer)
            agent->restartTimer->stop();
        // The check also keeps process id 0 away from kill(), which would signal the server's
        // whole process group.
        if (agent->process && agent->process->state() != QProcess::NotRunning) {
            agent->stopRequested = true;
            ::kill(pid_t(agent->process->processId()), SIGTERM);
            running << agent;
        }
    }
    // One deadline is shared by all agents, which were signalled together: if the first takes 3 of
    // 5 s, the others have 2 s left. After SIGKILL each may take up to one more second.
    const QDeadlineTimer deadline(m_stopTimeout);
    for (Agent *agent : std::as_const(running)) {
        if (!agent->process->waitForFinished(int(qMax<qint64>(0, deadline.remainingTime())))) {
            qCWarning(dovraAgentManagerLog)
                << "agent" << agent->info.description.identifier << "did not stop after SIGTERM; killing it";
            agent->process->kill();
            agent->process->waitForFinished(1000);
        }
        setState(agent, State::Stopped);
    }
}

bool AgentManager::startAgent(const QString &identifier, QString *error)
{
    if (m_stopping) {
        *error = QStringLiteral("the storage service is stopping");
        return false;
    }
    Agent *agent = nullptr;
    for (Agent *a : std::as_const(m_agents)) {
        if (a->info.description.identifier == identifier)
            agent = a;
    }
    if (agent && agent->process && agent->process->state() != QProcess::NotRunning) {
        *error =
            QStringLiteral("agent \"%1\" already runs (process %2)").arg(identifier).arg(agent->info.pid);
        return false;
    }
    // Read again: the description may have changed or been installed since the server started.
    const QList<Description> descriptions = findDescriptions();
    const auto found =
        std::find_if(descriptions.cbegin(), descriptions.cend(),
                     [&identifier](const Description &d) { return d.identifier == identifier; });
    if (found == descriptions.cend()) {
        *error = QStringLiteral("no installed agent \"%1\"").arg(identifier);
        return false;
    }
    // Created only once a description is found, so a request for an unknown identifier leaves no
    // entry behind.
    if (!agent) {
        agent = new Agent;
        m_agents << agent;
    }
    agent->info.description = *found;
    agent->info.fastCrashes = 0;
    agent->nextDelay = m_restartDelay;
    agent->nextRetryDelay = m_giveUpRetryDelay;
    // A restart still pending would call launch() later and delete the process started here.
    if (agent->restartTimer)
        agent->restartTimer->stop();
    qCInfo(dovraAgentManagerLog) << "starting agent" << identifier << "on request";
    launch(agent);
    // True means the launch was attempted; a program that fails to start shows up later through
    // the agent's state.
    return true;
}

qint64 AgentManager::runningPid(const QString &identifier) const
{
    // Asks the process object itself instead of the stored pid.
    for (const Agent *a : m_agents) {
        if (a->info.description.identifier == identifier && a->process &&
            a->process->state() != QProcess::NotRunning)
            return a->process->processId();
    }
    return 0;
}

QList<AgentManager::AgentInfo> AgentManager::agents() const
{
    QList<AgentInfo> out;
    for (const Agent *a : m_agents)
        out << a->info;
    return out;
}

QString AgentManager::stateName(State state)
{
    // Has no default, so compilers can warn when a new state lacks a name.
    switch (state) {
    case State::Stopped:
        return QStringLiteral("stopped");
    case State::Starting:
        return QStringLiteral("starting");
    case State::Running:
        return QStringLiteral("running");
    case State::Crashed:
        return QStringLiteral("crashed");
    case State::GaveUp:
        return QStringLiteral("gave up");
    }
    return QString();
}
