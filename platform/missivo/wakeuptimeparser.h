#pragma once

#include <QDateTime>
#include <QString>

// The wake-up moment as a user types it after "missivo snooze":
//
//   2027-01-05T09:30        ISO 8601, local time unless it carries an offset ("Z", "+01:00")
//   +10s +30m +2h +3d       from the current second; days keep the wall-clock time across
//                           clock changes
//   later                   today 18:00, or in three hours once 18:00 has passed
//   tomorrow                tomorrow 08:00
//   weekend                 Saturday 08:00: today before 08:00 on a Saturday, else the coming one
//   next-week               the coming Monday 08:00 (a week ahead on a Monday)
//
// Pure: "now" is a parameter, presets are local wall-clock times.
class WakeUpTimeParser
{
public:
    struct Result
    {
        QDateTime wakeUp; // invalid when refused
        QString error;    // why it was refused, for the user
        bool isValid() const { return wakeUp.isValid(); }
    };

    // A moment that is not after "now" is refused as well.
    static Result parse(const QString &text, const QDateTime &now);

    // The accepted forms, one per line, for usage texts.
    static QString forms();
};
