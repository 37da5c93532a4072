// The schedule against a real store: what is stored, when the timer is armed and which jobs start.
// The clock is the test's own, so no test waits for a wake-up time to come.

#include "agent/clockwatcher.h"
#include "agent/snoozeitemjob.h"
#include "agent/snoozemanager.h"
#include "agent/snoozewakeupjob.h"
#include "agent/storejobqueue.h"
#include "common/backoff.h"
#include "common/snoozeagentsettings.h"
#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "dovra/collection.h"
#include "dovra/collectioncreatejob.h"
#include "dovra/collectionfetchjob.h"
#include "dovra/item.h"
#include "dovra/itemdeletejob.h"
#include "dovra/itemfetchjob.h"
#include "dovra/messageflags.h"
#include "dovra/resourcebase.h"
#include "framework/vconfig.h"
#include "framework/vconfiggroup.h"
#include "framework/vfilelock.h"
#include "letterkit/snoozeattribute.h"
#include "tests/support/agenttestutil.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/jobrun.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingnotificationserver.h"
#include "tests/support/scopedfilesizelimit.h"
#include "tests/support/storetestutil.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using AgentTestUtil::recordGroupsOnDisk;

namespace {

const QString LogCategory = QStringLiteral("org.vetra.pim.snoozeagent");

// Lists one virtual collection, as the agent does, so that snooze jobs have somewhere to link.
class FolderResource : public Dovra::ResourceBase
{
    Q_OBJECT
public:
    using Dovra::ResourceBase::ResourceBase;

protected:
    void retrieveCollectionTree() override
    {
        Dovra::Collection c;
        c.setName(QStringLiteral("snoozed"));
        c.setRemoteId(QStringLiteral("snoozed"));
        c.setParentCollection(Dovra::Collection::root());
        c.setContentMimeTypes({QString::fromLatin1(Dovra::MailMimeType)});
        c.setRights(Dovra::Collection::CanLinkItem | Dovra::Collection::CanUnlinkItem);
        c.setVirtual(true);
        collectionsRetrieved({c});
    }
    void retrieveCollectionItems(const Dovra::Collection &) override { itemsRetrievedIncremental({}, {}); }
};

// The records in the file, by group number.
QMap<int, SnoozeInfo> storedRecords()
{
    VSharedConfig::Ptr config = SnoozeAgentUtil::config();
    config->reparseConfiguration();
    QMap<int, SnoozeInfo> out;
    for (const SnoozeInfo &info : SnoozeAgentUtil::readSnoozeInfos(config)) {
        out.insert(info.identifier(), info);
    }
    return out;
}

int recordCounter()
{
    return SnoozeAgentUtil::config()->group(QStringLiteral("General")).readEntry(QStringLiteral("Number"), 0);
}

} // namespace

class TestSnoozeManager : public QObject
{
    Q_OBJECT

private:
    QDateTime m_now;
    DovraTestServer m_server;
    RecordingNotificationServer m_notifications;
    qint64 m_inbox = -1;
    std::unique_ptr<FolderResource> m_folder;

    qint64 newMail(const QString &subject)
    {
        return DovraTestServer::addMail(m_inbox, DovraTestServer::mail(subject));
    }

    // A record written straight into the file, as a previous run of the agent left it.
    void storeRecord(qint64 itemId, const QDateTime &wakeUp, const QString &subject = QStringLiteral("s"))
    {
        SnoozeInfo info;
        info.setItemId(itemId);
        info.setWakeUpDateTime(wakeUp);
        info.setSubject(subject);
        info.setFrom(QStringLiteral("a@example.org"));
        SnoozeAgentUtil::writeSnoozeInfo(SnoozeAgentUtil::config(), &info);
    }

    // A stored message whose wake-up runs (its fetch held back by the store) while a second snooze
    // of it waits: both records are in the file. The item, or -1 when that state was not reached.
    qint64 wakeWithSnoozeWaiting(SnoozeManager &manager, const QString &subject)
    {
        const qint64 item = newMail(subject);
        storeRecord(item, m_now.addSecs(3600));
        manager.load(false);
        if (item < 0 || !m_server.delayNext(QStringLiteral("fetch"), 300))
            return -1;
        manager.wakeUpNow(item);
        if (!wakeUpStarts(manager))
            return -1;
        manager.snoozeItem(newInfo(item, m_now.addSecs(7200)));
        return storedRecords().size() == 2 ? item : -1;
    }

    SnoozeInfo *newInfo(qint64 itemId, const QDateTime &wakeUp)
    {
        auto *info = new SnoozeInfo;
        info->setItemId(itemId);
        info->setWakeUpDateTime(wakeUp);
        info->setSubject(QStringLiteral("subject %1").arg(itemId));
        info->setFrom(QStringLiteral("from@example.org"));
        return info;
    }

    // A virtual folder for the snooze jobs to link into, made known through the settings.
    qint64 setUpFolder()
    {
        if (!m_folder) {
            m_folder = std::make_unique<FolderResource>(QStringLiteral("snoozefolder"));
            QSignalSpy synced(m_folder.get(), &Dovra::ResourceBase::collectionTreeSynchronized);
            m_folder->synchronizeCollectionTree();
            if (!synced.wait(10000))
                return -1;
        }
        const qint64 collection = StoreTestUtil::collectionOf(QStringLiteral("snoozefolder"));
        SnoozeAgentUtil::setSnoozeCollectionId(collection);
        return collection;
    }

    static int runningWakeUps(const SnoozeManager &manager)
    {
        return int(manager.findChildren<SnoozeWakeUpJob *>().size());
    }

    // A wake-up asked for starts once the file says the message comes back.
    static bool wakeUpStarts(const SnoozeManager &manager)
    {
        return QTest::qWaitFor([&] { return runningWakeUps(manager) == 1; }, 5000);
    }

    // Dismisses every notification as it arrives until no wake-up job is left: a job lives until
    // its notification is closed, and a notification left open is never freed.
    bool dismissNotifications(const SnoozeManager &manager)
    {
        QSet<uint> closed;
        const bool done = QTest::qWaitFor(
            [&] {
                const auto shown = m_notifications.notifications();
                for (const auto &n : shown) {
                    if (!closed.contains(n.id)) {
                        closed.insert(n.id);
                        m_notifications.closeNotification(n.id, RecordingNotificationServer::Dismissed);
                    }
                }
                return runningWakeUps(manager) == 0;
            },
            10000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return done;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(AgentTestUtil::startStore(m_server, m_notifications, &m_inbox, &error), qPrintable(error));
        SnoozeManager::setClock([this] { return m_now; });
        // As the agent does at start, so that fetched snooze attributes can be read.
        Letterkit::SnoozeAttribute::registerType();
    }

    void cleanupTestCase() { SnoozeManager::setClock({}); }

    void init()
    {
        m_now = QDateTime(QDate(2030, 1, 1), QTime(8, 0), Qt::UTC);
        VSharedConfig::Ptr config = SnoozeAgentUtil::config();
        const QStringList groups = config->groupList();
        for (const QString &name : groups)
            config->deleteGroup(name);
        config->sync();
        config->reparseConfiguration();
        SnoozeAgentUtil::setSnoozeCollectionId(-1);
        m_notifications.clear();
        m_server.resetFaults();
    }

    void timerIsPreciseAndBounded_data()
    {
        QTest::addColumn<qint64>("offsetSecs");
        QTest::addColumn<int>("interval");
        QTest::newRow("an hour late") << qint64(-3600) << 0;
        QTest::newRow("due now") << qint64(0) << 0;
        QTest::newRow("in 90 s") << qint64(90) << 90000;
        QTest::newRow("just under ten minutes") << qint64(599) << 599000;
        QTest::newRow("just over ten minutes") << qint64(601) << 600000;
        QTest::newRow("in three hours") << qint64(3 * 3600) << 600000;
        QTest::newRow("in 300 years") << qint64(300) * 365 * 86400 << 600000;
    }

    void timerIsPreciseAndBounded()
    {
        QFETCH(qint64, offsetSecs);
        QFETCH(int, interval);
        storeRecord(4242, m_now.addSecs(offsetSecs));
        SnoozeManager manager;
        QVERIFY(!manager.timer()->isActive());
        manager.load(false);
        QVERIFY(manager.timer()->isActive());
        QCOMPARE(manager.timer()->interval(), interval);
        QCOMPARE(manager.timer()->timerType(), Qt::PreciseTimer);
        QVERIFY(manager.timer()->isSingleShot());
    }

    void farWakeUpIsRecheckedEveryTenMinutes()
    {
        const qint64 item = newMail(QStringLiteral("later"));
        storeRecord(item, m_now.addSecs(3 * 3600));
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        manager.load(false);
        QCOMPARE(manager.timer()->interval(), 600000);

        m_now = m_now.addSecs(600);
        QVERIFY(QMetaObject::invokeMethod(const_cast<QTimer *>(manager.timer()), "timeout"));
        QCOMPARE(runningWakeUps(manager), 0);
        QVERIFY(manager.contains(item));
        QVERIFY(manager.timer()->isActive());
        QCOMPARE(manager.timer()->interval(), 600000);

        m_now = m_now.addSecs(2 * 3600 + 45 * 60);
        QVERIFY(QMetaObject::invokeMethod(const_cast<QTimer *>(manager.timer()), "timeout"));
        QCOMPARE(runningWakeUps(manager), 0);
        QCOMPARE(manager.timer()->interval(), 300000);
        QCOMPARE(changed.count(), 0);
    }

    void clockChangeRearmsAtOnce()
    {
        storeRecord(4243, m_now.addSecs(3 * 3600));
        SnoozeManager manager;
        QVERIFY2(manager.clockWatcher()->watchesClockChanges(),
                 "the kernel's clock-change notice is not armed");
        manager.load(false);
        QCOMPARE(manager.timer()->interval(), 600000);

        // The clock was set forward, or the machine slept through most of the wait.
        m_now = m_now.addSecs(2 * 3600 + 59 * 60);
        Q_EMIT manager.clockWatcher()->clockChanged();
        QVERIFY(manager.timer()->isActive());
        QCOMPARE(manager.timer()->interval(), 60000);

        m_now = m_now.addSecs(30);
        Q_EMIT manager.clockWatcher()->clockChanged();
        QCOMPARE(manager.timer()->interval(), 30000);

        // The login manager's sleep notice: going to sleep changes nothing, waking up re-arms.
        QSignalSpy changed(manager.clockWatcher(), &ClockWatcher::clockChanged);
        m_now = m_now.addSecs(3600);
        QVERIFY(QMetaObject::invokeMethod(manager.clockWatcher(), "slotPrepareForSleep", Q_ARG(bool, true)));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(manager.timer()->interval(), 30000);
        QVERIFY(QMetaObject::invokeMethod(manager.clockWatcher(), "slotPrepareForSleep", Q_ARG(bool, false)));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(manager.timer()->interval(), 0);
    }

    void dueRecordWakesOnNextPass()
    {
        const qint64 item = newMail(QStringLiteral("overdue"));
        storeRecord(item, m_now.addSecs(-3600), QStringLiteral("overdue"));
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        manager.load(false);
        QCOMPARE(manager.timer()->interval(), 0);
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(!manager.contains(item));
        QTRY_VERIFY(storedRecords().isEmpty());
        QVERIFY(!manager.timer()->isActive());
        QTRY_COMPARE(m_notifications.count(), 1);
        QCOMPARE(m_notifications.last().summary, QStringLiteral("Snoozed message is back"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(dismissNotifications(manager));
    }

    // Messages due together, each in the store as a snooze leaves it: marked and linked.
    QList<qint64> dueTogether(qint64 folder, int count)
    {
        QList<qint64> items;
        for (int i = 0; i < count; ++i) {
            const qint64 item = newMail(QStringLiteral("together %1").arg(i));
            if (item < 0 || !StoreTestUtil::link(folder, item) ||
                !StoreTestUtil::setSnoozeAttribute(item, m_now.addSecs(-60)))
                return {};
            storeRecord(item, m_now.addSecs(-60), QStringLiteral("together %1").arg(i));
            items.append(item);
        }
        return items;
    }

    // The wake-ups of messages due together share their store requests: one failure of the
    // request that carries their modifies fails each of them, and each is tried again on its own.
    // Until then every message has gone through its steps in order up to the failed one: out of
    // the folder, still marked, not announced.
    void wakeUpsDueTogetherRetryEachAfterAFailedRequest()
    {
        const qint64 folder = setUpFolder();
        QVERIFY(folder >= 0);
        const QList<qint64> items = dueTogether(folder, 3);
        QCOMPARE(items.size(), 3);
        LogCapture log(LogCategory);
        QVERIFY(m_server.failNext(QStringLiteral("modify"), QStringLiteral("modify refused once")));
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        manager.load(false);
        for (const qint64 item : items) {
            QTRY_VERIFY(
                log.contains(QtWarningMsg,
                             QStringLiteral("Wake up failed for item %1 \"modify refused once\"").arg(item)));
        }
        for (const qint64 item : items) {
            QVERIFY(!StoreTestUtil::isLinkedInto(item, folder));
            QCOMPARE(StoreTestUtil::snoozedUntil(item), m_now.addSecs(-60));
        }
        QVERIFY(m_notifications.notifications().isEmpty());
        QCOMPARE(storedRecords().size(), 3);
        QCOMPARE(changed.count(), 0);

        QTRY_COMPARE(m_notifications.notifications().size(), 3);
        QTRY_COMPARE(changed.count(), 3);
        QStringList bodies;
        for (const auto &n : m_notifications.notifications())
            bodies.append(n.body.section(QLatin1Char('\n'), 0, 0));
        bodies.sort();
        QCOMPARE(bodies, QStringList({QStringLiteral("together 0"), QStringLiteral("together 1"),
                                      QStringLiteral("together 2")}));
        for (const qint64 item : items)
            QVERIFY(!StoreTestUtil::snoozedUntil(item).isValid());
        QTRY_VERIFY(storedRecords().isEmpty());
        QVERIFY(dismissNotifications(manager));
        // Once each.
        QTest::qWait(200);
        QCOMPARE(m_notifications.notifications().size(), 3);
        QCOMPARE(changed.count(), 3);
    }

    // A message the store lost, due with others: its record goes, the others come back.
    void missingMessageDueWithOthers()
    {
        const qint64 folder = setUpFolder();
        QVERIFY(folder >= 0);
        const QList<qint64> items = dueTogether(folder, 3);
        QCOMPARE(items.size(), 3);
        QVERIFY(jobSucceeds(new Dovra::ItemDeleteJob(Dovra::Item(items.at(1)))));
        LogCapture log(LogCategory);
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        manager.load(false);
        QTRY_COMPARE(changed.count(), 3);
        QTRY_COMPARE(m_notifications.notifications().size(), 2);
        QStringList bodies;
        for (const auto &n : m_notifications.notifications())
            bodies.append(n.body.section(QLatin1Char('\n'), 0, 0));
        bodies.sort();
        QCOMPARE(bodies, QStringList({QStringLiteral("together 0"), QStringLiteral("together 2")}));
        QVERIFY(log.contains(
            QtWarningMsg,
            QStringLiteral("Wake up failed for item %1 \"Item %1 not found\"").arg(items.at(1))));
        QTRY_VERIFY(storedRecords().isEmpty());
        QVERIFY(!manager.contains(items.at(1)));
        for (const qint64 item : {items.at(0), items.at(2)}) {
            QVERIFY(!StoreTestUtil::snoozedUntil(item).isValid());
            QVERIFY(!StoreTestUtil::isLinkedInto(item, folder));
        }
        QVERIFY(dismissNotifications(manager));
    }

    void sameInstantWakesBothInOnePass()
    {
        const qint64 first = newMail(QStringLiteral("one"));
        const qint64 second = newMail(QStringLiteral("two"));
        const qint64 later = newMail(QStringLiteral("later"));
        storeRecord(first, m_now.addSecs(-60));
        storeRecord(second, m_now.addSecs(-60));
        storeRecord(later, m_now.addSecs(120));
        QVERIFY(m_server.delayNext(QStringLiteral("fetch"), 300, 2));
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        manager.load(false);

        int jobsAfterPass = -1;
        int intervalAfterPass = -1;
        // Runs after the manager's own handler of the same timeout.
        connect(manager.timer(), &QTimer::timeout, this, [&] {
            jobsAfterPass = runningWakeUps(manager);
            intervalAfterPass = manager.timer()->isActive() ? manager.timer()->interval() : -1;
        });
        QTRY_VERIFY(jobsAfterPass != -1);
        QCOMPARE(jobsAfterPass, 2);
        // Armed for the record without a running job.
        QCOMPARE(intervalAfterPass, 120000);
        QTRY_COMPARE(changed.count(), 2);
        QVERIFY(manager.contains(later));
        QCOMPARE(storedRecords().size(), 1);
        QVERIFY(dismissNotifications(manager));
    }

    void timerStaysStoppedWhileEveryRecordWakes()
    {
        const qint64 item = newMail(QStringLiteral("waking"));
        storeRecord(item, m_now.addSecs(-1));
        QVERIFY(m_server.delayNext(QStringLiteral("fetch"), 300));
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        manager.load(false);
        QTRY_COMPARE(runningWakeUps(manager), 1);
        QVERIFY(!manager.timer()->isActive());
        QVERIFY(manager.contains(item));
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(!manager.timer()->isActive());
        QVERIFY(dismissNotifications(manager));
    }

    void snoozeAgainReusesTheGroup()
    {
        const qint64 item = newMail(QStringLiteral("twice"));
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        manager.snoozeItem(newInfo(item, m_now.addSecs(3600)));
        QCOMPARE(recordCounter(), 1);
        QCOMPARE(storedRecords().keys(), QList<int>{0});
        QCOMPARE(manager.timer()->interval(), 600000);

        manager.snoozeItem(newInfo(item, m_now.addSecs(120)));
        QCOMPARE(recordCounter(), 1);
        const QMap<int, SnoozeInfo> stored = storedRecords();
        QCOMPARE(stored.keys(), QList<int>{0});
        QCOMPARE(stored.value(0).wakeUpDateTime(), m_now.addSecs(120));
        QCOMPARE(manager.timer()->interval(), 120000);
        // One record in memory.
        QCOMPARE(manager.printDebugInfo().count(QStringLiteral("From :")), 1);
        QTRY_COMPARE(StoreTestUtil::snoozedUntil(item), m_now.addSecs(120));
        QCOMPARE(changed.count(), 0);
    }

    // Snoozes arriving in any order, and one moved to another time, keep the schedule in wake-up
    // order: the dump lists the records earliest first and the timer aims at the earliest.
    void snoozesKeepTheScheduleInOrder()
    {
        QList<qint64> items;
        for (int i = 0; i < 5; ++i)
            items.append(newMail(QStringLiteral("order %1").arg(i)));
        SnoozeManager manager;
        auto order = [&manager] {
            QList<qint64> ids;
            static const QRegularExpression line(QStringLiteral("^itemId :(\\d+)$"),
                                                 QRegularExpression::MultilineOption);
            auto it = line.globalMatch(manager.printDebugInfo());
            while (it.hasNext())
                ids.append(it.next().captured(1).toLongLong());
            return ids;
        };
        manager.snoozeItem(newInfo(items[0], m_now.addSecs(300)));
        manager.snoozeItem(newInfo(items[1], m_now.addSecs(100)));
        manager.snoozeItem(newInfo(items[2], m_now.addSecs(200)));
        manager.snoozeItem(newInfo(items[3], m_now.addSecs(400)));
        // The same instant as another record: either order is right, but both stay in place.
        manager.snoozeItem(newInfo(items[4], m_now.addSecs(200)));
        QList<qint64> ids = order();
        QCOMPARE(ids.size(), 5);
        QCOMPARE(ids.mid(0, 1), QList<qint64>{items[1]});
        QCOMPARE((QSet<qint64>{ids[1], ids[2]}), (QSet<qint64>{items[2], items[4]}));
        QCOMPARE(ids.mid(3), (QList<qint64>{items[0], items[3]}));
        QCOMPARE(manager.timer()->interval(), 100000);

        // Moved from last to first, then from first to the middle.
        manager.snoozeItem(newInfo(items[3], m_now.addSecs(50)));
        QCOMPARE(order().first(), items[3]);
        QCOMPARE(manager.timer()->interval(), 50000);
        manager.snoozeItem(newInfo(items[3], m_now.addSecs(250)));
        ids = order();
        QCOMPARE(ids.size(), 5);
        QCOMPARE(ids.first(), items[1]);
        QCOMPARE(ids.mid(3), (QList<qint64>{items[3], items[0]}));
        QCOMPARE(manager.timer()->interval(), 100000);
        QTRY_COMPARE(StoreTestUtil::snoozedUntil(items[3]), m_now.addSecs(250));
    }

    void invalidSnoozeIsDropped_data()
    {
        QTest::addColumn<qint64>("itemId");
        QTest::addColumn<QDateTime>("wakeUp");
        QTest::newRow("no item") << qint64(-1) << QDateTime(QDate(2030, 1, 1), QTime(9, 0), Qt::UTC);
        QTest::newRow("no time") << qint64(77) << QDateTime();
    }

    void invalidSnoozeIsDropped()
    {
        QFETCH(qint64, itemId);
        QFETCH(QDateTime, wakeUp);
        storeRecord(4244, m_now.addSecs(90));
        SnoozeManager manager;
        manager.load(false);
        const QString before = manager.printDebugInfo();
        const int counter = recordCounter();
        auto *info = new SnoozeInfo;
        info->setItemId(itemId);
        info->setWakeUpDateTime(wakeUp);
        manager.snoozeItem(info);
        manager.snoozeItem(nullptr);
        QCOMPARE(manager.printDebugInfo(), before);
        QCOMPARE(recordCounter(), counter);
        QCOMPARE(storedRecords().size(), 1);
        QVERIFY(manager.timer()->isActive());
        QCOMPARE(manager.timer()->interval(), 90000);
        QVERIFY(manager.findChildren<SnoozeItemJob *>().isEmpty());
        QCOMPARE(runningWakeUps(manager), 0);
    }

    // The store refusing for now is no reason to lose a snooze the caller was told about: the
    // record stays and the job runs again.
    void failedSnoozeIsRetried()
    {
        const qint64 collection = setUpFolder();
        const qint64 item = newMail(QStringLiteral("unlucky"));
        LogCapture log(LogCategory);
        QVERIFY(m_server.failNext(QStringLiteral("fetch"), QStringLiteral("disk on fire")));
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        manager.snoozeItem(newInfo(item, m_now.addSecs(3600)));
        QTRY_VERIFY(log.contains(QtWarningMsg,
                                 QStringLiteral("Snooze failed for item %1 \"disk on fire\"").arg(item)));
        QVERIFY(manager.contains(item));
        QCOMPARE(storedRecords().size(), 1);
        QTRY_COMPARE(StoreTestUtil::snoozedUntil(item), m_now.addSecs(3600));
        QTRY_VERIFY(StoreTestUtil::isLinkedInto(item, collection));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(manager.timer()->interval(), 600000);
    }

    // A store that keeps refusing is reported once, not at every try: the snooze that it refuses
    // for good stays in the schedule, and the wake-up it then refuses is reported once too.
    void permanentRefusalsAreToldOnceEach()
    {
        const qint64 item = newMail(QStringLiteral("refused"));
        StoreJobQueue::setRetryDelays(5, 10);
        const auto restoreDelays =
            qScopeGuard([] { StoreJobQueue::setRetryDelays(Backoff::FirstDelay, Backoff::LongestDelay); });
        LogCapture log(LogCategory);
        const int tries = SnoozeManager::MaximumRefusals;
        QVERIFY(m_server.failNext(QStringLiteral("fetch"), QStringLiteral("no room"), tries));
        SnoozeManager manager;
        QSignalSpy snoozeRefused(&manager, &SnoozeManager::snoozeRefused);
        QSignalSpy wakeUpRefused(&manager, &SnoozeManager::wakeUpRefused);
        QVERIFY(manager.snoozeItem(newInfo(item, m_now.addSecs(3600))));
        QTRY_COMPARE(snoozeRefused.count(), 1);
        QCOMPARE(snoozeRefused.first().at(1).toString(), QStringLiteral("no room"));
        QVERIFY(manager.contains(item));
        QCOMPARE(storedRecords().size(), 1);

        QVERIFY(m_server.failNext(QStringLiteral("fetch"), QStringLiteral("still no room"), tries + 2));
        manager.wakeUpNow(item);
        QTRY_COMPARE(wakeUpRefused.count(), 1);
        QCOMPARE(wakeUpRefused.first().at(1).toString(), QStringLiteral("still no room"));
        // The refusals end, and the message comes back after all.
        QVERIFY(dismissNotifications(manager));
        QTRY_VERIFY(!manager.contains(item));
        QCOMPARE(snoozeRefused.count(), 1);
        QCOMPARE(wakeUpRefused.count(), 1);
        QTRY_VERIFY(storedRecords().isEmpty());
    }

    // Requests that come while the file is being written wait for the next write together; each
    // is answered once its record is on disk, and the store hears of a message only then.
    void snoozesDuringAWriteAreWrittenTogether()
    {
        const qint64 collection = setUpFolder();
        QList<qint64> items;
        for (int i = 0; i < 3; ++i)
            items << newMail(QStringLiteral("together %1").arg(i));
        SnoozeManager manager;
        // The folder's identifier is still being written in the background.
        SnoozeAgentUtil::config()->waitForWrites();
        // Another writer holds the file, as a slow disk would.
        VFileLock other(SnoozeAgentUtil::config()->filePath() + QStringLiteral(".lock"));
        QVERIFY(other.tryLock(0));
        QList<bool> answers;
        for (qint64 item : std::as_const(items))
            manager.snoozeItem(newInfo(item, m_now.addSecs(3600)),
                               [&answers](bool stored) { answers << stored; });
        for (qint64 item : std::as_const(items))
            QVERIFY(manager.contains(item));
        QTest::qWait(200);
        QVERIFY(answers.isEmpty());
        QCOMPARE(manager.jobsInFlight(), 0);
        QVERIFY(recordGroupsOnDisk().isEmpty());

        other.unlock();
        QTRY_COMPARE(answers, (QList<bool>{true, true, true}));
        QCOMPARE(recordGroupsOnDisk().size(), 3);
        for (qint64 item : std::as_const(items)) {
            QTRY_COMPARE(StoreTestUtil::snoozedUntil(item), m_now.addSecs(3600));
            QTRY_VERIFY(StoreTestUtil::isLinkedInto(item, collection));
        }
    }

    // A snooze that cannot be written is taken back: its caller hears so, the schedule and the file
    // are as they were, and the store never hears of it.
    void unwritableSnoozeIsTakenBack()
    {
        setUpFolder();
        const qint64 item = newMail(QStringLiteral("no room"));
        SnoozeManager manager;
        QVERIFY(manager.snoozeItem(newInfo(item, m_now.addSecs(7200))));
        QTRY_COMPARE(StoreTestUtil::snoozedUntil(item), m_now.addSecs(7200));
        const QStringList before = recordGroupsOnDisk();
        QCOMPARE(before.size(), 1);
        const qint64 fresh = newMail(QStringLiteral("no room either"));

        // The disk is full for this process (and so for its writer thread).
        ScopedFileSizeLimit full(1);
        QVERIFY(full.isActive());
        QList<bool> answers;
        manager.snoozeItem(newInfo(item, m_now.addSecs(10800)),
                           [&answers](bool stored) { answers << stored; });
        manager.snoozeItem(newInfo(fresh, m_now.addSecs(10800)),
                           [&answers](bool stored) { answers << stored; });
        QTRY_COMPARE(answers.size(), 2);
        QVERIFY(full.restore());

        QCOMPARE(answers, (QList<bool>{false, false}));
        QVERIFY(manager.contains(item));
        QVERIFY(!manager.contains(fresh));
        QVERIFY2(manager.printDebugInfo().contains(m_now.addSecs(7200).toString(Qt::TextDate)),
                 qPrintable(manager.printDebugInfo()));
        QCOMPARE(storedRecords().size(), 1);
        QCOMPARE(storedRecords().first().wakeUpDateTime(), m_now.addSecs(7200));
        // Nothing of the refused requests goes out with a later write.
        QVERIFY(SnoozeAgentUtil::config()->sync());
        QCOMPARE(recordGroupsOnDisk(), before);
        QCOMPARE(storedRecords().first().wakeUpDateTime(), m_now.addSecs(7200));
        QTest::qWait(200);
        QCOMPARE(StoreTestUtil::snoozedUntil(item), m_now.addSecs(7200));
        QVERIFY(!StoreTestUtil::snoozedUntil(fresh).isValid());
    }

    // Only a message that no longer exists ends its record.
    void snoozeOfAMissingMessageForgetsTheRecord()
    {
        const qint64 item = newMail(QStringLiteral("short-lived"));
        int status = -1;
        m_server.dovractl({QStringLiteral("delete"), QString::number(item)}, &status);
        QCOMPARE(status, 0);
        LogCapture log(LogCategory);
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        manager.snoozeItem(newInfo(item, m_now.addSecs(3600)));
        QCOMPARE(storedRecords().size(), 1);
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(!manager.contains(item));
        QVERIFY(storedRecords().isEmpty());
        QVERIFY(!manager.timer()->isActive());
        QVERIFY(log.contains(QtWarningMsg,
                             QStringLiteral("Snooze failed for item %1 \"Item %1 not found\"").arg(item)));
    }

    // Snoozed again while the first snooze job runs, and that one fails: the second request's
    // record stays, as its job puts the message to sleep in the store.
    void failedEarlierSnoozeKeepsTheLaterRecord()
    {
        const qint64 item = newMail(QStringLiteral("twice, first fails"));
        LogCapture log(LogCategory);
        QVERIFY(m_server.failNext(QStringLiteral("fetch"), QStringLiteral("first refused")));
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        manager.snoozeItem(newInfo(item, m_now.addSecs(3600)));
        manager.snoozeItem(newInfo(item, m_now.addSecs(7200)));
        QTRY_VERIFY(log.contains(QtWarningMsg,
                                 QStringLiteral("Snooze failed for item %1 \"first refused\"").arg(item)));
        QTRY_COMPARE(StoreTestUtil::snoozedUntil(item), m_now.addSecs(7200));
        QVERIFY(manager.contains(item));
        QCOMPARE(storedRecords().size(), 1);
        QCOMPARE(storedRecords().first().wakeUpDateTime(), m_now.addSecs(7200));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(manager.timer()->interval(), 600000);

        // The latest request failing for now is tried again, not taken back.
        QVERIFY(m_server.failNext(QStringLiteral("fetch"), QStringLiteral("third refused")));
        manager.snoozeItem(newInfo(item, m_now.addSecs(900)));
        QTRY_COMPARE(StoreTestUtil::snoozedUntil(item), m_now.addSecs(900));
        QVERIFY(log.contains(QtWarningMsg,
                             QStringLiteral("Snooze failed for item %1 \"third refused\"").arg(item)));
        QVERIFY(manager.contains(item));
        QCOMPARE(storedRecords().size(), 1);
        QCOMPARE(changed.count(), 0);
    }

    void cancelWithoutRecordStillRestores()
    {
        const qint64 item = newMail(QStringLiteral("stray"));
        LogCapture log(LogCategory);
        storeRecord(4245, m_now.addSecs(3600));
        SnoozeManager manager;
        manager.load(false);
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        QVERIFY(m_server.failNext(QStringLiteral("fetch"), QStringLiteral("not today")));
        manager.cancelSnooze(item);
        QTRY_VERIFY(
            log.contains(QtWarningMsg, QStringLiteral("Wake up failed for item %1 \"not today\"").arg(item)));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(storedRecords().size(), 1);
        QVERIFY(manager.timer()->isActive());
    }

    void cancelRestoresSilently()
    {
        const qint64 item = newMail(QStringLiteral("cancel me"));
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        manager.snoozeItem(newInfo(item, m_now.addSecs(3600)));
        QTRY_VERIFY(StoreTestUtil::snoozedUntil(item).isValid());
        manager.cancelSnooze(item);
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(!StoreTestUtil::snoozedUntil(item).isValid());
        QVERIFY(storedRecords().isEmpty());
        QTest::qWait(100); // a notification would be on its way by now
        QCOMPARE(m_notifications.count(), 0);
    }

    void runningWakeUpIsNotStartedAgain()
    {
        const qint64 item = newMail(QStringLiteral("busy"));
        storeRecord(item, m_now.addSecs(3600));
        QVERIFY(m_server.delayNext(QStringLiteral("fetch"), 300));
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        manager.load(false);
        manager.wakeUpNow(item);
        QVERIFY(wakeUpStarts(manager));
        QVERIFY(!manager.timer()->isActive());
        manager.wakeUpNow(item);
        manager.cancelSnooze(item);
        QCOMPARE(runningWakeUps(manager), 1);
        QTRY_COMPARE(changed.count(), 1);
        QTRY_COMPARE(m_notifications.count(), 1);
        QTRY_VERIFY(storedRecords().isEmpty());
        QVERIFY(dismissNotifications(manager));
    }

    void wakeUpNowWithoutRecordOnlyWarns()
    {
        storeRecord(4246, m_now.addSecs(45));
        SnoozeManager manager;
        manager.load(false);
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        LogCapture log(LogCategory);
        m_now = m_now.addSecs(30); // a re-arm would now give 15 s
        manager.wakeUpNow(999999);
        QCOMPARE(log.messages(QtWarningMsg),
                 QStringList{QStringLiteral("No snoozed message with item id 999999")});
        QCOMPARE(runningWakeUps(manager), 0);
        QCOMPARE(manager.timer()->interval(), 45000);
        QCOMPARE(changed.count(), 0);
    }

    void removeSnoozeInfo()
    {
        const qint64 item = newMail(QStringLiteral("deleted"));
        storeRecord(4247, m_now.addSecs(45));
        storeRecord(item, m_now.addSecs(30));
        SnoozeManager manager;
        manager.load(false);
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        m_now = m_now.addSecs(10);
        QVERIFY(!manager.removeSnoozeInfo(31337));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(manager.timer()->interval(), 30000); // left alone
        QVERIFY(manager.removeSnoozeInfo(item));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!manager.contains(item));
        QCOMPARE(storedRecords().size(), 1);
        QCOMPARE(storedRecords().first().itemId(), qint64(4247));
        QCOMPARE(manager.timer()->interval(), 35000);
        QCOMPARE(runningWakeUps(manager), 0);
    }

    void printDebugInfo()
    {
        SnoozeManager manager;
        QCOMPARE(manager.printDebugInfo(), QStringLiteral("No mail"));
        const QDateTime early(QDate(2030, 2, 1), QTime(8, 0), Qt::UTC);
        const QDateTime late(QDate(2030, 2, 1), QTime(9, 30), Qt::UTC);
        storeRecord(11, late, QStringLiteral("Late one"));
        storeRecord(10, early, QStringLiteral("Early %1 one"));
        manager.load(false);
        const QString stars(40, QLatin1Char('*'));
        const QString expected =
            stars + QStringLiteral("From :a@example.org\nitemId :10\nSubject :Early %1 one\n") +
            QStringLiteral("WakeUpDateTime :") + early.toString(Qt::TextDate) + QStringLiteral("\n") + stars +
            QStringLiteral("\n\n") + stars +
            QStringLiteral("From :a@example.org\nitemId :11\nSubject :Late one\nWakeUpDateTime :") +
            late.toString(Qt::TextDate) + QStringLiteral("\n") + stars + QStringLiteral("\n");
        QCOMPARE(manager.printDebugInfo(), expected);
    }

    void reloadWhileWakingKeepsTheMark()
    {
        const qint64 item = newMail(QStringLiteral("reload"));
        storeRecord(item, m_now.addSecs(3600));
        QVERIFY(m_server.delayNext(QStringLiteral("fetch"), 300));
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        manager.load(false);
        manager.wakeUpNow(item);
        QVERIFY(wakeUpStarts(manager));
        manager.load(true);
        QVERIFY(manager.contains(item));
        QVERIFY(!manager.timer()->isActive());
        QCOMPARE(runningWakeUps(manager), 1);
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(!manager.contains(item));
        QTRY_VERIFY(storedRecords().isEmpty());
        QVERIFY(dismissNotifications(manager));
    }

    // Another instance (one that took over while this one was paused, say) snoozes the message
    // again, into the same group, before it has learnt which database the store keeps. Read back,
    // that record is a new one: it must not take the database the earlier record named, or it is
    // dropped as a stranger's once the store's database is known.
    void laterSnoozeInTheSameGroupTakesNoOlderDatabase()
    {
        const qint64 item = newMail(QStringLiteral("snoozed again elsewhere"));
        SnoozeInfo earlier;
        earlier.setItemId(item);
        earlier.setWakeUpDateTime(m_now.addSecs(3600));
        earlier.setSubject(QStringLiteral("snoozed again elsewhere"));
        earlier.setFrom(QStringLiteral("a@example.org"));
        earlier.setSnoozedDateTime(m_now.addSecs(-60));
        earlier.setStoreIdentity(QStringLiteral("replaced-database"));
        QVERIFY(SnoozeAgentUtil::writeSnoozeInfo(SnoozeAgentUtil::config(), &earlier));
        SnoozeManager manager;
        manager.load(false);

        SnoozeInfo later = earlier;
        later.setWakeUpDateTime(m_now.addSecs(1800));
        later.setSnoozedDateTime(m_now);
        later.setStoreIdentity(QString());
        later.setStoreIdentityPending(true);
        QVERIFY(SnoozeAgentUtil::writeSnoozeInfo(SnoozeAgentUtil::config(), &later));
        QCOMPARE(later.identifier(), earlier.identifier());
        manager.load(true);
        manager.setStoreIdentity(QStringLiteral("current-database"));

        manager.wakeUpNow(item);
        QTRY_COMPARE(m_notifications.notifications().size(), 1);
        QVERIFY(dismissNotifications(manager));
        QVERIFY(!manager.contains(item));
    }

    void clearAllThenLoadRestores()
    {
        storeRecord(21, m_now.addSecs(100));
        storeRecord(22, m_now.addSecs(200));
        storeRecord(23, m_now.addSecs(300));
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        manager.load(false);
        const QString full = manager.printDebugInfo();
        manager.clearAll();
        QCOMPARE(manager.printDebugInfo(), QStringLiteral("No mail"));
        QVERIFY(!manager.timer()->isActive());
        QVERIFY(!manager.contains(21));
        QCOMPARE(storedRecords().size(), 3);
        manager.load(false);
        QCOMPARE(manager.printDebugInfo(), full);
        QCOMPARE(manager.timer()->interval(), 100000);
        QCOMPARE(changed.count(), 0);
    }

    // A snooze that arrives while the message is being woken is applied after the wake-up, and
    // is on disk from the moment it was asked for.
    void snoozeDuringWakeUpIsKept()
    {
        const qint64 collection = setUpFolder();
        QVERIFY(collection > 0);

        const qint64 item = newMail(QStringLiteral("again"));
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        manager.snoozeItem(newInfo(item, m_now.addSecs(3600)));
        QTRY_VERIFY(StoreTestUtil::isLinkedInto(item, collection));

        QVERIFY(m_server.delayNext(QStringLiteral("fetch"), 400));
        manager.wakeUpNow(item);
        QVERIFY(wakeUpStarts(manager));
        manager.snoozeItem(newInfo(item, m_now.addSecs(5 * 3600)));
        QCOMPARE(storedRecords().size(), 2);
        QCOMPARE(recordCounter(), 2);
        // Asked for twice while the wake-up runs: the second replaces the first in its group.
        manager.snoozeItem(newInfo(item, m_now.addSecs(6 * 3600)));
        QCOMPARE(recordCounter(), 2);
        QCOMPARE(storedRecords().value(1).wakeUpDateTime(), m_now.addSecs(6 * 3600));
        QCOMPARE(runningWakeUps(manager), 1);
        // A reload meanwhile must not take the new record into the schedule twice.
        manager.load(true);

        QTRY_COMPARE(changed.count(), 1);
        QTRY_COMPARE(StoreTestUtil::snoozedUntil(item), m_now.addSecs(6 * 3600));
        QTRY_VERIFY(StoreTestUtil::isLinkedInto(item, collection));
        QVERIFY(manager.contains(item));
        QCOMPARE(manager.printDebugInfo().count(QStringLiteral("From :")), 1);
        QVERIFY(manager.printDebugInfo().contains(m_now.addSecs(6 * 3600).toString(Qt::TextDate)));
        const QMap<int, SnoozeInfo> stored = storedRecords();
        QCOMPARE(stored.keys(), QList<int>{1});
        QCOMPARE(stored.value(1).itemId(), item);
        QCOMPARE(manager.timer()->interval(), 600000);
        QCOMPARE(changed.count(), 1);
        QVERIFY(dismissNotifications(manager));
    }

    // The message was deleted from the store while waking with a snooze waiting: both records go.
    void removalDuringWakeUpDropsTheWaitingSnooze()
    {
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        const qint64 item = wakeWithSnoozeWaiting(manager, QStringLiteral("gone soon"));
        QVERIFY(item > 0);
        QVERIFY(manager.removeSnoozeInfo(item));
        QVERIFY(storedRecords().isEmpty());
        QCOMPARE(changed.count(), 1);
        QVERIFY(dismissNotifications(manager));
        QVERIFY(!manager.contains(item));
        QCOMPARE(changed.count(), 1);
        QVERIFY(manager.findChildren<SnoozeItemJob *>().isEmpty()); // no snooze job started
        QVERIFY(!StoreTestUtil::snoozedUntil(item).isValid());
    }

    // Dropped from memory (offline) while waking with a snooze waiting: the woken record's group
    // still leaves the file, and the waiting snooze is applied.
    void clearAllDuringWakeUpKeepsTheWaitingSnooze()
    {
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        const qint64 item = wakeWithSnoozeWaiting(manager, QStringLiteral("offline"));
        QVERIFY(item > 0);
        manager.clearAll();
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(manager.contains(item));
        QCOMPARE(storedRecords().keys(), QList<int>{1});
        QTRY_COMPARE(StoreTestUtil::snoozedUntil(item), m_now.addSecs(7200));
        QVERIFY(dismissNotifications(manager));
        manager.load(true);
        QCOMPARE(manager.printDebugInfo().count(QStringLiteral("From :")), 1);
        QCOMPARE(manager.timer()->interval(), 600000);
    }

    void wakeUpWaitsForTheRunningSnooze_data()
    {
        QTest::addColumn<bool>("pastTime"); // due at once, else woken by request
        QTest::newRow("due at once") << true;
        QTest::newRow("woken at once") << false;
    }

    // A wake-up that comes while the snooze job still writes waits for it: the snooze's late
    // attribute and link must not undo the wake-up.
    void wakeUpWaitsForTheRunningSnooze()
    {
        QFETCH(bool, pastTime);
        const qint64 collection = setUpFolder();
        QVERIFY(collection > 0);
        const qint64 item = newMail(QStringLiteral("woken while snoozing"));
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        QVERIFY(m_server.delayNext(QStringLiteral("fetch"), 300));
        manager.snoozeItem(newInfo(item, pastTime ? m_now.addSecs(-60) : m_now.addSecs(3600)));
        if (pastTime) {
            QTRY_VERIFY(!manager.timer()->isActive()); // the timer's pass marked it as waking
        } else {
            manager.wakeUpNow(item);
            // Once the file says it comes back.
            QTRY_VERIFY(!manager.timer()->isActive());
        }
        QCOMPARE(runningWakeUps(manager), 0);
        // Marked as waking meanwhile: asked again, nothing more starts.
        manager.wakeUpNow(item);
        manager.cancelSnooze(item);
        QTRY_COMPARE(changed.count(), 1);
        QTRY_COMPARE(m_notifications.count(), 1);
        QVERIFY(!manager.contains(item));
        QTRY_VERIFY(storedRecords().isEmpty());
        QVERIFY(!StoreTestUtil::snoozedUntil(item).isValid());
        QVERIFY(!StoreTestUtil::isLinkedInto(item, collection));
        QVERIFY(dismissNotifications(manager));
        QCOMPARE(changed.count(), 1);
    }

    // Unsnoozed while waking with a snooze waiting: the waiting snooze goes too.
    void cancelDuringWakeUpDropsTheWaitingSnooze()
    {
        SnoozeManager manager;
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        const qint64 item = wakeWithSnoozeWaiting(manager, QStringLiteral("changed my mind"));
        QVERIFY(item > 0);
        manager.cancelSnooze(item);
        QCOMPARE(storedRecords().size(), 1);
        QCOMPARE(changed.count(), 1);
        QTRY_COMPARE(changed.count(), 2);
        QVERIFY(!manager.contains(item));
        QTRY_VERIFY(storedRecords().isEmpty());
        QTest::qWait(100);
        QVERIFY(!StoreTestUtil::snoozedUntil(item).isValid());
        QVERIFY(dismissNotifications(manager));
    }
};

QTEST_GUILESS_MAIN(TestSnoozeManager)
#include "tst_snoozemanager.moc"
