#include "vconfigdocument.h"

#include <QStringDecoder>

namespace {

// Groups of a few lines are searched directly; bigger ones get a hash.
constexpr int IndexThreshold = 8;

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r';
}

QStringView trimBlanks(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s[begin]))
        ++begin;
    while (end > begin && isBlank(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Reads `digits` hex digits at s[pos]; -1 when they are not all there.
int readHex(QStringView s, qsizetype pos, int digits)
{
    if (pos + digits > s.size())
        return -1;
    int v = 0;
    for (int i = 0; i < digits; ++i) {
        const int h = hexValue(s[pos + i]);
        if (h < 0)
            return -1;
        v = v * 16 + h;
    }
    return v;
}

// Bit 0: escaped in values, bit 1: in keys, bit 2: in group names (ASCII only).
struct EscapeTable
{
    unsigned char bits[128] = {};
    constexpr EscapeTable()
    {
        for (int c = 0; c < 0x20; ++c)
            bits[c] = 7;
        bits[0x7f] = 7;
        bits[int('\\')] = 7;
        bits[int('[')] = 6;
        bits[int(']')] = 6;
        bits[int('=')] = 2;
    }
};
constexpr EscapeTable escapeTable;

inline bool needsEscape(char16_t c, VConfigDocument::Kind kind)
{
    if (c < 0x80)
        return escapeTable.bits[c] & (1u << int(kind));
    return (c & 0xf800) == 0xd800 || c == 0xfeff;
}

void appendHex(QString &out, char prefix, unsigned value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    out += u'\\';
    out += QLatin1Char(prefix);
    for (int i = digits - 1; i >= 0; --i)
        out += QLatin1Char(hex[(value >> (4 * i)) & 0xf]);
}

// An unescaped `c` in s, or -1.
qsizetype findUnescaped(QStringView s, QChar c, qsizetype from = 0)
{
    for (qsizetype i = from; i < s.size(); ++i) {
        if (s[i] == u'\\')
            ++i;
        else if (s[i] == c)
            return i;
    }
    return -1;
}

QString decodeText(QStringView s)
{
    return s.contains(u'\\') ? VConfigDocument::unescape(s) : s.toString();
}

} // namespace

int VConfigDocument::Group::find(const QString &key) const
{
    if (lines.size() > IndexThreshold) {
        if (!m_indexed)
            rebuildIndex();
        return m_index.value(key, -1);
    }
    for (int i = 0; i < lines.size(); ++i) {
        const Line &l = lines.at(i);
        if (!l.isRaw && l.key == key)
            return i;
    }
    return -1;
}

void VConfigDocument::Group::rebuildIndex() const
{
    m_index.clear();
    m_index.reserve(lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).isRaw)
            m_index.insert(lines.at(i).key, i);
    }
    m_indexed = true;
}

void VConfigDocument::Group::setEntry(const QString &key, const QString &value, bool locked)
{
    const int i = find(key);
    if (i >= 0) {
        Line &l = lines[i];
        l.value = value;
        l.immutable = l.immutable || locked;
        m_serialized.clear();
        return;
    }
    Line l;
    l.key = key;
    l.value = value;
    l.immutable = locked;
    lines.append(std::move(l));
    ++entryCount;
    m_serialized.clear();
    if (m_indexed)
        m_index.insert(key, int(lines.size() - 1));
}

void VConfigDocument::Group::removeLine(int index)
{
    const Line &l = lines.at(index);
    if (!l.isRaw)
        --entryCount;
    m_serialized.clear();
    // Groups are emptied from the back, which leaves the other positions as they are.
    if (m_indexed && index == lines.size() - 1) {
        if (!l.isRaw)
            m_index.remove(l.key);
    } else {
        m_indexed = false;
        m_index.clear();
    }
    lines.removeAt(index);
}

VConfigDocument::VConfigDocument()
{
    clear();
}

void VConfigDocument::clear()
{
    m_groups.clear();
    m_groupIndex.clear();
    m_groups.append(Group());
    m_groupIndex.insert(QString(), 0);
}

int VConfigDocument::findGroup(const QString &name) const
{
    return m_groupIndex.value(name, -1);
}

VConfigDocument::Group &VConfigDocument::ensureGroup(const QString &name)
{
    const int i = findGroup(name);
    if (i >= 0)
        return m_groups[i];
    Group g;
    g.name = name;
    m_groups.append(std::move(g));
    m_groupIndex.insert(name, int(m_groups.size() - 1));
    return m_groups.last();
}

void VConfigDocument::keepRaw(int current, const QByteArray &raw)
{
    Line l;
    l.raw = raw;
    l.isRaw = true;
    m_groups[current].lines.append(std::move(l));
}

void VConfigDocument::startUnreadableGroup(const QByteArray &raw, int &current)
{
    // Not named and never found: what follows it cannot be told apart from the group before.
    Group g;
    g.rawHeader = raw;
    g.unreadable = true;
    m_groups.append(std::move(g));
    current = int(m_groups.size() - 1);
}

void VConfigDocument::parse(const QByteArray &data, QList<QByteArray> *badLines)
{
    clear();
    int current = 0;

    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(data);
    if (!decoder.hasError()) {
        const QStringView all(text);
        qsizetype pos = 0;
        while (pos < all.size()) {
            qsizetype nl = all.indexOf(u'\n', pos);
            if (nl < 0)
                nl = all.size();
            parseLine(all.mid(pos, nl - pos), current, badLines);
            pos = nl + 1;
        }
        return;
    }

    // Some bytes are not UTF-8: take the file line by line and keep the broken lines as bytes.
    // The file's byte-order mark is dropped here as on the other path, also from a line kept as bytes.
    qsizetype pos = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (pos < data.size()) {
        qsizetype nl = data.indexOf('\n', pos);
        if (nl < 0)
            nl = data.size();
        const QByteArrayView bytes(data.constData() + pos, nl - pos);
        QStringDecoder lineDecoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
        const QString line = lineDecoder(bytes);
        if (!lineDecoder.hasError()) {
            parseLine(line, current, badLines);
        } else {
            const QByteArray raw = bytes.toByteArray();
            if (badLines)
                badLines->append(raw);
            if (raw.trimmed().startsWith('['))
                startUnreadableGroup(raw, current);
            else
                keepRaw(current, raw);
        }
        pos = nl + 1;
    }
}

void VConfigDocument::parseLine(QStringView line, int &current, QList<QByteArray> *badLines)
{
    const QStringView t = trimBlanks(line);
    if (t.isEmpty())
        return;
    const QChar c = t.front();
    if (c == u'#' || c == u';') {
        keepRaw(current, line.toUtf8());
        return;
    }
    if (c == u'[') {
        const qsizetype end = findUnescaped(t, u']', 1);
        if (end > 1) {
            const QStringView rest = trimBlanks(t.mid(end + 1));
            const bool locked = rest == u"[$i]";
            if (rest.isEmpty() || locked) {
                Group &g = ensureGroup(decodeText(t.mid(1, end - 1)));
                g.immutable = g.immutable || locked;
                current = findGroup(g.name);
                return;
            }
        }
        const QByteArray raw = line.toUtf8();
        if (badLines)
            badLines->append(raw);
        startUnreadableGroup(raw, current);
        return;
    }
    if (m_groups[current].unreadable) {
        keepRaw(current, line.toUtf8());
        return;
    }

    qsizetype eq = t.indexOf(u'=');
    if (eq > 0 && t.left(eq).contains(u'\\'))
        eq = findUnescaped(t, u'=');
    QStringView rawKey = eq > 0 ? trimBlanks(t.left(eq)) : QStringView();
    bool locked = false;
    if (rawKey.endsWith(u"[$i]")) {
        qsizetype slashes = 0;
        for (qsizetype i = rawKey.size() - 5; i >= 0 && rawKey[i] == u'\\'; --i)
            ++slashes;
        if (slashes % 2 == 0) {
            locked = true;
            rawKey = trimBlanks(rawKey.chopped(4));
        }
    }
    if (rawKey.isEmpty()) {
        const QByteArray raw = line.toUtf8();
        if (badLines)
            badLines->append(raw);
        keepRaw(current, raw);
        return;
    }
    m_groups[current].setEntry(decodeText(rawKey), decodeText(trimBlanks(t.mid(eq + 1))), locked);
}

const QByteArray &VConfigDocument::Group::serialized() const
{
    if (!m_serialized.isEmpty() || (lines.isEmpty() && !immutable && !unreadable))
        return m_serialized;
    QString text;
    auto flush = [&] {
        m_serialized += text.toUtf8();
        text.clear();
    };
    if (unreadable) {
        m_serialized += rawHeader;
        m_serialized += '\n';
    } else if (!name.isEmpty()) {
        text += u'[';
        appendEscaped(text, name, Kind::GroupName);
        text += u']';
        if (immutable)
            text += u"[$i]";
        text += u'\n';
    }
    for (const Line &l : lines) {
        if (l.isRaw) {
            flush();
            m_serialized += l.raw;
            m_serialized += '\n';
            continue;
        }
        appendEscaped(text, l.key, Kind::Key);
        if (l.immutable)
            text += u"[$i]";
        text += u'=';
        appendEscaped(text, l.value, Kind::Value);
        text += u'\n';
    }
    flush();
    return m_serialized;
}

QByteArray VConfigDocument::serialize() const
{
    qsizetype size = 0;
    for (const Group &g : m_groups)
        size += g.serialized().size() + 1;
    QByteArray out;
    out.reserve(size);
    for (const Group &g : m_groups) {
        const QByteArray &bytes = g.serialized();
        if (bytes.isEmpty())
            continue;
        if (!out.isEmpty())
            out += '\n';
        out += bytes;
    }
    // The reader drops one byte-order mark at the start of a file; a kept line that begins with
    // one would lose it on every write.
    if (out.startsWith("\xEF\xBB\xBF"))
        out.prepend("\xEF\xBB\xBF");
    return out;
}

void VConfigDocument::appendEscaped(QString &out, QStringView text, Kind kind)
{
    const qsizetype n = text.size();
    if (n == 0)
        return;
    const bool trims = kind != Kind::GroupName; // keys and values lose outer blanks when read
    bool plain = !(trims && (text[0] == u' ' || text[n - 1] == u' ')) &&
                 !(kind == Kind::Key && (text[0] == u'#' || text[0] == u';'));
    if (plain) {
        for (const QChar c : text) {
            if (needsEscape(c.unicode(), kind)) {
                plain = false;
                break;
            }
        }
    }
    if (plain) {
        out += text;
        return;
    }

    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (trims && c == u' ' && (i == 0 || i == n - 1)) {
            out += u"\\s";
            continue;
        }
        if (i == 0 && kind == Kind::Key && (c == u'#' || c == u';')) {
            out += u'\\';
            out += QChar(c);
            continue;
        }
        switch (c) {
        case u'\\':
            out += u"\\\\";
            continue;
        case u'\n':
            out += u"\\n";
            continue;
        case u'\r':
            out += u"\\r";
            continue;
        case u'\t':
            out += u"\\t";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7f) {
            appendHex(out, 'x', c, 2);
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            out += text[i];
            out += text[i + 1];
            ++i;
        } else if (QChar::isSurrogate(c) || c == 0xfeff) {
            // A lone surrogate has no UTF-8 form; a byte-order mark could be eaten by a reader.
            appendHex(out, 'u', c, 4);
        } else if (needsEscape(c, kind)) {
            out += u'\\';
            out += QChar(c);
        } else {
            out += QChar(c);
        }
    }
}

QString VConfigDocument::unescape(QStringView s)
{
    QString out;
    out.reserve(s.size());
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s[i];
        if (c != u'\\' || i + 1 == n) {
            out += c;
            continue;
        }
        const QChar e = s[++i];
        switch (e.unicode()) {
        case u'n':
            out += u'\n';
            break;
        case u'r':
            out += u'\r';
            break;
        case u't':
            out += u'\t';
            break;
        case u's':
            out += u' ';
            break;
        case u'\\':
        case u'[':
        case u']':
        case u'=':
        case u'#':
        case u';':
            out += e;
            break;
        case u'x':
        case u'u': {
            const int digits = e == u'x' ? 2 : 4;
            const int v = readHex(s, i + 1, digits);
            if (v >= 0) {
                out += QChar(char16_t(v));
                i += digits;
            } else {
                out += u'\\';
                out += e;
            }
            break;
        }
        default:
            // Not one of ours (a hand edit): keep it as written.
            out += u'\\';
            out += e;
            break;
        }
    }
    return out;
}
