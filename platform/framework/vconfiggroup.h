#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "vconfigbase.h"

class VConfig;

// A light handle on one group of a configuration object. It looks its group up on every call, so
// it stays valid across re-reads; it must not outlive the configuration object it came from.
class VConfigGroup
{
public:
    VConfigGroup() = default;
    VConfigGroup(const VConfigBase *config, const QString &name);

    QString name() const { return m_name; }
    bool isValid() const { return m_config != nullptr; }
    VConfig *config() const { return m_config; }
    // True when the group has at least one entry.
    bool exists() const;

    QStringList keyList() const;
    QMap<QString, QString> entryMap() const;
    bool hasKey(const QString &key) const;

    // The stored value, or the default when the key is missing or does not parse as the type.
    QString readEntry(const QString &key, const QString &defaultValue) const;
    QString readEntry(const QString &key, const char *defaultValue) const;
    int readEntry(const QString &key, int defaultValue) const;
    qint64 readEntry(const QString &key, qint64 defaultValue) const;
    bool readEntry(const QString &key, bool defaultValue) const;
    double readEntry(const QString &key, double defaultValue) const;
    // Converted to the default's type when it has one (int, qlonglong, bool, ...), else a string.
    QVariant readEntry(const QString &key, const QVariant &defaultValue) const;

    // Writing the value already held changes nothing. A locked key or group is left alone; the
    // result says whether the value now held is the one asked for.
    bool writeEntry(const QString &key, const QString &value,
                    VConfigBase::WriteConfigFlags flags = VConfigBase::Normal);
    bool writeEntry(const QString &key, const char *value,
                    VConfigBase::WriteConfigFlags flags = VConfigBase::Normal);
    bool writeEntry(const QString &key, int value, VConfigBase::WriteConfigFlags flags = VConfigBase::Normal);
    bool writeEntry(const QString &key, qint64 value,
                    VConfigBase::WriteConfigFlags flags = VConfigBase::Normal);
    bool writeEntry(const QString &key, bool value,
                    VConfigBase::WriteConfigFlags flags = VConfigBase::Normal);
    bool writeEntry(const QString &key, double value,
                    VConfigBase::WriteConfigFlags flags = VConfigBase::Normal);
    // Integers (int, qlonglong, unsigned), bool, double, strings and anything that converts to a string.
    bool writeEntry(const QString &key, const QVariant &value,
                    VConfigBase::WriteConfigFlags flags = VConfigBase::Normal);

    void deleteEntry(const QString &key, VConfigBase::WriteConfigFlags flags = VConfigBase::Normal);
    void deleteGroup(VConfigBase::WriteConfigFlags flags = VConfigBase::Normal);

    bool isImmutable() const;
    bool isEntryImmutable(const QString &key) const;

    // Writes the whole configuration to disk (see VConfig::sync()).
    bool sync();

private:
    VConfig *m_config = nullptr;
    QString m_name;
};
