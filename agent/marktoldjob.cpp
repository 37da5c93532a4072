/*
 * Fetches the woken message, compares its mark with the record, sets the told flag and writes the
 * item back, each step started by the result of the one before. A failed write goes to
 * reportStoreFailure() instead of finish().
 */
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
    connect(fetchItemWithMark(), &VJob::result, this, &MarkToldJob::handleItemFetched);
}

void MarkToldJob::handleItemFetched(VJob *job)
{
    std::optional<Dovra::Item> item = fetchedItem(job);
    if (!item) {
        return;
    }
    auto *woken = item->attribute<WokenAttribute>();
    // Snoozed again since, or told already: nothing to note.
    if (!woken || woken->told() || !woken->names(info().identifier(), info().snoozedDateTime())) {
        // A missing or differing mark counts as success, so the job ends here without a write.
        finish();
        return;
    }
    woken->setTold(true);
    connect(writeBackUnchanged(*item), &VJob::result, this, &MarkToldJob::handleItemModified);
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
    // When reportDone() returns false, the job is not deleted here.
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
