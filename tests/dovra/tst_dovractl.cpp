// dovractl against a real store: add, list, show, move and delete, in text and JSON.
#include "collectioncreatejob.h"
#include "storeprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

class TestDovractl : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void roundTrip();
    void errors_data();
    void errors();
    void noServer();

private:
    struct Result
    {
        int code = -1;
        QByteArray out;
        QByteArray err;
    };
    static Result run(const QStringList &args);
    static QJsonValue json(const QStringList &args);

    StoreProcess m_store;
    qint64 m_archive = -1;
};

TestDovractl::Result TestDovractl::run(const QStringList &args)
{
    QProcess p;
    p.start(StoreProcess::dovractl(), args);
    Result r;
    if (p.waitForFinished(15000) && p.exitStatus() == QProcess::NormalExit) {
        r.code = p.exitCode();
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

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

void TestDovractl::roundTrip()
{
    const Result added =
        run({QStringLiteral("add-mail"), QStringLiteral("--collection"), QStringLiteral("Inbox"),
             QStringLiteral("--subject"), QStringLiteral("Café at noon"), QStringLiteral("--from"),
             QStringLiteral("Ann <ann@example.org>"), QStringLiteral("--seen")});
    QCOMPARE(added.code, 0);
    bool ok = false;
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

    const QJsonArray collections = json({QStringLiteral("collections")}).toArray();
    QCOMPARE(collections.size(), 2);
    QCOMPARE(collections.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Inbox"));

    QCOMPARE(run({QStringLiteral("delete"), QString::number(id)}).code, 0);
    const QJsonArray after = json({QStringLiteral("list")}).toArray();
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.at(0).toObject().value(QStringLiteral("id")).toInteger(), secondId);
    const Result gone = run({QStringLiteral("show"), QString::number(id)});
    QCOMPARE(gone.code, 1);
    QVERIFY(gone.err.contains("No such item"));
}

void TestDovractl::errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")}
                                     << QByteArray("unknown command");
    QTest::newRow("unknown collection")
        << QStringList{QStringLiteral("add-mail"), QStringLiteral("--collection"), QStringLiteral("Nowhere")}
        << QByteArray("No collection named");
    QTest::newRow("no collection given")
        << QStringList{QStringLiteral("add-mail")} << QByteArray("--collection");
    QTest::newRow("bad identifier") << QStringList{QStringLiteral("show"), QStringLiteral("abc")}
                                    << QByteArray("identifier");
    QTest::newRow("delete missing") << QStringList{QStringLiteral("delete"), QStringLiteral("999")}
                                    << QByteArray("No such item 999");
    QTest::newRow("move missing") << QStringList{QStringLiteral("move"), QStringLiteral("999"),
                                                 QStringLiteral("Inbox")}
                                  << QByteArray("No such item 999");
}

void TestDovractl::errors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, message);
    const Result r = run(args);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(message), r.err.constData());
    QVERIFY(r.out.isEmpty());
}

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
