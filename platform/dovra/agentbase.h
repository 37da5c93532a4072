#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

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
// Exactly one instance serves an identifier: the one that owns the bus name
// "org.freedesktop.Dovra.Agent.<identifier>" (ServerManager::agentServiceName). The constructor
// asks for it. An instance started by hand whose name is taken is refused: init() says so on
// stderr and returns 1 without running the loop, so such an instance must not read or write its
// data before ownsServiceName() is true (or serviceNameAcquired() was emitted). An instance that
// the server's agent manager started (it finds DOVRA_AGENT_MANAGED in its environment, holding
// the bus name of that server) queues for the name instead and takes over when the owner leaves.
// The owner, on registering with a server, learns whether that server's agent manager runs an
// instance of the identifier; when it does and this instance was not started by that very server
// (the store was restarted, or this one was started by hand), it leaves with status 0 so that
// the server's own instance takes the name. An agent whose session bus goes away ends with
// status 1: it can neither serve nor be told to stop.
//
// Only the owner of the name is reachable: the control object, and every object and further name
// given to exportObject() and exportServiceName(), are exported once the name is owned and
// withdrawn when it is lost, so that a queued instance answers nothing on its unique name.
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

    // Whether this instance owns its service name, and so is the one that serves.
    bool ownsServiceName() const { return m_ownsName; }
    QString serviceName() const { return m_serviceName; }

Q_SIGNALS:
    void agentNameChanged(const QString &name);
    void onlineChanged(bool online);
    // This instance owns its service name from now on (emitted once; not when it owned it already
    // when the constructor returned).
    void serviceNameAcquired();

protected:
    // Exports the object on the session bus while this instance owns its service name: at once
    // when it does, otherwise once it acquires it; withdrawn when the name is lost and when the
    // agent goes.
    void exportObject(const QString &path, QObject *object, QDBusConnection::RegisterOptions options);
    // A further name on the bus, held under the same condition as exportObject()'s objects.
    void exportServiceName(const QString &name);

    // Called after every change of the online state, with the new state (already recorded, so
    // isOnline() returns it). The default does nothing more.
    virtual void doSetOnline(bool online);
    // Called once when the agent loop is about to end.
    virtual void aboutToQuit();

    virtual bool isResource() const { return false; }
    // Called whenever the agent has (re)registered with the server, e.g. after a server restart.
    virtual void registeredWithServer();

private Q_SLOTS:
    void busNameAcquired(const QString &name);
    void busNameLost(const QString &name);
    void busDisconnected();

private:
    friend class AgentControl;
    void requestServiceName();
    void exitWith(int status);
    void registerWithServer();
    void storeOnlineState() const;
    void finishQuit();
    void startServing();
    void stopServing();
    struct Export
    {
        QString path;
        QPointer<QObject> object;
        QDBusConnection::RegisterOptions options;
        bool exported = false;
    };
    void exportNow(Export &entry);
    void takeName(const QString &name);

    QString m_identifier;
    QString m_agentName;
    bool m_online = true;
    bool m_needsNetwork = false;
    bool m_quitRequested = false;
    bool m_aboutToQuitCalled = false;
    QString m_serviceName;
    // The server that started this instance ("" when started by hand).
    QString m_managerService;
    bool m_ownsName = false;
    // Another instance owns the name and this one may not wait for it.
    bool m_refused = false;
    qint64 m_ownerPid = 0;
    int m_exitStatus = 0;
    AgentControl *m_control = nullptr;
    QList<Export> m_exports;
    QStringList m_extraNames;
    QStringList m_takenNames;
    QObject *m_serverWatcher = nullptr;
};

} // namespace Dovra
