/*
 * Runs a small VConfigSkeleton subclass against real files in the generic configuration folder and
 * checks its fields, its locks and the exact bytes left on disk. A test puts its file in place, or
 * leaves it absent, before it builds Settings, because the constructor already reads the
 * configuration. It then assigns to the public fields, calls save() and looks at the file itself
 * or at a configuration object. File names differ between tests, and between the rows of the
 * locking test, because the configuration object behind a name is shared and could carry state
 * from one case into another.
 */
#include <QFile>
#include <QSaveFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

#include "framework/vconfigskeleton.h"

namespace {

// Settings declared the way the agent declares its own.
class Settings : public VConfigSkeleton
{
    Q_OBJECT
public:
    // The order in here matters. An item takes its group from currentGroup() when it is created,
    // so the group is set before the items that belong to it, and read() comes last so that it
    // finds them all registered and fills their fields.
    explicit Settings(const QString &fileName)
        : VConfigSkeleton(fileName)
    {
        setCurrentGroup(QStringLiteral("General"));
        addItem(new VCoreConfigSkeleton::ItemBool(currentGroup(), QStringLiteral("enabled"), enabled, true),
                QStringLiteral("enabled"));
        addItem(new VCoreConfigSkeleton::ItemLongLong(currentGroup(), QStringLiteral("snoozeCollectionId"),
                                                      collectionId, -1),
                QStringLiteral("snoozeCollectionId"));
        addItem(new VCoreConfigSkeleton::ItemBool(currentGroup(), QStringLiteral("markAsUnreadOnWakeUp"),
                                                  markUnread, true),
                QStringLiteral("markAsUnreadOnWakeUp"));
        setCurrentGroup(QStringLiteral("Other"));
        // No separate name is given here, unlike for the items above. The tests still find this
        // item as "label", so the key serves as its name.
        addItem(new VCoreConfigSkeleton::ItemString(currentGroup(), QStringLiteral("label"), label,
                                                    QStringLiteral("none")));
        read();
    }

    // The initial values all differ from the items' defaults (false against true, 0 against -1,
    // empty against "none"). A field that shows its default therefore proves that read() assigned
    // it.
    bool enabled = false;
    qint64 collectionId = 0;
    bool markUnread = false;
    QString label;
};

// Must name the same folder in which the skeleton looks up a bare file name, or the tests would
// prepare one file and check another.
QString configPath(const QString &name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + name;
}

// QSaveFile writes to a temporary file and puts it in place at commit(), so the old content is
// replaced as a whole and a failed write leaves it as it was.
void replaceFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
    QVERIFY(f.commit());
}

// A file that is missing or cannot be opened gives an empty array, so a comparison with expected
// text fails and shows the difference.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestVConfigSkeleton : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultsOnMissingFile();
    void readsTheFile();
    void boundToTheSharedConfiguration();
    void lockedItems_data();
    void lockedItems();
    void saveWritesOnlyWhatChanged();
    void valueSetBackIsNotWritten();
};

void TestVConfigSkeleton::defaultsOnMissingFile()
{
    const QString name = QStringLiteral("skeleton-missingrc");
    Settings s(name);
    QCOMPARE(s.enabled, true);
    QCOMPARE(s.collectionId, qint64(-1));
    QCOMPARE(s.markUnread, true);
    QCOMPARE(s.label, QStringLiteral("none"));
    QVERIFY(!s.isImmutable(QStringLiteral("enabled")));
    QVERIFY(!QFile::exists(configPath(name)));

    // Nothing changed, nothing to write: no file appears.
    QSignalSpy changed(&s, &VCoreConfigSkeleton::configChanged);
    QVERIFY(s.save());
    // The signal follows the call to save(), not a write: it comes once here although no file is
    // created.
    QCOMPARE(changed.count(), 1);
    QVERIFY(!QFile::exists(configPath(name)));
}

void TestVConfigSkeleton::readsTheFile()
{
    const QString name = QStringLiteral("skeleton-readrc");
    // 8589934592 is 2 to the power of 33, so it would not survive a passage through a 32-bit
    // integer. The label reaches the file as "\sspaced" after a plain blank: the plain blank is
    // trimmed, while the escape yields the leading blank expected below.
    replaceFile(configPath(name), "[General]\nenabled=false\nsnoozeCollectionId=8589934592\n"
                                  "markAsUnreadOnWakeUp=banana\n[Other]\nlabel= \\sspaced\n");
    Settings s(name);
    QCOMPARE(s.enabled, false);
    QCOMPARE(s.collectionId, qint64(8589934592));
    QCOMPARE(s.markUnread, true); // unreadable value: the default
    QCOMPARE(s.label, QStringLiteral(" spaced"));
    QCOMPARE(s.findItem(QStringLiteral("label"))->group(), QStringLiteral("Other"));

    // Later changes of the file reach the fields only through another read.
    replaceFile(configPath(name), "[General]\nenabled=true\n");
    // This refreshes only the shared configuration object. The field still holds false until
    // read() copies the new value into it.
    s.sharedConfig()->reparseConfiguration();
    QCOMPARE(s.enabled, false);
    s.read();
    QCOMPARE(s.enabled, true);
    // The new file has no such key, so the second read resets the field to its default and does
    // not keep 8589934592 from the first.
    QCOMPARE(s.collectionId, qint64(-1));
}

void TestVConfigSkeleton::boundToTheSharedConfiguration()
{
    const QString name = QStringLiteral("skeleton-sharedrc");
    Settings s(name);
    VSharedConfig::Ptr shared =
        VSharedConfig::openConfig(name, VConfig::FullConfig, QStandardPaths::GenericConfigLocation);
    // Compares addresses, not contents: opening the same name in the same location must yield the
    // very object the skeleton uses, so that a save is visible to other holders without a reparse.
    QCOMPARE(s.sharedConfig().data(), shared.data());
    QCOMPARE(s.config(), static_cast<VConfig *>(shared.data()));

    s.collectionId = 12;
    QVERIFY(s.save());
    QCOMPARE(
        shared->group(QStringLiteral("General")).readEntry(QStringLiteral("snoozeCollectionId"), qint64(0)),
        qint64(12));
    // Only the changed key is in the new file. The other three items are at their defaults and
    // leave no trace, not even an empty [Other] group.
    QCOMPARE(readBytes(configPath(name)), QByteArray("[General]\nsnoozeCollectionId=12\n"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(configPath(name)).constData(), &st), 0);
    // The mask drops the file type bits. A file created by save() is readable and writable by its
    // owner alone.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
}

void TestVConfigSkeleton::lockedItems_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("enabledLocked");
    QTest::newRow("key locked") << QByteArray("[General]\nsnoozeCollectionId[$i]=7\nenabled=true\n") << false;
    // A marker on the group header locks the whole group, including markAsUnreadOnWakeUp, which
    // has no line in the file. In the row above, the marker on one key locks that key only.
    QTest::newRow("group locked") << QByteArray("[General][$i]\nsnoozeCollectionId=7\nenabled=true\n")
                                  << true;
}

void TestVConfigSkeleton::lockedItems()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, enabledLocked);
    const QString name = QStringLiteral("skeleton-locked-%1rc").arg(enabledLocked);
    replaceFile(configPath(name), content);
    Settings s(name);
    QVERIFY(s.isImmutable(QStringLiteral("snoozeCollectionId")));
    QCOMPARE(s.isImmutable(QStringLiteral("enabled")), enabledLocked);
    QCOMPARE(s.isImmutable(QStringLiteral("markAsUnreadOnWakeUp")), enabledLocked);
    QVERIFY(!s.isImmutable(QStringLiteral("label")));
    // An unknown name is answered with false; callers get no other sign that the item does not
    // exist.
    QVERIFY(!s.isImmutable(QStringLiteral("no such item")));
    QVERIFY(s.findItem(QStringLiteral("snoozeCollectionId"))->isImmutable());
    QCOMPARE(s.collectionId, qint64(7));

    // Even a field changed behind the setters' back does not reach a locked key.
    s.collectionId = 12;
    s.enabled = false;
    QVERIFY(s.save());
    // A separate object opened by absolute path, so the checks below see what reached the disk and
    // not what the skeleton's shared configuration holds in memory.
    VConfig reread(configPath(name));
    QCOMPARE(
        reread.group(QStringLiteral("General")).readEntry(QStringLiteral("snoozeCollectionId"), qint64(0)),
        qint64(7));
    // The flag doubles as the expected value. With only the key locked, the false assigned above
    // is written and read back; with the group locked, the file keeps its original true.
    QCOMPARE(reread.group(QStringLiteral("General")).readEntry(QStringLiteral("enabled"), true),
             enabledLocked);
    QVERIFY(reread.group(QStringLiteral("General")).isEntryImmutable(QStringLiteral("snoozeCollectionId")));
}

void TestVConfigSkeleton::saveWritesOnlyWhatChanged()
{
    const QString name = QStringLiteral("skeleton-handeditrc");
    replaceFile(configPath(name), "[General]\nenabled=true\nmarkAsUnreadOnWakeUp=true\n");
    Settings s(name);
    QCOMPARE(s.markUnread, true);

    // Edited by hand while the settings object runs.
    replaceFile(configPath(name), "[General]\nenabled=true\nmarkAsUnreadOnWakeUp=false\n# by hand\n");
    s.enabled = false;
    QVERIFY(s.save());
    // Field by field, save() goes by what was read, not by what the file says now. markUnread was
    // read as true and is still true, so the hand-edited false survives, as do the comment line
    // and the order of the lines.
    QCOMPARE(readBytes(configPath(name)),
             QByteArray("[General]\nenabled=false\nmarkAsUnreadOnWakeUp=false\n# by hand\n"));
    QCOMPARE(s.markUnread, true); // the field keeps what was read

    // Saving again writes nothing: the file is left as it is.
    replaceFile(configPath(name), "[General]\nenabled=true\n");
    // The field is false and the file says true, yet nothing is written: the value last saved is
    // the reference for a change.
    QVERIFY(s.save());
    QCOMPARE(readBytes(configPath(name)), QByteArray("[General]\nenabled=true\n"));
}

void TestVConfigSkeleton::valueSetBackIsNotWritten()
{
    const QString name = QStringLiteral("skeleton-backrc");
    replaceFile(configPath(name), "[General]\nsnoozeCollectionId=3\n");
    Settings s(name);
    s.collectionId = 4;
    s.collectionId = 3;
    // Assigning the default to an item that has no entry in the file is no change either.
    s.label = QStringLiteral("none");
    QVERIFY(s.save());
    QVERIFY(!s.sharedConfig()->isDirty());
    QCOMPARE(readBytes(configPath(name)), QByteArray("[General]\nsnoozeCollectionId=3\n"));

    // Changes the fields only; the file follows at save(). The default is then written out as -1
    // in place of 3, and the entry is not removed.
    s.setDefaults();
    QCOMPARE(s.collectionId, qint64(-1));
    QVERIFY(s.save());
    QCOMPARE(readBytes(configPath(name)), QByteArray("[General]\nsnoozeCollectionId=-1\n"));
}

QTEST_GUILESS_MAIN(TestVConfigSkeleton)
#include "tst_vconfigskeleton.moc"
