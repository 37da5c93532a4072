/*
 * Turns each item into a record and sends them all in one modifyItems call, or hands a single
 * batched item to the RequestBatcher. Success ends in modified(), which clears the change marks on
 * the job's own copies; a failed call leaves those marks in place.
 */
#include "itemmodifyjob.h"

#include "requestbatcher_p.h"
#include "wireconversion.h"

namespace Dovra {

ItemModifyJob::ItemModifyJob(const Item &item, QObject *parent)
    : Job(parent)
    , m_items{item}
{}

ItemModifyJob::ItemModifyJob(const Item::List &items, QObject *parent)
    : Job(parent)
    , m_items(items)
{}

ItemModifyJob::~ItemModifyJob() = default;

void ItemModifyJob::setIgnorePayload(bool ignore)
{
    m_ignorePayload = ignore;
}

bool ItemModifyJob::ignorePayload() const
{
    return m_ignorePayload;
}

void ItemModifyJob::setCheckUnchanged(bool check)
{
    m_checkUnchanged = check;
}

Protocol::ItemRecord ItemModifyJob::record(const Item &item) const
{
    Protocol::ItemRecord r = Protocol::itemToRecord(item, !m_ignorePayload);
    // An item without a valid modification time is sent without an expected one, even when the
    // check is on.
    if (m_checkUnchanged && item.modificationTime().isValid()) {
        r.expectedModificationTime = item.modificationTime().toMSecsSinceEpoch();
    }
    return r;
}

Item ItemModifyJob::item() const
{
    return m_items.value(0);
}

Item::List ItemModifyJob::items() const
{
    return m_items;
}

void ItemModifyJob::doStart()
{
    // Nothing to change counts as success, without a call, so it succeeds even when the store is
    // not running.
    if (m_items.isEmpty()) {
        succeed();
        return;
    }
    if (isBatched() && m_items.size() == 1) {
        RequestBatcher::instance()->addModify(this);
        return;
    }
    sendAlone();
}

void ItemModifyJob::sendAlone()
{
    QList<Protocol::ItemRecord> records;
    records.reserve(m_items.size());
    for (const Item &item : std::as_const(m_items)) {
        records.append(record(item));
    }
    callStore(QStringLiteral("modifyItems"), {sessionArgument(), Protocol::encodeItems(records)});
}

void ItemModifyJob::reply(const QDBusMessage &)
{
    modified();
}

void ItemModifyJob::modified()
{
    for (Item &i : m_items) {
        i.clearChanges();
    }
    succeed();
}

} // namespace Dovra
