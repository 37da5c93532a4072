#pragma once

#include "attribute.h"

#include <QString>

namespace Dovra {

// How a collection is presented: a display name in place of its name, and an icon.
class EntityDisplayAttribute : public Attribute
{
public:
    EntityDisplayAttribute();

    void setDisplayName(const QString &name);
    QString displayName() const;
    void setIconName(const QString &name);
    QString iconName() const;

    QByteArray type() const override; // "ENTITYDISPLAY"
    EntityDisplayAttribute *clone() const override;
    QByteArray serialized() const override;
    void deserialize(const QByteArray &data) override;

private:
    QString m_displayName;
    QString m_iconName;
};

} // namespace Dovra
