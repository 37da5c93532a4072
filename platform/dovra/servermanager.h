#pragma once

#include <QString>

namespace Dovra {

class ServerManager
{
public:
    enum ServiceAgentType { Agent = 0, Resource = 1, Preprocessor = 2 };

    // The bus name under which the agent of that identifier is found; the same in every process.
    // Characters that a bus name cannot hold are replaced by '_'.
    static QString agentServiceName(ServiceAgentType type, const QString &identifier);

    // The store's bus name.
    static QString serviceName();

    // Whether the store owns its name on the session bus. Asks the bus daemon and waits for it.
    static bool isRunning();

    // Lets the bus start the store when it is not running and the session knows how to start it
    // (an installed activation file), and waits until it answers. True when the store runs. When
    // it cannot be started, `error` says why; it stays empty when the bus has no way to start it.
    // Agents never call this: a store that went away must stay gone until the session starts it.
    static bool start(QString *error = nullptr);

    // Waits up to `msecs` for `name` to get an owner on the session bus; true when it has one.
    static bool waitForName(const QString &name, int msecs);
};

} // namespace Dovra
