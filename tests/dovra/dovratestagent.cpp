// A small resource for the agent tests. It prints what the framework asks of it on stdout, one
// line each, so that a test can follow it:
//   "online 0|1"            doSetOnline
//   "tree"                  retrieveCollectionTree
//   "items <remote id>"     retrieveCollectionItems
//   "synchronized"          collectionTreeSynchronized
//   "quit"                  aboutToQuit
// Options of its own (besides --identifier):
//   --exit-at-start N       exits at once with status N, like an agent that cannot start
//   --collections a,b       the remote identifiers of the collections it lists (virtual ones)
//   --register-name         takes the agent's service name, as a real agent does
//   --hang-on-quit          never finishes quitting, like an agent stuck in its clean-up
//   --signal-before-loop N  sends itself signal N after it is built but before its loop runs, as a
//                           manager's SIGTERM may arrive once the agent's names are taken
//   --one-call              starts through ResourceWidgetBase::init<T>(argc, argv) instead of the
//                           step-by-step entry point; takes the service name itself

#include "dovra/resourcewidgetbase.h"
#include "dovra/servermanager.h"

#include <QApplication>
#include <QDBusConnection>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    fprintf(stdout, "%s\n", line.constData());
    fflush(stdout);
}

class TestAgent : public Dovra::ResourceWidgetBase
{
    Q_OBJECT
public:
    TestAgent(const QString &id, const QStringList &collections)
        : Dovra::ResourceWidgetBase(id)
        , m_collections(collections)
    {
        setAgentName(QStringLiteral("Test Agent"));
        setNeedsNetwork(false);
        connect(this, &ResourceBase::collectionTreeSynchronized, this, [] { say("synchronized"); });
    }

protected:
    void doSetOnline(bool online) override { say(online ? "online 1" : "online 0"); }
    void aboutToQuit() override
    {
        say("quit");
        while (hangOnQuit)
            ::pause();
    }

public:
    bool hangOnQuit = false;

protected:
    void retrieveCollectionTree() override
    {
        say("tree");
        Dovra::Collection::List list;
        for (const QString &rid : std::as_const(m_collections)) {
            Dovra::Collection c;
            c.setName(rid);
            c.setRemoteId(rid);
            c.setParentCollection(Dovra::Collection::root());
            c.setContentMimeTypes({QStringLiteral("message/rfc822")});
            c.setRights(Dovra::Collection::CanLinkItem | Dovra::Collection::CanUnlinkItem);
            c.setVirtual(true);
            list << c;
        }
        collectionsRetrieved(list);
    }

    void retrieveCollectionItems(const Dovra::Collection &collection) override
    {
        say("items " + collection.remoteId().toUtf8());
        itemsRetrievedIncremental({}, {});
    }

private:
    QStringList m_collections;
};

// The agent as built by the one-call entry point, which hands it nothing but the identifier.
class OneCallAgent : public TestAgent
{
    Q_OBJECT
public:
    explicit OneCallAgent(const QString &id)
        : TestAgent(id, {})
    {
        QDBusConnection::sessionBus().registerService(
            Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Agent, identifier()));
        say("started");
    }
};

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--one-call"))
            return Dovra::ResourceWidgetBase::init<OneCallAgent>(argc, argv);
    }
    QCoreApplication::setAttribute(Qt::AA_DisableSessionManager, true);
    QApplication app(argc, argv);
    Dovra::AgentBase::debugAgent(argc, argv);
    QStringList collections;
    bool registerName = false;
    bool hangOnQuit = false;
    int signalBeforeLoop = 0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--exit-at-start") && i + 1 < argc)
            return atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--collections") && i + 1 < argc)
            collections = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (!strcmp(argv[i], "--register-name"))
            registerName = true;
        if (!strcmp(argv[i], "--hang-on-quit"))
            hangOnQuit = true;
        if (!strcmp(argv[i], "--signal-before-loop") && i + 1 < argc)
            signalBeforeLoop = atoi(argv[++i]);
    }
    TestAgent agent(Dovra::ResourceBase::parseArguments(argc, argv), collections);
    agent.hangOnQuit = hangOnQuit;
    agent.initTheming();
    if (registerName)
        QDBusConnection::sessionBus().registerService(
            Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Agent, agent.identifier()));
    say("started");
    if (signalBeforeLoop)
        ::raise(signalBeforeLoop);
    return Dovra::AgentBase::init(agent);
}

#include "dovratestagent.moc"
