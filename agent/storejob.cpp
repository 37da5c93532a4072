/*
 * Gives store jobs their common fetch, write-back and reporting, with m_reported as the one gate
 * that success and failure both pass. Whichever of reportDone() and reportFailure() comes first
 * wins, and a later call emits nothing. A caller that gets nullopt from fetchedItem() only has to
 * return, as the failure is already out.
 */
#include "storejob.h"

#include "common/wokenattribute.h"
#include "dovra/itemfetchjob.h"
#include "dovra/itemmodifyjob.h"
#include "dovra/job.h"

StoreJob::StoreJob(const SnoozeInfo &info, QObject *parent)
    : QObject(parent)
    , m_info(info)
{}

StoreJob::~StoreJob() = default;

Dovra::ItemFetchJob *StoreJob::fetchItemWithMark()
{
    auto *fetchJob = storeJob<Dovra::ItemFetchJob>(Dovra::Item(m_info.itemId()));
    fetchJob->fetchScope().fetchAttribute(WokenAttribute::attributeType(), true);
    return fetchJob;
}

std::optional<Dovra::Item> StoreJob::fetchedItem(VJob *job)
{
    if (job->error()) {
        reportStoreFailure(job);
        return std::nullopt;
    }
    const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(job)->items();
    // A fetch can succeed and still bring nothing; that ends as Gone, like NoSuchItemError.
    if (items.isEmpty()) {
        reportFailure(ErrorKind::Gone, QStringLiteral("Item %1 not found").arg(m_info.itemId()));
        return std::nullopt;
    }
    return items.constFirst();
}

Dovra::ItemModifyJob *StoreJob::writeBackUnchanged(const Dovra::Item &item)
{
    auto *modifyJob = storeJob<Dovra::ItemModifyJob>(item);
    modifyJob->setIgnorePayload(true);
    modifyJob->setCheckUnchanged(true);
    return modifyJob;
}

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
    // Kind and text are set before the signals, so that a directly connected slot can already read
    // them.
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
    // Set before reportFailure(), whose slots may ask isRefusal().
    m_refusal = job->error() == Dovra::Job::ServerError || job->error() == Dovra::Job::ProtocolError;
    reportFailure(ErrorKind::Transient, job->errorString());
}
