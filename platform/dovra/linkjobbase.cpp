#include "linkjobbase.h"

#include "wireconversion.h"

namespace Dovra {

LinkJobBase::LinkJobBase(const char *method, const Collection &collection, const Item::List &items,
                         QObject *parent)
    : Job(parent)
    , m_method(method)
    , m_collection(collection)
    , m_items(items)
{}

LinkJobBase::~LinkJobBase() = default;

void LinkJobBase::doStart()
{
    callStore(QLatin1String(m_method), {sessionArgument(), QVariant::fromValue(qlonglong(m_collection.id())),
                                        QVariant::fromValue(Protocol::itemIds(m_items))});
}

} // namespace Dovra
