/*
 * Sends the items' identifiers and the destination's in one moveItems call, then sets the
 * destination as parent on the job's own copies. A failed call never gets to reply(), so items()
 * then still names the old parents.
 */
#include "itemmovejob.h"

#include "wireconversion.h"

namespace Dovra {

ItemMoveJob::ItemMoveJob(const Item &item, const Collection &destination, QObject *parent)
    : Job(parent)
    , m_items{item}
    , m_destination(destination)
{}

ItemMoveJob::ItemMoveJob(const Item::List &items, const Collection &destination, QObject *parent)
    : Job(parent)
    , m_items(items)
    , m_destination(destination)
{}

ItemMoveJob::~ItemMoveJob() = default;

Collection ItemMoveJob::destinationCollection() const
{
    return m_destination;
}

Item::List ItemMoveJob::items() const
{
    return m_items;
}

void ItemMoveJob::doStart()
{
    // Only identifiers travel, so other changes made on the handles are not written by a move.
    callStore(QStringLiteral("moveItems"),
              {sessionArgument(), QVariant::fromValue(Protocol::itemIds(m_items)),
               QVariant::fromValue(qlonglong(m_destination.id()))});
}

void ItemMoveJob::reply(const QDBusMessage &)
{
    for (Item &i : m_items) {
        i.setParentCollection(m_destination);
    }
    succeed();
}

} // namespace Dovra
