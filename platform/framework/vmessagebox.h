#pragma once

#include "vguiitem.h"

#include <QFlags>
#include <QString>

class QWidget;

// Modal questions over QMessageBox. The box's buttons carry object names ("primaryactionbutton",
// "secondaryactionbutton"; the don't-ask-again check box "dontaskagaincheckbox") so that tests find the
// box through QApplication::activeModalWidget() and click the real button.
namespace VMessageBox {

enum ButtonCode { Ok = 1, Cancel = 2, PrimaryAction = 3, SecondaryAction = 4, Continue = 5 };

enum Option {
    NoOption = 0,
    Notify = 1,      // announce the box to the desktop (Qt's accessibility alert does so)
    AllowLink = 2,   // the text may be rich text whose links open in a browser
    Dangerous = 4,   // the secondary action, not the primary one, is the default button
    WindowModal = 8, // modal to the parent window only
};
Q_DECLARE_FLAGS(Options, Option)

// Asks a question with two answers. Escape or closing the box answers with the secondary action.
// With a don't-ask-again name the box offers to remember the answer, and a remembered answer is
// returned without asking. Cancel comes back only when the box was destroyed before an answer.
ButtonCode questionTwoActions(QWidget *parent, const QString &text, const QString &title,
                              const VGuiItem &primaryAction, const VGuiItem &secondaryAction,
                              const QString &dontAskAgainName = QString(), Options options = Notify);

// The remembered answers, kept per application in "messageboxes.ini" of its configuration folder.
// True when the box must be shown; otherwise result holds the remembered answer.
bool shouldBeShownTwoActions(const QString &dontAskAgainName, ButtonCode &result);
void saveDontShowAgainTwoActions(const QString &dontAskAgainName, ButtonCode result);
// Forgets every remembered answer.
void enableAllMessages();

} // namespace VMessageBox

Q_DECLARE_OPERATORS_FOR_FLAGS(VMessageBox::Options)
