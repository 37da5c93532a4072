#include "mailheaders.h"

#include <QByteArrayList>
#include <QRegularExpression>
#include <QStringConverter>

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

QString decodeOneWord(const QByteArray &charset, char encoding, const QByteArray &text)
{
    QByteArray bytes;
    if (encoding == 'B' || encoding == 'b') {
        bytes = QByteArray::fromBase64(text);
    } else {
        QByteArray t = text;
        t.replace('_', ' ');
        bytes = QByteArray::fromPercentEncoding(t, '=');
    }
    auto decoder = QStringDecoder(charset.constData());
    if (!decoder.isValid()) {
        return QString::fromLatin1(bytes);
    }
    return decoder.decode(bytes);
}

} // namespace

QString MailHeaders::header(const QByteArray &message, const QByteArray &name)
{
    // Only the header block: up to the first empty line.
    int end = message.indexOf("\r\n\r\n");
    int endLf = message.indexOf("\n\n");
    if (end < 0 || (endLf >= 0 && endLf < end)) {
        end = endLf;
    }
    const QByteArray head = end < 0 ? message : message.left(end);
    const QByteArrayList lines = head.split('\n');
    QByteArray value;
    bool found = false;
    for (QByteArray line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (found) {
            if (!line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t')) {
                value += line; // folded continuation
                continue;
            }
            break;
        }
        const int colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        if (line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            value = line.mid(colon + 1);
            found = true;
        }
    }
    if (!found) {
        return QString();
    }
    return decodeWords(value.trimmed());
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
    // Mail written by today's clients carries raw UTF-8 in its headers; older 8-bit mail is
    // taken as Latin-1, which any byte sequence is.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(value);
    if (utf8.hasError()) {
        text = QString::fromLatin1(value);
    }
    QString out;
    qsizetype pos = 0;
    qsizetype lastWordEnd = -1;
    auto it = word.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString between = text.mid(pos, m.capturedStart() - pos);
        // White space between two adjacent encoded words is not part of the text.
        if (!(lastWordEnd == pos && between.trimmed().isEmpty())) {
            out += between;
        }
        out +=
            decodeOneWord(m.captured(1).toLatin1(), m.captured(2).at(0).toLatin1(), m.captured(3).toLatin1());
        pos = m.capturedEnd();
        lastWordEnd = pos;
    }
    out += text.mid(pos);
    return out;
}

} // namespace Dovra
