/*
 * Forwards each control call to the agent given at construction and keeps no state of its own.
 * Being a QObject child of that agent, it is deleted with it at the latest.
 */
#include "agentcontrol.h"

#include "agentbase.h"

namespace Dovra {

AgentControl::AgentControl(AgentBase *agent)
    : QObject(agent)
    , m_agent(agent)
{}

void AgentControl::setOnline(bool online)
{
    m_agent->setOnline(online);
}

bool AgentControl::isOnline() const
{
    return m_agent->isOnline();
}

void AgentControl::quit()
{
    m_agent->quit();
}

QString AgentControl::identifier() const
{
    return m_agent->identifier();
}

QString AgentControl::agentName() const
{
    return m_agent->agentName();
}

bool AgentControl::needsNetwork() const
{
    return m_agent->needsNetwork();
}

} // namespace Dovra
