#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QPluginLoader;

// What a plug-in says about itself in its JSON metadata, read without loading the library.
// The descriptive keys live in the "VPlugin" object; other top-level keys (such as a weight)
// are reached through value().
class VPluginMetaData
{
public:
    VPluginMetaData();
    // Reads the metadata that Qt keeps in the library; the library is not loaded.
    explicit VPluginMetaData(const QPluginLoader &loader);
    explicit VPluginMetaData(const QString &pluginFile);
    // metaData is the plug-in's own object (the one holding "VPlugin"), as in its JSON file.
    VPluginMetaData(const QJsonObject &metaData, const QString &fileName);

    // True when a metadata object was found for the file.
    bool isValid() const;

    QString fileName() const { return m_fileName; }
    // The file's base name, which is the name hosts know the plug-in by.
    QString pluginId() const;
    // The Qt plug-in interface identifier and class name; empty when built from a bare object.
    QString iid() const { return m_iid; }
    QString className() const { return m_className; }

    // In the user's language where the metadata has a translation.
    QString name() const;
    QString description() const;
    QString iconName() const;
    QStringList serviceTypes() const;

    QJsonObject rawData() const { return m_metaData; }
    // A top-level key of the metadata, else a key of its "VPlugin" object.
    QJsonValue value(const QString &key) const;
    QString value(const QString &key, const QString &defaultValue) const;
    int value(const QString &key, int defaultValue) const;

    // Every plug-in with metadata below `directory` in each plug-in folder (see pluginPaths()),
    // or only in `directory` itself when it is absolute. A plug-in id found in an earlier folder
    // hides the same id further down the list.
    static QList<VPluginMetaData>
    findPlugins(const QString &directory, const std::function<bool(const VPluginMetaData &)> &filter = {});
    // QCoreApplication::libraryPaths(), with the plug-in folder of the program's own prefix (the
    // build's when it runs from the build) put just before Qt's own plug-in folder.
    static QStringList pluginPaths();

    bool operator==(const VPluginMetaData &other) const;
    bool operator!=(const VPluginMetaData &other) const { return !(*this == other); }

private:
    QString translatedValue(const QString &key) const;
    void readLoaderData(const QJsonObject &loaderData);

    QJsonObject m_metaData;
    QString m_fileName;
    QString m_iid;
    QString m_className;
};
