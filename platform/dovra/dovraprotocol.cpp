/*
 * Turns lists of item and collection records into single binary blobs and back. The public
 * functions are thin wrappers around two templates, encode() and decode(), which write or read a
 * count and then use the stream operators for each record. Both sides fix the same stream version,
 * so the Qt release in use does not alter the format. Attribute type names are converted
 * separately, between byte arrays and strings.
 */
#include "dovraprotocol.h"

#include <QDataStream>
#include <QIODevice>

namespace Dovra {
namespace Protocol {

namespace {

// Far more than any real request holds; guards against a corrupt count making us allocate wildly.
constexpr quint32 MaxRecords = 10'000'000;

// The fields carry no tags or lengths of their own that name them, so this order must match
// operator>> exactly; a new field has to be added to both, and to operator==.
QDataStream &operator<<(QDataStream &s, const ItemRecord &r)
{
    return s << r.id << r.collection << r.mimeType << r.flags << r.flagsModified << r.attributes
             << r.removedAttributes << r.hasPayload << r.payload << r.links << r.modificationTime
             << r.arrivalTime << r.expectedModificationTime;
}

QDataStream &operator>>(QDataStream &s, ItemRecord &r)
{
    return s >> r.id >> r.collection >> r.mimeType >> r.flags >> r.flagsModified >> r.attributes >>
           r.removedAttributes >> r.hasPayload >> r.payload >> r.links >> r.modificationTime >>
           r.arrivalTime >> r.expectedModificationTime;
}

QDataStream &operator<<(QDataStream &s, const CollectionRecord &r)
{
    return s << r.id << r.parent << r.parentRemoteId << r.name << r.remoteId << r.resource
             << r.contentMimeTypes << qint32(r.rights) << r.isVirtual << r.attributes;
}

QDataStream &operator>>(QDataStream &s, CollectionRecord &r)
{
    // Rights cross the wire as exactly 32 bits, whatever the width of int, hence the detour
    // through a local variable.
    qint32 rights = 0;
    s >> r.id >> r.parent >> r.parentRemoteId >> r.name >> r.remoteId >> r.resource >> r.contentMimeTypes >>
        rights >> r.isVirtual >> r.attributes;
    r.rights = rights;
    return s;
}

template<typename T> QByteArray encode(const QList<T> &records)
{
    QByteArray blob;
    QDataStream s(&blob, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_6_4);
    s << quint32(records.size());
    for (const T &r : records) {
        s << r;
    }
    return blob;
}

// Records gather in a local list and reach the caller only after the last check: if the third of
// five is cut short, the caller's list stays empty.
template<typename T> bool decode(const QByteArray &blob, QList<T> *records)
{
    records->clear();
    QDataStream s(blob);
    s.setVersion(QDataStream::Qt_6_4);
    quint32 count = 0;
    s >> count;
    // A blob shorter than the four bytes of the count fails on the status; a count of 10,000,000
    // still passes, 10,000,001 does not.
    if (s.status() != QDataStream::Ok || count > MaxRecords) {
        return false;
    }
    QList<T> out;
    // The count is not yet backed by data, so at most 4096 places are reserved up front; a longer
    // list grows as its records are really read.
    out.reserve(qMin<quint32>(count, 4096));
    for (quint32 i = 0; i < count; ++i) {
        T r;
        s >> r;
        // Checked after each record, so that a truncated blob stops at once instead of filling the
        // list with default records up to the count.
        if (s.status() != QDataStream::Ok) {
            return false;
        }
        out.append(std::move(r));
    }
    // Bytes left over after the last record mean that count and content disagree, so the whole
    // blob is refused.
    if (!s.atEnd()) {
        return false;
    }
    *records = std::move(out);
    return true;
}

} // namespace

bool ItemRecord::operator==(const ItemRecord &o) const
{
    return id == o.id && collection == o.collection && mimeType == o.mimeType && flags == o.flags &&
           flagsModified == o.flagsModified && attributes == o.attributes &&
           removedAttributes == o.removedAttributes && hasPayload == o.hasPayload && payload == o.payload &&
           links == o.links && modificationTime == o.modificationTime && arrivalTime == o.arrivalTime &&
           expectedModificationTime == o.expectedModificationTime;
}

bool CollectionRecord::operator==(const CollectionRecord &o) const
{
    return id == o.id && parent == o.parent && parentRemoteId == o.parentRemoteId && name == o.name &&
           remoteId == o.remoteId && resource == o.resource && contentMimeTypes == o.contentMimeTypes &&
           rights == o.rights && isVirtual == o.isVirtual && attributes == o.attributes;
}

QByteArray encodeItems(const QList<ItemRecord> &items)
{
    return encode(items);
}

bool decodeItems(const QByteArray &blob, QList<ItemRecord> *items)
{
    return decode(blob, items);
}

QByteArray encodeCollections(const QList<CollectionRecord> &collections)
{
    return encode(collections);
}

bool decodeCollections(const QByteArray &blob, QList<CollectionRecord> *collections)
{
    return decode(blob, collections);
}

QStringList typesToWire(const QList<QByteArray> &types)
{
    QStringList out;
    out.reserve(types.size());
    for (const QByteArray &t : types) {
        out.append(QString::fromLatin1(t));
    }
    return out;
}

QList<QByteArray> typesFromWire(const QStringList &types)
{
    QList<QByteArray> out;
    out.reserve(types.size());
    for (const QString &t : types) {
        out.append(t.toLatin1());
    }
    return out;
}

} // namespace Protocol
} // namespace Dovra
