#pragma once

#include <QDateTime>
#include <QString>

// The wake-up moment as a user types it after "missivo snooze":
//
//   2027-01-05T09:30        ISO 8601, local time unless it carries an offset ("Z", "+01:00")
//   +10s +30m +2h +3d       from the current second; days keep the wall-clock time across
//                           clock changes
//   later, tomorrow, weekend, next-week
//                           the presets of the mail window's menu (snoozepresets.h), by the same
//                           rules: "later" late in the evening is refused, not moved to tomorrow
//   in 2 hours, tomorrow 9am, next tuesday 3pm, friday 17:00, end of day, ...
//                           plain words, in English and in the user's language (timewords.h)
//
// Pure: "now" is a parameter. The texts are in the user's language.
class WakeUpTimeParser
{
public:
    struct Result
    {
        QDateTime wakeUp; // invalid when refused
        QString error;    // why it was refused, for the user
        // False when the text is not a wake-up time at all (a usage error), true when it is one
        // that cannot be taken now (in the past, too far ahead, "later" at night).
        bool understood = true;
        bool isValid() const { return wakeUp.isValid(); }
    };

    // A moment that is not after "now" is refused as well.
    static Result parse(const QString &text, const QDateTime &now);

    // The accepted forms, one per line, for usage texts: the exact ones and the presets, then
    // those in words.
    static QString forms();
    static QString wordForms();
    // One line of examples, for a time that cannot be read.
    static QString examples();
};
