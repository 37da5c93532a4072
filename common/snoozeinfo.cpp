#include "snoozeinfo.h"

#include "framework/vconfiggroup.h"
#include "letterkit/wakeuptime.h"

#include <QDebug>

namespace {
// The store always holds UTC to the second, whatever zone or precision the caller used, so that
// every reader gets the same instant back and the text form stays "...T08:00:00Z". A part of a
// second is dropped, as the stored form always has; only a caller other than the bus, which carries
// whole seconds, can give one.
WakeUpTime storedWakeUpTime(const QDateTime &dateTime)
{
    return WakeUpTime::fromDateTime(dateTime, WakeUpTime::Rounding::Down);
}
} // namespace

SnoozeInfo::SnoozeInfo() = default;

SnoozeInfo::SnoozeInfo(const VConfigGroup &group)
{
    readConfig(group);
}

qint64 SnoozeInfo::itemId() const
{
    return m_itemId;
}

void SnoozeInfo::setItemId(qint64 id)
{
    m_itemId = id;
}

QDateTime SnoozeInfo::wakeUpDateTime() const
{
    return m_wakeUpDateTime;
}

void SnoozeInfo::setWakeUpDateTime(const QDateTime &dateTime)
{
    m_wakeUpDateTime = dateTime;
}

QDateTime SnoozeInfo::snoozedDateTime() const
{
    return m_snoozedDateTime;
}

QString SnoozeInfo::storeIdentity() const
{
    return m_storeIdentity;
}

void SnoozeInfo::setStoreIdentity(const QString &identity)
{
    m_storeIdentity = identity;
}

void SnoozeInfo::setSnoozedDateTime(const QDateTime &dateTime)
{
    m_snoozedDateTime = dateTime;
}

bool SnoozeInfo::isStoreIdentityPending() const
{
    return m_storeIdentityPending && m_storeIdentity.isEmpty();
}

void SnoozeInfo::setStoreIdentityPending(bool pending)
{
    m_storeIdentityPending = pending;
}

bool SnoozeInfo::isUnsnoozed() const
{
    return m_unsnoozed;
}

void SnoozeInfo::setUnsnoozed(bool unsnoozed)
{
    m_unsnoozed = unsnoozed;
}

SnoozeInfo::Mode SnoozeInfo::mode() const
{
    return m_mode;
}

void SnoozeInfo::setMode(Mode mode)
{
    m_mode = mode;
}

QString SnoozeInfo::modeName(Mode mode)
{
    switch (mode) {
    case Mode::Default:
        break;
    case Mode::IfNoReply:
        return QStringLiteral("ifNoReply");
    case Mode::KeepOnReply:
        return QStringLiteral("keepOnReply");
    }
    return QString();
}

std::optional<SnoozeInfo::Mode> SnoozeInfo::modeFromName(const QString &name)
{
    for (Mode mode : {Mode::Default, Mode::IfNoReply, Mode::KeepOnReply}) {
        if (name == modeName(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

QString SnoozeInfo::subject() const
{
    return m_subject;
}

void SnoozeInfo::setSubject(const QString &subject)
{
    m_subject = subject;
}

QString SnoozeInfo::from() const
{
    return m_from;
}

void SnoozeInfo::setFrom(const QString &from)
{
    m_from = from;
}

int SnoozeInfo::identifier() const
{
    return m_identifier;
}

void SnoozeInfo::setIdentifier(int identifier)
{
    m_identifier = identifier;
}

bool SnoozeInfo::isValid() const
{
    // Only -1 means "no item": 0 and other negative values are real identifiers.
    return m_itemId != -1 && m_wakeUpDateTime.isValid();
}

bool SnoozeInfo::isStorableDateTime(const QDateTime &dateTime)
{
    return storedWakeUpTime(dateTime).isStorable();
}

void SnoozeInfo::readConfig(const VConfigGroup &group)
{
    m_subject = group.readEntry(QStringLiteral("subject"), QString());
    m_identifier = group.readEntry(QStringLiteral("identifier"), -1);
    m_itemId = group.readEntry(QStringLiteral("messageId"), qint64(-1));
    m_from = group.readEntry(QStringLiteral("from"), QString());
    m_wakeUpDateTime =
        WakeUpTime::fromText(group.readEntry(QStringLiteral("wakeUpDateTime"), QString())).toDateTime();
    m_snoozedDateTime =
        QDateTime::fromString(group.readEntry(QStringLiteral("snoozedDateTime"), QString()), Qt::ISODate);
    m_storeIdentity = group.readEntry(QStringLiteral("storeIdentity"), QString());
    m_unsnoozed = group.readEntry(QStringLiteral("unsnoozed"), false);
    m_storeIdentityPending = group.readEntry(QStringLiteral("storeIdentityPending"), false);
    // A mode of a later agent that this one does not know is read as none: the message is
    // snoozed as a plain one, which is what an agent without modes would do with it.
    m_mode = modeFromName(group.readEntry(QStringLiteral("mode"), QString())).value_or(Mode::Default);
}

void SnoozeInfo::writeConfig(VConfigGroup &group, int identifier)
{
    m_identifier = identifier;

    group.writeEntry(QStringLiteral("subject"), m_subject, VConfigBase::Normal);
    group.writeEntry(QStringLiteral("identifier"), QVariant(m_identifier), VConfigBase::Normal);
    group.writeEntry(QStringLiteral("messageId"), QVariant(qlonglong(m_itemId)), VConfigBase::Normal);
    group.writeEntry(QStringLiteral("from"), m_from, VConfigBase::Normal);
    group.writeEntry(QStringLiteral("wakeUpDateTime"), storedWakeUpTime(m_wakeUpDateTime).toText(),
                     VConfigBase::Normal);
    // Left out when unknown: the record then reads as one of an older file, which means the same.
    if (m_snoozedDateTime.isValid()) {
        // To the millisecond: it is compared with when replies arrived.
        group.writeEntry(QStringLiteral("snoozedDateTime"),
                         m_snoozedDateTime.toUTC().toString(Qt::ISODateWithMs), VConfigBase::Normal);
    }
    if (!m_storeIdentity.isEmpty()) {
        group.writeEntry(QStringLiteral("storeIdentity"), m_storeIdentity, VConfigBase::Normal);
    }
    if (isStoreIdentityPending()) {
        group.writeEntry(QStringLiteral("storeIdentityPending"), true, VConfigBase::Normal);
    } else {
        group.deleteEntry(QStringLiteral("storeIdentityPending"), VConfigBase::Normal);
    }
    if (m_mode != Mode::Default) {
        group.writeEntry(QStringLiteral("mode"), modeName(m_mode), VConfigBase::Normal);
    } else {
        group.deleteEntry(QStringLiteral("mode"), VConfigBase::Normal);
    }
    if (m_unsnoozed) {
        group.writeEntry(QStringLiteral("unsnoozed"), true, VConfigBase::Normal);
    } else {
        group.deleteEntry(QStringLiteral("unsnoozed"), VConfigBase::Normal);
    }
}

QDebug operator<<(QDebug debug, const SnoozeInfo &info)
{
    debug << "Item id:" << info.itemId();
    debug << "Wake up:" << info.wakeUpDateTime();
    debug << "Subject:" << info.subject();
    debug << "From:" << info.from();
    debug << "Unique identifier:" << info.identifier();
    return debug;
}
