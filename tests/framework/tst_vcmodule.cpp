/*
 * Checks a module's unsaved-changes flag with its signal, and who deletes its widget. The flag
 * test counts signals through setNeedsSave(), save(), load() and defaults(); the other two tests
 * end the module first and the host window first.
 */
#include "framework/vcmodule.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

class TestVCModule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void needsSave();
    void widgetOwnership();
    void widgetDeletedByHost();
};

void TestVCModule::needsSave()
{
    QObject parent;
    const VPluginMetaData data(QJsonObject{{QStringLiteral("VPlugin"),
                                            QJsonObject{{QStringLiteral("Name"), QStringLiteral("Module")}}}},
                               QStringLiteral("/p/vcm_module.so"));
    // The parent on the stack deletes the module when the test ends.
    auto *module = new VCModule(&parent, data);
    QCOMPARE(module->parent(), &parent);
    QCOMPARE(module->metaData(), data);
    QVERIFY(!module->needsSave());

    QSignalSpy spy(module, &VCModule::needsSaveChanged);
    module->setNeedsSave(true);
    QCOMPARE(spy.count(), 1);
    QVERIFY(module->needsSave());
    // Only changes are announced.
    module->setNeedsSave(true);
    QCOMPARE(spy.count(), 1);
    module->save();
    QCOMPARE(spy.count(), 2);
    QVERIFY(!module->needsSave());

    module->setNeedsSave(true);
    module->load();
    QVERIFY(!module->needsSave());
    // Setting the flag gave the third signal and load() clearing it the fourth.
    QCOMPARE(spy.count(), 4);
    // The flag is already clear, so defaults() changes nothing and sends nothing.
    module->defaults();
    QCOMPARE(spy.count(), 4);
}

void TestVCModule::widgetOwnership()
{
    auto *module = new VCModule(nullptr, VPluginMetaData());
    // QPointer turns null when the widget is deleted, which the check after the delete relies on.
    QPointer<QWidget> widget = module->widget();
    QVERIFY(widget);
    QVERIFY(!widget->parent());
    // Put into a host window, the widget still goes with the module.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(widget);
    QCOMPARE(widget->parentWidget(), &window);
    delete module;
    QVERIFY(widget.isNull());
    QCOMPARE(layout->count(), 0);
}

void TestVCModule::widgetDeletedByHost()
{
    VCModule module(nullptr, VPluginMetaData());
    {
        // The block ends the window, and with it its child widgets, while the module still lives.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(module.widget());
    }
    // The window took the widget with it; the module must notice rather than delete it twice.
    QVERIFY(!module.widget());
}

QTEST_MAIN(TestVCModule)
#include "tst_vcmodule.moc"
