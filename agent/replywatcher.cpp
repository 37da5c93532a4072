#include "replywatcher.h"

#include "common/snoozeagent_debug.h"
#include "common/snoozeagentsettings.h"
#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "dovra/itemfetchjob.h"
#include "snoozemanager.h"

#include <QTimer>

#include <utility>

ReplyWatcher::ReplyWatcher(SnoozeManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{}

bool ReplyWatcher::isEnabled()
{
    return SnoozeAgentSettings::self()->readWakeUpOnReply();
}

void ReplyWatcher::itemsAdded(const Dovra::Item::List &items)
{
    for (const Dovra::Item &item : items) {
        m_arrived.append(item.id());
    }
    if (!m_asking && !m_arrived.isEmpty()) {
        m_asking = true;
        QTimer::singleShot(0, this, &ReplyWatcher::askAboutArrivals);
    }
}

void ReplyWatcher::askAboutArrivals()
{
    m_asking = false;
    const QList<qint64> arrived = std::exchange(m_arrived, {});
    // Nothing to wake, or not wanted: no request at all. A reminder "if no reply" is ended by a
    // reply whatever the setting: that is what it was set for.
    if (arrived.isEmpty() || !m_manager->hasScheduledItems() ||
        (!isEnabled() && !m_manager->hasMode(SnoozeInfo::Mode::IfNoReply))) {
        return;
    }
    Dovra::Item::List items;
    for (qint64 id : arrived) {
        items.append(Dovra::Item(id));
    }
    auto *job = Dovra::ItemFetchJob::threadParents(items, this);
    connect(job, &VJob::result, this, [this](VJob *job) {
        if (job->error()) {
            // The reconciliation after the store is back looks again.
            qCWarning(snoozeAgentLog) << "Cannot look for replies to snoozed messages:" << job->errorString();
            return;
        }
        // A reply stored just before the user snoozed its message is noticed only after the snooze:
        // like any other, it wakes the message only if it arrived after the snooze was set.
        QList<qint64> parents;
        for (const Dovra::Item &item : static_cast<Dovra::ItemFetchJob *>(job)->items()) {
            if (m_manager->contains(item.id())) {
                parents.append(item.id());
            }
        }
        askSince(parents, "arrived", true);
    });
}

QHash<qint64, ReplyWatcher::Snoozed> ReplyWatcher::snoozedTimes()
{
    // The manager's records are the file's: read from the shared view, they include those not on
    // disk yet. Two groups for one message (a later snooze waiting for a wake-up, or left over from
    // a crash): numbers only grow, so the higher one holds the later snooze.
    QHash<qint64, std::pair<int, Snoozed>> latest;
    const QList<SnoozeInfo> records = SnoozeAgentUtil::readSnoozeInfos(SnoozeAgentUtil::config());
    for (const SnoozeInfo &record : records) {
        const auto it = latest.constFind(record.itemId());
        if (it == latest.cend() || record.identifier() > it->first) {
            latest.insert(record.itemId(),
                          {record.identifier(), Snoozed{record.snoozedDateTime(), record.mode()}});
        }
    }
    QHash<qint64, Snoozed> times;
    times.reserve(latest.size());
    for (auto it = latest.cbegin(); it != latest.cend(); ++it) {
        times.insert(it.key(), it->second);
    }
    return times;
}

bool ReplyWatcher::answerMatters(SnoozeInfo::Mode mode, bool wakeOnReply)
{
    switch (mode) {
    case SnoozeInfo::Mode::Default:
        return wakeOnReply;
    case SnoozeInfo::Mode::IfNoReply:
        return true;
    case SnoozeInfo::Mode::KeepOnReply:
        break;
    }
    return false;
}

void ReplyWatcher::answered(qint64 itemId, SnoozeInfo::Mode mode, const char *why)
{
    if (!m_manager->contains(itemId)) {
        return;
    }
    if (mode == SnoozeInfo::Mode::IfNoReply) {
        // The reminder was for a reply that did not come; it came, so there is nothing to remind of.
        qCInfo(snoozeAgentLog) << "A reply to item" << itemId << why << "; its reminder ends quietly";
        m_manager->cancelSnooze(itemId);
        return;
    }
    qCInfo(snoozeAgentLog) << "A reply to snoozed item" << itemId << why << "; it comes back now";
    m_manager->wakeUpForReply(itemId);
}

void ReplyWatcher::catchUp()
{
    const QList<qint64> scheduled = m_manager->scheduledItemIds();
    if (scheduled.isEmpty() || (!isEnabled() && !m_manager->hasMode(SnoozeInfo::Mode::IfNoReply))) {
        return;
    }
    askSince(scheduled, "came while the agent was away", false);
}

void ReplyWatcher::askSince(const QList<qint64> &itemIds, const char *why, bool replyJustArrived)
{
    if (itemIds.isEmpty()) {
        return;
    }
    const QHash<qint64, Snoozed> snoozed = snoozedTimes();
    const bool wakeOnReply = isEnabled();
    Dovra::Item::List items;
    QList<QDateTime> since;
    QHash<qint64, QDateTime> asked;
    for (qint64 id : itemIds) {
        const Snoozed how = snoozed.value(id);
        if (!answerMatters(how.mode, wakeOnReply)) {
            continue;
        }
        const QDateTime time = how.at;
        if (!time.isValid()) {
            // Not known when it was snoozed (an older file): a reply that has just arrived is new,
            // but of those found later every one may be a reply the user had read.
            if (replyJustArrived) {
                answered(id, how.mode, why);
            }
            continue;
        }
        items.append(Dovra::Item(id));
        since.append(time);
        asked.insert(id, time);
    }
    if (items.isEmpty()) {
        return;
    }
    auto *job = Dovra::ItemFetchJob::repliedItemsSince(items, since, this);
    connect(job, &VJob::result, this,
            [this, why, asked = std::move(asked)](VJob *job) { wakeRepliedTo(job, why, asked); });
}

void ReplyWatcher::wakeRepliedTo(VJob *job, const char *why, const QHash<qint64, QDateTime> &snoozedAsked)
{
    if (job->error()) {
        // The reconciliation after the store is back looks again.
        qCWarning(snoozeAgentLog) << "Cannot look for replies to snoozed messages:" << job->errorString();
        return;
    }
    const Dovra::Item::List answeredItems = static_cast<Dovra::ItemFetchJob *>(job)->items();
    // Snoozed again while the store was asked: the reply may be older than the new snooze, and the
    // next catch-up asks with that one's time.
    // Snoozed again meanwhile, perhaps in another mode: what the file says now decides.
    const QHash<qint64, Snoozed> snoozedNow =
        answeredItems.isEmpty() ? QHash<qint64, Snoozed>() : snoozedTimes();
    const bool wakeOnReply = isEnabled();
    for (const Dovra::Item &item : answeredItems) {
        const Snoozed how = snoozedNow.value(item.id());
        if (!snoozedAsked.isEmpty() && how.at != snoozedAsked.value(item.id())) {
            continue;
        }
        if (answerMatters(how.mode, wakeOnReply)) {
            answered(item.id(), how.mode, why);
        }
    }
}
