#pragma once

#include "collection.h"
#include "item.h"
#include "job.h"

namespace Dovra {

// References items from a virtual collection; the items stay where they are.
class LinkJob : public Job
{
    Q_OBJECT
public:
    LinkJob(const Collection &collection, const Item::List &items, QObject *parent = nullptr);
    ~LinkJob() override;

protected:
    void doStart() override;
    void reply(const QDBusMessage &message) override;

private:
    Collection m_collection;
    Item::List m_items;
};

} // namespace Dovra
