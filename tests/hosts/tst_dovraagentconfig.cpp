/*
 * Tests agent configuration pages at three levels: finding the plug-in for an agent, the dialog
 * that hosts its page, and the dovra-agentconfig program run as a child process. The test plug-ins
 * under testRoot serve all three levels: lookups inside this process get their folder as an
 * argument or as a library path, while child processes get the root in QT_PLUGIN_PATH. Hosted
 * pages are judged by what they show, by their call counters and by the file left on disk, the
 * program by its exit status and its output. initTestCase() has to pass first, because one test
 * writes into the user's configuration folder.
 */
#include "dovra/agentconfigurationbase.h"
#include "dovra/agentconfigurationfactorybase.h"
#include "hosts/agentconfigdialog.h"
#include "hosts/agentconfiglist.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMap>
#include <QPluginLoader>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

namespace {
// The root goes on a plug-in search path; the plug-ins themselves lie one level below it, in the
// folder testPluginDir() returns.
const QString testRoot = QStringLiteral(AGENTCONFIG_TEST_PLUGIN_ROOT);

QString testPluginDir()
{
    return testRoot + QStringLiteral("/dovra_config");
}

// Null when the library does not load or when its root object is of another type. The loader is
// local, but destroying a QPluginLoader does not unload the library, so the returned factory stays
// usable. The plug-in owns it; callers must not delete it.
Dovra::AgentConfigurationFactoryBase *factoryFor(const VPluginMetaData &data)
{
    QPluginLoader loader(data.fileName());
    return qobject_cast<Dovra::AgentConfigurationFactoryBase *>(loader.instance());
}

// True only when the whole content has reached its place. QSaveFile writes to a temporary file and
// renames it at commit(), so a failure leaves an earlier file as it was. It does not create
// folders, hence mkpath() first.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}
} // namespace

class TestDovraAgentConfig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // dialogShowsTheSnoozePage() overwrites lullkeeperrc in the generic configuration folder.
        // When initTestCase() fails, Qt Test runs none of the test functions, so without the
        // launcher's variable that write does not take place.
        QVERIFY2(qEnvironmentVariableIsSet("LULL_TEST_TMPDIR"), "run through the test launcher");
        QVERIFY(QFileInfo::exists(testPluginDir()));
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("agent");
        // Empty means that nothing may be found; lookup() derives the expected validity from this
        // as well.
        QTest::addColumn<QString>("expected");

        QTest::newRow("page for the agent") << "hosttest"
                                            << "agentconfig_test_page";
        // This identifier begins with the one in the row above, so a comparison by prefix could
        // hand out the wrong page.
        QTest::newRow("another agent") << "hosttest2"
                                       << "agentconfig_test_second";
        QTest::newRow("wrong plug-in type") << "hostwrongtype"
                                            << "";
        QTest::newRow("type not a string") << "hostnumbertype"
                                           << "";
        QTest::newRow("other interface") << "hostotheriid"
                                         << "";
        // Lookup is expected to succeed although this plug-in provides no page. That shows only
        // when the page is wanted, see the row "broken plug-in" in program_data().
        QTest::newRow("broken, but named right") << "hostbroken"
                                                 << "agentconfig_test_broken";
        QTest::newRow("unknown agent") << "nosuchagent"
                                       << "";
        // Identifiers are compared exactly: HostTest must not reach the plug-in for hosttest.
        QTest::newRow("case matters") << "HostTest"
                                      << "";
        QTest::newRow("no agent") << ""
                                  << "";
    }

    void lookup()
    {
        QFETCH(QString, agent);
        QFETCH(QString, expected);
        const VPluginMetaData data = AgentConfigList::findPlugin(agent, testPluginDir());
        QCOMPARE(data.pluginId(), expected);
        // Id and validity have to agree: an empty expected id demands invalid metadata, a filled
        // one valid metadata.
        QCOMPARE(data.isValid(), !expected.isEmpty());
        if (data.isValid()) {
            QVERIFY(AgentConfigList::configures(data, agent));
            // Both sides are made canonical, so that a symbolic link or a ".." in the configured
            // root does not fail the comparison.
            QCOMPARE(QFileInfo(data.fileName()).dir().canonicalPath(), QDir(testPluginDir()).canonicalPath());
        }
    }

    // Calls findPlugin() without a folder, which leaves the choice of places to its default
    // search.
    void buildAndPluginPathAreSearched()
    {
        // The build's own plug-in folder: this test runs from the build tree.
        const VPluginMetaData panel = AgentConfigList::findPlugin(QStringLiteral("lullkeeper"));
        QCOMPARE(panel.pluginId(), QStringLiteral("lullpanel"));
        QCOMPARE(QFileInfo(panel.fileName()).canonicalFilePath(),
                 QFileInfo(QStringLiteral(LULLPANEL_PATH)).canonicalFilePath());

        // This has to come before addLibraryPath(): it shows that the test plug-ins are out of
        // sight by default, so the hit below can only come from the added path.
        QVERIFY(!AgentConfigList::findPlugin(QStringLiteral("hosttest")).isValid());
        // QT_PLUGIN_PATH entries become library paths.
        QCoreApplication::addLibraryPath(testRoot);
        QCOMPARE(AgentConfigList::findPlugin(QStringLiteral("hosttest")).pluginId(),
                 QStringLiteral("agentconfig_test_page"));
        // Library paths belong to the whole process; left in place, this one would change what
        // later tests find.
        QCoreApplication::removeLibraryPath(testRoot);
    }

    void dialogLoadsOnceAndSavesOnOk_data()
    {
        QTest::addColumn<QDialogButtonBox::StandardButton>("button");
        QTest::addColumn<int>("saves");
        QTest::addColumn<int>("result");
        QTest::newRow("ok") << QDialogButtonBox::Ok << 1 << int(QDialog::Accepted);
        QTest::newRow("cancel") << QDialogButtonBox::Cancel << 0 << int(QDialog::Rejected);
    }

    // The page keeps its call counts in properties, so the test can read them through the base
    // class without knowing the plug-in's own type. Loading belongs to setPage() and happens once;
    // saving depends on the button alone.
    void dialogLoadsOnceAndSavesOnOk()
    {
        QFETCH(QDialogButtonBox::StandardButton, button);
        QFETCH(int, saves);
        QFETCH(int, result);

        auto *factory = factoryFor(AgentConfigList::findPlugin(QStringLiteral("hosttest"), testPluginDir()));
        QVERIFY(factory);
        AgentConfigDialog dialog;
        // The layout must be there before the page is created, since the page puts its label into
        // it.
        QVERIFY(dialog.pageParent()->layout());
        Dovra::AgentConfigurationBase *page =
            factory->create(VSharedConfig::openConfig(QStringLiteral("hosttestrc")), dialog.pageParent(), {});
        dialog.setPage(page);
        QCOMPARE(dialog.page(), page);
        // Loaded already, before the dialog has been shown.
        QCOMPARE(page->property("loads").toInt(), 1);
        QCOMPARE(page->property("saves").toInt(), 0);
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("testpagelabel"));
        QVERIFY(label);
        QCOMPARE(dialog.pageParent()->layout()->indexOf(label), 0);

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.buttonBox()->button(button)->click();
        QCOMPARE(dialog.result(), result);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(page->property("loads").toInt(), 1);
        QCOMPARE(page->property("saves").toInt(), saves);
    }

    // Runs the build's own lullkeeper page on a file with one item. The item has to appear in the
    // list, and OK without a change must leave the file byte for byte as it was.
    void dialogShowsTheSnoozePage()
    {
        const QString rc = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/lullkeeperrc");
        const QByteArray content = "[SnoozeItem 0]\nsubject=Report\nidentifier=0\nmessageId=7\nfrom=Ann\n"
                                   "wakeUpDateTime=2030-01-01T08:00:00Z\n";
        // Written before openConfig() and setPage(), so that the page finds the item when it
        // loads.
        QVERIFY(writeFile(rc, content));

        auto *factory = factoryFor(AgentConfigList::findPlugin(QStringLiteral("lullkeeper")));
        QVERIFY(factory);
        AgentConfigDialog dialog;
        dialog.setPage(factory->create(VSharedConfig::openConfig(QStringLiteral("lullkeeperrc")),
                                       dialog.pageParent(), {}));
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("treewidget"));
        QVERIFY(tree);
        QCOMPARE(tree->topLevelItemCount(), 1);
        // Column 1 shows the subject.
        QCOMPARE(tree->topLevelItem(0)->text(1), QStringLiteral("Report"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The page answers false to save; the host closes all the same.
        dialog.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        QFile file(rc);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Comparing raw bytes also catches a rewrite that keeps the values but changes their order
        // or form.
        QCOMPARE(file.readAll(), content);
    }

    void program_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Passed on in HOSTTEST_ANSWER as the user's choice in the dialog; when empty, the
        // variable is not added.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

        // The expected output records the calls in their order. The configuration name is the
        // agent's identifier with "rc" appended: hosttest gives hosttestrc.
        QTest::newRow("ok saves") << QStringList{"hosttest"} << "ok" << 0 << "load hosttestrc\nsave\n"
                                  << "";
        // Cancelling is a normal outcome and also ends with status 0; only the save line is
        // absent.
        QTest::newRow("cancel does not") << QStringList{"hosttest"} << "cancel" << 0 << "load hosttestrc\n"
                                         << "";
        QTest::newRow("false from save is fine")
            << QStringList{"hosttest2"} << "ok" << 0 << "load hosttest2rc\nsave\n"
            << "";
        // Status 1 means that the command line was understood but no page can be offered.
        QTest::newRow("unknown agent")
            << QStringList{"nosuchagent"} << "" << 1 << ""
            << "dovra-agentconfig: no configuration plug-in found for the agent \"nosuchagent\"\n";
        QTest::newRow("wrong plug-in type")
            << QStringList{"hostwrongtype"} << "" << 1 << ""
            << "dovra-agentconfig: no configuration plug-in found for the agent \"hostwrongtype\"\n";
        // Here the lookup succeeded, so the message names the plug-in's file instead of the agent.
        QTest::newRow("broken plug-in")
            << QStringList{"hostbroken"} << "" << 1 << ""
            << QStringLiteral("dovra-agentconfig: %1/agentconfig_test_broken.so does not provide an agent "
                              "configuration page\n")
                   .arg(testPluginDir());
        // A command line that cannot be understood is a usage error, status 2.
        QTest::newRow("unknown option") << QStringList{"--frobnicate", "hosttest"} << "" << 2 << ""
                                        << "dovra-agentconfig: Unknown option 'frobnicate'.\n";
        QTest::newRow("no agent") << QStringList() << "" << 2 << ""
                                  << "dovra-agentconfig: name exactly one agent to configure, for instance: "
                                     "dovra-agentconfig lullkeeper\n";
        QTest::newRow("two agents")
            << QStringList{"hosttest", "hosttest2"} << "" << 2 << ""
            << "dovra-agentconfig: name exactly one agent to configure, for instance: "
               "dovra-agentconfig lullkeeper\n";
    }

    void program()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, answer);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);

        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Replaces an inherited value; the program then finds the test plug-ins in the
        // dovra_config folder below this root.
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), testRoot);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!answer.isEmpty()) {
            env.insert(QStringLiteral("HOSTTEST_ANSWER"), answer);
        }
        host.setProcessEnvironment(env);
        host.start(QStringLiteral(DOVRA_AGENTCONFIG_PATH), arguments);
        // Also false when the program could not be started, so a missing binary fails here and not
        // at the exit code.
        QVERIFY(host.waitForFinished(20000));
        const QString stdErr = QString::fromUtf8(host.readAllStandardError());
        // Comes before the exit code, which means nothing after a crash.
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), status);
        QCOMPARE(QString::fromUtf8(host.readAllStandardOutput()), out);
        // Qt's own platform chatter is not ours to judge.
        QStringList ours;
        // Keeps the lines that begin with the program's name and puts back the newline that
        // split() took. "dovra-agentconfig: Unknown option 'frobnicate'." stays, while a line
        // starting with "qt.qpa" is dropped.
        for (const QString &line : stdErr.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.startsWith(QLatin1String("dovra-agentconfig"))) {
                ours << line + QLatin1Char('\n');
            }
        }
        QCOMPARE(ours.join(QString()), err);
    }

    // --list names every agent that has a page, its own build's plug-in among them, without a display.
    void listNamesEveryConfiguredAgent()
    {
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), testRoot);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        host.setProcessEnvironment(env);
        host.start(QStringLiteral(DOVRA_AGENTCONFIG_PATH), {QStringLiteral("--list")});
        QVERIFY(host.waitForFinished(20000));
        QCOMPARE(host.exitCode(), 0);
        QMap<QString, QString> listed;
        const QStringList lines =
            QString::fromUtf8(host.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            QCOMPARE(fields.size(), 2);
            // Inserting an agent twice would silently replace the first entry in the map, so
            // duplicates are caught beforehand.
            QVERIFY2(!listed.contains(fields.at(0)), qPrintable(line));
            listed.insert(fields.at(0), QFileInfo(fields.at(1)).canonicalFilePath());
        }
        const auto test = [](const char *name) {
            return QFileInfo(testPluginDir() + QLatin1Char('/') + QLatin1String(name)).canonicalFilePath();
        };
        const QMap<QString, QString> expected{
            {QStringLiteral("hosttest"), test("agentconfig_test_page.so")},
            {QStringLiteral("hosttest2"), test("agentconfig_test_second.so")},
            {QStringLiteral("hostbroken"), test("agentconfig_test_broken.so")},
            {QStringLiteral("lullkeeper"), QFileInfo(QStringLiteral(LULLPANEL_PATH)).canonicalFilePath()},
        };
        // Whole maps are compared, so an entry too many fails too, such as the plug-ins with a
        // wrong type or another interface. The broken one does belong in the list: its metadata is
        // in order.
        QCOMPARE(listed, expected);
    }

    // With neither a platform nor a display set, the program must still answer about an unknown
    // agent with status 1, so the lookup has to come before anything that needs a display.
    void unknownAgentNeedsNoDisplay()
    {
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // An inherited value such as offscreen would let the program show windows without a
        // display and so hide what is tested here.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        host.setProcessEnvironment(env);
        host.start(QStringLiteral(DOVRA_AGENTCONFIG_PATH), {QStringLiteral("nosuchagent")});
        QVERIFY(host.waitForFinished(20000));
        QCOMPARE(host.exitCode(), 1);
        QVERIFY(host.readAllStandardError().contains(
            "no configuration plug-in found for the agent \"nosuchagent\""));

        // A page that is found but cannot be shown says so.
        host.start(QStringLiteral(DOVRA_AGENTCONFIG_PATH), {QStringLiteral("lullkeeper")});
        // The process object keeps its environment from one start() to the next, so this run has
        // no display either.
        QVERIFY(host.waitForFinished(20000));
        QCOMPARE(host.exitCode(), 1);
        QVERIFY(host.readAllStandardError().contains("no display"));
    }
};

QTEST_MAIN(TestDovraAgentConfig)
#include "tst_dovraagentconfig.moc"
