/*
 * Moves settings between a shared configuration and the fields its items refer to. Reading fills a
 * field and records the same value as loaded; saving compares the two, so an unchanged field is
 * not written. Changed items go into the in-memory configuration first, which is then synced to
 * disk, directly or in the background. Items hold references, so the fields must still exist
 * whenever the skeleton reads, saves or sets defaults.
 */
#include "vcoreconfigskeleton.h"

template<typename T> void VCoreConfigSkeleton::ItemOf<T>::readConfig(VConfig *config)
{
    const VConfigGroup g = config->group(this->group());
    // The type of the default picks the readEntry() overload.
    this->m_reference = g.readEntry(this->key(), this->m_default);
    this->m_loaded = this->m_reference;
    this->readImmutability(g);
}

template<typename T> void VCoreConfigSkeleton::ItemOf<T>::writeConfig(VConfig *config)
{
    VConfigGroup g = config->group(this->group());
    // Refreshed before the test below, as the lock may have changed since the last read.
    this->readImmutability(g);
    // Only what this process changed: a key edited by hand meanwhile keeps its new value.
    if (!this->isModified() || this->isImmutable())
        return;
    // After a refused write the item stays modified, so the next save tries it again.
    if (g.writeEntry(this->key(), this->m_reference, VConfigBase::Normal))
        this->m_loaded = this->m_reference;
}

// The template bodies are in this file, so an item of another type needs its own instantiation
// here to link.
template class VCoreConfigSkeleton::ItemOf<bool>;
template class VCoreConfigSkeleton::ItemOf<int>;
template class VCoreConfigSkeleton::ItemOf<qint64>;
template class VCoreConfigSkeleton::ItemOf<QString>;

VCoreConfigSkeleton::VCoreConfigSkeleton(const QString &configName, QObject *parent)
    : VCoreConfigSkeleton(VSharedConfig::openConfig(configName), parent)
{}

VCoreConfigSkeleton::VCoreConfigSkeleton(VSharedConfig::Ptr config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
{}

VCoreConfigSkeleton::~VCoreConfigSkeleton()
{
    qDeleteAll(m_items);
}

void VCoreConfigSkeleton::setCurrentGroup(const QString &group)
{
    m_currentGroup = group;
}

QString VCoreConfigSkeleton::currentGroup() const
{
    return m_currentGroup;
}

void VCoreConfigSkeleton::addItem(VConfigSkeletonItem *item, const QString &name)
{
    if (!item)
        return;
    if (!name.isEmpty())
        item->setName(name);
    m_items.append(item);
}

VConfigSkeletonItem *VCoreConfigSkeleton::findItem(const QString &name) const
{
    for (VConfigSkeletonItem *item : m_items) {
        // Of items with the same name, the one added first is found.
        if (item->name() == name)
            return item;
    }
    return nullptr;
}

QList<VConfigSkeletonItem *> VCoreConfigSkeleton::items() const
{
    return m_items;
}

bool VCoreConfigSkeleton::isImmutable(const QString &name) const
{
    const VConfigSkeletonItem *item = findItem(name);
    // Asked of the configuration as it stands, which may have been re-read since read().
    return item && m_config->group(item->group()).isEntryImmutable(item->key());
}

void VCoreConfigSkeleton::read()
{
    for (VConfigSkeletonItem *item : std::as_const(m_items))
        item->readConfig(m_config.data());
}

void VCoreConfigSkeleton::load()
{
    // Reading afterwards overwrites field changes that were not saved.
    m_config->reparseConfiguration();
    read();
}

bool VCoreConfigSkeleton::save()
{
    for (VConfigSkeletonItem *item : std::as_const(m_items))
        item->writeConfig(m_config.data());
    const bool written = m_config->sync();
    // Emitted even when sync() reports failure; the return value tells the two apart.
    Q_EMIT configChanged();
    return written;
}

void VCoreConfigSkeleton::saveInBackground(QObject *context, std::function<void(bool)> done)
{
    for (VConfigSkeletonItem *item : std::as_const(m_items))
        item->writeConfig(m_config.data());
    m_config->syncInBackground(context, std::move(done));
    Q_EMIT configChanged();
}

void VCoreConfigSkeleton::setDefaults()
{
    for (VConfigSkeletonItem *item : std::as_const(m_items))
        item->setDefault();
}

VSharedConfig::Ptr VCoreConfigSkeleton::sharedConfig() const
{
    return m_config;
}

VConfig *VCoreConfigSkeleton::config() const
{
    return m_config.data();
}
