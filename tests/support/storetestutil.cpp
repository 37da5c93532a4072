/*
 * Wraps single store jobs into blocking calls that return plain values. Each function builds a
 * job, has jobSucceeds() run it and, where a result is wanted, copies it out in a handler
 * connected to the job's result signal. fetchStored() is the common read: the snooze, link and
 * flag functions build on it, so they see what the store holds and not a copy from the test.
 */
#include "storetestutil.h"

#include "dovra/collection.h"
#include "dovra/collectioncreatejob.h"
#include "dovra/collectionfetchjob.h"
#include "dovra/collectionfetchscope.h"
#include "dovra/itemfetchjob.h"
#include "dovra/itemmodifyjob.h"
#include "dovra/linkjob.h"
#include "dovra/messageflags.h"
#include "jobrun.h"
#include "letterkit/snoozeattribute.h"

Dovra::Item StoreTestUtil::fetchStored(qint64 itemId)
{
    auto *job = new Dovra::ItemFetchJob(Dovra::Item(itemId));
    job->fetchScope().fetchAllAttributes(true);
    job->fetchScope().fetchFullPayload(true);
    Dovra::Item found;
    // The handler copies the item while the job is reporting, so nothing touches the job after
    // jobSucceeds() returns. On an error or an empty answer, found stays a default item.
    QObject::connect(job, &VJob::result, job, [&found, job]() {
        if (job->error() == 0 && !job->items().isEmpty()) {
            found = job->items().first();
        }
    });
    jobSucceeds(job);
    return found;
}

QDateTime StoreTestUtil::snoozedUntil(qint64 itemId)
{
    // A failed fetch yields an item without attributes, so it gives the same invalid time as an
    // item that isn't snoozed.
    const Dovra::Item item = fetchStored(itemId);
    const auto *attribute = item.attribute<Letterkit::SnoozeAttribute>();
    return attribute ? attribute->wakeUpDateTime() : QDateTime();
}

bool StoreTestUtil::isLinkedInto(qint64 itemId, qint64 collectionId)
{
    // False also covers an item that couldn't be read, so a check for "not linked" should make
    // sure that the item exists.
    const Dovra::Collection::List references = fetchStored(itemId).virtualReferences();
    for (const Dovra::Collection &c : references) {
        if (c.id() == collectionId) {
            return true;
        }
    }
    return false;
}

qint64 StoreTestUtil::collectionOf(const QString &resource)
{
    auto *job =
        new Dovra::CollectionFetchJob(Dovra::Collection::root(), Dovra::CollectionFetchJob::FirstLevel);
    job->fetchScope().setResource(resource);
    qint64 id = -1;
    QObject::connect(job, &VJob::result, job, [&id, job] {
        if (!job->collections().isEmpty()) {
            id = job->collections().constFirst().id();
        }
    });
    // A failed job and a resource without collections both end as -1; with several collections,
    // the first one listed counts.
    return jobSucceeds(job) ? id : -1;
}

qint64 StoreTestUtil::createFolder(const QString &name)
{
    Dovra::Collection folder;
    folder.setName(name);
    folder.setParentCollection(Dovra::Collection::root());
    folder.setContentMimeTypes({QString::fromLatin1(Dovra::MailMimeType)});
    auto *job = new Dovra::CollectionCreateJob(folder);
    qint64 id = -1;
    QObject::connect(job, &VJob::result, job, [&id, job] {
        if (!job->error()) {
            id = job->collection().id();
        }
    });
    return jobSucceeds(job) ? id : -1;
}

qint64 StoreTestUtil::createVirtualCollection(const QString &name)
{
    Dovra::Collection collection;
    collection.setName(name);
    collection.setParentCollection(Dovra::Collection::root());
    collection.setContentMimeTypes({QString::fromLatin1(Dovra::MailMimeType)});
    // Only linking and unlinking are granted, so items get in by reference, as link() does it.
    collection.setRights(Dovra::Collection::CanLinkItem | Dovra::Collection::CanUnlinkItem);
    collection.setVirtual(true);
    auto *job = new Dovra::CollectionCreateJob(collection);
    qint64 id = -1;
    QObject::connect(job, &VJob::result, job, [&id, job]() {
        if (job->error() == 0) {
            id = job->collection().id();
        }
    });
    return jobSucceeds(job) ? id : -1;
}

bool StoreTestUtil::link(qint64 collectionId, qint64 itemId)
{
    return jobSucceeds(new Dovra::LinkJob(Dovra::Collection(collectionId), {Dovra::Item(itemId)}));
}

bool StoreTestUtil::setSnoozeAttribute(qint64 itemId, const QDateTime &wakeUp)
{
    // Built from the identifier alone, without a fetch: the item carries just the new attribute,
    // and the payload is left out of the change.
    Dovra::Item item(itemId);
    auto *attribute = new Letterkit::SnoozeAttribute;
    attribute->setWakeUpDateTime(wakeUp);
    item.addAttribute(attribute);
    auto *job = new Dovra::ItemModifyJob(item);
    job->setIgnorePayload(true);
    return jobSucceeds(job);
}

bool StoreTestUtil::setFlags(qint64 itemId, const QSet<QByteArray> &flags)
{
    // Unlike setSnoozeAttribute(), this reads the item first and gives up before any change if
    // that fails. The set replaces the old one: stored flags A and B with B passed in leave only
    // B, and an empty set removes all.
    Dovra::Item item = fetchStored(itemId);
    if (!item.isValid()) {
        return false;
    }
    item.setFlags(flags);
    auto *job = new Dovra::ItemModifyJob(item);
    job->setIgnorePayload(true);
    return jobSucceeds(job);
}
