#include "snoozemanager.h"

#include "clockwatcher.h"
#include "snoozeagent_debug.h"
#include "snoozeagentutil.h"
#include "snoozeinfo.h"
#include "snoozeitemjob.h"
#include "snoozewakeupjob.h"
#include "vconfiggroup.h"

#include <QRegularExpression>
#include <QTimer>
#include <QtNumeric>

#include <algorithm>

namespace {
// Upper bound of one timer run: the clock is looked at again at least this often.
constexpr qint64 MaximumInterval = 600000;

SnoozeManager::Clock &clockFunction()
{
    static SnoozeManager::Clock clock;
    return clock;
}
} // namespace

SnoozeManager::SnoozeManager(QObject *parent)
    : QObject(parent)
    , m_config(SnoozeAgentUtil::config())
    , m_timer(new QTimer(this))
    , m_leadTimer(new QTimer(this))
    , m_clockWatcher(new ClockWatcher(this))
{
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
    // After a clock change or a resume the armed interval no longer matches the wall clock.
    connect(m_clockWatcher, &ClockWatcher::clockChanged, this, &SnoozeManager::scheduleNextWakeUp);
}

SnoozeManager::~SnoozeManager()
{
    clearAll();
    qDeleteAll(m_deferred);
    m_deferred.clear();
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

SnoozeInfo *SnoozeManager::findSnoozeInfo(qint64 itemId) const
{
    for (SnoozeInfo *info : m_records) {
        if (info->itemId() == itemId) {
            return info;
        }
    }
    return nullptr;
}

bool SnoozeManager::contains(qint64 itemId) const
{
    return findSnoozeInfo(itemId) != nullptr;
}

void SnoozeManager::forgetSnoozeInfo(qint64 itemId)
{
    SnoozeInfo *info = findSnoozeInfo(itemId);
    if (!info) {
        return;
    }
    m_records.removeOne(info);
    ++m_forgotten;
    SnoozeAgentUtil::removeSnoozeInfos(m_config, {info->identifier()});
    delete info;
    Q_EMIT needUpdateConfigDialogBox();
}

void SnoozeManager::sortSnoozeInfos()
{
    std::sort(m_records.begin(), m_records.end(), SnoozeAgentUtil::wakeUpLessThan);
    scheduleNextWakeUp();
}

void SnoozeManager::insertSnoozeInfo(SnoozeInfo *info)
{
    // The list is already in order: a full sort per snooze would cost O(n log n) comparisons at
    // every call, which dominated a snooze with ten thousand records.
    const auto at =
        std::upper_bound(m_records.begin(), m_records.end(), info, SnoozeAgentUtil::wakeUpLessThan);
    m_records.insert(at, info);
    scheduleNextWakeUp();
}

void SnoozeManager::scheduleNextWakeUp()
{
    if (m_timer->isActive()) {
        m_timer->stop();
    }
    m_leadTimer->stop();
    const auto next = std::find_if(m_records.cbegin(), m_records.cend(), [this](const SnoozeInfo *info) {
        return !m_pendingWakeUps.contains(info->itemId());
    });
    if (next == m_records.cend()) {
        return;
    }
    // Valid date-times reach far enough apart for the difference to overflow, which
    // QDateTime::msecsTo() does not guard against.
    const QDateTime now = currentDateTime();
    const QDateTime wakeUp = (*next)->wakeUpDateTime();
    qint64 msecs = 0;
    if (qSubOverflow(wakeUp.toMSecsSinceEpoch(), now.toMSecsSinceEpoch(), &msecs)) {
        msecs = wakeUp < now ? 0 : MaximumInterval;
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
    const QDateTime now = currentDateTime();
    // A wake-up job may report, and so drop its record, from inside start(): walk a copy, and skip
    // what has left the list meanwhile.
    const QList<SnoozeInfo *> pass = m_records;
    const quint64 forgottenBefore = m_forgotten;
    for (SnoozeInfo *info : pass) {
        // Searching the list for each record would make a large burst quadratic; only needed once
        // something was actually dropped.
        if (m_forgotten != forgottenBefore && !m_records.contains(info)) {
            continue;
        }
        if (info->wakeUpDateTime() > now) {
            break;
        }
        startWakeUp(*info, false);
    }
    scheduleNextWakeUp();
}

void SnoozeManager::startWakeUp(const SnoozeInfo &info, bool unsnooze)
{
    const qint64 key = info.itemId();
    if (m_pendingWakeUps.contains(key)) {
        return;
    }
    m_pendingWakeUps.insert(key);
    // A snooze job still writing would put the attribute and the link back after the wake-up
    // removed them; the wake-up waits for it, marked as running all the same.
    if (m_runningSnoozeJobs.contains(key)) {
        m_heldWakeUps.insert(key, {info, unsnooze});
        return;
    }
    runWakeUpJob(info, unsnooze);
}

void SnoozeManager::runWakeUpJob(const SnoozeInfo &info, bool unsnooze)
{
    const qint64 key = info.itemId();
    auto *job = new SnoozeWakeUpJob(info, this);
    job->setUnsnooze(unsnooze);
    connect(job, &SnoozeWakeUpJob::wakeUpDone, this, [this, key]() { wakeUpFinished(key); });
    connect(job, &SnoozeWakeUpJob::wakeUpFailed, this, [this, key](const QString &error) {
        qCWarning(snoozeAgentLog) << "Wake up failed for item" << key << error;
        wakeUpFinished(key);
    });
    job->start();
}

void SnoozeManager::wakeUpFinished(qint64 itemId)
{
    m_pendingWakeUps.remove(itemId);
    const bool recorded = findSnoozeInfo(itemId) != nullptr;
    forgetSnoozeInfo(itemId);
    // The snooze asked for while the job ran is applied only now: the wake-up has just removed the
    // attribute and the link that the new snooze has to set again.
    const int wokenGroup = m_wokenGroups.value(itemId, -1);
    m_wokenGroups.remove(itemId);
    if (SnoozeInfo *deferred = m_deferred.take(itemId)) {
        // Dropped from memory meanwhile (offline, disabled): the woken record's group would
        // otherwise stay in the file beside the new one, and be woken once more on the next load.
        if (!recorded && SnoozeAgentUtil::removeSnoozeInfos(m_config, {wokenGroup})) {
            Q_EMIT needUpdateConfigDialogBox();
        }
        insertSnoozeInfo(deferred);
        startSnoozeJob(*deferred);
    }
    scheduleNextWakeUp();
}

void SnoozeManager::startSnoozeJob(const SnoozeInfo &info)
{
    const qint64 key = info.itemId();
    // A failed job is only allowed to take back its own request. When the message was snoozed again
    // meanwhile, the record is the later request's, and the later job sets the attribute and link;
    // forgetting the record then would leave the message snoozed in the store and never woken.
    const quint64 request = ++m_snoozeJobCount;
    m_latestSnoozeJob.insert(key, request);
    ++m_runningSnoozeJobs[key];
    auto *job = new SnoozeItemJob(info, this);
    connect(job, &SnoozeItemJob::snoozeDone, this, [this, key, request]() {
        if (m_latestSnoozeJob.value(key) == request) {
            m_latestSnoozeJob.remove(key);
        }
        snoozeJobFinished(key);
    });
    connect(job, &SnoozeItemJob::snoozeFailed, this, [this, key, request](const QString &error) {
        qCWarning(snoozeAgentLog) << "Snooze failed for item" << key << error;
        if (m_latestSnoozeJob.value(key) == request) {
            m_latestSnoozeJob.remove(key);
            forgetSnoozeInfo(key);
            scheduleNextWakeUp();
        }
        snoozeJobFinished(key);
    });
    job->start();
}

void SnoozeManager::snoozeJobFinished(qint64 itemId)
{
    auto running = m_runningSnoozeJobs.find(itemId);
    if (running == m_runningSnoozeJobs.end() || --running.value() > 0) {
        return;
    }
    m_runningSnoozeJobs.erase(running);
    const auto held = m_heldWakeUps.find(itemId);
    if (held != m_heldWakeUps.end()) {
        const HeldWakeUp wakeUp = held.value();
        m_heldWakeUps.erase(held);
        runWakeUpJob(wakeUp.info, wakeUp.unsnooze);
    }
}

void SnoozeManager::snoozeItem(SnoozeInfo *info)
{
    if (!info) {
        return;
    }
    if (!info->isValid()) {
        delete info;
        return;
    }
    const qint64 key = info->itemId();
    if (m_pendingWakeUps.contains(key)) {
        // The running wake-up job will forget whatever record of this message it finds when it
        // reports, and it is about to strip the attribute and the link. So the new record is kept
        // out of the schedule until then, but stored at once under a group of its own: a snooze
        // that was acknowledged must survive a crash. A second request replaces it in its group.
        if (SnoozeInfo *earlier = m_deferred.take(key)) {
            info->setIdentifier(earlier->identifier());
            delete earlier;
        } else {
            info->setIdentifier(-1);
            const SnoozeInfo *woken = findSnoozeInfo(key);
            m_wokenGroups.insert(key, woken ? woken->identifier() : -1);
        }
        SnoozeAgentUtil::writeSnoozeInfo(m_config, info);
        m_deferred.insert(key, info);
        return;
    }
    if (SnoozeInfo *earlier = findSnoozeInfo(key)) {
        info->setIdentifier(earlier->identifier());
        m_records.removeOne(earlier);
        ++m_forgotten;
        delete earlier;
    }
    SnoozeAgentUtil::writeSnoozeInfo(m_config, info);
    insertSnoozeInfo(info);
    startSnoozeJob(*info);
}

bool SnoozeManager::dropDeferred(qint64 itemId)
{
    m_wokenGroups.remove(itemId);
    SnoozeInfo *deferred = m_deferred.take(itemId);
    if (!deferred) {
        return false;
    }
    SnoozeAgentUtil::removeSnoozeInfos(m_config, {deferred->identifier()});
    delete deferred;
    return true;
}

bool SnoozeManager::removeSnoozeInfo(qint64 itemId)
{
    // The message is gone: a snooze waiting for its wake-up to finish has nothing left to act on.
    const bool droppedDeferred = dropDeferred(itemId);
    if (!findSnoozeInfo(itemId)) {
        if (droppedDeferred) {
            Q_EMIT needUpdateConfigDialogBox();
        }
        return droppedDeferred;
    }
    forgetSnoozeInfo(itemId);
    scheduleNextWakeUp();
    return true;
}

void SnoozeManager::wakeUpNow(qint64 itemId)
{
    SnoozeInfo *info = findSnoozeInfo(itemId);
    if (!info) {
        qCWarning(snoozeAgentLog) << "No snoozed message with item id" << itemId;
        return;
    }
    // Asked for now: a later snooze still waiting for the running wake-up would send it away again.
    if (dropDeferred(itemId)) {
        Q_EMIT needUpdateConfigDialogBox();
    }
    startWakeUp(*info, false);
    scheduleNextWakeUp();
}

void SnoozeManager::cancelSnooze(qint64 itemId)
{
    SnoozeInfo info;
    if (const SnoozeInfo *found = findSnoozeInfo(itemId)) {
        info = *found;
    } else {
        info.setItemId(itemId);
        info.setWakeUpDateTime(currentDateTime());
    }
    // Unsnoozing also cancels a snooze still waiting for the running wake-up.
    if (dropDeferred(itemId)) {
        Q_EMIT needUpdateConfigDialogBox();
    }
    startWakeUp(info, true);
    scheduleNextWakeUp();
}

void SnoozeManager::load(bool reparse)
{
    if (reparse) {
        m_config->reparseConfiguration();
    }
    // Deferred records are in the file too, but stay out of the schedule until their message's
    // wake-up job has reported.
    QSet<int> deferredGroups;
    for (const SnoozeInfo *info : std::as_const(m_deferred)) {
        deferredGroups.insert(info->identifier());
    }
    const QRegularExpression pattern(SnoozeAgentUtil::snoozeGroupPattern());
    QList<SnoozeInfo *> loaded;
    const QStringList groups = m_config->groupList();
    for (const QString &name : groups) {
        if (!pattern.match(name).hasMatch()) {
            continue;
        }
        auto *info = new SnoozeInfo(m_config->group(name));
        if (info->isValid() && !deferredGroups.contains(info->identifier())) {
            loaded.append(info);
        } else {
            delete info;
        }
    }
    qDeleteAll(m_records);
    ++m_forgotten;
    m_records = loaded;
    sortSnoozeInfos();
}

void SnoozeManager::clearAll()
{
    if (m_timer->isActive()) {
        m_timer->stop();
    }
    m_leadTimer->stop();
    qDeleteAll(m_records);
    ++m_forgotten;
    m_records.clear();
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
    if (m_records.isEmpty()) {
        return QStringLiteral("No mail");
    }
    QString text;
    for (const SnoozeInfo *info : m_records) {
        if (!text.isEmpty()) {
            text += QLatin1Char('\n');
        }
        text += snoozeInfoText(*info);
    }
    return text;
}
