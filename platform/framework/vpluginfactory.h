#pragma once

#include "vpluginmetadata.h"

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QWidget>

#include <type_traits>

class VPluginFactory;
#define VPluginFactory_iid "org.vetra.VPluginFactory"
Q_DECLARE_INTERFACE(VPluginFactory, VPluginFactory_iid)

// The root object of a plug-in library: it knows the classes the plug-in offers and builds them on
// request. A plug-in derives from it, adds Q_PLUGIN_METADATA with the IID above and
// Q_INTERFACES(VPluginFactory), and registers its classes in its constructor. What create() returns
// belongs to the caller (or to the parent it was given).
class VPluginFactory : public QObject
{
    Q_OBJECT
    Q_INTERFACES(VPluginFactory)
public:
    using CreateInstanceWithMetaDataFunction = QObject *(*)(QWidget *parentWidget, QObject *parent,
                                                            const VPluginMetaData &metaData,
                                                            const QVariantList &args);

    explicit VPluginFactory(QObject *parent = nullptr);
    ~VPluginFactory() override;

    // Set by whoever loaded the plug-in; handed to every creator.
    VPluginMetaData metaData() const { return m_metaData; }
    void setMetaData(const VPluginMetaData &metaData) { m_metaData = metaData; }

    // Records a class. Registering the same meta-object again replaces its creator.
    void registerPlugin(const QMetaObject *metaObject, CreateInstanceWithMetaDataFunction creator);

    // Registers T with a creator that picks the richest constructor T has among
    // (QWidget *, QObject *, const VPluginMetaData &, const QVariantList &),
    // (parent, const VPluginMetaData &, const QVariantList &), (parent, const VPluginMetaData &),
    // (parent, const QVariantList &) and (parent), where parent is the parent widget for widgets
    // and the parent object otherwise.
    template<typename T> void registerPlugin() { registerPlugin(&T::staticMetaObject, &createInstance<T>); }

    // The first registered class that is, or derives from, the class named `iface` (any class when
    // null), built by its creator. Null when none fits or the creator gives nothing.
    QObject *create(const char *iface, QWidget *parentWidget, QObject *parent, const QVariantList &args);

    template<typename T> T *create(QWidget *parentWidget, QObject *parent, const QVariantList &args = {})
    {
        QObject *object = create(T::staticMetaObject.className(), parentWidget, parent, args);
        T *typed = qobject_cast<T *>(object);
        if (object && !typed) {
            delete object;
        }
        return typed;
    }

    template<typename T> T *create(QObject *parent, const QVariantList &args = {})
    {
        return create<T>(nullptr, parent, args);
    }

    // Loads the plug-in library of `metaData` and returns its factory with the metadata set, or
    // null with the reason in *errorText. The factory stays the plug-in's own object.
    static VPluginFactory *loadFactory(const VPluginMetaData &metaData, QString *errorText = nullptr);

    // The meta-objects registered so far, in registration order.
    QList<const QMetaObject *> registeredClasses() const;

private:
    template<typename T>
    static QObject *createInstance(QWidget *parentWidget, QObject *parent, const VPluginMetaData &metaData,
                                   const QVariantList &args)
    {
        using Parent = std::conditional_t<std::is_base_of_v<QWidget, T>, QWidget *, QObject *>;
        Parent p = nullptr;
        if constexpr (std::is_base_of_v<QWidget, T>) {
            p = parentWidget ? parentWidget : qobject_cast<QWidget *>(parent);
        } else {
            p = parent;
        }
        if constexpr (std::is_constructible_v<T, QWidget *, QObject *, const VPluginMetaData &,
                                              const QVariantList &>) {
            return new T(parentWidget, parent, metaData, args);
        } else if constexpr (std::is_constructible_v<T, Parent, const VPluginMetaData &,
                                                     const QVariantList &>) {
            return new T(p, metaData, args);
        } else if constexpr (std::is_constructible_v<T, Parent, const VPluginMetaData &>) {
            return new T(p, metaData);
        } else if constexpr (std::is_constructible_v<T, Parent, const QVariantList &>) {
            return new T(p, args);
        } else {
            static_assert(std::is_constructible_v<T, Parent>, "no constructor the factory knows how to call");
            return new T(p);
        }
    }

    struct Registration
    {
        const QMetaObject *metaObject;
        CreateInstanceWithMetaDataFunction creator;
    };
    QList<Registration> m_registrations;
    VPluginMetaData m_metaData;
};
