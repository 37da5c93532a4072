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
};

} // namespace Dovra
