#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

class FaultInjector;
class Storage;
class StoreInterface;

// The storage service of one process: the database, the D-Bus objects and the bus name.
class Server : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString databasePath; // empty: $XDG_DATA_HOME/dovra/dovra.sqlite
        bool testing = false; // export the fault-injection object
        bool agents = true;   // start the installed agents (--no-agents turns it off)
    };

    explicit Server(const Options &options, QObject *parent = nullptr);
    ~Server() override;

    static QString defaultDatabasePath();

    // Registers the objects, takes the bus name (failing if another store has it), opens the
    // database and installs the extensions. On failure error says why and nothing is left behind.
    bool start(QString *error);

    // After a failed start(): the name was refused because another store owns it.
    bool anotherIsRunning() const { return m_anotherIsRunning; }

    const Options &options() const { return m_options; }
    QDBusConnection connection() const { return m_bus; }
    Storage *storage() const { return m_storage.get(); }
    StoreInterface *store() const { return m_store; }
    FaultInjector *faultInjector() const { return m_faults; }

Q_SIGNALS:
    // The name is owned and the database open: clients can be served, agents can be started.
    void ready();

private Q_SLOTS:
    void slotBusDisconnected();

private:
    Options m_options;
    QDBusConnection m_bus;
    std::unique_ptr<Storage> m_storage;
    StoreInterface *m_store = nullptr;
    FaultInjector *m_faults = nullptr;
    bool m_ownsName = false;
    bool m_anotherIsRunning = false;
    bool m_ownFolder = false; // the database is in the service's default folder
};

// Further parts of the server (agent manager, resource side) hook in here. Called once from
// Server::start(), after the database is open and the name is owned, before ready(); objects they
// create should be children of the server.
void installServerExtensions(Server &server);
