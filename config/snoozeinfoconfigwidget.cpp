#include "snoozeinfoconfigwidget.h"

#include "common/snoozeagentsettings.h"
#include "common/snoozeagentutil.h"
#include "framework/vi18n.h"
#include "snoozewidget.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QIcon>
#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

SnoozeInfoConfigWidget::SnoozeInfoConfigWidget(const VSharedConfig::Ptr &config, QWidget *parentWidget,
                                               const QVariantList &args)
    : Dovra::AgentConfigurationBase(config, parentWidget, args)
{
    m_widget = new SnoozeWidget(parentWidget);
    if (parentWidget) {
        // Hosts are to provide the layout; one that does not gets a page all the same, not a crash.
        if (!parentWidget->layout()) {
            new QVBoxLayout(parentWidget);
        }
        parentWidget->layout()->addWidget(m_widget);
        // The host knows the agent only by its identifier; the window says which agent it is in
        // the words the user sees elsewhere (the notification's sender, the agent list).
        parentWidget->window()->setWindowTitle(
            vi18ndc("lullkeeper", "@title:window %1: the agent's name", "Configure %1")
                .subs(vi18nd("lullkeeper", "Snooze Agent").toString())
                .toString());
    }
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("missivo")));

    connect(m_widget, &SnoozeWidget::wakeUpNow, this, &SnoozeAgentUtil::wakeUpNow);

    // No service: the agent's announcement counts whichever connection it comes from.
    QDBusConnection::sessionBus().connect(
        QString(), SnoozeAgentUtil::snoozeAgentPath(), SnoozeAgentUtil::snoozeAgentInterface(),
        QStringLiteral("needUpdateConfigDialogBox"), this, SLOT(slotNeedToReloadConfig()));
}

SnoozeInfoConfigWidget::~SnoozeInfoConfigWidget()
{
    // Without a parent widget nobody else would free the list.
    if (m_widget && !m_widget->parent()) {
        delete m_widget.data();
    }
}

void SnoozeInfoConfigWidget::load()
{
    if (m_widget) {
        m_widget->load();
        SnoozeAgentSettings *settings = SnoozeAgentSettings::self();
        const bool wake = settings->readWakeUpOnReply();
        m_widget->setWakeUpOnReply(wake, settings->isWakeUpOnReplyLocked());
    }
}

bool SnoozeInfoConfigWidget::save() const
{
    if (m_widget) {
        SnoozeAgentUtil::cancelSnooze(m_widget->removedItems());
        // The agent reads the setting from the file when a reply arrives.
        SnoozeAgentSettings::self()->saveWakeUpOnReply(m_widget->wakeUpOnReply());
    }
    return false;
}

void SnoozeInfoConfigWidget::slotNeedToReloadConfig()
{
    // The host may have destroyed its widget, and the list with it, before the page.
    if (m_widget) {
        m_widget->requestReload();
    }
}
