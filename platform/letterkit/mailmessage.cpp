// Before any Qt header: GLib names struct members "signals", which Qt defines as a keyword.
#include <gmime/gmime.h>

#include "mailmessage.h"

#include <QStringDecoder>
#include <QTextDocumentFragment>
#include <QTimeZone>

#include <memory>

namespace Letterkit {

namespace {

// GLib objects are released when the holder goes.
struct Unref
{
    void operator()(gpointer object) const
    {
        if (object) {
            g_object_unref(object);
        }
    }
};
// For references the caller owns, such as those from the g_mime_..._new() functions. Pointers that
// GMime only lends, like a part's content or a message's date, stay raw, since releasing them
// would take away a reference held by their owner.
template<typename T> using GPtr = std::unique_ptr<T, Unref>;

void initGMime()
{
    // A function's static is initialised once, even when several threads arrive together, so later
    // calls cost next to nothing.
    static const bool done = [] {
        g_mime_init();
        return true;
    }();
    Q_UNUSED(done)
}

// Brings a label to the form the comparisons below expect. A label that is only "*en" becomes
// empty and so counts as unlabelled.
QByteArray lowerCharset(const QByteArray &charset)
{
    QByteArray name = charset.trimmed().toLower();
    // RFC 2231 lets a language follow the charset: "utf-8*en".
    const qsizetype star = name.indexOf('*');
    if (star >= 0) {
        name.truncate(star);
    }
    return name;
}

// Compares exactly, so the name must have gone through lowerCharset() first.
bool isLatin1Label(const QByteArray &name)
{
    return name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin1" ||
           name == "latin-1" || name == "l1" || name == "us-ascii" || name == "ascii" ||
           name == "ansi_x3.4-1968";
}

// Converts with GMime's iconv, which knows every charset the C library does. False when the
// charset is unknown.
bool convertWithIconv(const QByteArray &bytes, const char *charset, QString *out)
{
    GMimeFilter *filter = g_mime_filter_charset_new(charset, "UTF-8");
    if (!filter) {
        return false;
    }
    GPtr<GMimeStream> sink(g_mime_stream_mem_new());
    GPtr<GMimeStream> filtered(g_mime_stream_filter_new(sink.get()));
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), filter);
    // The stream took its own reference when the filter was added, so ours is given up here.
    g_object_unref(filter);
    g_mime_stream_write(filtered.get(), bytes.constData(), size_t(bytes.size()));
    // Pushes out what the filter still holds back, so it must come before the sink is read;
    // otherwise the end of the text could be missing.
    g_mime_stream_flush(filtered.get());
    // The array belongs to the sink, so it is copied into the string before the sink goes.
    GByteArray *converted = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
    *out = QString::fromUtf8(reinterpret_cast<const char *>(converted->data), qsizetype(converted->len));
    return true;
}

QString utf8OrCp1252(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result is turned into a QString, so the type must be spelled
    // out here: with auto, hasError() would be asked before anything was decoded.
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    QString converted;
    // One bad sequence sends the whole text this way: a lone byte 0x93 is not UTF-8, and as
    // windows-1252 it is a left curly quote. Latin-1 is the last resort, as it has a character for
    // each byte.
    return convertWithIconv(bytes, "windows-1252", &converted) ? converted : QString::fromLatin1(bytes);
}

QString fromUtf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// The decoded bytes of a leaf part (transfer encoding undone), or their count alone.
QByteArray decodedContent(GMimePart *part)
{
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (!content) {
        return QByteArray();
    }
    GPtr<GMimeStream> sink(g_mime_stream_mem_new());
    // Writing the data wrapper undoes base64 or quoted-printable; writing the MIME object itself
    // would keep the encoding.
    g_mime_data_wrapper_write_to_stream(content, sink.get());
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
    return QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
}

QString mimeTypeOf(GMimeObject *object)
{
    GMimeContentType *type = g_mime_object_get_content_type(object);
    if (!type) {
        return QStringLiteral("text/plain");
    }
    return (fromUtf8(g_mime_content_type_get_media_type(type)) + QLatin1Char('/') +
            fromUtf8(g_mime_content_type_get_media_subtype(type)))
        .toLower();
}

QString partText(GMimePart *part)
{
    const char *charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    return MailMessage::decodeText(decodedContent(part), charset ? QByteArray(charset) : QByteArray());
}

} // namespace

// Walks the MIME tree once: the first text/plain part outside attachments is the text; the first
// text/html one stands in when there is none; every other leaf is listed as an attachment.
struct MailMessageBuilder
{
    // The caller's message, filled in place, so it must outlive the builder.
    MailMessage &message;
    // Kept aside until the walk is over, since a text/plain part may still follow; parse() uses it
    // only when none did.
    QString html;
    bool haveHtml = false;
    bool haveText = false;

    void addAttachment(GMimeObject *object, const QByteArray &content)
    {
        MailMessage::Attachment attachment;
        if (GMIME_IS_PART(object)) {
            attachment.fileName = fromUtf8(g_mime_part_get_filename(GMIME_PART(object)));
        }
        attachment.mimeType = mimeTypeOf(object);
        attachment.size = content.size();
        message.m_attachments.append(attachment);
    }

    // Goes depth first in message order. For a mixed message holding an alternative of plain and
    // HTML and then a PDF, the plain part becomes the text, the HTML is set aside and the PDF is
    // listed. inAlternative speaks of the direct parent only, so a multipart nested in an
    // alternative starts afresh.
    void walk(GMimeObject *object, bool inAlternative)
    {
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart *multipart = GMIME_MULTIPART(object);
            const int count = g_mime_multipart_get_count(multipart);
            if (count == 0) {
                // A boundary that never comes: GMime keeps everything as the prologue, which is
                // still what the sender wrote.
                const char *prologue = g_mime_multipart_get_prologue(multipart);
                if (prologue && !haveText) {
                    message.m_text = utf8OrCp1252(QByteArray(prologue));
                    haveText = true;
                }
                return;
            }
            const bool alternative = g_mime_content_type_is_type(g_mime_object_get_content_type(object),
                                                                 "multipart", "alternative");
            for (int i = 0; i < count; ++i) {
                walk(g_mime_multipart_get_part(multipart, i), alternative);
            }
            return;
        }
        if (GMIME_IS_MESSAGE_PART(object)) {
            // A forwarded message is shown as what it is: an attachment, named by its subject.
            GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            // A null stream counts what is written without storing it, so a large forwarded
            // message costs no memory for its size.
            GPtr<GMimeStream> sink(g_mime_stream_null_new());
            const ssize_t size =
                inner ? g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, sink.get()) : 0;
            MailMessage::Attachment attachment;
            attachment.fileName = inner ? fromUtf8(g_mime_message_get_subject(inner)) : QString();
            attachment.mimeType = QStringLiteral("message/rfc822");
            // A failed write returns -1, which is shown as size 0.
            attachment.size = qMax<ssize_t>(size, 0);
            message.m_attachments.append(attachment);
            // The walk does not go into the inner message, so its text cannot pass for the outer
            // one's.
            return;
        }
        if (!GMIME_IS_PART(object)) {
            return;
        }
        GMimePart *part = GMIME_PART(object);
        GMimeContentType *type = g_mime_object_get_content_type(object);
        const bool attachment = g_mime_part_is_attachment(part);
        // A second text/plain part falls through: it is left out directly inside an alternative
        // and listed as an attachment elsewhere.
        if (!attachment && g_mime_content_type_is_type(type, "text", "plain") && !haveText) {
            message.m_text = partText(part);
            haveText = true;
            return;
        }
        if (!attachment && g_mime_content_type_is_type(type, "text", "html") && !haveHtml) {
            html = partText(part);
            haveHtml = true;
            return;
        }
        // The other version of a text already shown is no attachment.
        if (inAlternative && !attachment && g_mime_content_type_is_type(type, "text", "*")) {
            // This covers, say, a text/calendar version beside the plain one; an image in the same
            // place goes on to the attachments.
            return;
        }
        addAttachment(object, decodedContent(part));
    }
};

MailMessage MailMessage::parse(const QByteArray &bytes)
{
    initGMime();
    MailMessage message;
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GMimeParserOptions *options = g_mime_parser_options_new();
    // Raw 8-bit header text: today's senders write UTF-8, older ones cp1252.
    const char *fallback[] = {"UTF-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(options, fallback);
    GPtr<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), options));
    g_mime_parser_options_free(options);
    if (!parsed) {
        // Nothing could be parsed, so the raw bytes become the text, while sender, subject and
        // date stay unset.
        message.m_text = utf8OrCp1252(bytes);
        message.m_text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        return message;
    }
    GMimeObject *object = GMIME_OBJECT(parsed.get());
    message.m_from = fromUtf8(g_mime_object_get_header(object, "From")).trimmed();
    message.m_subject = fromUtf8(g_mime_message_get_subject(parsed.get())).trimmed();
    if (GDateTime *date = g_mime_message_get_date(parsed.get())) {
        // GLib gives the offset in microseconds, Qt wants seconds: +0200 arrives as 7200000000 and
        // becomes 7200. The date thus keeps the sender's own offset.
        const int offset = int(g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND);
        message.m_date = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), QTimeZone(offset));
    }
    if (GMimeObject *body = g_mime_message_get_mime_part(parsed.get())) {
        MailMessageBuilder builder{message, QString(), false, false};
        builder.walk(body, false);
        if (!builder.haveText && builder.haveHtml) {
            // The line breaks around the markup are no part of the text.
            message.m_text = htmlToText(builder.html).trimmed();
            message.m_textFromHtml = true;
        }
    }
    // Done last, so that it covers the text whether it came from a plain part, a prologue or HTML.
    message.m_text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return message;
}

QString MailMessage::decodeText(const QByteArray &bytes, const QByteArray &charset)
{
    const QByteArray name = lowerCharset(charset);
    // Even a UTF-8 label is checked against the bytes, so windows-1252 text wrongly labelled as
    // UTF-8 still reads properly.
    if (name.isEmpty() || name == "utf-8" || name == "utf8") {
        return utf8OrCp1252(bytes);
    }
    QString text;
    if (convertWithIconv(bytes, isLatin1Label(name) ? "windows-1252" : name.constData(), &text)) {
        return text;
    }
    // Reached when iconv does not know the charset; the label is then ignored.
    return utf8OrCp1252(bytes);
}

QString MailMessage::htmlToText(const QString &html)
{
    return QTextDocumentFragment::fromHtml(html).toPlainText();
}

} // namespace Letterkit
