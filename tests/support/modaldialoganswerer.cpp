/*
 * Polls for a modal dialog with a 5 ms timer, which keeps firing inside the dialog's nested event
 * loop. act() stores one action and starts the timer; poll() stops it, notes what the dialog
 * showed and runs the action. clickButton() is built on act().
 */
#include "modaldialoganswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>

ModalDialogAnswerer::ModalDialogAnswerer(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &ModalDialogAnswerer::poll);
}

ModalDialogAnswerer::~ModalDialogAnswerer() = default;

void ModalDialogAnswerer::act(const std::function<void(QWidget *)> &action)
{
    m_action = action;
    m_timer.start();
}

void ModalDialogAnswerer::clickButton(const QString &objectName)
{
    act([this, objectName](QWidget *dialog) {
        auto *button = dialog->findChild<QAbstractButton *>(objectName);
        if (!button) {
            // Close it anyway, so that the test fails instead of hanging.
            m_failed = true;
            if (auto *d = qobject_cast<QDialog *>(dialog)) {
                d->reject();
            } else {
                dialog->close();
            }
            return;
        }
        button->click();
    });
}

void ModalDialogAnswerer::cancel()
{
    m_timer.stop();
    m_action = nullptr;
}

void ModalDialogAnswerer::poll()
{
    QWidget *dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible() || !m_action) {
        return;
    }
    m_timer.stop();
    // Moved out and cleared first, so the action may itself arm the next one with act().
    const auto action = std::move(m_action);
    m_action = nullptr;
    ++m_answered;
    m_failed = false;
    // Read before the action, which may close or delete the dialog.
    m_lastTitle = dialog->windowTitle();
    auto *box = qobject_cast<QMessageBox *>(dialog);
    m_lastText = box ? box->text() : QString();
    action(dialog);
}
