#include "agentconfiglist.h"

#include "agentconfigurationfactorybase.h"

namespace AgentConfigList {

bool configures(const VPluginMetaData &data, const QString &agent)
{
    // Compared as JSON strings: a number or a list never names an agent.
    return data.iid() == QLatin1String(DovraAgentConfigurationFactoryBase_iid) &&
           data.rawData().value(QLatin1String("X-Dovra-PluginType")) ==
               QJsonValue(QStringLiteral("AgentConfig")) &&
           data.rawData().value(QLatin1String("X-Dovra-AgentConfig-Type")) == QJsonValue(agent);
}

VPluginMetaData findPlugin(const QString &agent, const QString &directory)
{
    if (agent.isEmpty()) {
        return {};
    }
    const QList<VPluginMetaData> found = VPluginMetaData::findPlugins(
        directory, [&agent](const VPluginMetaData &data) { return configures(data, agent); });
    return found.isEmpty() ? VPluginMetaData() : found.first();
}

} // namespace AgentConfigList
