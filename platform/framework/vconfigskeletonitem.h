#pragma once

#include <QString>
#include <QVariant>

class VConfig;
class VConfigGroup;

// One typed setting bound to a field of its owner: a key in a group, a default, and the value
// last read from or saved to the configuration, which tells whether this process changed it.
class VConfigSkeletonItem
{
public:
    VConfigSkeletonItem(const QString &group, const QString &key);
    virtual ~VConfigSkeletonItem();

    QString group() const { return m_group; }
    QString key() const { return m_key; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

    // Fills the field from the configuration, the default when the key is missing.
    virtual void readConfig(VConfig *config) = 0;
    // Writes the field when it differs from what was last read or saved and the key is not locked.
    virtual void writeConfig(VConfig *config) = 0;
    virtual void setDefault() = 0;
    virtual bool isDefault() const = 0;
    // The field differs from what was last read or saved.
    virtual bool isModified() const = 0;
    virtual QVariant property() const = 0;

    // Whether the key (or its group) was locked when last read or written.
    bool isImmutable() const { return m_immutable; }

protected:
    void readImmutability(const VConfigGroup &group);

private:
    QString m_group;
    QString m_key;
    QString m_name;
    bool m_immutable = false;
};

template<typename T> class VConfigSkeletonGenericItem : public VConfigSkeletonItem
{
public:
    VConfigSkeletonGenericItem(const QString &group, const QString &key, T &reference, T defaultValue)
        : VConfigSkeletonItem(group, key)
        , m_reference(reference)
        , m_default(defaultValue)
        , m_loaded(defaultValue)
    {}

    T value() const { return m_reference; }
    void setValue(const T &value) { m_reference = value; }
    T defaultValue() const { return m_default; }

    void setDefault() override { m_reference = m_default; }
    bool isDefault() const override { return m_reference == m_default; }
    bool isModified() const override { return m_reference != m_loaded; }
    QVariant property() const override { return QVariant::fromValue(m_reference); }

protected:
    T &m_reference;
    T m_default;
    T m_loaded;
};
