#include "recordingsnoozeagent.h"

#include "servermanager.h"

#include <QAtomicInt>
#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace {
QAtomicInt s_connections;
}

RecordingSnoozeAgent::RecordingSnoozeAgent(QObject *parent)
    : QObject(parent)
    , m_connectionName(QStringLiteral("recording-snooze-agent-%1").arg(s_connections.fetchAndAddRelaxed(1)))
{}

RecordingSnoozeAgent::~RecordingSnoozeAgent()
{
    stop();
}

QString RecordingSnoozeAgent::serviceName()
{
    return Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Agent, QStringLiteral("lullkeeper"));
}

bool RecordingSnoozeAgent::start()
{
    if (m_running) {
        return true;
    }
    // A connection of its own, so that a caller on the default connection goes through the bus as
    // it would to the real agent.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!bus.isConnected() ||
        !bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots)) {
        return false;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(serviceName(), QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    m_running = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    if (!m_running) {
        bus.unregisterObject(objectPath());
    }
    return m_running;
}

void RecordingSnoozeAgent::stop()
{
    if (!m_running) {
        return;
    }
    QDBusConnection bus(m_connectionName);
    bus.unregisterService(serviceName());
    bus.unregisterObject(objectPath());
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_running = false;
}

void RecordingSnoozeAgent::failNext(const QString &errorName, const QString &message)
{
    m_failName = errorName;
    m_failMessage = message;
}

void RecordingSnoozeAgent::record(const QString &method, const QVariantList &arguments)
{
    m_calls.append({method, arguments});
    if (!m_failName.isEmpty() && calledFromDBus()) {
        sendErrorReply(m_failName, m_failMessage);
        m_failName.clear();
        m_failMessage.clear();
    }
    Q_EMIT called(method);
}

void RecordingSnoozeAgent::snoozeItem(qlonglong itemId, qlonglong wakeUpDateTime, const QString &subject,
                                      const QString &from)
{
    record(QStringLiteral("snoozeItem"), {itemId, wakeUpDateTime, subject, from});
}

void RecordingSnoozeAgent::cancelSnooze(qlonglong itemId)
{
    record(QStringLiteral("cancelSnooze"), {itemId});
}

void RecordingSnoozeAgent::wakeUpNow(qlonglong itemId)
{
    record(QStringLiteral("wakeUpNow"), {itemId});
}
