/*
 * Sends one collection to the store as a list of a single record and waits for its identifier. The
 * answer is written into the job's own copy, which collection() then hands out; until that
 * succeeds, the copy is as the constructor took it.
 */
#include "collectioncreatejob.h"

#include "wireconversion.h"

namespace Dovra {

CollectionCreateJob::CollectionCreateJob(const Collection &collection, QObject *parent)
    : Job(parent)
    , m_collection(collection)
{}

CollectionCreateJob::~CollectionCreateJob() = default;

Collection CollectionCreateJob::collection() const
{
    return m_collection;
}

void CollectionCreateJob::doStart()
{
    callStore(QStringLiteral("createCollection"),
              {sessionArgument(), Protocol::encodeCollections({Protocol::collectionToRecord(m_collection)})});
}

void CollectionCreateJob::reply(const QDBusMessage &message)
{
    bool ok = false;
    // An answer without arguments yields an invalid QVariant here, which leaves ok false, so it
    // fails like one that is no number.
    const qlonglong id = message.arguments().value(0).toLongLong(&ok);
    if (!ok) {
        fail(ProtocolError, QStringLiteral("The mail store sent an answer that cannot be read."));
        return;
    }
    m_collection.setId(id);
    m_collection.clearChanges();
    succeed();
}

} // namespace Dovra
