/*
 * Reads the JSON that Qt stores inside a plug-in library, answers questions about it, and searches
 * the plug-in folders for such libraries. A search takes its folders from pluginPaths(), unless it
 * is given an absolute one, turns each library file into an object and keeps those that pass the
 * filter. The constructors that read a file go through readLoaderData(), which empties the file
 * name when there is no interface identifier; isValid() rests on that name alone. Names and
 * descriptions come from the "VPlugin" object, while value() looks at the top level first.
 */
#include "vpluginmetadata.h"

#include "vinstalllocation.h"
#include "vlanguages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLibrary>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QSet>

namespace {
const QString pluginKey = QStringLiteral("VPlugin");

} // namespace

VPluginMetaData::VPluginMetaData() = default;

VPluginMetaData::VPluginMetaData(const QPluginLoader &loader)
    : m_fileName(loader.fileName())
{
    readLoaderData(loader.metaData());
}

VPluginMetaData::VPluginMetaData(const QString &pluginFile)
{
    const QPluginLoader loader(pluginFile);
    // The loader's file name is empty when it found no such file; the name as given then stands in
    // until readLoaderData() has looked at the metadata.
    m_fileName = loader.fileName().isEmpty() ? pluginFile : loader.fileName();
    readLoaderData(loader.metaData());
}

// Nothing is checked here: the object counts as valid as soon as fileName is not empty, whatever
// metaData holds.
VPluginMetaData::VPluginMetaData(const QJsonObject &metaData, const QString &fileName)
    : m_metaData(metaData)
    , m_fileName(fileName)
{}

void VPluginMetaData::readLoaderData(const QJsonObject &loaderData)
{
    m_iid = loaderData.value(QLatin1String("IID")).toString();
    m_className = loaderData.value(QLatin1String("className")).toString();
    m_metaData = loaderData.value(QLatin1String("MetaData")).toObject();
    // Without an interface identifier the file is no Qt plug-in at all.
    if (m_iid.isEmpty()) {
        m_fileName.clear();
        m_metaData = {};
    }
}

bool VPluginMetaData::isValid() const
{
    return !m_fileName.isEmpty();
}

QString VPluginMetaData::pluginId() const
{
    // Only the last suffix is cut, so "/x/mail.view.so" gives "mail.view".
    return m_fileName.isEmpty() ? QString() : QFileInfo(m_fileName).completeBaseName();
}

QString VPluginMetaData::name() const
{
    return translatedValue(QStringLiteral("Name"));
}

QString VPluginMetaData::description() const
{
    return translatedValue(QStringLiteral("Description"));
}

QString VPluginMetaData::iconName() const
{
    return m_metaData.value(pluginKey).toObject().value(QLatin1String("Icon")).toString();
}

QStringList VPluginMetaData::serviceTypes() const
{
    const QJsonValue types = m_metaData.value(pluginKey).toObject().value(QLatin1String("ServiceTypes"));
    // A lone string is taken as a list of one.
    if (types.isString()) {
        return {types.toString()};
    }
    // Entries that are not strings are skipped, and a missing key reads as an empty array, so the
    // result is then an empty list.
    QStringList result;
    const QJsonArray array = types.toArray();
    for (const QJsonValue &type : array) {
        if (type.isString()) {
            result << type.toString();
        }
    }
    return result;
}

QJsonValue VPluginMetaData::value(const QString &key) const
{
    const QJsonValue topLevel = m_metaData.value(key);
    // A top-level key wins even when its value is null or of another type than expected; only an
    // absent one falls through to "VPlugin".
    if (!topLevel.isUndefined()) {
        return topLevel;
    }
    return m_metaData.value(pluginKey).toObject().value(key);
}

QString VPluginMetaData::value(const QString &key, const QString &defaultValue) const
{
    const QJsonValue found = value(key);
    return found.isString() ? found.toString() : defaultValue;
}

int VPluginMetaData::value(const QString &key, int defaultValue) const
{
    const QJsonValue found = value(key);
    if (found.isDouble()) {
        // A number with a fraction gives the default: 2.5 with a default of 7 yields 7.
        return found.toInt(defaultValue);
    }
    // Hand-written metadata sometimes quotes numbers.
    if (found.isString()) {
        bool ok = false;
        // The whole string has to be a number: "12" gives 12, but "12px" gives the default.
        const int number = found.toString().toInt(&ok);
        return ok ? number : defaultValue;
    }
    return defaultValue;
}

// Tries keys of the form "Name[fr]" in the order of the user's languages, then the plain key. With
// the languages de and fr and only "Name[fr]" present, the French text is returned.
QString VPluginMetaData::translatedValue(const QString &key) const
{
    const QJsonObject plugin = m_metaData.value(pluginKey).toObject();
    const QStringList languages = VLanguages::userLanguages();
    for (const QString &language : languages) {
        const QJsonValue translated = plugin.value(key + QLatin1Char('[') + language + QLatin1Char(']'));
        // An empty translation counts as none, so the next language still gets its turn.
        if (translated.isString() && !translated.toString().isEmpty()) {
            return translated.toString();
        }
    }
    return plugin.value(key).toString();
}

QStringList VPluginMetaData::pluginPaths()
{
    QStringList ours;
    const QString own = VInstallLocation::pluginDir();
    if (!own.isEmpty()) {
        ours << own;
    }
    // Ours go after the folders of QT_PLUGIN_PATH but before Qt's own plug-in folder, so that a
    // build is not shadowed by an older installed copy that happens to live there.
    QStringList paths = QCoreApplication::libraryPaths();
    const QString qtPlugins = QDir::cleanPath(QLibraryInfo::path(QLibraryInfo::PluginsPath));
    // When Qt's folder is not in the list, this stays at the end and ours is appended. For [A, Qt,
    // B] it becomes 1, which gives [A, ours, Qt, B].
    qsizetype at = paths.size();
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (QDir::cleanPath(paths.at(i)) == qtPlugins) {
            at = i;
            break;
        }
    }
    for (const QString &path : std::as_const(ours)) {
        paths.insert(at++, path);
    }
    QStringList unique;
    QSet<QString> seen;
    for (const QString &path : std::as_const(paths)) {
        // Comparing cleaned paths makes "/p/" and "/p" one folder. The first occurrence keeps its
        // place, so our folder stays where it was if it already stood earlier in the list.
        const QString clean = QDir::cleanPath(path);
        if (!seen.contains(clean)) {
            seen.insert(clean);
            unique << clean;
        }
    }
    return unique;
}

QList<VPluginMetaData>
VPluginMetaData::findPlugins(const QString &directory,
                             const std::function<bool(const VPluginMetaData &)> &filter)
{
    QStringList folders;
    if (QDir::isAbsolutePath(directory)) {
        folders << directory;
    } else {
        const QStringList paths = pluginPaths();
        for (const QString &path : paths) {
            folders << path + QLatin1Char('/') + directory;
        }
    }

    QList<VPluginMetaData> found;
    QSet<QString> seenIds;
    for (const QString &folder : std::as_const(folders)) {
        // The order by name settles which of two files with the same id in one folder is met
        // first. A folder that does not exist gives no entries.
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo &entry : entries) {
            // Judged by the file name alone, before the file is opened for its metadata.
            if (!QLibrary::isLibrary(entry.fileName())) {
                continue;
            }
            const VPluginMetaData data(entry.absoluteFilePath());
            // An invalid file does not claim its id, so a valid plug-in of that id in a later
            // folder can still be found.
            if (!data.isValid() || seenIds.contains(data.pluginId())) {
                continue;
            }
            // Marked before filtering, so that an older copy of a rejected plug-in does not stand in.
            seenIds.insert(data.pluginId());
            if (!filter || filter(data)) {
                found << data;
            }
        }
    }
    return found;
}

bool VPluginMetaData::operator==(const VPluginMetaData &other) const
{
    return m_fileName == other.m_fileName && m_metaData == other.m_metaData && m_iid == other.m_iid &&
           m_className == other.m_className;
}
