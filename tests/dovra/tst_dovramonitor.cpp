// Change notices: what a Monitor reports of deletes and moves made elsewhere, and what it drops.
#include "dovra/collectioncreatejob.h"
#include "dovra/collectionfetchjob.h"
#include "dovra/dovraprotocol.h"
#include "dovra/itemcreatejob.h"
#include "dovra/itemdeletejob.h"
#include "dovra/itemmodifyjob.h"
#include "dovra/itemmovejob.h"
#include "dovra/mailheaders.h"
#include "dovra/messageflags.h"
#include "dovra/monitor.h"
#include "dovra/session.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/jobrun.h"

using namespace Dovra;

// Starts a private store and checks which signals a Monitor emits when items are deleted, moved or
// modified by another session or by a dovractl process. The store and its three collections are
// set up in initTestCase() and shared by the tests. A test builds its Monitor and spy first, then
// makes the change through a job or dovractl(), and waits with QTRY_COMPARE because the notice
// arrives through the event loop. Items are created in the default session, which most monitors
// here ignore, so a change that must be reported goes through m_other or another process.
class TestDovraMonitor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void removedByAnotherSession();
    void ownSessionAndOtherTypesAreDropped();
    void movedByAnotherProcess();
    void removedByAnotherProcess();
    void changed();

private:
    Item create(const Collection &collection, const QString &mimeType = QLatin1String(MailMimeType));
    static int dovractl(const QStringList &args);

    DovraTestServer m_store;
    Collection m_inbox;
    Collection m_archive;
    Collection m_notes;
    Session m_other{QByteArrayLiteral("another-session")};
};

void TestDovraMonitor::initTestCase()
{
    // Registered before a spy exists, so that signal arguments of these types can be kept as
    // QVariant and read back with value().
    qRegisterMetaType<Item::List>();
    qRegisterMetaType<Collection>();
    QVERIFY(m_store.start());
    Collection::List found;
    runJob(new CollectionFetchJob(Collection::root()),
           [&found](CollectionFetchJob *j) { found = j->collections(); });
    // A new store has one collection below the root. The check also guards first(), since QCOMPARE
    // leaves the function when it fails.
    QCOMPARE(found.size(), 1);
    m_inbox = found.first();
    // The pointer selects both the member to fill and its name. The name "Archive" matters later:
    // movedByAnotherProcess() gives it to dovractl as the target.
    for (Collection *target : {&m_archive, &m_notes}) {
        Collection c;
        c.setName(target == &m_archive ? QStringLiteral("Archive") : QStringLiteral("Notes"));
        c.setParentCollection(Collection::root());
        runJob(new CollectionCreateJob(c), [target](CollectionCreateJob *j) { *target = j->collection(); });
        QVERIFY(target->isValid());
    }
}

void TestDovraMonitor::cleanupTestCase()
{
    QVERIFY(m_store.stop());
}

// Stores one item through the default session and returns it as the job reports it, with its id.
// The payload is the same composed mail whatever the type, so a note differs from a mail in its
// MIME type alone.
Item TestDovraMonitor::create(const Collection &collection, const QString &mimeType)
{
    Item item;
    item.setMimeType(mimeType);
    item.setPayloadData(MailHeaders::compose(QStringLiteral("s"), QStringLiteral("f@example.org")));
    Item created;
    runJob(new ItemCreateJob(item, collection), [&created](ItemCreateJob *j) { created = j->item(); });
    return created;
}

// Returns the tool's exit code, or -1 if it did not start, crashed or ran longer than 15 seconds,
// so comparing with 0 catches all of these.
int TestDovraMonitor::dovractl(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(DovraTestServer::dovractlPath(), args);
    if (!p.waitForFinished(15000)) {
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void TestDovraMonitor::removedByAnotherSession()
{
    Monitor monitor;
    monitor.setMimeTypeMonitored(QLatin1String(MailMimeType));
    monitor.ignoreSession(Session::defaultSession());
    QSignalSpy removed(&monitor, &Monitor::itemsRemoved);
    const Item item = create(m_inbox);
    auto *job = new ItemDeleteJob(item);
    // Without this the delete would run in the ignored default session and the wait below would
    // time out.
    job->setSession(&m_other);
    QCOMPARE(runJob(job).error, 0);
    QTRY_COMPARE(removed.size(), 1);
    const auto items = removed.first().first().value<Item::List>();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().id(), item.id());
    // The item is gone from the store by now, so its type and parent have to come with the notice.
    QCOMPARE(items.first().mimeType(), QLatin1String(MailMimeType));
    QCOMPARE(items.first().parentCollection().id(), m_inbox.id());
}

void TestDovraMonitor::ownSessionAndOtherTypesAreDropped()
{
    Monitor monitor;
    monitor.setMimeTypeMonitored(QLatin1String(MailMimeType));
    monitor.ignoreSession(Session::defaultSession());
    QSignalSpy removed(&monitor, &Monitor::itemsRemoved);
    QSignalSpy moved(&monitor, &Monitor::itemsMoved);

    // Dropped: our own delete and move, and another session's delete of a note.
    const Item own = create(m_inbox);
    const Item ownMoved = create(m_inbox);
    const Item note = create(m_notes, QStringLiteral("text/x-note"));
    QCOMPARE(runJob(new ItemDeleteJob(own)).error, 0);
    QCOMPARE(runJob(new ItemMoveJob(ownMoved, m_archive)).error, 0);
    auto *noteJob = new ItemDeleteJob(note);
    noteJob->setSession(&m_other);
    QCOMPARE(runJob(noteJob).error, 0);

    // Reported: a later delete by the other session. Notices arrive in order, so once this one is
    // in, the dropped ones would have been seen before it.
    const Item theirs = create(m_inbox);
    auto *job = new ItemDeleteJob(theirs);
    job->setSession(&m_other);
    QCOMPARE(runJob(job).error, 0);
    // A leaked notice would come before this one: the count would pass 1, or first() would hold
    // own or note instead of theirs.
    QTRY_COMPARE(removed.size(), 1);
    QCOMPARE(removed.first().first().value<Item::List>().first().id(), theirs.id());
    QCOMPARE(moved.size(), 0);

    // Without the session ignored and with no type filter, the same kinds of change are reported.
    Monitor all;
    QSignalSpy allRemoved(&all, &Monitor::itemsRemoved);
    const Item mine = create(m_inbox);
    QCOMPARE(runJob(new ItemDeleteJob(mine)).error, 0);
    QTRY_COMPARE(allRemoved.size(), 1);
}

void TestDovraMonitor::movedByAnotherProcess()
{
    Monitor monitor;
    monitor.setMimeTypeMonitored(QLatin1String(MailMimeType));
    monitor.ignoreSession(Session::defaultSession());
    QSignalSpy moved(&monitor, &Monitor::itemsMoved);
    const Item item = create(m_inbox);
    // The tool runs in its own process with its own session, so ignoring the default session here
    // does not hide its move.
    QCOMPARE(dovractl({QStringLiteral("move"), QString::number(item.id()), QStringLiteral("Archive")}), 0);
    QTRY_COMPARE(moved.size(), 1);
    const QList<QVariant> args = moved.first();
    QCOMPARE(args.at(0).value<Item::List>().first().id(), item.id());
    QCOMPARE(args.at(1).value<Collection>().id(), m_inbox.id());
    QCOMPARE(args.at(2).value<Collection>().id(), m_archive.id());
}

void TestDovraMonitor::removedByAnotherProcess()
{
    Monitor monitor;
    monitor.setMimeTypeMonitored(QLatin1String(MailMimeType));
    monitor.ignoreSession(Session::defaultSession());
    QSignalSpy removed(&monitor, &Monitor::itemsRemoved);
    const Item item = create(m_archive);
    QCOMPARE(dovractl({QStringLiteral("delete"), QString::number(item.id())}), 0);
    QTRY_COMPARE(removed.size(), 1);
    QCOMPARE(removed.first().first().value<Item::List>().first().id(), item.id());
}

void TestDovraMonitor::changed()
{
    Monitor monitor;
    // Nothing is filtered here, but the spy listens to changes alone, so creating the item is not
    // counted.
    QSignalSpy changedSpy(&monitor, &Monitor::itemChanged);
    Item item = create(m_inbox);
    // This alters the local copy; the store learns of it through the ItemModifyJob.
    item.setFlag(MessageFlags::Seen);
    auto *job = new ItemModifyJob(item);
    job->setSession(&m_other);
    QCOMPARE(runJob(job).error, 0);
    QTRY_COMPARE(changedSpy.size(), 1);
    const Item reported = changedSpy.first().first().value<Item>();
    QCOMPARE(reported.id(), item.id());
    QVERIFY(reported.hasFlag(MessageFlags::Seen));
}

QTEST_GUILESS_MAIN(TestDovraMonitor)
#include "tst_dovramonitor.moc"
