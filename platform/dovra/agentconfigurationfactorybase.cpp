/*
 * Defines the constructor and destructor of the factory interface; creating pages is left to the
 * subclass.
 */
#include "agentconfigurationfactorybase.h"

namespace Dovra {

AgentConfigurationFactoryBase::AgentConfigurationFactoryBase(QObject *parent)
    : QObject(parent)
{}

AgentConfigurationFactoryBase::~AgentConfigurationFactoryBase() = default;

} // namespace Dovra
