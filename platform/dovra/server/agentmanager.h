#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class QTimer;

// Starts the agents that installed descriptions name ("dovra/agents/*.desktop" under the XDG data
// folders), restarts one that exits abnormally after a growing delay, gives up for a long while on
// one that keeps crashing soon after each start (what it lacked may be there by then: a network, a
// file, an update), and stops them all (SIGTERM, then SIGKILL) when it is destroyed.
//
// A description:
//   [Desktop Entry]
//   Name=Snooze Agent
//   X-Dovra-Identifier=lullkeeper      (default: the file name without ".desktop")
//   Exec=lullkeeper                    (program and arguments; "--identifier ID" is added)
// A program without a path is looked for beside dovra-server, then in PATH. An agent is started
// with DOVRA_AGENT_MANAGED set to the server's unique bus name: it then waits for its service name
// when another instance owns it, and knows itself as the server's own (see AgentBase).
//
// Tuning for tests, through the environment: DOVRA_AGENT_RESTART_DELAY_MS (first delay, 1000),
// DOVRA_AGENT_MAX_RESTART_DELAY_MS (60000), DOVRA_AGENT_FAST_CRASH_MS (a crash within this time of
// the start counts as fast, 10000), DOVRA_AGENT_MAX_FAST_CRASHES (give up after this many fast
// crashes in a row, 5), DOVRA_AGENT_GIVE_UP_RETRY_MS (an agent given up on is tried again after
// this long, 300000), DOVRA_AGENT_MAX_GIVE_UP_RETRY_MS (that pause doubles at each give-up in a row
// up to this, 3600000), DOVRA_AGENT_STOP_TIMEOUT_MS (SIGTERM to SIGKILL, 5000).
class AgentManager : public QObject
{
    Q_OBJECT
public:
    enum class State { Stopped, Starting, Running, Crashed, GaveUp };

    struct Description
    {
        QString identifier;
        QString name;
        QString program;
        QStringList arguments;
        QString file;
    };

    struct AgentInfo
    {
        Description description;
        State state = State::Stopped;
        int restarts = 0;
        int fastCrashes = 0;
        int lastExitCode = 0;
        qint64 pid = 0;
        // While given up on: the fast crashes in a row that made the manager give up, and when it
        // tries again. 0 and null otherwise.
        int gaveUpAfterCrashes = 0;
        QDateTime retryAt;
    };

    explicit AgentManager(QObject *parent = nullptr);
    ~AgentManager() override;

    // Reads the descriptions and starts every agent found.
    void start();
    // Stops every agent and waits for them (bounded by the stop timeout).
    void stopAll();

    // Starts the installed agent of that identifier again (after it stopped, crashed or was given
    // up on), reading the descriptions anew for one installed since. False with the error set
    // when no description names it or its process runs.
    bool startAgent(const QString &identifier, QString *error);
    // The process of this manager's instance of the identifier, while it runs; 0 otherwise.
    qint64 runningPid(const QString &identifier) const;
    // The bus name the agents learn their manager by (DOVRA_AGENT_MANAGED in their environment).
    void setServerService(const QString &service) { m_serverService = service; }

    QList<AgentInfo> agents() const;
    static QString stateName(State state);

    static QList<Description> findDescriptions();
    // Null description (empty identifier) when the file is not a usable agent description.
    static Description readDescription(const QString &path);

Q_SIGNALS:
    void agentStateChanged(const QString &identifier, AgentManager::State state);

private:
    struct Agent;
    void launch(Agent *agent);
    void processFinished(Agent *agent, int exitCode, QProcess::ExitStatus status);
    void setState(Agent *agent, State state);

    QList<Agent *> m_agents;
    int m_restartDelay;
    int m_maxRestartDelay;
    int m_fastCrashMs;
    int m_maxFastCrashes;
    int m_giveUpRetryDelay;
    int m_maxGiveUpRetryDelay;
    int m_stopTimeout;
    bool m_stopping = false;
    QString m_serverService;
};
