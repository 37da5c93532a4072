#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>

// A stand-in for the mail client on the session bus: owns "org.vetra.missivo" and records every
// showMail call made on "/Missivo" (interface "org.vetra.missivo.missivo").
//
//   RecordingMissivo missivo;
//   QVERIFY(missivo.start());
//   ... QTRY_COMPARE(missivo.shownMails(), QList<qint64>{42});
class RecordingMissivo : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vetra.missivo.missivo")
public:
    explicit RecordingMissivo(QObject *parent = nullptr);
    // Another connection than the default session bus, e.g. one served by a helper thread.
    explicit RecordingMissivo(const QDBusConnection &connection, QObject *parent = nullptr);
    ~RecordingMissivo() override;

    static QString serviceName() { return QStringLiteral("org.vetra.missivo"); }
    static QString objectPath() { return QStringLiteral("/Missivo"); }
    static QString interfaceName() { return QStringLiteral("org.vetra.missivo.missivo"); }

    // Before start(): when false only the name is owned and "/Missivo" answers every message,
    // introspection included, with UnknownObject, as a client without that object would. (A
    // QDBusInterface on it still says isValid() as long as the name has an owner; its lastError()
    // tells UnknownObject.)
    void setExportObject(bool exportObject) { m_exportObject = exportObject; }
    // Answer showMail with an error reply (still recorded).
    void setFailShowMail(bool fail) { m_fail = fail; }

    bool start();
    void stop();
    bool isRunning() const { return m_running; }

    QList<qint64> shownMails() const { return m_shown; }
    void clear() { m_shown.clear(); }

public Q_SLOTS:
    Q_SCRIPTABLE void showMail(qint64 itemId);

Q_SIGNALS:
    void showMailCalled(qint64 itemId);

private:
    QDBusConnection m_connection;
    QObject *m_missing = nullptr;
    QList<qint64> m_shown;
    bool m_exportObject = true;
    bool m_fail = false;
    bool m_running = false;
};
