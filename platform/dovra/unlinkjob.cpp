#include "unlinkjob.h"

#include "wireconversion.h"

namespace Dovra {

UnlinkJob::UnlinkJob(const Collection &collection, const Item::List &items, QObject *parent)
    : Job(parent)
    , m_collection(collection)
    , m_items(items)
{}

UnlinkJob::~UnlinkJob() = default;

void UnlinkJob::doStart()
{
    callStore(QStringLiteral("unlink"), {sessionArgument(), QVariant::fromValue(qlonglong(m_collection.id())),
                                         QVariant::fromValue(Protocol::itemIds(m_items))});
}

void UnlinkJob::reply(const QDBusMessage &)
{
    succeed();
}

} // namespace Dovra
