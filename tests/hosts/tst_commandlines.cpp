// What every program of ours answers on its command line: help on standard output with status 0,
// a command line it cannot understand on standard error with status 2.
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QTest>

namespace {
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

Run runProgram(const QString &program, const QStringList &arguments, const QByteArray &language = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!language.isEmpty()) {
        env.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(language));
    }
    // Nothing here needs a window; the programs must tell that themselves. The agent alone is a
    // widget application before it reads its arguments, and gets the offscreen platform.
    if (program != QLatin1String("lullkeeper")) {
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(LULL_BUILD_DIR "/bin/") + program, arguments);
    Run run;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
} // namespace

class TestCommandLines : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void statuses_data();
    void statuses();
    void hostsHelpInTheUsersLanguage_data();
    void hostsHelpInTheUsersLanguage();
};

void TestCommandLines::statuses_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said"); // on standard output for status 0, else on standard error

    const QStringList help{QStringLiteral("--help")};
    const QStringList unknown{QStringLiteral("--frobnicate")};
    for (const char *program : {"dovra-server", "notify-log", "vcmshell", "dovra-agentconfig"}) {
        const QString name = QString::fromLatin1(program);
        QTest::addRow("%s --help", program) << name << help << 0 << QStringLiteral("Usage: ");
        QTest::addRow("%s unknown option", program)
            << name << unknown << 2 << QStringLiteral("Unknown option");
    }
    QTest::newRow("dovra-server with an argument")
        << "dovra-server" << QStringList{QStringLiteral("extra")} << 2 << "unexpected argument extra";
    QTest::newRow("notify-log with an argument")
        << "notify-log" << QStringList{QStringLiteral("extra")} << 2 << "unexpected argument extra";
    // What help2man reads for the manual pages: the name and the project's version, on one line.
    for (const char *program :
         {"dovra-server", "dovractl", "lullkeeper", "missivo", "vcmshell", "dovra-agentconfig",
          "dovra-maildir-resource"}) {
        QTest::addRow("%s --version", program) << QString::fromLatin1(program) << QStringList{QStringLiteral("--version")}
                                               << 0 << QString::fromLatin1(program) + QStringLiteral(" " LULL_VERSION "\n");
    }
    QTest::newRow("missivo --help") << "missivo" << help << 0 << "Usage: missivo";
    QTest::newRow("missivo bare") << "missivo" << QStringList{} << 2 << "Usage: missivo";
    QTest::newRow("dovractl --help") << "dovractl" << help << 0 << "Usage: dovractl";
    QTest::newRow("dovractl bare") << "dovractl" << QStringList{} << 2 << "Usage: dovractl";
    QTest::newRow("lullkeeper --help") << "lullkeeper" << help << 0 << "--identifier";
    // The agent's own start-up failure keeps its documented status.
    QTest::newRow("lullkeeper without identifier") << "lullkeeper" << QStringList{} << 1 << "identifier";
}

void TestCommandLines::statuses()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, said);
    const Run run = runProgram(program, arguments);
    QCOMPARE(run.status, status);
    const QString &where = status == 0 ? run.out : run.err;
    QVERIFY2(where.contains(said), qPrintable(run.out + run.err));
    if (status == 0) {
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    } else {
        QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
    }
}

void TestCommandLines::hostsHelpInTheUsersLanguage_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("vcmshell") << "vcmshell";
    QTest::newRow("dovra-agentconfig") << "dovra-agentconfig";
}

// Qt's own texts (here those of the command-line help) come from Qt's catalogue, which both
// hosts load for the user's language.
void TestCommandLines::hostsHelpInTheUsersLanguage()
{
    QFETCH(QString, program);
    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                           QStringLiteral("/qtbase_de.qm"))) {
        QSKIP("Qt's catalogues are not installed (qt6-translations-l10n)");
    }
    const Run german = runProgram(program, {QStringLiteral("--help")}, "de");
    QCOMPARE(german.status, 0);
    QVERIFY2(german.out.contains(QStringLiteral("Optionen:")), qPrintable(german.out));
    QVERIFY2(!german.out.contains(QStringLiteral("Options:")), qPrintable(german.out));
    const Run english = runProgram(program, {QStringLiteral("--help")});
    QVERIFY2(english.out.contains(QStringLiteral("Options:")), qPrintable(english.out));
}

QTEST_GUILESS_MAIN(TestCommandLines)
#include "tst_commandlines.moc"
