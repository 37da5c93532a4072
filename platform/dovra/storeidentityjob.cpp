#include "storeidentityjob.h"

#include <QUuid>

namespace Dovra {

StoreIdentityJob::StoreIdentityJob(QObject *parent)
    : Job(parent)
{}

StoreIdentityJob::~StoreIdentityJob() = default;

QString StoreIdentityJob::identity() const
{
    return m_identity;
}

QString StoreIdentityJob::answeredBy() const
{
    return m_answeredBy;
}

void StoreIdentityJob::doStart()
{
    callStore(QStringLiteral("storeIdentity"), {});
}

void StoreIdentityJob::reply(const QDBusMessage &message)
{
    const QString identity = message.arguments().value(0).toString();
    // Anything but a UUID would be compared as one by the callers, and match nothing or, worse,
    // a garbled answer twice over.
    if (QUuid::fromString(identity).isNull()) {
        fail(ProtocolError, QStringLiteral("The mail store sent an identity that cannot be read."));
        return;
    }
    m_identity = identity;
    m_answeredBy = message.service();
    succeed();
}

} // namespace Dovra
