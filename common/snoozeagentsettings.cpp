#include "snoozeagentsettings.h"

#include <QGlobalStatic>

namespace {
// Owns the instance and deletes it at process exit.
class SnoozeAgentSettingsHolder
{
public:
    SnoozeAgentSettingsHolder() = default;
    ~SnoozeAgentSettingsHolder() { delete q; }
    SnoozeAgentSettingsHolder(const SnoozeAgentSettingsHolder &) = delete;
    SnoozeAgentSettingsHolder &operator=(const SnoozeAgentSettingsHolder &) = delete;

    SnoozeAgentSettings *q = nullptr;
};

const QString enabledKey = QStringLiteral("enabled");
const QString snoozeCollectionIdKey = QStringLiteral("snoozeCollectionId");
const QString markAsUnreadKey = QStringLiteral("markAsUnreadOnWakeUp");
const QString wakeUpOnReplyKey = QStringLiteral("wakeUpOnReply");
} // namespace

Q_GLOBAL_STATIC(SnoozeAgentSettingsHolder, s_settingsHolder)

SnoozeAgentSettings *SnoozeAgentSettings::self()
{
    if (!s_settingsHolder()->q) {
        new SnoozeAgentSettings; // records itself in the holder
        s_settingsHolder()->q->read();
    }
    return s_settingsHolder()->q;
}

SnoozeAgentSettings::SnoozeAgentSettings()
    : VConfigSkeleton(QStringLiteral("lullkeeperrc"))
{
    Q_ASSERT(!s_settingsHolder()->q);
    s_settingsHolder()->q = this;

    setCurrentGroup(QStringLiteral("General"));
    addItem(new VCoreConfigSkeleton::ItemBool(currentGroup(), enabledKey, m_enabled, true), enabledKey);
    addItem(new VCoreConfigSkeleton::ItemLongLong(currentGroup(), snoozeCollectionIdKey, m_snoozeCollectionId,
                                                  -1),
            snoozeCollectionIdKey);
    addItem(new VCoreConfigSkeleton::ItemBool(currentGroup(), markAsUnreadKey, m_markAsUnreadOnWakeUp, true),
            markAsUnreadKey);
    addItem(new VCoreConfigSkeleton::ItemBool(currentGroup(), wakeUpOnReplyKey, m_wakeUpOnReply, true),
            wakeUpOnReplyKey);
}

SnoozeAgentSettings::~SnoozeAgentSettings()
{
    if (s_settingsHolder.exists() && !s_settingsHolder.isDestroyed()) {
        s_settingsHolder()->q = nullptr;
    }
}

bool SnoozeAgentSettings::enabled() const
{
    return m_enabled;
}

void SnoozeAgentSettings::setEnabled(bool enabled)
{
    if (!isImmutable(enabledKey)) {
        m_enabled = enabled;
    }
}

qint64 SnoozeAgentSettings::snoozeCollectionId() const
{
    return m_snoozeCollectionId;
}

void SnoozeAgentSettings::setSnoozeCollectionId(qint64 id)
{
    if (!isImmutable(snoozeCollectionIdKey)) {
        m_snoozeCollectionId = id;
    }
}

bool SnoozeAgentSettings::markAsUnreadOnWakeUp() const
{
    return m_markAsUnreadOnWakeUp;
}

void SnoozeAgentSettings::rereadMarkAsUnreadOnWakeUp()
{
    m_markAsUnreadOnWakeUp = sharedConfig()->group(QStringLiteral("General")).readEntry(markAsUnreadKey, true);
}

bool SnoozeAgentSettings::readWakeUpOnReply() const
{
    return sharedConfig()->group(QStringLiteral("General")).readEntry(wakeUpOnReplyKey, true);
}
