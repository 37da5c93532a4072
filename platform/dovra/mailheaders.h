#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace Dovra {

// Just enough RFC 822 for the stand-in: compose a small message and read header fields back,
// with folded lines and RFC 2047 encoded words.
class MailHeaders
{
public:
    // The value of the first header field of that name (case-insensitive), decoded; empty if absent.
    static QString header(const QByteArray &message, const QByteArray &name);

    // A message with the given Subject and From header fields and body.
    static QByteArray compose(const QString &subject, const QString &from, const QString &body = QString());

    // An encoded word when the text is not plain printable ASCII, the text itself otherwise.
    static QByteArray encodeWord(const QString &text);
    static QString decodeWords(const QByteArray &value);

    // The message identifiers ("<local@domain>", angle brackets kept, whitespace and comments
    // dropped) named in a Message-ID, In-Reply-To or References value, in order.
    static QList<QByteArray> messageIds(const QByteArray &value);
};

} // namespace Dovra
