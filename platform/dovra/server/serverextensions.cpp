#include "server.h"

#include "agentmanager.h"
#include "resourceservice.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(dovraResourceLog)

void installServerExtensions(Server &server)
{
    AgentManager *manager = nullptr;
    if (server.options().agents) {
        manager = new AgentManager(&server);
        // Agents talk to the server as soon as they run, so they start once it can answer.
        QObject::connect(
            &server, &Server::ready, manager, [manager] { manager->start(); }, Qt::QueuedConnection);
        // Stopped while the event loop still runs, before the server lets its name go.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, manager, &AgentManager::stopAll);
    }
    auto *resources =
        new ResourceService(server.storage(), server.store(), manager, server.connection(), &server);
    if (!resources->registerObject())
        qCWarning(dovraResourceLog) << "cannot export the resource interface";
}
