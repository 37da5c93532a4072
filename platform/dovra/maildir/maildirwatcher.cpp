/*
 * Turns raw inotify events into three signals: a touched message file, a changed folder tree, or
 * the need for a full rescan. watchFolder() and watchTree() register directories and note in
 * m_watches what each watch descriptor stands for. When the descriptor becomes readable,
 * readEvents() drains it and looks each event up in that hash. File signals go out as they are
 * read, while tree and rescan news is gathered and sent once at the end.
 */
#include "maildirwatcher.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

MaildirWatcher::MaildirWatcher(QObject *parent)
    : QObject(parent)
    , m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    // Without an inotify descriptor there is no notifier, and both watch methods refuse with an
    // error.
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &MaildirWatcher::readEvents);
    }
}

MaildirWatcher::~MaildirWatcher()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Each removed watch still queues an IN_IGNORED event. With the hash emptied, readEvents() finds
// no entry for it and drops it, so clearing does not ask for a rescan.
void MaildirWatcher::clear()
{
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it)
        ::inotify_rm_watch(m_fd, it.key());
    m_watches.clear();
}

int MaildirWatcher::add(const QString &path, quint32 mask, QString *error)
{
    // A symbolic link or a plain file at this path makes the call fail instead of being watched.
    const int wd =
        ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), mask | IN_DONT_FOLLOW | IN_ONLYDIR);
    if (wd < 0)
        *error = QStringLiteral("cannot watch %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
    return wd;
}

bool MaildirWatcher::watchFolder(const QString &folder, const QString &dir, QString *error)
{
    if (m_fd < 0) {
        *error = QStringLiteral("inotify is not available");
        return false;
    }
    const quint32 files = IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
    for (const char *sub : {"new", "cur"}) {
        const int wd = add(dir + QLatin1Char('/') + QLatin1String(sub), files, error);
        if (wd < 0)
            return false;
        m_watches.insert(wd, Watch{folder, QLatin1String(sub)});
    }
    return true;
}

bool MaildirWatcher::watchTree(const QString &dir, QString *error)
{
    if (m_fd < 0) {
        *error = QStringLiteral("inotify is not available");
        return false;
    }
    const int wd =
        add(dir, IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF, error);
    if (wd < 0)
        return false;
    // The empty sub marks a tree directory, and readEvents() tells the two kinds of watch apart by
    // it.
    m_watches.insert(wd, Watch{QString(), QString()});
    return true;
}

void MaildirWatcher::readEvents()
{
    alignas(struct inotify_event) char buffer[64 * 1024];
    bool tree = false;
    QString rescan;
    for (;;) {
        // The descriptor is non-blocking, so once the queue is empty read() fails with EAGAIN and
        // the loop ends.
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (char *p = buffer; p < buffer + n;) {
            const auto *ev = reinterpret_cast<const struct inotify_event *>(p);
            // Records vary in length with the name after them. The step is taken before any
            // continue below, or the loop would stay on one event.
            p += sizeof(struct inotify_event) + ev->len;
            // An overflow event carries descriptor -1, so it must be handled before the lookup,
            // which would discard it.
            if (ev->mask & IN_Q_OVERFLOW) {
                rescan = QStringLiteral("the change queue overflowed");
                continue;
            }
            const auto it = m_watches.constFind(ev->wd);
            if (it == m_watches.cend())
                continue;
            if (ev->mask & IN_IGNORED) {
                // The directory went, or the watch was taken away: what happens there is no longer seen.
                m_watches.remove(ev->wd);
                if (rescan.isEmpty())
                    rescan = QStringLiteral("a watched directory went away");
                continue;
            }
            // A moved directory keeps its watch and ends as treeChanged(); a deleted one is
            // followed by IN_IGNORED, which raises it to a rescan.
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                tree = true;
                continue;
            }
            const QString name = ev->len ? QFile::decodeName(ev->name) : QString();
            if (it->sub.isEmpty()) {
                if (ev->mask & IN_ISDIR)
                    tree = true;
                continue;
            }
            if (ev->mask & IN_ISDIR || name.isEmpty() || name.startsWith(QLatin1Char('.')))
                continue;
            // A rename within cur from "a:2," to "a:2,S" arrives as two events, so this is emitted
            // once for the old name and once for the new.
            Q_EMIT fileTouched(it->folder, it->sub, name);
        }
    }
    if (!rescan.isEmpty())
        Q_EMIT rescanNeeded(rescan);
    else if (tree)
        Q_EMIT treeChanged();
}
