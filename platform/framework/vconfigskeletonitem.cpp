/*
 * Starts an item with its key as its name, and refreshes the cached lock state from a group
 * handle.
 */
#include "vconfigskeletonitem.h"
#include "vconfiggroup.h"

VConfigSkeletonItem::VConfigSkeletonItem(const QString &group, const QString &key)
    : m_group(group)
    , m_key(key)
    , m_name(key)
{}

VConfigSkeletonItem::~VConfigSkeletonItem() = default;

void VConfigSkeletonItem::readImmutability(const VConfigGroup &group)
{
    m_immutable = group.isEntryImmutable(m_key);
}
