#include "snoozepresets.h"

#include <algorithm>

namespace {
const QTime morning(8, 0);
const QTime evening(18, 0);
// "Later today" that is due within this is too soon to be worth a menu entry.
constexpr qint64 soonestLaterSecs = 3600;
constexpr qint64 laterStepSecs = 3 * 3600;

// A wall-clock time on a day. Where a clock change skips it, the first valid moment after the gap
// is taken, as an alarm clock would ring.
QDateTime localAt(QDate day, QTime time)
{
    QDateTime result(day, time, Qt::LocalTime);
    for (int minutes = 15; !result.isValid() && minutes <= 180; minutes += 15) {
        result = QDateTime(day, time.addSecs(minutes * 60), Qt::LocalTime);
    }
    return result;
}

bool isWeekend(int weekday)
{
    return weekday == Qt::Saturday || weekday == Qt::Sunday;
}
} // namespace

namespace SnoozePresets {

QList<Kind> kinds()
{
    return {Kind::LaterToday, Kind::Tomorrow, Kind::Weekend, Kind::NextWeek};
}

QString word(Kind kind)
{
    switch (kind) {
    case Kind::LaterToday:
        return QStringLiteral("later");
    case Kind::Tomorrow:
        return QStringLiteral("tomorrow");
    case Kind::Weekend:
        return QStringLiteral("weekend");
    case Kind::NextWeek:
        return QStringLiteral("next-week");
    }
    return QString();
}

std::optional<Kind> kindOfWord(const QString &text)
{
    const QString wanted = text.trimmed().toLower();
    for (Kind kind : kinds()) {
        if (word(kind) == wanted) {
            return kind;
        }
    }
    return std::nullopt;
}

Preset preset(Kind kind, const QDateTime &nowGiven)
{
    const QDateTime now = nowGiven.toLocalTime();
    const QDate today = now.date();
    const int weekday = today.dayOfWeek(); // Monday 1 ... Sunday 7
    Preset result;
    result.kind = kind;
    switch (kind) {
    case Kind::LaterToday: {
        QDateTime later = localAt(today, evening);
        if (now.secsTo(later) < soonestLaterSecs) {
            later = now.addSecs(laterStepSecs);
        }
        // Real seconds, so that a clock change in the evening does not make "later" come at once.
        if (later.date() == today && now.secsTo(later) >= soonestLaterSecs) {
            result.wakeUp = later;
        }
        break;
    }
    case Kind::Tomorrow:
        result.wakeUp = localAt(today.addDays(1), morning);
        break;
    case Kind::Weekend: {
        const int ahead = Qt::Saturday - weekday;
        result.nextWeekend = isWeekend(weekday);
        result.wakeUp = localAt(today.addDays(result.nextWeekend ? ahead + 7 : ahead), morning);
        break;
    }
    case Kind::NextWeek: {
        const int ahead = (Qt::Monday - weekday + 7) % 7;
        result.wakeUp = localAt(today.addDays(ahead == 0 ? 7 : ahead), morning);
        break;
    }
    }
    return result;
}

QList<Preset> offered(const QDateTime &now)
{
    QList<Preset> presets;
    for (Kind kind : kinds()) {
        const Preset candidate = preset(kind, now);
        if (!candidate.wakeUp.isValid()) {
            continue;
        }
        const bool taken = std::any_of(presets.cbegin(), presets.cend(), [&candidate](const Preset &earlier) {
            return earlier.wakeUp == candidate.wakeUp;
        });
        if (!taken) {
            presets.append(candidate);
        }
    }
    return presets;
}

} // namespace SnoozePresets
