#include "snoozemanager.h"

#include "clockwatcher.h"
#include "collection.h"
#include "snoozeagent_debug.h"
#include "snoozeagentutil.h"
#include "snoozeinfo.h"
#include "snoozeitemjob.h"
#include "snoozewakeupjob.h"
#include "unlinkjob.h"
#include "vconfiggroup.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtNumeric>

#include <algorithm>
#include <memory>

namespace {
// Upper bound of one timer run: the clock is looked at again at least this often.
constexpr qint64 MaximumInterval = 600000;

SnoozeManager::Clock &clockFunction()
{
    static SnoozeManager::Clock clock;
    return clock;
}

// 1 s, 2 s, 4 s ... up to the longest delay.
qint64 retryDelay(int failures)
{
    const int doublings = std::clamp(failures - 1, 0, 30);
    return std::min(SnoozeManager::FirstRetryDelay << doublings, SnoozeManager::LongestRetryDelay);
}
} // namespace

SnoozeManager::SnoozeManager(QObject *parent)
    : QObject(parent)
    , m_config(SnoozeAgentUtil::config())
    , m_timer(new QTimer(this))
    , m_leadTimer(new QTimer(this))
    , m_retryTimer(new QTimer(this))
    , m_removalTimer(new QTimer(this))
    , m_strayTimer(new QTimer(this))
    , m_clockWatcher(new ClockWatcher(this))
{
    m_monotonic.start();
    m_timer->setObjectName(QStringLiteral("snoozeManagerTimer"));
    m_timer->setSingleShot(true);
    // A coarse timer may fire up to 5% of its interval late: half a minute at ten minutes.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &SnoozeManager::handleTimeout);
    // The kernel lets a sleep of the event loop end up to 0.1% late (one millisecond a second, a
    // tenth of a second at ten minutes). Waking the loop shortly before the wake-up leaves only a
    // short last sleep, whose slack is small. It runs nothing.
    m_leadTimer->setSingleShot(true);
    m_leadTimer->setTimerType(Qt::PreciseTimer);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &SnoozeManager::retryDue);
    m_strayTimer->setSingleShot(true);
    connect(m_strayTimer, &QTimer::timeout, this, &SnoozeManager::unlinkStrays);
    m_removalTimer->setSingleShot(true);
    connect(m_removalTimer, &QTimer::timeout, this, &SnoozeManager::flushRemovals);
    // After a clock change or a resume the armed interval no longer matches the wall clock.
    connect(m_clockWatcher, &ClockWatcher::clockChanged, this, &SnoozeManager::scheduleNextWakeUp);
}

SnoozeManager::~SnoozeManager()
{
    clearAll();
}

void SnoozeManager::setClock(const Clock &clock)
{
    clockFunction() = clock;
}

QDateTime SnoozeManager::currentDateTime()
{
    const Clock &clock = clockFunction();
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

SnoozeManager::Message *SnoozeManager::find(qint64 itemId)
{
    const auto it = m_messages.find(itemId);
    return it == m_messages.end() ? nullptr : &it->second;
}

const SnoozeManager::Message *SnoozeManager::find(qint64 itemId) const
{
    const auto it = m_messages.find(itemId);
    return it == m_messages.end() ? nullptr : &it->second;
}

SnoozeManager::Message &SnoozeManager::touch(qint64 itemId)
{
    Message &message = m_messages[itemId];
    message.changed = ++m_changes;
    return message;
}

bool SnoozeManager::isBusy(const Message &message)
{
    return message.running != Job::None || message.queued || message.wakeUp || message.deferred ||
           message.retryAt != 0 || message.snoozeOwed || message.unwrittenVersion != 0;
}

void SnoozeManager::eraseIfIdle(qint64 itemId)
{
    const auto it = m_messages.find(itemId);
    if (it != m_messages.end() && !it->second.record && !isBusy(it->second)) {
        m_messages.erase(it);
    }
}

qint64 SnoozeManager::orderTime(const SnoozeInfo &info)
{
    return info.wakeUpDateTime().toMSecsSinceEpoch();
}

void SnoozeManager::setRecord(qint64 itemId, Message &message, const std::optional<SnoozeInfo> &record)
{
    if (message.record) {
        m_order.erase({orderTime(*message.record), itemId});
    }
    message.record = record;
    ++message.recordVersion;
    if (record) {
        m_order.insert({orderTime(*record), itemId});
        noteNumber(record->identifier());
    }
}

bool SnoozeManager::contains(qint64 itemId) const
{
    const Message *message = find(itemId);
    return message && message->record;
}

void SnoozeManager::noteNumber(int identifier)
{
    m_highestNumber = std::max(m_highestNumber, identifier);
}

int SnoozeManager::lowestFreeNumber() const
{
    // A file put back from a backup may show a counter below numbers this process still uses.
    return m_highestNumber < 0 ? 0 : m_highestNumber + 1;
}

bool SnoozeManager::stageRecord(qint64 itemId, Message &message, SnoozeInfo &info, bool deferred, Reply reply)
{
    if (message.unwrittenVersion == 0) {
        message.rollback = {deferred ? message.deferred : message.record, message.snoozeOwed, message.wakeUp};
    }
    if (!SnoozeAgentUtil::stageSnoozeInfo(m_config, &info, lowestFreeNumber())) {
        if (reply) {
            reply(false);
        }
        return false;
    }
    noteNumber(info.identifier());
    const quint64 version = ++message.writeVersion;
    message.unwrittenVersion = version;
    message.stagedDeferred = deferred;
    const int identifier = info.identifier();
    m_config->syncInBackground(this,
                               [this, itemId, version, identifier, reply = std::move(reply)](bool written) {
                                   // The caller first: the store work that the record now allows can follow
                                   // its answer.
                                   if (reply) {
                                       reply(written);
                                   }
                                   recordWritten(itemId, version, identifier, written);
                               });
    return true;
}

void SnoozeManager::recordWritten(qint64 itemId, quint64 version, int identifier, bool written)
{
    Message *message = find(itemId);
    // A later request of the message is written after this one, and decides.
    if (!message || message->unwrittenVersion != version) {
        return;
    }
    message->unwrittenVersion = 0;
    message->changed = ++m_changes;
    if (!written) {
        qCWarning(snoozeAgentLog) << "Cannot write the snooze of item" << itemId << "to" << m_config->name()
                                  << "; it is not kept";
        // Nothing of it may reach the disk with a later write; the group shows what the disk holds.
        m_config->revertGroup(SnoozeAgentUtil::snoozeGroupName(identifier));
        Message::Rollback back = std::move(message->rollback);
        message->rollback = {};
        if (message->stagedDeferred) {
            message->deferred = back.record;
        } else if (message->record) {
            setRecord(itemId, *message, back.record);
            message->snoozeOwed = back.record && back.snoozeOwed;
            if (!message->wakeUp) {
                message->wakeUp = back.wakeUp;
            }
        }
        scheduleNextWakeUp();
    }
    message->stagedDeferred = false;
    dispatch(itemId);
}

bool SnoozeManager::forgetGroup(int identifier)
{
    if (identifier < 0) {
        return false;
    }
    const QString name = SnoozeAgentUtil::snoozeGroupName(identifier);
    if (!m_config->hasGroup(name)) {
        return false;
    }
    if (m_config->isGroupImmutable(name)) {
        qCWarning(snoozeAgentLog) << "Cannot remove the locked group" << name << "from" << m_config->name();
        return false;
    }
    m_config->deleteGroup(name, VConfigBase::Normal);
    // The message came back: its record must never be loaded and woken again. Written until it is
    // on disk; meanwhile the number stays in use.
    m_pendingRemovals.insert(identifier);
    noteNumber(identifier);
    writeRemovals();
    return true;
}

void SnoozeManager::writeRemovals()
{
    const QSet<int> asked = m_pendingRemovals;
    m_config->syncInBackground(this, [this, asked](bool written) {
        if (written) {
            for (int identifier : asked) {
                m_pendingRemovals.remove(identifier);
            }
            if (m_pendingRemovals.isEmpty()) {
                m_removalFailures = 0;
            }
            return;
        }
        qCWarning(snoozeAgentLog) << "Cannot remove" << m_pendingRemovals.size() << "records from"
                                  << m_config->name() << "; trying again later";
        if (!m_removalTimer->isActive()) {
            m_removalTimer->start(int(retryDelay(++m_removalFailures)));
        }
    });
}

void SnoozeManager::flushRemovals()
{
    if (m_pendingRemovals.isEmpty()) {
        return;
    }
    // Still pending in the file's view unless someone dropped the changes: asked for again.
    for (int identifier : std::as_const(m_pendingRemovals)) {
        const QString name = SnoozeAgentUtil::snoozeGroupName(identifier);
        if (m_config->hasGroup(name) && !m_config->isGroupImmutable(name)) {
            m_config->deleteGroup(name, VConfigBase::Normal);
        }
    }
    writeRemovals();
}

void SnoozeManager::unlinkStrays()
{
    const qint64 collectionId = SnoozeAgentUtil::snoozeCollectionId();
    Dovra::Item::List items;
    for (qint64 itemId : std::as_const(m_strayLinks)) {
        // Snoozed again meanwhile: its link is wanted.
        if (!contains(itemId)) {
            items.append(Dovra::Item(itemId));
        }
    }
    m_strayLinks.clear();
    if (items.isEmpty() || collectionId < 0) {
        m_strayFailures = 0;
        return;
    }
    auto *job = new Dovra::UnlinkJob(Dovra::Collection(collectionId), items, this);
    connect(job, &VJob::result, this, [this, items](VJob *job) {
        if (!job->error() || job->error() == Dovra::Job::NoSuchItemError) {
            m_strayFailures = 0;
            return;
        }
        qCWarning(snoozeAgentLog) << "Impossible to unlink" << items.size()
                                  << "woken messages; trying again later" << job->errorString();
        for (const Dovra::Item &item : items) {
            m_strayLinks.insert(item.id());
        }
        if (!m_strayTimer->isActive()) {
            m_strayTimer->start(int(retryDelay(++m_strayFailures)));
        }
    });
}

void SnoozeManager::forgetSnoozeInfo(qint64 itemId)
{
    Message *message = find(itemId);
    if (!message || !message->record) {
        return;
    }
    const int identifier = message->record->identifier();
    setRecord(itemId, *message, std::nullopt);
    message->snoozeOwed = false;
    if (message->unwrittenVersion != 0 && !message->stagedDeferred) {
        // Its removal is written after it: whatever its own write does, the group goes.
        message->unwrittenVersion = 0;
    }
    forgetGroup(identifier);
    Q_EMIT needUpdateConfigDialogBox();
}

bool SnoozeManager::dropDeferred(Message &message)
{
    if (!message.deferred) {
        return false;
    }
    const int identifier = message.deferred->identifier();
    message.deferred.reset();
    if (message.unwrittenVersion != 0 && message.stagedDeferred) {
        message.unwrittenVersion = 0;
        message.stagedDeferred = false;
    }
    forgetGroup(identifier);
    return true;
}

void SnoozeManager::scheduleNextWakeUp()
{
    if (m_timer->isActive()) {
        m_timer->stop();
    }
    m_leadTimer->stop();
    const auto next = std::find_if(m_order.cbegin(), m_order.cend(),
                                   [this](const OrderKey &key) { return !find(key.second)->wakeUp; });
    if (next == m_order.cend()) {
        return;
    }
    // Valid date-times reach far enough apart for the difference to overflow.
    const qint64 now = currentDateTime().toMSecsSinceEpoch();
    qint64 msecs = 0;
    if (qSubOverflow(next->first, now, &msecs)) {
        msecs = next->first < now ? 0 : MaximumInterval;
    }
    const int interval = int(qBound<qint64>(0, msecs, MaximumInterval));
    m_timer->start(interval);
    // Twice the slack of the long sleep, so that the lead timer fires first even when it is late.
    const int lead = interval / 500 + 2;
    if (interval > 2 * lead) {
        m_leadTimer->start(interval - lead);
    }
}

void SnoozeManager::handleTimeout()
{
    const qint64 now = currentDateTime().toMSecsSinceEpoch();
    // A wake-up job may report, and so drop its record, from inside start(): the due messages are
    // taken first and each looked up again when its turn comes.
    QList<qint64> due;
    for (const OrderKey &key : m_order) {
        if (key.first > now) {
            break;
        }
        if (!find(key.second)->wakeUp) {
            due.append(key.second);
        }
    }
    for (qint64 itemId : std::as_const(due)) {
        const Message *message = find(itemId);
        if (message && message->record && !message->wakeUp) {
            requestWakeUp(itemId, *message->record, false);
        }
    }
    scheduleNextWakeUp();
}

void SnoozeManager::requestWakeUp(qint64 itemId, const SnoozeInfo &info, bool unsnooze)
{
    Message &message = touch(itemId);
    if (message.wakeUp) {
        // At most one wake-up per message.
        return;
    }
    message.wakeUp = WakeUpRequest{info, unsnooze};
    // The wake-up takes away whatever a snooze job not yet started would set. One still running
    // finishes first, or it would put the attribute and the link back afterwards.
    message.snoozeOwed = false;
    cancelRetry(itemId, message);
    message.failures = 0;
    dispatch(itemId);
}

void SnoozeManager::dispatch(qint64 itemId)
{
    Message *message = find(itemId);
    // A record not on disk yet may still be taken back: the store hears of it once it is written.
    if (!message || message->running != Job::None || message->queued || message->retryAt != 0 ||
        message->unwrittenVersion != 0) {
        return;
    }
    if (!message->wakeUp && !message->snoozeOwed) {
        eraseIfIdle(itemId);
        return;
    }
    message->queued = true;
    m_queue.push_back(itemId);
    startQueuedJobs();
}

void SnoozeManager::startQueuedJobs()
{
    // A job may report from inside start(), and its handler comes back here.
    if (m_startingJobs) {
        return;
    }
    m_startingJobs = true;
    while (m_inFlight < MaximumJobsInFlight && !m_queue.empty()) {
        const qint64 itemId = m_queue.front();
        m_queue.pop_front();
        Message *message = find(itemId);
        if (!message || !message->queued) {
            continue;
        }
        message->queued = false;
        if (message->running != Job::None) {
            continue;
        }
        if (message->wakeUp) {
            runWakeUpJob(itemId, *message);
        } else if (message->snoozeOwed && message->record) {
            runSnoozeJob(itemId, *message);
        } else {
            message->snoozeOwed = false;
            eraseIfIdle(itemId);
        }
    }
    m_startingJobs = false;
}

void SnoozeManager::runSnoozeJob(qint64 itemId, Message &message)
{
    message.running = Job::Snooze;
    message.runningVersion = message.recordVersion;
    message.changed = ++m_changes;
    ++m_inFlight;
    auto *job = new SnoozeItemJob(*message.record, this);
    connect(job, &SnoozeItemJob::snoozeDone, this,
            [this, itemId, job]() { snoozeJobFinished(itemId, true, job->linkFailed()); });
    connect(job, &SnoozeItemJob::snoozeFailed, this, [this, itemId, job](const QString &error) {
        qCWarning(snoozeAgentLog) << "Snooze failed for item" << itemId << error;
        snoozeJobFinished(itemId, false, job->isTransientFailure());
    });
    job->start();
}

void SnoozeManager::snoozeJobFinished(qint64 itemId, bool done, bool transient)
{
    --m_inFlight;
    Message &message = touch(itemId);
    message.running = Job::None;
    if (done && transient) {
        // Snoozed, but not shown in "Snoozed": the whole job is tried again later, it is harmless
        // to stamp the attribute twice.
        if (message.snoozeOwed && !message.wakeUp && message.record) {
            retryLater(itemId, message);
        }
    } else if (done) {
        message.failures = 0;
        // A request that came while the job ran owes a job of its own.
        if (message.runningVersion == message.recordVersion) {
            message.snoozeOwed = false;
        }
    } else if (transient) {
        if (message.snoozeOwed && !message.wakeUp) {
            retryLater(itemId, message);
        }
    } else {
        // The message does not exist any more: nothing that was asked for it can be done.
        message.snoozeOwed = false;
        if (message.running != Job::WakeUp) {
            message.wakeUp.reset();
        }
        if (dropDeferred(message) && !message.record) {
            Q_EMIT needUpdateConfigDialogBox();
        }
        cancelRetry(itemId, message);
        forgetSnoozeInfo(itemId);
    }
    dispatch(itemId);
    startQueuedJobs();
    scheduleNextWakeUp();
}

void SnoozeManager::runWakeUpJob(qint64 itemId, Message &message)
{
    message.running = Job::WakeUp;
    message.changed = ++m_changes;
    ++m_inFlight;
    auto *job = new SnoozeWakeUpJob(message.wakeUp->info, this);
    job->setUnsnooze(message.wakeUp->unsnooze);
    connect(job, &SnoozeWakeUpJob::wakeUpDone, this, [this, itemId, job]() {
        if (job->unlinkFailed()) {
            m_strayLinks.insert(itemId);
            if (!m_strayTimer->isActive()) {
                m_strayTimer->start(int(retryDelay(++m_strayFailures)));
            }
        }
        wakeUpJobFinished(itemId, true, false);
    });
    connect(job, &SnoozeWakeUpJob::wakeUpFailed, this, [this, itemId, job](const QString &error) {
        qCWarning(snoozeAgentLog) << "Wake up failed for item" << itemId << error;
        wakeUpJobFinished(itemId, false, job->isTransientFailure());
    });
    job->start();
}

void SnoozeManager::wakeUpJobFinished(qint64 itemId, bool done, bool transient)
{
    --m_inFlight;
    Message &message = touch(itemId);
    message.running = Job::None;
    if (!done && transient) {
        // The message is still asleep in the store: it keeps its record and is woken later.
        retryLater(itemId, message);
        startQueuedJobs();
        scheduleNextWakeUp();
        return;
    }
    const WakeUpRequest request = *message.wakeUp;
    message.wakeUp.reset();
    message.failures = 0;
    if (message.record) {
        forgetSnoozeInfo(itemId);
    } else if (request.info.identifier() >= 0) {
        // Woken while its record was out of memory (offline, disabled): its group must go all the
        // same, or the next load would wake the message a second time.
        if (forgetGroup(request.info.identifier())) {
            Q_EMIT needUpdateConfigDialogBox();
        }
    } else if (done) {
        // Unsnoozed without a record in memory: a group of it left in the file would send the
        // message back to sleep after the next load.
        const int deferredGroup = message.deferred ? message.deferred->identifier() : -1;
        const QList<SnoozeInfo> stored = SnoozeAgentUtil::readSnoozeInfos(m_config);
        for (const SnoozeInfo &stale : stored) {
            if (stale.itemId() == itemId && stale.identifier() != deferredGroup) {
                forgetGroup(stale.identifier());
            }
        }
    }
    if (!done) {
        // Gone from the store: a snooze that waited for this wake-up has nothing left to act on.
        if (dropDeferred(message)) {
            Q_EMIT needUpdateConfigDialogBox();
        }
    } else if (message.deferred) {
        // The snooze asked for while the job ran is applied only now: the wake-up has just removed
        // the attribute and the link that the new snooze has to set again.
        const SnoozeInfo deferred = *message.deferred;
        message.deferred.reset();
        setRecord(itemId, message, deferred);
        message.snoozeOwed = true;
        if (message.unwrittenVersion != 0 && message.stagedDeferred) {
            message.stagedDeferred = false;
            message.rollback.snoozeOwed = true;
            message.rollback.wakeUp.reset();
        }
    }
    dispatch(itemId);
    startQueuedJobs();
    scheduleNextWakeUp();
}

void SnoozeManager::retryLater(qint64 itemId, Message &message)
{
    cancelRetry(itemId, message);
    ++message.failures;
    // Never 0: 0 means that no retry waits.
    message.retryAt = std::max<qint64>(1, m_monotonic.elapsed() + retryDelay(message.failures));
    m_retries.insert({message.retryAt, itemId});
    armRetryTimer();
}

void SnoozeManager::cancelRetry(qint64 itemId, Message &message)
{
    if (message.retryAt == 0) {
        return;
    }
    m_retries.erase({message.retryAt, itemId});
    message.retryAt = 0;
    armRetryTimer();
}

void SnoozeManager::armRetryTimer()
{
    if (m_retries.empty()) {
        m_retryTimer->stop();
        return;
    }
    const qint64 wait = m_retries.begin()->first - m_monotonic.elapsed();
    m_retryTimer->start(int(qBound<qint64>(0, wait, LongestRetryDelay)));
}

void SnoozeManager::retryDue()
{
    const qint64 now = m_monotonic.elapsed();
    QList<qint64> due;
    while (!m_retries.empty() && m_retries.begin()->first <= now) {
        due.append(m_retries.begin()->second);
        m_retries.erase(m_retries.begin());
    }
    for (qint64 itemId : std::as_const(due)) {
        if (Message *message = find(itemId)) {
            message->retryAt = 0;
            dispatch(itemId);
        }
    }
    armRetryTimer();
}

void SnoozeManager::retryNow()
{
    QList<qint64> waiting;
    for (const auto &entry : m_retries) {
        waiting.append(entry.second);
    }
    m_retries.clear();
    for (qint64 itemId : std::as_const(waiting)) {
        if (Message *message = find(itemId)) {
            message->retryAt = 0;
            message->failures = 0;
            dispatch(itemId);
        }
    }
    armRetryTimer();
    if (!m_pendingRemovals.isEmpty()) {
        m_removalFailures = 0;
        flushRemovals();
    }
    if (!m_strayLinks.isEmpty()) {
        m_strayFailures = 0;
        unlinkStrays();
    }
}

bool SnoozeManager::snoozeItem(SnoozeInfo *info)
{
    std::optional<bool> stored;
    snoozeItem(info, [&stored](bool written) { stored = written; });
    // An answer given without a write comes through the event loop.
    while (!stored) {
        if (m_config->isWriting()) {
            m_config->waitForWrites();
        } else {
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        }
    }
    return *stored;
}

void SnoozeManager::snoozeItem(SnoozeInfo *info, Reply reply)
{
    const std::unique_ptr<SnoozeInfo> owned(info);
    if (!info || !info->isValid()) {
        if (reply) {
            reply(false);
        }
        return;
    }
    const qint64 itemId = info->itemId();
    Message &message = touch(itemId);
    SnoozeInfo next = *info;
    if (message.running == Job::WakeUp) {
        // The running wake-up job is about to strip the attribute and the link. So the new record
        // is kept out of the schedule until it reports, but stored under a group of its own: a
        // snooze that was acknowledged must survive a crash. A second request replaces it in its
        // group.
        next.setIdentifier(message.deferred ? message.deferred->identifier() : -1);
        if (!stageRecord(itemId, message, next, true, std::move(reply))) {
            eraseIfIdle(itemId);
            return;
        }
        message.deferred = next;
        return;
    }
    next.setIdentifier(message.record ? message.record->identifier() : -1);
    if (!stageRecord(itemId, message, next, false, std::move(reply))) {
        eraseIfIdle(itemId);
        return;
    }
    // The later request wins over a wake-up that has not started yet.
    message.wakeUp.reset();
    cancelRetry(itemId, message);
    message.failures = 0;
    setRecord(itemId, message, next);
    message.snoozeOwed = true;
    dispatch(itemId);
    scheduleNextWakeUp();
}

bool SnoozeManager::removeSnoozeInfo(qint64 itemId)
{
    Message *message = find(itemId);
    if (!message) {
        return false;
    }
    message->changed = ++m_changes;
    // The message is gone: nothing that waits for it has anything left to act on.
    const bool droppedDeferred = dropDeferred(*message);
    message->snoozeOwed = false;
    if (message->running != Job::WakeUp) {
        message->wakeUp.reset();
    }
    cancelRetry(itemId, *message);
    if (!message->record) {
        if (droppedDeferred) {
            Q_EMIT needUpdateConfigDialogBox();
        }
        eraseIfIdle(itemId);
        scheduleNextWakeUp();
        return droppedDeferred;
    }
    forgetSnoozeInfo(itemId);
    eraseIfIdle(itemId);
    scheduleNextWakeUp();
    return true;
}

void SnoozeManager::wakeUpNow(qint64 itemId)
{
    Message *message = find(itemId);
    if (!message || !message->record) {
        qCWarning(snoozeAgentLog) << "No snoozed message with item id" << itemId;
        return;
    }
    // Asked for now: a later snooze still waiting for the running wake-up would send it away again.
    if (dropDeferred(*message)) {
        Q_EMIT needUpdateConfigDialogBox();
    }
    requestWakeUp(itemId, *message->record, false);
    scheduleNextWakeUp();
}

void SnoozeManager::cancelSnooze(qint64 itemId)
{
    Message &message = touch(itemId);
    SnoozeInfo info;
    if (message.record) {
        info = *message.record;
    } else {
        info.setItemId(itemId);
        info.setWakeUpDateTime(currentDateTime());
    }
    // Unsnoozing also cancels a snooze still waiting for the running wake-up.
    if (dropDeferred(message)) {
        Q_EMIT needUpdateConfigDialogBox();
    }
    requestWakeUp(itemId, info, true);
    scheduleNextWakeUp();
}

void SnoozeManager::load(bool reparse)
{
    m_loaded = true;
    if (reparse) {
        m_config->reparseConfiguration();
    }
    // Deferred records are in the file too, but stay out of the schedule until their message's
    // wake-up job has reported; groups whose removal is not on disk yet belong to messages that
    // came back.
    QSet<int> skipped = m_pendingRemovals;
    for (const auto &entry : m_messages) {
        if (entry.second.deferred) {
            skipped.insert(entry.second.deferred->identifier());
        }
    }
    QHash<qint64, SnoozeInfo> latest;
    QList<int> duplicates;
    const QList<SnoozeInfo> records = SnoozeAgentUtil::readSnoozeInfos(m_config);
    for (const SnoozeInfo &record : records) {
        noteNumber(record.identifier());
        if (skipped.contains(record.identifier())) {
            continue;
        }
        const auto earlier = latest.find(record.itemId());
        if (earlier == latest.end()) {
            latest.insert(record.itemId(), record);
            continue;
        }
        // Two groups for one message (a crash between storing a later snooze and forgetting the
        // earlier one): numbers only grow, so the higher one is the later request.
        qCWarning(snoozeAgentLog) << "Two records for item" << record.itemId() << "; keeping the later one";
        if (record.identifier() > earlier->identifier()) {
            duplicates.append(earlier->identifier());
            *earlier = record;
        } else {
            duplicates.append(record.identifier());
        }
    }
    for (int identifier : std::as_const(duplicates)) {
        forgetGroup(identifier);
    }

    QList<qint64> dropped;
    for (auto &entry : m_messages) {
        Message &message = entry.second;
        const auto loaded = latest.constFind(entry.first);
        if (loaded == latest.cend()) {
            if (message.record) {
                message.record.reset();
                ++message.recordVersion;
                message.snoozeOwed = false;
                message.changed = ++m_changes;
                dropped.append(entry.first);
            }
            continue;
        }
        // An unchanged record keeps its version, so that a snooze job writing it still settles it.
        if (!message.record || message.record->identifier() != loaded->identifier() ||
            message.record->wakeUpDateTime() != loaded->wakeUpDateTime()) {
            ++message.recordVersion;
            message.changed = ++m_changes;
        }
        message.record = *loaded;
        latest.erase(loaded);
    }
    for (auto it = latest.cbegin(); it != latest.cend(); ++it) {
        Message &message = touch(it.key());
        message.record = it.value();
        ++message.recordVersion;
    }
    m_order.clear();
    for (const auto &entry : m_messages) {
        if (entry.second.record) {
            m_order.insert({orderTime(*entry.second.record), entry.first});
        }
    }
    for (qint64 itemId : std::as_const(dropped)) {
        eraseIfIdle(itemId);
    }
    scheduleNextWakeUp();
}

void SnoozeManager::clearAll()
{
    m_loaded = false;
    if (m_timer->isActive()) {
        m_timer->stop();
    }
    m_leadTimer->stop();
    // Work already asked of the store goes on; what only the schedule would have asked for is
    // asked again after the next load.
    QList<qint64> idle;
    for (auto &entry : m_messages) {
        Message &message = entry.second;
        message.changed = ++m_changes;
        if (message.record) {
            message.record.reset();
            ++message.recordVersion;
        }
        message.snoozeOwed = false;
        if (!message.wakeUp) {
            cancelRetry(entry.first, message);
        }
        idle.append(entry.first);
    }
    m_order.clear();
    for (qint64 itemId : std::as_const(idle)) {
        eraseIfIdle(itemId);
    }
}

QList<qint64> SnoozeManager::scheduledItemIds() const
{
    QList<qint64> ids;
    ids.reserve(qsizetype(m_order.size()));
    for (const OrderKey &key : m_order) {
        ids.append(key.second);
    }
    return ids;
}

void SnoozeManager::applySnapshot(const StoreSnapshot &snapshot, quint64 since)
{
    // Dropped while the store was asked: what the store holds is the file's business until the
    // next load.
    if (!m_loaded) {
        return;
    }
    const auto settled = [since](const Message &message) {
        return !isBusy(message) && message.changed <= since;
    };
    // Scheduled messages the store does not carry as snoozed.
    const QList<qint64> scheduled = scheduledItemIds();
    for (qint64 itemId : scheduled) {
        Message *message = find(itemId);
        if (!message || !message->record || !settled(*message)) {
            continue;
        }
        const auto marked = snapshot.marked.constFind(itemId);
        if (marked == snapshot.marked.cend()) {
            if (!snapshot.existing.contains(itemId)) {
                qCWarning(snoozeAgentLog) << "Item" << itemId << "no longer exists; its snooze is dropped";
                forgetSnoozeInfo(itemId);
                eraseIfIdle(itemId);
                continue;
            }
        } else if (marked->wakeUp.toSecsSinceEpoch() ==
                       message->record->wakeUpDateTime().toSecsSinceEpoch() &&
                   (!snapshot.collectionKnown || marked->linked)) {
            continue;
        }
        message->snoozeOwed = true;
        message->changed = ++m_changes;
        dispatch(itemId);
    }
    // Messages the store carries as snoozed that the schedule lost (a lost or older file).
    for (auto it = snapshot.marked.cbegin(); it != snapshot.marked.cend(); ++it) {
        const Message *message = find(it.key());
        if ((message && (message->record || !settled(*message))) || !it->headersKnown) {
            continue;
        }
        SnoozeInfo info;
        info.setItemId(it.key());
        // An attribute whose time the file cannot carry would keep the message asleep for good.
        info.setWakeUpDateTime(SnoozeInfo::isStorableDateTime(it->wakeUp) ? it->wakeUp : currentDateTime());
        info.setSubject(it->subject);
        info.setFrom(it->from);
        Message &restored = touch(it.key());
        if (!stageRecord(it.key(), restored, info, false, {})) {
            qCWarning(snoozeAgentLog) << "Cannot restore the record of snoozed item" << it.key();
            eraseIfIdle(it.key());
            continue;
        }
        qCInfo(snoozeAgentLog) << "Restored the record of snoozed item" << it.key() << "from the store";
        setRecord(it.key(), restored, info);
        restored.snoozeOwed = snapshot.collectionKnown && !it->linked;
        dispatch(it.key());
    }
    // Messages left in "Snoozed" with neither record nor attribute.
    Dovra::Item::List strays;
    for (qint64 itemId : snapshot.linked) {
        const Message *message = find(itemId);
        if (snapshot.marked.contains(itemId) || (message && (message->record || !settled(*message)))) {
            continue;
        }
        strays.append(Dovra::Item(itemId));
    }
    const qint64 collectionId = SnoozeAgentUtil::snoozeCollectionId();
    if (!strays.isEmpty() && collectionId >= 0) {
        qCInfo(snoozeAgentLog) << "Unlinking" << strays.size() << "messages left in the snooze folder";
        auto *job = new Dovra::UnlinkJob(Dovra::Collection(collectionId), strays, this);
        connect(job, &VJob::result, this, [](VJob *job) {
            if (job->error()) {
                qCWarning(snoozeAgentLog)
                    << "Impossible to unlink the messages left in the snooze folder" << job->errorString();
            }
        });
    }
    scheduleNextWakeUp();
}

QString SnoozeManager::snoozeInfoText(const SnoozeInfo &info)
{
    const QString stars(40, QLatin1Char('*'));
    return stars + QStringLiteral("From :%1\n").arg(info.from()) +
           QStringLiteral("itemId :%1\n").arg(info.itemId()) +
           QStringLiteral("Subject :%1\n").arg(info.subject()) +
           QStringLiteral("WakeUpDateTime :%1\n").arg(info.wakeUpDateTime().toString(Qt::TextDate)) + stars +
           QLatin1Char('\n');
}

QString SnoozeManager::printDebugInfo() const
{
    if (m_order.empty()) {
        return QStringLiteral("No mail");
    }
    QString text;
    for (const OrderKey &key : m_order) {
        if (!text.isEmpty()) {
            text += QLatin1Char('\n');
        }
        text += snoozeInfoText(*find(key.second)->record);
    }
    return text;
}
