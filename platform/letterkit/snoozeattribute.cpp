#include "snoozeattribute.h"

#include "attributefactory.h"

#include <QTime>

namespace Letterkit {

SnoozeAttribute::SnoozeAttribute() = default;

SnoozeAttribute::~SnoozeAttribute() = default;

QByteArray SnoozeAttribute::type() const
{
    return QByteArrayLiteral("SnoozeAttribute");
}

SnoozeAttribute *SnoozeAttribute::clone() const
{
    return new SnoozeAttribute(*this);
}

void SnoozeAttribute::setWakeUpDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid()) {
        m_wakeUp = QDateTime();
        return;
    }
    // Only whole seconds survive storage; dropping the rest here keeps a stored and a fresh
    // attribute equal.
    QDateTime utc = dateTime.toUTC();
    const QTime t = utc.time();
    utc.setTime(QTime(t.hour(), t.minute(), t.second()));
    m_wakeUp = utc;
}

QByteArray SnoozeAttribute::serialized() const
{
    if (!m_wakeUp.isValid())
        return QByteArray();
    return m_wakeUp.toString(Qt::ISODate).toLatin1();
}

void SnoozeAttribute::deserialize(const QByteArray &data)
{
    const QDateTime parsed = QDateTime::fromString(QString::fromLatin1(data.trimmed()), Qt::ISODate);
    setWakeUpDateTime(parsed);
}

void SnoozeAttribute::registerType()
{
    Dovra::AttributeFactory::self()->registerAttribute(new SnoozeAttribute);
}

} // namespace Letterkit
