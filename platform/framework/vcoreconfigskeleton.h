#pragma once

#include <functional>

#include <QList>
#include <QObject>
#include <QString>

#include "vconfigskeletonitem.h"
#include "vsharedconfig.h"

// Typed settings over a shared configuration file. Items are declared with the group of
// setCurrentGroup(), handed over with addItem() (the skeleton owns them), filled by read() and
// written by save(), which writes only the items this process changed, so that a key edited by
// hand meanwhile is not undone.
class VCoreConfigSkeleton : public QObject
{
    Q_OBJECT
public:
    template<typename T> class ItemOf : public VConfigSkeletonGenericItem<T>
    {
    public:
        ItemOf(const QString &group, const QString &key, T &reference, T defaultValue)
            : VConfigSkeletonGenericItem<T>(group, key, reference, defaultValue)
        {}
        void readConfig(VConfig *config) override;
        void writeConfig(VConfig *config) override;
    };

    class ItemBool : public ItemOf<bool>
    {
    public:
        ItemBool(const QString &group, const QString &key, bool &reference, bool defaultValue = true)
            : ItemOf<bool>(group, key, reference, defaultValue)
        {}
    };
    class ItemInt : public ItemOf<int>
    {
    public:
        ItemInt(const QString &group, const QString &key, int &reference, int defaultValue = 0)
            : ItemOf<int>(group, key, reference, defaultValue)
        {}
    };
    class ItemLongLong : public ItemOf<qint64>
    {
    public:
        ItemLongLong(const QString &group, const QString &key, qint64 &reference, qint64 defaultValue = 0)
            : ItemOf<qint64>(group, key, reference, defaultValue)
        {}
    };
    class ItemString : public ItemOf<QString>
    {
    public:
        ItemString(const QString &group, const QString &key, QString &reference,
                   const QString &defaultValue = QString())
            : ItemOf<QString>(group, key, reference, defaultValue)
        {}
    };

    // The shared configuration of that file (see VSharedConfig::openConfig).
    explicit VCoreConfigSkeleton(const QString &configName = QString(), QObject *parent = nullptr);
    explicit VCoreConfigSkeleton(VSharedConfig::Ptr config, QObject *parent = nullptr);
    ~VCoreConfigSkeleton() override;

    void setCurrentGroup(const QString &group);
    QString currentGroup() const;

    // Takes ownership. The name defaults to the key.
    void addItem(VConfigSkeletonItem *item, const QString &name = QString());
    VConfigSkeletonItem *findItem(const QString &name) const;
    QList<VConfigSkeletonItem *> items() const;

    // True when the item's key or group is locked in the configuration; false for unknown names.
    bool isImmutable(const QString &name) const;

    // Fills every field from the configuration as it stands in memory; defaults for missing keys.
    void read();
    // Re-reads the file from disk, then read().
    void load();
    // Writes the items changed by this process, then writes the file to disk; the result is sync()'s.
    bool save();
    // The same without waiting for the disk: the file is written on a thread of its own
    // (VConfig::syncInBackground) and done(written), when given, runs on context's thread after.
    void saveInBackground(QObject *context = nullptr, std::function<void(bool written)> done = {});
    // Sets every field to its default (in memory; save() writes them).
    void setDefaults();

    VSharedConfig::Ptr sharedConfig() const;
    VConfig *config() const;

Q_SIGNALS:
    void configChanged();

private:
    VSharedConfig::Ptr m_config;
    QString m_currentGroup;
    QList<VConfigSkeletonItem *> m_items;
};
