#include "common/showmessagejob.h"
#include "tests/support/logcapture.h"
#include "tests/support/storetestutil.h"
#include "tests/support/threadedmissivo.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {
const QString logCategory = QStringLiteral("org.vetra.pim.snoozeagent");
const QString missivoService = QStringLiteral("org.vetra.missivo");

bool missivoOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(missivoService);
}

// Starts the job and checks what must hold on every path: the result comes from inside start(),
// exactly once, and the job is gone afterwards.
bool runJob(qint64 itemId, int *error, QString *errorText)
{
    auto *job = new ShowMessageJob(itemId);
    QPointer<ShowMessageJob> pointer(job);
    QSignalSpy result(job, &VJob::result);
    QObject::connect(job, &VJob::result, job, [error, errorText](VJob *j) {
        *error = j->error();
        *errorText = j->errorText();
    });
    job->start();
    if (result.count() != 1) {
        qWarning("the result was not reported inside start()");
        return false;
    }
    if (!QTest::qWaitFor([&pointer]() { return pointer.isNull(); }, 5000)) {
        qWarning("the job did not delete itself");
        return false;
    }
    return result.count() == 1;
}
} // namespace

class TestShowMessageJob : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // First: once a lookup of the interface has succeeded, Qt keeps its description for the rest
    // of the process; the first row must be the process's first lookup.
    void clientWithoutObject_data();
    void clientWithoutObject();
    void negativeIdentifier_data();
    void negativeIdentifier();
    void sendsToRunningClient_data();
    void sendsToRunningClient();
    void clientErrorIgnored();
    void startsClientThroughBus();
};

void TestShowMessageJob::initTestCase()
{
    // Nothing runs yet, but the build's mail client can be started by the bus.
    QVERIFY(!missivoOnBus());
    const QDBusReply<QStringList> activatable =
        QDBusConnection::sessionBus().interface()->activatableServiceNames();
    QVERIFY(activatable.isValid());
    QVERIFY(activatable.value().contains(missivoService));
}

void TestShowMessageJob::negativeIdentifier_data()
{
    QTest::addColumn<qint64>("itemId");
    QTest::newRow("-1") << qint64(-1);
    QTest::newRow("most negative") << std::numeric_limits<qint64>::min();
}

void TestShowMessageJob::negativeIdentifier()
{
    QFETCH(qint64, itemId);
    int error = -1;
    QString errorText;
    // With nobody on the bus: the client is not even started.
    QVERIFY(runJob(itemId, &error, &errorText));
    QCOMPARE(error, 0);
    QVERIFY(errorText.isEmpty());
    QVERIFY(!missivoOnBus());

    // With the client running: nothing is asked of it.
    ThreadedMissivo missivo;
    QVERIFY(missivo.start());
    QVERIFY(runJob(itemId, &error, &errorText));
    QCOMPARE(error, 0);
    QVERIFY(missivo.shownMails().isEmpty());
}

void TestShowMessageJob::sendsToRunningClient_data()
{
    QTest::addColumn<qint64>("itemId");
    QTest::newRow("0") << qint64(0);
    QTest::newRow("1") << qint64(1);
    QTest::newRow("beyond 32 bits") << qint64(123456789012);
}

void TestShowMessageJob::sendsToRunningClient()
{
    QFETCH(qint64, itemId);
    ThreadedMissivo missivo;
    QVERIFY(missivo.start());
    LogCapture log(logCategory);
    int error = -1;
    QString errorText;
    QVERIFY(runJob(itemId, &error, &errorText));
    QCOMPARE(error, 0);
    QVERIFY(errorText.isEmpty());
    QCOMPARE(missivo.shownMails(), QList<qint64>{itemId});
    QCOMPARE(log.count(QtWarningMsg), 0);
}

void TestShowMessageJob::clientErrorIgnored()
{
    ThreadedMissivo missivo;
    QVERIFY(missivo.start(true, true));
    int error = -1;
    QString errorText;
    QVERIFY(runJob(77, &error, &errorText));
    QCOMPARE(error, 0);
    QVERIFY(errorText.isEmpty());
    QCOMPARE(missivo.shownMails(), QList<qint64>{77});
}

void TestShowMessageJob::clientWithoutObject_data()
{
    QTest::addColumn<bool>("lookedUpBefore");
    QTest::newRow("first lookup") << false;
    QTest::newRow("after a successful lookup") << true;
}

void TestShowMessageJob::clientWithoutObject()
{
    QFETCH(bool, lookedUpBefore);
    int error = -1;
    QString errorText;
    if (lookedUpBefore) {
        ThreadedMissivo complete;
        QVERIFY(complete.start());
        QVERIFY(runJob(4, &error, &errorText));
        QCOMPARE(complete.shownMails(), QList<qint64>{4});
    }
    // Owns the name, but "/Missivo" is not there.
    ThreadedMissivo missivo;
    QVERIFY(missivo.start(false));
    QVERIFY(missivoOnBus());
    LogCapture log(logCategory);
    QVERIFY(runJob(5, &error, &errorText));
    QCOMPARE(error, 0);
    QVERIFY(errorText.isEmpty());
    QCOMPARE(log.messages(QtWarningMsg),
             QStringList{QStringLiteral("Impossible to access the DBus interface")});
}

void TestShowMessageJob::startsClientThroughBus()
{
    QVERIFY(!missivoOnBus());
    int error = -1;
    QString errorText;
    QVERIFY(runJob(9, &error, &errorText));
    QCOMPARE(error, 0);
    QVERIFY(errorText.isEmpty());
    QVERIFY(missivoOnBus());

    // It is the build's program that the bus started; it leaves when asked to.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const QDBusReply<uint> pid = bus->servicePid(missivoService);
    QVERIFY(pid.isValid());
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid.value())).canonicalFilePath(),
             QFileInfo(QStringLiteral(LULL_BUILD_DIR "/bin/missivo")).canonicalFilePath());
    QDBusServiceWatcher watcher(missivoService, QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForUnregistration);
    QSignalSpy gone(&watcher, &QDBusServiceWatcher::serviceUnregistered);
    QCOMPARE(::kill(pid_t(pid.value()), SIGTERM), 0);
    QVERIFY(gone.wait(10000));
    QVERIFY(!missivoOnBus());
}

QTEST_MAIN(TestShowMessageJob)
#include "tst_showmessagejob.moc"
