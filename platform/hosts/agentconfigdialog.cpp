#include "agentconfigdialog.h"

#include "dovra/agentconfigurationbase.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

AgentConfigDialog::AgentConfigDialog(QWidget *parent)
    : QDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    m_pageParent = new QWidget(this);
    m_pageParent->setObjectName(QStringLiteral("pageparent"));
    auto *pageLayout = new QVBoxLayout(m_pageParent);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pageParent, 1);

    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(m_buttonBox);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Room for a list of a few columns, unless the page asks for a size of its own.
    resize(640, 420);
}

AgentConfigDialog::~AgentConfigDialog()
{
    m_page.reset();
}

void AgentConfigDialog::setPage(Dovra::AgentConfigurationBase *page)
{
    m_page.reset(page);
    if (!m_page) {
        return;
    }
    const QSize wanted = m_page->restoreDialogSize();
    if (wanted.isValid()) {
        resize(wanted);
    }
    m_page->load();
}

void AgentConfigDialog::accept()
{
    // What a false result means is the page's business: a page may apply its changes another way
    // (by sending them to its agent) and still answer false. The dialog closes either way.
    if (m_page) {
        m_page->save();
    }
    QDialog::accept();
}

void AgentConfigDialog::done(int result)
{
    if (m_page) {
        m_page->saveDialogSize(size());
    }
    QDialog::done(result);
}
