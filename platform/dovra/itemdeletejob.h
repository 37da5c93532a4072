#pragma once

#include "item.h"
#include "job.h"

namespace Dovra {

// Removes items from the store, with their links.
class ItemDeleteJob : public Job
{
    Q_OBJECT
public:
    explicit ItemDeleteJob(const Item &item, QObject *parent = nullptr);
    explicit ItemDeleteJob(const Item::List &items, QObject *parent = nullptr);
    ~ItemDeleteJob() override;

    Item::List deletedItems() const;

protected:
    void doStart() override;

private:
    Item::List m_items;
};

} // namespace Dovra
