#pragma once

#include "framework/vpluginmetadata.h"

#include <QList>

// The settings modules the host can open: plug-ins whose factory serves "VCModule".
namespace VCModuleList {
// Plug-in folder below each plug-in path where settings modules are installed.
inline constexpr char subdirectory[] = "vcm";
// Where a module without "X-Vetra-Weight" is placed.
inline constexpr int defaultWeight = 100;

bool isSettingsModule(const VPluginMetaData &data);
// Ordered by weight, then by name in the user's language.
QList<VPluginMetaData> findModules(const QString &directory = QString::fromLatin1(subdirectory));
// The module known by this plug-in id, or an invalid one.
VPluginMetaData findModule(const QString &pluginId, const QList<VPluginMetaData> &modules);
} // namespace VCModuleList
