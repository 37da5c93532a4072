// A plug-in built only for the tests: its objects record what the factory handed their creator.
#include "framework/vpluginfactory.h"

#include <QWidget>

// Offers the plug-in factory two classes to create, one through a hand-written creator function
// and one through the template form of registration. Each constructor copies its arguments into
// dynamic properties, so a test can read them back through plain QObject without knowing these
// classes.
class TestPluginObject : public QObject
{
    Q_OBJECT
public:
    TestPluginObject(QWidget *parentWidget, QObject *parent, const VPluginMetaData &data,
                     const QVariantList &args)
        : QObject(parent)
    {
        // Stored as a QObject pointer, so a reader must ask the variant for QObject *, not QWidget
        // *. The widget is only recorded here; ownership follows the separate parent argument.
        setProperty("parentWidget", QVariant::fromValue(static_cast<QObject *>(parentWidget)));
        setProperty("pluginId", data.pluginId());
        setProperty("pluginFile", data.fileName());
        setProperty("args", args);
    }
};

class TestPluginWidget : public QWidget
{
    Q_OBJECT
public:
    TestPluginWidget(QWidget *parent, const VPluginMetaData &data, const QVariantList &args)
        : QWidget(parent)
    {
        setProperty("pluginId", data.pluginId());
        setProperty("args", args);
    }
};

static QObject *createTestObject(QWidget *parentWidget, QObject *parent, const VPluginMetaData &data,
                                 const QVariantList &args)
{
    return new TestPluginObject(parentWidget, parent, data, args);
}

class vtestplugin_factory : public VPluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.vetra.VPluginFactory" FILE "vtestplugin.json")
    Q_INTERFACES(VPluginFactory)
public:
    vtestplugin_factory()
    {
        registerPlugin(&TestPluginObject::staticMetaObject, createTestObject);
        registerPlugin<TestPluginWidget>();
    }
};

#include "vtestplugin.moc"
