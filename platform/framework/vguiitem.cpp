/*
 * Turns a button description into what a widget shows: assign() copies the texts and icon to a
 * button, and plainText() strips the accelerator marks.
 */
#include "vguiitem.h"

#include <QAbstractButton>

VGuiItem::VGuiItem(const QString &text, const QString &iconName, const QString &toolTip,
                   const QString &whatsThis)
    : m_text(text)
    , m_iconName(iconName)
    , m_toolTip(toolTip)
    , m_whatsThis(whatsThis)
{}

QString VGuiItem::plainText() const
{
    QString out;
    out.reserve(m_text.size());
    for (qsizetype i = 0; i < m_text.size(); ++i) {
        if (m_text.at(i) == QLatin1Char('&')) {
            // "&&" is a literal ampersand.
            if (i + 1 < m_text.size() && m_text.at(i + 1) == QLatin1Char('&')) {
                out += QLatin1Char('&');
                // Skips the second ampersand of the pair, so "A && &B" gives "A & B"; a lone one,
                // even at the end, is dropped.
                ++i;
            }
            continue;
        }
        out += m_text.at(i);
    }
    return out;
}

QIcon VGuiItem::icon() const
{
    return m_iconName.isEmpty() ? QIcon() : QIcon::fromTheme(m_iconName);
}

void VGuiItem::assign(QAbstractButton *button, const VGuiItem &item)
{
    if (!button) {
        return;
    }
    button->setText(item.text());
    // Without an icon name this is a null icon, which clears one the button had before.
    button->setIcon(item.icon());
    button->setToolTip(item.toolTip());
    button->setWhatsThis(item.whatsThis());
}
