/*
 * Checks which values make a snooze record valid, what text it writes into a configuration group
 * and what it makes of good, bad or absent text when reading. The round-trip tests write through
 * one VConfig, sync it in an inner scope and read through a second one on the same path, so the
 * values have to pass through the file. Other tests put raw text into a group and build the record
 * from it, which covers input that writeConfig() would not produce. Each config gets a new file
 * name, so no test sees the records of another.
 */
#include "common/snoozeinfo.h"
#include "framework/vconfig.h"

#include <QDebug>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

// Lets the enum be used as a test data column and fetched again by type.
Q_DECLARE_METATYPE(SnoozeInfo::Mode)

// The record on its own: validity, how it reads a group and how it writes one.
class TestSnoozeInfo : public QObject
{
    Q_OBJECT

private:
    // Deletes itself and its files when the test object goes.
    QTemporaryDir m_dir;
    int m_files = 0;

    // Counts up before use, giving record1rc, record2rc and so on. Data-driven tests ask once per
    // row, so rows do not share a file either.
    QString newFilePath() { return m_dir.filePath(QStringLiteral("record%1rc").arg(++m_files)); }

    // A valid record with everything set except the mode. The wake-up time has no milliseconds, so
    // it survives being stored to the second and can be compared exactly after a round trip. The
    // identifier 3 lasts only until writeConfig() replaces it with the number it is given.
    static SnoozeInfo sample()
    {
        SnoozeInfo info;
        info.setItemId(42);
        info.setWakeUpDateTime(QDateTime(QDate(2030, 2, 1), QTime(8, 0), Qt::UTC));
        info.setSnoozedDateTime(QDateTime(QDate(2030, 1, 31), QTime(17, 45, 12), Qt::UTC));
        info.setSubject(QStringLiteral("Quarterly report"));
        info.setFrom(QStringLiteral("ana@example.org"));
        info.setIdentifier(3);
        return info;
    }

    // Key names of one group, in the order in which they stand in the file.
    static QStringList keysInFile(const QString &path, const QString &group)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList keys;
        bool inGroup = false;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith('[')) {
                // The brackets are part of the comparison, so "SnoozeItem 1" does not match the
                // header "[SnoozeItem 11]".
                inGroup = line == '[' + group.toUtf8() + ']';
            } else if (inGroup && line.contains('=')) {
                // Cuts at the first equals sign, so a value may contain further ones.
                keys << QString::fromUtf8(line.left(line.indexOf('=')));
            }
        }
        return keys;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void defaults()
    {
        const SnoozeInfo info;
        // -1 stands for no item. With the time missing too, a default record is invalid on both
        // counts.
        QCOMPARE(info.itemId(), qint64(-1));
        QVERIFY(info.wakeUpDateTime().isNull());
        QVERIFY(info.snoozedDateTime().isNull());
        QVERIFY(info.subject().isEmpty());
        QVERIFY(info.from().isEmpty());
        QCOMPARE(info.identifier(), -1);
        QVERIFY(!info.isValid());
    }

    void validity_data()
    {
        QTest::addColumn<qint64>("itemId");
        QTest::addColumn<QDateTime>("wakeUp");
        QTest::addColumn<bool>("valid");

        const QDateTime when(QDate(2030, 2, 1), QTime(8, 0), Qt::UTC);
        QTest::newRow("item and time") << qint64(7) << when << true;
        // Only -1 means no item. A check for positive or non-negative ids would wrongly turn down
        // this row or the next.
        QTest::newRow("item 0 is an item") << qint64(0) << when << true;
        QTest::newRow("other negative ids are items") << qint64(-2) << when << true;
        QTest::newRow("large id") << qint64(5000000000LL) << when << true;
        QTest::newRow("no item") << qint64(-1) << when << false;
        QTest::newRow("no time") << qint64(7) << QDateTime() << false;
        // February 30 does not exist, but the time of day is still set, so this QDateTime is
        // invalid without being null. A null check alone would let it through.
        QTest::newRow("invalid time")
            << qint64(7) << QDateTime(QDate(2030, 2, 30), QTime(8, 0), Qt::UTC) << false;
        QTest::newRow("neither") << qint64(-1) << QDateTime() << false;
    }

    void validity()
    {
        QFETCH(qint64, itemId);
        QFETCH(QDateTime, wakeUp);
        QFETCH(bool, valid);

        SnoozeInfo info;
        info.setItemId(itemId);
        info.setWakeUpDateTime(wakeUp);
        // Subject, sender and number play no part.
        QCOMPARE(info.isValid(), valid);
    }

    void copiesAreIndependent()
    {
        const SnoozeInfo original = sample();
        // A string and a number are both changed in the copy; if the two records share data, the
        // first setter has to detach it.
        SnoozeInfo copy = original;
        copy.setSubject(QStringLiteral("changed"));
        copy.setItemId(1);
        QCOMPARE(original.subject(), QStringLiteral("Quarterly report"));
        QCOMPARE(original.itemId(), qint64(42));
    }

    void readConfig_data()
    {
        QTest::addColumn<QString>("wakeUpText");
        QTest::addColumn<QDateTime>("expected");

        const QDateTime eight(QDate(2030, 2, 1), QTime(8, 0), Qt::UTC);
        QTest::newRow("utc") << QStringLiteral("2030-02-01T08:00:00Z") << eight;
        // 09:00 at one hour ahead of UTC is 08:00 UTC, the instant of the row above.
        QTest::newRow("offset gives the same instant")
            << QStringLiteral("2030-02-01T09:00:00+01:00") << eight;
        QTest::newRow("empty") << QString() << QDateTime();
        // Unreadable text gives an invalid time, not an error. The rows go from no date at all,
        // over a date in another notation, to a well-formed one for a day that does not exist.
        QTest::newRow("not a date") << QStringLiteral("tomorrow morning") << QDateTime();
        QTest::newRow("not iso") << QStringLiteral("01/02/2030 08:00") << QDateTime();
        QTest::newRow("impossible day") << QStringLiteral("2030-02-30T08:00:00Z") << QDateTime();
    }

    void readConfig()
    {
        QFETCH(QString, wakeUpText);
        QFETCH(QDateTime, expected);

        VConfig config(newFilePath());
        VConfigGroup group = config.group(QStringLiteral("SnoozeItem 9"));
        group.writeEntry(QStringLiteral("subject"), QStringLiteral("Hello"));
        group.writeEntry(QStringLiteral("identifier"), 5); // differs from the group name on purpose
        group.writeEntry(QStringLiteral("messageId"), qint64(5000000000LL));
        group.writeEntry(QStringLiteral("from"), QStringLiteral("bo@example.org"));
        // The empty row leaves the key out altogether, so it covers a missing time and not one
        // stored as empty text.
        if (!wakeUpText.isEmpty()) {
            group.writeEntry(QStringLiteral("wakeUpDateTime"), wakeUpText);
        }

        const SnoozeInfo info(group);
        QCOMPARE(info.subject(), QStringLiteral("Hello"));
        QCOMPARE(info.identifier(), 5);
        QCOMPARE(info.itemId(), qint64(5000000000LL));
        QCOMPARE(info.from(), QStringLiteral("bo@example.org"));
        // Validity first, then the instant if there is one. Comparing milliseconds since the epoch
        // leaves open which time zone the record keeps the value in.
        QCOMPARE(info.wakeUpDateTime().isValid(), expected.isValid());
        if (expected.isValid()) {
            QCOMPARE(info.wakeUpDateTime().toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
        }
        // The item id is good in every row, so the time alone decides.
        QCOMPARE(info.isValid(), expected.isValid());
        // A group of an older file: no snooze time, and the record is no less valid for it.
        QVERIFY(!info.snoozedDateTime().isValid());
    }

    void readConfigOverwritesEveryField()
    {
        VConfig config(newFilePath());
        SnoozeInfo info = sample();
        // Nothing was written to this group, so each field has to fall back to its default. A
        // reader that skipped missing keys would leave the sample's id 42 and its subject in
        // place.
        info.readConfig(config.group(QStringLiteral("SnoozeItem 1")));
        QCOMPARE(info.itemId(), qint64(-1));
        QVERIFY(!info.wakeUpDateTime().isValid());
        QVERIFY(!info.snoozedDateTime().isValid());
        QVERIFY(info.subject().isEmpty());
        QVERIFY(info.from().isEmpty());
        QCOMPARE(info.identifier(), -1);
    }

    void writeConfigLayout()
    {
        const QString path = newFilePath();
        SnoozeInfo info = sample();
        info.setItemId(5000000000LL); // does not fit an int
        {
            VConfig config(path);
            VConfigGroup group = config.group(QStringLiteral("SnoozeItem 11"));
            // The number goes into the record as well as into the group: the sample's 3 becomes 11
            // in both.
            info.writeConfig(group, 11);
            QVERIFY(config.sync());
        }
        QCOMPARE(info.identifier(), 11);

        const QStringList expectedKeys{QStringLiteral("subject"),        QStringLiteral("identifier"),
                                       QStringLiteral("messageId"),      QStringLiteral("from"),
                                       QStringLiteral("wakeUpDateTime"), QStringLiteral("snoozedDateTime")};
        // Compared as a list, so a changed order fails as well as a changed name. There is no
        // "mode" key, since the sample is a plain snooze.
        QCOMPARE(keysInFile(path, QStringLiteral("SnoozeItem 11")), expectedKeys);

        VConfig reread(path);
        const VConfigGroup group = reread.group(QStringLiteral("SnoozeItem 11"));
        // Read as strings to see the stored text itself and not a converted value.
        QCOMPARE(group.readEntry(QStringLiteral("identifier"), QString()), QStringLiteral("11"));
        QCOMPARE(group.readEntry(QStringLiteral("messageId"), QString()), QStringLiteral("5000000000"));
        QCOMPARE(group.readEntry(QStringLiteral("wakeUpDateTime"), QString()),
                 QStringLiteral("2030-02-01T08:00:00Z"));
        // The snooze time always carries three decimals, even when they are zero, while the
        // wake-up time above has none.
        QCOMPARE(group.readEntry(QStringLiteral("snoozedDateTime"), QString()),
                 QStringLiteral("2030-01-31T17:45:12.000Z"));

        const SnoozeInfo back(group);
        QCOMPARE(back.itemId(), info.itemId());
        QCOMPARE(back.wakeUpDateTime(), info.wakeUpDateTime());
        QCOMPARE(back.snoozedDateTime(), info.snoozedDateTime());
        QCOMPARE(back.subject(), info.subject());
        QCOMPARE(back.from(), info.from());
        QCOMPARE(back.identifier(), 11);
    }

    // The stored form is always UTC to the second, whatever the caller handed over.
    void writeConfigNormalisesTime_data()
    {
        QTest::addColumn<QDateTime>("wakeUp");
        QTest::addColumn<QString>("stored");

        QTest::newRow("utc") << QDateTime(QDate(2030, 2, 1), QTime(8, 0), Qt::UTC)
                             << QStringLiteral("2030-02-01T08:00:00Z");
        // Cut, not rounded: 999 ms past 08:00:00 is still stored as 08:00:00.
        QTest::newRow("milliseconds dropped") << QDateTime(QDate(2030, 2, 1), QTime(8, 0, 0, 999), Qt::UTC)
                                              << QStringLiteral("2030-02-01T08:00:00Z");
        // 3600 seconds ahead of UTC turns 09:30:15.250 into 08:30:15.250, and the quarter second
        // is dropped.
        QTest::newRow("offset") << QDateTime(QDate(2030, 2, 1), QTime(9, 30, 15, 250), Qt::OffsetFromUTC,
                                             3600)
                                << QStringLiteral("2030-02-01T08:30:15Z");
        // New York is five hours behind UTC in February, so 01:00 there is 06:00 UTC.
        QTest::newRow("zone across midnight")
            << QDateTime(QDate(2030, 2, 1), QTime(1, 0), QTimeZone(QByteArrayLiteral("America/New_York")))
            << QStringLiteral("2030-02-01T06:00:00Z");
        QTest::newRow("invalid") << QDateTime() << QString();
    }

    void writeConfigNormalisesTime()
    {
        QFETCH(QDateTime, wakeUp);
        QFETCH(QString, stored);

        VConfig config(newFilePath());
        VConfigGroup group = config.group(QStringLiteral("SnoozeItem 0"));
        SnoozeInfo info = sample();
        info.setWakeUpDateTime(wakeUp);
        info.writeConfig(group, 0);
        // The default "missing" tells an absent key from an empty value: for an invalid wake-up
        // time the key is there and empty, unlike the snooze time, whose key is left out.
        QCOMPARE(group.readEntry(QStringLiteral("wakeUpDateTime"), QStringLiteral("missing")), stored);
        // The caller's record keeps what it was given.
        QCOMPARE(info.wakeUpDateTime(), wakeUp);
    }

    // The snooze time is kept in UTC to the millisecond (it is compared with when replies arrived),
    // and left out when it is not known, so that such a record looks like one of an older file.
    void snoozedTimeRoundTrip_data()
    {
        QTest::addColumn<QDateTime>("snoozed");
        QTest::addColumn<QString>("stored"); // empty: no key

        QTest::newRow("utc") << QDateTime(QDate(2030, 1, 31), QTime(17, 45, 12), Qt::UTC)
                             << QStringLiteral("2030-01-31T17:45:12.000Z");
        QTest::newRow("milliseconds kept") << QDateTime(QDate(2030, 1, 31), QTime(17, 45, 12, 999), Qt::UTC)
                                           << QStringLiteral("2030-01-31T17:45:12.999Z");
        // At one hour ahead, 00:15:00.007 on February 1 is 23:15:00.007 UTC on January 31, so the
        // date moves too.
        QTest::newRow("offset") << QDateTime(QDate(2030, 2, 1), QTime(0, 15, 0, 7), Qt::OffsetFromUTC, 3600)
                                << QStringLiteral("2030-01-31T23:15:00.007Z");
        QTest::newRow("unknown") << QDateTime() << QString();
    }

    void snoozedTimeRoundTrip()
    {
        QFETCH(QDateTime, snoozed);
        QFETCH(QString, stored);

        const QString path = newFilePath();
        {
            VConfig config(path);
            VConfigGroup group = config.group(QStringLiteral("SnoozeItem 2"));
            SnoozeInfo info = sample();
            info.setSnoozedDateTime(snoozed);
            info.writeConfig(group, 2);
            QVERIFY(config.sync());
        }
        VConfig reread(path);
        const VConfigGroup group = reread.group(QStringLiteral("SnoozeItem 2"));
        QCOMPARE(group.hasKey(QStringLiteral("snoozedDateTime")), !stored.isEmpty());
        // The full record has six keys, and five when the snooze time is unknown; a plain snooze
        // adds none.
        QCOMPARE(keysInFile(path, QStringLiteral("SnoozeItem 2")).size(), stored.isEmpty() ? 5 : 6);
        const SnoozeInfo back(group);
        QCOMPARE(back.snoozedDateTime().isValid(), !stored.isEmpty());
        if (!stored.isEmpty()) {
            QCOMPARE(group.readEntry(QStringLiteral("snoozedDateTime"), QString()), stored);
            // Comes back as UTC even for the row written with an offset, which is why the next
            // line compares instants.
            QCOMPARE(back.snoozedDateTime().timeSpec(), Qt::UTC);
            QCOMPARE(back.snoozedDateTime().toMSecsSinceEpoch(), snoozed.toMSecsSinceEpoch());
        }
        // The rest of the record does not depend on it.
        QVERIFY(back.isValid());
        QCOMPARE(back.wakeUpDateTime(), sample().wakeUpDateTime());
    }

    // Files of before kept the snooze time to the second.
    void snoozedTimeInWholeSeconds()
    {
        VConfig config(newFilePath());
        VConfigGroup group = config.group(QStringLiteral("SnoozeItem 1"));
        SnoozeInfo info = sample();
        info.writeConfig(group, 1);
        // Replaces one key of a complete record, so the rest reads as usual. Text without a
        // fraction must be accepted and means zero milliseconds.
        group.writeEntry(QStringLiteral("snoozedDateTime"), QStringLiteral("2030-01-31T17:45:12Z"));
        const SnoozeInfo back(group);
        QCOMPARE(back.snoozedDateTime(), QDateTime(QDate(2030, 1, 31), QTime(17, 45, 12), Qt::UTC));
    }

    void unreadableSnoozedTimeIsUnknown()
    {
        VConfig config(newFilePath());
        VConfigGroup group = config.group(QStringLiteral("SnoozeItem 1"));
        SnoozeInfo info = sample();
        info.writeConfig(group, 1);
        // Only this key is spoilt. Validity rests on the item and the wake-up time, so the record
        // stays usable.
        group.writeEntry(QStringLiteral("snoozedDateTime"), QStringLiteral("last tuesday"));
        const SnoozeInfo back(group);
        QVERIFY(!back.snoozedDateTime().isValid());
        QVERIFY(back.isValid());
    }

    void modeRoundTrip_data()
    {
        QTest::addColumn<SnoozeInfo::Mode>("mode");
        QTest::addColumn<QString>("stored"); // empty: no key

        // The default mode has no name in the file; the other two are stored as text, not as
        // numbers.
        QTest::newRow("plain") << SnoozeInfo::Mode::Default << QString();
        QTest::newRow("if no reply") << SnoozeInfo::Mode::IfNoReply << QStringLiteral("ifNoReply");
        QTest::newRow("keep on reply") << SnoozeInfo::Mode::KeepOnReply << QStringLiteral("keepOnReply");
    }

    // One more key, only when there is a mode; a rewrite to a plain snooze takes it away.
    void modeRoundTrip()
    {
        QFETCH(SnoozeInfo::Mode, mode);
        QFETCH(QString, stored);

        const QString path = newFilePath();
        {
            VConfig config(path);
            VConfigGroup group = config.group(QStringLiteral("SnoozeItem 2"));
            // The group holds "keepOnReply" before the record under test is written, so the plain
            // row shows that the key is removed and not merely never written.
            SnoozeInfo earlier = sample();
            earlier.setMode(SnoozeInfo::Mode::KeepOnReply);
            earlier.writeConfig(group, 2);
            SnoozeInfo info = sample();
            info.setMode(mode);
            info.writeConfig(group, 2);
            QVERIFY(config.sync());
        }
        VConfig reread(path);
        const VConfigGroup group = reread.group(QStringLiteral("SnoozeItem 2"));
        QCOMPARE(group.readEntry(QStringLiteral("mode"), QString()), stored);
        // readEntry() gives an empty string for a missing key and an empty value alike, so the key
        // itself is looked for in the file.
        QCOMPARE(keysInFile(path, QStringLiteral("SnoozeItem 2")).contains(QStringLiteral("mode")),
                 !stored.isEmpty());
        const SnoozeInfo back(group);
        QCOMPARE(back.mode(), mode);
        QVERIFY(back.isValid());
    }

    // A mode of a later agent reads as a plain snooze, and the rest of the record as ever.
    void unknownModeIsPlain()
    {
        VConfig config(newFilePath());
        VConfigGroup group = config.group(QStringLiteral("SnoozeItem 1"));
        SnoozeInfo info = sample();
        info.setMode(SnoozeInfo::Mode::IfNoReply);
        info.writeConfig(group, 1);
        // Begins with the known name "ifNoReply", so a comparison by prefix would take it for that
        // mode.
        group.writeEntry(QStringLiteral("mode"), QStringLiteral("ifNoReplyFromBoss"));
        const SnoozeInfo back(group);
        QCOMPARE(back.mode(), SnoozeInfo::Mode::Default);
        QVERIFY(back.isValid());
        QCOMPARE(back.wakeUpDateTime(), sample().wakeUpDateTime());
        // modeFromName() keeps apart what reading a record merges: an unknown name gives no value,
        // an empty one gives Default. The reader turns both into Default.
        QCOMPARE(SnoozeInfo::modeFromName(QStringLiteral("ifNoReplyFromBoss")), std::nullopt);
        QCOMPARE(SnoozeInfo::modeFromName(QString()), std::optional(SnoozeInfo::Mode::Default));
    }

    void debugOutput()
    {
        SnoozeInfo info = sample();
        info.setSubject(QStringLiteral("Say \"hi\""));

        QString text;
        // The stream is a temporary, finished before the text is looked at; trimmed() below takes
        // off a space it may leave at the end.
        QDebug(&text) << info;
        // Strings quoted as the debug stream quotes them, parts separated by single spaces.
        QCOMPARE(text.trimmed(),
                 QStringLiteral("Item id: 42 Wake up: QDateTime(2030-02-01 08:00:00.000 UTC Qt::UTC) "
                                "Subject: \"Say \\\"hi\\\"\" From: \"ana@example.org\" "
                                "Unique identifier: 3"));
    }
};

QTEST_GUILESS_MAIN(TestSnoozeInfo)
#include "tst_snoozeinfo.moc"
