/*
 * Lets a plugin host create the accessibility configuration page: the factory's constructor pairs
 * the page's meta-object with a free function that builds the page.
 */
#include "framework/vpluginfactory.h"
#include "missivo/configureaccessibilitypage.h"

namespace {
// The host's parent widget and arguments mean nothing to the page.
QObject *createConfigureAccessibilityPage(QWidget *parentWidget, QObject *parent, const VPluginMetaData &data,
                                          const QVariantList &args)
{
    Q_UNUSED(parentWidget)
    Q_UNUSED(args)
    return new ConfigureAccessibilityPage(qobject_cast<QObject *>(parent), data);
}
} // namespace

class vcm_missivo_ease_factory : public VPluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.vetra.VPluginFactory" FILE "vcm_missivo_ease.json")
    Q_INTERFACES(VPluginFactory)
public:
    vcm_missivo_ease_factory()
    {
        // The creator is passed along because the page is built from a parent and the plugin
        // metadata alone.
        registerPlugin(&ConfigureAccessibilityPage::staticMetaObject, createConfigureAccessibilityPage);
    }
};

#include "vcm_missivo_ease.moc"
