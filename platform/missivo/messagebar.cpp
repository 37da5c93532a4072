/*
 * Shows one message at a time in a tinted strip with an icon, a close button and, when the caller
 * supplies an action, a retry button. showMessage() replaces whatever was there, its retry action
 * included, and announces the text to assistive tools. Closing, retrying and clearTopic() with the
 * matching topic all end in dismiss(), which empties the text, topic and action and hides the bar.
 */
#include "messagebar.h"

#include "missivoi18n.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

using MissivoI18n::i18nc;

MessageBar::MessageBar(QWidget *parent)
    : QFrame(parent)
    , m_icon(new QLabel(this))
    , m_text(new QLabel(this))
    , m_retryButton(new QPushButton(i18nc("@action:button", "&Retry"), this))
    , m_closeButton(new QToolButton(this))
{
    setObjectName(QStringLiteral("messagebar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    m_text->setObjectName(QStringLiteral("messagebartext"));
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText); // it quotes subjects, which are the sender's
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_retryButton->setObjectName(QStringLiteral("retrybutton"));
    m_closeButton->setObjectName(QStringLiteral("closemessagebutton"));
    m_closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    m_closeButton->setAutoRaise(true);
    m_closeButton->setToolTip(i18nc("@info:tooltip", "Close this message"));
    m_closeButton->setAccessibleName(i18nc("@action:button accessible name", "Close message"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 4, 4);
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_retryButton, 0, Qt::AlignTop);
    layout->addWidget(m_closeButton, 0, Qt::AlignTop);
    connect(m_retryButton, &QPushButton::clicked, this, [this]() {
        // dismiss() clears m_retry, so the action is copied first. It runs only after the bar is
        // closed; in the other order, a new message shown by the action would be dismissed at
        // once.
        const std::function<void()> retry = m_retry;
        dismiss();
        if (retry) {
            retry();
        }
    });
    connect(m_closeButton, &QToolButton::clicked, this, &MessageBar::dismiss);
    hide();
}

MessageBar::~MessageBar() = default;

void MessageBar::showMessage(Kind kind, const QString &text, const QString &topic,
                             std::function<void()> retry)
{
    m_kind = kind;
    m_topic = topic;
    m_retry = std::move(retry);
    m_text->setText(text);
    // Tests the member, since the parameter has been moved from.
    m_retryButton->setVisible(bool(m_retry));
    const bool error = kind == Kind::Error;
    m_icon->setPixmap(
        style()
            ->standardIcon(error ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxInformation)
            .pixmap(style()->pixelMetric(QStyle::PM_SmallIconSize)));
    // Tinted as alerts usually are; the text keeps the palette's colour, which is readable on it.
    QPalette tinted = palette();
    // Mixed from the parent's colour, because the bar's own palette already holds the tint of the
    // previous message and would drift further with each one. On white, an error gives about (249,
    // 227, 229).
    const QColor base =
        parentWidget() ? parentWidget()->palette().color(QPalette::Window) : tinted.color(QPalette::Window);
    const QColor tint = error ? QColor(0xda, 0x44, 0x53) : QColor(0x3d, 0xae, 0xe9);
    tinted.setColor(QPalette::Window, QColor::fromRgbF(base.redF() * 0.85 + tint.redF() * 0.15,
                                                       base.greenF() * 0.85 + tint.greenF() * 0.15,
                                                       base.blueF() * 0.85 + tint.blueF() * 0.15));
    setPalette(tinted);
    setAccessibleName(error ? i18nc("@info accessible name of the message bar", "Error")
                            : i18nc("@info accessible name of the message bar", "Information"));
    setAccessibleDescription(text);
    show();
    // Screen readers hear the new text without the focus going there.
    QAccessibleEvent event(m_text, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void MessageBar::clearTopic(const QString &topic)
{
    // isHidden() is false once show() was called, even while the window itself is not on screen
    // yet, so such a message can be cleared too.
    if (!isHidden() && m_topic == topic) {
        dismiss();
    }
}

void MessageBar::dismiss()
{
    // Lets go of whatever the action has captured.
    m_retry = {};
    m_topic.clear();
    m_text->clear();
    hide();
}

QString MessageBar::text() const
{
    return m_text->text();
}
