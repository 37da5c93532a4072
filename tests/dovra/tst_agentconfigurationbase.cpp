/*
 * Checks that a configuration page keeps the config, parent widget and arguments it is built with,
 * and that its lifetime is independent of the parent widget's. The page is made through a factory
 * that is reached by its interface, the way a plug-in host would do it. A last test pins the
 * interface identifier that such a lookup depends on.
 */
#include "dovra/agentconfigurationbase.h"
#include "dovra/agentconfigurationfactorybase.h"

#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace {

// The using lines make the base's constructor and accessors public here, so the tests can call
// them directly.
class Page : public Dovra::AgentConfigurationBase
{
    Q_OBJECT
public:
    using Dovra::AgentConfigurationBase::AgentConfigurationBase;
    using Dovra::AgentConfigurationBase::arguments;
    using Dovra::AgentConfigurationBase::config;
    using Dovra::AgentConfigurationBase::parentWidget;

    void load() override { ++loads; }
    bool save() const override { return false; }
    int loads = 0;
};

// Q_INTERFACES is what lets qobject_cast find the interface from a plain QObject pointer;
// inheriting from it is not enough.
class Factory : public Dovra::AgentConfigurationFactoryBase
{
    Q_OBJECT
    Q_INTERFACES(Dovra::AgentConfigurationFactoryBase)
public:
    Dovra::AgentConfigurationBase *create(const VSharedConfig::Ptr &config, QWidget *parentWidget,
                                          const QVariantList &args) override
    {
        return new Page(config, parentWidget, args);
    }
};

} // namespace

class TestAgentConfigurationBase : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keepsWhatItIsGiven()
    {
        const VSharedConfig::Ptr config = VSharedConfig::openConfig(QStringLiteral("tst_agentconfigrc"));
        QWidget parent;
        new QVBoxLayout(&parent);
        // The invalid QVariant at the end shows that an empty entry is passed on and not dropped.
        const QVariantList args{QStringLiteral("one"), 2, QVariant()};

        Factory factory;
        QObject *plugin = &factory;
        // The host only knows the plug-in object through its interface.
        auto *base = qobject_cast<Dovra::AgentConfigurationFactoryBase *>(plugin);
        QVERIFY(base);
        std::unique_ptr<Dovra::AgentConfigurationBase> page(base->create(config, &parent, args));
        QVERIFY(page);
        // Valid because Factory::create() builds nothing but a Page.
        auto *p = static_cast<Page *>(page.get());
        // Compares addresses: the page must share the caller's config object, not hold an equal
        // one.
        QCOMPARE(p->config().data(), config.data());
        QCOMPARE(p->parentWidget(), &parent);
        QCOMPARE(p->arguments(), args);
        page->load();
        QCOMPARE(p->loads, 1);
        QCOMPARE(page->save(), false);
    }

    void pageAndParentDieInEitherOrder()
    {
        const VSharedConfig::Ptr config = VSharedConfig::openConfig(QStringLiteral("tst_agentconfigrc"));
        {
            auto *parent = new QWidget;
            QPointer<Page> page = new Page(config, parent, {});
            delete parent;
            // The host owns the page: the parent widget must not have taken it along.
            QVERIFY(page);
            // The QPointer would be null had the parent deleted the page, so this cannot delete it
            // twice.
            delete page.data();
        }
        {
            QWidget parent;
            delete new Page(config, &parent, {});
            // This parent has no layout, so any child left over would come from the page.
            QVERIFY(parent.children().isEmpty());
        }
    }

    void interfaceIdentifier()
    {
        // qobject_cast to the interface matches on this string, so changing it would stop the host
        // from recognising factories built with the old one.
        QCOMPARE(QByteArray(qobject_interface_iid<Dovra::AgentConfigurationFactoryBase *>()),
                 QByteArray("org.freedesktop.Dovra.AgentConfig"));
    }
};

// The tests create widgets, which need the QApplication this macro sets up.
QTEST_MAIN(TestAgentConfigurationBase)
#include "tst_agentconfigurationbase.moc"
