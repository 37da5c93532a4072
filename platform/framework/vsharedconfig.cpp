/*
 * Keeps one configuration object per resolved path in a process-wide table. openConfig() looks the
 * path up and creates the object on a miss; the destructor takes the entry out again. The table
 * holds plain pointers and so keeps no object alive.
 */
#include "vsharedconfig.h"

#include <QHash>
#include <QMutex>

namespace {

struct Registry
{
    QMutex mutex;
    QHash<QString, VSharedConfig *> configs; // by resolved path; entries leave with their object
};
Q_GLOBAL_STATIC(Registry, registry)

} // namespace

VSharedConfig::VSharedConfig(const QString &fileName, OpenFlags mode,
                             QStandardPaths::StandardLocation location)
    : VConfig(fileName, mode, location)
{}

VSharedConfig::~VSharedConfig()
{
    // At program exit the table may be destroyed before the last configuration object.
    if (!registry.exists())
        return;
    QMutexLocker locker(&registry->mutex);
    auto it = registry->configs.find(filePath());
    if (it != registry->configs.end() && it.value() == this)
        registry->configs.erase(it);
}

VSharedConfig::Ptr VSharedConfig::openConfig(const QString &fileName, OpenFlags mode,
                                             QStandardPaths::StandardLocation location)
{
    const QString path = resolvePath(fileName, location);
    QMutexLocker locker(&registry->mutex);
    if (VSharedConfig *existing = registry->configs.value(path))
        return Ptr(existing);
    // Built with the mutex held, so that a second caller for the same path waits and then finds
    // this object.
    auto *config = new VSharedConfig(fileName, mode, location);
    registry->configs.insert(path, config);
    return Ptr(config);
}
