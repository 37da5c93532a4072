/*
 * Picks the agent configuration plug-ins out of a folder search by their interface identifier and
 * two metadata keys. agentOf() makes that decision, and the other functions build on it.
 */
#include "agentconfiglist.h"

#include "dovra/agentconfigurationfactorybase.h"

namespace AgentConfigList {

bool configures(const VPluginMetaData &data, const QString &agent)
{
    // agentOf() is empty for unrelated plug-ins, so without the first test an empty agent would
    // match them all.
    return !agent.isEmpty() && agentOf(data) == agent;
}

QString agentOf(const VPluginMetaData &data)
{
    // Read as JSON strings: a number or a list never names an agent.
    if (data.iid() != QLatin1String(DovraAgentConfigurationFactoryBase_iid) ||
        data.rawData().value(QLatin1String("X-Dovra-PluginType")) !=
            QJsonValue(QStringLiteral("AgentConfig"))) {
        return {};
    }
    const QJsonValue agent = data.rawData().value(QLatin1String("X-Dovra-AgentConfig-Type"));
    return agent.isString() ? agent.toString() : QString();
}

QList<VPluginMetaData> findPlugins(const QString &directory)
{
    return VPluginMetaData::findPlugins(directory,
                                        [](const VPluginMetaData &data) { return !agentOf(data).isEmpty(); });
}

VPluginMetaData findPlugin(const QString &agent, const QString &directory)
{
    if (agent.isEmpty()) {
        return {};
    }
    const QList<VPluginMetaData> found = VPluginMetaData::findPlugins(
        directory, [&agent](const VPluginMetaData &data) { return configures(data, agent); });
    // The search keeps folder order, so the first hit is from the earliest plug-in path.
    return found.isEmpty() ? VPluginMetaData() : found.first();
}

} // namespace AgentConfigList
