#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A desktop notification server that keeps what it is sent: owns "org.freedesktop.Notifications"
// on a session-bus connection of its own and records every Notify call with the moment it came in.
// Used where no real notification server runs (the demo, the benchmarks).
class NotificationLog : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Entry
    {
        uint id = 0;
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions; // key, label, key, label, ...
        QVariantMap hints;
        int expireTimeout = -1;
        qint64 receivedMSecs = 0; // wall clock, milliseconds since the epoch
    };

    enum CloseReason : uint { Expired = 1, Dismissed = 2, ClosedByCall = 3 };

    explicit NotificationLog(QObject *parent = nullptr);
    ~NotificationLog() override;

    static QString serviceName() { return QStringLiteral("org.freedesktop.Notifications"); }
    static QString objectPath() { return QStringLiteral("/org/freedesktop/Notifications"); }

    // False, with errorString(), when there is no bus or the name is taken.
    bool start();
    QString errorString() const { return m_error; }

    // Notifications that ask for the server's default time go away after this (default 10 s).
    void setDefaultExpiry(int ms) { m_defaultExpiryMs = ms; }
    // Whether entries are kept; a long benchmark may only want the signal.
    void setKeepEntries(bool keep) { m_keep = keep; }

    QList<Entry> entries() const { return m_entries; }
    // The latest notification, kept also when entries are not.
    Entry last() const { return m_last; }
    int count() const { return m_count; }
    void clear();

    // As if the user picked an action.
    void invokeAction(uint id, const QString &actionKey);

Q_SIGNALS:
    // Local, not exported: emitted while the Notify call is handled, before it is answered;
    // last() is that notification.
    void notified(uint id);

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
    void closeLater(uint id, int ms);

    QString m_connectionName;
    QDBusConnection m_connection;
    QString m_error;
    QList<Entry> m_entries;
    Entry m_last;
    QList<uint> m_open;
    uint m_nextId = 1;
    int m_count = 0;
    int m_defaultExpiryMs = 10000;
    bool m_keep = true;
};
