#pragma once

#include "collection.h"
#include "item.h"
#include "itemfetchscope.h"
#include "job.h"

namespace Dovra {

// Fetches items by identifier, or the items of a collection (for a virtual one, those it links).
// Identifiers that do not exist are left out: items() is then shorter, possibly empty.
class ItemFetchJob : public Job
{
    Q_OBJECT
public:
    explicit ItemFetchJob(const Item &item, QObject *parent = nullptr);
    explicit ItemFetchJob(const Item::List &items, QObject *parent = nullptr);
    explicit ItemFetchJob(const Collection &collection, QObject *parent = nullptr);
    ~ItemFetchJob() override;

    ItemFetchScope &fetchScope();
    void setFetchScope(const ItemFetchScope &scope);

    Item::List items() const;

protected:
    void doStart() override;
    void reply(const QDBusMessage &message) override;

private:
    Item::List m_requested;
    Collection m_collection;
    bool m_byCollection = false;
    ItemFetchScope m_scope;
    Item::List m_items;
};

} // namespace Dovra
