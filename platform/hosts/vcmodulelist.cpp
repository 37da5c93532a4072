/*
 * Finds the plug-ins that are settings modules, sorts them for display and looks one up by id.
 * findModule() searches only the list it is handed, so callers run findModules() first.
 */
#include "vcmodulelist.h"

#include <algorithm>

namespace VCModuleList {

bool isSettingsModule(const VPluginMetaData &data)
{
    return data.iid() == QLatin1String("org.vetra.VPluginFactory") &&
           data.serviceTypes().contains(QLatin1String("VCModule"));
}

QList<VPluginMetaData> findModules(const QString &directory)
{
    QList<VPluginMetaData> modules = VPluginMetaData::findPlugins(directory, isSettingsModule);
    // A module of weight 50 comes before one without a weight, which counts as 100. Equal weight
    // and name keep the order findPlugins() gave.
    std::stable_sort(modules.begin(), modules.end(), [](const VPluginMetaData &a, const VPluginMetaData &b) {
        const int weightA = a.value(QStringLiteral("X-Vetra-Weight"), defaultWeight);
        const int weightB = b.value(QStringLiteral("X-Vetra-Weight"), defaultWeight);
        if (weightA != weightB) {
            return weightA < weightB;
        }
        return a.name().localeAwareCompare(b.name()) < 0;
    });
    return modules;
}

VPluginMetaData findModule(const QString &pluginId, const QList<VPluginMetaData> &modules)
{
    // When two modules share an id, the first in list order wins.
    for (const VPluginMetaData &data : modules) {
        if (data.pluginId() == pluginId) {
            return data;
        }
    }
    return {};
}

} // namespace VCModuleList
