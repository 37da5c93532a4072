/*
 * Keeps a queue of armed faults for each operation name. failNext() and delayNext() check their
 * arguments and append to it; take() uses up the front entry one call at a time. Bad arguments are
 * answered with a D-Bus error and arm nothing.
 */
#include "faultinjector.h"

#include "dovra/dovraprotocol.h"

FaultInjector::FaultInjector(QObject *parent)
    : QObject(parent)
{}

FaultInjector::~FaultInjector() = default;

// The names check() accepts; a fault for a name not listed here cannot be armed.
QStringList FaultInjector::operations()
{
    return {QStringLiteral("fetch"),
            QStringLiteral("modify"),
            QStringLiteral("link"),
            QStringLiteral("unlink"),
            QStringLiteral("collection-fetch"),
            QStringLiteral("create"),
            QStringLiteral("delete"),
            QStringLiteral("move"),
            QStringLiteral("attribute-fetch"),
            QStringLiteral("thread-fetch"),
            QStringLiteral("identity")};
}

FaultInjector::Fault FaultInjector::take(const QString &operation)
{
    // Nothing armed, or an unknown name, gives a fault of kind None.
    auto it = m_armed.find(operation);
    if (it == m_armed.end() || it->isEmpty()) {
        return {};
    }
    Armed &front = it->first();
    const Fault fault = front.fault;
    // Entries run in the order they were armed: two failures, then one delay, make the third call
    // late and leave the fourth untouched.
    if (--front.remaining <= 0) {
        it->removeFirst();
    }
    return fault;
}

// On false the error reply has already been sent, so the caller must just return.
bool FaultInjector::check(const QString &operation, int count)
{
    if (!operations().contains(operation)) {
        sendErrorReply(QLatin1String(Dovra::Protocol::ErrorInvalidRequest),
                       QStringLiteral("Unknown operation \"%1\"; known: %2")
                           .arg(operation, operations().join(QLatin1String(", "))));
        return false;
    }
    if (count < 1) {
        sendErrorReply(QLatin1String(Dovra::Protocol::ErrorInvalidRequest),
                       QStringLiteral("The count must be at least 1"));
        return false;
    }
    return true;
}

void FaultInjector::failNext(const QString &operation, int count, const QString &text)
{
    if (!check(operation, count)) {
        return;
    }
    Armed a;
    a.fault.kind = Fault::Fail;
    a.fault.text = text.isEmpty() ? QStringLiteral("Injected failure") : text;
    a.remaining = count;
    m_armed[operation].append(a);
}

void FaultInjector::delayNext(const QString &operation, int count, int ms)
{
    if (!check(operation, count)) {
        return;
    }
    // Zero is allowed and still uses up a call.
    if (ms < 0) {
        sendErrorReply(QLatin1String(Dovra::Protocol::ErrorInvalidRequest),
                       QStringLiteral("The delay cannot be negative"));
        return;
    }
    Armed a;
    a.fault.kind = Fault::Delay;
    a.fault.delayMs = ms;
    a.remaining = count;
    m_armed[operation].append(a);
}

void FaultInjector::reset()
{
    m_armed.clear();
}
