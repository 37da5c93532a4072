#pragma once

#include "dovra/attribute.h"

#include <QDateTime>

namespace Letterkit {

// The moment a snoozed message is due to come back. Stored as ISO 8601 in UTC to the second
// ("2026-12-30T04:05:06Z"); an unset or unreadable value is an invalid date-time.
class SnoozeAttribute : public Dovra::Attribute
{
public:
    SnoozeAttribute();
    ~SnoozeAttribute() override;

    QByteArray type() const override;
    SnoozeAttribute *clone() const override;
    QByteArray serialized() const override;
    void deserialize(const QByteArray &data) override;

    QDateTime wakeUpDateTime() const { return m_wakeUp; }
    void setWakeUpDateTime(const QDateTime &dateTime);

    bool operator==(const SnoozeAttribute &other) const { return m_wakeUp == other.m_wakeUp; }

    // Registers the class with Dovra::AttributeFactory, so that fetched attributes of this type
    // are SnoozeAttribute instances.
    static void registerType();

private:
    QDateTime m_wakeUp;
};

} // namespace Letterkit
