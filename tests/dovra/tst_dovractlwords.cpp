// What dovractl says and with which status, in English and in German: usage, errors, headers, the
// snooze agent's collection by its name in any language.
#include "dovra/collectioncreatejob.h"
#include "dovra/entitydisplayattribute.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/jobrun.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// Runs dovractl as a child process against a test store and compares its exit status and output
// with a table of patterns. initTestCase() starts one store and puts a virtual collection into it,
// words() then runs once for each row of words_data(), and cleanupTestCase() stops the store. The
// rows share that store, so whatever one of them left behind would be visible to those after it.
class TestDovractlWords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void words_data();
    void words();

private:
    DovraTestServer m_store;
};

void TestDovractlWords::initTestCase()
{
    // A failure here or in the create job below ends initTestCase(), and Qt Test then runs none of
    // the rows.
    QVERIFY(m_store.start());
    // The snooze agent's collection as an agent started under a German desktop leaves it.
    Dovra::Collection snoozed;
    snoozed.setName(QStringLiteral("lullkeeper"));
    snoozed.setRemoteId(QStringLiteral("lullkeeper"));
    snoozed.setResource(QStringLiteral("lullkeeper"));
    snoozed.setParentCollection(Dovra::Collection::root());
    snoozed.setContentMimeTypes({QStringLiteral("message/rfc822")});
    snoozed.setVirtual(true);
    snoozed.setRights(Dovra::Collection::CanLinkItem | Dovra::Collection::CanUnlinkItem);
    auto *display = new Dovra::EntityDisplayAttribute;
    // This stored name differs from the English one on purpose: the English row expects "Snoozed
    // (virtual)" for the same collection, so printing the stored text would fail it.
    display->setDisplayName(QStringLiteral("Zurückgestellt"));
    snoozed.addAttribute(display);
    QCOMPARE(runJob(new Dovra::CollectionCreateJob(snoozed)).error, 0);
}

void TestDovractlWords::cleanupTestCase()
{
    QVERIFY(m_store.stop());
}

void TestDovractlWords::words_data()
{
    QTest::addColumn<QByteArray>("language"); // LANGUAGE with LANG=de_DE.UTF-8; empty: C.UTF-8
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("onStdout");
    QTest::addColumn<QString>("pattern"); // a regular expression the stream must match

    const QByteArray en;
    const QByteArray de("de");
    // Backslashes meant for the expression are doubled for C++. A pattern that ends in "\\n$" pins
    // the output down to its end; one without it checks just the beginning or a part.
    QTest::newRow("version") << en << QStringList{"--version"} << 0 << true
                             << "^dovractl \\d+\\.\\d+\\.\\d+\\n$";
    QTest::newRow("help, German")
        << de << QStringList{"--help"} << 0 << true
        << "^Aufruf: dovractl \\[--json\\] BEFEHL.*\\n  list \\[COLLECTION\\] +die Elemente";
    QTest::newRow("a command's help") << en << QStringList{"import", "--help"} << 0 << true
                                      << "^Usage:\\n  dovractl import --collection.*\\n\\nStores real mail";
    QTest::newRow("a command's help, German") << de << QStringList{"show", "-h"} << 0 << true
                                              << "^Aufruf:\\n  dovractl show ID\\n\\nZeigt eine Nachricht";
    // Status 2 goes with a command line that is wrong in itself, status 1 with a well-formed
    // request that could not be carried out, such as listing "Nowhere".
    QTest::newRow("unknown command, German")
        << de << QStringList{"frobnicate"} << 2 << false
        << "^dovractl: unbekannter Befehl „frobnicate“\\nVersuchen Sie „dovractl --help“";
    QTest::newRow("too many arguments") << en << QStringList{"list", "1", "2"} << 2 << false
                                        << "^dovractl: list takes at most one collection, not 2\\n"
                                           "Try \"dovractl list --help\" for more information.\\n$";
    QTest::newRow("too many arguments, German")
        << de << QStringList{"show", "1", "2"} << 2 << false
        << "^dovractl: show nimmt eine Elementkennung, nicht 2\\nVersuchen Sie „dovractl show --help“";
    QTest::newRow("no such collection, German") << de << QStringList{"list", "Nowhere"} << 1 << false
                                                << "^dovractl: Es gibt keine Sammlung namens „Nowhere“.\\n$";
    QTest::newRow("collections have a header")
        << en << QStringList{"collections"} << 0 << true << "^ID\\tPARENT\\tRESOURCE\\tNAME\\n1\\t0\\t";
    QTest::newRow("collections have a header, German")
        << de << QStringList{"collections"} << 0 << true << "^ID\\tELTERN\\tRESSOURCE\\tNAME\\n";
    // Named by what it is, whatever the store holds.
    QTest::newRow("the snoozed collection")
        << en << QStringList{"collections"} << 0 << true << "\\tlullkeeper\\tSnoozed \\(virtual\\)\\n";
    QTest::newRow("the snoozed collection, German") << de << QStringList{"collections"} << 0 << true
                                                    << "\\tlullkeeper\\tZurückgestellt \\(virtuell\\)\\n";
    // The collection is stored as lullkeeper and displayed as Zurückgestellt, so "Snoozed" matches
    // neither; dovractl must still find it.
    QTest::newRow("Snoozed by its stable name")
        << en << QStringList{"list", "Snoozed"} << 0 << true << "^ID +";
    QTest::newRow("Snoozed by its stable name, German")
        << de << QStringList{"list", "Snoozed"} << 0 << true << "^ID +SAMMLUNG";
    QTest::newRow("Snoozed in German, German")
        << de << QStringList{"list", "Zurückgestellt"} << 0 << true << "^ID +SAMMLUNG";
    QTest::newRow("Snoozed as collections shows it, German")
        << de << QStringList{"list", "Zurückgestellt (virtuell)"} << 0 << true << "^ID";
    QTest::newRow("import of nothing, German")
        << de << QStringList{"import", "--collection", "Neu", "/nonexistent"} << 1 << false
        << "^dovractl: /nonexistent: keine solche Datei und kein solcher Ordner\\n$";
    // Qt Test runs rows in the order they are added, so this one sees what the failed import into
    // "Neu" left. Run alone it passes without showing anything about the import.
    QTest::newRow("the collection was not made")
        << en << QStringList{"list", "Neu"} << 1 << false << "There is no collection named \"Neu\".";
    QTest::newRow("agent without a command, German")
        << de << QStringList{"agent"} << 2 << false << "^dovractl: agent braucht einen Befehl";
}

void TestDovractlWords::words()
{
    QFETCH(QByteArray, language);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(bool, onStdout);
    QFETCH(QString, pattern);
    QProcess p;
    // The child inherits the test's environment and differs in the language variables alone.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANG"),
                       language.isEmpty() ? QStringLiteral("C.UTF-8") : QStringLiteral("de_DE.UTF-8"));
    environment.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(language));
    // LC_ALL and LC_MESSAGES take precedence over LANG for messages, so a value set on the machine
    // would defeat the language of the row.
    environment.remove(QStringLiteral("LC_ALL"));
    environment.remove(QStringLiteral("LC_MESSAGES"));
    p.setProcessEnvironment(environment);
    p.start(DovraTestServer::dovractlPath(), args);
    // Also false when the program could not be started. The exit code and the complete output are
    // there only after this.
    QVERIFY(p.waitForFinished(15000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), status);
    const QString &stream = onStdout ? out : err;
    // The option lets ".*" run across line ends, which the help patterns need to get from the
    // usage line to a later paragraph. A mismatch prints the real output.
    QVERIFY2(
        QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption).match(stream).hasMatch(),
        qPrintable(stream));
    // Nothing on the other stream but for what an import says about each file.
    QVERIFY2((onStdout ? err : out).isEmpty() || args.value(0) == QLatin1String("import"),
             qPrintable(onStdout ? err : out));
}

QTEST_GUILESS_MAIN(TestDovractlWords)
#include "tst_dovractlwords.moc"
