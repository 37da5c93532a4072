#pragma once

// Configuration files of the desktop-framework layer.
//
//   VSharedConfig::Ptr config = VSharedConfig::openConfig("lullkeeperrc", VConfig::FullConfig,
//                                                         QStandardPaths::GenericConfigLocation);
//   VConfigGroup general = config->group("General");          // vconfiggroup.h
//   int n = general.readEntry("Number", 0);                    // QString, int, qint64, bool, QVariant
//   general.writeEntry("Number", n + 1, VConfigBase::Normal);  // QString, int, qint64, bool, QVariant
//   general.deleteEntry("old", VConfigBase::Normal);
//   config->deleteGroup("SnoozeItem 3", VConfigBase::Normal);
//   config->hasGroup(name); config->groupList();               // file order, new groups appended
//   bool written = config->sync();                            // lock, re-read, merge own changes, replace
//   config->reparseConfiguration();                           // see changes of other processes
//
// Classes: VConfigBase (vconfigbase.h: WriteConfigFlag Persistent/Normal), VConfig (this file:
// OpenFlag FullConfig), VSharedConfig (vsharedconfig.h: one object per file and process,
// handle VSharedConfig::Ptr), VConfigGroup (vconfiggroup.h), typed settings VCoreConfigSkeleton
// (vcoreconfigskeleton.h: ItemBool, ItemInt, ItemLongLong, ItemString) and VConfigSkeleton
// (vconfigskeleton.h).
//
// File format: UTF-8 text, "[Group]" headers and "key=value" lines. Backslash escapes (\\ \n \r \t
// \s \xHH \uHHHH and \[ \] \= \# \;) let any string through as value, key or group name. A key
// written "key[$i]=value" and a group written "[Group][$i]" are locked: this layer never changes
// them. Lines starting with # or ; are comments; lines that cannot be read are warned about once
// and written back unchanged.
//
// Objects are used from one thread (syncInBackground() writes on one of its own, and reports back
// to the caller's); processes share a file through the lock file and the merge.

#include <QStandardPaths>
#include <QString>
#include <functional>
#include <memory>

#include "vconfigbase.h"
#include "vconfiggroup.h"

class VConfigPrivate;

class VConfig : public VConfigBase
{
public:
    // The one mode: the named file is read and written, nothing else (no system-wide defaults
    // merged in). Callers pass it by name; its value is 3.
    enum OpenFlag {
        FullConfig = 0x03,
    };
    Q_DECLARE_FLAGS(OpenFlags, OpenFlag)

    // A relative name lives in the writable folder of the location; an absolute one is used as it
    // is; an empty one is the application name followed by "rc".
    explicit VConfig(const QString &fileName = QString(), OpenFlags mode = FullConfig,
                     QStandardPaths::StandardLocation location = QStandardPaths::GenericConfigLocation);
    // Writes pending changes.
    ~VConfig() override;

    static QString resolvePath(const QString &fileName, QStandardPaths::StandardLocation location);

    QString name() const;
    QString filePath() const;

    QStringList groupList() const override;
    bool hasGroup(const QString &group) const override;
    VConfigGroup group(const QString &group) const override;
    void deleteGroup(const QString &group, WriteConfigFlags flags = Normal) override;
    bool isGroupImmutable(const QString &group) const override;

    // Takes the lock file, re-reads the file, applies this process's own writes and deletions on
    // top and replaces the file atomically. A new file is readable and writable by its owner only.
    // On failure the old file stays whole, the changes stay pending and a warning is logged.
    bool sync() override;
    // Why the last sync() failed, for the user (the system's reason, or that the file could not be
    // read); empty when it wrote.
    QString errorString() const;
    // True while changes wait for sync().
    bool isDirty() const;
    // Forgets the changes that wait for sync() and shows the file as it is on disk again: for a
    // caller that could not write a change and must not let a later write carry it to disk.
    void discardChanges();

    // Reads the file again, so that changes made by another process become visible. Changes not
    // yet written are applied again on top, so nothing waiting for sync() is lost.
    void reparseConfiguration();

    // Writes the pending changes as sync() does, but on a thread of its own: the calling thread
    // waits neither for the disk nor for another process's lock. Changes made while a write runs
    // go into the next write together, so a burst of changes costs a few writes, not one each.
    // done(written) runs on context's thread (unless context is gone) once every change made
    // before the call is on disk, or could not be written: such changes stay pending, for a later
    // write or for revertGroup().
    void syncInBackground(QObject *context, std::function<void(bool written)> done);
    // True while a write of syncInBackground() runs or waits to run.
    bool isWriting() const;
    // Waits until every write asked for by syncInBackground() has ended (and its done has run):
    // for callers that must know, and for shutdown.
    void waitForWrites();
    // Forgets the pending changes of one group and shows it as it is on disk: for a caller whose
    // change could not be written, without touching what others changed meanwhile.
    void revertGroup(const QString &group);

private:
    friend class VConfigGroup;
    std::unique_ptr<VConfigPrivate> d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(VConfig::OpenFlags)
