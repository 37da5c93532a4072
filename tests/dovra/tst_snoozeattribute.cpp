/*
 * Checks how a snooze attribute turns a wake-up time into stored bytes and back. The data rows go
 * through setWakeUpDateTime(), serialized() and deserialize(), with a second object reading what
 * the first one wrote. Other tests feed stored text straight in, copy an attribute, and make one
 * through the factory, where registerType() comes before createAttribute().
 */
#include "dovra/attributefactory.h"
#include "letterkit/snoozeattribute.h"

#include <QTest>
#include <QTimeZone>

#include <memory>

using Letterkit::SnoozeAttribute;

class TestSnoozeAttribute : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QDateTime>("wakeUp");
        QTest::addColumn<QDateTime>("expected");
        QTest::addColumn<QByteArray>("stored");

        const QDateTime utc(QDate(2026, 12, 30), QTime(4, 5, 6), Qt::UTC);
        QTest::newRow("utc") << utc << utc << QByteArray("2026-12-30T04:05:06Z");
        // 06:05:06 at two hours east is 04:05:06 in UTC, so the stored bytes match the row above.
        QTest::newRow("offset east") << QDateTime(QDate(2026, 12, 30), QTime(6, 5, 6), QTimeZone(2 * 3600))
                                     << utc << QByteArray("2026-12-30T04:05:06Z");
        QTest::newRow("offset west, previous day in utc")
            << QDateTime(QDate(2026, 12, 29), QTime(23, 5, 6), QTimeZone(-5 * 3600))
            << QDateTime(QDate(2026, 12, 30), QTime(4, 5, 6), Qt::UTC) << QByteArray("2026-12-30T04:05:06Z");
        // The stored form holds whole seconds: 04:05:06.999 is cut to 04:05:06, not rounded up to
        // 04:05:07.
        QTest::newRow("milliseconds dropped") << QDateTime(QDate(2026, 12, 30), QTime(4, 5, 6, 999), Qt::UTC)
                                              << utc << QByteArray("2026-12-30T04:05:06Z");
        QTest::newRow("epoch") << QDateTime::fromSecsSinceEpoch(0, Qt::UTC)
                               << QDateTime::fromSecsSinceEpoch(0, Qt::UTC)
                               << QByteArray("1970-01-01T00:00:00Z");
        // An invalid date-time is stored as empty bytes, and these read back as invalid.
        QTest::newRow("invalid") << QDateTime() << QDateTime() << QByteArray();
    }

    void roundTrip()
    {
        QFETCH(QDateTime, wakeUp);
        QFETCH(QDateTime, expected);
        QFETCH(QByteArray, stored);

        SnoozeAttribute a;
        a.setWakeUpDateTime(wakeUp);
        QCOMPARE(a.serialized(), stored);

        SnoozeAttribute b;
        // b starts with a valid time, so that the "invalid" row shows deserialize() clearing what
        // was there before.
        b.setWakeUpDateTime(QDateTime::currentDateTimeUtc());
        b.deserialize(a.serialized());
        QCOMPARE(b.wakeUpDateTime(), expected);
        if (expected.isValid()) {
            QCOMPARE(b.wakeUpDateTime().toSecsSinceEpoch(), wakeUp.toSecsSinceEpoch());
            // QDateTime's == compares moments, whatever their zone, so UTC has to be checked
            // apart.
            QCOMPARE(b.wakeUpDateTime().timeSpec(), Qt::UTC);
        }
        QVERIFY(a == b);
    }

    void readsOtherSpellings_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<qint64>("secs");
        // 06:05:06+02:00 is 04:05:06 UTC, 1798603506 seconds after the start of 1970. A -1 in this
        // column means that no valid time is expected.
        QTest::newRow("offset") << QByteArray("2026-12-30T06:05:06+02:00") << qint64(1798603506);
        QTest::newRow("blanks around") << QByteArray(" 2026-12-30T04:05:06Z\n") << qint64(1798603506);
        QTest::newRow("garbage") << QByteArray("next tuesday") << qint64(-1);
        QTest::newRow("empty") << QByteArray() << qint64(-1);
    }

    void readsOtherSpellings()
    {
        QFETCH(QByteArray, stored);
        QFETCH(qint64, secs);
        SnoozeAttribute a;
        a.deserialize(stored);
        if (secs < 0) {
            QVERIFY(!a.wakeUpDateTime().isValid());
        } else {
            QCOMPARE(a.wakeUpDateTime().toSecsSinceEpoch(), secs);
        }
    }

    void cloneIsIndependent()
    {
        SnoozeAttribute a;
        const QDateTime t(QDate(2027, 1, 2), QTime(3, 4, 5), Qt::UTC);
        a.setWakeUpDateTime(t);
        std::unique_ptr<SnoozeAttribute> copy(a.clone());
        QCOMPARE(copy->type(), a.type());
        QCOMPARE(copy->wakeUpDateTime(), t);
        // Moving the original on by a day must leave the copy at t; shared data would show here.
        a.setWakeUpDateTime(t.addDays(1));
        QCOMPARE(copy->wakeUpDateTime(), t);
    }

    void factoryMakesSnoozeAttributes()
    {
        const QByteArray type = SnoozeAttribute().type();
        QVERIFY(!type.isEmpty());
        SnoozeAttribute::registerType();
        QVERIFY(Dovra::AttributeFactory::self()->isRegistered(type));
        // The factory hands back a base class pointer, which the unique_ptr takes over and
        // deletes.
        std::unique_ptr<Dovra::Attribute> made(
            Dovra::AttributeFactory::self()->createAttribute(type, QByteArray("2026-12-30T04:05:06Z")));
        auto *snooze = dynamic_cast<SnoozeAttribute *>(made.get());
        QVERIFY(snooze);
        QCOMPARE(snooze->wakeUpDateTime(), QDateTime(QDate(2026, 12, 30), QTime(4, 5, 6), Qt::UTC));
    }
};

QTEST_APPLESS_MAIN(TestSnoozeAttribute)
#include "tst_snoozeattribute.moc"
