#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace Letterkit {

// A stored message as a reader sees it, parsed by GMime: its header fields decoded, the text to
// show, and what it carries besides. Every mail program of the system reads messages through
// this, so that they agree about what a message says.
class MailMessage
{
public:
    struct Attachment
    {
        QString fileName; // empty when the sender gave none
        QString mimeType; // "type/subtype", lower case
        qint64 size = 0;  // bytes once the transfer encoding is undone
    };

    // Parses whatever it is given; bytes that are no message at all give a message whose text is
    // those bytes as far as they read as text.
    static MailMessage parse(const QByteArray &bytes);

    QString from() const { return m_from; }
    QString subject() const { return m_subject; }
    // The Date header field; invalid when there is none, or none that reads as a date.
    QDateTime date() const { return m_date; }
    // The text part, or when the message has only HTML, that HTML as plain text. Line ends are "\n".
    QString text() const { return m_text; }
    bool textFromHtml() const { return m_textFromHtml; }
    // The parts that are not the text shown, in the order the message holds them.
    QList<Attachment> attachments() const { return m_attachments; }

    // Bytes of a text part in the charset it is labelled with. Labels of ISO-8859-1 and US-ASCII
    // are read as windows-1252, as mail programs have long done: senders that wrote cp1252 bytes
    // (curly quotes, dashes) mostly labelled them so. Unlabelled or unknown charsets are read as
    // UTF-8 when they are that, else as windows-1252.
    static QString decodeText(const QByteArray &bytes, const QByteArray &charset);
    // The text a reader sees of HTML: no markup, no style sheets or scripts.
    static QString htmlToText(const QString &html);

private:
    QString m_from;
    QString m_subject;
    QDateTime m_date;
    QString m_text;
    bool m_textFromHtml = false;
    QList<Attachment> m_attachments;

    friend struct MailMessageBuilder;
};

} // namespace Letterkit
