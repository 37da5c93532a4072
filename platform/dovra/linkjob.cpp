#include "linkjob.h"

#include "wireconversion.h"

namespace Dovra {

LinkJob::LinkJob(const Collection &collection, const Item::List &items, QObject *parent)
    : Job(parent)
    , m_collection(collection)
    , m_items(items)
{}

LinkJob::~LinkJob() = default;

void LinkJob::doStart()
{
    callStore(QStringLiteral("link"), {sessionArgument(), QVariant::fromValue(qlonglong(m_collection.id())),
                                       QVariant::fromValue(Protocol::itemIds(m_items))});
}

void LinkJob::reply(const QDBusMessage &)
{
    succeed();
}

} // namespace Dovra
