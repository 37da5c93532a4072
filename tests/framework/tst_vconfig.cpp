/*
 * Tests the configuration store against real files: what VConfig writes, what it reads back, and
 * how its pending changes are merged with what other writers put into the same file. The tests
 * write through groups, call sync() or syncInBackground(), and then compare the bytes or a second
 * object that reads the file afresh. Apart from sharedObjectPerFile(), they work in one temporary
 * folder under file names of their own, and they share a list of captured warnings that init()
 * empties. The program also starts itself as a second writer for concurrentWriters().
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/vconfig.h"
#include "framework/vfilelock.h"
#include "framework/vsharedconfig.h"
#include "tests/support/scopedfilesizelimit.h"

namespace {

// Warnings of the configuration layer, captured so that tests can count them.
QStringList g_warnings;
// Set by initTestCase() to the handler that was in place before; Qt returns its default one if
// none was, so messages that are not captured still reach the test log.
QtMessageHandler g_previousHandler = nullptr;

// Keeps a message if it is a warning of exactly this category and passes anything else on. A
// captured warning is not printed, so a test that expects none has to look at g_warnings itself.
void captureWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && qstrcmp(context.category, "org.vetra.framework.config") == 0) {
        g_warnings.append(message);
        return;
    }
    g_previousHandler(type, context, message);
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// As another process would: a new file put in place atomically.
void replaceFile(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes a temporary file and renames it over the old one in commit(), so the path
    // then leads to a new inode. A failed check here returns from this helper, not from the test
    // that called it.
    QSaveFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
    QVERIFY(f.commit());
}

// As an editor that writes over the same file would.
void overwriteInPlace(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

using Entries = QMap<QString, QMap<QString, QString>>;

// Flattens a configuration into nested maps so that two states can be compared in one step. The
// maps are sorted by name, so the order of groups is lost and tests that care about it compare
// groupList() as well. A listed group without entries stays in as an empty map.
Entries allEntries(const VConfig &config)
{
    Entries all;
    for (const QString &name : config.groupList())
        all.insert(name, config.group(name).entryMap());
    const QMap<QString, QString> top = config.group(QString()).entryMap(); // entries before any header
    if (!top.isEmpty())
        all.insert(QStringLiteral("<no group>"), top);
    return all;
}

// The second writer of concurrentWriters(), run as a child process of this test.
constexpr char WriterVariable[] = "VCONFIG_TEST_WRITER";
// Both processes use this count, so the "Shared" group must end with 2 * 60 = 120 keys.
constexpr int WritesPerProcess = 60;

// One writer's loop: round i adds a key of its own to the common group, for example "parent7", and
// overwrites "last" in the group named after the writer. As the key names of the two writers
// differ, a key missing at the end means that one write wiped out another's.
void writeKeys(const QString &file, const QString &who)
{
    VConfig config(file);
    for (int i = 0; i < WritesPerProcess; ++i) {
        config.group(QStringLiteral("Shared")).writeEntry(who + QString::number(i), i);
        config.group(who).writeEntry(QStringLiteral("last"), i);
        // qFatal() aborts the process, so that a failure in the child reaches the parent as an
        // abnormal exit.
        if (!config.sync())
            qFatal("sync failed");
        // Takes in what the other writer has put on disk before the next round's changes are made.
        config.reparseConfiguration();
    }
}

} // namespace

// Qt Test runs the slots in the order of their declaration, with initTestCase() once at the start,
// init() before each function and each data row, and a function's _data slot ahead of it to fill
// the table.
class TestVConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void roundTrip_data();
    void roundTrip();
    void fileIsReadableText();
    void typedEntries();
    void defaultsForMissingOrBadValues();
    void numbersReadAsTheirText_data();
    void numbersReadAsTheirText();
    void equalWriteChangesNothing();
    void groupOrder();
    void immutableKeysAndGroups();
    void deleteGroupThenRewrite();
    void bigGroupEdits();
    void otherWriterSurvives_data();
    void otherWriterSurvives();
    void concurrentWriters();
    void reparseSeesOtherWriter();
    void reparseKeepsPendingChanges();
    void volatileWriteIsNotWritten();
    void failedWriteKeepsOldFile();
    void backgroundWritesGoTogether();
    void failedBackgroundWriteRevertsOneGroup();
    void backgroundWriteMergesAnotherWriter();
    void readOnlyFolder();
    void missingFolderIsCreatedAndUnreachableOneFails();
    void newFileIsPrivate();
    void sharedObjectPerFile();
    void unreadableLinesWarnedOnceAndKept();
    void hostileFilesKeepWhatWasRead_data();
    void hostileFilesKeepWhatWasRead();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Made with the test object and removed with its contents when that goes out of scope in
    // main().
    QTemporaryDir m_dir;
};

void TestVConfig::initTestCase()
{
    QVERIFY(m_dir.isValid());
    g_previousHandler = qInstallMessageHandler(captureWarnings);
}

void TestVConfig::init()
{
    g_warnings.clear();
}

void TestVConfig::roundTrip_data()
{
    QTest::addColumn<QString>("text");

    QString controls;
    for (char16_t c = 1; c < 0x20; ++c)
        controls += QChar(c);
    controls += QChar(0x7f);

    QTest::newRow("empty") << QString();
    QTest::newRow("one blank") << QStringLiteral(" ");
    QTest::newRow("outer blanks") << QStringLiteral("  lead and trail  ");
    QTest::newRow("tabs") << QStringLiteral("\t tab \t");
    QTest::newRow("line breaks") << QStringLiteral("one\ntwo\r\nthree\r");
    QTest::newRow("only newline") << QStringLiteral("\n");
    QTest::newRow("brackets") << QStringLiteral("[G]]][[");
    QTest::newRow("lock marker") << QStringLiteral("[$i]");
    // "key[$i]" is how the file marks a locked key, so as plain text it must be escaped, or the
    // key would come back as "key" and locked.
    QTest::newRow("key with lock marker") << QStringLiteral("key[$i]");
    QTest::newRow("equals") << QStringLiteral("=a=b=");
    QTest::newRow("backslash") << QStringLiteral("\\");
    // These look like escapes but are plain text: a backslash followed by n must come back as
    // these two characters, not as a line break.
    QTest::newRow("escape lookalikes") << QStringLiteral("\\n \\s \\x41 \\u0041 \\[ \\=");
    QTest::newRow("trailing backslash") << QStringLiteral("ends with \\");
    QTest::newRow("comment lookalike") << QStringLiteral("# not a comment");
    QTest::newRow("semicolon") << QStringLiteral("; nor this");
    QTest::newRow("nul") << QString(QChar(0)) + QStringLiteral("after nul");
    QTest::newRow("controls") << controls;
    QTest::newRow("latin") << QStringLiteral("ünïcödé façade");
    QTest::newRow("cjk") << QStringLiteral("日本語のテキスト");
    QTest::newRow("outside bmp") << QString::fromUcs4(U"\U0001F600 \U00010348 \U0010FFFD");
    // Half a surrogate pair has no UTF-8 form, so plain encoding would lose it; the file needs
    // another way to spell it.
    QTest::newRow("lone high surrogate") << QString(QChar(0xd83d)) + QStringLiteral("x");
    QTest::newRow("lone low surrogate") << QStringLiteral("x") + QChar(0xde00);
    QTest::newRow("byte order mark") << QString(QChar(0xfeff)) + QStringLiteral("bom");
    QTest::newRow("unicode blanks") << QStringLiteral("\u00a0nbsp\u2028sep\u00a0");
    // Written as it stands, this value would end its own line, open a group "Evil" and add a
    // locked key to it. roundTrip() would then find that group in groupList().
    QTest::newRow("injection") << QStringLiteral("v\n[Evil]\nk[$i]=v\n");
    QTest::newRow("long") << QString(100000, QChar(u'x')) + QStringLiteral("=\n") +
                                 QString(1000, QChar(u'\\'));
}

// Puts the same text into the file three ways: as a value, as a key and as a group name. It is
// checked in the object that wrote it and then in a second one that has nothing but the file.
void TestVConfig::roundTrip()
{
    QFETCH(QString, text);
    const QString file = path(QStringLiteral("roundtrip-%1rc").arg(QTest::currentDataTag()));
    {
        VConfig config(file);
        config.group(QStringLiteral("Values")).writeEntry(QStringLiteral("k"), text);
        // The empty text is tried as a value alone: group(QString()) stands for the entries before
        // the first header, and a line with no key cannot be read.
        if (!text.isEmpty()) {
            QVERIFY(config.group(QStringLiteral("Keys")).writeEntry(text, QStringLiteral("v")));
            config.group(text).writeEntry(QStringLiteral("k"), QStringLiteral("in named group"));
        }
        QVERIFY(config.sync());
        // Read back from what was just written, as the writing object keeps it.
        QCOMPARE(
            config.group(QStringLiteral("Values")).readEntry(QStringLiteral("k"), QStringLiteral("missing")),
            text);
        if (!text.isEmpty()) {
            QCOMPARE(config.group(QStringLiteral("Keys")).readEntry(text, QString()), QStringLiteral("v"));
            QVERIFY(!config.group(QStringLiteral("Keys")).hasKey(text + QStringLiteral("x")));
            QCOMPARE(config.group(text).readEntry(QStringLiteral("k"), QString()),
                     QStringLiteral("in named group"));
            QCOMPARE(config.group(QStringLiteral("Keys")).entryMap(),
                     (QMap<QString, QString>{{text, QStringLiteral("v")}}));
        }
    }

    const VConfig reread(file);
    QCOMPARE(reread.group(QStringLiteral("Values")).readEntry(QStringLiteral("k"), QStringLiteral("missing")),
             text);
    QCOMPARE(reread.group(QStringLiteral("Values")).keyList(), QStringList{QStringLiteral("k")});
    if (text.isEmpty())
        return;
    QCOMPARE(reread.group(QStringLiteral("Keys")).keyList(), QStringList{text});
    QCOMPARE(reread.group(QStringLiteral("Keys")).readEntry(text, QString()), QStringLiteral("v"));
    // Groups come back in the order in which they were first written, so the expected list follows
    // the three writes above.
    const QStringList expectedGroups{QStringLiteral("Values"), QStringLiteral("Keys"), text};
    QCOMPARE(reread.groupList(), expectedGroups);
    QCOMPARE(reread.group(text).readEntry(QStringLiteral("k"), QString()), QStringLiteral("in named group"));
    // With texts such as "[$i]", a name taken for a lock marker would show up here as an immutable
    // group or key.
    QVERIFY(!reread.group(text).isImmutable());
    QVERIFY(!reread.group(QStringLiteral("Keys")).isEntryImmutable(text));
    QVERIFY(g_warnings.isEmpty());
}

void TestVConfig::fileIsReadableText()
{
    const QString file = path(QStringLiteral("textrc"));
    {
        VConfig config(file);
        VConfigGroup g = config.group(QStringLiteral("Mail"));
        g.writeEntry(QStringLiteral("subject"), QStringLiteral("Grüße 😀"));
        g.writeEntry(QStringLiteral("count"), 42);
        g.writeEntry(QStringLiteral("note"), QStringLiteral("a\tb\nc"));
        QVERIFY(config.sync());
    }
    const QByteArray bytes = readBytes(file);
    // Text beyond ASCII stands in the file as plain UTF-8, while the tab and the line break inside
    // the note become \t and \n, which keeps the entry on one line.
    QCOMPARE(bytes, QByteArray("[Mail]\nsubject=Grüße 😀\ncount=42\nnote=a\\tb\\nc\n"));
}

void TestVConfig::typedEntries()
{
    const QString file = path(QStringLiteral("typedrc"));
    {
        VConfig config(file);
        VConfigGroup g = config.group(QStringLiteral("Typed"));
        // The smallest int is worked out, as 2147483648 does not fit an int and its negative would
        // have a wider type, which could pick another overload.
        g.writeEntry(QStringLiteral("int"), -2147483647 - 1, VConfigBase::Normal);
        g.writeEntry(QStringLiteral("long"), std::numeric_limits<qint64>::max(), VConfigBase::Normal);
        g.writeEntry(QStringLiteral("negative long"), qint64(-1));
        g.writeEntry(QStringLiteral("bool"), false);
        g.writeEntry(QStringLiteral("variant int"), QVariant(int(7)), VConfigBase::Normal);
        g.writeEntry(QStringLiteral("variant long"), QVariant(qlonglong(1) << 40), VConfigBase::Normal);
        g.writeEntry(QStringLiteral("double"), 0.1);
        QVERIFY(config.sync());
    }
    const VConfig config(file);
    const VConfigGroup g = config.group(QStringLiteral("Typed"));
    QCOMPARE(g.readEntry(QStringLiteral("int"), 0), -2147483647 - 1);
    QCOMPARE(g.readEntry(QStringLiteral("long"), qint64(0)), std::numeric_limits<qint64>::max());
    QCOMPARE(g.readEntry(QStringLiteral("negative long"), qint64(0)), qint64(-1));
    QCOMPARE(g.readEntry(QStringLiteral("bool"), true), false);
    QCOMPARE(g.readEntry(QStringLiteral("variant int"), 0), 7);
    QCOMPARE(g.readEntry(QStringLiteral("variant long"), qint64(-1)), qint64(1) << 40);
    QCOMPARE(g.readEntry(QStringLiteral("variant long"), QVariant(qlonglong(0))),
             QVariant(qlonglong(1) << 40));
    // QCOMPARE compares doubles with a small tolerance, so this shows that 0.1 comes back close
    // enough, not bit for bit.
    QCOMPARE(g.readEntry(QStringLiteral("double"), 0.0), 0.1);
    // The type of the default picks the type of the result: the entry read as an int above comes
    // back as its text here.
    QCOMPARE(g.readEntry(QStringLiteral("int"), "x"), QStringLiteral("-2147483648"));
}

void TestVConfig::defaultsForMissingOrBadValues()
{
    const QString file = path(QStringLiteral("badvaluesrc"));
    replaceFile(file, "[G]\nnumber=12abc\nflag=maybe\nbig=99999999999\n");
    const VConfig config(file);
    const VConfigGroup g = config.group(QStringLiteral("G"));
    // The whole text has to be a number: "12abc" gives the default -1, not 12.
    QCOMPARE(g.readEntry(QStringLiteral("number"), -1), -1);
    QCOMPARE(g.readEntry(QStringLiteral("flag"), true), true);
    QCOMPARE(g.readEntry(QStringLiteral("flag"), false), false);
    QCOMPARE(g.readEntry(QStringLiteral("big"), 5), 5); // does not fit an int
    QCOMPARE(g.readEntry(QStringLiteral("big"), qint64(5)), qint64(99999999999));
    QCOMPARE(g.readEntry(QStringLiteral("missing"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    QCOMPARE(g.readEntry(QStringLiteral("missing"), qint64(-1)), qint64(-1));
    QCOMPARE(config.group(QStringLiteral("Nope")).readEntry(QStringLiteral("number"), 3), 3);
    QVERIFY(!config.hasGroup(QStringLiteral("Nope")));
}

void TestVConfig::numbersReadAsTheirText_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << QByteArray("42");
    QTest::newRow("negative") << QByteArray("-7");
    QTest::newRow("plus") << QByteArray("+3");
    QTest::newRow("trailing text") << QByteArray("4x");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("beyond int") << QByteArray("99999999999");
    QTest::newRow("beyond qint64") << QByteArray("99999999999999999999");
    QTest::newRow("hex") << QByteArray("0x10");
    QTest::newRow("inner blank") << QByteArray("1 2");
    // These bytes go into the file as they are, so \s here is the file's own spelling of a blank,
    // and the entry is a 5 with a blank on both sides.
    QTest::newRow("escaped blanks") << QByteArray("\\s5\\s");
    QTest::newRow("escaped tab") << QByteArray("\\t6");
    // U+00A0 in UTF-8, followed by a 7. The literal is split because a hex escape takes in all hex
    // digits that follow, and the 7 would become part of \xa0.
    QTest::newRow("no-break space") << QByteArray("\xc2\xa0"
                                                  "7");
    QTest::newRow("fullwidth digit") << QByteArray("\xef\xbc\x98");
}

// However an entry is held, a number is what its text converts to.
void TestVConfig::numbersReadAsTheirText()
{
    QFETCH(QByteArray, written);
    const QString file = path(QStringLiteral("numbersrc"));
    replaceFile(file, "[G]\nn=" + written + "\n");
    VConfig config(file);
    // The first pass reads the entry as it was parsed from the file, the second as the object
    // holds it after sync(). Writing the pass number to another group gives sync() a change both
    // times.
    for (int pass = 0; pass < 2; ++pass) {
        const VConfigGroup g = config.group(QStringLiteral("G"));
        // The expected numbers come from QString's own conversion of this text, not from a fixed
        // column. " 5 " is trimmed to "5" and gives 5; "4x" does not convert and leaves the
        // default -99.
        const QString text = g.readEntry(QStringLiteral("n"), QStringLiteral("missing")).trimmed();
        bool ok = false;
        const int asInt = text.toInt(&ok);
        QCOMPARE(g.readEntry(QStringLiteral("n"), -99), ok ? asInt : -99);
        const qint64 asLong = text.toLongLong(&ok);
        QCOMPARE(g.readEntry(QStringLiteral("n"), qint64(-99)), ok ? asLong : qint64(-99));
        // Then as the object keeps it after writing it out.
        config.group(QStringLiteral("Other")).writeEntry(QStringLiteral("k"), pass);
        QVERIFY(config.sync());
    }
}

void TestVConfig::equalWriteChangesNothing()
{
    const QString file = path(QStringLiteral("equalrc"));
    replaceFile(file, "[G]\ns=text\nn=5\n");
    // Inode and modification time before the writes: replacing the file would change the first,
    // writing over it the second.
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &before), 0);

    VConfig config(file);
    VConfigGroup g = config.group(QStringLiteral("G"));
    // Writing a value that is already there succeeds, so the result does not tell whether anything
    // changed; isDirty() does.
    QVERIFY(g.writeEntry(QStringLiteral("s"), QStringLiteral("text")));
    QVERIFY(g.writeEntry(QStringLiteral("n"), 5));
    QVERIFY(g.writeEntry(QStringLiteral("n"), QVariant(5)));
    g.deleteEntry(QStringLiteral("absent"));
    config.deleteGroup(QStringLiteral("Absent"));
    QVERIFY(!config.isDirty());
    // With nothing pending, sync() reports success without touching the file or making a lock
    // file.
    QVERIFY(config.sync());

    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QVERIFY(!QFile::exists(file + QStringLiteral(".lock")));

    QVERIFY(g.writeEntry(QStringLiteral("n"), 6));
    QVERIFY(config.isDirty());
}

void TestVConfig::groupOrder()
{
    const QString file = path(QStringLiteral("orderrc"));
    replaceFile(file, "[Zeta]\na=1\n[Alpha]\na=1\n[Mid]\na=1\n");
    VConfig config(file);
    config.group(QStringLiteral("New")).writeEntry(QStringLiteral("a"), 1);
    config.group(QStringLiteral("Beta")).writeEntry(QStringLiteral("a"), 1);
    config.group(QStringLiteral("Alpha")).writeEntry(QStringLiteral("b"), 2);
    // Groups from the file keep their places, even "Alpha", which gets a new key; new groups
    // follow in the order of their first write, not by name.
    const QStringList expected{QStringLiteral("Zeta"), QStringLiteral("Alpha"), QStringLiteral("Mid"),
                               QStringLiteral("New"), QStringLiteral("Beta")};
    QCOMPARE(config.groupList(), expected);
    QVERIFY(config.sync());
    config.reparseConfiguration();
    QCOMPARE(config.groupList(), expected);
    QCOMPARE(VConfig(file).groupList(), expected);
    QCOMPARE(config.group(QStringLiteral("Alpha")).keyList(),
             (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

void TestVConfig::immutableKeysAndGroups()
{
    const QString file = path(QStringLiteral("lockedrc"));
    // [$i] behind a header locks the whole group, behind a key just that entry.
    replaceFile(file, "[Locked][$i]\nk=v\n\n[Open]\nfixed[$i]=1\nfree=2\n");
    {
        VConfig config(file);
        QVERIFY(config.isGroupImmutable(QStringLiteral("Locked")));
        VConfigGroup locked = config.group(QStringLiteral("Locked"));
        VConfigGroup open = config.group(QStringLiteral("Open"));
        QVERIFY(locked.isEntryImmutable(QStringLiteral("k")));
        // The lock of a group also covers keys that it does not hold yet.
        QVERIFY(locked.isEntryImmutable(QStringLiteral("other")));
        QVERIFY(open.isEntryImmutable(QStringLiteral("fixed")));
        QVERIFY(!open.isEntryImmutable(QStringLiteral("free")));

        QVERIFY(!locked.writeEntry(QStringLiteral("k"), QStringLiteral("changed")));
        QVERIFY(!locked.writeEntry(QStringLiteral("new"), QStringLiteral("added")));
        locked.deleteEntry(QStringLiteral("k"));
        config.deleteGroup(QStringLiteral("Locked"), VConfigBase::Normal);
        QVERIFY(!open.writeEntry(QStringLiteral("fixed"), 9));
        open.deleteEntry(QStringLiteral("fixed"));
        // Deleting a group that is itself open but holds a locked entry removes "free" and leaves
        // "fixed", so the group stays as well.
        config.deleteGroup(QStringLiteral("Open"), VConfigBase::Normal);

        QCOMPARE(locked.readEntry(QStringLiteral("k"), QString()), QStringLiteral("v"));
        QVERIFY(!locked.hasKey(QStringLiteral("new")));
        QVERIFY(config.hasGroup(QStringLiteral("Locked")));
        QCOMPARE(open.keyList(), QStringList{QStringLiteral("fixed")});
        QCOMPARE(open.readEntry(QStringLiteral("fixed"), 0), 1);
        QVERIFY(config.hasGroup(QStringLiteral("Open")));
        QVERIFY(config.isDirty()); // "free" was deleted
        QVERIFY(config.sync());
    }
    QCOMPARE(readBytes(file), QByteArray("[Locked][$i]\nk=v\n\n[Open]\nfixed[$i]=1\n"));
}

void TestVConfig::deleteGroupThenRewrite()
{
    const QString file = path(QStringLiteral("rewriterc"));
    replaceFile(file,
                "[General]\nNumber=5\n[SnoozeItem 4]\nsubject=old\nstale=yes\n[SnoozeItem 3]\nsubject=x\n");
    VConfig config(file);
    config.deleteGroup(QStringLiteral("SnoozeItem 4"), VConfigBase::Normal);
    QVERIFY(!config.hasGroup(QStringLiteral("SnoozeItem 4")));
    QVERIFY(!config.groupList().contains(QStringLiteral("SnoozeItem 4")));
    // Writing into the deleted group starts it afresh: "subject" is new, and "stale" from the old
    // group must not come back, neither in the view nor from the merge with the file.
    config.group(QStringLiteral("SnoozeItem 4")).writeEntry(QStringLiteral("subject"), QStringLiteral("new"));
    config.deleteGroup(QStringLiteral("SnoozeItem 3"));
    QVERIFY(config.sync());
    config.reparseConfiguration();
    QCOMPARE(config.groupList(), (QStringList{QStringLiteral("General"), QStringLiteral("SnoozeItem 4")}));
    QCOMPARE(config.group(QStringLiteral("SnoozeItem 4")).entryMap(),
             (QMap<QString, QString>{{QStringLiteral("subject"), QStringLiteral("new")}}));
    QCOMPARE(readBytes(file), QByteArray("[General]\nNumber=5\n\n[SnoozeItem 4]\nsubject=new\n"));
}

void TestVConfig::bigGroupEdits()
{
    const QString file = path(QStringLiteral("bigrc"));
    QByteArray content = "[Big]\n";
    // Fifty entries k0 to k49 whose values are their own numbers; k25 alone is locked.
    for (int i = 0; i < 50; ++i)
        content += (i == 25 ? QStringLiteral("k%1[$i]=%1\n") : QStringLiteral("k%1=%1\n")).arg(i).toUtf8();
    content += "[Next]\nn=1\n";
    replaceFile(file, content);

    VConfig config(file);
    VConfigGroup big = config.group(QStringLiteral("Big"));
    // One entry from the end and one from the middle; deleting k10 must not put the later entries
    // out of step, so k48 still has to give 48.
    big.deleteEntry(QStringLiteral("k49"));
    big.deleteEntry(QStringLiteral("k10"));
    big.writeEntry(QStringLiteral("k11"), QStringLiteral("eleven"));
    big.writeEntry(QStringLiteral("extra"), 1);
    // 50 entries less k49 and k10 plus "extra" make 49; k11 only got a new value.
    QCOMPARE(big.keyList().size(), 49);
    QCOMPARE(big.readEntry(QStringLiteral("k11"), QString()), QStringLiteral("eleven"));
    QCOMPARE(big.readEntry(QStringLiteral("k48"), -1), 48);
    QVERIFY(!big.hasKey(QStringLiteral("k10")));
    QCOMPARE(big.readEntry(QStringLiteral("extra"), -1), 1);

    // Another writer adds a key before this one writes; the deletion of the group spares it and the lock.
    replaceFile(file, content + "late=1\n");
    config.deleteGroup(QStringLiteral("Big"));
    QCOMPARE(big.keyList(), QStringList{QStringLiteral("k25")});
    QVERIFY(config.sync());
    const VConfig reread(file);
    QCOMPARE(reread.group(QStringLiteral("Big")).keyList(), QStringList{QStringLiteral("k25")});
    QCOMPARE(reread.group(QStringLiteral("Next")).entryMap(),
             (QMap<QString, QString>{{QStringLiteral("n"), QStringLiteral("1")},
                                     {QStringLiteral("late"), QStringLiteral("1")}}));
}

void TestVConfig::otherWriterSurvives_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("file replaced") << false;
    QTest::newRow("file overwritten in place") << true;
}

void TestVConfig::otherWriterSurvives()
{
    QFETCH(bool, inPlace);
    const QString file = path(QStringLiteral("merge-%1rc").arg(inPlace));
    replaceFile(file, "[Mine]\nkeep=1\ngone=1\nboth=mine-old\n[Shared]\nx=1\n[Doomed]\na=1\nb=2\n");

    VConfig config(file);
    VConfigGroup mine = config.group(QStringLiteral("Mine"));
    mine.writeEntry(QStringLiteral("added"), QStringLiteral("by me"));
    mine.writeEntry(QStringLiteral("both"), QStringLiteral("mine"));
    mine.deleteEntry(QStringLiteral("gone"));
    config.deleteGroup(QStringLiteral("Doomed"));
    config.group(QStringLiteral("Fresh")).writeEntry(QStringLiteral("f"), 1);

    // Another process edits the file before this one writes.
    const QByteArray theirs = "[Theirs]\nt=1\n[Mine]\nkeep=1\ngone=1\nboth=theirs\nhand=edited\n"
                              "[Shared]\nx=2\n[Doomed]\na=1\nb=2\nc=their own\n";
    // Either way the change lies between the reading and the writing of config, so sync() has to
    // notice it and merge, whichever way the file was altered.
    if (inPlace)
        overwriteInPlace(file, theirs);
    else
        replaceFile(file, theirs);

    QVERIFY(config.sync());
    const VConfig reread(file);
    // Where both writers changed "both", this one wins. "hand" and x=2 are theirs alone and stay;
    // "gone" is deleted although their file still has it. Deleting "Doomed" took away a and b,
    // which this writer knew of, and spares c, which it never saw.
    const Entries expected{
        {QStringLiteral("Theirs"), {{QStringLiteral("t"), QStringLiteral("1")}}},
        {QStringLiteral("Mine"),
         {{QStringLiteral("keep"), QStringLiteral("1")},
          {QStringLiteral("both"), QStringLiteral("mine")},
          {QStringLiteral("hand"), QStringLiteral("edited")},
          {QStringLiteral("added"), QStringLiteral("by me")}}},
        {QStringLiteral("Shared"), {{QStringLiteral("x"), QStringLiteral("2")}}},
        {QStringLiteral("Doomed"), {{QStringLiteral("c"), QStringLiteral("their own")}}},
        {QStringLiteral("Fresh"), {{QStringLiteral("f"), QStringLiteral("1")}}},
    };
    QCOMPARE(allEntries(reread), expected);
    // The order is that of the other writer's file, with the new group at the end.
    QCOMPARE(reread.groupList(),
             (QStringList{QStringLiteral("Theirs"), QStringLiteral("Mine"), QStringLiteral("Shared"),
                          QStringLiteral("Doomed"), QStringLiteral("Fresh")}));
    // The writer's own view is the merged file too.
    QCOMPARE(allEntries(config), expected);
    // The lock file stays for the next writer.
    QVERIFY(QFile::exists(file + QStringLiteral(".lock")));
}

void TestVConfig::concurrentWriters()
{
    const QString file = path(QStringLiteral("concurrentrc"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable turns the child into a writer: main() finds the file name in it and runs
    // writeKeys() in place of the tests.
    env.insert(QString::fromLatin1(WriterVariable), file);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    // The child announces itself before its first write. Starting the parent's loop at this point,
    // not before the child is up, lets the two loops overlap, which is what brings out lost
    // updates.
    QVERIFY(child.waitForReadyRead()); // it is about to write
    writeKeys(file, QStringLiteral("parent"));
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    const VConfig result(file);
    const VConfigGroup shared = result.group(QStringLiteral("Shared"));
    // Both sets of 60 keys must be there; one write over the other's file without a merge would
    // leave fewer.
    QCOMPARE(shared.keyList().size(), 2 * WritesPerProcess);
    for (int i = 0; i < WritesPerProcess; ++i) {
        QCOMPARE(shared.readEntry(QStringLiteral("parent%1").arg(i), -1), i);
        QCOMPARE(shared.readEntry(QStringLiteral("child%1").arg(i), -1), i);
    }
    QCOMPARE(result.group(QStringLiteral("parent")).readEntry(QStringLiteral("last"), -1),
             WritesPerProcess - 1);
    QCOMPARE(result.group(QStringLiteral("child")).readEntry(QStringLiteral("last"), -1),
             WritesPerProcess - 1);
    QVERIFY(g_warnings.isEmpty());
}

void TestVConfig::reparseSeesOtherWriter()
{
    const QString file = path(QStringLiteral("reparserc"));
    replaceFile(file, "[A]\nv=1\n");
    VConfig config(file);
    QCOMPARE(config.group(QStringLiteral("A")).readEntry(QStringLiteral("v"), 0), 1);
    config.reparseConfiguration();
    QCOMPARE(config.group(QStringLiteral("A")).readEntry(QStringLiteral("v"), 0), 1);

    replaceFile(file, "[B]\nv=2\n");
    QCOMPARE(config.group(QStringLiteral("A")).readEntry(QStringLiteral("v"), 0), 1); // not before asked
    config.reparseConfiguration();
    QCOMPARE(config.groupList(), QStringList{QStringLiteral("B")});
    QCOMPARE(config.group(QStringLiteral("B")).readEntry(QStringLiteral("v"), 0), 2);

    // Same size, same inode: only the modification time tells.
    overwriteInPlace(file, "[B]\nv=3\n");
    config.reparseConfiguration();
    QCOMPARE(config.group(QStringLiteral("B")).readEntry(QStringLiteral("v"), 0), 3);

    // A file that is gone counts as an empty one, so the old groups vanish from the view.
    QVERIFY(QFile::remove(file));
    config.reparseConfiguration();
    QVERIFY(config.groupList().isEmpty());
}

void TestVConfig::reparseKeepsPendingChanges()
{
    const QString file = path(QStringLiteral("pendingrc"));
    replaceFile(file, "[A]\nv=1\nw=1\n");
    VConfig config(file);
    // Two changes that are not yet on disk: one value and one deletion. Both must lie on top of
    // whatever reparseConfiguration() reads.
    config.group(QStringLiteral("A")).writeEntry(QStringLiteral("v"), 10);
    config.group(QStringLiteral("A")).deleteEntry(QStringLiteral("w"));
    replaceFile(file, "[A]\nv=1\nw=1\n[B]\nu=2\n");
    config.reparseConfiguration();
    QCOMPARE(config.group(QStringLiteral("B")).readEntry(QStringLiteral("u"), 0), 2);
    QCOMPARE(config.group(QStringLiteral("A")).readEntry(QStringLiteral("v"), 0), 10);
    QVERIFY(!config.group(QStringLiteral("A")).hasKey(QStringLiteral("w")));
    QVERIFY(config.isDirty());
    QVERIFY(config.sync());
    QCOMPARE(readBytes(file), QByteArray("[A]\nv=10\n\n[B]\nu=2\n"));
}

void TestVConfig::volatileWriteIsNotWritten()
{
    const QString file = path(QStringLiteral("volatilerc"));
    replaceFile(file, "[A]\nv=1\n");
    VConfig config(file);
    VConfigGroup a = config.group(QStringLiteral("A"));
    // With no flags set, the write shows in the view alone and does not make the object dirty.
    a.writeEntry(QStringLiteral("temp"), 5, VConfigBase::WriteConfigFlags());
    QCOMPARE(a.readEntry(QStringLiteral("temp"), 0), 5);
    QVERIFY(!config.isDirty());
    a.writeEntry(QStringLiteral("kept"), 6);
    QVERIFY(config.sync());
    QCOMPARE(readBytes(file), QByteArray("[A]\nv=1\nkept=6\n"));
    // After sync() the view is the file's content, so the entry that was left out is gone from
    // here too.
    QVERIFY(!a.hasKey(QStringLiteral("temp")));
}

void TestVConfig::failedWriteKeepsOldFile()
{
    const QString file = path(QStringLiteral("failrc"));
    const QByteArray old = "[A]\nv=1\n";
    replaceFile(file, old);
    VConfig config(file);
    config.group(QStringLiteral("A")).writeEntry(QStringLiteral("big"), QString(64 * 1024, QChar(u'x')));

    // Refuse files over 16 KiB to this process: the write fails even for root.
    ScopedFileSizeLimit limit(16 * 1024);
    QVERIFY(limit.isActive());
    const bool written = config.sync();
    // The limit holds for the whole process, so it is lifted before the results are checked and
    // before the second sync(), which has to succeed.
    QVERIFY(limit.restore());

    QVERIFY(!written);
    QCOMPARE(g_warnings.size(), 1);
    QVERIFY2(g_warnings.first().contains(QStringLiteral("Cannot write configuration file")),
             qPrintable(g_warnings.first()));
    QCOMPARE(readBytes(file), old);
    QVERIFY(config.isDirty());
    QStringList leftovers =
        QDir(m_dir.path()).entryList({QStringLiteral("failrc*")}, QDir::Files | QDir::Hidden);
    // No temporary file is left behind; the lock file stays for the next writer.
    QCOMPARE(leftovers, (QStringList{QStringLiteral("failrc"), QStringLiteral("failrc.lock")}));

    // The change was kept and goes out with the next write that works.
    QVERIFY(config.sync());
    QVERIFY(!config.isDirty());
    QCOMPARE(VConfig(file).group(QStringLiteral("A")).readEntry(QStringLiteral("big"), QString()).size(),
             64 * 1024);
}

// Changes made while a write runs all go into the next one: its callers hear of it together, and
// the file then holds every one of them.
void TestVConfig::backgroundWritesGoTogether()
{
    const QString file = path(QStringLiteral("backgroundrc"));
    QObject context;
    QList<QByteArray> seen; // the file as each caller is told that its change is on disk
    {
        VConfig config(file);
        // The first write waits for the lock, so that the next changes come while it runs.
        VFileLock other(file + QStringLiteral(".lock"));
        // Taken as another process would take it: the background write cannot go on before
        // unlock() below.
        QVERIFY(other.tryLock(0));
        config.group(QStringLiteral("A")).writeEntry(QStringLiteral("v"), 1);
        config.syncInBackground(&context,
                                [&](bool written) { seen << (written ? readBytes(file) : "failed"); });
        // The first write is under way with the data of group A; B and C below come too late for
        // it.
        QVERIFY(config.isWriting());
        config.group(QStringLiteral("B")).writeEntry(QStringLiteral("v"), 2);
        config.syncInBackground(&context,
                                [&](bool written) { seen << (written ? readBytes(file) : "failed"); });
        config.group(QStringLiteral("C")).writeEntry(QStringLiteral("v"), 3);
        config.syncInBackground(&context,
                                [&](bool written) { seen << (written ? readBytes(file) : "failed"); });
        // A caller whose context is gone is not called.
        auto *gone = new QObject;
        config.syncInBackground(gone, [&](bool) { seen << "called after its context went"; });
        delete gone;
        QVERIFY(!QFile::exists(file));
        other.unlock();
        // The view never waited for the disk.
        QCOMPARE(config.group(QStringLiteral("C")).readEntry(QStringLiteral("v"), 0), 3);
        // Also delivers the callbacks, since seen is compared right after it without an event loop
        // in between.
        config.waitForWrites();
        QVERIFY(!config.isWriting());
        const QByteArray first = "[A]\nv=1\n";
        const QByteArray second = "[A]\nv=1\n\n[B]\nv=2\n\n[C]\nv=3\n";
        // The first caller sees the file with A alone. B and C went into one second write, so
        // their callers both see the file with all three groups. The fourth caller is missing, as
        // its context was deleted.
        QCOMPARE(seen, (QList<QByteArray>{first, second, second}));
        // D has no caller waiting: it is written when the object goes.
        config.group(QStringLiteral("D")).writeEntry(QStringLiteral("v"), 4);
    }
    QCOMPARE(readBytes(file), QByteArray("[A]\nv=1\n\n[B]\nv=2\n\n[C]\nv=3\n\n[D]\nv=4\n"));
}

void TestVConfig::failedBackgroundWriteRevertsOneGroup()
{
    const QString file = path(QStringLiteral("bgfailrc"));
    replaceFile(file, "[Kept]\nv=1\n");
    QObject context;
    VConfig config(file);
    config.group(QStringLiteral("Big")).writeEntry(QStringLiteral("big"), QString(64 * 1024, QChar(u'x')));
    config.group(QStringLiteral("Small")).writeEntry(QStringLiteral("v"), 2);

    // Files over 16 KiB are refused to the process, and so to its writer thread.
    ScopedFileSizeLimit limit(16 * 1024);
    QVERIFY(limit.isActive());
    int answers = 0;
    // Starts as the opposite of what is expected, so that nothing but the callback can make the
    // check below pass.
    bool result = true;
    config.syncInBackground(&context, [&](bool written) {
        ++answers;
        result = written;
        // The caller takes its own change back; what others changed stays pending.
        config.revertGroup(QStringLiteral("Big"));
    });
    // Runs the event loop until the callback has come, with a time limit; the file size limit has
    // to stay in force until then.
    QTRY_COMPARE(answers, 1);
    QVERIFY(limit.restore());

    QVERIFY(!result);
    QVERIFY(!config.isWriting());
    QCOMPARE(readBytes(file), QByteArray("[Kept]\nv=1\n"));
    // Big never reached the file, so reverting it makes the group vanish; Small is still pending
    // and goes out with sync(), as the limit is lifted by then.
    QVERIFY(!config.hasGroup(QStringLiteral("Big")));
    QVERIFY(config.isDirty());
    QVERIFY(config.sync());
    QCOMPARE(readBytes(file), QByteArray("[Kept]\nv=1\n\n[Small]\nv=2\n"));
}

// Another process writes between the moment the data is made and the moment the lock is taken:
// its change is merged in, not overwritten.
void TestVConfig::backgroundWriteMergesAnotherWriter()
{
    const QString file = path(QStringLiteral("bgmergerc"));
    replaceFile(file, "[Mine]\nv=1\n");
    QObject context;
    VConfig config(file);
    VFileLock other(file + QStringLiteral(".lock"));
    // Holding the lock keeps the background write waiting until the other change is in the file.
    QVERIFY(other.tryLock(0));
    config.group(QStringLiteral("Mine")).writeEntry(QStringLiteral("v"), 2);
    bool result = false;
    int answers = 0;
    config.syncInBackground(&context, [&](bool written) {
        ++answers;
        result = written;
    });
    replaceFile(file, "[Mine]\nv=1\n\n[Theirs]\nt=1\n");
    other.unlock();
    config.waitForWrites();
    QCOMPARE(answers, 1);
    QVERIFY(result);
    QCOMPARE(readBytes(file), QByteArray("[Mine]\nv=2\n\n[Theirs]\nt=1\n"));
    // The merged group is in the view as well, with no call to reparseConfiguration().
    QCOMPARE(config.group(QStringLiteral("Theirs")).readEntry(QStringLiteral("t"), 0), 1);
}

void TestVConfig::readOnlyFolder()
{
    // Permission bits do not stop root, so the write would succeed and the checks below would
    // fail.
    if (::geteuid() == 0)
        QSKIP("root writes into read-only folders; failedWriteKeepsOldFile covers a failing write");
    const QString folder = path(QStringLiteral("readonly"));
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/conf");
    replaceFile(file, "[A]\nv=1\n");
    VConfig config(file);
    config.group(QStringLiteral("A")).writeEntry(QStringLiteral("v"), 2);
    // The file itself stays writable; what is refused is making new files in its folder, and
    // replacing it needs one.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
    const bool written = config.sync();
    // Given back before the first check, as a failed one would return and leave a folder that
    // cannot be emptied when m_dir is removed.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    QVERIFY(!written);
    QCOMPARE(g_warnings.size(), 1);
    QCOMPARE(readBytes(file), QByteArray("[A]\nv=1\n"));
    QVERIFY(config.sync());
    QCOMPARE(readBytes(file), QByteArray("[A]\nv=2\n"));
}

void TestVConfig::missingFolderIsCreatedAndUnreachableOneFails()
{
    const QString nested = path(QStringLiteral("deep/er/nestedrc"));
    {
        VConfig config(nested);
        config.group(QStringLiteral("A")).writeEntry(QStringLiteral("v"), 1);
        QVERIFY(config.sync());
    }
    QCOMPARE(readBytes(nested), QByteArray("[A]\nv=1\n"));

    // A folder under a regular file cannot be made, not even by root.
    replaceFile(path(QStringLiteral("plainfile")), "x");
    const QString unreachable = path(QStringLiteral("plainfile/sub/conf"));
    VConfig config(unreachable);
    config.group(QStringLiteral("A")).writeEntry(QStringLiteral("v"), 1);
    QVERIFY(!config.sync());
    QCOMPARE(g_warnings.size(), 1);
    QVERIFY(config.isDirty());
    QCOMPARE(readBytes(path(QStringLiteral("plainfile"))), QByteArray("x"));
    g_warnings.clear();
    // The destructor tries once more; that warning is expected too.
}

void TestVConfig::newFileIsPrivate()
{
    const QString file = path(QStringLiteral("privaterc"));
    {
        VConfig config(file);
        config.group(QStringLiteral("A")).writeEntry(QStringLiteral("v"), 1);
        QVERIFY(config.sync());
    }
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    // 07777 cuts the file type off st_mode and leaves the permission bits: read and write for the
    // owner, nothing for others.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));

    // An existing file keeps the mode it has.
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
    {
        VConfig config(file);
        config.group(QStringLiteral("A")).writeEntry(QStringLiteral("v"), 2);
        QVERIFY(config.sync());
    }
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

void TestVConfig::sharedObjectPerFile()
{
    const QString name = QStringLiteral("sharedtestrc");
    // Opened by name in a location, twice, and by full path: the three must lead to one object,
    // since two objects for the same file would each hold their own pending changes.
    VSharedConfig::Ptr a =
        VSharedConfig::openConfig(name, VConfig::FullConfig, QStandardPaths::GenericConfigLocation);
    VSharedConfig::Ptr b =
        VSharedConfig::openConfig(name, VConfig::OpenFlags(3), QStandardPaths::GenericConfigLocation);
    const QString resolved =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + name;
    VSharedConfig::Ptr byPath = VSharedConfig::openConfig(resolved);
    VSharedConfig::Ptr other = VSharedConfig::openConfig(QStringLiteral("othertestrc"));
    QVERIFY(a);
    QCOMPARE(a.data(), b.data());
    QCOMPARE(a.data(), byPath.data());
    QVERIFY(other.data() != a.data());
    QCOMPARE(a->filePath(), resolved);
    QVERIFY(resolved.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));

    // Not yet written, so b can only know of it by being the same object.
    a->group(QStringLiteral("G")).writeEntry(QStringLiteral("k"), QStringLiteral("seen by all"));
    QCOMPARE(b->group(QStringLiteral("G")).readEntry(QStringLiteral("k"), QString()),
             QStringLiteral("seen by all"));
    QVERIFY(b->sync());
    QVERIFY(!a->isDirty());

    // Released by everyone: the next open reads the file again.
    a.reset();
    b.reset();
    // The last of the three pointers; a single one left would keep the old object and its entries
    // alive.
    byPath.reset();
    replaceFile(resolved, "[G]\nk=from disk\n");
    VSharedConfig::Ptr again = VSharedConfig::openConfig(name);
    QCOMPARE(again->group(QStringLiteral("G")).readEntry(QStringLiteral("k"), QString()),
             QStringLiteral("from disk"));
}

void TestVConfig::unreadableLinesWarnedOnceAndKept()
{
    const QString file = path(QStringLiteral("unreadablerc"));
    const QByteArray content = "# a comment\n"
                               "[Good]\n"
                               "a=1\n"
                               "this line has no equals sign\n"
                               "=no key\n"
                               "b=\xff\xfe broken utf-8\n"
                               "c=3\n"
                               "[Broken header\n"
                               "hidden=under broken header\n"
                               "[Also good]\n"
                               "d=4\n"
                               "[X]trailing junk\n"
                               "e=5\n";
    replaceFile(file, content);

    VConfig config(file);
    // One warning each for the line without an equals sign, the one without a key, the broken
    // UTF-8 and the two broken headers.
    QCOMPARE(g_warnings.size(), 5);
    QCOMPARE(config.groupList(), (QStringList{QStringLiteral("Good"), QStringLiteral("Also good")}));
    QCOMPARE(config.group(QStringLiteral("Good")).entryMap(),
             (QMap<QString, QString>{{QStringLiteral("a"), QStringLiteral("1")},
                                     {QStringLiteral("c"), QStringLiteral("3")}}));
    // "hidden" and "e" stand under headers that could not be read. They must not slip into the
    // group before them.
    QCOMPARE(config.group(QStringLiteral("Also good")).keyList(), QStringList{QStringLiteral("d")});

    config.group(QStringLiteral("Good")).writeEntry(QStringLiteral("a"), 10);
    config.group(QStringLiteral("Also good")).writeEntry(QStringLiteral("z"), 26);
    QVERIFY(config.sync());
    // The expected file is the old one with these edits: a replaced where it stood, z added behind
    // d and ahead of the broken header, and a blank line put before each line that starts with a
    // bracket. Unreadable lines stay byte for byte.
    QByteArray expected = content;
    expected.replace("a=1\n", "a=10\n");
    expected.replace("d=4\n", "d=4\nz=26\n");
    expected.replace("\n[", "\n\n[");
    QCOMPARE(readBytes(file), expected);

    // Read again, for real: the same lines are not warned about again.
    replaceFile(file, readBytes(file) + "[Late]\nl=1\n");
    config.reparseConfiguration();
    QCOMPARE(config.group(QStringLiteral("Late")).readEntry(QStringLiteral("l"), 0), 1);
    QCOMPARE(g_warnings.size(), 5);
}

void TestVConfig::hostileFilesKeepWhatWasRead_data()
{
    QTest::addColumn<QByteArray>("content");

    // Forty well-formed groups, with non-ASCII text and an escape in them, as the raw material for
    // the cut and damaged rows.
    QByteArray valid;
    for (int i = 0; i < 40; ++i)
        valid += QStringLiteral("[SnoozeItem %1]\nsubject=Sübject \\n%1\nmessageId=%1\n").arg(i).toUtf8();

    // The size is passed on because the text holds zero bytes, at which a plain C string would
    // end; minus one leaves out the literal's own final zero.
    static const char withNul[] = "[A]\nk=v\0w\n\0\0\n[B\0]\nx=1\n";
    QTest::newRow("nul bytes") << QByteArray(withNul, sizeof withNul - 1);
    QTest::newRow("only garbage") << QByteArray("\xc3\x28\xa0\xa1\xe2\x82\n\xf0\x90\x28\xbc\n[\n]\n=\n\\\n");
    QTest::newRow("huge line") << QByteArray("[A]\nk=") + QByteArray(4 * 1024 * 1024, 'y') + "\n[B]\nx=1\n";
    QTest::newRow("huge garbage line")
        << QByteArray("[A]\nk=v\n") + QByteArray(1024 * 1024, '\xff') + "\nz=1\n";
    QTest::newRow("no final newline") << QByteArray("[A]\nk=v");
    QTest::newRow("cut in utf-8") << QByteArray("[A]\nk=v\nm=caf\xc3");
    QTest::newRow("cut in escape") << QByteArray("[A]\nk=v\nm=a\\x4");
    QTest::newRow("cut in header") << QByteArray("[A]\nk=v\n[Snooze");
    QTest::newRow("crlf") << QByteArray("[A]\r\nk = v \r\n");
    QTest::newRow("bom") << QByteArray("\xef\xbb\xbf[A]\nk=v\n");
    QTest::newRow("duplicates") << QByteArray("[A]\nk=1\n[B]\nx=1\n[A]\nk=2\nj=3\n");
    // Cut after so many bytes: 1 leaves "[" alone and 7 leaves "[Snooze".
    for (int cut : {1, 7, 100, 333, 777, 1000})
        QTest::addRow("truncated at %d", cut) << valid.left(cut);
    // A fixed seed gives the same damage in each run, so a failing row can be repeated.
    QRandomGenerator random(20261230);
    for (int i = 0; i < 30; ++i) {
        QByteArray noise = valid;
        for (int j = 0; j < 30; ++j)
            noise[random.bounded(int(noise.size()))] = char(random.bounded(256));
        QTest::addRow("random damage %d", i) << noise;
    }
}

// There is no expected content for these rows. Whatever the first reading made of the file must
// still be there after a write, with this writer's own entry added.
void TestVConfig::hostileFilesKeepWhatWasRead()
{
    QFETCH(QByteArray, content);
    const QString file = path(QStringLiteral("hostilerc"));
    replaceFile(file, content);

    VConfig config(file);
    const Entries before = allEntries(config);
    config.group(QStringLiteral("Ours")).writeEntry(QStringLiteral("o"), 1);
    QVERIFY(config.sync());

    VConfig reread(file);
    Entries after = allEntries(reread);
    // take() also removes the group, so that what is left can be compared with the state before
    // the write.
    QCOMPARE(after.take(QStringLiteral("Ours")).value(QStringLiteral("o")), QStringLiteral("1"));
    Entries expected = before;
    expected.remove(QStringLiteral("Ours"));
    QCOMPARE(after, expected);

    // Written once more, unchanged: the file is stable.
    const QByteArray first = readBytes(file);
    // 1 is already in the file, so writing it straight away would count as no change; going by way
    // of 2 gives a real change first.
    reread.group(QStringLiteral("Ours")).writeEntry(QStringLiteral("o"), 2);
    reread.group(QStringLiteral("Ours")).writeEntry(QStringLiteral("o"), 1);
    QVERIFY(reread.sync());
    QCOMPARE(readBytes(file), first);
}

// Runs the tests or, with the writer variable set, acts as the second process of
// concurrentWriters(). The application object comes first, as both the path of the executable and
// the event loop that delivers callbacks depend on it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(WriterVariable)) {
        std::fputs("ready\n", stdout);
        // Output into a pipe is buffered, so without the flush "ready" would arrive only when the
        // child ends, and the parent would start writing after it.
        std::fflush(stdout);
        writeKeys(qEnvironmentVariable(WriterVariable), QStringLiteral("child"));
        // Returning here keeps the child from running the tests, which would start a child of its
        // own.
        return 0;
    }
    TestVConfig test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_vconfig.moc"
