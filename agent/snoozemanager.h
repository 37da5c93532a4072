#pragma once

#include "snoozeinfo.h"
#include "vsharedconfig.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

class ClockWatcher;
class QTimer;
struct StoreSnapshot;

// The schedule of snoozed messages: one record per message, sorted by wake-up time, mirrored into
// "lullkeeperrc" at once, and one single-shot timer for the earliest wake-up that waits. The timer
// is armed at most ten minutes ahead, so the clock is looked at again at least that often.
//
// What the store still owes a message (its attribute and link, or its wake-up) is kept with the
// message until the store has done it: work that fails because the store is away is tried again
// later, and only a message that no longer exists ends its record.
class SnoozeManager : public QObject
{
    Q_OBJECT
public:
    explicit SnoozeManager(QObject *parent = nullptr);
    ~SnoozeManager() override;

    void load(bool reparse);
    void clearAll();
    // Answers a snooze request: true once its record is on disk, false when it was not taken (an
    // invalid record, or one that could not be written; then neither the file nor the store
    // changes, and the schedule is as it was).
    using Reply = std::function<void(bool stored)>;
    // Takes ownership of info. The record is in the schedule at once; the file is written on a
    // thread of its own, together with whatever else changed meanwhile, and the store is asked to
    // snooze the message only once the record is on disk. reply may run before this returns.
    void snoozeItem(SnoozeInfo *info, Reply reply);
    // The same, waiting for the disk.
    bool snoozeItem(SnoozeInfo *info);
    void cancelSnooze(qint64 itemId);
    void wakeUpNow(qint64 itemId);
    bool removeSnoozeInfo(qint64 itemId);
    bool contains(qint64 itemId) const;
    QString printDebugInfo() const;

    // The store is back: what waits for a retry is tried now.
    void retryNow();
    // Item identifiers of the schedule, for a comparison with the store.
    QList<qint64> scheduledItemIds() const;
    bool hasScheduledItems() const { return !m_order.empty(); }
    // Between load() and clearAll(): the schedule stands for the file, and the store is compared
    // with it. Once it is dropped (offline, disabled) nothing may put records back but a load.
    bool isLoaded() const { return m_loaded; }
    // A counter that moves with every change to any message: a comparison started at one value
    // leaves alone the messages changed after it (see applySnapshot).
    quint64 changeCount() const { return m_changes; }
    // Brings the schedule and the store in line, from what the store held while the schedule stood
    // at changeCount() == since. Messages with work in progress, or changed since, are left alone.
    void applySnapshot(const StoreSnapshot &snapshot, quint64 since);

    // The wall clock the schedule is measured against; tests put a clock of their own in place.
    // An empty function restores the real one.
    using Clock = std::function<QDateTime()>;
    static void setClock(const Clock &clock);
    static QDateTime currentDateTime();

    // Store jobs run at once at most; more wait in line, so that a burst stays below the bus's
    // limit of replies a connection may wait for.
    static constexpr int MaximumJobsInFlight = 32;
    // The first and the longest delay before failed work is tried again.
    static constexpr qint64 FirstRetryDelay = 1000;
    static constexpr qint64 LongestRetryDelay = 600000;

    // For tests: the wake-up timer and the clock-change watcher, owned by the manager.
    const QTimer *timer() const { return m_timer; }
    ClockWatcher *clockWatcher() const { return m_clockWatcher; }
    int jobsInFlight() const { return m_inFlight; }

Q_SIGNALS:
    void needUpdateConfigDialogBox();

private:
    enum class Job { None, Snooze, WakeUp };
    struct WakeUpRequest
    {
        SnoozeInfo info;
        bool unsnooze = false;
    };
    // Everything the manager knows of one message. Erased when there is nothing left to know.
    struct Message
    {
        // The record in the schedule and the file.
        std::optional<SnoozeInfo> record;
        // A snooze asked for while the message's wake-up job ran: stored under a group of its own,
        // it joins the schedule when the wake-up has removed the attribute and link it will set.
        std::optional<SnoozeInfo> deferred;
        // The wake-up asked for (by the timer, wakeUpNow or cancelSnooze), until it is done.
        std::optional<WakeUpRequest> wakeUp;
        // The store does not carry the record's snooze yet.
        bool snoozeOwed = false;
        // Which record version the running snooze job writes; a later request owes another job.
        quint64 recordVersion = 0;
        quint64 runningVersion = 0;
        Job running = Job::None;
        bool queued = false;
        int failures = 0;
        qint64 retryAt = 0; // on m_monotonic; 0 when no retry waits
        quint64 changed = 0;
        // The latest snooze request whose record is not on disk yet (0: none). Until it is, no
        // store job starts for the message.
        quint64 unwrittenVersion = 0;
        quint64 writeVersion = 0;
        // Whether that request went to `deferred` rather than `record`.
        bool stagedDeferred = false;
        // What a request that cannot be written gives way to: the state before the first request
        // that is not on disk yet.
        struct Rollback
        {
            std::optional<SnoozeInfo> record;
            bool snoozeOwed = false;
            std::optional<WakeUpRequest> wakeUp;
        } rollback;
    };
    using OrderKey = std::pair<qint64, qint64>; // wake-up in msecs since the epoch, item identifier

    Message *find(qint64 itemId);
    const Message *find(qint64 itemId) const;
    Message &touch(qint64 itemId);
    void eraseIfIdle(qint64 itemId);
    void setRecord(qint64 itemId, Message &message, const std::optional<SnoozeInfo> &record);
    void forgetSnoozeInfo(qint64 itemId);
    // True when the group is gone from the schedule's view (on disk, or its removal waiting for a
    // retry); false when there was none or it is locked.
    bool forgetGroup(int identifier);
    bool dropDeferred(Message &message);
    static bool isBusy(const Message &message);
    // Puts the record into the file's view and has it written in the background. False (and reply
    // told so) when it cannot be stored at all.
    bool stageRecord(qint64 itemId, Message &message, SnoozeInfo &info, bool deferred, Reply reply);
    void recordWritten(qint64 itemId, quint64 version, int identifier, bool written);
    void writeRemovals();
    void scheduleNextWakeUp();
    void handleTimeout();
    void requestWakeUp(qint64 itemId, const SnoozeInfo &info, bool unsnooze);
    void dispatch(qint64 itemId);
    void startQueuedJobs();
    void runSnoozeJob(qint64 itemId, Message &message);
    void runWakeUpJob(qint64 itemId, Message &message);
    void snoozeJobFinished(qint64 itemId, bool done, bool transient);
    void wakeUpJobFinished(qint64 itemId, bool done, bool transient);
    void retryLater(qint64 itemId, Message &message);
    void cancelRetry(qint64 itemId, Message &message);
    void armRetryTimer();
    void retryDue();
    void flushRemovals();
    void unlinkStrays();
    int lowestFreeNumber() const;
    void noteNumber(int identifier);
    static qint64 orderTime(const SnoozeInfo &info);
    static QString snoozeInfoText(const SnoozeInfo &info);

    VSharedConfig::Ptr m_config;
    // Node-based, so that a reference to one message survives the insertion of another.
    std::unordered_map<qint64, Message> m_messages;
    // The scheduled records in wake-up order.
    std::set<OrderKey> m_order;
    QTimer *m_timer = nullptr;
    QTimer *m_leadTimer = nullptr;
    QTimer *m_retryTimer = nullptr;
    QTimer *m_removalTimer = nullptr;
    QTimer *m_strayTimer = nullptr;
    // Woken messages still linked into "Snoozed" because their unlink failed.
    QSet<qint64> m_strayLinks;
    int m_strayFailures = 0;
    std::set<std::pair<qint64, qint64>> m_retries; // retry time, item identifier
    std::deque<qint64> m_queue;
    int m_inFlight = 0;
    bool m_startingJobs = false;
    // Retries are measured on a clock that no change of the wall clock moves.
    QElapsedTimer m_monotonic;
    // Groups of messages that came back, whose removal from the file could not be written yet: they
    // must neither be loaded again nor have their number handed out.
    QSet<int> m_pendingRemovals;
    int m_removalFailures = 0;
    int m_highestNumber = -1;
    quint64 m_changes = 0;
    bool m_loaded = false;
    ClockWatcher *m_clockWatcher = nullptr;
};

// What the store holds of the snoozed messages, as the agent compares it with its schedule.
struct StoreSnapshot
{
    struct Marked
    {
        QDateTime wakeUp;
        bool linked = false; // into the current "Snoozed" collection
        bool headersKnown = false;
        QString subject;
        QString from;
    };
    // Items carrying the snooze attribute.
    QHash<qint64, Marked> marked;
    // Items linked into the current "Snoozed" collection.
    QSet<qint64> linked;
    // Scheduled items that were looked for and found to exist.
    QSet<qint64> existing;
    // Whether "Snoozed" exists, so that links could be checked.
    bool collectionKnown = false;
};
