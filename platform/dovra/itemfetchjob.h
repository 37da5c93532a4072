#pragma once

#include "collection.h"
#include "item.h"
#include "itemfetchscope.h"
#include "job.h"

#include <QDateTime>
#include <QList>

namespace Dovra {

// Fetches items by identifier, the items of a collection (for a virtual one, those it links), or
// the items that carry an attribute.
// Identifiers that do not exist are left out: items() is then shorter, possibly empty.
class ItemFetchJob : public Job
{
    Q_OBJECT
public:
    explicit ItemFetchJob(const Item &item, QObject *parent = nullptr);
    explicit ItemFetchJob(const Item::List &items, QObject *parent = nullptr);
    explicit ItemFetchJob(const Collection &collection, QObject *parent = nullptr);
    ~ItemFetchJob() override;

    // Every item of the store, in whatever collection, that carries an attribute of this type.
    static ItemFetchJob *itemsWithAttribute(const QByteArray &type, QObject *parent = nullptr);
    // The other items whose Message-ID one of these names in its In-Reply-To or References: the
    // messages they answer.
    static ItemFetchJob *threadParents(const Item::List &items, QObject *parent = nullptr);
    // Those of these items that another item answers (names in its In-Reply-To or References).
    static ItemFetchJob *repliedItems(const Item::List &items, QObject *parent = nullptr);
    // The same, counting for each item only the replies that reached the store after its time in
    // since (same order as items; to the millisecond). No reply counts for an invalid time. The store refuses
    // lists of different lengths.
    static ItemFetchJob *repliedItemsSince(const Item::List &items, const QList<QDateTime> &since,
                                           QObject *parent = nullptr);

    ItemFetchScope &fetchScope();
    void setFetchScope(const ItemFetchScope &scope);

    Item::List items() const;

protected:
    void doStart() override;
    void reply(const QDBusMessage &message) override;

private:
    friend class RequestBatcher;

    void sendAlone();

    enum class Source { Items, Collection, Attribute, ThreadParents, Replied, RepliedSince };
    explicit ItemFetchJob(Source source, QObject *parent);

    Source m_source = Source::Items;
    Item::List m_requested;
    QList<QDateTime> m_since;
    Collection m_collection;
    QByteArray m_attributeType;
    ItemFetchScope m_scope;
    Item::List m_items;
};

} // namespace Dovra
