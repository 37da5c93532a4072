#pragma once

#include "snoozemanager.h"

#include <QList>
#include <QObject>
#include <QSet>

class VJob;

// Compares the schedule with what the store holds of snoozed messages and lets the manager put
// right what differs: the snooze attribute is a second copy of the schedule, so a lost or older
// file, a store that was away or a new "Snoozed" folder can always be caught up with. It costs a
// handful of requests however many messages are snoozed. A request while it runs makes it run once
// more afterwards, from the state of that moment.
class SnoozeReconciler : public QObject
{
    Q_OBJECT
public:
    explicit SnoozeReconciler(SnoozeManager *manager, QObject *parent = nullptr);

    void start();

Q_SIGNALS:
    // After each run; false when the store could not be asked, and nothing was changed.
    void finished(bool compared);

private:
    void fetchIdentity();
    void fetchMarked();
    void markedFetched(VJob *job);
    void fetchLinked();
    void linkedFetched(VJob *job);
    void fetchExisting();
    void existingFetched(VJob *job);
    void fetchHeaders();
    void headersFetched(VJob *job);
    void finish(bool compared);
    bool failed(VJob *job);

    SnoozeManager *m_manager = nullptr;
    bool m_running = false;
    bool m_again = false;
    quint64 m_since = 0;
    qint64 m_collectionId = -1;
    QSet<qint64> m_scheduled;
    StoreSnapshot m_snapshot;
};
