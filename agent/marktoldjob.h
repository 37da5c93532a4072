#pragma once

#include "dovra/item.h"
#include "storejob.h"

#include <QString>

// Notes on the mark of a woken message that its notification was shown: while the record that
// woke it stays in the file (a full disk, another writer holding the file), the next agent would
// otherwise take the wake-up for one that was never told, and tell the user a second time.
//
// The record names the mark: its item, group number and the moment it was snoozed. A mark that
// names another snooze, or one told already, is left as it is. Reports exactly once and deletes
// itself afterwards.
class MarkToldJob : public StoreJob
{
    Q_OBJECT
public:
    explicit MarkToldJob(const SnoozeInfo &woken, QObject *parent = nullptr);
    ~MarkToldJob() override;

    void start() override;

Q_SIGNALS:
    void markDone();
    void markFailed(const QString &error);

private:
    void handleItemFetched(VJob *job);
    void handleItemModified(VJob *job);
    void finish();
    void emitDone() override;
    void emitFailed(const QString &error) override;
};
