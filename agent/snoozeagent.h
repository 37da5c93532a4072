#pragma once

#include "common/backoff.h"
#include "common/snoozeinfo.h"
#include "dovra/resourcewidgetbase.h"
#include "letterkit/snoozeschedule.h"

#include <QDBusContext>
#include <QDBusError>
#include <QString>
#include <QStringList>

#include <functional>

namespace Dovra {
class Monitor;
}
class SnoozeManager;
class SnoozeReconciler;
class ReplyWatcher;
class QTimer;

// The service object of the lullkeeper process: a resource of the store that presents the
// virtual folder "Snoozed", keeps the schedule in step with the store, and is driven over D-Bus
// at "/SnoozeAgent".
class SnoozeAgent : public Dovra::ResourceWidgetBase, protected QDBusContext
{
    Q_OBJECT
public:
    explicit SnoozeAgent(const QString &id);
    ~SnoozeAgent() override;

    // Over the bus, answered once the setting is on disk (as snoozeItem is once its record is).
    void setEnableAgent(bool enable);
    bool enabledAgent() const;
    QString printDebugInfo() const;

    // For tests.
    SnoozeManager *snoozeManager() const { return m_manager; }

Q_SIGNALS:
    void needUpdateConfigDialogBox();
    // The schedule changed: at most once per pass of the event loop, and only when what
    // schedule() returns is no longer what it returned when this was emitted last.
    void scheduleChanged();

public Q_SLOTS:
    // What the interface "org.freedesktop.Dovra.SnoozeAgent.Schedule" answers.
    SnoozeSchedule schedule() const;
    void reload();
    // Over the bus, answered once the record is on disk (as setEnableAgent is once its setting is);
    // an error reply only where "done" would be untrue. Item -1 is answered, recorded nowhere.
    void snoozeItem(qint64 itemId, qint64 wakeUpDateTime, const QString &subject, const QString &from);
    // The same with what a reply does to it ("ifNoReply", "keepOnReply"); an unknown mode, or two
    // that contradict each other, is refused before anything is recorded.
    void snoozeItemWithModes(qint64 itemId, qint64 wakeUpDateTime, const QString &subject,
                             const QString &from, const QStringList &modes);
    void cancelSnooze(qint64 itemId);
    void wakeUpNow(qint64 itemId);

protected:
    void doSetOnline(bool online) override;
    void retrieveCollectionTree() override;
    void retrieveCollectionItems(const Dovra::Collection &collection) override;
    bool retrieveItems(const Dovra::Item::List &items, const QSet<QByteArray> &parts) override;

private:
    void delayedInit();
    void refuse(QDBusError::ErrorType type, const QString &text);
    void snooze(qint64 itemId, qint64 wakeUpDateTime, const QString &subject, const QString &from,
                SnoozeInfo::Mode mode);
    void handleItemsRemoved(const Dovra::Item::List &items);
    void handleItemsMoved(const Dovra::Item::List &items);
    void handleCollectionTreeSynchronized();
    // Compares the schedule with the store, when there is a schedule to compare.
    void reconcile();
    void storeAppeared();
    void treeSyncFailed();
    void saveCollectionId(qint64 id);
    // Online and enabled: the schedule wakes messages and asks the store.
    bool isActive() const;
    // Tells a bus caller that a wake-up or unsnooze cannot be done while offline or disabled.
    // The answer to the call being handled, given once the schedule has it; empty off the bus.
    std::function<void(bool kept)> delayedAnswer(const QString &failure);
    bool refusedWhilePaused(qint64 itemId, bool unsnooze);
    void learnStoreIdentity();
    void askStoreIdentity();
    void tellRefusal(const SnoozeInfo &info, const QString &reason, bool wakeUp);
    void tellSnoozeAgainRefused(const SnoozeInfo &info, bool timePassed);
    void announceSchedule();

    SnoozeManager *m_manager = nullptr;
    Dovra::Monitor *m_monitor = nullptr;
    bool m_started = false;
    SnoozeReconciler *m_reconciler = nullptr;
    ReplyWatcher *m_replyWatcher = nullptr;
    QTimer *m_treeRetry = nullptr;
    Backoff m_treeBackoff;
    QTimer *m_identityRetry = nullptr;
    Backoff m_identityBackoff{1000, 60000};
    quint64 m_identityAsks = 0;
    Backoff m_collectionIdBackoff;
    bool m_collectionIdUnsaved = false;
    QTimer *m_scheduleAnnouncement = nullptr;
};
