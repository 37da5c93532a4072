// dovractl against a real store: add, list, show, move and delete, in text and JSON.
#include "dovra/collectioncreatejob.h"
#include "dovra/dovraprotocol.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/jobrun.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

// Starts the dovractl program as a separate process for each check and compares its exit status,
// standard output and standard error with what a user or script may rely on. The helpers run() and
// json() do the starting and parsing; the slots state arguments and expectations. All slots share
// one server, m_store, and the Archive collection whose identifier initTestCase() leaves in
// m_archive. Qt Test calls the slots in declaration order, and that order counts: roundTrip()
// expects exactly two messages and two collections, so it has to come before textListing(), which
// adds one of each.
class TestDovractl : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void roundTrip();
    void textListing();
    void info();
    void errors_data();
    void errors();
    void help_data();
    void help();
    void noServer();

private:
    struct Result
    {
        // Stays -1 when the process cannot start, crashes or runs out of time, so it never equals
        // an expected status of 0, 1 or 2.
        int code = -1;
        QByteArray out;
        QByteArray err;
    };
    static Result run(const QStringList &args);
    static QJsonValue json(const QStringList &args);

    DovraTestServer m_store;
    qint64 m_archive = -1;
};

// Blocks until dovractl ends or 15 seconds pass. Both streams are collected in either case, so a
// failed check can still print what the program wrote.
TestDovractl::Result TestDovractl::run(const QStringList &args)
{
    QProcess p;
    p.start(DovraTestServer::dovractlPath(), args);
    Result r;
    if (p.waitForFinished(15000) && p.exitStatus() == QProcess::NormalExit) {
        r.code = p.exitCode();
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Puts --json in front of the command and parses standard output. A non-zero status or unparsable
// text is logged and gives a null value, whose toObject() and toArray() are empty, so the failure
// shows up in the caller's comparison of a size or field.
QJsonValue TestDovractl::json(const QStringList &args)
{
    const Result r = run(QStringList{QStringLiteral("--json")} + args);
    if (r.code != 0) {
        qWarning() << "dovractl failed:" << r.err;
        return {};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "not JSON:" << r.out;
        return {};
    }
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// Creates a second collection next to the Inbox that the tests expect in a new store. The job's
// callback stores the identifier; if it does not run, m_archive keeps -1 and the last check fails,
// in which case Qt Test runs none of the test functions.
void TestDovractl::initTestCase()
{
    QVERIFY(m_store.start());
    Dovra::Collection archive;
    archive.setName(QStringLiteral("Archive"));
    archive.setParentCollection(Dovra::Collection::root());
    archive.setContentMimeTypes({QStringLiteral("message/rfc822")});
    runJob(new Dovra::CollectionCreateJob(archive),
           [this](Dovra::CollectionCreateJob *j) { m_archive = j->collection().id(); });
    QVERIFY(m_archive > 0);
}

void TestDovractl::cleanupTestCase()
{
    QVERIFY(m_store.stop());
}

void TestDovractl::info()
{
    // QUuid::fromString() gives a null identifier for text it cannot parse, so this also catches
    // the empty string that a failed json() leads to.
    const QString identity =
        json({QStringLiteral("info")}).toObject().value(QStringLiteral("identity")).toString();
    QVERIFY2(!QUuid::fromString(identity).isNull(), qPrintable(identity));
    const Result text = run({QStringLiteral("info")});
    QCOMPARE(text.code, 0);
    // The plain form is exactly one line, name and value parted by a tab, with the same identity
    // as the JSON form.
    QCOMPARE(text.out, QByteArray("identity\t" + identity.toLatin1() + '\n'));
    QCOMPARE(run({QStringLiteral("info"), QStringLiteral("extra")}).code, 2);
}

// Follows two messages from creation to deletion. The first names its collection, the second gives
// it by number; later steps use the identifiers that add-mail printed, so each step depends on the
// ones before it.
void TestDovractl::roundTrip()
{
    const Result added =
        run({QStringLiteral("add-mail"), QStringLiteral("--collection"), QStringLiteral("Inbox"),
             QStringLiteral("--subject"), QStringLiteral("Café at noon"), QStringLiteral("--from"),
             QStringLiteral("Ann <ann@example.org>"), QStringLiteral("--seen")});
    QCOMPARE(added.code, 0);
    bool ok = false;
    // Standard output must be the bare identifier and a line end; extra words make toLongLong()
    // report failure through ok.
    const qint64 id = added.out.trimmed().toLongLong(&ok);
    QVERIFY2(ok, added.out.constData());
    const Result second = run({QStringLiteral("add-mail"), QStringLiteral("--collection"),
                               QStringLiteral("1"), QStringLiteral("--subject"), QStringLiteral("Second"),
                               QStringLiteral("--from"), QStringLiteral("bob@example.org")});
    QCOMPARE(second.code, 0);
    const qint64 secondId = second.out.trimmed().toLongLong();

    const QJsonArray list = json({QStringLiteral("list")}).toArray();
    QCOMPARE(list.size(), 2);
    const QJsonObject first = list.at(0).toObject();
    QCOMPARE(first.value(QStringLiteral("id")).toInteger(), id);
    QCOMPARE(first.value(QStringLiteral("mimeType")).toString(), QStringLiteral("message/rfc822"));
    QCOMPARE(first.value(QStringLiteral("flags")).toArray(), QJsonArray{QStringLiteral("\\SEEN")});
    QCOMPARE(first.value(QStringLiteral("subject")).toString(), QStringLiteral("Café at noon"));
    QCOMPARE(list.at(1).toObject().value(QStringLiteral("flags")).toArray(), QJsonArray());

    const QJsonObject shown = json({QStringLiteral("show"), QString::number(secondId)}).toObject();
    QCOMPARE(shown.value(QStringLiteral("from")).toString(), QStringLiteral("bob@example.org"));
    QCOMPARE(shown.value(QStringLiteral("collection")).toInteger(), 1);
    QVERIFY(shown.value(QStringLiteral("attributes")).isObject());
    QCOMPARE(shown.value(QStringLiteral("links")).toArray(), QJsonArray());
    // Stable: the same listing twice is the same text.
    QCOMPARE(run({QStringLiteral("--json"), QStringLiteral("show"), QString::number(secondId)}).out,
             run({QStringLiteral("show"), QString::number(secondId), QStringLiteral("--json")}).out);

    // A text listing names the subject.
    QVERIFY(run({QStringLiteral("list"), QStringLiteral("Inbox")}).out.contains("Second"));

    QCOMPARE(run({QStringLiteral("move"), QString::number(id), QStringLiteral("Archive")}).code, 0);
    QCOMPARE(json({QStringLiteral("show"), QString::number(id)})
                 .toObject()
                 .value(QStringLiteral("collection"))
                 .toInteger(),
             m_archive);
    QCOMPARE(json({QStringLiteral("list"), QString::number(m_archive)}).toArray().size(), 1);
    // The root is a folder of folders and refuses mail; dovractl says so.
    const Result refused = run({QStringLiteral("move"), QString::number(id), QStringLiteral("0")});
    QCOMPARE(refused.code, 1);
    QVERIFY(refused.err.contains("does not take items"));

    // The Inbox and the Archive from initTestCase(), without the root they hang under. A
    // collection created by a slot that runs earlier would break this count.
    const QJsonArray collections = json({QStringLiteral("collections")}).toArray();
    QCOMPARE(collections.size(), 2);
    QCOMPARE(collections.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Inbox"));

    // The deleted message lies in Archive by now; the one left in the Inbox must be unaffected,
    // and show on the old identifier fails with status 1.
    QCOMPARE(run({QStringLiteral("delete"), QString::number(id)}).code, 0);
    const QJsonArray after = json({QStringLiteral("list")}).toArray();
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.at(0).toObject().value(QStringLiteral("id")).toInteger(), secondId);
    const Result gone = run({QStringLiteral("show"), QString::number(id)});
    QCOMPARE(gone.code, 1);
    QVERIFY2(gone.err.contains("There is no item"), gone.err.constData());
}

// The text listing has column headers, and takes a collection by the name "collections" shows.
void TestDovractl::textListing()
{
    // A virtual collection, which the text output marks; it stays empty, so its listing further
    // down is a header with no rows.
    Dovra::Collection folder;
    folder.setName(QStringLiteral("Flagged"));
    folder.setParentCollection(Dovra::Collection::root());
    folder.setContentMimeTypes({QStringLiteral("message/rfc822")});
    folder.setVirtual(true);
    qint64 folderId = -1;
    runJob(new Dovra::CollectionCreateJob(folder),
           [&folderId](Dovra::CollectionCreateJob *j) { folderId = j->collection().id(); });
    QVERIFY(folderId > 0);
    // The line break in the subject would split the table row in two if it were printed as it is.
    // Archive is empty at this point because roundTrip() deleted the message it had moved there.
    QCOMPARE(run({QStringLiteral("add-mail"), QStringLiteral("--collection"), QStringLiteral("Archive"),
                  QStringLiteral("--subject"), QStringLiteral("Two\nlines"), QStringLiteral("--from"),
                  QStringLiteral("carol@example.org")})
                 .code,
             0);

    const QStringList lines = QString::fromUtf8(run({QStringLiteral("list"), QStringLiteral("Archive")}).out)
                                  .split(QLatin1Char('\n'));
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join(QLatin1Char('\n'))));
    const QString header = lines.first();
    QVERIFY2(header.startsWith(QStringLiteral("ID")), qPrintable(header));
    for (const char *title : {"COLLECTION", "FLAGS", "FROM", "SUBJECT"}) {
        QVERIFY2(header.contains(QLatin1String(title)), qPrintable(header));
    }
    // Output ends with a line break, so split() leaves an empty last element: header, row and
    // empty string make size 3, and index 3 - 2 = 1 is the row. The size check above keeps the
    // index from going below 0.
    const QString last = lines.at(lines.size() - 2);
    // Values start in the same column as their titles. SUBJECT is the last column, so everything
    // from its offset on is the subject, with the line break turned into a space.
    QCOMPARE(last.indexOf(QStringLiteral("carol@")), header.indexOf(QStringLiteral("FROM")));
    QCOMPARE(last.mid(header.indexOf(QStringLiteral("SUBJECT"))), QStringLiteral("Two lines"));

    const QByteArray shown = run({QStringLiteral("collections")}).out;
    QVERIFY2(shown.contains("\tFlagged (virtual)\n"), shown.constData());
    const Result byShownName = run({QStringLiteral("list"), QStringLiteral("Flagged (virtual)")});
    QCOMPARE(byShownName.code, 0);
    QVERIFY2(byShownName.out.startsWith("ID"), byShownName.out.constData());
    // The mark names a virtual collection only.
    QCOMPARE(run({QStringLiteral("list"), QStringLiteral("Archive (virtual)")}).code, 1);
}

// Arguments, expected status and a fragment of standard error for errors(). The rows need the
// running server, an existing Inbox and no item 999.
void TestDovractl::errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("message");
    // 2 for a command line that cannot be understood, 1 for what the store refuses.
    QTest::newRow("no command") << QStringList{} << 2 << QByteArray("Usage: dovractl");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")} << 2
                                     << QByteArray("unknown command");
    QTest::newRow("unknown collection")
        << QStringList{QStringLiteral("add-mail"), QStringLiteral("--collection"), QStringLiteral("Nowhere")}
        << 1 << QByteArray("There is no collection named \"Nowhere\".");
    QTest::newRow("no collection given")
        << QStringList{QStringLiteral("add-mail")} << 2 << QByteArray("--collection");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("add-mail"), QStringLiteral("--colour")}
                                    << 2 << QByteArray("colour");
    QTest::newRow("bad identifier") << QStringList{QStringLiteral("show"), QStringLiteral("abc")} << 2
                                    << QByteArray("identifier");
    QTest::newRow("two collections") << QStringList{QStringLiteral("list"), QStringLiteral("1"),
                                                    QStringLiteral("2")}
                                     << 2 << QByteArray("at most one collection");
    QTest::newRow("agent without command")
        << QStringList{QStringLiteral("agent")} << 2 << QByteArray("agent needs a command");
    QTest::newRow("delete missing") << QStringList{QStringLiteral("delete"), QStringLiteral("999")} << 1
                                    << QByteArray("No such item 999");
    QTest::newRow("move missing") << QStringList{QStringLiteral("move"), QStringLiteral("999"),
                                                 QStringLiteral("Inbox")}
                                  << 1 << QByteArray("No such item 999");
}

// Standard output has to stay empty on failure, so a script that reads it does not take an error
// text for a result.
void TestDovractl::errors()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, message);
    const Result r = run(args);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(message), r.err.constData());
    QVERIFY(r.out.isEmpty());
}

void TestDovractl::help_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("usage");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")}
                            << QByteArray("Usage: dovractl [--json]");
    QTest::newRow("help") << QStringList{QStringLiteral("help")} << QByteArray("Usage: dovractl [--json]");
    QTest::newRow("list --help") << QStringList{QStringLiteral("list"), QStringLiteral("--help")}
                                 << QByteArray("dovractl list [COLLECTION]");
    // Without -h this would be a complete move of item 1 to collection 2, so help has to win over
    // arguments that are already well formed.
    QTest::newRow("move -h after its arguments")
        << QStringList{QStringLiteral("move"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("-h")}
        << QByteArray("dovractl move ID COLLECTION");
}

// Asked for, help goes to standard output with status 0, and nothing is done.
void TestDovractl::help()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, usage);
    const Result r = run(args);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(usage), r.out.constData());
    QVERIFY2(r.err.isEmpty(), r.err.constData());
}

// Stops the shared server for one call and starts it again, so that cleanupTestCase() finds a
// running one to stop. Being declared last, it leaves no other test without a server if a check in
// between fails.
void TestDovractl::noServer()
{
    QVERIFY(m_store.stop());
    const Result r = run({QStringLiteral("list")});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("not running"), r.err.constData());
    QVERIFY(m_store.start());
}

QTEST_GUILESS_MAIN(TestDovractl)
#include "tst_dovractl.moc"
