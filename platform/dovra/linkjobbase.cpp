/*
 * Sends a link or unlink request, through the RequestBatcher for a single batched item and
 * directly otherwise.
 */
#include "linkjobbase.h"

#include "requestbatcher_p.h"
#include "wireconversion.h"

namespace Dovra {

// Only the pointer to method is kept, so the text must outlive the job, as a string literal does.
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
    if (isBatched() && m_items.size() == 1) {
        RequestBatcher::instance()->addLink(this, qstrcmp(m_method, "link") == 0);
        return;
    }
    sendAlone();
}

void LinkJobBase::sendAlone()
{
    callStore(QLatin1String(m_method), {sessionArgument(), QVariant::fromValue(qlonglong(m_collection.id())),
                                        QVariant::fromValue(Protocol::itemIds(m_items))});
}

} // namespace Dovra
