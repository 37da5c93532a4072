/*
 * Runs a shell command as a child process, one at a time, and reports how each run ended. Local
 * changes come through changed() and a debounce timer, periodic runs through the interval timer,
 * and both end in runNow(). That either launches or, while m_process is set, notes in m_again that
 * one more run is due. handleFinished() closes a run, records its result and starts the noted one.
 */
#include "synccommand.h"

#include "maildir_debug.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <unistd.h>

SyncCommand::SyncCommand(QObject *parent)
    : QObject(parent)
    , m_debounce(new QTimer(this))
    , m_interval(new QTimer(this))
    , m_deadline(new QTimer(this))
{
    m_debounce->setSingleShot(true);
    connect(m_debounce, &QTimer::timeout, this, &SyncCommand::runNow);
    connect(m_interval, &QTimer::timeout, this, &SyncCommand::runNow);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        if (!m_process)
            return;
        // Set before the kill, so that handleFinished() reports a timeout rather than a crash when
        // the process ends.
        m_timedOut = true;
        qCWarning(maildirLog).noquote()
            << QStringLiteral("sync command \"%1\" still runs after %2 s; killing it")
                   .arg(m_command)
                   .arg(m_timeoutSeconds);
        // The shell and what it started: a tunnel or a helper must not stay behind.
        ::kill(-pid_t(m_process->processId()), SIGKILL);
    });
}

SyncCommand::~SyncCommand()
{
    stop();
}

void SyncCommand::setInterval(int seconds)
{
    // Takes effect at the next start(); a timer already running keeps its old period.
    m_intervalSeconds = seconds;
}

void SyncCommand::start()
{
    if (m_command.isEmpty())
        return;
    // Zero or a negative interval means no periodic runs, only the first one and those asked for.
    if (m_intervalSeconds > 0)
        m_interval->start(m_intervalSeconds * 1000);
    runNow();
}

void SyncCommand::stop()
{
    m_debounce->stop();
    m_interval->stop();
    if (m_process) {
        ::kill(-pid_t(m_process->processId()), SIGKILL);
        // handleFinished() normally runs inside this wait and sets m_process to null, so the
        // delete below does nothing. It frees the process only when the two seconds pass without
        // an end.
        m_process->waitForFinished(2000);
        delete m_process;
        m_process = nullptr;
    }
}

// With the default 1000 ms, changes at 0, 300 and 900 ms share one run at 1000 ms.
void SyncCommand::changed()
{
    if (m_command.isEmpty())
        return;
    // Not restarted by later changes: the first one is carried within the debounce time.
    if (!m_debounce->isActive())
        m_debounce->start(m_debounceMs);
}

void SyncCommand::runNow()
{
    if (m_command.isEmpty())
        return;
    // The run about to start, or the one noted below, also covers the change the debounce timer
    // was waiting for.
    m_debounce->stop();
    if (m_process) {
        m_again = true;
        return;
    }
    launch();
}

void SyncCommand::launch()
{
    m_again = false;
    m_timedOut = false;
    m_output.clear();
    m_process = new QProcess(this);
    m_process->setProgram(QStringLiteral("/bin/sh"));
    m_process->setArguments({QStringLiteral("-c"), m_command});
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    // A group of its own, so that a kill reaches everything the command started.
    m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(m_process, &QProcess::readyRead, this, [this] {
        // Only the tail matters, since the error text comes from the last line. Past 65536 bytes
        // the buffer is cut to its last 32768.
        m_output += m_process->readAll();
        if (m_output.size() > 64 * 1024)
            m_output = m_output.right(32 * 1024);
    });
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        handleFinished(code, status == QProcess::CrashExit);
    });
    // QProcess does not emit finished() when the program could not be started, so that case is
    // closed here. Being marked as crashed, it is stored as exit code -1, not 127.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            handleFinished(127, true);
    });
    ++m_runs;
    m_lastRun = QDateTime::currentDateTimeUtc();
    Q_EMIT started();
    m_process->start();
    if (m_timeoutSeconds > 0)
        m_deadline->start(m_timeoutSeconds * 1000);
}

void SyncCommand::handleFinished(int code, bool crashed)
{
    if (!m_process)
        return;
    m_deadline->stop();
    m_output += m_process->readAll();
    // This runs from a signal of the process itself, so deletion waits for the event loop.
    // Clearing the pointer before finished() goes out lets a slot see isRunning() as false.
    m_process->deleteLater();
    m_process = nullptr;
    m_lastExit = crashed ? -1 : code;
    const bool ok = !crashed && !m_timedOut && code == 0;
    if (ok) {
        m_lastError.clear();
    } else {
        QString last;
        // Searches backwards for the last line that is not blank: output "start\nno route\n" with
        // code 1 gives "exit status 1: no route".
        const QList<QByteArray> lines = m_output.split('\n');
        for (auto it = lines.crbegin(); it != lines.crend() && last.isEmpty(); ++it)
            last = QString::fromUtf8(*it).trimmed();
        if (m_timedOut)
            m_lastError = QStringLiteral("killed after %1 s").arg(m_timeoutSeconds) +
                          (last.isEmpty() ? QString() : QLatin1String(": ") + last);
        else if (crashed)
            m_lastError = last.isEmpty() ? QStringLiteral("did not run to its end") : last;
        else
            m_lastError = QStringLiteral("exit status %1").arg(code) +
                          (last.isEmpty() ? QString() : QLatin1String(": ") + last);
        qCWarning(maildirLog).noquote()
            << QStringLiteral("sync command \"%1\" failed: %2").arg(m_command, m_lastError);
    }
    Q_EMIT finished(ok);
    // Goes through the event loop, so the next run starts after this handler has returned.
    if (m_again)
        QTimer::singleShot(0, this, &SyncCommand::runNow);
}
