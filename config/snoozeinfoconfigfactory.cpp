/*
 * Builds a new configuration page for each call of create(), handing the host's configuration,
 * parent widget and arguments on to it unchanged.
 */
#include "snoozeinfoconfigfactory.h"

#include "snoozeinfoconfigwidget.h"

SnoozeInfoConfigFactory::SnoozeInfoConfigFactory(QObject *parent)
    : Dovra::AgentConfigurationFactoryBase(parent)
{}

Dovra::AgentConfigurationBase *SnoozeInfoConfigFactory::create(const VSharedConfig::Ptr &config,
                                                               QWidget *parentWidget,
                                                               const QVariantList &args)
{
    return new SnoozeInfoConfigWidget(config, parentWidget, args);
}
