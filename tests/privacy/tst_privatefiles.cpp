// Mail, and what is said about it, stays readable by its owner only: the store, the agent, the
// mail client and the framework's files, under the common umask 022, and an old store made
// owner-only when the service starts on it.

#include "framework/vmessagebox.h"
#include "letterkit/snoozeagentaddress.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/recordingnotificationserver.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString AgentId = QStringLiteral("lullkeeper");
const QString AgentService = SnoozeAgentAddress::serviceName();
const QString MissivoService = QStringLiteral("org.vetra.missivo");

uint modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return uint(st.st_mode) & 07777;
}

QString octal(uint mode)
{
    return QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
}

// Every file and folder below root (root itself not included) that the group or others may use.
QStringList openToOthers(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        if (st.st_mode & (S_IRWXG | S_IRWXO))
            found << path + QLatin1Char(' ') + octal(uint(st.st_mode) & 07777);
    }
    return found;
}

int countFiles(const QString &root)
{
    int n = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

bool onBus(const QString &name)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

int run(const QString &program, const QStringList &args, QByteArray *output = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = p.readAllStandardOutput() + p.readAllStandardError();
    return p.exitCode();
}

// The lines of the server's warning about a store it made owner-only.
QList<QByteArray> privacyWarnings(const QByteArray &output)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : output.split('\n')) {
        if (line.contains("made owner-only"))
            lines << line;
    }
    return lines;
}

} // namespace

class TestPrivateFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void newStoreIsOwnerOnly_data();
    void newStoreIsOwnerOnly();
    void startUpMakesOldStoreOwnerOnly_data();
    void startUpMakesOldStoreOwnerOnly();
    void wholeCycleLeavesNothingOpen();

private:
    mode_t m_previousUmask = 0;
};

void TestPrivateFiles::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("LULL_TEST_TMPDIR"), "run through the test launcher");
}

void TestPrivateFiles::init()
{
    // The usual desktop umask: everything new would be readable by every user of the machine.
    m_previousUmask = ::umask(022);
}

void TestPrivateFiles::cleanup()
{
    ::umask(m_previousUmask);
}

void TestPrivateFiles::newStoreIsOwnerOnly_data()
{
    QTest::addColumn<bool>("defaultLocation");
    QTest::newRow("default location, data folder missing") << true;
    QTest::newRow("--database in the caller's folder") << false;
}

void TestPrivateFiles::newStoreIsOwnerOnly()
{
    QFETCH(bool, defaultLocation);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkdir(home));
    QCOMPARE(modeOf(home), 0755u);

    DovraTestServer server;
    QString folder;
    if (defaultLocation) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        server.setProcessEnvironment(env);
        server.setDatabasePath(QString());
        folder = home + QStringLiteral("/.local/share/dovra");
    } else {
        folder = home + QStringLiteral("/mail");
        QVERIFY(QDir().mkdir(folder));
        server.setDatabasePath(folder + QStringLiteral("/dovra.sqlite"));
    }
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(DovraTestServer::addMail(server.inboxId(), DovraTestServer::mail(QStringLiteral("Private"))) > 0);

    // While it runs: the database and its journal, which holds the newest mail.
    const QString database = folder + QStringLiteral("/dovra.sqlite");
    QCOMPARE(octal(modeOf(database)), octal(0600));
    QVERIFY(QFile::exists(database + QStringLiteral("-wal")));
    QCOMPARE(octal(modeOf(database + QStringLiteral("-wal"))), octal(0600));
    QCOMPARE(openToOthers(folder), QStringList());
    if (defaultLocation) {
        // Every folder the service had to make, up from the one it keeps the store in.
        QCOMPARE(openToOthers(home), QStringList());
    } else {
        QCOMPARE(octal(modeOf(folder)), octal(0755));
    }
    QVERIFY(privacyWarnings(server.serverOutput()).isEmpty());
    QVERIFY(server.stop());
    QCOMPARE(openToOthers(folder), QStringList());
}

void TestPrivateFiles::startUpMakesOldStoreOwnerOnly_data()
{
    QTest::addColumn<bool>("defaultLocation");
    QTest::newRow("default folder") << true;
    QTest::newRow("folder given with --database") << false;
}

void TestPrivateFiles::startUpMakesOldStoreOwnerOnly()
{
    QFETCH(bool, defaultLocation);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DovraTestServer server;
    QString folder;
    if (defaultLocation) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.path());
        server.setProcessEnvironment(env);
        server.setDatabasePath(QString());
        folder = dir.filePath(QStringLiteral("dovra"));
    } else {
        folder = dir.filePath(QStringLiteral("mail"));
        QVERIFY(QDir().mkdir(folder));
        server.setDatabasePath(folder + QStringLiteral("/dovra.sqlite"));
    }
    const QString database = folder + QStringLiteral("/dovra.sqlite");
    const QString journal = database + QStringLiteral("-wal");

    // A store as an older version left it when it was stopped hard: its newest mail still in the
    // journal, everything readable by every user.
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const qint64 id =
        DovraTestServer::addMail(server.inboxId(), DovraTestServer::mail(QStringLiteral("Payslip")));
    QVERIFY(id > 0);
    server.kill();
    QVERIFY(QFile::exists(journal));
    for (const auto &[path, mode] : {std::pair{folder, 0755}, {database, 0644}, {journal, 0644}})
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);

    const qsizetype before = server.serverOutput().size();
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The service owns its name before it looks at the files: start() may return a moment early.
    QTRY_COMPARE(octal(modeOf(database)), octal(0600));
    QCOMPARE(octal(modeOf(folder)), octal(defaultLocation ? 0700 : 0755));
    QCOMPARE(openToOthers(folder), QStringList());
    // Nothing was lost on the way: the mail of the journal is there.
    int status = -1;
    const QByteArray shown =
        server.dovractl({QStringLiteral("show"), QStringLiteral("--json"), QString::number(id)}, &status);
    QCOMPARE(status, 0);
    QVERIFY2(shown.contains("Payslip"), shown.constData());
    // Stopped first, so that all it said has been read.
    QVERIFY(server.stop());

    const QList<QByteArray> warnings = privacyWarnings(server.serverOutput().mid(before));
    QCOMPARE(warnings.size(), 1);
    const QByteArray warning = warnings.first();
    QVERIFY2(warning.contains(QByteArray(QFile::encodeName(database) + " from 0644 to 0600")),
             warning.constData());
    QVERIFY2(warning.contains(QByteArray(QFile::encodeName(journal) + " from 0644 to 0600")),
             warning.constData());
    QCOMPARE(warning.contains(QByteArray(QFile::encodeName(folder) + " from 0755 to 0700")), defaultLocation);

    // Said once: a store that is owner-only already is not mentioned again.
    const qsizetype again = server.serverOutput().size();
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(server.stop());
    QCOMPARE(privacyWarnings(server.serverOutput().mid(again)).size(), 0);
}

void TestPrivateFiles::wholeCycleLeavesNothingOpen()
{
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString home = QDir::homePath();
    QVERIFY(configHome.startsWith(QString::fromLocal8Bit(qgetenv("LULL_TEST_TMPDIR"))));

    RecordingNotificationServer notifications;
    QVERIFY(notifications.start());
    DovraTestServer server;
    server.setDatabasePath(QString());
    server.setAgentsEnabled(true);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto stopAll = qScopeGuard([&server] { server.stop(); });
    QVERIFY(DovraTestServer::waitForAgent(AgentId));
    QTRY_VERIFY_WITH_TIMEOUT(onBus(AgentService), 15000);

    const qint64 id =
        DovraTestServer::addMail(server.inboxId(), DovraTestServer::mail(QStringLiteral("Test results")));
    QVERIFY(id > 0);
    // The agent keeps its online state, and the schedule of its snoozes.
    int status = -1;
    for (const QString &state : {QStringLiteral("offline"), QStringLiteral("online")}) {
        server.dovractl({QStringLiteral("agent"), state, AgentId}, &status);
        QCOMPARE(status, 0);
    }
    QByteArray output;
    QCOMPARE(run(QStringLiteral(LULL_BUILD_DIR "/bin/missivo"),
                 {QStringLiteral("snooze"), QString::number(id), QStringLiteral("+1s")}, &output),
             0);

    // The wake-up notification, and its "Show mail" through the mail client the bus starts.
    QTRY_VERIFY_WITH_TIMEOUT(!notifications.notifications().isEmpty(), 30000);
    const RecordingNotificationServer::Notification woke = notifications.notifications().constLast();
    QVERIFY2(!woke.actions.isEmpty(), qPrintable(woke.summary));
    notifications.invokeAction(woke.id, woke.actions.first());
    QTRY_VERIFY_WITH_TIMEOUT(onBus(MissivoService), 15000);

    // An answer the configuration page asks to be remembered.
    VMessageBox::saveDontShowAgainTwoActions(QStringLiteral("privacyquestion"), VMessageBox::PrimaryAction);
    VMessageBox::ButtonCode remembered = VMessageBox::Cancel;
    QVERIFY(!VMessageBox::shouldBeShownTwoActions(QStringLiteral("privacyquestion"), remembered));

    QVERIFY(server.stop());
    stopAll.dismiss();

    // The walk below finds something to look at.
    QVERIFY(QFile::exists(configHome + QStringLiteral("/lullkeeperrc")));
    QVERIFY(QFile::exists(configHome + QStringLiteral("/dovra/agentsrc")));
    QVERIFY(QFile::exists(dataHome + QStringLiteral("/dovra/dovra.sqlite")));
    QVERIFY(countFiles(configHome) >= 3);
    for (const QString &root : {configHome, dataHome, home})
        QCOMPARE(openToOthers(root), QStringList());
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("lulltest"));
    TestPrivateFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_privatefiles.moc"
