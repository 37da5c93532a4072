#pragma once

#include "framework/vpluginmetadata.h"

#include <QString>

// The configuration plug-ins of storage agents, found by their metadata without loading them.
namespace AgentConfigList {
// Plug-in folder below each plug-in path where agent configuration plug-ins are installed.
inline constexpr char subdirectory[] = "dovra_config";

// True when the plug-in is a configuration page for `agent`.
bool configures(const VPluginMetaData &data, const QString &agent);
// The first plug-in for `agent` in the order of VPluginMetaData::pluginPaths(), or an invalid one.
// An absolute `directory` is searched alone.
VPluginMetaData findPlugin(const QString &agent,
                           const QString &directory = QString::fromLatin1(subdirectory));
// Every agent configuration plug-in, in the order of VPluginMetaData::pluginPaths().
QList<VPluginMetaData> findPlugins(const QString &directory = QString::fromLatin1(subdirectory));
// The agent a configuration plug-in is for, or an empty string when it is none.
QString agentOf(const VPluginMetaData &data);
} // namespace AgentConfigList
