#include "mailheaders.h"

#include <QByteArrayList>
#include <QHash>
#include <QRegularExpression>
#include <QStringConverter>
#include <QTimeZone>

namespace Dovra {

namespace {

bool isPlainAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) {
            return false;
        }
    }
    // A literal "=?" would be read back as the start of an encoded word.
    return !text.contains(QLatin1String("=?"));
}

// At most MaxValueSize bytes, cut before a UTF-8 sequence rather than inside it, so that a cut
// value still reads as the UTF-8 it was.
QByteArray capped(const QByteArray &value)
{
    if (value.size() <= MailHeaders::MaxValueSize) {
        return value;
    }
    qsizetype cut = MailHeaders::MaxValueSize;
    for (int back = 0; back < 3 && (uchar(value.at(cut)) & 0xc0) == 0x80; ++back) {
        --cut;
    }
    return value.left(cut);
}

// Raw 8-bit text as today's clients write it (UTF-8) or, when it is not valid UTF-8, as older
// 8-bit mail was written, which Latin-1 reads whatever the bytes.
QString utf8OrLatin1(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        text = QString::fromLatin1(bytes);
    }
    return text;
}

// Text in the charset an encoded word names. A charset Qt does not know, or one that says ASCII
// or UTF-8 about bytes that are not, is read as raw text; another charset's undecodable bytes
// are left to its decoder, whose output is still closer to the text than Latin-1 would be.
QString decodeCharset(QByteArray charset, const QByteArray &bytes)
{
    // RFC 2231 lets a language follow the charset: "UTF-8*en".
    const qsizetype star = charset.indexOf('*');
    if (star >= 0) {
        charset.truncate(star);
    }
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid()) {
        return utf8OrLatin1(bytes);
    }
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        const QByteArray lower = charset.toLower();
        if (lower == "us-ascii" || lower == "ascii" || lower == "utf-8" || lower == "utf8") {
            text = utf8OrLatin1(bytes);
        }
    }
    return text;
}

QByteArray wordBytes(char encoding, const QByteArray &text)
{
    if (encoding == 'B' || encoding == 'b') {
        return QByteArray::fromBase64(text);
    }
    QByteArray t = text;
    t.replace('_', ' ');
    return QByteArray::fromPercentEncoding(t, '=');
}

// The index just past the quoted string that opens at pos, or -1 when it is never closed.
qsizetype quotedStringEnd(const QByteArray &value, qsizetype pos)
{
    for (qsizetype i = pos + 1; i < value.size(); ++i) {
        const char c = value.at(i);
        if (c == '\\') {
            ++i;
        } else if (c == '"') {
            return i + 1;
        }
    }
    return -1;
}

// Where the comments and quoted strings of a value end. Comments are matched in one pass, and a
// quoted string found unclosed ends the search for later ones, so that a value full of stray
// "(" or '"' costs time in proportion to its length, not a scan to its end per character.
class Spans
{
public:
    explicit Spans(const QByteArray &value)
        : m_value(value)
    {
        // Comments nest; a backslash quotes the next byte.
        QList<qsizetype> open;
        for (qsizetype i = 0; i < value.size(); ++i) {
            const char c = value.at(i);
            if (c == '\\') {
                ++i;
            } else if (c == '(') {
                open.append(i);
            } else if (c == ')' && !open.isEmpty()) {
                m_commentEnds.insert(open.takeLast(), i + 1);
            }
        }
    }

    // The index just past the comment that opens at pos, or -1 when it is never closed.
    qsizetype commentEnd(qsizetype pos) const { return m_commentEnds.value(pos, -1); }

    // The same for a quoted string.
    qsizetype quotedEnd(qsizetype pos)
    {
        if (m_unclosedQuote >= 0 && pos >= m_unclosedQuote) {
            return -1; // every '"' after an unclosed one is escaped or opens another unclosed one
        }
        const qsizetype end = quotedStringEnd(m_value, pos);
        if (end < 0) {
            m_unclosedQuote = pos;
        }
        return end;
    }

private:
    const QByteArray &m_value;
    QHash<qsizetype, qsizetype> m_commentEnds;
    qsizetype m_unclosedQuote = -1;
};

bool isFoldingSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "<" something "@" something ">", nothing but printable ASCII. Spaces are left only where a
// quoted local part held them.
bool isMessageId(const QByteArray &id)
{
    const qsizetype at = id.lastIndexOf('@');
    if (at < 2 || at > id.size() - 3) {
        return false;
    }
    for (char c : id) {
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

// 1 to 12 for an English month name or its first three letters, 0 otherwise.
int monthNumber(const QByteArray &token)
{
    static const char *const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    if (token.size() < 3) {
        return 0;
    }
    const QByteArray prefix = token.left(3).toLower();
    for (int i = 0; i < 12; ++i) {
        if (prefix == names[i]) {
            return i + 1;
        }
    }
    return 0;
}

bool allDigits(const QByteArray &token)
{
    if (token.isEmpty()) {
        return false;
    }
    for (char c : token) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Seconds east of UTC for a zone: "+0100", "-0500", or a name of RFC 822. Unknown names, as the
// RFC asks for military zones, are taken as UTC.
bool zoneOffset(const QByteArray &token, int *offset)
{
    if ((token.startsWith('+') || token.startsWith('-')) && token.size() == 5 && allDigits(token.mid(1))) {
        const int hours = token.mid(1, 2).toInt();
        const int minutes = token.mid(3, 2).toInt();
        if (minutes > 59) {
            return false;
        }
        *offset = (token.at(0) == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
        return true;
    }
    static const struct
    {
        const char *name;
        int hours;
    } names[] = {{"ut", 0},   {"utc", 0},  {"gmt", 0},  {"z", 0},    {"est", -5}, {"edt", -4},
                 {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
    const QByteArray lower = token.toLower();
    for (const auto &zone : names) {
        if (lower == zone.name) {
            *offset = zone.hours * 3600;
            return true;
        }
    }
    for (char c : lower) {
        if (c < 'a' || c > 'z') {
            return false;
        }
    }
    *offset = 0;
    return true;
}

// "10:30" or "10:30:15"; a leap second is read as the second before it.
QTime timeOfDay(const QByteArray &token)
{
    const QByteArrayList parts = token.split(':');
    if (parts.size() < 2 || parts.size() > 3) {
        return QTime();
    }
    int numbers[3] = {0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!allDigits(parts.at(i)) || parts.at(i).size() > 2) {
            return QTime();
        }
        numbers[i] = parts.at(i).toInt();
    }
    return QTime(numbers[0], numbers[1], qMin(numbers[2], 59));
}

} // namespace

QString MailHeaders::header(const QByteArray &message, const QByteArray &name)
{
    const QByteArray value = rawHeader(message, name);
    return value.isNull() ? QString() : decodeWords(value);
}

QByteArray MailHeaders::rawHeader(const QByteArray &message, const QByteArray &name)
{
    // One pass over the header block, which ends at the first empty line, stopping as soon as
    // the field is read or the value is as long as it may be.
    QByteArray value;
    bool found = false;
    qsizetype pos = 0;
    while (pos < message.size()) {
        const qsizetype eol = message.indexOf('\n', pos);
        const qsizetype next = eol < 0 ? message.size() : eol + 1;
        qsizetype end = eol < 0 ? message.size() : eol;
        if (end > pos && message.at(end - 1) == '\r') {
            --end;
        }
        if (end == pos) {
            break;
        }
        const char first = message.at(pos);
        const bool continuation = first == ' ' || first == '\t';
        if (found) {
            if (!continuation) {
                break;
            }
            value += QByteArrayView(message).sliced(pos, qMin(end - pos, MaxValueSize + 4 - value.size()));
            if (value.size() > MaxValueSize) {
                break;
            }
        } else if (!continuation && end - pos > name.size() &&
                   QByteArrayView(message).sliced(pos, name.size()).compare(name, Qt::CaseInsensitive) == 0) {
            // Old mail may have white space before the colon.
            qsizetype colon = pos + name.size();
            while (colon < end && (message.at(colon) == ' ' || message.at(colon) == '\t')) {
                ++colon;
            }
            if (colon < end && message.at(colon) == ':') {
                found = true;
                value = QByteArrayView(message)
                            .sliced(colon + 1, qMin(end - colon - 1, MaxValueSize + 4))
                            .toByteArray();
                if (value.size() > MaxValueSize) {
                    break;
                }
            }
        }
        pos = next;
    }
    if (!found) {
        return QByteArray();
    }
    value = capped(value.trimmed());
    if (value.isNull()) {
        value = QByteArray(""); // present but empty
    }
    return value;
}

QByteArray MailHeaders::compose(const QString &subject, const QString &from, const QString &body,
                                const QDateTime &date)
{
    QByteArray out;
    out += "From: " + encodeWord(from) + "\r\n";
    out += "Subject: " + encodeWord(subject) + "\r\n";
    if (date.isValid()) {
        out += "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    }
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n";
    out += "\r\n";
    out += body.toUtf8();
    if (!out.endsWith('\n')) {
        out += "\r\n";
    }
    return out;
}

QByteArray MailHeaders::encodeWord(const QString &text)
{
    if (isPlainAscii(text)) {
        return text.toLatin1();
    }
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

QString MailHeaders::decodeWords(const QByteArray &value)
{
    static const QRegularExpression word(QStringLiteral("=\\?([^?]+)\\?([BbQq])\\?([^?]*)\\?="));
    const QString text = utf8OrLatin1(capped(value));
    QString out;
    // Adjacent words in one charset are decoded together: clients split a multi-byte character
    // across two of them.
    QByteArray pendingCharset;
    QByteArray pendingBytes;
    auto flush = [&] {
        if (!pendingCharset.isEmpty()) {
            out += decodeCharset(pendingCharset, pendingBytes);
            pendingCharset.clear();
            pendingBytes.clear();
        }
    };
    qsizetype pos = 0;
    auto it = word.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString between = text.mid(pos, m.capturedStart() - pos);
        const QByteArray charset = m.captured(1).toLatin1();
        const QByteArray bytes = wordBytes(m.captured(2).at(0).toLatin1(), m.captured(3).toLatin1());
        // White space between two adjacent encoded words is not part of the text.
        const bool adjacent = !pendingCharset.isEmpty() && between.trimmed().isEmpty();
        if (adjacent && charset.compare(pendingCharset, Qt::CaseInsensitive) == 0) {
            pendingBytes += bytes;
        } else {
            flush();
            if (!adjacent) {
                out += between;
            }
            pendingCharset = charset;
            pendingBytes = bytes;
        }
        pos = m.capturedEnd();
    }
    flush();
    out += text.mid(pos);
    return out;
}

QList<QByteArray> MailHeaders::messageIds(const QByteArray &fullValue)
{
    const QByteArray value = capped(fullValue);
    Spans spans(value);
    QList<QByteArray> ids;
    QByteArray current; // the identifier being read, from its "<"; empty between identifiers
    bool reading = false;
    qsizetype i = 0;
    while (i < value.size()) {
        const char c = value.at(i);
        // A comment or quoted string that is never closed is no comment: its opening character is
        // taken as any other, so that one stray "(" does not swallow the identifiers after it.
        if (c == '(') {
            const qsizetype end = spans.commentEnd(i);
            if (end > 0) {
                i = end;
                continue;
            }
        } else if (c == '"') {
            const qsizetype end = spans.quotedEnd(i);
            if (end > 0) {
                // Outside an identifier a quoted string is a phrase, whatever it holds.
                if (reading) {
                    current += value.mid(i, end - i);
                }
                i = end;
                continue;
            }
        }
        if (c == '<') {
            current = "<";
            reading = true;
        } else if (reading) {
            if (c == '>') {
                current += '>';
                if (isMessageId(current)) {
                    ids.append(current);
                }
                current.clear();
                reading = false;
            } else if (!isFoldingSpace(c)) {
                current += c;
            }
        }
        ++i;
    }
    return ids;
}

QDateTime MailHeaders::date(const QByteArray &value)
{
    // Comments dropped; then tokens between white space and commas.
    QByteArray text;
    const QByteArray input = capped(value);
    const Spans spans(input);
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (input.at(i) == '(') {
            const qsizetype end = spans.commentEnd(i);
            if (end > 0) {
                text += ' ';
                i = end - 1;
                continue;
            }
        }
        text += input.at(i) == ',' ? ' ' : input.at(i);
    }
    const QByteArrayList tokens = text.simplified().split(' ');
    // "Mon, 5 Jan 2024 10:00 +0100" as the RFC writes it, "Mon Jan 5 10:00:00 2024" as asctime()
    // and some clients do; a leading day name is optional either way.
    int day = 0;
    int month = 0;
    int year = -1;
    QTime time;
    int offset = 0;
    bool zoneSeen = false;
    qsizetype i = 0;
    if (i < tokens.size() && !allDigits(tokens.at(i)) && monthNumber(tokens.at(i)) == 0) {
        ++i; // day of week
    }
    for (; i < tokens.size(); ++i) {
        const QByteArray &t = tokens.at(i);
        if (t.contains(':') && !time.isValid()) {
            time = timeOfDay(t);
            if (!time.isValid()) {
                return QDateTime();
            }
        } else if (allDigits(t) && day == 0 && t.size() <= 2 && (month == 0 || year < 0)) {
            day = t.toInt();
        } else if (allDigits(t) && day != 0 && year < 0 && month != 0) {
            year = t.toInt();
            if (t.size() == 2) {
                year += year < 50 ? 2000 : 1900;
            } else if (t.size() == 3) {
                year += 1900;
            } else if (t.size() != 4) {
                return QDateTime();
            }
        } else if (month == 0 && monthNumber(t) != 0) {
            month = monthNumber(t);
        } else if (!zoneSeen && time.isValid() && zoneOffset(t, &offset)) {
            zoneSeen = true;
        } else {
            return QDateTime();
        }
    }
    const QDate date(year, month, day);
    if (year < 0 || !date.isValid() || !time.isValid()) {
        return QDateTime();
    }
    const QTimeZone zone(offset);
    if (!zone.isValid()) {
        return QDateTime();
    }
    return QDateTime(date, time, zone);
}

} // namespace Dovra
