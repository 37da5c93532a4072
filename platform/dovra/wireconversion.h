#pragma once

#include "collection.h"
#include "dovraprotocol.h"
#include "item.h"

// Between the handles of the client library and the records of the wire protocol. Attributes
// are turned into instances of the registered classes (AttributeFactory) on the way in.
namespace Dovra {
namespace Protocol {

ItemRecord itemToRecord(const Item &item, bool withPayload = true);
Item itemFromRecord(const ItemRecord &record);
QList<ItemRecord> itemsToRecords(const Item::List &items, bool withPayload = true);
Item::List itemsFromRecords(const QList<ItemRecord> &records);

CollectionRecord collectionToRecord(const Collection &collection);
Collection collectionFromRecord(const CollectionRecord &record);
QList<CollectionRecord> collectionsToRecords(const Collection::List &collections);
Collection::List collectionsFromRecords(const QList<CollectionRecord> &records);

QList<qlonglong> itemIds(const Item::List &items);

} // namespace Protocol
} // namespace Dovra
