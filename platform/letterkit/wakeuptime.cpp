/*
 * Converts between date-times, ISO text and whole UTC seconds; text is read by way of a date-time,
 * so both share one rounding step.
 */
#include "wakeuptime.h"

WakeUpTime WakeUpTime::fromDateTime(const QDateTime &moment, Rounding rounding)
{
    if (!moment.isValid()) {
        return {};
    }
    const qint64 msecs = moment.toMSecsSinceEpoch();
    // Division truncates towards zero, which is down after 1970 and up before it.
    qint64 seconds = msecs / 1000;
    const qint64 rest = msecs % 1000;
    // 1500 ms gives 1 rest 500, so Up makes it 2; -1500 ms gives -1 rest -500, so Down makes it
    // -2.
    if (rounding == Rounding::Up && rest > 0) {
        ++seconds;
    } else if (rounding == Rounding::Down && rest < 0) {
        --seconds;
    }
    return WakeUpTime(seconds);
}

WakeUpTime WakeUpTime::fromText(QStringView text)
{
    return fromDateTime(QDateTime::fromString(text.toString(), Qt::ISODate), Rounding::Down);
}

QDateTime WakeUpTime::toDateTime() const
{
    if (!m_valid) {
        return {};
    }
    return QDateTime::fromSecsSinceEpoch(m_seconds, Qt::UTC);
}

QString WakeUpTime::toText() const
{
    if (!isStorable()) {
        return QString();
    }
    return toDateTime().toString(Qt::ISODate);
}
