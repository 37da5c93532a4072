#pragma once

#include <QByteArray>
#include <QHash>

#include <memory>

namespace Dovra {

class Attribute;

// Process-wide registry of attribute classes, keyed by type name.
class AttributeFactory
{
public:
    static AttributeFactory *self();

    // Takes ownership of the prototype; a later registration of the same type replaces it.
    void registerAttribute(Attribute *prototype);

    template<typename T> static void registerAttribute() { self()->registerAttribute(new T); }

    // A new default instance of the registered class, or a DefaultAttribute for an unknown type.
    // The caller owns it.
    Attribute *createAttribute(const QByteArray &type) const;
    // createAttribute() followed by deserialize(data).
    Attribute *createAttribute(const QByteArray &type, const QByteArray &data) const;

    bool isRegistered(const QByteArray &type) const;

    ~AttributeFactory();

private:
    AttributeFactory();
    AttributeFactory(const AttributeFactory &) = delete;
    AttributeFactory &operator=(const AttributeFactory &) = delete;

    QHash<QByteArray, std::shared_ptr<Attribute>> m_prototypes;
};

} // namespace Dovra
