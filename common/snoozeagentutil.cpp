#include "snoozeagentutil.h"

#include "framework/vconfiggroup.h"
#include "letterkit/snoozeagentaddress.h"
#include "snoozeagent_debug.h"
#include "snoozeagentsettings.h"
#include "snoozeinfo.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QRegularExpression>
#include <QVariant>

#include <algorithm>
#include <limits>
#include <memory>

namespace {
// The record counter, kept beside the settings.
const QString numberKey = QStringLiteral("Number");

QString groupName(int number)
{
    return SnoozeAgentUtil::snoozeGroupName(number);
}

// A number's group is taken when it holds anything or is locked (a locked group can't be written).
bool numberTaken(const VSharedConfig::Ptr &config, int number)
{
    const QString name = groupName(number);
    return config->hasGroup(name) || config->isGroupImmutable(name);
}

// The number after the highest record group of the file, for a counter that lags behind it.
int numberAfterRecords(const VSharedConfig::Ptr &config)
{
    static const QLatin1String prefix("SnoozeItem ");
    int next = 0;
    const QStringList groups = config->groupList();
    for (const QString &name : groups) {
        if (!name.startsWith(prefix)) {
            continue;
        }
        bool ok = false;
        const int number = QStringView(name).mid(prefix.size()).toInt(&ok);
        if (ok && number >= 0 && number < std::numeric_limits<int>::max()) {
            next = std::max(next, number + 1);
        }
    }
    return next;
}

// -1 when every number is used up.
int nextFreeNumber(const VSharedConfig::Ptr &config, int lowestNumber)
{
    VConfigGroup general = config->group(SnoozeAgentSettings::groupName());
    // A counter edited by hand may be unreadable or lowered; it is only a hint then.
    int number = std::max({general.readEntry(numberKey, 0), lowestNumber, 0});
    if (numberTaken(config, number)) {
        number = std::max(number, numberAfterRecords(config));
    }
    while (number < std::numeric_limits<int>::max() && numberTaken(config, number)) {
        ++number;
    }
    return number == std::numeric_limits<int>::max() ? -1 : number;
}
} // namespace

QString SnoozeAgentUtil::snoozeGroupName(int identifier)
{
    return QStringLiteral("SnoozeItem %1").arg(identifier);
}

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

void SnoozeAgentUtil::setSnoozeCollectionId(qint64 id, QObject *context, std::function<void(bool)> done)
{
    SnoozeAgentSettings *settings = SnoozeAgentSettings::self();
    settings->setSnoozeCollectionId(id);
    // Refreshed after every synchronisation of the collection tree: the agent's thread does not
    // wait for the disk for it. A failed write is logged; the caller may try again.
    settings->saveInBackground(context, std::move(done));
}

QString SnoozeAgentUtil::snoozeGroupPattern()
{
    return QStringLiteral("SnoozeItem \\d+");
}

bool SnoozeAgentUtil::wakeUpLessThan(const SnoozeInfo *left, const SnoozeInfo *right)
{
    return left->wakeUpDateTime() < right->wakeUpDateTime();
}

bool SnoozeAgentUtil::writeSnoozeInfo(const VSharedConfig::Ptr &config, SnoozeInfo *info)
{
    const int previous = info ? info->identifier() : -1;
    if (!stageSnoozeInfo(config, info, 0)) {
        return false;
    }
    // The framework logs why a write failed. What could not be written must not stay pending:
    // the next write that succeeds, a removal say, would carry it to disk behind the caller's back.
    if (!config->sync()) {
        config->revertGroup(groupName(info->identifier()));
        info->setIdentifier(previous);
        return false;
    }
    config->reparseConfiguration();
    return true;
}

bool SnoozeAgentUtil::stageSnoozeInfo(const VSharedConfig::Ptr &config, SnoozeInfo *info, int lowestNumber)
{
    if (!info || !info->isValid()) {
        return false;
    }
    if (!SnoozeInfo::isStorableDateTime(info->wakeUpDateTime())) {
        qCWarning(snoozeAgentLog) << "Cannot store the wake-up time" << info->wakeUpDateTime() << "of item"
                                  << info->itemId();
        return false;
    }
    int number = info->identifier();
    if (number == -1) {
        number = nextFreeNumber(config, lowestNumber);
        if (number < 0) {
            // Counting on would wrap and hand out numbers already in use.
            qCWarning(snoozeAgentLog)
                << "No record number left in" << config->name() << "for item" << info->itemId();
            return false;
        }
        VConfigGroup general = config->group(SnoozeAgentSettings::groupName());
        general.writeEntry(numberKey, QVariant(number + 1), VConfigBase::Normal);
        if (general.readEntry(numberKey, -1) != number + 1) {
            // Locked by an administrator: the next free number is found from the groups instead.
            qCWarning(snoozeAgentLog)
                << "Cannot advance \"Number\" in" << config->name() << "; it is locked or unreadable";
        }
    }
    const QString name = groupName(number);
    if (config->isGroupImmutable(name)) {
        qCWarning(snoozeAgentLog) << "Cannot store item" << info->itemId() << "in the locked group" << name;
        return false;
    }
    // Start from an empty group so that no key of an earlier record of that number survives.
    config->deleteGroup(name, VConfigBase::Normal);
    VConfigGroup group = config->group(name);
    info->writeConfig(group, number);
    return true;
}

bool SnoozeAgentUtil::removeSnoozeInfos(const VSharedConfig::Ptr &config, const QList<int> &identifiers)
{
    QStringList removed;
    bool locked = false;
    for (int number : identifiers) {
        const QString name = groupName(number);
        if (!config->hasGroup(name)) {
            continue;
        }
        if (config->isGroupImmutable(name)) {
            locked = true;
            continue;
        }
        config->deleteGroup(name, VConfigBase::Normal);
        removed.append(name);
    }
    if (removed.isEmpty()) {
        return false;
    }
    // The framework logs why a write failed. The removals that could not be written must not stay
    // pending, or the next write that succeeds would carry them to disk behind the caller's back;
    // what others changed in the shared object meanwhile is theirs and stays.
    if (!config->sync()) {
        for (const QString &name : std::as_const(removed)) {
            config->revertGroup(name);
        }
        return false;
    }
    config->reparseConfiguration();
    return !locked;
}

QList<SnoozeInfo> SnoozeAgentUtil::readSnoozeInfos(const VSharedConfig::Ptr &config)
{
    return readSnoozeInfos(*config);
}

QList<SnoozeInfo> SnoozeAgentUtil::readSnoozeInfos(const VConfig &config)
{
    static const QRegularExpression pattern(snoozeGroupPattern());
    QList<SnoozeInfo> records;
    const QStringList groups = config.groupList();
    for (const QString &name : groups) {
        if (!pattern.match(name).hasMatch()) {
            continue;
        }
        SnoozeInfo info(config.group(name));
        if (!info.isValid()) {
            continue;
        }
        // A record is its group, whatever its key "identifier" says: a group copied or edited by
        // hand may carry another number inside, and a removal by that number would hit the wrong
        // group and leave this one in the file, so that a message already woken would wake again
        // at the next start.
        static const QLatin1String prefix("SnoozeItem ");
        bool ok = false;
        const int number = name.startsWith(prefix) ? QStringView(name).mid(prefix.size()).toInt(&ok) : -1;
        if (ok && number >= 0) {
            info.setIdentifier(number);
        }
        records.append(info);
    }
    return records;
}

QString SnoozeAgentUtil::snoozeAgentPath()
{
    return SnoozeAgentAddress::objectPath();
}

QString SnoozeAgentUtil::snoozeAgentInterface()
{
    return SnoozeAgentAddress::interfaceName();
}

QString SnoozeAgentUtil::snoozeAgentServiceName()
{
    return SnoozeAgentAddress::serviceName();
}

namespace {
// Without an interface name the calls go out addressed by member alone, which the agent accepts.
// A plain message, not a QDBusInterface: that one would introspect the agent's object for every
// call, for nothing but the answers these calls do not wait for.
bool agentIsThere()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(SnoozeAgentUtil::snoozeAgentServiceName()).value();
}

void callAgent(const QString &method, qint64 itemId)
{
    QDBusMessage call = QDBusMessage::createMethodCall(SnoozeAgentUtil::snoozeAgentServiceName(),
                                                       SnoozeAgentUtil::snoozeAgentPath(), QString(), method);
    call << QVariant::fromValue<qlonglong>(itemId);
    QDBusConnection::sessionBus().send(call);
}
} // namespace

void SnoozeAgentUtil::cancelSnooze(const QList<qint64> &itemIds)
{
    if (itemIds.isEmpty() || !agentIsThere()) {
        return;
    }
    for (qint64 id : itemIds) {
        callAgent(QStringLiteral("cancelSnooze"), id);
    }
}

void SnoozeAgentUtil::wakeUpNow(qint64 itemId)
{
    if (!agentIsThere()) {
        return;
    }
    callAgent(QStringLiteral("wakeUpNow"), itemId);
}
