#pragma once

#include <QTreeWidgetItem>

#include <memory>

class QTreeWidget;
class SnoozeInfo;

// One row of the snoozed-message list; it owns the record it shows.
class SnoozeItem : public QTreeWidgetItem
{
public:
    explicit SnoozeItem(QTreeWidget *parent);
    ~SnoozeItem() override;

    // Takes the record over and destroys the one held before.
    void setInfo(SnoozeInfo *info);
    SnoozeInfo *info() const;

private:
    std::unique_ptr<SnoozeInfo> m_info;
};
