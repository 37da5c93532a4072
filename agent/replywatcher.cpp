#include "replywatcher.h"

#include "itemfetchjob.h"
#include "snoozeagent_debug.h"
#include "snoozeagentsettings.h"
#include "snoozeagentutil.h"
#include "snoozemanager.h"

#include <QTimer>

#include <utility>

ReplyWatcher::ReplyWatcher(SnoozeManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{}

bool ReplyWatcher::isEnabled()
{
    SnoozeAgentUtil::reparseConfiguration();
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
    // Nothing to wake, or not wanted: no request at all.
    if (arrived.isEmpty() || !m_manager->hasScheduledItems() || !isEnabled()) {
        return;
    }
    Dovra::Item::List items;
    for (qint64 id : arrived) {
        items.append(Dovra::Item(id));
    }
    auto *job = Dovra::ItemFetchJob::threadParents(items, this);
    connect(job, &VJob::result, this, [this](VJob *job) { wakeRepliedTo(job, "arrived"); });
}

void ReplyWatcher::catchUp()
{
    const QList<qint64> scheduled = m_manager->scheduledItemIds();
    if (scheduled.isEmpty() || !isEnabled()) {
        return;
    }
    Dovra::Item::List items;
    for (qint64 id : scheduled) {
        items.append(Dovra::Item(id));
    }
    auto *job = Dovra::ItemFetchJob::repliedItems(items, this);
    connect(job, &VJob::result, this,
            [this](VJob *job) { wakeRepliedTo(job, "came while the agent was away"); });
}

void ReplyWatcher::wakeRepliedTo(VJob *job, const char *why)
{
    if (job->error()) {
        // The reconciliation after the store is back looks again.
        qCWarning(snoozeAgentLog) << "Cannot look for replies to snoozed messages:" << job->errorString();
        return;
    }
    const Dovra::Item::List answered = static_cast<Dovra::ItemFetchJob *>(job)->items();
    for (const Dovra::Item &item : answered) {
        if (m_manager->contains(item.id())) {
            qCInfo(snoozeAgentLog) << "A reply to snoozed item" << item.id() << why << "; it comes back now";
            m_manager->wakeUpNow(item.id());
        }
    }
}
