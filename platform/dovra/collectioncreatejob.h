/*
 * Declares the job that stores a new collection: doStart() sends the copy taken at construction,
 * and reply() completes that copy, not the caller's handle.
 */
#pragma once

#include "collection.h"
#include "job.h"

namespace Dovra {

class CollectionCreateJob : public Job
{
    Q_OBJECT
public:
    explicit CollectionCreateJob(const Collection &collection, QObject *parent = nullptr);
    ~CollectionCreateJob() override;

    // The stored collection, with its new identifier.
    Collection collection() const;

protected:
    void doStart() override;
    void reply(const QDBusMessage &message) override;

private:
    Collection m_collection;
};

} // namespace Dovra
