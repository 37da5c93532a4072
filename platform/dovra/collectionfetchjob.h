/*
 * Declares the job that reads part of the collection tree: type and scope shape the request, and
 * the reply fills the list that collections() returns.
 */
#pragma once

#include "collection.h"
#include "collectionfetchscope.h"
#include "job.h"

namespace Dovra {

class CollectionFetchJob : public Job
{
    Q_OBJECT
public:
    enum Type {
        Base = 0,       // the collection itself
        FirstLevel = 1, // the collections directly below it
        Recursive = 2   // every collection below it
    };
    Q_ENUM(Type)

    explicit CollectionFetchJob(const Collection &collection, Type type = FirstLevel,
                                QObject *parent = nullptr);
    ~CollectionFetchJob() override;

    // Refers to the job's own scope, so changes count only until doStart() reads it, and the
    // reference must not outlive the job.
    CollectionFetchScope &fetchScope();
    void setFetchScope(const CollectionFetchScope &scope);

    Collection::List collections() const;

protected:
    void doStart() override;
    void reply(const QDBusMessage &message) override;

private:
    Collection m_collection;
    Type m_type;
    CollectionFetchScope m_scope;
    Collection::List m_collections;
};

} // namespace Dovra
