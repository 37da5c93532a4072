#pragma once

#include <QString>
#include <QStringList>

// Where the running program's own files are: below the prefix it was installed under, found from
// the program's location, so that a tree stays usable wherever it is installed or unpacked. A build
// folder has the same layout (bin/, share/, the plug-in folder), so a program run from the build
// finds the build's files the same way.
namespace VInstallLocation {
// The folder the program was installed under (the parent of its bin/), or an empty string before
// the application object exists.
QString prefix();
// prefix()'s data folder ("share") and plug-in folder; empty when prefix() is.
QString dataDir();
QString pluginDir();

// The data folders to search, most wanted first: the user's own data folder, the program's own
// data folder, then the XDG data folders. Cleaned and without repeats.
QStringList dataDirs();
// The first file (or folder) `relative` below dataDirs(), or an empty string.
QString locate(const QString &relative);
// Every existing folder `relative` below dataDirs(), in their order.
QStringList locateAllDirs(const QString &relative);
} // namespace VInstallLocation
