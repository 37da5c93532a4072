/*
 * Subscribes to the store's change signals on the session bus and passes them on as typed Qt
 * signals. A notice first has its session name checked against the ignored sessions. Notices with
 * encoded items then go through accepted(), which decodes them and applies the MIME type filter,
 * while link notices bring bare identifiers and collection notices no detail. The filter and the
 * ignore list are read when a notice arrives, so a change to them does not touch what was already
 * reported.
 */
#include "monitor.h"

#include "dovraprotocol.h"
#include "session.h"
#include "wireconversion.h"

#include <QDBusConnection>

namespace Dovra {

Monitor::Monitor(QObject *parent)
    : QObject(parent)
{
    // QtDBus matches slots by their signature at run time. The types in each SLOT() must stay in
    // step with the header and with the signal's arguments; a mismatch gives no compile error,
    // only a signal that does not arrive.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QLatin1String(Protocol::ServiceName);
    const QString path = QLatin1String(Protocol::StorePath);
    const QString iface = QLatin1String(Protocol::StoreInterface);
    bus.connect(service, path, iface, QStringLiteral("itemsAdded"), this,
                SLOT(slotItemsAdded(QString, QByteArray)));
    bus.connect(service, path, iface, QStringLiteral("itemsChanged"), this,
                SLOT(slotItemsChanged(QString, QByteArray)));
    bus.connect(service, path, iface, QStringLiteral("itemsRemoved"), this,
                SLOT(slotItemsRemoved(QString, QByteArray)));
    bus.connect(service, path, iface, QStringLiteral("itemsMoved"), this,
                SLOT(slotItemsMoved(QString, QByteArray, qlonglong, qlonglong)));
    bus.connect(service, path, iface, QStringLiteral("itemsLinked"), this,
                SLOT(slotItemsLinked(QString, qlonglong, QList<qlonglong>)));
    bus.connect(service, path, iface, QStringLiteral("itemsUnlinked"), this,
                SLOT(slotItemsUnlinked(QString, qlonglong, QList<qlonglong>)));
    bus.connect(service, path, iface, QStringLiteral("collectionsChanged"), this,
                SLOT(slotCollectionsChanged(QString)));
}

Monitor::~Monitor() = default;

void Monitor::setMimeTypeMonitored(const QString &mimeType, bool monitored)
{
    if (monitored) {
        m_mimeTypes.insert(mimeType);
    } else {
        m_mimeTypes.remove(mimeType);
    }
}

QStringList Monitor::mimeTypesMonitored() const
{
    // A QSet has no stable order, so the list is sorted to give callers the same result for the
    // same set.
    QStringList out(m_mimeTypes.cbegin(), m_mimeTypes.cend());
    out.sort();
    return out;
}

ItemFetchScope &Monitor::itemFetchScope()
{
    return m_scope;
}

void Monitor::setItemFetchScope(const ItemFetchScope &scope)
{
    m_scope = scope;
}

void Monitor::ignoreSession(Session *session)
{
    // Null and repeated sessions are left out. The list holds guarded pointers, so a session
    // deleted later turns into a null entry that ignored() skips.
    if (session && !m_ignored.contains(session)) {
        m_ignored.append(session);
    }
}

bool Monitor::ignored(const QString &session) const
{
    const QByteArray id = session.toUtf8();
    for (const QPointer<Session> &s : m_ignored) {
        if (s && s->sessionId() == id) {
            return true;
        }
    }
    return false;
}

// An unreadable blob gives an empty list, just as one whose items are all filtered out, and the
// callers then emit nothing. With only "message/rfc822" monitored, a blob with one mail and one
// item of another type gives a list of one.
Item::List Monitor::accepted(const QByteArray &blob) const
{
    QList<Protocol::ItemRecord> records;
    if (!Protocol::decodeItems(blob, &records)) {
        return {};
    }
    Item::List out;
    for (const Protocol::ItemRecord &r : records) {
        if (m_mimeTypes.isEmpty() || m_mimeTypes.contains(r.mimeType)) {
            out.append(Protocol::itemFromRecord(r));
        }
    }
    return out;
}

void Monitor::slotItemsAdded(const QString &session, const QByteArray &items)
{
    if (ignored(session)) {
        return;
    }
    const Item::List list = accepted(items);
    for (const Item &i : list) {
        Q_EMIT itemAdded(i, i.parentCollection());
    }
}

void Monitor::slotItemsChanged(const QString &session, const QByteArray &items)
{
    if (ignored(session)) {
        return;
    }
    const Item::List list = accepted(items);
    for (const Item &i : list) {
        Q_EMIT itemChanged(i);
    }
}

void Monitor::slotItemsRemoved(const QString &session, const QByteArray &items)
{
    if (ignored(session)) {
        return;
    }
    const Item::List list = accepted(items);
    // Removals and moves are reported as one list, unlike additions and changes; the check keeps a
    // fully filtered notice from emitting an empty one.
    if (!list.isEmpty()) {
        Q_EMIT itemsRemoved(list);
    }
}

void Monitor::slotItemsMoved(const QString &session, const QByteArray &items, qlonglong source,
                             qlonglong destination)
{
    if (ignored(session)) {
        return;
    }
    const Item::List list = accepted(items);
    if (!list.isEmpty()) {
        Q_EMIT itemsMoved(list, Collection(source), Collection(destination));
    }
}

void Monitor::slotItemsLinked(const QString &session, qlonglong collection, const QList<qlonglong> &items)
{
    if (ignored(session) || items.isEmpty()) {
        return;
    }
    // Link notices carry no MIME type, so the type filter does not apply to them.
    Item::List list;
    // These items have nothing but their identifier set; a receiver that needs more has to fetch
    // them.
    for (qlonglong id : items) {
        list.append(Item(id));
    }
    Q_EMIT itemsLinked(list, Collection(collection));
}

void Monitor::slotItemsUnlinked(const QString &session, qlonglong collection, const QList<qlonglong> &items)
{
    if (ignored(session) || items.isEmpty()) {
        return;
    }
    Item::List list;
    for (qlonglong id : items) {
        list.append(Item(id));
    }
    Q_EMIT itemsUnlinked(list, Collection(collection));
}

void Monitor::slotCollectionsChanged(const QString &session)
{
    if (!ignored(session)) {
        Q_EMIT collectionsChanged();
    }
}

} // namespace Dovra
