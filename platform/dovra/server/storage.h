#pragma once

#include "dovra/dovraprotocol.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

#include <initializer_list>
#include <memory>
#include <optional>

class QSqlQuery;
class QVariant;

// Why a request was refused: a D-Bus error name of dovraprotocol.h and a plain text.
struct StorageError
{
    const char *name = nullptr;
    QString text;

    bool isSet() const { return name != nullptr; }
    void set(const char *errorName, const QString &errorText)
    {
        name = errorName;
        text = errorText;
    }
};

// The store's data in one SQLite database. Every changing call is one transaction: it either
// applies completely or, when it sets the error, leaves the database as it was.
class Storage
{
public:
    using ItemRecord = Dovra::Protocol::ItemRecord;
    using CollectionRecord = Dovra::Protocol::CollectionRecord;

    // The resource that owns the local mail folders made on a new database.
    static constexpr const char *LocalResource = Dovra::Protocol::LocalResource;

    Storage();
    ~Storage();
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;

    // Opens or creates the database (and its folder). A new database gets the root collection
    // (identifier 0) and the local mail folder "Inbox". A file that is not a database, or one that
    // SQLite finds damaged, is refused and left as it is.
    bool open(const QString &path, StorageError *error);
    QString path() const;
    // Which database this is: a random UUID (without braces) made once, with the database or at
    // the first open of one older than that, and kept in it. Item identifiers are only meaningful
    // together with it: a fresh or replaced database hands out the same numbers again.
    QString identity() const;

    // Items. Identifiers that do not exist are left out of a fetch.
    QList<ItemRecord> fetchItems(const QList<qint64> &ids, const QList<QByteArray> &attributeTypes,
                                 bool allAttributes, bool payload, StorageError *error);
    // The items of a collection, or those linked into it when it is virtual.
    QList<ItemRecord> listItems(qint64 collection, const QList<QByteArray> &attributeTypes,
                                bool allAttributes, bool payload, StorageError *error);
    // Every item, in whatever collection, that carries an attribute of that type.
    QList<ItemRecord> itemsWithAttribute(const QByteArray &type, const QList<QByteArray> &attributeTypes,
                                         bool allAttributes, bool payload, StorageError *error);
    // Threads, from the Message-ID, In-Reply-To and References header fields of the payloads:
    // the items, other than the given ones, whose Message-ID one of the given items names.
    QList<ItemRecord> threadParents(const QList<qint64> &ids, const QList<QByteArray> &attributeTypes,
                                    bool allAttributes, bool payload, StorageError *error);
    // Those of the given items whose Message-ID another item names: the ones with a reply.
    QList<ItemRecord> repliedItems(const QList<qint64> &ids, const QList<QByteArray> &attributeTypes,
                                   bool allAttributes, bool payload, StorageError *error);
    // The same, counting only replies that arrived after the time that goes with each item
    // (milliseconds since the epoch, sinceMsecs in the order of ids). Items stored before the store
    // kept arrival times count as arrived long before any such time.
    QList<ItemRecord> repliedItemsSince(const QList<qint64> &ids, const QList<qint64> &sinceMsecs,
                                        const QList<QByteArray> &attributeTypes, bool allAttributes,
                                        bool payload, StorageError *error);
    QList<qint64> createItems(qint64 collection, const QList<ItemRecord> &items, StorageError *error);
    // Returns the identifiers of the changed items.
    QList<qint64> modifyItems(const QList<ItemRecord> &items, StorageError *error);
    // The same for requests that only share a trip: each record is applied or refused on its own
    // (a missing item, an invalid flag), all in one transaction. One result per record, in order;
    // error is set, and nothing applied, only when the database itself fails.
    QList<StorageError> modifyItemsEach(const QList<ItemRecord> &items, QList<qint64> *changed,
                                        StorageError *error);
    // Returns the records as they were, without payload.
    QList<ItemRecord> deleteItems(const QList<qint64> &ids, StorageError *error);
    // Returns the moved records, by the collection they came from; items already in the
    // destination are not moved.
    QMap<qint64, QList<ItemRecord>> moveItems(const QList<qint64> &ids, qint64 destination,
                                              StorageError *error);
    // Return the identifiers whose link state actually changed.
    QList<qint64> link(qint64 collection, const QList<qint64> &ids, StorageError *error);
    QList<qint64> unlink(qint64 collection, const QList<qint64> &ids, StorageError *error);
    // Each item linked or unlinked on its own, in one transaction: a missing item (or, linking, one
    // of a type the collection does not take) is refused alone. One result per item; error is set,
    // and nothing changed, when the collection refuses them all or the database fails. changed
    // receives the identifiers whose link state actually changed.
    QList<StorageError> changeLinksEach(qint64 collection, const QList<qint64> &ids, bool linking,
                                        QList<qint64> *changed, StorageError *error);

    // Collections.
    std::optional<CollectionRecord> collection(qint64 id);
    // depth as CollectionFetchJob::Type; an empty resource matches every resource.
    QList<CollectionRecord> fetchCollections(qint64 id, int depth, const QString &resource,
                                             StorageError *error);
    qint64 createCollection(const CollectionRecord &collection, StorageError *error);
    // Removes the collection with everything below it, their items and all links into them.
    // Returns the removed items. The root cannot be removed.
    QList<ItemRecord> deleteCollection(qint64 id, StorageError *error);

    // Makes the collections of a resource match the list: a collection is matched by its remote
    // identifier and updated in place (keeping its identifier, its items and its links), a new
    // remote identifier makes a new collection, and collections of the resource missing from the
    // list are removed with their items and links. A record's parent is an identifier, or, when
    // that is -1, the remote identifier of another collection of the resource (none: the root).
    // ids, when given, receives the identifiers in list order. Returns the removed items.
    QList<ItemRecord> replaceResourceCollections(const QString &resource,
                                                 const QList<CollectionRecord> &collections,
                                                 QList<qint64> *ids, StorageError *error);

private:
    class Transaction;
    struct Queries;
    struct Batch;

    // A file that is there but is no SQLite database is refused before SQLite opens it.
    static bool checkHeader(const QString &path, StorageError *error);
    // SQLite's own check of the open database; a damaged one is refused, and not written to.
    bool checkIntegrity(const QString &path, StorageError *error);
    bool createSchema(StorageError *error);
    // Reads the identity, making and storing one when the database has none yet.
    bool loadIdentity(StorageError *error);
    // Schema 4: the arrival time of each item, for a database of an earlier schema.
    bool addArrivalTimes(int version, StorageError *error);
    // The statements every request runs, prepared once; false leaves none prepared.
    bool prepareQueries();
    // Reads a whole listing, named by a statement that selects its identifiers from one bound value,
    // in two statements whatever its size.
    bool prepareBatch(Batch &batch, const char *idSource);
    QList<ItemRecord> readBatch(Batch &batch, const QVariant &key, const QList<QByteArray> &attributeTypes,
                                bool allAttributes, bool payload, StorageError *error);
    bool seed(StorageError *error);
    bool exec(QSqlQuery &query, StorageError *error);
    StorageError missingOrChanged(qint64 id) const;
    // Runs each statement with the one identifier bound.
    bool execForEach(std::initializer_list<const char *> statements, qint64 id, StorageError *error);
    // The item's row with its attributes and links.
    bool removeItemRows(qint64 id, StorageError *error);
    // The message identifiers the payload names, kept beside the item for thread look-ups; with
    // replace, the item's earlier ones go first (a new item has none).
    bool writeThreadRows(qint64 item, const QByteArray &payload, bool replace, StorageError *error);
    bool fillThreadRows(QString *error);
    // The collection, or nothing with the error set.
    std::optional<CollectionRecord> requireCollection(qint64 id, StorageError *error);
    // ... that holds the content itself, which a virtual one cannot.
    enum class Content { Items, Collections };
    std::optional<CollectionRecord> requireFolder(qint64 id, Content content, StorageError *error);
    QList<qint64> changeLinks(qint64 collection, const QList<qint64> &ids, bool linking, StorageError *error);
    // The collection's own refusal of links or unlinks, for every item alike; false with error set.
    bool checkLinkable(const CollectionRecord &collection, bool linking, StorageError *error);
    std::optional<ItemRecord> readItem(qint64 id, const QList<QByteArray> &attributeTypes, bool allAttributes,
                                       bool payload, StorageError *error);
    bool itemExists(qint64 id, qint64 *collection, QString *mimeType, StorageError *error);
    bool checkAccepts(const CollectionRecord &collection, const QString &mimeType, StorageError *error);
    bool writeItemAttributes(qint64 item, const QMap<QByteArray, QByteArray> &set,
                             const QList<QByteArray> &removed, StorageError *error);
    // Inserts (id -1) or updates; returns the identifier, or -1 with the error set.
    qint64 writeCollection(qint64 id, const CollectionRecord &record, qint64 parent, StorageError *error);
    QList<qint64> subtree(qint64 id, StorageError *error);
    QList<ItemRecord> listItemsOf(qint64 collection, StorageError *error);
    QList<ItemRecord> removeCollections(const QList<qint64> &ids, StorageError *error);
    // Writes the resource's listed collections under their parents, reusing the stored one of each
    // remote identifier; the identifiers in list order, or the error set.
    QList<qint64> placeCollections(const QString &resource, const QList<CollectionRecord> &collections,
                                   const QSet<QString> &remoteIds, const QHash<QString, qint64> &existing,
                                   StorageError *error);

    QString m_connectionName;
    QSqlDatabase m_db;
    QString m_path;
    QString m_identity;
    std::unique_ptr<Queries> m_q;
};
