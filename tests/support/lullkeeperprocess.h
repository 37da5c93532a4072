/*
 * Starts the program, waits for its name on the session bus, and ends it again by SIGTERM or
 * SIGKILL. start() replaces the QProcess and empties the collected output; stop() and kill()
 * release the process but keep the output, so a test can still read it afterwards. The waits for
 * the bus name run the event loop, which also brings the child's standard error into m_output.
 */
#pragma once

// The real lullkeeper program as a child of a test, on the test's bus, with its log category
// switched on and its standard error kept for the test to read.

#include "common/snoozeagentutil.h"
#include "letterkit/snoozeagentaddress.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <cstdio>
#include <memory>

class LullkeeperProcess
{
public:
    static QString interfaceName() { return SnoozeAgentAddress::interfaceName(); }
    static QString objectPath() { return SnoozeAgentAddress::objectPath(); }
    static QString program() { return QStringLiteral(LULL_BUILD_DIR "/bin/lullkeeper"); }

    ~LullkeeperProcess()
    {
        // The child is ended in the destructor body, while m_output still exists: members are
        // destroyed in reverse order, and the standard error handler appends to m_output.
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }

    static bool onBus()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            SnoozeAgentUtil::snoozeAgentServiceName());
    }

    // The timeout applies to each of two waits, so with 15000 a failing start can take about 30
    // seconds. After false the child may still run; it stays in m_process for stop(), kill() or
    // the destructor.
    bool start(int timeoutMs = 15000)
    {
        m_output.clear();
        m_process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("org.vetra.pim.snoozeagent*=true"));
        m_process->setProcessEnvironment(env);
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        QProcess *process = m_process.get();
        // The process is also the context object, so the connection ends with it.
        QObject::connect(process, &QProcess::readyReadStandardError, process, [this, process] {
            const QByteArray chunk = process->readAllStandardError();
            m_output += chunk;
            fwrite(chunk.constData(), 1, size_t(chunk.size()), stderr);
        });
        m_process->start(program(), {QStringLiteral("--identifier"), QStringLiteral("lullkeeper")});
        if (!m_process->waitForStarted(timeoutMs))
            return false;
        QDeadlineTimer deadline(timeoutMs);
        // Leaves early when the child exits, rather than sitting out the deadline.
        while (!onBus() && !deadline.hasExpired() && isRunning())
            QTest::qWait(10);
        return onBus();
    }

    // SIGTERM; true when the agent was still running and ended on its own with status 0.
    bool stop(int timeoutMs = 15000)
    {
        if (!m_process)
            return true;
        // Taken before the signal. For a child already known to have exited, waitForFinished()
        // returns false as well, so the result is false whatever its exit code was.
        const bool wasRunning = isRunning();
        m_process->terminate();
        const bool ended = m_process->waitForFinished(timeoutMs);
        const bool clean = wasRunning && ended && m_process->exitStatus() == QProcess::NormalExit &&
                           m_process->exitCode() == 0;
        if (!ended) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
        // Waits for the name to go, or a following start() could take the old registration for the
        // new process.
        QDeadlineTimer deadline(5000);
        while (onBus() && !deadline.hasExpired())
            QTest::qWait(10);
        return clean;
    }

    bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }

    // SIGKILL, as a crash or a power cut ends it: nothing is written on the way out.
    void kill()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
        QDeadlineTimer deadline(5000);
        while (onBus() && !deadline.hasExpired())
            QTest::qWait(10);
    }

    // Everything the agent wrote to standard error since it started.
    QByteArray output() const { return m_output; }
    // Overlapping matches count: "aa" is found twice in "aaa".
    int count(const QByteArray &text) const { return int(m_output.count(text)); }

    static QDBusMessage call(const QString &method, const QVariantList &args = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(SnoozeAgentUtil::snoozeAgentServiceName(),
                                                              objectPath(), interfaceName(), method);
        message.setArguments(args);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 30000);
    }

    static QString debugInfo()
    {
        const QDBusMessage reply = call(QStringLiteral("printDebugInfo"));
        return reply.type() == QDBusMessage::ReplyMessage
                   ? reply.arguments().value(0).toString()
                   : QStringLiteral("<error: %1>").arg(reply.errorMessage());
    }

    // Alive means: the process runs and answers a call.
    qint64 pid() const { return m_process ? m_process->processId() : 0; }

    bool answers() const
    {
        // isRunning() comes first, so an ended child costs no bus call, which could block for up
        // to 30 seconds.
        return isRunning() && call(QStringLiteral("enabledAgent")).type() == QDBusMessage::ReplyMessage;
    }

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
};
