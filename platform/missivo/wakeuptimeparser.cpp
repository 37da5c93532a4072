/*
 * Turns the text a user typed into a wake-up moment, or into an error with a flag telling whether
 * the text was a time at all. parse() tries the preset words first, then the "+2h" form, then a
 * leading ISO date, and last the plain words of TimeWords; the first form that matches decides,
 * and later ones are not tried. Moments from these branches meet at one common check against now.
 * The remaining functions return fixed, translated help texts and share no state with parse().
 */
#include "wakeuptimeparser.h"

#include "missivoi18n.h"
#include "missivotime.h"
#include "snoozepresets.h"
#include "timewords.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>

using MissivoI18n::i18nc;

namespace {
// The invalid QDateTime is what makes isValid() false; understood stays true because the text did
// name a time.
WakeUpTimeParser::Result refused(const QString &error)
{
    return {QDateTime(), error, true};
}

// Differs from refused() in the last field alone: understood is false, so a caller can treat the
// text as a usage error.
WakeUpTimeParser::Result unreadable(const QString &error)
{
    return {QDateTime(), error, false};
}

// An invalid wakeUp from SnoozePresets is the sign that the preset is not on offer at this hour.
WakeUpTimeParser::Result fromPreset(SnoozePresets::Kind kind, const QDateTime &now)
{
    const SnoozePresets::Preset preset = SnoozePresets::preset(kind, now);
    if (preset.wakeUp.isValid()) {
        return {preset.wakeUp, QString(), true};
    }
    // Only "later" is ever withheld: the day is nearly over.
    return refused(i18nc("@info:shell", "it is too late today for \"later\"; try \"tomorrow\" or \"+2h\""));
}

} // namespace

WakeUpTimeParser::Result WakeUpTimeParser::parse(const QString &input, const QDateTime &nowGiven)
{
    const QString text = input.trimmed();
    // Days and times of day in the branches below are meant on the user's clock, so now is brought
    // to local time once, before it is handed on.
    const QDateTime now = nowGiven.toLocalTime();
    if (text.isEmpty()) {
        return unreadable(i18nc("@info:shell", "no wake-up time given"));
    }

    Result result;
    // Anchored at both ends: "+30m" gives "30" and "m", while "+30 m" or "+30M" does not match and
    // goes on to the later branches.
    static const QRegularExpression relativeForm(QStringLiteral("^\\+([0-9]+)([smhd])$"));
    // Anchored at the start only, so text that begins like a date gets an error about dates and
    // never reaches the plain words.
    static const QRegularExpression dateForm(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}"));
    std::optional<SnoozePresets::Kind> kind = SnoozePresets::kindOfWord(text);
    if (!kind) {
        kind = TimeWords::preset(text);
    }
    if (kind) {
        result = fromPreset(*kind, now);
    } else if (const QRegularExpressionMatch match = relativeForm.match(text); match.hasMatch()) {
        bool ok = false;
        const qint64 count = match.captured(1).toLongLong(&ok);
        const QChar unit = match.captured(2).at(0);
        // The pattern allows any number of digits, so the conversion can still overflow qint64. ok
        // is then false and -1 is passed, a count the pattern itself cannot produce.
        result = TimeWords::after(ok ? count : -1,
                                  unit == u's'   ? TimeWords::Unit::Seconds
                                  : unit == u'm' ? TimeWords::Unit::Minutes
                                  : unit == u'h' ? TimeWords::Unit::Hours
                                                 : TimeWords::Unit::Days,
                                  text, now);
    } else if (dateForm.match(text).hasMatch()) {
        // A date alone would mean midnight, which nobody means when putting mail aside.
        if (text.size() == 10) {
            // The text is trimmed, so ten characters are exactly a date such as 2027-01-05.
            return unreadable(
                i18nc("@info:shell", "\"%1\" has no time of day; write it as %1T08:00").arg(text));
        }
        result.wakeUp = QDateTime::fromString(text, Qt::ISODate);
        if (!result.wakeUp.isValid()) {
            // Qt refuses a local time that a clock change skips; say so rather than "unreadable".
            if (QDateTime::fromString(text + QLatin1Char('Z'), Qt::ISODate).isValid()) {
                // With "Z" the same digits are read as UTC, which has no clock changes. If that
                // works, the date and time are well formed and only the local clock lacks them, as
                // with 02:30 when clocks jump from 02:00 to 03:00.
                return refused(
                    i18nc("@info:shell", "%1 does not exist on the local clock (a clock change skips it)")
                        .arg(text));
            }
            return unreadable(i18nc("@info:shell", "cannot read \"%1\" as a date and time").arg(text));
        }
    } else if (const std::optional<Result> words = TimeWords::read(text, now)) {
        result = *words;
    } else {
        return unreadable(i18nc("@info:shell", "cannot read \"%1\" as a wake-up time").arg(text));
    }

    // Errors from the branches above leave here with their own text and understood flag, before
    // the comparison with now could replace them.
    if (!result.isValid()) {
        return result;
    }
    // Equality is refused too. At 09:30:20, a typed 09:30 of the same day is already past.
    if (result.wakeUp <= now) {
        return refused(i18nc("@info:shell", "%1 is in the past")
                           .arg(MissivoTime::shortDateTime(QLocale(), result.wakeUp)));
    }
    return result;
}

// Written by hand, not derived from the patterns in parse(), so a new form has to be added here as
// well. Descriptions start after 36 characters, as in wordForms(), so that the two tables line up.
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

// An entry that fills the left column has its description on the next line, indented by the same
// 36 characters.
QString WakeUpTimeParser::wordForms()
{
    return i18nc(
        "@info:shell the forms of WHEN in words; the English words are understood in every language",
        "  in 2 hours, in 30 minutes         from now; also \"in an hour\"\n"
        "  in 3 days, in 2 weeks, in 1 month\n"
        "                                    that long on, at the same time of day\n"
        "  today 17:00, tomorrow 9am         a day and a time (9am, 3:30pm, 17:00); a day alone is\n"
        "                                    at 08:00: \"day after tomorrow\", \"next week\"\n"
        "  friday, monday 3pm, this friday   the first such day whose time is still ahead\n"
        "  next tuesday 3pm                  that day of next week, the week from the coming Monday\n"
        "  next month                        the 1st of next month, 08:00\n"
        "  5pm, 17:00                        the next time the clock shows it: today or tomorrow\n"
        "  this morning, this afternoon      today 08:00, today 14:00\n"
        "  this evening, tonight             today 19:00\n"
        "  end of day                        17:00, the end of a working day (tomorrow's once it\n"
        "                                    has passed); also \"friday end of day\"\n"
        "  noon, evening                     12:00, 19:00 (the next one)\n");
}

// The words are translated along with the sentence, so a translation has to use words that
// TimeWords reads in that language. "+30m" and the ISO date are matched literally and stay the
// same in any language.
QString WakeUpTimeParser::examples()
{
    return i18nc("@info:shell examples of WHEN, in the user's language",
                 "Examples: \"in 2 hours\", \"tomorrow 9am\", \"next tuesday 3pm\", \"friday 17:00\", "
                 "\"end of day\", +30m, 2027-01-05T09:30");
}
