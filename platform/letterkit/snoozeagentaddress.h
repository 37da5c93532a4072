#pragma once

#include "dovra/servermanager.h"

#include <QString>

// Where the snooze agent answers on the session bus. Every client of the agent (the mail client,
// the agent's own configuration page, the tests and benchmarks) addresses it through these, so
// that the address is written once; the agent publishes its object at objectPath().
namespace SnoozeAgentAddress {
inline QString identifier()
{
    return QStringLiteral("lullkeeper");
}

inline QString serviceName()
{
    return Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Agent, identifier());
}

inline QString objectPath()
{
    return QStringLiteral("/SnoozeAgent");
}

inline QString interfaceName()
{
    return QStringLiteral("org.freedesktop.Dovra.SnoozeAgent");
}
} // namespace SnoozeAgentAddress
