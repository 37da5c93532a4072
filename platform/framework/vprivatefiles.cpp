/*
 * Creates owner-only folders and files and narrows the mode of existing ones, directly through
 * POSIX calls. The two creating functions set the mode twice, once in the creating call and once
 * by a change of mode, because the umask can only remove bits from the first. Failures come back
 * as false with a text built from errno, and the error pointer may be null.
 */
#include "vprivatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(const QString &what, const QString &path, int error)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, qt_error_string(error));
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

namespace VPrivateFiles {

bool makePath(const QString &folder, QString *error)
{
    // An absolute, cleaned path lets the walk below go up one parent at a time until it reaches
    // the root.
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Walk down from the deepest folder that exists, so that only what we make is made private.
    QStringList missing;
    QString existing = clean;
    struct stat st;
    while (::stat(QFile::encodeName(existing).constData(), &st) != 0) {
        // Only "does not exist" means that the folder is to be made; a refused permission or a
        // file in the middle of the path ends the call here.
        if (errno != ENOENT) {
            setError(error, errnoText(QStringLiteral("Cannot look at the folder"), existing, errno));
            return false;
        }
        // Prepending puts the parents first: with only /a present, /a/b/c gives [/a/b, /a/b/c],
        // the order in which mkdir() can succeed.
        missing.prepend(existing);
        const QString parent = QFileInfo(existing).path();
        // The root is its own parent, so without this the loop would not end.
        if (parent == existing)
            break;
        existing = parent;
    }
    // With nothing missing, st describes the requested path itself, which may be a file.
    if (missing.isEmpty() && !S_ISDIR(st.st_mode)) {
        setError(error, QStringLiteral("%1 is not a folder").arg(clean));
        return false;
    }
    for (const QString &dir : std::as_const(missing)) {
        const QByteArray name = QFile::encodeName(dir);
        if (::mkdir(name.constData(), 0700) != 0) {
            // Another process may have made it meanwhile; then it is theirs as it is.
            if (errno == EEXIST && ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
            setError(error, errnoText(QStringLiteral("Cannot create the folder"), dir, errno));
            return false;
        }
        // The umask may have taken the owner's own bits.
        if (::chmod(name.constData(), 0700) != 0) {
            setError(error, errnoText(QStringLiteral("Cannot set the mode of the folder"), dir, errno));
            return false;
        }
    }
    return true;
}

bool createFile(const QString &path, bool *created, QString *error)
{
    if (created)
        *created = false;
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL joins the test for existence and the creation in one step, so a file made by another
    // process in between is not opened as ours.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // A path that is already taken counts as success, with its mode untouched and created left
        // false.
        if (errno == EEXIST)
            return true;
        setError(error, errnoText(QStringLiteral("Cannot create the file"), path, errno));
        return false;
    }
    const bool ok = ::fchmod(fd, 0600) == 0;
    // close() and unlink() may overwrite errno before the message is built.
    const int savedErrno = errno;
    ::close(fd);
    // The new file is removed again, or the next call would take it for one that was already
    // there.
    if (!ok) {
        ::unlink(name.constData());
        setError(error, errnoText(QStringLiteral("Cannot set the mode of the file"), path, savedErrno));
        return false;
    }
    if (created)
        *created = true;
    return true;
}

QString ModeChange::toString() const
{
    // Four octal digits padded with zeros: the value 448 is shown as 0700.
    return QStringLiteral("%1 from %2 to %3")
        .arg(path)
        .arg(before, 4, 8, QLatin1Char('0'))
        .arg(after, 4, 8, QLatin1Char('0'));
}

// change must point to an object, as it is reset before anything else; it is filled in only after
// chmod() has succeeded.
bool restrictToOwner(const QString &path, ModeChange *change, QString *error)
{
    *change = {};
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        setError(error, errnoText(QStringLiteral("Cannot look at"), path, errno));
        return false;
    }
    // A link's own mode means nothing; what it points to is not ours to change.
    if (S_ISLNK(st.st_mode))
        return true;
    // The mask drops the file type and keeps the permission and special bits. Clearing the group's
    // and others' bits turns 0755 into 0700 and 0640 into 0600.
    const uint before = uint(st.st_mode) & 07777;
    const uint after = before & ~uint(S_IRWXG | S_IRWXO);
    if (after == before)
        return true;
    if (::chmod(name.constData(), mode_t(after)) != 0) {
        setError(error, errnoText(QStringLiteral("Cannot make owner-only"), path, errno));
        return false;
    }
    change->path = path;
    change->before = before;
    change->after = after;
    return true;
}

} // namespace VPrivateFiles
