#include "storejob.h"

#include "dovra/job.h"

StoreJob::StoreJob(const SnoozeInfo &info, QObject *parent)
    : QObject(parent)
    , m_info(info)
{}

StoreJob::~StoreJob() = default;

bool StoreJob::reportDone()
{
    if (m_reported) {
        return false;
    }
    m_reported = true;
    emitDone();
    Q_EMIT reported();
    return true;
}

void StoreJob::reportFailure(ErrorKind kind, const QString &error)
{
    if (m_reported) {
        return;
    }
    m_reported = true;
    m_kind = kind;
    m_error = error;
    emitFailed(error);
    Q_EMIT reported();
    deleteLater();
}

void StoreJob::reportStoreFailure(VJob *job)
{
    if (job->error() == Dovra::Job::NoSuchItemError) {
        reportFailure(ErrorKind::Gone, job->errorString());
        return;
    }
    m_refusal = job->error() == Dovra::Job::ServerError || job->error() == Dovra::Job::ProtocolError;
    reportFailure(ErrorKind::Transient, job->errorString());
}
