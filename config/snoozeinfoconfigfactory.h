#pragma once

#include "dovra/agentconfigurationfactorybase.h"

// The plug-in object of lullpanel: makes the configuration page of the agent "lullkeeper".
class SnoozeInfoConfigFactory : public Dovra::AgentConfigurationFactoryBase
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID DovraAgentConfigurationFactoryBase_iid FILE "lullpanel.json")
    Q_INTERFACES(Dovra::AgentConfigurationFactoryBase)
public:
    explicit SnoozeInfoConfigFactory(QObject *parent = nullptr);

    Dovra::AgentConfigurationBase *create(const VSharedConfig::Ptr &config, QWidget *parentWidget,
                                          const QVariantList &args) override;
};
