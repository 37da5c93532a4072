/*
 * Sends new items to the store in one createItems call and writes the answer back into the job's
 * own copies. The answer is a list of identifiers matched to m_items by position, so the order of
 * that list must stay the same between doStart() and reply(). Until the answer is accepted,
 * items() gives the items as they were passed in.
 */
#include "itemcreatejob.h"

#include "wireconversion.h"

#include <QDBusArgument>

namespace Dovra {

ItemCreateJob::ItemCreateJob(const Item &item, const Collection &collection, QObject *parent)
    : Job(parent)
    , m_items{item}
    , m_collection(collection)
{}

ItemCreateJob::ItemCreateJob(const Item::List &items, const Collection &collection, QObject *parent)
    : Job(parent)
    , m_items(items)
    , m_collection(collection)
{}

ItemCreateJob::~ItemCreateJob() = default;

Item ItemCreateJob::item() const
{
    return m_items.value(0);
}

Item::List ItemCreateJob::items() const
{
    return m_items;
}

void ItemCreateJob::doStart()
{
    callStore(QStringLiteral("createItems"),
              {sessionArgument(), QVariant::fromValue(qlonglong(m_collection.id())),
               Protocol::encodeItems(Protocol::itemsToRecords(m_items))});
}

void ItemCreateJob::reply(const QDBusMessage &message)
{
    const QVariant arg = message.arguments().value(0);
    const QList<qlonglong> ids = qdbus_cast<QList<qlonglong>>(arg);
    // Checked before anything is written: a short answer would otherwise make at() read past its
    // end, and no item is changed on failure.
    if (ids.size() != m_items.size()) {
        fail(ProtocolError, QStringLiteral("The mail store sent an answer that cannot be read."));
        return;
    }
    for (int i = 0; i < ids.size(); ++i) {
        m_items[i].setId(ids.at(i));
        m_items[i].setParentCollection(m_collection);
        m_items[i].clearChanges();
    }
    succeed();
}

} // namespace Dovra
