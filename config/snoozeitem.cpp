#include "snoozeitem.h"

#include "snoozeinfo.h"

SnoozeItem::SnoozeItem(QTreeWidget *parent)
    : QTreeWidgetItem(parent)
{}

SnoozeItem::~SnoozeItem() = default;

void SnoozeItem::setInfo(SnoozeInfo *info)
{
    m_info.reset(info);
}

SnoozeInfo *SnoozeItem::info() const
{
    return m_info.get();
}
