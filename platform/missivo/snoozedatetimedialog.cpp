#include "snoozedatetimedialog.h"

#include "missivoi18n.h"
#include "missivotime.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using MissivoI18n::i18nc;

SnoozeDateTimeDialog::SnoozeDateTimeDialog(const QDateTime &initial, Clock clock, QWidget *parent)
    : QDialog(parent)
    , m_clock(std::move(clock))
    , m_editor(new QDateTimeEdit(this))
    , m_hint(new QLabel(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("snoozedatetimedialog"));
    setWindowTitle(i18nc("@title:window", "Snooze Until"));
    m_editor->setObjectName(QStringLiteral("snoozedatetimeedit"));
    m_editor->setCalendarPopup(true);
    // To the minute: seconds are not what anyone sets an alarm by.
    const QLocale locale;
    m_editor->setDisplayFormat(locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') +
                               MissivoTime::shortTimeFormat(locale));
    m_editor->setMinimumDateTime(m_clock());
    m_editor->setDateTime(initial);
    m_hint->setObjectName(QStringLiteral("snoozedatetimehint"));
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    m_buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okbutton"));
    m_buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelbutton"));

    auto *form = new QFormLayout;
    form->addRow(i18nc("@label:chooser", "Bring the message back on:"), m_editor);
    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    setMinimumWidth(380);
    layout->addLayout(form);
    layout->addWidget(m_hint);
    layout->addWidget(m_buttons);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &SnoozeDateTimeDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &SnoozeDateTimeDialog::reject);
    connect(m_editor, &QDateTimeEdit::dateTimeChanged, this, &SnoozeDateTimeDialog::revalidate);
    connect(m_timer, &QTimer::timeout, this, &SnoozeDateTimeDialog::revalidate);
    m_timer->start(1000);
    revalidate();
}

SnoozeDateTimeDialog::~SnoozeDateTimeDialog() = default;

QDateTime SnoozeDateTimeDialog::dateTime() const
{
    return m_editor->dateTime();
}

void SnoozeDateTimeDialog::setDateTime(const QDateTime &dateTime)
{
    m_editor->setDateTime(dateTime);
    revalidate();
}

bool SnoozeDateTimeDialog::inFuture() const
{
    return m_editor->dateTime() > m_clock();
}

void SnoozeDateTimeDialog::revalidate()
{
    const bool future = inFuture();
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(future);
    m_hint->setText(future ? QString()
                           : i18nc("@info", "This moment has passed. Choose a time in the future."));
    m_hint->setVisible(!future);
}

void SnoozeDateTimeDialog::accept()
{
    // The button may have been pressed in the second before the timer looked at the clock.
    revalidate();
    if (!inFuture()) {
        return;
    }
    QDialog::accept();
}
