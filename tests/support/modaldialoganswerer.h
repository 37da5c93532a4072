#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QWidget;

// Answers the next modal dialog for a test, as a user would: it watches for
// QApplication::activeModalWidget() while the dialog runs its own event loop and then acts on the
// real dialog, for instance by clicking the button with a given object name.
//
//   ModalDialogAnswerer answerer;
//   answerer.clickButton(QStringLiteral("primaryactionbutton"));
//   const auto code = VMessageBox::questionTwoActions(...);
//   QCOMPARE(answerer.answered(), 1);
class ModalDialogAnswerer : public QObject
{
    Q_OBJECT
public:
    explicit ModalDialogAnswerer(QObject *parent = nullptr);
    ~ModalDialogAnswerer() override;

    // Acts on the next modal dialog that appears; one action per arm.
    void act(const std::function<void(QWidget *dialog)> &action);
    // Clicks the dialog's button (any QAbstractButton) of that object name; if there is none, rejects
    // the dialog and reports lastActionFailed().
    void clickButton(const QString &objectName);
    void cancel();

    // How many dialogs were acted on, and the last of them (alive only while it runs).
    int answered() const { return m_answered; }
    QString lastWindowTitle() const { return m_lastTitle; }
    // The text of the last dialog when it was a QMessageBox.
    QString lastText() const { return m_lastText; }
    bool lastActionFailed() const { return m_failed; }

private:
    void poll();

    QTimer m_timer;
    std::function<void(QWidget *)> m_action;
    int m_answered = 0;
    QString m_lastTitle;
    QString m_lastText;
    bool m_failed = false;
};
