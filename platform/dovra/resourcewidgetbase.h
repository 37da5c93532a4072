#pragma once

#include "resourcebase.h"

#include <QApplication>

#include <memory>

namespace Dovra {

// A resource that may show widgets: its process runs a QApplication.
class ResourceWidgetBase : public ResourceBase
{
    Q_OBJECT
public:
    explicit ResourceWidgetBase(const QString &id);
    ~ResourceWidgetBase() override;

    // Makes the agent's windows and icons follow the desktop: a fallback icon theme when none is
    // configured, and the agent's name as the application's display name.
    void initTheming();

    using AgentBase::init;

    // Builds a QApplication and the agent T from the command line, then runs it.
    template<typename T> static int init(int &argc, char **argv)
    {
        QCoreApplication::setAttribute(Qt::AA_DisableSessionManager, true);
        std::unique_ptr<QApplication> app;
        if (!QCoreApplication::instance())
            app = std::make_unique<QApplication>(argc, argv);
        debugAgent(argc, argv);
        T agent(parseArguments(argc, argv));
        agent.initTheming();
        return AgentBase::init(agent);
    }
};

} // namespace Dovra
