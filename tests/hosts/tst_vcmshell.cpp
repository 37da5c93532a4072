/*
 * Starts the built vcmshell as a child process and checks what a terminal user gets from it: exit
 * status, standard output and standard error. Each check goes through runShell, which starts a
 * fresh process, so nothing carries over from one run to the next. Language, plug-in path and
 * platform are steered through environment variables. The printed listing is then taken apart by
 * moduleIds and lineOf, which both treat the text before the first space of a line as the module's
 * id.
 */
#include <QProcess>
#include <QTest>

namespace {
// The default of -1 is kept when the process did not start, timed out or crashed. No test expects
// -1, so such a run fails at its first exit code check.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the built vcmshell with the test's environment plus `extra`; a value of "-" removes the variable.
Run runShell(const QStringList &arguments, const QList<QPair<QString, QString>> &extra = {})
{
    QProcess process;
    // Variables the caller does not name pass through from the test's own environment. A case that
    // depends on one being absent has to remove it with "-".
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : extra) {
        if (value == QLatin1String("-")) {
            environment.remove(name);
        } else {
            environment.insert(name, value);
        }
    }
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VCMSHELL_PATH), arguments);
    Run run;
    // False after 20 seconds, and also at once when the program could not be started. The exit
    // status is checked as well because the exit code means nothing after a crash.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Keeps the order of the listing, which the ordering test relies on. The empty part after the last
// newline is dropped, so it does not count as an id.
QStringList moduleIds(const QString &listing)
{
    QStringList ids;
    const QStringList lines = listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        ids << line.section(QLatin1Char(' '), 0, 0);
    }
    return ids;
}

// Everything after the first space is kept, inner spaces included, and trimming removes any
// padding before the name: "id   Name - Text" gives "Name - Text". An id that is not listed gives
// an empty string.
QString lineOf(const QString &listing, const QString &id)
{
    const QStringList lines = listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (line.section(QLatin1Char(' '), 0, 0) == id) {
            return line.section(QLatin1Char(' '), 1).trimmed();
        }
    }
    return {};
}
} // namespace

class TestVcmShell : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void listNamesInUserLanguage_data();
    void listNamesInUserLanguage();
    void listIsOrderedAndFiltered();
    void unknownModule_data();
    void unknownModule();
    void usageErrors();
    void help();
};

// In the language column "-" takes LANGUAGE out of the child's environment, so that LANG alone
// decides. The zh_CN row expects a translated name beside an English description: each of the two
// falls back on its own.
void TestVcmShell::listNamesInUserLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("expected");

    QTest::newRow("untranslated") << "-"
                                  << "C.UTF-8" << QStringLiteral("Accessibility - Accessibility settings");
    QTest::newRow("LANGUAGE=fr") << "fr"
                                 << "C.UTF-8" << QStringLiteral("Accessibilité - Paramètres d'accessibilité");
    QTest::newRow("LANG=pt_BR") << "-"
                                << "pt_BR.UTF-8"
                                << QStringLiteral("Acessibilidade - Configurações de acessibilidade");
    QTest::newRow("LANG=zh_CN") << "-"
                                << "zh_CN.UTF-8" << QStringLiteral("无障碍 - Accessibility settings");
}

void TestVcmShell::listNamesInUserLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, lang);
    QFETCH(QString, expected);
    // No display either: listing is a terminal job.
    const Run run =
        runShell({QStringLiteral("--list")}, {{QStringLiteral("LANGUAGE"), language},
                                              {QStringLiteral("LANG"), lang},
                                              {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("-")}});
    QCOMPARE(run.exitCode, 0);
    // A single warning on standard error is enough to fail, even when the listing itself is right.
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    QCOMPARE(lineOf(run.out, QStringLiteral("vcm_missivo_ease")), expected);
}

void TestVcmShell::listIsOrderedAndFiltered()
{
    const Run run = runShell({QStringLiteral("--list")},
                             {{QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(VCM_TEST_PLUGIN_ROOT)},
                              {QStringLiteral("LANGUAGE"), QStringLiteral("fr")}});
    QCOMPARE(run.exitCode, 0);
    // By weight: 50, none (placed at 100), 400, 900; the plug-ins that are no settings modules are left out.
    QCOMPARE(moduleIds(run.out),
             (QStringList{QStringLiteral("vcm_test_early"), QStringLiteral("vcm_test_unweighted"),
                          QStringLiteral("vcm_missivo_ease"), QStringLiteral("vcm_test_late")}));
    // Only a name is expected here, without the " - " that would come before a description.
    QCOMPARE(lineOf(run.out, QStringLiteral("vcm_test_late")), QStringLiteral("Module tardif"));
    // English is expected although LANGUAGE is fr.
    QCOMPARE(lineOf(run.out, QStringLiteral("vcm_test_unweighted")),
             QStringLiteral("Unweighted module - No weight given"));
}

void TestVcmShell::unknownModule_data()
{
    QTest::addColumn<QString>("platform");
    QTest::newRow("with display") << QStringLiteral("offscreen");
    QTest::newRow("without display") << QStringLiteral("-");
}

void TestVcmShell::unknownModule()
{
    QFETCH(QString, platform);
    const Run run =
        runShell({QStringLiteral("no_such_module")}, {{QStringLiteral("QT_QPA_PLATFORM"), platform}});
    QCOMPARE(run.exitCode, 1);
    // The complaint belongs on standard error, so that a reader of standard output gets nothing.
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(QStringLiteral("unknown settings module \"no_such_module\"")),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("--list")), qPrintable(run.err));

    // Found as a plug-in but not a settings module: just as unknown.
    const Run notModule =
        runShell({QStringLiteral("vcm_test_notmodule")},
                 {{QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(VCM_TEST_PLUGIN_ROOT)}});
    QCOMPARE(notModule.exitCode, 1);
    QVERIFY2(notModule.err.contains(QStringLiteral("unknown settings module")), qPrintable(notModule.err));
}

void TestVcmShell::usageErrors()
{
    // A command line that cannot be understood: status 2.
    const Run none = runShell({});
    QCOMPARE(none.exitCode, 2);
    QVERIFY2(none.err.contains(QStringLiteral("--list")), qPrintable(none.err));

    // The name is a real module given twice, so it is the number of arguments that is refused.
    const Run two = runShell({QStringLiteral("vcm_missivo_ease"), QStringLiteral("vcm_missivo_ease")});
    QCOMPARE(two.exitCode, 2);
    QVERIFY(!two.err.isEmpty());

    const Run unknownOption =
        runShell({QStringLiteral("--frobnicate")}, {{QStringLiteral("QT_QPA_PLATFORM"), "-"}});
    QCOMPARE(unknownOption.exitCode, 2);
    QVERIFY2(unknownOption.err.contains(QStringLiteral("Unknown option 'frobnicate'")),
             qPrintable(unknownOption.err));
    QVERIFY(unknownOption.out.isEmpty());

    // A real module, but nowhere to show it.
    const Run noDisplay =
        runShell({QStringLiteral("vcm_missivo_ease")}, {{QStringLiteral("QT_QPA_PLATFORM"), "-"}});
    // Status 1 and not 2, since the command line itself was understood.
    QCOMPARE(noDisplay.exitCode, 1);
    QVERIFY2(noDisplay.err.contains(QStringLiteral("no display")), qPrintable(noDisplay.err));
}

void TestVcmShell::help()
{
    // Asking for help is no error: status 0, with the text on standard output.
    const Run run = runShell({QStringLiteral("--help")}, {{QStringLiteral("QT_QPA_PLATFORM"), "-"}});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains(QStringLiteral("Usage:")));
    QVERIFY(run.out.contains(QStringLiteral("--list")));
    QVERIFY(run.out.contains(QStringLiteral("[module]")));
}

QTEST_GUILESS_MAIN(TestVcmShell)
#include "tst_vcmshell.moc"
