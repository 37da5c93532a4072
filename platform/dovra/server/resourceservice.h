#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class AgentManager;
class QDBusServiceWatcher;
class Storage;
class StoreInterface;

// The server side of agents and resources, at "/Resource" (see agentprotocol.h): which agents
// are alive and where, and the results resources report about their collections and items.
class ResourceService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Dovra.Resource")
public:
    // The manager may be null (started with --no-agents). Changes are announced through store.
    ResourceService(Storage *storage, StoreInterface *store, AgentManager *manager,
                    const QDBusConnection &connection, QObject *parent = nullptr);
    ~ResourceService() override;

    bool registerObject();

    // The session named in the change signals of what a resource's results change.
    static QString resourceSession(const QString &resource);

public Q_SLOTS:
    Q_SCRIPTABLE bool registerAgent(const QString &identifier, bool isResource);
    Q_SCRIPTABLE QByteArray collectionsRetrieved(const QString &resource, const QByteArray &collections);
    Q_SCRIPTABLE void itemsRetrievedIncremental(const QString &resource, qlonglong collection,
                                                const QByteArray &changed, const QList<qlonglong> &removed);
    Q_SCRIPTABLE QString listAgents();
    Q_SCRIPTABLE QString agentService(const QString &identifier);
    Q_SCRIPTABLE void startAgent(const QString &identifier);

private:
    struct Registration
    {
        QString service;
        bool isResource = false;
    };

    struct NameOwner
    {
        QString service;
        qint64 pid = 0;
    };
    // Who owns the agent's service name on the bus now.
    NameOwner nameOwner(const QString &identifier) const;
    void serviceGone(const QString &service);
    bool fail(const char *errorName, const QString &text);

    Storage *m_storage;
    StoreInterface *m_store;
    AgentManager *m_manager;
    QDBusConnection m_connection;
    QDBusServiceWatcher *m_watcher;
    QHash<QString, Registration> m_agents;
};
