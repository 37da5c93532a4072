/*
 * Opens real modal question boxes through VMessageBox, answers them from a callback and compares
 * both the returned code and the look of the box with what is expected. A question returns only
 * once its box is answered, so the ModalDialogAnswerer has to be given its action before the
 * question is asked. While the box is open, the callback copies what it shows into a SeenBox, and
 * the comparisons run on that copy after the call has returned. Remembered answers outlive a
 * single call, which is why the test setup insists on the launcher's folders.
 */
#include "framework/vmessagebox.h"
#include "framework/vstandardguiitem.h"
#include "tests/support/modaldialoganswerer.h"
#include "tests/support/scopedenvironment.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace {
// Object names the buttons are found by. Looking them up by label would break in the German test,
// where the labels change.
const QString Primary = QStringLiteral("primaryactionbutton");
const QString Secondary = QStringLiteral("secondaryactionbutton");

VGuiItem unsnoozeItem()
{
    return VGuiItem(QStringLiteral("&Unsnooze"), QStringLiteral("edit-delete"),
                    QStringLiteral("Unsnooze them"), QStringLiteral("Takes the messages out of the list"));
}

// Copy of what an open box shows, so that later comparisons need no pointer to the dialog. The
// initial values differ from what answeredThroughTheBox() expects: if the callback never ran, the
// text format would still be AutoText and modal would still be false, and the test would fail.
struct SeenBox
{
    QString primaryText, primaryToolTip, primaryWhatsThis, secondaryText, secondaryToolTip;
    Qt::TextFormat textFormat = Qt::AutoText;
    QString defaultButton;
    bool modal = false;
    bool hasCheckBox = false;
};

// Reads the box while it is open. A dialog that is no QMessageBox yields the initial values, and a
// missing button leaves its texts empty, so either shows up as a failed comparison instead of a
// crash.
SeenBox inspect(QWidget *dialog)
{
    SeenBox seen;
    auto *box = qobject_cast<QMessageBox *>(dialog);
    if (!box) {
        return seen;
    }
    if (auto *b = box->findChild<QPushButton *>(Primary)) {
        seen.primaryText = b->text();
        seen.primaryToolTip = b->toolTip();
        seen.primaryWhatsThis = b->whatsThis();
    }
    if (auto *b = box->findChild<QPushButton *>(Secondary)) {
        seen.secondaryText = b->text();
        seen.secondaryToolTip = b->toolTip();
    }
    seen.textFormat = box->textFormat();
    // A box may have no default button; that is recorded as an empty name, which matches neither
    // Primary nor Secondary.
    seen.defaultButton = box->defaultButton() ? box->defaultButton()->objectName() : QString();
    seen.modal = box->isModal();
    // Records only that the check box exists, not whether it is ticked.
    seen.hasCheckBox = box->findChild<QCheckBox *>(QStringLiteral("dontaskagaincheckbox")) != nullptr;
    return seen;
}
} // namespace

class TestVMessageBox : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void answeredThroughTheBox_data();
    void answeredThroughTheBox();
    void dangerousDefaultsToSecondary();
    void dontAskAgainRemembersTheAnswer();
    void destroyedParentGivesCancel();
    void germanTexts_data();
    void germanTexts();
};

void TestVMessageBox::initTestCase()
{
    // The remembered answers live in the configuration folder: only the launcher's fresh one.
    QVERIFY2(qEnvironmentVariableIsSet("LULL_TEST_TMPDIR"), "run through the test launcher");
    QCoreApplication::setApplicationName(QStringLiteral("tst_vmessagebox"));
}

// Escape and closing the window count as the secondary button, not as Cancel. Cancel is what
// destroyedParentGivesCancel() expects, so a caller can tell the two apart.
void TestVMessageBox::answeredThroughTheBox_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");

    QTest::newRow("primary button") << "primary" << int(VMessageBox::PrimaryAction);
    QTest::newRow("secondary button") << "secondary" << int(VMessageBox::SecondaryAction);
    QTest::newRow("escape key") << "escape" << int(VMessageBox::SecondaryAction);
    QTest::newRow("window closed") << "close" << int(VMessageBox::SecondaryAction);
}

void TestVMessageBox::answeredThroughTheBox()
{
    QFETCH(QString, how);
    QFETCH(int, expected);
    // Pins the number itself. The rows below take their values from the enum, so they would still
    // pass if it were renumbered.
    QCOMPARE(int(VMessageBox::PrimaryAction), 3);

    QWidget parent;
    parent.show();
    SeenBox seen;
    ModalDialogAnswerer answerer;
    // Runs while questionTwoActions() below is still waiting, so capturing the locals by reference
    // is sound. The box is inspected first, because each branch then answers it.
    answerer.act([&](QWidget *dialog) {
        seen = inspect(dialog);
        if (how == QLatin1String("primary") || how == QLatin1String("secondary")) {
            if (auto *button = dialog->findChild<QAbstractButton *>(
                    how == QLatin1String("primary") ? Primary : Secondary)) {
                button->click();
                return;
            }
            dialog->close(); // no such button: the comparison below fails
        } else if (how == QLatin1String("escape")) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            dialog->close();
        }
    });

    // The line break and the tags must come through unchanged: lastText() is compared with this
    // same string, and the plain text format keeps the tags from being rendered.
    const QString text =
        QStringLiteral("Do you want to unsnooze the 2 selected messages?\n<b>They</b> come back.");
    const VMessageBox::ButtonCode answer = VMessageBox::questionTwoActions(
        &parent, text, QStringLiteral("Unsnooze Messages"), unsnoozeItem(), VStandardGuiItem::cancel());

    QCOMPARE(int(answer), expected);
    QCOMPARE(answerer.answered(), 1);
    QCOMPARE(answerer.lastWindowTitle(), QStringLiteral("Unsnooze Messages"));
    QCOMPARE(answerer.lastText(), text);
    QCOMPARE(seen.textFormat, Qt::PlainText);
    QVERIFY(seen.modal);
    QCOMPARE(seen.primaryText, QStringLiteral("&Unsnooze"));
    QCOMPARE(seen.primaryToolTip, QStringLiteral("Unsnooze them"));
    QCOMPARE(seen.primaryWhatsThis, QStringLiteral("Takes the messages out of the list"));
    QCOMPARE(seen.secondaryText, VStandardGuiItem::cancel().text());
    // The comparison above would hold for any label cancel() returns; this one fixes the English
    // text and its accelerator.
    QCOMPARE(seen.secondaryText, QStringLiteral("&Cancel"));
    QCOMPARE(seen.secondaryToolTip, VStandardGuiItem::cancel().toolTip());
    QCOMPARE(seen.defaultButton, Primary);
    QVERIFY(!seen.hasCheckBox);
    // plainText() is the label without the accelerator mark: "&Cancel" becomes "Cancel".
    QCOMPARE(VStandardGuiItem::cancel().plainText(), QStringLiteral("Cancel"));
}

// With the Dangerous option the default moves from the primary to the secondary button, so a hasty
// Enter does not carry out the action. The test checks both the default button's name and the
// answer Enter really gives.
void TestVMessageBox::dangerousDefaultsToSecondary()
{
    SeenBox seen;
    ModalDialogAnswerer answerer;
    answerer.act([&](QWidget *dialog) {
        seen = inspect(dialog);
        // Enter takes the default button.
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    // No parent and an empty title are accepted too. The empty string before the option is the
    // place of the "don't ask again" key, so this question offers nothing to remember.
    const auto answer =
        VMessageBox::questionTwoActions(nullptr, QStringLiteral("Delete?"), QString(), unsnoozeItem(),
                                        VStandardGuiItem::cancel(), QString(), VMessageBox::Dangerous);
    QCOMPARE(answerer.answered(), 1);
    QCOMPARE(seen.defaultButton, Secondary);
    QCOMPARE(answer, VMessageBox::SecondaryAction);
    QVERIFY(!answerer.lastWindowTitle().isEmpty()); // a title of its own when none is given
}

void TestVMessageBox::dontAskAgainRemembersTheAnswer()
{
    const QString key = QStringLiteral("unsnoozeWithoutAsking");
    // Each call uses the same key, so what one question stores decides whether the next one
    // appears.
    const auto ask = [&] {
        return VMessageBox::questionTwoActions(nullptr, QStringLiteral("Unsnooze?"),
                                               QStringLiteral("Unsnooze"), unsnoozeItem(),
                                               VStandardGuiItem::cancel(), key);
    };

    // Answered without ticking the box: asked again next time.
    ModalDialogAnswerer answerer;
    SeenBox seen;
    answerer.act([&](QWidget *dialog) {
        seen = inspect(dialog);
        dialog->findChild<QAbstractButton *>(Primary)->click();
    });
    // Giving a key is what adds the check box; answeredThroughTheBox() passes none and expects no
    // check box.
    QCOMPARE(ask(), VMessageBox::PrimaryAction);
    QVERIFY(seen.hasCheckBox);

    // The tick has to come before the click, since the click ends the question. The answer is
    // deliberately the other button than before, so the remembered value cannot be mistaken for
    // the first one.
    answerer.act([&](QWidget *dialog) {
        dialog->findChild<QCheckBox *>(QStringLiteral("dontaskagaincheckbox"))->setChecked(true);
        dialog->findChild<QAbstractButton *>(Secondary)->click();
    });
    QCOMPARE(ask(), VMessageBox::SecondaryAction);
    QCOMPARE(answerer.answered(), 2);

    // Remembered: no box comes up at all.
    answerer.clickButton(Primary);
    // The answerer would click Primary if a box appeared. Getting SecondaryAction, with the count
    // still at 2, shows that the stored answer was used.
    QCOMPARE(ask(), VMessageBox::SecondaryAction);
    answerer.cancel();
    QCOMPARE(answerer.answered(), 2);
    // Starts with a value that is not expected, so the comparison below proves that the call wrote
    // the stored answer into it.
    VMessageBox::ButtonCode remembered = VMessageBox::Cancel;
    QVERIFY(!VMessageBox::shouldBeShownTwoActions(key, remembered));
    QCOMPARE(remembered, VMessageBox::SecondaryAction);

    // Drops the stored answers, so the same key brings up a box again: the count goes from 2 to 3
    // and Primary is clicked this time.
    VMessageBox::enableAllMessages();
    answerer.clickButton(Primary);
    QCOMPARE(ask(), VMessageBox::PrimaryAction);
    QCOMPARE(answerer.answered(), 3);
}

// The parent is deleted while the question is open, and the call must still return. It lives on
// the heap because the callback deletes it, and nothing may touch the pointer afterwards.
void TestVMessageBox::destroyedParentGivesCancel()
{
    auto *parent = new QWidget;
    parent->show();
    ModalDialogAnswerer answerer;
    answerer.act([&](QWidget *) { delete parent; });
    const auto answer = VMessageBox::questionTwoActions(parent, QStringLiteral("Still there?"), QString(),
                                                        unsnoozeItem(), VStandardGuiItem::cancel());
    QCOMPARE(answerer.answered(), 1);
    QCOMPARE(answer, VMessageBox::Cancel);
}

// The first column is evaluated here, before germanTexts() sets the language, so it holds the
// English text that serves as key in the map there.
void TestVMessageBox::germanTexts_data()
{
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("german");
    QTest::newRow("cancel") << VStandardGuiItem::cancel().text() << "&Abbrechen";
    QTest::newRow("cancel's tooltip") << VStandardGuiItem::cancel().toolTip() << "Vorgang abbrechen";
    QTest::newRow("yes") << VStandardGuiItem::yes().text() << "&Ja";
    QTest::newRow("no") << VStandardGuiItem::no().text() << "&Nein";
    QTest::newRow("close") << VStandardGuiItem::close().text() << "&Schließen";
    QTest::newRow("ok") << VStandardGuiItem::ok().text() << "&OK";
}

// Beside a German question the framework's own buttons are German too.
void TestVMessageBox::germanTexts()
{
    QFETCH(QString, english);
    QFETCH(QString, german);
    // Both variables must be set before the map below is built, since its values are fetched at
    // that moment.
    const ScopedEnvironmentVariable language("LANGUAGE", "de");
    const ScopedEnvironmentVariable locale("LANG", "de_DE.UTF-8");
    // Leads from the English text to what the same item returns now. For the row "no" the key is
    // "&No" and the value has to be "&Nein".
    const QMap<QString, QString> items{
        {QStringLiteral("&Cancel"), VStandardGuiItem::cancel().text()},
        {QStringLiteral("Cancel operation"), VStandardGuiItem::cancel().toolTip()},
        {QStringLiteral("&Yes"), VStandardGuiItem::yes().text()},
        {QStringLiteral("&No"), VStandardGuiItem::no().text()},
        {QStringLiteral("&Close"), VStandardGuiItem::close().text()},
        {QStringLiteral("&OK"), VStandardGuiItem::ok().text()},
    };
    // value() gives an empty string for an unknown key; checking first makes the failure name the
    // English text that is missing.
    QVERIFY2(items.contains(english), qPrintable(english));
    QCOMPARE(items.value(english), german);

    SeenBox seen;
    ModalDialogAnswerer answerer;
    // SeenBox has no field for a window title, so defaultButton carries it here. Only these two
    // fields are filled in this test.
    answerer.act([&seen](QWidget *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        if (box) {
            seen.secondaryText = box->findChild<QPushButton *>(Secondary)->text();
            seen.defaultButton = box->windowTitle();
            box->reject();
        }
    });
    // The title is left empty so that the box uses its own, which has to be translated as well:
    // "Frage".
    VMessageBox::questionTwoActions(nullptr, QStringLiteral("Nachrichten zurückholen?"), QString(),
                                    unsnoozeItem(), VStandardGuiItem::cancel());
    QCOMPARE(seen.secondaryText, QStringLiteral("&Abbrechen"));
    QCOMPARE(seen.defaultButton, QStringLiteral("Frage"));
}

// The boxes are widgets, so this main creates a full QApplication.
QTEST_MAIN(TestVMessageBox)
#include "tst_vmessagebox.moc"
