/*
 * Drives the accessibility settings page through its widgets and checks what it shows, what it
 * stores in missivorc and when it reports unsaved changes. init() deletes the file before each
 * test; a test then writes its own contents if it needs them, builds a PageFixture, calls load()
 * and compares the four widgets with COMPARE_SHOWN. The later tests put the page in a real window
 * to check its size and preview, or build it under another language. Because the tests share one
 * file on disk, they cannot run side by side in the same configuration directory.
 */
#include "framework/vsharedconfig.h"
#include "missivo/configureaccessibilitypage.h"
#include "tests/support/scopedenvironment.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {
// Has to lead to the same file that openConfig("missivorc") reads in saveAndReload().
QString configPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/missivorc");
}

void writeConfigFile(const QByteArray &contents)
{
    // QFile::open() does not create missing directories, and a fresh configuration location may
    // not exist yet.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    QFile file(configPath());
    // A failure here is recorded and leaves this helper only; the calling test goes on to its next
    // line.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is flushed and closed when it goes out of scope, so the contents are on disk when
    // the helper returns.
    file.write(contents);
}

// What the page's widgets show, in one place so that a test reads as a table.
struct Shown
{
    bool readAloud;
    int speechRate;
    int zoom;
    bool highContrast;
};

// Builds a page and looks up the widgets the tests work with. It does not call load(); a test does
// that itself, after it has prepared the file. The widget pointers belong to the page and are
// valid as long as the fixture lives.
class PageFixture
{
public:
    PageFixture()
        : page(std::make_unique<ConfigureAccessibilityPage>(nullptr, VPluginMetaData()))
    {
        // The lookup goes by object name, so renaming a widget in the page leaves a null pointer
        // here.
        readAloud = page->widget()->findChild<QCheckBox *>(QStringLiteral("readaloudcheckbox"));
        speechRate = page->widget()->findChild<QSlider *>(QStringLiteral("speechrateslider"));
        zoom = page->widget()->findChild<QSpinBox *>(QStringLiteral("messagezoomspinbox"));
        highContrast = page->widget()->findChild<QCheckBox *>(QStringLiteral("highcontrastquotescheckbox"));
    }
    // shown() dereferences the four pointers without a check, so a missing widget is better caught
    // by this first.
    bool complete() const { return readAloud && speechRate && zoom && highContrast; }
    Shown shown() const
    {
        return {readAloud->isChecked(), speechRate->value(), zoom->value(), highContrast->isChecked()};
    }

    // The page is built without a parent, which leaves this pointer as its only owner.
    std::unique_ptr<ConfigureAccessibilityPage> page;
    QCheckBox *readAloud = nullptr;
    QSlider *speechRate = nullptr;
    QSpinBox *zoom = nullptr;
    QCheckBox *highContrast = nullptr;
};

// A macro and not a function, because QCOMPARE returns from the function it stands in and reports
// that line: this way the test itself stops, at the line of the comparison. The do-while makes it
// a single statement.
#define COMPARE_SHOWN(fixture, a, r, z, h)                                                                   \
    do {                                                                                                     \
        const Shown s = (fixture).shown();                                                                   \
        QCOMPARE(s.readAloud, a);                                                                            \
        QCOMPARE(s.speechRate, r);                                                                           \
        QCOMPARE(s.zoom, z);                                                                                 \
        QCOMPARE(s.highContrast, h);                                                                         \
    } while (false)
} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the test of
// the same name, which then runs once per row, and init() runs before each of those runs.
class TestConfigureAccessibilityPage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void construction();
    void emptyConfigShowsDefaults();
    void editingTracksNeedsSave();
    void saveAndReload();
    void loadSeesOtherWriters();
    void restoreDefaults();
    void lockedKeys();
    void outOfRangeValues();
    void sizeStaysWhileEditing_data();
    void sizeStaysWhileEditing();
    void previewShowsThreeLines_data();
    void previewShowsThreeLines();
    void textsInTheUsersLanguage_data();
    void textsInTheUsersLanguage();
};

void TestConfigureAccessibilityPage::init()
{
    // The result is ignored because the file is often not there, which is just as good.
    QFile::remove(configPath());
}

void TestConfigureAccessibilityPage::construction()
{
    // The parent on the stack deletes the page at the end of the test, so no delete is needed.
    QObject parent;
    const VPluginMetaData data(
        QJsonObject{{QStringLiteral("VPlugin"),
                     QJsonObject{{QStringLiteral("Name"), QStringLiteral("Accessibility")}}}},
        QStringLiteral("/plugins/vcm/vcm_missivo_ease.so"));
    auto *page = new ConfigureAccessibilityPage(&parent, data);
    QCOMPARE(page->parent(), &parent);
    QCOMPARE(page->metaData(), data);
    // Fails if the class loses its Q_OBJECT macro, since metaObject() would then return that of a
    // base class.
    QCOMPARE(page->metaObject(), &ConfigureAccessibilityPage::staticMetaObject);
    QVERIFY(page->inherits("VCModule"));
    // Building the page reads and writes nothing.
    QVERIFY(!QFile::exists(configPath()));
}

void TestConfigureAccessibilityPage::emptyConfigShowsDefaults()
{
    PageFixture f;
    QVERIFY(f.complete());
    f.page->load();
    COMPARE_SHOWN(f, false, 0, 100, false);
    QVERIFY(!f.page->needsSave());
    // The rate only applies while reading aloud.
    QVERIFY(!f.speechRate->isEnabled());
    // Ticking the box must enable the slider at once, without a save or another load().
    f.readAloud->setChecked(true);
    QVERIFY(f.speechRate->isEnabled());
}

void TestConfigureAccessibilityPage::editingTracksNeedsSave()
{
    PageFixture f;
    f.page->load();
    // Created after load(), so signals from filling the widgets are not counted.
    QSignalSpy spy(f.page.get(), &VCModule::needsSaveChanged);
    f.zoom->setValue(150);
    QVERIFY(f.page->needsSave());
    QCOMPARE(spy.count(), 1);
    f.highContrast->setChecked(true);
    // The page already needed saving, so a second edit changes nothing in that state and must not
    // emit again.
    QCOMPARE(spy.count(), 1);
    // Back to what is stored: nothing to save.
    f.zoom->setValue(100);
    // The zoom is back at 100 already, but this box still differed from the file; only now do all
    // widgets match it.
    f.highContrast->setChecked(false);
    QVERIFY(!f.page->needsSave());
    // One signal for becoming changed and one for becoming unchanged. Putting back the zoom alone
    // must not have emitted any.
    QCOMPARE(spy.count(), 2);
}

// The inner blocks matter: the page and the configuration object must be destroyed before the next
// reader opens the file, or a shared copy in memory could hide a save that never reached the disk.
void TestConfigureAccessibilityPage::saveAndReload()
{
    {
        PageFixture f;
        f.page->load();
        f.readAloud->setChecked(true);
        // The four values all differ from the defaults, so a setting that is not saved shows up
        // below.
        f.speechRate->setValue(-4);
        f.zoom->setValue(180);
        f.highContrast->setChecked(true);
        QVERIFY(f.page->needsSave());
        f.page->save();
        QVERIFY(!f.page->needsSave());
    }
    // Every page is gone, so this reads the file itself rather than a shared in-memory view.
    QVERIFY(QFile::exists(configPath()));
    {
        VSharedConfig::Ptr config = VSharedConfig::openConfig(QStringLiteral("missivorc"));
        const VConfigGroup group = config->group(QStringLiteral("Accessibility"));
        // The fallbacks given to readEntry() differ from the saved values, so a missing key fails
        // the comparison instead of passing by chance.
        QCOMPARE(group.readEntry(QStringLiteral("ReadMessagesAloud"), false), true);
        QCOMPARE(group.readEntry(QStringLiteral("SpeechRate"), 0), -4);
        QCOMPARE(group.readEntry(QStringLiteral("MessageZoom"), 0), 180);
        QCOMPARE(group.readEntry(QStringLiteral("HighContrastQuotes"), false), true);
    }
    PageFixture reloaded;
    reloaded.page->load();
    COMPARE_SHOWN(reloaded, true, -4, 180, true);
    QVERIFY(!reloaded.page->needsSave());
}

// Uses one page throughout, so load() has to drop what it read before and go back to the file.
void TestConfigureAccessibilityPage::loadSeesOtherWriters()
{
    PageFixture f;
    f.page->load();
    COMPARE_SHOWN(f, false, 0, 100, false);
    // The mail client, another process, changes the file while the page is open.
    writeConfigFile("[Accessibility]\nMessageZoom=220\nReadMessagesAloud=true\nSpeechRate=7\n");
    // The high-contrast key is not in the file, so that box shows its default while the other
    // three follow the new contents.
    f.page->load();
    COMPARE_SHOWN(f, true, 7, 220, false);
    // Saving keeps the other writer's groups.
    writeConfigFile("[Accessibility]\nMessageZoom=220\nReadMessagesAloud=true\nSpeechRate=7\n"
                    "[Composer]\nwrap=72\n");
    f.page->load();
    // One edit is enough to make save() write. The group the page knows nothing about must come
    // through that write.
    f.highContrast->setChecked(true);
    f.page->save();
    QFile file(configPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    // On failure the whole file is printed, which shows what the save did to it.
    QVERIFY2(contents.contains("[Composer]"), contents.constData());
    QVERIFY2(contents.contains("wrap=72"), contents.constData());
}

void TestConfigureAccessibilityPage::restoreDefaults()
{
    // None of the four values is a default, so defaults() has to change each widget.
    writeConfigFile(
        "[Accessibility]\nMessageZoom=250\nReadMessagesAloud=true\nSpeechRate=3\nHighContrastQuotes=true\n");
    PageFixture f;
    f.page->load();
    COMPARE_SHOWN(f, true, 3, 250, true);
    f.page->defaults();
    COMPARE_SHOWN(f, false, 0, 100, false);
    // The state is measured against the file and not against the defaults, so showing defaults
    // counts as a change here.
    QVERIFY(f.page->needsSave());
    // Shown, not stored, until saved.
    {
        PageFixture other;
        other.page->load();
        // A second page reads the file while the first is still open and must find the old values.
        COMPARE_SHOWN(other, true, 3, 250, true);
    }
    f.page->save();
    // A fresh page proves that the defaults were really stored and are not just still shown in the
    // first one.
    PageFixture after;
    after.page->load();
    COMPARE_SHOWN(after, false, 0, 100, false);
}

void TestConfigureAccessibilityPage::lockedKeys()
{
    // The [$i] mark locks this one key; the zoom has no mark and stays editable.
    writeConfigFile("[Accessibility]\nReadMessagesAloud[$i]=true\nMessageZoom=200\n");
    PageFixture f;
    f.page->load();
    COMPARE_SHOWN(f, true, 0, 200, false);
    QVERIFY(!f.readAloud->isEnabled());
    QVERIFY(f.zoom->isEnabled());
    // Defaults leave a locked setting as it is.
    f.page->defaults();
    // The zoom goes from 200 to 100, while reading aloud stays on although its default is off.
    COMPARE_SHOWN(f, true, 0, 100, false);
    f.page->save();
    // The locked box still differs from its default after the save, and that must not leave the
    // page asking to be saved.
    QVERIFY(!f.page->needsSave());
    QFile file(configPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The mark has to survive the rewrite along with the value, or the setting would be unlocked
    // by the first save.
    QVERIFY(file.readAll().contains("ReadMessagesAloud[$i]=true"));
}

void TestConfigureAccessibilityPage::outOfRangeValues()
{
    // Too large, too small and not a boolean: 5000 is shown as 300, the upper end, -99 as -10, the
    // lower end, and "maybe" as the default, off.
    writeConfigFile("[Accessibility]\nMessageZoom=5000\nSpeechRate=-99\nReadMessagesAloud=maybe\n");
    PageFixture f;
    f.page->load();
    COMPARE_SHOWN(f, false, -10, 300, false);
    // The widgets now differ from the text in the file, but the user has edited nothing, so there
    // is nothing to save.
    QVERIFY(!f.page->needsSave());
}

// Each row moves at least one setting away from the defaults of 100, off and off. The zoom values
// include 50 and 300, named as the smallest and largest text.
void TestConfigureAccessibilityPage::sizeStaysWhileEditing_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<bool>("highContrast");
    QTest::addColumn<bool>("readAloud");
    QTest::newRow("largest text") << 300 << false << false;
    QTest::newRow("large text, high contrast") << 250 << true << false;
    QTest::newRow("smallest text") << 50 << false << false;
    QTest::newRow("reading aloud") << 100 << false << true;
}

void TestConfigureAccessibilityPage::sizeStaysWhileEditing()
{
    QFETCH(int, zoom);
    QFETCH(bool, highContrast);
    QFETCH(bool, readAloud);

    PageFixture f;
    QVERIFY(f.complete());
    // As the settings host holds the page: in a window that takes the size the page asks for.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(f.page->widget());
    f.page->load();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Taken while the defaults are shown and before any edit; the last comparison of the test
    // returns to this value.
    const QSize wanted = window.sizeHint();
    const QSize before = window.size();
    // Checks the starting point: if the window had not been given the size it asked for, the
    // comparisons below would mean little.
    QVERIFY(before.width() >= wanted.width() && before.height() >= wanted.height());

    f.zoom->setValue(zoom);
    f.highContrast->setChecked(highContrast);
    f.readAloud->setChecked(readAloud);
    // Layout changes are posted, not carried out at once. The requests are delivered first, then
    // the events that follow from them, so that the sizes below are final.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    QCOMPARE(window.size(), before);
    // Holds exactly when the minimum is no larger than the window in either direction. A minimum
    // of 420 by 300 against a window of 400 by 350 expands to 420 by 350 and fails.
    QCOMPARE(window.minimumSizeHint().expandedTo(before), before);

    // Back to the defaults, the page asks for what it asked for at first: no gap is left.
    f.page->defaults();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    QCOMPARE(window.size(), before);
    // The window would not shrink by itself, so the size alone cannot show leftover space; the
    // size hint can.
    QCOMPARE(window.sizeHint(), wanted);
}

// A default QSize is invalid and means that the window keeps the size the page asked for.
void TestConfigureAccessibilityPage::previewShowsThreeLines_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QSize>("windowSize");
    QTest::newRow("100 %, as the page asks") << 100 << QSize();
    QTest::newRow("150 %, as the page asks") << 150 << QSize();
    QTest::newRow("300 %, as the page asks") << 300 << QSize();
    QTest::newRow("150 %, a large window") << 150 << QSize(1200, 900);
    QTest::newRow("300 %, a large window") << 300 << QSize(1200, 900);
}

// The sample can be read at the chosen size: at least three of its lines, wrapped to the width,
// with the room a large window gives.
void TestConfigureAccessibilityPage::previewShowsThreeLines()
{
    QFETCH(int, zoom);
    QFETCH(QSize, windowSize);
    PageFixture f;
    QVERIFY(f.complete());
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(f.page->widget());
    f.page->load();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Remembered before the zoom changes, for the rows in which the window must not grow.
    const QSize asked = window.size();
    if (windowSize.isValid()) {
        window.resize(windowSize);
    }
    f.zoom->setValue(zoom);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();

    auto *preview = f.page->widget()->findChild<QLabel *>(QStringLiteral("previewlabel"));
    QVERIFY(preview);
    // Without wrapping, a tall label could still hold just one long line that is cut off at the
    // side.
    QVERIFY(preview->wordWrap());
    // Text inside a scroll area could have the required height and still be out of sight, so the
    // page must not contain one.
    QVERIFY(!f.page->widget()->findChild<QAbstractScrollArea *>());
    QFont font = preview->font();
    // The expected font is worked out from the page's own font and not taken from the preview's
    // style: 10 points at 150 % give 15. It is rounded because setPointSize() takes whole points.
    font.setPointSize(qRound(f.page->widget()->font().pointSizeF() * zoom / 100.0));
    const int threeLines = 3 * QFontMetrics(font).lineSpacing();
    // contentsRect() leaves out frame and margins, so only the room for the text counts.
    QVERIFY2(preview->contentsRect().height() >= threeLines,
             qPrintable(QStringLiteral("%1 < %2").arg(preview->contentsRect().height()).arg(threeLines)));
    // For a window of 1200 by 900 the preview must be more than 300 high and more than 600 wide.
    if (windowSize.isValid()) {
        // The preview takes most of the height the window gained.
        QVERIFY2(preview->height() > windowSize.height() / 3, qPrintable(QString::number(preview->height())));
        QVERIFY(preview->width() > windowSize.width() / 2);
    } else {
        // The larger sample has to fit into the room reserved from the start, so the window is as
        // it was.
        QCOMPARE(window.size(), asked);
    }
}

// The ampersands mark the keyboard shortcuts and are part of the text() of a check box, so a
// changed shortcut fails the comparison too.
void TestConfigureAccessibilityPage::textsInTheUsersLanguage_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QStringList>("titles"); // the two groups, then the two check boxes
    QTest::addColumn<QString>("sample");
    QTest::newRow("German") << QByteArray("de")
                            << QStringList{QStringLiteral("Vorlesen"), QStringLiteral("Nachrichtenansicht"),
                                           QStringLiteral("&Nachrichten beim Öffnen vorlesen"),
                                           QStringLiteral(
                                               "&Kontrastreiche Farben für zitierten Text verwenden")}
                            << QStringLiteral("Freitag passt mir, bis dann.");
    QTest::newRow("English") << QByteArray()
                             << QStringList{QStringLiteral("Reading Aloud"), QStringLiteral("Message View"),
                                            QStringLiteral("&Read messages aloud when they are opened"),
                                            QStringLiteral("Use &high-contrast colours for quoted text")}
                             << QStringLiteral("Friday suits me, see you then.");
}

void TestConfigureAccessibilityPage::textsInTheUsersLanguage()
{
    QFETCH(QByteArray, language);
    QFETCH(QStringList, titles);
    QFETCH(QString, sample);
    // gettext takes its list of languages from LANGUAGE, so it has to be set before the fixture
    // builds the page and its labels.
    ScopedEnvironmentVariable languageList("LANGUAGE", language.isEmpty() ? QByteArray() : language);
    PageFixture f;
    // The labels have their text by now, so the variable is put back before a check can end the
    // test early.
    languageList.restore();
    QVERIFY(f.complete());
    QStringList shown;
    const QList<QGroupBox *> groups = f.page->widget()->findChildren<QGroupBox *>();
    for (const QGroupBox *group : groups) {
        shown << group->title();
    }
    // Appended after the group titles, which is the order the titles column uses.
    shown << f.readAloud->text() << f.highContrast->text();
    QCOMPARE(shown, titles);
    const auto *preview = f.page->widget()->findChild<QLabel *>(QStringLiteral("previewlabel"));
    QVERIFY(preview);
    // The sample is one sentence of the preview, so the rest of its text may change without
    // touching this test.
    QVERIFY2(preview->text().contains(sample), qPrintable(preview->text()));
}

// Creates the application object that widgets need and runs the tests. The moc file is included
// below because the class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(TestConfigureAccessibilityPage)
#include "tst_configureaccessibilitypage.moc"
