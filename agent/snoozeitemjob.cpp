#include "snoozeitemjob.h"

#include "common/wokenattribute.h"

#include "common/snoozeagent_debug.h"
#include "common/snoozeagentutil.h"
#include "dovra/collection.h"
#include "dovra/itemfetchjob.h"
#include "dovra/itemmodifyjob.h"
#include "dovra/linkjob.h"
#include "letterkit/snoozeattribute.h"

SnoozeItemJob::SnoozeItemJob(const SnoozeInfo &info, QObject *parent)
    : StoreJob(info, parent)
{}

SnoozeItemJob::~SnoozeItemJob() = default;

void SnoozeItemJob::start()
{
    if (!info().isValid()) {
        qCWarning(snoozeAgentLog) << "Impossible to start SnoozeItemJob";
        reportFailure(ErrorKind::Invalid, QStringLiteral("Invalid snooze info"));
        return;
    }
    // Not the content: only the mark of an earlier wake-up, which this snooze takes away.
    connect(fetchItemWithMark(), &VJob::result, this, &SnoozeItemJob::handleItemFetched);
}

void SnoozeItemJob::handleItemFetched(VJob *job)
{
    std::optional<Dovra::Item> item = fetchedItem(job);
    if (!item) {
        return;
    }
    m_item = std::move(*item);
    auto *attribute = m_item.attribute<Letterkit::SnoozeAttribute>(Dovra::Item::AddIfMissing);
    if (!attribute) {
        // Only when the attribute's type was never registered with the factory.
        reportFailure(
            ErrorKind::Invalid,
            QStringLiteral("Item %1 carries a snooze attribute of an unknown kind").arg(info().itemId()));
        return;
    }
    attribute->setWakeUpDateTime(info().wakeUpDateTime());
    m_item.removeAttribute(WokenAttribute::attributeType());
    // Held up in the store past the wake-up that follows (its sender gone meanwhile, say), an
    // unchecked mark would put the woken message back to sleep with no record to wake it.
    connect(writeBackUnchanged(m_item), &VJob::result, this, &SnoozeItemJob::handleItemModified);
}

void SnoozeItemJob::handleItemModified(VJob *job)
{
    if (job->error()) {
        reportStoreFailure(job);
        return;
    }
    // Read now: the folder may have appeared since the job was created.
    const qint64 collectionId = SnoozeAgentUtil::snoozeCollectionId();
    if (collectionId < 0) {
        finish();
        return;
    }
    auto *linkJob = storeJob<Dovra::LinkJob>(Dovra::Collection(collectionId), Dovra::Item::List{m_item});
    connect(linkJob, &VJob::result, this, &SnoozeItemJob::handleItemLinked);
}

void SnoozeItemJob::handleItemLinked(VJob *job)
{
    // The attribute is what counts; a message missing from the folder is still snoozed.
    if (job->error()) {
        qCWarning(snoozeAgentLog) << "Impossible to link item" << m_item.id() << job->errorString();
        m_linkFailed = job->error() != Dovra::Job::NoSuchItemError;
    }
    finish();
}

void SnoozeItemJob::finish()
{
    if (reportDone()) {
        deleteLater();
    }
}

void SnoozeItemJob::emitDone()
{
    Q_EMIT snoozeDone();
}

void SnoozeItemJob::emitFailed(const QString &error)
{
    Q_EMIT snoozeFailed(error);
}
