#include "vcmoduledialog.h"

#include "vcmodule.h"

#include <QDialogButtonBox>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

VCModuleDialog::VCModuleDialog(QWidget *parent)
    : QDialog(parent)
    , m_buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Apply |
                                           QDialogButtonBox::RestoreDefaults | QDialogButtonBox::Cancel,
                                       this))
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_buttonBox);
    m_buttonBox->button(QDialogButtonBox::Apply)->setEnabled(false);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &VCModuleDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &VCModuleDialog::reject);
    connect(m_buttonBox->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &VCModuleDialog::save);
    connect(m_buttonBox->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this, [this] {
        if (m_module) {
            m_module->defaults();
        }
    });
}

VCModuleDialog::~VCModuleDialog() = default;

void VCModuleDialog::setModule(VCModule *module)
{
    if (m_module) {
        delete m_module.data();
    }
    m_module = module;
    if (!module) {
        updateApply();
        return;
    }
    module->setParent(this);
    const QString name = module->metaData().name();
    setWindowTitle(name.isEmpty() ? module->metaData().pluginId() : name);
    const QString iconName = module->metaData().iconName();
    if (!iconName.isEmpty()) {
        setWindowIcon(QIcon::fromTheme(iconName));
    }
    if (QWidget *page = module->widget()) {
        static_cast<QVBoxLayout *>(layout())->insertWidget(0, page, 1);
    }
    connect(module, &VCModule::needsSaveChanged, this, &VCModuleDialog::updateApply);
    module->load();
    updateApply();
}

void VCModuleDialog::accept()
{
    if (save()) {
        QDialog::accept();
    }
}

bool VCModuleDialog::save()
{
    if (!m_module || !m_module->needsSave()) {
        return true;
    }
    m_module->save();
    if (m_module->needsSave()) {
        QMessageBox::warning(this, windowTitle(), tr("The settings could not be saved."));
        return false;
    }
    return true;
}

void VCModuleDialog::updateApply()
{
    m_buttonBox->button(QDialogButtonBox::Apply)->setEnabled(m_module && m_module->needsSave());
}
