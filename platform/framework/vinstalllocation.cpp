/*
 * Finds installed files relative to the running executable. dataDir() and pluginDir() append
 * build-time paths to prefix(), and dataDirs() merges the data folder with the user's and the
 * system's, in the order that locate() and locateAllDirs() search.
 */
#include "vinstalllocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

namespace VInstallLocation {

QString prefix()
{
    // applicationDirPath() needs the application object. The empty result passes through
    // dataDir(), and dataDirs() then skips it.
    if (!QCoreApplication::instance()) {
        return {};
    }
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/" LULL_BINDIR_TO_PREFIX));
}

QString dataDir()
{
    const QString root = prefix();
    return root.isEmpty() ? root : root + QStringLiteral("/" LULL_RELATIVE_DATADIR);
}

QString pluginDir()
{
    const QString root = prefix();
    return root.isEmpty() ? root : root + QStringLiteral("/" LULL_RELATIVE_PLUGINDIR);
}

QStringList dataDirs()
{
    QStringList dirs{QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), dataDir()};
    // The standard locations include the writable folder again; the loop below keeps the first
    // occurrence, so the program's own folder stays ahead of the system ones.
    dirs << QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    QStringList unique;
    QSet<QString> seen;
    for (const QString &dir : std::as_const(dirs)) {
        if (dir.isEmpty()) {
            continue;
        }
        const QString clean = QDir::cleanPath(dir);
        if (!seen.contains(clean)) {
            seen.insert(clean);
            unique << clean;
        }
    }
    return unique;
}

QString locate(const QString &relative)
{
    const QStringList dirs = dataDirs();
    for (const QString &dir : dirs) {
        const QString path = dir + QLatin1Char('/') + relative;
        if (QFileInfo::exists(path)) {
            // The first match wins, so a user's copy hides the program's own.
            return path;
        }
    }
    return {};
}

QStringList locateAllDirs(const QString &relative)
{
    QStringList found;
    const QStringList dirs = dataDirs();
    for (const QString &dir : dirs) {
        const QString path = dir + QLatin1Char('/') + relative;
        if (QFileInfo(path).isDir()) {
            found << path;
        }
    }
    return found;
}

} // namespace VInstallLocation
