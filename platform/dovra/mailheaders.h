#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace Dovra {

// Just enough RFC 822 for the stand-in: compose a small message and read header fields back as
// mail clients write them: folded lines, RFC 2047 encoded words in any charset Qt knows, raw
// UTF-8 (or, when that is not valid, Latin-1).
class MailHeaders
{
public:
    // How much of one field value is read; the rest of a longer value is ignored, so that a
    // hostile header line costs no more than this.
    static constexpr qsizetype MaxValueSize = 64 * 1024;

    // The value of the first header field of that name (case-insensitive), decoded; empty if absent.
    static QString header(const QByteArray &message, const QByteArray &name);
    // The same value undecoded: folding removed, outer white space trimmed, at most MaxValueSize
    // bytes; a null array if absent.
    static QByteArray rawHeader(const QByteArray &message, const QByteArray &name);

    // A message with the given Subject and From header fields and body; with a valid date, also a
    // Date header field.
    static QByteArray compose(const QString &subject, const QString &from, const QString &body = QString(),
                              const QDateTime &date = QDateTime());

    // An encoded word when the text is not plain printable ASCII, the text itself otherwise.
    static QByteArray encodeWord(const QString &text);
    // A field value with its encoded words decoded; at most MaxValueSize bytes of it are read.
    static QString decodeWords(const QByteArray &value);

    // The message identifiers ("<local@domain>", angle brackets kept, whitespace and comments
    // dropped) named in a Message-ID, In-Reply-To or References value, in order; at most
    // MaxValueSize bytes of it are read.
    static QList<QByteArray> messageIds(const QByteArray &value);

    // The time of a Date value as mail clients write it (day of week and seconds optional, two-
    // and three-digit years, zone names such as GMT or EST, comments), with its offset from UTC;
    // an invalid date-time when the value cannot be read.
    static QDateTime date(const QByteArray &value);
};

} // namespace Dovra
