// The Maildir resource with a real IMAP server: Dovecot's imap in PREAUTH mode, reached by mbsync
// through its Tunnel over stdin/stdout (no daemon, no port), on a server-side Maildir made here.
// Dovecot refuses to serve mail as root, so as root the tunnel drops to "nobody" with setpriv.
// Skipped only when isync or dovecot-imapd is not installed (scripts/bootstrap test installs them).
#include "tests/support/dovratestserver.h"
#include "tests/support/maildirtestutil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

using namespace MaildirTestUtil;

namespace {
// Dovecot's imap is looked for at this fixed path and not through PATH. Where it is installed
// elsewhere, the test is skipped.
const QString Imap = QStringLiteral("/usr/lib/dovecot/imap");
}

// Keeps one mail set-up for the whole run: the server's Maildir, the local copy that mbsync fills,
// the store, and a resource whose sync command joins them. A change on either side reaches the
// other only with a later sync, so the test polls for results and does not expect them at once.
class TestMaildirImap : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void snoozeThroughTheServer();

private:
    // The server's copy of the message with that subject: its file name; empty when none.
    QString serverFile(const QString &subject) const;
    // A message put into the server's Maildir as another mail program would.
    bool deliverOnServer(const QString &name, const QByteArray &message);
    bool serverOwns(const QString &path) const;
    QString missivo(const QStringList &args, int *code) const;

    DovraTestServer m_store;
    QString m_base;
    QString m_server;
    QString m_local;
    // Empty until the resource has been added, which tells the clean-up whether there is one to
    // remove.
    QString m_id;
    // The user and group that must own the server's files: nobody when the test runs as root,
    // otherwise the user running it. Both have to be set before the first call of serverOwns.
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

void TestMaildirImap::initTestCase()
{
    const QString mbsync = QStandardPaths::findExecutable(QStringLiteral("mbsync"));
    // Comes before anything is created, so a skipped run leaves nothing behind.
    if (mbsync.isEmpty() || !QFile::exists(Imap))
        QSKIP(
            "needs mbsync (isync) and Dovecot's imap (dovecot-imapd); scripts/bootstrap test installs them");
    const bool root = ::geteuid() == 0;
    QString tunnelPrefix;
    if (root) {
        // The result points to storage that a later lookup may overwrite, so the two ids are
        // copied out straight away.
        const struct passwd *nobody = ::getpwnam("nobody");
        QVERIFY2(nobody, "no user nobody to run Dovecot as");
        m_uid = nobody->pw_uid;
        m_gid = nobody->pw_gid;
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        QVERIFY2(!setpriv.isEmpty(), "setpriv (util-linux) is needed to run Dovecot as nobody");
        // The space at the end is needed: the mbsync configuration puts "HOME=" directly behind
        // this prefix, and env must see it as a separate assignment. Clearing the groups keeps
        // root's supplementary groups from the server process.
        tunnelPrefix = QStringLiteral("%1 --reuid=%2 --regid=%3 --clear-groups env USER=nobody ")
                           .arg(setpriv)
                           .arg(m_uid)
                           .arg(m_gid);
    } else {
        m_uid = ::geteuid();
        m_gid = ::getegid();
        const struct passwd *me = ::getpwuid(m_uid);
        QVERIFY2(me, "the user running the test has no name");
        tunnelPrefix = QStringLiteral("env USER=%1 ").arg(QString::fromLocal8Bit(me->pw_name));
    }
    // Outside the test's private temporary folder: the server's user must reach it.
    QByteArray base = "/tmp/lull-imap-XXXXXX";
    // mkdtemp writes the final name over the X's in place, so the path is taken from the buffer
    // afterwards.
    QVERIFY(::mkdtemp(base.data()));
    m_base = QString::fromLocal8Bit(base);
    // mkdtemp makes the directory accessible to its owner only. Here others get read and search
    // permission, without which nobody could not get to the server's Maildir below it.
    QVERIFY(QFile::setPermissions(m_base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                              QFile::ExeGroup));
    m_server = m_base + QStringLiteral("/server");
    m_local = m_base + QStringLiteral("/local");
    QVERIFY(makeFolder(m_server));
    QVERIFY(QDir().mkpath(m_base + QStringLiteral("/home")));
    QVERIFY(QDir().mkpath(m_base + QStringLiteral("/run")));
    QVERIFY(QDir().mkpath(m_local));
    const QString conf = m_base + QStringLiteral("/dovecot.conf");
    // The Maildir, home, run directory and log all lie below m_base, so removing that one
    // directory clears them away.
    QVERIFY(writeFile(conf, QStringLiteral("protocols = imap\n"
                                           "mail_location = maildir:%1\n"
                                           "mail_home = %2/home\n"
                                           "base_dir = %2/run\n"
                                           "log_path = %2/dovecot.log\n"
                                           "ssl = no\n")
                                .arg(m_server, m_base)
                                .toUtf8()));
    // INBOX is an ordinary directory beside the other folders, and subfolders nest as plain
    // directories. "Create Both" and "Expunge Both" let new folders and removals travel in both
    // directions. The tunnel command becomes the prefix, HOME, the imap binary and its
    // configuration file, in that order.
    QVERIFY(writeFile(m_base + QStringLiteral("/mbsyncrc"),
                      QStringLiteral("IMAPAccount test\n"
                                     "Tunnel \"%1HOME=%2/home %3 -c %4\"\n\n"
                                     "IMAPStore server\nAccount test\n\n"
                                     "MaildirStore local\nPath %5/\nInbox %5/INBOX\nSubFolders Verbatim\n\n"
                                     "Channel test\nFar :server:\nNear :local:\nPatterns *\nCreate Both\n"
                                     "Expunge Both\nSyncState *\n")
                          .arg(tunnelPrefix, m_base, Imap, conf, m_local)
                          .toUtf8()));
    // Delivered before the resource exists, so there is already a message on the server for its
    // first sync.
    QVERIFY(deliverOnServer(QStringLiteral("new/1000.first.server"),
                            mail(QStringLiteral("hello"), QStringLiteral("hello@example.org"))));
    // As root, these directories were created as root's. The server runs as another user and has
    // to rename files and write its own data in them.
    for (const QString &p : QStringList{m_server, m_server + "/cur", m_server + "/new", m_server + "/tmp",
                                        m_base + "/home", m_base + "/run"})
        QVERIFY(serverOwns(p));

    m_store.setAgentsEnabled(true);
    QVERIFY2(m_store.start(), qPrintable(m_store.errorString()));
    QString error;
    // The test never starts a sync by itself, so the short interval is what carries changes across
    // within the time limits of the waits.
    m_id = add(m_store, m_local, QStringLiteral("Work"),
               {QStringLiteral("--sync-command"), QStringLiteral("mbsync -q -c %1/mbsyncrc -a").arg(m_base),
                QStringLiteral("--sync-interval"), QStringLiteral("2")},
               &error);
    QVERIFY2(!m_id.isEmpty(), qPrintable(error));
}

// The two checks cover a set-up that ended early. The resource goes first, so that it is not left
// syncing in a directory that is being deleted. An empty m_base must not get as far as the
// removal, because QDir takes an empty path for the current directory.
void TestMaildirImap::cleanupTestCase()
{
    if (!m_id.isEmpty())
        m_store.dovractl({QStringLiteral("resource"), QStringLiteral("remove"), m_id});
    if (!m_base.isEmpty()) {
        QFile log(m_base + QStringLiteral("/dovecot.log"));
        if (QTest::currentTestFailed() && log.open(QIODevice::ReadOnly))
            qWarning().noquote() << "dovecot.log:" << log.readAll();
        QDir(m_base).removeRecursively();
    }
}

// Giving a file to another user needs root. Without root the ids are the test's own, and the call
// changes nothing. A path that does not exist gives false.
bool TestMaildirImap::serverOwns(const QString &path) const
{
    return ::lchown(QFile::encodeName(path).constData(), m_uid, m_gid) == 0;
}

// The name includes the subfolder: "new/1000.first.server" is written as "tmp/1000.first.server"
// and then renamed. The owner is set before the rename, so the server never finds a half-written
// message or one it does not own. The first step that fails ends the chain.
bool TestMaildirImap::deliverOnServer(const QString &name, const QByteArray &message)
{
    const QString tmp = m_server + QStringLiteral("/tmp/") + QFileInfo(name).fileName();
    return writeFile(tmp, message) && serverOwns(tmp) &&
           ::rename(QFile::encodeName(tmp).constData(),
                    QFile::encodeName(m_server + '/' + name).constData()) == 0;
}

// Returns the name with its subfolder, such as "cur/NAME:2,S", so callers can read the flags from
// its end. The search includes the line end and the "Subject: " before the text, so looking for
// "hello" does not find "Re: hello". A file that is renamed between listing and opening is passed
// over, which is why callers ask repeatedly.
QString TestMaildirImap::serverFile(const QString &subject) const
{
    for (const char *sub : {"/cur", "/new"}) {
        QDirIterator it(m_server + QLatin1String(sub), QDir::Files);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (f.open(QIODevice::ReadOnly) &&
                f.readAll().contains(QByteArray("Subject: " + subject.toUtf8() + "\r\n")))
                return QString::fromLatin1(sub + 1) + QLatin1Char('/') + it.fileName();
        }
    }
    return QString();
}

// The program is expected in the same directory as the store's server: the last part of that path
// is cut off and "/missivo" put in its place. The code is -1 when it did not finish within 30
// seconds or crashed, and the text joins both output channels for use in failure messages.
QString TestMaildirImap::missivo(const QStringList &args, int *code) const
{
    QProcess p;
    p.start(DovraTestServer::serverPath().section(QLatin1Char('/'), 0, -2) + QStringLiteral("/missivo"),
            args);
    const bool done = p.waitForFinished(30000);
    *code = done && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// One continuous story: each step starts from the flags and the folder that the step before left,
// so the steps cannot be reordered or run alone.
void TestMaildirImap::snoozeThroughTheServer()
{
    const QString inbox = QStringLiteral("Work/INBOX");
    // Delivered on the server: in the store after a sync, unread.
    QVERIFY(waitMessages(
        m_store, inbox, [](const auto &m) { return m.contains(QStringLiteral("hello")); }, 30000));
    // The id is kept for the whole test. Later comparisons with it show that snoozing, waking and
    // syncing keep the same message and do not create a new one.
    const qint64 hello = messages(m_store, inbox).value(QStringLiteral("hello")).id;
    QCOMPARE(messages(m_store, inbox).value(QStringLiteral("hello")).flags, QString());

    // Read here: the server's copy is seen after the next sync.
    QVERIFY(setFlags(hello, QStringLiteral("S")));
    // The flag has to travel from the store to the local Maildir and through mbsync to the server,
    // where it shows in the file name. Ending in ":2,S" means that S is the only flag.
    QVERIFY2(QTest::qWaitFor(
                 [&] { return serverFile(QStringLiteral("hello")).endsWith(QLatin1String(":2,S")); }, 20000),
             qPrintable(serverFile(QStringLiteral("hello"))));

    // Snoozed: in "Snoozed"; back at its time unread, and the server's copy loses \Seen.
    int code = -1;
    const QString said =
        missivo({QStringLiteral("snooze"), QString::number(hello), QStringLiteral("+3s")}, &code);
    QVERIFY2(code == 0, qPrintable(said));
    // Checked without waiting: the message must be in the folder by the time the command has
    // returned.
    QVERIFY(messages(m_store, QStringLiteral("Snoozed")).contains(QStringLiteral("hello")));
    QVERIFY(waitMessages(
        m_store, QStringLiteral("Snoozed"),
        [](const auto &m) { return !m.contains(QStringLiteral("hello")); }, 20000));
    QCOMPARE(messages(m_store, inbox).value(QStringLiteral("hello")).flags, QString());
    // A subject that is not found gives a default entry, whose flags would be empty as well. The
    // matching id shows that the message really is back in the inbox.
    QCOMPARE(messages(m_store, inbox).value(QStringLiteral("hello")).id, hello);
    QVERIFY2(QTest::qWaitFor(
                 [&] { return serverFile(QStringLiteral("hello")).endsWith(QLatin1String(":2,")); }, 20000),
             qPrintable(serverFile(QStringLiteral("hello"))));

    // Read on the server (as another client would): seen in the store after a sync.
    const QString onServer = serverFile(QStringLiteral("hello"));
    QVERIFY(onServer.startsWith(QLatin1String("cur/")));
    // The wait above made sure that the name ends in ":2,", so adding the letter gives ":2,S".
    // This is how a flag is set in a Maildir: by renaming the file.
    QCOMPARE(::rename(qPrintable(m_server + '/' + onServer), qPrintable(m_server + '/' + onServer + 'S')), 0);
    QVERIFY(waitMessages(
        m_store, inbox,
        [](const auto &m) { return m.value(QStringLiteral("hello")).flags == QLatin1String("S"); }, 20000));
    QCOMPARE(messages(m_store, inbox).value(QStringLiteral("hello")).id, hello);

    // Snoozed for long; a reply delivered on the server wakes it after the sync that fetches it.
    const QString again =
        missivo({QStringLiteral("snooze"), QString::number(hello), QStringLiteral("+2h")}, &code);
    QVERIFY2(code == 0, qPrintable(again));
    QVERIFY(messages(m_store, QStringLiteral("Snoozed")).contains(QStringLiteral("hello")));
    // The last argument is the message id given to the first mail, which ties the reply to it.
    QVERIFY(deliverOnServer(QStringLiteral("new/2000.reply.server"),
                            mail(QStringLiteral("Re: hello"), QStringLiteral("reply@example.org"),
                                 QStringLiteral("hello@example.org"))));
    QVERIFY(waitMessages(
        m_store, inbox, [](const auto &m) { return m.contains(QStringLiteral("Re: hello")); }, 20000));
    // Waits separately from the reply's arrival, since the snoozed message may come back a moment
    // later.
    QVERIFY(waitMessages(
        m_store, QStringLiteral("Snoozed"),
        [](const auto &m) { return !m.contains(QStringLiteral("hello")); }, 20000));
    // Woken by a reply, the message is unread again, just as after its time ran out. The seen flag
    // set on the server has to go there too.
    QCOMPARE(messages(m_store, inbox).value(QStringLiteral("hello")).flags, QString());
    QVERIFY2(QTest::qWaitFor(
                 [&] { return serverFile(QStringLiteral("hello")).endsWith(QLatin1String(":2,")); }, 20000),
             qPrintable(serverFile(QStringLiteral("hello"))));
    // The status is read only once the resource is idle, so the error belongs to a finished sync.
    QVERIFY(waitIdle(m_id));
    const QJsonObject sync = status(m_id).value(QStringLiteral("sync")).toObject();
    QVERIFY2(sync.value(QStringLiteral("lastError")).toString().isEmpty(),
             qPrintable(sync.value("lastError").toString()));
}

// The waits and the store need an application object with an event loop, but no display.
QTEST_GUILESS_MAIN(TestMaildirImap)
#include "tst_maildirimap.moc"
