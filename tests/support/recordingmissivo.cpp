#include "recordingmissivo.h"

#include <QDBusConnectionInterface>

RecordingMissivo::RecordingMissivo(QObject *parent)
    : RecordingMissivo(QDBusConnection::sessionBus(), parent)
{
}

RecordingMissivo::RecordingMissivo(const QDBusConnection &connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
{
}

RecordingMissivo::~RecordingMissivo()
{
    stop();
}

bool RecordingMissivo::start()
{
    if (m_running)
        return true;
    if (m_exportObject
        && !m_connection.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots))
        return false;
    if (!m_connection.registerService(serviceName())) {
        if (m_exportObject)
            m_connection.unregisterObject(objectPath());
        return false;
    }
    m_running = true;
    return true;
}

void RecordingMissivo::stop()
{
    if (!m_running)
        return;
    m_connection.unregisterService(serviceName());
    if (m_exportObject)
        m_connection.unregisterObject(objectPath());
    m_running = false;
}

void RecordingMissivo::showMail(qint64 itemId)
{
    m_shown.append(itemId);
    Q_EMIT showMailCalled(itemId);
    if (m_fail && calledFromDBus())
        sendErrorReply(QDBusError::Failed, QStringLiteral("showMail refused by the test"));
}
