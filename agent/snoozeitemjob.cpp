#include "snoozeitemjob.h"

#include "wokenattribute.h"

#include "collection.h"
#include "itemfetchjob.h"
#include "itemmodifyjob.h"
#include "linkjob.h"
#include "snoozeagent_debug.h"
#include "snoozeagentutil.h"
#include "snoozeattribute.h"

SnoozeItemJob::SnoozeItemJob(const SnoozeInfo &info, QObject *parent)
    : QObject(parent)
    , m_info(info)
{}

SnoozeItemJob::~SnoozeItemJob() = default;

void SnoozeItemJob::start()
{
    if (!m_info.isValid()) {
        qCWarning(snoozeAgentLog) << "Impossible to start SnoozeItemJob";
        reportFailure(QStringLiteral("Invalid snooze info"));
        return;
    }
    // Not the content: only the mark of an earlier wake-up, which this snooze takes away.
    auto *fetchJob = new Dovra::ItemFetchJob(Dovra::Item(m_info.itemId()), this);
    fetchJob->fetchScope().fetchAttribute(WokenAttribute::attributeType(), true);
    connect(fetchJob, &VJob::result, this, &SnoozeItemJob::handleItemFetched);
}

void SnoozeItemJob::handleItemFetched(VJob *job)
{
    if (job->error()) {
        reportStoreFailure(job);
        return;
    }
    const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(job)->items();
    if (items.isEmpty()) {
        reportFailure(QStringLiteral("Item %1 not found").arg(m_info.itemId()));
        return;
    }
    m_item = items.first();
    auto *attribute = m_item.attribute<Letterkit::SnoozeAttribute>(Dovra::Item::AddIfMissing);
    if (!attribute) {
        // Only when the attribute's type was never registered with the factory.
        reportFailure(
            QStringLiteral("Item %1 carries a snooze attribute of an unknown kind").arg(m_info.itemId()));
        return;
    }
    attribute->setWakeUpDateTime(m_info.wakeUpDateTime());
    m_item.removeAttribute(WokenAttribute::attributeType());
    auto *modifyJob = new Dovra::ItemModifyJob(m_item, this);
    modifyJob->setIgnorePayload(true);
    connect(modifyJob, &VJob::result, this, &SnoozeItemJob::handleItemModified);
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
        reportDone();
        return;
    }
    auto *linkJob = new Dovra::LinkJob(Dovra::Collection(collectionId), Dovra::Item::List{m_item}, this);
    connect(linkJob, &VJob::result, this, &SnoozeItemJob::handleItemLinked);
}

void SnoozeItemJob::handleItemLinked(VJob *job)
{
    // The attribute is what counts; a message missing from the folder is still snoozed.
    if (job->error()) {
        qCWarning(snoozeAgentLog) << "Impossible to link item" << m_item.id() << job->errorString();
        m_linkFailed = job->error() != Dovra::Job::NoSuchItemError;
    }
    reportDone();
}

void SnoozeItemJob::reportDone()
{
    if (m_reported) {
        return;
    }
    m_reported = true;
    Q_EMIT snoozeDone();
    deleteLater();
}

void SnoozeItemJob::reportStoreFailure(VJob *job)
{
    m_refusal = job->error() == Dovra::Job::ServerError || job->error() == Dovra::Job::ProtocolError;
    reportFailure(job->errorString(), job->error() != Dovra::Job::NoSuchItemError);
}

void SnoozeItemJob::reportFailure(const QString &error, bool transient)
{
    if (m_reported) {
        return;
    }
    m_reported = true;
    m_transient = transient;
    Q_EMIT snoozeFailed(error);
    deleteLater();
}
