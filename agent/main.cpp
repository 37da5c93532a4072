#include "snoozeagent.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // The agent is started by the store, not restored by the desktop session.
    QCoreApplication::setAttribute(Qt::AA_DisableSessionManager, true);
    QApplication app(argc, argv);
    Dovra::AgentBase::debugAgent(argc, argv);
    SnoozeAgent agent(Dovra::ResourceBase::parseArguments(argc, argv));
    agent.initTheming();
    return Dovra::AgentBase::init(agent);
}
