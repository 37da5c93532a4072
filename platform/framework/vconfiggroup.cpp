/*
 * Gives typed access to the entries of one named group of a configuration. The object keeps the
 * config and the group's name, not a position, so calls look the group up again by name and follow
 * whatever the config holds at that moment. Values are stored as text: typed reads parse that text
 * and fall back to the caller's default when the key is missing or does not parse, while typed
 * writes format to text and end in the QString overload of writeEntry. Without a usable config,
 * reads give the default, lists are empty, writes return false and deletions do nothing.
 */
#include "vconfiggroup.h"
#include "vconfig.h"
#include "vconfig_p.h"

#include <QLocale>

#include <algorithm>

namespace {

// These two spellings are among those parseBool accepts, so a written bool reads back the same.
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Also takes what people write by hand.
bool parseBool(const QString &text, bool *ok)
{
    // Trimming and lowering first lets " Yes " count as true.
    const QString t = text.trimmed().toLower();
    *ok = true;
    if (t == u"true" || t == u"1" || t == u"yes" || t == u"on")
        return true;
    if (t == u"false" || t == u"0" || t == u"no" || t == u"off")
        return false;
    *ok = false;
    // This false is only a filler: callers must look at ok, or a text such as "2" would pass for a
    // real false instead of giving the default.
    return false;
}

// A number read from the written bytes when they are plain ASCII, without a string for it;
// other text goes the way of QString, which also trims blanks beyond ASCII.
template<typename T>
T readNumber(const VConfigPrivate *d, const QString &group, const QString &key, T (*fromText)(const QString &, bool *),
             T (*fromBytes)(QByteArrayView, bool *), bool *ok)
{
    *ok = false;
    QString text;
    QByteArrayView written;
    // The value arrives in one of two forms: as bytes in written when the group is still held as
    // bytes and the value has no backslash, otherwise decoded in text.
    if (!d || !d->entry(group, key, &text, &written))
        return T();
    // An empty value still yields a non-null view, so it is parsed here, fails and leaves ok
    // false. The view points into the document's buffer, so it is used up before anything can
    // change the group.
    if (!written.isNull()) {
        // A number followed by a no-break space has bytes above 0x7F. The byte version of
        // trimmed() would leave them and the parse would fail, so such text is decoded first.
        const bool ascii = std::all_of(written.begin(), written.end(), [](char c) { return uchar(c) < 0x80; });
        if (!ascii)
            return fromText(QString::fromUtf8(written), ok);
        return fromBytes(written, ok);
    }
    return fromText(text, ok);
}

// The four helpers below give trimming plus parsing one plain signature, which readNumber takes as
// function pointers; toInt and toLongLong also have a base parameter and could not be passed
// directly.
int intFromText(const QString &text, bool *ok)
{
    return text.trimmed().toInt(ok);
}

int intFromBytes(QByteArrayView bytes, bool *ok)
{
    return bytes.trimmed().toInt(ok);
}

qint64 longFromText(const QString &text, bool *ok)
{
    return text.trimmed().toLongLong(ok);
}

qint64 longFromBytes(QByteArrayView bytes, bool *ok)
{
    return bytes.trimmed().toLongLong(ok);
}

} // namespace

// The cast gives null for a null config or one that is not a VConfig, which is why the methods
// test m_config. Constness is dropped so that a group made from a const config fits the same
// member; the write methods then work on it too.
VConfigGroup::VConfigGroup(const VConfigBase *config, const QString &name)
    : m_config(const_cast<VConfig *>(dynamic_cast<const VConfig *>(config)))
    , m_name(name)
{}

bool VConfigGroup::exists() const
{
    return m_config && m_config->hasGroup(m_name);
}

QStringList VConfigGroup::keyList() const
{
    QStringList keys;
    if (!m_config)
        return keys;
    const VConfigDocument &doc = m_config->d->doc;
    const int gi = doc.findGroup(m_name);
    if (gi < 0)
        return keys;
    // Asking for lines() decodes a group held as bytes and leaves it decoded, even though this
    // method is const. Keys come in document order.
    for (const VConfigDocument::Line &l : doc.groupAt(gi).lines()) {
        // Raw lines are comments or unreadable text and have an empty key, which would otherwise
        // show up as an entry.
        if (!l.isRaw)
            keys.append(l.key);
    }
    return keys;
}

QMap<QString, QString> VConfigGroup::entryMap() const
{
    // Sorted by key, so the order of the file is lost here; keyList keeps it.
    QMap<QString, QString> map;
    if (!m_config)
        return map;
    const VConfigDocument &doc = m_config->d->doc;
    const int gi = doc.findGroup(m_name);
    if (gi < 0)
        return map;
    for (const VConfigDocument::Line &l : doc.groupAt(gi).lines()) {
        if (!l.isRaw)
            map.insert(l.key, l.value);
    }
    return map;
}

bool VConfigGroup::hasKey(const QString &key) const
{
    return m_config && m_config->d->entry(m_name, key);
}

QString VConfigGroup::readEntry(const QString &key, const QString &defaultValue) const
{
    QString text;
    const bool found = m_config && m_config->d->entry(m_name, key, &text);
    // An entry that exists with an empty value returns the empty text, not the default.
    return found ? text : defaultValue;
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and beats the one to QString.
QString VConfigGroup::readEntry(const QString &key, const char *defaultValue) const
{
    QString text;
    const bool found = m_config && m_config->d->entry(m_name, key, &text);
    return found ? text : QString::fromUtf8(defaultValue);
}

int VConfigGroup::readEntry(const QString &key, int defaultValue) const
{
    bool ok = false;
    const int v = readNumber<int>(m_config ? m_config->d.get() : nullptr, m_name, key, intFromText, intFromBytes, &ok);
    // Text outside the range of int also fails to parse: "3000000000" gives the default here, but
    // reads fine through the qint64 overload.
    return ok ? v : defaultValue;
}

qint64 VConfigGroup::readEntry(const QString &key, qint64 defaultValue) const
{
    bool ok = false;
    const qint64 v =
        readNumber<qint64>(m_config ? m_config->d.get() : nullptr, m_name, key, longFromText, longFromBytes, &ok);
    return ok ? v : defaultValue;
}

bool VConfigGroup::readEntry(const QString &key, bool defaultValue) const
{
    QString text;
    const bool found = m_config && m_config->d->entry(m_name, key, &text);
    bool ok = false;
    const bool v = found ? parseBool(text, &ok) : false;
    return ok ? v : defaultValue;
}

double VConfigGroup::readEntry(const QString &key, double defaultValue) const
{
    QString text;
    const bool found = m_config && m_config->d->entry(m_name, key, &text);
    bool ok = false;
    const double v = found ? text.trimmed().toDouble(&ok) : 0.0;
    return ok ? v : defaultValue;
}

QVariant VConfigGroup::readEntry(const QString &key, const QVariant &defaultValue) const
{
    QString text;
    const bool found = m_config && m_config->d->entry(m_name, key, &text);
    if (!found)
        return defaultValue;
    bool ok = false;
    // The type of the default decides how the text is parsed, so a caller wanting a number must
    // pass a default of that number type. An invalid default gets the text as it is.
    switch (defaultValue.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::QString:
        return text;
    case QMetaType::Bool: {
        const bool v = parseBool(text, &ok);
        return ok ? QVariant(v) : defaultValue;
    }
    case QMetaType::Int: {
        const int v = text.trimmed().toInt(&ok);
        return ok ? QVariant(v) : defaultValue;
    }
    case QMetaType::UInt: {
        const uint v = text.trimmed().toUInt(&ok);
        return ok ? QVariant(v) : defaultValue;
    }
    case QMetaType::LongLong: {
        const qlonglong v = text.trimmed().toLongLong(&ok);
        return ok ? QVariant(v) : defaultValue;
    }
    case QMetaType::ULongLong: {
        const qulonglong v = text.trimmed().toULongLong(&ok);
        return ok ? QVariant(v) : defaultValue;
    }
    case QMetaType::Double: {
        const double v = text.trimmed().toDouble(&ok);
        return ok ? QVariant(v) : defaultValue;
    }
    default: {
        // Other types rely on QVariant's own conversion from a string, without trimming first.
        // convert() changes v in place, so on failure the untouched default is returned instead.
        QVariant v(text);
        return v.convert(defaultValue.metaType()) ? v : defaultValue;
    }
    }
}

bool VConfigGroup::writeEntry(const QString &key, const QString &value, VConfigBase::WriteConfigFlags flags)
{
    return m_config && m_config->d->writeValue(m_name, key, value, flags);
}

// Keeps string literals away from the bool overload, which would store "true" for them.
bool VConfigGroup::writeEntry(const QString &key, const char *value, VConfigBase::WriteConfigFlags flags)
{
    return writeEntry(key, QString::fromUtf8(value), flags);
}

bool VConfigGroup::writeEntry(const QString &key, int value, VConfigBase::WriteConfigFlags flags)
{
    return writeEntry(key, QString::number(value), flags);
}

bool VConfigGroup::writeEntry(const QString &key, qint64 value, VConfigBase::WriteConfigFlags flags)
{
    return writeEntry(key, QString::number(value), flags);
}

bool VConfigGroup::writeEntry(const QString &key, bool value, VConfigBase::WriteConfigFlags flags)
{
    return writeEntry(key, boolText(value), flags);
}

bool VConfigGroup::writeEntry(const QString &key, double value, VConfigBase::WriteConfigFlags flags)
{
    // Shortest precision writes the fewest digits that still read back as the same double: 0.1 is
    // stored as "0.1".
    return writeEntry(key, QString::number(value, 'g', QLocale::FloatingPointShortest), flags);
}

bool VConfigGroup::writeEntry(const QString &key, const QVariant &value, VConfigBase::WriteConfigFlags flags)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return writeEntry(key, value.toBool(), flags);
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        // Signed types are widened to 64 bits and unsigned ones are handled apart, because a large
        // unsigned 64-bit value would turn negative here.
        return writeEntry(key, QString::number(value.toLongLong()), flags);
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return writeEntry(key, QString::number(value.toULongLong()), flags);
    case QMetaType::Double:
    case QMetaType::Float:
        // A float is widened first, so 0.1f is stored with the digits of its double value,
        // 0.10000000149011612.
        return writeEntry(key, value.toDouble(), flags);
    case QMetaType::QByteArray:
        return writeEntry(key, QString::fromUtf8(value.toByteArray()), flags);
    case QMetaType::UnknownType:
        // An invalid variant stores an empty value; it does not delete the key.
        return writeEntry(key, QString(), flags);
    default:
        // A type with no conversion to a string is refused before anything is written, so an
        // existing entry keeps its value.
        if (value.canConvert<QString>())
            return writeEntry(key, value.toString(), flags);
        return false;
    }
}

// Returns nothing, so a caller that must know whether the key is gone has to ask hasKey
// afterwards.
void VConfigGroup::deleteEntry(const QString &key, VConfigBase::WriteConfigFlags flags)
{
    if (m_config)
        m_config->d->removeEntry(m_name, key, flags);
}

void VConfigGroup::deleteGroup(VConfigBase::WriteConfigFlags flags)
{
    if (m_config)
        m_config->d->removeGroup(m_name, flags);
}

bool VConfigGroup::isImmutable() const
{
    return m_config && m_config->isGroupImmutable(m_name);
}

bool VConfigGroup::isEntryImmutable(const QString &key) const
{
    return m_config && m_config->d->isEntryImmutable(m_name, key);
}

// Acts on the config as a whole, not just on this group.
bool VConfigGroup::sync()
{
    return m_config && m_config->sync();
}
