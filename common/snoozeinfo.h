#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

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
};

QDebug operator<<(QDebug debug, const SnoozeInfo &info);
