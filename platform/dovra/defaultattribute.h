#pragma once

#include "attribute.h"

namespace Dovra {

// Holds the bytes of an attribute whose type no class was registered for, so that they survive a
// fetch and a write-back unchanged.
class DefaultAttribute : public Attribute
{
public:
    explicit DefaultAttribute(const QByteArray &type, const QByteArray &data = QByteArray());

    QByteArray type() const override;
    DefaultAttribute *clone() const override;
    QByteArray serialized() const override;
    void deserialize(const QByteArray &data) override;

private:
    QByteArray m_type;
    QByteArray m_data;
};

} // namespace Dovra
