/*
 * Feeds messages to the starter through one line, with an Entry per message that tells where its
 * work stands. enqueue() and retries that fall due append to m_line; pump() takes from its front
 * while places are free, and finished() frees the place and schedules a retry or puts the message
 * back in line. A number in m_line counts only while its entry is queued, and retryAt must change
 * together with m_retries.
 */
#include "storejobqueue.h"

#include <QTimer>

namespace {
qint64 g_firstDelay = Backoff::FirstDelay;
qint64 g_longestDelay = Backoff::LongestDelay;
} // namespace

void StoreJobQueue::setRetryDelays(qint64 first, qint64 longest)
{
    g_firstDelay = first;
    g_longestDelay = longest;
}

StoreJobQueue::StoreJobQueue(int maximumInFlight, QObject *parent)
    : QObject(parent)
    , m_maximumInFlight(maximumInFlight)
    , m_retryTimer(new QTimer(this))
{
    m_monotonic.start();
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &StoreJobQueue::retryDue);
}

StoreJobQueue::~StoreJobQueue() = default;

void StoreJobQueue::enqueue(qint64 itemId)
{
    auto [it, created] = m_entries.try_emplace(itemId);
    Entry &entry = it->second;
    if (created) {
        entry.backoff = Backoff(g_firstDelay, g_longestDelay);
    }
    if (entry.running) {
        entry.again = true;
        return;
    }
    // Already in line or waiting for a retry: a second place would gain nothing, since the starter
    // decides what is needed only when the turn comes.
    if (entry.queued || entry.retryAt >= 0) {
        return;
    }
    entry.queued = true;
    m_line.push_back(itemId);
    pump();
}

void StoreJobQueue::finished(qint64 itemId, bool retry)
{
    const auto it = m_entries.find(itemId);
    // A report without a running job is ignored; otherwise m_inFlight would drop twice for one
    // start.
    if (it == m_entries.end() || !it->second.running) {
        return;
    }
    Entry &entry = it->second;
    entry.running = false;
    --m_inFlight;
    if (retry) {
        // The retry asks the starter anyway, so it covers the repeated request too.
        entry.again = false;
        // With the clock at 5000 and a delay of 2000, the retry is due at 7000.
        entry.retryAt = m_monotonic.elapsed() + entry.backoff.failed();
        m_retries.insert({entry.retryAt, itemId});
        armRetryTimer();
    } else {
        entry.backoff.reset();
        if (std::exchange(entry.again, false)) {
            entry.queued = true;
            m_line.push_back(itemId);
        }
    }
    eraseIfIdle(itemId);
    pumpLater();
}

void StoreJobQueue::cancel(qint64 itemId)
{
    const auto it = m_entries.find(itemId);
    if (it == m_entries.end()) {
        return;
    }
    Entry &entry = it->second;
    // Its place in line is skipped when its turn comes.
    entry.queued = false;
    entry.again = false;
    if (entry.retryAt >= 0) {
        m_retries.erase({entry.retryAt, itemId});
        entry.retryAt = -1;
        armRetryTimer();
    }
    entry.backoff.reset();
    eraseIfIdle(itemId);
}

// Can invalidate references and iterators to the entry, so callers use theirs no more afterwards.
// A running job keeps its entry even when cancelled, because finished() needs it.
void StoreJobQueue::eraseIfIdle(qint64 itemId)
{
    const auto it = m_entries.find(itemId);
    if (it != m_entries.end() && !it->second.running && !it->second.queued && it->second.retryAt < 0 &&
        it->second.backoff.failures() == 0) {
        m_entries.erase(it);
    }
}

void StoreJobQueue::setPaused(bool paused)
{
    m_paused = paused;
    if (!paused) {
        armRetryTimer();
        pump();
    } else {
        m_retryTimer->stop();
    }
}

void StoreJobQueue::pump()
{
    // A starter may enqueue other work; it joins the line instead of nesting.
    if (m_pumping || m_paused || !m_starter) {
        return;
    }
    m_pumping = true;
    while (m_inFlight < m_maximumInFlight && !m_line.empty()) {
        const qint64 itemId = m_line.front();
        m_line.pop_front();
        const auto it = m_entries.find(itemId);
        // After cancel() and a new enqueue(), message 7 can stand in line twice: the first place
        // starts it and clears queued, the second is skipped here.
        if (it == m_entries.end() || !it->second.queued) {
            continue;
        }
        it->second.queued = false;
        // Marked running first: the starter may ask for the message's work again.
        it->second.running = true;
        ++m_inFlight;
        if (!m_starter(itemId)) {
            // Looked up anew: the starter may have enqueued other messages, and a rehash of the
            // map invalidates the iterator.
            const auto again = m_entries.find(itemId);
            if (again != m_entries.end()) {
                again->second.running = false;
                again->second.again = false;
                again->second.backoff.reset();
            }
            --m_inFlight;
            eraseIfIdle(itemId);
        }
    }
    m_pumping = false;
}

void StoreJobQueue::pumpLater()
{
    // Several jobs that finish in one turn of the event loop share a single pump.
    if (std::exchange(m_pumpPosted, true)) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pumpPosted = false;
            pump();
        },
        Qt::QueuedConnection);
}

void StoreJobQueue::armRetryTimer()
{
    if (m_retries.empty() || m_paused) {
        m_retryTimer->stop();
        return;
    }
    const qint64 wait = m_retries.begin()->first - m_monotonic.elapsed();
    // An overdue retry gives a negative wait, raised to 0: due at 7000 with the clock at 7200, it
    // fires at once. A timer that fires early does no harm, as retryDue() arms it again.
    m_retryTimer->start(int(qBound<qint64>(0, wait, g_longestDelay)));
}

void StoreJobQueue::retryDue()
{
    const qint64 now = m_monotonic.elapsed();
    // The set is ordered by due time, so the first entry still in the future ends the loop.
    while (!m_retries.empty() && m_retries.begin()->first <= now) {
        const qint64 itemId = m_retries.begin()->second;
        m_retries.erase(m_retries.begin());
        const auto it = m_entries.find(itemId);
        if (it == m_entries.end()) {
            continue;
        }
        it->second.retryAt = -1;
        it->second.queued = true;
        m_line.push_back(itemId);
    }
    armRetryTimer();
    pump();
}

void StoreJobQueue::retryNow()
{
    // The set is left alone during the loop and cleared after it. While paused, the messages stay
    // in line until setPaused(false) pumps.
    for (const auto &waiting : m_retries) {
        const auto it = m_entries.find(waiting.second);
        if (it == m_entries.end()) {
            continue;
        }
        it->second.retryAt = -1;
        it->second.backoff.reset();
        it->second.queued = true;
        m_line.push_back(waiting.second);
    }
    m_retries.clear();
    armRetryTimer();
    pump();
}

bool StoreJobQueue::isRunning(qint64 itemId) const
{
    const auto it = m_entries.find(itemId);
    return it != m_entries.end() && it->second.running;
}

bool StoreJobQueue::isWaiting(qint64 itemId) const
{
    const auto it = m_entries.find(itemId);
    return it != m_entries.end() && (it->second.queued || it->second.retryAt >= 0 || it->second.again);
}

int StoreJobQueue::failures(qint64 itemId) const
{
    const auto it = m_entries.find(itemId);
    return it == m_entries.end() ? 0 : it->second.backoff.failures();
}
