/*
 * Holds an exclusive flock on a named file, polling for it until a deadline. Each round opens the
 * file, creating it if absent, locks that descriptor and checks that the name still leads to the
 * same file, or else starts over. The open descriptor is the lock: m_fd is set on success, and
 * closing it releases the lock.
 */
#include "vfilelock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

VFileLock::VFileLock(const QString &lockFilePath)
    : m_path(lockFilePath)
    , m_name(QFile::encodeName(lockFilePath))
{}

VFileLock::~VFileLock()
{
    unlock();
}

bool VFileLock::tryLock(int timeoutMs)
{
    if (m_fd >= 0)
        return true;
    m_error.clear();
    // Negative timeouts become 0, since QDeadlineTimer takes -1 as forever. One deadline covers
    // all rounds.
    const QDeadlineTimer deadline(std::max(timeoutMs, 0));
    int pauseMs = 1;
    for (;;) {
        // O_CLOEXEC keeps the lock from passing to programs this process executes; O_NOFOLLOW
        // makes the open fail on a symbolic link.
        const int fd = ::open(m_name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            m_error = QStringLiteral("cannot open the lock file %1: %2").arg(m_path, qt_error_string(errno));
            return false;
        }
        int result;
        while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
               !deadline.hasExpired()) {
            QThread::msleep(ulong(pauseMs));
            // Pauses run 1, 2, 4, 8, 16 and then 20 ms.
            pauseMs = std::min(pauseMs * 2, 20);
        }
        if (result != 0) {
            // The message is built before close(), which could change errno.
            m_error = errno == EWOULDBLOCK
                          ? QStringLiteral("the lock file %1 is held by another writer").arg(m_path)
                          : QStringLiteral("cannot lock %1: %2").arg(m_path, qt_error_string(errno));
            ::close(fd);
            return false;
        }
        struct stat held;
        struct stat named;
        if (::fstat(fd, &held) == 0 && ::lstat(m_name.constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            // One left by an older writer, or made under a strange umask, may say more than it should.
            if ((held.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
                m_error = QStringLiteral("cannot make the lock file %1 owner-only: %2")
                              .arg(m_path, qt_error_string(errno));
                ::close(fd);
                return false;
            }
            m_fd = fd;
            return true;
        }
        // Someone removed it while we waited: the lock is now whatever file has the name.
        ::close(fd);
    }
}

void VFileLock::unlock()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
}
