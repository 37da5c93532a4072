#pragma once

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
    // When each message of the file was last snoozed, as its records say; invalid when unknown.
    static QHash<qint64, QDateTime> snoozedTimes();

    SnoozeManager *m_manager = nullptr;
    QList<qint64> m_arrived;
    bool m_asking = false;
};
