// Reading header fields as mail clients write them.
#include "dovra/mailheaders.h"

#include <QTest>

using namespace Dovra;

// Feeds raw header bytes to the MailHeaders functions and compares what they read: message
// identifiers, decoded field text, raw values and dates. The data-driven slots come in pairs: one
// ending in _data fills a table, and QTest runs its partner once per row, with QFETCH taking the
// columns by name and type. The functions are called without an object on values built in place,
// so the tests share no state and need no order. Besides well-formed input, the rows hold
// malformed and very large values, for which the expected outcome is pinned down too.
class TestMailHeaders : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void messageIds_data();
    void messageIds();
    void header_data();
    void header();
    void rawHeaderPresence();
    void hugeLines_data();
    void hugeLines();
    void date_data();
    void date();
};

// A row pairs a field value with the identifiers expected from it, angle brackets included. Text
// outside the brackets is to be skipped, and a value without an identifier gives an empty list.
void TestMailHeaders::messageIds_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArrayList>("ids");
    QTest::newRow("one") << QByteArray("<abc.123@example.org>") << QByteArrayList{"<abc.123@example.org>"};
    QTest::newRow("white space and a comment around")
        << QByteArray("  <abc@example.org> (added by the relay)\t") << QByteArrayList{"<abc@example.org>"};
    QTest::newRow("several") << QByteArray("<a@x.org> <b@y.org> <c@z.org>")
                             << QByteArrayList{"<a@x.org>", "<b@y.org>", "<c@z.org>"};
    QTest::newRow("no separator") << QByteArray("<a@x.org><b@y.org>")
                                  << QByteArrayList{"<a@x.org>", "<b@y.org>"};
    QTest::newRow("folded References") << QByteArray("<a@x.org>\r\n <b@y.org>\r\n\t<c@z.org>\n <d@w.org>")
                                       << QByteArrayList{"<a@x.org>", "<b@y.org>", "<c@z.org>", "<d@w.org>"};
    // Inside an identifier the line break and the space of a fold are both dropped, so the halves
    // join. Header text differs: there the white space of a fold stays.
    QTest::newRow("folded inside an id")
        << QByteArray("<very.long.\r\n part@example.org>") << QByteArrayList{"<very.long.part@example.org>"};
    QTest::newRow("comment inside an id")
        << QByteArray("<a(the local part)@x.org>") << QByteArrayList{"<a@x.org>"};
    QTest::newRow("garbage between") << QByteArray("junk <a@x.org>, more; junk <b@y.org> trailing")
                                     << QByteArrayList{"<a@x.org>", "<b@y.org>"};
    QTest::newRow("old In-Reply-To phrase")
        << QByteArray("Your message of \"Mon, 1 Jan 2024 <10:00>\" <a@x.org>") << QByteArrayList{"<a@x.org>"};
    QTest::newRow("id in a quoted phrase")
        << QByteArray("\"Ann <ann@x.org>\" <a@y.org>") << QByteArrayList{"<a@y.org>"};
    QTest::newRow("id in a comment") << QByteArray("<a@x.org> (was <b@y.org>)")
                                     << QByteArrayList{"<a@x.org>"};
    // Comment depth goes 1, 2 and back to 1 after the inner bracket; the escaped bracket does not
    // count, and the last one brings it to 0.
    QTest::newRow("nested comment") << QByteArray("(outer (inner <c@z.org>) \\) still) <a@x.org>")
                                    << QByteArrayList{"<a@x.org>"};
    // An opening bracket without a partner counts as plain text. Were the rest of the value taken
    // as a comment, the identifier after it would be lost.
    QTest::newRow("unclosed comment") << QByteArray("oops :-( <a@x.org>") << QByteArrayList{"<a@x.org>"};
    QTest::newRow("unclosed quote") << QByteArray("6\" tall <a@x.org>") << QByteArrayList{"<a@x.org>"};
    QTest::newRow("unclosed id at the end")
        << QByteArray("<a@x.org> <b@y.org") << QByteArrayList{"<a@x.org>"};
    // A second opening angle bracket starts over, so the unfinished identifier is dropped and does
    // not swallow the good one.
    QTest::newRow("new id before the close")
        << QByteArray("<a@x.org <b@y.org>") << QByteArrayList{"<b@y.org>"};
    // An identifier needs an @ with something on both sides; the first four lack that.
    QTest::newRow("not ids") << QByteArray("<notanid> <@x.org> <a@> <> <a@x.org>")
                             << QByteArrayList{"<a@x.org>"};
    // The NUL is appended as a char because a QByteArray built from a plain literal ends at its
    // first NUL. An identifier holding such a byte is dropped whole, not repaired.
    QTest::newRow("control and 8-bit bytes")
        << QByteArray("<a") + '\0' + QByteArray("b@x.org> <caf\xc3\xa9@y.org> <c@z.org>")
        << QByteArrayList{"<c@z.org>"};
    // Between quotes the space belongs to the local part and is kept, unlike the white space of a
    // fold.
    QTest::newRow("quoted local part") << QByteArray("<\"a b\"@x.org>") << QByteArrayList{"<\"a b\"@x.org>"};
    QTest::newRow("repeated, in order") << QByteArray("<a@x.org> <b@y.org> <a@x.org>")
                                        << QByteArrayList{"<a@x.org>", "<b@y.org>", "<a@x.org>"};
    // The 30000 brackets stay unclosed, while the later (c) is a real comment. Searching to the
    // end of the value for each of them would take about 30000 * 30000 = 900 million steps.
    QTest::newRow("many unclosed comments")
        << QByteArray(30000, '(') + "<a@x.org> (c) <b@y.org>" << QByteArrayList{"<a@x.org>", "<b@y.org>"};
    // 30001 is odd: 15000 pairs form empty quoted strings and the last quote stays open, so it is
    // plain text.
    QTest::newRow("many unclosed quotes")
        << QByteArray(30001, '"') + "<a@x.org>" << QByteArrayList{"<a@x.org>"};
    QTest::newRow("escaped quotes") << QByteArray("\"a\\\" <b@x.org>\" <c@y.org> \"")
                                    << QByteArrayList{"<c@y.org>"};
    // The first identifier and its space take 10 bytes, so the second starts 10 bytes past the cap
    // and is not read.
    QTest::newRow("longer than the cap")
        << "<a@x.org> " + QByteArray(MailHeaders::MaxValueSize, ' ') + "<b@y.org>"
        << QByteArrayList{"<a@x.org>"};
    QTest::newRow("empty") << QByteArray() << QByteArrayList{};
    QTest::newRow("white space only") << QByteArray(" \r\n\t") << QByteArrayList{};
}

void TestMailHeaders::messageIds()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArrayList, ids);
    QCOMPARE(MailHeaders::messageIds(value), ids);
}

// The first rows are about finding the field, the later ones about decoding its text. QCOMPARE
// holds a null QString equal to an empty one, so an absent field is told from an empty one in
// rawHeaderPresence() instead.
void TestMailHeaders::header_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("subject");
    // Unfolding takes out just the line breaks; the space and the tab that begin the next lines
    // stay in the text.
    QTest::newRow("folded") << QByteArray("Subject: Hello\r\n world,\r\n\tagain\r\nFrom: a@b\r\n\r\nbody")
                            << QStringLiteral("Hello world,\tagain");
    QTest::newRow("LF line ends") << QByteArray("From: a@b\nSubject: Hi\n there\n\nSubject: no")
                                  << QStringLiteral("Hi there");
    QTest::newRow("name in any case, space before the colon")
        << QByteArray("SUBJECT : Hi\r\n\r\n") << QStringLiteral("Hi");
    QTest::newRow("the first of two")
        << QByteArray("Subject: one\r\nSubject: two\r\n\r\n") << QStringLiteral("one");
    QTest::newRow("longer name first")
        << QByteArray("Subject-Extra: no\r\nSubject: yes\r\n\r\n") << QStringLiteral("yes");
    // A line that begins with white space continues the field before it, whatever it looks like.
    QTest::newRow("continuation that looks like the field")
        << QByteArray("X-Note: a\r\n Subject: no\r\nSubject: yes\r\n\r\n") << QStringLiteral("yes");
    QTest::newRow("only in the body") << QByteArray("From: a@b\r\n\r\nSubject: no\r\n") << QString();
    QTest::newRow("no body") << QByteArray("From: a@b\r\nSubject: end") << QStringLiteral("end");
    // The length is given because the literal holds NUL bytes: 12 bytes for the first line, 11 for
    // the Subject text and 4 for the line ends make 27.
    QTest::newRow("after NUL bytes") << QByteArray("X-Junk: \0\0\r\nSubject: ok\r\n\r\n", 27)
                                     << QStringLiteral("ok");
    // 0xE9 would open a three-byte UTF-8 character, but a line end follows. The value is not
    // UTF-8, so it is read as Latin-1.
    QTest::newRow("raw Latin-1 ending on a lead byte")
        << QByteArray("Subject: caf\xe9\r\n\r\n") << QStringLiteral("café");
    QTest::newRow("ISO-8859-2 Q") << QByteArray("Subject: =?ISO-8859-2?Q?Zaba=B1?=\r\n\r\n")
                                  << QStringLiteral("Zabaą");
    QTest::newRow("KOI8-R B") << QByteArray("Subject: =?koi8-r?B?8NLJ18XU?=\r\n\r\n")
                              << QStringLiteral("Привет");
    QTest::newRow("Shift_JIS B") << QByteArray("Subject: =?Shift_JIS?B?gqCCog==?=\r\n\r\n")
                                 << QStringLiteral("あい");
    // 0x93 and 0x94 are curly quotes in windows-1252 but control characters in ISO-8859-1, so the
    // two charsets must be kept apart.
    QTest::newRow("windows-1252 Q") << QByteArray("Subject: =?windows-1252?Q?=93quoted=94?=\r\n\r\n")
                                    << QStringLiteral("\u201cquoted\u201d");
    // The words carry the bytes C3 and A9, which make an é only together. Bytes of adjacent words
    // must be joined before decoding, although the labels differ in case.
    QTest::newRow("character split across two words")
        << QByteArray("Subject: =?UTF-8?B?ww==?=\r\n =?utf-8?B?qQ==?=t\xc3\xa9\r\n\r\n")
        << QStringLiteral("été");
    // White space between two encoded words is dropped, so the gap before à comes from the
    // underscore; the space before the plain text 8h is kept.
    QTest::newRow("adjacent words in two charsets")
        << QByteArray("Subject: =?ISO-8859-1?Q?caf=E9?= =?UTF-8?Q?_=C3=A0?= 8h\r\n\r\n")
        << QStringLiteral("café à 8h");
    QTest::newRow("unknown charset, UTF-8 bytes")
        << QByteArray("Subject: =?x-unknown?Q?caf=C3=A9?=\r\n\r\n") << QStringLiteral("café");
    // A lone E9 is not valid UTF-8, so the fallback differs from the row above. The next two rows
    // expect the same when the label is known but does not fit the bytes.
    QTest::newRow("unknown charset, 8-bit bytes")
        << QByteArray("Subject: =?x-unknown?Q?caf=E9?=\r\n\r\n") << QStringLiteral("café");
    QTest::newRow("ASCII label on 8-bit bytes")
        << QByteArray("Subject: =?us-ascii?Q?caf=E9?=\r\n\r\n") << QStringLiteral("café");
    QTest::newRow("UTF-8 label on Latin-1 bytes")
        << QByteArray("Subject: =?utf-8?Q?caf=E9?=\r\n\r\n") << QStringLiteral("café");
    QTest::newRow("charset with a language")
        << QByteArray("Subject: =?UTF-8*fr?Q?=C3=A9t=C3=A9?=\r\n\r\n") << QStringLiteral("été");
    QTest::newRow("encoded word in a quoted name")
        << QByteArray("Subject: \"=?UTF-8?Q?Zo=C3=AB?=\" <z@x>\r\n\r\n") << QStringLiteral("\"Zoë\" <z@x>");
}

// Subjects as mail clients write them: folded, encoded in many charsets, raw.
void TestMailHeaders::header()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, subject);
    QCOMPARE(MailHeaders::header(message, "Subject"), subject);
}

// A field present with an empty value is told from one that is absent.
void TestMailHeaders::rawHeaderPresence()
{
    const QByteArray message("Subject:\r\nReferences: <a@x>\r\n  <b@y>\r\n\r\n");
    // The null check stands apart because QCOMPARE treats a null and an empty QByteArray as equal;
    // the next line alone would also pass for an absent field.
    QVERIFY(!MailHeaders::rawHeader(message, "Subject").isNull());
    QCOMPARE(MailHeaders::rawHeader(message, "Subject"), QByteArray(""));
    QVERIFY(MailHeaders::rawHeader(message, "Message-ID").isNull());
    QCOMPARE(MailHeaders::messageIds(MailHeaders::rawHeader(message, "References")),
             (QByteArrayList{"<a@x>", "<b@y>"}));
}

// In the UTF-8 row the leading a puts the two-byte characters at odd offsets, so a cut after an
// even number of bytes splits one. With a cap of 8, stepping back leaves 7 bytes, a and three é: 4
// characters, half the cap, which is why maxLength is halved there.
void TestMailHeaders::hugeLines_data()
{
    const qsizetype tenMegabytes = 10 * 1024 * 1024;
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("subjectStart");
    QTest::addColumn<qsizetype>("maxLength");
    QTest::addColumn<QString>("from");
    QTest::newRow("ASCII subject") << "Subject: " + QByteArray(tenMegabytes, 'a') + "\r\nFrom: f@x\r\n\r\n"
                                   << QStringLiteral("aaaa") << MailHeaders::MaxValueSize
                                   << QStringLiteral("f@x");
    // Cut inside a character, the rest would no longer be UTF-8 and turn into Latin-1.
    QTest::newRow("UTF-8 subject cut at a character")
        << "Subject: a" + QByteArray("\xc3\xa9").repeated(tenMegabytes / 2) + "\r\nFrom: f@x\r\n\r\n"
        << QStringLiteral("aééé") << MailHeaders::MaxValueSize / 2 << QStringLiteral("f@x");
    // A continuation line is 13 bytes, 11 of them text. The length check in hugeLines() thus wants
    // the cap counted on unfolded text; counting line breaks would leave about 11/13 of it.
    QTest::newRow("folded subject") << "Subject: b\r\n" +
                                           QByteArray(" bbbbbbbbbb\r\n").repeated(tenMegabytes / 13) +
                                           "From: f@x\r\n\r\n"
                                    << QStringLiteral("b bbbb") << MailHeaders::MaxValueSize
                                    << QStringLiteral("f@x");
    // After "=?x?Q?" the text meets "?x" and not the closing "?=", so no encoded word is complete
    // and the characters stay as written.
    QTest::newRow("encoded-word lookalikes")
        << "Subject: " + QByteArray("=?x?Q?").repeated(tenMegabytes / 6) + "\r\nFrom: f@x\r\n\r\n"
        << QStringLiteral("=?x?Q?=?x?Q?") << MailHeaders::MaxValueSize << QStringLiteral("f@x");
    QTest::newRow("another field's huge line")
        << "X-Junk: " + QByteArray(tenMegabytes, '\0') + "\r\nFrom: f@x\r\n\r\n"
        << QString() << qsizetype(0) << QStringLiteral("f@x");
}

// A hostile line is read only up to the value cap, keeps its text readable, and hides no field.
void TestMailHeaders::hugeLines()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, subjectStart);
    QFETCH(qsizetype, maxLength);
    QFETCH(QString, from);
    const QString subject = MailHeaders::header(message, "Subject");
    QVERIFY(subject.startsWith(subjectStart));
    QVERIFY2(subject.size() <= maxLength, qPrintable(QString::number(subject.size())));
    // The margin of 16 leaves room for stepping back to a whole character. Where no Subject is
    // expected, the signed bound is -16 and holds trivially.
    QVERIFY(subject.size() >= maxLength - 16);
    QCOMPARE(MailHeaders::header(message, "From"), from);
}

void TestMailHeaders::date_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected"); // ISO 8601 with the offset; empty: unreadable
    QTest::newRow("as the RFC writes it")
        << QByteArray("Mon, 5 Jan 2026 10:30:15 +0100") << QStringLiteral("2026-01-05T10:30:15+01:00");
    QTest::newRow("no day name, no seconds")
        << QByteArray("5 Jan 2026 10:30 -0530") << QStringLiteral("2026-01-05T10:30:00-05:30");
    QTest::newRow("zone in a comment too")
        << QByteArray("Mon, 05 Jan 2026 10:30:15 +0100 (CET)") << QStringLiteral("2026-01-05T10:30:15+01:00");
    QTest::newRow("folded, extra space") << QByteArray("Mon,\r\n  5   jan 2026\t10:30:15 +0000")
                                         << QStringLiteral("2026-01-05T10:30:15+00:00");
    QTest::newRow("two-digit year, this century")
        << QByteArray("5 Jan 26 10:30 GMT") << QStringLiteral("2026-01-05T10:30:00+00:00");
    // Years short of four digits are completed: 26 becomes 2026, 99 becomes 1999, and 105 in the
    // next row counts from 1900 and gives 2005.
    QTest::newRow("two-digit year, last century")
        << QByteArray("Tue, 5 Jan 99 10:30 EST") << QStringLiteral("1999-01-05T10:30:00-05:00");
    QTest::newRow("three-digit year")
        << QByteArray("5 Jan 105 10:30 PDT") << QStringLiteral("2005-01-05T10:30:00-07:00");
    QTest::newRow("full month name, no zone")
        << QByteArray("5 January 2026 10:30") << QStringLiteral("2026-01-05T10:30:00+00:00");
    QTest::newRow("military zone") << QByteArray("5 Jan 2026 10:30 Q")
                                   << QStringLiteral("2026-01-05T10:30:00+00:00");
    QTest::newRow("asctime") << QByteArray("Mon Jan  5 10:30:15 2026")
                             << QStringLiteral("2026-01-05T10:30:15+00:00");
    // QTime has no second 60, so the leap second is read as 59.
    QTest::newRow("leap second") << QByteArray("31 Dec 2016 23:59:60 +0000")
                                 << QStringLiteral("2016-12-31T23:59:59+00:00");
    // Here an unclosed comment makes the value unreadable, while messageIds() reads on past one.
    QTest::newRow("many unclosed comments")
        << "5 Jan 2026 10:00 +0000 " + QByteArray(30000, '(') << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("garbage") << QByteArray("next Tuesday-ish") << QString();
    QTest::newRow("no such day") << QByteArray("31 Feb 2026 10:00 +0000") << QString();
    QTest::newRow("no such month") << QByteArray("5 Foo 2026 10:00 +0000") << QString();
    QTest::newRow("no such hour") << QByteArray("5 Jan 2026 25:00 +0000") << QString();
    QTest::newRow("no time") << QByteArray("5 Jan 2026") << QString();
    QTest::newRow("bad zone minutes") << QByteArray("5 Jan 2026 10:00 +0160") << QString();
    // A complete date with something left over is refused, not read in part.
    QTest::newRow("trailing garbage") << QByteArray("5 Jan 2026 10:00 +0000 +0100") << QString();
}

void TestMailHeaders::date()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    const QDateTime parsed = MailHeaders::date(value);
    // Comparing text checks the offset too: two QDateTime values for the same instant are equal
    // whatever their offsets.
    QCOMPARE(parsed.isValid() ? parsed.toString(Qt::ISODate) : QString(), expected);
}

QTEST_GUILESS_MAIN(TestMailHeaders)
#include "tst_mailheaders.moc"
