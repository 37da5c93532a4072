/*
 * Answers desktop notification calls on a session-bus connection of its own and remembers what was
 * sent. start() has to succeed before calls can arrive; it exports the object, then claims the
 * name. Notify() gives out an id, records the entry, may start an expiry timer and then emits
 * notified(). The list of open ids ties the rest together: a call or a timer that removes an id
 * from it also emits NotificationClosed.
 */
#include "notificationlog.h"

#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QTimer>

// The object's address makes the connection name unique among live instances, so two servers in
// one process do not share a connection. m_connection needs some value here because
// QDBusConnection has no default constructor; start() sets the real one.
NotificationLog::NotificationLog(QObject *parent)
    : QObject(parent)
    , m_connectionName(QStringLiteral("notification-log-%1").arg(quintptr(this), 0, 16))
    , m_connection(QString())
{}

NotificationLog::~NotificationLog()
{
    // The name goes first, so that new callers are no longer sent here when the object disappears.
    if (m_connection.isConnected()) {
        m_connection.unregisterService(serviceName());
        m_connection.unregisterObject(objectPath());
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
}

bool NotificationLog::start()
{
    // A connection of its own, so that calls from this very process still cross the bus.
    m_connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!m_connection.isConnected()) {
        m_error = QStringLiteral("no session bus: %1").arg(m_connection.lastError().message());
        return false;
    }
    // Exports just the members marked Q_SCRIPTABLE, which keeps notified() off the bus. Done
    // before the name is claimed, so whoever sees the name also finds the object.
    if (!m_connection.registerObject(objectPath(), this, QDBusConnection::ExportScriptableContents)) {
        m_error = QStringLiteral("cannot export %1").arg(objectPath());
        return false;
    }
    // Without queueing, a taken name is reported at once instead of being handed over some time
    // later.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_connection.interface()->registerService(serviceName(), QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
    // An invalid reply means the call to the bus failed; a valid one with another value means the
    // name has an owner.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        m_error = reply.isValid() ? QStringLiteral("another notification server owns %1").arg(serviceName())
                                  : reply.error().message();
        m_connection.unregisterObject(objectPath());
        return false;
    }
    return true;
}

void NotificationLog::clear()
{
    // m_nextId, m_open and m_last are left alone, so numbering goes on and open notifications can
    // still be closed.
    m_entries.clear();
    m_count = 0;
}

void NotificationLog::invokeAction(uint id, const QString &actionKey)
{
    Q_EMIT ActionInvoked(id, actionKey);
}

QStringList NotificationLog::GetCapabilities()
{
    // No "body-markup": bodies are shown as the plain text they are.
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

uint NotificationLog::Notify(const QString &app_name, uint replaces_id, const QString &app_icon,
                             const QString &summary, const QString &body, const QStringList &actions,
                             const QVariantMap &hints, int expire_timeout)
{
    Entry entry;
    entry.receivedMSecs = QDateTime::currentMSecsSinceEpoch();
    // An id is reused only while it is open: replacing 1 returns 1, but once 1 is closed the same
    // call gets a fresh number.
    entry.id = replaces_id != 0 && m_open.contains(replaces_id) ? replaces_id : m_nextId++;
    entry.appName = app_name;
    entry.appIcon = app_icon;
    entry.summary = summary;
    entry.body = body;
    entry.actions = actions;
    entry.hints = hints;
    entry.expireTimeout = expire_timeout;
    if (!m_open.contains(entry.id)) {
        m_open.append(entry.id);
    }
    // Replacements count as well, and so do entries that are not kept.
    ++m_count;
    if (m_keep) {
        m_entries.append(entry);
    }
    // Zero means no timer, a positive value is in milliseconds, and a negative one asks for the
    // default.
    if (expire_timeout != 0) {
        closeLater(entry.id, expire_timeout > 0 ? expire_timeout : m_defaultExpiryMs);
    }
    // Set before the signal, because slots read last() while they handle it.
    m_last = entry;
    Q_EMIT notified(entry.id);
    return entry.id;
}

void NotificationLog::CloseNotification(uint id)
{
    // An id that is unknown or already closed is ignored, without a signal.
    if (m_open.removeOne(id)) {
        Q_EMIT NotificationClosed(id, ClosedByCall);
    }
}

QString NotificationLog::GetServerInformation(QString &vendor, QString &version, QString &spec_version)
{
    // QtDBus sends non-const reference parameters back as further return values, so the caller
    // receives four strings, the returned name first.
    vendor = QStringLiteral("lullkeeper");
    version = QStringLiteral("0.1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("notify-log");
}

void NotificationLog::closeLater(uint id, int ms)
{
    // With this as the context object, the timer does not fire into a destroyed server.
    QTimer::singleShot(ms, this, [this, id]() {
        if (m_open.removeOne(id)) {
            Q_EMIT NotificationClosed(id, Expired);
        }
    });
}
