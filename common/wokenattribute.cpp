/*
 * Converts a wake-up mark to short text and back, and decides whether a given record is the one it
 * means. A mark has one of two forms, a group number with an optional moment in milliseconds, or a
 * wake-up time in seconds, and fields at -1 tell which. serialized() and deserialize() have to
 * agree on both forms and on the text older agents wrote.
 */
#include "wokenattribute.h"

#include "dovra/attributefactory.h"

WokenAttribute::WokenAttribute(int recordNumber, const QDateTime &snoozedAt)
    : m_recordNumber(recordNumber)
    , m_snoozedAt(snoozedAt.isValid() ? snoozedAt.toMSecsSinceEpoch() : -1)
{}

WokenAttribute WokenAttribute::ofMark(const QDateTime &markedUntil)
{
    // The record number stays at -1, which is what makes names() and serialized() use the time
    // form.
    WokenAttribute mark;
    mark.m_markedUntil = markedUntil.isValid() ? markedUntil.toSecsSinceEpoch() : -1;
    return mark;
}

bool WokenAttribute::names(int recordNumber, const QDateTime &snoozedAt, const QDateTime &wakeUp) const
{
    if (m_recordNumber < 0 && m_markedUntil >= 0) {
        // Compared in whole seconds, so a record due 400 ms into the marked second still matches.
        return wakeUp.isValid() && wakeUp.toSecsSinceEpoch() == m_markedUntil;
    }
    return names(recordNumber, snoozedAt);
}

bool WokenAttribute::names(int recordNumber, const QDateTime &snoozedAt) const
{
    // An unset mark must not match a record that is not stored yet, as both carry -1.
    if (m_recordNumber < 0 || recordNumber != m_recordNumber) {
        return false;
    }
    return m_snoozedAt < 0 || !snoozedAt.isValid() || snoozedAt.toMSecsSinceEpoch() == m_snoozedAt;
}

QByteArray WokenAttribute::attributeType()
{
    return QByteArrayLiteral("LullkeeperWoken");
}

QByteArray WokenAttribute::type() const
{
    return attributeType();
}

WokenAttribute *WokenAttribute::clone() const
{
    return new WokenAttribute(*this);
}

QByteArray WokenAttribute::serialized() const
{
    // "N", as older agents read it, or "N@milliseconds"; "mark@seconds" for a wake-up from the mark.
    // A told mark ends in "!", which older agents read past.
    QByteArray data;
    if (m_recordNumber < 0 && m_markedUntil >= 0) {
        data = QByteArrayLiteral("mark@") + QByteArray::number(m_markedUntil);
    } else {
        data = QByteArray::number(m_recordNumber);
        if (m_snoozedAt >= 0) {
            data += '@' + QByteArray::number(m_snoozedAt);
        }
    }
    // A bare number gets no "!", because deserialize() takes it as told anyway.
    if (m_told && (m_snoozedAt >= 0 || m_markedUntil >= 0)) {
        data += '!';
    }
    return data;
}

void WokenAttribute::deserialize(const QByteArray &data)
{
    QByteArray text = data.trimmed();
    m_markedUntil = -1;
    // Marks of older agents carry no "!" and, without a moment, nothing after the number either:
    // they are taken as told, as those agents took them.
    m_told = text.endsWith('!') || (!text.contains('@'));
    // Cut off before the numbers are parsed, which it would make fail: "7@5000!" gives record 7,
    // moment 5000, told.
    if (text.endsWith('!')) {
        text.chop(1);
    }
    if (text.startsWith("mark@")) {
        bool read = false;
        const qint64 seconds = text.mid(5).toLongLong(&read);
        m_recordNumber = -1;
        m_snoozedAt = -1;
        m_markedUntil = read ? seconds : -1;
        return;
    }
    const qsizetype at = text.indexOf('@');
    bool ok = false;
    const int number = text.left(at < 0 ? text.size() : at).toInt(&ok);
    m_recordNumber = ok && number >= 0 ? number : -1;
    m_snoozedAt = -1;
    if (m_recordNumber >= 0 && at >= 0) {
        const qint64 moment = text.mid(at + 1).toLongLong(&ok);
        // An unreadable moment costs only the moment: "7@x" still names group 7, whereas "x@5000"
        // names nothing.
        m_snoozedAt = ok && moment >= 0 ? moment : -1;
    }
}

void WokenAttribute::registerType()
{
    // The static's initialiser runs on the first call only, so repeated calls register nothing
    // more.
    static const bool registered = [] {
        Dovra::AttributeFactory::self()->registerAttribute(new WokenAttribute);
        return true;
    }();
    Q_UNUSED(registered)
}
