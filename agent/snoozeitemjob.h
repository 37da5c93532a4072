#pragma once

#include "dovra/item.h"
#include "storejob.h"

#include <QString>

// Puts one message to sleep in the store: fetch it, stamp the snooze attribute with the wake-up
// time, write it back without its content, then link it into the "Snoozed" folder if there is one.
// Reports exactly once and deletes itself afterwards.
class SnoozeItemJob : public StoreJob
{
    Q_OBJECT
public:
    explicit SnoozeItemJob(const SnoozeInfo &info, QObject *parent = nullptr);
    ~SnoozeItemJob() override;

    // May report from inside, for an invalid record: connect the signals first.
    void start() override;

    // After snoozeDone: the message is snoozed but could not be linked into "Snoozed" for now.
    bool linkFailed() const { return m_linkFailed; }

Q_SIGNALS:
    void snoozeDone();
    void snoozeFailed(const QString &error);

private:
    void handleItemFetched(VJob *job);
    void handleItemModified(VJob *job);
    void handleItemLinked(VJob *job);
    void finish();
    void emitDone() override;
    void emitFailed(const QString &error) override;

    Dovra::Item m_item;
    bool m_linkFailed = false;
};
