#include "marktoldjob.h"

#include "common/wokenattribute.h"
#include "dovra/itemfetchjob.h"
#include "dovra/itemmodifyjob.h"

MarkToldJob::MarkToldJob(const SnoozeInfo &woken, QObject *parent)
    : StoreJob(woken, parent)
{}

MarkToldJob::~MarkToldJob() = default;

void MarkToldJob::start()
{
    auto *fetchJob = storeJob<Dovra::ItemFetchJob>(Dovra::Item(info().itemId()));
    fetchJob->fetchScope().fetchAttribute(WokenAttribute::attributeType(), true);
    connect(fetchJob, &VJob::result, this, &MarkToldJob::handleItemFetched);
}

void MarkToldJob::handleItemFetched(VJob *job)
{
    if (job->error()) {
        reportStoreFailure(job);
        return;
    }
    const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(job)->items();
    if (items.isEmpty()) {
        reportFailure(ErrorKind::Gone, QStringLiteral("Item %1 not found").arg(info().itemId()));
        return;
    }
    Dovra::Item item = items.constFirst();
    auto *woken = item.attribute<WokenAttribute>();
    // Snoozed again since, or told already: nothing to note.
    if (!woken || woken->told() || !woken->names(info().identifier(), info().snoozedDateTime())) {
        finish();
        return;
    }
    woken->setTold(true);
    auto *modifyJob = storeJob<Dovra::ItemModifyJob>(item);
    modifyJob->setIgnorePayload(true);
    // Nor does it undo a snooze that came in between.
    modifyJob->setCheckUnchanged(true);
    connect(modifyJob, &VJob::result, this, &MarkToldJob::handleItemModified);
}

void MarkToldJob::handleItemModified(VJob *job)
{
    if (job->error()) {
        reportStoreFailure(job);
        return;
    }
    finish();
}

void MarkToldJob::finish()
{
    if (reportDone()) {
        deleteLater();
    }
}

void MarkToldJob::emitDone()
{
    Q_EMIT markDone();
}

void MarkToldJob::emitFailed(const QString &error)
{
    Q_EMIT markFailed(error);
}
