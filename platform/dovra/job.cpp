#include "job.h"

#include "dovraprotocol.h"
#include "requestbatcher_p.h"
#include "session.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>

namespace Dovra {

namespace {
// Never on the wire: how sendToStore tells its caller that there is no bus to send on.
constexpr char NoSessionBus[] = "org.freedesktop.Dovra.Client.NoSessionBus";
} // namespace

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

void Job::setBatched(bool batched)
{
    if (m_started || m_batched == batched) {
        return;
    }
    m_batched = batched;
    if (batched) {
        RequestBatcher::instance()->enlist(this);
    }
}

void Job::sendToStore(QObject *context, const QString &method, const QList<QVariant> &arguments,
                      std::function<void(const QDBusMessage &)> done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(QDBusMessage::createError(QLatin1String(NoSessionBus), QString()));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Protocol::ServiceName),
                                                       QLatin1String(Protocol::StorePath),
                                                       QLatin1String(Protocol::StoreInterface), method);
    call.setArguments(arguments);
    // The store does not start on demand, so an absent store is reported at once by the bus.
    call.setAutoStartService(false);
    // Child of the context: a reply that arrives after it is gone is dropped with the watcher.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher *w) {
                         w->deleteLater();
                         done(w->reply());
                     });
}

void Job::errorOfReply(const QDBusMessage &message, int *code, QString *text)
{
    const QString name = message.errorName();
    if (name == QLatin1String(NoSessionBus)) {
        *code = ConnectionError;
        *text = QStringLiteral("The mail store cannot be reached: there is no session bus.");
    } else if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
               name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
               name == QLatin1String("org.freedesktop.DBus.Error.Disconnected")) {
        *code = ConnectionError;
        *text = QStringLiteral("The mail store is not running.");
    } else if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
               name == QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
        // The bus's own text runs to several lines of possible causes; one is enough.
        *code = ConnectionError;
        *text = QStringLiteral("The mail store did not answer in time.");
    } else {
        *code = errorOfName(name);
        *text = message.errorMessage().isEmpty() ? name : message.errorMessage();
    }
}

int Job::errorOfName(const QString &name)
{
    if (name == QLatin1String(Protocol::ErrorNoSuchItem)) {
        return NoSuchItemError;
    }
    return name == QLatin1String(Protocol::ErrorChanged) ? int(ChangedError) : int(ServerError);
}

void Job::callStore(const QString &method, const QList<QVariant> &arguments)
{
    sendToStore(this, method, arguments, [this](const QDBusMessage &message) {
        if (message.type() == QDBusMessage::ErrorMessage) {
            int code = 0;
            QString text;
            errorOfReply(message, &code, &text);
            fail(code, text);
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
