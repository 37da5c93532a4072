#pragma once

// Inner state of VConfig, shared with VConfigGroup.

#include <QList>
#include <QSet>
#include <QString>

#include "vconfig.h"
#include "vconfigdocument.h"

class VConfigPrivate
{
public:
    // What tells one version of the file from another without reading it.
    struct FileIdentity
    {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 mtimeSec = 0;
        qint64 mtimeNsec = 0;
        bool operator==(const FileIdentity &o) const
        {
            return exists == o.exists &&
                   (!exists || (device == o.device && inode == o.inode && size == o.size &&
                                mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec));
        }
    };

    // One change of this process, replayed over a fresh read of the file before writing.
    struct Change
    {
        QString group;
        QString key;
        QString value;
        bool remove = false;
    };

    enum class ReadResult { Read, Missing, Failed };

    ReadResult readFile(VConfigDocument &into, FileIdentity &identity);
    static void apply(VConfigDocument &doc, const Change &change);
    // Reads the file, replays the pending changes over it and makes that the view.
    bool rebuildFromDisk();
    // The view may be taken as the file without reading it.
    bool viewIsCurrent() const;

    bool writeValue(const QString &group, const QString &key, const QString &value,
                    VConfigBase::WriteConfigFlags flags);
    void removeEntry(const QString &group, const QString &key, VConfigBase::WriteConfigFlags flags);
    void removeGroup(const QString &group, VConfigBase::WriteConfigFlags flags);
    // Reads an entry without decoding the rest of its group.
    bool entry(const QString &group, const QString &key, QString *value = nullptr,
               QByteArrayView *written = nullptr) const;
    bool isEntryImmutable(const QString &group, const QString &key) const;

    QString name;
    QString path;
    VConfig::OpenFlags mode;
    QStandardPaths::StandardLocation location;

    VConfigDocument doc;
    QList<Change> pending;
    // The view is `base` (the file as last read or written) with `pending` on top, unless
    // `volatileChanges` says that changes that are never written were made to it as well.
    FileIdentity base;
    bool baseKnown = false;
    // A file read within a clock tick of being changed could change again with nothing in its
    // identity to show it; such a read is not trusted for skipping the next one.
    bool baseSettled = false;
    bool volatileChanges = false;
    QSet<QByteArray> warnedLines;
};
