#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QtGlobal>

// The moment a snoozed message comes back, as whole seconds since 1970-01-01 00:00:00 UTC: the
// form it has on the bus, and the one every other form is made from and turned back into. A
// wake-up time has no zone and no part of a second, so two of them are equal exactly when they
// name the same second.
class WakeUpTime
{
public:
    // How a moment between two whole seconds becomes one of them.
    enum class Rounding {
        // The first second not before the moment: a wake-up the user asks for never comes early.
        Up,
        // The second the moment falls in: what the stored forms (the record, the snooze mark) have
        // always kept of a date-time given to them.
        Down,
    };

    // No time at all.
    constexpr WakeUpTime() = default;
    static constexpr WakeUpTime fromSecsSinceEpoch(qint64 seconds) { return WakeUpTime(seconds); }
    // Invalid for an invalid date-time; the date-time's zone only says which instant it names.
    static WakeUpTime fromDateTime(const QDateTime &moment, Rounding rounding = Rounding::Up);
    // The ISO 8601 text of the stored forms. Older files may carry milliseconds or a zone offset;
    // both read as the instant they name, to the second it falls in. Invalid for anything else.
    static WakeUpTime fromText(QStringView text);

    constexpr bool isValid() const { return m_valid; }
    // Whether the stored forms can carry it: their text has a four-digit year, so only the years
    // 1 to 9999 (in UTC) survive a write and a read.
    constexpr bool isStorable() const
    {
        return m_valid && m_seconds >= FirstStorable && m_seconds <= LastStorable;
    }

    // 0 for an invalid time; ask isValid() first.
    constexpr qint64 secsSinceEpoch() const { return m_seconds; }
    // In UTC; invalid for an invalid time, and for one beyond what QDateTime can hold.
    QDateTime toDateTime() const;
    // "2030-02-01T08:00:00Z"; empty when it is not storable, which every reader takes for no time.
    QString toText() const;

    friend constexpr bool operator==(WakeUpTime a, WakeUpTime b)
    {
        return a.m_valid == b.m_valid && a.m_seconds == b.m_seconds;
    }
    friend constexpr bool operator!=(WakeUpTime a, WakeUpTime b) { return !(a == b); }
    // An invalid time comes before every valid one.
    friend constexpr bool operator<(WakeUpTime a, WakeUpTime b)
    {
        return a.m_valid != b.m_valid ? !a.m_valid : a.m_seconds < b.m_seconds;
    }

    // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
    static constexpr qint64 FirstStorable = -62135596800LL;
    static constexpr qint64 LastStorable = 253402300799LL;

private:
    constexpr explicit WakeUpTime(qint64 seconds)
        : m_seconds(seconds)
        , m_valid(true)
    {}

    qint64 m_seconds = 0;
    bool m_valid = false;
};
