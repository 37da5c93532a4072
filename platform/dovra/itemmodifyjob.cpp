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
    callStore(
        QStringLiteral("modifyItems"),
        {sessionArgument(), Protocol::encodeItems(Protocol::itemsToRecords(m_items, !m_ignorePayload))});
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
