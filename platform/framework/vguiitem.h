#pragma once

#include <QIcon>
#include <QString>

class QAbstractButton;

// What a button shows: its text (with an optional & accelerator), a theme icon name, a tool tip and
// a what's-this text.
class VGuiItem
{
public:
    VGuiItem() = default;
    explicit VGuiItem(const QString &text, const QString &iconName = QString(),
                      const QString &toolTip = QString(), const QString &whatsThis = QString());

    QString text() const { return m_text; }
    // The text without its accelerator marks, for places that show no accelerators.
    QString plainText() const;
    QString iconName() const { return m_iconName; }
    bool hasIcon() const { return !m_iconName.isEmpty(); }
    // The theme icon, or a null icon when no name is set.
    QIcon icon() const;
    QString toolTip() const { return m_toolTip; }
    QString whatsThis() const { return m_whatsThis; }

    void setText(const QString &text) { m_text = text; }
    void setIconName(const QString &iconName) { m_iconName = iconName; }
    void setToolTip(const QString &toolTip) { m_toolTip = toolTip; }
    void setWhatsThis(const QString &whatsThis) { m_whatsThis = whatsThis; }

    // Gives the button this item's text, icon, tool tip and what's-this text.
    static void assign(QAbstractButton *button, const VGuiItem &item);

private:
    QString m_text;
    QString m_iconName;
    QString m_toolTip;
    QString m_whatsThis;
};
