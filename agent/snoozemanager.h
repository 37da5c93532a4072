#pragma once

#include "snoozeinfo.h"
#include "vsharedconfig.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>

class ClockWatcher;
class QTimer;

// The schedule of snoozed messages: one record per message, sorted by wake-up time, mirrored into
// "lullkeeperrc" at once, and one single-shot timer for the earliest wake-up that waits. The timer
// is armed at most ten minutes ahead, so the clock is looked at again at least that often.
class SnoozeManager : public QObject
{
    Q_OBJECT
public:
    explicit SnoozeManager(QObject *parent = nullptr);
    ~SnoozeManager() override;

    void load(bool reparse);
    void clearAll();
    // Takes ownership of info.
    void snoozeItem(SnoozeInfo *info);
    void cancelSnooze(qint64 itemId);
    void wakeUpNow(qint64 itemId);
    bool removeSnoozeInfo(qint64 itemId);
    bool contains(qint64 itemId) const;
    QString printDebugInfo() const;

    // The wall clock the schedule is measured against; tests put a clock of their own in place.
    // An empty function restores the real one.
    using Clock = std::function<QDateTime()>;
    static void setClock(const Clock &clock);
    static QDateTime currentDateTime();

    // For tests: the wake-up timer and the clock-change watcher, owned by the manager.
    const QTimer *timer() const { return m_timer; }
    ClockWatcher *clockWatcher() const { return m_clockWatcher; }

Q_SIGNALS:
    void needUpdateConfigDialogBox();

private:
    SnoozeInfo *findSnoozeInfo(qint64 itemId) const;
    void forgetSnoozeInfo(qint64 itemId);
    void sortSnoozeInfos();
    void insertSnoozeInfo(SnoozeInfo *info);
    void scheduleNextWakeUp();
    void startWakeUp(const SnoozeInfo &info, bool unsnooze);
    void runWakeUpJob(const SnoozeInfo &info, bool unsnooze);
    void snoozeJobFinished(qint64 itemId);
    void handleTimeout();
    void wakeUpFinished(qint64 itemId);
    void startSnoozeJob(const SnoozeInfo &info);
    bool dropDeferred(qint64 itemId);
    static QString snoozeInfoText(const SnoozeInfo &info);

    VSharedConfig::Ptr m_config;
    QList<SnoozeInfo *> m_records;
    QSet<qint64> m_pendingWakeUps;
    QTimer *m_timer = nullptr;
    QTimer *m_leadTimer = nullptr;
    // Counts records dropped from m_records, so that a timer pass can tell cheaply whether any went.
    quint64 m_forgotten = 0;
    // Snoozes asked for while the message's wake-up job ran; see snoozeItem().
    QHash<qint64, SnoozeInfo *> m_deferred;
    // For each deferred snooze, the group of the record whose wake-up was running at the time.
    QHash<qint64, int> m_wokenGroups;
    // The latest snooze job per message: only its failure may drop the message's record.
    QHash<qint64, quint64> m_latestSnoozeJob;
    quint64 m_snoozeJobCount = 0;
    // Snooze jobs still writing, per message, and the wake-ups held back until they are done.
    QHash<qint64, int> m_runningSnoozeJobs;
    struct HeldWakeUp
    {
        SnoozeInfo info;
        bool unsnooze;
    };
    QHash<qint64, HeldWakeUp> m_heldWakeUps;
    ClockWatcher *m_clockWatcher = nullptr;
};
