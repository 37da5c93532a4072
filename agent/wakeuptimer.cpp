#include "wakeuptimer.h"

#include "clockwatcher.h"

#include <QTimer>
#include <QtNumeric>

WakeUpTimer::WakeUpTimer(Clock clock, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_timer(new QTimer(this))
    , m_leadTimer(new QTimer(this))
    , m_clockWatcher(new ClockWatcher(this))
{
    m_timer->setObjectName(QStringLiteral("snoozeManagerTimer"));
    m_timer->setSingleShot(true);
    // A coarse timer may fire up to 5% of its interval late: half a minute at ten minutes.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &WakeUpTimer::handleTimeout);
    // The kernel lets a sleep of the event loop end up to 0.1% late (one millisecond a second, a
    // tenth of a second at ten minutes). Waking the loop shortly before the wake-up leaves only a
    // short last sleep, whose slack is small. It runs nothing.
    m_leadTimer->setSingleShot(true);
    m_leadTimer->setTimerType(Qt::PreciseTimer);
    // After a clock change or a resume the armed interval no longer matches the wall clock.
    connect(m_clockWatcher, &ClockWatcher::clockChanged, this, &WakeUpTimer::arm);
}

WakeUpTimer::~WakeUpTimer() = default;

void WakeUpTimer::insert(qint64 itemId, const QDateTime &wakeUp)
{
    const qint64 at = wakeUp.toMSecsSinceEpoch();
    bool wasFirst = false;
    const auto known = m_times.find(itemId);
    if (known != m_times.end()) {
        if (known->second == at) {
            return;
        }
        wasFirst = m_order.begin()->second == itemId;
        m_order.erase({known->second, itemId});
        known->second = at;
    } else {
        m_times.emplace(itemId, at);
    }
    m_order.insert({at, itemId});
    // Only a change at the front moves the timer.
    if (wasFirst || m_order.begin()->second == itemId) {
        arm();
    }
}

void WakeUpTimer::remove(qint64 itemId)
{
    const auto known = m_times.find(itemId);
    if (known == m_times.end()) {
        return;
    }
    const bool first = m_order.begin()->second == itemId;
    m_order.erase({known->second, itemId});
    m_times.erase(known);
    if (first) {
        arm();
    }
}

void WakeUpTimer::clear()
{
    m_order.clear();
    m_times.clear();
    arm();
}

void WakeUpTimer::setPaused(bool paused)
{
    m_paused = paused;
    arm();
}

void WakeUpTimer::arm()
{
    m_timer->stop();
    m_leadTimer->stop();
    if (m_paused || m_order.empty()) {
        return;
    }
    // Valid date-times reach far enough apart for the difference to overflow.
    const qint64 next = m_order.begin()->first;
    const qint64 now = m_clock().toMSecsSinceEpoch();
    qint64 msecs = 0;
    if (qSubOverflow(next, now, &msecs)) {
        msecs = next < now ? 0 : MaximumInterval;
    }
    const int interval = int(qBound<qint64>(0, msecs, MaximumInterval));
    m_timer->start(interval);
    // Twice the slack of the long sleep, so that the lead timer fires first even when it is late.
    const int lead = interval / 500 + 2;
    if (interval > 2 * lead) {
        m_leadTimer->start(interval - lead);
    }
}

void WakeUpTimer::handleTimeout()
{
    if (m_paused) {
        return;
    }
    const qint64 now = m_clock().toMSecsSinceEpoch();
    QList<qint64> itemIds;
    while (!m_order.empty() && m_order.begin()->first <= now) {
        const qint64 itemId = m_order.begin()->second;
        m_order.erase(m_order.begin());
        m_times.erase(itemId);
        itemIds.append(itemId);
    }
    arm();
    if (!itemIds.isEmpty()) {
        Q_EMIT due(itemIds);
    }
}
