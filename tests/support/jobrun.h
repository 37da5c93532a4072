#pragma once

// Running jobs to their end in a test: the client library's jobs (VJob, which report through
// result() and delete themselves) and the agent's snooze and wake-up jobs (plain objects with a
// pair of done/failed signals).

#include "framework/vjob.h"

#include <QObject>
#include <QPointer>
#include <QSignalSpy>
#include <QString>
#include <QTest>

// How a job reported: how often, and with what error. results is -1 when the job was still there
// after the time allowed.
struct JobRun
{
    int results = 0;
    int finished = 0;
    int error = 0;
    QString errorString;

    bool succeeded() const { return results == 1 && error == 0; }
};

// Waits until the job has deleted itself; read sees the job at its result.
template<typename J, typename Read> JobRun runJob(J *job, Read read, int timeoutMs = 15000)
{
    JobRun run;
    QObject::connect(job, &VJob::finished, [&run] { ++run.finished; });
    QObject::connect(job, &VJob::result, [&run, &read](VJob *j) {
        ++run.results;
        run.error = j->error();
        run.errorString = j->errorString();
        read(static_cast<J *>(j));
    });
    QSignalSpy destroyed(job, &QObject::destroyed);
    if (!destroyed.wait(timeoutMs)) {
        run.results = -1;
    }
    return run;
}

template<typename J> JobRun runJob(J *job)
{
    return runJob(job, [](J *) {});
}

// The job reported once, without an error; a failure is logged with the job's text.
template<typename J> bool jobSucceeds(J *job)
{
    const JobRun run = runJob(job);
    if (run.results == 1 && run.error != 0) {
        qWarning("store job failed: %s", qPrintable(run.errorString));
    }
    return run.succeeded();
}

// One run of a snooze or wake-up job: its two result signals, and whether it went away afterwards.
template<typename Job> struct ResultRun
{
    template<typename Done, typename Failed>
    ResultRun(Job *job, Done doneSignal, Failed failedSignal)
        : pointer(job)
        , done(job, doneSignal)
        , failed(job, failedSignal)
    {}
    // Deferred deletions are carried out while waiting.
    bool finishes(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([this]() { return pointer.isNull(); }, timeoutMs);
    }
    bool reported(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([this]() { return done.count() + failed.count() > 0; }, timeoutMs);
    }
    QString failure() const { return failed.isEmpty() ? QString() : failed.first().first().toString(); }

    QPointer<Job> pointer;
    QSignalSpy done;
    QSignalSpy failed;
};
