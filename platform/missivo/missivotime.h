#pragma once

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QString>

// Times as a mail client shows them: to the minute, in the user's locale.
namespace MissivoTime {
// The locale's short time without seconds (some locales, C among them, write them even there).
inline QString shortTimeFormat(const QLocale &locale)
{
    static const QRegularExpression seconds(QStringLiteral("[:.]ss"));
    return locale.timeFormat(QLocale::ShortFormat).remove(seconds);
}

// The locale's short date with the year in four digits: a year a snooze runs into is better read in
// full than as "27".
inline QString shortDateFormat(const QLocale &locale)
{
    static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
    return locale.dateFormat(QLocale::ShortFormat).replace(shortYear, QStringLiteral("yyyy"));
}

// A moment to the minute, in that short date and time.
inline QString shortDateTime(const QLocale &locale, const QDateTime &moment)
{
    return locale.toString(moment.toLocalTime(),
                           shortDateFormat(locale) + QLatin1Char(' ') + shortTimeFormat(locale));
}

// A moment to the minute with its weekday first, so that "friday" is seen to be the Friday meant.
inline QString weekdayDateTime(const QLocale &locale, const QDateTime &moment)
{
    return locale.toString(moment.toLocalTime(), QStringLiteral("ddd ") + shortDateFormat(locale) +
                                                     QLatin1Char(' ') + shortTimeFormat(locale));
}

inline QString shortTime(const QLocale &locale, const QTime &time)
{
    return locale.toString(time, shortTimeFormat(locale));
}

// Today's moments by the time alone, others by their short date too.
inline QString listText(const QLocale &locale, const QDateTime &moment, const QDateTime &now)
{
    const QDateTime local = moment.toLocalTime();
    const QString time = shortTime(locale, local.time());
    if (local.date() == now.toLocalTime().date()) {
        return time;
    }
    return locale.toString(local.date(), shortDateFormat(locale)) + QLatin1Char(' ') + time;
}
} // namespace MissivoTime
