/*
 * Keeps one prototype per attribute type and makes new attributes by cloning it, so the stored
 * prototypes are never handed out. Stored bytes are turned into an attribute by creating one for
 * the type and then deserializing into it.
 */
#include "attributefactory.h"

#include "attribute.h"
#include "defaultattribute.h"
#include "entitydisplayattribute.h"

namespace Dovra {

AttributeFactory::AttributeFactory()
{
    registerAttribute(new EntityDisplayAttribute);
}

AttributeFactory::~AttributeFactory() = default;

AttributeFactory *AttributeFactory::self()
{
    // Built on the first call, so EntityDisplayAttribute is registered before anyone can look up a
    // type.
    static AttributeFactory factory;
    return &factory;
}

void AttributeFactory::registerAttribute(Attribute *prototype)
{
    if (!prototype) {
        return;
    }
    m_prototypes.insert(prototype->type(), std::shared_ptr<Attribute>(prototype));
}

Attribute *AttributeFactory::createAttribute(const QByteArray &type) const
{
    const auto it = m_prototypes.constFind(type);
    if (it == m_prototypes.constEnd()) {
        // An unregistered type still yields an object, so the overload below can deserialize
        // without a null check.
        return new DefaultAttribute(type);
    }
    return it.value()->clone();
}

Attribute *AttributeFactory::createAttribute(const QByteArray &type, const QByteArray &data) const
{
    Attribute *attribute = createAttribute(type);
    attribute->deserialize(data);
    return attribute;
}

bool AttributeFactory::isRegistered(const QByteArray &type) const
{
    return m_prototypes.contains(type);
}

} // namespace Dovra
