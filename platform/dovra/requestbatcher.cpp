/*
 * Sorts jobs into groups with equal request parameters, sends the groups from one queued flush and
 * spreads each answer over the jobs that share it. Both enlist() and the add functions arm that
 * flush, which first starts the enlisted jobs so that they can join the groups, then takes the
 * groups and sends them in parts. Fetch answers are matched to jobs by item identifier, modify and
 * link answers by position. Jobs are held by guarded pointers throughout, so one deleted while its
 * request is under way is passed over when the answer comes.
 */
#include "requestbatcher_p.h"

#include "itemfetchjob.h"
#include "itemmodifyjob.h"
#include "linkjobbase.h"
#include "wireconversion.h"

#include <QDBusMessage>
#include <QHash>
#include <QMetaObject>

namespace Dovra {

RequestBatcher *RequestBatcher::instance()
{
    // Lives until the process ends, as the default session does; jobs are held by guarded
    // pointers, never owned.
    static RequestBatcher *batcher = new RequestBatcher;
    return batcher;
}

// The key holds what the shared request will ask for, so fetches that differ in types, attributes
// or payload are kept apart. The session stays empty, as fetchItems takes none; fetches from
// different sessions can therefore share a request.
void RequestBatcher::addFetch(ItemFetchJob *job, const QStringList &types)
{
    Group key;
    key.kind = Kind::Fetch;
    key.types = types;
    key.allAttributes = job->m_scope.allAttributes();
    key.payload = job->m_scope.fullPayload();
    add(key, job);
}

// Only the session separates modifies, because the changes themselves travel in one record per
// job.
void RequestBatcher::addModify(ItemModifyJob *job)
{
    Group key;
    key.kind = Kind::Modify;
    key.session = job->sessionArgument();
    add(key, job);
}

// Links and unlinks call different store methods, and a request names a single collection, so both
// the kind and the collection belong to the key.
void RequestBatcher::addLink(LinkJobBase *job, bool linking)
{
    Group key;
    key.kind = linking ? Kind::Link : Kind::Unlink;
    key.session = job->sessionArgument();
    key.collection = job->m_collection.id();
    add(key, job);
}

// Finds the group whose parameters all equal the key, or opens one. Three fetches of the same
// types, one of them with payload, end up in two groups. A field added to Group that affects the
// request must be compared here too, or jobs with different needs would share an answer.
void RequestBatcher::add(const Group &key, Job *job)
{
    Group *group = nullptr;
    for (Group &g : m_groups) {
        if (g.kind == key.kind && g.session == key.session && g.collection == key.collection &&
            g.types == key.types && g.allAttributes == key.allAttributes && g.payload == key.payload) {
            group = &g;
            break;
        }
    }
    if (!group) {
        m_groups.append(key);
        group = &m_groups.last();
    }
    group->jobs.append(job);
    schedule();
}

void RequestBatcher::enlist(Job *job)
{
    m_enlisted.append(job);
    schedule();
}

void RequestBatcher::schedule()
{
    // A flush is already queued and will pick up whatever was added since.
    if (m_scheduled) {
        return;
    }
    m_scheduled = true;
    // Right behind the start of the first job: the request goes no later than that job alone
    // would have, ahead of what was asked for after it.
    QMetaObject::invokeMethod(this, &RequestBatcher::flush, Qt::QueuedConnection);
}

void RequestBatcher::flush()
{
    // Jobs made since the first are started now, rather than one by one after this: they join
    // the same request. A job started meanwhile has joined its group already.
    const QList<QPointer<Job>> enlisted = std::exchange(m_enlisted, {});
    for (const QPointer<Job> &job : enlisted) {
        // A job that is gone, or no longer has m_batched set, is not started here.
        if (job && job->m_batched) {
            job->start();
        }
    }
    // The flag stays set while the enlisted jobs start, so their joining a group queues no second
    // flush. It is cleared before anything is sent, so a job added during sending gets a flush of
    // its own.
    m_scheduled = false;
    // The groups are moved out first, because sending may add new ones to m_groups while this loop
    // runs.
    const QList<Group> groups = std::exchange(m_groups, {});
    for (const Group &group : groups) {
        // Deleted jobs are dropped before the group is cut into parts, so they use no room in a
        // request, and a group with one job left goes out as a single one. The send functions use
        // the job pointers unchecked and rely on this.
        Group live = group;
        live.jobs.clear();
        for (const QPointer<Job> &job : group.jobs) {
            if (job) {
                live.jobs.append(job);
            }
        }
        // With 300 live jobs the parts hold 128, 128 and 44; with 129 the last part holds one job,
        // which send() lets go alone. A group with no live job sends nothing.
        for (qsizetype at = 0; at < live.jobs.size(); at += MaximumPerRequest) {
            Group part = live;
            part.jobs = live.jobs.mid(at, MaximumPerRequest);
            send(part);
        }
    }
}

void RequestBatcher::send(const Group &group)
{
    if (group.jobs.size() == 1) {
        // Alone, it goes as it would have without asking to share: the same request, the same
        // answer.
        Job *job = group.jobs.constFirst();
        // The casts hold because addFetch(), addModify() and addLink() each tie their kinds to one
        // job class.
        switch (group.kind) {
        case Kind::Fetch:
            static_cast<ItemFetchJob *>(job)->sendAlone();
            return;
        case Kind::Modify:
            static_cast<ItemModifyJob *>(job)->sendAlone();
            return;
        case Kind::Link:
        case Kind::Unlink:
            static_cast<LinkJobBase *>(job)->sendAlone();
            return;
        }
    }
    switch (group.kind) {
    case Kind::Fetch:
        sendFetch(group);
        return;
    case Kind::Modify:
        sendModify(group);
        return;
    case Kind::Link:
    case Kind::Unlink:
        sendLinks(group);
        return;
    }
}

void RequestBatcher::failAll(const QList<QPointer<Job>> &jobs, const QDBusMessage &reply)
{
    int code = 0;
    QString text;
    Job::errorOfReply(reply, &code, &text);
    failAll(jobs, code, text);
}

void RequestBatcher::failAll(const QList<QPointer<Job>> &jobs, int code, const QString &text)
{
    for (const QPointer<Job> &job : jobs) {
        // Tested for each job in turn, since code that runs on one job's failure may delete
        // another.
        if (job) {
            job->fail(code, text);
        }
    }
}

// Reads two parallel string lists, error names and error texts, with one entry per job in the
// order of the request. For three jobs, the names "", "E", "" mean that only the second failed.
// Lists of another length are refused, because results could then land on the wrong jobs.
bool RequestBatcher::readResults(const QDBusMessage &reply, qsizetype count, QStringList *names,
                                 QStringList *texts)
{
    const QList<QVariant> arguments = reply.arguments();
    if (arguments.size() != 2) {
        return false;
    }
    *names = arguments.at(0).toStringList();
    *texts = arguments.at(1).toStringList();
    return names->size() == count && texts->size() == count;
}

void RequestBatcher::sendFetch(const Group &group)
{
    QList<qlonglong> ids;
    ids.reserve(group.jobs.size());
    for (const QPointer<Job> &job : group.jobs) {
        // Only the first requested item is read, so a job must come here with exactly one; an
        // empty list would have no first element.
        ids.append(static_cast<ItemFetchJob *>(job.data())->m_requested.constFirst().id());
    }
    // The answer comes after this function has returned, so the callback keeps its own copy of the
    // list and not a reference to the group.
    const QList<QPointer<Job>> jobs = group.jobs;
    Job::sendToStore(
        this, QStringLiteral("fetchItems"),
        {QVariant::fromValue(ids), group.types, group.allAttributes, group.payload},
        [jobs](const QDBusMessage &reply) {
            if (reply.type() == QDBusMessage::ErrorMessage) {
                failAll(jobs, reply);
                return;
            }
            QList<Protocol::ItemRecord> records;
            if (reply.arguments().size() != 1 ||
                !Protocol::decodeItems(reply.arguments().constFirst().toByteArray(), &records)) {
                failAll(jobs, Job::ProtocolError,
                        QStringLiteral("The mail store sent a list of messages that cannot be read."));
                return;
            }
            // An index by identifier is used because the answer may leave items out, which makes
            // positions meaningless. Two jobs that asked for the same item find the same record.
            QHash<qint64, qsizetype> byId;
            byId.reserve(records.size());
            for (qsizetype i = 0; i < records.size(); ++i) {
                byId.insert(records.at(i).id, i);
            }
            for (const QPointer<Job> &job : jobs) {
                auto *fetch = static_cast<ItemFetchJob *>(job.data());
                if (!fetch) {
                    continue;
                }
                // Left out of the answer: the item does not exist, as alone.
                const auto found = byId.constFind(fetch->m_requested.constFirst().id());
                fetch->m_items.clear();
                if (found != byId.cend()) {
                    fetch->m_items.append(Protocol::itemFromRecord(records.at(*found)));
                }
                fetch->succeed();
            }
        });
}

void RequestBatcher::sendModify(const Group &group)
{
    QList<Protocol::ItemRecord> records;
    records.reserve(group.jobs.size());
    for (const QPointer<Job> &job : group.jobs) {
        auto *modify = static_cast<ItemModifyJob *>(job.data());
        // The record at position i belongs to the job at position i; the answer is read back by
        // that order, so no job may be skipped here.
        records.append(modify->record(modify->m_items.constFirst()));
    }
    const QList<QPointer<Job>> jobs = group.jobs;
    Job::sendToStore(this, QStringLiteral("modifyItemsEach"), {group.session, Protocol::encodeItems(records)},
                     [jobs](const QDBusMessage &reply) {
                         if (reply.type() == QDBusMessage::ErrorMessage) {
                             failAll(jobs, reply);
                             return;
                         }
                         QStringList names;
                         QStringList texts;
                         if (!readResults(reply, jobs.size(), &names, &texts)) {
                             failAll(jobs, Job::ProtocolError,
                                     QStringLiteral("The mail store sent an answer that cannot be read."));
                             return;
                         }
                         // A job deleted meanwhile is still a null entry in the list, so the
                         // positions of the others do not shift.
                         for (qsizetype i = 0; i < jobs.size(); ++i) {
                             auto *modify = static_cast<ItemModifyJob *>(jobs.at(i).data());
                             if (!modify) {
                                 continue;
                             }
                             // An empty name stands for success. A modify job then ends through
                             // its own modified(), where a link job goes straight to succeed().
                             if (names.at(i).isEmpty()) {
                                 modify->modified();
                             } else {
                                 modify->fail(Job::errorOfName(names.at(i)), texts.at(i));
                             }
                         }
                     });
}

// Linking and unlinking differ only in the store method called; the arguments and the per-item
// answer have the same form.
void RequestBatcher::sendLinks(const Group &group)
{
    QList<qlonglong> ids;
    ids.reserve(group.jobs.size());
    for (const QPointer<Job> &job : group.jobs) {
        ids.append(static_cast<LinkJobBase *>(job.data())->m_items.constFirst().id());
    }
    const QList<QPointer<Job>> jobs = group.jobs;
    Job::sendToStore(
        this, group.kind == Kind::Link ? QStringLiteral("linkEach") : QStringLiteral("unlinkEach"),
        {group.session, QVariant::fromValue(qlonglong(group.collection)), QVariant::fromValue(ids)},
        [jobs](const QDBusMessage &reply) {
            if (reply.type() == QDBusMessage::ErrorMessage) {
                failAll(jobs, reply);
                return;
            }
            QStringList names;
            QStringList texts;
            if (!readResults(reply, jobs.size(), &names, &texts)) {
                failAll(jobs, Job::ProtocolError,
                        QStringLiteral("The mail store sent an answer that cannot be read."));
                return;
            }
            for (qsizetype i = 0; i < jobs.size(); ++i) {
                Job *job = jobs.at(i).data();
                if (!job) {
                    continue;
                }
                if (names.at(i).isEmpty()) {
                    job->succeed();
                } else {
                    job->fail(Job::errorOfName(names.at(i)), texts.at(i));
                }
            }
        });
}

} // namespace Dovra
