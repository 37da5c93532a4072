#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The moments a message can be put aside until with one word or one menu entry, and when each is
// offered. The mail window's menu and the words of "missivo snooze" ask here, so that they never
// disagree:
//
//   later      today 18:00, or three hours on once 18:00 is less than an hour away; only while
//              that is still today
//   tomorrow   tomorrow 08:00
//   weekend    the coming Saturday 08:00; on a Saturday or Sunday the next weekend's
//   next-week  the coming Monday 08:00 (a week ahead on a Monday)
//
// Times are local wall-clock times; one that a clock change skips becomes the first moment after
// the gap. Pure: "now" is a parameter.
namespace SnoozePresets {

enum class Kind { LaterToday, Tomorrow, Weekend, NextWeek };

struct Preset
{
    Kind kind = Kind::LaterToday;
    // Invalid when the preset is not offered at that moment.
    QDateTime wakeUp;
    // The weekend preset taken on a weekend: the next one, not the one under way.
    bool nextWeekend = false;
};

// Every preset in menu order.
QList<Kind> kinds();

// The word that "missivo snooze" takes for it.
QString word(Kind kind);
std::optional<Kind> kindOfWord(const QString &word);

// The preset as it stands at now, offered or not.
Preset preset(Kind kind, const QDateTime &now);

// The presets a menu offers at now, in menu order: those not offered are left out, and so is one
// that falls on the moment of an earlier one (on a Friday the weekend begins tomorrow morning).
QList<Preset> offered(const QDateTime &now);

} // namespace SnoozePresets
