/*
 * Carries schedule entries over D-Bus and translates their states to and from fixed names. States
 * travel as words, so the numeric values of the enum are no part of the protocol.
 */
#include "snoozeschedule.h"

#include <QDBusMetaType>

namespace {
struct StateName
{
    SnoozeScheduleEntry::State state;
    const char *name;
};

// Both lookups read this table, so a new state needs a row here. A state without one is sent as an
// empty string, and a name not listed is read as Unknown.
constexpr StateName stateNames[] = {
    {SnoozeScheduleEntry::State::Writing, "writing"}, {SnoozeScheduleEntry::State::Snoozing, "snoozing"},
    {SnoozeScheduleEntry::State::Asleep, "asleep"},   {SnoozeScheduleEntry::State::Refused, "refused"},
    {SnoozeScheduleEntry::State::Waking, "waking"},
};
} // namespace

QString SnoozeScheduleEntry::stateName(State state)
{
    for (const StateName &known : stateNames) {
        if (known.state == state) {
            return QString::fromLatin1(known.name);
        }
    }
    return QString();
}

SnoozeScheduleEntry::State SnoozeScheduleEntry::stateFromName(const QString &name)
{
    for (const StateName &known : stateNames) {
        if (name == QLatin1String(known.name)) {
            return known.state;
        }
    }
    return State::Unknown;
}

QDBusArgument &operator<<(QDBusArgument &argument, const SnoozeScheduleEntry &entry)
{
    argument.beginStructure();
    // The order and types here are the wire format and must match operator>> below; the wake-up
    // time goes as seconds since the epoch.
    argument << qlonglong(entry.itemId) << qlonglong(entry.wakeUp.secsSinceEpoch()) << entry.subject
             << entry.from << SnoozeScheduleEntry::stateName(entry.state) << entry.refusal;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SnoozeScheduleEntry &entry)
{
    // Read into locals first, since these three need converting before they fit the entry.
    qlonglong itemId = -1;
    qlonglong seconds = 0;
    QString state;
    argument.beginStructure();
    argument >> itemId >> seconds >> entry.subject >> entry.from >> state >> entry.refusal;
    argument.endStructure();
    entry.itemId = itemId;
    entry.wakeUp = WakeUpTime::fromSecsSinceEpoch(seconds);
    entry.state = SnoozeScheduleEntry::stateFromName(state);
    return argument;
}

void registerSnoozeScheduleTypes()
{
    // Must have run in a process before it sends or reads these types over D-Bus, as Qt finds the
    // two operators through this registration.
    qDBusRegisterMetaType<SnoozeScheduleEntry>();
    qDBusRegisterMetaType<SnoozeSchedule>();
}
