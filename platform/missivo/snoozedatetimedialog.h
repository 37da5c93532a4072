#pragma once

#include <QDateTime>
#include <QDialog>

#include <functional>

class QDateTimeEdit;
class QDialogButtonBox;
class QLabel;
class QTimer;

// Asks for the moment a message comes back. Only a moment after now is taken: the editor does not
// go below the moment the dialog opened, and OK stays disabled (and refuses) while the chosen
// moment is not in the future, which it may stop being while the dialog is open.
class SnoozeDateTimeDialog : public QDialog
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    SnoozeDateTimeDialog(const QDateTime &initial, Clock clock, QWidget *parent = nullptr);
    ~SnoozeDateTimeDialog() override;

    QDateTime dateTime() const;
    void setDateTime(const QDateTime &dateTime);
    QDateTimeEdit *editor() const { return m_editor; }

    // Looks at the clock again; the dialog also does so every second by itself.
    void revalidate();

public Q_SLOTS:
    void accept() override;

private:
    bool inFuture() const;

    Clock m_clock;
    QDateTimeEdit *m_editor;
    QLabel *m_hint;
    QDialogButtonBox *m_buttons;
    QTimer *m_timer;
};
