/*
 * Puts an object on the session bus whose every incoming message lands in handleMessage(), which
 * logs it and then picks an answer. The constructor loads the interface text, start() claims the
 * bus name and may move the object to m_thread, and stop() undoes both. The call log, the held
 * messages and the pending error are shared between the serving thread and the test, so m_lock
 * guards them; the responder is read without the lock, which is why it has to be in place before
 * start().
 */
#include "recordingsnoozeagent.h"

#include "letterkit/snoozeagentaddress.h"

#include <QFile>
#include <QMutexLocker>
#include <QtDebug>

#include <atomic>
#include <utility>

namespace {
QString nextConnectionName()
{
    // Qt looks connections up by name, so two agents in one process need different ones; the first
    // gets "recording-snooze-agent-1".
    static std::atomic<int> count{0};
    return QStringLiteral("recording-snooze-agent-%1").arg(++count);
}

bool isIntrospection(const QString &interface, const QString &member)
{
    // Either match is enough, because a D-Bus method call may leave its interface out and then
    // only the member tells.
    return interface == QLatin1String("org.freedesktop.DBus.Introspectable") ||
           member == QLatin1String("Introspect");
}
} // namespace

RecordingSnoozeAgent::RecordingSnoozeAgent(Thread thread, Replies replies)
    : m_threading(thread)
    , m_replies(replies)
    , m_connectionName(nextConnectionName())
    , m_introspection(interfaceDescription())
{}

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
    QString description;
    for (const char *path : {LULL_SNOOZE_AGENT_XML, LULL_SNOOZE_SCHEDULE_XML}) {
        QFile file(QString::fromUtf8(path));
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning() << "Cannot read the agent's interface description" << file.fileName()
                       << file.errorString();
            return {};
        }
        const QString text = QString::fromUtf8(file.readAll());
        // Cuts from the first opening tag to the end of the last closing one, so several
        // interfaces in a file all survive. With <node><interface name="a"></interface></node>,
        // begin is 6, end is 26 and the 12 characters of the closing tag make mid() take 32.
        const qsizetype begin = text.indexOf(QLatin1String("<interface"));
        const QLatin1String close("</interface>");
        const qsizetype end = text.lastIndexOf(close);
        if (begin < 0 || end < begin) {
            qWarning() << "No interface in" << file.fileName();
            return {};
        }
        description += text.mid(begin, end + close.size() - begin) + QLatin1Char('\n');
    }
    return description;
}

bool RecordingSnoozeAgent::start(const std::function<bool(QDBusConnection &)> &beforeName)
{
    // An unreadable description left m_introspection empty at construction, so such an agent never
    // starts.
    if (m_started || m_introspection.isEmpty()) {
        return false;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        return false;
    }
    if (m_threading == Thread::Own) {
        m_thread.start();
        moveToThread(&m_thread);
    }
    // Set before the registrations because stop() returns at once while it is false, and the
    // failure branch below relies on stop() to undo a partial start.
    m_started = true;
    // The short-circuit order matters: object first, then the caller's extra objects, the service
    // name last. A client that sees the name therefore finds everything behind it.
    if (!bus.registerVirtualObject(SnoozeAgentAddress::objectPath(), this) ||
        (beforeName && !beforeName(bus)) || !bus.registerService(SnoozeAgentAddress::serviceName())) {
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
        // Back to the thread that made it, so that it is deleted there.
        QThread *home = QThread::currentThread();
        // An object can only be pushed to another thread from the one it lives in, so the move
        // runs in m_thread while that event loop still turns. The call blocks, so stop() must not
        // be called from m_thread itself.
        QMetaObject::invokeMethod(
            this, [this, home] { moveToThread(home); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
}

// Both strings change under one lock, so the handler can't pair a new name with an old message. An
// empty errorName cancels a pending error.
void RecordingSnoozeAgent::failNext(const QString &errorName, const QString &message)
{
    QMutexLocker locker(&m_lock);
    m_failName = errorName;
    m_failMessage = message;
}

QDBusConnection RecordingSnoozeAgent::connection() const
{
    return QDBusConnection(m_connectionName);
}

QString RecordingSnoozeAgent::connectionName() const
{
    return m_connectionName;
}

bool RecordingSnoozeAgent::emitSignal(const QString &name, const QString &interface) const
{
    return connection().send(QDBusMessage::createSignal(
        SnoozeAgentAddress::objectPath(),
        interface.isEmpty() ? SnoozeAgentAddress::interfaceName() : interface, name));
}

QString RecordingSnoozeAgent::barrierMember()
{
    return QStringLiteral("testBarrier");
}

bool RecordingSnoozeAgent::barrier()
{
    // Goes out on the default session connection, not the agent's own, and blocks for the reply,
    // so the agent must not be served by the calling thread. An error or a timeout gives false.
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
        // Recording comes before any answer, so a client that has its reply can count on the call
        // being in the log. The lock is dropped again before replies and the responder, which may
        // thus read calls() without deadlock.
        QMutexLocker locker(&m_lock);
        m_calls.append(call);
    }
    if (isIntrospection(call.interface, call.member)) {
        connection.send(message.createReply(
            QVariant(QString(QStringLiteral("<node>") + m_introspection + QStringLiteral("</node>")))));
        return true;
    }
    if (call.member == barrierMember()) {
        QList<QDBusMessage> held;
        {
            QMutexLocker locker(&m_lock);
            // Takes the whole list in one step and answers outside the lock, in arrival order and
            // ahead of the barrier's own reply. Held calls get empty replies; the responder isn't
            // asked about them.
            held = std::exchange(m_held, {});
        }
        for (const QDBusMessage &waiting : std::as_const(held)) {
            connection.send(waiting.createReply());
        }
        connection.send(message.createReply());
        return true;
    }
    QString failName;
    QString failMessage;
    {
        QMutexLocker locker(&m_lock);
        // Reading the error also clears it, so it hits one call. Introspection and barriers have
        // returned above and can't use it up, and in AtBarrier mode the error is sent at once
        // instead of being held.
        failName = std::exchange(m_failName, {});
        failMessage = std::exchange(m_failMessage, {});
    }
    if (!failName.isEmpty()) {
        connection.send(message.createErrorReply(failName, failMessage));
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
    // An empty list is a successful reply without arguments; only nullopt becomes the error.
    const std::optional<QVariantList> answer = m_responder(call);
    connection.send(answer
                        ? message.createReply(*answer)
                        : message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                   QStringLiteral("No such method: %1").arg(call.member)));
    return true;
}

// Expects the caller to hold m_lock and doesn't take it, since the mutex isn't recursive.
QList<RecordingSnoozeAgent::Call> RecordingSnoozeAgent::requests() const
{
    QList<Call> calls;
    for (const Call &call : std::as_const(m_calls)) {
        if (call.member != barrierMember() && !isIntrospection(call.interface, call.member)) {
            calls << call;
        }
    }
    return calls;
}

QList<RecordingSnoozeAgent::Call> RecordingSnoozeAgent::calls() const
{
    QMutexLocker locker(&m_lock);
    return requests();
}

QList<RecordingSnoozeAgent::Call> RecordingSnoozeAgent::allCalls() const
{
    QMutexLocker locker(&m_lock);
    return m_calls;
}

QList<RecordingSnoozeAgent::Call> RecordingSnoozeAgent::takeCalls()
{
    // One lock spans the copy and the clearing, so a message arriving meanwhile is kept for the
    // next call and not lost. Barriers and introspection are dropped from the log too.
    QMutexLocker locker(&m_lock);
    const QList<Call> calls = requests();
    m_calls.clear();
    return calls;
}

void RecordingSnoozeAgent::clear()
{
    QMutexLocker locker(&m_lock);
    m_calls.clear();
}
