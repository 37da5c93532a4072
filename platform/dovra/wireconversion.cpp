/*
 * Copies items and collections field by field between client handles and wire records, in both
 * directions. References to other collections shrink to identifiers, plus the remote identifier
 * for a collection's parent, so the receiver gets bare handles there. Attributes travel as type
 * and serialized bytes and are rebuilt through AttributeFactory. The directions are not mirror
 * images: an item's removed attributes and its flags-modified mark go out, but are not restored
 * from a record. The list functions convert one by one and keep order and length.
 */
#include "wireconversion.h"

#include "attribute.h"
#include "attributefactory.h"

#include <algorithm>

namespace Dovra {
namespace Protocol {

ItemRecord itemToRecord(const Item &item, bool withPayload)
{
    ItemRecord r;
    r.id = item.id();
    r.collection = item.parentCollection().id();
    r.mimeType = item.mimeType();
    const Item::Flags flags = item.flags();
    r.flags = QList<QByteArray>(flags.cbegin(), flags.cend());
    // Flags and removed attributes come from sets without a fixed order; sorting gives equal items
    // equal records.
    std::sort(r.flags.begin(), r.flags.end());
    r.flagsModified = item.flagsModified();
    const QList<Attribute *> attributes = item.attributes();
    for (const Attribute *a : attributes) {
        r.attributes.insert(a->type(), a->serialized());
    }
    const QSet<QByteArray> removed = item.removedAttributes();
    r.removedAttributes = QList<QByteArray>(removed.cbegin(), removed.cend());
    std::sort(r.removedAttributes.begin(), r.removedAttributes.end());
    // Without a payload, or when the caller wants none, hasPayload is left alone. That flag, not
    // the size of the data, tells an empty payload from an absent one.
    if (withPayload && item.hasPayload()) {
        r.hasPayload = true;
        r.payload = item.payloadData();
    }
    const Collection::List links = item.virtualReferences();
    for (const Collection &c : links) {
        r.links.append(c.id());
    }
    // An invalid time is not converted; the field keeps the record's initial value.
    if (item.modificationTime().isValid()) {
        r.modificationTime = item.modificationTime().toMSecsSinceEpoch();
    }
    if (item.arrivalTime().isValid()) {
        r.arrivalTime = item.arrivalTime().toMSecsSinceEpoch();
    }
    return r;
}

Item itemFromRecord(const ItemRecord &r)
{
    Item item(r.id);
    // A handle with nothing but its identifier; name and other properties of the collection are
    // not part of an item record.
    item.setParentCollection(Collection(r.collection));
    item.setMimeType(r.mimeType);
    item.setFlags(Item::Flags(r.flags.cbegin(), r.flags.cend()));
    AttributeFactory *factory = AttributeFactory::self();
    for (auto it = r.attributes.cbegin(); it != r.attributes.cend(); ++it) {
        item.addAttribute(factory->createAttribute(it.key(), it.value()));
    }
    // Setting the payload only under the flag keeps an item fetched without its content from
    // looking like one with empty content.
    if (r.hasPayload) {
        item.setPayloadData(r.payload);
    }
    Collection::List links;
    for (qint64 id : r.links) {
        links.append(Collection(id));
    }
    item.setVirtualReferences(links);
    // Zero or less means no time was sent. A value of 1000 becomes one second past midnight on 1
    // January 1970, UTC; the epoch itself cannot be told from "unset".
    if (r.modificationTime > 0) {
        item.setModificationTime(QDateTime::fromMSecsSinceEpoch(r.modificationTime, Qt::UTC));
    }
    if (r.arrivalTime > 0) {
        item.setArrivalTime(QDateTime::fromMSecsSinceEpoch(r.arrivalTime, Qt::UTC));
    }
    // A freshly received handle holds no changes of its own.
    item.clearChanges();
    return item;
}

QList<ItemRecord> itemsToRecords(const Item::List &items, bool withPayload)
{
    QList<ItemRecord> out;
    out.reserve(items.size());
    for (const Item &i : items) {
        out.append(itemToRecord(i, withPayload));
    }
    return out;
}

Item::List itemsFromRecords(const QList<ItemRecord> &records)
{
    Item::List out;
    out.reserve(records.size());
    for (const ItemRecord &r : records) {
        out.append(itemFromRecord(r));
    }
    return out;
}

CollectionRecord collectionToRecord(const Collection &c)
{
    CollectionRecord r;
    r.id = c.id();
    const Collection parent = c.parentCollection();
    r.parent = parent.id();
    // The parent's remote identifier goes along with its number, so the receiver can know the
    // parent by either.
    r.parentRemoteId = parent.remoteId();
    r.name = c.name();
    r.remoteId = c.remoteId();
    r.resource = c.resource();
    r.contentMimeTypes = c.contentMimeTypes();
    // The flags cross the wire as an integer and are cast back in collectionFromRecord(), so both
    // sides must agree on the bits.
    r.rights = int(c.rights());
    r.isVirtual = c.isVirtual();
    const QList<Attribute *> attributes = c.attributes();
    for (const Attribute *a : attributes) {
        r.attributes.insert(a->type(), a->serialized());
    }
    return r;
}

Collection collectionFromRecord(const CollectionRecord &r)
{
    Collection c(r.id);
    // The parent is completed before it is handed over, and holds only its two identifiers.
    Collection parent(r.parent);
    parent.setRemoteId(r.parentRemoteId);
    c.setParentCollection(parent);
    c.setName(r.name);
    c.setRemoteId(r.remoteId);
    c.setResource(r.resource);
    c.setContentMimeTypes(r.contentMimeTypes);
    c.setRights(Collection::Rights(r.rights));
    c.setVirtual(r.isVirtual);
    AttributeFactory *factory = AttributeFactory::self();
    for (auto it = r.attributes.cbegin(); it != r.attributes.cend(); ++it) {
        c.addAttribute(factory->createAttribute(it.key(), it.value()));
    }
    // Has to come last: changes recorded by the calls above would otherwise remain on a handle
    // that was just received.
    c.clearChanges();
    return c;
}

QList<CollectionRecord> collectionsToRecords(const Collection::List &collections)
{
    QList<CollectionRecord> out;
    out.reserve(collections.size());
    for (const Collection &c : collections) {
        out.append(collectionToRecord(c));
    }
    return out;
}

Collection::List collectionsFromRecords(const QList<CollectionRecord> &records)
{
    Collection::List out;
    out.reserve(records.size());
    for (const CollectionRecord &r : records) {
        out.append(collectionFromRecord(r));
    }
    return out;
}

// Identifiers in the order of the items, duplicates included.
QList<qlonglong> itemIds(const Item::List &items)
{
    QList<qlonglong> out;
    out.reserve(items.size());
    for (const Item &i : items) {
        out.append(i.id());
    }
    return out;
}

} // namespace Protocol
} // namespace Dovra
