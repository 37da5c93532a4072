#pragma once

#include "framework/vcmodule.h"

#include <QDialog>
#include <QPointer>

class QDialogButtonBox;

// The settings host's window around one module: OK, Apply, Defaults and Cancel. Apply is offered
// while the module has unsaved changes; OK saves and closes, Cancel closes without saving.
class VCModuleDialog : public QDialog
{
    Q_OBJECT
public:
    explicit VCModuleDialog(QWidget *parent = nullptr);
    ~VCModuleDialog() override;

    // Shows the module, takes ownership of it and reads its settings.
    void setModule(VCModule *module);
    VCModule *module() const { return m_module; }
    QDialogButtonBox *buttonBox() const { return m_buttonBox; }

    void accept() override;

private:
    // False, after telling the user, when the module still has unsaved changes afterwards.
    bool save();
    void updateApply();
    void orderFocus(QWidget *page);

    QPointer<VCModule> m_module;
    QDialogButtonBox *m_buttonBox = nullptr;
};
