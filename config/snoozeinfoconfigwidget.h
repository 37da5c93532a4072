#pragma once

#include "dovra/agentconfigurationbase.h"

#include <QPointer>

class SnoozeWidget;

// The agent's configuration page: the snoozed-message list in the host's dialog, tied to the
// running agent over the session bus.
class SnoozeInfoConfigWidget : public Dovra::AgentConfigurationBase
{
    Q_OBJECT
public:
    SnoozeInfoConfigWidget(const VSharedConfig::Ptr &config, QWidget *parentWidget, const QVariantList &args);
    ~SnoozeInfoConfigWidget() override;

    void load() override;
    // Sends the unsnoozes collected so far; the rows went already when the user confirmed them.
    bool save() const override;

private Q_SLOTS:
    void slotNeedToReloadConfig();

private:
    // Owned by the host's parent widget, not by the page; guarded, as that widget may go first.
    QPointer<SnoozeWidget> m_widget;
};
