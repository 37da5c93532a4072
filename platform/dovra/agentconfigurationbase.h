#pragma once

#include <QObject>
#include <QSize>
#include <QVariantList>

#include "framework/vsharedconfig.h"

class QWidget;

namespace Dovra {

// The base of an agent's configuration page, as created by the page's plug-in factory for the
// agent-configuration host, which owns it (it has no parent, so it can outlive or die before the
// parent widget in either order). It keeps what the host hands over; the page adds its widgets to the
// host's parent widget, which already has a layout.
class AgentConfigurationBase : public QObject
{
    Q_OBJECT
public:
    AgentConfigurationBase(const VSharedConfig::Ptr &config, QWidget *parentWidget, const QVariantList &args);
    ~AgentConfigurationBase() override;

    // Called by the host once after creating the page.
    virtual void load();
    // Called by the host when the user saves; the host decides what a false result means.
    virtual bool save() const;

    // The host asks these to keep its dialog's size between runs; an invalid size means no wish.
    virtual QSize restoreDialogSize() const;
    virtual void saveDialogSize(const QSize &size);

protected:
    VSharedConfig::Ptr config() const { return m_config; }
    QWidget *parentWidget() const { return m_parentWidget; }
    QVariantList arguments() const { return m_args; }

private:
    VSharedConfig::Ptr m_config;
    QWidget *m_parentWidget;
    QVariantList m_args;
};

} // namespace Dovra
