// The mark a wake-up leaves names one record: older marks (a number only) still read, and a
// later snooze written into the same group is not taken for the one that woke the message.

#include "common/wokenattribute.h"

#include <QTest>

class TestWokenAttribute : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void names_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("number");
        QTest::addColumn<qint64>("snoozedAt"); // -1: the record does not know
        QTest::addColumn<bool>("names");

        QTest::newRow("older mark, same number") << QByteArray("7") << 7 << qint64(1000) << true;
        QTest::newRow("older mark, other number") << QByteArray("7") << 8 << qint64(1000) << false;
        QTest::newRow("same number and moment") << QByteArray("7@1000") << 7 << qint64(1000) << true;
        QTest::newRow("same group, later snooze") << QByteArray("7@1000") << 7 << qint64(1001) << false;
        QTest::newRow("record of an older file") << QByteArray("7@1000") << 7 << qint64(-1) << true;
        QTest::newRow("unreadable") << QByteArray("seven") << 7 << qint64(-1) << false;
        QTest::newRow("negative") << QByteArray("-1") << -1 << qint64(-1) << false;
        QTest::newRow("unreadable moment") << QByteArray("7@soon") << 7 << qint64(5) << true;
        QTest::newRow("told") << QByteArray("7@1000!") << 7 << qint64(1000) << true;
        QTest::newRow("told, later snooze") << QByteArray("7@1000!") << 7 << qint64(1001) << false;
    }

    // Left before the notification, a mark says whether the user was surely told; what older
    // agents left (a number only) they took as told.
    void told_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("told");
        QTest::newRow("older mark") << QByteArray("7") << true;
        QTest::newRow("untold") << QByteArray("7@1000") << false;
        QTest::newRow("told") << QByteArray("7@1000!") << true;
        QTest::newRow("untold, from the store's mark") << QByteArray("mark@1767225600") << false;
        QTest::newRow("told, from the store's mark") << QByteArray("mark@1767225600!") << true;
    }

    void told()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, told);
        WokenAttribute mark;
        mark.deserialize(stored);
        QCOMPARE(mark.told(), told);
        QCOMPARE(mark.serialized(), stored);
    }

    void names()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, number);
        QFETCH(qint64, snoozedAt);
        QFETCH(bool, names);
        WokenAttribute mark;
        mark.deserialize(stored);
        const QDateTime moment =
            snoozedAt < 0 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(snoozedAt, Qt::UTC);
        QCOMPARE(mark.names(number, moment), names);
    }

    void roundTrip()
    {
        const QDateTime moment = QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC);
        WokenAttribute written(3, moment);
        QCOMPARE(written.serialized(), QByteArray("3@1767225600123!"));
        written.setTold(false);
        QCOMPARE(written.serialized(), QByteArray("3@1767225600123"));
        WokenAttribute read;
        read.deserialize(written.serialized());
        QVERIFY(read.names(3, moment));
        QVERIFY(!read.names(3, moment.addMSecs(1)));
        QVERIFY(!read.told());
        QCOMPARE(WokenAttribute(3).serialized(), QByteArray("3"));
    }

    // Woken from the store's mark while the file could not be read: the file's record of that
    // snooze is the one with the mark's time.
    void markNamesTheRecordOfItsTime()
    {
        const QDateTime until = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
        const WokenAttribute written = WokenAttribute::ofMark(until);
        QCOMPARE(written.serialized(), QByteArray("mark@1767225600!"));
        WokenAttribute read;
        read.deserialize(written.serialized());
        QCOMPARE(read.recordNumber(), -1);
        QVERIFY(read.namesARecord());
        QVERIFY(!WokenAttribute().namesARecord());
        QVERIFY(read.names(4, QDateTime::currentDateTimeUtc(), until));
        QVERIFY(!read.names(4, QDateTime::currentDateTimeUtc(), until.addSecs(1)));
        // A mark of a record names no other record by number alone.
        QVERIFY(!WokenAttribute(4).names(5, {}, until));
        QVERIFY(WokenAttribute(4).names(4, {}, until.addSecs(60)));
    }
};

QTEST_GUILESS_MAIN(TestWokenAttribute)
#include "tst_wokenattribute.moc"
