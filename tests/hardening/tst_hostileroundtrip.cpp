/*
 * Checks that the configuration layer gives back what was put into it. recordStore() draws records
 * from a seeded generator, stores them through a shared config object, then opens the same path
 * with a separate VConfig and matches the records by number. keptLines() starts from raw bytes
 * instead: it writes a small file, lets VConfig rewrite it twice, and looks for the expected bytes
 * in each result. The seed is settled in initTestCase(), before a record is drawn, and is printed
 * so that a run can be repeated. A check that returns early leaves its file on disk.
 */
#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "framework/vconfig.h"
#include "framework/vsharedconfig.h"
#include "hostiletext.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTest>

#include <limits>

// Hostile subjects and senders stored as snooze records, read back from disk by a configuration
// object of another reader, and compared field by field.
class TestHostileRoundTrip : public QObject
{
    Q_OBJECT

private:
    // 100 files of 1000 records make the 100,000 pairs that recordStore() requires at its end; 100
    // times 20 of them, 2000, take the helper's path.
    static constexpr int Files = 100;
    static constexpr int RecordsPerFile = 1000;
    // Records of each file stored one by one through the store helper, each a write of the whole
    // file; the rest of the file is written as one batch in the same layout.
    static constexpr int ThroughHelper = 20;

    quint32 m_seed = 20261230;

    // Four of the six outcomes are edge values: zero, both ends of the 64-bit range, and negatives
    // from -2 down to -1001. The other two share a random value whose top bit is shifted out,
    // which makes it non-negative.
    static qint64 itemIdFor(QRandomGenerator &random)
    {
        switch (random.bounded(6)) {
        case 0:
            return 0;
        case 1:
            return std::numeric_limits<qint64>::max();
        case 2:
            return std::numeric_limits<qint64>::min();
        case 3:
            return -2 - qint64(random.bounded(1000));
        default: {
            const qint64 id = qint64(random.generate64() >> 1);
            return id == -1 ? 1 : id;
        }
        }
    }

    static QDateTime wakeUpFor(QRandomGenerator &random)
    {
        // Years 1900 to 9999, whole seconds, UTC.
        const qint64 from = -2208988800LL;
        const qint64 to = 253402300799LL;
        // The span of 255611289599 seconds does not fit in 32 bits, so the cast selects the 64-bit
        // overload of bounded(). Its limit is exclusive: the very last second of 9999 is not
        // drawn.
        return QDateTime::fromSecsSinceEpoch(from + qint64(random.bounded(quint64(to - from))), Qt::UTC);
    }

    static QString firstDifference(const QString &expected, const QString &actual)
    {
        // Ends at the first unequal character or at the end of the shorter text. For "abc" against
        // "abXd" it is 2; for "ab" against "abc" it is 2 as well, and the expected part prints as
        // empty.
        qsizetype i = 0;
        while (i < expected.size() && i < actual.size() && expected[i] == actual[i])
            ++i;
        QString text;
        QDebug(&text) << "sizes" << expected.size() << actual.size() << "first difference at" << i
                      << "expected" << expected.mid(i, 16) << "read" << actual.mid(i, 16);
        return text;
    }

    // Empty when the two agree.
    static QString compare(const SnoozeInfo &expected, const SnoozeInfo &actual)
    {
        // The texts go first because their report can name the position; only the first field
        // found to differ is reported. A null and an empty QString count as equal.
        if (expected.subject() != actual.subject())
            return QStringLiteral("subject: ") + firstDifference(expected.subject(), actual.subject());
        if (expected.from() != actual.from())
            return QStringLiteral("from: ") + firstDifference(expected.from(), actual.from());
        QString text;
        if (expected.itemId() != actual.itemId() || expected.identifier() != actual.identifier() ||
            expected.wakeUpDateTime() != actual.wakeUpDateTime())
            QDebug(&text) << "fields: expected" << expected << "read" << actual;
        return text;
    }

private Q_SLOTS:
    void initTestCase()
    {
        bool ok = false;
        // An unset variable, or one that is not a decimal number, leaves ok false and the default
        // seed in force.
        const quint32 seed = qEnvironmentVariable("LULL_HARDENING_SEED").toUInt(&ok);
        if (ok)
            m_seed = seed;
        qInfo("seed %u (LULL_HARDENING_SEED)", m_seed);
    }

    void recordStore()
    {
        HostileText text(m_seed);
        // Held by reference, so that drawing ids and times advances this generator; a copy would
        // hand out numbers that the original still has ahead of it.
        QRandomGenerator &random = text.random();
        QElapsedTimer clock;
        clock.start();

        int pairs = 0;
        int mismatches = 0;
        qint64 longest = 0;
        for (int f = 0; f < Files; ++f) {
            VSharedConfig::Ptr config = VSharedConfig::openConfig(QStringLiteral("hostile%1rc").arg(f));
            // Record numbers are expected to start at 0, which needs a file without an earlier
            // count in it.
            QVERIFY(!QFile::exists(config->filePath()));
            QList<SnoozeInfo> expected;
            expected.reserve(RecordsPerFile);
            for (int i = 0; i < RecordsPerFile; ++i) {
                SnoozeInfo info;
                info.setSubject(text.next());
                info.setFrom(text.next());
                info.setItemId(itemIdFor(random));
                info.setWakeUpDateTime(wakeUpFor(random));
                longest = std::max({longest, qint64(info.subject().size()), qint64(info.from().size())});
                if (i < ThroughHelper) {
                    SnoozeAgentUtil::writeSnoozeInfo(config, &info);
                    QCOMPARE(info.identifier(), i);
                } else {
                    // The helper's steps, with the write to disk left for the end of the batch.
                    VConfigGroup general = config->group(QStringLiteral("General"));
                    // Number holds the next free record number. After the 20 helper writes it must
                    // read 20; that record becomes "SnoozeItem 20" and the count moves to 21.
                    const int number = general.readEntry(QStringLiteral("Number"), 0);
                    QCOMPARE(number, i);
                    general.writeEntry(QStringLiteral("Number"), number + 1);
                    const QString name = QStringLiteral("SnoozeItem %1").arg(number);
                    config->deleteGroup(name);
                    VConfigGroup group = config->group(name);
                    info.writeConfig(group, number);
                }
                // Appended after the store step, because the comparison below finds its partner by
                // the identifier.
                expected.append(info);
            }
            QVERIFY(config->sync());
            QVERIFY(!config->isDirty());

            // Another reader, straight from the file.
            const VConfig disk(config->filePath());
            // The default of -1 keeps a missing entry from passing as a count.
            QCOMPARE(disk.group(QStringLiteral("General")).readEntry(QStringLiteral("Number"), -1),
                     RecordsPerFile);
            // A text that smuggled in a header or a line of its own would show up here: as a group
            // of its own, or as a record cut short.
            QCOMPARE(disk.groupList().size(), RecordsPerFile + 1);
            const QList<SnoozeInfo> records = SnoozeAgentUtil::readSnoozeInfos(disk);
            QCOMPARE(records.size(), RecordsPerFile);
            // Matching by number makes the order of the records read irrelevant. If two shared a
            // number, the later would replace the earlier, and the lookup of a number not present
            // yields a default-constructed record.
            QHash<int, SnoozeInfo> byNumber;
            for (const SnoozeInfo &read : records)
                byNumber.insert(read.identifier(), read);
            for (const SnoozeInfo &info : std::as_const(expected)) {
                const SnoozeInfo read = byNumber.value(info.identifier());
                const QString difference = compare(info, read);
                ++pairs;
                // The increment runs for each difference, but only the first five are printed, so
                // the total stays right without flooding the log.
                if (!difference.isEmpty() && ++mismatches <= 5)
                    qWarning().noquote()
                        << "record" << info.identifier() << "of" << config->name() << difference;
            }
            QFile::remove(config->filePath());
        }
        qInfo("hostile round trip: %d pairs, %d mismatches (%d files, longest text %lld, %lld ms)", pairs,
              mismatches, Files, longest, qint64(clock.elapsed()));
        QCOMPARE(pairs, Files * RecordsPerFile);
        QCOMPARE(mismatches, 0);
    }

    // Lines that cannot be read are written back as they came, and a write leaves them where
    // the next write finds them again.
    void keptLines_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("kept");

        QTest::newRow("text starting with a byte-order mark, after the file's own")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFrt\n[A]\nx=1\n")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFrt\n");
        QTest::newRow("broken bytes after a byte-order mark")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF x\xff\n[A]\nx=1\n")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF x\xff\n");
        QTest::newRow("comment after a byte-order mark")
            << QByteArray("\xEF\xBB\xBF# note\n[A]\nx=1\n") << QByteArray("# note\n");
        QTest::newRow("line without equals sign")
            << QByteArray("[A]\nx=1\nno equals sign\n") << QByteArray("no equals sign\n");
        // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the header is not
        // valid text. The entry below it has to stay with it and not slip into [A].
        QTest::newRow("broken header and what follows it")
            << QByteArray("[A]\nx=1\n[B\xc3\x28]\ny=2\n") << QByteArray("[B\xc3\x28]\ny=2\n");
    }

    void keptLines()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, kept);

        const QString path =
            VConfig::resolvePath(QStringLiteral("keptlinesrc"), QStandardPaths::GenericConfigLocation);
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(file);
        out.close();

        QByteArray written[2];
        for (int round = 0; round < 2; ++round) {
            // A new object each round, so the second parses what the first wrote and not a state
            // held in memory.
            VConfig config(path);
            QCOMPARE(config.group(QStringLiteral("A")).readEntry(QStringLiteral("x"), 0), 1);
            config.group(QStringLiteral("Extra")).writeEntry(QStringLiteral("round"), round);
            QVERIFY(config.sync());
            QFile in(path);
            QVERIFY(in.open(QIODevice::ReadOnly));
            written[round] = in.readAll();
            QVERIFY2(written[round].contains(kept), written[round].toPercentEncoding().constData());
        }
        // The rounds may differ in the one value written. Lines that moved, doubled or gained a
        // break in the second write would show here, even where the contains() check passes.
        QCOMPARE(written[1], QByteArray(written[0]).replace("round=0", "round=1"));
        QFile::remove(path);
    }
};

QTEST_GUILESS_MAIN(TestHostileRoundTrip)
#include "tst_hostileroundtrip.moc"
