#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

// A stand-in for the snooze agent's bus object: owns the agent's name on a connection of its own
// and records every snoozeItem, cancelSnooze and wakeUpNow, answering each at once, or with the
// error it was told to give, as the agent refuses a time it cannot store (InvalidArgs) or a
// record it cannot write (Failed).
//
//   RecordingSnoozeAgent agent;
//   QVERIFY(agent.start());
//   agent.failNext(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("too far"));
//   ... QTRY_COMPARE(agent.calls().size(), 1);
class RecordingSnoozeAgent : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Dovra.SnoozeAgent")
public:
    struct Call
    {
        QString method;
        QVariantList arguments;
    };

    explicit RecordingSnoozeAgent(QObject *parent = nullptr);
    ~RecordingSnoozeAgent() override;

    static QString serviceName();
    static QString objectPath() { return QStringLiteral("/SnoozeAgent"); }

    bool start();
    void stop();

    // The next call (only that one) is answered with this error; it is still recorded.
    void failNext(const QString &errorName, const QString &message);

    QList<Call> calls() const { return m_calls; }
    void clear() { m_calls.clear(); }

public Q_SLOTS:
    Q_SCRIPTABLE void snoozeItem(qlonglong itemId, qlonglong wakeUpDateTime, const QString &subject,
                                 const QString &from);
    Q_SCRIPTABLE void cancelSnooze(qlonglong itemId);
    Q_SCRIPTABLE void wakeUpNow(qlonglong itemId);

Q_SIGNALS:
    void called(const QString &method);

private:
    void record(const QString &method, const QVariantList &arguments);

    QString m_connectionName;
    QList<Call> m_calls;
    QString m_failName;
    QString m_failMessage;
    bool m_running = false;
};
