#include "recordingsnoozeagent.h"

#include "snoozeagentaddress.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QMutexLocker>
#include <QtDebug>

#include <atomic>
#include <utility>

namespace {
QString nextConnectionName()
{
    static std::atomic<int> count{0};
    return QStringLiteral("recording-snooze-agent-%1").arg(++count);
}

bool isIntrospection(const QDBusMessage &message)
{
    return message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable") ||
           message.member() == QLatin1String("Introspect");
}
} // namespace

RecordingSnoozeAgent::RecordingSnoozeAgent(Thread thread, Replies replies)
    : m_threading(thread)
    , m_replies(replies)
    , m_connectionName(nextConnectionName())
    , m_introspection(interfaceDescription())
{
}

RecordingSnoozeAgent::~RecordingSnoozeAgent()
{
    stop();
}

void RecordingSnoozeAgent::setResponder(Responder responder)
{
    m_responder = std::move(responder);
}

QString RecordingSnoozeAgent::interfaceDescription()
{
    QFile file(QStringLiteral(LULL_SNOOZE_AGENT_XML));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Cannot read the agent's interface description" << file.fileName() << file.errorString();
        return {};
    }
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype begin = text.indexOf(QLatin1String("<interface"));
    const QLatin1String close("</interface>");
    const qsizetype end = text.lastIndexOf(close);
    if (begin < 0 || end < begin) {
        qWarning() << "No interface in" << file.fileName();
        return {};
    }
    return text.mid(begin, end + close.size() - begin);
}

bool RecordingSnoozeAgent::start()
{
    if (m_started || m_introspection.isEmpty()) {
        return false;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!bus.isConnected()) {
        return false;
    }
    if (m_threading == Thread::Own) {
        m_thread.start();
        moveToThread(&m_thread);
    }
    m_started = true;
    if (!bus.registerVirtualObject(SnoozeAgentAddress::objectPath(), this) ||
        !bus.registerService(SnoozeAgentAddress::serviceName())) {
        stop();
        return false;
    }
    return true;
}

void RecordingSnoozeAgent::stop()
{
    if (!m_started) {
        return;
    }
    m_started = false;
    {
        QDBusConnection bus(m_connectionName);
        bus.unregisterService(SnoozeAgentAddress::serviceName());
        bus.unregisterObject(SnoozeAgentAddress::objectPath());
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    if (m_thread.isRunning()) {
        // Back to the thread that made it, so that it can be deleted there.
        QThread *home = QThread::currentThread();
        QMetaObject::invokeMethod(
            this, [this, home] { moveToThread(home); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
}

QDBusConnection RecordingSnoozeAgent::connection() const
{
    return QDBusConnection(m_connectionName);
}

QString RecordingSnoozeAgent::connectionName() const
{
    return m_connectionName;
}

bool RecordingSnoozeAgent::emitSignal(const QString &name) const
{
    return connection().send(QDBusMessage::createSignal(SnoozeAgentAddress::objectPath(),
                                                        SnoozeAgentAddress::interfaceName(), name));
}

QString RecordingSnoozeAgent::barrierMember()
{
    return QStringLiteral("testBarrier");
}

bool RecordingSnoozeAgent::barrier()
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        SnoozeAgentAddress::serviceName(), SnoozeAgentAddress::objectPath(), QString(), barrierMember()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

QString RecordingSnoozeAgent::introspect(const QString &) const
{
    return m_introspection;
}

bool RecordingSnoozeAgent::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    const Call call{message.path(), message.interface(), message.member(), message.signature(),
                    message.arguments()};
    {
        QMutexLocker locker(&m_lock);
        m_calls.append(call);
    }
    if (isIntrospection(message)) {
        connection.send(message.createReply(
            QVariant(QString(QStringLiteral("<node>") + m_introspection + QStringLiteral("</node>")))));
        return true;
    }
    if (message.member() == barrierMember()) {
        QList<QDBusMessage> held;
        {
            QMutexLocker locker(&m_lock);
            held = std::exchange(m_held, {});
        }
        for (const QDBusMessage &waiting : std::as_const(held)) {
            connection.send(waiting.createReply());
        }
        connection.send(message.createReply());
        return true;
    }
    if (m_replies == Replies::AtBarrier) {
        QMutexLocker locker(&m_lock);
        m_held.append(message);
        return true;
    }
    if (!m_responder) {
        connection.send(message.createReply());
        return true;
    }
    const std::optional<QVariantList> answer = m_responder(call);
    connection.send(answer ? message.createReply(*answer)
                           : message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                      QStringLiteral("No such method: %1").arg(message.member())));
    return true;
}

QList<RecordingSnoozeAgent::Call> RecordingSnoozeAgent::callsBeforeBarrier() const
{
    QList<Call> calls;
    for (const Call &call : std::as_const(m_calls)) {
        if (call.member == barrierMember()) {
            break;
        }
        if (call.interface != QLatin1String("org.freedesktop.DBus.Introspectable") &&
            call.member != QLatin1String("Introspect")) {
            calls << call;
        }
    }
    return calls;
}

QList<RecordingSnoozeAgent::Call> RecordingSnoozeAgent::calls() const
{
    QMutexLocker locker(&m_lock);
    return callsBeforeBarrier();
}

QList<RecordingSnoozeAgent::Call> RecordingSnoozeAgent::allCalls() const
{
    QMutexLocker locker(&m_lock);
    return m_calls;
}

QList<RecordingSnoozeAgent::Call> RecordingSnoozeAgent::takeCalls()
{
    QMutexLocker locker(&m_lock);
    const QList<Call> calls = callsBeforeBarrier();
    m_calls.clear();
    return calls;
}

void RecordingSnoozeAgent::clear()
{
    QMutexLocker locker(&m_lock);
    m_calls.clear();
}
