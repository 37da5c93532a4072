#pragma once

#include "framework/vjob.h"

#include <QDBusMessage>
#include <QList>
#include <QPointer>
#include <QVariant>

#include <functional>

namespace Dovra {

class Session;

// Base of the storage jobs: one asynchronous call to the store. A job starts by itself when
// control returns to the event loop; a start() of one's own is harmless. It reports once, and on
// failure error() is non-zero and errorString() says why. Nothing ever blocks on the bus.
class Job : public VJob
{
    Q_OBJECT
public:
    // What a failure means for the caller. Only NoSuchItemError is final: the store is there and
    // an item the request names is gone for good (identifiers are never handed out again), so
    // asking again cannot succeed. The others may pass: ConnectionError when the store is not on
    // the bus, left it, or did not answer in time (the request may or may not have been applied);
    // ServerError when the store refused the request for another reason, an unknown collection, a
    // missing right, a database failure or an injected fault among them; ChangedError when a
    // change checked against what was read found the item changed since (read it again).
    enum Error {
        ConnectionError = UserDefinedError + 1, // the store is not reachable
        ServerError,                            // the store refused the request
        ProtocolError,                          // the store's answer could not be read
        NoSuchItemError,                        // an item the request names does not exist
        ChangedError                            // the item changed since it was read
    };
    Q_ENUM(Error)

    explicit Job(QObject *parent = nullptr);
    ~Job() override;

    // Runs once; later calls do nothing.
    void start() final;

    Session *session() const;
    // Only before the job starts.
    void setSession(Session *session);

    // Only before the job starts. A job of one item (a fetch by identifier, a modify, a link or an
    // unlink) may then travel to the store together with the other such jobs of its kind that
    // start in the same pass of the event loop: one request for all of them, answered with a
    // result per item, so that each job still reports its own outcome (a missing item fails only
    // its own job). A failure of the request as a whole fails each of them. Off by default.
    void setBatched(bool batched);
    bool isBatched() const { return m_batched; }

protected:
    // Sends the request; ends in reply() on success, or in a reported failure.
    virtual void doStart() = 0;
    // By default the answer carries nothing to read and the job succeeds.
    virtual void reply(const QDBusMessage &message);

    void callStore(const QString &method, const QList<QVariant> &arguments);
    QString sessionArgument() const;
    // Calls the store with a watcher owned by context, the reply (or error) handed to done.
    static void sendToStore(QObject *context, const QString &method, const QList<QVariant> &arguments,
                            std::function<void(const QDBusMessage &reply)> done);
    // The code and text of a failed call's error reply.
    static void errorOfReply(const QDBusMessage &reply, int *code, QString *text);
    // The code of an error that the store named, as a batch gives it for one of its items.
    static int errorOfName(const QString &name);

    // Sets the error and reports.
    void fail(int code, const QString &text);
    void succeed();

private:
    friend class RequestBatcher;

    QPointer<Session> m_session;
    bool m_started = false;
    bool m_batched = false;
};

} // namespace Dovra
