/*
 * Implements a collection as a handle on a CollectionPrivate, which holds its plain fields, its
 * attributes and the set of attribute types changed since the last clearChanges(). Adding,
 * removing and clearing attributes record the types concerned in that set; the other setters
 * record nothing. Copying the private data clones the attributes through AttributeMap.
 */
#include "collection.h"

#include "attributemap_p.h"

#include <QSharedData>

namespace Dovra {

class CollectionPrivate : public QSharedData
{
public:
    // Negative means no identifier yet; 0 is the root and counts as valid.
    Collection::Id id = -1;
    QString name;
    QString remoteId;
    Collection::Id parentId = -1;
    QString parentRemoteId;
    QString resource;
    QStringList contentMimeTypes;
    Collection::Rights rights = Collection::ReadOnly;
    bool isVirtual = false;
    AttributeMap attributes;
    QSet<QByteArray> modified;
};

Collection::Collection()
    : d(new CollectionPrivate)
{}

Collection::Collection(Id id)
    : d(new CollectionPrivate)
{
    d->id = id;
}

Collection::Collection(const Collection &other) = default;
Collection::Collection(Collection &&other) noexcept = default;
Collection &Collection::operator=(const Collection &other) = default;
Collection &Collection::operator=(Collection &&other) noexcept = default;
Collection::~Collection() = default;

Collection Collection::root()
{
    Collection c(0);
    c.setName(QStringLiteral("/"));
    return c;
}

Collection::Id Collection::id() const
{
    return d->id;
}

void Collection::setId(Id id)
{
    d->id = id;
}

bool Collection::isValid() const
{
    return d->id >= 0;
}

QString Collection::name() const
{
    return d->name;
}

void Collection::setName(const QString &name)
{
    d->name = name;
}

QString Collection::remoteId() const
{
    return d->remoteId;
}

void Collection::setRemoteId(const QString &remoteId)
{
    d->remoteId = remoteId;
}

// Builds a new collection from the two stored keys, so the parent's name, rights and attributes
// are not in it, and changing the result does not affect this collection.
Collection Collection::parentCollection() const
{
    Collection parent(d->parentId);
    parent.setRemoteId(d->parentRemoteId);
    return parent;
}

void Collection::setParentCollection(const Collection &parent)
{
    d->parentId = parent.id();
    d->parentRemoteId = parent.remoteId();
}

QString Collection::resource() const
{
    return d->resource;
}

void Collection::setResource(const QString &identifier)
{
    d->resource = identifier;
}

QStringList Collection::contentMimeTypes() const
{
    return d->contentMimeTypes;
}

void Collection::setContentMimeTypes(const QStringList &mimeTypes)
{
    d->contentMimeTypes = mimeTypes;
}

Collection::Rights Collection::rights() const
{
    return d->rights;
}

void Collection::setRights(Rights rights)
{
    d->rights = rights;
}

bool Collection::isVirtual() const
{
    return d->isVirtual;
}

void Collection::setVirtual(bool isVirtual)
{
    d->isVirtual = isVirtual;
}

bool Collection::hasAttribute(const QByteArray &type) const
{
    return d->attributes.contains(type);
}

// Returns null for an absent type. Edits made through the pointer are not noticed here; call
// markAttributeModified() after them.
Attribute *Collection::attribute(const QByteArray &type)
{
    return d->attributes.value(type);
}

const Attribute *Collection::attribute(const QByteArray &type) const
{
    return d->attributes.value(type);
}

QList<Attribute *> Collection::attributes() const
{
    return d->attributes.values();
}

void Collection::addAttribute(Attribute *attribute)
{
    if (!attribute) {
        return;
    }
    // The type is recorded even when the new attribute equals the one it replaces.
    d->modified.insert(attribute->type());
    d->attributes.insert(attribute);
}

void Collection::removeAttribute(const QByteArray &type)
{
    // Removing an absent type must not mark it as modified.
    if (!d->attributes.contains(type)) {
        return;
    }
    d->attributes.remove(type);
    // A removed type stays in the set, so a type listed there may have no attribute any more.
    d->modified.insert(type);
}

void Collection::clearAttributes()
{
    // The types are taken before the map is emptied, since afterwards nothing would tell which
    // ones were removed.
    const QList<QByteArray> types = d->attributes.types();
    for (const QByteArray &t : types) {
        d->modified.insert(t);
    }
    d->attributes.clear();
}

void Collection::markAttributeModified(const QByteArray &type)
{
    d->modified.insert(type);
}

QSet<QByteArray> Collection::modifiedAttributes() const
{
    return d->modified;
}

// Forgets only the record of changes; the attributes keep their current values.
void Collection::clearChanges()
{
    d->modified.clear();
}

bool Collection::operator==(const Collection &other) const
{
    // One valid identifier is enough to compare by identifier: 5 and -1 differ even when the
    // remote identifiers match. Only when both are negative does the remote identifier decide, so
    // two default-constructed collections are equal.
    if (d->id >= 0 || other.d->id >= 0) {
        return d->id == other.d->id;
    }
    return d->remoteId == other.d->remoteId;
}

} // namespace Dovra
