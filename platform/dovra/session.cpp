/*
 * Gives each session an id that is fixed at construction: the caller's own or, when that is empty,
 * a generated one, which is also what the process-wide session gets.
 */
#include "session.h"

#include <QCoreApplication>
#include <QRandomGenerator>

namespace Dovra {

namespace {

QByteArray makeSessionId()
{
    const QString program = QCoreApplication::applicationName();
    // Sessions of one process share the first two parts, so only the random number tells them
    // apart.
    return (program.isEmpty() ? QByteArray("dovra") : program.toUtf8()) + '-' +
           QByteArray::number(QCoreApplication::applicationPid()) + '-' +
           QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}

} // namespace

Session::Session(const QByteArray &sessionId, QObject *parent)
    : QObject(parent)
    , m_id(sessionId.isEmpty() ? makeSessionId() : sessionId)
{}

Session::~Session() = default;

QByteArray Session::sessionId() const
{
    return m_id;
}

Session *Session::defaultSession()
{
    // Lives until the process ends; jobs hold guarded pointers, not ownership.
    static Session *session = new Session;
    return session;
}

} // namespace Dovra
