// Reading header fields as mail clients write them.
#include "mailheaders.h"

#include <QTest>

using namespace Dovra;

class TestMailHeaders : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void messageIds_data();
    void messageIds();
};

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
    QTest::newRow("nested comment") << QByteArray("(outer (inner <c@z.org>) \\) still) <a@x.org>")
                                    << QByteArrayList{"<a@x.org>"};
    QTest::newRow("unclosed comment") << QByteArray("oops :-( <a@x.org>") << QByteArrayList{"<a@x.org>"};
    QTest::newRow("unclosed quote") << QByteArray("6\" tall <a@x.org>") << QByteArrayList{"<a@x.org>"};
    QTest::newRow("unclosed id at the end")
        << QByteArray("<a@x.org> <b@y.org") << QByteArrayList{"<a@x.org>"};
    QTest::newRow("new id before the close")
        << QByteArray("<a@x.org <b@y.org>") << QByteArrayList{"<b@y.org>"};
    QTest::newRow("not ids") << QByteArray("<notanid> <@x.org> <a@> <> <a@x.org>")
                             << QByteArrayList{"<a@x.org>"};
    QTest::newRow("control and 8-bit bytes")
        << QByteArray("<a") + '\0' + QByteArray("b@x.org> <caf\xc3\xa9@y.org> <c@z.org>")
        << QByteArrayList{"<c@z.org>"};
    QTest::newRow("quoted local part") << QByteArray("<\"a b\"@x.org>") << QByteArrayList{"<\"a b\"@x.org>"};
    QTest::newRow("repeated, in order") << QByteArray("<a@x.org> <b@y.org> <a@x.org>")
                                        << QByteArrayList{"<a@x.org>", "<b@y.org>", "<a@x.org>"};
    QTest::newRow("empty") << QByteArray() << QByteArrayList{};
    QTest::newRow("white space only") << QByteArray(" \r\n\t") << QByteArrayList{};
}

void TestMailHeaders::messageIds()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArrayList, ids);
    QCOMPARE(MailHeaders::messageIds(value), ids);
}

QTEST_GUILESS_MAIN(TestMailHeaders)
#include "tst_mailheaders.moc"
