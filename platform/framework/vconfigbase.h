#pragma once

#include <QFlags>
#include <QString>
#include <QStringList>

class VConfigGroup;

// What every configuration object offers: named groups of key/value entries.
class VConfigBase
{
public:
    // How a change is made. Persistent changes are remembered as this process's own and written
    // by the next sync(), merged over whatever the file holds by then. A change made without
    // Persistent lives in memory only and is gone after the next re-read or write.
    enum WriteConfigFlag {
        Persistent = 0x01,
        Normal = Persistent, // the ordinary write
    };
    Q_DECLARE_FLAGS(WriteConfigFlags, WriteConfigFlag)

    virtual ~VConfigBase();

    // Names of the groups holding entries, in file order with new groups appended.
    virtual QStringList groupList() const = 0;
    // True when the group has at least one entry.
    virtual bool hasGroup(const QString &group) const = 0;
    // A handle on the group; the group comes into being with its first entry.
    virtual VConfigGroup group(const QString &group) const = 0;
    // Removes every entry of the group that is not locked. Nothing happens to a locked group.
    virtual void deleteGroup(const QString &group, WriteConfigFlags flags = Normal) = 0;
    virtual bool isGroupImmutable(const QString &group) const = 0;
    // Writes this process's changes to disk; false (and a logged warning) when that failed.
    virtual bool sync() = 0;

protected:
    VConfigBase() = default;
    VConfigBase(const VConfigBase &) = delete;
    VConfigBase &operator=(const VConfigBase &) = delete;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(VConfigBase::WriteConfigFlags)
