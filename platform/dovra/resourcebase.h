#pragma once

#include "agentbase.h"
#include "collection.h"
#include "item.h"

#include <QByteArray>
#include <QList>
#include <QSet>

namespace Dovra {

// An agent that owns collections in the store. The resource tells the server what its collections
// are (collectionsRetrieved); the server matches them to the stored ones by remote identifier, so a
// collection listed again keeps its identifier and links, and one no longer listed is removed.
//
// A tree synchronisation runs retrieveCollectionTree(), sends the answer to the server and emits
// collectionTreeSynchronized() once the server has applied it; then the items of every listed
// collection are asked for, one collection at a time (retrieveCollectionItems, answered by
// itemsRetrievedIncremental). A resource also exports "/DovraResourceControl" (see agentprotocol.h).
class ResourceBase : public AgentBase
{
    Q_OBJECT
public:
    explicit ResourceBase(const QString &id);
    ~ResourceBase() override;

    // Asks for a synchronisation of the collection tree once control returns to the event loop.
    // Requests made while one runs lead to one more run after it.
    void synchronizeCollectionTree();
    // Asks for the items of one of this resource's collections.
    void synchronizeCollection(const Collection &collection);

    // The resource's collections as the server stored them at the last tree synchronisation.
    Collection::List knownCollections() const { return m_known; }

Q_SIGNALS:
    void collectionTreeSynchronized();
    // The server refused or did not answer a collection list.
    void collectionTreeSynchronizationFailed(const QString &message);
    // The server applied an item result for the collection.
    void collectionSynchronized(qint64 collectionId);

protected:
    // Answered with collectionsRetrieved().
    virtual void retrieveCollectionTree() = 0;
    // Answered with itemsRetrievedIncremental(); currentCollection() is the collection asked for.
    virtual void retrieveCollectionItems(const Collection &collection) = 0;
    // The contents of items of this resource; false means they cannot be delivered.
    // The default delivers nothing.
    virtual bool retrieveItems(const Item::List &items, const QSet<QByteArray> &parts);

    void collectionsRetrieved(const Collection::List &collections);
    // changed: items to store (with an identifier: modified; without: created in the current
    // collection); removed: items to delete.
    void itemsRetrievedIncremental(const Item::List &changed, const Item::List &removed);

    Collection currentCollection() const { return m_current; }

    bool isResource() const override { return true; }

private:
    friend class ResourceControl;
    enum class TreeSync { Idle, Scheduled, Running };

    void runTreeSync();
    void treeSyncDone();
    void scheduleNextCollection();
    void runNextCollection();
    bool retrieveItemsById(const QList<qint64> &ids, const QStringList &parts);

    TreeSync m_treeSync = TreeSync::Idle;
    bool m_treeSyncAgain = false;
    bool m_itemSyncScheduled = false;
    bool m_itemSyncRunning = false;
    Collection::List m_known;
    QList<Collection> m_itemQueue;
    Collection m_current;
};

} // namespace Dovra
