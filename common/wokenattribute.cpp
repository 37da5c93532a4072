#include "wokenattribute.h"

#include "attributefactory.h"

WokenAttribute::WokenAttribute(int recordNumber)
    : m_recordNumber(recordNumber)
{}

QByteArray WokenAttribute::attributeType()
{
    return QByteArrayLiteral("LullkeeperWoken");
}

QByteArray WokenAttribute::type() const
{
    return attributeType();
}

WokenAttribute *WokenAttribute::clone() const
{
    return new WokenAttribute(*this);
}

QByteArray WokenAttribute::serialized() const
{
    return QByteArray::number(m_recordNumber);
}

void WokenAttribute::deserialize(const QByteArray &data)
{
    bool ok = false;
    const int number = data.trimmed().toInt(&ok);
    m_recordNumber = ok && number >= 0 ? number : -1;
}

void WokenAttribute::registerType()
{
    static const bool registered = [] {
        Dovra::AttributeFactory::self()->registerAttribute(new WokenAttribute);
        return true;
    }();
    Q_UNUSED(registered)
}
