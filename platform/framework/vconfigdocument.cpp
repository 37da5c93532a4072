#include "vconfigdocument.h"

#include <QAnyStringView>
#include <QStringDecoder>
#include <QUtf8StringView>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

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

qsizetype findUnescapedByte(QByteArrayView s, char c)
{
    const qsizetype first = s.indexOf(c);
    if (first < 0 || !s.first(first).contains('\\'))
        return first;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == c)
            return i;
    }
    return -1;
}

QString decodeBytes(QByteArrayView bytes)
{
    const QString text = QString::fromUtf8(bytes);
    return bytes.contains('\\') ? VConfigDocument::unescape(text) : text;
}

bool keyEquals(QByteArrayView written, QStringView key)
{
    // Keys are mostly plain ASCII: compared byte by byte without decoding.
    const qsizetype common = std::min(written.size(), key.size());
    for (qsizetype i = 0; i < common; ++i) {
        const uchar b = uchar(written[i]);
        if (b >= 0x80 || b == '\\') {
            if (written.contains('\\'))
                return decodeBytes(written) == key;
            return QAnyStringView::equal(QUtf8StringView(written), key);
        }
        if (b != key[i].unicode())
            return false;
    }
    // Each byte left would be at least one more character.
    return written.size() == key.size();
}

// A group held as bytes has only "key=value" lines after its header, written as the writer writes
// them: no blanks to trim, no comments, no locks, no key twice.
template<typename F> bool forEachHeldLine(const QByteArray &source, qsizetype begin, qsizetype end, F f)
{
    const char *data = source.constData();
    const char *stop = data + end;
    const char *p = data + begin;
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', stop - p));
    if (!nl)
        return false;
    p = nl + 1;
    while (p < stop) {
        nl = static_cast<const char *>(std::memchr(p, '\n', stop - p));
        const char *lineEnd = nl ? nl : stop;
        const QByteArrayView line(p, lineEnd - p);
        const qsizetype eq = findUnescapedByte(line, '=');
        if (eq > 0 && f(line.first(eq), line.sliced(eq + 1)))
            return true;
        p = lineEnd + 1;
    }
    return false;
}

} // namespace

const QList<VConfigDocument::Line> &VConfigDocument::Group::lines() const
{
    decode();
    return m_lines;
}

void VConfigDocument::Group::decode() const
{
    if (m_source.isNull())
        return;
    QList<Line> decoded;
    decoded.reserve(entryCount);
    forEachHeldLine(m_source, m_begin, m_end, [&](QByteArrayView key, QByteArrayView value) {
        Line l;
        l.key = decodeBytes(key);
        l.value = decodeBytes(value);
        decoded.append(std::move(l));
        return false;
    });
    m_lines = std::move(decoded);
    m_source = QByteArray();
    m_begin = m_end = 0;
}

bool VConfigDocument::Group::value(const QString &key, QString *out, QByteArrayView *written) const
{
    if (!m_source.isNull()) {
        const char *data = m_source.constData();
        const char *stop = data + m_end;
        const char *p = static_cast<const char *>(std::memchr(data + m_begin, '\n', m_end - m_begin));
        while (p && ++p < stop) {
            // Every line held has its '='; the first one ends the key unless the key has escapes.
            const char *eq = static_cast<const char *>(std::memchr(p, '=', stop - p));
            if (!eq)
                return false;
            if (std::find(p, eq, '\\') != eq) {
                const char *nl = static_cast<const char *>(std::memchr(p, '\n', stop - p));
                const QByteArrayView line(p, (nl ? nl : stop) - p);
                const qsizetype at = findUnescapedByte(line, '=');
                if (at <= 0) {
                    p = nl;
                    continue;
                }
                eq = p + at;
            }
            if (keyEquals(QByteArrayView(p, eq - p), key)) {
                const char *nl = static_cast<const char *>(std::memchr(eq, '\n', stop - eq));
                const QByteArrayView bytes(eq + 1, (nl ? nl : stop) - eq - 1);
                if (written && !bytes.contains('\\'))
                    *written = bytes;
                else if (out)
                    *out = decodeBytes(bytes);
                return true;
            }
            p = static_cast<const char *>(std::memchr(eq, '\n', stop - eq));
        }
        return false;
    }
    const int i = find(key);
    if (i < 0)
        return false;
    if (out)
        *out = m_lines.at(i).value;
    return true;
}

int VConfigDocument::Group::find(const QString &key) const
{
    decode();
    if (m_lines.size() > IndexThreshold) {
        if (!m_indexed)
            rebuildIndex();
        return m_index.value(key, -1);
    }
    for (int i = 0; i < m_lines.size(); ++i) {
        const Line &l = m_lines.at(i);
        if (!l.isRaw && l.key == key)
            return i;
    }
    return -1;
}

void VConfigDocument::Group::rebuildIndex() const
{
    m_index.clear();
    m_index.reserve(m_lines.size());
    for (int i = 0; i < m_lines.size(); ++i) {
        if (!m_lines.at(i).isRaw)
            m_index.insert(m_lines.at(i).key, i);
    }
    m_indexed = true;
}

void VConfigDocument::Group::setEntry(const QString &key, const QString &value, bool locked)
{
    const int i = find(key);
    if (i >= 0) {
        Line &l = m_lines[i];
        l.value = value;
        l.immutable = l.immutable || locked;
        return;
    }
    Line l;
    l.key = key;
    l.value = value;
    l.immutable = locked;
    m_lines.append(std::move(l));
    ++entryCount;
    if (m_indexed)
        m_index.insert(key, int(m_lines.size() - 1));
}

void VConfigDocument::Group::removeLine(int index)
{
    decode();
    const Line &l = m_lines.at(index);
    if (!l.isRaw)
        --entryCount;
    // Groups are emptied from the back, which leaves the other positions as they are.
    if (m_indexed && index == m_lines.size() - 1) {
        if (!l.isRaw)
            m_index.remove(l.key);
    } else {
        m_indexed = false;
        m_index.clear();
    }
    m_lines.removeAt(index);
}

void VConfigDocument::Group::appendRaw(const QByteArray &raw)
{
    decode();
    Line l;
    l.raw = raw;
    l.isRaw = true;
    m_lines.append(std::move(l));
}

bool VConfigDocument::Group::canBeHeldAsBytes() const
{
    if (name.isEmpty() || immutable || unreadable || entryCount == 0)
        return false;
    if (!m_source.isNull())
        return true;
    if (m_lines.size() != entryCount)
        return false;
    for (const Line &l : m_lines) {
        if (l.immutable)
            return false;
    }
    return true;
}

void VConfigDocument::Group::holdAsBytes(const QByteArray &source, qsizetype begin, qsizetype end) const
{
    m_source = source;
    m_begin = begin;
    m_end = end;
    m_lines = QList<Line>();
    m_index = QHash<QString, int>();
    m_indexed = false;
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
    // A file of many groups is read into a list of exactly their number; the first group added
    // to it would otherwise double its room, a spare that is never used by a file that grows by one
    // group at a time.
    if (m_groups.size() == m_groups.capacity())
        m_groups.reserve(m_groups.size() + std::max<qsizetype>(16, m_groups.size() / 8));
    Group g;
    g.name = name;
    m_groups.append(std::move(g));
    m_groupIndex.insert(name, int(m_groups.size() - 1));
    return m_groups.last();
}

// While a file is read, the group being read is held as its bytes for as long as its lines are
// written as the writer would write them; the first line that is not lets it be decoded.
struct VConfigDocument::ParseState
{
    QByteArray source;
    qsizetype lineBegin = 0; // bytes of the line being read
    qsizetype lineEnd = 0;
    int group = -1;
    qsizetype begin = 0;
    qsizetype end = 0;
    bool gap = false;                         // a blank line since the last entry
    QVarLengthArray<QByteArrayView, 16> keys; // as bytes of the file: lines are decoded into one buffer
};

namespace {

bool writtenAsIs(QStringView text, VConfigDocument::Kind kind)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Surrogates read from UTF-8 always come in pairs, which are written as they are.
        if (needsEscape(u, kind) && !QChar::isSurrogate(u))
            return false;
    }
    return true;
}

} // namespace

void VConfigDocument::finishHeld(ParseState *held)
{
    if (!held || held->group < 0)
        return;
    const Group &g = m_groups.at(held->group);
    if (g.entryCount > 0)
        g.holdAsBytes(held->source, held->begin, held->end);
    held->group = -1;
    held->gap = false;
    held->keys.clear();
}

void VConfigDocument::releaseHeld(ParseState *held)
{
    if (!held || held->group < 0)
        return;
    const int index = held->group;
    finishHeld(held);
    m_groups.at(index).decode();
}

void VConfigDocument::keepRaw(int current, const QByteArray &raw)
{
    m_groups[current].appendRaw(raw);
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
    ParseState held;
    held.source = data;

    // Line by line into one reused buffer: a text copy of the whole file would be the biggest
    // allocation of a read, and freeing it makes the allocator keep later ones for good.
    // A line that is not UTF-8 (also one whose last sequence is cut) is kept as its bytes; a
    // byte-order mark is dropped at the start of the file only.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString buffer;
    // Room for every header up front: growing the lists would leave their old blocks behind.
    const qsizetype headers = data.count("\n[") + 1;
    m_groups.reserve(headers + 1);
    m_groupIndex.reserve(headers + 1);
    qsizetype pos = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (pos < data.size()) {
        qsizetype nl = data.indexOf('\n', pos);
        if (nl < 0)
            nl = data.size();
        const QByteArrayView bytes(data.constData() + pos, nl - pos);
        if (buffer.size() < bytes.size())
            buffer.resize(bytes.size());
        decoder.resetState();
        const QChar *end = decoder.appendToBuffer(buffer.data(), bytes);
        if (!decoder.hasError()) {
            held.lineBegin = pos;
            held.lineEnd = nl;
            parseLine(QStringView(buffer.constData(), end - buffer.constData()), current, badLines, &held);
        } else {
            const QByteArray raw = bytes.toByteArray();
            if (badLines)
                badLines->append(raw);
            if (raw.trimmed().startsWith('[')) {
                finishHeld(&held);
                startUnreadableGroup(raw, current);
            } else {
                releaseHeld(&held);
                keepRaw(current, raw);
            }
        }
        pos = nl + 1;
    }
    finishHeld(&held);
    m_groups.squeeze();
}

void VConfigDocument::parseLine(QStringView line, int &current, QList<QByteArray> *badLines, ParseState *held)
{
    const QStringView t = trimBlanks(line);
    if (t.isEmpty()) {
        if (held && held->group >= 0)
            held->gap = true;
        return;
    }
    const QChar c = t.front();
    if (c == u'#' || c == u';') {
        releaseHeld(held);
        keepRaw(current, line.toUtf8());
        return;
    }
    if (c == u'[') {
        finishHeld(held);
        const qsizetype end = findUnescaped(t, u']', 1);
        if (end > 1) {
            const QStringView rest = trimBlanks(t.mid(end + 1));
            const bool locked = rest == u"[$i]";
            if (rest.isEmpty() || locked) {
                const QString name = decodeText(t.mid(1, end - 1));
                const bool seen = findGroup(name) >= 0;
                Group &g = ensureGroup(name);
                g.immutable = g.immutable || locked;
                current = findGroup(g.name);
                if (seen) {
                    // A group written in two places is written back as one.
                    g.decode();
                } else if (held && !locked && t.size() == line.size() && end == t.size() - 1 &&
                           writtenAsIs(t.mid(1, end - 1), Kind::GroupName)) {
                    held->group = current;
                    held->begin = held->lineBegin;
                    held->end = held->lineEnd;
                }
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
    if (held && held->group == current) {
        const QStringView key = eq > 0 ? t.left(eq) : QStringView();
        const QStringView value = eq > 0 ? t.mid(eq + 1) : QStringView();
        bool asIs = !held->gap && !key.isEmpty() && t.size() == line.size() && key.back() != u' ' &&
                    !value.startsWith(u' ') && held->keys.size() < 64 && writtenAsIs(key, Kind::Key) &&
                    writtenAsIs(value, Kind::Value);
        // Without escapes or blanks, the key's bytes end at the line's first '='.
        QByteArrayView keyBytes;
        if (asIs) {
            const QByteArrayView lineBytes(held->source.constData() + held->lineBegin,
                                           held->lineEnd - held->lineBegin);
            keyBytes = lineBytes.first(qMax<qsizetype>(lineBytes.indexOf('='), 0));
            asIs = !keyBytes.isEmpty();
        }
        for (qsizetype i = 0; asIs && i < held->keys.size(); ++i)
            asIs = held->keys.at(i) != keyBytes;
        if (asIs) {
            held->keys.append(keyBytes);
            held->end = held->lineEnd;
            ++m_groups[current].entryCount;
            return;
        }
        releaseHeld(held);
    }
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

bool VConfigDocument::Group::isWritten() const
{
    return !m_source.isNull() || !m_lines.isEmpty() || immutable || unreadable;
}

void VConfigDocument::Group::appendTo(QByteArray &out) const
{
    if (!m_source.isNull()) {
        out.append(m_source.constData() + m_begin, m_end - m_begin);
        out += '\n';
        return;
    }
    if (!isWritten())
        return;
    QString text;
    auto flush = [&] {
        out += text.toUtf8();
        text.clear();
    };
    if (unreadable) {
        out += rawHeader;
        out += '\n';
    } else if (!name.isEmpty()) {
        text += u'[';
        appendEscaped(text, name, Kind::GroupName);
        text += u']';
        if (immutable)
            text += u"[$i]";
        text += u'\n';
    }
    for (const Line &l : m_lines) {
        if (l.isRaw) {
            flush();
            out += l.raw;
            out += '\n';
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
}

QByteArray VConfigDocument::Group::serialized() const
{
    QByteArray out;
    appendTo(out);
    return out;
}

QByteArray VConfigDocument::serialize() const
{
    // Changed groups are written out first, so that the file is built in one allocation of its
    // size: the buffer is kept, and a spare capacity would be kept with it.
    QList<std::pair<int, QByteArray>> fresh;
    qsizetype size = 0;
    for (int i = 0; i < m_groups.size(); ++i) {
        const Group &g = m_groups.at(i);
        if (!g.m_source.isNull()) {
            size += g.m_end - g.m_begin + 2;
        } else if (g.isWritten()) {
            fresh.append({i, g.serialized()});
            size += fresh.last().second.size() + 1;
        }
    }
    QByteArray out;
    out.reserve(size);
    struct Span
    {
        int group;
        qsizetype begin;
        qsizetype end;
    };
    QList<Span> spans;
    spans.reserve(m_groups.size() - fresh.size());
    qsizetype next = 0;
    for (int i = 0; i < m_groups.size(); ++i) {
        const Group &g = m_groups.at(i);
        const bool isFresh = next < fresh.size() && fresh.at(next).first == i;
        if (!isFresh && g.m_source.isNull())
            continue;
        if (!out.isEmpty())
            out += '\n';
        const qsizetype begin = out.size();
        if (isFresh)
            out += fresh.at(next++).second;
        else
            g.appendTo(out);
        if (g.canBeHeldAsBytes())
            spans.append({i, begin, out.size() - 1});
    }
    fresh.clear();
    qsizetype shift = 0;
    // The reader drops one byte-order mark at the start of a file; a kept line that begins with
    // one would lose it on every write.
    if (out.startsWith("\xEF\xBB\xBF")) {
        out.prepend("\xEF\xBB\xBF");
        shift = 3;
    }
    // What was written is what the next write copies, until a group changes.
    for (const Span &s : std::as_const(spans))
        m_groups.at(s.group).holdAsBytes(out, s.begin + shift, s.end + shift);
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
