#pragma once

#include "collection.h"
#include "item.h"
#include "itemfetchscope.h"

#include <QObject>
#include <QPointer>
#include <QSet>

namespace Dovra {

class Session;

// Reports changes to items as the store announces them. With no MIME type monitored every item is
// reported; otherwise only items of a monitored type. Changes made through an ignored session are
// dropped.
class Monitor : public QObject
{
    Q_OBJECT
public:
    explicit Monitor(QObject *parent = nullptr);
    ~Monitor() override;

    void setMimeTypeMonitored(const QString &mimeType, bool monitored = true);
    QStringList mimeTypesMonitored() const;

    // Notices carry identifier, collection, MIME type and flags (removals also the attributes), and
    // never a payload; the scope is kept for callers but asks the store for nothing more.
    ItemFetchScope &itemFetchScope();
    void setItemFetchScope(const ItemFetchScope &scope);

    void ignoreSession(Session *session);

Q_SIGNALS:
    void itemAdded(const Dovra::Item &item, const Dovra::Collection &collection);
    void itemChanged(const Dovra::Item &item);
    void itemsRemoved(const Dovra::Item::List &items);
    void itemsMoved(const Dovra::Item::List &items, const Dovra::Collection &source,
                    const Dovra::Collection &destination);
    void itemsLinked(const Dovra::Item::List &items, const Dovra::Collection &collection);
    void itemsUnlinked(const Dovra::Item::List &items, const Dovra::Collection &collection);
    void collectionsChanged();

private Q_SLOTS:
    void slotItemsAdded(const QString &session, const QByteArray &items);
    void slotItemsChanged(const QString &session, const QByteArray &items);
    void slotItemsRemoved(const QString &session, const QByteArray &items);
    void slotItemsMoved(const QString &session, const QByteArray &items, qlonglong source,
                        qlonglong destination);
    void slotItemsLinked(const QString &session, qlonglong collection, const QList<qlonglong> &items);
    void slotItemsUnlinked(const QString &session, qlonglong collection, const QList<qlonglong> &items);
    void slotCollectionsChanged(const QString &session);

private:
    bool ignored(const QString &session) const;
    Item::List accepted(const QByteArray &blob) const;

    QSet<QString> m_mimeTypes;
    ItemFetchScope m_scope;
    QList<QPointer<Session>> m_ignored;
};

} // namespace Dovra
