/*
 * Runs a dovra-server as a child process on a database in a temporary directory, and runs jobs to
 * their end while counting their signals. Ownership of the store's bus name, rather than the
 * process state alone, decides when the server counts as up or gone. The directory lives as long
 * as the object, so a server started again after stop() or kill() opens the same database file.
 * The runJob() helpers do not depend on the class; they wait for a job's destruction and return
 * what it reported.
 */
#pragma once

// A dovra-server of the test's own, on the private bus the test launcher provides.

#include "dovraprotocol.h"
#include "job.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class StoreProcess
{
public:
    StoreProcess()
        : m_database(m_dir.filePath(QStringLiteral("dovra.sqlite")))
    {}
    // Runs before the members are destroyed, so the server has ended by the time its database
    // directory is removed.
    ~StoreProcess() { stop(); }

    static QString program() { return QStringLiteral(LULL_BUILD_DIR "/bin/dovra-server"); }
    static QString dovractl() { return QStringLiteral(LULL_BUILD_DIR "/bin/dovractl"); }

    QString database() const { return m_database; }

    static bool nameOwned()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QLatin1String(Dovra::Protocol::ServiceName));
    }

    // Starts the server and waits until it owns the store's name.
    bool start()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program(), {QStringLiteral("--testing"), QStringLiteral("--no-agents"),
                                    QStringLiteral("--database"), m_database});
        if (!m_process.waitForStarted()) {
            return false;
        }
        // The wait also ends when the process exits early, so a server that fails at once does not
        // cost the full ten seconds. The second nameOwned() then tells the two outcomes apart.
        return QTest::qWaitFor([this] { return nameOwned() || m_process.state() == QProcess::NotRunning; },
                               10000) &&
               nameOwned();
    }

    // Ends the server with SIGTERM and waits until it has left the bus.
    bool stop()
    {
        // Nothing to end, which is the case before start() and after an earlier stop() or kill();
        // the destructor relies on this.
        if (m_process.state() == QProcess::NotRunning) {
            return true;
        }
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
            return false;
        }
        if (!QTest::qWaitFor([] { return !nameOwned(); }, 5000)) {
            return false;
        }
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    // SIGKILL: the server vanishes with whatever it was doing.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
        if (!QTest::qWaitFor([] { return !nameOwned(); }, 5000)) {
            qWarning("the killed store still owns its name");
        }
    }

    // Calls the fault-injection object.
    static bool testing(const QString &method, const QList<QVariant> &args)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(Dovra::Protocol::ServiceName), QLatin1String(Dovra::Protocol::TestingPath),
            QLatin1String(Dovra::Protocol::TestingInterface), method);
        call.setArguments(args);
        // An error reply, such as the bus sends when nobody owns the name, gives false.
        return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
    }

private:
    // Must stay ahead of m_database, whose initialiser asks it for a path: members are built in
    // the order of declaration.
    QTemporaryDir m_dir;
    QString m_database;
    QProcess m_process;
};

// Runs a job to its end and tells how often it reported.
struct JobRun
{
    int results = 0;
    int finished = 0;
    int error = 0;
    QString errorString;
};

template<typename J, typename Read> JobRun runJob(J *job, Read read)
{
    JobRun run;
    QObject::connect(job, &VJob::finished, [&run] { ++run.finished; });
    QObject::connect(job, &VJob::result, [&run, &read](VJob *j) {
        ++run.results;
        run.error = j->error();
        run.errorString = j->errorString();
        // The job still exists here but is gone when runJob() returns, so read has to copy out
        // what the caller wants.
        read(static_cast<J *>(j));
    });
    // Waiting for destruction instead of the result lets a second result or finished signal be
    // counted too. The job has to delete itself for this to end in time.
    QSignalSpy destroyed(job, &QObject::destroyed);
    if (!destroyed.wait(15000)) {
        // Marks a job that was not destroyed within 15 seconds, as distinct from 0 for one that
        // went away without a result.
        run.results = -1;
    }
    return run;
}

template<typename J> JobRun runJob(J *job)
{
    return runJob(job, [](J *) {});
}
