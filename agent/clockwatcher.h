#pragma once

#include <QObject>

class QSocketNotifier;

// Tells when wall-clock time jumped: the clock was set, or the machine came back from suspend.
// A monotonic timer armed before such a jump fires at the wrong wall-clock moment (during suspend
// it does not run at all), so whoever schedules by wall-clock time has to re-arm on this signal.
//
// Clock changes come from the kernel (a CLOCK_REALTIME timerfd armed far ahead with
// TFD_TIMER_CANCEL_ON_SET, whose read fails with ECANCELED when the clock is set); resumes come
// from the login manager's PrepareForSleep(false) on the system bus. Either source may be missing;
// then nothing is reported from it.
class ClockWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ClockWatcher(QObject *parent = nullptr);
    ~ClockWatcher() override;

    // Whether the kernel's clock-change notice is armed.
    bool watchesClockChanges() const;

Q_SIGNALS:
    void clockChanged();

private Q_SLOTS:
    void slotPrepareForSleep(bool start);

private:
    bool armTimer();
    void handleTimerReadable();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};
