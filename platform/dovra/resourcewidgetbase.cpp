/*
 * Sets up icon themes and the display name for a resource with windows, filling in only the theme
 * names that are still empty.
 */
#include "resourcewidgetbase.h"

#include "dovra_debug.h"

#include <QIcon>
#include <QLoggingCategory>

namespace Dovra {

ResourceWidgetBase::ResourceWidgetBase(const QString &id)
    : ResourceBase(id)
{}

ResourceWidgetBase::~ResourceWidgetBase() = default;

void ResourceWidgetBase::initTheming()
{
    // The cast fails for a plain QCoreApplication as well as for none, so no GUI call below runs
    // without one.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qCWarning(dovraAgentLog) << identifier() << "has no QApplication; theming is left alone";
        return;
    }
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("hicolor"));
    if (QIcon::fallbackThemeName().isEmpty())
        QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
    QGuiApplication::setApplicationDisplayName(agentName());
}

} // namespace Dovra
