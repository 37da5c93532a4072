#pragma once

#include "dovra/item.h"
#include "storejob.h"

#include <QDateTime>
#include <QString>

#include <functional>

// Brings one snoozed message back: fetch it with its snooze attribute, unlink it from the
// "Snoozed" folder if there is one, drop the attribute, mark it unread when the settings ask for
// it, write it back without its content, and tell the user. In unsnooze mode the message is
// restored silently: flags untouched, no notification.
//
// Reports exactly once. It deletes itself right after a failure, right after wakeUpDone() in
// unsnooze mode, and otherwise once its notification is closed or its action used. A notification
// that finds no server counts as closed; it is shown when a server appears, and its action still
// shows the message as long as the job's parent lives.
class SnoozeWakeUpJob : public StoreJob
{
    Q_OBJECT
public:
    explicit SnoozeWakeUpJob(const SnoozeInfo &info, QObject *parent = nullptr);
    ~SnoozeWakeUpJob() override;

    // Before start().
    void setUnsnooze(bool unsnooze);
    // Before start(): the number of the record that wakes the message, which the message keeps as a
    // mark (WokenAttribute); -1 for none.
    void setTombstone(int recordNumber, const QDateTime &snoozedAt = {})
    {
        m_tombstone = recordNumber;
        m_tombstoneSnoozedAt = snoozedAt;
    }
    void setMarkTombstone(bool mark) { m_markTombstone = mark; }
    // Before start(): a reply woke the message before its time; its notification offers to put it
    // back until then, which again() does. Kept by the job's owner after the job is gone, for a
    // notification that waits for a server.
    void setSnoozeAgain(const QDateTime &until, std::function<void()> again)
    {
        m_againUntil = until;
        m_again = std::move(again);
    }

    // Before start(): called once the notification has left the agent's hands (a server took it,
    // or it ended unshown), with the job's owner as context: the job may be gone by then.
    void setOnTold(std::function<void()> told) { m_onTold = std::move(told); }

    // May report from inside, for an invalid record: connect the signals first.
    void start() override;

    // After wakeUpDone: the message could not be taken out of "Snoozed" and is still linked there.
    bool unlinkFailed() const { return m_unlinkFailed; }
    // After wakeUpDone: a reminder "if no reply" that a reply had answered, ended quietly.
    bool endedByReply() const { return m_endedByReply; }
    // After wakeUpDone: whether a notification follows (not for an unsnooze, nor for a wake-up
    // that another instance did and told of already).
    bool tellsUser() const { return m_alreadyWoken ? !m_alreadyTold : !m_unsnooze; }

Q_SIGNALS:
    // Emitted before the notification is shown.
    void wakeUpDone();
    void wakeUpFailed(const QString &error);

private:
    void handleRepliesAsked(VJob *job);
    void fetchItem();
    void handleItemFetched(VJob *job);
    void handleItemUnlinked(VJob *job);
    void restoreItem();
    void finishAlreadyWoken();
    void handleItemModified(VJob *job);
    void showNotification();
    void emitDone() override;
    void emitFailed(const QString &error) override;

    Dovra::Item m_item;
    bool m_unsnooze = false;
    int m_tombstone = -1;
    // Woken from the store's mark alone (no record on disk): the mark says so.
    bool m_markTombstone = false;
    QDateTime m_tombstoneSnoozedAt;
    bool m_unlinkFailed = false;
    bool m_endedByReply = false;
    // The message's mark says this record woke it already; told: and the user was told of it.
    bool m_alreadyWoken = false;
    bool m_alreadyTold = false;
    // A reminder if no reply: who the message went to, for its notification.
    QString m_recipients;
    QDateTime m_againUntil;
    std::function<void()> m_again;
    std::function<void()> m_onTold;
};
