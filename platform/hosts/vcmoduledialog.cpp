/*
 * Puts one module's page above a row of buttons and carries the buttons' clicks to the module.
 * setModule() must come first: until then there is no page, and the buttons find no module to act
 * on. After it, the module's needsSaveChanged signal keeps Apply in step, while OK and Apply share
 * save(), which asks the module afterwards whether changes remain. The module is held through a
 * QPointer, so the slots test it for null before each use.
 */
#include "vcmoduledialog.h"

#include "framework/vcmodule.h"
#include "framework/vlocalizedstring.h"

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
    // Enter right after opening must not reset the user's settings: OK is the default, and the
    // page has the focus (see setModule()).
    m_buttonBox->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &VCModuleDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &VCModuleDialog::reject);
    connect(m_buttonBox->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &VCModuleDialog::save);
    // Only asks the module for its defaults; nothing is saved here, so the user can still leave
    // with Cancel.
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
        // Without a module this turns Apply off. Title and icon stay as they were.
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
        // The cast holds because the constructor installs a QVBoxLayout. Index 0 puts the page
        // above the buttons, and stretch 1 gives it the spare height.
        static_cast<QVBoxLayout *>(layout())->insertWidget(0, page, 1);
        orderFocus(page);
    }
    // Connected before load(), so that a change signalled while loading reaches Apply; the
    // updateApply() after it covers a load that signals nothing.
    connect(module, &VCModule::needsSaveChanged, this, &VCModuleDialog::updateApply);
    module->load();
    updateApply();
}

void VCModuleDialog::orderFocus(QWidget *page)
{
    // The page's controls in their own order, then the buttons as one reads a settings window:
    // Restore Defaults, OK, Cancel, Apply.
    QWidget *first = nullptr;
    QWidget *last = nullptr;
    // The focus chain is a ring, so the walk ends on returning to the page or on the first widget
    // outside it.
    for (QWidget *w = page->nextInFocusChain(); w && w != page && page->isAncestorOf(w);
         w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus) {
            first = first ? first : w;
            last = w;
        }
    }
    // With controls A and B the order becomes A, B, Restore Defaults, OK, Cancel, Apply. Without
    // any, it starts at Restore Defaults, as there is nothing to link from.
    QWidget *previous = last;
    for (auto which : {QDialogButtonBox::RestoreDefaults, QDialogButtonBox::Ok, QDialogButtonBox::Cancel,
                       QDialogButtonBox::Apply}) {
        QWidget *button = m_buttonBox->button(which);
        if (previous) {
            setTabOrder(previous, button);
        }
        previous = button;
    }
    if (first) {
        first->setFocus(Qt::OtherFocusReason);
    } else {
        m_buttonBox->button(QDialogButtonBox::Ok)->setFocus(Qt::OtherFocusReason);
    }
}

void VCModuleDialog::accept()
{
    // A failed save leaves the window open with the user's changes still in it.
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
    // The module's save() is judged by its effect: changes that are still pending mean it failed.
    if (m_module->needsSave()) {
        // The reason, when the module gives one, names the file and what the system said.
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        vi18ndc("vframework", "@info", "The settings could not be saved.").toString(),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("savefailedbox"));
        box.setInformativeText(m_module->saveErrorString());
        box.exec();
        return false;
    }
    return true;
}

void VCModuleDialog::updateApply()
{
    m_buttonBox->button(QDialogButtonBox::Apply)->setEnabled(m_module && m_module->needsSave());
}
