#include "common/snoozeagentsettings.h"
#include "common/snoozeagentutil.h"
#include "framework/vconfig.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

// The settings of an agent that starts with a configuration file written by hand, one key locked.
// The file must exist before the instance is first asked for, hence a process of its own.
class TestSnoozeAgentSettingsFile : public QObject
{
    Q_OBJECT

private:
    static QString filePath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/lullkeeperrc");
    }

    static QByteArray fileBytes()
    {
        QFile file(filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)));
        QFile file(filePath());
        QVERIFY(!file.exists());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\n"
                   "enabled=false\n"
                   "snoozeCollectionId[$i]=5\n"
                   "markAsUnreadOnWakeUp=false\n"
                   "Number=2\n");
        file.close();
    }

    void readsTheFile()
    {
        SnoozeAgentSettings *settings = SnoozeAgentSettings::self();
        QVERIFY(!settings->enabled());
        QCOMPARE(settings->snoozeCollectionId(), qint64(5));
        QVERIFY(!settings->markAsUnreadOnWakeUp());
        QVERIFY(settings->isImmutable(QStringLiteral("snoozeCollectionId")));
        QVERIFY(!settings->isImmutable(QStringLiteral("enabled")));
    }

    void lockedKeyStays()
    {
        SnoozeAgentSettings *settings = SnoozeAgentSettings::self();
        // Changed in memory only, so it shows whether the save below took place.
        settings->setEnabled(true);

        SnoozeAgentUtil::setSnoozeCollectionId(12);
        // Written in the background: the test waits for it.
        SnoozeAgentUtil::config()->waitForWrites();
        QCOMPARE(SnoozeAgentUtil::snoozeCollectionId(), qint64(5));

        const QByteArray bytes = fileBytes();
        QVERIFY2(bytes.contains("snoozeCollectionId[$i]=5\n"), bytes.constData());
        QVERIFY2(!bytes.contains("=12"), bytes.constData());
        VConfig other(filePath());
        QCOMPARE(other.group(QStringLiteral("General")).readEntry(QStringLiteral("enabled"), false), true);
        QCOMPARE(other.group(QStringLiteral("General")).readEntry(QStringLiteral("Number"), 0), 2);
    }

    void setterOnLockedKeyDoesNothing()
    {
        SnoozeAgentSettings *settings = SnoozeAgentSettings::self();
        settings->setSnoozeCollectionId(99);
        QCOMPARE(settings->snoozeCollectionId(), qint64(5));
    }
};

QTEST_GUILESS_MAIN(TestSnoozeAgentSettingsFile)
#include "tst_snoozeagentsettingsfile.moc"
