/*
 * Finds mail folders on disk, translates between the flag letters in file names and the store's
 * flags, and writes new messages into folders. parseName() splits a file name for messageKey(),
 * and nameWithFlags() joins such parts again; the flag conversions all follow the Letters table.
 * discover() reports the layout it found, and folderDir() needs that layout to turn a folder path
 * into a directory. The only state that changes between calls is the counter in newUniqueName().
 */
#include "maildirfiles.h"

#include "dovra/messageflags.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace MaildirFiles {

namespace {

struct Letter
{
    char letter;
    const char *flag;
};
// In ASCII order, as names carry them.
constexpr Letter Letters[] = {{'D', Dovra::MessageFlags::Draft},
                              {'F', Dovra::MessageFlags::Flagged},
                              {'R', Dovra::MessageFlags::Answered},
                              {'S', Dovra::MessageFlags::Seen},
                              {'T', Dovra::MessageFlags::Deleted}};

bool isStandard(QChar c)
{
    return std::any_of(std::begin(Letters), std::end(Letters),
                       [c](const Letter &l) { return c == QLatin1Char(l.letter); });
}

QString sorted(QString s)
{
    std::sort(s.begin(), s.end());
    return s;
}

bool isDir(const QString &path)
{
    // lstat() looks at a link itself, so a symbolic link to a directory does not count as one. A
    // missing path gives false too.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QStringList subdirs(const QString &dir)
{
    // No symbolic links: a link out of the tree must not make its target part of the mailbox.
    QStringList names =
        QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    return names;
}

void addNested(const QString &dir, const QString &prefix, QList<Folder> *out, int depth)
{
    // Bounds the recursion: discover() starts at 0, so directories nested deeper than this are
    // left out.
    if (depth > 64)
        return;
    for (const QString &name : subdirs(dir)) {
        // The first three hold a folder's messages and are not folders themselves.
        if (name == QLatin1String("cur") || name == QLatin1String("new") || name == QLatin1String("tmp") ||
            name.startsWith(QLatin1Char('.')))
            continue;
        const QString sub = dir + QLatin1Char('/') + name;
        const QString path = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
        const bool mail = isMaildir(sub);
        // The list growing past this size means that something below has mail. If only work/2026
        // is a maildir, work/2026 is added first and then work, with an empty directory.
        const int before = int(out->size());
        addNested(sub, path, out, depth + 1);
        // A folder without mail of its own counts only as the parent of folders that have some.
        if (mail || out->size() > before)
            out->append(Folder{path, mail ? sub : QString()});
    }
}

} // namespace

// "12.host:2,FS" gives unique "12.host" and info "FS". Without a marker the whole name is unique
// and hasInfo keeps the value Name gives it, which tells "no info" from "info without letters".
Name parseName(const QString &fileName)
{
    Name n;
    qsizetype at = fileName.lastIndexOf(QLatin1String(":2,"));
    if (at < 0)
        at = fileName.lastIndexOf(QLatin1String("!2,")); // where ":" cannot be in a file name
    if (at < 0) {
        n.unique = fileName;
        return n;
    }
    n.unique = fileName.left(at);
    n.hasInfo = true;
    n.info = fileName.mid(at + 3);
    return n;
}

// Gives a key that stays the same when flags or the U= number change: "1.host,U=12:2,S" and
// "1.host,U=15:2," both give "1.host". The lookahead leaves the next comma in place, so
// "a,U=5,S=10" becomes "a,S=10".
QString messageKey(const QString &fileName)
{
    QString unique = parseName(fileName).unique;
    static const QRegularExpression uid(QStringLiteral(",U=[0-9]+(?=,|$)"));
    unique.remove(uid);
    return unique;
}

QString standardFlags(const QString &info)
{
    // Unknown letters and repeats are dropped: "SXFS" gives "FS".
    QString out;
    for (const QChar c : info) {
        if (isStandard(c) && !out.contains(c))
            out.append(c);
    }
    return sorted(out);
}

// The given flags replace the standard letters, while letters outside the table are carried over
// from the old name: info "Sa" with flags "F" becomes "Fa".
QString nameWithFlags(const Name &name, const QString &flags)
{
    QString info = flags;
    for (const QChar c : name.info) {
        if (!isStandard(c) && !info.contains(c))
            info.append(c);
    }
    return name.unique + QLatin1String(":2,") + sorted(info);
}

QList<QByteArray> storeFlags(const QString &letters)
{
    QList<QByteArray> out;
    for (const Letter &l : Letters) {
        if (letters.contains(QLatin1Char(l.letter)))
            out.append(QByteArray(l.flag));
    }
    return out;
}

QString lettersOf(const QList<QByteArray> &flags)
{
    QString out;
    // Walking the table and not the flags gives letters in ASCII order without repeats, whatever
    // the order of the flags.
    for (const Letter &l : Letters) {
        if (flags.contains(QByteArray(l.flag)))
            out.append(QLatin1Char(l.letter));
    }
    return out;
}

bool hasLetter(const QByteArray &storeFlag)
{
    return std::any_of(std::begin(Letters), std::end(Letters),
                       [&storeFlag](const Letter &l) { return storeFlag == l.flag; });
}

bool isMaildir(const QString &dir)
{
    return isDir(dir + QLatin1String("/cur")) && isDir(dir + QLatin1String("/new"));
}

QList<Folder> discover(const QString &root, Layout *layout)
{
    QList<Folder> out;
    const QStringList names = subdirs(root);
    // One dot directory that is a maildir decides the layout for the whole root; directories
    // without a leading dot are then not reported.
    const bool plusPlus = std::any_of(names.cbegin(), names.cend(), [&root](const QString &n) {
        return n.size() > 1 && n.startsWith(QLatin1Char('.')) && n != QLatin1String("..") &&
               isMaildir(root + QLatin1Char('/') + n);
    });
    *layout = plusPlus ? Layout::MaildirPlusPlus : Layout::Nested;
    if (isMaildir(root))
        out.append(Folder{QStringLiteral("INBOX"), root});
    if (plusPlus) {
        QStringList paths;
        for (const QString &n : names) {
            if (n.size() < 2 || !n.startsWith(QLatin1Char('.')) || !isMaildir(root + QLatin1Char('/') + n))
                continue;
            // ".Archive.2026" becomes "Archive/2026". A name made only of dots leaves no path and
            // is skipped.
            const QString path = n.mid(1).split(QLatin1Char('.'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
            if (path.isEmpty())
                continue;
            out.append(Folder{path, root + QLatin1Char('/') + n});
            paths.append(path);
        }
        // ".Archive.2026" without ".Archive": the parent is there only as a collection.
        for (const QString &p : std::as_const(paths)) {
            QStringList parts = p.split(QLatin1Char('/'));
            while (parts.size() > 1) {
                parts.removeLast();
                const QString parent = parts.join(QLatin1Char('/'));
                // Searches all folders found so far, so a parent with mail of its own, or shared
                // by several children, is not added twice.
                if (!std::any_of(out.cbegin(), out.cend(),
                                 [&parent](const Folder &f) { return f.path == parent; }))
                    out.append(Folder{parent, QString()});
            }
        }
    } else {
        QList<Folder> nested;
        addNested(root, QString(), &nested, 0);
        for (const Folder &f : std::as_const(nested)) {
            // mbsync puts the inbox beside the other folders when told to; the root's own wins.
            if (f.path == QLatin1String("INBOX") && !out.isEmpty() && out.first().path == f.path)
                continue;
            out.append(f);
        }
    }
    // A parent's path is the beginning of its children's paths, so sorting puts parents first.
    std::sort(out.begin(), out.end(), [](const Folder &a, const Folder &b) { return a.path < b.path; });
    return out;
}

// "Archive/2026" becomes ".Archive.2026" or "Archive/2026" under the root, depending on the
// layout; INBOX is the root itself in both.
QString folderDir(const QString &root, Layout layout, const QString &path)
{
    if (path == QLatin1String("INBOX"))
        return root;
    if (layout == Layout::MaildirPlusPlus)
        return root + QLatin1String("/.") + QString(path).replace(QLatin1Char('/'), QLatin1Char('.'));
    return root + QLatin1Char('/') + path;
}

bool makeFolder(const QString &dir, QString *error)
{
    // The empty entry makes the folder itself and must come first, since the others go inside it.
    // Its parent must already exist, as mkdir() makes one level only.
    for (const char *sub : {"", "/cur", "/new", "/tmp"}) {
        const QString path = dir + QLatin1String(sub);
        // EEXIST is accepted, so a call can complete a folder that was only partly made.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
            *error = QStringLiteral("cannot make %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
    }
    return true;
}

QString newUniqueName()
{
    // Separates names made within the same microsecond; the process number and host name separate
    // those made elsewhere.
    static QAtomicInteger<quint64> counter;
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    const qint64 us = qint64(tv.tv_sec) * 1000000 + tv.tv_usec;
    QString host = QSysInfo::machineHostName();
    // A slash would split the path, and a colon could be taken for the start of the info part.
    host.replace(QLatin1Char('/'), QLatin1String("\\057")).replace(QLatin1Char(':'), QLatin1String("\\072"));
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    // The host is filled in last, so a percent sign in it cannot be taken for a placeholder of a
    // later arg().
    return QStringLiteral("%1.M%2P%3Q%4.%5")
        .arg(us / 1000000)
        .arg(us % 1000000)
        .arg(QCoreApplication::applicationPid())
        .arg(++counter)
        .arg(host);
}

// Writes the message under tmp/ and gives it its final name only when complete, so a reader of the
// target directory never meets half a message. Both directories must be on one file system,
// because link() cannot cross to another. On failure *error holds the reason.
bool deliver(const QString &dir, const QString &sub, const QString &unique, const QString &fileName,
             const QByteArray &message, QString *error)
{
    const QByteArray tmp = QFile::encodeName(dir + QLatin1String("/tmp/") + unique);
    const QByteArray target = QFile::encodeName(dir + QLatin1Char('/') + sub + QLatin1Char('/') + fileName);
    const auto fail = [&](const char *what) {
        *error =
            QStringLiteral("%1 %2: %3")
                .arg(QLatin1String(what), QFile::decodeName(tmp), QString::fromLocal8Bit(strerror(errno)));
        return false;
    };
    // A file of that name in tmp/ is what a delivery of ours left when it was cut short: the name is
    // this resource's own, so it is written afresh (never through a link).
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail("cannot create");
    // write() may take only part of the data; each round goes on from what is already written.
    qsizetype done = 0;
    while (done < message.size()) {
        const ssize_t n = ::write(fd, message.constData() + done, size_t(message.size() - done));
        // Interrupted by a signal before anything was written, so the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // close() and unlink() may change errno, which fail() reads for its text.
            const int saved = errno;
            ::close(fd);
            ::unlink(tmp.constData());
            // A write of zero bytes need not set errno, so an unset one is reported as a full
            // disk.
            errno = saved ? saved : ENOSPC;
            return fail("cannot write");
        }
        done += n;
    }
    // The data is forced to disk before the message gets its final name; close() is checked
    // because it can report a late write error.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int saved = errno;
        ::unlink(tmp.constData());
        errno = saved;
        return fail("cannot write");
    }
    // link() and not rename(): a file of that name already there is never replaced.
    if (::link(tmp.constData(), target.constData()) != 0) {
        const int saved = errno;
        ::unlink(tmp.constData());
        errno = saved;
        *error = QStringLiteral("cannot deliver %1: %2")
                     .arg(QFile::decodeName(target), QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    ::unlink(tmp.constData());
    // The message is already in place under its final name, so failing to remove the one in tmp/
    // does not fail the delivery.
    return true;
}

} // namespace MaildirFiles
