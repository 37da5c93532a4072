/*
 * Follows the agent's settings through one process that begins without a file: first the defaults,
 * then writes, then changes made by others. The settings object and the shared config work on the
 * same file, and the tests look at that file either as raw bytes or through a separate VConfig, so
 * that a value held only in memory cannot pass for a written one. Both memory and file carry over
 * from slot to slot. The order therefore matters: the defaults must be checked before anything
 * writes.
 */
#include "common/snoozeagentsettings.h"
#include "common/snoozeagentutil.h"
#include "framework/vconfig.h"

#include <QFile>
#include <QStandardPaths>
#include <QTest>

// The settings of an agent that starts without a configuration file. The instance is read once
// per process, so the first test must be the first to touch it.
class TestSnoozeAgentSettings : public QObject
{
    Q_OBJECT

private:
    static QString filePath()
    {
        // Has to name the file the agent itself uses; oneInstance() compares it with the path of
        // the shared config.
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/lullkeeperrc");
    }

    static QByteArray fileBytes()
    {
        QFile file(filePath());
        // A file that cannot be opened gives the same empty result as an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The lines of the group "General" as they stand in the file.
    static QList<QByteArray> generalLines()
    {
        QList<QByteArray> lines;
        bool inGeneral = false;
        const QList<QByteArray> all = fileBytes().split('\n');
        for (const QByteArray &line : all) {
            // Any header ends the group before it. With "[General]", "Number=3", "[SnoozeItem 2]",
            // "messageId=9" the result is just "Number=3".
            if (line.startsWith('[')) {
                inGeneral = line == "[General]";
            } else if (inGeneral && !line.isEmpty()) {
                lines << line;
            }
        }
        return lines;
    }

private Q_SLOTS:
    void missingFileGivesDefaults()
    {
        // With a file left over from an earlier run, the values below would not have to be
        // defaults.
        QVERIFY(!QFile::exists(filePath()));
        SnoozeAgentSettings *settings = SnoozeAgentSettings::self();
        QVERIFY(settings->enabled());
        QCOMPARE(settings->snoozeCollectionId(), qint64(-1));
        QVERIFY(settings->markAsUnreadOnWakeUp());
        QCOMPARE(SnoozeAgentUtil::snoozeCollectionId(), qint64(-1));
        QVERIFY(!settings->isImmutable(QStringLiteral("enabled")));
        QVERIFY(!settings->isImmutable(QStringLiteral("snoozeCollectionId")));
    }

    void oneInstance()
    {
        SnoozeAgentSettings *settings = SnoozeAgentSettings::self();
        QCOMPARE(SnoozeAgentSettings::self(), settings);
        // Settings, records and manager share one view of the file.
        QCOMPARE(settings->sharedConfig().data(), SnoozeAgentUtil::config().data());
        // Addresses again: two separate objects could hold equal content, but only one object has
        // this address.
        QCOMPARE(SnoozeAgentUtil::config().data(), SnoozeAgentUtil::config().data());
        QCOMPARE(SnoozeAgentUtil::config()->filePath(), filePath());
    }

    void itemsInDeclarationOrder()
    {
        QStringList names;
        QStringList groups;
        // Names and groups are collected in the order items() gives and compared as whole lists,
        // so an added, missing or moved item fails the test.
        for (VConfigSkeletonItem *item : SnoozeAgentSettings::self()->items()) {
            names << item->name();
            groups << item->group();
            QCOMPARE(item->key(), item->name());
        }
        QCOMPARE(names,
                 (QStringList{QStringLiteral("enabled"), QStringLiteral("snoozeCollectionId"),
                              QStringLiteral("markAsUnreadOnWakeUp"), QStringLiteral("wakeUpOnReply")}));
        QCOMPARE(groups, QStringList(4, QStringLiteral("General")));
    }

    void setSnoozeCollectionIdWritesTheFile_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QByteArray>("line");

        QTest::newRow("plain") << qint64(12) << QByteArray("snoozeCollectionId=12");
        QTest::newRow("beyond int") << qint64(8589934592LL) << QByteArray("snoozeCollectionId=8589934592");
        // Zero is an id like others and is written out; the value for no collection is -1.
        QTest::newRow("zero") << qint64(0) << QByteArray("snoozeCollectionId=0");
    }

    void setSnoozeCollectionIdWritesTheFile()
    {
        QFETCH(qint64, id);
        QFETCH(QByteArray, line);

        SnoozeAgentUtil::setSnoozeCollectionId(id);
        // Written in the background: the test waits for it.
        SnoozeAgentUtil::config()->waitForWrites();
        QCOMPARE(SnoozeAgentUtil::snoozeCollectionId(), id);
        QCOMPARE(SnoozeAgentSettings::self()->snoozeCollectionId(), id);
        // Compares whole lines of one group, so for id 12 neither "snoozeCollectionId=120" nor the
        // same line in another group would pass.
        QVERIFY2(generalLines().contains(line), fileBytes().constData());

        VConfig other(filePath());
        // The default -7 is neither a tested id nor the setting's own default of -1, so a missing
        // key cannot look like a match.
        QCOMPARE(other.group(QStringLiteral("General"))
                     .readEntry(QStringLiteral("snoozeCollectionId"), qint64(-7)),
                 id);
    }

    void setterDoesNotWrite()
    {
        SnoozeAgentSettings *settings = SnoozeAgentSettings::self();
        // Taken before the setter runs, to show that the new value is seen in memory at once but
        // reaches the file only through save().
        const QByteArray before = fileBytes();
        settings->setEnabled(false);
        QVERIFY(!settings->enabled());
        QCOMPARE(fileBytes(), before);

        QVERIFY(settings->save());
        VConfig other(filePath());
        // The default is the opposite of the expected value, so false can only come from the file.
        QCOMPARE(other.group(QStringLiteral("General")).readEntry(QStringLiteral("enabled"), true), false);

        // Put back because the settings object and the file outlive this test.
        settings->setEnabled(true);
        QVERIFY(settings->save());
        QVERIFY(settings->enabled());
    }

    void savingKeepsTheRecords()
    {
        const VSharedConfig::Ptr config = SnoozeAgentUtil::config();
        VConfigGroup general = config->group(QStringLiteral("General"));
        // "Number" stands in the same group as the settings but is not among the items, so the
        // settings know nothing of it and must leave it alone.
        general.writeEntry(QStringLiteral("Number"), 3);
        config->group(QStringLiteral("SnoozeItem 2")).writeEntry(QStringLiteral("messageId"), qint64(9));
        QVERIFY(config->sync());

        SnoozeAgentUtil::setSnoozeCollectionId(77);

        VConfig other(filePath());
        QCOMPARE(other.group(QStringLiteral("General")).readEntry(QStringLiteral("Number"), 0), 3);
        QCOMPARE(
            other.group(QStringLiteral("SnoozeItem 2")).readEntry(QStringLiteral("messageId"), qint64(-1)),
            qint64(9));
    }

    // A running agent keeps what it read at start; a hand edit counts from its next start.
    void fileEditsWaitForRestart()
    {
        {
            // A separate VConfig plays the part of the editor, so the shared config does not learn
            // of the change by itself.
            VConfig editor(filePath());
            editor.group(QStringLiteral("General")).writeEntry(QStringLiteral("markAsUnreadOnWakeUp"), false);
            QVERIFY(editor.sync());
        }
        SnoozeAgentUtil::reparseConfiguration();
        QCOMPARE(SnoozeAgentUtil::config()
                     ->group(QStringLiteral("General"))
                     .readEntry(QStringLiteral("markAsUnreadOnWakeUp"), true),
                 false);
        // The reparse has refreshed the shared config, which now says false, but not the settings
        // object, which still holds the true it started with.
        QVERIFY(SnoozeAgentSettings::self()->markAsUnreadOnWakeUp());
    }

    void reparseSeesOtherWriters()
    {
        const VSharedConfig::Ptr config = SnoozeAgentUtil::config();
        QVERIFY(!config->hasGroup(QStringLiteral("SnoozeItem 40")));
        {
            VConfig other(filePath());
            other.group(QStringLiteral("SnoozeItem 40")).writeEntry(QStringLiteral("messageId"), qint64(40));
            QVERIFY(other.sync());
        }
        // The other writer's group is on disk already, yet the shared config shows what it last
        // read until it is told to read again.
        QVERIFY(!config->hasGroup(QStringLiteral("SnoozeItem 40")));
        SnoozeAgentUtil::reparseConfiguration();
        // The pointer was taken before the reparse, so the object is refreshed in place and
        // holders of it need not fetch it again.
        QVERIFY(config->hasGroup(QStringLiteral("SnoozeItem 40")));
    }
};

QTEST_GUILESS_MAIN(TestSnoozeAgentSettings)
#include "tst_snoozeagentsettings.moc"
