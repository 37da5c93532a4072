#pragma once

#include "collection.h"
#include "item.h"
#include "job.h"

namespace Dovra {

// Stores a new item, with its flags, attributes and payload, in a collection.
class ItemCreateJob : public Job
{
    Q_OBJECT
public:
    ItemCreateJob(const Item &item, const Collection &collection, QObject *parent = nullptr);
    ItemCreateJob(const Item::List &items, const Collection &collection, QObject *parent = nullptr);
    ~ItemCreateJob() override;

    // The stored item, with its new identifier.
    Item item() const;
    Item::List items() const;

protected:
    void doStart() override;
    void reply(const QDBusMessage &message) override;

private:
    Item::List m_items;
    Collection m_collection;
};

} // namespace Dovra
