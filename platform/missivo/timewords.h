#pragma once

#include "snoozepresets.h"
#include "wakeuptimeparser.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Wake-up times in plain words, as people write them after "missivo snooze" and in the line of
// the window's "Pick a date and time…" dialog. Reached through WakeUpTimeParser, which also reads
// the exact forms.
//
//   in 2 hours, in 30 minutes, in an hour        real time from the second of now
//   in 3 days, in 2 weeks, in 1 month            the same time of day that many days on
//   today 17:00, tomorrow 9am, day after tomorrow 9:30am
//   monday, friday 17:00, this friday            the first such day whose moment is still ahead
//   next tuesday 3pm                             that day of next week (from the coming Monday)
//   next week, next month                        Monday of next week, the 1st of next month
//   5pm, 17:00                                   the next time the clock shows it
//   this morning/afternoon/evening, tonight      today 08:00/14:00/19:00
//   end of day, noon, evening                    17:00, 12:00, 19:00; alone, the next time it comes
//
// A day without a time of day is at 08:00, as the menu's presets are. English words are always
// understood; the words of the user's language too, from its catalogue (each word list there is
// a translation, so that a language brings its own words and inflections: "nächsten Dienstag
// 15 Uhr", "morgen 9 Uhr", "in 2 Stunden"). Pure apart from the catalogue: "now" is a parameter,
// and the result is not checked against it (WakeUpTimeParser refuses the past).
namespace TimeWords {

enum class Unit { Seconds, Minutes, Hours, Days, Weeks, Months };

// count units after now. Seconds, minutes and hours are real time counted from the second of now;
// days, weeks and months keep the time of day across clock changes. text names the request in
// what is refused (too far ahead, falls into a clock change).
WakeUpTimeParser::Result after(qint64 count, Unit unit, const QString &text, const QDateTime &now);

// The preset that the words name ("later", "next week", in the user's language too).
std::optional<SnoozePresets::Kind> preset(const QString &text);

// Nothing when the text holds no word of a time at all; otherwise the moment, or why the words
// cannot be read (understood false) or taken (understood true).
std::optional<WakeUpTimeParser::Result> read(const QString &text, const QDateTime &now);

} // namespace TimeWords
