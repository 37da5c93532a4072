#pragma once

#include <QString>

// Files that hold mail, or anything said about it, are readable by their owner only. These
// helpers give owner-only folders (0700) and files (0600) whatever the process's umask, and never
// touch the mode of a folder or file that was already there: that one is its owner's choice.
namespace VPrivateFiles {
// Creates the folder and every missing folder above it as 0700. True when it exists afterwards.
bool makePath(const QString &folder, QString *error = nullptr);

// Creates the file empty as 0600 unless it exists. created tells which of the two it was.
bool createFile(const QString &path, bool *created = nullptr, QString *error = nullptr);

// What restrictToOwner() changed: nothing when path is empty.
struct ModeChange
{
    QString path;
    uint before = 0;
    uint after = 0;
    // "PATH from 0755 to 0700"
    QString toString() const;
};

// Takes the group's and the others' permissions away from an existing file or folder; a path that
// does not exist, or is owner-only already, is left alone with an empty change.
bool restrictToOwner(const QString &path, ModeChange *change, QString *error = nullptr);
} // namespace VPrivateFiles
