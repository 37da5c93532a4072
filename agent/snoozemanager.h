#pragma once

#include "common/backoff.h"
#include "common/snoozeinfo.h"
#include "common/wokenattribute.h"
#include "letterkit/snoozeschedule.h"
#include "onheap.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

class ClockWatcher;
class QTimer;
class SnoozeRecordStore;
class StoreJobQueue;
class WakeUpTimer;
struct StoreSnapshot;

// The schedule of snoozed messages. Its parts each own their state: the records of the file
// (SnoozeRecordStore), the wake-up order and its timer (WakeUpTimer), the store work in flight and
// its retries (StoreJobQueue). What binds them is one state per message, changed only by the
// transitions below, so that the promise (a snoozed message comes back at its time, exactly once)
// follows from the structure:
//
//   state      on disk   in the store    in the wake-up order   leaves it by
//   Writing    not yet   untouched       no                     written: Snoozing; refused: gone
//   Snoozing   yes       being asked     yes                    job done: Asleep; due: Waking
//   Asleep     yes       carried         yes                    due, woken, unsnoozed: Waking
//   Refused    yes       refused         yes                    due: Waking; compared again: Snoozing
//   Waking     yes       being restored  no                     job done: gone, or Snoozing again
//
// - A record enters the wake-up order only once it is on disk; a request that cannot be written
//   changes nothing at all.
// - While a message's record is being written it takes no other request but a later snooze (which
//   goes into the same write or the next): what comes meanwhile waits and is applied, in order,
//   once the disk has answered.
// - A wake-up takes the record out of the file only once the store has brought the message back,
//   and leaves a mark on the message naming the record: a record that could not leave the file
//   (a crash, a full disk) is known as spent and never wakes the message a second time.
// - No completion is handled inside the call that started the work: the disk's and the store's
//   answers come through the event loop.
// - Offline and disabled are states of the schedule: it stays loaded, takes snoozes and keeps
//   them on disk, but wakes nothing and asks nothing of the store until it is active again.
class SnoozeManager : public QObject
{
    Q_OBJECT
public:
    explicit SnoozeManager(QObject *parent = nullptr);
    ~SnoozeManager() override;

    // Reads the schedule from the file (again: reparse). Messages with work in progress keep their
    // state; the others take what the file says.
    void load(bool reparse);
    // Drops the settled records from memory; work in progress goes on. The file is not touched.
    void clearAll();
    // Online and enabled: the timer runs and the store is asked. Inactive, the schedule keeps
    // taking snoozes and keeps them on disk.
    void setActive(bool active);
    bool isActive() const { return m_active; }

    // Answers a snooze request: true once its record is on disk, false when it was not taken (an
    // invalid record, or one that could not be written; then neither the file nor the store
    // changes, and the schedule is as it was). Never called inside snoozeItem().
    using Reply = std::function<void(bool stored)>;
    // Takes ownership of info.
    void snoozeItem(SnoozeInfo *info, Reply reply);
    // The same, waiting for the disk.
    bool snoozeItem(SnoozeInfo *info);
    // Asks the message back, quietly or with its notification. The reply (when given) says
    // whether the request is kept: true once the file says the message comes back (or needs not),
    // false when the file refused to; then nothing changed. Never called inside these calls.
    void cancelSnooze(qint64 itemId, Reply reply = {});
    void wakeUpNow(qint64 itemId, Reply reply = {});
    // A reply to the message arrived: it comes back now, and its notification offers to put it
    // back until the time it had.
    void wakeUpForReply(qint64 itemId);
    // Whether any message of the schedule is snoozed in that mode.
    bool hasMode(SnoozeInfo::Mode mode) const;
    // The message is gone from the store: its records go without any job.
    bool removeSnoozeInfo(qint64 itemId);
    // Whether the message has a record in the schedule (also while it is waking).
    bool contains(qint64 itemId) const;
    QString printDebugInfo() const;
    // The messages that printDebugInfo() lists, each with its state.
    SnoozeSchedule schedule() const;

    // The store is back: what waits for a retry is tried now.
    void retryNow();
    // The identity of the store's database, stamped on every record written from now on. Records
    // of another database name other messages by the same numbers: the next comparison with the
    // store drops them.
    // Which database the store keeps. Snoozes taken while it is being asked name the one of the
    // answer; store work of a record that names a database, or will, waits for it.
    // answeredBy: the unique bus name of the process that told it, when known.
    void setStoreIdentity(const QString &identity, const QString &answeredBy = {});
    // Another store appeared: its database is not known until asked.
    void forgetStoreIdentity();
    // Which process answers for the store now (its unique bus name), empty when none does. The
    // identity is taken as that of the process that answered when it was learnt: store work
    // waits while another process answers (a store replaced while the agent was frozen, its
    // timers due before the bus has told it), and storeReplaced() asks for the identity again.
    using OwnerQuery = std::function<QString()>;
    void setStoreOwnerQuery(OwnerQuery query) { m_ownerQuery = std::move(query); }

    QString storeIdentity() const { return m_storeIdentity; }
    // Item identifiers of the schedule, for a comparison with the store.
    QList<qint64> scheduledItemIds() const;
    bool hasScheduledItems() const;
    // Whether the schedule stands for the file (between load() and clearAll()).
    bool isLoaded() const { return m_loaded; }
    // Whether the last load found a file it could not read (a folder in its place, no permission).
    // Reading is tried again with a back-off until it succeeds; scheduleRead() then says so.
    bool isFileUnread() const { return m_fileUnread; }
    // A counter that moves with every change to any message: a comparison started at one value
    // leaves alone the messages changed after it (see applySnapshot).
    quint64 changeCount() const { return m_changes; }
    // A comparison with the store begins: the change count it starts from. Messages that end
    // meanwhile are remembered until endComparison(), so that what the store held of them before
    // does not bring them back.
    quint64 startComparison();
    void endComparison();
    // Brings the schedule and the store in line, from what the store held while the schedule stood
    // at changeCount() == since. Messages with work in progress, or changed since, are left alone.
    void applySnapshot(const StoreSnapshot &snapshot, quint64 since);

    // The wall clock the schedule is measured against; tests put a clock of their own in place.
    // An empty function restores the real one.
    using Clock = std::function<QDateTime()>;
    static void setClock(const Clock &clock);
    static QDateTime currentDateTime();

    // Store jobs run at once at most; more wait in line.
    static constexpr int MaximumJobsInFlight = 512;
    // A snooze the store refuses this many times in a row is taken as refused for good.
    static constexpr int MaximumRefusals = 8;
    // A message whose only record is the store's mark, while the file cannot be read, wakes no
    // sooner than this after the file was found unreadable.
    static constexpr qint64 StandInGraceMs = 10000;

    // For tests.
    const QTimer *timer() const;
    ClockWatcher *clockWatcher() const;
    int jobsInFlight() const;
    SnoozeRecordStore *recordStore() const { return m_records; }

Q_SIGNALS:
    void needUpdateConfigDialogBox();
    // The file could be read again after it could not: what the store holds can be compared now.
    void scheduleRead();
    // Another process answers for the store than the one whose database the schedule knows.
    void storeReplaced();
    // The store refused the snooze of a message for good; it stays in the schedule and wakes at
    // its time all the same.
    void snoozeRefused(const SnoozeInfo &info, const QString &reason);
    // Something that schedule() returns may have changed; emitted often, and at times for nothing.
    void scheduleChanged();
    // The store keeps refusing to bring the message back; it is tried again, ever more slowly.
    void wakeUpRefused(const SnoozeInfo &info, const QString &reason);
    // The user asked a message woken by a reply back to sleep, and that could not be kept: its
    // time had passed (timePassed), or its record could not be written.
    void snoozeAgainRefused(const SnoozeInfo &info, bool timePassed);

private:
    enum class State { Writing, Snoozing, Asleep, Refused, Waking };
    struct Request
    {
        enum class Kind { Snooze, WakeUp, WakeUpForReply, Unsnooze, Remove, Due } kind;
        SnoozeInfo info;
        Reply reply;
    };
    struct Message
    {
        State state = State::Writing;
        // On disk; while waking, the record being woken.
        std::optional<SnoozeInfo> record;
        // While waking: a snooze taken meanwhile, on disk in a group of its own, applied once the
        // wake-up is done. Held apart, as few messages ever have one.
        OnHeap<SnoozeInfo> next;
        bool unsnooze = false;
        // Writes of the message's records in flight, and the group they go to. Meanwhile requests
        // other than snoozes wait in `held`, and so does everything after them (a list that takes
        // no memory while empty, as it is for nearly every message).
        int writes = 0;
        int pendingGroup = -1;
        QList<Request> held;
        // Moves with every change of the record, so that a snooze job knows whether it wrote
        // the latest one.
        quint64 version = 0;
        int refusals = 0;
        // Why the store refused it for good, while it is Refused or stuck Waking.
        QString refusal;
        // Woken by a reply: the time it had, which its notification offers to go back to.
        QDateTime replyWokeFrom;
        quint64 changed = 0;
    };
    enum class Outcome { Done, Retry, Refused, Gone };

    Message *find(qint64 itemId);
    const Message *find(qint64 itemId) const;
    Message &touch(qint64 itemId);
    void erase(qint64 itemId);

    // The transitions.
    void request(qint64 itemId, Request request);
    void apply(qint64 itemId, Request &request);
    void snooze(qint64 itemId, Message &message, Request &request);
    void written(qint64 itemId, bool ok, const SnoozeInfo &stored, const Reply &reply);
    void restoredWritten(qint64 itemId, bool ok, const SnoozeInfo &stored);
    // Applies the requests that waited for the disk, once no write of the message is in flight.
    void drain(qint64 itemId);
    void readIfUnread();
    // Gives the answer from the event loop.
    void answer(Reply reply, bool kept);
    bool keepAsked(qint64 itemId, Message &message, bool unsnooze, Reply &reply);
    void askedWritten(qint64 itemId, bool ok, const SnoozeInfo &before, bool unsnooze, const Reply &reply);
    void startWakeUp(qint64 itemId, Message &message, bool unsnooze);
    void forget(qint64 itemId);
    void snoozeFinished(qint64 itemId, quint64 version, Outcome outcome, const QString &error);
    // tells: a notification follows, and the record stays on disk until it is out.
    void wakeUpFinished(qint64 itemId, Outcome outcome, const QString &error, bool tells);
    // The notification of the wake-up from that record is out.
    void toldOf(const SnoozeInfo &woken);
    // The store has no such message: its store work and records end.
    void dropGone(qint64 itemId);
    // The wake-up's mark says the user was told, for a record whose group the disk keeps.
    void markTold(const SnoozeInfo &woken, Backoff backoff = {});
    void removalsRefused(const QList<int> &identifiers);
    void becomeSnoozing(qint64 itemId, Message &message, const SnoozeInfo &record);

    bool startJob(qint64 itemId);
    bool storeIsTheOneKnown();
    void verify(qint64 itemId, const SnoozeInfo &record);
    void stamp(qint64 itemId);
    template<typename F> void deliver(F &&f);
    template<typename Job> void startReporting(Job *job);
    void handleDue(const QList<qint64> &itemIds);
    void snoozeAgain(const SnoozeInfo &woken, const QDateTime &until);
    void unlinkStrays();
    // Once the back-off of the left links has passed.
    void unlinkStraysLater();
    static QString snoozeInfoText(const SnoozeInfo &info);

    SnoozeRecordStore *m_records = nullptr;
    WakeUpTimer *m_timer = nullptr;
    StoreJobQueue *m_jobs = nullptr;
    // Node-based, so that a reference to one message survives the insertion of another.
    std::unordered_map<qint64, Message> m_messages;
    // Woken messages still linked into "Snoozed" because their unlink failed.
    QSet<qint64> m_strayLinks;
    QTimer *m_strayTimer = nullptr;
    Backoff m_strayBackoff;
    // The records of woken messages whose groups are on their way out of the file, by group:
    // should the disk refuse, or be slow, the message's mark is made to say that the user was told.
    QHash<int, SnoozeInfo> m_toldPending;
    QTimer *m_toldCheck = nullptr;
    quint64 m_changes = 0;
    // Messages erased lately, with the change count of their end.
    QHash<qint64, quint64> m_erased;
    bool m_comparing = false;
    bool m_startingJob = false;
    QString m_storeIdentity;
    bool m_loaded = false;
    bool m_fileUnread = false;
    QDateTime m_unreadSince;
    Backoff m_readBackoff{1000, 60000};
    QTimer *m_readTimer = nullptr;
    bool m_active = true;
    // Wake-ups and unsnoozes asked for while the schedule is paused, done once it runs again
    // unless a later snooze or removal of the message overtakes them.
    std::map<qint64, Request::Kind> m_deferred;
    QSet<qint64> m_awaitingIdentity;
    // Messages snoozed while the store's identity was being asked.
    QSet<qint64> m_unstamped;
    // The store is being asked which database it keeps.
    bool m_identityAsked = false;
    OwnerQuery m_ownerQuery;
    QString m_identityOwner;
    // Asked once per pass of the event loop, however many jobs start in it.
    std::optional<bool> m_sameOwner;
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
    // Of those, the ones woken from a record whose removal from the file was not on disk yet:
    // item identifier -> number of that record.
    QHash<qint64, WokenAttribute> woken;
    // Whether "Snoozed" exists, so that links could be checked.
    bool collectionKnown = false;
    // The database the snapshot was taken of; empty when the store could not say.
    QString storeIdentity;
};
