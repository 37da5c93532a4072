#pragma once

#include "framework/vsharedconfig.h"

#include <QList>
#include <QObject>

#include <QString>
#include <QtGlobal>
#include <functional>

class SnoozeInfo;

namespace SnoozeAgentUtil {
// The agent's configuration file "lullkeeperrc", one shared object per process.
VSharedConfig::Ptr config();
// Makes the shared object re-read the file, to see what another process wrote.
void reparseConfiguration();

qint64 snoozeCollectionId();
// Saves the settings in every case, also when the key is locked and the value stays; the file is
// written in the background, and done (if given) hears from context's thread whether it was.
void setSnoozeCollectionId(qint64 id, QObject *context = nullptr,
                           std::function<void(bool written)> done = {});

// Record groups are those whose name contains a match of this (unanchored) pattern.
QString snoozeGroupPattern();
// The order of a schedule: the earlier wake-up first; of two equal instants neither.
bool wakeUpLessThan(const SnoozeInfo *left, const SnoozeInfo *right);
// Stores a valid record, giving it the next free number first when it has none yet. Written to
// disk and re-read before it returns. False when nothing was stored: an invalid record, a wake-up
// time the stored form cannot carry, a locked group, or a write that failed (then the file and the
// shared object are left as they were, so no later write carries the change to disk).
bool writeSnoozeInfo(const VSharedConfig::Ptr &config, SnoozeInfo *info);
// The same without writing the file, never handing out a number below lowestNumber (the caller
// knows of numbers in use that the file may not show, a file put back from a backup, say): the
// record is in the shared object's view, pending for the caller's next write. False when nothing
// was changed (an invalid record, a time the stored form cannot carry, a locked group, no number
// left).
bool stageSnoozeInfo(const VSharedConfig::Ptr &config, SnoozeInfo *info, int lowestNumber);
// True when at least one of the numbered groups existed, every one of them is gone and the file was
// written. A locked group stays, and a failed write leaves the file and those groups as they were,
// and every other change pending in the shared object pending still; both give false.
bool removeSnoozeInfos(const VSharedConfig::Ptr &config, const QList<int> &identifiers);
// Every valid record of the file, in the file's order, each numbered after its group. The one
// reader of the schedule: the agent, its page and the tests all see the same records.
QList<SnoozeInfo> readSnoozeInfos(const VSharedConfig::Ptr &config);
// The same from any configuration object, such as a second reader of the file on disk.
QList<SnoozeInfo> readSnoozeInfos(const VConfig &config);
// The group that holds the record of that number.
QString snoozeGroupName(int identifier);

QString snoozeAgentPath();
QString snoozeAgentInterface();
QString snoozeAgentServiceName();
// Fire and forget: one call per identifier, nothing is sent when the agent is not on the bus.
void cancelSnooze(const QList<qint64> &itemIds);
void wakeUpNow(qint64 itemId);
} // namespace SnoozeAgentUtil
