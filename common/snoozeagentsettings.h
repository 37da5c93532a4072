#pragma once

#include "framework/vconfigskeleton.h"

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

    // Whether a reply that arrives brings its snoozed message back. The configuration page changes
    // it in its own process while the agent runs, so it is read from the file on disk each time:
    // the shared configuration object is re-read first (changes not yet written stay).
    bool readWakeUpOnReply();
    bool isWakeUpOnReplyLocked() const;
    // Stores the page's choice: nothing is written when the file already says so or the key is
    // locked. Written in the background; a failed write is logged.
    void saveWakeUpOnReply(bool wake);

    // The group that holds the settings, and the record counter beside them.
    static QString groupName();

private:
    SnoozeAgentSettings();

    bool m_enabled = true;
    qint64 m_snoozeCollectionId = -1;
    bool m_markAsUnreadOnWakeUp = true;
    bool m_wakeUpOnReply = true;
};
