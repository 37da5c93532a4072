/*
 * Carries an attribute's type and bytes without interpreting them: deserialize() replaces the
 * bytes, serialized() returns them as they are, and the type stays fixed from construction.
 */
#include "defaultattribute.h"

namespace Dovra {

DefaultAttribute::DefaultAttribute(const QByteArray &type, const QByteArray &data)
    : m_type(type)
    , m_data(data)
{}

QByteArray DefaultAttribute::type() const
{
    return m_type;
}

DefaultAttribute *DefaultAttribute::clone() const
{
    return new DefaultAttribute(m_type, m_data);
}

QByteArray DefaultAttribute::serialized() const
{
    return m_data;
}

void DefaultAttribute::deserialize(const QByteArray &data)
{
    m_data = data;
}

} // namespace Dovra
