/*
 * Tests VPluginFactory in two settings: with the test plug-in loaded from VTEST_PLUGIN_DIR, and
 * with factories built on the stack whose creators the test registers itself. The loaded factory
 * is reached through VPluginMetaData and loadFactory(), and what create() returns is judged by
 * class name, parent and properties. The in-process tests use the small classes below, whose
 * constructors differ in signature, to see which arguments registerPlugin<T>() hands on. Objects
 * that are kept belong to parents on the test's stack, which delete them when the test ends.
 */
#include "framework/vpluginfactory.h"

#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace {
const QString testPluginFile = QStringLiteral(VTEST_PLUGIN_DIR "/vtestplugin");

// Raised by the destroyed handler in wrongTypeFromCreatorIsDeleted(), whose lambda captures
// nothing, so the counter lives outside the function and has to be reset before use.
int destroyedCount = 0;

// Q_OBJECT gives each of these classes a staticMetaObject of its own; without it a registration
// would carry the base class's and could not be told from the others.
class ParentOnly : public QObject
{
    Q_OBJECT
public:
    explicit ParentOnly(QObject *parent)
        : QObject(parent)
    {}
};

class WithArgs : public QObject
{
    Q_OBJECT
public:
    WithArgs(QObject *parent, const QVariantList &args)
        : QObject(parent)
        , args(args)
    {}
    QVariantList args;
};

class WithMetaData : public QObject
{
    Q_OBJECT
public:
    WithMetaData(QObject *parent, const VPluginMetaData &data)
        : QObject(parent)
        , data(data)
    {}
    VPluginMetaData data;
};

class PlainWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PlainWidget(QWidget *parent)
        : QWidget(parent)
    {}
};
} // namespace

class TestVPluginFactory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void loadFactory();
    void loadFactoryFails();
    void createByInterface_data();
    void createByInterface();
    void createTyped();
    void templateRegistrationPicksConstructor();
    void reRegistrationReplacesCreator();
    void wrongTypeFromCreatorIsDeleted();

private:
    // Prints the loader's message and returns null on failure, so callers check the result with
    // QVERIFY first. QVERIFY cannot stand in here, since it expands to a return without a value.
    VPluginFactory *testFactory()
    {
        const VPluginMetaData data(testPluginFile);
        QString error;
        VPluginFactory *factory = VPluginFactory::loadFactory(data, &error);
        if (!factory) {
            qWarning() << "cannot load the test plug-in:" << error;
        }
        return factory;
    }
};

void TestVPluginFactory::loadFactory()
{
    const VPluginMetaData data(testPluginFile);
    QVERIFY(data.isValid());
    QCOMPARE(data.iid(), QStringLiteral("org.vetra.VPluginFactory"));
    QCOMPARE(data.className(), QStringLiteral("vtestplugin_factory"));

    QString error;
    VPluginFactory *factory = VPluginFactory::loadFactory(data, &error);
    QVERIFY2(factory, qPrintable(error));
    QCOMPARE(factory->metaObject()->className(), "vtestplugin_factory");
    QCOMPARE(factory->metaData(), data);
    QCOMPARE(factory->metaData().name(), QStringLiteral("Test plug-in"));
    // Two classes registered, in order.
    const QList<const QMetaObject *> classes = factory->registeredClasses();
    QCOMPARE(classes.size(), 2);
    QCOMPARE(classes.at(0)->className(), "TestPluginObject");
    QCOMPARE(classes.at(1)->className(), "TestPluginWidget");
    // The plug-in's root object is reached through the interface identifier as well.
    QCOMPARE(qobject_cast<VPluginFactory *>(static_cast<QObject *>(factory)), factory);
}

// Each failure must both return null and fill in the message. The string is cleared in between, so
// the second check cannot pass on text left by the first.
void TestVPluginFactory::loadFactoryFails()
{
    QString error;
    QVERIFY(!VPluginFactory::loadFactory(VPluginMetaData(), &error));
    QVERIFY(!error.isEmpty());

    // Metadata that names a file which is not there.
    error.clear();
    const VPluginMetaData missing(QJsonObject{{QStringLiteral("VPlugin"), QJsonObject()}},
                                  QStringLiteral(VTEST_PLUGIN_DIR "/nosuchplugin.so"));
    QVERIFY(!VPluginFactory::loadFactory(missing, &error));
    QVERIFY(!error.isEmpty());
}

void TestVPluginFactory::createByInterface_data()
{
    QTest::addColumn<QByteArray>("iface");
    QTest::addColumn<QByteArray>("expectedClass");

    // A null interface takes the first registration.
    QTest::newRow("any") << QByteArray() << QByteArray("TestPluginObject");
    QTest::newRow("own class") << QByteArray("TestPluginObject") << QByteArray("TestPluginObject");
    QTest::newRow("QObject base") << QByteArray("QObject") << QByteArray("TestPluginObject");
    // Matching follows inheritance and takes the first class that fits: QObject fits both
    // registered classes and gives TestPluginObject, while QWidget passes over that one and gives
    // TestPluginWidget.
    QTest::newRow("QWidget base") << QByteArray("QWidget") << QByteArray("TestPluginWidget");
    QTest::newRow("widget class") << QByteArray("TestPluginWidget") << QByteArray("TestPluginWidget");
    QTest::newRow("unrelated class") << QByteArray("QTimer") << QByteArray();
    QTest::newRow("unknown name") << QByteArray("NoSuchClass") << QByteArray();
}

void TestVPluginFactory::createByInterface()
{
    QFETCH(QByteArray, iface);
    QFETCH(QByteArray, expectedClass);

    VPluginFactory *factory = testFactory();
    QVERIFY(factory);
    QWidget parentWidget;
    QObject parent;
    const QVariantList args{QStringLiteral("first"), 2};

    // constData() of a null QByteArray points to an empty string and is not null itself, so the
    // row without an interface needs nullptr spelled out.
    QObject *created =
        factory->create(iface.isNull() ? nullptr : iface.constData(), &parentWidget, &parent, args);
    if (expectedClass.isEmpty()) {
        QVERIFY(!created);
        return;
    }
    QVERIFY(created);
    QCOMPARE(QByteArray(created->metaObject()->className()), expectedClass);
    QCOMPARE(created->property("pluginId").toString(), QStringLiteral("vtestplugin"));
    QCOMPARE(created->property("args").toList(), args);
    // A plain QObject cannot be a widget's parent, so a widget goes under parentWidget; another
    // object goes under parent and reports the parent widget through a property.
    if (created->isWidgetType()) {
        QCOMPARE(created->parent(), &parentWidget);
    } else {
        QCOMPARE(created->parent(), &parent);
        QCOMPARE(created->property("parentWidget").value<QObject *>(), &parentWidget);
        QCOMPARE(created->property("pluginFile").toString(), factory->metaData().fileName());
    }
}

void TestVPluginFactory::createTyped()
{
    VPluginFactory *factory = testFactory();
    QVERIFY(factory);
    QWidget parentWidget;

    QWidget *first = factory->create<QWidget>(&parentWidget, nullptr, {QStringLiteral("a")});
    // Without arguments the object sees an empty list, and a second call makes a second object
    // instead of returning the first.
    QWidget *second = factory->create<QWidget>(&parentWidget, nullptr);
    QVERIFY(first);
    QVERIFY(second);
    QVERIFY(first != second);
    QCOMPARE(first->parentWidget(), &parentWidget);
    QCOMPARE(first->property("args").toList(), QVariantList{QStringLiteral("a")});
    QVERIFY(second->property("args").toList().isEmpty());

    QObject parent;
    QObject *object = factory->create<QObject>(&parent);
    QVERIFY(object);
    QCOMPARE(object->parent(), &parent);
    QVERIFY(!factory->create<QTimer>(&parent));
}

void TestVPluginFactory::templateRegistrationPicksConstructor()
{
    VPluginFactory factory;
    const VPluginMetaData data(
        QJsonObject{
            {QStringLiteral("VPlugin"), QJsonObject{{QStringLiteral("Name"), QStringLiteral("In-process")}}}},
        QStringLiteral("/somewhere/inprocess.so"));
    factory.setMetaData(data);
    factory.registerPlugin<ParentOnly>();
    factory.registerPlugin<WithArgs>();
    factory.registerPlugin<WithMetaData>();
    factory.registerPlugin<PlainWidget>();

    QObject parent;
    const QVariantList args{1, 2, 3};
    auto *parentOnly = factory.create<ParentOnly>(&parent, args);
    QVERIFY(parentOnly);
    QCOMPARE(parentOnly->parent(), &parent);

    auto *withArgs = factory.create<WithArgs>(&parent, args);
    QVERIFY(withArgs);
    QCOMPARE(withArgs->args, args);

    auto *withMetaData = factory.create<WithMetaData>(&parent);
    QVERIFY(withMetaData);
    QCOMPARE(withMetaData->data, data);
    // The id is the file name without folder and suffix, so /somewhere/inprocess.so gives
    // inprocess without such a file having to exist.
    QCOMPARE(withMetaData->data.pluginId(), QStringLiteral("inprocess"));

    // A widget takes the parent widget, or the parent object when that is a widget.
    QWidget parentWidget;
    auto *widget = factory.create<PlainWidget>(&parentWidget, &parent);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget(), &parentWidget);
    auto *widgetFromObject = factory.create<PlainWidget>(&parentWidget);
    QVERIFY(widgetFromObject);
    QCOMPARE(widgetFromObject->parentWidget(), &parentWidget);
}

// Both creators build the same class and only the second sets an object name, so the name tells
// which one ran.
void TestVPluginFactory::reRegistrationReplacesCreator()
{
    VPluginFactory factory;
    factory.registerPlugin(&ParentOnly::staticMetaObject,
                           [](QWidget *, QObject *parent, const VPluginMetaData &,
                              const QVariantList &) -> QObject * { return new ParentOnly(parent); });
    factory.registerPlugin(
        &ParentOnly::staticMetaObject,
        [](QWidget *, QObject *parent, const VPluginMetaData &, const QVariantList &) -> QObject * {
            auto *object = new ParentOnly(parent);
            object->setObjectName(QStringLiteral("second"));
            return object;
        });
    QCOMPARE(factory.registeredClasses().size(), 1);
    QObject parent;
    ParentOnly *created = factory.create<ParentOnly>(&parent);
    QVERIFY(created);
    QCOMPARE(created->objectName(), QStringLiteral("second"));

    // A registration without a creator is refused rather than crashing on create().
    QTest::ignoreMessage(QtWarningMsg,
                         "VPluginFactory: ignoring a registration without a class or a creator");
    // ignoreMessage() has to precede the call that warns, and it fails the test if the warning
    // does not come.
    factory.registerPlugin(&WithArgs::staticMetaObject, nullptr);
    QCOMPARE(factory.registeredClasses().size(), 1);
}

void TestVPluginFactory::wrongTypeFromCreatorIsDeleted()
{
    VPluginFactory factory;
    // The registration claims WithArgs but the creator builds something else.
    factory.registerPlugin(
        &WithArgs::staticMetaObject,
        [](QWidget *, QObject *, const VPluginMetaData &, const QVariantList &) -> QObject * {
            auto *object = new QObject;
            QObject::connect(object, &QObject::destroyed, [] { ++destroyedCount; });
            return object;
        });
    destroyedCount = 0;
    // The creator gives its object no parent, so create() has to free it once the type check
    // fails. destroyed is emitted inside the destructor, so a count of 1 straight afterwards means
    // the object was deleted at once, not left to the event loop.
    QVERIFY(!factory.create<WithArgs>(nullptr));
    QCOMPARE(destroyedCount, 1);
}

// The .moc file is included at the end because the Q_OBJECT classes are declared in this .cpp and
// not in a header.
QTEST_MAIN(TestVPluginFactory)
#include "tst_vpluginfactory.moc"
