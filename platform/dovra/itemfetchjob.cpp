/*
 * Turns one kind of item query into a store call and decodes the records that come back. The
 * constructors and static makers only note the source and what it needs; doStart() reads these and
 * the fetch scope later, so both must be set before the job starts. A batched fetch of one
 * identifier goes to the RequestBatcher, and the rest through sendAlone(), whose answer ends in
 * reply().
 */
#include "itemfetchjob.h"

#include "requestbatcher_p.h"
#include "wireconversion.h"

#include <algorithm>
#include <limits>

namespace Dovra {

void ItemFetchScope::fetchAttribute(const QByteArray &type, bool fetch)
{
    if (fetch) {
        m_attributes.insert(type);
    } else {
        m_attributes.remove(type);
    }
}

ItemFetchJob::ItemFetchJob(const Item &item, QObject *parent)
    : Job(parent)
    , m_requested{item}
{}

ItemFetchJob::ItemFetchJob(const Item::List &items, QObject *parent)
    : Job(parent)
    , m_requested(items)
{}

ItemFetchJob::ItemFetchJob(const Collection &collection, QObject *parent)
    : Job(parent)
    , m_source(Source::Collection)
    , m_collection(collection)
{}

ItemFetchJob::ItemFetchJob(Source source, QObject *parent)
    : Job(parent)
    , m_source(source)
{}

ItemFetchJob *ItemFetchJob::itemsWithAttribute(const QByteArray &type, QObject *parent)
{
    // The job starts from the event loop, not in its constructor, so filling in fields after
    // construction is still in time.
    auto *job = new ItemFetchJob(Source::Attribute, parent);
    job->m_attributeType = type;
    return job;
}

ItemFetchJob *ItemFetchJob::threadParents(const Item::List &items, QObject *parent)
{
    auto *job = new ItemFetchJob(Source::ThreadParents, parent);
    job->m_requested = items;
    return job;
}

ItemFetchJob *ItemFetchJob::repliedItems(const Item::List &items, QObject *parent)
{
    auto *job = new ItemFetchJob(Source::Replied, parent);
    job->m_requested = items;
    return job;
}

ItemFetchJob *ItemFetchJob::repliedItemsSince(const Item::List &items, const QList<QDateTime> &since,
                                              QObject *parent)
{
    auto *job = new ItemFetchJob(Source::RepliedSince, parent);
    job->m_requested = items;
    job->m_since = since;
    return job;
}

ItemFetchJob::~ItemFetchJob() = default;

ItemFetchScope &ItemFetchJob::fetchScope()
{
    return m_scope;
}

void ItemFetchJob::setFetchScope(const ItemFetchScope &scope)
{
    m_scope = scope;
}

Item::List ItemFetchJob::items() const
{
    return m_items;
}

namespace {
QStringList wireTypes(const ItemFetchScope &scope)
{
    const QSet<QByteArray> attributeSet = scope.attributes();
    QList<QByteArray> attributes(attributeSet.cbegin(), attributeSet.cend());
    // A QSet has no fixed order; sorting makes equal scopes give equal lists, whatever order their
    // types were added in.
    std::sort(attributes.begin(), attributes.end());
    return Protocol::typesToWire(attributes);
}
} // namespace

void ItemFetchJob::doStart()
{
    // An empty or longer list goes alone even when the job is batched, as does each source other
    // than Items.
    if (isBatched() && m_source == Source::Items && m_requested.size() == 1) {
        RequestBatcher::instance()->addFetch(this, wireTypes(m_scope));
        return;
    }
    sendAlone();
}

void ItemFetchJob::sendAlone()
{
    const QStringList types = wireTypes(m_scope);
    switch (m_source) {
    case Source::Collection:
        callStore(QStringLiteral("listItems"), {QVariant::fromValue(qlonglong(m_collection.id())), types,
                                                m_scope.allAttributes(), m_scope.fullPayload()});
        return;
    case Source::Attribute:
        callStore(QStringLiteral("itemsWithAttribute"), {QString::fromLatin1(m_attributeType), types,
                                                         m_scope.allAttributes(), m_scope.fullPayload()});
        return;
    case Source::ThreadParents:
    // Both calls take the same arguments and differ only in the method name.
    case Source::Replied:
        callStore(m_source == Source::Replied ? QStringLiteral("repliedItems")
                                              : QStringLiteral("threadParents"),
                  {QVariant::fromValue(Protocol::itemIds(m_requested)), types, m_scope.allAttributes(),
                   m_scope.fullPayload()});
        return;
    case Source::RepliedSince: {
        QList<qlonglong> since;
        since.reserve(m_since.size());
        for (const QDateTime &time : std::as_const(m_since)) {
            // Later than any time the store can be asked about: no reply counts.
            since.append(time.isValid() ? time.toMSecsSinceEpoch() : std::numeric_limits<qlonglong>::max());
        }
        callStore(QStringLiteral("repliedItemsSince"),
                  {QVariant::fromValue(Protocol::itemIds(m_requested)), QVariant::fromValue(since), types,
                   m_scope.allAttributes(), m_scope.fullPayload()});
        return;
    }
    // Leaves the switch for the call below it. With no default label, the compiler can warn about
    // a source that has no case.
    case Source::Items:
        break;
    }
    callStore(QStringLiteral("fetchItems"), {QVariant::fromValue(Protocol::itemIds(m_requested)), types,
                                             m_scope.allAttributes(), m_scope.fullPayload()});
}

void ItemFetchJob::reply(const QDBusMessage &message)
{
    QList<Protocol::ItemRecord> records;
    // The count is tested first because constFirst() must not be called on an empty list.
    if (message.arguments().size() != 1 ||
        !Protocol::decodeItems(message.arguments().constFirst().toByteArray(), &records)) {
        fail(ProtocolError, QStringLiteral("The mail store sent a list of messages that cannot be read."));
        return;
    }
    // Reached only with fully decoded records, so an unreadable answer leaves m_items as it was.
    m_items = Protocol::itemsFromRecords(records);
    succeed();
}

} // namespace Dovra
