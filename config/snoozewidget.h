#pragma once

#include "dovra/item.h"

#include <QList>
#include <QWidget>

class QDBusServiceWatcher;
class QFileSystemWatcher;
class QCheckBox;
class QLabel;
class QPoint;
class QPushButton;
class QTimer;
class QTreeWidget;

// The list of snoozed messages as the agent's configuration file records them. It only reads that
// file: wake-ups leave as the wakeUpNow signal, unsnoozes are collected in removedItems.
//
// Once loaded, the list follows the file: the agent announces only the records it forgets, so a
// message snoozed or moved while the list is open shows up when the file changes on disk. A line
// above the list says when the agent is not running or its file is missing, as the list would
// otherwise just stay empty.
class SnoozeWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SnoozeWidget(QWidget *parent = nullptr);
    ~SnoozeWidget() override;

    // Adds a row per valid record not unsnoozed here; rows already shown stay.
    void load();
    // Re-reads the file from disk and shows it afresh, keeping the selection of the rows that are
    // still there.
    void reloadList();
    // The agent says the schedule changed, or the file did. The first word of a burst rebuilds the
    // list at once; the rest of the burst makes one more rebuild when it is over, not one each.
    void requestReload();
    // The check box "Bring a message back when a reply arrives"; a locked setting is shown but
    // cannot be changed.
    bool wakeUpOnReply() const;
    void setWakeUpOnReply(bool wake, bool locked);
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
    void slotFileEvent();
    void slotFollowFile();
    void slotReloadBurstOver();
    void slotAgentOwnerChanged(const QString &service, const QString &oldOwner, const QString &newOwner);

private:
    void startFollowing();
    void updateWatchedPaths();
    void updateStatus();
    void fitColumns();

    QLabel *const m_statusLabel;
    QTreeWidget *const m_treeWidget;
    QPushButton *const m_removeButton;
    QPushButton *const m_wakeUpButton;
    QCheckBox *const m_wakeUpOnReply;
    QList<Dovra::Item::Id> m_removedItems;
    // Counts the rebuilds of the list, so that a handler waiting on a question learns that the rows
    // it took before asking are gone.
    quint64 m_generation = 0;

    QFileSystemWatcher *m_fileWatcher = nullptr;
    // Gathers the events of one burst of writes (a lock file, a temporary file, the rename) into
    // one look at the file.
    QTimer *const m_followTimer;
    // Runs for a while after a rebuild asked for by the agent; words that come meanwhile wait for it.
    QTimer *const m_reloadTimer;
    bool m_reloadAgain = false;
    QDBusServiceWatcher *m_agentWatcher = nullptr;
    // What the file was when the list was last read: device, inode, size and modification time.
    // Other files in the same folder change too, and the list is rebuilt only for this one.
    QByteArray m_fileStamp;
    bool m_agentRunning = false;
};
