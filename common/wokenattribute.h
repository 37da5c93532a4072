#pragma once

#include "attribute.h"

#include <QDateTime>

// Left on a message by a wake-up whose record could not be taken out of the file yet (a full disk,
// a folder that became read-only): which record woke it. A record still on disk that names the
// same number is known to be spent, so that a restart does not put the message to sleep and wake
// it a second time. A later snooze of the message takes the mark away.
class WokenAttribute : public Dovra::Attribute
{
public:
    WokenAttribute() = default;
    explicit WokenAttribute(int recordNumber);

    QByteArray type() const override;
    WokenAttribute *clone() const override;
    QByteArray serialized() const override;
    void deserialize(const QByteArray &data) override;

    // The number of the record's group; -1 when unset or unreadable.
    int recordNumber() const { return m_recordNumber; }

    static QByteArray attributeType();
    // Once per process, so that fetched marks are read as this class.
    static void registerType();

private:
    int m_recordNumber = -1;
};
