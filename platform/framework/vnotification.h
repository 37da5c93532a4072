#pragma once

#include "vnotificationaction.h"

#include <QFlags>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>

class QDBusPendingCall;
class QDBusPendingCallWatcher;
class QTimer;

// A desktop notification shown through the session bus's notification server
// (org.freedesktop.Notifications). Everything is asynchronous: sendEvent() returns at once.
//
// The component declares its events in "vnotifications/<component>.notifyrc" under the generic data
// folders (XDG_DATA_DIRS), installed to ${datadir}/vnotifications/:
//
//   [Global]
//   Name=Snooze Agent            display name, sent as the application name
//   IconName=missivo             icon used when the notification sets none
//   DesktopEntry=org.vetra.x     optional, sent as the "desktop-entry" hint
//   [Event/snoozemessagewokeup]
//   Name=Snoozed message is back used as the title when none is set
//   Comment=...                  what the event is, for settings pages
//   IconName=...                 optional, overrides the global icon
//   Urgency=Low|Normal|Critical  optional, sent as the "urgency" hint
//
// Keys may carry a language, as in "Name[de]=". An event that is not declared is still shown, with a
// warning.
//
// closed() is emitted exactly once: when the notification expires, is dismissed, is closed, has an
// action used, or cannot be shown at all (no server, failed call). The object then deletes itself,
// unless it waits for a server (setWaitsForServer()).
class VNotification : public QObject
{
    Q_OBJECT
public:
    enum NotificationFlag {
        CloseOnTimeout = 0x00, // the server's default timeout
        Persistent = 0x02,     // stays until the user closes it
    };
    Q_DECLARE_FLAGS(NotificationFlags, NotificationFlag)
    Q_FLAG(NotificationFlags)

    explicit VNotification(const QString &eventId, NotificationFlags flags = NotificationFlags(),
                           QObject *parent = nullptr);
    // The same, for callers that spell the flags as a number (0 is CloseOnTimeout).
    VNotification(const QString &eventId, int flags, QObject *parent = nullptr);
    // Deleting a notification that is still shown withdraws it from the server; closed() is not emitted.
    ~VNotification() override;

    QString eventId() const { return m_eventId; }
    NotificationFlags flags() const { return m_flags; }
    void setFlags(NotificationFlags flags) { m_flags = flags; }

    // Defaults to the application name.
    QString componentName() const;
    void setComponentName(const QString &componentName) { m_componentName = componentName; }
    QString iconName() const { return m_iconName; }
    void setIconName(const QString &iconName) { m_iconName = iconName; }
    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    QString text() const { return m_text; }
    void setText(const QString &text) { m_text = text; }

    // Extra hints sent with the notification, beside those made here.
    QVariantMap hints() const { return m_hints; }
    void setHint(const QString &key, const QVariant &value);

    // The action belongs to the notification. Actions added after sendEvent() appear on the next one.
    VNotificationAction *addAction(const QString &label);
    QList<VNotificationAction *> actions() const { return m_actions; }

    // Before sendEvent(). A notification that finds nobody to show it (no server owns
    // org.freedesktop.Notifications and none can be started) is closed at once as usual, so that
    // nothing is held up waiting for it, but it is not lost: it lives on by itself and is sent to
    // the first server that registers within serverWaitLimit(), once. Its actions still report
    // through activated() when used there, after closed(): connect them to an object that is
    // still there then. It deletes itself once that late notification is closed, or, with a
    // warning, when no server came in time. Off by default.
    void setWaitsForServer(bool wait) { m_waitsForServer = wait; }
    bool waitsForServer() const { return m_waitsForServer; }
    // True from the closed() of a notification that waits for a server until it ends; it may be
    // shown still.
    bool isWaitingForServer() const { return m_late && m_state != State::Closed; }
    // How long such a notification waits for a server: ten minutes, or the milliseconds given in
    // VFRAMEWORK_NOTIFICATION_WAIT_MS.
    static std::chrono::milliseconds serverWaitLimit();

    // Asks the notification server what it can show, ahead of a notification about to come, so that
    // the notification need not wait for the answer behind whatever else the process does
    // meanwhile. Does nothing when that is known or being asked already.
    static void prepareServer();

    // The server's identifier of the notification; 0 until the server has answered.
    uint id() const { return m_id; }
    bool isClosed() const { return m_state == State::Closed; }

public Q_SLOTS:
    // Shows the notification; once shown, shows it again with the current content in its place.
    void sendEvent();
    void close();

Q_SIGNALS:
    void closed();
    // Once per notification: it has left the sender's hands, taken by a server or ended without
    // being shown (no server came in time, the server refused it, it was closed first). Until
    // then, a sender that ends leaves it unsent.
    void settled();

private:
    friend class VNotificationDispatcher;
    // Waiting: closed() emitted because no server was there; sent again once one registers.
    enum class State { Idle, Sending, Waiting, Shown, Closed };

    void send();
    // knownServer: the unique name whose remembered capabilities were used; empty when they were
    // just asked for, and the call goes to whoever owns the name.
    void sendNotify(bool bodyMarkup, const QString &knownServer);
    void capabilitiesReceived(const QDBusPendingCall &call);
    void notifyReplied(QDBusPendingCallWatcher *watcher, const QString &knownServer);
    void serverClosed(uint reason);
    void actionInvoked(const QString &key);
    void serverGone();
    void waitForServer();
    void serverAppeared();
    void giveUp();
    void finish();
    void withdraw();
    void settle();

    QString m_eventId;
    NotificationFlags m_flags;
    QString m_componentName;
    QString m_iconName;
    QString m_title;
    QString m_text;
    QVariantMap m_hints;
    QList<VNotificationAction *> m_actions;

    State m_state = State::Idle;
    uint m_id = 0;
    QString m_server; // unique bus name of the server that shows it
    bool m_pendingCall = false;
    bool m_resendWanted = false;
    bool m_waitsForServer = false;
    // closed() was emitted for want of a server, and the notification lives on to be sent late.
    bool m_late = false;
    bool m_settled = false;
    // Known to the dispatcher, which frees it should the application end first.
    bool m_sent = false;
    QTimer *m_waitTimer = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(VNotification::NotificationFlags)
