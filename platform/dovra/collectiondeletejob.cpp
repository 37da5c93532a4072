/*
 * Asks the store to delete a collection; only the session and the identifier are sent, so the rest
 * of the handle has no influence.
 */
#include "collectiondeletejob.h"

#include <QVariant>

namespace Dovra {

CollectionDeleteJob::CollectionDeleteJob(const Collection &collection, QObject *parent)
    : Job(parent)
    , m_collection(collection)
{}

CollectionDeleteJob::~CollectionDeleteJob() = default;

void CollectionDeleteJob::doStart()
{
    callStore(QStringLiteral("deleteCollection"),
              {sessionArgument(), QVariant::fromValue(qlonglong(m_collection.id()))});
}

} // namespace Dovra
