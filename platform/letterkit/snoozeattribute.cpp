/*
 * Holds a snoozed message's wake-up time and turns it into stored text and back. Setting, writing
 * and reading all go through WakeUpTime, so the three agree on precision and format.
 */
#include "snoozeattribute.h"

#include "dovra/attributefactory.h"
#include "wakeuptime.h"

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
    // Only whole seconds survive storage; dropping the rest here keeps a stored and a fresh
    // attribute equal.
    m_wakeUp = WakeUpTime::fromDateTime(dateTime, WakeUpTime::Rounding::Down).toDateTime();
}

QByteArray SnoozeAttribute::serialized() const
{
    return WakeUpTime::fromDateTime(m_wakeUp, WakeUpTime::Rounding::Down).toText().toLatin1();
}

void SnoozeAttribute::deserialize(const QByteArray &data)
{
    // Space around the stored text is dropped first, so a trailing line break does not make the
    // time unreadable.
    m_wakeUp = WakeUpTime::fromText(QString::fromLatin1(data.trimmed())).toDateTime();
}

void SnoozeAttribute::registerType()
{
    Dovra::AttributeFactory::self()->registerAttribute(new SnoozeAttribute);
}

} // namespace Letterkit
