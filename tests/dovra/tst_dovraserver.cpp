// The storage service's own life: which databases it agrees to serve, that a start at login meets
// the store already there quietly, and that it ends with its bus.
#include "dovra/agentprotocol.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/processstate.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
Exit runServer(const QString &database, const QStringList &options = {})
{
    QProcess server;
    server.start(DovraTestServer::serverPath(),
                 options +
                     QStringList{QStringLiteral("--no-agents"), QStringLiteral("--database"), database});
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
    void startAtLoginMeetsRunningStore();
    void endsWithItsBus();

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

void TestDovraServer::startAtLoginMeetsRunningStore()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ifNotRunning = QStringLiteral("--if-not-running");
    // No store yet: the login's start is a start like any other.
    QProcess first;
    first.start(DovraTestServer::serverPath(),
                {ifNotRunning, QStringLiteral("--no-agents"), QStringLiteral("--database"),
                 dir.filePath(QStringLiteral("first.sqlite"))});
    QTRY_VERIFY_WITH_TIMEOUT(DovraTestServer::nameOwned(), 15000);
    const DovraTestServer client; // never started: it only asks the store there
    QVERIFY(client.inboxId() > 0);

    // Another login's entry, or one that came after the bus had started the store: it ends at once,
    // says nothing and touches no database.
    const QString second = dir.filePath(QStringLiteral("second.sqlite"));
    const Exit quiet = runServer(second, {ifNotRunning});
    QCOMPARE(quiet.code, 0);
    QCOMPARE(quiet.err, QByteArray());
    QVERIFY(!QFile::exists(second));
    QCOMPARE(first.state(), QProcess::Running);
    // Without the option a second store is still an error.
    const Exit refused = runServer(second);
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains("already owns org.freedesktop.Dovra"), refused.err.constData());

    first.terminate();
    QVERIFY(first.waitForFinished(15000));
    QCOMPARE(first.exitCode(), 0);
    QTRY_VERIFY(!DovraTestServer::nameOwned());
    // Quiet only about the store already there: any other failure is said as always.
    QFile notes(second);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a store\n");
    notes.close();
    const Exit damaged = runServer(second, {ifNotRunning});
    QCOMPARE(damaged.code, 1);
    QVERIFY2(damaged.err.contains("is not an SQLite database"), damaged.err.constData());
}

void TestDovraServer::endsWithItsBus()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A bus of its own, which the test can take away from under the server.
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QVERIFY2(bus.waitForStarted(), qPrintable(bus.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), 15000);
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    QVERIFY(!address.isEmpty());

    const QString agents = dir.filePath(QStringLiteral("data/dovra/agents"));
    QVERIFY(QDir().mkpath(agents));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("nothing"))));
    {
        QFile f(agents + QLatin1String("/busagent.desktop"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("[Desktop Entry]\nType=Service\nX-Dovra-Identifier=busagent\nExec=" LULL_BUILD_DIR
                           "/tests/bin/dovratestagent\n"));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), dir.filePath(QStringLiteral("nothing")));
    QProcess server;
    server.setProcessEnvironment(env);
    server.start(DovraTestServer::serverPath(),
                 {QStringLiteral("--database"), dir.filePath(QStringLiteral("store.sqlite"))});
    QVERIFY2(server.waitForStarted(), qPrintable(server.errorString()));

    qint64 agentPid = 0;
    {
        QDBusConnection peer = QDBusConnection::connectToBus(address, QStringLiteral("endsWithItsBus"));
        QVERIFY(peer.isConnected());
        const auto agentRuns = [&peer, &agentPid] {
            const QDBusMessage reply = peer.call(QDBusMessage::createMethodCall(
                DovraTestServer::serviceName(), QString::fromLatin1(Dovra::AgentProtocol::ResourcePath),
                QString::fromLatin1(Dovra::AgentProtocol::ResourceInterface), QStringLiteral("listAgents")));
            const QJsonArray all =
                QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
            for (const QJsonValue &v : all) {
                if (v[QStringLiteral("identifier")].toString() == QLatin1String("busagent") &&
                    v[QStringLiteral("registered")].toBool())
                    agentPid = v[QStringLiteral("pid")].toInteger();
            }
            return agentPid > 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(agentRuns(), 15000);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("endsWithItsBus"));

    bus.terminate();
    QVERIFY(bus.waitForFinished());
    QVERIFY2(server.waitForFinished(30000), "the server still runs after its bus went away");
    const QByteArray out = server.readAllStandardOutput();
    const QByteArray err = server.readAllStandardError();
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    QVERIFY2(err.contains("session bus connection is gone"), err.constData());
    // Its agent went with it, started once and never again.
    QTRY_VERIFY(ProcessState::hasEnded(agentPid));
    QCOMPARE(out.count("started\n"), 1);
}

QTEST_GUILESS_MAIN(TestDovraServer)
#include "tst_dovraserver.moc"
