#pragma once

#include "collection.h"
#include "job.h"

namespace Dovra {

// Removes a collection with everything below it, its items and its links.
class CollectionDeleteJob : public Job
{
    Q_OBJECT
public:
    explicit CollectionDeleteJob(const Collection &collection, QObject *parent = nullptr);
    ~CollectionDeleteJob() override;

protected:
    void doStart() override;

private:
    Collection m_collection;
};

} // namespace Dovra
