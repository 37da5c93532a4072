/*
 * Asks the store for a collection or those below it, narrowed by a resource, and turns the
 * answer's records into Collection handles. A failed reply leaves the result list untouched.
 */
#include "collectionfetchjob.h"

#include "wireconversion.h"

namespace Dovra {

CollectionFetchJob::CollectionFetchJob(const Collection &collection, Type type, QObject *parent)
    : Job(parent)
    , m_collection(collection)
    , m_type(type)
{}

CollectionFetchJob::~CollectionFetchJob() = default;

CollectionFetchScope &CollectionFetchJob::fetchScope()
{
    return m_scope;
}

void CollectionFetchJob::setFetchScope(const CollectionFetchScope &scope)
{
    m_scope = scope;
}

Collection::List CollectionFetchJob::collections() const
{
    return m_collections;
}

void CollectionFetchJob::doStart()
{
    // The enum's number is itself the depth on the wire: Recursive goes out as 2, so renumbering
    // Type would change the request.
    callStore(QStringLiteral("fetchCollections"),
              {QVariant::fromValue(qlonglong(m_collection.id())), int(m_type), m_scope.resource()});
}

void CollectionFetchJob::reply(const QDBusMessage &message)
{
    QList<Protocol::CollectionRecord> records;
    // The size test must come first, because constFirst() may not be called on an empty list.
    if (message.arguments().size() != 1 ||
        !Protocol::decodeCollections(message.arguments().constFirst().toByteArray(), &records)) {
        fail(ProtocolError, QStringLiteral("The mail store sent a list of collections that cannot be read."));
        return;
    }
    m_collections = Protocol::collectionsFromRecords(records);
    succeed();
}

} // namespace Dovra
