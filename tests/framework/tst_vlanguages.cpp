/*
 * Checks how the language variables of the environment become an ordered list of languages, and
 * that gettext catalogues, plug-in metadata and notifications all pick the same language from it.
 * The first two tests compare the lists themselves, for a single locale name and then for a whole
 * environment. The last one offers the same word in German and in two Serbian scripts through all
 * three sources and expects one choice from them. initTestCase() installs the notification texts
 * before any test runs, and cleanup() resets the environment after every row, so rows do not
 * depend on each other.
 */
#include "framework/vlanguages.h"
#include "framework/vlocalizedstring.h"
#include "framework/vnotification.h"
#include "framework/vpluginmetadata.h"
#include "tests/support/recordingnotificationserver.h"
#include "tests/support/scopedenvironment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <clocale>
#include <memory>

namespace {
const char Domain[] = "vlanguagestest";
// Names both the .notifyrc file written at the start and the component of the notification sent
// later; the texts are found only if the two agree.
const QString Component = QStringLiteral("vlanguagestest");

using Environment = LanguageEnvironment;

// What each language calls the same thing, in every place a text can come from. The escapes are
// those of our configuration files: "\u00fc" is "ü", "\x20" a blank.
const char NotifyRc[] = "[Global]\n"
                        "Name=Language test\n"
                        "Name[de]=Sprachpr\\u00fcfung\n"
                        "Name[sr@latin]=Test\\x20jezika\n"
                        "Name[sr]=Тест језика\n"
                        "\n"
                        "[Event/back]\n"
                        "Name=Back\n"
                        "Name[de]=Zurück\n"
                        "Name[sr@latin]=Vraćena\n"
                        "Name[sr]=Враћена\n";

struct Texts
{
    QString catalogue;  // the gettext translation of "Back"
    QString pluginName; // the plug-in metadata's name
    QString appName;    // the notification's application name
    QString summary;    // the notification's event name
};

// A language without a branch of its own gets the untranslated English texts, which is how the
// "en" rows are served. The strings must match the catalogue, metaData() and NotifyRc.
Texts textsIn(const QString &language)
{
    if (language == QLatin1String("de")) {
        return {QStringLiteral("Zurück"), QStringLiteral("Zurück"), QStringLiteral("Sprachprüfung"),
                QStringLiteral("Zurück")};
    }
    if (language == QLatin1String("sr@latin")) {
        return {QStringLiteral("Vraćena"), QStringLiteral("Vraćena"), QStringLiteral("Test jezika"),
                QStringLiteral("Vraćena")};
    }
    if (language == QLatin1String("sr")) {
        return {QStringLiteral("Враћена"), QStringLiteral("Враћена"), QStringLiteral("Тест језика"),
                QStringLiteral("Враћена")};
    }
    return {QStringLiteral("Back"), QStringLiteral("Back"), QStringLiteral("Language test"),
            QStringLiteral("Back")};
}

// Has the layout of a plug-in's embedded metadata: translations sit beside the plain name under
// keys with the language in brackets. "Back" is also the text looked up in the catalogue, so the
// two results can be compared directly.
QJsonObject metaData()
{
    return QJsonObject{
        {QStringLiteral("VPlugin"), QJsonObject{
                                        {QStringLiteral("Name"), QStringLiteral("Back")},
                                        {QStringLiteral("Name[de]"), QStringLiteral("Zurück")},
                                        {QStringLiteral("Name[sr@latin]"), QStringLiteral("Vraćena")},
                                        {QStringLiteral("Name[sr]"), QStringLiteral("Враћена")},
                                    }}};
}
} // namespace
// Needed so that the test tables can carry the type in a QVariant. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(Environment)

class TestVLanguages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void localeNames_data();
    void localeNames();
    void userLanguages_data();
    void userLanguages();
    void everyTextAgrees_data();
    void everyTextAgrees();
};

void TestVLanguages::initTestCase()
{
    // The set-up writes into the writable data folder, so it stops here unless the launcher's
    // variable is set. When this function fails, Qt Test runs none of the test functions.
    QVERIFY2(qEnvironmentVariableIsSet("LULL_TEST_TMPDIR"), "run through the test launcher");
    qputenv("VFRAMEWORK_LOCALEDIR", TEST_LOCALE_DIR);
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        QStringLiteral("/vnotifications");
    QVERIFY(QDir().mkpath(dir));
    QFile file(dir + QLatin1Char('/') + Component + QStringLiteral(".notifyrc"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The text is buffered and reaches the disk when the file object is destroyed at the end of
    // this function, before the first test.
    QVERIFY(file.write(NotifyRc) > 0);
}

void TestVLanguages::cleanup()
{
    // Leaves LANG=C.UTF-8 as the only value, a locale that adds no language of its own.
    applyLanguageEnvironment({QByteArray(), QByteArray(), QByteArray(), "C.UTF-8"});
}

void TestVLanguages::localeNames_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("language") << "de" << QStringList{"de"};
    QTest::newRow("territory and codeset") << "de_DE.UTF-8" << QStringList{"de_DE", "de"};
    // The codeset is dropped wherever it stands, and the names run from most to least specific.
    // The modifier outranks the territory: "sr@latin" comes before "sr_RS", because the modifier
    // selects another script.
    QTest::newRow("modifier after codeset")
        << "sr_RS.UTF-8@latin" << QStringList{"sr_RS@latin", "sr@latin", "sr_RS", "sr"};
    QTest::newRow("modifier without codeset")
        << "sr_RS@latin" << QStringList{"sr_RS@latin", "sr@latin", "sr_RS", "sr"};
    QTest::newRow("modifier before codeset")
        << "ca_ES@valencia.UTF-8" << QStringList{"ca_ES@valencia", "ca@valencia", "ca_ES", "ca"};
    QTest::newRow("language with modifier") << "sr@latin" << QStringList{"sr@latin", "sr"};
    // C and POSIX, with or without a codeset, stand for untranslated text and give no names, as
    // does an empty string.
    QTest::newRow("C") << "C" << QStringList{};
    QTest::newRow("C.UTF-8") << "C.UTF-8" << QStringList{};
    QTest::newRow("POSIX") << "POSIX" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestVLanguages::localeNames()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, names);
    QCOMPARE(VLanguages::localeNames(locale), names);
}

void TestVLanguages::userLanguages_data()
{
    // The four values are LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order, as the row names
    // show.
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<QStringList>("languages");

    QTest::newRow("nothing set") << Environment{} << QStringList{};
    QTest::newRow("LANG=C.UTF-8 alone") << Environment{{}, {}, {}, "C.UTF-8"} << QStringList{};
    // LANGUAGE counts only when the locale in effect is something other than plain C or POSIX. An
    // environment with no locale at all is treated like C, as the next row shows.
    QTest::newRow("LANG=C, LANGUAGE=de") << Environment{"de", {}, {}, "C"} << QStringList{};
    QTest::newRow("LANGUAGE=de, nothing else") << Environment{"de", {}, {}, {}} << QStringList{};
    QTest::newRow("LC_ALL=POSIX, LANGUAGE=de")
        << Environment{"de", "POSIX", {}, "de_DE.UTF-8"} << QStringList{};
    // C.UTF-8 gives no names itself, but unlike plain C it lets LANGUAGE through.
    QTest::newRow("LANG=C.UTF-8, LANGUAGE=de") << Environment{"de", {}, {}, "C.UTF-8"} << QStringList{"de"};
    QTest::newRow("LANG=sr_RS.UTF-8@latin") << Environment{{}, {}, {}, "sr_RS.UTF-8@latin"}
                                            << QStringList{"sr_RS@latin", "sr@latin", "sr_RS", "sr"};
    // Each LANGUAGE entry is expanded in turn and the locale's own names follow: "fr" stays alone,
    // "de_AT" adds "de", then the four Serbian names come last.
    QTest::newRow("LANGUAGE before the locale")
        << Environment{"fr:de_AT", {}, {}, "sr_RS.UTF-8@latin"}
        << QStringList{"fr", "de_AT", "de", "sr_RS@latin", "sr@latin", "sr_RS", "sr"};
    // Expanding both entries and the locale gives de_DE, de, de, de_DE, de; only the first
    // occurrence of each name is kept.
    QTest::newRow("no name twice") << Environment{"de_DE:de", {}, {}, "de_DE.UTF-8"}
                                   << QStringList{"de_DE", "de"};
    QTest::newRow("empty LANGUAGE entries") << Environment{"::fr:", {}, {}, "C.UTF-8"} << QStringList{"fr"};
    QTest::newRow("C entry ends the list")
        << Environment{"fr:C:de", {}, {}, "de_DE.UTF-8"} << QStringList{"fr"};
    // The entry adds its own names first and then stops the list, so neither "de" nor the locale's
    // names follow. Source texts are English, and a later language would otherwise win over them.
    QTest::newRow("English entry ends the list")
        << Environment{"en_GB:de", {}, {}, "de_DE.UTF-8"} << QStringList{"en_GB", "en"};
    // Only the first variable that is set counts; the other two add nothing, not even as
    // fallbacks.
    QTest::newRow("LC_ALL over LC_MESSAGES over LANG")
        << Environment{{}, "fr_FR.UTF-8", "de_DE.UTF-8", "sr_RS.UTF-8"} << QStringList{"fr_FR", "fr"};
    QTest::newRow("LC_MESSAGES over LANG")
        << Environment{{}, {}, "de_DE.UTF-8", "sr_RS.UTF-8"} << QStringList{"de_DE", "de"};
}

void TestVLanguages::userLanguages()
{
    QFETCH(Environment, environment);
    QFETCH(QStringList, languages);
    applyLanguageEnvironment(environment);
    QCOMPARE(VLanguages::userLanguages(), languages);
}

// One environment, one language for every text: the catalogue, the plug-in's name and the
// notification all come out in it.
void TestVLanguages::everyTextAgrees_data()
{
    QTest::addColumn<Environment>("environment");
    // The language whose texts are expected, used as the key for textsIn().
    QTest::addColumn<QString>("language");

    QTest::newRow("LANG=C, LANGUAGE=de") << Environment{"de", {}, {}, "C"} << "en";
    QTest::newRow("LANG=C.UTF-8, LANGUAGE=de") << Environment{"de", {}, {}, "C.UTF-8"} << "de";
    QTest::newRow("LANG=de_DE.UTF-8") << Environment{{}, {}, {}, "de_DE.UTF-8"} << "de";
    QTest::newRow("LANG=sr_RS.UTF-8@latin") << Environment{{}, {}, {}, "sr_RS.UTF-8@latin"} << "sr@latin";
    // No source has an entry for "sr_RS@latin", so all of them have to fall back to "sr@latin" and
    // not to plain "sr", which they also offer.
    QTest::newRow("LANGUAGE=sr_RS@latin") << Environment{"sr_RS@latin", {}, {}, "C.UTF-8"} << "sr@latin";
    QTest::newRow("LANG=sr_RS.UTF-8") << Environment{{}, {}, {}, "sr_RS.UTF-8"} << "sr";
    // None of the sources has French, so the next entry in LANGUAGE is used, ahead of the German
    // from LANG.
    QTest::newRow("LANGUAGE list falls through")
        << Environment{"fr:sr@latin", {}, {}, "de_DE.UTF-8"} << "sr@latin";
    QTest::newRow("English first") << Environment{"en_US:de", {}, {}, "de_DE.UTF-8"} << "en";
    QTest::newRow("LC_ALL=C over LANGUAGE") << Environment{"de", "C", {}, "de_DE.UTF-8"} << "en";
}

void TestVLanguages::everyTextAgrees()
{
    QFETCH(Environment, environment);
    QFETCH(QString, language);
    const Texts expected = textsIn(language);

    // As when the user's locale is not installed: the process holds the C messages locale.
    QVERIFY(std::setlocale(LC_MESSAGES, "C"));
    applyLanguageEnvironment(environment);

    QCOMPARE(vi18nd(Domain, "Back").toString(), expected.catalogue);
    QCOMPARE(VPluginMetaData(metaData(), QStringLiteral("/plugins/test.so")).name(), expected.pluginName);

    RecordingNotificationServer server;
    // The server has to be running before the event is sent, or there would be nobody to record
    // it.
    QVERIFY(server.start());
    // The event id selects the [Event/back] group of the installed file, and the name in that
    // group becomes the summary checked below.
    auto *notification = new VNotification(QStringLiteral("back"), VNotification::CloseOnTimeout);
    notification->setComponentName(Component);
    notification->setText(QStringLiteral("text"));
    notification->sendEvent();
    // The notification arrives through the event loop, so the count is polled. last() is read only
    // after one has been recorded.
    QTRY_COMPARE(server.count(), 1);
    QCOMPARE(server.last().appName, expected.appName);
    QCOMPARE(server.last().summary, expected.summary);
    notification->close();
}

QTEST_GUILESS_MAIN(TestVLanguages)
#include "tst_vlanguages.moc"
