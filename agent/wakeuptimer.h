#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>

#include <functional>
#include <set>
#include <unordered_map>
#include <utility>

class ClockWatcher;
class QTimer;

// When the snoozed messages are due: the wake-up order of the messages that wait, and one precise
// single-shot timer for the earliest of them, armed at most ten minutes ahead so that the clock is
// looked at again at least that often, and re-armed at once when the wall clock jumps.
//
// Only waiting messages are in the order: a message leaves it when it is reported due (or is
// taken out), so a message is reported at most once for each time it was put in.
class WakeUpTimer : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    // Upper bound of one timer run.
    static constexpr qint64 MaximumInterval = 600000;

    explicit WakeUpTimer(Clock clock, QObject *parent = nullptr);
    ~WakeUpTimer() override;

    // Puts the message in the order at that time, or moves it there.
    void insert(qint64 itemId, const QDateTime &wakeUp);
    void remove(qint64 itemId);
    void clear();
    bool contains(qint64 itemId) const { return m_times.count(itemId) != 0; }
    bool isEmpty() const { return m_order.empty(); }
    // A paused timer keeps its order but reports nothing (the agent is offline or disabled).
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }

    QDateTime now() const { return m_clock(); }
    const QTimer *timer() const { return m_timer; }
    ClockWatcher *clockWatcher() const { return m_clockWatcher; }

Q_SIGNALS:
    // The messages whose time has come, earliest first; they are out of the order already.
    void due(const QList<qint64> &itemIds);

private:
    void arm();
    void handleTimeout();

    Clock m_clock;
    // Wake-up in milliseconds since the epoch, item identifier.
    std::set<std::pair<qint64, qint64>> m_order;
    std::unordered_map<qint64, qint64> m_times;
    QTimer *m_timer = nullptr;
    QTimer *m_leadTimer = nullptr;
    ClockWatcher *m_clockWatcher = nullptr;
    bool m_paused = false;
};
