/*
 * Checks how VPluginMetaData reads metadata from JSON in memory, from library files and from whole
 * folders, and how it picks translated texts by the locale variables of the environment. init()
 * and cleanup() save and restore those variables around each test, since translatedName() and
 * fromPluginFile() change them. The folder tests replace the application's library paths, which
 * are process-wide too, and put them back before checking results. Most expectations on texts come
 * from one JSON sample, translatedMetaData(), whose gaps are as important as its entries.
 */
#include "framework/vpluginmetadata.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QTest>

namespace {
// translatedName() pairs its four columns with these names by index, so the order here and in the
// table must stay the same.
const char *const localeVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// The gaps are what the rows rely on: only French and German have a description, Portuguese and
// Catalan have both a general and a more specific name, and the Italian name has no text. Adding
// an entry here can change the expected result of several rows.
QJsonObject translatedMetaData()
{
    return QJsonObject{
        {QStringLiteral("VPlugin"),
         QJsonObject{
             {QStringLiteral("Name"), QStringLiteral("Accessibility")},
             {QStringLiteral("Name[fr]"), QStringLiteral("Accessibilité")},
             {QStringLiteral("Name[pt_BR]"), QStringLiteral("Acessibilidade")},
             {QStringLiteral("Name[pt]"), QStringLiteral("Acessibilidade (pt)")},
             {QStringLiteral("Name[ca]"), QStringLiteral("Accessibilitat")},
             {QStringLiteral("Name[ca@valencia]"), QStringLiteral("Accessibilitat (valencià)")},
             {QStringLiteral("Name[de]"), QStringLiteral("Barrierefreiheit")},
             {QStringLiteral("Name[zh_CN]"), QStringLiteral("无障碍")},
             {QStringLiteral("Name[it]"), QString()},
             {QStringLiteral("Description"), QStringLiteral("Accessibility settings")},
             {QStringLiteral("Description[fr]"), QStringLiteral("Paramètres d'accessibilité")},
             {QStringLiteral("Description[de]"), QStringLiteral("Einstellungen zur Barrierefreiheit")},
         }}};
}

// The plug-in folder of the prefix the test binary runs under: build/tests, as for any program.
QString ownPluginDir()
{
    // cleanPath() resolves the ".." in the text alone, so the result can be compared as a string
    // with an entry of pluginPaths().
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../" LULL_RELATIVE_PLUGINDIR));
}
} // namespace

class TestVPluginMetaData : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void translatedName_data();
    void translatedName();
    void fields();
    void values();
    void fromPluginFile();
    void notAPlugin();
    void findPlugins();
    void findPluginsEarlierFolderWins();
    void pluginPathsBeforeQtOwn();

private:
    // Holds only the variables that were set; a missing key means the variable was unset, which is
    // not the same as set to an empty value.
    QMap<QByteArray, QByteArray> m_savedEnvironment;
};

// QTest calls this before each test function and before each data row, so every row starts with a
// fresh copy of the variables. They are only saved here, not cleared.
void TestVPluginMetaData::init()
{
    for (const char *variable : localeVariables) {
        if (qEnvironmentVariableIsSet(variable)) {
            m_savedEnvironment.insert(variable, qgetenv(variable));
        }
    }
}

// Runs after a failed test as well, so a row that stops early does not leave its locale to the
// next one.
void TestVPluginMetaData::cleanup()
{
    for (const char *variable : localeVariables) {
        if (m_savedEnvironment.contains(variable)) {
            qputenv(variable, m_savedEnvironment.value(variable));
        } else {
            // No saved value means the variable did not exist before the test, so it is removed
            // and not set to an empty string.
            qunsetenv(variable);
        }
    }
    m_savedEnvironment.clear();
}

// The first four columns are the environment, where an empty cell means that the variable is
// unset; the last two are the texts expected under it.
void TestVPluginMetaData::translatedName_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QString>("lcMessages");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    const QString en = QStringLiteral("Accessibility");
    const QString enDesc = QStringLiteral("Accessibility settings");
    const QString fr = QStringLiteral("Accessibilité");
    const QString frDesc = QStringLiteral("Paramètres d'accessibilité");
    const QString de = QStringLiteral("Barrierefreiheit");
    const QString deDesc = QStringLiteral("Einstellungen zur Barrierefreiheit");

    // C.UTF-8 names no language, so the plain Name and Description are used.
    QTest::newRow("C locale") << ""
                              << ""
                              << ""
                              << "C.UTF-8" << en << enDesc;
    QTest::newRow("nothing set") << ""
                                 << ""
                                 << ""
                                 << "" << en << enDesc;
    // There is no entry for fr_FR: dropping the codeset leaves fr_FR, and dropping the country
    // leaves fr, which has one.
    QTest::newRow("LANG with codeset") << ""
                                       << ""
                                       << ""
                                       << "fr_FR.UTF-8" << fr << frDesc;
    QTest::newRow("LANGUAGE over LANG") << "fr"
                                        << ""
                                        << ""
                                        << "de_DE.UTF-8" << fr << frDesc;
    // C.UTF-8 offers no translation of its own but, unlike plain C, leaves LANGUAGE in force.
    QTest::newRow("LANGUAGE with C.UTF-8") << "fr"
                                           << ""
                                           << ""
                                           << "C.UTF-8" << fr << frDesc;
    // gettext ignores LANGUAGE under the plain C locale.
    QTest::newRow("LANGUAGE with C") << "fr"
                                     << ""
                                     << ""
                                     << "C" << en << enDesc;
    // With no locale variable set the locale counts as C, so LANGUAGE is ignored here too.
    QTest::newRow("LANGUAGE without locale") << "fr"
                                             << ""
                                             << ""
                                             << "" << en << enDesc;
    // LANGUAGE is a list separated by colons; xx has no texts, so the search moves on to de.
    QTest::newRow("LANGUAGE list, first missing") << "xx:de"
                                                  << ""
                                                  << ""
                                                  << "C.UTF-8" << de << deDesc;
    // The two empty entries ahead of fr are skipped; they neither end the search nor select the
    // untranslated text.
    QTest::newRow("empty LANGUAGE entries") << "::fr"
                                            << ""
                                            << ""
                                            << "C.UTF-8" << fr << frDesc;
    // Each text goes down the list on its own: no Portuguese description, so the French one.
    QTest::newRow("full locale first") << "pt_BR:fr"
                                       << ""
                                       << ""
                                       << "C.UTF-8" << QStringLiteral("Acessibilidade") << frDesc;
    // Name[pt_PT] is missing, so Name[pt] is tried before the list moves on to fr. The description
    // has neither form and ends up French.
    QTest::newRow("language before next entry")
        << "pt_PT:fr"
        << ""
        << ""
        << "C.UTF-8" << QStringLiteral("Acessibilidade (pt)") << frDesc;
    // The codeset sits between country and modifier. Taking out .UTF-8 must leave @valencia in
    // place, and dropping the country then gives ca@valencia, which is preferred to plain ca.
    QTest::newRow("modifier") << ""
                              << ""
                              << ""
                              << "ca_ES.UTF-8@valencia" << QStringLiteral("Accessibilitat (valencià)")
                              << enDesc;
    QTest::newRow("modifier in LANGUAGE")
        << "ca@valencia"
        << ""
        << ""
        << "C.UTF-8" << QStringLiteral("Accessibilitat (valencià)") << enDesc;
    // Without the modifier the plain Catalan name is due, even though the sample has a more
    // specific one.
    QTest::newRow("without modifier") << ""
                                      << ""
                                      << ""
                                      << "ca_ES.UTF-8" << QStringLiteral("Accessibilitat") << enDesc;
    QTest::newRow("LC_ALL over LANG") << ""
                                      << "de_DE.UTF-8"
                                      << ""
                                      << "fr_FR.UTF-8" << de << deDesc;
    // LC_ALL wins although LC_MESSAGES is set as well. These values carry no codeset, which must
    // not hinder the match.
    QTest::newRow("LC_ALL over LC_MESSAGES") << ""
                                             << "de_DE"
                                             << "fr_FR"
                                             << "" << de << deDesc;
    QTest::newRow("LC_MESSAGES over LANG") << ""
                                           << ""
                                           << "de_DE"
                                           << "fr_FR.UTF-8" << de << deDesc;
    // The plain texts are the English ones and there is no Name[en] key. An English entry
    // therefore has to end the search with the plain text; going on would wrongly reach fr.
    QTest::newRow("English first") << "en_GB:fr"
                                   << ""
                                   << ""
                                   << "fr_FR.UTF-8" << en << enDesc;
    QTest::newRow("no translation") << ""
                                    << ""
                                    << ""
                                    << "sv_SE.UTF-8" << en << enDesc;
    // An entry that is there but has no text counts as missing, so the name falls back to the
    // plain one instead of coming out blank.
    QTest::newRow("empty translation") << "it"
                                       << ""
                                       << ""
                                       << "it_IT.UTF-8" << en << enDesc;
    // A name may be translated where the description is not.
    QTest::newRow("name only") << ""
                               << ""
                               << ""
                               << "zh_CN.UTF-8" << QStringLiteral("无障碍") << enDesc;
}

void TestVPluginMetaData::translatedName()
{
    QFETCH(QString, language);
    QFETCH(QString, lcAll);
    QFETCH(QString, lcMessages);
    QFETCH(QString, lang);
    QFETCH(QString, name);
    QFETCH(QString, description);

    const QString values[] = {language, lcAll, lcMessages, lang};
    // Every one of the four variables is either set or removed, so nothing from the caller's
    // environment can reach the row. This has to be done before name() and description() are
    // asked.
    for (int i = 0; i < 4; ++i) {
        if (values[i].isEmpty()) {
            qunsetenv(localeVariables[i]);
        } else {
            qputenv(localeVariables[i], values[i].toUtf8());
        }
    }
    const VPluginMetaData data(translatedMetaData(), QStringLiteral("/plugins/vcm/module.so"));
    QCOMPARE(data.name(), name);
    QCOMPARE(data.description(), description);
}

void TestVPluginMetaData::fields()
{
    QJsonObject metaData = translatedMetaData();
    // toObject() gives a separate object, so the additions below count only once it is inserted
    // back into metaData.
    QJsonObject plugin = metaData.value(QStringLiteral("VPlugin")).toObject();
    plugin.insert(QStringLiteral("Icon"), QStringLiteral("preferences-desktop-accessibility"));
    plugin.insert(QStringLiteral("ServiceTypes"),
                  QJsonArray{QStringLiteral("VCModule"), QStringLiteral("Other")});
    metaData.insert(QStringLiteral("VPlugin"), plugin);

    const VPluginMetaData data(metaData, QStringLiteral("/plugins/vcm/vcm_module.so"));
    QVERIFY(data.isValid());
    // The id is the file name without folder and suffix: /plugins/vcm/vcm_module.so gives
    // vcm_module. The path is only text here and no file is read.
    QCOMPARE(data.pluginId(), QStringLiteral("vcm_module"));
    QCOMPARE(data.fileName(), QStringLiteral("/plugins/vcm/vcm_module.so"));
    QCOMPARE(data.iconName(), QStringLiteral("preferences-desktop-accessibility"));
    QCOMPARE(data.serviceTypes(), (QStringList{QStringLiteral("VCModule"), QStringLiteral("Other")}));
    QCOMPARE(data.rawData(), metaData);
    // JSON made by hand has no interface identifier, unlike the metadata that fromPluginFile()
    // reads from a built library.
    QVERIFY(data.iid().isEmpty());

    // A single service type written as a string still counts.
    plugin.insert(QStringLiteral("ServiceTypes"), QStringLiteral("VCModule"));
    // metaData took its own copy of the object earlier, so data above still has the list of two
    // types while this one has the single string.
    const VPluginMetaData single(QJsonObject{{QStringLiteral("VPlugin"), plugin}}, QStringLiteral("x.so"));
    QCOMPARE(single.serviceTypes(), QStringList{QStringLiteral("VCModule")});

    // A default-constructed object is invalid, yet its getters may be called and return empty
    // strings.
    QVERIFY(!VPluginMetaData().isValid());
    QVERIFY(VPluginMetaData().pluginId().isEmpty());
    QVERIFY(VPluginMetaData().name().isEmpty());
    QVERIFY(data != single);
}

void TestVPluginMetaData::values()
{
    const QJsonObject metaData{
        {QStringLiteral("VPlugin"),
         QJsonObject{{QStringLiteral("Name"), QStringLiteral("Inner")}, {QStringLiteral("X-Inner"), 5}}},
        {QStringLiteral("X-Vetra-Weight"), 400},
        {QStringLiteral("X-Quoted"), QStringLiteral("12")},
        {QStringLiteral("X-Text"), QStringLiteral("top")},
        {QStringLiteral("Name"), QStringLiteral("top-level name")},
    };
    const VPluginMetaData data(metaData, QStringLiteral("p.so"));
    QCOMPARE(data.value(QStringLiteral("X-Vetra-Weight"), 0), 400);
    // Without a default the raw JSON value is returned, and JSON numbers are doubles in Qt.
    QVERIFY(data.value(QStringLiteral("X-Vetra-Weight")).isDouble());
    // The default's type decides the conversion. A quoted "12" is accepted as the number 12, but
    // "top" is no number and gives the default 9, and the number 400 is not turned into text, so a
    // string request gets "d".
    QCOMPARE(data.value(QStringLiteral("X-Quoted"), 0), 12);
    // X-Inner is missing at the top level and is then found inside the VPlugin object.
    QCOMPARE(data.value(QStringLiteral("X-Inner"), 0), 5);
    QCOMPARE(data.value(QStringLiteral("X-Missing"), -3), -3);
    QCOMPARE(data.value(QStringLiteral("X-Text"), 9), 9);
    QCOMPARE(data.value(QStringLiteral("X-Text"), QStringLiteral("d")), QStringLiteral("top"));
    QCOMPARE(data.value(QStringLiteral("X-Vetra-Weight"), QStringLiteral("d")), QStringLiteral("d"));
    // Top level comes before the "VPlugin" object; name() reads only the latter.
    QCOMPARE(data.value(QStringLiteral("Name"), QString()), QStringLiteral("top-level name"));
    QCOMPARE(data.name(), QStringLiteral("Inner"));
    // A missing key gives an undefined value, which callers can tell from a zero or an empty
    // string.
    QVERIFY(data.value(QStringLiteral("X-Missing")).isUndefined());
}

void TestVPluginMetaData::fromPluginFile()
{
    QPluginLoader loader(QStringLiteral(VTEST_PLUGIN_DIR "/vtestplugin"));
    const VPluginMetaData fromLoader(loader);
    QVERIFY(fromLoader.isValid());
    // The metadata is read from the file without loading the library, so none of the plug-in's
    // code has run by now.
    QVERIFY(!loader.isLoaded());
    QCOMPARE(fromLoader.pluginId(), QStringLiteral("vtestplugin"));
    QCOMPARE(fromLoader.iid(), QStringLiteral("org.vetra.VPluginFactory"));
    QCOMPARE(fromLoader.name(), QStringLiteral("Test plug-in"));
    QCOMPARE(fromLoader.serviceTypes(), QStringList{QStringLiteral("VTestService")});
    QCOMPARE(fromLoader.value(QStringLiteral("X-Vetra-Weight"), 0), 7);

    const VPluginMetaData fromPath(QStringLiteral(VTEST_PLUGIN_DIR "/vtestplugin.so"));
    // The loader was given the path without a suffix and this one has .so, so being equal means
    // that both end up with the same file name.
    QCOMPARE(fromPath, fromLoader);

    qputenv("LANG", "fr_FR.UTF-8");
    // fromPath was built before LANG changed, so a French name shows that the language is chosen
    // when name() is called and not on construction.
    QCOMPARE(fromPath.name(), QStringLiteral("Greffon de test"));
}

void TestVPluginMetaData::notAPlugin()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile text(dir.filePath(QStringLiteral("fake.so")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a library\n");
    // Closing writes the buffered text out; before that the file could still be empty when it is
    // examined.
    text.close();
    QVERIFY(!VPluginMetaData(text.fileName()).isValid());
    QVERIFY(!VPluginMetaData(dir.filePath(QStringLiteral("missing.so"))).isValid());
    // A shared library without plug-in metadata.
    QVERIFY(!VPluginMetaData(QStringLiteral(VFRAMEWORK_LIBRARY)).isValid());
}

void TestVPluginMetaData::findPlugins()
{
    const QList<VPluginMetaData> all = VPluginMetaData::findPlugins(QStringLiteral(VTEST_PLUGIN_DIR));
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().pluginId(), QStringLiteral("vtestplugin"));

    // The test plug-in lists only VTestService, so this filter turns it down and the result is
    // empty.
    const auto wantsOther = [](const VPluginMetaData &data) {
        return data.serviceTypes().contains(QStringLiteral("Other"));
    };
    QVERIFY(VPluginMetaData::findPlugins(QStringLiteral(VTEST_PLUGIN_DIR), wantsOther).isEmpty());

    // A relative folder is looked up below each plug-in path.
    const QStringList savedPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({QStringLiteral(VTEST_PLUGIN_ROOT)});
    const QList<VPluginMetaData> relative = VPluginMetaData::findPlugins(QStringLiteral("vtest"));
    // Put back before the checks, because a failing QCOMPARE returns from the function at once and
    // would leave the changed paths to later tests.
    QCoreApplication::setLibraryPaths(savedPaths);
    QCOMPARE(relative.size(), 1);
    QCOMPARE(relative.first(), all.first());

    QVERIFY(VPluginMetaData::findPlugins(QStringLiteral("no-such-folder")).isEmpty());
}

// Two folders hold a copy of the same plug-in under the same id, and the one earlier in the
// library paths must hide the other.
void TestVPluginMetaData::findPluginsEarlierFolderWins()
{
    QTemporaryDir first;
    QTemporaryDir second;
    QVERIFY(first.isValid() && second.isValid());
    for (const QTemporaryDir *dir : {&first, &second}) {
        QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("vtest")));
        QVERIFY(QFile::copy(QStringLiteral(VTEST_PLUGIN_DIR "/vtestplugin.so"),
                            dir->filePath(QStringLiteral("vtest/vtestplugin.so"))));
    }
    const QStringList savedPaths = QCoreApplication::libraryPaths();
    // Search order is the reverse of the names: the folder called second is searched first, and
    // its copy is the one expected below.
    QCoreApplication::setLibraryPaths({second.path(), first.path()});
    // Rejecting the plug-in in the first folder must not bring back its copy from the second.
    int offered = 0;
    const QList<VPluginMetaData> rejected =
        VPluginMetaData::findPlugins(QStringLiteral("vtest"), [&offered](const VPluginMetaData &) {
            // Ends at 1, not 2: the later copy is dropped because of its id before the filter
            // could be asked about it, whatever the filter said of the earlier one.
            ++offered;
            return false;
        });
    const QList<VPluginMetaData> found = VPluginMetaData::findPlugins(QStringLiteral("vtest"));
    // Read while the temporary paths are in force. Qt's own folder is not among them, so the
    // program's folder comes last.
    const QStringList searched = VPluginMetaData::pluginPaths();
    QCoreApplication::setLibraryPaths(savedPaths);

    QVERIFY(rejected.isEmpty());
    QCOMPARE(offered, 1);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().fileName(), second.filePath(QStringLiteral("vtest/vtestplugin.so")));
    // The plug-in folder of the program's own prefix is searched too.
    QCOMPARE(searched, (QStringList{second.path(), first.path(), ownPluginDir()}));
}

void TestVPluginMetaData::pluginPathsBeforeQtOwn()
{
    const QString qtPlugins = QDir::cleanPath(QLibraryInfo::path(QLibraryInfo::PluginsPath));
    const QStringList savedPaths = QCoreApplication::libraryPaths();
    // Qt's folder is put in the middle to show the exact place: the program's own folder goes
    // directly before it, and the entries on either side keep their order.
    QCoreApplication::setLibraryPaths({QStringLiteral("/from/env"), qtPlugins, QStringLiteral("/app/dir")});
    const QStringList searched = VPluginMetaData::pluginPaths();
    QCoreApplication::setLibraryPaths(savedPaths);
    // An installed copy in Qt's folder must not shadow the program's own plug-in.
    QCOMPARE(searched, (QStringList{QStringLiteral("/from/env"), ownPluginDir(), qtPlugins,
                                    QStringLiteral("/app/dir")}));
}

// No GUI is needed, but a QCoreApplication is, for applicationDirPath() and the library paths.
QTEST_GUILESS_MAIN(TestVPluginMetaData)
#include "tst_vpluginmetadata.moc"
