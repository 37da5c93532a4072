#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// A stand-in desktop notification server: owns "org.freedesktop.Notifications" on the session bus
// through a connection of its own (so the client's calls really cross the bus) and records every
// Notify call.
//
//   RecordingNotificationServer server;
//   QVERIFY(server.start());
//   ... QTRY_COMPARE(server.count(), 1);
//   server.invokeAction(server.last().id, QStringLiteral("1"));
class RecordingNotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    enum CloseReason : uint { Expired = 1, Dismissed = 2, ClosedByCall = 3, Undefined = 4 };

    struct Notification
    {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions; // key, label, key, label, ...
        QVariantMap hints;
        int expireTimeout = 0;
    };

    explicit RecordingNotificationServer(QObject *parent = nullptr);
    ~RecordingNotificationServer() override;

    static QString serviceName() { return QStringLiteral("org.freedesktop.Notifications"); }
    static QString objectPath() { return QStringLiteral("/org/freedesktop/Notifications"); }

    // Before or while running: whether GetCapabilities lists "body-markup" (default: no).
    void setBodyMarkup(bool announce) { m_bodyMarkup = announce; }
    // When set, Notify answers with this D-Bus error (the call is still recorded).
    void setNotifyError(const QString &errorName) { m_notifyError = errorName; }
    // Whether CloseNotification emits NotificationClosed(id, ClosedByCall), as servers do (default: yes).
    void setAnswerCloseRequests(bool answer) { m_answerClose = answer; }
    // While held, Notify calls are recorded but not answered until releaseHeldReplies().
    void setHoldReplies(bool hold) { m_hold = hold; }
    void releaseHeldReplies();

    bool start();
    void stop();
    bool isRunning() const { return m_running; }
    // The unique bus name of the server's own connection.
    QString uniqueName() const;

    QList<Notification> notifications() const { return m_notifications; }
    int count() const { return int(m_notifications.size()); }
    Notification last() const { return m_notifications.isEmpty() ? Notification() : m_notifications.last(); }
    QList<uint> closeRequests() const { return m_closeRequests; }
    int capabilityRequests() const { return m_capabilityRequests; }
    void clear();

    // As if the user picked an action, or the notification went away.
    void invokeAction(uint id, const QString &actionKey);
    void closeNotification(uint id, uint reason);

Q_SIGNALS:
    // Local signals for tests; not exported.
    void notified(uint id);
    void closeRequested(uint id);

    Q_SCRIPTABLE void NotificationClosed(uint id, uint reason);
    Q_SCRIPTABLE void ActionInvoked(uint id, const QString &action_key);

public Q_SLOTS:
    Q_SCRIPTABLE QStringList GetCapabilities();
    Q_SCRIPTABLE uint Notify(const QString &app_name, uint replaces_id, const QString &app_icon,
                             const QString &summary, const QString &body, const QStringList &actions,
                             const QVariantMap &hints, int expire_timeout);
    Q_SCRIPTABLE void CloseNotification(uint id);
    Q_SCRIPTABLE QString GetServerInformation(QString &vendor, QString &version, QString &spec_version);

private:
    QString m_connectionName;
    QDBusConnection m_connection;
    bool m_running = false;
    bool m_bodyMarkup = false;
    bool m_answerClose = true;
    bool m_hold = false;
    QString m_notifyError;
    uint m_nextId = 1;
    int m_capabilityRequests = 0;
    QList<Notification> m_notifications;
    QList<uint> m_closeRequests;
    QList<QPair<QDBusMessage, uint>> m_held;
};
