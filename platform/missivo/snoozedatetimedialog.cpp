#include "snoozedatetimedialog.h"

#include "missivoi18n.h"
#include "missivotime.h"
#include "wakeuptimeparser.h"

#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using MissivoI18n::i18nc;

namespace {
// The first full hour after now.
QDateTime nextFullHour(const QDateTime &now)
{
    const QDateTime local = now.toLocalTime();
    return QDateTime(local.date(), QTime(local.time().hour(), 0), Qt::LocalTime).addSecs(3600);
}
} // namespace

SnoozeDateTimeDialog::SnoozeDateTimeDialog(const QDateTime &initial, Clock clock, QWidget *parent)
    : QDialog(parent)
    , m_clock(std::move(clock))
    , m_editor(new QDateTimeEdit(this))
    , m_hint(new QLabel(this))
    , m_words(new QLineEdit(this))
    , m_understood(new QLabel(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setObjectName(QStringLiteral("snoozedatetimedialog"));
    setWindowTitle(i18nc("@title:window", "Snooze Until"));
    m_editor->setObjectName(QStringLiteral("snoozedatetimeedit"));
    m_editor->setCalendarPopup(true);
    m_editor->setDisplayFormat(displayFormat(QLocale()));
    // From the start of today: a minimum of "now" would clamp a time typed for today into the past
    // while it is being typed, digit by digit.
    m_editor->setMinimumDateTime(QDateTime(m_clock().toLocalTime().date(), QTime(0, 0), Qt::LocalTime));
    m_editor->setDateTime(initial);
    m_hint->setObjectName(QStringLiteral("snoozedatetimehint"));
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    m_hint->setText(i18nc("@info", "This moment has passed. Choose a time in the future."));
    m_hint->setVisible(false);
    m_words->setObjectName(QStringLiteral("snoozewordsedit"));
    m_words->setClearButtonEnabled(true);
    m_words->setPlaceholderText(
        i18nc("@info:placeholder", "for example: tomorrow 9am, in 2 hours, friday 17:00"));
    m_understood->setObjectName(QStringLiteral("snoozewordsresult"));
    m_understood->setTextFormat(Qt::PlainText);
    m_understood->setWordWrap(true);
    m_understood->setVisible(false);
    m_buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okbutton"));
    m_buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelbutton"));

    auto *form = new QFormLayout;
    form->addRow(i18nc("@label:chooser", "Bring the message back on:"), m_editor);
    form->addRow(i18nc("@label:textbox", "Or in &words:"), m_words);
    form->addRow(QString(), m_understood);
    auto *layout = new QVBoxLayout(this);
    // The dialog takes the size its contents need, the wrapped hint's lines included.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(form);
    layout->addWidget(m_hint);
    layout->addWidget(m_buttons);
    // Wide enough for its examples, so that typical words are seen whole; the moment understood
    // is as wide as the line, so that the dialog keeps its width while the words are typed.
    const int lineWidth =
        qMax(m_words->sizeHint().width(),
             m_words->fontMetrics().horizontalAdvance(m_words->placeholderText()) +
                 4 * m_words->fontMetrics().averageCharWidth() + m_words->sizeHint().height());
    m_words->setMinimumWidth(lineWidth);
    m_understood->setFixedWidth(lineWidth);
    const int width = qMax(380, layout->sizeHint().width());
    m_hint->setFixedWidth(width - layout->contentsMargins().left() - layout->contentsMargins().right());

    connect(m_buttons, &QDialogButtonBox::accepted, this, &SnoozeDateTimeDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &SnoozeDateTimeDialog::reject);
    connect(m_editor, &QDateTimeEdit::dateTimeChanged, this, &SnoozeDateTimeDialog::handleEditorChanged);
    connect(m_editor, &QDateTimeEdit::dateTimeChanged, this, &SnoozeDateTimeDialog::revalidate);
    connect(m_words, &QLineEdit::textChanged, this, &SnoozeDateTimeDialog::handleWordsChanged);
    // A click in the calendar, not every change of the date: a date typed or set keeps its time.
    connect(m_editor->calendarWidget(), &QCalendarWidget::clicked, this,
            &SnoozeDateTimeDialog::handleDateChosen);
    connect(m_editor->calendarWidget(), &QCalendarWidget::activated, this,
            &SnoozeDateTimeDialog::handleDateChosen);
}

SnoozeDateTimeDialog::~SnoozeDateTimeDialog() = default;

QString SnoozeDateTimeDialog::displayFormat(const QLocale &locale)
{
    // To the minute: seconds are not what anyone sets an alarm by.
    return MissivoTime::shortDateFormat(locale) + QLatin1Char(' ') + MissivoTime::shortTimeFormat(locale);
}

QDateTime SnoozeDateTimeDialog::dateTime() const
{
    return m_fromWords.isValid() ? m_fromWords : m_editor->dateTime();
}

QString SnoozeDateTimeDialog::wordsResult() const
{
    return m_understood->isHidden() ? QString() : m_understood->text();
}

bool SnoozeDateTimeDialog::readWords()
{
    const QString words = m_words->text().trimmed();
    m_fromWords = QDateTime();
    if (words.isEmpty()) {
        m_understood->clear();
        m_understood->setVisible(false);
        return true;
    }
    const WakeUpTimeParser::Result result = WakeUpTimeParser::parse(words, m_clock());
    m_understood->setVisible(true);
    if (!result.isValid()) {
        m_understood->setText(result.error);
        return false;
    }
    m_fromWords = result.wakeUp;
    m_understood->setText(i18nc("@info %1 the moment the words mean", "Back on %1")
                              .arg(MissivoTime::weekdayDateTime(QLocale(), result.wakeUp)));
    m_settingFromWords = true;
    m_editor->setDateTime(result.wakeUp.toLocalTime());
    m_settingFromWords = false;
    return true;
}

void SnoozeDateTimeDialog::handleWordsChanged()
{
    readWords();
    revalidate();
}

void SnoozeDateTimeDialog::handleEditorChanged()
{
    // A moment set by hand is no longer the one of the words.
    if (m_settingFromWords || m_words->text().isEmpty()) {
        return;
    }
    const QSignalBlocker blocker(m_words);
    m_words->clear();
    readWords();
}

void SnoozeDateTimeDialog::setDateTime(const QDateTime &dateTime)
{
    m_editor->setDateTime(dateTime);
}

bool SnoozeDateTimeDialog::inFuture() const
{
    return dateTime() > m_clock();
}

bool SnoozeDateTimeDialog::showsHint() const
{
    return !m_hint->isHidden();
}

void SnoozeDateTimeDialog::showHint(bool shown)
{
    if (shown == showsHint()) {
        return;
    }
    m_hint->setVisible(shown);
}

void SnoozeDateTimeDialog::handleDateChosen(const QDate &date)
{
    const QDateTime now = m_clock();
    if (date == now.toLocalTime().date() && !inFuture()) {
        m_editor->setDateTime(nextFullHour(now));
    }
}

void SnoozeDateTimeDialog::revalidate()
{
    // Only a hint already shown is taken back; a new one waits for OK.
    if (showsHint() && inFuture()) {
        showHint(false);
    }
}

void SnoozeDateTimeDialog::accept()
{
    // Read again at the moment of OK: "in 2 hours" counts from when it is taken.
    if (!readWords()) {
        m_words->setFocus();
        return;
    }
    if (!inFuture()) {
        showHint(true);
        m_editor->setFocus();
        return;
    }
    QDialog::accept();
}
