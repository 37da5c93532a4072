#pragma once

#include "vconfigskeleton.h"

// The agent's settings in the group "General" of "lullkeeperrc". One instance per process,
// read from the file once, when it is first asked for.
class SnoozeAgentSettings : public VConfigSkeleton
{
    Q_OBJECT
public:
    static SnoozeAgentSettings *self();
    ~SnoozeAgentSettings() override;

    bool enabled() const;
    // Both setters leave a locked key alone and do not write the file; save() does.
    void setEnabled(bool enabled);

    qint64 snoozeCollectionId() const;
    void setSnoozeCollectionId(qint64 id);

    // Changed only by editing the file; takes effect when the process starts again.
    bool markAsUnreadOnWakeUp() const;
    // Reads it again from the file: for a process that found the file unreadable when it started
    // and took the default, once the file can be read.
    void rereadMarkAsUnreadOnWakeUp();

    // Whether a reply that arrives brings its snoozed message back: the value in the file as the
    // shared configuration object shows it now. The configuration page sets it; the agent reads it
    // each time it needs it.
    bool readWakeUpOnReply() const;

private:
    SnoozeAgentSettings();

    bool m_enabled = true;
    qint64 m_snoozeCollectionId = -1;
    bool m_markAsUnreadOnWakeUp = true;
    bool m_wakeUpOnReply = true;
};
