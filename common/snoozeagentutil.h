#pragma once

#include "vsharedconfig.h"

#include <QList>
#include <QString>
#include <QtGlobal>

class SnoozeInfo;

namespace SnoozeAgentUtil {
// The agent's configuration file "lullkeeperrc", one shared object per process.
VSharedConfig::Ptr config();
// Makes the shared object re-read the file, to see what another process wrote.
void reparseConfiguration();

qint64 snoozeCollectionId();
// Saves the settings in every case, also when the key is locked and the value stays.
void setSnoozeCollectionId(qint64 id);

// Record groups are those whose name contains a match of this (unanchored) pattern.
QString snoozeGroupPattern();
bool wakeUpLessThan(const SnoozeInfo *left, const SnoozeInfo *right);
// Stores a valid record, giving it the next number first when it has none yet. Written to disk
// and re-read before it returns; an invalid record is not written at all.
void writeSnoozeInfo(const VSharedConfig::Ptr &config, SnoozeInfo *info);
// True when at least one of the numbered groups existed; only then is the file written.
bool removeSnoozeInfos(const VSharedConfig::Ptr &config, const QList<int> &identifiers);

QString snoozeAgentPath();
QString snoozeAgentInterface();
QString snoozeAgentServiceName();
// Fire and forget: one call per identifier, nothing is sent when the agent is not on the bus.
void cancelSnooze(const QList<qint64> &itemIds);
void wakeUpNow(qint64 itemId);
} // namespace SnoozeAgentUtil
