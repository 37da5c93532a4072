#include "wakeuptimeparser.h"

#include <QRegularExpression>
#include <QTime>

namespace {
const QTime morning(8, 0);
const QTime evening(18, 0);

WakeUpTimeParser::Result refused(const QString &error)
{
    return {QDateTime(), error};
}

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

QDateTime preset(const QString &name, const QDateTime &now)
{
    const QDate today = now.date();
    const int weekday = today.dayOfWeek(); // Monday 1 ... Sunday 7
    if (name == QLatin1String("later")) {
        const QDateTime tonight = localAt(today, evening);
        return now < tonight ? tonight : now.addSecs(3 * 3600);
    }
    if (name == QLatin1String("tomorrow")) {
        return localAt(today.addDays(1), morning);
    }
    if (name == QLatin1String("weekend")) {
        if (weekday == Qt::Saturday && now < localAt(today, morning)) {
            return localAt(today, morning);
        }
        const int ahead = (Qt::Saturday - weekday + 7) % 7;
        return localAt(today.addDays(ahead == 0 ? 7 : ahead), morning);
    }
    if (name == QLatin1String("next-week")) {
        const int ahead = (Qt::Monday - weekday + 7) % 7;
        return localAt(today.addDays(ahead == 0 ? 7 : ahead), morning);
    }
    return QDateTime();
}

WakeUpTimeParser::Result relative(const QRegularExpressionMatch &match, const QDateTime &now)
{
    bool ok = false;
    const qint64 count = match.captured(1).toLongLong(&ok);
    // Ten years is far more than anyone snoozes a message; beyond it the numbers stop being times.
    constexpr qint64 limitSeconds = 10LL * 366 * 24 * 3600;
    const QChar unit = match.captured(2).at(0);
    const qint64 unitSeconds = unit == u's' ? 1 : unit == u'm' ? 60 : unit == u'h' ? 3600 : 86400;
    if (!ok || count > limitSeconds / unitSeconds) {
        return refused(QStringLiteral("\"%1\" is too far ahead").arg(match.captured(0)));
    }
    // Counted from the second the command was given, as the user reads it off the clock: "+30m"
    // typed at 10:00:00.4 is 10:30:00, not a second later once rounded to whole seconds.
    const QDateTime from = now.addMSecs(-now.time().msec());
    const QDateTime wakeUp = unit == u'd' ? from.addDays(count) : from.addSecs(count * unitSeconds);
    if (!wakeUp.isValid()) {
        return refused(
            QStringLiteral("\"%1\" falls into a clock change; choose another time").arg(match.captured(0)));
    }
    return {wakeUp, QString()};
}
} // namespace

WakeUpTimeParser::Result WakeUpTimeParser::parse(const QString &input, const QDateTime &nowGiven)
{
    const QString text = input.trimmed();
    const QDateTime now = nowGiven.toLocalTime();
    if (text.isEmpty()) {
        return refused(QStringLiteral("no wake-up time given"));
    }

    Result result;
    static const QRegularExpression relativeForm(QStringLiteral("^\\+([0-9]+)([smhd])$"));
    static const QRegularExpression dateForm(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}"));
    const QDateTime fromPreset = preset(text.toLower(), now);
    if (fromPreset.isValid()) {
        result.wakeUp = fromPreset;
    } else if (const QRegularExpressionMatch match = relativeForm.match(text); match.hasMatch()) {
        result = relative(match, now);
    } else if (dateForm.match(text).hasMatch()) {
        // A date alone would mean midnight, which nobody means when putting mail aside.
        if (text.size() == 10) {
            return refused(QStringLiteral("\"%1\" has no time of day; write it as %1T08:00").arg(text));
        }
        result.wakeUp = QDateTime::fromString(text, Qt::ISODate);
        if (!result.wakeUp.isValid()) {
            // Qt refuses a local time that a clock change skips; say so rather than "unreadable".
            if (QDateTime::fromString(text + QLatin1Char('Z'), Qt::ISODate).isValid()) {
                return refused(
                    QStringLiteral("%1 does not exist on the local clock (a clock change skips it)")
                        .arg(text));
            }
            return refused(QStringLiteral("cannot read \"%1\" as a date and time").arg(text));
        }
    } else {
        return refused(QStringLiteral("cannot read \"%1\" as a wake-up time").arg(text));
    }

    if (!result.isValid()) {
        return result;
    }
    if (result.wakeUp <= now) {
        return refused(
            QStringLiteral("%1 is in the past").arg(result.wakeUp.toLocalTime().toString(Qt::ISODate)));
    }
    return result;
}

QString WakeUpTimeParser::forms()
{
    return QStringLiteral(
        "  YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM]   a date and time, local unless an offset is given\n"
        "  +Ns +Nm +Nh +Nd                   seconds, minutes, hours or days from now\n"
        "  later                             today 18:00, or in 3 hours after 18:00\n"
        "  tomorrow                          tomorrow 08:00\n"
        "  weekend                           Saturday 08:00\n"
        "  next-week                         next Monday 08:00\n");
}
