#pragma once

#include "linkjobbase.h"

namespace Dovra {

// References items from a virtual collection; the items stay where they are.
class LinkJob : public LinkJobBase
{
    Q_OBJECT
public:
    LinkJob(const Collection &collection, const Item::List &items, QObject *parent = nullptr);
    ~LinkJob() override;
};

} // namespace Dovra
