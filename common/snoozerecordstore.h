#pragma once

#include "backoff.h"
#include "framework/vsharedconfig.h"
#include "snoozeinfo.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>
#include <map>
#include <optional>

class QTimer;

// The records of "lullkeeperrc" as the agent keeps them: the one place that names, numbers,
// stages, writes, reverts and reads the record groups. Writes go to disk on the configuration's
// own thread, several changes in one write; every answer comes from the event loop, never from
// inside the call that asked.
//
// A removal is a promise too: the group of a message that came back must never be read again,
// or a restart would wake it a second time. Until a removal is on disk it is tried again, and
// read() leaves its group out. A group removed that comes back into the file afterwards (the file
// put back from a copy, or by another writer that raced with the removal) is removed again instead
// of being read: this process knows that snooze as spent.
class SnoozeRecordStore : public QObject
{
    Q_OBJECT
public:
    explicit SnoozeRecordStore(VSharedConfig::Ptr config, QObject *parent = nullptr);
    ~SnoozeRecordStore() override;

    // Every valid record of the file in the file's order, one per message, each numbered after
    // its group; groups whose removal is not on disk yet are left out. Of two groups that name one
    // message (a crash between storing a later snooze and forgetting the earlier one) the higher
    // number is the later request; the other group is removed. Nothing when the file exists but
    // cannot be read (a folder in its place, no permission): that is not an empty schedule.
    std::optional<QList<SnoozeInfo>> read(bool reparse);

    // Called once the write has ended: whether the record is on disk, and the record with the
    // number its group has.
    using Written = std::function<void(bool written, const SnoozeInfo &stored)>;
    // Stages the record in its group (a record numbered -1 gets the next free number) and writes it
    // in the background; the number of its group. Nothing, with done never called, when it cannot
    // be stored at all (an invalid record, a time the file cannot carry, a locked group, no number
    // left). A write that fails leaves the group as the disk has it (unless a later write of the
    // group is on its way), so no later write carries it out behind the caller's back.
    std::optional<int> write(SnoozeInfo info, Written done);
    // Removes the record of that number; tried again until it is on disk.
    void remove(int identifier);
    // The record of a woken message whose notification is not out yet: read() leaves it out, but
    // it stays on disk until remove(), so that should the process end before the user is told,
    // the next one finds the record and tells. A write of the group ends the hold.
    void holdUntilTold(int identifier);
    // The notification is out: a record still held is removed, and true returned.
    bool told(int identifier);
    // Whether a removal asked for has not reached the disk yet.
    bool isRemovalPending(int identifier) const { return m_pendingRemovals.contains(identifier); }
    bool hasPendingRemovals() const { return !m_pendingRemovals.isEmpty(); }
    // The disk may take writes again: pending removals are tried now.
    void retryNow();

    bool isWriting() const;
    // For callers that must wait for the disk: every write asked for has ended, and its answer has
    // been given.
    void waitForWrites();

    QString fileName() const;
    const VSharedConfig::Ptr &config() const { return m_config; }

Q_SIGNALS:
    // A write that was to take these groups out of the file failed; they are tried again later,
    // and meanwhile stay on disk.
    void removalsRefused(const QList<int> &identifiers);

private:
    // With spent, the record is known as spent from now on (see m_spent).
    void removeGroup(int identifier, bool spent);
    void writeRemovals();
    void flushRemovals();
    int lowestFreeNumber() const;
    void noteNumber(int identifier);

    VSharedConfig::Ptr m_config;
    // Writes asked for per group; only the last one may revert the group when it fails, earlier
    // ones are carried by it.
    QHash<int, quint64> m_writeSerials;
    quint64 m_serial = 0;
    // Removals not on disk yet, each with the number of its request; the same, in order of those
    // numbers. A write that ends answers for every removal asked for before it was asked for: a
    // burst of removals is settled in one pass each, not one pass over all of them per write.
    QHash<int, quint64> m_pendingRemovals;
    std::map<quint64, int> m_removalOrder;
    quint64 m_removalSerial = 0;
    void dropPendingRemoval(int identifier);
    Backoff m_removalBackoff;
    QTimer *m_removalTimer = nullptr;
    // A file put back from a backup may show a counter below numbers this process still uses.
    int m_highestNumber = -1;
    // The snoozes this process took out of the file, by group: a group of that number read later
    // is the same snooze when it names the same message and the same moment of asking (or, for
    // records that carry no moment, the same wake-up time). A few bytes per wake-up.
    struct Spent
    {
        qint64 itemId = -1;
        QDateTime snoozedAt;
        QDateTime wakeUp;
    };
    QHash<int, Spent> m_spent;
    QSet<int> m_heldUntilTold;
    bool isSpent(const SnoozeInfo &record) const;
};
