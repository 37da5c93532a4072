#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

class QDebug;
class VConfigGroup;

// One snoozed message: which item, when it comes back, and what the user is shown for it.
class SnoozeInfo
{
public:
    SnoozeInfo();
    explicit SnoozeInfo(const VConfigGroup &group);

    qint64 itemId() const;
    void setItemId(qint64 id);

    QDateTime wakeUpDateTime() const;
    void setWakeUpDateTime(const QDateTime &dateTime);

    // When the message was snoozed, UTC to the second: a reply that was in the store by then does
    // not wake it. Invalid for a record that does not know (an older file, one rebuilt from the
    // store); then only a reply that arrives while the agent watches wakes it.
    QDateTime snoozedDateTime() const;
    void setSnoozedDateTime(const QDateTime &dateTime);

    // Which database of the store the item identifier belongs to (a fresh or replaced database
    // hands out the same numbers again); empty when unknown, as in older files.
    QString storeIdentity() const;
    void setStoreIdentity(const QString &identity);
    // Taken while the agent did not know which database the store keeps, and written before it
    // learnt it: the item identifier may name a message of another database, so the message is
    // compared with the record before the store is asked to do anything with it.
    bool isStoreIdentityPending() const;
    void setStoreIdentityPending(bool pending);

    // The user asked for the message back without its notification (unsnoozed), and the store
    // has not brought it back yet: a restart meanwhile carries on with the unsnooze instead of
    // waking it as due. Written only when set, so older readers see a record due now.
    bool isUnsnoozed() const;
    void setUnsnoozed(bool unsnoozed);

    // What a reply to the message does to its snooze. Default: it wakes the message when the
    // setting "wakeUpOnReply" says so. IfNoReply: a reminder, which a reply (after the snooze was
    // set) ends quietly, and which otherwise comes back at its time. KeepOnReply: no reply ends it.
    // Written only when not the default, under the key "mode", which older readers ignore.
    enum class Mode { Default, IfNoReply, KeepOnReply };
    Mode mode() const;
    void setMode(Mode mode);
    // The names the modes have in the file and on the bus: "ifNoReply", "keepOnReply"; empty for
    // the default. Nothing for a name that is not a mode.
    static QString modeName(Mode mode);
    static std::optional<Mode> modeFromName(const QString &name);

    QString subject() const;
    void setSubject(const QString &subject);

    QString from() const;
    void setFrom(const QString &from);

    // Number of the record's group in the store; -1 until it is stored.
    int identifier() const;
    void setIdentifier(int identifier);

    bool isValid() const;
    // Whether the stored form can carry this wake-up time: an ISO 8601 date-time in UTC has a
    // four-digit year, so only the years 1 to 9999 survive a write and a read.
    static bool isStorableDateTime(const QDateTime &dateTime);

    void readConfig(const VConfigGroup &group);
    void writeConfig(VConfigGroup &group, int identifier);

private:
    QDateTime m_wakeUpDateTime;
    QDateTime m_snoozedDateTime;
    QString m_storeIdentity;
    QString m_subject;
    QString m_from;
    qint64 m_itemId = -1;
    int m_identifier = -1;
    Mode m_mode = Mode::Default;
    bool m_unsnoozed = false;
    bool m_storeIdentityPending = false;
};

QDebug operator<<(QDebug debug, const SnoozeInfo &info);
