/*
 * Writes, stages, reads, removes and sorts snooze records through SnoozeAgentUtil and checks what
 * each step leaves behind. A record is a "SnoozeItem N" group, and the entry Number in General
 * holds the next N to hand out. Tests that touch storage start with freshConfig(), change the
 * shared object, then look at up to three places: the SnoozeInfo they passed in, the shared
 * object, and the file through a separate VConfig or as raw bytes. Tests that expect a refusal
 * take the file's bytes first and compare them afterwards.
 */
#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "framework/vconfig.h"
#include "framework/vsharedconfig.h"
#include "tests/support/scopedfilesizelimit.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

// Records kept in a configuration file: numbering, rewriting, removal, ordering, and what another
// process finds on disk after each change.
class TestSnoozeStore : public QObject
{
    Q_OBJECT

private:
    // Files opened so far. Qt Test runs all slots and data rows on one object, so the count goes
    // on across them: storetest1rc, storetest2rc and so on.
    int m_files = 0;

    // Each test works on a file of its own, so that the counter starts from nothing.
    VSharedConfig::Ptr freshConfig()
    {
        const QString name = QStringLiteral("storetest%1rc").arg(++m_files);
        VSharedConfig::Ptr config =
            VSharedConfig::openConfig(name, VConfig::FullConfig, QStandardPaths::GenericConfigLocation);
        // Opening must not create the file, and none may be left from an earlier run: its counter
        // and records would shift the numbers the tests expect.
        Q_ASSERT(!QFile::exists(config->filePath()));
        return config;
    }

    static SnoozeInfo record(qint64 itemId,
                             const QDateTime &wakeUp = QDateTime(QDate(2030, 2, 1), QTime(8, 0), Qt::UTC))
    {
        SnoozeInfo info;
        info.setItemId(itemId);
        info.setWakeUpDateTime(wakeUp);
        info.setSubject(QStringLiteral("Subject %1").arg(itemId));
        info.setFrom(QStringLiteral("sender%1@example.org").arg(itemId));
        return info;
    }

    // A file that is absent or cannot be opened gives an empty array, just like an empty file. A
    // test that compares before and after should therefore make sure that there was content to
    // begin with.
    static QByteArray fileBytes(const VSharedConfig::Ptr &config)
    {
        QFile file(config->filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // What another process reads: a configuration object of its own, straight from disk.
    static QStringList groupsOnDisk(const VSharedConfig::Ptr &config)
    {
        VConfig other(config->filePath());
        return other.groupList();
    }

    // Reads the counter as another process would. The default of -100 is a value no test expects,
    // so a missing entry cannot pass for a real count such as 0 or 1.
    static int numberOnDisk(const VSharedConfig::Ptr &config)
    {
        VConfig other(config->filePath());
        return other.group(QStringLiteral("General")).readEntry(QStringLiteral("Number"), -100);
    }

private Q_SLOTS:
    // The pattern is searched for anywhere in the name, which is why "Old SnoozeItem 3 backup"
    // counts as a record. Exact case, the space and a digit right after it are all required: in
    // "SnoozeItem -1" the minus sign stands where the digit has to be.
    void groupPattern_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("isRecord");

        QTest::newRow("first") << QStringLiteral("SnoozeItem 0") << true;
        QTest::newRow("large") << QStringLiteral("SnoozeItem 123456") << true;
        QTest::newRow("contains a run") << QStringLiteral("Old SnoozeItem 3 backup") << true;
        QTest::newRow("general") << QStringLiteral("General") << false;
        QTest::newRow("no number") << QStringLiteral("SnoozeItem ") << false;
        QTest::newRow("no space") << QStringLiteral("SnoozeItem7") << false;
        QTest::newRow("case matters") << QStringLiteral("snoozeitem 7") << false;
        QTest::newRow("negative") << QStringLiteral("SnoozeItem -1") << false;
    }

    void groupPattern()
    {
        QFETCH(QString, group);
        QFETCH(bool, isRecord);
        const QRegularExpression pattern(SnoozeAgentUtil::snoozeGroupPattern());
        // An invalid expression matches nothing, so without this check the rows that expect false
        // would pass for the wrong reason.
        QVERIFY(pattern.isValid());
        QCOMPARE(pattern.match(group).hasMatch(), isRecord);
    }

    // The number is taken from the counter before the counter moves on, and is handed back through
    // the pointer. Without a counter the first record gets 0 and leaves 1, the second gets 1 and
    // leaves 2.
    void numbersNewRecords()
    {
        const VSharedConfig::Ptr config = freshConfig();
        SnoozeInfo first = record(10);
        SnoozeAgentUtil::writeSnoozeInfo(config, &first);
        QCOMPARE(first.identifier(), 0);
        QCOMPARE(numberOnDisk(config), 1);
        QCOMPARE(groupsOnDisk(config).contains(QStringLiteral("SnoozeItem 0")), true);

        SnoozeInfo second = record(11);
        SnoozeAgentUtil::writeSnoozeInfo(config, &second);
        QCOMPARE(second.identifier(), 1);
        QCOMPARE(numberOnDisk(config), 2);

        VConfig other(config->filePath());
        const SnoozeInfo back(other.group(QStringLiteral("SnoozeItem 1")));
        QCOMPARE(back.itemId(), qint64(11));
        QCOMPARE(back.identifier(), 1);
        QCOMPARE(back.subject(), QStringLiteral("Subject 11"));
        QCOMPARE(back.from(), QStringLiteral("sender11@example.org"));
        QCOMPARE(back.wakeUpDateTime(), QDateTime(QDate(2030, 2, 1), QTime(8, 0), Qt::UTC));
    }

    // The counter alone decides the next number, not the groups present: there is no record here
    // at all, yet a counter of 41 gives number 41 and leaves 42.
    void numberingContinuesFromCounter()
    {
        const VSharedConfig::Ptr config = freshConfig();
        config->group(QStringLiteral("General")).writeEntry(QStringLiteral("Number"), 41);
        QVERIFY(config->sync());

        SnoozeInfo info = record(1);
        SnoozeAgentUtil::writeSnoozeInfo(config, &info);
        QCOMPARE(info.identifier(), 41);
        QCOMPARE(numberOnDisk(config), 42);
    }

    // A record that already has an identifier replaces its whole group instead of merging into it,
    // so keys the record does not write are gone afterwards. No number is drawn, so the counter
    // stays at 9 even though group 4 was written.
    void rewriteKeepsNumberAndDropsStaleKeys()
    {
        const VSharedConfig::Ptr config = freshConfig();
        VConfigGroup stale = config->group(QStringLiteral("SnoozeItem 4"));
        stale.writeEntry(QStringLiteral("subject"), QStringLiteral("old"));
        stale.writeEntry(QStringLiteral("leftover"), QStringLiteral("from an older version"));
        config->group(QStringLiteral("General")).writeEntry(QStringLiteral("Number"), 9);
        QVERIFY(config->sync());

        SnoozeInfo info = record(77);
        info.setIdentifier(4);
        SnoozeAgentUtil::writeSnoozeInfo(config, &info);
        QCOMPARE(info.identifier(), 4);
        QCOMPARE(numberOnDisk(config), 9);

        VConfig other(config->filePath());
        const VConfigGroup group = other.group(QStringLiteral("SnoozeItem 4"));
        QVERIFY(!group.hasKey(QStringLiteral("leftover")));
        QCOMPARE(group.readEntry(QStringLiteral("subject"), QString()), QStringLiteral("Subject 77"));
        // The item id is stored under the key messageId. The default of -1 makes a missing key
        // fail the comparison.
        QCOMPARE(group.readEntry(QStringLiteral("messageId"), qint64(-1)), qint64(77));
    }

    // Writing under a given number does not even create the counter. A file can therefore hold
    // records and still have no Number entry.
    void rewriteWithoutCounterLeavesItAbsent()
    {
        const VSharedConfig::Ptr config = freshConfig();
        SnoozeInfo info = record(5);
        info.setIdentifier(2);
        SnoozeAgentUtil::writeSnoozeInfo(config, &info);
        VConfig other(config->filePath());
        QVERIFY(!other.group(QStringLiteral("General")).hasKey(QStringLiteral("Number")));
        QVERIFY(other.hasGroup(QStringLiteral("SnoozeItem 2")));
    }

    // Each row lacks one of the two things a record needs to be written: an item id, where -1
    // stands for none, or a valid wake-up time.
    void invalidRecordsAreNotWritten_data()
    {
        QTest::addColumn<qint64>("itemId");
        QTest::addColumn<QDateTime>("wakeUp");

        QTest::newRow("no item") << qint64(-1) << QDateTime(QDate(2030, 2, 1), QTime(8, 0), Qt::UTC);
        QTest::newRow("no time") << qint64(3) << QDateTime();
    }

    void invalidRecordsAreNotWritten()
    {
        QFETCH(qint64, itemId);
        QFETCH(QDateTime, wakeUp);

        const VSharedConfig::Ptr config = freshConfig();
        // A valid record goes in first, so that the file has content and a counter of 1. Otherwise
        // "unchanged" could mean no more than two absent files being equal.
        SnoozeInfo existing = record(1);
        SnoozeAgentUtil::writeSnoozeInfo(config, &existing);
        const QByteArray before = fileBytes(config);
        QVERIFY(!before.isEmpty());

        SnoozeInfo info = record(itemId, wakeUp);
        SnoozeAgentUtil::writeSnoozeInfo(config, &info);
        // A refused record uses up no number: its identifier stays -1 and the counter checked
        // below stays 1.
        QCOMPARE(info.identifier(), -1);
        QCOMPARE(fileBytes(config), before);
        QCOMPARE(config->group(QStringLiteral("General")).readEntry(QStringLiteral("Number"), 0), 1);
        // The refusal must not leave a change pending in the shared object either, because the
        // next sync, whoever calls it, would carry it to disk.
        QVERIFY(!config->isDirty());

        // A null record is accepted and changes nothing.
        SnoozeAgentUtil::writeSnoozeInfo(config, nullptr);
        QCOMPARE(fileBytes(config), before);
    }

    // Zero is a real item id, the lowest one next to the -1 that means none. Both the writer and
    // the reader have to keep it, so neither may test for "greater than zero".
    void itemZeroIsStored()
    {
        const VSharedConfig::Ptr config = freshConfig();
        SnoozeInfo info = record(0);
        SnoozeAgentUtil::writeSnoozeInfo(config, &info);
        QCOMPARE(info.identifier(), 0);
        VConfig other(config->filePath());
        const QList<SnoozeInfo> infos = SnoozeAgentUtil::readSnoozeInfos(other);
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos.first().itemId(), qint64(0));
    }

    // With the counter at the largest int there is no next value to store. The write is refused as
    // a whole instead of overflowing: no group, no changed counter, and the identifier stays -1.
    void exhaustedCounterWritesNothing()
    {
        const VSharedConfig::Ptr config = freshConfig();
        config->group(QStringLiteral("General"))
            .writeEntry(QStringLiteral("Number"), std::numeric_limits<int>::max());
        QVERIFY(config->sync());
        const QByteArray before = fileBytes(config);

        SnoozeInfo info = record(1);
        // This has to come before the call that warns. It also makes the warning compulsory, since
        // Qt Test fails a test whose expected message never arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No record number left")));
        SnoozeAgentUtil::writeSnoozeInfo(config, &info);
        QCOMPARE(info.identifier(), -1);
        QCOMPARE(fileBytes(config), before);
    }

    // The result is true as soon as one listed number exists; unknown numbers and repeats do no
    // harm. With record 7 present, removing {3, 7} returns true and leaves nothing, while {3, 4}
    // against record 0 returns false.
    void remove_data()
    {
        QTest::addColumn<QList<int>>("existing");
        QTest::addColumn<QList<int>>("toRemove");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QList<int>>("left");

        QTest::newRow("one of two numbers exists")
            << QList<int>{7} << QList<int>{3, 7} << true << QList<int>{};
        QTest::newRow("several") << QList<int>{0, 1, 2} << QList<int>{2, 0} << true << QList<int>{1};
        QTest::newRow("same number twice") << QList<int>{0, 1} << QList<int>{1, 1} << true << QList<int>{0};
        QTest::newRow("none exists") << QList<int>{0} << QList<int>{3, 4} << false << QList<int>{0};
        QTest::newRow("empty list") << QList<int>{0} << QList<int>{} << false << QList<int>{0};
    }

    void remove()
    {
        QFETCH(QList<int>, existing);
        QFETCH(QList<int>, toRemove);
        QFETCH(bool, result);
        QFETCH(QList<int>, left);

        const VSharedConfig::Ptr config = freshConfig();
        for (int number : existing) {
            SnoozeInfo info = record(100 + number);
            // Explicit numbers allow files with gaps, such as a lone record 7, which drawing from
            // the counter would not give.
            info.setIdentifier(number);
            SnoozeAgentUtil::writeSnoozeInfo(config, &info);
        }
        const QByteArray before = fileBytes(config);
        // Equal bytes alone would not show that the file had been rewritten with the same content;
        // the modification time can.
        const QDateTime modifiedBefore = QFileInfo(config->filePath()).lastModified();

        QCOMPARE(SnoozeAgentUtil::removeSnoozeInfos(config, toRemove), result);
        if (!result) {
            QCOMPARE(fileBytes(config), before);
            QCOMPARE(QFileInfo(config->filePath()).lastModified(), modifiedBefore);
        }

        VConfig other(config->filePath());
        QList<int> numbers;
        for (const SnoozeInfo &info : SnoozeAgentUtil::readSnoozeInfos(other)) {
            numbers << info.identifier();
        }
        // Sorted so that the test does not depend on the order in which readSnoozeInfos() returns
        // the records.
        std::sort(numbers.begin(), numbers.end());
        QCOMPARE(numbers, left);
        // Holds for both results: a removal that succeeded has been synced, and one that found
        // nothing has not marked the shared object as changed.
        QVERIFY(!config->isDirty());
    }

    // The shared object is everyone's: a removal the disk would not take takes back its own
    // deletions and nothing else. The change another part of the process has pending stays, and
    // the next write carries that one, never the removal.
    void failedRemovalRevertsOnlyItsOwnGroups()
    {
        const VSharedConfig::Ptr config = freshConfig();
        for (int i = 0; i < 2; ++i) {
            SnoozeInfo info = record(10 + i);
            QVERIFY(SnoozeAgentUtil::writeSnoozeInfo(config, &info));
        }
        // Staging draws a number and puts the group into the shared object without writing the
        // file. Records 0 and 1 are on disk by now, so this one gets 2 and exists in memory only.
        SnoozeInfo pending = record(12);
        QVERIFY(SnoozeAgentUtil::stageSnoozeInfo(config, &pending, 0));
        QCOMPARE(pending.identifier(), 2);
        config->group(QStringLiteral("Elsewhere")).writeEntry(QStringLiteral("note"), QStringLiteral("kept"));
        {
            // The limit makes the write fail and ends with this block, because the sync further
            // down has to succeed.
            ScopedFileSizeLimit full(1);
            QVERIFY(full.isActive());
            QVERIFY(!SnoozeAgentUtil::removeSnoozeInfos(config, {0}));
        }
        // The removed group is shown as the disk has it; the others' changes are still pending.
        QVERIFY(config->hasGroup(QStringLiteral("SnoozeItem 0")));
        QVERIFY(config->hasGroup(QStringLiteral("SnoozeItem 2")));
        QCOMPARE(config->group(QStringLiteral("Elsewhere")).readEntry(QStringLiteral("note"), QString()),
                 QStringLiteral("kept"));
        // Still dirty, because the staged record and the note have not reached the disk. Clearing
        // the flag along with the failed removal could lose them.
        QVERIFY(config->isDirty());
        QCOMPARE(groupsOnDisk(config).filter(QStringLiteral("SnoozeItem")),
                 (QStringList{QStringLiteral("SnoozeItem 0"), QStringLiteral("SnoozeItem 1")}));

        // This sync is the real proof: it writes everything still pending. Record 0 surviving it
        // shows that its deletion was withdrawn, and record 2 and Elsewhere arriving shows that
        // the others' changes were not.
        QVERIFY(config->sync());
        QStringList onDisk = groupsOnDisk(config).filter(QStringLiteral("SnoozeItem"));
        onDisk.sort();
        QCOMPARE(onDisk, (QStringList{QStringLiteral("SnoozeItem 0"), QStringLiteral("SnoozeItem 1"),
                                      QStringLiteral("SnoozeItem 2")}));
        QVERIFY(groupsOnDisk(config).contains(QStringLiteral("Elsewhere")));
    }

    // Removing the highest record does not lower the counter. After 0, 1 and 2 are written and 2
    // is removed, Number is still 3 and the next record becomes 3, so an old reference to number 2
    // cannot meet a different record.
    void removedNumbersAreNotReused()
    {
        const VSharedConfig::Ptr config = freshConfig();
        for (int i = 0; i < 3; ++i) {
            SnoozeInfo info = record(i);
            SnoozeAgentUtil::writeSnoozeInfo(config, &info);
        }
        QVERIFY(SnoozeAgentUtil::removeSnoozeInfos(config, {2}));
        QCOMPARE(numberOnDisk(config), 3);

        SnoozeInfo next = record(9);
        SnoozeAgentUtil::writeSnoozeInfo(config, &next);
        QCOMPARE(next.identifier(), 3);
        QVERIFY(!groupsOnDisk(config).contains(QStringLiteral("SnoozeItem 2")));
    }

    // Three groups have a record's name but are not usable: one has an empty time, one a time that
    // cannot be parsed, one no item id. The reader leaves each of them out and still returns the
    // good record.
    void readersSkipBrokenGroups()
    {
        const VSharedConfig::Ptr config = freshConfig();
        SnoozeInfo good = record(1);
        SnoozeAgentUtil::writeSnoozeInfo(config, &good);

        VConfigGroup emptyTime = config->group(QStringLiteral("SnoozeItem 5"));
        emptyTime.writeEntry(QStringLiteral("messageId"), qint64(2));
        emptyTime.writeEntry(QStringLiteral("wakeUpDateTime"), QString());
        VConfigGroup badTime = config->group(QStringLiteral("SnoozeItem 6"));
        badTime.writeEntry(QStringLiteral("messageId"), qint64(3));
        badTime.writeEntry(QStringLiteral("wakeUpDateTime"), QStringLiteral("next monday"));
        VConfigGroup noItem = config->group(QStringLiteral("SnoozeItem 8"));
        noItem.writeEntry(QStringLiteral("wakeUpDateTime"), QStringLiteral("2030-02-01T08:00:00Z"));
        QVERIFY(config->sync());

        const QList<SnoozeInfo> infos = SnoozeAgentUtil::readSnoozeInfos(*config);
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos.first().itemId(), qint64(1));
        // Nothing is written back for the broken ones.
        QVERIFY(groupsOnDisk(config).contains(QStringLiteral("SnoozeItem 6")));
    }

    // Texts that the file format has to escape come back exactly.
    void textRoundTrip_data()
    {
        QTest::addColumn<QString>("text");

        // The file holds one entry per line, so a raw line break would end the value early. "\r\n"
        // and "\n" also have to stay distinct on the way back.
        QTest::newRow("line breaks") << QStringLiteral("first\nsecond\r\nthird");
        QTest::newRow("brackets") << QStringLiteral("[SnoozeItem 3] [$i]");
        QTest::newRow("equals") << QStringLiteral("a=b==c");
        QTest::newRow("non-latin") << QStringLiteral("Grüße – 日本語の件名 – Ελληνικά 😴");
        // The backslash before the n is part of the text. If it were not escaped itself, reading
        // would turn the pair into a line break.
        QTest::newRow("backslashes") << QStringLiteral("C:\\path\\n not a break");
        QTest::newRow("outer blanks") << QStringLiteral("  padded  ");
        QTest::newRow("comment marks") << QStringLiteral("# not a comment ; really");
        QTest::newRow("tab and control") << QStringLiteral("a\tb") + QChar(0x01);
        QTest::newRow("quoted sender") << QStringLiteral("\"Doe, Jane\" <jane@example.org>");
        QTest::newRow("empty") << QString();
    }

    void textRoundTrip()
    {
        QFETCH(QString, text);

        const VSharedConfig::Ptr config = freshConfig();
        SnoozeInfo info = record(5);
        info.setSubject(text);
        // With the prefix the same text is tried inside a value as well as at its start, where
        // blanks, brackets and comment marks are most likely to be misread.
        info.setFrom(QStringLiteral("From: ") + text);
        SnoozeAgentUtil::writeSnoozeInfo(config, &info);

        VConfig other(config->filePath());
        const QList<SnoozeInfo> infos = SnoozeAgentUtil::readSnoozeInfos(other);
        // Exactly one record also means that a text such as "[SnoozeItem 3]" was not taken for the
        // header of a second group.
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos.first().subject(), text);
        QCOMPARE(infos.first().from(), QStringLiteral("From: ") + text);
        QCOMPARE(infos.first().itemId(), qint64(5));
    }

    void timeOnDiskIsUtcToTheSecond_data()
    {
        QTest::addColumn<QDateTime>("wakeUp");
        QTest::addColumn<QString>("stored");

        QTest::newRow("utc") << QDateTime(QDate(2030, 2, 1), QTime(8, 0), Qt::UTC)
                             << QStringLiteral("2030-02-01T08:00:00Z");
        // The fraction is cut off, not rounded: half a second past eight is stored as eight.
        QTest::newRow("utc with milliseconds") << QDateTime(QDate(2030, 2, 1), QTime(8, 0, 0, 500), Qt::UTC)
                                               << QStringLiteral("2030-02-01T08:00:00Z");
        // Converted to UTC first, then cut: 10:00:05.001 at two hours ahead becomes 08:00:05Z.
        QTest::newRow("offset with milliseconds")
            << QDateTime(QDate(2030, 2, 1), QTime(10, 0, 5, 1), Qt::OffsetFromUTC, 2 * 3600)
            << QStringLiteral("2030-02-01T08:00:05Z");
    }

    void timeOnDiskIsUtcToTheSecond()
    {
        QFETCH(QDateTime, wakeUp);
        QFETCH(QString, stored);

        const VSharedConfig::Ptr config = freshConfig();
        SnoozeInfo info = record(5, wakeUp);
        SnoozeAgentUtil::writeSnoozeInfo(config, &info);
        // The line breaks on both sides make this match the whole line, so a leftover fraction or
        // offset would not pass.
        QVERIFY(fileBytes(config).contains(QByteArray("\nwakeUpDateTime=" + stored.toLatin1() + "\n")));

        VConfig other(config->filePath());
        const SnoozeInfo back(other.group(QStringLiteral("SnoozeItem 0")));
        // The time comes back in UTC whatever zone it was given in. Only whole seconds can be
        // compared with the original, as its milliseconds are gone.
        QCOMPARE(back.wakeUpDateTime().timeSpec(), Qt::UTC);
        QCOMPARE(back.wakeUpDateTime().toSecsSinceEpoch(), wakeUp.toSecsSinceEpoch());
        QCOMPARE(back.wakeUpDateTime().time().msec(), 0);
    }

    // What the agent stores and reads back, and what a second reader of the file finds.
    void snoozedTimeOnDisk_data()
    {
        QTest::addColumn<QDateTime>("snoozed");
        QTest::addColumn<QString>("stored"); // empty: no key

        // Unlike the wake-up time, this one keeps its milliseconds, written with three digits even
        // when they are zero. Woken marks compare the moment that finely: "7@1000" does not name a
        // snooze made at 1001.
        QTest::newRow("utc with milliseconds")
            << QDateTime(QDate(2030, 1, 31), QTime(17, 45, 12, 500), Qt::UTC)
            << QStringLiteral("2030-01-31T17:45:12.500Z");
        QTest::newRow("offset") << QDateTime(QDate(2030, 1, 31), QTime(19, 0, 1), Qt::OffsetFromUTC, 2 * 3600)
                                << QStringLiteral("2030-01-31T17:00:01.000Z");
        QTest::newRow("unknown") << QDateTime() << QString();
    }

    void snoozedTimeOnDisk()
    {
        QFETCH(QDateTime, snoozed);
        QFETCH(QString, stored);

        const VSharedConfig::Ptr config = freshConfig();
        SnoozeInfo info = record(5);
        info.setSnoozedDateTime(snoozed);
        QVERIFY(SnoozeAgentUtil::writeSnoozeInfo(config, &info));
        QCOMPARE(fileBytes(config).contains("\nsnoozedDateTime="), !stored.isEmpty());
        if (!stored.isEmpty()) {
            // Checks the order of the keys too: the snoozed time stands on the line right after
            // the wake-up time.
            QVERIFY(fileBytes(config).contains(QByteArray(
                "\nwakeUpDateTime=2030-02-01T08:00:00Z\nsnoozedDateTime=" + stored.toLatin1() + "\n")));
        }

        VConfig other(config->filePath());
        const QList<SnoozeInfo> infos = SnoozeAgentUtil::readSnoozeInfos(other);
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos.first().snoozedDateTime().isValid(), !stored.isEmpty());
        if (!stored.isEmpty()) {
            QCOMPARE(infos.first().snoozedDateTime().toMSecsSinceEpoch(), snoozed.toMSecsSinceEpoch());
        }

        // Rewritten as a record that does not know when it was snoozed: no earlier time survives.
        SnoozeInfo restored = record(5);
        // Reusing the number sends the write into the same group. Without it the record would get
        // a group of its own and the old one would keep its time.
        restored.setIdentifier(info.identifier());
        QVERIFY(SnoozeAgentUtil::writeSnoozeInfo(config, &restored));
        VConfig again(config->filePath());
        QVERIFY(!SnoozeAgentUtil::readSnoozeInfos(again).first().snoozedDateTime().isValid());
    }

    // The comparison is handed to std::sort, which needs a strict order, so each pair is tried
    // both ways round. Equal instants must give false in both directions.
    void wakeUpOrder_data()
    {
        QTest::addColumn<QDateTime>("left");
        QTest::addColumn<QDateTime>("right");
        QTest::addColumn<bool>("leftFirst");
        QTest::addColumn<bool>("rightFirst");

        const QDateTime eight(QDate(2030, 2, 1), QTime(8, 0), Qt::UTC);
        const QDateTime nine(QDate(2030, 2, 1), QTime(9, 0), Qt::UTC);
        QTest::newRow("earlier first") << eight << nine << true << false;
        QTest::newRow("same instant") << eight << eight << false << false;
        // Nine o'clock at one hour ahead is 08:00 UTC, the same instant as the left side.
        QTest::newRow("same instant, other zone")
            << eight << QDateTime(QDate(2030, 2, 1), QTime(9, 0), Qt::OffsetFromUTC, 3600) << false << false;
        // Half past eight at one hour ahead is 07:30 UTC, so it comes first although its clock
        // shows the later time.
        QTest::newRow("instant, not wall time")
            << QDateTime(QDate(2030, 2, 1), QTime(8, 30), Qt::OffsetFromUTC, 3600) << eight << true << false;
        QTest::newRow("one second apart") << eight << eight.addSecs(1) << true << false;
    }

    void wakeUpOrder()
    {
        QFETCH(QDateTime, left);
        QFETCH(QDateTime, right);
        QFETCH(bool, leftFirst);
        QFETCH(bool, rightFirst);

        const SnoozeInfo a = record(1, left);
        const SnoozeInfo b = record(2, right);
        QCOMPARE(SnoozeAgentUtil::wakeUpLessThan(&a, &b), leftFirst);
        QCOMPARE(SnoozeAgentUtil::wakeUpLessThan(&b, &a), rightFirst);
    }

    void sortsSchedule()
    {
        const QDateTime base(QDate(2030, 2, 1), QTime(8, 0), Qt::UTC);
        QList<SnoozeInfo> infos{record(1, base.addSecs(300)), record(2, base), record(3, base.addSecs(-60)),
                                record(4, base.addSecs(60))};
        QList<SnoozeInfo *> schedule;
        // The schedule holds pointers into infos, so that list must not grow, shrink or go away
        // while the schedule is in use.
        for (SnoozeInfo &info : infos) {
            schedule << &info;
        }
        std::sort(schedule.begin(), schedule.end(), SnoozeAgentUtil::wakeUpLessThan);
        QList<qint64> order;
        for (const SnoozeInfo *info : schedule) {
            order << info->itemId();
        }
        // The offsets from the base are +300, 0, -60 and +60 seconds for items 1 to 4, which puts
        // them in the order 3, 2, 4, 1.
        QCOMPARE(order, (QList<qint64>{3, 2, 4, 1}));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSnoozeStore)
#include "tst_snoozestore.moc"
