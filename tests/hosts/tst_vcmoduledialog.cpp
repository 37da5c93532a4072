/*
 * Tests the dialog around a settings module: its buttons, when it saves, how it reports a failed
 * save, keyboard handling and translated texts. For the dialog's own rules a FakeModule is handed
 * to setModule(), which loads it and takes it over; its counters then show which calls a click
 * caused, and its needs-save state drives Apply and OK. Two further tests load the real
 * accessibility module through its factory, one to check the file it writes, the other the message
 * when it cannot write. The failure warning is modal, so a timer that closes it must be queued
 * before the click.
 */
#include "framework/vlanguages.h"
#include "framework/vpluginfactory.h"
#include "hosts/vcmoduledialog.h"
#include "hosts/vcmodulelist.h"
#include "tests/support/scopedenvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

namespace {
// Counts the calls the dialog makes and can be told to fail its save. It holds no settings, so a
// change is simulated by calling setNeedsSave(true).
class FakeModule : public VCModule
{
    Q_OBJECT
public:
    // Created without a parent: setModule() takes the module over, so the tests never delete it
    // themselves.
    explicit FakeModule(const VPluginMetaData &data)
        : VCModule(nullptr, data)
    {
        auto *layout = new QVBoxLayout(widget());
        layout->addWidget(new QLabel(QStringLiteral("fake page"), widget()));
    }
    void load() override
    {
        ++loads;
        VCModule::load();
    }
    void save() override
    {
        ++saves;
        // Success goes through the base class, after which nothing counts as unsaved. A failure
        // leaves that call out, so the changes stay pending. A reason is recorded only if one was
        // given, which allows a failure with and without an explanation.
        if (!failSave) {
            VCModule::save();
        } else if (!failReason.isEmpty()) {
            setSaveErrorString(failReason);
        }
    }
    void defaults() override
    {
        ++defaultsCalls;
        // Defaults are only a change on the page and still have to be saved, so Apply must become
        // available.
        setNeedsSave(true);
    }
    int loads = 0;
    int saves = 0;
    int defaultsCalls = 0;
    bool failSave = false;
    // Used only while failSave is set; empty means a failure without a reason.
    QString failReason;
    void failWith(const QString &reason)
    {
        failSave = true;
        failReason = reason;
    }
};

// A page with controls of its own, as a real settings page has.
class ControlsModule : public FakeModule
{
    Q_OBJECT
public:
    // Qt's default tab order follows the order in which widgets are created, so first has to be
    // made before second; tabOrder() depends on it.
    explicit ControlsModule(const VPluginMetaData &data)
        : FakeModule(data)
    {
        first = new QCheckBox(QStringLiteral("first"), widget());
        // The object names appear in the failure message of tabOrder().
        first->setObjectName(QStringLiteral("first"));
        second = new QSpinBox(widget());
        second->setObjectName(QStringLiteral("second"));
        // The base class constructor has already installed the layout with the label, so the
        // controls go below it.
        widget()->layout()->addWidget(first);
        widget()->layout()->addWidget(second);
    }
    QCheckBox *first;
    QSpinBox *second;
};

// Carries a plain and a French name, which lets showsModule() tell which of them became the title.
// The path is mere text here: FakeModule is constructed directly and no library is loaded from it.
VPluginMetaData fakeMetaData()
{
    return VPluginMetaData(QJsonObject{{QStringLiteral("VPlugin"),
                                        QJsonObject{{QStringLiteral("Name"), QStringLiteral("Fake")},
                                                    {QStringLiteral("Name[fr]"), QStringLiteral("Factice")},
                                                    {QStringLiteral("Icon"), QStringLiteral("configure")}}}},
                           QStringLiteral("/plugins/vcm/vcm_fake.so"));
}

// Null when the dialog has no such button; showsModule() checks that the four used in these tests
// exist.
QPushButton *button(VCModuleDialog &dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.buttonBox()->button(which);
}
} // namespace

class TestVCModuleDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsModule();
    void applyFollowsNeedsSave();
    void okSavesAndCloses();
    void okWithoutChangesDoesNotSave();
    void cancelDoesNotSave();
    void failedSaveKeepsDialogOpen();
    void failedSaveSaysWhy();
    void enterRightAfterOpeningIsOk();
    void tabOrder();
    void opensAccessibilityModule();
    void accessibilitySaveFailureInGerman();
    void buttonsInTheUsersLanguage_data();
    void buttonsInTheUsersLanguage();
};

void TestVCModuleDialog::showsModule()
{
    // French applies while setModule() picks the name for the title. It is taken back before the
    // checks, and the title has to stay as it was set.
    ScopedEnvironmentVariable language("LANGUAGE", "fr");
    VCModuleDialog dialog;
    auto *module = new FakeModule(fakeMetaData());
    QPointer<QWidget> page = module->widget();
    dialog.setModule(module);
    language.restore();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Factice"));
    QCOMPARE(module->loads, 1);
    // Ownership has passed to the dialog, which deletes the module as its child; the page has
    // moved into the dialog as well.
    QCOMPARE(module->parent(), &dialog);
    QCOMPARE(page->parentWidget(), &dialog);
    for (auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Apply, QDialogButtonBox::RestoreDefaults,
                       QDialogButtonBox::Cancel}) {
        QVERIFY(button(dialog, which));
    }
    // Nothing has changed yet, so there is nothing to apply, whereas the defaults can be restored
    // from the start.
    QVERIFY(!button(dialog, QDialogButtonBox::Apply)->isEnabled());
    QVERIFY(button(dialog, QDialogButtonBox::RestoreDefaults)->isEnabled());
    // The page sits above the buttons.
    auto *layout = qobject_cast<QVBoxLayout *>(dialog.layout());
    QCOMPARE(layout->indexOf(page), 0);
}

// Follows the button through a full round: on after a change, off after saving, on again after the
// defaults were restored.
void TestVCModuleDialog::applyFollowsNeedsSave()
{
    VCModuleDialog dialog;
    auto *module = new FakeModule(fakeMetaData());
    dialog.setModule(module);
    dialog.show();
    QPushButton *apply = button(dialog, QDialogButtonBox::Apply);

    module->setNeedsSave(true);
    QVERIFY(apply->isEnabled());
    QTest::mouseClick(apply, Qt::LeftButton);
    QCOMPARE(module->saves, 1);
    QVERIFY(!apply->isEnabled());
    // Apply saves and leaves the dialog open, unlike OK.
    QVERIFY(dialog.isVisible());

    QTest::mouseClick(button(dialog, QDialogButtonBox::RestoreDefaults), Qt::LeftButton);
    QCOMPARE(module->defaultsCalls, 1);
    // Restoring the defaults must not save by itself; the count is still the one from Apply.
    QCOMPARE(module->saves, 1);
    QVERIFY(apply->isEnabled());
}

void TestVCModuleDialog::okSavesAndCloses()
{
    VCModuleDialog dialog;
    auto *module = new FakeModule(fakeMetaData());
    dialog.setModule(module);
    dialog.show();
    module->setNeedsSave(true);
    // The spy has to be in place before the click, since finished() is emitted while the click is
    // handled.
    QSignalSpy finished(&dialog, &QDialog::finished);
    QTest::mouseClick(button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(module->saves, 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
}

// An unchanged page is accepted without a call to save(), so opening a page and pressing OK writes
// nothing.
void TestVCModuleDialog::okWithoutChangesDoesNotSave()
{
    VCModuleDialog dialog;
    auto *module = new FakeModule(fakeMetaData());
    dialog.setModule(module);
    dialog.show();
    QTest::mouseClick(button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(module->saves, 0);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestVCModuleDialog::cancelDoesNotSave()
{
    VCModuleDialog dialog;
    auto *module = new FakeModule(fakeMetaData());
    dialog.setModule(module);
    dialog.show();
    // The pending change matters: without it the count would be 0 even if Cancel treated changes
    // the way OK does.
    module->setNeedsSave(true);
    QTest::mouseClick(button(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
    QCOMPARE(module->saves, 0);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
}

void TestVCModuleDialog::failedSaveKeepsDialogOpen()
{
    VCModuleDialog dialog;
    auto *module = new FakeModule(fakeMetaData());
    module->failSave = true;
    dialog.setModule(module);
    dialog.show();
    module->setNeedsSave(true);

    // The warning is modal: note its text and close it once it is up.
    QString warning;
    // The click below does not return while the warning runs its own event loop, so the timer is
    // queued first and fires inside that loop. Closing the box there lets the click finish. If no
    // box is active, warning stays empty and the comparison fails.
    QTimer::singleShot(0, this, [&warning] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box) {
            warning = box->text();
            box->accept();
        }
    });
    QTest::mouseClick(button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(module->saves, 1);
    QCOMPARE(warning, QStringLiteral("The settings could not be saved."));
    // OK closes only after a successful save; otherwise the user's changes would be lost with the
    // dialog.
    QVERIFY(dialog.isVisible());
    // The changes are still unsaved, so another attempt must be possible.
    QVERIFY(button(dialog, QDialogButtonBox::Apply)->isEnabled());
}

// The general sentence stays the box's main text, and the module's own reason goes into the
// informative text below it.
void TestVCModuleDialog::failedSaveSaysWhy()
{
    VCModuleDialog dialog;
    auto *module = new FakeModule(fakeMetaData());
    module->failWith(QStringLiteral("Cannot write /home/ann/.config/missivorc: Permission denied"));
    dialog.setModule(module);
    dialog.show();
    module->setNeedsSave(true);
    QString warning;
    QString reason;
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box) {
            warning = box->text();
            reason = box->informativeText();
            box->accept();
        }
    });
    QTest::mouseClick(button(dialog, QDialogButtonBox::Apply), Qt::LeftButton);
    QCOMPARE(warning, QStringLiteral("The settings could not be saved."));
    QCOMPARE(reason, module->failReason);
    // Saved after all, the reason is gone with the changes.
    module->failSave = false;
    // failReason is still set, but with failSave off the save goes through the base class, and the
    // reason from the first attempt must be gone. No timer is queued, as no warning is expected.
    QTest::mouseClick(button(dialog, QDialogButtonBox::Apply), Qt::LeftButton);
    QVERIFY(module->saveErrorString().isEmpty());
}

// Enter at once keeps the settings: OK is the default, the page's first control has the focus.
void TestVCModuleDialog::enterRightAfterOpeningIsOk()
{
    VCModuleDialog dialog;
    auto *module = new ControlsModule(fakeMetaData());
    dialog.setModule(module);
    dialog.show();
    // Before the window is active there may be no focus widget at all, and the checks below would
    // be meaningless.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QApplication::focusWidget(), module->first);
    QVERIFY(button(dialog, QDialogButtonBox::Ok)->isDefault());
    // As the default button, Restore Defaults would answer Enter and replace the user's values on
    // the page.
    QVERIFY(!button(dialog, QDialogButtonBox::RestoreDefaults)->isDefault());
    QSignalSpy finished(&dialog, &QDialog::finished);
    // The key goes to the check box, which does not use it, and passes up to the dialog, which
    // then presses its default button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    QCOMPARE(module->defaultsCalls, 0);
}

void TestVCModuleDialog::tabOrder()
{
    VCModuleDialog dialog;
    auto *module = new ControlsModule(fakeMetaData());
    dialog.setModule(module);
    // Apply takes part once there is something to apply.
    module->setNeedsSave(true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // The page's controls come first, then the buttons. The list ends with the widget it began
    // with, so the seven entries take six Tab presses and also show that the order closes into a
    // ring.
    const QList<QWidget *> expected{module->first,
                                    module->second,
                                    button(dialog, QDialogButtonBox::RestoreDefaults),
                                    button(dialog, QDialogButtonBox::Ok),
                                    button(dialog, QDialogButtonBox::Cancel),
                                    button(dialog, QDialogButtonBox::Apply),
                                    module->first};
    // The first entry is where the focus lands on opening, before a key is pressed.
    QList<QWidget *> visited{QApplication::focusWidget()};
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget();
    }
    QStringList names;
    // For the failure message only: an entry reads like "first/QCheckBox", or "none" where nothing
    // had the focus.
    for (QWidget *w : std::as_const(visited)) {
        names << (w ? w->objectName() + QLatin1Char('/') + QString::fromLatin1(w->metaObject()->className())
                    : QStringLiteral("none"));
    }
    QVERIFY2(visited == expected, qPrintable(names.join(QLatin1String(" -> "))));
}

void TestVCModuleDialog::opensAccessibilityModule()
{
    // The way vcmshell opens a module: find it, load its factory, create, show.
    const VPluginMetaData data =
        VCModuleList::findModule(QStringLiteral("vcm_missivo_ease"), VCModuleList::findModules());
    QVERIFY(data.isValid());
    QString error;
    VPluginFactory *factory = VPluginFactory::loadFactory(data, &error);
    QVERIFY2(factory, qPrintable(error));

    VCModuleDialog dialog;
    VCModule *module = factory->create<VCModule>(&dialog, &dialog);
    QVERIFY(module);
    dialog.setModule(module);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Accessibility"));
    QCOMPARE(module->metaData(), data);

    auto *readAloud = dialog.findChild<QCheckBox *>(QStringLiteral("readaloudcheckbox"));
    QVERIFY(readAloud);
    QVERIFY(readAloud->isVisible());
    QPushButton *apply = button(dialog, QDialogButtonBox::Apply);
    QVERIFY(!apply->isEnabled());
    // Clicks near the left edge: a check box reacts only on its indicator and text, and the middle
    // of a wide one may lie beyond both.
    QTest::mouseClick(readAloud, Qt::LeftButton, {}, QPoint(5, readAloud->height() / 2));
    QVERIFY(readAloud->isChecked());
    QVERIFY(apply->isEnabled());
    QTest::mouseClick(apply, Qt::LeftButton);
    // Apply goes off only when the save succeeded, so the file can be read from here on.
    QVERIFY(!apply->isEnabled());

    QFile file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/missivorc"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Reads the raw file, which shows what reached the disk and not what a configuration object
    // holds in memory.
    const QByteArray contents = file.readAll();
    QVERIFY2(contents.contains("[Accessibility]"), contents.constData());
    QVERIFY2(contents.contains("ReadMessagesAloud=true"), contents.constData());
}

// A German user whose settings cannot be written is told so in German, with the file and the reason.
void TestVCModuleDialog::accessibilitySaveFailureInGerman()
{
    // Both variables are needed: LANGUAGE names the language, but it has no effect while the
    // locale is C, so LANG must name a real one.
    const ScopedEnvironmentVariable language("LANGUAGE", "de");
    const ScopedEnvironmentVariable locale("LANG", "de_DE.UTF-8");
    const VPluginMetaData data =
        VCModuleList::findModule(QStringLiteral("vcm_missivo_ease"), VCModuleList::findModules());
    QString error;
    VPluginFactory *factory = VPluginFactory::loadFactory(data, &error);
    QVERIFY2(factory, qPrintable(error));
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/missivorc");
    // Where the lock file belongs there is a folder: no write can take the lock.
    QFile::remove(file + QStringLiteral(".lock"));
    // The file of that name is removed first, because mkpath() fails where a plain file is in the
    // way; an existing folder is fine.
    QVERIFY(QDir().mkpath(file + QStringLiteral(".lock")));

    VCModuleDialog dialog;
    VCModule *module = factory->create<VCModule>(&dialog, &dialog);
    QVERIFY(module);
    dialog.setModule(module);
    dialog.show();
    auto *readAloud = dialog.findChild<QCheckBox *>(QStringLiteral("readaloudcheckbox"));
    // Makes the page differ from what is stored, so that Apply is enabled and the click leads to a
    // save.
    readAloud->toggle();
    QString warning;
    QString reason;
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box) {
            warning = box->text();
            reason = box->informativeText();
            box->accept();
        }
    });
    QTest::mouseClick(button(dialog, QDialogButtonBox::Apply), Qt::LeftButton);
    // Removed before the checks, because a failing check leaves the function at once and the
    // folder would then block later writes to this file.
    QDir(file + QStringLiteral(".lock")).removeRecursively();
    QCOMPARE(warning, QStringLiteral("Die Einstellungen konnten nicht gespeichert werden."));
    QVERIFY2(reason.startsWith(file + QStringLiteral(" kann nicht geschrieben werden: ")),
             qPrintable(reason));
    // The German words between the file name and the reason are 32 characters long, spaces
    // included, so a longer text proves that a reason follows. Its wording is left open.
    QVERIFY2(reason.size() > file.size() + 32, qPrintable(reason));
    QVERIFY(button(dialog, QDialogButtonBox::Apply)->isEnabled());
}

void TestVCModuleDialog::buttonsInTheUsersLanguage_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QByteArray>("lang");
    // What installQtTranslations() must return: the language whose catalogue it installed, or an
    // empty string when it installed none.
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QStringList>("texts"); // OK, Apply, Restore Defaults, Cancel

    const QStringList german{QStringLiteral("OK"), QStringLiteral("Anwenden"),
                             QStringLiteral("Voreinstellungen"), QStringLiteral("Abbrechen")};
    const QStringList english{QStringLiteral("OK"), QStringLiteral("Apply"),
                              QStringLiteral("Restore Defaults"), QStringLiteral("Cancel")};
    QTest::newRow("LANGUAGE=de") << QByteArray("de") << QByteArray("C.UTF-8") << "de" << german;
    // With LANGUAGE empty, LANG decides, and the Austrian locale is served by the general German
    // catalogue.
    QTest::newRow("LANG=de_AT.UTF-8") << QByteArray() << QByteArray("de_AT.UTF-8") << "de" << german;
    // The C locale switches LANGUAGE off, so the texts stay English although German is asked for.
    QTest::newRow("LANG=C, LANGUAGE=de") << QByteArray("de") << QByteArray("C") << "" << english;
    // Qt has no Serbian catalogue; German comes next on the list.
    QTest::newRow("sr@latin, then de")
        << QByteArray("sr@latin:de") << QByteArray("C.UTF-8") << "de" << german;
    // Qt's own texts are English already, so the search ends at the first entry with nothing
    // installed, and the German one after it is not reached.
    QTest::newRow("English first") << QByteArray("en:de") << QByteArray("C.UTF-8") << "" << english;
}

void TestVCModuleDialog::buttonsInTheUsersLanguage()
{
    QFETCH(QByteArray, language);
    QFETCH(QByteArray, lang);
    QFETCH(QString, installed);
    QFETCH(QStringList, texts);
    // The German rows cannot pass without this catalogue; the check does not look at the row, so
    // the English ones are skipped along with them.
    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                           QStringLiteral("/qtbase_de.qm"))) {
        QSKIP("Qt's catalogues are not installed (qt6-translations-l10n)");
    }
    {
        // The variables are set for this block only. The dialog in the next block is built without
        // them, so its texts come from the installed translators.
        const ScopedEnvironmentVariable languageList("LANGUAGE", language);
        const ScopedEnvironmentVariable locale("LANG", lang);
        QCOMPARE(VLanguages::installQtTranslations(), installed);
    }
    {
        VCModuleDialog dialog;
        dialog.setModule(new FakeModule(fakeMetaData()));
        QStringList shown;
        for (auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Apply, QDialogButtonBox::RestoreDefaults,
                           QDialogButtonBox::Cancel}) {
            // Collected now but compared only after the translators are gone: a failing comparison
            // returns at once and would leave German texts to the tests that follow.
            shown << button(dialog, which)->text();
        }
        // Later tests get Qt's own English texts again.
        const QList<QTranslator *> translators =
            qApp->findChildren<QTranslator *>(Qt::FindDirectChildrenOnly);
        // Each row needs this too, since a catalogue left over from a German row would turn the
        // next English row German.
        for (QTranslator *translator : translators) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
        QCOMPARE(shown, texts);
    }
}

QTEST_MAIN(TestVCModuleDialog)
#include "tst_vcmoduledialog.moc"
