/*
 * Stages changes to record groups in a shared configuration and lets background syncs carry them
 * to disk, matching each answer to its request by serial numbers. write() keeps the latest serial
 * of each group, while removals share one rising serial, kept both by group and in order of
 * asking. read() checks the file against the pending, held and spent groups, and itself asks for
 * the removal of spent and duplicate ones. A refused removal arms a timer, whose flushRemovals()
 * stages the deletion again and asks for another write.
 */
#include "snoozerecordstore.h"

#include "framework/vconfiggroup.h"
#include "snoozeagent_debug.h"
#include "snoozeagentutil.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

SnoozeRecordStore::SnoozeRecordStore(VSharedConfig::Ptr config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_removalTimer(new QTimer(this))
{
    // Each refusal arms the timer anew with the delay the backoff gives, so it must not repeat by
    // itself.
    m_removalTimer->setSingleShot(true);
    connect(m_removalTimer, &QTimer::timeout, this, &SnoozeRecordStore::flushRemovals);
}

SnoozeRecordStore::~SnoozeRecordStore() = default;

QString SnoozeRecordStore::fileName() const
{
    return m_config->name();
}

void SnoozeRecordStore::noteNumber(int identifier)
{
    m_highestNumber = std::max(m_highestNumber, identifier);
}

int SnoozeRecordStore::lowestFreeNumber() const
{
    // Gaps are not filled: once 3 and 7 were seen the answer is 8, and it stays 8 after 7 is
    // removed.
    return m_highestNumber < 0 ? 0 : m_highestNumber + 1;
}

std::optional<QList<SnoozeInfo>> SnoozeRecordStore::read(bool reparse)
{
    if (reparse) {
        m_config->reparseConfiguration();
    }
    const QFileInfo file(m_config->filePath());
    // A file that does not exist passes this test and gives an empty schedule, not a failure.
    if (file.exists() && (!file.isFile() || !file.isReadable())) {
        qCWarning(snoozeAgentLog) << "Cannot read the schedule" << m_config->filePath()
                                  << "; it is not a readable file";
        return std::nullopt;
    }
    QHash<qint64, int> latest; // item identifier -> index in records
    QList<SnoozeInfo> records;
    QList<int> duplicates;
    QList<int> spentAgain;
    QList<SnoozeInfo> stored = SnoozeAgentUtil::readSnoozeInfos(m_config);
    // Nearly every record names the same database: one text for all of them, not one each.
    QString identity;
    for (SnoozeInfo &record : stored) {
        if (record.storeIdentity() == identity) {
            record.setStoreIdentity(identity);
        } else {
            identity = record.storeIdentity();
        }
    }
    for (const SnoozeInfo &record : std::as_const(stored)) {
        // Noted before any record is skipped, so that the number of a group still waiting for its
        // removal is not handed out again.
        noteNumber(record.identifier());
        if (m_pendingRemovals.contains(record.identifier()) ||
            m_heldUntilTold.contains(record.identifier())) {
            continue;
        }
        if (isSpent(record)) {
            qCWarning(snoozeAgentLog) << "The record of item" << record.itemId()
                                      << "is back in the file after it was removed; it is removed again";
            spentAgain.append(record.identifier());
            continue;
        }
        const auto earlier = latest.constFind(record.itemId());
        if (earlier == latest.cend()) {
            // An index rather than a pointer, since a later append may move the records in memory.
            latest.insert(record.itemId(), int(records.size()));
            records.append(record);
            continue;
        }
        qCWarning(snoozeAgentLog) << "Two records for item" << record.itemId() << "; keeping the later one";
        SnoozeInfo &kept = records[*earlier];
        // With groups 4 and 9 for one item, 9 takes over the list place of 4, and 4 is removed
        // after the loop; a later 12 would replace 9 in the same way.
        if (record.identifier() > kept.identifier()) {
            duplicates.append(kept.identifier());
            kept = record;
        } else {
            duplicates.append(record.identifier());
        }
    }
    for (int identifier : std::as_const(spentAgain)) {
        remove(identifier);
    }
    // Only the later request is read; the earlier one was never woken, and is no spent snooze
    // should the file come back without the later one.
    for (int identifier : std::as_const(duplicates)) {
        removeGroup(identifier, false);
    }
    return records;
}

std::optional<int> SnoozeRecordStore::write(SnoozeInfo info, Written done)
{
    if (!SnoozeAgentUtil::stageSnoozeInfo(m_config, &info, lowestFreeNumber())) {
        return std::nullopt;
    }
    const int identifier = info.identifier();
    noteNumber(identifier);
    // A group written again is not being removed any more, and holds a live record.
    dropPendingRemoval(identifier);
    m_spent.remove(identifier);
    // A hold left in place would make read() skip the new record and let told() remove it.
    m_heldUntilTold.remove(identifier);
    const quint64 serial = ++m_serial;
    m_writeSerials.insert(identifier, serial);
    m_config->syncInBackground(this, [this, info, serial, done = std::move(done)](bool written) {
        const int identifier = info.identifier();
        // If writes 11 and 12 are for the same group and 11 fails, the stored serial is 12, so the
        // group is not reverted and the later content stays staged. After removeGroup() the lookup
        // gives 0, which no write has, so a late failure does not undo the deletion.
        const bool last = m_writeSerials.value(identifier) == serial;
        if (last) {
            m_writeSerials.remove(identifier);
        }
        if (!written && last) {
            // What the disk would not take must not reach it with a later write.
            m_config->revertGroup(SnoozeAgentUtil::snoozeGroupName(identifier));
        }
        done(written, info);
    });
    return identifier;
}

void SnoozeRecordStore::remove(int identifier)
{
    removeGroup(identifier, true);
}

void SnoozeRecordStore::holdUntilTold(int identifier)
{
    if (identifier >= 0) {
        m_heldUntilTold.insert(identifier);
    }
}

bool SnoozeRecordStore::told(int identifier)
{
    // True only for a number still held, so a second call, or one after write() has reused the
    // group, removes nothing.
    if (!m_heldUntilTold.remove(identifier)) {
        return false;
    }
    remove(identifier);
    return true;
}

void SnoozeRecordStore::removeGroup(int identifier, bool spent)
{
    if (identifier < 0) {
        return;
    }
    m_heldUntilTold.remove(identifier);
    const QString name = SnoozeAgentUtil::snoozeGroupName(identifier);
    if (m_config->isGroupImmutable(name)) {
        qCWarning(snoozeAgentLog) << "Cannot remove the locked group" << name << "from" << m_config->name();
        return;
    }
    noteNumber(identifier);
    m_writeSerials.remove(identifier);
    // An older request for the same group must leave the order first; otherwise the answer to its
    // write would settle the new request too early.
    dropPendingRemoval(identifier);
    m_pendingRemovals.insert(identifier, ++m_removalSerial);
    m_removalOrder.emplace(m_removalSerial, identifier);
    // The record is read before its group is deleted, as isSpent() needs its details later.
    // Without a group the removal is still pending, because an earlier deletion may be staged but
    // not on disk.
    if (m_config->hasGroup(name)) {
        const SnoozeInfo gone(m_config->group(name));
        if (spent && gone.isValid()) {
            m_spent.insert(identifier, Spent{gone.itemId(), gone.snoozedDateTime(), gone.wakeUpDateTime()});
        }
        m_config->deleteGroup(name, VConfigBase::Normal);
    }
    writeRemovals();
}

bool SnoozeRecordStore::isSpent(const SnoozeInfo &record) const
{
    const auto it = m_spent.constFind(record.identifier());
    if (it == m_spent.cend() || it->itemId != record.itemId()) {
        return false;
    }
    // If just one side knows its moment the two differ, and the record counts as a new snooze;
    // wake-up times are compared only when neither knows one.
    if (it->snoozedAt.isValid() || record.snoozedDateTime().isValid()) {
        return it->snoozedAt == record.snoozedDateTime();
    }
    return it->wakeUp == record.wakeUpDateTime();
}

void SnoozeRecordStore::dropPendingRemoval(int identifier)
{
    const auto it = m_pendingRemovals.constFind(identifier);
    if (it != m_pendingRemovals.cend()) {
        // The serial is read through the iterator, so the ordered entry goes before the hash entry
        // that holds it.
        m_removalOrder.erase(*it);
        m_pendingRemovals.erase(it);
    }
}

void SnoozeRecordStore::writeRemovals()
{
    // The write that answers holds every change staged until now.
    const quint64 asked = m_removalSerial;
    m_config->syncInBackground(this, [this, asked](bool written) {
        if (written) {
            // If groups 5 and 8 were removed with serials 1 and 2, the answer to the first write
            // settles only 5; group 8 waits for a write asked for at serial 2 or later.
            while (!m_removalOrder.empty() && m_removalOrder.begin()->first <= asked) {
                m_pendingRemovals.remove(m_removalOrder.begin()->second);
                m_removalOrder.erase(m_removalOrder.begin());
            }
            if (m_pendingRemovals.isEmpty()) {
                m_removalBackoff.reset();
            }
            return;
        }
        qCWarning(snoozeAgentLog) << "Cannot remove" << m_pendingRemovals.size() << "records from"
                                  << m_config->name() << "; trying again later";
        Q_EMIT removalsRefused(m_pendingRemovals.keys());
        // Several refusals while the timer runs count as one failure, so a burst does not lengthen
        // the delay.
        if (!m_removalTimer->isActive()) {
            m_removalTimer->start(int(m_removalBackoff.failed()));
        }
    });
}

void SnoozeRecordStore::flushRemovals()
{
    if (m_pendingRemovals.isEmpty()) {
        return;
    }
    // A failed write may have been reverted or dropped by someone: asked for again.
    for (auto it = m_pendingRemovals.cbegin(); it != m_pendingRemovals.cend(); ++it) {
        const int identifier = it.key();
        const QString name = SnoozeAgentUtil::snoozeGroupName(identifier);
        if (m_config->hasGroup(name) && !m_config->isGroupImmutable(name)) {
            m_config->deleteGroup(name, VConfigBase::Normal);
        }
    }
    // The removals keep their serials: this write is asked for at the highest serial given, so its
    // success settles all that are pending now.
    writeRemovals();
}

void SnoozeRecordStore::retryNow()
{
    if (m_pendingRemovals.isEmpty()) {
        return;
    }
    // Stopped first, or the old timeout would follow with a needless second try.
    m_removalTimer->stop();
    m_removalBackoff.reset();
    flushRemovals();
}

bool SnoozeRecordStore::isWriting() const
{
    return m_config->isWriting();
}

void SnoozeRecordStore::waitForWrites()
{
    // The body runs at least once, since answers may be queued even when nothing is being written,
    // and it repeats because an answer's callback may ask for another write.
    do {
        m_config->waitForWrites();
        // Answers given without a write are on their way through the event loop.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    } while (m_config->isWriting());
}
