#include "snoozeagentsettings.h"

#include "framework/vconfig.h"
#include "framework/vconfiggroup.h"
#include "snoozeagent_debug.h"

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

    setCurrentGroup(groupName());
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
    m_markAsUnreadOnWakeUp = sharedConfig()->group(groupName()).readEntry(markAsUnreadKey, true);
}

QString SnoozeAgentSettings::groupName()
{
    return QStringLiteral("General");
}

bool SnoozeAgentSettings::readWakeUpOnReply()
{
    sharedConfig()->reparseConfiguration();
    findItem(wakeUpOnReplyKey)->readConfig(config());
    return m_wakeUpOnReply;
}

bool SnoozeAgentSettings::isWakeUpOnReplyLocked() const
{
    return isImmutable(wakeUpOnReplyKey);
}

void SnoozeAgentSettings::saveWakeUpOnReply(bool wake)
{
    readWakeUpOnReply();
    if (isWakeUpOnReplyLocked()) {
        return;
    }
    m_wakeUpOnReply = wake;
    // Compared with the file on disk: the page must not rewrite the agent's file for nothing, and a
    // choice that an earlier write could not store (it is still pending here) is written now.
    const VConfig disk(sharedConfig()->filePath());
    if (disk.group(groupName()).readEntry(wakeUpOnReplyKey, true) == wake && !sharedConfig()->isDirty()) {
        return;
    }
    // The page runs on the host's GUI thread: the disk is left to the framework's writer. The
    // settings live until the process exits, and the shared configuration waits for its writes
    // then, so a failure is told even when the host closes right after saving.
    const QString file = sharedConfig()->name();
    saveInBackground(this, [file](bool written) {
        if (!written) {
            qCWarning(snoozeAgentLog).nospace()
                << "Cannot save the setting " << qUtf8Printable(wakeUpOnReplyKey) << " to " << file;
        }
    });
}
