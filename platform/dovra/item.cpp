/*
 * Implements the item handle on top of implicitly shared data: copying a handle shares one
 * ItemPrivate, and the first non-const access through a shared handle detaches it. Beside the
 * values, the handle tracks what was changed on it, namely whether flags were touched and which
 * attribute types were removed. clearChanges() resets that tracking without touching the values.
 */
#include "item.h"

#include "attributemap_p.h"
#include "mailheaders.h"

#include <QSharedData>

namespace Dovra {

class ItemPrivate : public QSharedData
{
public:
    // Negative means no identifier yet; isValid() accepts 0 and above.
    Item::Id id = -1;
    QString mimeType;
    Collection::Id collection = -1;
    Collection::List links;
    Item::Flags flags;
    bool flagsModified = false;
    AttributeMap attributes;
    // Types taken out of the attributes; adding a type again drops it from here, so addAttribute()
    // never leaves a type both present and removed.
    QSet<QByteArray> removed;
    bool hasPayload = false;
    QByteArray payload;
    QDateTime modificationTime;
    QDateTime arrivalTime;
};

Item::Item()
    : d(new ItemPrivate)
{}

Item::Item(Id id)
    : d(new ItemPrivate)
{
    d->id = id;
}

Item::Item(const Item &other) = default;
Item::Item(Item &&other) noexcept = default;
Item &Item::operator=(const Item &other) = default;
Item &Item::operator=(Item &&other) noexcept = default;
Item::~Item() = default;

Item::Id Item::id() const
{
    return d->id;
}

void Item::setId(Id id)
{
    d->id = id;
}

bool Item::isValid() const
{
    return d->id >= 0;
}

QString Item::mimeType() const
{
    return d->mimeType;
}

void Item::setMimeType(const QString &mimeType)
{
    d->mimeType = mimeType;
}

Collection Item::parentCollection() const
{
    // Only the identifier is kept, so the result is a bare handle: name, rights and remote
    // identifier of the collection passed to setParentCollection() are not in it.
    return Collection(d->collection);
}

void Item::setParentCollection(const Collection &collection)
{
    d->collection = collection.id();
}

Collection::List Item::virtualReferences() const
{
    return d->links;
}

void Item::setVirtualReferences(const Collection::List &collections)
{
    d->links = collections;
}

Item::Flags Item::flags() const
{
    return d->flags;
}

void Item::setFlags(const Flags &flags)
{
    d->flags = flags;
    // Set without comparing old and new, so assigning equal flags also counts as a change; the
    // other flag setters do the same.
    d->flagsModified = true;
}

void Item::setFlag(const QByteArray &flag)
{
    d->flags.insert(flag);
    d->flagsModified = true;
}

void Item::clearFlag(const QByteArray &flag)
{
    d->flags.remove(flag);
    d->flagsModified = true;
}

void Item::clearFlags()
{
    d->flags.clear();
    d->flagsModified = true;
}

bool Item::hasFlag(const QByteArray &flag) const
{
    return d->flags.contains(flag);
}

bool Item::flagsModified() const
{
    return d->flagsModified;
}

bool Item::hasAttribute(const QByteArray &type) const
{
    return d->attributes.contains(type);
}

Attribute *Item::attribute(const QByteArray &type)
{
    // Non-const access detaches shared data first, so the pointer comes from this handle's own
    // data and not from data shared with a copy.
    return d->attributes.value(type);
}

const Attribute *Item::attribute(const QByteArray &type) const
{
    return d->attributes.value(type);
}

QList<Attribute *> Item::attributes() const
{
    return d->attributes.values();
}

void Item::addAttribute(Attribute *attribute)
{
    if (!attribute) {
        return;
    }
    // Cancels an earlier removal of the type, which would otherwise still be reported by
    // removedAttributes() beside the new value.
    d->removed.remove(attribute->type());
    d->attributes.insert(attribute);
}

void Item::removeAttribute(const QByteArray &type)
{
    // Recorded only if the map really held the type, so removing an absent one leaves no trace.
    if (d->attributes.remove(type)) {
        d->removed.insert(type);
    }
}

void Item::clearAttributes()
{
    // The types are noted before the map is emptied, as they could not be listed afterwards;
    // removals recorded earlier are kept.
    const QList<QByteArray> types = d->attributes.types();
    for (const QByteArray &t : types) {
        d->removed.insert(t);
    }
    d->attributes.clear();
}

QSet<QByteArray> Item::removedAttributes() const
{
    return d->removed;
}

bool Item::hasPayload() const
{
    return d->hasPayload;
}

QByteArray Item::payloadData() const
{
    return d->payload;
}

void Item::setPayloadData(const QByteArray &data)
{
    d->payload = data;
    // Empty data still counts as a payload; only clearPayload() returns to having none.
    d->hasPayload = true;
}

void Item::clearPayload()
{
    d->payload.clear();
    d->hasPayload = false;
}

QString Item::subject() const
{
    // The header is looked up in the payload on each call, so a new payload shows at once.
    return d->hasPayload ? MailHeaders::header(d->payload, "Subject") : QString();
}

QString Item::from() const
{
    return d->hasPayload ? MailHeaders::header(d->payload, "From") : QString();
}

void Item::clearChanges()
{
    // Changes to attribute values are not tracked here, so there is nothing to reset for them.
    d->flagsModified = false;
    d->removed.clear();
}

QDateTime Item::modificationTime() const
{
    return d->modificationTime;
}

void Item::setModificationTime(const QDateTime &time)
{
    d->modificationTime = time;
}

QDateTime Item::arrivalTime() const
{
    return d->arrivalTime;
}

void Item::setArrivalTime(const QDateTime &time)
{
    d->arrivalTime = time;
}

bool Item::operator==(const Item &other) const
{
    // Content is ignored: two handles of item 7 are equal even with different flags, and so are
    // two without an identifier, both being -1.
    return d->id == other.d->id;
}

} // namespace Dovra
