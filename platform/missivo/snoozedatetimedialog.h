#pragma once

#include <QDateTime>
#include <QDialog>

#include <functional>

class QDateTimeEdit;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QLocale;

// Asks for the moment a message comes back. Any time from the start of today can be entered, so that
// a moment later today is as easy to choose as one on another day; choosing today's date in the
// calendar moves a time that has passed to the next full hour. Only a moment after now is taken:
// OK checks it (the moment may pass while the dialog is open) and says so below the editor.
// A line below takes the moment in words, as "missivo snooze" does ("tomorrow 9am", "in 2 hours"),
// and shows the moment it understood as one types; the editor follows it, and a change made in the
// editor clears the words.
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
    QLineEdit *wordsEdit() const { return m_words; }
    // What the line understood: the moment, or why it cannot be read; empty without words.
    QString wordsResult() const;

    // Looks at the clock again: the hint goes once the moment shown is ahead again.
    void revalidate();
    // Whether the dialog says that the moment has passed.
    bool showsHint() const;

    // The editor's format: the locale's short date with the year in four digits, and the time
    // to the minute.
    static QString displayFormat(const QLocale &locale);

public Q_SLOTS:
    void accept() override;

private:
    bool inFuture() const;
    void showHint(bool shown);
    void handleDateChosen(const QDate &date);
    void handleWordsChanged();
    void handleEditorChanged();
    // Reads the words against the clock now; false when there are words that cannot be taken.
    bool readWords();

    Clock m_clock;
    QDateTimeEdit *m_editor;
    QLabel *m_hint;
    QLineEdit *m_words;
    QLabel *m_understood;
    // The moment of the words, exact to the second (the editor shows minutes); invalid without.
    QDateTime m_fromWords;
    bool m_settingFromWords = false;
    QDialogButtonBox *m_buttons;
};
