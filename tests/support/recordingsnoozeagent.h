#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QVariantList>

#include <functional>
#include <optional>

// Stands in for the running snooze agent: owns the agent's service name on a bus connection of its
// own and records every message addressed to its object, in arrival order. Its introspection is
// the agent's own interface descriptions (platform/letterkit/org.freedesktop.Dovra.SnoozeAgent.xml and
// its schedule beside it), so a client's proxy sees what it would see of the real agent.
//
// A client in the test's own thread that builds a proxy waits for the introspection, so the agent
// then answers from a thread of its own (Thread::Own). A client in another process is answered
// from the test's event loop (Thread::Caller), where a responder may keep state of its own.
class RecordingSnoozeAgent : public QDBusVirtualObject
{
public:
    struct Call
    {
        QString path;
        QString interface;
        QString member;
        QString signature;
        QVariantList arguments;
    };
    enum class Thread { Own, Caller };
    enum class Replies {
        AtOnce,
        // Calls are answered only when the barrier arrives after them: a client that waited for
        // its answer would never send the barrier.
        AtBarrier,
    };
    // The reply's arguments, or nothing for an "unknown method" error. Called in the agent's thread.
    using Responder = std::function<std::optional<QVariantList>(const Call &)>;

    explicit RecordingSnoozeAgent(Thread thread = Thread::Own, Replies replies = Replies::AtOnce);
    ~RecordingSnoozeAgent() override;

    // Before start().
    void setResponder(Responder responder);
    // The next call to a method of the agent (only that one) is answered with this error, as the
    // agent refuses a time it cannot store (InvalidArgs) or a record it cannot write (Failed). It
    // is still recorded.
    void failNext(const QString &errorName, const QString &message);

    // Before the agent's name is taken, more objects of the agent can be registered on its
    // connection (its control object, say), so that no client finds the name without them.
    bool start(const std::function<bool(QDBusConnection &)> &beforeName = {});
    void stop();
    // The agent's own connection, for further objects of the agent (such as its control object)
    // and for signals sent as the agent.
    QDBusConnection connection() const;
    QString connectionName() const;
    // On the agent's specified interface unless another is named.
    bool emitSignal(const QString &name, const QString &interface = QString()) const;

    // A call to the agent from the test's session connection, answered once everything that
    // connection sent before it has been recorded: the bus keeps the order of one sender.
    static bool barrier();
    static QString barrierMember();

    // What reached the agent since the last clear, without the barriers and the introspection
    // that a client's proxy asks for.
    QList<Call> calls() const;
    // Every message since the last clear, the introspection and the barriers among them.
    QList<Call> allCalls() const;
    // calls(), then clear().
    QList<Call> takeCalls();
    void clear();

    // The <interface> elements of the agent's interface descriptions; empty when one cannot be read.
    static QString interfaceDescription();

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    QList<Call> requests() const;

    const Thread m_threading;
    const Replies m_replies;
    const QString m_connectionName;
    const QString m_introspection;
    Responder m_responder;
    QThread m_thread;
    bool m_started = false;
    mutable QMutex m_lock;
    QList<Call> m_calls;
    QList<QDBusMessage> m_held;
    QString m_failName;
    QString m_failMessage;
};
