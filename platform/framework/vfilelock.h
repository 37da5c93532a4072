#pragma once

#include <QByteArray>
#include <QString>

// Exclusion between the processes that write one file, through a kernel lock (flock) on a lock
// file beside it. The lock dies with its holder, so a crashed writer leaves nothing stale to wait
// for, and the lock file stays in place: taking the lock costs an open and a system call, not the
// creation, sync and removal of a file. The lock file is owner-only. A waiter that finds the file
// it locked removed or replaced meanwhile takes the one that has the name instead.
class VFileLock
{
public:
    explicit VFileLock(const QString &lockFilePath);
    ~VFileLock();
    VFileLock(const VFileLock &) = delete;
    VFileLock &operator=(const VFileLock &) = delete;

    // Waits at most timeoutMs (0: does not wait) for the lock.
    bool tryLock(int timeoutMs);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    QString fileName() const { return m_path; }
    // Why the last tryLock() failed.
    QString errorString() const { return m_error; }

private:
    QString m_path;
    QByteArray m_name;
    QString m_error;
    int m_fd = -1;
};
