// The Maildir conventions of the resource: names and their flags, the two folder layouts, and a
// delivery that never replaces a file.
#include "dovra/maildir/maildirfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace MF = MaildirFiles;

class TestMaildirFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void names_data();
    void names();
    void layouts_data();
    void layouts();
    void deliver();
};

// Each row is read and then written: name splits into unique and flags, and writing the letters in
// set must give renamed. The flags column has to be in alphabetical order, because that is how the
// letters come back.
void TestMaildirFiles::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("unique");
    QTest::addColumn<QString>("flags");   // the standard letters read
    QTest::addColumn<QString>("set");     // letters to write
    QTest::addColumn<QString>("renamed"); // the name with them

    // A name without an info part has no flags, and writing one adds the whole ":2," part.
    QTest::newRow("no info") << "1.M2P3.host"
                             << "1.M2P3.host"
                             << ""
                             << "S"
                             << "1.M2P3.host:2,S";
    QTest::newRow("sorted on write") << "1.a:2,S"
                                     << "1.a"
                                     << "S"
                                     << "TSF"
                                     << "1.a:2,FST";
    // The lower-case letters are not among the standard flags read, yet they survive a write.
    // Setting no flags on "1.a:2,Sab" drops the S and leaves "1.a:2,ab".
    QTest::newRow("keywords kept") << "1.a:2,Sab"
                                   << "1.a"
                                   << "S"
                                   << ""
                                   << "1.a:2,ab";
    // The commas before ":2," belong to the unique part, so the size fields must come through a
    // flag change untouched.
    QTest::newRow("size fields in unique") << "1.a,S=120,W=124:2,RS"
                                           << "1.a,S=120,W=124"
                                           << "RS"
                                           << "R"
                                           << "1.a,S=120,W=124:2,R";
    QTest::newRow("unknown order read") << "1.a:2,TDRFS"
                                        << "1.a"
                                        << "DFRST"
                                        << "D"
                                        << "1.a:2,D";
    // The U= field stays in the unique part and in the renamed file. Only the message key leaves
    // it out.
    QTest::newRow("mbsync number") << "17.5_1.host,U=12:2,S"
                                   << "17.5_1.host,U=12"
                                   << "S"
                                   << "S"
                                   << "17.5_1.host,U=12:2,S";
    // "!" is accepted as the separator when reading, but a name is written back with ":".
    QTest::newRow("bang separator") << "1.a!2,F"
                                    << "1.a"
                                    << "F"
                                    << "FS"
                                    << "1.a:2,FS";
}

void TestMaildirFiles::names()
{
    QFETCH(QString, name);
    QFETCH(QString, unique);
    QFETCH(QString, flags);
    QFETCH(QString, set);
    QFETCH(QString, renamed);
    const MF::Name n = MF::parseName(name);
    QCOMPARE(n.unique, unique);
    QCOMPARE(MF::standardFlags(n.info), flags);
    // The letters to write pass through standardFlags too, so a row may give them in any order:
    // TSF ends up as FST in the name.
    QCOMPARE(MF::nameWithFlags(n, MF::standardFlags(set)), renamed);
    // mbsync's number on the server is no part of what names the message.
    QCOMPARE(MF::messageKey(name), QString(unique).remove(QStringLiteral(",U=12")));
    // Letters and store flags carry the same thing.
    QCOMPARE(MF::lettersOf(MF::storeFlags(flags)), flags);
}

// An empty string in dirs makes the root itself a Maildir, which is then expected as INBOX. The
// folders are listed in the order discover must return them.
void TestMaildirFiles::layouts_data()
{
    QTest::addColumn<QStringList>("dirs");
    QTest::addColumn<bool>("plusPlus");
    QTest::addColumn<QStringList>("folders"); // path, "*" when it has no mail of its own

    // Dots separate the levels here: ".Archive.2026" becomes Archive/2026. There is no ".Archive"
    // directory, so the parent Archive is expected with "*".
    QTest::newRow("maildir++") << QStringList{"", ".Sent", ".Archive.2026", ".Drafts"} << true
                               << QStringList{"Archive*", "Archive/2026", "Drafts", "INBOX", "Sent"};
    // A folder below another Maildir must be found as well: Q1 lies inside Archive/2026, which has
    // mail of its own.
    QTest::newRow("nested") << QStringList{"INBOX", "Sent", "Archive/2026", "Archive/2026/Q1"} << false
                            << QStringList{"Archive*", "Archive/2026", "Archive/2026/Q1", "INBOX", "Sent"};
    QTest::newRow("root is inbox, nested")
        << QStringList{"", "Lists/qt"} << false << QStringList{"INBOX", "Lists*", "Lists/qt"};
    // Neither the stray directory nor its parent may show up, not even with a "*".
    QTest::newRow("stray folders") << QStringList{"", "notmail/sub"} << false << QStringList{"INBOX"};
}

void TestMaildirFiles::layouts()
{
    QFETCH(QStringList, dirs);
    QFETCH(bool, plusPlus);
    QFETCH(QStringList, folders);
    QTemporaryDir root;
    for (const QString &d : dirs) {
        const QString base = root.path() + (d.isEmpty() ? QString() : QLatin1Char('/') + d);
        // These become plain directories without cur, new and tmp, so they hold no mail folder.
        if (d.startsWith(QLatin1String("notmail"))) {
            QVERIFY(QDir().mkpath(base));
            continue;
        }
        for (const char *sub : {"/cur", "/new", "/tmp"})
            QVERIFY(QDir().mkpath(base + QLatin1String(sub)));
    }
    // A link to a Maildir elsewhere is not part of the tree.
    QTemporaryDir elsewhere;
    QVERIFY(QDir().mkpath(elsewhere.path() + "/cur") && QDir().mkpath(elsewhere.path() + "/new"));
    // The link is named to suit the layout under test, and it points at a directory with cur/ and
    // new/. If it were followed, an additional folder would turn up in the comparison below.
    QVERIFY(QFile::link(elsewhere.path(), root.path() + (plusPlus ? "/.Linked" : "/Linked")));

    // Has no value until discover fills it in through the pointer, so it may be read only after
    // that call.
    MF::Layout layout;
    QStringList found;
    for (const MF::Folder &f : MF::discover(root.path(), &layout))
        found << f.path + (f.dir.isEmpty() ? QStringLiteral("*") : QString());
    // The test does not sort, so the order is part of what is checked.
    QCOMPARE(found, folders);
    QCOMPARE(layout == MF::Layout::MaildirPlusPlus, plusPlus);
    // Where a folder made for a path goes follows the layout.
    QCOMPARE(MF::folderDir(root.path(), layout, QStringLiteral("A/B")),
             root.path() + (plusPlus ? QStringLiteral("/.A.B") : QStringLiteral("/A/B")));
}

void TestMaildirFiles::deliver()
{
    QTemporaryDir root;
    QString error;
    QVERIFY(MF::makeFolder(root.path(), &error));
    const QString unique = MF::newUniqueName();
    // Two calls right after each other must already differ.
    QVERIFY(unique != MF::newUniqueName());
    // A slash would turn the name into a path, and a colon would be read as the start of the info
    // part.
    QVERIFY(!unique.contains(QLatin1Char('/')) && !unique.contains(QLatin1Char(':')));
    // The third argument names the file while it is in tmp/, the fourth is the name it ends up
    // with in the chosen subfolder.
    QVERIFY2(MF::deliver(root.path(), "new", unique, unique, "Subject: x\n\nbody\n", &error),
             qPrintable(error));
    QFile f(root.path() + "/new/" + unique);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("Subject: x\n\nbody\n"));
    QVERIFY(QDir(root.path() + "/tmp").isEmpty());
    // The same name again never replaces the file there, and leaves nothing in tmp/.
    QVERIFY(!MF::deliver(root.path(), "new", unique + "x", unique, "Subject: y\n\n", &error));
    // This is the system's own English text for EEXIST.
    QVERIFY(error.contains(QStringLiteral("File exists")));
    // The file is still open from the first check and its position is at the end. Without going
    // back, the read would return nothing.
    f.seek(0);
    QCOMPARE(f.readAll(), QByteArray("Subject: x\n\nbody\n"));
    QVERIFY(QDir(root.path() + "/tmp").isEmpty());
    // What a delivery cut short left in tmp/ does not stop the next one of that name.
    const QString again = MF::newUniqueName();
    QFile leftover(root.path() + "/tmp/" + again);
    QVERIFY(leftover.open(QIODevice::WriteOnly) && leftover.write("Subject: half") > 0);
    leftover.close();
    // Delivery into cur/ may carry flags: the name in tmp/ is bare, while the final one ends in
    // ":2,S".
    QVERIFY2(MF::deliver(root.path(), "cur", again, again + ":2,S", "Subject: whole\n\n", &error),
             qPrintable(error));
    QFile whole(root.path() + "/cur/" + again + ":2,S");
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QCOMPARE(whole.readAll(), QByteArray("Subject: whole\n\n"));
    QVERIFY(QDir(root.path() + "/tmp").isEmpty());
    // A folder that cannot take it.
    QVERIFY(!MF::deliver(root.path() + "/missing", "new", unique, unique, "Subject: z\n\n", &error));
    QVERIFY(error.contains(QStringLiteral("cannot create")));
}

// No application object is created; the tests work on strings and files without an event loop.
QTEST_APPLESS_MAIN(TestMaildirFiles)
#include "tst_maildirfiles.moc"
