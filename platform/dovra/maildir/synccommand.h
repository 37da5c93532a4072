#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

class QProcess;
class QTimer;

// Runs the user's sync command (for example "mbsync -a") through the shell: soon after a local
// change (changes that come together share one run), every interval, and never two at a time; a
// change during a run leads to one more run after it. A run that takes longer than the time limit
// is killed with its process group; whatever it did not carry, the next run does.
class SyncCommand : public QObject
{
    Q_OBJECT
public:
    explicit SyncCommand(QObject *parent = nullptr);
    ~SyncCommand() override;

    void setCommand(const QString &command) { m_command = command; }
    QString command() const { return m_command; }
    void setInterval(int seconds);
    void setTimeout(int seconds) { m_timeoutSeconds = seconds; }
    void setDebounce(int ms) { m_debounceMs = ms; }

    // Starts the interval timer and a first run.
    void start();
    void stop();
    // A local change: a run within the debounce time.
    void changed();
    // A run now (or right after the current one).
    void runNow();

    bool isRunning() const { return m_process != nullptr; }
    int runs() const { return m_runs; }
    int lastExitCode() const { return m_lastExit; }
    QString lastError() const { return m_lastError; }
    QDateTime lastRun() const { return m_lastRun; }

Q_SIGNALS:
    void started();
    void finished(bool ok);

private:
    void launch();
    void handleFinished(int code, bool crashed);

    QString m_command;
    int m_intervalSeconds = 300;
    int m_timeoutSeconds = 600;
    int m_debounceMs = 1000;
    QTimer *m_debounce;
    QTimer *m_interval;
    QTimer *m_deadline;
    QProcess *m_process = nullptr;
    bool m_again = false;
    bool m_timedOut = false;
    int m_runs = 0;
    int m_lastExit = 0;
    QString m_lastError;
    QDateTime m_lastRun;
    QByteArray m_output;
};
