#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <memory>

namespace Dovra {

class AgentControl;

// The base of every agent process of the storage service. An agent is started with
// "--identifier ID"; it exports a control object on its own bus connection (path
// "/DovraAgentControl", interface "org.freedesktop.Dovra.AgentControl": setOnline(b), isOnline,
// quit, identifier, agentName) and registers with the server, which then lists it and knows
// where to reach it. The online state is kept per identifier in
// $XDG_CONFIG_HOME/dovra/agentsrc, so an agent that was set offline comes back offline; a new
// agent starts online.
//
// Typical entry point:
//   QApplication app(argc, argv);
//   Dovra::AgentBase::debugAgent(argc, argv);
//   MyAgent agent(Dovra::AgentBase::parseArguments(argc, argv));
//   return Dovra::AgentBase::init(agent);
// or, in one call: return Dovra::AgentBase::init<MyAgent>(argc, argv);
class AgentBase : public QObject
{
    Q_OBJECT
public:
    explicit AgentBase(const QString &id);
    ~AgentBase() override;

    // When DOVRA_DEBUG_AGENT names this program (or is "1"), the process stops itself with
    // SIGSTOP before doing anything else, so that a debugger can attach; then "kill -CONT".
    static void debugAgent(int argc, char **argv);
    // The value of "--identifier ID" (or "--identifier=ID"). A missing or empty identifier prints
    // the usage on stderr and ends the process with status 1; --help prints it and ends with 0.
    // Other arguments are left alone for the agent.
    static QString parseArguments(int argc, char **argv);

    // Runs the agent loop until the agent is told to quit (control call quit, SIGTERM, SIGINT);
    // returns the exit status. An application object must exist.
    static int init(AgentBase &agent);
    static int init(AgentBase *agent) { return init(*agent); }

    // Builds the application object and the agent T from the command line, then runs it.
    template<typename T> static int init(int &argc, char **argv)
    {
        QCoreApplication::setAttribute(Qt::AA_DisableSessionManager, true);
        std::unique_ptr<QCoreApplication> app;
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
        debugAgent(argc, argv);
        T agent(parseArguments(argc, argv));
        return init(agent);
    }

    QString identifier() const { return m_identifier; }
    QString agentName() const;
    void setAgentName(const QString &name);

    bool isOnline() const { return m_online; }
    // Changes the online state; doSetOnline() is called when it actually changes.
    void setOnline(bool online);

    bool needsNetwork() const { return m_needsNetwork; }
    // Recorded and reported; this platform has no source of network state, so an agent that
    // needs the network is never switched offline automatically.
    void setNeedsNetwork(bool needsNetwork) { m_needsNetwork = needsNetwork; }

    // Ends the agent loop with status 0 once control returns to it.
    void quit();

Q_SIGNALS:
    void agentNameChanged(const QString &name);
    void onlineChanged(bool online);

protected:
    // Called after every change of the online state, with the new state (already recorded, so
    // isOnline() returns it). The default does nothing more.
    virtual void doSetOnline(bool online);
    // Called once when the agent loop is about to end.
    virtual void aboutToQuit();

    virtual bool isResource() const { return false; }
    // Called whenever the agent has (re)registered with the server, e.g. after a server restart.
    virtual void registeredWithServer();

private:
    friend class AgentControl;
    void registerWithServer();
    void storeOnlineState() const;
    void finishQuit();

    QString m_identifier;
    QString m_agentName;
    bool m_online = true;
    bool m_needsNetwork = false;
    bool m_quitRequested = false;
    bool m_aboutToQuitCalled = false;
    AgentControl *m_control = nullptr;
    QObject *m_serverWatcher = nullptr;
};

} // namespace Dovra
