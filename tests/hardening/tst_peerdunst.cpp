// The wake-up notification as a real desktop notification daemon receives it: dunst, on a virtual
// X display, with the distribution's own configuration plus a rule that runs a script for every
// notification; the script writes down what dunst was given.

#include "tests/support/dovratestserver.h"
#include "tests/support/lullkeeperprocess.h"
#include "tests/support/recordingmissivo.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString NotificationService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationPath = QStringLiteral("/org/freedesktop/Notifications");

// Each notification leaves ID.app, ID.summary, ID.body and, last, ID.done in the folder.
const char RecordScript[] = "#!/bin/sh\n"
                            "out='%1'\n"
                            "printf '%s' \"$1\" > \"$out/$DUNST_ID.app\"\n"
                            "printf '%s' \"$2\" > \"$out/$DUNST_ID.summary\"\n"
                            "printf '%s' \"$3\" > \"$out/$DUNST_ID.body\"\n"
                            ": > \"$out/$DUNST_ID.done\"\n";

// dunst's context menu, where a user picks an action, runs through a dmenu-like program: this one
// writes down the menu it is offered and picks the first entry, as a user's click would.
const char PickScript[] = "#!/bin/sh\n"
                          "tee '%1' | head -n 1\n";

// A file that cannot be opened gives a null string, which compares equal to the text of an empty
// file.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// History values travel as variants inside the variant map; take the text either way.
QString text(const QVariant &value)
{
    return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant().toString()
                                            : value.toString();
}

// The three texts dunst passed to the recording script as its first three arguments.
struct Received
{
    QString app;
    QString summary;
    QString body;
};

} // namespace

// Follows a notification through separate processes: the agent sends it to dunst, dunst runs the
// recording script, the script leaves files, and received() reads them. The test functions build
// on each other and rely on Qt Test running them in the order they are declared: the first fills
// dunst, the second closes everything and reads the history, the third needs a screen without
// other notifications.
class TestPeerDunst : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the folder goes last, after the dunst process
    // whose script writes into it, and the virtual display outlives dunst.
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_xvfb;
    // Stays null until startDunst() gets as far as the process; cleanupTestCase() takes null as
    // the sign that there is nothing to stop.
    std::unique_ptr<QProcess> m_dunst;
    DovraTestServer m_server;
    LullkeeperProcess m_agent;
    RecordingMissivo m_missivo;
    qint64 m_inbox = -1;
    // Raised only after a notification passed its checks. closedNotificationsInHistory() compares
    // it with the size of dunst's history, so it has to match what dunst was sent until then.
    int m_received = 0;
    int m_picked = 0;
    bool m_failed = false;

    QString outDir() const { return m_dir.filePath(QStringLiteral("received")); }
    QString menuPath() const { return m_dir.filePath(QStringLiteral("menu.txt")); }

    // Closing flushes the text and comes before the script can be run, since Linux refuses to
    // execute a file that is open for writing. The owner's execute bit has to be set explicitly,
    // as QFile creates files without it.
    static bool writeScript(const QString &path, const QByteArray &text)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return false;
        file.close();
        return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Notifications recorded by the script so far, in the order dunst numbered them.
    QList<Received> received() const
    {
        QList<Received> list;
        QDir dir(outDir());
        // Only numbers with a .done file are taken. The script creates that one last, so a
        // notification whose texts are still being written is not listed yet.
        QStringList done = dir.entryList({QStringLiteral("*.done")}, QDir::Files);
        // Compared as numbers, because as text "10.done" would come before "9.done" and
        // constLast() would return the wrong notification.
        std::sort(done.begin(), done.end(), [](const QString &a, const QString &b) {
            return a.section(QLatin1Char('.'), 0, 0).toUInt() < b.section(QLatin1Char('.'), 0, 0).toUInt();
        });
        for (const QString &name : std::as_const(done)) {
            const QString base = dir.filePath(name.section(QLatin1Char('.'), 0, 0));
            list << Received{readText(base + QStringLiteral(".app")),
                             readText(base + QStringLiteral(".summary")),
                             readText(base + QStringLiteral(".body"))};
        }
        return list;
    }

    // Starts the display server and hands back its name, for example ":99" when the server writes
    // "99" and a line break. Returns false when the process does not start or no number can be
    // read.
    bool startXvfb(QString *display)
    {
        m_xvfb = std::make_unique<QProcess>();
        // Kept apart so that standard output carries the display number alone; messages on
        // standard error would spoil the conversion.
        m_xvfb->setProcessChannelMode(QProcess::SeparateChannels);
        // -displayfd: the server picks a free display and writes its number to our pipe.
        m_xvfb->start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("800x600x24")});
        if (!m_xvfb->waitForStarted(10000))
            return false;
        QByteArray line;
        QDeadlineTimer deadline(15000);
        // A read may bring part of the number, "1" of "12" for instance, so the loop goes on to
        // the line break. It also ends at the deadline or when the process is gone, and the
        // conversion below then decides.
        while (!line.contains('\n') && !deadline.hasExpired() && m_xvfb->state() == QProcess::Running) {
            m_xvfb->waitForReadyRead(100);
            line += m_xvfb->readAllStandardOutput();
        }
        bool ok = false;
        const int number = line.trimmed().toInt(&ok);
        if (!ok)
            return false;
        *display = QStringLiteral(":%1").arg(number);
        return true;
    }

    // Writes the scripts and the configuration, starts dunst on the given display and waits until
    // the notification service has an owner on the session bus.
    bool startDunst(const QString &display)
    {
        const QString script = m_dir.filePath(QStringLiteral("record.sh"));
        const QString pick = m_dir.filePath(QStringLiteral("pick.sh"));
        // arg() fills in %1 and leaves the shell's own '%s' alone, because only a percent sign
        // followed by digits is a place marker.
        if (!writeScript(script, QString::fromLatin1(RecordScript).arg(outDir()).toUtf8()) ||
            !writeScript(pick, QString::fromLatin1(PickScript).arg(menuPath()).toUtf8()))
            return false;
        // The script redirects into this folder and does not create it, so it has to exist before
        // the first notification.
        QDir().mkpath(outDir());

        // The configuration a user of the distribution starts with, plus the recording rule.
        QByteArray config = "[global]\n    markup = full\n";
        // When the file can be read it replaces the two-line fallback as a whole; otherwise the
        // fallback supplies the [global] section that the menu setting goes into.
        QFile system(QStringLiteral("/etc/xdg/dunst/dunstrc"));
        if (system.open(QIODevice::ReadOnly))
            config = system.readAll();
        // The menu program is the one setting of the distribution's file that is replaced.
        const QRegularExpression dmenu(QStringLiteral("^\\s*dmenu\\s*=.*$"),
                                       QRegularExpression::MultilineOption);
        QString text = QString::fromUtf8(config);
        // The old line is removed first, so that only one dmenu setting remains. The new one goes
        // right below the [global] header, since it has to be part of that section.
        text.replace(dmenu, QString());
        text.replace(QStringLiteral("[global]"), QStringLiteral("[global]\n    dmenu = ") + pick);
        config = text.toUtf8();
        // Appended as a section of its own; the pattern "*" matches any summary, so the script
        // runs for each notification.
        config += "\n[record]\n    summary = \"*\"\n    script = " + script.toUtf8() + "\n";
        const QString configPath = m_dir.filePath(QStringLiteral("dunstrc"));
        QFile configFile(configPath);
        if (!configFile.open(QIODevice::WriteOnly))
            return false;
        configFile.write(config);
        configFile.close();

        m_dunst = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set for dunst alone. The rest of the environment is inherited, including the session bus
        // address when it is given there, so dunst and the test meet on one bus.
        env.insert(QStringLiteral("DISPLAY"), display);
        m_dunst->setProcessEnvironment(env);
        m_dunst->setProcessChannelMode(QProcess::ForwardedChannels);
        m_dunst->start(QStringLiteral("dunst"), {QStringLiteral("-config"), configPath});
        if (!m_dunst->waitForStarted(10000))
            return false;
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QDeadlineTimer deadline(15000);
        // Polls in steps of 20 ms and keeps the event loop running meanwhile. Leaving the loop is
        // no proof of success, so the return below asks the bus once more.
        while (!bus->isServiceRegistered(NotificationService) && !deadline.hasExpired() &&
               m_dunst->state() == QProcess::Running)
            QTest::qWait(20);
        return bus->isServiceRegistered(NotificationService);
    }

    // The name is the first value of the reply. value(0) on an empty list gives an invalid
    // QVariant, which turns into an empty string and fails the comparison.
    static QString serverName()
    {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(NotificationService, NotificationPath, NotificationService,
                                           QStringLiteral("GetServerInformation")));
        return reply.arguments().value(0).toString();
    }

    // dunst's own record of the notifications that were closed.
    static QList<QVariantMap> history()
    {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            NotificationService, NotificationPath, QStringLiteral("org.dunstproject.cmd0"),
            QStringLiteral("NotificationListHistory")));
        // The list of maps arrives as a QDBusArgument and has to be streamed out. A failed call
        // leaves the list empty, which a caller waiting for a certain size sees as not there yet.
        QList<QVariantMap> entries;
        if (reply.type() == QDBusMessage::ReplyMessage)
            reply.arguments().value(0).value<QDBusArgument>() >> entries;
        return entries;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips the test functions as well, but cleanupTestCase() still
        // runs.
        if (QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty())
            QSKIP("dunst is not installed (Debian package dunst, which scripts/bootstrap installs)");
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed (Debian package xvfb, which scripts/bootstrap installs); dunst "
                  "needs a display");
        QVERIFY(m_dir.isValid());
        QString display;
        QVERIFY2(startXvfb(&display), "Xvfb did not start or did not tell its display");
        QVERIFY2(startDunst(display), "dunst did not take the notification service");
        // An owned service name does not tell who owns it: another daemon on the same bus would
        // satisfy startDunst() too.
        QCOMPARE(serverName(), QStringLiteral("dunst"));

        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        QVERIFY(m_missivo.start());
        m_inbox = m_server.inboxId();
        QVERIFY(m_inbox > 0);
        // Started last, when the notification service, the mail server and the recording mail
        // client are all there for it to talk to.
        QVERIFY(m_agent.start());
    }

    // Runs after each function and each data row. currentTestFailed() speaks only of the current
    // one, so the result is gathered here for cleanupTestCase().
    void cleanup() { m_failed = m_failed || QTest::currentTestFailed(); }

    void cleanupTestCase()
    {
        // Null after a skip, or when the setup failed before dunst was created.
        if (!m_dunst)
            return;
        QVERIFY(m_agent.answers());
        QVERIFY2(m_agent.stop(), "the agent did not end cleanly");
        // Checked before the test ends dunst itself, so a daemon that went down during the run is
        // noticed. Dunst is then stopped ahead of Xvfb, because it would lose its display
        // otherwise.
        QVERIFY2(m_dunst->state() == QProcess::Running, "dunst ended");
        m_dunst->terminate();
        m_dunst->waitForFinished(10000);
        m_xvfb->terminate();
        m_xvfb->waitForFinished(10000);
        // The line below counts as a result, so it is held back when a function or row has failed.
        if (m_failed)
            return;
        printf("peers: dunst received %d wake-up notifications as sent; %d action picked from its menu "
               "reached the mail client\n",
               m_received, m_picked);
        fflush(stdout);
    }

    void wakeUpNotification_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("from");
        // Spelled out by hand for each row, so the expectation does not depend on the agent's own
        // escaping.
        QTest::addColumn<QString>("body"); // as dunst is given it

        QTest::newRow("subject and sender") << "Quarterly report"
                                            << "boss@example.org"
                                            << "Quarterly report\nFrom: boss@example.org";
        // dunst renders body markup, so the text arrives escaped and shows as written.
        QTest::newRow("markup characters") << "Sale <b>50%</b> & more"
                                           << "Shop <news@shop.example>"
                                           << "Sale &lt;b&gt;50%&lt;/b&gt; &amp; more\nFrom: Shop "
                                              "&lt;news@shop.example&gt;";
        // The empty sender must leave out the whole "From:" line, not just the address.
        QTest::newRow("no sender") << "Only a subject"
                                   << ""
                                   << "Only a subject";
        // Only the angle brackets change; accented letters and the emoji, a surrogate pair in
        // UTF-16, have to come through untouched.
        QTest::newRow("accents and emoji")
            << QStringLiteral("Réunion à 9 h \U0001F4C5") << "Zoë <zoe@example.org>"
            << QStringLiteral("Réunion à 9 h \U0001F4C5\nFrom: Zoë &lt;zoe@example.org&gt;");
    }

    void wakeUpNotification()
    {
        QFETCH(QString, subject);
        QFETCH(QString, from);
        QFETCH(QString, body);

        const qint64 id = DovraTestServer::addMail(m_inbox, DovraTestServer::mail(subject));
        QVERIFY(id > 0);
        const int before = int(received().size());
        const qint64 wakeUp = QDateTime::currentDateTimeUtc().addDays(1).toSecsSinceEpoch();
        QCOMPARE(LullkeeperProcess::call(QStringLiteral("snoozeItem"), {id, wakeUp, subject, from}).type(),
                 QDBusMessage::ReplyMessage);
        // The line break is part of the search, so that id 12 is not found in a line for id 123.
        QVERIFY(LullkeeperProcess::debugInfo().contains(QStringLiteral("itemId :%1\n").arg(id)));
        QCOMPARE(LullkeeperProcess::call(QStringLiteral("wakeUpNow"), {id}).type(),
                 QDBusMessage::ReplyMessage);

        // The script runs in a process of its own, some time after the call has returned, so its
        // files have to be waited for.
        QTRY_COMPARE_WITH_TIMEOUT(int(received().size()), before + 1, 15000);
        const Received got = received().constLast();
        QCOMPARE(got.summary, QStringLiteral("Snoozed message is back"));
        QCOMPARE(got.body, body);
        QCOMPARE(got.app, QStringLiteral("Snooze Agent"));
        // Waited for as well, because the agent may drop its record only after the notification
        // has gone out.
        QTRY_COMPARE(LullkeeperProcess::debugInfo(), QStringLiteral("No mail"));
        ++m_received;
    }

    // Closed by the daemon, the notifications land in its history with what it was sent; the agent,
    // whose jobs were waiting for the close, lives on.
    void closedNotificationsInHistory()
    {
        // Happens when the function is run alone or no row passed; there would be nothing to close
        // and no text to look for.
        if (m_received == 0)
            QSKIP("no notification was received");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            NotificationService, NotificationPath, QStringLiteral("org.dunstproject.cmd0"),
            QStringLiteral("NotificationCloseAll")));
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        // Four passing rows mean four entries. The history belongs to a dunst started for this
        // test, so nothing older is counted.
        QTRY_COMPARE_WITH_TIMEOUT(int(history().size()), m_received, 10000);
        int found = 0;
        for (const QVariantMap &entry : history()) {
            const QString summary = text(entry.value(QStringLiteral("summary")));
            const QString body = text(entry.value(QStringLiteral("body")));
            if (summary == QLatin1String("Snoozed message is back") &&
                body == QLatin1String("Quarterly report\nFrom: boss@example.org"))
                ++found;
        }
        // Only the first row has this text; two hits would mean a notification was recorded twice,
        // none that its text changed on the way.
        QCOMPARE(found, 1);
        QVERIFY(m_agent.answers());
    }

    // The user picks "Show mail…" from dunst's menu: dunst tells the agent, which asks the mail
    // client to show the message.
    void showMailPickedFromTheMenu()
    {
        // Relies on the earlier notifications being closed. Otherwise the menu would offer their
        // actions as well, and the script, which takes the first line, could pick one of those.
        const qint64 id = DovraTestServer::addMail(m_inbox, DovraTestServer::mail(QStringLiteral("Pick me")));
        QVERIFY(id > 0);
        const int before = int(received().size());
        const qint64 wakeUp = QDateTime::currentDateTimeUtc().addDays(1).toSecsSinceEpoch();
        // The replies are not looked at here; the wait for one more recorded notification shows
        // whether both calls took effect.
        LullkeeperProcess::call(QStringLiteral("snoozeItem"),
                                {id, wakeUp, QStringLiteral("Pick me"), QStringLiteral("me@example.org")});
        LullkeeperProcess::call(QStringLiteral("wakeUpNow"), {id});
        QTRY_COMPARE_WITH_TIMEOUT(int(received().size()), before + 1, 15000);
        QCOMPARE(received().constLast().body, QStringLiteral("Pick me\nFrom: me@example.org"));

        // Makes dunst open its menu, which runs the picking script: tee saves the entries to
        // menu.txt and head returns the first of them as the user's choice.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            NotificationService, NotificationPath, QStringLiteral("org.dunstproject.cmd0"),
            QStringLiteral("ContextMenuCall")));
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        // The list must hold this id and nothing else, so a second request for the same mail fails
        // the test too.
        QTRY_COMPARE_WITH_TIMEOUT(m_missivo.shownMails(), QList<qint64>{id}, 15000);
        // Read after the wait above, since dunst can act on the choice only once the script has
        // been given the menu.
        const QString menu = readText(menuPath());
        QVERIFY2(menu.startsWith(QStringLiteral("#Show mail\u2026 (Snoozed message is back)")),
                 qPrintable(menu));
        // Ours is the one notification on screen, with its one action.
        QCOMPARE(menu.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 1);
        QVERIFY(m_agent.answers());
        // Raised after the history was compared, so it affects only the closing line, where five
        // notifications are reported if everything passed.
        ++m_received;
        ++m_picked;
    }
};

QTEST_GUILESS_MAIN(TestPeerDunst)
#include "tst_peerdunst.moc"
