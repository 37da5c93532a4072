#pragma once

#include <QObject>
#include <QString>

// One action offered with a notification; made by VNotification::addAction and owned by it.
class VNotificationAction : public QObject
{
    Q_OBJECT
public:
    ~VNotificationAction() override;

    QString label() const { return m_label; }
    // The key under which the action travels to the notification server.
    QString id() const { return m_id; }

Q_SIGNALS:
    // The user picked the action.
    void activated();

private:
    friend class VNotification;
    VNotificationAction(const QString &id, const QString &label, QObject *parent);

    QString m_id;
    QString m_label;
};
