/*
 * Runs SnoozeItemJob against a real test store and checks both the signals it emits and what the
 * store holds afterwards. A typical test adds a mail to the inbox, chooses the collection to link
 * into through the process-wide setting, may arm a fault in the server, and wraps the job in a Run
 * before starting it. Once the job has finished, the item is fetched afresh, so the assertions
 * look at stored state and not at the job's own copy. All tests share one server and its two
 * collections; init() undoes what a test did to the server's faults and the setting.
 */
#include "agent/snoozeitemjob.h"
#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "dovra/job.h"
#include "dovra/messageflags.h"
#include "letterkit/snoozeattribute.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/jobrun.h"
#include "tests/support/logcapture.h"
#include "tests/support/storetestutil.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString logCategory = QStringLiteral("org.vetra.pim.snoozeagent");

// The default time has non-zero seconds (07:08:09), so a wake-up time stored with only minute
// precision would fail the comparison in linking().
SnoozeInfo makeInfo(qint64 itemId,
                    const QDateTime &wakeUp = QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9), Qt::UTC))
{
    SnoozeInfo info;
    info.setItemId(itemId);
    info.setWakeUpDateTime(wakeUp);
    info.setSubject(QStringLiteral("Quarterly report"));
    info.setFrom(QStringLiteral("boss@example.org"));
    return info;
}

// Gives an invalid QDateTime when the item carries no snooze attribute, so comparing with an
// expected time fails cleanly instead of dereferencing null.
QDateTime storedWakeUp(const Dovra::Item &item)
{
    const auto *attribute = item.attribute<Letterkit::SnoozeAttribute>();
    return attribute ? attribute->wakeUpDateTime() : QDateTime();
}

// Returns the whole list and not just a yes or no, so a duplicate link or one into a wrong
// collection fails the comparison too.
QList<qint64> linkIds(const Dovra::Item &item)
{
    QList<qint64> ids;
    for (const Dovra::Collection &collection : item.virtualReferences()) {
        ids.append(collection.id());
    }
    return ids;
}

// Must be constructed before start(): an invalid record is reported synchronously, and a Run made
// later would miss the signal.
struct Run : ResultRun<SnoozeItemJob>
{
    explicit Run(SnoozeItemJob *job)
        : ResultRun(job, &SnoozeItemJob::snoozeDone, &SnoozeItemJob::snoozeFailed)
    {}
};
} // namespace

class TestSnoozeItemJob : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void invalidRecord_data();
    void invalidRecord();
    void missingItem();
    void storageFailure_data();
    void storageFailure();
    void linking_data();
    void linking();
    void replacesEarlierWakeUp();
    void keepsMessageContentAndFlags();
    void storeDown();
    void parentDestroyedFirst();

private:
    qint64 addMail(const QList<QByteArray> &flags = {});

    DovraTestServer m_server;
    qint64 m_inbox = -1;
    qint64 m_snoozed = -1;
};

void TestSnoozeItemJob::initTestCase()
{
    // Has to come before the first fetch, or the attribute of a fetched item cannot be read back
    // as a SnoozeAttribute.
    Letterkit::SnoozeAttribute::registerType();
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_inbox = m_server.inboxId();
    QVERIFY(m_inbox >= 0);
    // Created here because QtTest calls linking_data() only after initTestCase(), so its rows can
    // use the real identifier.
    m_snoozed = StoreTestUtil::createVirtualCollection(QStringLiteral("Snoozed"));
    QVERIFY(m_snoozed > 0);
}

void TestSnoozeItemJob::init()
{
    // storeDown() leaves the server stopped, so the test after it needs a restart. The two
    // collection identifiers are not looked up again; the tests rely on them staying valid across
    // that restart.
    if (!m_server.isRunning()) {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    }
    QVERIFY(m_server.resetFaults());
    // The setting outlives a test. Without this, an identifier set by linking() would make later
    // jobs link as well; a test that wants a link sets its own.
    SnoozeAgentUtil::setSnoozeCollectionId(-1);
}

void TestSnoozeItemJob::cleanupTestCase()
{
    m_server.stop();
}

qint64 TestSnoozeItemJob::addMail(const QList<QByteArray> &flags)
{
    return DovraTestServer::addMail(m_inbox, DovraTestServer::mail(QStringLiteral("Quarterly report")),
                                    flags);
}

void TestSnoozeItemJob::invalidRecord_data()
{
    QTest::addColumn<qint64>("itemId");
    QTest::addColumn<QDateTime>("wakeUp");
    QTest::newRow("no item") << qint64(-1) << QDateTime::currentDateTimeUtc().addDays(1);
    // Item 5 need not exist, as the job has to give up before it asks the store.
    QTest::newRow("no wake-up time") << qint64(5) << QDateTime();
}

void TestSnoozeItemJob::invalidRecord()
{
    QFETCH(qint64, itemId);
    QFETCH(QDateTime, wakeUp);
    LogCapture log(logCategory);
    auto *job = new SnoozeItemJob(makeInfo(itemId, wakeUp), this);
    Run run(job);
    job->start();
    // Reported from inside start(), before any storage job exists.
    QCOMPARE(run.failed.count(), 1);
    QCOMPARE(run.failure(), QStringLiteral("Invalid snooze info"));
    QVERIFY(job->findChildren<Dovra::Job *>().isEmpty());
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Impossible to start SnoozeItemJob")));
    QVERIFY(run.finishes());
    QCOMPARE(run.done.count(), 0);
    // Counted again after the job has finished: the failure already reported inside start() must
    // not be reported a second time.
    QCOMPARE(run.failed.count(), 1);
}

void TestSnoozeItemJob::missingItem()
{
    // A non-negative identifier passes the job's own check of the record, so this failure comes
    // from the lookup in the store.
    const qint64 missing = 42424242;
    auto *job = new SnoozeItemJob(makeInfo(missing), this);
    Run run(job);
    job->start();
    QVERIFY(run.finishes());
    QCOMPARE(run.done.count(), 0);
    QCOMPARE(run.failed.count(), 1);
    QCOMPARE(run.failure(), QStringLiteral("Item %1 not found").arg(missing));
}

void TestSnoozeItemJob::storageFailure_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("text");
    QTest::newRow("fetch") << QStringLiteral("fetch") << QStringLiteral("fetch went wrong: disk on fire");
    // The two rows stop the job at different steps: before it has the item, and after the fetch
    // when it writes the attribute. The angle brackets must arrive unescaped, since the text is
    // compared exactly.
    QTest::newRow("modify") << QStringLiteral("modify") << QStringLiteral("modify refused <quota>");
}

void TestSnoozeItemJob::storageFailure()
{
    QFETCH(QString, operation);
    QFETCH(QString, text);
    const qint64 id = addMail();
    QVERIFY(id >= 0);
    // With a real collection set, a link would be possible; left at -1, the check for no links
    // below would prove nothing.
    SnoozeAgentUtil::setSnoozeCollectionId(m_snoozed);
    QVERIFY(m_server.failNext(operation, text));
    auto *job = new SnoozeItemJob(makeInfo(id), this);
    Run run(job);
    job->start();
    QVERIFY(run.finishes());
    QCOMPARE(run.done.count(), 0);
    QCOMPARE(run.failed.count(), 1);
    QCOMPARE(run.failure(), text);
    // Nothing changed in the store, and no link was attempted after the failure.
    const Dovra::Item stored = StoreTestUtil::fetchStored(id);
    // An item that could not be fetched would also show no attribute and no links, so its identity
    // is checked first.
    QCOMPARE(stored.id(), id);
    QVERIFY(!stored.hasAttribute(Letterkit::SnoozeAttribute().type()));
    QVERIFY(linkIds(stored).isEmpty());
}

void TestSnoozeItemJob::linking_data()
{
    QTest::addColumn<qint64>("collection");
    QTest::addColumn<QString>("linkFault");
    QTest::addColumn<bool>("linked");
    // Empty: no warning at all. Otherwise one warning "Impossible to link item <id> ..." that
    // contains each of these.
    QTest::addColumn<QStringList>("warning");

    // Not even tried: a link into a collection that does not exist would have warned.
    QTest::newRow("no collection yet") << qint64(-1) << QString() << false << QStringList();
    QTest::newRow("into Snoozed") << m_snoozed << QString() << true << QStringList();
    QTest::newRow("link fails") << m_snoozed << QStringLiteral("links are off today") << false
                                << QStringList{QStringLiteral("links are off today")};
    // 0 is a real identifier (here the root, which takes no links): the link is tried and fails.
    QTest::newRow("collection 0") << qint64(0) << QString() << false
                                  << QStringList{QStringLiteral("Collection 0")};
}

// In the row "link fails", for example, the wake-up time is written and the link then refused:
// snoozeDone comes once, one warning names the item, the stored time is 2031-05-06 07:08:09 UTC
// and the list of links is empty.
void TestSnoozeItemJob::linking()
{
    QFETCH(qint64, collection);
    QFETCH(QString, linkFault);
    QFETCH(bool, linked);
    QFETCH(QStringList, warning);

    const qint64 id = addMail();
    QVERIFY(id >= 0);
    SnoozeAgentUtil::setSnoozeCollectionId(collection);
    if (!linkFault.isEmpty()) {
        QVERIFY(m_server.failNext(QStringLiteral("link"), linkFault));
    }
    LogCapture log(logCategory);
    const SnoozeInfo info = makeInfo(id);
    auto *job = new SnoozeItemJob(info, this);
    Run run(job);
    job->start();
    QVERIFY(run.finishes());
    // A failed link leaves the message snoozed: it still comes back at its time.
    QCOMPARE(run.failed.count(), 0);
    QCOMPARE(run.done.count(), 1);

    const QStringList warnings = log.messages(QtWarningMsg);
    if (warning.isEmpty()) {
        QCOMPARE(warnings, QStringList());
    } else {
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().startsWith(QStringLiteral("Impossible to link item %1 ").arg(id)),
                 qPrintable(warnings.first()));
        for (const QString &part : std::as_const(warning)) {
            QVERIFY2(warnings.first().contains(part), qPrintable(warnings.first()));
        }
    }
    const Dovra::Item stored = StoreTestUtil::fetchStored(id);
    QCOMPARE(storedWakeUp(stored), info.wakeUpDateTime());
    QCOMPARE(linkIds(stored), linked ? QList<qint64>{collection} : QList<qint64>());
    // Linked, not moved.
    QCOMPARE(stored.parentCollection().id(), m_inbox);
}

void TestSnoozeItemJob::replacesEarlierWakeUp()
{
    const qint64 id = addMail();
    QVERIFY(id >= 0);
    const QDateTime first(QDate(2030, 1, 1), QTime(8, 0), Qt::UTC);
    const QDateTime second(QDate(2030, 2, 3), QTime(9, 30, 15), Qt::UTC);
    // Written directly and not by a first job, then read back, so the test is known to start from
    // an item that is already snoozed.
    QVERIFY(StoreTestUtil::setSnoozeAttribute(id, first));
    QCOMPARE(storedWakeUp(StoreTestUtil::fetchStored(id)), first);

    auto *job = new SnoozeItemJob(makeInfo(id, second), this);
    Run run(job);
    job->start();
    QVERIFY(run.finishes());
    QCOMPARE(run.done.count(), 1);
    QCOMPARE(storedWakeUp(StoreTestUtil::fetchStored(id)), second);
}

void TestSnoozeItemJob::keepsMessageContentAndFlags()
{
    const qint64 id =
        addMail({QByteArray(Dovra::MessageFlags::Seen), QByteArray(Dovra::MessageFlags::Flagged)});
    QVERIFY(id >= 0);
    auto *job = new SnoozeItemJob(makeInfo(id), this);
    Run run(job);
    job->start();
    QVERIFY(run.finishes());
    QCOMPARE(run.done.count(), 1);
    const Dovra::Item stored = StoreTestUtil::fetchStored(id);
    QVERIFY(stored.hasFlag(Dovra::MessageFlags::Seen));
    QVERIFY(stored.hasFlag(Dovra::MessageFlags::Flagged));
    // The job never had the content; writing the item back must not have dropped it.
    QCOMPARE(stored.subject(), QStringLiteral("Quarterly report"));
}

void TestSnoozeItemJob::storeDown()
{
    QVERIFY(m_server.stop());
    // Item 7 need not exist: the job has to fail on reaching the store, before any lookup.
    auto *job = new SnoozeItemJob(makeInfo(7), this);
    Run run(job);
    job->start();
    QVERIFY(run.finishes());
    QCOMPARE(run.done.count(), 0);
    QCOMPARE(run.failed.count(), 1);
    QVERIFY2(run.failure().contains(QStringLiteral("not running")), qPrintable(run.failure()));
}

void TestSnoozeItemJob::parentDestroyedFirst()
{
    const qint64 id = addMail();
    QVERIFY(id >= 0);
    // The job's fetch is still pending when the parent goes. The check's own fetch is answered
    // after it, so the late answer has reached this process by then.
    QVERIFY(m_server.delayNext(QStringLiteral("fetch"), 300, 2));
    // The other tests parent the job to the test object, which outlives it; this one needs a
    // parent it can delete.
    auto *parent = new QObject;
    auto *job = new SnoozeItemJob(makeInfo(id), parent);
    Run run(job);
    job->start();
    // One pass of the event loop lets the job send its fetch, so the parent is deleted with a
    // request under way and not before the job has begun.
    QTest::qWait(0);
    delete parent;
    // The plain job pointer dangles from here on; only the guarded one in run may still be asked.
    QVERIFY(run.pointer.isNull());
    // The store's late answer reaches nobody.
    QVERIFY(!StoreTestUtil::fetchStored(id).hasAttribute(Letterkit::SnoozeAttribute().type()));
    // Destruction is neither success nor failure, so neither signal may have been emitted.
    QCOMPARE(run.done.count(), 0);
    QCOMPARE(run.failed.count(), 0);
}

QTEST_MAIN(TestSnoozeItemJob)
#include "tst_snoozeitemjob.moc"
