#pragma once

#include <QDialog>

#include <memory>

class QDialogButtonBox;

namespace Dovra {
class AgentConfigurationBase;
}

// The host's window around an agent's configuration page: OK saves the page and closes, Cancel
// closes without saving.
class AgentConfigDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AgentConfigDialog(QWidget *parent = nullptr);
    ~AgentConfigDialog() override;

    // The parent widget to create the page with; it already has a layout for the page's widgets.
    QWidget *pageParent() const { return m_pageParent; }
    // Takes the page over, applies the size it asks for and calls its load() once.
    void setPage(Dovra::AgentConfigurationBase *page);
    Dovra::AgentConfigurationBase *page() const { return m_page.get(); }
    QDialogButtonBox *buttonBox() const { return m_buttonBox; }

    void accept() override;
    void done(int result) override;

private:
    QWidget *m_pageParent = nullptr;
    QDialogButtonBox *m_buttonBox = nullptr;
    // Destroyed before the parent widget's children: the page may still refer to them.
    std::unique_ptr<Dovra::AgentConfigurationBase> m_page;
};
