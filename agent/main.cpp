#include "snoozeagent.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // The agent is started by the store, not restored by the desktop session.
    QCoreApplication::setAttribute(Qt::AA_DisableSessionManager, true);
    // The agent shows no windows. Started with the session, before the desktop has told the
    // service manager where its display is, it must still come up rather than abort.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(LULL_VERSION));
    Dovra::AgentBase::debugAgent(argc, argv);
    SnoozeAgent agent(Dovra::ResourceBase::parseArguments(argc, argv));
    agent.initTheming();
    return Dovra::AgentBase::init(agent);
}
