#include "snoozeinfoconfigwidget.h"

#include "snoozeagentutil.h"
#include "snoozewidget.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QIcon>
#include <QLayout>
#include <QWidget>

SnoozeInfoConfigWidget::SnoozeInfoConfigWidget(const VSharedConfig::Ptr &config, QWidget *parentWidget,
                                               const QVariantList &args)
    : Dovra::AgentConfigurationBase(config, parentWidget, args)
{
    m_widget = new SnoozeWidget(parentWidget);
    parentWidget->layout()->addWidget(m_widget);
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("missivo")));

    connect(m_widget, &SnoozeWidget::wakeUpNow, this, &SnoozeAgentUtil::wakeUpNow);

    // No service: the agent's announcement counts whichever connection it comes from.
    QDBusConnection::sessionBus().connect(
        QString(), SnoozeAgentUtil::snoozeAgentPath(), SnoozeAgentUtil::snoozeAgentInterface(),
        QStringLiteral("needUpdateConfigDialogBox"), this, SLOT(slotNeedToReloadConfig()));
}

SnoozeInfoConfigWidget::~SnoozeInfoConfigWidget() = default;

void SnoozeInfoConfigWidget::load()
{
    m_widget->load();
}

bool SnoozeInfoConfigWidget::save() const
{
    SnoozeAgentUtil::cancelSnooze(m_widget->removedItems());
    return false;
}

void SnoozeInfoConfigWidget::slotNeedToReloadConfig()
{
    m_widget->reloadList();
}
