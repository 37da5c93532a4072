/*
 * Drives the snooze dialog through its real widgets: the editor, the calendar popup, the line of
 * words and the OK button. Each test builds a dialog from a starting moment and a lambda that
 * returns m_now, so the test decides what time it is and can move the clock while the dialog is
 * open. What comes out is read back from dateTime(), the accepted signal, the hint and the text
 * under the line of words. Slots ending in _data fill the table for the slot of the same name, and
 * init() resets the clock and the default locale before each run.
 */
#include "missivo/snoozedatetimedialog.h"
#include "tests/support/scopedenvironment.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
// Nothing here sets TZ, so these are wall-clock times in the zone of the machine. Inputs and
// expected values are both built this way and therefore agree wherever the test runs.
QDateTime local(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
}
} // namespace

// The dialog of "Pick a date and time…" on its own, with a clock of the test's.
class TestSnoozeDateTimeDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and before each row of a table, so a clock or
    // locale changed by one run does not reach the next.
    void init();
    void todayCanBeTyped();
    void todayFromTheCalendarIsTheNextFullHour_data();
    void todayFromTheCalendarIsTheNextFullHour();
    void okRefusesThePast();
    void hintIsShownWhole_data();
    void hintIsShownWhole();
    void yearsInFourDigits_data();
    void yearsInFourDigits();
    void wordsShowTheirMoment_data();
    void wordsShowTheirMoment();
    void wordsFollowTheTyping();
    void unreadableWordsAreNotTaken();
    void theEditorClearsTheWords();

private:
    // The lambdas given to the dialogs capture this object, not a copy of the time. Assigning here
    // changes what an open dialog sees the next time it asks for the time.
    QDateTime m_now;
};

void TestSnoozeDateTimeDialog::init()
{
    // Wednesday 6 January 2027, mid-morning.
    m_now = local(2027, 1, 6, 10, 20);
    // Expected texts such as "Back on Tue 1/12/2027 3:00 PM" depend on the US format, so the
    // default must be in place before a dialog is built. It also undoes the locales that other
    // tests set.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Typing a time of today, digit by digit, is not clamped to the minute the dialog opened.
void TestSnoozeDateTimeDialog::todayCanBeTyped()
{
    SnoozeDateTimeDialog dialog(local(2027, 1, 7, 8, 0), [this] { return m_now; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QDateTimeEdit *editor = dialog.editor();
    // The lower limit is a date without a time. Hours of today that have passed can therefore
    // stand in the editor for a while, which typing needs: at 10:20 the user must be able to pass
    // through 08:00 on the way to 13:00.
    QCOMPARE(editor->minimumDate(), m_now.date());
    editor->setDateTime(local(2027, 1, 6, 8, 0));
    QCOMPARE(editor->dateTime(), local(2027, 1, 6, 8, 0));
    // Up through the hours of the morning that have passed, to 1 PM.
    editor->setFocus();
    // Key_Up steps the current section only, so the hour has to be chosen first. Five steps take
    // 08:00 to 13:00, and 08:00, 09:00 and 10:00 are all before the clock's 10:20.
    editor->setCurrentSection(QDateTimeEdit::HourSection);
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(editor, Qt::Key_Up);
    }
    QCOMPARE(editor->dateTime(), local(2027, 1, 6, 13, 0));
    // The spy counts only signals sent after it is connected, so it has to exist before the click.
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("okbutton")), Qt::LeftButton);
    QCOMPARE(accepted.size(), 1);
    QCOMPARE(dialog.dateTime(), local(2027, 1, 6, 13, 0));
}

// Choosing today keeps the time of day of the starting moment if that is still ahead: 16:30 stays
// at 10:20. If it has passed, as 08:00 has, the next full hour is taken, here 11:00.
void TestSnoozeDateTimeDialog::todayFromTheCalendarIsTheNextFullHour_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("initial");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("a passed time moves on")
        << local(2027, 1, 6, 10, 20) << local(2027, 1, 7, 8, 0) << local(2027, 1, 6, 11, 0);
    QTest::newRow("a time ahead stays")
        << local(2027, 1, 6, 10, 20) << local(2027, 1, 7, 16, 30) << local(2027, 1, 6, 16, 30);
    // The next full hour after 23:10 is 00:00, which belongs to 7 January, so the result leaves
    // the date that was clicked.
    QTest::newRow("late in the evening it is midnight")
        << local(2027, 1, 6, 23, 10) << local(2027, 1, 8, 8, 0) << local(2027, 1, 7, 0, 0);
}

void TestSnoozeDateTimeDialog::todayFromTheCalendarIsTheNextFullHour()
{
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, initial);
    QFETCH(QDateTime, expected);
    // The row's clock replaces the one from init() before the dialog is built, because the
    // calendar's earliest date comes from it.
    m_now = now;
    SnoozeDateTimeDialog dialog(initial, [this] { return m_now; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // QDateTimeEdit returns a calendar only if its calendar popup is switched on, hence the null
    // check before use.
    QCalendarWidget *calendar = dialog.editor()->calendarWidget();
    QVERIFY(calendar);
    QCOMPARE(calendar->minimumDate(), now.date());
    // What a click on today's date in the calendar does.
    calendar->setSelectedDate(now.date());
    // setSelectedDate() changes the selection but does not emit clicked(), so the signal is sent
    // by hand, after the selection as in a real click.
    Q_EMIT calendar->clicked(now.date());
    QCOMPARE(dialog.dateTime(), expected);
}

void TestSnoozeDateTimeDialog::okRefusesThePast()
{
    // The moment is one minute ahead of the clock at 10:20. Moving the clock to 10:22 below lets
    // it pass without anyone touching the editor.
    SnoozeDateTimeDialog dialog(local(2027, 1, 6, 10, 21), [this] { return m_now; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QPushButton *ok = dialog.findChild<QPushButton *>(QStringLiteral("okbutton"));
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // OK can always be pressed; it is OK that tells.
    QVERIFY(ok->isEnabled());
    QVERIFY(!dialog.showsHint());
    m_now = local(2027, 1, 6, 10, 22);
    // Checking again after the moment has passed neither disables OK nor shows the hint. The hint
    // waits for an attempt to accept.
    dialog.revalidate();
    QVERIFY(ok->isEnabled());
    QVERIFY(!dialog.showsHint());
    QTest::mouseClick(ok, Qt::LeftButton);
    // A refusal has three signs: no accepted signal, a dialog still open, and the hint.
    QCOMPARE(accepted.size(), 0);
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.showsHint());
    // A moment ahead takes the hint away, and OK takes it.
    dialog.setDateTime(local(2027, 1, 6, 12, 0));
    QVERIFY(!dialog.showsHint());
    QTest::mouseClick(ok, Qt::LeftButton);
    // The same spy has counted since before the refused click, so a total of one proves that only
    // the second click was accepted.
    QCOMPARE(accepted.size(), 1);
}

void TestSnoozeDateTimeDialog::hintIsShownWhole_data()
{
    QTest::addColumn<int>("pointSize");
    QTest::newRow("normal text") << 10;
    QTest::newRow("large text") << 20;
}

// The dialog grows for the hint: every line of it fits inside the dialog.
void TestSnoozeDateTimeDialog::hintIsShownWhole()
{
    QFETCH(int, pointSize);
    const QFont before = QApplication::font();
    QFont font = before;
    font.setPointSize(pointSize);
    // Set before the dialog is built, so that its layout is worked out with this font from the
    // start. At 20 points the hint needs more room than at 10.
    QApplication::setFont(font);
    SnoozeDateTimeDialog dialog(local(2027, 1, 6, 9, 0), [this] { return m_now; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const int heightBefore = dialog.height();
    // The starting 09:00 is before the clock's 10:20, so accept() refuses and brings up the hint,
    // just as a click on OK would.
    dialog.accept();
    QVERIFY(dialog.showsHint());
    QLabel *hint = dialog.findChild<QLabel *>(QStringLiteral("snoozedatetimehint"));
    // The new size arrives through the event loop, so the check is repeated while events are
    // processed instead of being made once.
    QTRY_VERIFY(dialog.height() > heightBefore);
    // For a label that wraps its text, heightForWidth() is the height all its lines need at this
    // width. A smaller actual height would mean a cut-off line.
    QVERIFY(hint->height() >= hint->heightForWidth(hint->width()));
    // The label's position is relative to its own parent. mapTo() turns it into the dialog's
    // coordinates, so that it can be compared with dialog.rect().
    const QRect inDialog(hint->mapTo(&dialog, QPoint(0, 0)), hint->size());
    QVERIFY2(dialog.rect().contains(inDialog), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                              .arg(inDialog.x())
                                                              .arg(inDialog.y())
                                                              .arg(inDialog.width())
                                                              .arg(inDialog.height())
                                                              .arg(dialog.width())
                                                              .arg(dialog.height())));
    QApplication::setFont(before);
}

// The short date formats of some locales write the year with two digits, where 2027 would be shown
// as 27. The rows check that the dialog shows all four in each locale.
void TestSnoozeDateTimeDialog::yearsInFourDigits_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom);
}

void TestSnoozeDateTimeDialog::yearsInFourDigits()
{
    QFETCH(QLocale, locale);
    // The dialog is not given a locale, so the default has to change before it is built. init()
    // puts the US one back for the next run.
    QLocale::setDefault(locale);
    SnoozeDateTimeDialog dialog(local(2027, 1, 7, 8, 0), [this] { return m_now; });
    // The text is read from the line edit inside the date editor, so this checks what a user sees
    // and not just the format string.
    const QString shown = dialog.editor()->findChild<QLineEdit *>()->text();
    QVERIFY2(shown.contains(QStringLiteral("2027")), qPrintable(shown));
    QVERIFY2(!SnoozeDateTimeDialog::displayFormat(locale).contains(QStringLiteral("ss")),
             qPrintable(SnoozeDateTimeDialog::displayFormat(locale)));
}

void TestSnoozeDateTimeDialog::wordsShowTheirMoment_data()
{
    QTest::addColumn<QByteArray>("language"); // empty: the untranslated texts
    QTest::addColumn<QString>("words");
    QTest::addColumn<QDateTime>("expected");
    QTest::addColumn<QString>("shown");
    // Now is Wednesday 6 January 2027, 10:20.
    QTest::newRow("next tuesday 3pm")
        << QByteArray() << "next tuesday 3pm" << local(2027, 1, 12, 15, 0) << "Back on Tue 1/12/2027 3:00 PM";
    // An amount of hours counts from the clock and keeps its minutes: 10:20 and two hours make
    // 12:20, not a full hour.
    QTest::newRow("in 2 hours") << QByteArray() << "in 2 hours" << local(2027, 1, 6, 12, 20)
                                << "Back on Wed 1/6/2027 12:20 PM";
    QTest::newRow("end of day") << QByteArray() << "end of day" << local(2027, 1, 6, 17, 0)
                                << "Back on Wed 1/6/2027 5:00 PM";
    // The language decides both which words are read and how the answer is phrased, while the date
    // follows the German format with a 24-hour clock.
    QTest::newRow("German") << QByteArray("de") << "morgen 9 Uhr" << local(2027, 1, 7, 9, 0)
                            << "Zurück am Do. 07.01.2027 09:00";
    QTest::newRow("German, the English words")
        << QByteArray("de") << "friday 17:00" << local(2027, 1, 8, 17, 0) << "Zurück am Fr. 08.01.2027 17:00";
}

// The line takes the words of "missivo snooze", shows the moment it understood, moves the editor
// there, and OK takes that moment.
void TestSnoozeDateTimeDialog::wordsShowTheirMoment()
{
    QFETCH(QByteArray, language);
    QFETCH(QString, words);
    QFETCH(QDateTime, expected);
    QFETCH(QString, shown);
    // Both variables are set before the dialog is built and stay in scope for the whole test,
    // since the words are read again on every key press.
    const ScopedEnvironmentVariable lang("LANG", language.isEmpty() ? "C.UTF-8" : "de_DE.UTF-8");
    const ScopedEnvironmentVariable languages("LANGUAGE", language.isEmpty() ? QByteArray() : language);
    // The environment chooses the language of the words, and QLocale's default chooses the date
    // format. A German row needs both; the others keep the US default from init().
    if (!language.isEmpty()) {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    SnoozeDateTimeDialog dialog(local(2027, 1, 7, 8, 0), [this] { return m_now; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit *line = dialog.findChild<QLineEdit *>(QStringLiteral("snoozewordsedit"));
    QVERIFY(line);
    QVERIFY(dialog.wordsResult().isEmpty());
    line->setFocus();
    QTest::keyClicks(line, words);
    QLabel *result = dialog.findChild<QLabel *>(QStringLiteral("snoozewordsresult"));
    QVERIFY(result && result->isVisible());
    QCOMPARE(result->text(), shown);
    // The editor has already moved while the words were typed, before anything is accepted.
    QCOMPARE(dialog.editor()->dateTime(), expected);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // Return in the line of words accepts the dialog, so no click on OK is needed.
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(accepted.size(), 1);
    QCOMPARE(dialog.dateTime(), expected);
}

// Each key press reads the words again: a time is shown as soon as the words make one.
void TestSnoozeDateTimeDialog::wordsFollowTheTyping()
{
    SnoozeDateTimeDialog dialog(local(2027, 1, 7, 8, 0), [this] { return m_now; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit *line = dialog.wordsEdit();
    QTest::keyClicks(line, QStringLiteral("tomorrow"));
    // A day without a time means 08:00, so the single word is already a complete moment.
    QCOMPARE(dialog.wordsResult(), QStringLiteral("Back on Thu 1/7/2027 8:00 AM"));
    QTest::keyClicks(line, QStringLiteral(" 9"));
    // The line now reads "tomorrow 9", which could be morning or evening. The answer is a reason
    // instead of a guess, and typing "pm" then settles it as 21:00.
    QVERIFY2(dialog.wordsResult().contains(QStringLiteral("\"9\" alone is no time of day")),
             qPrintable(dialog.wordsResult()));
    QTest::keyClicks(line, QStringLiteral("pm"));
    QCOMPARE(dialog.wordsResult(), QStringLiteral("Back on Thu 1/7/2027 9:00 PM"));
    QCOMPARE(dialog.dateTime(), local(2027, 1, 7, 21, 0));
    // Emptied, the line says nothing and the editor keeps its moment.
    line->clear();
    QVERIFY(dialog.wordsResult().isEmpty());
    QCOMPARE(dialog.dateTime(), local(2027, 1, 7, 21, 0));
}

void TestSnoozeDateTimeDialog::unreadableWordsAreNotTaken()
{
    SnoozeDateTimeDialog dialog(local(2027, 1, 7, 8, 0), [this] { return m_now; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QPushButton *ok = dialog.findChild<QPushButton *>(QStringLiteral("okbutton"));
    // The first text cannot be read because of its spelling. The second is understood, but 09:00
    // today is before 10:20. The check after the loop needs the second one to be last.
    for (const QString &words : {QStringLiteral("tomorow 9am"), QStringLiteral("today 9am")}) {
        dialog.wordsEdit()->setText(words);
        QVERIFY(!dialog.wordsResult().isEmpty());
        QVERIFY(!dialog.wordsResult().startsWith(QStringLiteral("Back on")));
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(accepted.size(), 0);
        QVERIFY(dialog.isVisible());
        // Refused words leave the editor alone, so the starting moment is still there after OK has
        // been tried.
        QCOMPARE(dialog.dateTime(), local(2027, 1, 7, 8, 0));
    }
    QVERIFY(dialog.wordsResult().contains(QStringLiteral("in the past")));
}

// A moment set in the editor is no longer the one of the words.
void TestSnoozeDateTimeDialog::theEditorClearsTheWords()
{
    SnoozeDateTimeDialog dialog(local(2027, 1, 7, 8, 0), [this] { return m_now; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.wordsEdit()->setText(QStringLiteral("in 2 hours"));
    QCOMPARE(dialog.dateTime(), local(2027, 1, 6, 12, 20));
    // Words move the editor too, yet their answer stays on show in wordsShowTheirMoment(). Only a
    // change that does not come from the words, like this one, empties the line and the answer.
    dialog.editor()->setDateTime(local(2027, 1, 9, 10, 0));
    QVERIFY(dialog.wordsEdit()->text().isEmpty());
    QVERIFY(dialog.wordsResult().isEmpty());
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // With the words gone, OK takes 9 January 10:00 from the editor and not the 12:20 they had
    // named.
    dialog.accept();
    QCOMPARE(accepted.size(), 1);
    QCOMPARE(dialog.dateTime(), local(2027, 1, 9, 10, 0));
}

// Makes the QApplication that widgets need. The include after it brings in the generated
// meta-object code, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_MAIN(TestSnoozeDateTimeDialog)
#include "tst_snoozedatetimedialog.moc"
