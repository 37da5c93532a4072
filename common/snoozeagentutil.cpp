#include "snoozeagentutil.h"

#include "servermanager.h"
#include "snoozeagent_debug.h"
#include "snoozeagentsettings.h"
#include "snoozeinfo.h"
#include "vconfiggroup.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QVariant>

#include <limits>
#include <memory>

namespace {
QString groupName(int number)
{
    return QStringLiteral("SnoozeItem %1").arg(number);
}

void writeAndReparse(const VSharedConfig::Ptr &config)
{
    // A failed write is logged by the framework; there is nothing better to do here.
    config->sync();
    config->reparseConfiguration();
}
} // namespace

VSharedConfig::Ptr SnoozeAgentUtil::config()
{
    return VSharedConfig::openConfig(QStringLiteral("lullkeeperrc"), VConfig::FullConfig,
                                     QStandardPaths::GenericConfigLocation);
}

void SnoozeAgentUtil::reparseConfiguration()
{
    config()->reparseConfiguration();
}

qint64 SnoozeAgentUtil::snoozeCollectionId()
{
    return SnoozeAgentSettings::self()->snoozeCollectionId();
}

void SnoozeAgentUtil::setSnoozeCollectionId(qint64 id)
{
    SnoozeAgentSettings *settings = SnoozeAgentSettings::self();
    settings->setSnoozeCollectionId(id);
    settings->save();
}

QString SnoozeAgentUtil::snoozeGroupPattern()
{
    return QStringLiteral("SnoozeItem \\d+");
}

bool SnoozeAgentUtil::wakeUpLessThan(const SnoozeInfo *left, const SnoozeInfo *right)
{
    return left->wakeUpDateTime() < right->wakeUpDateTime();
}

void SnoozeAgentUtil::writeSnoozeInfo(const VSharedConfig::Ptr &config, SnoozeInfo *info)
{
    if (!info || !info->isValid()) {
        return;
    }
    VConfigGroup general = config->group(QStringLiteral("General"));
    int number = info->identifier();
    if (number == -1) {
        number = general.readEntry(QStringLiteral("Number"), 0);
        if (number == std::numeric_limits<int>::max()) {
            // Counting on would wrap and hand out numbers already in use.
            qCWarning(snoozeAgentLog)
                << "No record number left in" << config->name() << "for item" << info->itemId();
            return;
        }
        general.writeEntry(QStringLiteral("Number"), QVariant(number + 1), VConfigBase::Normal);
    }
    const QString name = groupName(number);
    // Start from an empty group so that no key of an earlier record of that number survives.
    config->deleteGroup(name, VConfigBase::Normal);
    VConfigGroup group = config->group(name);
    info->writeConfig(group, number);
    writeAndReparse(config);
}

bool SnoozeAgentUtil::removeSnoozeInfos(const VSharedConfig::Ptr &config, const QList<int> &identifiers)
{
    bool removed = false;
    for (int number : identifiers) {
        const QString name = groupName(number);
        if (config->hasGroup(name)) {
            config->deleteGroup(name, VConfigBase::Normal);
            removed = true;
        }
    }
    if (!removed) {
        return false;
    }
    writeAndReparse(config);
    return true;
}

QString SnoozeAgentUtil::snoozeAgentPath()
{
    return QStringLiteral("/SnoozeAgent");
}

QString SnoozeAgentUtil::snoozeAgentInterface()
{
    return QStringLiteral("org.freedesktop.Dovra.SnoozeAgent");
}

QString SnoozeAgentUtil::snoozeAgentServiceName()
{
    return Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Agent, QStringLiteral("lullkeeper"));
}

namespace {
// Built for each call. Without an interface name the calls go out addressed by member alone,
// which the agent accepts.
std::unique_ptr<QDBusInterface> agentInterface()
{
    auto iface = std::make_unique<QDBusInterface>(SnoozeAgentUtil::snoozeAgentServiceName(),
                                                  SnoozeAgentUtil::snoozeAgentPath(), QString(),
                                                  QDBusConnection::sessionBus(), nullptr);
    if (!iface->isValid()) {
        return nullptr;
    }
    return iface;
}
} // namespace

void SnoozeAgentUtil::cancelSnooze(const QList<qint64> &itemIds)
{
    if (itemIds.isEmpty()) {
        return;
    }
    const auto iface = agentInterface();
    if (!iface) {
        return;
    }
    for (qint64 id : itemIds) {
        iface->call(QDBus::NoBlock, QStringLiteral("cancelSnooze"), QVariant::fromValue<qlonglong>(id));
    }
}

void SnoozeAgentUtil::wakeUpNow(qint64 itemId)
{
    const auto iface = agentInterface();
    if (!iface) {
        return;
    }
    iface->call(QDBus::NoBlock, QStringLiteral("wakeUpNow"), QVariant::fromValue<qlonglong>(itemId));
}
