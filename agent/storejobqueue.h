#pragma once

#include "common/backoff.h"

#include <QElapsedTimer>
#include <QObject>

#include <deque>
#include <functional>
#include <set>
#include <unordered_map>
#include <utility>

class QTimer;

// The store work of the snooze schedule, one job at a time per message: at most a fixed number of
// jobs in flight (a burst stays below the bus's limit of replies a connection may wait for), the
// rest in line, and work that failed for now tried again after a delay that grows per message.
//
// The queue does not know what a job does: it asks its starter to start the work a message needs
// now, which may be nothing. Work asked for while the message's job runs is started after it, from
// the event loop: the caller of finished() is still in the middle of the message's change of
// state, and the next job must start from the state it ends in, not from the one it leaves.
class StoreJobQueue : public QObject
{
    Q_OBJECT
public:
    // Starts the job the message needs and returns true, or returns false when it needs none.
    // The job reports through finished(); never from inside this call.
    using Starter = std::function<bool(qint64 itemId)>;

    explicit StoreJobQueue(int maximumInFlight, QObject *parent = nullptr);
    ~StoreJobQueue() override;

    void setStarter(Starter starter) { m_starter = std::move(starter); }

    // The message needs work: started when a place is free and its own job (if one runs) is done.
    // A retry that waits is not hurried by this; use retryNow() for that.
    void enqueue(qint64 itemId);
    // The message's job has reported. With retry, its work is asked for again after its delay;
    // otherwise its delay starts from the first one again. Starts nothing inside this call.
    void finished(qint64 itemId, bool retry);
    // Drops what waits for the message (in line, or for a retry); a running job goes on.
    void cancel(qint64 itemId);
    // A paused queue starts nothing; jobs already running go on.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // Every retry that waits is due now (the store is back).
    void retryNow();

    bool isRunning(qint64 itemId) const;
    bool isWaiting(qint64 itemId) const;
    // Failures in a row of the message's work.
    int failures(qint64 itemId) const;
    int inFlight() const { return m_inFlight; }

    // The delays of the retries; tests make them short.
    static void setRetryDelays(qint64 first, qint64 longest);

private:
    struct Entry
    {
        bool queued = false;
        bool running = false;
        // Asked for again while running.
        bool again = false;
        qint64 retryAt = -1; // on m_monotonic
        Backoff backoff;
    };

    void pump();
    void pumpLater();
    void armRetryTimer();
    void retryDue();
    void eraseIfIdle(qint64 itemId);

    Starter m_starter;
    const int m_maximumInFlight;
    int m_inFlight = 0;
    bool m_paused = false;
    bool m_pumping = false;
    bool m_pumpPosted = false;
    std::unordered_map<qint64, Entry> m_entries;
    std::deque<qint64> m_line;
    std::set<std::pair<qint64, qint64>> m_retries; // due on m_monotonic, item identifier
    QTimer *m_retryTimer = nullptr;
    // Retries are measured on a clock that no change of the wall clock moves.
    QElapsedTimer m_monotonic;
};
