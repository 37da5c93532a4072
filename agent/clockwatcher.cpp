#include "clockwatcher.h"

#include "common/snoozeagent_debug.h"

#include <QDBusConnection>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {
// Far enough ahead never to expire by itself, yet well inside what the kernel accepts (year 2262).
constexpr time_t FarAhead = time_t(4102444800); // 2100-01-01
} // namespace

ClockWatcher::ClockWatcher(QObject *parent)
    : QObject(parent)
{
    m_fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0) {
        qCWarning(snoozeAgentLog) << "Clock changes cannot be watched:" << std::strerror(errno);
    } else if (armTimer()) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &ClockWatcher::handleTimerReadable);
    } else {
        ::close(m_fd);
        m_fd = -1;
    }

    QDBusConnection systemBus = QDBusConnection::systemBus();
    if (systemBus.isConnected()) {
        systemBus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                          QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                          this, SLOT(slotPrepareForSleep(bool)));
    }
}

ClockWatcher::~ClockWatcher()
{
    delete m_notifier;
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool ClockWatcher::watchesClockChanges() const
{
    return m_notifier && m_notifier->isEnabled();
}

bool ClockWatcher::armTimer()
{
    itimerspec expiry{};
    expiry.it_value.tv_sec = FarAhead;
    if (::timerfd_settime(m_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &expiry, nullptr) != 0) {
        qCWarning(snoozeAgentLog) << "Clock changes cannot be watched:" << std::strerror(errno);
        return false;
    }
    return true;
}

void ClockWatcher::handleTimerReadable()
{
    // ECANCELED says the clock was set, and the descriptor must be armed again to report the next
    // change. A plain expiry means the clock went past FarAhead: arming again would expire at once,
    // over and over, so the watch ends there.
    std::uint64_t expirations = 0;
    const ssize_t got = ::read(m_fd, &expirations, sizeof expirations);
    if (got < 0 && errno == EAGAIN) {
        return;
    }
    const bool cancelled = got < 0 && errno == ECANCELED;
    if (!cancelled || !armTimer()) {
        m_notifier->setEnabled(false);
    }
    Q_EMIT clockChanged();
}

void ClockWatcher::slotPrepareForSleep(bool start)
{
    if (!start) {
        Q_EMIT clockChanged();
    }
}
