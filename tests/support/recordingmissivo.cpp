/*
 * Takes the mail client's bus name and, depending on m_exportObject, either exports its own
 * showMail slot or registers a virtual object that refuses every message. start() puts the object
 * in place before claiming the name, so a client that sees the name appear finds the object there.
 * stop() gives up the name first, then the object, and also runs from the destructor.
 */
#include "recordingmissivo.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

namespace {

// Stands where the mail client's object would be and refuses everything, introspection too,
// which QtDBus would otherwise answer itself for an empty path.
class MissingObject : public QDBusVirtualObject
{
public:
    using QDBusVirtualObject::QDBusVirtualObject;
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                                 QStringLiteral("No such object path '/Missivo'")));
        // Marks the message as handled, so QtDBus sends no reply of its own.
        return true;
    }
};

} // namespace

RecordingMissivo::RecordingMissivo(QObject *parent)
    : RecordingMissivo(QDBusConnection::sessionBus(), parent)
{}

RecordingMissivo::RecordingMissivo(const QDBusConnection &connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
{}

RecordingMissivo::~RecordingMissivo()
{
    stop();
}

bool RecordingMissivo::start()
{
    if (m_running)
        return true;
    if (m_exportObject) {
        if (!m_connection.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots))
            return false;
    } else {
        // A start() that failed may have left one behind, as stop() returns early when not
        // running.
        delete m_missing;
        auto *missing = new MissingObject(this);
        m_missing = missing;
        if (!m_connection.registerVirtualObject(objectPath(), missing))
            return false;
    }
    if (!m_connection.registerService(serviceName())) {
        // Frees the path, so start() can be tried again.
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
    m_connection.unregisterObject(objectPath());
    delete m_missing;
    m_missing = nullptr;
    m_running = false;
}

void RecordingMissivo::showMail(qint64 itemId)
{
    m_shown.append(itemId);
    Q_EMIT showMailCalled(itemId);
    // A direct C++ call has no message to answer, so the error reply is limited to calls from the
    // bus.
    if (m_fail && calledFromDBus())
        sendErrorReply(QDBusError::Failed, QStringLiteral("showMail refused by the test"));
}
