/*
 * Checks that VLocalizedString picks its catalogue by the environment at the time of the lookup,
 * chooses plural forms by number and fills in placeholders. Strings are built with the vi18nd
 * family, receive arguments through subs() and are looked up in toString(). The tests therefore
 * set the environment with applyLanguageEnvironment() before they convert a string, and some keep
 * one string across a change of language. A domain without a catalogue serves to check the
 * fallback to the source text.
 */
#include "framework/vlocalizedstring.h"
#include "tests/support/scopedenvironment.h"

#include <QTest>

#include <clocale>

// The catalogue is built from vframeworktest.de.po into the test's build folder.
static const char Domain[] = "vframeworktest";

namespace {
using Environment = LanguageEnvironment;
} // namespace
// Both types travel through the data tables as QVariant values, which needs these declarations at
// global scope.
Q_DECLARE_METATYPE(Environment)
Q_DECLARE_METATYPE(VLocalizedString)

class TestVLocalizedString : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void languageChoice_data();
    void languageChoice();
    void lookups_data();
    void lookups();
    void substitutionIsOnePass();
    void missingCatalogueGivesSourceText();
};

void TestVLocalizedString::initTestCase()
{
    // Set before the first test so that no lookup can happen without it.
    qputenv("VFRAMEWORK_LOCALEDIR", TEST_LOCALE_DIR);
}

void TestVLocalizedString::cleanup()
{
    applyLanguageEnvironment({QByteArray(), QByteArray(), QByteArray(), "C.UTF-8"});
    // An empty name makes the process take its locale from the environment, so this must come
    // after the reset above. It undoes the messages locale that languageChoice() forces.
    std::setlocale(LC_ALL, "");
}

void TestVLocalizedString::languageChoice_data()
{
    QTest::addColumn<Environment>("environment");
    // The messages locale the process holds, as when the user's locale is not installed ("C").
    QTest::addColumn<QByteArray>("messagesLocale");
    QTest::addColumn<bool>("german");

    // The locale set in cleanup(), for the cases where the process was able to load its locale.
    const QByteArray startup = QByteArrayLiteral("C.UTF-8");
    QTest::newRow("LANGUAGE=de with LANG=C.UTF-8") << Environment{"de", {}, {}, "C.UTF-8"} << startup << true;
    QTest::newRow("LANG=C.UTF-8 alone") << Environment{{}, {}, {}, "C.UTF-8"} << startup << false;
    // The language must come from the variables, not from the locale the process holds: German is
    // expected although the messages locale is C.
    QTest::newRow("LANGUAGE=de, messages locale C")
        << Environment{"de", {}, {}, "C.UTF-8"} << QByteArray("C") << true;
    // "fr" and "de_AT" find no catalogue, so the search goes on to "de". With "fr" alone, two rows
    // further on, it ends at the source text.
    QTest::newRow("LANGUAGE list falls back to de")
        << Environment{"fr:de_AT:de", {}, {}, "C.UTF-8"} << startup << true;
    QTest::newRow("LANGUAGE=fr only") << Environment{"fr", {}, {}, "C.UTF-8"} << startup << false;
    QTest::newRow("LC_ALL=C overrides LANGUAGE") << Environment{"de", "C", {}, "C.UTF-8"} << startup << false;
    QTest::newRow("LANG=C overrides LANGUAGE") << Environment{"de", {}, {}, "C"} << startup << false;
    // With no locale variable set, the locale in effect is C, and that switches LANGUAGE off.
    QTest::newRow("LANGUAGE without any locale") << Environment{"de", {}, {}, {}} << startup << false;
    QTest::newRow("LANG=POSIX overrides LANGUAGE") << Environment{"de", {}, {}, "POSIX"} << startup << false;
    // de_DE.UTF-8 is not installed on the test machines: the locale cannot load, German is still wanted.
    QTest::newRow("LANG=de_DE.UTF-8 not installed")
        << Environment{{}, {}, {}, "de_DE.UTF-8"} << QByteArray("C") << true;
    QTest::newRow("LC_MESSAGES=de_DE.UTF-8")
        << Environment{{}, {}, "de_DE.UTF-8", "C.UTF-8"} << startup << true;
    // LC_ALL hides LANG completely. French has no catalogue here, and the search does not go on to
    // German but ends at the source text.
    QTest::newRow("LC_ALL=fr_FR beats LANG=de")
        << Environment{{}, "fr_FR.UTF-8", {}, "de_DE.UTF-8"} << QByteArray("C") << false;
}

void TestVLocalizedString::languageChoice()
{
    QFETCH(Environment, environment);
    QFETCH(QByteArray, messagesLocale);
    QFETCH(bool, german);

    // The first lookup sets the process locale from the start-up environment; then the case's own.
    QCOMPARE(vi18nd("nosuchdomain", "warm up").toString(), QStringLiteral("warm up"));
    // Must follow the warm-up lookup, which would otherwise replace the forced locale with the one
    // from the environment.
    QVERIFY(std::setlocale(LC_MESSAGES, messagesLocale.constData()));
    applyLanguageEnvironment(environment);

    QCOMPARE(vi18nd(Domain, "Snoozed message is back").toString(),
             german ? QStringLiteral("Zurückgestellte Nachricht ist zurück")
                    : QStringLiteral("Snoozed message is back"));
    // The argument does two jobs: 2 selects the plural form and also replaces %1 in it.
    QCOMPARE(
        vi18ndp(
            Domain, "Do you want to unsnooze the selected message?\nIt will come back without notification.",
            "Do you want to unsnooze the %1 selected messages?\nThey will come back without notification.")
            .subs(2)
            .toString(),
        german ? QStringLiteral("Möchten Sie die 2 ausgewählten Nachrichten wieder aufwecken?\n"
                                "Sie kommen ohne Benachrichtigung zurück.")
               : QStringLiteral("Do you want to unsnooze the 2 selected messages?\n"
                                "They will come back without notification."));
}

// The strings are built here, before lookups() has set any language, so they must hold the message
// and its arguments, not a finished translation.
void TestVLocalizedString::lookups_data()
{
    QTest::addColumn<VLocalizedString>("string");
    QTest::addColumn<QString>("german");
    QTest::addColumn<QString>("english");

    QTest::newRow("context") << vi18ndc(Domain, "@action:button", "Remove") << QStringLiteral("Entfernen")
                             << QStringLiteral("Remove");
    // The context is part of the key: "Remove" is translated only together with "@action:button".
    // Without a context, or with another one as in the next row, the source text comes back.
    QTest::newRow("same text, no context")
        << vi18nd(Domain, "Remove") << QStringLiteral("Remove") << QStringLiteral("Remove");
    QTest::newRow("other context") << vi18ndc(Domain, "@title:window", "Remove") << QStringLiteral("Remove")
                                   << QStringLiteral("Remove");
    // Arguments fill %1, %2 and so on in the order of the subs() calls. The second one is passed
    // as a plain C string to cover that overload too.
    QTest::newRow("context and two arguments")
        << vi18ndc(Domain, "%1: subject, %2: sender", "%1\nFrom: %2")
               .subs(QStringLiteral("Lunch"))
               .subs("Ann")
        << QStringLiteral("Lunch\nVon: Ann") << QStringLiteral("Lunch\nFrom: Ann");
    // An empty argument still counts as given: %1 is replaced by nothing and does not stay in the
    // text.
    QTest::newRow("empty subject") << vi18ndc(Domain, "%1: subject, %2: sender", "%1\nFrom: %2")
                                          .subs(QString())
                                          .subs(QStringLiteral("Ann"))
                                   << QStringLiteral("\nVon: Ann") << QStringLiteral("\nFrom: Ann");
    // The German text has the order "%2 von %1". The arguments keep their numbers, 3 for %1 and 7
    // for %2, and so trade places in the result.
    QTest::newRow("reordered placeholders") << vi18nd(Domain, "%1 of %2").subs(3).subs(7)
                                            << QStringLiteral("7 von 3") << QStringLiteral("3 of 7");

    const char singular[] =
        "Do you want to unsnooze the selected message?\nIt will come back without notification.";
    const char plural[] =
        "Do you want to unsnooze the %1 selected messages?\nThey will come back without notification.";
    // The singular text has no placeholder. The number 1 only selects the form, and its value
    // appears nowhere.
    QTest::newRow("plural, one") << vi18ndp(Domain, singular, plural).subs(1)
                                 << QStringLiteral("Möchten Sie die ausgewählte Nachricht wieder aufwecken?\n"
                                                   "Sie kommt ohne Benachrichtigung zurück.")
                                 << QString::fromUtf8(singular);
    // Zero takes the plural form, in German as in English.
    QTest::newRow("plural, zero") << vi18ndp(Domain, singular, plural).subs(0)
                                  << QStringLiteral(
                                         "Möchten Sie die 0 ausgewählten Nachrichten wieder aufwecken?\n"
                                         "Sie kommen ohne Benachrichtigung zurück.")
                                  << QStringLiteral("Do you want to unsnooze the 0 selected messages?\n"
                                                    "They will come back without notification.");
    // 5000000000 does not fit in 32 bits; cut down to that size it would be shown as 705032704.
    QTest::newRow("plural, 64-bit")
        << vi18ndcp(Domain, "@info", "%1 message", "%1 messages").subs(qint64(5000000000))
        << QStringLiteral("5000000000 Nachrichten") << QStringLiteral("5000000000 messages");
    // The form goes by the absolute value, while the sign stays in the text.
    QTest::newRow("plural, minus one is one")
        << vi18ndcp(Domain, "@info", "%1 message", "%1 messages").subs(-1) << QStringLiteral("-1 Nachricht")
        << QStringLiteral("-1 message");
    // Only the first number picks the form.
    QTest::newRow("plural, first number decides")
        << vi18ndcp(Domain, "@info", "%1 message", "%1 messages").subs(1).subs(9)
        << QStringLiteral("1 Nachricht") << QStringLiteral("1 message");
    // "x" comes first and fills %1. The 4 is the first number, so it selects the plural, although
    // there is no placeholder left to show it.
    QTest::newRow("plural, text before the number")
        << vi18ndcp(Domain, "@info", "%1 message", "%1 messages").subs(QStringLiteral("x")).subs(4)
        << QStringLiteral("x Nachrichten") << QStringLiteral("x messages");
}

void TestVLocalizedString::lookups()
{
    QFETCH(VLocalizedString, string);
    QFETCH(QString, german);
    QFETCH(QString, english);

    applyLanguageEnvironment({"de", {}, {}, "C.UTF-8"});
    QCOMPARE(string.toString(), german);
    // The language is still German here, so this result has to come from the source text
    // regardless of the environment.
    QCOMPARE(string.toUntranslatedString(), english);
    applyLanguageEnvironment({{}, {}, {}, "C.UTF-8"});
    // The same object gave German above. It must look its text up again on each call; a remembered
    // translation would fail here.
    QCOMPARE(string.toString(), english);
}

void TestVLocalizedString::substitutionIsOnePass()
{
    applyLanguageEnvironment({"de", {}, {}, "C.UTF-8"});
    // A subject that looks like a placeholder stays as written.
    QCOMPARE(vi18ndc(Domain, "%1: subject, %2: sender", "%1\nFrom: %2")
                 .subs(QStringLiteral("50% off %2 %1"))
                 .subs(QStringLiteral("shop@example.com"))
                 .toString(),
             QStringLiteral("50% off %2 %1\nVon: shop@example.com"));
    // Placeholders without a value are left for the reader to see.
    QCOMPARE(vi18nd(Domain, "%1 of %2").subs(3).toString(), QStringLiteral("%2 von 3"));
    // All digits after the sign belong to the number, so "%10" is the tenth argument and not %1
    // followed by a zero. A percent sign without digits is ordinary text.
    QCOMPARE(vi18nd("nosuchdomain", "%1 and %10 and %").subs(1).toString(),
             QStringLiteral("1 and %10 and %"));
    // A default-constructed string has no message to look up and gives an empty result.
    QVERIFY(VLocalizedString().toString().isEmpty());
}

void TestVLocalizedString::missingCatalogueGivesSourceText()
{
    applyLanguageEnvironment({"de", {}, {}, "C.UTF-8"});
    QCOMPARE(vi18nd("nosuchdomain", "Snoozed message is back").toString(),
             QStringLiteral("Snoozed message is back"));
    // Here the catalogue exists but lacks the message; the result is the same as without a
    // catalogue.
    QCOMPARE(vi18nd(Domain, "Not in the catalogue").toString(), QStringLiteral("Not in the catalogue"));
    // Without a catalogue there is no plural rule to consult, so the choice is between the two
    // source texts: the first for 1, the second for 2.
    QCOMPARE(vi18ndp("nosuchdomain", "%1 file", "%1 files").subs(1).toString(), QStringLiteral("1 file"));
    QCOMPARE(vi18ndp("nosuchdomain", "%1 file", "%1 files").subs(2).toString(), QStringLiteral("2 files"));
}

QTEST_GUILESS_MAIN(TestVLocalizedString)
#include "tst_vlocalizedstring.moc"
