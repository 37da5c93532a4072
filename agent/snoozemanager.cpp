#include "snoozemanager.h"

#include "clockwatcher.h"
#include "common/snoozeagent_debug.h"
#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "common/snoozerecordstore.h"
#include "common/wokenattribute.h"
#include "dovra/collection.h"
#include "dovra/itemfetchjob.h"
#include "dovra/unlinkjob.h"
#include "marktoldjob.h"
#include "snoozeitemjob.h"
#include "snoozewakeupjob.h"
#include "storejobqueue.h"
#include "wakeuptimer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

namespace {
// Longer than a write of the file usually takes, short beside the time an agent needs to start.
constexpr int ToldAfterMs = 50;

SnoozeManager::Clock &clockFunction()
{
    static SnoozeManager::Clock clock;
    return clock;
}

// Runs f from the event loop, unless the manager is gone by then.
template<typename F> void later(QObject *context, F &&f)
{
    QMetaObject::invokeMethod(context, std::forward<F>(f), Qt::QueuedConnection);
}
} // namespace

SnoozeManager::SnoozeManager(QObject *parent)
    : QObject(parent)
    , m_records(new SnoozeRecordStore(SnoozeAgentUtil::config(), this))
    , m_timer(new WakeUpTimer(&SnoozeManager::currentDateTime, this))
    , m_jobs(new StoreJobQueue(MaximumJobsInFlight, this))
    , m_strayTimer(new QTimer(this))
    , m_toldCheck(new QTimer(this))
    , m_readTimer(new QTimer(this))
{
    WokenAttribute::registerType();
    connect(m_timer, &WakeUpTimer::due, this, &SnoozeManager::handleDue);
    m_jobs->setStarter([this](qint64 itemId) { return startJob(itemId); });
    m_strayTimer->setSingleShot(true);
    connect(m_strayTimer, &QTimer::timeout, this, &SnoozeManager::unlinkStrays);
    m_readTimer->setSingleShot(true);
    connect(m_readTimer, &QTimer::timeout, this, &SnoozeManager::readIfUnread);
    connect(m_records, &SnoozeRecordStore::removalsRefused, this, &SnoozeManager::removalsRefused);
    // A group gone from the file a moment after its wake-up needs nothing more; one still there
    // (the disk slow, another writer holding the file) has the message's mark say it was told.
    m_toldCheck->setSingleShot(true);
    m_toldCheck->setInterval(ToldAfterMs);
    connect(m_toldCheck, &QTimer::timeout, this, [this] {
        const QHash<int, SnoozeInfo> pending = std::exchange(m_toldPending, {});
        for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
            if (m_records->isRemovalPending(it.key())) {
                markTold(*it);
            }
        }
    });
}

SnoozeManager::~SnoozeManager()
{
    // Jobs are children and go with the manager; what they would have answered is not waited for.
    m_jobs->setStarter({});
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

const QTimer *SnoozeManager::timer() const
{
    return m_timer->timer();
}

ClockWatcher *SnoozeManager::clockWatcher() const
{
    return m_timer->clockWatcher();
}

int SnoozeManager::jobsInFlight() const
{
    return m_jobs->inFlight();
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
    Q_EMIT scheduleChanged();
    return message;
}

void SnoozeManager::erase(qint64 itemId)
{
    const auto it = m_messages.find(itemId);
    if (it == m_messages.end()) {
        return;
    }
    // Requests that came after the end are requests of their own: a snooze of the same item
    // number is a new message.
    QList<Request> later = std::move(it->second.held);
    m_messages.erase(it);
    m_timer->remove(itemId);
    m_jobs->cancel(itemId);
    ++m_changes;
    Q_EMIT scheduleChanged();
    // A comparison with the store that started before this must not bring it back.
    if (m_comparing) {
        m_erased.insert(itemId, m_changes);
    }
    for (Request &next : later) {
        request(itemId, std::move(next));
    }
}

bool SnoozeManager::contains(qint64 itemId) const
{
    return find(itemId) != nullptr;
}

bool SnoozeManager::hasScheduledItems() const
{
    return !m_messages.empty();
}

QList<qint64> SnoozeManager::scheduledItemIds() const
{
    QList<qint64> ids;
    ids.reserve(qsizetype(m_messages.size()));
    for (const auto &entry : m_messages) {
        if (entry.second.record && entry.second.state != State::Waking) {
            ids.append(entry.first);
        }
    }
    return ids;
}

void SnoozeManager::setActive(bool active)
{
    if (m_active == active) {
        return;
    }
    m_active = active;
    m_timer->setPaused(!active);
    m_jobs->setPaused(!active);
    if (active && !m_deferred.empty()) {
        // After what the return itself does (the schedule read again, the store compared).
        QTimer::singleShot(0, this, [this] {
            if (!m_active) {
                return;
            }
            const std::map<qint64, Request::Kind> deferred = std::exchange(m_deferred, {});
            for (const auto &[itemId, kind] : deferred) {
                request(itemId, Request{kind, {}, {}});
            }
        });
    }
}

// ---------------------------------------------------------------------------------------------
// Requests

bool SnoozeManager::snoozeItem(SnoozeInfo *info)
{
    std::optional<bool> stored;
    snoozeItem(info, [&stored](bool written) { stored = written; });
    while (!stored) {
        m_records->waitForWrites();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    return *stored;
}

void SnoozeManager::snoozeItem(SnoozeInfo *info, Reply reply)
{
    const std::unique_ptr<SnoozeInfo> owned(info);
    if (!info || !info->isValid() || !SnoozeInfo::isStorableDateTime(info->wakeUpDateTime())) {
        if (reply) {
            later(this, [reply] { reply(false); });
        }
        return;
    }
    readIfUnread();
    request(info->itemId(), Request{Request::Kind::Snooze, *info, std::move(reply)});
}

// A request for a message must see the group the file may hold of it, or a snooze would write a
// second group beside it and an unsnooze leave it there.
void SnoozeManager::readIfUnread()
{
    if (!m_loaded || !m_fileUnread) {
        return;
    }
    load(true);
    if (!m_fileUnread) {
        later(this, [this] { Q_EMIT scheduleRead(); });
    }
}

void SnoozeManager::wakeUpNow(qint64 itemId, Reply reply)
{
    readIfUnread();
    const Message *message = find(itemId);
    if (!message) {
        qCWarning(snoozeAgentLog) << "No snoozed message with item id" << itemId;
        answer(std::move(reply), true);
        return;
    }
    request(itemId, Request{Request::Kind::WakeUp, {}, std::move(reply)});
}

void SnoozeManager::wakeUpForReply(qint64 itemId)
{
    readIfUnread();
    if (!find(itemId)) {
        return;
    }
    request(itemId, Request{Request::Kind::WakeUpForReply, {}, {}});
}

bool SnoozeManager::hasMode(SnoozeInfo::Mode mode) const
{
    for (const auto &entry : m_messages) {
        if (entry.second.record && entry.second.record->mode() == mode) {
            return true;
        }
    }
    return false;
}

// The notification's "Snooze again until ..." of a message a reply woke: a snooze like any other,
// taken now, so that the reply that woke it does not wake it again.
void SnoozeManager::snoozeAgain(const SnoozeInfo &woken, const QDateTime &until)
{
    SnoozeInfo again;
    again.setItemId(woken.itemId());
    again.setSubject(woken.subject());
    again.setFrom(woken.from());
    again.setWakeUpDateTime(until);
    again.setStoreIdentity(woken.storeIdentity());
    const QDateTime now = currentDateTime();
    again.setSnoozedDateTime(now.toUTC());
    if (until <= now) {
        qCInfo(snoozeAgentLog) << "Item" << woken.itemId() << "is not snoozed again: its time has passed";
        Q_EMIT snoozeAgainRefused(again, true);
        return;
    }
    qCInfo(snoozeAgentLog) << "Item" << woken.itemId() << "is snoozed again until" << until;
    snoozeItem(new SnoozeInfo(again), [this, again](bool stored) {
        if (!stored) {
            qCWarning(snoozeAgentLog) << "Cannot snooze item" << again.itemId() << "again";
            Q_EMIT snoozeAgainRefused(again, false);
        }
    });
}

void SnoozeManager::answer(Reply reply, bool kept)
{
    if (reply) {
        later(this, [reply = std::move(reply), kept] { reply(kept); });
    }
}

void SnoozeManager::cancelSnooze(qint64 itemId, Reply reply)
{
    readIfUnread();
    request(itemId, Request{Request::Kind::Unsnooze, {}, std::move(reply)});
}

bool SnoozeManager::removeSnoozeInfo(qint64 itemId)
{
    const Message *message = find(itemId);
    if (!message) {
        return false;
    }
    const bool known = message->record || message->next || message->writes > 0;
    request(itemId, Request{Request::Kind::Remove, {}, {}});
    return known;
}

void SnoozeManager::handleDue(const QList<qint64> &itemIds)
{
    // A message whose mark stands in for an unreadable file wakes at the time the file says, if
    // it can be read by now.
    readIfUnread();
    for (qint64 itemId : itemIds) {
        request(itemId, Request{Request::Kind::Due, {}, {}});
    }
}

void SnoozeManager::request(qint64 itemId, Request request)
{
    Message *message = find(itemId);
    // A snooze joins the write in flight (the file takes several changes in one write); anything
    // else waits until the disk has answered, and so does whatever comes after it.
    if (message &&
        (!message->held.empty() || (message->writes > 0 && request.kind != Request::Kind::Snooze))) {
        message->held.push_back(std::move(request));
        return;
    }
    apply(itemId, request);
}

// Every change of a message's state starts here or in a completion below.
void SnoozeManager::apply(qint64 itemId, Request &request)
{
    using Kind = Request::Kind;
    Message *message = find(itemId);
    switch (request.kind) {
    case Kind::Snooze:
        // The user's later word: a wake-up still waiting for the agent to be back is overtaken.
        m_deferred.erase(itemId);
        snooze(itemId, touch(itemId), request);
        return;
    case Kind::Due:
        if (!message || !message->record || message->state == State::Waking) {
            return;
        }
        if (message->record->wakeUpDateTime() > currentDateTime()) {
            // Rewritten meanwhile to a later time.
            m_timer->insert(itemId, message->record->wakeUpDateTime());
            return;
        }
        if (m_fileUnread && message->record->identifier() < 0 &&
            currentDateTime() < m_unreadSince.addMSecs(StandInGraceMs)) {
            // Only the store's mark stands for it, and the file that may say otherwise (an
            // unsnooze, a later snooze) may only be in the middle of being replaced.
            m_timer->insert(itemId, m_unreadSince.addMSecs(StandInGraceMs));
            return;
        }
        message->replyWokeFrom = QDateTime();
        startWakeUp(itemId, touch(itemId), false);
        return;
    case Kind::WakeUp:
    case Kind::WakeUpForReply:
    case Kind::Unsnooze: {
        const bool unsnooze = request.kind == Kind::Unsnooze;
        if (!m_active) {
            const auto earlier = m_deferred.find(itemId);
            if (!unsnooze && earlier != m_deferred.end() && earlier->second == Kind::Unsnooze) {
                // Unsnoozed meanwhile (moved away): the snooze has ended, and a reply that comes
                // after finds nothing to bring back, as it would with the agent there.
                qCInfo(snoozeAgentLog) << "Item" << itemId << "was unsnoozed while the agent was away;"
                                       << "it stays unsnoozed";
                answer(std::move(request.reply), true);
                return;
            }
            qCWarning(snoozeAgentLog) << "The agent is offline or disabled: item" << itemId
                                      << (unsnooze ? "is unsnoozed" : "comes back") << "once it is back";
            m_deferred[itemId] = request.kind;
            answer(std::move(request.reply), true);
            return;
        }
        if (!message) {
            if (!unsnooze) {
                qCWarning(snoozeAgentLog) << "No snoozed message with item id" << itemId;
                answer(std::move(request.reply), true);
                return;
            }
            // Unsnoozing works for a message of which there is no record: the store may still
            // carry a snooze of it.
            SnoozeInfo info;
            info.setItemId(itemId);
            info.setWakeUpDateTime(currentDateTime());
            Message &fresh = touch(itemId);
            fresh.record = info;
            startWakeUp(itemId, fresh, true);
            answer(std::move(request.reply), true);
            return;
        }
        Message &known = touch(itemId);
        if (known.state == State::Waking) {
            // Asked back now: a snooze still waiting for the running wake-up would send it away again.
            if (known.next) {
                m_records->remove(known.next->identifier());
                known.next.reset();
                Q_EMIT needUpdateConfigDialogBox();
            }
            answer(std::move(request.reply), true);
            return;
        }
        if (!known.record) {
            answer(std::move(request.reply), true);
            return;
        }
        // Before the record says "due now": the time it had is what the user may want back.
        known.replyWokeFrom =
            request.kind == Kind::WakeUpForReply ? known.record->wakeUpDateTime() : QDateTime();
        if (!keepAsked(itemId, known, unsnooze, request.reply)) {
            startWakeUp(itemId, known, unsnooze);
            answer(std::move(request.reply), true);
        }
        return;
    }
    case Kind::Remove:
        m_deferred.erase(itemId);
        if (message) {
            forget(itemId);
        }
        return;
    }
}

void SnoozeManager::snooze(qint64 itemId, Message &message, Request &request)
{
    SnoozeInfo info = request.info;
    if (info.storeIdentity().isEmpty()) {
        info.setStoreIdentity(m_storeIdentity);
        if (m_identityAsked) {
            m_unstamped.insert(itemId);
            info.setStoreIdentityPending(true);
        }
    }
    // A running wake-up is about to strip the attribute and the link: the new snooze is kept in a
    // group of its own and applied after it. A wake-up that has not started yet gives way to it.
    const bool asNext = message.state == State::Waking && m_jobs->isRunning(itemId);
    if (message.writes > 0) {
        // The group the snooze written just before went to.
        info.setIdentifier(message.pendingGroup);
    } else if (asNext) {
        info.setIdentifier(message.next ? message.next->identifier() : -1);
    } else if (message.record) {
        // The new record takes over the earlier record's group.
        info.setIdentifier(message.record->identifier());
    } else {
        info.setIdentifier(-1);
    }
    Reply reply = std::move(request.reply);
    const std::optional<int> group =
        m_records->write(info, [this, itemId, reply](bool ok, const SnoozeInfo &stored) {
            written(itemId, ok, stored, reply);
        });
    if (!group) {
        if (reply) {
            later(this, [reply] { reply(false); });
        }
        if (message.state == State::Writing && message.writes == 0) {
            erase(itemId);
        }
        return;
    }
    ++message.writes;
    message.pendingGroup = *group;
}

void SnoozeManager::written(qint64 itemId, bool ok, const SnoozeInfo &stored, const Reply &reply)
{
    // The caller first: the store work that the record now allows can follow its answer.
    if (reply) {
        reply(ok);
    }
    Message *message = find(itemId);
    if (!message) {
        return;
    }
    --message->writes;
    message->changed = ++m_changes;
    Q_EMIT scheduleChanged();
    if (!ok) {
        qCWarning(snoozeAgentLog) << "Cannot write the snooze of item" << itemId << "to"
                                  << m_records->fileName() << "; it is not kept";
    } else if (message->state == State::Waking && m_jobs->isRunning(itemId)) {
        // Applied once the running wake-up has taken away what the new snooze sets again.
        message->next = stored;
    } else {
        if (message->state == State::Waking) {
            // A wake-up that had not started yet gives way to the later request.
            m_jobs->cancel(itemId);
            if (message->next && message->next->identifier() != stored.identifier()) {
                m_records->remove(message->next->identifier());
            }
            message->next.reset();
            // Taken while the wake-up ran, the snooze went to a group of its own; the wake-up
            // then failed and is tried no more. Its group would wake the message again once read.
            if (message->record && message->record->identifier() >= 0 &&
                message->record->identifier() != stored.identifier()) {
                m_records->remove(message->record->identifier());
            }
        }
        becomeSnoozing(itemId, *message, stored);
    }
    drain(itemId);
}

void SnoozeManager::drain(qint64 itemId)
{
    Message *message = find(itemId);
    if (!message || message->writes > 0) {
        return;
    }
    if (!m_identityAsked && m_unstamped.contains(itemId)) {
        stamp(itemId);
        message = find(itemId);
    }
    message->pendingGroup = -1;
    // What came while the disk worked, in the order it came.
    while (message->writes == 0 && !message->held.empty()) {
        Request next = std::move(message->held.front());
        message->held.pop_front();
        apply(itemId, next);
        message = find(itemId);
        if (!message) {
            return;
        }
    }
    if (message->state == State::Writing && message->writes == 0 && message->held.empty()) {
        erase(itemId);
    }
}

void SnoozeManager::becomeSnoozing(qint64 itemId, Message &message, const SnoozeInfo &record)
{
    message.state = State::Snoozing;
    message.record = record;
    message.unsnooze = false;
    message.replyWokeFrom = QDateTime();
    message.refusals = 0;
    ++message.version;
    m_timer->insert(itemId, record.wakeUpDateTime());
    m_jobs->enqueue(itemId);
}

// The store may take its time to bring the message back: the record says meanwhile that it comes
// back, due now and, for an unsnooze, quietly, so that a restart before the store has answered
// neither leaves the message asleep until its old time nor announces it. The wake-up starts, and
// the caller is told, once that is on disk; false when no write was needed.
bool SnoozeManager::keepAsked(qint64 itemId, Message &message, bool unsnooze, Reply &reply)
{
    const SnoozeInfo before = *message.record;
    SnoozeInfo asked = before;
    const QDateTime now = currentDateTime();
    if (asked.wakeUpDateTime() > now) {
        asked.setWakeUpDateTime(now);
    }
    asked.setUnsnoozed(unsnooze || asked.isUnsnoozed());
    if (asked.wakeUpDateTime() == before.wakeUpDateTime() && asked.isUnsnoozed() == before.isUnsnoozed()) {
        return false;
    }
    const std::optional<int> group = m_records->write(
        asked, [this, itemId, before, unsnooze, reply = std::move(reply)](bool ok, const SnoozeInfo &) {
            askedWritten(itemId, ok, before, unsnooze, reply);
        });
    if (!group) {
        // The file cannot take it at all (its group is locked): as refused as a failed write.
        later(this, [this, itemId, before, unsnooze, reply = std::move(reply)] {
            askedWritten(itemId, false, before, unsnooze, reply);
        });
        ++message.writes;
        return true;
    }
    message.record = asked;
    ++message.writes;
    message.pendingGroup = *group;
    return true;
}

void SnoozeManager::askedWritten(qint64 itemId, bool ok, const SnoozeInfo &before, bool unsnooze,
                                 const Reply &reply)
{
    if (reply) {
        reply(ok);
    }
    Message *message = find(itemId);
    if (!message) {
        return;
    }
    --message->writes;
    message->changed = ++m_changes;
    if (!ok && !reply) {
        // Asked by no caller who could be told otherwise (the message moved away, a reply came):
        // it comes back all the same. The mark the wake-up leaves in the store names the group
        // the file still holds, so a restart drops that group instead of waking it again.
        qCWarning(snoozeAgentLog) << "Cannot note in the schedule file that item" << itemId
                                  << "comes back now; it comes back all the same";
        if (message->writes == 0 && message->record && message->state != State::Waking) {
            if (message->record->identifier() == before.identifier()) {
                message->record = before;
            }
            startWakeUp(itemId, *message, unsnooze);
        }
    } else if (!ok) {
        qCWarning(snoozeAgentLog) << "Cannot note in the schedule file that item" << itemId
                                  << "comes back now; it stays snoozed";
        // The group is as the disk has it, unless a later snooze took it meanwhile.
        if (message->writes == 0 && message->record && message->record->identifier() == before.identifier() &&
            message->state != State::Waking) {
            message->record = before;
        }
    } else if (message->writes == 0 && message->record && message->state != State::Waking) {
        // A snooze written meanwhile is the later word, and it holds instead.
        startWakeUp(itemId, *message, unsnooze);
    }
    drain(itemId);
}

void SnoozeManager::startWakeUp(qint64 itemId, Message &message, bool unsnooze)
{
    // A record left by an unsnooze that a restart interrupted.
    unsnooze = unsnooze || (message.record && message.record->isUnsnoozed());
    m_timer->remove(itemId);
    message.state = State::Waking;
    message.unsnooze = unsnooze;
    message.refusal.clear();
    // Refusals of the snooze say nothing of the wake-up's: its own are counted afresh, so that a
    // wake-up the store keeps refusing is told about too.
    message.refusals = 0;
    ++message.version;
    // The record stays in the file until the store has brought the message back: until then it
    // is still asleep, across a restart too.
    m_jobs->enqueue(itemId);
}

void SnoozeManager::forget(qint64 itemId)
{
    Message *message = find(itemId);
    if (!message) {
        return;
    }
    const bool shown = message->record || message->next;
    if (message->record) {
        m_records->remove(message->record->identifier());
    }
    if (message->next) {
        m_records->remove(message->next->identifier());
    }
    if (shown) {
        Q_EMIT needUpdateConfigDialogBox();
    }
    erase(itemId);
}

// ---------------------------------------------------------------------------------------------
// Store jobs

template<typename F> void SnoozeManager::deliver(F &&f)
{
    // A job reports from the event loop, but an unusable one from inside start(): that report
    // waits for the event loop, so that no completion runs inside the call that started the job.
    if (m_startingJob) {
        later(this, std::forward<F>(f));
    } else {
        f();
    }
}

template<typename Job> void SnoozeManager::startReporting(Job *job)
{
    m_startingJob = true;
    job->start();
    m_startingJob = false;
}

void SnoozeManager::forgetStoreIdentity()
{
    m_storeIdentity.clear();
    m_identityAsked = true;
    // Asked of a store that has gone: its answer cannot tell which database they meant, so they
    // stay as records of an older file do, without one.
    m_unstamped.clear();
}

void SnoozeManager::setStoreIdentity(const QString &identity, const QString &answeredBy)
{
    m_storeIdentity = identity;
    if (identity.isEmpty()) {
        return;
    }
    // The one that answered, not the one that owns the name now: an answer read late (by an agent
    // that was frozen) may come from a store that another has replaced since.
    m_identityOwner = !answeredBy.isEmpty() ? answeredBy : m_ownerQuery ? m_ownerQuery() : QString();
    m_sameOwner.reset();
    m_identityAsked = false;
    const QList<qint64> unstamped(m_unstamped.cbegin(), m_unstamped.cend());
    for (qint64 itemId : unstamped) {
        stamp(itemId);
    }
    for (qint64 itemId : std::exchange(m_awaitingIdentity, {})) {
        const Message *message = find(itemId);
        if (message && (message->state == State::Snoozing || message->state == State::Waking)) {
            m_jobs->enqueue(itemId);
        }
    }
}

// Names the store's database in the records of a message snoozed while it was being asked: in
// memory at once, and in the file once nothing else is writing them (a write in flight carries the
// record as it was, so the name is written after it).
void SnoozeManager::stamp(qint64 itemId)
{
    Message *message = find(itemId);
    if (!message || m_storeIdentity.isEmpty()) {
        if (!message) {
            m_unstamped.remove(itemId);
        }
        return;
    }
    for (SnoozeInfo *record : {message->record ? &*message->record : nullptr, message->next.get()}) {
        if (record && record->storeIdentity().isEmpty()) {
            record->setStoreIdentity(m_storeIdentity);
        }
    }
    if (message->record && message->writes == 0 && message->held.empty() && !message->next &&
        message->state != State::Waking) {
        m_records->write(*message->record, [](bool, const SnoozeInfo &) {});
        m_unstamped.remove(itemId);
    }
}

bool SnoozeManager::startJob(qint64 itemId)
{
    Message *message = find(itemId);
    if (!message || !message->record) {
        return false;
    }
    if (!m_identityAsked && m_unstamped.contains(itemId)) {
        stamp(itemId);
    }
    const QString identity = message->record->storeIdentity();
    const bool pending = message->record->isStoreIdentityPending();
    if (m_identityAsked && (!identity.isEmpty() || pending || m_unstamped.contains(itemId))) {
        m_awaitingIdentity.insert(itemId);
        return false;
    }
    if (!storeIsTheOneKnown()) {
        m_awaitingIdentity.insert(itemId);
        return false;
    }
    if (pending && !m_storeIdentity.isEmpty()) {
        verify(itemId, *message->record);
        return true;
    }
    if (!identity.isEmpty() && !m_storeIdentity.isEmpty() && identity != m_storeIdentity) {
        // Its number names a message of a fresh or replaced database now: marking or waking that
        // one would touch a stranger.
        qCWarning(snoozeAgentLog) << "The record of item" << itemId
                                  << "belongs to another database of the store; it is dropped";
        later(this, [this, itemId] { forget(itemId); });
        return false;
    }
    StoreJob *job = nullptr;
    const bool waking = message->state == State::Waking;
    if (waking) {
        auto *wakeUp = new SnoozeWakeUpJob(*message->record, this);
        wakeUp->setUnsnooze(message->unsnooze);
        // Its record leaves the file only after the store has answered: the message keeps a mark
        // of which record woke it, so that a record the disk would not let go is known as spent.
        wakeUp->setTombstone(message->record->identifier(), message->record->snoozedDateTime());
        // A record that stands in for an unreadable file, even once the file can be read again:
        // the file's group of that snooze may still be there, and stay (a folder made read-only
        // meanwhile). An unsnooze of a message without any record marks a time no group has.
        wakeUp->setMarkTombstone(message->record->identifier() < 0);
        // Called with the manager as context, also after the job is gone.
        wakeUp->setOnTold([this, woken = *message->record] { toldOf(woken); });
        // A message that was due anyway has no time to go back to.
        if (!message->unsnooze && message->replyWokeFrom > currentDateTime()) {
            const QPointer<SnoozeManager> self(this);
            wakeUp->setSnoozeAgain(message->replyWokeFrom,
                                   [self, woken = *message->record, until = message->replyWokeFrom] {
                                       if (self) {
                                           self->snoozeAgain(woken, until);
                                       }
                                   });
        }
        job = wakeUp;
    } else if (message->state == State::Snoozing) {
        job = new SnoozeItemJob(*message->record, this);
    } else {
        return false;
    }
    const quint64 version = message->version;
    connect(job, &StoreJob::reported, this, [this, itemId, version, waking, job] {
        Outcome outcome = Outcome::Done;
        switch (job->errorKind()) {
        case StoreJob::ErrorKind::None:
            break;
        case StoreJob::ErrorKind::Transient:
            outcome = job->isRefusal() ? Outcome::Refused : Outcome::Retry;
            break;
        case StoreJob::ErrorKind::Gone:
        case StoreJob::ErrorKind::Invalid:
            // Work that cannot succeed ends as for a message the store lacks.
            outcome = Outcome::Gone;
            break;
        }
        const QString error = job->errorText();
        if (waking) {
            const auto *wakeUp = static_cast<SnoozeWakeUpJob *>(job);
            if (outcome == Outcome::Done && wakeUp->unlinkFailed()) {
                m_strayLinks.insert(itemId);
                unlinkStraysLater();
            }
            const bool tells = outcome == Outcome::Done && wakeUp->tellsUser();
            deliver([this, itemId, outcome, error, tells] { wakeUpFinished(itemId, outcome, error, tells); });
            return;
        }
        if (outcome == Outcome::Done && static_cast<SnoozeItemJob *>(job)->linkFailed()) {
            outcome = Outcome::Retry;
        }
        deliver([this, itemId, version, outcome, error] { snoozeFinished(itemId, version, outcome, error); });
    });
    startReporting(job);
    return true;
}

bool SnoozeManager::storeIsTheOneKnown()
{
    if (!m_ownerQuery || m_identityOwner.isEmpty()) {
        return true;
    }
    if (!m_sameOwner) {
        const QString owner = m_ownerQuery();
        // No store at all: the work fails and is retried as before, and the one that comes is
        // asked which database it keeps.
        m_sameOwner = owner.isEmpty() || owner == m_identityOwner;
        later(this, [this] { m_sameOwner.reset(); });
        if (!*m_sameOwner) {
            qCInfo(snoozeAgentLog) << "Another process answers for the store; its database is asked first";
            m_identityOwner.clear();
            later(this, [this] { Q_EMIT storeReplaced(); });
            // Until it has answered, nothing is asked of it.
            forgetStoreIdentity();
            return false;
        }
    }
    return *m_sameOwner;
}

// A record taken before the agent knew the store's database, by an agent that never learnt it:
// its number may name a message of a database that replaced the one the user saw. The message
// the number names now is only taken for the one snoozed if it has the record's subject.
void SnoozeManager::verify(qint64 itemId, const SnoozeInfo &record)
{
    auto *job = new Dovra::ItemFetchJob(Dovra::Item(itemId), this);
    job->fetchScope().fetchFullPayload(true);
    const QString identity = m_storeIdentity;
    connect(job, &VJob::result, this, [this, itemId, job, identity, subject = record.subject()] {
        const bool gone =
            job->error() == Dovra::Job::NoSuchItemError || (!job->error() && job->items().isEmpty());
        const bool failed = job->error() && !gone;
        // Folded or decoded apart, a header's words stay the same.
        const bool same =
            !failed && !gone &&
            (subject.isEmpty() || job->items().constFirst().subject().simplified() == subject.simplified());
        deliver([this, itemId, identity, gone, failed, same] {
            if (failed || identity != m_storeIdentity) {
                m_jobs->finished(itemId, true);
                return;
            }
            if (gone) {
                qCWarning(snoozeAgentLog) << "Item" << itemId << "no longer exists; its snooze is dropped";
                dropGone(itemId);
                return;
            }
            m_jobs->finished(itemId, false);
            Message *message = find(itemId);
            if (!message || !message->record) {
                return;
            }
            if (!same) {
                qCWarning(snoozeAgentLog) << "Item" << itemId << "is another message than the one snoozed"
                                          << "(its database was replaced); the snooze is dropped";
                forget(itemId);
                return;
            }
            m_unstamped.insert(itemId);
            stamp(itemId);
            m_jobs->enqueue(itemId);
        });
    });
}

void SnoozeManager::snoozeFinished(qint64 itemId, quint64 version, Outcome outcome, const QString &error)
{
    if (!error.isEmpty()) {
        qCWarning(snoozeAgentLog) << "Snooze failed for item" << itemId << error;
    }
    Message *message = find(itemId);
    if (!message) {
        m_jobs->finished(itemId, false);
        return;
    }
    message->changed = ++m_changes;
    Q_EMIT scheduleChanged();
    const bool current = message->state == State::Snoozing && message->version == version;
    switch (outcome) {
    case Outcome::Done:
        m_jobs->finished(itemId, false);
        if (current) {
            message->state = State::Asleep;
            message->refusals = 0;
        }
        return;
    case Outcome::Retry:
        m_jobs->finished(itemId, current);
        return;
    case Outcome::Refused:
        if (!current) {
            m_jobs->finished(itemId, false);
            return;
        }
        if (++message->refusals < MaximumRefusals) {
            m_jobs->finished(itemId, true);
            return;
        }
        m_jobs->finished(itemId, false);
        message->state = State::Refused;
        message->refusal = error;
        qCWarning(snoozeAgentLog) << "The store refuses the snooze of item" << itemId << "for good:" << error;
        Q_EMIT snoozeRefused(*message->record, error);
        return;
    case Outcome::Gone:
        dropGone(itemId);
        return;
    }
}

// The disk keeps the group of a record whose message came back, for now: should the agent end
// before the group is gone, the next one must find the message's mark told, or it would tell the
// user a second time.
void SnoozeManager::removalsRefused(const QList<int> &identifiers)
{
    for (int identifier : identifiers) {
        const auto it = m_toldPending.constFind(identifier);
        if (it == m_toldPending.cend()) {
            continue;
        }
        const SnoozeInfo woken = *it;
        m_toldPending.erase(it);
        markTold(woken);
    }
}

void SnoozeManager::markTold(const SnoozeInfo &woken, Backoff backoff)
{
    constexpr int Attempts = 5;
    auto *job = new MarkToldJob(woken, this);
    connect(job, &StoreJob::reported, this, [this, job, woken, backoff]() mutable {
        if (job->errorKind() != StoreJob::ErrorKind::Transient) {
            return;
        }
        if (backoff.failures() + 1 >= Attempts) {
            qCWarning(snoozeAgentLog) << "Cannot note in the store that item" << woken.itemId()
                                      << "was announced:" << job->errorText();
            return;
        }
        QTimer::singleShot(int(backoff.failed()), this, [this, woken, backoff] { markTold(woken, backoff); });
    });
    job->start();
}

void SnoozeManager::dropGone(qint64 itemId)
{
    // Nothing more is asked of the store for a message it does not have, not even a wake-up that
    // came due meanwhile; the records go after a write in flight, whose group goes too.
    m_jobs->cancel(itemId);
    m_jobs->finished(itemId, false);
    request(itemId, Request{Request::Kind::Remove, {}, {}});
}

void SnoozeManager::wakeUpFinished(qint64 itemId, Outcome outcome, const QString &error, bool tells)
{
    if (!error.isEmpty()) {
        qCWarning(snoozeAgentLog) << "Wake up failed for item" << itemId << error;
    }
    Message *message = find(itemId);
    if (!message || message->state != State::Waking) {
        m_jobs->finished(itemId, false);
        return;
    }
    message->changed = ++m_changes;
    Q_EMIT scheduleChanged();
    switch (outcome) {
    case Outcome::Retry:
        m_jobs->finished(itemId, true);
        return;
    case Outcome::Refused:
        // The message must come back: it is tried again, ever more slowly, and the user is told
        // once that it is stuck.
        if (++message->refusals == MaximumRefusals) {
            qCWarning(snoozeAgentLog)
                << "The store keeps refusing to bring back item" << itemId << ":" << error;
            message->refusal = error;
            Q_EMIT wakeUpRefused(*message->record, error);
        }
        m_jobs->finished(itemId, true);
        return;
    case Outcome::Gone:
        dropGone(itemId);
        return;
    case Outcome::Done:
        break;
    }
    m_jobs->finished(itemId, false);
    const bool hadRecord = message->record->identifier() >= 0;
    // A snooze taken meanwhile may have been written over the woken record's own group.
    if (!message->next || message->next->identifier() != message->record->identifier()) {
        if (tells) {
            // Gone from the schedule now, but on disk until the user is told: an agent that ends
            // before leaves the record and the message's untold mark to the next one.
            m_records->holdUntilTold(message->record->identifier());
        } else {
            m_records->remove(message->record->identifier());
        }
    }
    if (message->next) {
        const SnoozeInfo next = *message->next;
        message->next.reset();
        becomeSnoozing(itemId, *message, next);
    } else if (message->writes == 0) {
        erase(itemId);
    } else {
        // A snooze being written goes on from an empty state.
        message->state = State::Writing;
        message->record.reset();
    }
    if (hadRecord) {
        Q_EMIT needUpdateConfigDialogBox();
    }
}

void SnoozeManager::toldOf(const SnoozeInfo &woken)
{
    if (woken.identifier() < 0 || !m_records->told(woken.identifier()) ||
        !woken.snoozedDateTime().isValid()) {
        return;
    }
    // Should the group not leave the disk soon, the message's mark says the user was told.
    m_toldPending.insert(woken.identifier(), woken);
    if (!m_toldCheck->isActive()) {
        m_toldCheck->start();
    }
}

void SnoozeManager::retryNow()
{
    m_records->retryNow();
    m_jobs->retryNow();
    if (!m_strayLinks.isEmpty()) {
        m_strayBackoff.reset();
        unlinkStrays();
    }
}

void SnoozeManager::unlinkStrays()
{
    const qint64 collectionId = SnoozeAgentUtil::snoozeCollectionId();
    Dovra::Item::List items;
    for (qint64 itemId : std::as_const(m_strayLinks)) {
        // Snoozed again meanwhile: its link is wanted.
        const Message *message = find(itemId);
        if (!message || message->state == State::Writing) {
            items.append(Dovra::Item(itemId));
        }
    }
    if (collectionId < 0 && !items.isEmpty()) {
        // Which folder they are left in is known once the folder tree has been listed.
        unlinkStraysLater();
        return;
    }
    m_strayLinks.clear();
    if (items.isEmpty()) {
        m_strayBackoff.reset();
        return;
    }
    auto *job = new Dovra::UnlinkJob(Dovra::Collection(collectionId), items, this);
    connect(job, &VJob::result, this, [this, items](VJob *job) {
        if (!job->error() || job->error() == Dovra::Job::NoSuchItemError) {
            m_strayBackoff.reset();
            return;
        }
        qCWarning(snoozeAgentLog) << "Impossible to unlink" << items.size()
                                  << "woken messages; trying again later" << job->errorString();
        for (const Dovra::Item &item : items) {
            m_strayLinks.insert(item.id());
        }
        unlinkStraysLater();
    });
}

void SnoozeManager::unlinkStraysLater()
{
    if (!m_strayTimer->isActive()) {
        m_strayTimer->start(int(m_strayBackoff.failed()));
    }
}

// ---------------------------------------------------------------------------------------------
// The file and the store as a whole

void SnoozeManager::load(bool reparse)
{
    const std::optional<QList<SnoozeInfo>> records = m_records->read(reparse);
    if (!records) {
        // Not an empty schedule: what memory holds stays. Nor do the store's marks stand in for
        // it: a snooze taken while the agent was away from the store is only in the file, and
        // its mark there may still carry an earlier time.
        m_loaded = true;
        if (!m_fileUnread) {
            m_unreadSince = currentDateTime();
        }
        m_fileUnread = true;
        if (!m_readTimer->isActive()) {
            m_readTimer->start(int(m_readBackoff.failed()));
        }
        return;
    }
    m_loaded = true;
    m_fileUnread = false;
    m_readBackoff.reset();
    m_readTimer->stop();
    QSet<int> nextGroups;
    for (const auto &entry : m_messages) {
        if (entry.second.next) {
            nextGroups.insert(entry.second.next->identifier());
        }
    }
    QHash<qint64, SnoozeInfo> onDisk;
    for (const SnoozeInfo &record : *records) {
        if (!nextGroups.contains(record.identifier())) {
            onDisk.insert(record.itemId(), record);
        }
    }
    // Settled messages take what the file says; the others are in the middle of changing it.
    QList<qint64> dropped;
    bool rewritten = false;
    for (auto &entry : m_messages) {
        Message &message = entry.second;
        const bool settled = message.writes == 0 && message.held.empty() &&
                             (message.state == State::Asleep || message.state == State::Refused ||
                              (message.state == State::Snoozing && !m_jobs->isRunning(entry.first)));
        const auto disk = onDisk.constFind(entry.first);
        // A stand-in from the store's mark never wrote the file: once the file can be read, its
        // group of the message is the record, even while the mark is still being put right. Left
        // beside it, the group would wake the message a second time, in the next agent.
        const bool standIn = message.record && message.record->identifier() < 0 && message.writes == 0 &&
                             message.held.empty() && message.state != State::Waking;
        if (message.state == State::Waking && message.record && message.record->identifier() < 0 &&
            disk != onDisk.cend() && !message.next) {
            // Woken from a stand-in: the file's group of that snooze goes with the wake-up, or a
            // later agent wakes the message again from it. A later snooze the file holds (taken
            // while the agent was away from the store) is kept for after the wake-up, as one
            // taken during it would be; an unsnooze ends both.
            if (message.unsnooze || disk->wakeUpDateTime() == message.record->wakeUpDateTime()) {
                message.record->setIdentifier(disk->identifier());
                message.record->setSnoozedDateTime(disk->snoozedDateTime());
            } else {
                message.next = *disk;
            }
            onDisk.erase(disk);
            continue;
        }
        if (standIn && disk != onDisk.cend() && !settled) {
            const bool moved = message.record->wakeUpDateTime() != disk->wakeUpDateTime();
            message.record = *disk;
            message.changed = ++m_changes;
            rewritten = true;
            m_timer->insert(entry.first, disk->wakeUpDateTime());
            if (moved) {
                ++message.version;
                m_jobs->enqueue(entry.first);
            }
            onDisk.erase(disk);
            continue;
        }
        if (!settled) {
            if (disk != onDisk.cend()) {
                onDisk.erase(disk);
            }
            continue;
        }
        if (disk == onDisk.cend()) {
            dropped.append(entry.first);
            continue;
        }
        if (message.record->identifier() != disk->identifier() ||
            message.record->wakeUpDateTime() != disk->wakeUpDateTime()) {
            message.changed = ++m_changes;
            ++message.version;
            rewritten = true;
        } else if (message.record->subject() != disk->subject() || message.record->from() != disk->from()) {
            rewritten = true;
        }
        const QString identity = message.record->storeIdentity();
        // The same snooze, not a later one that another instance wrote into its group before it
        // knew the store's database.
        const bool sameSnooze = message.record->identifier() == disk->identifier() &&
                                message.record->snoozedDateTime() == disk->snoozedDateTime();
        message.record = *disk;
        // Named in memory after it was written: the file may not have it yet.
        if (sameSnooze && disk->storeIdentity().isEmpty()) {
            message.record->setStoreIdentity(identity);
        }
        m_timer->insert(entry.first, disk->wakeUpDateTime());
        onDisk.erase(disk);
    }
    for (qint64 itemId : std::as_const(dropped)) {
        erase(itemId);
    }
    for (auto it = onDisk.cbegin(); it != onDisk.cend(); ++it) {
        Message &message = touch(it.key());
        message.state = State::Asleep;
        message.record = it.value();
        m_timer->insert(it.key(), it->wakeUpDateTime());
    }
    // Erased and new messages have said so already.
    if (rewritten) {
        Q_EMIT scheduleChanged();
    }
}

void SnoozeManager::clearAll()
{
    m_loaded = false;
    QList<qint64> settled;
    for (const auto &entry : m_messages) {
        const Message &message = entry.second;
        if (message.writes == 0 && message.held.empty() && !m_jobs->isRunning(entry.first) &&
            message.state != State::Waking) {
            settled.append(entry.first);
        }
    }
    for (qint64 itemId : std::as_const(settled)) {
        erase(itemId);
    }
}

quint64 SnoozeManager::startComparison()
{
    m_comparing = true;
    return m_changes;
}

void SnoozeManager::endComparison()
{
    m_comparing = false;
    m_erased.clear();
}

void SnoozeManager::applySnapshot(const StoreSnapshot &snapshot, quint64 since)
{
    if (!m_loaded) {
        return;
    }
    const auto settled = [this, since](qint64 itemId, const Message &message) {
        return message.writes == 0 && message.held.empty() && message.changed <= since &&
               (message.state == State::Asleep || message.state == State::Refused ||
                (message.state == State::Snoozing && !m_jobs->isRunning(itemId)));
    };
    // Scheduled messages the store does not carry as snoozed.
    QList<qint64> scheduled;
    for (const auto &entry : m_messages) {
        if (entry.second.record && settled(entry.first, entry.second)) {
            scheduled.append(entry.first);
        }
    }
    for (qint64 itemId : std::as_const(scheduled)) {
        Message &message = *find(itemId);
        const QString identity = message.record->storeIdentity();
        if (!identity.isEmpty() && !snapshot.storeIdentity.isEmpty() && identity != snapshot.storeIdentity) {
            // Its number now names another message of a fresh or replaced database: snoozing
            // that one would put a stranger to sleep.
            qCWarning(snoozeAgentLog) << "The record of item" << itemId
                                      << "belongs to another database of the store; it is dropped";
            forget(itemId);
            continue;
        }
        const auto marked = snapshot.marked.constFind(itemId);
        if (marked == snapshot.marked.cend()) {
            if (!snapshot.existing.contains(itemId)) {
                qCWarning(snoozeAgentLog) << "Item" << itemId << "no longer exists; its snooze is dropped";
                forget(itemId);
                continue;
            }
            const auto woken = snapshot.woken.constFind(itemId);
            if (woken != snapshot.woken.cend() &&
                woken->names(message.record->identifier(), message.record->snoozedDateTime(),
                             message.record->wakeUpDateTime())) {
                // It came back already; only the removal of its record had not reached the disk.
                qCInfo(snoozeAgentLog) << "Item" << itemId << "was woken before; its record is dropped";
                forget(itemId);
                continue;
            }
        } else if (marked->wakeUp.toSecsSinceEpoch() == message.record->wakeUpDateTime().toSecsSinceEpoch() &&
                   (!snapshot.collectionKnown || marked->linked)) {
            if (message.state == State::Snoozing) {
                m_jobs->cancel(itemId);
                message.state = State::Asleep;
            }
            continue;
        }
        message.changed = ++m_changes;
        message.state = State::Snoozing;
        message.refusals = 0;
        ++message.version;
        m_jobs->enqueue(itemId);
    }
    // Messages the store carries as snoozed that the schedule lost (a lost or older file). While
    // the file cannot be read, the marks stand in for it in memory only: the file may still hold
    // a later snooze of the message, taken while the agent was away from the store, and writing
    // the mark's earlier time beside it would make that one lost.
    for (auto it = snapshot.marked.cbegin(); it != snapshot.marked.cend(); ++it) {
        if (find(it.key()) || !it->headersKnown || m_erased.value(it.key()) > since) {
            continue;
        }
        SnoozeInfo info;
        info.setItemId(it.key());
        // An attribute whose time the file cannot carry would keep the message asleep for good.
        info.setWakeUpDateTime(SnoozeInfo::isStorableDateTime(it->wakeUp) ? it->wakeUp : currentDateTime());
        info.setSubject(it->subject);
        info.setFrom(it->from);
        info.setStoreIdentity(snapshot.storeIdentity);
        const bool linkOwed = snapshot.collectionKnown && !it->linked;
        qCInfo(snoozeAgentLog) << "Restored the record of snoozed item" << it.key() << "from the store";
        Message &restored = touch(it.key());
        restored.state = State::Asleep;
        // The store's mark keeps it until the file does: it is scheduled whatever the disk answers.
        restored.record = info;
        m_timer->insert(it.key(), info.wakeUpDateTime());
        if (linkOwed) {
            restored.state = State::Snoozing;
            m_jobs->enqueue(it.key());
        }
        if (m_fileUnread) {
            continue;
        }
        const std::optional<int> group =
            m_records->write(info, [this, key = it.key()](bool ok, const SnoozeInfo &stored) {
                restoredWritten(key, ok, stored);
            });
        if (group) {
            ++restored.writes;
            restored.pendingGroup = *group;
        }
    }
    // Messages left in "Snoozed" with neither record nor attribute, unless the file that might
    // hold their records cannot be read.
    if (m_fileUnread) {
        return;
    }
    Dovra::Item::List strays;
    for (qint64 itemId : snapshot.linked) {
        if (snapshot.marked.contains(itemId) || find(itemId) || m_erased.value(itemId) > since) {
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
    Q_EMIT scheduleChanged();
}

void SnoozeManager::restoredWritten(qint64 itemId, bool ok, const SnoozeInfo &stored)
{
    if (!ok) {
        qCWarning(snoozeAgentLog) << "Cannot write the restored record of item" << itemId << "to"
                                  << m_records->fileName();
    }
    Message *message = find(itemId);
    if (!message) {
        return;
    }
    --message->writes;
    if (ok && message->record && message->record->identifier() < 0) {
        message->record->setIdentifier(stored.identifier());
    } else if (ok && message->writes == 0 &&
               (!message->record || message->record->identifier() != stored.identifier())) {
        // Woken before its group was on disk: the group goes again.
        m_records->remove(stored.identifier());
    }
    drain(itemId);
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
    QList<const SnoozeInfo *> records;
    for (const auto &entry : m_messages) {
        if (entry.second.record && entry.second.record->identifier() >= 0) {
            records.append(&*entry.second.record);
        } else if (entry.second.record && entry.second.state != State::Waking) {
            records.append(&*entry.second.record);
        }
    }
    if (records.isEmpty()) {
        return QStringLiteral("No mail");
    }
    std::sort(records.begin(), records.end(), [](const SnoozeInfo *left, const SnoozeInfo *right) {
        if (left->wakeUpDateTime() != right->wakeUpDateTime()) {
            return left->wakeUpDateTime() < right->wakeUpDateTime();
        }
        return left->itemId() < right->itemId();
    });
    QString text;
    for (const SnoozeInfo *record : std::as_const(records)) {
        if (!text.isEmpty()) {
            text += QLatin1Char('\n');
        }
        text += snoozeInfoText(*record);
    }
    return text;
}

SnoozeSchedule SnoozeManager::schedule() const
{
    using Entry = SnoozeScheduleEntry;
    SnoozeSchedule entries;
    for (const auto &[itemId, message] : m_messages) {
        // The same messages as the text dump. A message whose first record is still being written
        // has nothing on disk to show yet, and a silent restore of a message without a record (an
        // unsnooze of a leftover mark) is no entry of the schedule either.
        if (!message.record || (message.record->identifier() < 0 && message.state == State::Waking)) {
            continue;
        }
        Entry entry;
        entry.itemId = itemId;
        entry.wakeUp = WakeUpTime::fromDateTime(message.record->wakeUpDateTime());
        entry.subject = message.record->subject();
        entry.from = message.record->from();
        switch (message.state) {
        case State::Writing:
            entry.state = Entry::State::Writing;
            break;
        case State::Snoozing:
            entry.state = Entry::State::Snoozing;
            break;
        case State::Asleep:
            entry.state = Entry::State::Asleep;
            break;
        case State::Refused:
            entry.state = Entry::State::Refused;
            break;
        case State::Waking:
            entry.state = Entry::State::Waking;
            break;
        }
        if (message.state == State::Refused || message.state == State::Waking) {
            entry.refusal = message.refusal;
        }
        entries.append(entry);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &left, const Entry &right) {
        if (left.wakeUp != right.wakeUp) {
            return left.wakeUp < right.wakeUp;
        }
        return left.itemId < right.itemId;
    });
    return entries;
}
