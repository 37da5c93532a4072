#include "wakeuptimeparser.h"

#include "missivoi18n.h"
#include "missivotime.h"
#include "snoozepresets.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>

using MissivoI18n::i18nc;

namespace {
WakeUpTimeParser::Result refused(const QString &error)
{
    return {QDateTime(), error, true};
}

WakeUpTimeParser::Result unreadable(const QString &error)
{
    return {QDateTime(), error, false};
}

WakeUpTimeParser::Result fromPreset(SnoozePresets::Kind kind, const QDateTime &now)
{
    const SnoozePresets::Preset preset = SnoozePresets::preset(kind, now);
    if (preset.wakeUp.isValid()) {
        return {preset.wakeUp, QString(), true};
    }
    // Only "later" is ever withheld: the day is nearly over.
    return refused(i18nc("@info:shell", "it is too late today for \"later\"; try \"tomorrow\" or \"+2h\""));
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
        return refused(i18nc("@info:shell", "\"%1\" is too far ahead").arg(match.captured(0)));
    }
    // Counted from the second the command was given, as the user reads it off the clock: "+30m"
    // typed at 10:00:00.4 is 10:30:00, not a second later once rounded to whole seconds.
    const QDateTime from = now.addMSecs(-now.time().msec());
    const QDateTime wakeUp = unit == u'd' ? from.addDays(count) : from.addSecs(count * unitSeconds);
    if (!wakeUp.isValid()) {
        return refused(i18nc("@info:shell", "\"%1\" falls into a clock change; choose another time")
                           .arg(match.captured(0)));
    }
    return {wakeUp, QString(), true};
}
} // namespace

WakeUpTimeParser::Result WakeUpTimeParser::parse(const QString &input, const QDateTime &nowGiven)
{
    const QString text = input.trimmed();
    const QDateTime now = nowGiven.toLocalTime();
    if (text.isEmpty()) {
        return unreadable(i18nc("@info:shell", "no wake-up time given"));
    }

    Result result;
    static const QRegularExpression relativeForm(QStringLiteral("^\\+([0-9]+)([smhd])$"));
    static const QRegularExpression dateForm(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}"));
    if (const std::optional<SnoozePresets::Kind> kind = SnoozePresets::kindOfWord(text)) {
        result = fromPreset(*kind, now);
    } else if (const QRegularExpressionMatch match = relativeForm.match(text); match.hasMatch()) {
        result = relative(match, now);
    } else if (dateForm.match(text).hasMatch()) {
        // A date alone would mean midnight, which nobody means when putting mail aside.
        if (text.size() == 10) {
            return unreadable(
                i18nc("@info:shell", "\"%1\" has no time of day; write it as %1T08:00").arg(text));
        }
        result.wakeUp = QDateTime::fromString(text, Qt::ISODate);
        if (!result.wakeUp.isValid()) {
            // Qt refuses a local time that a clock change skips; say so rather than "unreadable".
            if (QDateTime::fromString(text + QLatin1Char('Z'), Qt::ISODate).isValid()) {
                return refused(
                    i18nc("@info:shell", "%1 does not exist on the local clock (a clock change skips it)")
                        .arg(text));
            }
            return unreadable(i18nc("@info:shell", "cannot read \"%1\" as a date and time").arg(text));
        }
    } else {
        return unreadable(i18nc("@info:shell", "cannot read \"%1\" as a wake-up time").arg(text));
    }

    if (!result.isValid()) {
        return result;
    }
    if (result.wakeUp <= now) {
        return refused(i18nc("@info:shell", "%1 is in the past")
                           .arg(MissivoTime::shortDateTime(QLocale(), result.wakeUp)));
    }
    return result;
}

QString WakeUpTimeParser::forms()
{
    return i18nc(
        "@info:shell the forms of WHEN; keep the words on the left as they are",
        "  YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM]   a date and time, local unless an offset is given\n"
        "  +Ns +Nm +Nh +Nd                   seconds, minutes, hours or days from now\n"
        "  later                             today 18:00, or in 3 hours after 17:00, until late evening\n"
        "  tomorrow                          tomorrow 08:00\n"
        "  weekend                           Saturday 08:00 (on a weekend, the next one)\n"
        "  next-week                         next Monday 08:00\n");
}
