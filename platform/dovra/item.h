#pragma once

#include "collection.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QSharedDataPointer>
#include <QString>

namespace Dovra {

class Attribute;
class ItemPrivate;

// Value handle of one stored item. Copies are independent: changing one never shows in another.
// Changes reach the store only through an ItemModifyJob.
class Item
{
public:
    using Id = qint64;
    using List = QList<Item>;
    using Flags = QSet<QByteArray>;

    enum CreateOption { DontCreate = 0, AddIfMissing = 1 };

    Item();
    explicit Item(Id id);
    Item(const Item &other);
    Item(Item &&other) noexcept;
    Item &operator=(const Item &other);
    Item &operator=(Item &&other) noexcept;
    ~Item();

    Id id() const;
    void setId(Id id);
    bool isValid() const; // id() >= 0

    QString mimeType() const;
    void setMimeType(const QString &mimeType);

    Collection parentCollection() const;
    void setParentCollection(const Collection &collection);

    // Virtual collections that link this item, as the store reported them.
    Collection::List virtualReferences() const;
    void setVirtualReferences(const Collection::List &collections);

    Flags flags() const;
    void setFlags(const Flags &flags);
    void setFlag(const QByteArray &flag);
    void clearFlag(const QByteArray &flag);
    void clearFlags();
    bool hasFlag(const QByteArray &flag) const;
    // True when the flags were changed on this handle, so that a modify job writes them.
    bool flagsModified() const;

    bool hasAttribute(const QByteArray &type) const;
    Attribute *attribute(const QByteArray &type);
    const Attribute *attribute(const QByteArray &type) const;
    QList<Attribute *> attributes() const;
    // Takes ownership; replaces an attribute of the same type.
    void addAttribute(Attribute *attribute);
    void removeAttribute(const QByteArray &type);
    void clearAttributes();
    // Types removed on this handle since it was fetched; a modify job deletes them in the store.
    QSet<QByteArray> removedAttributes() const;

    template<typename T> bool hasAttribute() const { return hasAttribute(T().type()); }

    // The attribute of T's type; with AddIfMissing a new default T is added when none is present.
    // Null when none is present (DontCreate), or when the one present is of another class.
    template<typename T> T *attribute(CreateOption option = DontCreate)
    {
        const QByteArray type = T().type();
        if (hasAttribute(type)) {
            return dynamic_cast<T *>(attribute(type));
        }
        if (option == AddIfMissing) {
            T *created = new T;
            addAttribute(created);
            return created;
        }
        return nullptr;
    }

    template<typename T> const T *attribute() const { return dynamic_cast<const T *>(attribute(T().type())); }

    template<typename T> void removeAttribute() { removeAttribute(T().type()); }

    // The stand-in keeps the whole content as bytes; for mail, an RFC 822 message.
    bool hasPayload() const;
    QByteArray payloadData() const;
    QByteArray payload() const { return payloadData(); }
    void setPayloadData(const QByteArray &data);
    void clearPayload();

    // Header fields of a mail payload (empty when there is no payload or no such field).
    QString subject() const;
    QString from() const;

    // Forgets which flags and attributes were changed on this handle, as after a fetch.
    void clearChanges();

    QDateTime modificationTime() const;
    void setModificationTime(const QDateTime &time);
    // When the item reached the store; unlike the modification time, no later change moves it.
    // Invalid for items the store kept before it recorded arrivals.
    QDateTime arrivalTime() const;
    void setArrivalTime(const QDateTime &time);

    bool operator==(const Item &other) const; // same identifier
    bool operator!=(const Item &other) const { return !(*this == other); }

private:
    QSharedDataPointer<ItemPrivate> d;
};

} // namespace Dovra

Q_DECLARE_METATYPE(Dovra::Item)
Q_DECLARE_METATYPE(Dovra::Item::List)
