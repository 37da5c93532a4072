/*
 * Runs a RecordingMissivo in m_thread and reaches it from outside only through blocking queued
 * calls, so its state is touched by one thread at a time. Those calls would deadlock if made from
 * m_thread itself.
 */
#include "threadedmissivo.h"

#include "recordingmissivo.h"

#include <QAtomicInt>
#include <QDBusConnection>

namespace {
QAtomicInt s_missivoConnections;
} // namespace

// fetchAndAddRelaxed returns the old value, so the first name ends in 0.
ThreadedMissivo::ThreadedMissivo(QObject *parent)
    : QObject(parent)
    , m_connectionName(QStringLiteral("threaded-missivo-%1").arg(s_missivoConnections.fetchAndAddRelaxed(1)))
{}

ThreadedMissivo::~ThreadedMissivo()
{
    stop();
}

bool ThreadedMissivo::start(bool exportObject, bool failShowMail)
{
    if (m_missivo) {
        return false;
    }
    const QDBusConnection connection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!connection.isConnected()) {
        return false;
    }
    m_thread.start();
    m_missivo = new RecordingMissivo(connection);
    // Configured before the move, while this thread still owns the object.
    m_missivo->setExportObject(exportObject);
    m_missivo->setFailShowMail(failShowMail);
    m_missivo->moveToThread(&m_thread);
    bool started = false;
    QMetaObject::invokeMethod(
        m_missivo, [this]() { return m_missivo->start(); }, Qt::BlockingQueuedConnection, &started);
    // Even when this is false m_missivo stays set, so stop() has to run before another start().
    return started;
}

void ThreadedMissivo::stop()
{
    if (!m_missivo) {
        return;
    }
    RecordingMissivo *missivo = m_missivo;
    // Deleted in its own thread, before that thread's event loop quits and the connection goes.
    QMetaObject::invokeMethod(
        missivo, [missivo]() { delete missivo; }, Qt::BlockingQueuedConnection);
    m_missivo = nullptr;
    m_thread.quit();
    m_thread.wait();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QList<qint64> ThreadedMissivo::shownMails() const
{
    QList<qint64> shown;
    if (m_missivo) {
        RecordingMissivo *missivo = m_missivo;
        QMetaObject::invokeMethod(
            missivo, [missivo]() { return missivo->shownMails(); }, Qt::BlockingQueuedConnection, &shown);
    }
    return shown;
}
