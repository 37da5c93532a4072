#pragma once

#include <QByteArray>
#include <QString>

// Exclusion between the processes that write one file, through a kernel lock on a lock file
// beside it. The lock dies with its holder, so a crashed writer leaves nothing stale to wait for.
// The lock file is owner-only (it says who writes the file, and when) and is removed by the holder
// on unlock; a waiter that then finds it gone or replaced takes the new one instead.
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
