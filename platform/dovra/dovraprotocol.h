#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The wire protocol between the client library and dovra-server.
//
// Names:
//   service   "org.freedesktop.Dovra"
//   /Store    interface "org.freedesktop.Dovra.Store"    items, collections, links, change signals
//   /Testing  interface "org.freedesktop.Dovra.Testing"  fault injection, only with --testing
//
// Structured values travel as one QDataStream blob (D-Bus "ay", stream version Qt_6_4): a quint32
// count followed by that many ItemRecord or CollectionRecord values, each written field by field in
// the order they are declared below. One blob per list keeps the bus traffic to a single argument
// and spares both sides the per-field D-Bus marshalling.
//
// Store methods (every change names the session that makes it, so that monitors can drop their own):
//   fetchItems(ax ids, as attributeTypes, b allAttributes, b payload) -> ay items
//        unknown identifiers are left out of the answer, not an error
//   listItems(x collection, as attributeTypes, b allAttributes, b payload) -> ay items
//        the items of the collection, or those linked into it when it is virtual
//   itemsWithAttribute(s type, as attributeTypes, b allAttributes, b payload) -> ay items
//        every item, in whatever collection, that carries an attribute of that type (Latin-1)
//   threadParents(ax ids, as attributeTypes, b allAttributes, b payload) -> ay items
//        the other items whose Message-ID the In-Reply-To or References of one of ids names
//   repliedItems(ax ids, as attributeTypes, b allAttributes, b payload) -> ay items
//        those of ids whose Message-ID the In-Reply-To or References of another item names
//   repliedItemsSince(ax ids, ax sinceMsecs, as attributeTypes, b allAttributes, b payload) -> ay items
//        the same, counting only replies that arrived in the store after the matching entry of
//        sinceMsecs (milliseconds since the epoch, as arrival is kept); both lists of one length,
//        or the request is invalid
//   createItems(s session, x collection, ay items) -> ax ids
//   modifyItems(s session, ay items)
//        per record: the attributes present are replaced or added, removedAttributes are deleted,
//        flags are replaced only when flagsModified, the payload only when hasPayload
//   modifyItemsEach(s session, ay items) -> as errorNames, as errorTexts
//        the same changes, each record applied or refused on its own (a missing item, an invalid
//        flag), all in one transaction: one result per record, both texts empty for success; a
//        failure of the whole (the database, an injected fault) is an error of the call
//   deleteItems(s session, ax ids)
//   moveItems(s session, ax ids, x destination)
//   link(s session, x collection, ax ids)      needs a virtual collection with Collection::CanLinkItem
//   unlink(s session, x collection, ax ids)    needs Collection::CanUnlinkItem
//   linkEach(s session, x collection, ax ids) -> as errorNames, as errorTexts
//   unlinkEach(s session, x collection, ax ids) -> as errorNames, as errorTexts
//        each item on its own (a missing one is refused alone), in one transaction, one result
//        per item as for modifyItemsEach; the collection's refusal is an error of the call
//   fetchCollections(x collection, i depth, s resource) -> ay collections
//        depth: 0 the collection itself, 1 its children, 2 all below; resource "" means any
//   createCollection(s session, ay collections) -> x id      the blob holds one record
//   deleteCollection(s session, x id)          with everything below it, its items and its links
//   storeIdentity() -> s identity
//        the database's UUID (without braces), made once with it: identifiers are only meaningful
//        together with it, as a fresh or replaced database hands out the same ones again
// Store signals:
//   itemsAdded(s session, ay items)
//   itemsChanged(s session, ay items)           the records as stored after the change, without
//                                               payload or attributes
//   itemsRemoved(s session, ay items)           the records as they were, no payload
//   itemsMoved(s session, ay items, x source, x destination)   one signal per source collection
//   itemsLinked(s session, x collection, ax ids)
//   itemsUnlinked(s session, x collection, ax ids)
//   collectionsChanged(s session)               the collection tree changed in any way
// Failures are D-Bus errors named below, with a plain text meant for people.
//
// fetchItems answers many identifiers in one read of the database; an identifier missing from
// the answer is a missing item, which is what lets the client library send single-item fetches
// of one scope together.
// Testing methods (operation: "fetch", "modify" (also modifyItemsEach), "link", "unlink" (also
// linkEach, unlinkEach), "collection-fetch", "create",
// "delete", "move", "attribute-fetch", "thread-fetch", "identity"; "fetch" covers fetchItems and
// listItems, "thread-fetch" threadParents, repliedItems and repliedItemsSince, "attribute-fetch"
// itemsWithAttribute, "identity" storeIdentity):
//   failNext(s operation, i count, s text)     the next count calls fail with text, changing nothing
//   delayNext(s operation, i count, i ms)      the next count calls are answered ms later
//   reset()
namespace Dovra {
namespace Protocol {

inline constexpr char ServiceName[] = "org.freedesktop.Dovra";
inline constexpr char StorePath[] = "/Store";
inline constexpr char StoreInterface[] = "org.freedesktop.Dovra.Store";
inline constexpr char TestingPath[] = "/Testing";
inline constexpr char TestingInterface[] = "org.freedesktop.Dovra.Testing";

// Prefixes of the bus names that agents and resources take (see ServerManager::agentServiceName).
inline constexpr char AgentServicePrefix[] = "org.freedesktop.Dovra.Agent.";
inline constexpr char ResourceServicePrefix[] = "org.freedesktop.Dovra.Resource.";
inline constexpr char PreprocessorServicePrefix[] = "org.freedesktop.Dovra.Preprocessor.";

// The resource of the store's own mail folders (the Inbox, and folders that dovractl makes);
// no resource process may report collections under it.
inline constexpr char LocalResource[] = "dovra_local";

// D-Bus error names of the server.
inline constexpr char ErrorNoSuchItem[] = "org.freedesktop.Dovra.Error.NoSuchItem";
inline constexpr char ErrorNoSuchCollection[] = "org.freedesktop.Dovra.Error.NoSuchCollection";
inline constexpr char ErrorInvalidRequest[] = "org.freedesktop.Dovra.Error.InvalidRequest";
inline constexpr char ErrorPermissionDenied[] = "org.freedesktop.Dovra.Error.PermissionDenied";
inline constexpr char ErrorDatabase[] = "org.freedesktop.Dovra.Error.Database";
inline constexpr char ErrorInjected[] = "org.freedesktop.Dovra.Error.Injected";
inline constexpr char ErrorChanged[] = "org.freedesktop.Dovra.Error.Changed";

// Collection fetch depths, the same values as CollectionFetchJob::Type.
enum FetchDepth { DepthBase = 0, DepthFirstLevel = 1, DepthRecursive = 2 };

struct ItemRecord
{
    qint64 id = -1;
    qint64 collection = -1;
    QString mimeType;
    QList<QByteArray> flags;
    bool flagsModified = false;
    QMap<QByteArray, QByteArray> attributes; // type -> serialized value
    QList<QByteArray> removedAttributes;
    bool hasPayload = false;
    QByteArray payload;
    QList<qint64> links;         // virtual collections that link the item
    qint64 modificationTime = 0; // ms since the epoch, UTC
    qint64 arrivalTime = 0;      // the same; 0 when the store does not know it
    // In a change: the modification time the writer read, which the item must still have (its
    // own changes since would be undone); 0 for none. Each change moves an item's time on.
    qint64 expectedModificationTime = 0;

    bool operator==(const ItemRecord &other) const;
};

struct CollectionRecord
{
    qint64 id = -1;
    qint64 parent = -1;
    QString parentRemoteId; // used when parent is -1: a collection of the same resource
    QString name;
    QString remoteId;
    QString resource;
    QStringList contentMimeTypes;
    int rights = 0;
    bool isVirtual = false;
    QMap<QByteArray, QByteArray> attributes;

    bool operator==(const CollectionRecord &other) const;
};

QByteArray encodeItems(const QList<ItemRecord> &items);
// False when the blob is not a well-formed item list; items is then left empty.
bool decodeItems(const QByteArray &blob, QList<ItemRecord> *items);
QByteArray encodeCollections(const QList<CollectionRecord> &collections);
bool decodeCollections(const QByteArray &blob, QList<CollectionRecord> *collections);

// Type names on the wire ("as") are Latin-1.
QStringList typesToWire(const QList<QByteArray> &types);
QList<QByteArray> typesFromWire(const QStringList &types);

} // namespace Protocol
} // namespace Dovra
