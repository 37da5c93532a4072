// The Maildir resource against a real store, started by the store's agent manager as a user
// starts it: the tree into collections, changes of either side reaching the other with the item
// kept, restarts and a lost state, the rule for flags changed on both sides, and bad input.
#include "dovra/itemdeletejob.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/jobrun.h"
#include "tests/support/maildirtestutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using namespace MaildirTestUtil;
using Table = QMap<QString, QString>;

// Runs one shared store for the whole class and gives each test, and each data row, its own tree
// in a temporary directory. A test lays out files, has connectTree() register the tree and wait
// for the first scan, then changes one side through plain file calls or the store's own commands
// and checks the other. The resource works in another process, so results are polled for, or read
// once after a wait for idle. stopResource() and startResource() bracket changes made while
// nothing watches. m_id links a test to cleanup(), which unregisters the resource before the
// directory goes.
class TestMaildirResource : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void scan_data();
    void scan();
    void filesToStore();
    void foldersOnDisk();
    void storeToFiles();
    void restartAndLostState();
    void bothSidesChanged_data();
    void bothSidesChanged();
    void badInput();
    void missingTree();
    void removeKeepsFiles();
    void syncCommand();
    void offlineWaits();
    void deliveryFails();

private:
    // Connects the tree under a fresh name; the name is the top collection.
    bool connectTree(const QStringList &extra = {});
    bool stopResource();
    bool startResource();

    // Started once in initTestCase() and kept for all tests, so whatever a test leaves registered
    // in it would still be there for the next one.
    DovraTestServer m_store;
    // Owned here: made in init(), deleted in cleanup(). It is a pointer because each test and data
    // row needs a new directory within the life of one test object.
    QTemporaryDir *m_dir = nullptr;
    QString m_root;
    // Identifier of the resource under test. Empty means that cleanup() has nothing to remove, so
    // a test that removes its resource itself has to empty it.
    QString m_id;
    QString m_name;
    // Counts the calls of init(), data rows included, and is not reset, so the names run Mail1,
    // Mail2 and so on without a repeat in the shared store.
    int m_count = 0;
};

void TestMaildirResource::initTestCase()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Has to be in the environment before start(), which launches the store. deliveryFails() waits
    // 15 s for repeated tries, so the delay between them must stay well below that.
    env.insert(QStringLiteral("DOVRA_MAILDIR_RETRY_MS"), QStringLiteral("500"));
    m_store.setProcessEnvironment(env);
    m_store.setAgentsEnabled(true);
    QVERIFY2(m_store.start(), qPrintable(m_store.errorString()));
}

void TestMaildirResource::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // The tree is a subdirectory of the temporary directory, not that directory itself. This
    // leaves room beside it for things the scan must not meet: the script, mode and log of
    // syncCommand(), and the place missingTree() moves the tree to. Only the bare directory is
    // made here; the tests call makeFolder() to turn it into a Maildir.
    m_root = m_dir->path() + QStringLiteral("/Mail");
    QVERIFY(QDir().mkpath(m_root));
    m_name = QStringLiteral("Mail%1").arg(++m_count);
    // Cleared so that a test failing before connectTree() does not make cleanup() remove the
    // previous test's resource a second time.
    m_id.clear();
}

void TestMaildirResource::cleanup()
{
    // The resource is removed while its tree still exists; deleting the directory first would have
    // it watch the tree vanish and react to that.
    if (!m_id.isEmpty()) {
        int code = -1;
        m_store.dovractl({QStringLiteral("resource"), QStringLiteral("remove"), m_id}, &code);
        QCOMPARE(code, 0);
    }
    delete m_dir;
    m_dir = nullptr;
}

// The extra arguments are passed on with the add command, as syncCommand() does with its options.
// When this returns true the first scan is done, so callers may read the store at once without
// polling. m_id is set before the wait, so cleanup() still removes a resource that was added but
// did not become idle.
bool TestMaildirResource::connectTree(const QStringList &extra)
{
    QString error;
    m_id = add(m_store, m_root, m_name, extra, &error);
    if (m_id.isEmpty()) {
        qWarning() << "resource add failed:" << error;
        return false;
    }
    QJsonObject last;
    if (!waitIdle(m_id, 30000, &last)) {
        qWarning() << "resource not idle:" << last;
        return false;
    }
    return true;
}

// After a true result, a test can change the files and the store in any order, and the resource
// meets both changes together at the next startResource(). With it running, the first change could
// be carried over before the second was made.
bool TestMaildirResource::stopResource()
{
    int code = -1;
    m_store.dovractl({QStringLiteral("agent"), QStringLiteral("quit"), m_id}, &code);
    // Gone from the bus, and its process ended: only then may another instance start.
    return code == 0 &&
           QTest::qWaitFor(
               [this] {
                   return status(m_id).isEmpty() &&
                          DovraTestServer::agentInfo(m_id).value(QStringLiteral("state")).toString() ==
                              QLatin1String("stopped");
               },
               15000);
}

// Waits for idle as well as for the start, so the callers compare results directly afterwards. A
// failed start command skips the wait.
bool TestMaildirResource::startResource()
{
    int code = -1;
    QByteArray err;
    m_store.dovractl({QStringLiteral("agent"), QStringLiteral("start"), m_id}, &code, &err);
    if (code != 0)
        qWarning() << err;
    return code == 0 && waitIdle(m_id);
}

void TestMaildirResource::scan_data()
{
    // Subjects are the keys by which messages are found again, so they must differ within a row;
    // two equal ones would fall together in the expected map.
    QTest::addColumn<Table>("layoutFiles"); // relative path -> subject
    QTest::addColumn<QString>("layout");
    QTest::addColumn<Table>("expected"); // subject -> "collection path|letters"

    // In this layout a folder is a dot directory beside cur/, and further dots separate the
    // levels: .Archive.2026 becomes Archive/2026. Letters are expected in alphabetical order
    // whatever the file name has, so FRSDT reads back as DFRST. The lower-case keyword letter a
    // does not show among the flags, and a file in new/ has none.
    QTest::newRow("maildir++") << Table{{"new/1.a.h", "fresh"},
                                        {"cur/2.b.h:2,S", "read"},
                                        {"cur/3.c.h:2,FRSDT", "all flags"},
                                        {"cur/4.d.h", "no info"},
                                        {".Sent/cur/5.e.h:2,RS", "sent"},
                                        {".Archive.2026/cur/6.f.h:2,a", "keyword only"}}
                               << "maildir++"
                               << Table{{"fresh", "INBOX|"},          {"read", "INBOX|S"},
                                        {"all flags", "INBOX|DFRST"}, {"no info", "INBOX|"},
                                        {"sent", "Sent|RS"},          {"keyword only", "Archive/2026|"}};
    // Here folders are plain directories inside one another. Archive gets no message and no
    // makeFolder() call of its own, so the scan has to pass through it to reach Archive/2026, and
    // through that folder to reach Q1.
    QTest::newRow("nested") << Table{{"cur/1.a.h:2,F", "inbox flagged"},
                                     {"Sent/cur/2.b.h:2,S", "sent"},
                                     {"Archive/2026/new/3.c.h", "archived"},
                                     {"Archive/2026/Q1/cur/4.d.h:2,S", "deep"}}
                            << "nested"
                            << Table{{"inbox flagged", "INBOX|F"},
                                     {"sent", "Sent|S"},
                                     {"archived", "Archive/2026|"},
                                     {"deep", "Archive/2026/Q1|S"}};
}

void TestMaildirResource::scan()
{
    QFETCH(Table, layoutFiles);
    QFETCH(QString, layout);
    QFETCH(Table, expected);
    QVERIFY(makeFolder(m_root));
    for (auto it = layoutFiles.cbegin(); it != layoutFiles.cend(); ++it) {
        const QString path = m_root + QLatin1Char('/') + it.key();
        // Goes from the file up to its folder: .Sent/cur/5.e.h:2,RS lies in .Sent/cur, and /..
        // leads to .Sent. For files of the inbox this is m_root again, so makeFolder() has to
        // accept a folder that already exists.
        QVERIFY(makeFolder(QFileInfo(path).dir().absolutePath() + QStringLiteral("/..")));
        QVERIFY(writeFile(path, mail(it.value())));
    }
    QVERIFY(connectTree());
    const QJsonObject st = status(m_id);
    QCOMPARE(st.value(QStringLiteral("layout")).toString(), layout);
    QCOMPARE(st.value(QStringLiteral("messages")).toInt(), layoutFiles.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // Splits the expected value at the bar: Sent|RS gives the folder Sent and the flags RS,
        // while INBOX| gives INBOX and no flags.
        const QString folder = it.value().section(QLatin1Char('|'), 0, 0);
        const QString flags = it.value().section(QLatin1Char('|'), 1);
        const auto found = messages(m_store, m_name + QLatin1Char('/') + folder);
        QVERIFY2(found.contains(it.key()), qPrintable(it.key() + QStringLiteral(" not in ") + folder));
        QCOMPARE(found.value(it.key()).flags, flags);
    }
    // The top collection and the folders are listed by path.
    const QByteArray collections = m_store.dovractl({QStringLiteral("collections")});
    for (const QString &v : expected)
        QVERIFY2(
            collections.contains((m_name + QLatin1Char('/') + v.section(QLatin1Char('|'), 0, 0)).toUtf8()),
            collections.constData());
    // Nothing written into the tree by a scan.
    QCOMPARE(allFiles(m_root).size(), layoutFiles.size());
}

void TestMaildirResource::filesToStore()
{
    QVERIFY(makeFolder(m_root));
    QVERIFY(makeFolder(m_root + QStringLiteral("/.Sent")));
    QVERIFY(writeFile(m_root + QStringLiteral("/new/10.x.h"), mail(QStringLiteral("moving"))));
    QVERIFY(writeFile(m_root + QStringLiteral("/cur/11.x.h:2,S"), mail(QStringLiteral("leaving"))));
    QVERIFY(connectTree());
    const QString inbox = m_name + QStringLiteral("/INBOX");
    const QString sent = m_name + QStringLiteral("/Sent");
    const qint64 moving = messages(m_store, inbox).value(QStringLiteral("moving")).id;
    // Looking up a missing subject yields a default entry, not an error. Without this check the
    // later comparisons of identifiers could succeed on two entries that are both missing.
    QVERIFY(moving >= 0);

    // Read and flagged by another program: a rename, the same item.
    QCOMPARE(::rename(qPrintable(m_root + "/new/10.x.h"), qPrintable(m_root + "/cur/10.x.h:2,FS")), 0);
    QVERIFY(waitMessages(m_store, inbox, [&](const auto &m) {
        return m.value(QStringLiteral("moving")).flags == QLatin1String("FS");
    }));
    QCOMPARE(messages(m_store, inbox).value(QStringLiteral("moving")).id, moving);

    // Moved to another folder by another program: the same item, in the other collection.
    QCOMPARE(::rename(qPrintable(m_root + "/cur/10.x.h:2,FS"), qPrintable(m_root + "/.Sent/cur/10.x.h:2,S")),
             0);
    QVERIFY(waitMessages(m_store, sent, [&](const auto &m) {
        // One rename carries two changes, the move and the loss of F, from FS to S. Both are
        // checked in the same wait together with the identifier, so an item made anew in Sent
        // would not pass.
        return m.value(QStringLiteral("moving")).id == moving &&
               m.value(QStringLiteral("moving")).flags == "S";
    }));
    QVERIFY(!messages(m_store, inbox).contains(QStringLiteral("moving")));

    // A new delivery, and a deletion.
    QVERIFY(writeFile(m_root + QStringLiteral("/tmp/12.x.h"), mail(QStringLiteral("arrived"))));
    // The usual Maildir delivery: written under tmp/ and then renamed, so the message is complete
    // when its name appears in new/.
    QCOMPARE(::rename(qPrintable(m_root + "/tmp/12.x.h"), qPrintable(m_root + "/new/12.x.h")), 0);
    QVERIFY(QFile::remove(m_root + QStringLiteral("/cur/11.x.h:2,S")));
    QVERIFY(waitMessages(m_store, inbox, [](const auto &m) {
        return m.contains(QStringLiteral("arrived")) && !m.contains(QStringLiteral("leaving"));
    }));
    QVERIFY(waitIdle(m_id));
    // Two remain of the three messages seen: the moved one in Sent and the arrived one in the
    // inbox. The count is read once, hence the wait for idle before it.
    QCOMPARE(status(m_id).value(QStringLiteral("messages")).toInt(), 2);
}

void TestMaildirResource::foldersOnDisk()
{
    QVERIFY(makeFolder(m_root));
    QVERIFY(makeFolder(m_root + QStringLiteral("/Projects")));
    QVERIFY(writeFile(m_root + QStringLiteral("/Projects/cur/20.y.h:2,S"), mail(QStringLiteral("plan"))));
    QVERIFY(connectTree());
    const qint64 plan =
        messages(m_store, m_name + QStringLiteral("/Projects")).value(QStringLiteral("plan")).id;
    QVERIFY(plan >= 0);

    // A folder made with a message in it.
    QVERIFY(makeFolder(m_root + QStringLiteral("/Later")));
    // The resource may notice the new folder before this file is in it. The wait below covers both
    // orders, since it asks for the message and not just for the collection.
    QVERIFY(writeFile(m_root + QStringLiteral("/Later/new/21.y.h"), mail(QStringLiteral("someday"))));
    QVERIFY(waitMessages(m_store, m_name + QStringLiteral("/Later"),
                         [](const auto &m) { return m.contains(QStringLiteral("someday")); }));

    // A folder renamed: its messages keep their items.
    QCOMPARE(::rename(qPrintable(m_root + "/Projects"), qPrintable(m_root + "/Done")), 0);
    QVERIFY(waitMessages(m_store, m_name + QStringLiteral("/Done"),
                         [&](const auto &m) { return m.value(QStringLiteral("plan")).id == plan; }));
    // The new collection can be filled before the old one is gone. The next check reads the list
    // only once, so the resource has to finish the whole rename first.
    QVERIFY(waitIdle(m_id));
    QVERIFY(!m_store.dovractl({QStringLiteral("collections")}).contains((m_name + "/Projects").toUtf8()));

    // A folder removed: its collection and messages go.
    QVERIFY(QDir(m_root + QStringLiteral("/Later")).removeRecursively());
    QVERIFY(QTest::qWaitFor(
        [&] {
            return !m_store.dovractl({QStringLiteral("collections")}).contains((m_name + "/Later").toUtf8());
        },
        20000));
    QVERIFY(waitIdle(m_id));
    // Only the message in Done is left; the one in Later went with its folder.
    QCOMPARE(status(m_id).value(QStringLiteral("messages")).toInt(), 1);
}

void TestMaildirResource::storeToFiles()
{
    QVERIFY(makeFolder(m_root));
    QVERIFY(makeFolder(m_root + QStringLiteral("/.Archive")));
    QVERIFY(writeFile(m_root + QStringLiteral("/new/30.z.h"), mail(QStringLiteral("unread one"))));
    QVERIFY(writeFile(m_root + QStringLiteral("/cur/31.z.h:2,Sa"), mail(QStringLiteral("with keyword"))));
    QVERIFY(writeFile(m_root + QStringLiteral("/cur/32.z.h:2,S"), mail(QStringLiteral("doomed"))));
    ::chmod(qPrintable(m_root + "/cur/31.z.h:2,Sa"), 0640);
    QVERIFY(connectTree());
    const QString inbox = m_name + QStringLiteral("/INBOX");
    // Taken once, before any change: the steps below find their items by these identifiers, which
    // stay valid while flags and folders change.
    const auto before = messages(m_store, inbox);

    // Seen in the store: the message leaves new/ for cur/ with the flag.
    QVERIFY(setFlags(before.value(QStringLiteral("unread one")).id, QStringLiteral("S")));
    QVERIFY(
        QTest::qWaitFor([&] { return fileOf(m_root, QStringLiteral("30.z.h")) == "cur/30.z.h:2,S"; }, 10000));
    // Unread again, and flagged: keywords and the file's mode stay.
    QVERIFY(setFlags(before.value(QStringLiteral("with keyword")).id, QStringLiteral("F")));
    QVERIFY(QTest::qWaitFor([&] { return fileOf(m_root, QStringLiteral("31.z.h")) == "cur/31.z.h:2,Fa"; },
                            10000));
    struct stat st;
    QCOMPARE(::stat(qPrintable(m_root + "/cur/31.z.h:2,Fa"), &st), 0);
    // The mask drops the file type, which st_mode holds too, and leaves the permission bits set by
    // the chmod above.
    QCOMPARE(int(st.st_mode & 0777), 0640);

    // Moved in the store: a rename into the other folder's cur/.
    int code = -1;
    m_store.dovractl({QStringLiteral("move"), QString::number(before.value(QStringLiteral("unread one")).id),
                      m_name + QStringLiteral("/Archive")},
                     &code);
    QCOMPARE(code, 0);
    QVERIFY(QTest::qWaitFor(
        [&] { return fileOf(m_root + "/.Archive", QStringLiteral("30.z.h")) == "cur/30.z.h:2,S"; }, 10000));
    // The file must be gone from the inbox as well as present in Archive, which tells a move from
    // a copy.
    QVERIFY(fileOf(m_root, QStringLiteral("30.z.h")).isEmpty());

    // Deleted in the store: the file goes.
    auto *del = new Dovra::ItemDeleteJob(Dovra::Item(before.value(QStringLiteral("doomed")).id));
    QVERIFY(runJob(del, [](Dovra::ItemDeleteJob *) {}).succeeded());
    QVERIFY(QTest::qWaitFor([&] { return fileOf(m_root, QStringLiteral("32.z.h")).isEmpty(); }, 10000));

    // New in the store: delivered into new/, byte for byte.
    m_store.dovractl({QStringLiteral("add-mail"), QStringLiteral("--collection"), inbox,
                      QStringLiteral("--subject"), QStringLiteral("from the store"), QStringLiteral("--from"),
                      QStringLiteral("me@example.org")},
                     &code);
    QCOMPARE(code, 0);
    // The only file that started in new/ left it in the first step, so the one entry found here is
    // the delivery. Its name is chosen by the resource, which is why it is looked up and not
    // written out.
    QVERIFY(QTest::qWaitFor([&] { return files(m_root).filter(QStringLiteral("new/")).size() == 1; }, 10000));
    const QString delivered = files(m_root).filter(QStringLiteral("new/")).first();
    QFile f(m_root + QLatin1Char('/') + delivered);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("Subject: from the store"));
    // A finished delivery must leave nothing behind in tmp/.
    QVERIFY(QDir(m_root + QStringLiteral("/tmp")).isEmpty());
    // ... and it is the same item afterwards: a rename of it by another program changes its flags.
    QVERIFY(waitIdle(m_id));
    const qint64 id = messages(m_store, inbox).value(QStringLiteral("from the store")).id;
    // mid(4) cuts off the leading new/, so new/NAME is renamed to cur/NAME:2,S. The wait for idle
    // above lets the resource finish with its own delivery before another program touches the
    // file.
    QCOMPARE(::rename(qPrintable(m_root + '/' + delivered),
                      qPrintable(m_root + "/cur/" + delivered.mid(4) + ":2,S")),
             0);
    QVERIFY(waitMessages(m_store, inbox, [&](const auto &m) {
        return m.value(QStringLiteral("from the store")).flags == "S" &&
               m.value(QStringLiteral("from the store")).id == id;
    }));
}

void TestMaildirResource::restartAndLostState()
{
    QVERIFY(makeFolder(m_root));
    QVERIFY(writeFile(m_root + QStringLiteral("/cur/40.r.h:2,"), mail(QStringLiteral("renamed while away"))));
    QVERIFY(writeFile(m_root + QStringLiteral("/cur/41.r.h:2,S"), mail(QStringLiteral("changed in store"))));
    QVERIFY(
        writeFile(m_root + QStringLiteral("/cur/42.r.h:2,S"), mail(QStringLiteral("deleted while away"))));
    QVERIFY(connectTree());
    const QString inbox = m_name + QStringLiteral("/INBOX");
    const auto before = messages(m_store, inbox);
    QCOMPARE(before.size(), 3);

    QVERIFY(stopResource());
    // With the resource stopped, four different changes pile up: a flag set on a file, a file
    // deleted, a flag cleared in the store and a new file. The restart has to sort out all of them
    // from what it finds.
    QCOMPARE(::rename(qPrintable(m_root + "/cur/40.r.h:2,"), qPrintable(m_root + "/cur/40.r.h:2,F")), 0);
    QVERIFY(QFile::remove(m_root + QStringLiteral("/cur/42.r.h:2,S")));
    QVERIFY(setFlags(before.value(QStringLiteral("changed in store")).id, QString()));
    QVERIFY(writeFile(m_root + QStringLiteral("/new/43.r.h"), mail(QStringLiteral("new while away"))));
    QVERIFY(startResource());
    auto after = messages(m_store, inbox);
    // Still three: one of the old messages was deleted and one new file came in. startResource()
    // has waited for idle, so no polling is needed.
    QCOMPARE(after.size(), 3);
    QCOMPARE(after.value(QStringLiteral("renamed while away")).id,
             before.value(QStringLiteral("renamed while away")).id);
    QCOMPARE(after.value(QStringLiteral("renamed while away")).flags, QStringLiteral("F"));
    QVERIFY(!after.contains(QStringLiteral("deleted while away")));
    QVERIFY(after.contains(QStringLiteral("new while away")));
    // The change made in the store reached the file during the restart: S is gone, and the name
    // keeps its empty :2, ending.
    QCOMPARE(fileOf(m_root, QStringLiteral("41.r.h")), QStringLiteral("cur/41.r.h:2,"));

    // The state file lost: rebuilt from the tree and the store, with the same items and no copies.
    QVERIFY(stopResource());
    const QString state =
        QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/dovra/maildir/" + m_id + ".sqlite";
    // Guards the test itself. With a wrong path the removals below would do nothing, and the
    // rebuild would appear to work although the old state was still in use.
    QVERIFY(QFile::exists(state));
    // SQLite may keep recent changes in the -wal file beside the database, with -shm as its index,
    // so all go together. The results are ignored because the side files need not exist. The
    // process has to be stopped first, or it would go on using the open database.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(state + QLatin1String(suffix));
    QVERIFY(startResource());
    const auto rebuilt = messages(m_store, inbox);
    QCOMPARE(rebuilt.size(), 3);
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        QCOMPARE(rebuilt.value(it.key()).id, it->id);
    // The same number in the store and on disk shows that neither side was copied to the other
    // again when the record linking them was lost.
    QCOMPARE(allFiles(m_root).size(), 3);
}

void TestMaildirResource::bothSidesChanged_data()
{
    // base is the state both sides agreed on before the stop, file and store are what each side
    // has at the restart, and expected is what both must end with.
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("expected");
    // A wake-up made it unread while another program flagged it: unread wins.
    QTest::newRow("woken while flagged elsewhere") << "S"
                                                   << "FS"
                                                   << ""
                                                   << "F";
    // Otherwise the file's flags win.
    QTest::newRow("read elsewhere, flagged here") << ""
                                                  << "S"
                                                  << "F"
                                                  << "S";
    QTest::newRow("replied elsewhere, read here") << ""
                                                  << "R"
                                                  << "S"
                                                  << "R";
    // The store still equals base, so it counts as unchanged and the file's RS goes through
    // without a conflict.
    QTest::newRow("only the file") << "S"
                                   << "RS"
                                   << "S"
                                   << "RS";
    // The reverse case: the file still equals base, so the store's cleared flags win, although the
    // file says S.
    QTest::newRow("only the store") << "S"
                                    << "S"
                                    << ""
                                    << "";
}

void TestMaildirResource::bothSidesChanged()
{
    QFETCH(QString, base);
    QFETCH(QString, file);
    QFETCH(QString, store);
    QFETCH(QString, expected);
    QVERIFY(makeFolder(m_root));
    QVERIFY(writeFile(m_root + QStringLiteral("/cur/50.c.h:2,") + base, mail(QStringLiteral("contested"))));
    QVERIFY(connectTree());
    const QString inbox = m_name + QStringLiteral("/INBOX");
    const qint64 id = messages(m_store, inbox).value(QStringLiteral("contested")).id;
    QVERIFY(stopResource());
    // Where file equals base, as in the last row, both names are the same; rename() then succeeds
    // and changes nothing, so no row needs special treatment.
    QCOMPARE(
        ::rename(qPrintable(m_root + "/cur/50.c.h:2," + base), qPrintable(m_root + "/cur/50.c.h:2," + file)),
        0);
    QVERIFY(setFlags(id, store));
    QVERIFY(startResource());
    QCOMPARE(messages(m_store, inbox).value(QStringLiteral("contested")).flags, expected);
    QCOMPARE(messages(m_store, inbox).value(QStringLiteral("contested")).id, id);
    // The file name must end with the same letters as the item, so a result that settled on only
    // one side fails here.
    QCOMPARE(fileOf(m_root, QStringLiteral("50.c.h")), QStringLiteral("cur/50.c.h:2,") + expected);
}

void TestMaildirResource::badInput()
{
    QVERIFY(makeFolder(m_root));
    QVERIFY(writeFile(m_root + QStringLiteral("/cur/60.b.h:2,S"), mail(QStringLiteral("good"))));
    // Binary bytes with line breaks among them but no header field, which must be reported as a
    // problem and not taken in as a message.
    QVERIFY(
        writeFile(m_root + QStringLiteral("/cur/61.b.h:2,S"), QByteArray("\x89PNG\r\n\x1a\n binary", 16)));
    QVERIFY(writeFile(m_root + QStringLiteral("/new/62.b.h"), QByteArray()));
    QVERIFY(writeFile(m_root + QStringLiteral("/new/.hidden"), mail(QStringLiteral("dot file"))));
    // A link out of the tree is not followed.
    QTemporaryDir outside;
    QVERIFY(writeFile(outside.path() + QStringLiteral("/secret"), mail(QStringLiteral("outside"))));
    QVERIFY(
        QFile::link(outside.path() + QStringLiteral("/secret"), m_root + QStringLiteral("/cur/63.b.h:2,")));
    // By its name this would be a Maildir++ folder called Linked, so only the rule about links
    // keeps it from becoming a collection.
    QVERIFY(QFile::link(outside.path(), m_root + QStringLiteral("/.Linked")));
    // A large message.
    QByteArray big = mail(QStringLiteral("large"));
    // Adds 50 MiB of body behind a normal header. The message has to be taken in within the 30 s
    // that connectTree() waits.
    big.append(QByteArray(50 * 1024 * 1024, 'x'));
    QVERIFY(writeFile(m_root + QStringLiteral("/cur/64.b.h:2,"), big));
    QVERIFY(connectTree());
    const auto found = messages(m_store, m_name + QStringLiteral("/INBOX"));
    // Compares the whole list of subjects, so the dot file and the linked message are shown to be
    // absent along with the two bad files.
    QCOMPARE(found.keys(), (QStringList{QStringLiteral("good"), QStringLiteral("large")}));
    const QJsonObject st = status(m_id);
    const QString problems = QJsonDocument(st.value(QStringLiteral("problems")).toArray()).toJson();
    QVERIFY2(problems.contains(QStringLiteral("61.b.h:2,S no header fields")), qPrintable(problems));
    QVERIFY2(problems.contains(QStringLiteral("62.b.h empty")), qPrintable(problems));
    // The list shows them as warnings.
    const QByteArray list = m_store.dovractl({QStringLiteral("resource"), QStringLiteral("list")});
    QVERIFY2(list.contains("warning:") && list.contains("no header fields"), list.constData());
    QVERIFY(!m_store.dovractl({QStringLiteral("collections")}).contains((m_name + "/Linked").toUtf8()));
    // Every file still there, untouched.
    QCOMPARE(allFiles(m_root).size(), 5);
}

void TestMaildirResource::missingTree()
{
    QVERIFY(makeFolder(m_root));
    QVERIFY(writeFile(m_root + QStringLiteral("/cur/70.m.h:2,S"), mail(QStringLiteral("kept"))));
    QVERIFY(connectTree());
    // The tree goes away (a disk not mounted): the store keeps the messages, the list says why.
    const QString aside = m_dir->path() + QStringLiteral("/aside");
    QCOMPARE(::rename(qPrintable(m_root), qPrintable(aside)), 0);
    QVERIFY(
        QTest::qWaitFor([&] { return status(m_id).value("state").toString().startsWith("error: "); }, 20000));
    QVERIFY(status(m_id).value("state").toString().contains(QStringLiteral("does not exist")));
    QVERIFY(
        m_store.dovractl({QStringLiteral("resource"), QStringLiteral("list")}).contains("does not exist"));
    // A missing root must not be read as the deletion of every file in it. A single folder that
    // disappears is different: foldersOnDisk() expects its messages to go.
    QVERIFY(messages(m_store, m_name + QStringLiteral("/INBOX")).contains(QStringLiteral("kept")));
    // Back: in step again, the same item.
    const qint64 id = messages(m_store, m_name + QStringLiteral("/INBOX")).value(QStringLiteral("kept")).id;
    QCOMPARE(::rename(qPrintable(aside), qPrintable(m_root)), 0);
    int code = -1;
    m_store.dovractl({QStringLiteral("agent"), QStringLiteral("sync"), m_id}, &code);
    QVERIFY(waitIdle(m_id));
    QCOMPARE(messages(m_store, m_name + QStringLiteral("/INBOX")).value(QStringLiteral("kept")).id, id);

    // Adding a path that is not there is refused at once.
    QByteArray err;
    // This call leaves m_id alone, so cleanup() still removes the resource connected at the start
    // of the test.
    m_store.dovractl({QStringLiteral("resource"), QStringLiteral("add"), QStringLiteral("maildir"),
                      m_dir->path() + QStringLiteral("/nowhere")},
                     &code, &err);
    QCOMPARE(code, 1);
    QVERIFY(err.contains("does not exist"));
}

void TestMaildirResource::removeKeepsFiles()
{
    QVERIFY(makeFolder(m_root));
    QVERIFY(writeFile(m_root + QStringLiteral("/cur/80.k.h:2,S"), mail(QStringLiteral("stays on disk"))));
    QVERIFY(connectTree());
    const auto before = allFiles(m_root);
    int code = -1;
    const QByteArray out =
        m_store.dovractl({QStringLiteral("resource"), QStringLiteral("remove"), m_id}, &code);
    QCOMPARE(code, 0);
    QVERIFY(out.contains("left as they are"));
    // Emptied right after the successful removal, so a check failing further down does not make
    // cleanup() remove the resource again. The old value is kept for the comparisons below.
    const QString removed = std::exchange(m_id, QString());
    QVERIFY(!m_store.dovractl({QStringLiteral("collections")}).contains(m_name.toUtf8()));
    QCOMPARE(allFiles(m_root), before);
    QVERIFY(
        !m_store.dovractl({QStringLiteral("resource"), QStringLiteral("list")}).contains(m_name.toUtf8()));

    // Its process has ended too, so the same identifier, added again at once, is started anew.
    const QString state = DovraTestServer::agentInfo(removed).value(QStringLiteral("state")).toString();
    QVERIFY2(state != QLatin1String("running") && state != QLatin1String("waiting"), qPrintable(state));
    QVERIFY(connectTree());
    // The same tree was added under the same name, since m_name has not changed, and got its old
    // identifier back. m_id is set again, so cleanup() removes this second registration.
    QCOMPARE(m_id, removed);
}

void TestMaildirResource::syncCommand()
{
    QVERIFY(makeFolder(m_root));
    for (int i = 0; i < 3; ++i)
        QVERIFY(writeFile(m_root + QStringLiteral("/new/9%1.s.h").arg(i),
                          mail(QStringLiteral("sync %1").arg(i))));
    // What the command does next is told by a file: run, fail, or hang.
    const QString mode = m_dir->path() + QStringLiteral("/mode");
    const QString log = m_dir->path() + QStringLiteral("/runs");
    const QString script = m_dir->path() + QStringLiteral("/sync.sh");
    QVERIFY(writeFile(mode, "run"));
    // The script reads the mode file anew on each run, so a test step changes its behaviour
    // without adding the resource again. Only the default branch writes to the log, which makes
    // its lines a count of good runs. The failing branch prints two lines, to show that the last
    // one is reported.
    QVERIFY(writeFile(script, QStringLiteral("case $(cat '%1') in\n"
                                             "fail) echo trying >&2; echo 'boom: no route' >&2; exit 3;;\n"
                                             "hang) sleep 60;;\n"
                                             "*) echo run >> '%2';;\n"
                                             "esac\n")
                                  .arg(mode, log)
                                  .toUtf8()));
    // No log exists before the first good run, and a file that cannot be opened counts as zero
    // runs.
    const auto runs = [&log] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    };
    const auto sync = [this] { return status(m_id).value(QStringLiteral("sync")).toObject(); };
    // The counts below are exact, so the interval is set to 0 and the runs come only from the
    // start and from changes. The timeout of 2 s is far below the script's sleep of 60 s and
    // appears again in the expected message.
    QVERIFY(connectTree({QStringLiteral("--sync-command"), QStringLiteral("sh '%1'").arg(script),
                         QStringLiteral("--sync-interval"), QStringLiteral("0"),
                         QStringLiteral("--sync-timeout"), QStringLiteral("2")}));
    // A run at the start, and one after a change the store made to the files.
    QVERIFY(QTest::qWaitFor([&] { return runs() == 1; }, 10000));
    const auto inbox = messages(m_store, m_name + QStringLiteral("/INBOX"));
    QVERIFY(setFlags(inbox.value(QStringLiteral("sync 0")).id, QStringLiteral("S")));
    QVERIFY(QTest::qWaitFor([&] { return runs() == 2; }, 10000));
    QCOMPARE(sync().value(QStringLiteral("lastError")).toString(), QString());

    // A failing run: its status and last line are shown.
    QVERIFY(writeFile(mode, "fail"));
    QVERIFY(setFlags(inbox.value(QStringLiteral("sync 1")).id, QStringLiteral("S")));
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The line "trying", printed first by the script, must not appear here.
            return sync().value(QStringLiteral("lastError")).toString() ==
                   QLatin1String("exit status 3: boom: no route");
        },
        10000));
    QVERIFY(m_store.dovractl({QStringLiteral("resource"), QStringLiteral("list")})
                .contains("last failed: exit status 3"));

    // A hanging run is killed; meanwhile changes go on in both directions, and the next run is fine.
    QVERIFY(writeFile(mode, "hang"));
    QVERIFY(setFlags(inbox.value(QStringLiteral("sync 2")).id, QStringLiteral("F")));
    // Only once the command is known to hang does the next step show that it does not hold up the
    // exchange of changes.
    QVERIFY(QTest::qWaitFor([&] { return sync().value(QStringLiteral("running")).toBool(); }, 10000));
    // This is the file of "sync 0", which the first flag change moved from new/ to cur/ with S.
    // The rename adds R to it while the command sleeps.
    const QString current = fileOf(m_root, QStringLiteral("90.s.h"));
    QCOMPARE(current, QStringLiteral("cur/90.s.h:2,S"));
    QCOMPARE(::rename(qPrintable(m_root + '/' + current), qPrintable(m_root + "/cur/90.s.h:2,RS")), 0);
    QVERIFY(waitMessages(m_store, m_name + QStringLiteral("/INBOX"),
                         [](const auto &m) { return m.value(QStringLiteral("sync 0")).flags == "RS"; }));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return sync()
                .value(QStringLiteral("lastError"))
                .toString()
                .startsWith(QLatin1String("killed after 2 s"));
        },
        15000));
    QVERIFY(writeFile(mode, "run"));
    QVERIFY(setFlags(inbox.value(QStringLiteral("sync 2")).id, QString()));
    // The third line in the log, although more commands were started: the failed and the killed
    // run wrote none.
    QVERIFY(QTest::qWaitFor([&] { return runs() == 3; }, 10000));
    // Polled for separately, because the script writes its log line before it exits, and the error
    // can be cleared only after the resource has seen that exit.
    QVERIFY(QTest::qWaitFor([&] { return sync().value(QStringLiteral("lastError")).toString().isEmpty(); },
                            10000));
}

void TestMaildirResource::offlineWaits()
{
    QVERIFY(makeFolder(m_root));
    QVERIFY(writeFile(m_root + QStringLiteral("/cur/95.o.h:2,S"), mail(QStringLiteral("paused"))));
    QVERIFY(connectTree());
    const QString inbox = m_name + QStringLiteral("/INBOX");
    const qint64 id = messages(m_store, inbox).value(QStringLiteral("paused")).id;
    int code = -1;
    m_store.dovractl({QStringLiteral("agent"), QStringLiteral("offline"), m_id}, &code);
    QCOMPARE(code, 0);
    QVERIFY(QTest::qWaitFor(
        [&] { return status(m_id).value(QStringLiteral("state")).toString() == "offline"; }, 10000));
    // The tabs around the word match a whole column of the list, so the same word inside a name or
    // message would not do.
    QVERIFY(m_store.dovractl({QStringLiteral("resource"), QStringLiteral("list")}).contains("\toffline\t"));
    // Changes on both sides while offline touch neither the files nor the store...
    QVERIFY(setFlags(id, QStringLiteral("FS")));
    QVERIFY(writeFile(m_root + QStringLiteral("/new/96.o.h"), mail(QStringLiteral("while offline"))));
    // That nothing happens cannot be polled for, so the test allows a fixed time in which a
    // wrongly active resource would have acted.
    QTest::qWait(500);
    QCOMPARE(fileOf(m_root, QStringLiteral("95.o.h")), QStringLiteral("cur/95.o.h:2,S"));
    QVERIFY(!messages(m_store, inbox).contains(QStringLiteral("while offline")));
    // ... until it is online again.
    m_store.dovractl({QStringLiteral("agent"), QStringLiteral("online"), m_id}, &code);
    QCOMPARE(code, 0);
    QVERIFY(waitMessages(m_store, inbox,
                         [](const auto &m) { return m.contains(QStringLiteral("while offline")); }));
    // The change made in the store while offline now reaches the file, just as the new file
    // reached the store above: neither waiting change displaces the other.
    QVERIFY(QTest::qWaitFor([&] { return fileOf(m_root, QStringLiteral("95.o.h")) == "cur/95.o.h:2,FS"; },
                            10000));
    QCOMPARE(messages(m_store, inbox).value(QStringLiteral("paused")).id, id);
}

void TestMaildirResource::deliveryFails()
{
    QVERIFY(makeFolder(m_root));
    QVERIFY(connectTree());
    // tmp/ cannot take a file (as on a full disk): the message stays in the store, tried again.
    QVERIFY(QDir(m_root + QStringLiteral("/tmp")).removeRecursively());
    // A plain file where the directory should be makes creation fail for root too, which taking
    // away write permission would not.
    QVERIFY(writeFile(m_root + QStringLiteral("/tmp"), "in the way"));
    int code = -1;
    m_store.dovractl({QStringLiteral("add-mail"), QStringLiteral("--collection"),
                      m_name + QStringLiteral("/INBOX"), QStringLiteral("--subject"),
                      QStringLiteral("waiting for room"), QStringLiteral("--from"),
                      QStringLiteral("me@example.org")},
                     &code);
    QCOMPARE(code, 0);
    // Tried again and again, not given up on.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // One mention would only show a first failure; at least two are asked for to show that
            // the delivery was tried again.
            return QJsonDocument(status(m_id).value(QStringLiteral("problems")).toArray())
                       .toJson()
                       .count("not written to the Maildir") >= 2;
        },
        15000));
    // A failed try must leave no partial message in the folder, where other mail programs would
    // pick it up.
    QVERIFY(files(m_root).isEmpty());
    QVERIFY(m_store.dovractl({QStringLiteral("resource"), QStringLiteral("list")}).contains("not written"));
    // Room again: the next try delivers it, once.
    QVERIFY(QFile::remove(m_root + QStringLiteral("/tmp")));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/tmp")));
    QVERIFY(QTest::qWaitFor([&] { return files(m_root).size() == 1; }, 15000));
    QVERIFY(waitIdle(m_id));
    // The wait above ends as soon as one file is there. Counting again after idle catches a second
    // copy from a repeated try, and the next two checks catch the delivered file being taken in as
    // another message.
    QCOMPARE(files(m_root).size(), 1);
    QCOMPARE(messages(m_store, m_name + QStringLiteral("/INBOX")).size(), 1);
    QCOMPARE(status(m_id).value(QStringLiteral("messages")).toInt(), 1);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMaildirResource)
#include "tst_maildirresource.moc"
