#include "job.h"

#include "dovraprotocol.h"
#include "session.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>

namespace Dovra {

Job::Job(QObject *parent)
    : VJob(parent)
    , m_session(Session::defaultSession())
{
    // Queued, so the caller can still connect and tune the job before it runs.
    QMetaObject::invokeMethod(this, &Job::start, Qt::QueuedConnection);
}

Job::~Job() = default;

void Job::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    doStart();
}

Session *Job::session() const
{
    return m_session;
}

void Job::setSession(Session *session)
{
    if (!m_started) {
        m_session = session ? session : Session::defaultSession();
    }
}

QString Job::sessionArgument() const
{
    return QString::fromUtf8(m_session ? m_session->sessionId() : Session::defaultSession()->sessionId());
}

void Job::callStore(const QString &method, const QList<QVariant> &arguments)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fail(ConnectionError, QStringLiteral("The mail store cannot be reached: there is no session bus."));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Protocol::ServiceName),
                                                       QLatin1String(Protocol::StorePath),
                                                       QLatin1String(Protocol::StoreInterface), method);
    call.setArguments(arguments);
    // The store does not start on demand, so an absent store is reported at once by the bus.
    call.setAutoStartService(false);
    // Child of the job: a reply that arrives after the job is gone is dropped with the watcher.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage message = w->reply();
        if (message.type() == QDBusMessage::ErrorMessage) {
            const QString name = message.errorName();
            if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
                name == QLatin1String("org.freedesktop.DBus.Error.Disconnected")) {
                fail(ConnectionError, QStringLiteral("The mail store is not running."));
            } else if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
                       name == QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
                // The bus's own text runs to several lines of possible causes; one is enough.
                fail(ConnectionError, QStringLiteral("The mail store did not answer in time."));
            } else if (name == QLatin1String(Protocol::ErrorNoSuchItem)) {
                fail(NoSuchItemError, message.errorMessage().isEmpty() ? name : message.errorMessage());
            } else {
                fail(ServerError, message.errorMessage().isEmpty() ? name : message.errorMessage());
            }
            return;
        }
        reply(message);
    });
}

void Job::reply(const QDBusMessage &)
{
    succeed();
}

void Job::fail(int code, const QString &text)
{
    setError(code);
    setErrorText(text);
    emitResult();
}

void Job::succeed()
{
    emitResult();
}

} // namespace Dovra
