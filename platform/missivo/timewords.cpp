/*
 * Turns typed phrases such as "tomorrow 9am" or "in 2 hours" into a local moment, in English and
 * in the user's language. The text passes through splitWords(), tokenOf() and termsOf(), which
 * match it against the vocabulary and yield a list of terms; read() then gathers at most one day
 * and one time of day from them and joins the two. preset() recognises the phrases that stand for
 * a menu entry, and after() does the arithmetic for a count and a unit. No phrase leaves state
 * behind for the next, and the current time is passed in.
 */
#include "timewords.h"

#include "missivoi18n.h"
#include "missivotime.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <limits>

using MissivoI18n::i18nc;

namespace {

// The meaning of a phrase apart from its wording, so that the grammar in read() and preset() does
// not depend on the language. The value named beside some of these travels from Entry through
// Phrase to Term.
enum class Concept {
    Today,
    Tomorrow,
    DayAfterTomorrow,
    This,
    Next,
    Weekday, // value: 1 Monday ... 7 Sunday
    Week,
    Month,
    In,
    One,  // "a", "an": one unit
    Unit, // value: a TimeWords::Unit
    // Dropped in termsOf(), so the grammar does not meet it: "on friday at 5pm" arrives as a
    // weekday and a time.
    Filler,
    HourSuffix, // "15 Uhr": the number before is an hour on the 24-hour clock
    Part,       // value: minutes after midnight
    Tonight,
    // This and Weekend are taken by preset() alone; read() rejects them as words out of place.
    Later,
    Weekend,
};

// The times of the day parts. Evening is after the working day and before the night; the end of
// a working day is 17:00, an hour before the menu's "Later today".
constexpr int Morning = 8 * 60;
constexpr int Noon = 12 * 60;
constexpr int Afternoon = 14 * 60;
constexpr int EndOfDay = 17 * 60;
constexpr int Evening = 19 * 60;
// The time for a day named without one. "next week" is Monday at this time in read() and Monday at
// the preset's morning through preset(), so the two agree only while this equals the morning in
// snoozepresets.cpp.
const QTime dayDefault(8, 0);

// One row of the vocabulary. I18NC_NOOP fills the last two fields, and i18nc() is later asked with
// the same pair, so a changed context or word list no longer finds its translation.
struct Entry
{
    Concept concept;
    // Read according to the concept: a weekday, a unit or minutes after midnight; 0 where the
    // concept needs none.
    int value;
    const char *context;
    const char *words;
};

// Each list is one text of the catalogue, so that a language brings its own words. The English
// words stay understood whatever the language.
const Entry entries[] = {
    {Concept::Today, 0,
     I18NC_NOOP("@info:shell words for today in a wake-up time; lower case, | between words", "today")},
    {Concept::Tomorrow, 0,
     I18NC_NOOP("@info:shell words for tomorrow in a wake-up time; lower case, | between words", "tomorrow")},
    {Concept::DayAfterTomorrow, 0,
     I18NC_NOOP("@info:shell words for the day after tomorrow in a wake-up time; lower case, | between words",
                "day after tomorrow|the day after tomorrow")},
    {Concept::This, 0,
     I18NC_NOOP("@info:shell words before a weekday or a part of the day that mean the coming one, as in "
                "\"this friday\", \"this evening\"; lower case, | between words",
                "this|this coming")},
    {Concept::Next, 0,
     I18NC_NOOP("@info:shell words before a weekday, week or month that mean the one of next week or month, "
                "as in \"next tuesday\", \"next month\"; lower case, | between words",
                "next")},
    {Concept::Weekday, 1,
     I18NC_NOOP("@info:shell words for Monday in a wake-up time; lower case, | between words", "monday|mon")},
    {Concept::Weekday, 2,
     I18NC_NOOP("@info:shell words for Tuesday in a wake-up time; lower case, | between words",
                "tuesday|tue|tues")},
    {Concept::Weekday, 3,
     I18NC_NOOP("@info:shell words for Wednesday in a wake-up time; lower case, | between words",
                "wednesday|wed")},
    {Concept::Weekday, 4,
     I18NC_NOOP("@info:shell words for Thursday in a wake-up time; lower case, | between words",
                "thursday|thu|thur|thurs")},
    {Concept::Weekday, 5,
     I18NC_NOOP("@info:shell words for Friday in a wake-up time; lower case, | between words", "friday|fri")},
    {Concept::Weekday, 6,
     I18NC_NOOP("@info:shell words for Saturday in a wake-up time; lower case, | between words",
                "saturday|sat")},
    {Concept::Weekday, 7,
     I18NC_NOOP("@info:shell words for Sunday in a wake-up time; lower case, | between words", "sunday|sun")},
    {Concept::Week, 0,
     I18NC_NOOP(
         "@info:shell words for the week after \"next\" in a wake-up time; lower case, | between words",
         "week")},
    {Concept::Month, 0,
     I18NC_NOOP(
         "@info:shell words for the month after \"next\" in a wake-up time; lower case, | between words",
         "month")},
    {Concept::In, 0,
     I18NC_NOOP(
         "@info:shell the word before a number and a unit, as in \"in 2 hours\"; lower case, | between "
         "words",
         "in")},
    {Concept::One, 0,
     I18NC_NOOP("@info:shell words for one before a unit, as in \"in an hour\"; lower case, | between words",
                "a|an|one")},
    {Concept::Unit, int(TimeWords::Unit::Minutes),
     I18NC_NOOP(
         "@info:shell words for minutes after a number, as in \"in 30 minutes\"; lower case, | between "
         "words",
         "minute|minutes|min|mins")},
    {Concept::Unit, int(TimeWords::Unit::Hours),
     I18NC_NOOP(
         "@info:shell words for hours after a number, as in \"in 2 hours\"; lower case, | between words",
         "hour|hours|hr|hrs|h")},
    {Concept::Unit, int(TimeWords::Unit::Days),
     I18NC_NOOP("@info:shell words for days after a number, as in \"in 3 days\"; lower case, | between words",
                "day|days")},
    {Concept::Unit, int(TimeWords::Unit::Weeks),
     I18NC_NOOP(
         "@info:shell words for weeks after a number, as in \"in 2 weeks\"; lower case, | between words",
         "week|weeks")},
    {Concept::Unit, int(TimeWords::Unit::Months),
     I18NC_NOOP("@info:shell words for months after a number, as in \"in 1 month\"; lower case, | between "
                "words",
                "month|months")},
    {Concept::Filler, 0,
     I18NC_NOOP(
         "@info:shell words that may stand before a day or a time and add nothing, as in \"on friday at "
         "5pm\"; lower case, | between words",
         "at|on")},
    {Concept::HourSuffix, 0,
     I18NC_NOOP("@info:shell words after an hour that make it a time of day on the 24-hour clock, as in "
                "\"15 Uhr\"; lower case, | between words, - for none",
                "-")},
    {Concept::Part, Morning,
     I18NC_NOOP("@info:shell words for the morning (08:00) in a wake-up time; lower case, | between words",
                "morning")},
    {Concept::Part, Noon,
     I18NC_NOOP("@info:shell words for noon (12:00) in a wake-up time; lower case, | between words",
                "noon|midday")},
    {Concept::Part, Afternoon,
     I18NC_NOOP("@info:shell words for the afternoon (14:00) in a wake-up time; lower case, | between words",
                "afternoon")},
    {Concept::Part, EndOfDay,
     I18NC_NOOP("@info:shell words for the end of the working day (17:00) in a wake-up time; lower case, | "
                "between words",
                "end of day|end of the day|eod|close of business|cob")},
    {Concept::Part, Evening,
     I18NC_NOOP("@info:shell words for the evening (19:00) in a wake-up time; lower case, | between words",
                "evening")},
    {Concept::Tonight, 0,
     I18NC_NOOP(
         "@info:shell one word for this evening (19:00) in a wake-up time; lower case, | between words, "
         "- for none",
         "tonight")},
    {Concept::Later, 0,
     I18NC_NOOP(
         "@info:shell words for the menu's \"Later today\" in a wake-up time; lower case, | between words",
         "later|later today")},
    {Concept::Weekend, 0,
     I18NC_NOOP("@info:shell words for the menu's \"This weekend\" in a wake-up time; lower case, | between "
                "words",
                "weekend")},
};

// One alternative of an Entry, cut by splitWords() just as the input is, so that the two can be
// compared word by word.
struct Phrase
{
    QStringList words;
    Concept concept;
    int value;
};

// A number, or a clock time when it has minutes, am/pm or an hour word.
struct Token
{
    enum class Kind { Word, Number, Clock } kind = Kind::Word;
    QString text;
    // Set for Kind::Number only; a number too large for the type becomes the maximum.
    qint64 number = -1;
    // Set for Kind::Clock, and not yet checked: "25:00" is a clock token with hour 25, which
    // clockTime() turns away.
    int hour = -1;
    int minute = 0;
    // -1 none (the 24-hour clock), 0 am, 12 pm.
    int meridiem = -1;
};

QStringList splitWords(const QString &text);

// Builds the phrases anew for each reading, so the translations are those in force at that moment.
// The order of the result matters, as termsOf() takes the first phrase that matches: more words
// come first, then English, then the order of the entries.
QList<Phrase> vocabulary()
{
    QList<Phrase> phrases;
    const auto addAll = [&phrases](const QString &list, const Entry &entry) {
        const QStringList alternatives = list.split(QLatin1Char('|'), Qt::SkipEmptyParts);
        for (const QString &alternative : alternatives) {
            const QStringList words = splitWords(alternative);
            // A lone "-" is how a language says that it has no word for the concept; kept, it
            // would make a typed "-" a word of a time.
            if (!words.isEmpty() && words != QStringList{QStringLiteral("-")}) {
                phrases.append({words, entry.concept, entry.value});
            }
        }
    };
    for (const Entry &entry : entries) {
        addAll(QString::fromUtf8(entry.words), entry);
    }
    // The user's language after English, so that an English word keeps its English meaning.
    for (const Entry &entry : entries) {
        const QString translated = i18nc(entry.context, entry.words);
        // Equal texts mean that there is no translation, and adding them would only double the
        // English phrases.
        if (translated != QString::fromUtf8(entry.words)) {
            addAll(translated.toLower(), entry);
        }
    }
    // The longest phrase first, so that "end of the day" is read whole and not stopped at "end".
    std::stable_sort(phrases.begin(), phrases.end(),
                     [](const Phrase &a, const Phrase &b) { return a.words.size() > b.words.size(); });
    return phrases;
}

// Lower case, "a.m." as "am", blanks and commas apart, a dot after a word ("Fr.") dropped.
QStringList splitWords(const QString &text)
{
    static const QRegularExpression meridiem(QStringLiteral("([ap])\\.m\\.?"));
    static const QRegularExpression blanks(QStringLiteral("[\\s,]+"));
    QString lower = text.toLower();
    // Comes before the dots are dropped below, since "a.m." would lose only its last dot there and
    // stay "a.m". "9 a.m." becomes "9", "am" and "9a.m." becomes "9am".
    lower.replace(meridiem, QStringLiteral("\\1m"));
    QStringList words = lower.split(blanks, Qt::SkipEmptyParts);
    for (QString &word : words) {
        // Only dots at the end go, so "9.30" keeps its own. A word that is nothing but a dot
        // stays, and is then reported as unknown.
        while (word.size() > 1 && word.endsWith(QLatin1Char('.'))) {
            word.chop(1);
        }
    }
    return words;
}

// Sorts a word by its shape alone, without the vocabulary and without checking ranges. "9" is a
// number, "9am", "9:30" and "9.30pm" are clock times, and the rest, such as "9:3" or "monday", are
// words.
Token tokenOf(const QString &word)
{
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression clock(QStringLiteral("^([0-9]{1,2})(?:[:.]([0-9]{2}))?(am|pm)?$"));
    Token token;
    token.text = word;
    // Tested first because the clock pattern matches a bare "9" as well, which must stay a number
    // for "in 9 days".
    if (number.match(word).hasMatch()) {
        token.kind = Token::Kind::Number;
        bool ok = false;
        token.number = word.toLongLong(&ok);
        if (!ok) {
            // The digits overflow a qint64. The largest value keeps it a number, and after() then
            // refuses it as too far ahead instead of failing to read it.
            token.number = std::numeric_limits<qint64>::max();
        }
        return token;
    }
    if (const QRegularExpressionMatch match = clock.match(word); match.hasMatch()) {
        token.kind = Token::Kind::Clock;
        token.hour = match.captured(1).toInt();
        token.minute = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
        if (match.hasCaptured(3) && !match.captured(3).isEmpty()) {
            token.meridiem = match.captured(3) == QLatin1String("am") ? 0 : 12;
        }
    }
    return token;
}

// What one reads: a concept of the vocabulary, a number or a time of day.
struct Term
{
    enum class Kind { Concept, Number, Time } kind = Kind::Concept;
    Concept concept = Concept::Filler;
    // The phrase's value, for concepts that carry one: a weekday or a unit.
    int value = 0;
    QString text; // as written
    qint64 number = -1;
    QTime time;         // Kind::Time: invalid when no clock shows it
    bool exact = false; // Kind::Time: written as a time, not a part of the day
};

// Checks the ranges and gives an invalid QTime when no clock shows the time, as for "25:00",
// "9:75" or "13pm"; read() turns that into a message.
QTime clockTime(const Token &token)
{
    if (token.minute < 0 || token.minute > 59) {
        return QTime();
    }
    if (token.meridiem == 0 || token.meridiem == 12) {
        if (token.hour < 1 || token.hour > 12) {
            return QTime();
        }
        // The meridiem doubles as the hours to add once 12 counts as 0: 12am is 0 + 0 = 0:00, 12pm
        // is 0 + 12 = 12:00 and 9pm is 9 + 12 = 21:00.
        return QTime(token.hour % 12 + token.meridiem, token.minute);
    }
    if (token.hour < 0 || token.hour > 23) {
        return QTime();
    }
    return QTime(token.hour, token.minute);
}

// Whether all the words of a phrase stand in the tokens from this index on; false when the phrase
// would run past the end.
bool startsWith(const QList<Token> &tokens, qsizetype at, const QStringList &words)
{
    if (at + words.size() > tokens.size()) {
        return false;
    }
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (tokens.at(at + i).text != words.at(i)) {
            return false;
        }
    }
    return true;
}

// What termsOf() found. The last two fields let read() tell text that has nothing to do with times
// from a time with a word it cannot place.
struct Terms
{
    QList<Term> terms;
    QString unknown; // the first word that is not one of a time
    // Numbers, clock times and fillers count too, even though a filler leaves no term.
    bool anyKnown = false;
};

// Reads from left to right, taking the longest phrase at each place. It does not judge whether the
// terms make sense together; that is left to read() and preset().
Terms termsOf(const QString &text)
{
    const QList<Phrase> phrases = vocabulary();
    QList<Token> tokens;
    const QStringList words = splitWords(text);
    for (const QString &word : words) {
        tokens.append(tokenOf(word));
    }
    // The first match is the longest because vocabulary() sorts by length. The concept asked for
    // is ignored when any is true. The pointer leads into the list above and is good until this
    // function returns.
    const auto phraseAt = [&](qsizetype at, Concept only, bool any) -> const Phrase * {
        for (const Phrase &phrase : phrases) {
            if ((any || phrase.concept == only) && startsWith(tokens, at, phrase.words)) {
                return &phrase;
            }
        }
        return nullptr;
    };

    Terms result;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        Token token = tokens.at(i);
        Term term;
        term.text = token.text;
        if (token.kind != Token::Kind::Word) {
            // "9 am", "15 Uhr", "15:30 Uhr": the word after the number makes it a time.
            const bool small = token.kind == Token::Kind::Clock || token.number < 100;
            // A token that already has am or pm takes no second one, and a bare number must be
            // below 100 so that it fits the int of an hour. "15 uhr" has its hour checked later,
            // in clockTime().
            if (token.meridiem < 0 && small && i + 1 < tokens.size()) {
                const int hour = token.kind == Token::Kind::Number ? int(token.number) : token.hour;
                const QString &next = tokens.at(i + 1).text;
                if (next == QLatin1String("am") || next == QLatin1String("pm")) {
                    token.kind = Token::Kind::Clock;
                    token.hour = hour;
                    token.meridiem = next == QLatin1String("am") ? 0 : 12;
                    term.text += QLatin1Char(' ') + next;
                    ++i;
                } else if (const Phrase *suffix = phraseAt(i + 1, Concept::HourSuffix, false)) {
                    token.kind = Token::Kind::Clock;
                    token.hour = hour;
                    term.text += QLatin1Char(' ') + suffix->words.join(QLatin1Char(' '));
                    // Moves to the last word of the suffix; the loop's own step then goes past it.
                    // With a suffix of one word that is one step on from the number.
                    i += suffix->words.size();
                }
            }
            result.anyKnown = true;
            if (token.kind == Token::Kind::Number) {
                term.kind = Term::Kind::Number;
                term.number = token.number;
            } else {
                term.kind = Term::Kind::Time;
                term.exact = true;
                term.time = clockTime(token);
            }
            result.terms.append(term);
            continue;
        }
        // "am" is a.m. only after a number (above); elsewhere it is whatever the language makes it.
        const Phrase *phrase = phraseAt(i, Concept::Filler, true);
        // The search goes on after an unknown word, since a later word may still set anyKnown,
        // which decides between an error and no answer. Only the first unknown word is kept for
        // the message.
        if (!phrase) {
            if (result.unknown.isEmpty()) {
                result.unknown = token.text;
            }
            continue;
        }
        result.anyKnown = true;
        // One less than the phrase has words, because the loop adds the last step: after "end of
        // day" at 1, i is 3 and the next token read is 4.
        i += phrase->words.size() - 1;
        if (phrase->concept == Concept::Filler) {
            continue;
        }
        term.concept = phrase->concept;
        term.value = phrase->value;
        term.text = phrase->words.join(QLatin1Char(' '));
        // A part of the day becomes a time here, so read() handles "evening" and "7pm" alike.
        // Leaving exact false is what allows "this evening" but not "this 7pm".
        if (phrase->concept == Concept::Part) {
            term.kind = Term::Kind::Time;
            term.time = QTime(0, 0).addSecs(phrase->value * 60);
        }
        result.terms.append(term);
    }
    return result;
}

// The words could not be made out. The last member is false here and true in refused(), which is
// how a caller can tell the two failures apart.
WakeUpTimeParser::Result unreadable(const QString &error)
{
    return {QDateTime(), error, false};
}

// The words were understood, but the moment they name cannot be taken, as when it is too far
// ahead.
WakeUpTimeParser::Result refused(const QString &error)
{
    return {QDateTime(), error, true};
}

QString cannotRead(const QString &text, const QString &at)
{
    // Both texts go into one arg() call, which fills the places in a single pass; with two chained
    // calls, a "%2" typed by the user would be replaced as well.
    return i18nc("@info:shell %1 the wake-up time given, %2 the word where it fails",
                 "cannot read \"%1\" as a wake-up time (at \"%2\")")
        .arg(text, at);
}

// The kind is checked too, because a number keeps the default concept Filler and a part of the day
// carries Concept::Time's kind with a default concept; neither may pass for a word.
bool isConcept(const Term &term, Concept concept)
{
    return term.kind == Term::Kind::Concept && term.concept == concept;
}

// "in 2 weeks", "in 1 month", "next week": the same word may be read as the week or as a unit.
std::optional<TimeWords::Unit> unitOf(const Term &term)
{
    if (isConcept(term, Concept::Unit)) {
        return TimeWords::Unit(term.value);
    }
    // The lists for "week" and "month" come before those for units, so these singular words arrive
    // as Week and Month. Without this step "in 1 week" would fail while "in 2 weeks" worked.
    if (isConcept(term, Concept::Week)) {
        return TimeWords::Unit::Weeks;
    }
    if (isConcept(term, Concept::Month)) {
        return TimeWords::Unit::Months;
    }
    return std::nullopt;
}

// Which day the words name.
struct Day
{
    enum class Kind { None, Fixed, Coming, NextWeeks, NextMonth } kind = Kind::None;
    int days = 0;    // Fixed: days after today
    int weekday = 0; // Coming, NextWeeks: 1 Monday ... 7 Sunday
    QString text;
};

} // namespace

namespace TimeWords {

// The moment a count of units after now. The text serves only the messages. A count of 0 is
// accepted and gives the current second.
WakeUpTimeParser::Result after(qint64 count, Unit unit, const QString &text, const QDateTime &nowGiven)
{
    const QDateTime now = nowGiven.toLocalTime();
    // Ten years is far more than anyone snoozes a message; beyond it the numbers stop being times.
    constexpr qint64 limitSeconds = 10LL * 366 * 24 * 3600;
    qint64 unitSeconds = 1;
    switch (unit) {
    case Unit::Seconds:
        unitSeconds = 1;
        break;
    case Unit::Minutes:
        unitSeconds = 60;
        break;
    case Unit::Hours:
        unitSeconds = 3600;
        break;
    case Unit::Days:
        unitSeconds = 86400;
        break;
    case Unit::Weeks:
        unitSeconds = 7 * 86400;
        break;
    case Unit::Months:
        unitSeconds = 31 * 86400;
        break;
    }
    // Dividing the limit keeps count * unitSeconds from overflowing, even for the largest qint64.
    // It allows 3660 days, 522 weeks or, at 31 days each, 118 months, so the count of months also
    // fits an int below.
    if (count < 0 || count > limitSeconds / unitSeconds) {
        return refused(i18nc("@info:shell", "\"%1\" is too far ahead").arg(text));
    }
    // Counted from the second the command was given, as the user reads it off the clock: "+30m"
    // typed at 10:00:00.4 is 10:30:00, not a second later once rounded to whole seconds.
    const QDateTime from = now.addMSecs(-now.time().msec());
    QDateTime wakeUp;
    switch (unit) {
    case Unit::Days:
        // Days, weeks and months move the calendar date and keep the time of day, while the
        // smaller units add real seconds. Across a clock change "in 1 day" and "in 24 hours"
        // therefore differ by the hour that was skipped or repeated.
        wakeUp = from.addDays(count);
        break;
    case Unit::Weeks:
        wakeUp = from.addDays(count * 7);
        break;
    case Unit::Months:
        // The 31st a month on is the month's last day.
        wakeUp = from.addMonths(int(count));
        break;
    default:
        wakeUp = from.addSecs(count * unitSeconds);
        break;
    }
    if (!wakeUp.isValid()) {
        return refused(
            i18nc("@info:shell", "\"%1\" falls into a clock change; choose another time").arg(text));
    }
    return {wakeUp, QString(), true};
}

// Takes the text only when it is a preset and nothing more: "next week" matches, "next week 9am"
// does not and is left to read(). Ask here first, since read() answers "later" and "weekend" with
// an error.
std::optional<SnoozePresets::Kind> preset(const QString &text)
{
    const Terms read = termsOf(text);
    if (!read.unknown.isEmpty() || read.terms.isEmpty()) {
        return std::nullopt;
    }
    const QList<Term> &terms = read.terms;
    if (terms.size() == 1 && isConcept(terms.first(), Concept::Later)) {
        return SnoozePresets::Kind::LaterToday;
    }
    if (terms.size() == 1 && isConcept(terms.first(), Concept::Weekend)) {
        return SnoozePresets::Kind::Weekend;
    }
    if (terms.size() == 2 && isConcept(terms.at(0), Concept::Next) && unitOf(terms.at(1)) == Unit::Weeks) {
        return SnoozePresets::Kind::NextWeek;
    }
    return std::nullopt;
}

// Gives no value when no word belongs to a time, so "hello" is left for the caller to treat
// otherwise, while "hello tomorrow" is an error at "hello". A result with a moment may still lie
// in the past: a day fixed by "today" or "tonight" is not compared with now.
std::optional<WakeUpTimeParser::Result> read(const QString &input, const QDateTime &nowGiven)
{
    const QString text = input.trimmed();
    const QDateTime now = nowGiven.toLocalTime();
    const Terms read = termsOf(text);
    if (!read.anyKnown) {
        return std::nullopt;
    }
    if (!read.unknown.isEmpty()) {
        return unreadable(cannotRead(text, read.unknown));
    }
    const QList<Term> &terms = read.terms;
    // Only fillers were typed, as in "at", so there is no word to point to.
    if (terms.isEmpty()) {
        return unreadable(i18nc("@info:shell", "cannot read \"%1\" as a wake-up time").arg(text));
    }

    // "in 2 hours", "in an hour"
    if (isConcept(terms.first(), Concept::In)) {
        // The form is exactly three terms: the word, a count and a unit. A longer one such as "in
        // 2 hours 30 minutes" is turned away as a whole, and so is "in 2 hours tomorrow".
        if (terms.size() != 3 || !unitOf(terms.at(2)) ||
            !(terms.at(1).kind == Term::Kind::Number || isConcept(terms.at(1), Concept::One))) {
            return unreadable(cannotRead(text, terms.size() > 1 ? terms.at(1).text : terms.first().text));
        }
        const qint64 count = terms.at(1).kind == Term::Kind::Number ? terms.at(1).number : 1;
        return after(count, *unitOf(terms.at(2)), text, now);
    }

    Day day;
    std::optional<Term> time;
    // This and setTime() take the first value and report a second one by returning false, so
    // "friday monday" is an error and not silently the last day named. The words may come in
    // either order: "9am tomorrow" equals "tomorrow 9am".
    const auto setDay = [&](const Day &named) {
        if (day.kind != Day::Kind::None) {
            return false;
        }
        day = named;
        return true;
    };
    const auto setTime = [&](const Term &named) {
        if (time) {
            return false;
        }
        time = named;
        return true;
    };
    for (qsizetype i = 0; i < terms.size(); ++i) {
        const Term &term = terms.at(i);
        const Term *following = i + 1 < terms.size() ? &terms.at(i + 1) : nullptr;
        // A count after "in" has been dealt with above, so a number here has no unit. Up to 24 it
        // may be meant as an hour, and the message shows how to write one; a larger one is just
        // the word where reading fails.
        if (term.kind == Term::Kind::Number) {
            if (term.number > 24) {
                return unreadable(cannotRead(text, term.text));
            }
            return unreadable(
                i18nc("@info:shell %1 a number", "\"%1\" alone is no time of day; write %1am, %1pm or %1:00")
                    .arg(term.text));
        }
        if (term.kind == Term::Kind::Time) {
            if (!term.time.isValid()) {
                return unreadable(i18nc("@info:shell", "\"%1\" is no time of day").arg(term.text));
            }
            if (!setTime(term)) {
                return unreadable(i18nc("@info:shell", "\"%1\" names more than one time of day").arg(text));
            }
            continue;
        }
        Day named;
        named.text = term.text;
        switch (term.concept) {
        case Concept::Today:
            named.kind = Day::Kind::Fixed;
            break;
        case Concept::Tomorrow:
            named.kind = Day::Kind::Fixed;
            named.days = 1;
            break;
        case Concept::DayAfterTomorrow:
            named.kind = Day::Kind::Fixed;
            named.days = 2;
            break;
        case Concept::Weekday:
            named.kind = Day::Kind::Coming;
            named.weekday = term.value;
            break;
        // Names both a day and a time. "tonight 8pm" therefore has two times and "tomorrow
        // tonight" two days, and both are errors.
        case Concept::Tonight: {
            named.kind = Day::Kind::Fixed;
            Term evening = term;
            evening.kind = Term::Kind::Time;
            evening.time = QTime(0, 0).addSecs(Evening * 60);
            if (!setTime(evening)) {
                return unreadable(i18nc("@info:shell", "\"%1\" names more than one time of day").arg(text));
            }
            break;
        }
        case Concept::This:
            if (following && isConcept(*following, Concept::Weekday)) {
                named.kind = Day::Kind::Coming;
                named.weekday = following->value;
            } else if (following && following->kind == Term::Kind::Time && !following->exact) {
                named.kind = Day::Kind::Fixed;
                if (!setTime(*following)) {
                    return unreadable(
                        i18nc("@info:shell", "\"%1\" names more than one time of day").arg(text));
                }
            } else {
                return unreadable(cannotRead(text, term.text));
            }
            // The following term has been used together with "this"; read again, it would count as
            // a second day or time. The same holds after "next" below.
            ++i;
            break;
        case Concept::Next:
            if (following && isConcept(*following, Concept::Weekday)) {
                named.kind = Day::Kind::NextWeeks;
                named.weekday = following->value;
            } else if (following && unitOf(*following) == Unit::Weeks) {
                named.kind = Day::Kind::NextWeeks;
                named.weekday = Qt::Monday;
            } else if (following && unitOf(*following) == Unit::Months) {
                named.kind = Day::Kind::NextMonth;
            } else {
                return unreadable(cannotRead(text, term.text));
            }
            ++i;
            break;
        default:
            // A word of a time out of place: "in" inside, a unit without a number, a preset word
            // with more words.
            return unreadable(cannotRead(text, term.text));
        }
        if (!setDay(named)) {
            return unreadable(i18nc("@info:shell", "\"%1\" names more than one day").arg(text));
        }
    }

    // Settled only after the loop, because the time may follow the day, and the weekday below
    // needs it to tell whether today still counts.
    const QTime at = time ? time->time : dayDefault;
    const QDate today = now.date();
    QDate date;
    switch (day.kind) {
    case Day::Kind::None:
        // A time of day alone is the next time the clock shows it.
        date = QDateTime(today, at, Qt::LocalTime) > now ? today : today.addDays(1);
        break;
    case Day::Kind::Fixed:
        date = today.addDays(day.days);
        break;
    case Day::Kind::Coming:
        // Days to the weekday, 0 when it is today: on a Wednesday, Friday is (5 - 3 + 7) % 7 = 2
        // and Monday (1 - 3 + 7) % 7 = 5.
        date = today.addDays((day.weekday - today.dayOfWeek() + 7) % 7);
        // Can only be so when the weekday is today. "friday" typed on a Friday at 07:00 is today
        // 08:00; at 08:00 or later it is a week on, as a moment equal to now counts as passed.
        if (QDateTime(date, at, Qt::LocalTime) <= now) {
            date = date.addDays(7);
        }
        break;
    case Day::Kind::NextWeeks:
        // The week that starts on the coming Monday.
        date = today.addDays(8 - today.dayOfWeek() + day.weekday - 1);
        break;
    case Day::Kind::NextMonth:
        // "next month" means its first day. Starting from the 1st also keeps a long month from
        // mattering: from 31 January it is 1 February.
        date = QDate(today.year(), today.month(), 1).addMonths(1);
        break;
    }
    const QDateTime wakeUp(date, at, Qt::LocalTime);
    if (!wakeUp.isValid()) {
        const QLocale locale;
        return refused(i18nc("@info:shell", "%1 does not exist on the local clock (a clock change skips it)")
                           .arg(locale.toString(date, MissivoTime::shortDateFormat(locale)) +
                                QLatin1Char(' ') + MissivoTime::shortTime(locale, at)));
    }
    return WakeUpTimeParser::Result{wakeUp, QString(), true};
}

} // namespace TimeWords
