#include "snoozedatetimedialog.h"

#include "missivoi18n.h"
#include "missivotime.h"

#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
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
    m_buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okbutton"));
    m_buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelbutton"));

    auto *form = new QFormLayout;
    form->addRow(i18nc("@label:chooser", "Bring the message back on:"), m_editor);
    auto *layout = new QVBoxLayout(this);
    // The dialog takes the size its contents need, the wrapped hint's lines included.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(form);
    layout->addWidget(m_hint);
    layout->addWidget(m_buttons);
    const int width = qMax(380, layout->sizeHint().width());
    m_hint->setFixedWidth(width - layout->contentsMargins().left() - layout->contentsMargins().right());

    connect(m_buttons, &QDialogButtonBox::accepted, this, &SnoozeDateTimeDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &SnoozeDateTimeDialog::reject);
    connect(m_editor, &QDateTimeEdit::dateTimeChanged, this, &SnoozeDateTimeDialog::revalidate);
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
    return m_editor->dateTime();
}

void SnoozeDateTimeDialog::setDateTime(const QDateTime &dateTime)
{
    m_editor->setDateTime(dateTime);
}

bool SnoozeDateTimeDialog::inFuture() const
{
    return m_editor->dateTime() > m_clock();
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
    if (!inFuture()) {
        showHint(true);
        m_editor->setFocus();
        return;
    }
    QDialog::accept();
}
