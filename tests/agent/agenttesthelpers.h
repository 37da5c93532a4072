#pragma once

// Small store helpers shared by the agent tests: they run client-library jobs to the end.

#include "collection.h"
#include "collectioncreatejob.h"
#include "collectionfetchjob.h"
#include "collectionfetchscope.h"
#include "item.h"
#include "itemfetchjob.h"
#include "messageflags.h"
#include "resourcebase.h"
#include "snoozeattribute.h"

#include <QDateTime>
#include <QSignalSpy>

namespace AgentTest {

// The item as stored, with its snooze attribute; an invalid item when it cannot be fetched.
inline Dovra::Item fetchItem(qint64 id)
{
    auto *job = new Dovra::ItemFetchJob(Dovra::Item(id));
    job->fetchScope().fetchAttribute(Letterkit::SnoozeAttribute().type(), true);
    Dovra::Item found;
    QObject::connect(job, &VJob::result, job, [&] {
        if (!job->error() && !job->items().isEmpty())
            found = job->items().constFirst();
    });
    QSignalSpy done(job, &VJob::result);
    done.wait(10000);
    return found;
}

// The wake-up time of the item's snooze attribute; invalid when it carries none.
inline QDateTime snoozedUntil(qint64 id)
{
    Dovra::Item item = fetchItem(id);
    const auto *attribute = item.attribute<Letterkit::SnoozeAttribute>();
    return attribute ? attribute->wakeUpDateTime() : QDateTime();
}

inline bool isLinkedInto(qint64 id, qint64 collection)
{
    const Dovra::Collection::List refs = fetchItem(id).virtualReferences();
    for (const Dovra::Collection &c : refs) {
        if (c.id() == collection)
            return true;
    }
    return false;
}

// The identifier of the first collection of a resource below the root, -1 when it has none.
inline qint64 collectionOf(const QString &resource)
{
    auto *job =
        new Dovra::CollectionFetchJob(Dovra::Collection::root(), Dovra::CollectionFetchJob::FirstLevel);
    job->fetchScope().setResource(resource);
    qint64 id = -1;
    QObject::connect(job, &VJob::result, job, [&] {
        if (!job->collections().isEmpty())
            id = job->collections().constFirst().id();
    });
    QSignalSpy done(job, &VJob::result);
    done.wait(10000);
    return id;
}

// A plain mail folder below the root; -1 on failure.
inline qint64 createFolder(const QString &name)
{
    Dovra::Collection folder;
    folder.setName(name);
    folder.setParentCollection(Dovra::Collection::root());
    folder.setContentMimeTypes({QString::fromLatin1(Dovra::MailMimeType)});
    auto *job = new Dovra::CollectionCreateJob(folder);
    qint64 id = -1;
    QObject::connect(job, &VJob::result, job, [&] {
        if (!job->error())
            id = job->collection().id();
    });
    QSignalSpy done(job, &VJob::result);
    done.wait(10000);
    return id;
}

} // namespace AgentTest
