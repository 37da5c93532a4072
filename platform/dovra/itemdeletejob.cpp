/*
 * Asks the store to delete items by identifier in one call and leaves the answer to the inherited
 * reply().
 */
#include "itemdeletejob.h"

#include "wireconversion.h"

namespace Dovra {

ItemDeleteJob::ItemDeleteJob(const Item &item, QObject *parent)
    : Job(parent)
    , m_items{item}
{}

ItemDeleteJob::ItemDeleteJob(const Item::List &items, QObject *parent)
    : Job(parent)
    , m_items(items)
{}

ItemDeleteJob::~ItemDeleteJob() = default;

Item::List ItemDeleteJob::deletedItems() const
{
    // A running or failed job gives an empty list, so requested items are not mistaken for deleted
    // ones.
    return isFinished() && error() == NoError ? m_items : Item::List();
}

void ItemDeleteJob::doStart()
{
    callStore(QStringLiteral("deleteItems"),
              {sessionArgument(), QVariant::fromValue(Protocol::itemIds(m_items))});
}

} // namespace Dovra
