#pragma once

#include "servermanager.h"

#include <QString>

// Where the snooze agent answers on the session bus: the store names its agents' services, the
// agent's object and interface are its own.
namespace SnoozeAgentAddress {
inline QString service()
{
    return Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Agent, QStringLiteral("lullkeeper"));
}
inline QString path()
{
    return QStringLiteral("/SnoozeAgent");
}
inline QString interface()
{
    return QStringLiteral("org.freedesktop.Dovra.SnoozeAgent");
}
} // namespace SnoozeAgentAddress
