#include "server.h"

#include "agentmanager.h"
#include "dovraserver_debug.h"
#include "resourceservice.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

void installServerExtensions(Server &server)
{
    AgentManager *manager = nullptr;
    if (server.options().agents) {
        manager = new AgentManager(&server);
        manager->setServerService(server.connection().baseService());
        // Started at once, before the loop handles a call: an agent left running by a store that
        // went away registers as soon as this store has its name, and is then told to leave only
        // if this store's own instance is already there to take over.
        QObject::connect(&server, &Server::ready, manager, [manager] { manager->start(); });
        // Stopped while the event loop still runs, before the server lets its name go.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, manager, &AgentManager::stopAll);
    }
    auto *resources =
        new ResourceService(server.storage(), server.store(), manager, server.connection(), &server);
    if (!resources->registerObject())
        qCWarning(dovraResourceLog) << "cannot export the resource interface";
}
