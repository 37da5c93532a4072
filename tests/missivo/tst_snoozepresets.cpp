/*
 * Checks the moments a snooze menu offers, in three steps: one preset at a time, the whole menu
 * for a given now, and the words that name the presets. Now is passed to each call, so the tables
 * can place it right beside a limit such as six o'clock, midnight or a clock change.
 * initTestCase() sets the time zone first, because at() reads a text without an offset as local
 * time and the tables are built from such texts.
 */
#include "missivo/snoozepresets.h"

#include <QDateTime>
#include <QTest>

#include <ctime>

using SnoozePresets::Kind;

// Berlin time, with the clock changes of 2027-03-28 (02:00 -> 03:00) and 2027-10-31
// (03:00 -> 02:00). 2027-01-04 is a Monday, 2027-01-10 a Sunday.
class TestSnoozePresets : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void moment_data();
    void moment();
    void menu_data();
    void menu();
    void words();
};

// Makes Kind known to Qt's meta-type system, on which addColumn() and QFETCH rely for the type of
// a column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(SnoozePresets::Kind)

namespace {
// Without an offset the text is local time; with one, such as +01:00, it has that fixed offset.
// QDateTime compares instants, so 18:00 in Berlin in January equals 18:00+01:00, and the offset in
// an expected value fixes the side of the clock change.
QDateTime at(const char *iso)
{
    const QDateTime moment = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    Q_ASSERT(moment.isValid());
    return moment;
}

// One menu as a line: "word=ISO" for each entry, "+" marking the next weekend.
QString describe(const QList<SnoozePresets::Preset> &presets)
{
    QStringList parts;
    for (const SnoozePresets::Preset &p : presets) {
        // A weekend entry that means the following weekend reads "weekend+=2027-01-16T08:00". The
        // time is printed on the clock of the preset's own date and time.
        parts << SnoozePresets::word(p.kind) + (p.nextWeekend ? QStringLiteral("+") : QString()) +
                     QLatin1Char('=') + p.wakeUp.toString(QStringLiteral("yyyy-MM-ddTHH:mm"));
    }
    return parts.join(QLatin1Char(' '));
}
} // namespace

void TestSnoozePresets::initTestCase()
{
    // The variable has to be set before tzset(), which makes the C library read it again. The
    // offset of 3600 seconds then confirms that Berlin's winter time is in force.
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    QCOMPARE(at("2027-01-04T10:00").offsetFromUtc(), 3600);
}

void TestSnoozePresets::moment_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<SnoozePresets::Kind>("kind");
    QTest::addColumn<QDateTime>("expected"); // invalid: not offered
    QTest::addColumn<bool>("nextWeekend");

    // A default-constructed QDateTime is invalid, which is how a preset that is not offered shows
    // itself.
    const QDateTime none;
    QTest::newRow("later in the morning")
        << at("2027-01-04T10:00") << Kind::LaterToday << at("2027-01-04T18:00:00+01:00") << false;
    QTest::newRow("later an hour before six")
        << at("2027-01-04T17:00") << Kind::LaterToday << at("2027-01-04T18:00:00+01:00") << false;
    // Six o'clock within the hour is too soon: three hours on instead.
    QTest::newRow("later half an hour before six")
        << at("2027-01-04T17:30") << Kind::LaterToday << at("2027-01-04T20:30:00+01:00") << false;
    QTest::newRow("later in the evening")
        << at("2027-01-04T19:30") << Kind::LaterToday << at("2027-01-04T22:30:00+01:00") << false;
    // The last minute at which "later" works in these rows: three hours after 20:59 is 23:59,
    // still today. From 21:01 it would be 00:01 tomorrow, and nothing is offered.
    QTest::newRow("later while three hours stay today")
        << at("2027-01-04T20:59") << Kind::LaterToday << at("2027-01-04T23:59:00+01:00") << false;
    QTest::newRow("no later once it would be tomorrow")
        << at("2027-01-04T21:01") << Kind::LaterToday << none << false;
    QTest::newRow("no later on Sunday night") << at("2027-01-10T22:30") << Kind::LaterToday << none << false;
    QTest::newRow("no later on the summer-time night")
        << at("2027-03-27T21:30") << Kind::LaterToday << none << false;

    QTest::newRow("tomorrow") << at("2027-01-04T10:00") << Kind::Tomorrow << at("2027-01-05T08:00:00+01:00")
                              << false;
    QTest::newRow("tomorrow after midnight is the next day")
        << at("2027-01-05T00:30") << Kind::Tomorrow << at("2027-01-06T08:00:00+01:00") << false;
    // 08:00 is kept on the wall clock, hence the offset of +02:00. Only nine hours pass from
    // 22:00, because 02:00 to 03:00 is skipped.
    QTest::newRow("tomorrow into summer time")
        << at("2027-03-27T22:00") << Kind::Tomorrow << at("2027-03-28T08:00:00+02:00") << false;

    QTest::newRow("weekend from Monday")
        << at("2027-01-04T10:00") << Kind::Weekend << at("2027-01-09T08:00:00+01:00") << false;
    QTest::newRow("weekend from Friday night")
        << at("2027-01-08T23:00") << Kind::Weekend << at("2027-01-09T08:00:00+01:00") << false;
    // The weekend starts at 08:00 on Saturday, but on Saturday itself the preset already means the
    // next one, even an hour before that. The flag tells the menu so.
    QTest::newRow("next weekend early on Saturday")
        << at("2027-01-09T07:00") << Kind::Weekend << at("2027-01-16T08:00:00+01:00") << true;
    QTest::newRow("next weekend on Sunday night")
        << at("2027-01-10T22:30") << Kind::Weekend << at("2027-01-16T08:00:00+01:00") << true;

    QTest::newRow("next week from Wednesday")
        << at("2027-01-06T15:00") << Kind::NextWeek << at("2027-01-11T08:00:00+01:00") << false;
    // At 07:00 on a Monday today's 08:00 is still ahead, yet the preset goes on to the Monday
    // after.
    QTest::newRow("next week on Monday")
        << at("2027-01-04T07:00") << Kind::NextWeek << at("2027-01-11T08:00:00+01:00") << false;
    QTest::newRow("next week into summer time")
        << at("2027-03-24T12:00") << Kind::NextWeek << at("2027-03-29T08:00:00+02:00") << false;
}

void TestSnoozePresets::moment()
{
    QFETCH(QDateTime, now);
    QFETCH(SnoozePresets::Kind, kind);
    QFETCH(QDateTime, expected);
    QFETCH(bool, nextWeekend);
    const SnoozePresets::Preset preset = SnoozePresets::preset(kind, now);
    QCOMPARE(preset.kind, kind);
    // Validity is compared first, so rows without a moment skip the checks that need one. The kind
    // and the weekend flag are checked for them as well.
    QCOMPARE(preset.wakeUp.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(preset.wakeUp, expected);
        QVERIFY(preset.wakeUp > now);
    }
    QCOMPARE(preset.nextWeekend, nextWeekend);
}

// If two presets fall on the same moment, "tomorrow" stays and the other is left out. The order is
// that of the kinds and not of time: on a Saturday the weekend of the 16th stands before next
// week's Monday, the 11th.
void TestSnoozePresets::menu_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("entries");

    QTest::newRow("Wednesday morning")
        << at("2027-01-06T10:00")
        << "later=2027-01-06T18:00 tomorrow=2027-01-07T08:00 weekend=2027-01-09T08:00 "
           "next-week=2027-01-11T08:00";
    // Tomorrow is Monday morning: "next week" would be the same moment.
    QTest::newRow("Sunday late evening")
        << at("2027-01-10T22:30") << "tomorrow=2027-01-11T08:00 weekend+=2027-01-16T08:00";
    // Tomorrow is Saturday morning, the weekend's start.
    QTest::newRow("Friday evening")
        << at("2027-01-08T19:00")
        << "later=2027-01-08T22:00 tomorrow=2027-01-09T08:00 next-week=2027-01-11T08:00";
    QTest::newRow("Saturday morning") << at("2027-01-09T09:00")
                                      << "later=2027-01-09T18:00 tomorrow=2027-01-10T08:00 "
                                         "weekend+=2027-01-16T08:00 next-week=2027-01-11T08:00";
    QTest::newRow("the night summer time begins")
        << at("2027-03-27T23:30")
        << "tomorrow=2027-03-28T08:00 weekend+=2027-04-03T08:00 next-week=2027-03-29T08:00";
}

void TestSnoozePresets::menu()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, entries);
    const QList<SnoozePresets::Preset> offered = SnoozePresets::offered(now);
    // Comparing one line of text checks the number, order, moments and flags of the entries at
    // once, and a failure prints both menus.
    QCOMPARE(describe(offered), entries);
    // Compares each pair once, so that no two entries of a menu lead to the same moment, whatever
    // the row expects.
    for (qsizetype i = 0; i < offered.size(); ++i) {
        for (qsizetype j = i + 1; j < offered.size(); ++j) {
            QVERIFY(offered.at(i).wakeUp != offered.at(j).wakeUp);
        }
    }
}

void TestSnoozePresets::words()
{
    for (Kind kind : SnoozePresets::kinds()) {
        // Going from kind to word and back must give the same kind. The second check adds a
        // leading blank and capitals, as in " TOMORROW", which must not matter.
        QCOMPARE(SnoozePresets::kindOfWord(SnoozePresets::word(kind)), kind);
        QCOMPARE(SnoozePresets::kindOfWord(QLatin1Char(' ') + SnoozePresets::word(kind).toUpper()), kind);
    }
    // A near miss is not corrected: a misspelt word names no kind, and neither does an empty text.
    QVERIFY(!SnoozePresets::kindOfWord(QStringLiteral("tomorow")));
    QVERIFY(!SnoozePresets::kindOfWord(QString()));
}

// No application object is created; the presets need only date and time classes.
QTEST_APPLESS_MAIN(TestSnoozePresets)
#include "tst_snoozepresets.moc"
