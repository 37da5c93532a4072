// The storage service's own life: which databases it agrees to serve.
#include "dovratestserver.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int PageSize = 4096; // SQLite's default, which the store keeps

QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result();
}

struct Exit
{
    int code = -1;
    QByteArray err;
};

// The server on that database, as a user starts it, until it ends by itself.
Exit runServer(const QString &database)
{
    QProcess server;
    server.start(DovraTestServer::serverPath(),
                 {QStringLiteral("--no-agents"), QStringLiteral("--database"), database});
    Exit e;
    if (!server.waitForFinished(30000)) {
        server.kill();
        server.waitForFinished();
        e.err = "still running";
        return e;
    }
    e.code = server.exitStatus() == QProcess::NormalExit ? server.exitCode() : -1;
    e.err = server.readAllStandardError();
    return e;
}

} // namespace

class TestDovraServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void refusesDamagedDatabase_data();
    void refusesDamagedDatabase();

private:
    // A store the server made and filled, closed again.
    bool makeStore(const QString &path);
};

bool TestDovraServer::makeStore(const QString &path)
{
    DovraTestServer store;
    store.setDatabasePath(path);
    if (!store.start())
        return false;
    const qint64 inbox = store.inboxId();
    // Enough mail for the tables to span many pages.
    for (int i = 0; i < 40; ++i) {
        const QByteArray body =
            DovraTestServer::mail(QStringLiteral("mail %1").arg(i)) + QByteArray(500, 'x');
        if (DovraTestServer::addMail(inbox, body) < 0)
            return false;
    }
    return store.stop() && !QFile::exists(path + QLatin1String("-wal"));
}

void TestDovraServer::refusesDamagedDatabase_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QByteArray>("complaint");
    QTest::newRow("pages overwritten") << QStringLiteral("pages") << QByteArray("is damaged");
    QTest::newRow("first page overwritten past the header")
        << QStringLiteral("first-page") << QByteArray("is damaged");
    QTest::newRow("cut in the header") << QStringLiteral("cut") << QByteArray("is not an SQLite database");
    QTest::newRow("a text file") << QStringLiteral("text") << QByteArray("is not an SQLite database");
}

void TestDovraServer::refusesDamagedDatabase()
{
    QFETCH(QString, damage);
    QFETCH(QByteArray, complaint);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    if (damage == QLatin1String("text")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Subject: notes\n\nThese are my notes, not a mail store.\n");
    } else {
        QVERIFY(makeStore(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.size() >= 8 * PageSize);
        QRandomGenerator random(4711);
        QByteArray garbage(3 * PageSize, Qt::Uninitialized);
        for (char &c : garbage)
            c = char(random.bounded(256));
        if (damage == QLatin1String("pages")) {
            // The pages right after the first hold the tables' roots.
            QVERIFY(f.seek(PageSize));
            QCOMPARE(f.write(garbage), garbage.size());
        } else if (damage == QLatin1String("first-page")) {
            // The file's header stays; the schema behind it does not.
            QVERIFY(f.seek(100));
            QCOMPARE(f.write(garbage.left(PageSize - 100)), PageSize - 100);
        } else {
            QVERIFY(f.resize(10));
        }
    }
    const QByteArray before = fileHash(path);
    const qint64 sizeBefore = QFileInfo(path).size();

    const Exit e = runServer(path);
    QCOMPARE(e.code, 1);
    QVERIFY2(e.err.contains(path.toUtf8()), e.err.constData());
    QVERIFY2(e.err.contains(complaint), e.err.constData());
    // Nothing else is made in its place, and the bus name is let go.
    QCOMPARE(QFileInfo(path).size(), sizeBefore);
    QCOMPARE(fileHash(path), before);
    QTRY_VERIFY(!DovraTestServer::nameOwned());

    // Every later start says the same: the damage is not papered over by a first attempt.
    const Exit again = runServer(path);
    QCOMPARE(again.code, 1);
    QVERIFY2(again.err.contains(complaint), again.err.constData());
    QCOMPARE(fileHash(path), before);
}

QTEST_GUILESS_MAIN(TestDovraServer)
#include "tst_dovraserver.moc"
