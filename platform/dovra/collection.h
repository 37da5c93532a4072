#pragma once

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

namespace Dovra {

class Attribute;
class CollectionPrivate;

// Value handle of one collection. Copies are independent.
class Collection
{
public:
    using Id = qint64;
    using List = QList<Collection>;

    enum CreateOption { DontCreate = 0, AddIfMissing = 1 };

    // What clients may do in a collection. A virtual collection that takes links and gives them
    // back has the value 5 (CanLinkItem | CanUnlinkItem).
    enum Right {
        ReadOnly = 0x0,
        CanLinkItem = 0x1,
        CanChangeItem = 0x2,
        CanUnlinkItem = 0x4,
        CanCreateItem = 0x8,
        CanDeleteItem = 0x10,
        CanChangeCollection = 0x20,
        CanCreateCollection = 0x40,
        CanDeleteCollection = 0x80,
        AllRights = 0xff
    };
    Q_DECLARE_FLAGS(Rights, Right)

    Collection();
    explicit Collection(Id id);
    Collection(const Collection &other);
    Collection(Collection &&other) noexcept;
    Collection &operator=(const Collection &other);
    Collection &operator=(Collection &&other) noexcept;
    ~Collection();

    // The top of the tree, identifier 0.
    static Collection root();

    Id id() const;
    void setId(Id id);
    bool isValid() const; // id() >= 0

    QString name() const;
    void setName(const QString &name);

    QString remoteId() const;
    void setRemoteId(const QString &remoteId);

    // The parent may be given by identifier, or, within one resource, by remote identifier only.
    Collection parentCollection() const;
    void setParentCollection(const Collection &parent);

    // Identifier of the resource that owns the collection.
    QString resource() const;
    void setResource(const QString &identifier);

    QStringList contentMimeTypes() const;
    void setContentMimeTypes(const QStringList &mimeTypes);

    Rights rights() const;
    void setRights(Rights rights);

    bool isVirtual() const;
    void setVirtual(bool isVirtual);

    bool hasAttribute(const QByteArray &type) const;
    Attribute *attribute(const QByteArray &type);
    const Attribute *attribute(const QByteArray &type) const;
    QList<Attribute *> attributes() const;
    void addAttribute(Attribute *attribute); // takes ownership
    void removeAttribute(const QByteArray &type);
    void clearAttributes();

    // Attribute types changed in place through a pointer, so that they are written back.
    void markAttributeModified(const QByteArray &type);
    QSet<QByteArray> modifiedAttributes() const;
    void clearChanges();

    template<typename T> bool hasAttribute() const { return hasAttribute(T().type()); }

    template<typename T> T *attribute(CreateOption option = DontCreate)
    {
        const QByteArray type = T().type();
        if (hasAttribute(type)) {
            markAttributeModified(type);
            return dynamic_cast<T *>(attribute(type));
        }
        if (option == AddIfMissing) {
            T *created = new T;
            addAttribute(created);
            markAttributeModified(type);
            return created;
        }
        return nullptr;
    }

    template<typename T> const T *attribute() const { return dynamic_cast<const T *>(attribute(T().type())); }

    bool operator==(const Collection &other) const; // same identifier (or both invalid, same remote id)
    bool operator!=(const Collection &other) const { return !(*this == other); }

private:
    QSharedDataPointer<CollectionPrivate> d;
};

} // namespace Dovra

Q_DECLARE_OPERATORS_FOR_FLAGS(Dovra::Collection::Rights)
Q_DECLARE_METATYPE(Dovra::Collection)
Q_DECLARE_METATYPE(Dovra::Collection::List)
