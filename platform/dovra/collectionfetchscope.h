#pragma once

#include <QString>

namespace Dovra {

class CollectionFetchScope
{
public:
    // Only collections of this resource; empty means every resource.
    void setResource(const QString &identifier) { m_resource = identifier; }
    QString resource() const { return m_resource; }

private:
    QString m_resource;
};

} // namespace Dovra
