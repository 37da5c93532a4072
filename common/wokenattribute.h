#pragma once

#include "dovra/attribute.h"

#include <QDateTime>

// Left on a message by a wake-up whose record could not be taken out of the file yet (a full disk,
// a folder that became read-only): which record woke it, by its group's number and the moment
// the snooze was asked for. A record still on disk that names both is known to be spent, so that
// a restart does not put the message to sleep and wake it a second time; a later snooze written
// into the same group is told apart by its moment. A later snooze of the message takes the mark
// away once the store has it.
//
// The mark is left before the wake-up's notification is shown, so it also says whether that was
// surely done ("told"): an agent that dies in between leaves the mark untold, and the next one
// that finds the record still on disk shows the notification instead of ending quietly.
class WokenAttribute : public Dovra::Attribute
{
public:
    WokenAttribute() = default;
    explicit WokenAttribute(int recordNumber, const QDateTime &snoozedAt = {});
    // Left by a wake-up from the store's own mark, when the file could not be read: the file's
    // record of that snooze, once read, is the one with the mark's time.
    static WokenAttribute ofMark(const QDateTime &markedUntil);

    QByteArray type() const override;
    WokenAttribute *clone() const override;
    QByteArray serialized() const override;
    void deserialize(const QByteArray &data) override;

    // The number of the record's group; -1 when unset or unreadable.
    int recordNumber() const { return m_recordNumber; }
    // Whether it names any record at all: by its group, or by the mark's time.
    bool namesARecord() const { return m_recordNumber >= 0 || m_markedUntil >= 0; }
    // Whether the user was surely told (or nothing was to be told: an unsnooze). Marks of older
    // agents, which carry only the number, count as told.
    bool told() const { return m_told; }
    void setTold(bool told) { m_told = told; }
    // Whether the mark names that record: its number, and its moment where both know one (marks
    // left by older agents carry only the number).
    bool names(int recordNumber, const QDateTime &snoozedAt) const;
    // The same, for a record of the file with that wake-up time.
    bool names(int recordNumber, const QDateTime &snoozedAt, const QDateTime &wakeUp) const;

    static QByteArray attributeType();
    // Once per process, so that fetched marks are read as this class.
    static void registerType();

private:
    int m_recordNumber = -1;
    qint64 m_snoozedAt = -1;   // milliseconds since the epoch; -1 when unknown
    qint64 m_markedUntil = -1; // seconds since the epoch, for a wake-up from the mark; else -1
    bool m_told = true;
};
