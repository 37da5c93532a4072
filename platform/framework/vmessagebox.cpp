/*
 * Asks two-way questions in a modal QMessageBox and remembers answers on request.
 * questionTwoActions() first consults the store through shouldBeShownTwoActions() and returns a
 * remembered answer without making a box. Otherwise it runs the box, maps the clicked button to a
 * ButtonCode and, if the check box is ticked, saves that code under the caller's name. The store
 * functions share one file and one group, which enableAllMessages() deletes whole.
 */
#include "vmessagebox.h"

#include "vconfig.h"
#include "vlocalizedstring.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>

namespace {
const QString Group = QStringLiteral("Notification Messages");

// The framework's own configuration file rather than QSettings: it is created owner-only, lock file
// included, whatever the umask, and the question it remembers may name a mail.
QString storePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/messageboxesrc");
}
} // namespace

namespace VMessageBox {

// Leaves result untouched when it returns true, so callers may read it only after false.
bool shouldBeShownTwoActions(const QString &dontAskAgainName, ButtonCode &result)
{
    if (dontAskAgainName.isEmpty()) {
        return true;
    }
    const VConfig store(storePath());
    const QString answer = store.group(Group).readEntry(dontAskAgainName, QString());
    if (answer == QLatin1String("primary")) {
        result = PrimaryAction;
        return false;
    }
    if (answer == QLatin1String("secondary")) {
        result = SecondaryAction;
        return false;
    }
    // A missing entry or an unknown word leads here, so the user is asked again.
    return true;
}

void saveDontShowAgainTwoActions(const QString &dontAskAgainName, ButtonCode result)
{
    // Only the two real answers are stored; Cancel from a destroyed box must not become a
    // remembered choice.
    if (dontAskAgainName.isEmpty() || (result != PrimaryAction && result != SecondaryAction)) {
        return;
    }
    VConfig store(storePath());
    store.group(Group).writeEntry(dontAskAgainName, result == PrimaryAction ? QStringLiteral("primary")
                                                                            : QStringLiteral("secondary"));
    store.sync();
}

void enableAllMessages()
{
    VConfig store(storePath());
    store.deleteGroup(Group);
    store.sync();
}

ButtonCode questionTwoActions(QWidget *parent, const QString &text, const QString &title,
                              const VGuiItem &primaryAction, const VGuiItem &secondaryAction,
                              const QString &dontAskAgainName, Options options)
{
    ButtonCode remembered = Cancel;
    if (!shouldBeShownTwoActions(dontAskAgainName, remembered)) {
        return remembered;
    }

    // On the heap: the parent may be destroyed while the box runs its own event loop.
    QPointer<QMessageBox> box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("questiontwoactions"));
    // The box has to outlive exec(), since its buttons and check box are read afterwards; it is
    // deleted by hand at the end.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(title.isEmpty() ? vi18ndc("vframework", "@title:window", "Question").toString()
                                        : title);
    // User data such as mail subjects must not be taken for markup.
    box->setTextFormat(options & AllowLink ? Qt::RichText : Qt::PlainText);
    if (options & AllowLink) {
        // Lets links be followed by mouse and keyboard.
        box->setTextInteractionFlags(Qt::TextBrowserInteraction);
    }
    box->setText(text);
    if (options & WindowModal) {
        box->setWindowModality(Qt::WindowModal);
    }

    QPushButton *primary = box->addButton(primaryAction.text(), QMessageBox::YesRole);
    VGuiItem::assign(primary, primaryAction);
    primary->setObjectName(QStringLiteral("primaryactionbutton"));
    QPushButton *secondary = box->addButton(secondaryAction.text(), QMessageBox::NoRole);
    VGuiItem::assign(secondary, secondaryAction);
    secondary->setObjectName(QStringLiteral("secondaryactionbutton"));
    // Return picks the default button, so a dangerous action needs a deliberate choice.
    box->setDefaultButton(options & Dangerous ? secondary : primary);
    // Escape and the window's close button count as a click on this one, and the code below then
    // sees the secondary action.
    box->setEscapeButton(secondary);

    if (!dontAskAgainName.isEmpty()) {
        // Needs no parent here, as setCheckBox() hands it over to the box.
        auto *check = new QCheckBox(vi18ndc("vframework", "@option:check", "Do not ask again").toString());
        check->setObjectName(QStringLiteral("dontaskagaincheckbox"));
        box->setCheckBox(check);
    }

    box->exec();
    // The QPointer is null once the parent took the box with it. The two button pointers dangle
    // then, so this test must precede their use.
    if (!box) {
        return Cancel;
    }
    ButtonCode answer = Cancel;
    if (box->clickedButton() == primary) {
        answer = PrimaryAction;
    } else if (box->clickedButton() == secondary) {
        answer = SecondaryAction;
    }
    // Without a name there is no check box. With it ticked, Escape is remembered too, as the
    // secondary answer.
    if (box->checkBox() && box->checkBox()->isChecked()) {
        saveDontShowAgainTwoActions(dontAskAgainName, answer);
    }
    // Otherwise a box with a parent would stay in memory until that parent goes.
    delete box.data();
    return answer;
}

} // namespace VMessageBox
