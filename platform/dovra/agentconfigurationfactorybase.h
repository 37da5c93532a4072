#pragma once

#include <QObject>
#include <QVariantList>

#include "framework/vsharedconfig.h"

class QWidget;

namespace Dovra {

class AgentConfigurationBase;

// The plug-in object of an agent's configuration plug-in. The host finds it by the interface
// identifier below and the metadata keys "X-Dovra-AgentConfig-Type", "X-Dovra-Library" and
// "X-Dovra-PluginType"; it is constructed without a parent.
class AgentConfigurationFactoryBase : public QObject
{
    Q_OBJECT
public:
    explicit AgentConfigurationFactoryBase(QObject *parent = nullptr);
    ~AgentConfigurationFactoryBase() override;

    // Returns a new page; the caller owns it.
    virtual AgentConfigurationBase *create(const VSharedConfig::Ptr &config, QWidget *parentWidget,
                                           const QVariantList &args) = 0;
};

} // namespace Dovra

#define DovraAgentConfigurationFactoryBase_iid "org.freedesktop.Dovra.AgentConfig"
Q_DECLARE_INTERFACE(Dovra::AgentConfigurationFactoryBase, DovraAgentConfigurationFactoryBase_iid)
