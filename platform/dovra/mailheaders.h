#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace Dovra {

// Just enough RFC 822 for the stand-in: compose a small message and read header fields back,
// with folded lines and RFC 2047 encoded words.
class MailHeaders
{
public:
    // The value of the first header field of that name (case-insensitive), decoded; empty if absent.
    static QString header(const QByteArray &message, const QByteArray &name);

    // A message with the given Subject and From header fields and body; with a valid date, also a
    // Date header field.
    static QByteArray compose(const QString &subject, const QString &from, const QString &body = QString(),
                              const QDateTime &date = QDateTime());

    // An encoded word when the text is not plain printable ASCII, the text itself otherwise.
    static QByteArray encodeWord(const QString &text);
    static QString decodeWords(const QByteArray &value);
};

} // namespace Dovra
