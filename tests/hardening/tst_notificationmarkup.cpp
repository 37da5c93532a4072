// Subjects and senders are text, never markup: a notification server that renders body markup
// gets them escaped, so that what it shows reads exactly as the mail's own header.

#include "common/snoozeagentutil.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/recordingnotificationserver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>
#include <QXmlStreamReader>

// One agent process and one pair of test servers serve all rows. Each row snoozes a new mail over
// D-Bus, wakes it at once, takes the body that the recording server got, and reads it back through
// an XML parser.
class TestNotificationMarkup : public QObject
{
    Q_OBJECT

private:
    DovraTestServer m_server;
    RecordingNotificationServer m_notifications;
    QProcess m_agent;
    qint64 m_inbox = -1;
    // Rows that passed each check: literalText() raises it last, and a failed check returns before
    // that.
    int m_literal = 0;

    // Asks the bus, not the agent, so it gives an answer while the agent is still starting.
    static bool agentOnBus()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            SnoozeAgentUtil::snoozeAgentServiceName());
    }

    // Blocks for up to 30 seconds. A failed call comes back as a message of another type, which is
    // why callers compare type() with ReplyMessage.
    static QDBusMessage call(const QString &member, const QVariantList &args)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            SnoozeAgentUtil::snoozeAgentServiceName(), SnoozeAgentUtil::snoozeAgentPath(),
            SnoozeAgentUtil::snoozeAgentInterface(), member);
        message.setArguments(args);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 30000);
    }

    // What a markup-rendering server shows: the body read as markup. Any element, or markup that
    // does not parse, is reported in `problem`.
    static QString rendered(const QString &body, QString *problem)
    {
        // XML needs a single root element, so the body is wrapped in one. The first start element
        // is therefore ours, and only those after it are reported.
        QXmlStreamReader reader(QStringLiteral("<body>") + body + QStringLiteral("</body>"));
        QString text;
        int elements = 0;
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                ++elements;
                if (elements > 1)
                    *problem += QStringLiteral("element <%1> ").arg(reader.name());
                break;
            // CDATA sections arrive here too: an unescaped <![CDATA[x]]> would add just "x"
            // without a problem being noted, and the comparison in literalText() is what catches
            // it.
            case QXmlStreamReader::Characters:
                text += reader.text();
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
            case QXmlStreamReader::EntityReference:
                *problem += QStringLiteral("markup of kind %1 ").arg(int(reader.tokenType()));
                break;
            default:
                break;
            }
        }
        // A parse error also makes atEnd() true, so the loop ends and the error is picked up here.
        if (reader.hasError())
            *problem += QStringLiteral("does not parse: ") + reader.errorString();
        return text;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        // Set before the agent starts, so that it meets a server with markup from its first
        // contact.
        m_notifications.setBodyMarkup(true);
        QVERIFY(m_notifications.start());
        m_inbox = m_server.inboxId();
        QVERIFY(m_inbox > 0);
        m_agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_agent.start(QStringLiteral(LULL_BUILD_DIR "/bin/lullkeeper"),
                      {QStringLiteral("--identifier"), QStringLiteral("lullkeeper")});
        QVERIFY(m_agent.waitForStarted(10000));
        // The wait also ends when the process is gone, so an agent that dies at startup fails the
        // next check at once and not after 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(agentOnBus() || m_agent.state() != QProcess::Running, 20000);
        QVERIFY(agentOnBus());
    }

    void cleanupTestCase()
    {
        qInfo("notification markup: %d subjects and senders with markup shown by a markup-rendering server "
              "as their literal text",
              m_literal);
        // The agent is asked to end while the mail server still runs, and it must do so by itself
        // with exit code 0.
        m_agent.terminate();
        QVERIFY(m_agent.waitForFinished(20000));
        QCOMPARE(m_agent.exitCode(), 0);
        QVERIFY(m_server.stop());
    }

    void literalText_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("from");
        // What the server shows; the same text unless said otherwise.
        QTest::addColumn<QString>("shownSubject");
        QTest::addColumn<QString>("shownFrom");

        QTest::newRow("tags and ampersand")
            << QStringLiteral("<b>Sale</b> & more") << QStringLiteral("Shop <shop@example.org>") << QString()
            << QString();
        // Shown as written only if each ampersand is escaped again: "&amp;" has to travel as
        // "&amp;amp;". Passed on unchanged it would show as "&", and &nbsp; is not an entity that
        // XML predefines.
        QTest::newRow("text that is already escaped")
            << QStringLiteral("&amp; &lt;b&gt; &#60; &nbsp;") << QStringLiteral("\"Quoted\" 'single' &quot;")
            << QString() << QString();
        QTest::newRow("link and image, no sender")
            << QStringLiteral("<a href=\"https://example.org/\">link</a><img src=x onerror=alert(1)>")
            << QString() << QString() << QString();
        QTest::newRow("cdata, comment, processing instruction")
            << QStringLiteral("<![CDATA[x]]> <!-- c --> <?pi x?>") << QStringLiteral("a&b<c>") << QString()
            << QString();
        // Left unescaped, this sender would close the wrapper of rendered() and open a second
        // root, which is a parse error.
        QTest::newRow("line breaks and brackets")
            << QStringLiteral("one\ntwo <br/> [x]=\\") << QStringLiteral("</body><body>") << QString()
            << QString();
        // Each of these characters takes two UTF-16 units in a QString, and neither half may be
        // replaced or split off by the escaping.
        QTest::newRow("outside the Basic Multilingual Plane")
            << QStringLiteral("\U0001F600 <i>\U00010348</i>") << QStringLiteral("\U0001D11E & co")
            << QString() << QString();
        // Markup cannot carry them at all: they show as the replacement character.
        QTest::newRow("control characters")
            << QStringLiteral("bell\a tab\t esc\x1b[1m") << QStringLiteral("one\u0001")
            << QStringLiteral("bell\uFFFD tab\t esc\uFFFD[1m") << QStringLiteral("one\uFFFD");
    }

    void literalText()
    {
        QFETCH(QString, subject);
        QFETCH(QString, from);
        QFETCH(QString, shownSubject);
        QFETCH(QString, shownFrom);
        // Null, not empty, means "same as sent"; an empty but non-null string would ask for
        // nothing to be shown.
        if (shownSubject.isNull())
            shownSubject = subject;
        if (shownFrom.isNull())
            shownFrom = from;

        // The stored mail is built from a fixed word; the strings under test reach the agent only
        // as arguments of snoozeItem.
        const qint64 item =
            DovraTestServer::addMail(m_inbox, DovraTestServer::mail(QStringLiteral("markup")));
        QVERIFY(item > 0);
        const int before = m_notifications.count();
        // A day ahead, so that the snooze cannot run out by itself during the test and wakeUpNow
        // is what brings the notification. As qint64, id and time travel as 64-bit D-Bus integers.
        const qint64 tomorrow = QDateTime::currentDateTimeUtc().addDays(1).toSecsSinceEpoch();
        QCOMPARE(call(QStringLiteral("snoozeItem"), {item, tomorrow, subject, from}).type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(call(QStringLiteral("wakeUpNow"), {item}).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.count(), before + 1, 20000);

        // The count has just risen by exactly one, so the last entry belongs to this row.
        const QString body = m_notifications.notifications().constLast().body;
        QString problem;
        const QString shown = rendered(body, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem + QStringLiteral(" in ") + body));
        // Without a sender the whole "From:" line is absent, as in the link and image row.
        const QString expected =
            from.isEmpty() ? shownSubject : shownSubject + QStringLiteral("\nFrom: ") + shownFrom;
        QCOMPARE(shown, expected);
        // The title is plain text by the protocol and comes from the agent, not the mail.
        QVERIFY(!m_notifications.notifications().constLast().summary.contains(subject));
        ++m_literal;
    }
};

QTEST_GUILESS_MAIN(TestNotificationMarkup)
#include "tst_notificationmarkup.moc"
