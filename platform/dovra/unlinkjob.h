#pragma once

#include "collection.h"
#include "item.h"
#include "job.h"

namespace Dovra {

// Drops the references of a virtual collection to items; the items themselves stay.
class UnlinkJob : public Job
{
    Q_OBJECT
public:
    UnlinkJob(const Collection &collection, const Item::List &items, QObject *parent = nullptr);
    ~UnlinkJob() override;

protected:
    void doStart() override;
    void reply(const QDBusMessage &message) override;

private:
    Collection m_collection;
    Item::List m_items;
};

} // namespace Dovra
