/*
 * Claims the notification service name on a bus connection of its own, answers the calls and keeps
 * a record of them. Notify() stores the call first and then answers with an id, with an error or,
 * while replies are held, not until releaseHeldReplies(). The bus slots read the switches that the
 * test sets through the setters. stop() keeps the record; clear() empties it but leaves the id
 * counter alone, so new ids go on counting.
 */
#include "recordingnotificationserver.h"

#include <QAtomicInt>
#include <QDBusConnectionInterface>

namespace {
// Numbers the connection names, because connectToBus() with a name already in use returns the
// existing connection instead of a new one.
QAtomicInt s_instances;
}

RecordingNotificationServer::RecordingNotificationServer(QObject *parent)
    : QObject(parent)
    , m_connectionName(
          QStringLiteral("recording-notification-server-%1").arg(s_instances.fetchAndAddRelaxed(1)))
    , m_connection(QString())
{}

RecordingNotificationServer::~RecordingNotificationServer()
{
    stop();
}

bool RecordingNotificationServer::start()
{
    if (m_running) {
        return true;
    }
    m_connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!m_connection.isConnected()) {
        return false;
    }
    if (!m_connection.registerObject(objectPath(), this, QDBusConnection::ExportScriptableContents)) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        return false;
    }
    if (!m_connection.registerService(serviceName())) {
        m_connection.unregisterObject(objectPath());
        QDBusConnection::disconnectFromBus(m_connectionName);
        return false;
    }
    m_running = true;
    return true;
}

void RecordingNotificationServer::stop()
{
    if (!m_running) {
        return;
    }
    m_running = false;
    // Calls still held are dropped without an answer.
    m_held.clear();
    m_connection.unregisterService(serviceName());
    m_connection.unregisterObject(objectPath());
    // Qt closes a connection only when its last reference is gone, so this one is let go before
    // the disconnect.
    m_connection = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QString RecordingNotificationServer::uniqueName() const
{
    return m_running ? m_connection.baseService() : QString();
}

void RecordingNotificationServer::clear()
{
    m_notifications.clear();
    m_closeRequests.clear();
    m_capabilityRequests = 0;
}

void RecordingNotificationServer::releaseHeldReplies()
{
    // The hold ends before the sending, so calls that come later are answered at once.
    m_hold = false;
    const auto held = m_held;
    m_held.clear();
    for (const auto &entry : held) {
        m_connection.send(entry.first.createReply(entry.second));
    }
}

void RecordingNotificationServer::invokeAction(uint id, const QString &actionKey)
{
    Q_EMIT ActionInvoked(id, actionKey);
}

void RecordingNotificationServer::closeNotification(uint id, uint reason)
{
    Q_EMIT NotificationClosed(id, reason);
}

QStringList RecordingNotificationServer::GetCapabilities()
{
    ++m_capabilityRequests;
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    if (m_bodyMarkup) {
        capabilities << QStringLiteral("body-markup");
    }
    return capabilities;
}

uint RecordingNotificationServer::Notify(const QString &app_name, uint replaces_id, const QString &app_icon,
                                         const QString &summary, const QString &body,
                                         const QStringList &actions, const QVariantMap &hints,
                                         int expire_timeout)
{
    Notification n;
    // A known identifier is replaced in place, as the interface asks.
    bool known = false;
    for (const Notification &previous : std::as_const(m_notifications)) {
        known = known || (replaces_id != 0 && previous.id == replaces_id);
    }
    // With ids 1 and 2 recorded, replacing 2 returns 2 and leaves the counter at 3; replacing an
    // unrecorded 9 returns 3. A replacement is still appended as an entry of its own, so count()
    // grows by one.
    n.id = known ? replaces_id : m_nextId++;
    n.appName = app_name;
    n.replacesId = replaces_id;
    n.appIcon = app_icon;
    n.summary = summary;
    n.body = body;
    n.actions = actions;
    n.hints = hints;
    n.expireTimeout = expire_timeout;
    m_notifications.append(n);
    Q_EMIT notified(n.id);

    // Tested before the hold, so an error goes out at once even while replies are held.
    if (!m_notifyError.isEmpty()) {
        sendErrorReply(m_notifyError, QStringLiteral("Notify refused by the test"));
        return 0;
    }
    if (m_hold) {
        // Keeps QtDBus from sending the 0 below as the reply; the real answer is built later from
        // the stored message and id.
        setDelayedReply(true);
        m_held.append({message(), n.id});
        return 0;
    }
    return n.id;
}

void RecordingNotificationServer::CloseNotification(uint id)
{
    m_closeRequests.append(id);
    Q_EMIT closeRequested(id);
    // The signal goes out for whatever id was passed, recorded or not.
    if (m_answerClose) {
        Q_EMIT NotificationClosed(id, ClosedByCall);
    }
}

QString RecordingNotificationServer::GetServerInformation(QString &vendor, QString &version,
                                                          QString &spec_version)
{
    vendor = QStringLiteral("Vetra");
    version = QStringLiteral("1.0");
    spec_version = QStringLiteral("1.2");
    // The return value becomes the first reply argument, followed by vendor, version and
    // spec_version.
    return QStringLiteral("recording-notification-server");
}
