#pragma once

#include "item.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QtGlobal>

class RecordingMissivo;

// Small synchronous views of the store for checks, through the client library.
namespace StoreTestUtil {
// The item as stored, with its content, every attribute and its links; an invalid item when it cannot be
// read.
Dovra::Item fetchStored(qint64 itemId);
// A new virtual collection below the root that takes and gives back links; -1 on failure.
qint64 createVirtualCollection(const QString &name);
bool link(qint64 collectionId, qint64 itemId);
// Sets the snooze attribute on the stored item.
bool setSnoozeAttribute(qint64 itemId, const QDateTime &wakeUp);
// The markAsUnreadOnWakeUp key as a user would set it: in the file, then the settings re-read it.
void setMarkAsUnreadOnWakeUp(bool markAsUnread);
} // namespace StoreTestUtil

// The recording mail client on a connection of its own, served by a thread of its own, so that a
// caller on the main thread that blocks on the bus is still answered.
class ThreadedMissivo : public QObject
{
    Q_OBJECT
public:
    explicit ThreadedMissivo(QObject *parent = nullptr);
    ~ThreadedMissivo() override;

    bool start(bool exportObject = true, bool failShowMail = false);
    void stop();
    QList<qint64> shownMails() const;

private:
    QThread m_thread;
    QString m_connectionName;
    RecordingMissivo *m_missivo = nullptr;
};
