#pragma once

#include "wakeuptime.h"

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

// One message of the snooze agent's schedule as its interface
// "org.freedesktop.Dovra.SnoozeAgent.Schedule" tells it (D-Bus type "(xxssss)").
struct SnoozeScheduleEntry
{
    // Where the promise of the message stands (see SnoozeManager).
    enum class State {
        // Its record is being written; nothing is asked of the store yet. The agent lists a message
        // only once a record of it is on disk, so none of its entries carries this state today.
        Writing,
        // On disk; the store is being asked to mark and link it.
        Snoozing,
        // On disk and carried by the store: it waits for its time.
        Asleep,
        // On disk, but the store refused to mark it for good; it still comes back at its time.
        Refused,
        // Being brought back (woken, unsnoozed or due).
        Waking,
        // A state this client has no name for: an agent newer than the client.
        Unknown,
    };

    qint64 itemId = -1;
    WakeUpTime wakeUp;
    QString subject;
    QString from;
    State state = State::Unknown;
    // Why the store refuses it, while it is Refused or stuck Waking; empty otherwise.
    QString refusal;

    // The names the states travel by: "writing", "snoozing", "asleep", "refused", "waking".
    static QString stateName(State state);
    static State stateFromName(const QString &name);

    friend bool operator==(const SnoozeScheduleEntry &a, const SnoozeScheduleEntry &b)
    {
        return a.itemId == b.itemId && a.wakeUp == b.wakeUp && a.subject == b.subject && a.from == b.from &&
               a.state == b.state && a.refusal == b.refusal;
    }
    friend bool operator!=(const SnoozeScheduleEntry &a, const SnoozeScheduleEntry &b) { return !(a == b); }
};

// In the order of wake-up, then of item.
using SnoozeSchedule = QList<SnoozeScheduleEntry>;

Q_DECLARE_METATYPE(SnoozeScheduleEntry)

QDBusArgument &operator<<(QDBusArgument &argument, const SnoozeScheduleEntry &entry);
const QDBusArgument &operator>>(const QDBusArgument &argument, SnoozeScheduleEntry &entry);

// Before the first call or reply that carries a schedule, in every process that sends or reads one.
void registerSnoozeScheduleTypes();
