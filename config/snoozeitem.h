#pragma once

#include <QTreeWidgetItem>

#include <memory>

class QTreeWidget;
class SnoozeInfo;

// One row of the snoozed-message list; it owns the record it shows.
class SnoozeItem : public QTreeWidgetItem
{
public:
    enum Column { FromColumn = 0, SubjectColumn = 1, WakeUpColumn = 2 };

    explicit SnoozeItem(QTreeWidget *parent);
    ~SnoozeItem() override;

    // The wake-up column sorts by the time itself: its text, in the locale's short format, does
    // not sort as time does ("15/03/2027" before "30/12/2026"). Other columns sort by their text.
    bool operator<(const QTreeWidgetItem &other) const override;

    // Takes the record over and destroys the one held before.
    void setInfo(SnoozeInfo *info);
    SnoozeInfo *info() const;

private:
    std::unique_ptr<SnoozeInfo> m_info;
};
