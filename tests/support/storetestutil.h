#pragma once

#include "dovra/item.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QtGlobal>

// Small synchronous views of the store for checks, through the client library; each runs its
// jobs to the end.
namespace StoreTestUtil {
// The item as stored, with its content, every attribute and its links; an invalid item when it
// cannot be read.
Dovra::Item fetchStored(qint64 itemId);
// The wake-up time of the item's snooze attribute; invalid when it carries none.
QDateTime snoozedUntil(qint64 itemId);
bool isLinkedInto(qint64 itemId, qint64 collectionId);
// The identifier of the first collection of a resource below the root, -1 when it has none.
qint64 collectionOf(const QString &resource);
// A plain mail folder below the root; -1 on failure.
qint64 createFolder(const QString &name);
// A new virtual collection below the root that takes and gives back links; -1 on failure.
qint64 createVirtualCollection(const QString &name);
bool link(qint64 collectionId, qint64 itemId);
// Sets the snooze attribute on the stored item.
bool setSnoozeAttribute(qint64 itemId, const QDateTime &wakeUp);
// Replaces the item's flags.
bool setFlags(qint64 itemId, const QSet<QByteArray> &flags);
} // namespace StoreTestUtil
