#include "wakeuptimeparser.h"

#include <QDateTime>
#include <QTest>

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
};

namespace {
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
    QCOMPARE(at("2027-01-04T10:00").offsetFromUtc(), 3600);
    QCOMPARE(at("2027-07-04T10:00").offsetFromUtc(), 7200);
}

void TestWakeUpTimeParser::accepted_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");

    const QDateTime monday10 = at("2027-01-04T10:00:00");
    QTest::newRow("later in the morning") << monday10 << "later" << at("2027-01-04T18:00:00+01:00");
    // Six within the hour is too soon to be "later".
    QTest::newRow("later a second before six")
        << at("2027-01-04T17:59:59") << "later" << at("2027-01-04T20:59:59+01:00");
    QTest::newRow("later at six") << at("2027-01-04T18:00:00") << "later" << at("2027-01-04T21:00:00+01:00");
    QTest::newRow("tomorrow") << monday10 << "tomorrow" << at("2027-01-05T08:00:00+01:00");
    QTest::newRow("tomorrow just before midnight")
        << at("2027-01-04T23:59:00") << "tomorrow" << at("2027-01-05T08:00:00+01:00");
    QTest::newRow("tomorrow after midnight is the next day")
        << at("2027-01-05T00:30:00") << "tomorrow" << at("2027-01-06T08:00:00+01:00");
    QTest::newRow("presets ignore case and blanks")
        << monday10 << " Tomorrow " << at("2027-01-05T08:00:00+01:00");
    QTest::newRow("weekend from Monday") << monday10 << "weekend" << at("2027-01-09T08:00:00+01:00");
    QTest::newRow("weekend from Friday evening")
        << at("2027-01-08T20:00:00") << "weekend" << at("2027-01-09T08:00:00+01:00");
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
    QTest::newRow("next-week on Sunday night")
        << at("2027-01-10T23:00:00") << "next-week" << at("2027-01-11T08:00:00+01:00");
    QTest::newRow("next-week over the year's end")
        << at("2027-12-29T12:00:00") << "next-week" << at("2028-01-03T08:00:00+01:00");

    QTest::newRow("seconds") << monday10 << "+10s" << at("2027-01-04T10:00:10+01:00");
    QTest::newRow("minutes") << monday10 << "+30m" << at("2027-01-04T10:30:00+01:00");
    QTest::newRow("hours") << monday10 << "+2h" << at("2027-01-04T12:00:00+01:00");
    QTest::newRow("days") << monday10 << "+3d" << at("2027-01-07T10:00:00+01:00");
    QTest::newRow("minutes keep the second of now")
        << at("2027-01-04T10:00:42.5") << "+1m" << at("2027-01-04T10:01:42+01:00");
    QTest::newRow("seconds count from the second of now")
        << at("2027-01-04T10:00:00.999") << "+10s" << at("2027-01-04T10:00:10+01:00");
    QTest::newRow("days count from the second of now")
        << at("2027-01-04T10:00:00.250") << "+1d" << at("2027-01-05T10:00:00+01:00");

    // Clock changes: presets and days keep the wall-clock time, hours count real time.
    QTest::newRow("tomorrow into summer time")
        << at("2027-03-27T12:00:00") << "tomorrow" << at("2027-03-28T08:00:00+02:00");
    QTest::newRow("next-week into summer time")
        << at("2027-03-24T12:00:00") << "next-week" << at("2027-03-29T08:00:00+02:00");
    QTest::newRow("a day into summer time is 23 hours")
        << at("2027-03-27T12:00:00") << "+1d" << at("2027-03-28T12:00:00+02:00");
    QTest::newRow("24 hours into summer time")
        << at("2027-03-27T12:00:00") << "+24h" << at("2027-03-28T13:00:00+02:00");
    QTest::newRow("a day into winter time is 25 hours")
        << at("2027-10-30T12:00:00") << "+1d" << at("2027-10-31T12:00:00+01:00");

    QTest::newRow("local date and time") << monday10 << "2027-01-05T09:30" << at("2027-01-05T09:30:00+01:00");
    QTest::newRow("local date and time with seconds")
        << monday10 << "2027-01-05T09:30:15" << at("2027-01-05T09:30:15+01:00");
    QTest::newRow("a blank between date and time")
        << monday10 << "2027-01-05 09:30" << at("2027-01-05T09:30:00+01:00");
    QTest::newRow("local summer time") << monday10 << "2027-07-01T09:30" << at("2027-07-01T09:30:00+02:00");
    QTest::newRow("UTC") << monday10 << "2027-01-05T09:30Z" << at("2027-01-05T10:30:00+01:00");
    QTest::newRow("an offset of its own")
        << monday10 << "2027-01-05T09:30+05:00" << at("2027-01-05T05:30:00+01:00");
    QTest::newRow("a second ahead") << monday10 << "2027-01-04T10:00:01" << at("2027-01-04T10:00:01+01:00");
}

void TestWakeUpTimeParser::accepted()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);

    const WakeUpTimeParser::Result result = WakeUpTimeParser::parse(text, now);
    QVERIFY2(result.isValid(), qPrintable(result.error));
    QVERIFY(result.error.isEmpty());
    QCOMPARE(result.wakeUp, expected);
    QCOMPARE(result.wakeUp.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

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
    QTest::newRow("an unknown unit") << monday10 << "+3w"
                                     << "cannot read" << false;
    QTest::newRow("no number") << monday10 << "+m"
                               << "cannot read" << false;
    QTest::newRow("two units") << monday10 << "+1h30m"
                               << "cannot read" << false;
    QTest::newRow("zero is now") << monday10 << "+0s"
                                 << "in the past" << true;
    QTest::newRow("too far ahead") << monday10 << "+99999999999d"
                                   << "too far ahead" << true;
    QTest::newRow("far beyond any number") << monday10 << "+99999999999999999999999s"
                                           << "too far ahead" << true;
    QTest::newRow("earlier today") << monday10 << "2027-01-04T09:00"
                                   << "in the past" << true;
    QTest::newRow("this very second") << monday10 << "2027-01-04T10:00:00"
                                      << "in the past" << true;
    QTest::newRow("earlier in UTC") << monday10 << "2027-01-04T08:59:59Z"
                                    << "in the past" << true;
    QTest::newRow("a date alone") << monday10 << "2027-01-05"
                                  << "no time of day" << false;
    QTest::newRow("no such day") << monday10 << "2027-02-30T10:00"
                                 << "cannot read \"2027-02-30T10:00\" as a date and time" << false;
    QTest::newRow("no such hour") << monday10 << "2027-01-05T25:00"
                                  << "cannot read" << false;
    QTest::newRow("trailing words") << monday10 << "2027-01-05T10:00 please"
                                    << "cannot read" << false;
    QTest::newRow("skipped by the clock change") << monday10 << "2027-03-28T02:30"
                                                 << "clock change" << true;
    // The words of the menu, by its rules.
    QTest::newRow("later on Sunday night") << at("2027-01-10T22:30:00") << "later"
                                           << "too late today" << true;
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
    QVERIFY2(!result.isValid(), qPrintable(result.wakeUp.toString(Qt::ISODateWithMs)));
    QVERIFY2(result.error.contains(reason), qPrintable(result.error));
    QCOMPARE(result.understood, understood);
}

// "now" in UTC still means Berlin's evening for "later".
void TestWakeUpTimeParser::nowInAnotherZone()
{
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
    QVERIFY(result.wakeUp.offsetFromUtc() == 3600 || result.wakeUp.offsetFromUtc() == 7200);
}

QTEST_APPLESS_MAIN(TestWakeUpTimeParser)
#include "tst_wakeuptimeparser.moc"
