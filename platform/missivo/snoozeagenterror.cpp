/*
 * Turns a D-Bus error into a translated clause, without capital or full stop, that callers set
 * into their own sentence. The error's name is checked first, then its type, and the error's own
 * message serves only where neither matches.
 */
#include "snoozeagenterror.h"

#include "missivoi18n.h"

#include <QDBusError>

using MissivoI18n::i18nc;

QString SnoozeAgentError::reason(const QDBusError &error, int timeoutMs)
{
    // A call that may not start a service is told that the name has no owner; Qt has no type for it.
    if (error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        return i18nc("@info reason", "the snooze agent is not running");
    }
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
        return i18nc("@info reason", "the snooze agent is not running");
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        // Rounds up to whole seconds, so a short wait never reads as 0 s: 15000 ms gives 15, 1500
        // ms gives 2.
        return i18nc("@info reason", "the snooze agent did not answer within %1 s")
            .arg(QString::number((timeoutMs + 999) / 1000));
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::InvalidSignature:
        return i18nc("@info reason", "the snooze agent does not understand the request (another program may "
                                     "have taken its name)");
    case QDBusError::AccessDenied:
        return i18nc("@info reason", "the session bus does not let this program talk to the snooze agent");
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
        return i18nc("@info reason", "the session bus is not reachable");
    default:
        // Errors without a case above end here, and their message is passed on untranslated unless
        // it is empty.
        return error.message().isEmpty()
                   ? i18nc("@info reason", "the snooze agent refused the request")
                   : i18nc("@info reason", "the snooze agent answered: %1").arg(error.message());
    }
}
