#pragma once

#include "linkjobbase.h"

namespace Dovra {

// Drops the references of a virtual collection to items; the items themselves stay.
class UnlinkJob : public LinkJobBase
{
    Q_OBJECT
public:
    UnlinkJob(const Collection &collection, const Item::List &items, QObject *parent = nullptr);
    ~UnlinkJob() override;
};

} // namespace Dovra
