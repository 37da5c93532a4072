#pragma once

#include "item.h"

#include <QList>
#include <QWidget>

class QPoint;
class QPushButton;
class QTreeWidget;

// The list of snoozed messages as the agent's configuration file records them. It only reads that
// file: wake-ups leave as the wakeUpNow signal, unsnoozes are collected in removedItems.
class SnoozeWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SnoozeWidget(QWidget *parent = nullptr);
    ~SnoozeWidget() override;

    // Adds a row per valid record not unsnoozed here; rows already shown stay.
    void load();
    // Re-reads the file from disk and shows it afresh.
    void reloadList();
    // Unsnoozed item identifiers in the order of removal, for the whole life of the widget.
    QList<Dovra::Item::Id> removedItems() const;

Q_SIGNALS:
    void wakeUpNow(Dovra::Item::Id id);

private Q_SLOTS:
    void updateButtons();
    void slotWakeUpNow();
    void slotUnsnooze();
    void slotShowMessage();
    void slotCustomContextMenuRequested(const QPoint &pos);

private:
    QTreeWidget *const m_treeWidget;
    QPushButton *const m_removeButton;
    QPushButton *const m_wakeUpButton;
    QList<Dovra::Item::Id> m_removedItems;
    // Counts the rebuilds of the list, so that a handler waiting on a question learns that the rows
    // it took before asking are gone.
    quint64 m_generation = 0;
};
