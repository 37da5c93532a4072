/*
 * Tests the built accessibility settings plugin as a host meets it: loaded from disk, judged by
 * its metadata, then asked for pages. One QPluginLoader, loaded in initTestCase(), serves the
 * whole class; the metadata tests read its JSON, and the others take the factory object from it.
 * Qt Test runs the slots in declaration order, and the last one deletes the shared factory, so
 * instance() asks the loader afresh on each call instead of keeping a pointer.
 */
#include "framework/vpluginfactory.h"
#include "missivo/configureaccessibilitypage.h"
#include "tests/support/scopedenvironment.h"

#include <QJsonArray>
#include <QLibrary>
#include <QPluginLoader>
#include <QPointer>
#include <QTest>

namespace {
const QString pluginFile = QStringLiteral(LULL_PLUGIN_BUILD_DIR "/vcm/vcm_missivo_ease.so");

// Locales expected to carry a translated name, 24 in all. The description has the same set less
// zh_CN, so a translation added to the plugin needs a change here and in the sum checked by
// metaDataKeys().
const QStringList nameLocales = {
    QStringLiteral("ar"), QStringLiteral("bg"), QStringLiteral("ca"), QStringLiteral("ca@valencia"),
    QStringLiteral("cs"), QStringLiteral("es"), QStringLiteral("fi"), QStringLiteral("fr"),
    QStringLiteral("he"), QStringLiteral("ia"), QStringLiteral("it"), QStringLiteral("ka"),
    QStringLiteral("ko"), QStringLiteral("lt"), QStringLiteral("nl"), QStringLiteral("pt_BR"),
    QStringLiteral("ru"), QStringLiteral("sk"), QStringLiteral("sl"), QStringLiteral("sv"),
    QStringLiteral("ta"), QStringLiteral("tr"), QStringLiteral("uk"), QStringLiteral("zh_CN"),
};
} // namespace

class TestVcmMissivoEase : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void pluginIdentity();
    void metaDataKeys();
    void translations();
    void translatedNameThroughHostLookup_data();
    void translatedNameThroughHostLookup();
    void metaCast_data();
    void metaCast();
    void oneRegistration();
    void createsPagePerRequest();
    void pluginInstanceIsGuarded();

private:
    // Null when the plugin cannot be loaded. QPluginLoader makes a new root object if the earlier
    // one was deleted, which pluginInstanceIsGuarded() relies on.
    QObject *instance() { return m_loader.instance(); }
    QPluginLoader m_loader;
};

void TestVcmMissivoEase::initTestCase()
{
    m_loader.setFileName(pluginFile);
    QVERIFY2(m_loader.load(), qPrintable(m_loader.errorString()));
}

void TestVcmMissivoEase::pluginIdentity()
{
    const QJsonObject loaderData = m_loader.metaData();
    QCOMPARE(loaderData.value(QLatin1String("IID")).toString(), QStringLiteral("org.vetra.VPluginFactory"));
    QCOMPARE(loaderData.value(QLatin1String("className")).toString(),
             QStringLiteral("vcm_missivo_ease_factory"));
}

void TestVcmMissivoEase::metaDataKeys()
{
    const QJsonObject metaData = m_loader.metaData().value(QLatin1String("MetaData")).toObject();
    QStringList topLevel = metaData.keys();
    topLevel.sort();
    QCOMPARE(topLevel, (QStringList{QStringLiteral("VPlugin"), QStringLiteral("X-Vetra-Weight")}));

    // An integer, not 400.0 or "400".
    const QVariant weight = metaData.value(QLatin1String("X-Vetra-Weight")).toVariant();
    // toVariant() gives LongLong for a number held as an integer, Double for one held as a
    // fraction and QString for text, so the type is checked before the value; toLongLong() alone
    // would turn the text "400" into 400 as well.
    QCOMPARE(weight.typeId(), int(QMetaType::LongLong));
    QCOMPARE(weight.toLongLong(), 400);

    const QJsonObject plugin = metaData.value(QLatin1String("VPlugin")).toObject();
    QCOMPARE(plugin.value(QLatin1String("Name")).toString(), QStringLiteral("Accessibility"));
    QCOMPARE(plugin.value(QLatin1String("Description")).toString(), QStringLiteral("Accessibility settings"));
    QCOMPARE(plugin.value(QLatin1String("Icon")).toString(),
             QStringLiteral("preferences-desktop-accessibility"));
    QCOMPARE(plugin.value(QLatin1String("ServiceTypes")).toArray(), QJsonArray{QStringLiteral("VCModule")});

    QStringList expected{QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("Icon"),
                         QStringLiteral("ServiceTypes")};
    for (const QString &locale : nameLocales) {
        expected << QStringLiteral("Name[%1]").arg(locale);
        if (locale != QLatin1String("zh_CN")) {
            expected << QStringLiteral("Description[%1]").arg(locale);
        }
    }
    // Four plain keys, 24 names and 23 descriptions make 51. This guards the expected list itself,
    // before it is compared with the plugin.
    QCOMPARE(expected.size(), 4 + 24 + 23);
    expected.sort();
    QStringList actual = plugin.keys();
    actual.sort();
    QCOMPARE(actual, expected);
}

void TestVcmMissivoEase::translations()
{
    const QJsonObject plugin = m_loader.metaData()
                                   .value(QLatin1String("MetaData"))
                                   .toObject()
                                   .value(QLatin1String("VPlugin"))
                                   .toObject();
    const QString name = plugin.value(QLatin1String("Name")).toString();
    const QString description = plugin.value(QLatin1String("Description")).toString();
    for (const QString &key : plugin.keys()) {
        if (!key.contains(QLatin1Char('['))) {
            continue;
        }
        const QJsonValue value = plugin.value(key);
        QVERIFY2(value.isString(), qPrintable(key));
        const QString text = value.toString();
        // A rendering in the locale: not empty, not the English text, no mangled characters.
        QVERIFY2(!text.trimmed().isEmpty(), qPrintable(key));
        // Each text is held against both English strings, so a Description[fr] that merely repeats
        // "Accessibility" fails too.
        QVERIFY2(text != name && text != description, qPrintable(key));
        QVERIFY2(!text.contains(QChar::ReplacementCharacter), qPrintable(key));
        QVERIFY2(text == text.trimmed(), qPrintable(key));
    }
    // The description says more than the name in every locale that has both.
    for (const QString &locale : nameLocales) {
        const QString localName = plugin.value(QStringLiteral("Name[%1]").arg(locale)).toString();
        const QJsonValue localDescription = plugin.value(QStringLiteral("Description[%1]").arg(locale));
        // A missing key gives an undefined value, not a string, which is how zh_CN drops out of
        // the comparison.
        if (localDescription.isString()) {
            QVERIFY2(localDescription.toString() != localName, qPrintable(locale));
        }
    }
}

// Each row sets LANG, and an empty language means none is given for LANGUAGE. The rows take
// different ways to a translation: fr comes from LANGUAGE although LANG is C.UTF-8, pt_BR matches
// a key that includes the country, and uk_UA has to fall back to the key for uk.
void TestVcmMissivoEase::translatedNameThroughHostLookup_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    QTest::newRow("untranslated") << QByteArray() << QByteArray("C.UTF-8") << QStringLiteral("Accessibility")
                                  << QStringLiteral("Accessibility settings");
    QTest::newRow("fr") << QByteArray("fr") << QByteArray("C.UTF-8") << QStringLiteral("Accessibilité")
                        << QStringLiteral("Paramètres d'accessibilité");
    QTest::newRow("pt_BR") << QByteArray() << QByteArray("pt_BR.UTF-8") << QStringLiteral("Acessibilidade")
                           << QStringLiteral("Configurações de acessibilidade");
    QTest::newRow("uk") << QByteArray() << QByteArray("uk_UA.UTF-8") << QStringLiteral("Доступність")
                        << QStringLiteral("Параметри доступності");
    // No Chinese description: the English one stands in.
    QTest::newRow("zh_CN") << QByteArray() << QByteArray("zh_CN.UTF-8") << QStringLiteral("无障碍")
                           << QStringLiteral("Accessibility settings");
}

void TestVcmMissivoEase::translatedNameThroughHostLookup()
{
    QFETCH(QByteArray, language);
    QFETCH(QByteArray, lang);
    QFETCH(QString, name);
    QFETCH(QString, description);
    const ScopedEnvironmentVariable languageList("LANGUAGE", language.isEmpty() ? QByteArray() : language);
    const ScopedEnvironmentVariable locale("LANG", lang);
    // Built only after both variables are in place, and they stay in scope for all the queries, so
    // the language is the row's whether the text is picked on construction or on access.
    const VPluginMetaData data(m_loader);
    QCOMPARE(data.name(), name);
    QCOMPARE(data.description(), description);
    QCOMPARE(data.iconName(), QStringLiteral("preferences-desktop-accessibility"));
    QCOMPARE(data.serviceTypes(), QStringList{QStringLiteral("VCModule")});
    // The default of 0 differs from the expected weight, so a key that is not found cannot pass.
    QCOMPARE(data.value(QStringLiteral("X-Vetra-Weight"), 0), 400);
    QCOMPARE(data.pluginId(), QStringLiteral("vcm_missivo_ease"));
}

// The names cover what a cast may ask for: the class, its bases and the interface identifier. The
// refused ones include the plugin file's base name, which differs from the class name only by the
// missing _factory.
void TestVcmMissivoEase::metaCast_data()
{
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("own class") << QByteArray("vcm_missivo_ease_factory") << true;
    QTest::newRow("interface id") << QByteArray("org.vetra.VPluginFactory") << true;
    QTest::newRow("base class") << QByteArray("VPluginFactory") << true;
    QTest::newRow("QObject") << QByteArray("QObject") << true;
    QTest::newRow("page class") << QByteArray("ConfigureAccessibilityPage") << false;
    QTest::newRow("other interface") << QByteArray("org.freedesktop.Dovra.AgentConfig") << false;
    QTest::newRow("near miss") << QByteArray("vcm_missivo_ease") << false;
}

void TestVcmMissivoEase::metaCast()
{
    QFETCH(QByteArray, className);
    QFETCH(bool, accepted);
    QObject *object = instance();
    QVERIFY(object);
    void *cast = object->qt_metacast(className.constData());
    if (!accepted) {
        QCOMPARE(cast, nullptr);
        return;
    }
    QVERIFY(cast);
    // Every accepted name leads to the same object, whichever class it names.
    if (className == "QObject") {
        // A void pointer has to be read back as the type it was made from, hence a separate branch
        // for QObject.
        QCOMPARE(static_cast<QObject *>(cast), object);
    } else {
        QCOMPARE(static_cast<VPluginFactory *>(cast), qobject_cast<VPluginFactory *>(object));
    }
}

void TestVcmMissivoEase::oneRegistration()
{
    auto *factory = qobject_cast<VPluginFactory *>(instance());
    QVERIFY(factory);
    QCOMPARE(factory->metaObject()->className(), "vcm_missivo_ease_factory");
    QCOMPARE(factory->parent(), nullptr);
    const QList<const QMetaObject *> classes = factory->registeredClasses();
    QCOMPARE(classes.size(), 1);
    // Compares addresses: the class the plugin registered has to be the very one this test is
    // linked with, not a second copy of the same name.
    QCOMPARE(classes.first(), &ConfigureAccessibilityPage::staticMetaObject);
}

void TestVcmMissivoEase::createsPagePerRequest()
{
    auto *factory = qobject_cast<VPluginFactory *>(instance());
    QVERIFY(factory);
    const VPluginMetaData data(m_loader);
    // Set before a page is made: the pages are checked below for carrying this same metadata.
    factory->setMetaData(data);

    QWidget parentWidget;
    // Declared last, so destroyed first: it takes both pages with it while parentWidget still
    // exists.
    QObject parent;
    auto *first = factory->create<ConfigureAccessibilityPage>(&parentWidget, &parent,
                                                              {QStringLiteral("--ignored"), 42});
    auto *second = factory->create<ConfigureAccessibilityPage>(&parentWidget, &parent);
    QVERIFY(first);
    QVERIFY(second);
    QVERIFY(first != second);
    for (ConfigureAccessibilityPage *page : {first, second}) {
        QCOMPARE(page->parent(), &parent);
        QCOMPARE(page->metaData(), data);
        // The parent widget is not the page's business: the host places the page's widget itself.
        QVERIFY(page->widget());
        QVERIFY(page->widget()->parentWidget() != &parentWidget);
    }
    QCOMPARE(parent.findChildren<ConfigureAccessibilityPage *>().size(), 2);

    // Asked for by a base class, and without a parent: the caller owns the page.
    QObject *module = factory->create("VCModule", nullptr, nullptr, {});
    QVERIFY(qobject_cast<ConfigureAccessibilityPage *>(module));
    QCOMPARE(module->parent(), nullptr);
    delete module;

    // The page is no QWidget itself, it only has one, so asking the factory for that class yields
    // null.
    QVERIFY(!factory->create<QWidget>(&parentWidget, &parent));
}

void TestVcmMissivoEase::pluginInstanceIsGuarded()
{
    using InstanceFunction = QObject *(*)();
    // A second handle on a library that is already loaded reaches the same code and statics, so
    // the raw entry point and the loader must give the same object.
    QLibrary library(pluginFile);
    const auto pluginInstance = reinterpret_cast<InstanceFunction>(library.resolve("qt_plugin_instance"));
    QVERIFY(pluginInstance);
    QVERIFY(library.resolve("qt_plugin_query_metadata_v2"));

    QObject *first = pluginInstance();
    QVERIFY(first);
    QCOMPARE(pluginInstance(), first);
    QCOMPARE(first, instance());

    // Turns null when the object dies, which proves the delete took effect without touching the
    // old address. The new factory may be allocated at that very address, so first and second are
    // not compared with each other.
    QPointer<QObject> guard(first);
    delete first;
    QVERIFY(guard.isNull());
    QObject *second = pluginInstance();
    QVERIFY(second);
    QCOMPARE(pluginInstance(), second);
    QCOMPARE(second->parent(), nullptr);
    auto *factory = qobject_cast<VPluginFactory *>(second);
    QVERIFY(factory);
    // The new factory made its registration too.
    QCOMPARE(factory->registeredClasses().size(), 1);
    QObject parent;
    QVERIFY(factory->create<ConfigureAccessibilityPage>(nullptr, &parent));
    // The loader hands out the new one as well.
    QCOMPARE(instance(), second);
}

// The GUI form of the macro, because creating QWidget objects needs a QApplication.
QTEST_MAIN(TestVcmMissivoEase)
#include "tst_vcmmissivoease.moc"
