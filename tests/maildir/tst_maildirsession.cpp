// A long random session in which other programs change the Maildir and clients change the store
// at the same time, with the resource killed now and then and the store once. Afterwards every message's
// bytes are in the tree exactly once (or gone because one side deleted it), and the tree and the store agree
// on folders and flags. The seed is printed; LULL_MAILDIR_SEED=N replays a run.
#include "dovra/item.h"
#include "dovra/itemdeletejob.h"
#include "dovra/itemfetchjob.h"
#include "dovra/itemfetchscope.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/jobrun.h"
#include "tests/support/maildirtestutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace MaildirTestUtil;

// initTestCase() starts the store and makes the folders. randomSession() then writes thirty
// messages, attaches the resource, runs the random steps and compares the tree with the store. A
// message is followed by its subject, such as m12, because its file name and folder change under
// way.
class TestMaildirSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void randomSession();

private:
    struct Known
    {
        QByteArray bytes; // as first written (files) or empty (made in the store)
        // Set once a deletion on either side has succeeded. It permits the message to be missing
        // at the end but does not require it.
        bool deleted = false;
    };
    QString folderDir(int folder) const;
    QString collectionPath(int folder) const;
    // subject -> relative path, of the tree now
    QMultiMap<QString, QString> filesBySubject(QMap<QString, QByteArray> *bytes = nullptr) const;

    DovraTestServer m_store;
    QTemporaryDir m_dir;
    QString m_root;
    QString m_id;
};

// An index into this list stands for a folder throughout. INBOX must stay first, since folderDir()
// maps index 0 to the root itself.
static const QStringList Folders = {QStringLiteral("INBOX"), QStringLiteral("Archive"),
                                    QStringLiteral("Lists/qt")};

QString TestMaildirSession::folderDir(int folder) const
{
    // INBOX is the Maildir at the root; index 1 gives Archive below it and index 2 the nested
    // Lists/qt.
    return folder == 0 ? m_root : m_root + QLatin1Char('/') + Folders.at(folder);
}

QString TestMaildirSession::collectionPath(int folder) const
{
    return QStringLiteral("Session/") + Folders.at(folder);
}

QMultiMap<QString, QString> TestMaildirSession::filesBySubject(QMap<QString, QByteArray> *bytes) const
{
    QMultiMap<QString, QString> out;
    const QMap<QString, QByteArray> all = allFiles(m_root);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        // With "Subject: m12\r" at offset 0 the '\r' is at 12, and 12 - 0 - 9 leaves the three
        // characters m12. The header must be present and its line must end in CRLF.
        const qsizetype at = it->indexOf("Subject: ");
        const QString subject = QString::fromUtf8(it->mid(at + 9, it->indexOf('\r', at) - at - 9));
        // Twice would be a copy made by the resource: counted by the caller through the size.
        out.insert(subject, it.key());
        if (bytes)
            bytes->insert(it.key(), *it);
    }
    return out;
}

void TestMaildirSession::initTestCase()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The delay is short and the crash limit far above the five kills of the session, so that the
    // resource keeps coming back. Both must be set before start(), as a process takes its
    // environment when it is launched.
    env.insert(QStringLiteral("DOVRA_AGENT_RESTART_DELAY_MS"), QStringLiteral("100"));
    env.insert(QStringLiteral("DOVRA_AGENT_MAX_FAST_CRASHES"), QStringLiteral("100"));
    m_store.setProcessEnvironment(env);
    m_store.setAgentsEnabled(true);
    QVERIFY2(m_store.start(), qPrintable(m_store.errorString()));
    m_root = m_dir.path() + QStringLiteral("/Session");
    for (int f = 0; f < Folders.size(); ++f)
        QVERIFY(makeFolder(folderDir(f)));
}

void TestMaildirSession::randomSession()
{
    bool fixed = false;
    const quint32 seed = qgetenv("LULL_MAILDIR_SEED").toUInt(&fixed);
    QRandomGenerator rng(fixed ? seed : QRandomGenerator::global()->generate());
    // Without a given seed one is drawn and the generator is seeded again with it, so the printed
    // number alone repeats the same draws. The timing between the processes is not repeated.
    const quint32 used = fixed ? seed : rng.generate();
    rng.seed(used);
    qInfo("seed %u (replay with LULL_MAILDIR_SEED=%u)", used, used);

    // What was done, said when the run fails.
    struct Journal
    {
        QStringList lines;
        // Runs on every way out of the test, also when a failed QVERIFY returns early, so the
        // steps are told in that case too.
        ~Journal()
        {
            if (QTest::currentTestFailed())
                qInfo().noquote() << "the session:\n" + lines.join(QLatin1Char('\n'));
        }
    } journal;
    const auto note = [&journal](const QString &line) { journal.lines << line; };
    QMap<QString, Known> known; // by subject
    // Numbers the messages of both sides and only grows, which keeps the subjects unique.
    int next = 0;
    const auto newMessage = [&](int folder, const QString &sub) {
        const QString subject = QStringLiteral("m%1").arg(next);
        // The filler is 0 to 3999 times one letter chosen by the number: message 27 gets 'b'.
        // Sizes and contents differ, so bytes that end up in the wrong message show.
        const QByteArray bytes = mail(subject, subject + QStringLiteral("@session")) +
                                 QByteArray(int(rng.bounded(4000)), char('a' + next % 26));
        // Message 5 becomes 1700000005.P5.session in new, and the same with :2,S behind it in cur.
        const QString name = QStringLiteral("%1.P%2.session").arg(1700000000 + next).arg(next);
        const QString flags = sub == QLatin1String("cur") ? QStringLiteral(":2,S") : QString();
        ++next;
        known.insert(subject, Known{bytes, false});
        return writeFile(folderDir(folder) + QLatin1Char('/') + sub + QLatin1Char('/') + name + flags, bytes);
    };
    for (int i = 0; i < 30; ++i)
        QVERIFY(newMessage(int(rng.bounded(Folders.size())), rng.bounded(2) ? "cur" : "new"));
    QString error;
    // The tree already holds messages when the resource is added. The random steps begin after it
    // has gone idle, so they do not run into the first reading.
    m_id = add(m_store, m_root, QStringLiteral("Session"), {}, &error);
    QVERIFY2(!m_id.isEmpty(), qPrintable(error));
    QVERIFY(waitIdle(m_id));

    // The letters are in ASCII order, as Maildir wants them in a file name. randomFlags() walks
    // them front to back and takes each one time in three, so it can give FS or nothing, but not
    // SF.
    const QString letters = QStringLiteral("DFRST");
    const auto randomFlags = [&] {
        QString out;
        for (const QChar c : letters) {
            if (rng.bounded(3) == 0)
                out.append(c);
        }
        return out;
    };
    const int steps = 250;
    int kills = 0;
    bool storeKilled = false;
    for (int step = 0; step < steps; ++step) {
        // Of 100 draws about 30 rename a file, 8 delete one, 10 add one, 44 act on the store, 2
        // kill the store and 3 the resource; the rest just wait. With an empty tree, 0 to 37 fall
        // through to a new file. Once the store has been killed, 92 and 93 kill the resource
        // instead, until five kills are reached.
        const int op = int(rng.bounded(100));
        // Read anew in each step, because the resource renames files too. Even so a path can be
        // out of date by the time it is used.
        const QMultiMap<QString, QString> files = filesBySubject();
        const QStringList subjects = files.uniqueKeys();
        if (op < 30 && !subjects.isEmpty()) {
            // Another program changes the flags, or moves the message to another folder.
            const QString subject = subjects.at(int(rng.bounded(subjects.size())));
            const QString from = m_root + QLatin1Char('/') + files.value(subject);
            const QString name = QFileInfo(from).fileName();
            // Drops the flags: 1700000005.P5.session:2,S gives 1700000005.P5.session. This part
            // must survive the rename, since it is what identifies a message in a Maildir.
            const QString unique = name.section(QLatin1Char(':'), 0, 0);
            const int folder = int(rng.bounded(Folders.size()));
            // The target is in cur even for a file from new, because flags belong to names in cur.
            const QString to =
                folderDir(folder) + QStringLiteral("/cur/") + unique + QStringLiteral(":2,") + randomFlags();
            // rename() swaps the name in one step, so the message is at no moment in two places or
            // in none. It fails if the file got another name since the listing; that race is
            // expected, so the result is just noted.
            const int rc = ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData());
            note(QStringLiteral("file rename %1 %2 -> %3 (%4)")
                     .arg(subject, files.value(subject), QDir(m_root).relativeFilePath(to))
                     .arg(rc));
        } else if (op < 38 && !subjects.isEmpty()) {
            const QString subject = subjects.at(int(rng.bounded(subjects.size())));
            // Marked as deleted only if the file really went. After a failed removal the message
            // may live on under a new name, and losing it must still count as an error.
            if (QFile::remove(m_root + QLatin1Char('/') + files.value(subject))) {
                known[subject].deleted = true;
                note(QStringLiteral("file delete %1 %2").arg(subject, files.value(subject)));
            }
        } else if (op < 48) {
            QVERIFY(newMessage(int(rng.bounded(Folders.size())), rng.bounded(2) ? "cur" : "new"));
            note(QStringLiteral("file new m%1").arg(next - 1));
        } else if (op < 92) {
            // A client of the store: flags, a move, a deletion, a new message.
            const int folder = int(rng.bounded(Folders.size()));
            const auto inStore = messages(m_store, collectionPath(folder));
            const QStringList there = inStore.keys();
            // Six in ten set flags, two move, one deletes and one adds. In an empty collection all
            // ten add.
            const int what = int(rng.bounded(10));
            if (what < 6 && !there.isEmpty()) {
                const QString subject = there.at(int(rng.bounded(there.size())));
                const QString flags = randomFlags();
                const bool ok = setFlags(inStore.value(subject).id, flags);
                note(QStringLiteral("store flags %1 %2 (%3)").arg(subject, flags).arg(ok));
            } else if (what < 8 && !there.isEmpty()) {
                const QString subject = there.at(int(rng.bounded(there.size())));
                const QString to = collectionPath(int(rng.bounded(Folders.size())));
                int code = -1;
                // The exit code goes to the journal unchecked, since the message may have gone
                // since it was listed. The target can also be the folder it is already in.
                m_store.dovractl({QStringLiteral("move"), QString::number(inStore.value(subject).id), to},
                                 &code);
                note(QStringLiteral("store move %1 -> %2 (%3)").arg(subject, to).arg(code));
            } else if (what < 9 && !there.isEmpty()) {
                const QString subject = there.at(int(rng.bounded(there.size())));
                auto *job = new Dovra::ItemDeleteJob(Dovra::Item(inStore.value(subject).id));
                if (runJob(job, [](Dovra::ItemDeleteJob *) {}).succeeded()) {
                    known[subject].deleted = true;
                    note(QStringLiteral("store delete %1").arg(subject));
                }
            } else {
                // The number is used up even when the command fails, so no later message gets this
                // subject.
                const QString subject = QStringLiteral("m%1").arg(next++);
                int code = -1;
                m_store.dovractl({QStringLiteral("add-mail"), QStringLiteral("--collection"),
                                  collectionPath(folder), QStringLiteral("--subject"), subject,
                                  QStringLiteral("--from"), QStringLiteral("client@example.org")},
                                 &code);
                // No bytes are kept, as the test does not compose this message itself. At the end
                // its file is compared with the store's payload alone.
                if (code == 0)
                    known.insert(subject, Known{});
                note(
                    QStringLiteral("store new %1 in %2 (%3)").arg(subject, collectionPath(folder)).arg(code));
            }
        } else if (op < 94 && !storeKilled) {
            // The store dies and comes back; its agent manager starts the resource anew.
            m_store.kill();
            QVERIFY2(m_store.start(), qPrintable(m_store.errorString()));
            storeKilled = true;
            note(QStringLiteral("store killed and started"));
        } else if (op < 97 && kills < 5) {
            // The resource dies in the middle of whatever it does; the agent manager restarts it.
            const qint64 pid = DovraTestServer::agentInfo(m_id).value(QStringLiteral("pid")).toInteger();
            // An answer without a pid gives 0, and kill() with 0 would signal the test's own
            // process group.
            if (pid > 0) {
                ::kill(pid_t(pid), SIGKILL);
                ++kills;
                note(QStringLiteral("kill"));
            }
        }
        // Waits 0 to 24 ms with the event loop running, so the next change can arrive while the
        // last one is still being handled.
        QTest::qWait(int(rng.bounded(25)));
    }

    // Settled: the resource runs, idle, and stays so for two seconds on end. The last file events
    // and change notices may take that long to arrive under a sanitizer, in a busy suite.
    QVERIFY(QTest::qWaitFor([&] { return !status(m_id).isEmpty(); }, 20000));
    QVERIFY(waitIdle(m_id, 60000));
    QElapsedTimer quiet;
    quiet.start();
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Any look that finds another state starts the count again, so the 2000 ms must pass
            // without a break.
            if (status(m_id).value(QStringLiteral("state")).toString() != QLatin1String("idle"))
                quiet.restart();
            return quiet.elapsed() >= 2000;
        },
        60000));

    // Keyed by path, because two copies of one message would share their subject.
    QMap<QString, QByteArray> bytes;
    const QMultiMap<QString, QString> files = filesBySubject(&bytes);
    // Each message once in the tree, and its bytes those first written.
    for (const QString &subject : files.uniqueKeys())
        QVERIFY2(files.count(subject) == 1,
                 qPrintable(subject + QStringLiteral(" is in the tree more than once")));
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        if (!files.contains(it.key())) {
            QVERIFY2(it->deleted, qPrintable(it.key() + QStringLiteral(" was lost")));
            continue;
        }
        if (!it->bytes.isEmpty())
            QVERIFY2(bytes.value(files.value(it.key())) == it->bytes,
                     qPrintable(it.key() + QStringLiteral(" changed its bytes")));
    }
    for (const QString &subject : files.uniqueKeys())
        QVERIFY2(known.contains(subject), qPrintable(subject + QStringLiteral(" came from nowhere")));

    // The store holds the same messages, in the same folders, with the same flags and bytes.
    int inStore = 0;
    for (int f = 0; f < Folders.size(); ++f) {
        const auto stored = messages(m_store, collectionPath(f));
        inStore += stored.size();
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            QVERIFY2(files.contains(it.key()), qPrintable(it.key() + QStringLiteral(" only in the store")));
            const QString path = files.value(it.key());
            const QString dir = QFileInfo(m_root + QLatin1Char('/') + path).dir().absolutePath();
            // The file lies in cur or new, so its folder is one level up: Archive/cur/x must lead
            // to Archive. canonicalPath() resolves the dots and any symbolic link in the temporary
            // path, which would otherwise make equal folders look different.
            QCOMPARE(QDir(dir + QStringLiteral("/..")).canonicalPath(), QDir(folderDir(f)).canonicalPath());
            const QString name = QFileInfo(path).fileName();
            const bool inCur =
                QFileInfo(m_root + QLatin1Char('/') + path).dir().dirName() == QLatin1String("cur");
            // Takes what follows the marker, so a name ending in :2,FS gives FS. For a file in new
            // the store must show no flags. The comparison is by text, so the order of the letters
            // counts.
            const QString info = inCur ? name.section(QStringLiteral(":2,"), 1) : QString();
            QCOMPARE(it->flags, info);
            auto *fetch = new Dovra::ItemFetchJob(Dovra::Item(it->id));
            fetch->fetchScope().fetchFullPayload();
            QByteArray payload;
            // If the job brings no item, payload stays empty and the comparison below fails.
            QVERIFY(runJob(fetch, [&payload](Dovra::ItemFetchJob *j) {
                        if (!j->items().isEmpty())
                            payload = j->items().first().payloadData();
                    }).succeeded());
            QVERIFY2(payload == bytes.value(path),
                     qPrintable(it.key() + QStringLiteral(": store and file differ")));
        }
    }
    // The loop went from the store to the tree. The count adds the other direction: a file that
    // the store did not take in makes the sum too small.
    QCOMPARE(inStore, int(files.size()));
    QCOMPARE(status(m_id).value(QStringLiteral("messages")).toInt(), int(files.size()));
    qInfo("%d messages at the end, %d made, %d kills, store killed: %d", int(files.size()), next, kills,
          int(storeKilled));
}

QTEST_GUILESS_MAIN(TestMaildirSession)
#include "tst_maildirsession.moc"
