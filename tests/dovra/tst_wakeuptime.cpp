// The one wake-up time between the user's words, the bus and the stored forms: its conversions
// from and to date-times, text and seconds, and where the stored forms end.

#include "letterkit/wakeuptime.h"

#include <QTest>
#include <QTimeZone>

#include <limits>

namespace {
constexpr qint64 Eight = 1896163200; // 2030-02-01T08:00:00Z
const QTimeZone Berlin("Europe/Berlin");
} // namespace

class TestWakeUpTime : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY2(Berlin.isValid(), "the test needs the zone Europe/Berlin"); }

    // A date-time as the user's words or a caller give it: the second it names both ways of
    // rounding, and what the stored forms make of it (rounded up, as a request is).
    void fromDateTime_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<qint64>("up");
        QTest::addColumn<qint64>("down");
        QTest::addColumn<QString>("text"); // of the time rounded up; empty: not storable

        QTest::newRow("whole second") << QDateTime(QDate(2030, 2, 1), QTime(8, 0), Qt::UTC) << Eight << Eight
                                      << QStringLiteral("2030-02-01T08:00:00Z");
        QTest::newRow("milliseconds") << QDateTime(QDate(2030, 2, 1), QTime(8, 0, 0, 1), Qt::UTC) << Eight + 1
                                      << Eight << QStringLiteral("2030-02-01T08:00:01Z");
        QTest::newRow("last millisecond") << QDateTime(QDate(2030, 2, 1), QTime(7, 59, 59, 999), Qt::UTC)
                                          << Eight << Eight - 1 << QStringLiteral("2030-02-01T08:00:00Z");
        QTest::newRow("offset") << QDateTime(QDate(2030, 2, 1), QTime(9, 0), QTimeZone(3600)) << Eight
                                << Eight << QStringLiteral("2030-02-01T08:00:00Z");
        QTest::newRow("before 1970 with milliseconds")
            << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC) << qint64(0) << qint64(-1)
            << QStringLiteral("1970-01-01T00:00:00Z");
        // Local time jumps from 02:00 to 03:00: the last second before and the first after are one
        // second apart.
        QTest::newRow("before the clocks go forward")
            << QDateTime(QDate(2030, 3, 31), QTime(1, 59, 59), Berlin) << qint64(1901149199)
            << qint64(1901149199) << QStringLiteral("2030-03-31T00:59:59Z");
        QTest::newRow("after the clocks went forward")
            << QDateTime(QDate(2030, 3, 31), QTime(3, 0), Berlin) << qint64(1901149200) << qint64(1901149200)
            << QStringLiteral("2030-03-31T01:00:00Z");
        // Local time goes from 03:00 back to 02:00: 01:59:59 and 03:00:00 are two hours and a
        // second apart.
        QTest::newRow("before the clocks go back")
            << QDateTime(QDate(2030, 10, 27), QTime(1, 59, 59), Berlin) << qint64(1919289599)
            << qint64(1919289599) << QStringLiteral("2030-10-26T23:59:59Z");
        QTest::newRow("after the clocks went back")
            << QDateTime(QDate(2030, 10, 27), QTime(3, 0), Berlin) << qint64(1919289599 + 7201)
            << qint64(1919289599 + 7201) << QStringLiteral("2030-10-27T02:00:00Z");
        QTest::newRow("last storable second")
            << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC) << WakeUpTime::LastStorable
            << WakeUpTime::LastStorable << QStringLiteral("9999-12-31T23:59:59Z");
        QTest::newRow("rounded up past the last storable second")
            << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 1), Qt::UTC) << WakeUpTime::LastStorable + 1
            << WakeUpTime::LastStorable << QString();
        QTest::newRow("year 10000") << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC)
                                    << WakeUpTime::LastStorable + 1 << WakeUpTime::LastStorable + 1
                                    << QString();
        QTest::newRow("first storable second")
            << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC) << WakeUpTime::FirstStorable
            << WakeUpTime::FirstStorable << QStringLiteral("0001-01-01T00:00:00Z");
        QTest::newRow("1 BC") << QDateTime(QDate(-1, 12, 31), QTime(23, 59, 59), Qt::UTC)
                              << WakeUpTime::FirstStorable - 1 << WakeUpTime::FirstStorable - 1 << QString();
    }

    void fromDateTime()
    {
        QFETCH(QDateTime, moment);
        QFETCH(qint64, up);
        QFETCH(qint64, down);
        QFETCH(QString, text);
        QVERIFY(moment.isValid());

        const WakeUpTime rounded = WakeUpTime::fromDateTime(moment);
        QVERIFY(rounded.isValid());
        QCOMPARE(rounded.secsSinceEpoch(), up);
        QCOMPARE(WakeUpTime::fromDateTime(moment, WakeUpTime::Rounding::Down).secsSinceEpoch(), down);
        // Rounded up, a wake-up time never comes before the moment asked for.
        QVERIFY(rounded.toDateTime() >= moment);
        QCOMPARE(rounded.toDateTime().timeSpec(), Qt::UTC);
        QCOMPARE(rounded.toDateTime().toSecsSinceEpoch(), up);
        QCOMPARE(rounded.isStorable(), !text.isEmpty());
        QCOMPARE(rounded.toText(), text);
        if (!text.isEmpty()) {
            QCOMPARE(WakeUpTime::fromText(text), rounded);
        }
    }

    void invalidDateTime()
    {
        const WakeUpTime none = WakeUpTime::fromDateTime(QDateTime());
        QVERIFY(!none.isValid());
        QVERIFY(!none.isStorable());
        QVERIFY(!none.toDateTime().isValid());
        QVERIFY(none.toText().isEmpty());
        QCOMPARE(none, WakeUpTime());
        QVERIFY(none != WakeUpTime::fromSecsSinceEpoch(0));
        QVERIFY(none < WakeUpTime::fromSecsSinceEpoch(std::numeric_limits<qint64>::min()));
    }

    // The stored forms, as this and older versions wrote them.
    void fromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("seconds");

        QTest::newRow("utc") << QStringLiteral("2030-02-01T08:00:00Z") << true << Eight;
        QTest::newRow("milliseconds of an older file")
            << QStringLiteral("2030-02-01T08:00:00.999Z") << true << Eight;
        QTest::newRow("offset of an older file")
            << QStringLiteral("2030-02-01T09:00:00+01:00") << true << Eight;
        QTest::newRow("summer time offset")
            << QStringLiteral("2030-03-31T03:00:00+02:00") << true << qint64(1901149200);
        QTest::newRow("last storable second")
            << QStringLiteral("9999-12-31T23:59:59Z") << true << WakeUpTime::LastStorable;
        QTest::newRow("empty") << QString() << false << qint64(0);
        QTest::newRow("words") << QStringLiteral("tomorrow morning") << false << qint64(0);
        QTest::newRow("impossible day") << QStringLiteral("2030-02-30T08:00:00Z") << false << qint64(0);
        QTest::newRow("text date") << QStringLiteral("Fri Feb 1 08:00:00 2030") << false << qint64(0);
    }

    void fromText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qint64, seconds);

        const WakeUpTime time = WakeUpTime::fromText(text);
        QCOMPARE(time.isValid(), valid);
        if (valid) {
            QCOMPARE(time.secsSinceEpoch(), seconds);
            QCOMPARE(time, WakeUpTime::fromSecsSinceEpoch(seconds));
            // Written again, in the form this version writes.
            QCOMPARE(WakeUpTime::fromText(time.toText()), time);
            QVERIFY(time.toText().endsWith(QLatin1Char('Z')));
        }
    }

    // What the bus may carry: any signed 64-bit count, most of it beyond what can be stored or even
    // held as a date-time.
    void extremeSeconds_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("storable");

        QTest::newRow("epoch") << qint64(0) << true;
        QTest::newRow("last storable") << WakeUpTime::LastStorable << true;
        QTest::newRow("first storable") << WakeUpTime::FirstStorable << true;
        QTest::newRow("one past the last") << WakeUpTime::LastStorable + 1 << false;
        QTest::newRow("one before the first") << WakeUpTime::FirstStorable - 1 << false;
        QTest::newRow("max") << std::numeric_limits<qint64>::max() << false;
        QTest::newRow("min") << std::numeric_limits<qint64>::min() << false;
    }

    void extremeSeconds()
    {
        QFETCH(qint64, seconds);
        QFETCH(bool, storable);

        const WakeUpTime time = WakeUpTime::fromSecsSinceEpoch(seconds);
        QVERIFY(time.isValid());
        QCOMPARE(time.secsSinceEpoch(), seconds);
        QCOMPARE(time.isStorable(), storable);
        QCOMPARE(time.toText().isEmpty(), !storable);
        if (storable) {
            QCOMPARE(time.toDateTime().toSecsSinceEpoch(), seconds);
            QCOMPARE(WakeUpTime::fromText(time.toText()), time);
        } else if (time.toDateTime().isValid()) {
            // Where a date-time still holds it, it is the same second.
            QCOMPARE(time.toDateTime().toSecsSinceEpoch(), seconds);
        }
    }

    void order()
    {
        const WakeUpTime eight = WakeUpTime::fromSecsSinceEpoch(Eight);
        const WakeUpTime nine = WakeUpTime::fromSecsSinceEpoch(Eight + 3600);
        QVERIFY(eight < nine);
        QVERIFY(!(nine < eight));
        QVERIFY(!(eight < eight));
        QCOMPARE(WakeUpTime::fromDateTime(QDateTime(QDate(2030, 2, 1), QTime(9, 0), QTimeZone(3600))), eight);
    }
};

QTEST_GUILESS_MAIN(TestWakeUpTime)
#include "tst_wakeuptime.moc"
