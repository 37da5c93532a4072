#include "vpluginfactory.h"

#include <QPluginLoader>

#include <cstring>

namespace {
bool derivesFrom(const QMetaObject *metaObject, const char *className)
{
    for (; metaObject; metaObject = metaObject->superClass()) {
        if (std::strcmp(metaObject->className(), className) == 0) {
            return true;
        }
    }
    return false;
}
} // namespace

VPluginFactory::VPluginFactory(QObject *parent)
    : QObject(parent)
{}

VPluginFactory::~VPluginFactory() = default;

void VPluginFactory::registerPlugin(const QMetaObject *metaObject, CreateInstanceWithMetaDataFunction creator)
{
    if (!metaObject || !creator) {
        qWarning("VPluginFactory: ignoring a registration without a class or a creator");
        return;
    }
    for (Registration &registration : m_registrations) {
        if (registration.metaObject == metaObject) {
            registration.creator = creator;
            return;
        }
    }
    m_registrations.append({metaObject, creator});
}

QObject *VPluginFactory::create(const char *iface, QWidget *parentWidget, QObject *parent,
                                const QVariantList &args)
{
    for (const Registration &registration : std::as_const(m_registrations)) {
        if (!iface || derivesFrom(registration.metaObject, iface)) {
            return registration.creator(parentWidget, parent, m_metaData, args);
        }
    }
    return nullptr;
}

QList<const QMetaObject *> VPluginFactory::registeredClasses() const
{
    QList<const QMetaObject *> classes;
    classes.reserve(m_registrations.size());
    for (const Registration &registration : m_registrations) {
        classes << registration.metaObject;
    }
    return classes;
}

VPluginFactory *VPluginFactory::loadFactory(const VPluginMetaData &metaData, QString *errorText)
{
    auto fail = [errorText](const QString &text) -> VPluginFactory * {
        if (errorText) {
            *errorText = text;
        }
        return nullptr;
    };
    if (!metaData.isValid()) {
        return fail(QStringLiteral("no plug-in file given"));
    }
    QPluginLoader loader(metaData.fileName());
    QObject *instance = loader.instance();
    if (!instance) {
        return fail(loader.errorString());
    }
    auto *factory = qobject_cast<VPluginFactory *>(instance);
    if (!factory) {
        return fail(QStringLiteral("%1 does not provide a plug-in factory").arg(metaData.fileName()));
    }
    factory->setMetaData(metaData);
    return factory;
}
