#pragma once

#include "item.h"
#include "snoozeinfo.h"

#include <QObject>
#include <QString>

class VJob;

// Puts one message to sleep in the store: fetch it, stamp the snooze attribute with the wake-up
// time, write it back without its content, then link it into the "Snoozed" folder if there is one.
// Reports exactly once and deletes itself afterwards.
class SnoozeItemJob : public QObject
{
    Q_OBJECT
public:
    explicit SnoozeItemJob(const SnoozeInfo &info, QObject *parent = nullptr);
    ~SnoozeItemJob() override;

    // May report from inside, for an invalid record: connect the signals first.
    void start();

    // After a failure: whether it may pass by itself (the store away or refusing for now), so that
    // the same work is worth trying again. False when the message does not exist any more or the
    // record is unusable.
    bool isTransientFailure() const { return m_transient; }
    // After a transient failure: the store answered and refused (rather than being away), which
    // may be for good.
    bool isRefusal() const { return m_refusal; }
    // After snoozeDone: the message is snoozed but could not be linked into "Snoozed" for now.
    bool linkFailed() const { return m_linkFailed; }

Q_SIGNALS:
    void snoozeDone();
    void snoozeFailed(const QString &error);

private:
    void handleItemFetched(VJob *job);
    void handleItemModified(VJob *job);
    void handleItemLinked(VJob *job);
    void reportDone();
    void reportFailure(const QString &error, bool transient = false);
    void reportStoreFailure(VJob *job);

    const SnoozeInfo m_info;
    Dovra::Item m_item;
    bool m_reported = false;
    bool m_transient = false;
    bool m_refusal = false;
    bool m_linkFailed = false;
};
