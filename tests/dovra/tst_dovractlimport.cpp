// dovractl import against a real store: .eml files, mbox files and Maildir folders, whole or
// broken, each message kept byte for byte or refused with a line that says which and why.
#include "dovra/collectioncreatejob.h"
#include "dovra/itemcreatejob.h"
#include "dovra/itemfetchjob.h"
#include "dovra/mailheaders.h"
#include "dovra/messageflags.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/jobrun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>

using namespace Dovra;

using Files = QMap<QString, QByteArray>;

// Writes mail files into a temporary directory, runs dovractl import on them as a separate
// process, then reads the result back two ways: from the program's output and from the store
// through fetch jobs. writeFiles(), run(), collectionId() and items() form that path, and the
// larger cases are tables of files and expected results. One store serves all tests and is not
// emptied between them, so the importing tests use collection names of their own. Declaration
// order matters where a test looks at collections that others made, as existingMailUntouched()
// does.
class TestDovractlImport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void brokenInputs_data();
    void brokenInputs();
    void oversized_data();
    void oversized();
    void existingMailUntouched();
    void storeRefusal();
    void refusedTargets_data();
    void refusedTargets();
    void importTwice_data();
    void importTwice();
    void maildirSubfolders();
    void hostileEntries();
    void showKeepsHeadersOnTheirLines();

private:
    struct Result
    {
        int code = -1;
        QByteArray out;
        QByteArray err;
    };
    // Started inside the temporary directory, dovractl can be given relative paths, and its error
    // lines then begin with the same short names as the tables expect.
    static Result run(const QStringList &args, const QString &workingDirectory = QString());
    static bool writeFiles(const QString &root, const Files &files);
    // The items of a collection in the order they were stored.
    static Item::List items(qint64 collection);
    static qint64 collectionId(const QString &name);

    DovraTestServer m_store;
};

TestDovractlImport::Result TestDovractlImport::run(const QStringList &args, const QString &workingDirectory)
{
    QProcess p;
    p.setWorkingDirectory(workingDirectory);
    p.start(DovraTestServer::dovractlPath(), args);
    Result r;
    if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit) {
        r.code = p.exitCode();
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Creates each file under root with its parent folders and gives up at the first failure. A key
// ending in a slash makes a folder and no file, which is how an empty md/new/ comes about.
bool TestDovractlImport::writeFiles(const QString &root, const Files &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        if (!QDir().mkpath(QFileInfo(path).path())) {
            return false;
        }
        if (it.key().endsWith(QLatin1Char('/'))) {
            continue; // a folder only
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size()) {
            return false;
        }
    }
    return true;
}

// Fetches with the whole payload, which the byte comparisons need. If the job's callback does not
// run, the list stays empty and the size checks in the callers show it.
Item::List TestDovractlImport::items(qint64 collection)
{
    auto *job = new ItemFetchJob(Collection(collection));
    job->fetchScope().fetchFullPayload(true);
    Item::List found;
    runJob(job, [&found](ItemFetchJob *j) { found = j->items(); });
    // Identifiers grow as items are created, so sorting by them restores the import order whatever
    // order the fetch gives.
    std::sort(found.begin(), found.end(), [](const Item &a, const Item &b) { return a.id() < b.id(); });
    return found;
}

// Looks the name up through dovractl itself. The first match wins wherever it lies in the tree, so
// a name that two collections share is no use here; -1 means that none has it, or that the listing
// could not be read.
qint64 TestDovractlImport::collectionId(const QString &name)
{
    const QJsonArray all =
        QJsonDocument::fromJson(run({QStringLiteral("--json"), QStringLiteral("collections")}).out).array();
    for (const QJsonValue &v : all) {
        if (v.toObject().value(QStringLiteral("name")).toString() == name) {
            return v.toObject().value(QStringLiteral("id")).toInteger();
        }
    }
    return -1;
}

void TestDovractlImport::initTestCase()
{
    QVERIFY(m_store.start());
}

void TestDovractlImport::cleanupTestCase()
{
    QVERIFY(m_store.stop());
}

// Each row gives the files to write, the paths to import and what must come of it. The row's name
// is also the name of the target collection, so it has to be unique and must not match a
// collection from elsewhere; existingMailUntouched() looks for "one .eml, bytes kept" by that
// name.
void TestDovractlImport::brokenInputs_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QByteArrayList>("payloads"); // what is stored, in order
    QTest::addColumn<QStringList>("flags");       // of each, sorted, joined by spaces
    QTest::addColumn<QStringList>("errors");      // one stderr line each, in order
    QTest::addColumn<int>("code");

    // One sample with CRLF and one with LF line ends: neither may be converted on the way into the
    // store.
    const QByteArray mail(
        "From: Ann <ann@example.org>\r\nSubject: Lunch\r\nMessage-ID: <1@x>\r\n\r\nAt noon?\r\n");
    const QByteArray plain("Subject: plain\n\nbody\n");
    // Put together from pieces because a plain string literal would end at its first NUL when made
    // into a QByteArray.
    const QByteArray nul =
        QByteArray("Subject: a") + '\0' + QByteArray("b\r\n\r\nbody ") + QByteArray(3, '\0');
    // More than 10 x 1024 x 1024 bytes in a single header line, with an ordinary header after it;
    // large, but below the 64 MiB limit that oversized() tests.
    const QByteArray hugeLine =
        "X-Junk: " + QByteArray(10 * 1024 * 1024, 'j') + "\r\nSubject: after\r\n\r\nbody\r\n";

    QTest::newRow("one .eml, bytes kept") << Files{{"a.eml", mail}} << QStringList{"a.eml"}
                                          << QByteArrayList{mail} << QStringList{""} << QStringList{} << 0;
    // The refused file does not stop the run: b.eml is stored, yet the status is 1 because
    // something was refused.
    QTest::newRow("no headers") << Files{{"a.eml", "just some text\nno header\n"}, {"b.eml", plain}}
                                << QStringList{"a.eml", "b.eml"} << QByteArrayList{plain} << QStringList{""}
                                << QStringList{"a.eml: no header fields"} << 1;
    QTest::newRow("header line without a colon")
        << Files{{"a.eml", "Subject Lunch\r\n\r\nbody\r\n"}} << QStringList{"a.eml"} << QByteArrayList{}
        << QStringList{} << QStringList{"a.eml: no header fields"} << 1;
    // Line ends alone count as empty, the same as a file of 0 bytes.
    QTest::newRow("empty file") << Files{{"a.eml", ""}, {"b.eml", "\r\n\r\n"}}
                                << QStringList{"a.eml", "b.eml"} << QByteArrayList{} << QStringList{}
                                << QStringList{"a.eml: empty message", "b.eml: empty message"} << 1;
    QTest::newRow("NUL bytes") << Files{{"a.eml", nul}} << QStringList{"a.eml"} << QByteArrayList{nul}
                               << QStringList{""} << QStringList{} << 0;
    QTest::newRow("10 MB header line") << Files{{"a.eml", hugeLine}} << QStringList{"a.eml"}
                                       << QByteArrayList{hugeLine} << QStringList{""} << QStringList{} << 0;
    // Headers that cannot be decoded are no reason to refuse a message; the raw bytes are stored
    // as they came. The message has no body either, which is accepted too.
    QTest::newRow("invalid charsets")
        << Files{{"a.eml", "Subject: =?x-bogus?Q?caf=E9?= =?utf-8?B?@@@?=\r\nFrom: \xff\xfe\r\n\r\n"}}
        << QStringList{"a.eml"}
        << QByteArrayList{"Subject: =?x-bogus?Q?caf=E9?= =?utf-8?B?@@@?=\r\nFrom: \xff\xfe\r\n\r\n"}
        << QStringList{""} << QStringList{} << 0;
    QTest::newRow("missing path") << Files{{"b.eml", plain}} << QStringList{"nothere.eml", "b.eml"}
                                  << QByteArrayList{plain} << QStringList{""}
                                  << QStringList{"nothere.eml: no such file or folder"} << 1;

    // One > is taken off a line where only > signs stand before "From ": >>From becomes >From,
    // while > From with a blank in between stays. The unquoted From line follows a line of text,
    // so it starts no message. The empty line before the next separator belongs to the mbox format
    // and is not stored.
    QTest::newRow("mbox, quoting undone")
        << Files{{"box",
                  "From ann@x Mon Jan  5 10:00:00 2026\nSubject: one\n\n>From the start\n>>From deeper\n"
                  "> From spaced\nFrom unquoted, not after an empty line\n\n"
                  "From bob@x Mon Jan  5 11:00:00 2026\nSubject: two\n\nbody\n\n"}}
        << QStringList{"box"}
        << QByteArrayList{"Subject: one\n\nFrom the start\n>From deeper\n> From spaced\n"
                          "From unquoted, not after an empty line\n",
                          "Subject: two\n\nbody\n"}
        << QStringList{"", ""} << QStringList{} << 0;
    // Empty lines ahead of the first separator are skipped without an error, and the CRLF line
    // ends stay in the stored messages.
    QTest::newRow("mbox, CRLF and leading empty lines")
        << Files{{"box", "\r\n\r\nFrom a Mon Jan  5 10:00:00 2026\r\nSubject: one\r\n\r\nx\r\n\r\n"
                         "From b Mon Jan  5 10:00:00 2026\r\nSubject: two\r\n\r\ny\r\n"}}
        << QStringList{"box"} << QByteArrayList{"Subject: one\r\n\r\nx\r\n", "Subject: two\r\n\r\ny\r\n"}
        << QStringList{"", ""} << QStringList{} << 0;
    // The sample ends in NUL bytes without a line end, so the first added line break closes its
    // last line and is stored; the second is the empty separator line and is dropped.
    QTest::newRow("mbox, NUL bytes") << Files{{"box", QByteArray("From a\n") + nul + "\n\nFrom b\n" + plain}}
                                     << QStringList{"box"} << QByteArrayList{nul + "\n", plain}
                                     << QStringList{"", ""} << QStringList{} << 0;
    // Only a "From " line that a header field follows starts a message; others are body text.
    QTest::newRow("mbox, a From line in a body")
        << Files{{"box",
                  "From a\nSubject: one\n\n1\n\nFrom b\nnot a header\n\nFrom c\nSubject: three\n\n3\n"}}
        << QStringList{"box"}
        << QByteArrayList{"Subject: one\n\n1\n\nFrom b\nnot a header\n", "Subject: three\n\n3\n"}
        << QStringList{"", ""} << QStringList{} << 0;
    QTest::newRow("mbox, an unquoted From paragraph")
        << Files{{"box", "From a@x Mon Jan  5 10:00:00 2026\nSubject: one\n\nDear Ann,\n\n"
                         "From what I hear, the meeting moved.\nSee you there.\n\n"
                         "From b@x Mon Jan  5 11:00:00 2026\nSubject: two\n\nbody\n"}}
        << QStringList{"box"}
        << QByteArrayList{"Subject: one\n\nDear Ann,\n\nFrom what I hear, the meeting moved.\nSee you "
                          "there.\n",
                          "Subject: two\n\nbody\n"}
        << QStringList{"", ""} << QStringList{} << 0;
    // A blank before the colon still makes a header field, so "From b" counts as a separator here.
    QTest::newRow("mbox, a From line before a header with blanks")
        << Files{{"box", "From a\nSubject: one\n\n1\n\nFrom b\nX-Old-Style : yes\n\n2\n"}}
        << QStringList{"box"} << QByteArrayList{"Subject: one\n\n1\n", "X-Old-Style : yes\n\n2\n"}
        << QStringList{"", ""} << QStringList{} << 0;
    QTest::newRow("truncated mbox, cut in the body")
        << Files{{"box", "From a\nSubject: one\n\n1\n\nFrom b\nSubject: two\n\nhalf a li"}}
        << QStringList{"box"} << QByteArrayList{"Subject: one\n\n1\n", "Subject: two\n\nhalf a li"}
        << QStringList{"", ""} << QStringList{"box: message 2 (line 6): the file ends inside this message"}
        << 0;
    QTest::newRow("truncated mbox, cut in the header")
        << Files{{"box", "From a\nSubject: one\n\n1\n\nFrom b\nSubject: tw"}} << QStringList{"box"}
        << QByteArrayList{"Subject: one\n\n1\n", "Subject: tw"} << QStringList{"", ""}
        << QStringList{"box: message 2 (line 6): the file ends inside this message"} << 0;
    // Nothing follows the separator, so message 2 gets two lines: the warning about the cut and
    // the refusal as empty. Only the second counts as refused, and it makes the status 1.
    QTest::newRow("truncated mbox, cut in the From line")
        << Files{{"box", "From a\nSubject: one\n\n1\n\nFrom b Mon Ja"}} << QStringList{"box"}
        << QByteArrayList{"Subject: one\n\n1\n"} << QStringList{""}
        << QStringList{"box: message 2 (line 6): the file ends inside this message",
                       "box: message 2 (line 6): empty message"}
        << 1;

    // Letters after ":2," become flags: S is \SEEN, F \FLAGGED, R \ANSWERED, T \DELETED; D sets
    // none. The message in new/ has no flags, and tmp/ is passed over without an error line.
    // Messages from cur/ come before those from new/.
    QTest::newRow("Maildir flags") << Files{{"md/cur/1000.a.host:2,S", "Subject: seen\n\n"},
                                            {"md/cur/1001.b.host:2,FR", "Subject: flagged, replied\n\n"},
                                            {"md/cur/1002.c.host:2,", "Subject: none\n\n"},
                                            {"md/cur/1003.d.host:2,DST", "Subject: trashed draft\n\n"},
                                            {"md/new/1004.e.host", "Subject: new\n\n"},
                                            {"md/tmp/1005.f.host", "Subject: still being delivered\n\n"}}
                                   << QStringList{"md"}
                                   << QByteArrayList{"Subject: seen\n\n", "Subject: flagged, replied\n\n",
                                                     "Subject: none\n\n", "Subject: trashed draft\n\n",
                                                     "Subject: new\n\n"}
                                   << QStringList{"\\SEEN", "\\ANSWERED \\FLAGGED", "", "\\DELETED \\SEEN",
                                                  ""}
                                   << QStringList{} << 0;
    QTest::newRow("Maildir, a broken message")
        << Files{{"md/cur/1:2,S", ""}, {"md/cur/2:2,S", "Subject: fine\n\n"}, {"md/new/3", "\x01\x02\x03"}}
        << QStringList{"md"} << QByteArrayList{"Subject: fine\n\n"} << QStringList{"\\SEEN"}
        << QStringList{"md/cur/1:2,S: empty message", "md/new/3: no header fields"} << 1;
    QTest::newRow("Maildir with new/ only") << Files{{"md/new/1", plain}} << QStringList{"md"}
                                            << QByteArrayList{plain} << QStringList{""} << QStringList{} << 0;
    // A folder is taken as a Maildir or not at all; an .eml file inside an ordinary folder is not
    // searched for.
    QTest::newRow("not a Maildir") << Files{{"folder/mail.eml", plain}} << QStringList{"folder"}
                                   << QByteArrayList{} << QStringList{}
                                   << QStringList{"folder: a folder without cur/ or new/"} << 1;
    QTest::newRow("no such path") << Files{} << QStringList{"/nonexistent"} << QByteArrayList{}
                                  << QStringList{} << QStringList{"/nonexistent: no such file or folder"}
                                  << 1;
    QTest::newRow("all three kinds") << Files{{"a.eml", mail},
                                              {"box", "From x\nSubject: from the mbox\n\nbody\n"},
                                              {"md/new/1", plain}}
                                     << QStringList{"md", "box", "a.eml"}
                                     << QByteArrayList{plain, "Subject: from the mbox\n\nbody\n", mail}
                                     << QStringList{"", "", ""} << QStringList{} << 0;
}

// Each row imports into a collection of its own, which the import creates.
void TestDovractlImport::brokenInputs()
{
    QFETCH(Files, files);
    QFETCH(QStringList, paths);
    QFETCH(QByteArrayList, payloads);
    QFETCH(QStringList, flags);
    QFETCH(QStringList, errors);
    QFETCH(int, code);
    QTemporaryDir dir;
    QVERIFY(writeFiles(dir.path(), files));
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    const Result r =
        run(QStringList{QStringLiteral("import"), QStringLiteral("--collection"), name} + paths, dir.path());
    QCOMPARE(r.code, code);
    // Lines that say "ends inside" are warnings about a cut file, so they are left out of the
    // refused count. For the mbox cut in its From line, two error lines give "imported 1, refused
    // 1".
    const int refused = int(std::count_if(errors.cbegin(), errors.cend(), [](const QString &e) {
        return !e.contains(QLatin1String("ends inside"));
    }));
    QCOMPARE(QString::fromUtf8(r.out),
             QStringLiteral("imported %1, refused %2\n").arg(payloads.size()).arg(refused));
    const QStringList errorLines = QString::fromUtf8(r.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // As many lines as expected and no more; each is compared by its beginning, which leaves room
    // for further detail after it.
    QCOMPARE(errorLines.size(), errors.size());
    for (qsizetype i = 0; i < errors.size(); ++i) {
        QVERIFY2(errorLines.at(i).startsWith(QStringLiteral("dovractl: ") + errors.at(i)),
                 qPrintable(errorLines.at(i)));
    }

    // A collection is made only for a message that is stored into it.
    const qint64 collection = collectionId(name);
    if (payloads.isEmpty()) {
        QCOMPARE(collection, qint64(-1));
        return;
    }
    QVERIFY(collection > 0);
    const Item::List stored = items(collection);
    QCOMPARE(stored.size(), payloads.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        QCOMPARE(stored.at(i).payloadData(), payloads.at(i));
        QStringList itemFlags;
        for (const QByteArray &f : stored.at(i).flags()) {
            itemFlags.append(QString::fromLatin1(f));
        }
        // The order in which flags() yields them is not relied on; sorting gives the form used in
        // the table, such as "\ANSWERED \FLAGGED".
        itemFlags.sort();
        QCOMPARE(itemFlags.join(QLatin1Char(' ')), flags.at(i));
    }
}

// Only the beginning and end of each file are given; oversized() writes the bulk in between. An
// empty end means that no message is expected to be stored.
void TestDovractlImport::oversized_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<QString>("error");
    QTest::newRow(".eml") << QStringLiteral("big.eml") << QByteArray("Subject: big\r\n\r\n") << QByteArray()
                          << QStringLiteral("big.eml: larger than 64 MiB");
    // A message after the huge one is still found: the huge one is skipped, not read whole.
    QTest::newRow("mbox") << QStringLiteral("box") << QByteArray("From a\nSubject: big\n\n")
                          << QByteArray("\n\nFrom b\nSubject: after\n\nsmall\n")
                          << QStringLiteral("box: message 1 (line 1): larger than 64 MiB");
}

// Too large for one request to the store: refused, and what follows is imported.
void TestDovractlImport::oversized()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, end);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QFile big(dir.filePath(file));
    QVERIFY(big.open(QIODevice::WriteOnly));
    big.write(start);
    // Each line is 1024 bytes and 65 x 1024 of them make 65 MiB, just above the 64 MiB limit. A
    // line of x cannot be taken for a separator, so the bulk stays one message.
    const QByteArray line = QByteArray(1023, 'x') + '\n';
    for (int i = 0; i < 65 * 1024; ++i) {
        big.write(line);
    }
    big.write(end);
    big.close();
    const QString name = QString::fromLatin1("big ") + QString::fromLatin1(QTest::currentDataTag());
    const Result r = run({QStringLiteral("import"), QStringLiteral("--collection"), name, file}, dir.path());
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.startsWith(QByteArray(QByteArray("dovractl: ") + error.toUtf8())), r.err.constData());
    // The refused .eml leaves no collection behind, so collectionId() gives -1 and the fetch must
    // find nothing; the mbox yields the one small message after the huge one.
    const Item::List stored = items(collectionId(name));
    QCOMPARE(stored.size(), end.isEmpty() ? 0 : 1);
    if (!end.isEmpty()) {
        QCOMPARE(stored.first().subject(), QStringLiteral("after"));
    }
}

// An import adds beside what is there, in a collection that exists, and never changes it,
// whether the import succeeds or refuses some of its messages; a batch larger than one request
// is imported whole.
void TestDovractlImport::existingMailUntouched()
{
    Collection archive;
    archive.setName(QStringLiteral("Archive"));
    archive.setParentCollection(Collection::root());
    archive.setContentMimeTypes({QLatin1String(MailMimeType)});
    // The local object is replaced by the stored one, since only that carries the identifier used
    // from here on.
    runJob(new CollectionCreateJob(archive),
           [&archive](CollectionCreateJob *j) { archive = j->collection(); });
    QVERIFY(archive.id() > 0);
    // One flagged message is put in without dovractl; its identifier, bytes and flag are the
    // reference for the comparison after the import.
    Item old;
    old.setMimeType(QLatin1String(MailMimeType));
    old.setPayloadData(MailHeaders::compose(QStringLiteral("old"), QStringLiteral("o@x")));
    old.setFlag(MessageFlags::Flagged);
    runJob(new ItemCreateJob(old, archive), [&old](ItemCreateJob *j) { old = j->item(); });
    QVERIFY(old.id() > 0);

    QTemporaryDir dir;
    QByteArray mbox;
    const int count = 1234; // more than one batch
    for (int i = 0; i < count; ++i) {
        mbox +=
            "From sender@x Mon Jan  5 10:00:00 2026\nSubject: mail " + QByteArray::number(i) + "\n\nbody\n\n";
    }
    QVERIFY(writeFiles(dir.path(), {{"box", mbox}, {"bad.eml", "no header\n"}}));
    // The bad file comes first: it sets the status to 1 but must not keep the 1234 messages of the
    // mbox out.
    const Result r = run({QStringLiteral("import"), QStringLiteral("--collection"), QStringLiteral("Archive"),
                          QStringLiteral("bad.eml"), QStringLiteral("box")},
                         dir.path());
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QByteArray("imported 1234, refused 1\n"));

    const Item::List stored = items(archive.id());
    QCOMPARE(stored.size(), count + 1);
    // The old item was created first and so has the lowest identifier; the imported mail follows
    // from index 1, in mbox order, which must hold across batches too.
    QCOMPARE(stored.first().id(), old.id());
    QCOMPARE(stored.first().payloadData(), old.payloadData());
    QCOMPARE(stored.first().flags(), Item::Flags{MessageFlags::Flagged});
    for (int i = 0; i < count; ++i) {
        QCOMPARE(stored.at(i + 1).subject(), QStringLiteral("mail %1").arg(i));
    }
    // The Inbox got nothing, and the collection was not made again.
    QCOMPARE(items(1).size(), 0);
    const QJsonArray all =
        QJsonDocument::fromJson(run({QStringLiteral("--json"), QStringLiteral("collections")}).out).array();
    // Counts by name in the whole tree. maildirSubfolders() later makes another Archive below
    // Tree, so this holds only while that test runs after this one.
    QCOMPARE(int(std::count_if(all.begin(), all.end(),
                               [](const QJsonValue &v) {
                                   return v.toObject().value(QStringLiteral("name")).toString() ==
                                          QLatin1String("Archive");
                               })),
             1);
    // A collection the import made is a mail folder of the store's own resource, like the Inbox.
    for (const QJsonValue &v : all) {
        const QJsonObject c = v.toObject();
        // Made by the first row of brokenInputs(). When this test runs alone there is no such
        // collection and the loop compares nothing. Parent 0 is the root.
        if (c.value(QStringLiteral("name")).toString() == QLatin1String("one .eml, bytes kept")) {
            QCOMPARE(c.value(QStringLiteral("resource")).toString(), QStringLiteral("dovra_local"));
            QCOMPARE(c.value(QStringLiteral("parent")).toInteger(), 0);
            QVERIFY(c.value(QStringLiteral("contentMimeTypes"))
                        .toArray()
                        .contains(QStringLiteral("message/rfc822")));
        }
    }
}

// A batch the store refuses is stored message by message, so that only the message the store
// refuses is lost, with its line.
void TestDovractlImport::storeRefusal()
{
    QTemporaryDir dir;
    QVERIFY(writeFiles(
        dir.path(), {{"a.eml", "Subject: a\n\n"}, {"b.eml", "Subject: b\n\n"}, {"c.eml", "Subject: c\n\n"}}));
    // A first import makes the collection and stores a.eml, and shows the JSON form of the
    // summary, where the collection is given by its identifier.
    const Result first =
        run({QStringLiteral("--json"), QStringLiteral("import"), QStringLiteral("--collection"),
             QStringLiteral("Refusals"), QStringLiteral("a.eml")},
            dir.path());
    QCOMPARE(first.code, 0);
    const QJsonObject summary = QJsonDocument::fromJson(first.out).object();
    QCOMPARE(summary.value(QStringLiteral("imported")).toInt(), 1);
    QCOMPARE(summary.value(QStringLiteral("refused")).toInt(), 0);
    const qint64 collection = collectionId(QStringLiteral("Refusals"));
    QVERIFY(collection > 0);
    QCOMPARE(summary.value(QStringLiteral("collection")).toInteger(), collection);
    // The batch of three fails, then the first message alone.
    QVERIFY(DovraTestServer::testing(QStringLiteral("failNext"),
                                     {QStringLiteral("create"), 2, QStringLiteral("disk full")}));
    // a.eml again, as today: the store is to refuse it.
    const Result r = run({QStringLiteral("import"), QStringLiteral("--allow-duplicates"),
                          QStringLiteral("--collection"), QStringLiteral("Refusals"), QStringLiteral("a.eml"),
                          QStringLiteral("b.eml"), QStringLiteral("c.eml")},
                         dir.path());
    // Taken back before the results are compared, since a failed check returns at once and could
    // leave a pending failure to the tests that follow.
    QVERIFY(DovraTestServer::testing(QStringLiteral("reset"), {}));
    QCOMPARE(r.code, 1);
    // The stored ones are b.eml and c.eml. The "a" in the subjects below comes from the first
    // import, so a second "a" would show that the refused message got in.
    QCOMPARE(r.out, QByteArray("imported 2, refused 1\n"));
    QVERIFY2(r.err.startsWith("dovractl: a.eml: not stored: ") && r.err.contains("disk full") &&
                 r.err.count('\n') == 1,
             r.err.constData());
    QStringList subjects;
    for (const Item &item : items(collection)) {
        subjects.append(item.subject());
    }
    QCOMPARE(subjects, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

// What follows the word import, the expected status and a fragment of standard error. Status 2
// stands for arguments that cannot be understood, 1 for a target that does not exist or cannot
// take mail.
void TestDovractlImport::refusedTargets_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no --collection") << QStringList{QStringLiteral("a.eml")} << 2
                                     << QByteArray("import needs --collection");
    QTest::newRow("no path") << QStringList{QStringLiteral("--collection"), QStringLiteral("Inbox")} << 2
                             << QByteArray("at least one file or folder");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--seen"), QStringLiteral("a.eml")} << 2
                                    << QByteArray("seen");
    QTest::newRow("no such identifier")
        << QStringList{QStringLiteral("--collection"), QStringLiteral("999"), QStringLiteral("a.eml")} << 1
        << QByteArray("There is no collection 999.");
    QTest::newRow("the root") << QStringList{QStringLiteral("--collection"), QStringLiteral("0"),
                                             QStringLiteral("a.eml")}
                              << 1 << QByteArray("does not hold mail");
    QTest::newRow("a virtual collection")
        << QStringList{QStringLiteral("--collection"), QStringLiteral("Search"), QStringLiteral("a.eml")} << 1
        << QByteArray("is virtual");
}

// Where nothing may be imported, nothing is read and nothing is stored.
void TestDovractlImport::refusedTargets()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, message);
    // This function runs once for each row, so the virtual collection is made the first time and
    // found by name afterwards. A single row can therefore be run alone.
    if (collectionId(QStringLiteral("Search")) < 0) {
        Collection search;
        search.setName(QStringLiteral("Search"));
        search.setParentCollection(Collection::root());
        search.setContentMimeTypes({QLatin1String(MailMimeType)});
        search.setVirtual(true);
        search.setRights(Collection::CanLinkItem | Collection::CanUnlinkItem);
        QCOMPARE(runJob(new CollectionCreateJob(search)).error, 0);
    }
    QTemporaryDir dir;
    QVERIFY(writeFiles(dir.path(), {{"a.eml", "Subject: x\n\n"}}));
    // A listing taken before the command and again after it must be the same text, which would
    // differ if a message had been added there.
    const QByteArray before = run({QStringLiteral("--json"), QStringLiteral("list")}).out;
    const Result r = run(QStringList{QStringLiteral("import")} + args, dir.path());
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(message), r.err.constData());
    QVERIFY(r.out.isEmpty());
    QCOMPARE(run({QStringLiteral("--json"), QStringLiteral("list")}).out, before);
}

// The number in a row is how many different messages the files hold, which is what the collection
// must contain after a plain import, however often it is repeated.
void TestDovractlImport::importTwice_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<int>("stored"); // by the first import
    const QByteArray one("Message-ID: <one@x>\nSubject: one\n\n1\n");
    const QByteArray two("Message-ID: <two@x>\nSubject: two\n\n2\n");
    // The same Message-ID with other bytes is another message (a resent one, an edited draft).
    const QByteArray oneEdited("Message-ID: <one@x>\nSubject: one, edited\n\n1\n");
    const QByteArray noId("Subject: no identifier\n\nx\n");
    // Three messages, not two: a.eml and b.eml share a Message-ID but differ in bytes, and c.eml
    // has no Message-ID at all yet must still be recognised the second time.
    QTest::newRow(".eml") << Files{{"a.eml", one}, {"b.eml", oneEdited}, {"c.eml", noId}}
                          << QStringList{"a.eml", "b.eml", "c.eml"} << 3;
    QTest::newRow("mbox") << Files{{"box", "From a\n" + one + "\nFrom b\n" + two}} << QStringList{"box"} << 2;
    QTest::newRow("Maildir") << Files{{"md/cur/1:2,S", one}, {"md/new/2", two}} << QStringList{"md"} << 2;
    // Given twice on one command line, it is stored once all the same.
    QTest::newRow("twice at once") << Files{{"a.eml", one}} << QStringList{"a.eml", "a.eml"} << 1;
}

// The same mail imported again into the same collection is stored once, and the summary says so;
// --allow-duplicates stores it again.
void TestDovractlImport::importTwice()
{
    QFETCH(Files, files);
    QFETCH(QStringList, paths);
    QFETCH(int, stored);
    QTemporaryDir dir;
    QVERIFY(writeFiles(dir.path(), files));
    const QString name = QStringLiteral("twice ") + QString::fromLatin1(QTest::currentDataTag());
    const QStringList args =
        QStringList{QStringLiteral("import"), QStringLiteral("--collection"), name} + paths;
    // Messages offered by one run. Only the row that names the same file twice offers more than it
    // stores, 2 against 1; its first run then reports "imported 1, refused 0, already stored 1
    // (not imported again)".
    const int given = int(paths.size() == 2 && paths.first() == paths.last() ? 2 : stored);

    const Result first = run(args, dir.path());
    QCOMPARE(first.code, 0);
    QCOMPARE(first.out, given == stored
                            ? QStringLiteral("imported %1, refused 0\n").arg(stored).toUtf8()
                            : QStringLiteral("imported %1, refused 0, already stored %2 (not imported "
                                             "again)\n")
                                  .arg(stored)
                                  .arg(given - stored)
                                  .toUtf8());
    const qint64 collection = collectionId(name);
    QCOMPARE(items(collection).size(), stored);

    const Result again = run(args, dir.path());
    QCOMPARE(again.code, 0);
    QCOMPARE(again.out, QStringLiteral("imported 0, refused 0, already stored %1 (not imported again)\n")
                            .arg(given)
                            .toUtf8());
    QVERIFY2(again.err.isEmpty(), again.err.constData());
    QCOMPARE(items(collection).size(), stored);
    const Result json = run(QStringList{QStringLiteral("--json")} + args, dir.path());
    QCOMPARE(QJsonDocument::fromJson(json.out).object().value(QStringLiteral("duplicates")).toInt(), given);

    const Result allowed = run(QStringList{QStringLiteral("import"), QStringLiteral("--allow-duplicates"),
                                           QStringLiteral("--collection"), name} +
                                   paths,
                               dir.path());
    QCOMPARE(allowed.code, 0);
    QCOMPARE(allowed.out, QStringLiteral("imported %1, refused 0\n").arg(given).toUtf8());
    // Everything offered is added, even the same file named twice: 1 + 2 = 3 in that row, 3 + 3 =
    // 6 for the .eml files.
    QCOMPARE(items(collection).size(), stored + given);
}

// A Maildir++ tree: the root's messages into the collection, each folder into a subcollection
// by its name, with a parent made for ".Archive.2026" alone; imported again, nothing is added.
void TestDovractlImport::maildirSubfolders()
{
    QTemporaryDir dir;
    QVERIFY(writeFiles(dir.path(), {{"md/cur/1:2,S", "Subject: inbox\n\n"},
                                    {"md/tmp/", ""},
                                    {"md/.Sent/cur/2:2,S", "Subject: sent\n\n"},
                                    {"md/.Sent/new/", ""},
                                    {"md/.Archive.2026/cur/", ""},
                                    {"md/.Archive.2026/new/3", "Subject: archived\n\n"},
                                    {"md/.Drafts/cur/", ""},
                                    {"md/.Drafts/new/", ""}}));
    const QStringList args{QStringLiteral("import"), QStringLiteral("--collection"), QStringLiteral("Tree"),
                           QStringLiteral("md")};
    const Result r = run(args, dir.path());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray("imported 3, refused 0\n"));

    // Rebuilds the path of each collection from the flat listing and maps it to the subjects
    // inside. Sorted keys make the result comparable with the expected map, whatever the order of
    // the listing.
    const auto tree = [this]() {
        QMap<QString, QStringList> subjects; // path below "Tree" -> the subjects there
        const QJsonArray all =
            QJsonDocument::fromJson(run({QStringLiteral("--json"), QStringLiteral("collections")}).out)
                .array();
        QHash<qint64, QJsonObject> byId;
        for (const QJsonValue &v : all) {
            byId.insert(v.toObject().value(QStringLiteral("id")).toInteger(), v.toObject());
        }
        for (const QJsonObject &c : std::as_const(byId)) {
            QStringList path{c.value(QStringLiteral("name")).toString()};
            qint64 parent = c.value(QStringLiteral("parent")).toInteger();
            // Climbs to the root, whose identifier 0 ends the loop. 2026 starts with the path
            // {2026}, then Archive and Tree are put in front, giving Tree/Archive/2026. An unknown
            // parent ends the climb as well.
            while (parent > 0 && byId.contains(parent)) {
                path.prepend(byId.value(parent).value(QStringLiteral("name")).toString());
                parent = byId.value(parent).value(QStringLiteral("parent")).toInteger();
            }
            // The topmost name decides, so the Archive that existingMailUntouched() made directly
            // under the root is left out.
            if (path.first() != QLatin1String("Tree")) {
                continue;
            }
            QStringList names;
            for (const Item &item : items(c.value(QStringLiteral("id")).toInteger())) {
                names.append(item.subject());
            }
            subjects.insert(path.join(QLatin1Char('/')), names);
        }
        return subjects;
    };
    // Archive is there with no messages of its own, only as the parent of 2026; Drafts is absent
    // because it had nothing to store.
    const QMap<QString, QStringList> expected{{"Tree", {"inbox"}},
                                              {"Tree/Sent", {"sent"}},
                                              {"Tree/Archive", {}},
                                              {"Tree/Archive/2026", {"archived"}}};
    QCOMPARE(tree(), expected);

    const Result again = run(args, dir.path());
    QCOMPARE(again.code, 0);
    QCOMPARE(again.out, QByteArray("imported 0, refused 0, already stored 3 (not imported again)\n"));
    QCOMPARE(tree(), expected);
}

// Entries that are no regular files are refused by name, and none of them is read: a FIFO would
// block the read, /dev/zero would never end.
void TestDovractlImport::hostileEntries()
{
    QTemporaryDir dir;
    QVERIFY(writeFiles(
        dir.path(),
        {{"md/cur/1:2,S", "Subject: fine\n\n"}, {"md/cur/folder/x", "Subject: x\n\n"}, {"md/new/", ""}}));
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("md/new/fifo")).constData(), 0600) == 0);
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600) == 0);
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), dir.filePath("md/new/zero")));
    // A link is judged by what it points to: this one and the links to /dev/zero must be refused,
    // while the link to 1:2,S is read like the file itself.
    QVERIFY(QFile::link(dir.filePath("fifo"), dir.filePath("md/cur/to-fifo:2,S")));
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), dir.filePath("zero.eml")));
    QVERIFY(QFile::link(dir.filePath("md/cur/1:2,S"), dir.filePath("md/new/link-to-mail")));
    QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("md/new/dangling")));

    // Started directly instead of through run(), so that a hang is cut off after 30 seconds, the
    // process killed and the cause named.
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(DovraTestServer::dovractlPath(),
            {QStringLiteral("import"), QStringLiteral("--collection"), QStringLiteral("Hostile"),
             QStringLiteral("md"), QStringLiteral("fifo"), QStringLiteral("zero.eml")});
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        QFAIL("dovractl import hangs on a FIFO or a device");
    }
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    // The message, and the same message again through a link to it, stored once.
    QCOMPARE(p.readAllStandardOutput(),
             QByteArray("imported 1, refused 7, already stored 1 (not imported again)\n"));
    const QStringList errors =
        QString::fromUtf8(p.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The list is exact, so the order counts too: cur/ before new/, names sorted within each, then
    // the other paths as given. The dangling link carries the system's own error text, as it has
    // no target whose kind could be judged.
    QCOMPARE(errors, (QStringList{
                         "dovractl: md/cur/folder: not a regular file, not imported",
                         "dovractl: md/cur/to-fifo:2,S: not a regular file, not imported",
                         "dovractl: md/new/dangling: cannot read: No such file or directory",
                         "dovractl: md/new/fifo: not a regular file, not imported",
                         "dovractl: md/new/zero: not a regular file, not imported",
                         "dovractl: fifo: not a regular file, not imported",
                         "dovractl: zero.eml: not a regular file, not imported",
                     }));
    const Item::List stored = items(collectionId(QStringLiteral("Hostile")));
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().subject(), QStringLiteral("fine"));
}

// What a message's header holds reaches the terminal on its line, without control characters.
void TestDovractlImport::showKeepsHeadersOnTheirLines()
{
    // Base64 in the encoded words hides escape sequences and line breaks from the header's own
    // structure, so they appear only once the subject and the sender are decoded.
    QTemporaryDir dir;
    QVERIFY(writeFiles(
        dir.path(),
        {{"evil.eml",
          "Subject: =?utf-8?b?" + QByteArray("Hi\x1b[2J\nlinks: 99").toBase64() + "?=\r\nFrom: =?utf-8?b?" +
              QByteArray("Eve\x1b]0;owned\x07\r\nsubject: fake").toBase64() + "?= <e@x>\r\n\r\nbody\r\n"}}));
    QCOMPARE(run({QStringLiteral("import"), QStringLiteral("--collection"), QStringLiteral("Evil"),
                  QStringLiteral("evil.eml")},
                 dir.path())
                 .code,
             0);
    const Item::List stored = items(collectionId(QStringLiteral("Evil")));
    QCOMPARE(stored.size(), 1);
    const Result r = run({QStringLiteral("show"), QString::number(stored.first().id())});
    QCOMPARE(r.code, 0);
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Each control character turns into one blank: the escape before [2J and the line break give
    // one each, and the bell, CR and LF after "owned" give three. Had the line break in the
    // subject survived, "links: 99" would stand as a line of its own and be a fourth match.
    QCOMPARE(
        lines.filter(QRegularExpression(QStringLiteral("^(subject|from|links):"))),
        (QStringList{"subject: Hi [2J links: 99", "from: Eve ]0;owned   subject: fake <e@x>", "links: "}));
    // The whole output is checked, not just the three lines; the line feed is the one control
    // character let through, so a tab would fail too.
    for (const QChar c : QString::fromUtf8(r.out)) {
        QVERIFY2(c == QLatin1Char('\n') || c.category() != QChar::Other_Control, r.out.constData());
    }
}

QTEST_GUILESS_MAIN(TestDovractlImport)
#include "tst_dovractlimport.moc"
