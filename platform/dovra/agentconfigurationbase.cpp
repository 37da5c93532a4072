/*
 * Supplies the do-nothing defaults of a configuration page: loading and storing the dialog size
 * have no effect, and saving reports success, so a page overrides only what it needs.
 */
#include "agentconfigurationbase.h"

#include <QWidget>

namespace Dovra {

AgentConfigurationBase::AgentConfigurationBase(const VSharedConfig::Ptr &config, QWidget *parentWidget,
                                               const QVariantList &args)
    : QObject(nullptr)
    , m_config(config)
    , m_parentWidget(parentWidget)
    , m_args(args)
{}

AgentConfigurationBase::~AgentConfigurationBase() = default;

void AgentConfigurationBase::load() {}

bool AgentConfigurationBase::save() const
{
    return true;
}

QSize AgentConfigurationBase::restoreDialogSize() const
{
    // A default-constructed QSize is (-1, -1), hence invalid.
    return QSize();
}

void AgentConfigurationBase::saveDialogSize(const QSize &) {}

} // namespace Dovra
