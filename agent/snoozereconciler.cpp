/*
 * Gathers what the store holds of the snoozed messages through a chain of asynchronous jobs, then
 * hands it to the manager to compare with its schedule. Each result handler adds its part to
 * m_snapshot and starts the next step: identity, marked items, links, existing items, headers. A
 * step with nothing to ask passes straight on. A run closes in finish(), which ends the comparison
 * that start() opened; after a failed job nothing is applied. The steps share their members, so
 * runs never overlap.
 */
#include "snoozereconciler.h"

#include "common/snoozeagent_debug.h"
#include "common/snoozeagentutil.h"
#include "common/wokenattribute.h"
#include "dovra/collection.h"
#include "dovra/itemfetchjob.h"
#include "dovra/storeidentityjob.h"
#include "letterkit/snoozeattribute.h"

#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

SnoozeReconciler::SnoozeReconciler(SnoozeManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{}

void SnoozeReconciler::start()
{
    // However many calls arrive during a run, they add up to one further run, started by finish().
    if (m_running) {
        m_again = true;
        return;
    }
    m_running = true;
    m_again = false;
    // Taken before the identifiers are read and any job starts, so that changes made while the
    // jobs run count as later than the snapshot.
    m_since = m_manager->startComparison();
    const QList<qint64> scheduled = m_manager->scheduledItemIds();
    m_scheduled = QSet<qint64>(scheduled.cbegin(), scheduled.cend());
    m_collectionId = SnoozeAgentUtil::snoozeCollectionId();
    m_snapshot = StoreSnapshot();
    // Without the collection fetchLinked() asks nothing, and this flag tells an empty set of links
    // from one that was not looked up.
    m_snapshot.collectionKnown = m_collectionId >= 0;
    fetchIdentity();
}

void SnoozeReconciler::fetchIdentity()
{
    auto *job = new Dovra::StoreIdentityJob(this);
    connect(job, &VJob::result, this, [this, job] {
        if (failed(job)) {
            return;
        }
        m_snapshot.storeIdentity = job->identity();
        // Told at once rather than with the snapshot, so the manager keeps the identity even when
        // a later job fails.
        m_manager->setStoreIdentity(job->identity(), job->answeredBy());
        fetchMarked();
    });
}

// On an error this also ends the run. finish() clears the snapshot and may already have started
// the next run, so a caller that gets true must return without touching any member.
bool SnoozeReconciler::failed(VJob *job)
{
    if (!job->error()) {
        return false;
    }
    qCWarning(snoozeAgentLog) << "Cannot compare the schedule with the store:" << job->errorString();
    finish(false);
    return true;
}

void SnoozeReconciler::fetchMarked()
{
    auto *job = Dovra::ItemFetchJob::itemsWithAttribute(Letterkit::SnoozeAttribute().type(), this);
    job->fetchScope().fetchAttribute<Letterkit::SnoozeAttribute>();
    connect(job, &VJob::result, this, &SnoozeReconciler::markedFetched);
}

void SnoozeReconciler::markedFetched(VJob *job)
{
    if (failed(job)) {
        return;
    }
    const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(job)->items();
    m_snapshot.marked.reserve(items.size());
    for (const Dovra::Item &item : items) {
        const auto *attribute = item.attribute<Letterkit::SnoozeAttribute>();
        StoreSnapshot::Marked marked;
        marked.wakeUp = attribute ? attribute->wakeUpDateTime() : QDateTime();
        const Dovra::Collection::List references = item.virtualReferences();
        marked.linked = std::any_of(references.cbegin(), references.cend(),
                                    [this](const Dovra::Collection &c) { return c.id() == m_collectionId; });
        m_snapshot.marked.insert(item.id(), marked);
    }
    fetchLinked();
}

void SnoozeReconciler::fetchLinked()
{
    if (m_collectionId < 0) {
        fetchExisting();
        return;
    }
    auto *job = new Dovra::ItemFetchJob(Dovra::Collection(m_collectionId), this);
    connect(job, &VJob::result, this, &SnoozeReconciler::linkedFetched);
}

void SnoozeReconciler::linkedFetched(VJob *job)
{
    if (failed(job)) {
        return;
    }
    const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(job)->items();
    for (const Dovra::Item &item : items) {
        // Takes in items that lack the attribute too, which the marked ones cannot show.
        m_snapshot.linked.insert(item.id());
    }
    fetchExisting();
}

void SnoozeReconciler::fetchExisting()
{
    // Only a scheduled message without the attribute can be one that no longer exists.
    Dovra::Item::List unmarked;
    for (qint64 itemId : std::as_const(m_scheduled)) {
        // With 5, 7 and 9 scheduled and 5, 9 and 12 marked, only 7 is asked for here, while 12 is
        // left to fetchHeaders(). A marked message is therefore not entered in `existing`, and its
        // absence there says nothing.
        if (!m_snapshot.marked.contains(itemId)) {
            unmarked.append(Dovra::Item(itemId));
        }
    }
    if (unmarked.isEmpty()) {
        fetchHeaders();
        return;
    }
    auto *job = new Dovra::ItemFetchJob(unmarked, this);
    // A message woken while its record could not leave the file says so.
    job->fetchScope().fetchAttribute<WokenAttribute>();
    connect(job, &VJob::result, this, &SnoozeReconciler::existingFetched);
}

void SnoozeReconciler::existingFetched(VJob *job)
{
    if (failed(job)) {
        return;
    }
    const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(job)->items();
    for (const Dovra::Item &item : items) {
        m_snapshot.existing.insert(item.id());
        // A mark that names no record is passed over, but the message still counts as existing.
        if (const auto *woken = item.attribute<WokenAttribute>(); woken && woken->namesARecord()) {
            m_snapshot.woken.insert(item.id(), *woken);
        }
    }
    fetchHeaders();
}

void SnoozeReconciler::fetchHeaders()
{
    // A record rebuilt from the store shows the subject and sender of the mail itself.
    Dovra::Item::List lost;
    for (auto it = m_snapshot.marked.cbegin(); it != m_snapshot.marked.cend(); ++it) {
        if (!m_scheduled.contains(it.key())) {
            lost.append(Dovra::Item(it.key()));
        }
    }
    if (lost.isEmpty()) {
        finish(true);
        return;
    }
    auto *job = new Dovra::ItemFetchJob(lost, this);
    job->fetchScope().fetchFullPayload(true);
    connect(job, &VJob::result, this, &SnoozeReconciler::headersFetched);
}

void SnoozeReconciler::headersFetched(VJob *job)
{
    if (failed(job)) {
        return;
    }
    const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(job)->items();
    for (const Dovra::Item &item : items) {
        const auto marked = m_snapshot.marked.find(item.id());
        if (marked != m_snapshot.marked.end()) {
            marked->subject = item.subject();
            marked->from = item.from();
            // Stays false for a message the job did not return, which sets it apart from a mail
            // with an empty subject.
            marked->headersKnown = true;
        }
    }
    finish(true);
}

void SnoozeReconciler::finish(bool compared)
{
    if (compared) {
        // Must come before endComparison(), while the manager still remembers the messages that
        // ended during the run.
        m_manager->applySnapshot(m_snapshot, m_since);
    }
    m_manager->endComparison();
    m_snapshot = StoreSnapshot();
    m_scheduled.clear();
    // Cleared before the signal, so that a slot may call start() directly. That call resets
    // m_again, and the check below then does not start a second run.
    m_running = false;
#ifdef __GLIBC__
    // A comparison holds every snoozed item of the store at once, many times what the schedule
    // itself needs; once its jobs are gone, the memory goes back to the system instead of staying
    // with the agent for the rest of its life.
    QTimer::singleShot(100, this, [] { malloc_trim(0); });
#endif
    Q_EMIT finished(compared);
    if (m_again) {
        start();
    }
}
