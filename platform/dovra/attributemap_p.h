/*
 * Holds at most one attribute per type and owns it through a shared_ptr that is not shared between
 * maps, because copying clones each attribute. Pointers given out stay owned by the map and last
 * until their entry is replaced or removed, or the map is cleared, assigned to or destroyed.
 */
#pragma once

#include "attribute.h"

#include <QByteArray>
#include <QList>
#include <QMap>

#include <memory>

namespace Dovra {

// Owning map of attributes by type, deep-copied so that handles never share an attribute.
class AttributeMap
{
public:
    AttributeMap() = default;
    AttributeMap(const AttributeMap &other)
    {
        for (auto it = other.m_map.cbegin(); it != other.m_map.cend(); ++it) {
            m_map.insert(it.key(), std::shared_ptr<Attribute>(it.value()->clone()));
        }
    }
    AttributeMap &operator=(const AttributeMap &other)
    {
        if (this != &other) {
            // Cloning finishes before the swap, so an exception in clone() leaves this map
            // unchanged; the old attributes go with the local copy.
            AttributeMap copy(other);
            m_map.swap(copy.m_map);
        }
        return *this;
    }

    bool contains(const QByteArray &type) const { return m_map.contains(type); }
    Attribute *value(const QByteArray &type) const
    {
        const auto it = m_map.constFind(type);
        return it == m_map.cend() ? nullptr : it.value().get();
    }
    QList<Attribute *> values() const
    {
        QList<Attribute *> out;
        for (const auto &a : m_map) {
            out.append(a.get());
        }
        return out;
    }
    // Takes ownership, so the pointer must be non-null and not already held by a map, or it would
    // be deleted twice.
    void insert(Attribute *attribute)
    {
        m_map.insert(attribute->type(), std::shared_ptr<Attribute>(attribute));
    }
    bool remove(const QByteArray &type) { return m_map.remove(type) > 0; }
    void clear() { m_map.clear(); }
    QList<QByteArray> types() const { return m_map.keys(); }

private:
    QMap<QByteArray, std::shared_ptr<Attribute>> m_map;
};

} // namespace Dovra
