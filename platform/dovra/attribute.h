#pragma once

#include <QByteArray>

namespace Dovra {

// A typed piece of data carried by an item or a collection. The store keeps only type() and
// serialized(); AttributeFactory turns stored bytes back into the registered class.
class Attribute
{
public:
    virtual ~Attribute();

    virtual QByteArray type() const = 0;
    virtual Attribute *clone() const = 0;
    virtual QByteArray serialized() const = 0;
    virtual void deserialize(const QByteArray &data) = 0;

protected:
    Attribute() = default;
    Attribute(const Attribute &) = default;
    Attribute &operator=(const Attribute &) = default;
};

} // namespace Dovra
