/*
 * Keeps a display name and an icon name and stores them as two strings in one versioned stream,
 * name first. serialized() and deserialize() must agree on that order and on the stream version,
 * or values already stored become unreadable.
 */
#include "entitydisplayattribute.h"

#include <QDataStream>
#include <QIODevice>

namespace Dovra {

EntityDisplayAttribute::EntityDisplayAttribute() = default;

void EntityDisplayAttribute::setDisplayName(const QString &name)
{
    m_displayName = name;
}

QString EntityDisplayAttribute::displayName() const
{
    return m_displayName;
}

void EntityDisplayAttribute::setIconName(const QString &name)
{
    m_iconName = name;
}

QString EntityDisplayAttribute::iconName() const
{
    return m_iconName;
}

QByteArray EntityDisplayAttribute::type() const
{
    return QByteArrayLiteral("ENTITYDISPLAY");
}

EntityDisplayAttribute *EntityDisplayAttribute::clone() const
{
    return new EntityDisplayAttribute(*this);
}

QByteArray EntityDisplayAttribute::serialized() const
{
    QByteArray data;
    QDataStream s(&data, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_6_4);
    s << m_displayName << m_iconName;
    return data;
}

void EntityDisplayAttribute::deserialize(const QByteArray &data)
{
    // Empty data counts as damaged too, since the first read runs past the end; an attribute with
    // both names unset is still written as two string markers of four bytes each.
    QDataStream s(data);
    s.setVersion(QDataStream::Qt_6_4);
    QString displayName;
    QString iconName;
    // Read into locals, so that the members change only once the outcome of both reads is known.
    s >> displayName >> iconName;
    // A damaged value leaves the attribute empty rather than half-read.
    if (s.status() != QDataStream::Ok) {
        m_displayName.clear();
        m_iconName.clear();
        return;
    }
    m_displayName = displayName;
    m_iconName = iconName;
}

} // namespace Dovra
