#pragma once

#include "common/snoozeinfo.h"
#include "dovra/item.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

class SnoozeManager;
class VJob;

// Brings a snoozed message back as soon as someone answers it: a message that arrives naming a
// snoozed one in its In-Reply-To or References wakes it at once, through the same wake-up as its
// timer. The store keeps the index by Message-ID, so an arrival costs one small request, however
// many messages are snoozed. Replies that came while the agent or the store was away are caught up
// with by catchUp(); a reply the store had before the message was snoozed never wakes it.
//
// What a reply does follows the message's snooze mode: a plain snooze wakes (when the setting
// "wakeUpOnReply" is on), a reminder "if no reply" ends quietly (whatever the setting), a snooze
// kept on reply stays.
class ReplyWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ReplyWatcher(SnoozeManager *manager, QObject *parent = nullptr);

    // Items the store has just added. Arrivals of one pass of the event loop are asked about
    // together.
    void itemsAdded(const Dovra::Item::List &items);
    // Wakes every scheduled message that has a reply in the store that arrived after it was snoozed.
    // A record that does not know when (an older file, one rebuilt from the store) is left asleep:
    // its replies may all have been read before.
    void catchUp();

    // The setting "wakeUpOnReply", read afresh: the configuration page may have changed it.
    static bool isEnabled();

private:
    void askAboutArrivals();
    // Wakes those of the messages that have a reply that arrived after they were snoozed.
    void askSince(const QList<qint64> &itemIds, const char *why, bool replyJustArrived);
    void wakeRepliedTo(VJob *job, const char *why, const QHash<qint64, QDateTime> &snoozedAsked = {});
    struct Snoozed
    {
        // Invalid when unknown.
        QDateTime at;
        SnoozeInfo::Mode mode = SnoozeInfo::Mode::Default;
    };
    // When and how each message of the file was last snoozed, as its records say.
    static QHash<qint64, Snoozed> snoozedTimes();
    // Whether a reply changes anything for a message snoozed so.
    static bool answerMatters(SnoozeInfo::Mode mode, bool wakeOnReply);
    // Wakes the message or ends its reminder, as its mode says.
    void answered(qint64 itemId, SnoozeInfo::Mode mode, const char *why);

    SnoozeManager *m_manager = nullptr;
    QList<qint64> m_arrived;
    bool m_asking = false;
};
