#pragma once

#include <QObject>
#include <QString>

namespace Dovra {

class AgentBase;

// The control object every agent exports at "/DovraAgentControl" on its session-bus connection.
// Only the slots marked scriptable are reachable from the bus.
class AgentControl : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Dovra.AgentControl")
public:
    explicit AgentControl(AgentBase *agent);

public Q_SLOTS:
    Q_SCRIPTABLE void setOnline(bool online);
    Q_SCRIPTABLE bool isOnline() const;
    Q_SCRIPTABLE void quit();
    Q_SCRIPTABLE QString identifier() const;
    Q_SCRIPTABLE QString agentName() const;
    Q_SCRIPTABLE bool needsNetwork() const;

private:
    AgentBase *m_agent;
};

} // namespace Dovra
