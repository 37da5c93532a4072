/*
 * Reports a job's result once: the finished flag is set before the signals, so a slot calling
 * emitResult() again has no effect.
 */
#include "vjob.h"

VJob::VJob(QObject *parent)
    : QObject(parent)
{
}

VJob::~VJob() = default;

QString VJob::errorString() const
{
    return m_errorText;
}

void VJob::emitResult()
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    Q_EMIT finished(this);
    Q_EMIT result(this);
    if (m_autoDelete) {
        deleteLater();
    }
}
