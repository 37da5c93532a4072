/*
 * Rows join the tree without a record; once setInfo supplies one, sorting by the wake-up column
 * compares its time.
 */
#include "snoozeitem.h"

#include "common/snoozeinfo.h"

#include <QTreeWidget>

SnoozeItem::SnoozeItem(QTreeWidget *parent)
    : QTreeWidgetItem(parent)
{}

// Defined here because unique_ptr needs the complete SnoozeInfo to delete it.
SnoozeItem::~SnoozeItem() = default;

void SnoozeItem::setInfo(SnoozeInfo *info)
{
    m_info.reset(info);
}

SnoozeInfo *SnoozeItem::info() const
{
    return m_info.get();
}

bool SnoozeItem::operator<(const QTreeWidgetItem &other) const
{
    const QTreeWidget *tree = treeWidget();
    if (tree && tree->sortColumn() == WakeUpColumn) {
        const auto *otherItem = dynamic_cast<const SnoozeItem *>(&other);
        // If either record is missing, or both times are equal, the base class decides.
        if (m_info && otherItem && otherItem->m_info) {
            const QDateTime mine = m_info->wakeUpDateTime();
            const QDateTime theirs = otherItem->m_info->wakeUpDateTime();
            if (mine != theirs) {
                return mine < theirs;
            }
        }
    }
    return QTreeWidgetItem::operator<(other);
}
