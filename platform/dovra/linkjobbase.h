#pragma once

#include "collection.h"
#include "item.h"
#include "job.h"

namespace Dovra {

// What LinkJob and UnlinkJob share: one call that changes which items a virtual collection
// references; the items themselves stay where they are.
class LinkJobBase : public Job
{
    Q_OBJECT
public:
    ~LinkJobBase() override;

protected:
    // method: the store's call, "link" or "unlink".
    LinkJobBase(const char *method, const Collection &collection, const Item::List &items, QObject *parent);

    void doStart() override;

private:
    friend class RequestBatcher;

    void sendAlone();

    const char *m_method;
    Collection m_collection;
    Item::List m_items;
};

} // namespace Dovra
