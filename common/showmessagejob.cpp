#include "showmessagejob.h"

#include "framework/vi18n.h"
#include "letterkit/missivoaddress.h"
#include "snoozeagent_debug.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace {
bool isMissingObject(const QDBusError &error)
{
    return error.type() == QDBusError::UnknownObject || error.type() == QDBusError::UnknownInterface;
}

// A client that is already running need not be started: the bus refuses to start a name that no
// activation file provides even while someone owns it, as happens for a client started by hand or
// on a bus that does not know the client's activation file. When the bus cannot say, starting
// is still worth a try.
bool clientIsRunning(QDBusConnectionInterface *daemon)
{
    const QDBusReply<bool> owned = daemon->isServiceRegistered(MissivoAddress::serviceName());
    return owned.isValid() && owned.value();
}
} // namespace

ShowMessageJob::ShowMessageJob(qint64 itemId, QObject *parent)
    : VJob(parent)
    , m_itemId(itemId)
{}

void ShowMessageJob::start()
{
    if (m_itemId < 0) {
        emitResult();
        return;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus (or its daemon interface) the client can be neither reached nor started.
    QDBusConnectionInterface *daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (!daemon || !clientIsRunning(daemon)) {
        const QDBusReply<void> started =
            daemon ? daemon->startService(MissivoAddress::serviceName())
                   : QDBusReply<void>(QDBusError(QDBusError::Disconnected, QStringLiteral("No session bus")));
        if (!started.isValid()) {
            qCDebug(snoozeAgentLog) << "Can not start missivo";
            setError(UserDefinedError);
            setErrorText(vi18nd("lullkeeper", "Unable to start Missivo application.").toString());
            emitResult();
            return;
        }
    }

    // Qt keeps an interface usable when its object cannot be looked up, so the lookup's own error
    // counts too.
    QDBusInterface missivo(MissivoAddress::serviceName(), MissivoAddress::objectPath(),
                           MissivoAddress::interfaceName(), bus);
    if (!missivo.isValid() || isMissingObject(missivo.lastError())) {
        qCWarning(snoozeAgentLog) << "Impossible to access the DBus interface";
        emitResult();
        return;
    }
    // What the client answers does not change what was asked of it. Once a lookup has succeeded,
    // Qt reuses its result in this process, and a missing object only shows in the reply.
    const QDBusMessage reply =
        missivo.call(QDBus::AutoDetect, QStringLiteral("showMail"), QVariant::fromValue<qint64>(m_itemId));
    if (reply.type() == QDBusMessage::ErrorMessage && isMissingObject(QDBusError(reply))) {
        qCWarning(snoozeAgentLog) << "Impossible to access the DBus interface";
    }
    emitResult();
}
