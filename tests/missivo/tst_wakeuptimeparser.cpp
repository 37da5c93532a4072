/*
 * Checks how a text becomes a wake-up time: preset words, amounts such as "+30m", ISO dates, and
 * phrases in English and German. Each case gives parse() a text and a fixed now, then looks either
 * at the moment or at the error and the understood flag. The time zone and language are
 * process-wide state: initTestCase() sets Berlin, a Setting object changes both for one row, and
 * cleanup() returns to Berlin afterwards. The last test runs open-ended phrases from many starting
 * moments, to show that the result is always ahead of now.
 */
#include "missivo/wakeuptimeparser.h"
#include "tests/support/scopedenvironment.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

#include <ctime>

// Every case runs in Berlin time, which has the clock changes of 2027-03-28 (02:00 -> 03:00) and
// 2027-10-31 (03:00 -> 02:00). 2027-01-04 is a Monday.
class TestWakeUpTimeParser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void nowInAnotherZone();
    void doubledHour();
    void words_data();
    void words();
    void wordsRefused_data();
    void wordsRefused();
    void wordsNeverInThePast_data();
    void wordsNeverInThePast();
    void cleanup();
};

namespace {
// A text without an offset is read in the process's zone, so this relies on initTestCase() and
// cleanup() keeping that at Berlin. Expected values carry an offset, which makes them fixed
// instants.
QDateTime at(const char *iso)
{
    const QDateTime moment = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    Q_ASSERT(moment.isValid());
    return moment;
}
} // namespace

void TestWakeUpTimeParser::initTestCase()
{
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    // One offset in winter and one in summer: together they prove that the zone has clock changes
    // and is not simply fixed at an hour from UTC.
    QCOMPARE(at("2027-01-04T10:00").offsetFromUtc(), 3600);
    QCOMPARE(at("2027-07-04T10:00").offsetFromUtc(), 7200);
}

void TestWakeUpTimeParser::accepted_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");

    const QDateTime monday10 = at("2027-01-04T10:00:00");
    // Six in the evening is eight hours away, so it is taken. Once it is less than an hour off or
    // has passed, three hours are added to now instead, as the next two rows show.
    QTest::newRow("later in the morning") << monday10 << "later" << at("2027-01-04T18:00:00+01:00");
    // Six within the hour is too soon to be "later".
    QTest::newRow("later a second before six")
        << at("2027-01-04T17:59:59") << "later" << at("2027-01-04T20:59:59+01:00");
    QTest::newRow("later at six") << at("2027-01-04T18:00:00") << "later" << at("2027-01-04T21:00:00+01:00");
    QTest::newRow("tomorrow") << monday10 << "tomorrow" << at("2027-01-05T08:00:00+01:00");
    QTest::newRow("tomorrow just before midnight")
        << at("2027-01-04T23:59:00") << "tomorrow" << at("2027-01-05T08:00:00+01:00");
    // The day changes at midnight and not at waking: at 00:30 on the 5th, "tomorrow" is the 6th,
    // although 08:00 on the 5th is also still ahead.
    QTest::newRow("tomorrow after midnight is the next day")
        << at("2027-01-05T00:30:00") << "tomorrow" << at("2027-01-06T08:00:00+01:00");
    QTest::newRow("presets ignore case and blanks")
        << monday10 << " Tomorrow " << at("2027-01-05T08:00:00+01:00");
    QTest::newRow("weekend from Monday") << monday10 << "weekend" << at("2027-01-09T08:00:00+01:00");
    QTest::newRow("weekend from Friday evening")
        << at("2027-01-08T20:00:00") << "weekend" << at("2027-01-09T08:00:00+01:00");
    // From 00:00 on Saturday the word means the following weekend. The rows before, at and after
    // 08:00 therefore all give the 16th.
    QTest::newRow("weekend early on Saturday is the next one")
        << at("2027-01-09T07:00:00") << "weekend" << at("2027-01-16T08:00:00+01:00");
    QTest::newRow("weekend at eight on Saturday is next week's")
        << at("2027-01-09T08:00:00") << "weekend" << at("2027-01-16T08:00:00+01:00");
    QTest::newRow("weekend on Saturday noon")
        << at("2027-01-09T12:00:00") << "weekend" << at("2027-01-16T08:00:00+01:00");
    QTest::newRow("weekend on Sunday")
        << at("2027-01-10T09:00:00") << "weekend" << at("2027-01-16T08:00:00+01:00");
    QTest::newRow("next-week from Wednesday")
        << at("2027-01-06T15:00:00") << "next-week" << at("2027-01-11T08:00:00+01:00");
    QTest::newRow("next-week on Monday before eight")
        << at("2027-01-04T07:00:00") << "next-week" << at("2027-01-11T08:00:00+01:00");
    QTest::newRow("next-week on Monday") << monday10 << "next-week" << at("2027-01-11T08:00:00+01:00");
    // Only nine hours ahead, but Monday the 11th does belong to the next week when seen from a
    // Sunday.
    QTest::newRow("next-week on Sunday night")
        << at("2027-01-10T23:00:00") << "next-week" << at("2027-01-11T08:00:00+01:00");
    QTest::newRow("next-week over the year's end")
        << at("2027-12-29T12:00:00") << "next-week" << at("2028-01-03T08:00:00+01:00");

    // A plus sign, a number and one unit: s, m, h or d. The amount is added to now.
    QTest::newRow("seconds") << monday10 << "+10s" << at("2027-01-04T10:00:10+01:00");
    QTest::newRow("minutes") << monday10 << "+30m" << at("2027-01-04T10:30:00+01:00");
    QTest::newRow("hours") << monday10 << "+2h" << at("2027-01-04T12:00:00+01:00");
    QTest::newRow("days") << monday10 << "+3d" << at("2027-01-07T10:00:00+01:00");
    // Fractions of a second in now are dropped before adding: 10:00:42.5 and one minute give
    // 10:01:42 exactly.
    QTest::newRow("minutes keep the second of now")
        << at("2027-01-04T10:00:42.5") << "+1m" << at("2027-01-04T10:01:42+01:00");
    // With the fraction dropped, the result is 9.001 seconds after the real now and not ten.
    QTest::newRow("seconds count from the second of now")
        << at("2027-01-04T10:00:00.999") << "+10s" << at("2027-01-04T10:00:10+01:00");
    QTest::newRow("days count from the second of now")
        << at("2027-01-04T10:00:00.250") << "+1d" << at("2027-01-05T10:00:00+01:00");

    // Clock changes: presets and days keep the wall-clock time, hours count real time.
    QTest::newRow("tomorrow into summer time")
        << at("2027-03-27T12:00:00") << "tomorrow" << at("2027-03-28T08:00:00+02:00");
    QTest::newRow("next-week into summer time")
        << at("2027-03-24T12:00:00") << "next-week" << at("2027-03-29T08:00:00+02:00");
    // From 12:00+01:00 to 12:00+02:00 only 23 hours pass, because a day keeps the wall-clock time.
    QTest::newRow("a day into summer time is 23 hours")
        << at("2027-03-27T12:00:00") << "+1d" << at("2027-03-28T12:00:00+02:00");
    // The counterpart of the row above: 24 real hours end at 13:00, since the clock jumped ahead
    // by one hour on the way.
    QTest::newRow("24 hours into summer time")
        << at("2027-03-27T12:00:00") << "+24h" << at("2027-03-28T13:00:00+02:00");
    // From 12:00+02:00 to 12:00+01:00 it is 25 hours, as the hour from 02:00 to 03:00 is lived
    // through twice.
    QTest::newRow("a day into winter time is 25 hours")
        << at("2027-10-30T12:00:00") << "+1d" << at("2027-10-31T12:00:00+01:00");

    QTest::newRow("local date and time") << monday10 << "2027-01-05T09:30" << at("2027-01-05T09:30:00+01:00");
    QTest::newRow("local date and time with seconds")
        << monday10 << "2027-01-05T09:30:15" << at("2027-01-05T09:30:15+01:00");
    QTest::newRow("a blank between date and time")
        << monday10 << "2027-01-05 09:30" << at("2027-01-05T09:30:00+01:00");
    // Without an offset, the one in force on the named date counts, not the one of now: +02:00 in
    // July although now is in January.
    QTest::newRow("local summer time") << monday10 << "2027-07-01T09:30" << at("2027-07-01T09:30:00+02:00");
    QTest::newRow("UTC") << monday10 << "2027-01-05T09:30Z" << at("2027-01-05T10:30:00+01:00");
    // 09:30 at +05:00 is 04:30 in UTC, and so 05:30 in Berlin.
    QTest::newRow("an offset of its own")
        << monday10 << "2027-01-05T09:30+05:00" << at("2027-01-05T05:30:00+01:00");
    // The smallest step that is accepted. The same second as now is refused in refused_data().
    QTest::newRow("a second ahead") << monday10 << "2027-01-04T10:00:01" << at("2027-01-04T10:00:01+01:00");
}

void TestWakeUpTimeParser::accepted()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);

    const WakeUpTimeParser::Result result = WakeUpTimeParser::parse(text, now);
    // On failure the parser's own reason is printed, which says more than the bare condition.
    QVERIFY2(result.isValid(), qPrintable(result.error));
    QVERIFY(result.error.isEmpty());
    QCOMPARE(result.wakeUp, expected);
    // Compares down to the millisecond, so a fraction of a second carried over from now would show
    // up.
    QCOMPARE(result.wakeUp.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

// There are two sorts of refusal. With understood false the text names no complete moment; with
// true it does, but the moment has passed, is too far off, is skipped by the clock, or falls under
// a preset that is not offered. The reason is a part of the expected error, not the whole of it.
void TestWakeUpTimeParser::refused_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("understood"); // a wake-up time, but not one to take now

    const QDateTime monday10 = at("2027-01-04T10:00:00");
    QTest::newRow("empty") << monday10 << ""
                           << "no wake-up time" << false;
    QTest::newRow("blanks") << monday10 << "   "
                            << "no wake-up time" << false;
    QTest::newRow("a word") << monday10 << "someday"
                            << "cannot read \"someday\"" << false;
    QTest::newRow("no plus sign") << monday10 << "30m"
                                  << "cannot read" << false;
    QTest::newRow("a minus sign") << monday10 << "-30m"
                                  << "cannot read" << false;
    // Weeks exist only in the phrase form, as in "in 2 weeks"; the short form with a plus sign has
    // no unit for them.
    QTest::newRow("an unknown unit") << monday10 << "+3w"
                                     << "cannot read" << false;
    QTest::newRow("no number") << monday10 << "+m"
                               << "cannot read" << false;
    QTest::newRow("two units") << monday10 << "+1h30m"
                               << "cannot read" << false;
    // Well formed, but now itself is not ahead of now, so it counts as the past.
    QTest::newRow("zero is now") << monday10 << "+0s"
                                 << "in the past" << true;
    QTest::newRow("too far ahead") << monday10 << "+99999999999d"
                                   << "too far ahead" << true;
    // The number does not fit into 64 bits. It must still be reported as too far ahead, not as
    // unreadable and not wrapped round to some nearer moment.
    QTest::newRow("far beyond any number") << monday10 << "+99999999999999999999999s"
                                           << "too far ahead" << true;
    QTest::newRow("earlier today") << monday10 << "2027-01-04T09:00"
                                   << "in the past" << true;
    // The limit of the past: a wake-up time has to be later than now, and being equal is not
    // enough.
    QTest::newRow("this very second") << monday10 << "2027-01-04T10:00:00"
                                      << "in the past" << true;
    // 08:59:59 in UTC is 09:59:59 in Berlin, one second before now. Comparing the bare digits
    // would get this wrong for other offsets.
    QTest::newRow("earlier in UTC") << monday10 << "2027-01-04T08:59:59Z"
                                    << "in the past" << true;
    // A date alone gets an answer of its own, and no default time is put in, unlike a weekday in
    // words, which means 08:00.
    QTest::newRow("a date alone") << monday10 << "2027-01-05"
                                  << "no time of day" << false;
    QTest::newRow("no such day") << monday10 << "2027-02-30T10:00"
                                 << "cannot read \"2027-02-30T10:00\" as a date and time" << false;
    QTest::newRow("no such hour") << monday10 << "2027-01-05T25:00"
                                  << "cannot read" << false;
    // The whole text has to be read; a valid beginning is not enough.
    QTest::newRow("trailing words") << monday10 << "2027-01-05T10:00 please"
                                    << "cannot read" << false;
    // On that night the clock goes from 02:00 straight to 03:00, so 02:30 does not exist. It is
    // refused and not moved to a neighbouring time.
    QTest::newRow("skipped by the clock change") << monday10 << "2027-03-28T02:30"
                                                 << "clock change" << true;
    // The words of the menu, by its rules.
    QTest::newRow("later on Sunday night") << at("2027-01-10T22:30:00") << "later"
                                           << "too late today" << true;
    // Three hours after 23:30 is past midnight, so "later" has nothing left to offer today.
    QTest::newRow("later at night over the clock change") << at("2027-03-27T23:30:00") << "later"
                                                          << "too late today" << true;
    QTest::newRow("a misspelt word") << monday10 << "tomorow"
                                     << "cannot read \"tomorow\"" << false;
}

void TestWakeUpTimeParser::refused()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    QFETCH(bool, understood);

    const WakeUpTimeParser::Result result = WakeUpTimeParser::parse(text, now);
    // If the text is accepted after all, the message shows the moment it was taken for.
    QVERIFY2(!result.isValid(), qPrintable(result.wakeUp.toString(Qt::ISODateWithMs)));
    QVERIFY2(result.error.contains(reason), qPrintable(result.error));
    QCOMPARE(result.understood, understood);
}

// "now" in UTC still means Berlin's evening for "later".
void TestWakeUpTimeParser::nowInAnotherZone()
{
    // 09:00 in UTC is 10:00 in Berlin. "later" must then be 18:00 on Berlin's clock, which is
    // 17:00 in UTC, and must come back as local time.
    const QDateTime nowUtc = at("2027-01-04T09:00:00Z");
    const WakeUpTimeParser::Result result = WakeUpTimeParser::parse(QStringLiteral("later"), nowUtc);
    QVERIFY2(result.isValid(), qPrintable(result.error));
    QCOMPARE(result.wakeUp, at("2027-01-04T18:00:00+01:00"));
    QCOMPARE(result.wakeUp.timeSpec(), Qt::LocalTime);
}

// 02:30 comes twice when summer time ends; either is a fair reading, as long as it is 02:30.
void TestWakeUpTimeParser::doubledHour()
{
    const WakeUpTimeParser::Result result =
        WakeUpTimeParser::parse(QStringLiteral("2027-10-31T02:30"), at("2027-10-30T12:00:00"));
    QVERIFY2(result.isValid(), qPrintable(result.error));
    QCOMPARE(result.wakeUp.toLocalTime().date(), QDate(2027, 10, 31));
    QCOMPARE(result.wakeUp.toLocalTime().time(), QTime(2, 30));
    // The first 02:30 of that night has the offset 7200 and the second, an hour later, 3600. The
    // test does not depend on which of them is chosen.
    QVERIFY(result.wakeUp.offsetFromUtc() == 3600 || result.wakeUp.offsetFromUtc() == 7200);
}

namespace {
// The zone and the language of one case: TZ for the process, the language as a German desktop
// sets it (empty: the untranslated texts).
class Setting
{
public:
    // The members set the variables first, and only then does the body call tzset(), so that the C
    // library reads the new TZ. The object has to be a named local that outlives the call to
    // parse().
    Setting(const QByteArray &zone, const QByteArray &language)
        : m_zone("TZ", zone)
        , m_lang("LANG", language.isEmpty() ? QByteArray("C.UTF-8") : QByteArray("de_DE.UTF-8"))
        , m_language("LANGUAGE", language.isEmpty() ? QByteArray() : language)
    {
        ::tzset();
    }

private:
    ScopedEnvironmentVariable m_zone;
    ScopedEnvironmentVariable m_lang;
    ScopedEnvironmentVariable m_language;
};

// A wall-clock moment in a zone, for the table; the zone's own offset at that moment.
QDateTime in(const char *zone, const char *iso)
{
    // Only the date and the time of day are used from this value; the zone it was read in is
    // dropped in the next step.
    const QDateTime wall = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    Q_ASSERT(wall.isValid());
    // The same digits are placed in the given zone, which supplies the offset for that day: 12:00
    // in New York is -05:00 on 13 March 2027 and -04:00 on 16 March.
    const QDateTime moment(wall.date(), wall.time(), QTimeZone(zone));
    Q_ASSERT(moment.isValid());
    return moment;
}

constexpr char berlin[] = "Europe/Berlin";
constexpr char newYork[] = "America/New_York";
} // namespace

// Qt Test calls this after each test function and each row. The Setting object is gone by then,
// but the C library may still hold the row's zone, so TZ is set and read again. Later calls of
// at() depend on it.
void TestWakeUpTimeParser::cleanup()
{
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
}

// Times in words, relative to a fixed now in the zone of the row; a German row also reads
// the English words.
void TestWakeUpTimeParser::words_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    // An empty language stands for the untranslated English texts; Setting turns it into
    // LANG=C.UTF-8.
    const QByteArray en;
    const QByteArray de("de");

    // Monday 4 January 2027, 10:00 in Berlin.
    const QDateTime monday = in(berlin, "2027-01-04T10:00");
    // Adds one row and reads the expected time in the zone in which the row will run, so that a
    // table entry holds nothing but wall-clock digits.
    const auto row = [&](const char *name, const QByteArray &language, const QDateTime &now, const char *text,
                         const char *zone, const char *expected) {
        // The texts contain umlauts, so they are decoded as UTF-8.
        QTest::newRow(name) << QByteArray(zone) << language << now << QString::fromUtf8(text)
                            << in(zone, expected);
    };
    row("in 2 hours", en, monday, "in 2 hours", berlin, "2027-01-04T12:00");
    row("in 30 minutes", en, monday, "in 30 minutes", berlin, "2027-01-04T10:30");
    // An article counts as the number one; "in einer Stunde" does the same in German.
    row("in an hour", en, monday, "in an hour", berlin, "2027-01-04T11:00");
    row("in 3 days", en, monday, "in 3 days", berlin, "2027-01-07T10:00");
    // Capitals do not matter, and two weeks are 14 days: the 4th becomes the 18th at the same time
    // of day.
    row("in 2 weeks", en, monday, "In 2 Weeks", berlin, "2027-01-18T10:00");
    row("tomorrow 9am", en, monday, "tomorrow 9am", berlin, "2027-01-05T09:00");
    row("tomorrow at 9:30 p.m.", en, monday, "tomorrow at 9:30 p.m.", berlin, "2027-01-05T21:30");
    row("day after tomorrow", en, monday, "day after tomorrow 9am", berlin, "2027-01-06T09:00");
    row("tuesday 3pm is tomorrow", en, monday, "tuesday 3pm", berlin, "2027-01-05T15:00");
    // A plain "tuesday" is the nearest one, here the 5th. With "next" it is the Tuesday of the
    // following week, the 12th.
    row("next tuesday 3pm is of next week", en, monday, "next tuesday 3pm", berlin, "2027-01-12T15:00");
    row("friday 17:00", en, monday, "friday 17:00", berlin, "2027-01-08T17:00");
    row("on friday, at 5 pm", en, monday, "On Friday, at 5 pm", berlin, "2027-01-08T17:00");
    // A weekday without a time means 08:00, like the presets.
    row("this friday", en, monday, "this friday", berlin, "2027-01-08T08:00");
    row("friday end of day", en, monday, "fri end of day", berlin, "2027-01-08T17:00");
    // Today is a Monday, but its 08:00 has passed at 10:00, so the word moves on a week. With
    // 11:00, in the row after, today still fits.
    row("monday on a Monday after eight", en, monday, "monday", berlin, "2027-01-11T08:00");
    row("monday 11:00 on a Monday is today", en, monday, "monday 11:00", berlin, "2027-01-04T11:00");
    row("end of day", en, monday, "end of day", berlin, "2027-01-04T17:00");
    // Parts of the day stand for fixed hours: the evening for 19:00, the afternoon for 14:00 and
    // the end of the day for 17:00.
    row("this evening", en, monday, "this evening", berlin, "2027-01-04T19:00");
    row("tonight", en, monday, "tonight", berlin, "2027-01-04T19:00");
    row("this afternoon", en, monday, "this afternoon", berlin, "2027-01-04T14:00");
    row("noon", en, monday, "noon", berlin, "2027-01-04T12:00");
    // Means the first day of the following month at 08:00, and not the same date a month later,
    // which is what "in 1 month" gives.
    row("next month", en, monday, "next month", berlin, "2027-02-01T08:00");
    row("next month at 9am", en, monday, "next month at 9am", berlin, "2027-02-01T09:00");
    row("next week", en, monday, "next week", berlin, "2027-01-11T08:00");
    row("next week 10am", en, monday, "next week 10am", berlin, "2027-01-11T10:00");
    // A time without a day is the next one to come: 17:00 is still ahead today, while 09:00 has
    // passed at 10:00 and becomes tomorrow's.
    row("5pm is today", en, monday, "5pm", berlin, "2027-01-04T17:00");
    row("9am has passed: tomorrow", en, monday, "9am", berlin, "2027-01-05T09:00");
    // In the 12-hour clock 12am is 00:00 and 12pm is 12:00. Today's midnight is over, so the next
    // one is that of the 5th.
    row("12am is midnight", en, monday, "12am", berlin, "2027-01-05T00:00");
    row("12pm is noon", en, monday, "12 pm", berlin, "2027-01-04T12:00");
    row("later today", en, monday, "later today", berlin, "2027-01-04T18:00");

    // A month's end: Sunday 31 January 2027, 20:00.
    const QDateTime monthEnd = in(berlin, "2027-01-31T20:00");
    row("month end: tomorrow 9am", en, monthEnd, "tomorrow 9am", berlin, "2027-02-01T09:00");
    row("month end: next month", en, monthEnd, "next month", berlin, "2027-02-01T08:00");
    // February 2027 has no 31st, so the date is held at the month's last day, the 28th, instead of
    // running on into March.
    row("month end: in 1 month is the last day", en, monthEnd, "in 1 month", berlin, "2027-02-28T20:00");
    row("month end: in 3 days", en, monthEnd, "in 3 days", berlin, "2027-02-03T20:00");
    // At 20:00 the end of the day has passed, so it moves to tomorrow, which is already in
    // February.
    row("month end: end of day has passed", en, monthEnd, "end of day", berlin, "2027-02-01T17:00");
    row("month end: monday from Sunday", en, monthEnd, "monday", berlin, "2027-02-01T08:00");
    // Seen from a Sunday, the coming Monday is in the next week, so "monday" and "next monday"
    // name the same day.
    row("month end: next monday from Sunday", en, monthEnd, "next monday", berlin, "2027-02-01T08:00");

    // A year's end: Friday 31 December 2027, 18:00.
    const QDateTime yearEnd = in(berlin, "2027-12-31T18:00");
    row("year end: next month", en, yearEnd, "next month", berlin, "2028-01-01T08:00");
    row("year end: tomorrow 9am", en, yearEnd, "tomorrow 9am", berlin, "2028-01-01T09:00");
    row("year end: monday 9am", en, yearEnd, "monday 9am", berlin, "2028-01-03T09:00");
    // Now is itself a Friday, and "next" leads to the one a week later, in the new year.
    row("year end: next friday", en, yearEnd, "next friday", berlin, "2028-01-07T08:00");
    row("year end: friday 17:00 has passed", en, yearEnd, "friday 17:00", berlin, "2028-01-07T17:00");
    row("year end: in 2 days", en, yearEnd, "in 2 days", berlin, "2028-01-02T18:00");

    // Summer time begins in Berlin on Sunday 28 March 2027 (02:00 -> 03:00).
    const QDateTime berlinSpring = in(berlin, "2027-03-27T12:00");
    row("Berlin spring: tomorrow 9am", en, berlinSpring, "tomorrow 9am", berlin, "2027-03-28T09:00");
    // Hours are real time and days are wall-clock time: 24 hours end at 13:00, while one day ends
    // at 12:00. "in 1 day" below shows the other half.
    row("Berlin spring: in 24 hours", en, berlinSpring, "in 24 hours", berlin, "2027-03-28T13:00");
    row("Berlin spring: in 1 day", en, berlinSpring, "in 1 day", berlin, "2027-03-28T12:00");
    // The first time of day that exists after the skipped hour; 2:30am on that same night is
    // refused in wordsRefused_data().
    row("Berlin spring: sunday 3am", en, berlinSpring, "sunday 3am", berlin, "2027-03-28T03:00");
    // ... and ends on Sunday 31 October 2027 (03:00 -> 02:00).
    const QDateTime berlinAutumn = in(berlin, "2027-10-30T12:00");
    row("Berlin autumn: tomorrow 9am", en, berlinAutumn, "tomorrow 9am", berlin, "2027-10-31T09:00");
    // The other direction: one hour comes twice, so 24 real hours end at 11:00.
    row("Berlin autumn: in 24 hours", en, berlinAutumn, "in 24 hours", berlin, "2027-10-31T11:00");
    row("Berlin autumn: in 1 day", en, berlinAutumn, "in 1 day", berlin, "2027-10-31T12:00");
    // New York: Sunday 14 March 2027 (02:00 -> 03:00) and Sunday 7 November 2027 (02:00 -> 01:00).
    const QDateTime nySpring = in(newYork, "2027-03-13T12:00");
    // New York changes its clocks on other dates than Berlin. A parser that used the wrong zone's
    // rules would miss these hours by one.
    row("New York spring: tomorrow 9am", en, nySpring, "tomorrow 9am", newYork, "2027-03-14T09:00");
    row("New York spring: in 24 hours", en, nySpring, "in 24 hours", newYork, "2027-03-14T13:00");
    row("New York spring: in 3 days", en, nySpring, "in 3 days", newYork, "2027-03-16T12:00");
    // Now has the winter offset and the first of April the summer one, but 08:00 is still meant on
    // the wall clock.
    row("New York spring: next month", en, nySpring, "next month", newYork, "2027-04-01T08:00");
    const QDateTime nyAutumn = in(newYork, "2027-11-06T12:00");
    row("New York autumn: tomorrow 9am", en, nyAutumn, "tomorrow 9am", newYork, "2027-11-07T09:00");
    row("New York autumn: in 24 hours", en, nyAutumn, "in 24 hours", newYork, "2027-11-07T11:00");
    row("New York autumn: monday 8am", en, nyAutumn, "monday 8am", newYork, "2027-11-08T08:00");
    row("New York autumn: this evening", en, nyAutumn, "this evening", newYork, "2027-11-06T19:00");

    // German, on a German desktop.
    row("de: morgen 9 Uhr", de, monday, "morgen 9 Uhr", berlin, "2027-01-05T09:00");
    // Inflected forms and umlauts are read, and "nächsten" skips a week just as "next" does: the
    // 12th and not the 5th.
    row("de: nächsten Dienstag 15 Uhr", de, monday, "nächsten Dienstag 15 Uhr", berlin, "2027-01-12T15:00");
    row("de: in 2 Stunden", de, monday, "in 2 Stunden", berlin, "2027-01-04T12:00");
    row("de: in einer Stunde", de, monday, "in einer Stunde", berlin, "2027-01-04T11:00");
    row("de: Freitag 17:00", de, monday, "Freitag 17:00", berlin, "2027-01-08T17:00");
    // In German the hour and the minutes may also be separated by a dot, so 17.30 is a time of
    // day.
    row("de: am Freitag um 17.30 Uhr", de, monday, "am Freitag um 17.30 Uhr", berlin, "2027-01-08T17:30");
    // The dot belongs to the short form of the weekday and must not be taken as part of the time
    // that follows.
    row("de: Fr. 17 Uhr", de, monday, "Fr. 17 Uhr", berlin, "2027-01-08T17:00");
    row("de: Montag", de, monday, "Montag", berlin, "2027-01-11T08:00");
    row("de: in 3 Tagen", de, monday, "in 3 Tagen", berlin, "2027-01-07T10:00");
    row("de: heute Abend", de, monday, "heute Abend", berlin, "2027-01-04T19:00");
    // One word that gives a time without a day: 17:00, as "end of day" does.
    row("de: Feierabend", de, monday, "Feierabend", berlin, "2027-01-04T17:00");
    row("de: übermorgen 9:30 Uhr", de, monday, "übermorgen 9:30 Uhr", berlin, "2027-01-06T09:30");
    row("de: nächsten Monat", de, monday, "nächsten Monat", berlin, "2027-02-01T08:00");
    row("de: nächste Woche", de, monday, "nächste Woche", berlin, "2027-01-11T08:00");
    row("de: später", de, monday, "später", berlin, "2027-01-04T18:00");
    // A German desktop reads English phrases as well. The reverse does not hold, as
    // wordsRefused_data() shows.
    row("de: English words too", de, monday, "tomorrow 9am", berlin, "2027-01-05T09:00");
    row("de: year end, nächsten Monat", de, yearEnd, "nächsten Monat", berlin, "2028-01-01T08:00");
    // "morgen" gives the day and "früh" the time, 08:00, and the day crosses into February.
    row("de: month end, morgen früh", de, monthEnd, "morgen früh", berlin, "2027-02-01T08:00");
    row("de: Berlin spring, morgen 9 Uhr", de, berlinSpring, "morgen 9 Uhr", berlin, "2027-03-28T09:00");
    row("de: Berlin autumn, in 24 Stunden", de, berlinAutumn, "in 24 Stunden", berlin, "2027-10-31T11:00");
    row("de: New York spring, morgen 9 Uhr", de, nySpring, "morgen 9 Uhr", newYork, "2027-03-14T09:00");
}

void TestWakeUpTimeParser::words()
{
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, language);
    QFETCH(QDateTime, now);
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    // Has to come before parse(), which reads local time and the language from the process. The
    // object keeps both in place until the test returns.
    const Setting setting(zone, language);

    const WakeUpTimeParser::Result result = WakeUpTimeParser::parse(text, now);
    QVERIFY2(result.isValid(), qPrintable(result.error));
    QVERIFY(result.error.isEmpty());
    // The expected moment has a named zone and the result is local time, so the two are compared
    // as instants.
    QCOMPARE(result.wakeUp.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    // On the local clock as written, whatever the offset that day.
    QCOMPARE(result.wakeUp.toLocalTime().time(), expected.time());
}

void TestWakeUpTimeParser::wordsRefused_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("understood"); // words of a time, but not one to take now
    const QByteArray en;
    const QByteArray de("de");
    const QDateTime monday = in(berlin, "2027-01-04T10:00");
    // All rows here run in Berlin, so the zone is fixed; the row says instead which reason is
    // expected and whether the words made sense as a time.
    const auto row = [&](const char *name, const QByteArray &language, const QDateTime &now, const char *text,
                         const char *reason, bool understood) {
        QTest::newRow(name) << QByteArray(berlin) << language << now << QString::fromUtf8(text)
                            << QString::fromUtf8(reason) << understood;
    };
    row("two days", en, monday, "tomorrow friday", "names more than one day", false);
    row("two times", en, monday, "9am 5pm", "names more than one time of day", false);
    // "tonight" already stands for 19:00, so a further time contradicts it, even though both could
    // be meant for the same evening.
    row("tonight at a time", en, monday, "tonight 9pm", "names more than one time of day", false);
    // A bare number is not guessed to be morning or evening. The message names it and offers the
    // ways to write it.
    row("a bare hour", en, monday, "tomorrow 9", "\"9\" alone is no time of day; write 9am, 9pm or 9:00",
        false);
    row("no such hour", en, monday, "tomorrow 25:00", "\"25:00\" is no time of day", false);
    row("13pm", en, monday, "13pm", "\"13pm\" is no time of day", false);
    row("no such minute", en, monday, "9:75", "\"9:75\" is no time of day", false);
    // The error quotes the whole text and then the word at which reading stopped, so the user can
    // see which part to change.
    row("an unknown word", en, monday, "tomorrow blah",
        "cannot read \"tomorrow blah\" as a wake-up time (at \"blah\")", false);
    // "in" needs both a number and a unit. With one of them missing, the word left over is the one
    // named.
    row("in without a unit", en, monday, "in 2", "(at \"2\")", false);
    row("in without a number", en, monday, "in hours", "(at \"hours\")", false);
    row("next alone", en, monday, "next", "(at \"next\")", false);
    // "next" goes with a weekday, a week or a month, but not with a part of the day, so it is the
    // word reported.
    row("next morning", en, monday, "next morning", "(at \"next\")", false);
    row("this week", en, monday, "this week", "(at \"this\")", false);
    row("a year", en, monday, "tomorrow 2027", "(at \"2027\")", false);
    // With the language empty, German words are unknown, although the same text is accepted in the
    // German rows of words_data().
    row("German words on an English desktop", en, monday, "morgen 9 Uhr", "cannot read \"morgen 9 Uhr\"",
        false);
    // "this evening" is tied to today, so at 20:00 its 19:00 is refused and not moved to tomorrow.
    // A bare "9am" names no day and does move on.
    row("this evening has passed", en, in(berlin, "2027-01-04T20:00"), "this evening", "is in the past",
        true);
    row("today 9am has passed", en, monday, "today 9am", "is in the past", true);
    // Tomorrow is 28 March, when 02:30 does not exist in Berlin. The words are understood, but no
    // moment on the clock matches them.
    row("skipped by the clock change", en, in(berlin, "2027-03-27T12:00"), "tomorrow 2:30am", "clock change",
        true);
    // A number that can be read but leads beyond the accepted range counts as understood, as it
    // does for "+99999999999d".
    row("too many months", en, monday, "in 99999 months", "too far ahead", true);
    row("de: zwei Tage", de, monday, "morgen Freitag", "nennt mehr als einen Tag", false);
    // The reasons are translated too, down to the German quotation marks around the quoted word.
    row("de: a bare hour", de, monday, "morgen 9", "„9“ allein ist keine Uhrzeit", false);
    row("de: heute Abend has passed", de, in(berlin, "2027-01-04T20:00"), "heute Abend",
        "liegt in der Vergangenheit", true);
}

void TestWakeUpTimeParser::wordsRefused()
{
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, language);
    QFETCH(QDateTime, now);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    QFETCH(bool, understood);
    const Setting setting(zone, language);

    const WakeUpTimeParser::Result result = WakeUpTimeParser::parse(text, now);
    QVERIFY2(!result.isValid(), qPrintable(result.wakeUp.toString(Qt::ISODateWithMs)));
    // Only a part is looked for, so a row can name just the piece of the message that matters to
    // it.
    QVERIFY2(result.error.contains(reason), qPrintable(result.error));
    QCOMPARE(result.understood, understood);
}

void TestWakeUpTimeParser::wordsNeverInThePast_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("Berlin") << QByteArray(berlin);
    QTest::newRow("New York") << QByteArray(newYork);
}

// Words that name no fixed day are never taken to mean a moment that has passed: every hour
// and a half through the clock changes of spring and autumn, and over a month's end.
void TestWakeUpTimeParser::wordsNeverInThePast()
{
    QFETCH(QByteArray, zone);
    // Needed before the loops, since toLocalTime() below converts to the zone of the process.
    const Setting setting(zone, QByteArray());
    // None of these names a fixed day, so each must always have a next occurrence. Phrases such as
    // "today 9am" are missing because they may rightly be refused.
    const QStringList texts{"monday",     "sunday 3pm", "friday 17:00", "5pm",         "0:30",
                            "end of day", "noon",       "evening",      "next sunday", "next monday 9am",
                            "next month", "in 2 hours", "in 1 day",     "next week"};
    // Eight days from each start cover New York's change on 14 March, Berlin's on 31 October, New
    // York's on 7 November, and the step from January to February.
    for (const char *start :
         {"2027-03-10T00:00", "2027-10-28T00:00", "2027-11-04T00:00", "2027-01-28T00:00"}) {
        const QDateTime first = in(zone.constData(), start);
        // 16 steps of 5400 seconds make one day, so 128 steps cover eight days.
        for (int step = 0; step < 8 * 16; ++step) {
            // addSecs() counts real time, so the steps run evenly through a skipped or doubled
            // hour while the wall clock jumps.
            const QDateTime now = first.addSecs(step * 5400).toLocalTime();
            for (const QString &text : texts) {
                const WakeUpTimeParser::Result result = WakeUpTimeParser::parse(text, now);
                QVERIFY2(result.isValid(), qPrintable(now.toString(Qt::ISODate) + QLatin1Char(' ') + text +
                                                      QStringLiteral(": ") + result.error));
                // The result must be later than now, and also not needlessly far off. The longest
                // reach is "next month", at most 31 days to the first of the following month, so
                // 38 leaves some room but still catches a phrase that skips a whole month.
                QVERIFY2(result.wakeUp > now && now.daysTo(result.wakeUp) <= 38,
                         qPrintable(now.toString(Qt::ISODate) + QLatin1Char(' ') + text +
                                    QStringLiteral(": ") + result.wakeUp.toString(Qt::ISODate)));
            }
        }
    }
}

// Runs without an application object, as only date, time and text classes are used. The include
// after it holds the generated meta-object code for the test class.
QTEST_APPLESS_MAIN(TestWakeUpTimeParser)
#include "tst_wakeuptimeparser.moc"
