// Owner-only folders, files and lock files, whatever the umask, and the lock's exclusion.

#include "framework/vfilelock.h"
#include "framework/vprivatefiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// lstat() looks at a link itself and not at its target. The mask drops the file type and keeps the
// permission and special bits, so 0100600 becomes 0600. A failed call gives 0, which equals none
// of the expected modes.
uint modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return uint(st.st_mode) & 07777;
}

// Pads to four octal digits so that a failed comparison prints 0600 and not the decimal 384.
QString octal(uint mode)
{
    return QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
}

} // namespace

class TestVPrivateFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void madeOwnerOnly_data();
    void madeOwnerOnly();
    void existingOnesKeepTheirMode();
    void restrictToOwner_data();
    void restrictToOwner();
    void lockExcludesAndStays();
    void lockOfACrashedHolderIsFree();
    void waiterTakesTheLockFileThatHasTheName();

private:
    // One folder serves the whole run, so each test and each data row has to use names of its own
    // in it.
    QTemporaryDir m_dir;
    mode_t m_umask = 0;
};

void TestVPrivateFiles::init()
{
    QVERIFY(m_dir.isValid());
    // umask() returns the mask it replaces, which cleanup() puts back. A fixed mask keeps the
    // tests independent of the caller's, and the rows of madeOwnerOnly() set their own after this.
    m_umask = ::umask(022);
}

void TestVPrivateFiles::cleanup()
{
    ::umask(m_umask);
}

void TestVPrivateFiles::madeOwnerOnly_data()
{
    QTest::addColumn<uint>("mask");
    QTest::newRow("umask 022") << 022u;
    QTest::newRow("umask 000") << 0u;
    QTest::newRow("umask 002") << 002u;
    // Takes the owner's own bits; what we make must still be usable.
    QTest::newRow("umask 277") << 0277u;
}

// The modes must come out exact under any mask. With 0277 a plain mkdir() asking for 0700 would
// give 0500, a folder in which its owner can create nothing, and a file asking for 0600 would get
// 0400.
void TestVPrivateFiles::madeOwnerOnly()
{
    QFETCH(uint, mask);
    ::umask(mode_t(mask));
    const QString base = m_dir.filePath(QStringLiteral("made-%1").arg(mask, 3, 8, QLatin1Char('0')));
    const QString folder = base + QStringLiteral("/a/b");
    QVERIFY(VPrivateFiles::makePath(folder));
    // The folders made on the way are checked as well as the last one.
    for (const QString &dir : QStringList{base, base + QStringLiteral("/a"), folder})
        QCOMPARE(octal(modeOf(dir)), octal(0700));

    const QString file = folder + QStringLiteral("/f");
    bool created = false;
    QVERIFY(VPrivateFiles::createFile(file, &created));
    QVERIFY(created);
    QCOMPARE(octal(modeOf(file)), octal(0600));

    VFileLock lock(folder + QStringLiteral("/f.lock"));
    QVERIFY2(lock.tryLock(0), qPrintable(lock.errorString()));
    QCOMPARE(octal(modeOf(lock.fileName())), octal(0600));
}

void TestVPrivateFiles::existingOnesKeepTheirMode()
{
    const QString folder = m_dir.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(folder));
    // Set explicitly, because the mode that mkdir() gives depends on the umask.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const QString file = folder + QStringLiteral("/f");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("kept");
    f.close();
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);

    QVERIFY(VPrivateFiles::makePath(folder + QStringLiteral("/new")));
    QCOMPARE(octal(modeOf(folder)), octal(0755));
    QCOMPARE(octal(modeOf(folder + QStringLiteral("/new"))), octal(0700));
    // Starts as true so that createFile() has to write false for a file that is already there.
    bool created = true;
    QVERIFY(VPrivateFiles::createFile(file, &created));
    QVERIFY(!created);
    QCOMPARE(octal(modeOf(file)), octal(0644));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The old content is still there, so createFile() does not truncate an existing file.
    QCOMPARE(f.readAll(), QByteArray("kept"));

    // A file where a folder should be is said so, not taken for one.
    QString error;
    QVERIFY(!VPrivateFiles::makePath(file, &error));
    QVERIFY2(error.contains(file), qPrintable(error));
    QVERIFY(!VPrivateFiles::makePath(file + QStringLiteral("/below"), &error));
    QVERIFY(!error.isEmpty());
}

// In every row the result is the old mode without the bits for group and others: 0755 gives 0700
// and 0640 gives 0600. 0400 stays as it is, since owner bits are not added. An empty last column
// means that no change is to be reported.
void TestVPrivateFiles::restrictToOwner_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<uint>("before");
    QTest::addColumn<uint>("after");
    QTest::addColumn<QString>("said");

    QTest::newRow("folder 0755") << true << 0755u << 0700u << "from 0755 to 0700";
    QTest::newRow("file 0644") << false << 0644u << 0600u << "from 0644 to 0600";
    QTest::newRow("file 0666") << false << 0666u << 0600u << "from 0666 to 0600";
    QTest::newRow("file 0640") << false << 0640u << 0600u << "from 0640 to 0600";
    QTest::newRow("file 0400, owner-only already") << false << 0400u << 0400u << "";
    QTest::newRow("folder 0700, owner-only already") << true << 0700u << 0700u << "";
}

void TestVPrivateFiles::restrictToOwner()
{
    QFETCH(bool, folder);
    QFETCH(uint, before);
    QFETCH(uint, after);
    QFETCH(QString, said);
    const QString path = m_dir.filePath(QStringLiteral("restrict-%1-%2").arg(folder).arg(before, 0, 8));
    if (folder)
        QVERIFY(QDir().mkdir(path));
    else
        QVERIFY(VPrivateFiles::createFile(path));
    // createFile() has just made the file 0600, so the starting mode has to be set afterwards.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(before)), 0);

    VPrivateFiles::ModeChange change;
    QVERIFY(VPrivateFiles::restrictToOwner(path, &change));
    QCOMPARE(octal(modeOf(path)), octal(after));
    if (said.isEmpty()) {
        QVERIFY(change.path.isEmpty());
    } else {
        QCOMPARE(change.toString(), path + QLatin1Char(' ') + said);
    }

    // A path that is not there is nothing to change, and no failure.
    QVERIFY(VPrivateFiles::restrictToOwner(path + QStringLiteral("-missing"), &change));
    // In the rows that changed a mode this object was filled by the call above, so an empty path
    // also shows that it is reset.
    QVERIFY(change.path.isEmpty());
}

void TestVPrivateFiles::lockExcludesAndStays()
{
    const QString path = m_dir.filePath(QStringLiteral("excl.lock"));
    // One left by an older writer, readable by everyone.
    {
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("1234\nold\n");
    }
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);

    VFileLock first(path);
    // A file left behind with old content does not count as locked, and taking the lock narrows
    // its mode from 0644 to 0600.
    QVERIFY2(first.tryLock(0), qPrintable(first.errorString()));
    QCOMPARE(octal(modeOf(path)), octal(0600));
    VFileLock second(path);
    // Two objects in one process must exclude each other too, which a plain fcntl() record lock,
    // being owned by the process, would not do.
    QVERIFY(!second.tryLock(0));
    QVERIFY(!second.isLocked());
    QVERIFY2(second.errorString().contains(path), qPrintable(second.errorString()));
    QVERIFY(!second.tryLock(30));

    // The lock file stays for the next writer; only the lock goes.
    first.unlock();
    QVERIFY(QFile::exists(path));
    QVERIFY2(second.tryLock(0), qPrintable(second.errorString()));
    second.unlock();
    QVERIFY(QFile::exists(path));
    QCOMPARE(octal(modeOf(path)), octal(0600));
}

void TestVPrivateFiles::lockOfACrashedHolderIsFree()
{
    const QString path = m_dir.filePath(QStringLiteral("crash.lock"));
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        VFileLock lock(path);
        // Gone without unlocking, as a crash would.
        ::_exit(lock.tryLock(0) ? 0 : 1);
    }
    int status = -1;
    // The child has to be gone before the lock is tried, as the system frees it when the process
    // ends.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(QFile::exists(path));

    VFileLock lock(path);
    QVERIFY2(lock.tryLock(0), qPrintable(lock.errorString()));
}

void TestVPrivateFiles::waiterTakesTheLockFileThatHasTheName()
{
    const QString path = m_dir.filePath(QStringLiteral("handover.lock"));
    VFileLock holder(path);
    QVERIFY(holder.tryLock(0));

    // Written by the thread and read only after wait() has returned, as is the waiter object, so
    // neither needs a mutex.
    bool waiterLocked = false;
    VFileLock waiter(path);
    QThread *thread = QThread::create([&] { waiterLocked = waiter.tryLock(10000); });
    thread->start();
    // Most likely waiting on the holder's file by now; if not, it simply makes a new one. The
    // holder's file is removed under it (a cleaner, a user), then the holder ends.
    QThread::msleep(50);
    // The holder now has a lock on a file without a name. A waiter that gets that lock must notice
    // this and lock the file at the path instead, or a third process could lock a new file beside
    // it.
    QVERIFY(QFile::remove(path));
    holder.unlock();
    // Longer than the waiter's own limit of 10000, so the thread gives up by itself before this
    // does.
    QVERIFY(thread->wait(15000));
    delete thread;
    QVERIFY2(waiterLocked, qPrintable(waiter.errorString()));

    // The waiter holds the file that is there, not the one its holder removed.
    QVERIFY(QFile::exists(path));
    VFileLock third(path);
    // A new object opens the path afresh, so being refused proves that the waiter's lock is on the
    // file now found there.
    QVERIFY(!third.tryLock(0));
    waiter.unlock();
    QVERIFY(third.tryLock(0));
}

QTEST_GUILESS_MAIN(TestVPrivateFiles)
#include "tst_vprivatefiles.moc"
