// The comparison of the schedule with the store (SnoozeReconciler): in-process, a manager and a
// reconciler against a real store, each case a difference between the two that the run mends.

#include "agent/snoozemanager.h"
#include "agent/snoozereconciler.h"
#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "framework/vconfig.h"
#include "letterkit/snoozeattribute.h"
#include "tests/support/agenttestutil.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingnotificationserver.h"
#include "tests/support/storetestutil.h"

#include <QSignalSpy>
#include <QTest>

namespace {

const QString LogCategory = QStringLiteral("org.vetra.pim.snoozeagent");

// The records in the file, by item.
QMap<qint64, SnoozeInfo> recordsOnDisk()
{
    const VConfig disk(AgentTestUtil::configPath());
    QMap<qint64, SnoozeInfo> out;
    for (const SnoozeInfo &info : SnoozeAgentUtil::readSnoozeInfos(disk)) {
        out.insert(info.itemId(), info);
    }
    return out;
}

// One run to its end: whether it could compare.
bool run(SnoozeReconciler &reconciler, bool *compared)
{
    QSignalSpy finished(&reconciler, &SnoozeReconciler::finished);
    reconciler.start();
    if (!finished.wait(10000)) {
        return false;
    }
    *compared = finished.constFirst().constFirst().toBool();
    return true;
}

} // namespace

class TestSnoozeReconciler : public QObject
{
    Q_OBJECT

private:
    DovraTestServer m_server;
    RecordingNotificationServer m_notifications;
    qint64 m_inbox = -1;
    qint64 m_snoozed = -1;
    // Well before every wake-up below, so that nothing comes due while a case runs.
    const QDateTime m_now = QDateTime(QDate(2030, 1, 1), QTime(8, 0), Qt::UTC);
    const QDateTime m_wakeUp = QDateTime(QDate(2030, 1, 2), QTime(9, 0), Qt::UTC);

    qint64 newMail(const QString &subject)
    {
        return DovraTestServer::addMail(m_inbox, DovraTestServer::mail(subject));
    }

    void storeRecord(qint64 itemId)
    {
        SnoozeInfo info;
        info.setItemId(itemId);
        info.setWakeUpDateTime(m_wakeUp);
        info.setSubject(QStringLiteral("subject %1").arg(itemId));
        info.setFrom(QStringLiteral("a@example.org"));
        QVERIFY(SnoozeAgentUtil::writeSnoozeInfo(SnoozeAgentUtil::config(), &info));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(AgentTestUtil::startStore(m_server, m_notifications, &m_inbox, &error), qPrintable(error));
        SnoozeManager::setClock([this] { return m_now; });
        Letterkit::SnoozeAttribute::registerType();
        m_snoozed = StoreTestUtil::createVirtualCollection(QStringLiteral("Snoozed"));
        QVERIFY(m_snoozed > 0);
    }

    void cleanupTestCase() { SnoozeManager::setClock({}); }

    void init()
    {
        VSharedConfig::Ptr config = SnoozeAgentUtil::config();
        const QStringList groups = config->groupList();
        for (const QString &name : groups)
            config->deleteGroup(name);
        QVERIFY(config->sync());
        config->reparseConfiguration();
        SnoozeAgentUtil::setSnoozeCollectionId(m_snoozed);
        SnoozeAgentUtil::config()->waitForWrites();
        m_server.resetFaults();
    }

    // A file lost or put back from an older backup: the store's mark still says the message
    // sleeps, so its record is made again, with the subject and sender of the mail itself.
    void lostRecordIsRestoredFromTheStore()
    {
        const qint64 item = newMail(QStringLiteral("kept by the mark"));
        QVERIFY(StoreTestUtil::setSnoozeAttribute(item, m_wakeUp));
        QVERIFY(StoreTestUtil::link(m_snoozed, item));
        SnoozeManager manager;
        manager.load(false);
        QVERIFY(!manager.contains(item));
        SnoozeReconciler reconciler(&manager);
        bool compared = false;
        QVERIFY(run(reconciler, &compared));
        QVERIFY(compared);
        QVERIFY(manager.contains(item));
        QTRY_VERIFY(recordsOnDisk().contains(item));
        const SnoozeInfo restored = recordsOnDisk().value(item);
        QCOMPARE(restored.wakeUpDateTime(), m_wakeUp);
        QCOMPARE(restored.subject(), QStringLiteral("kept by the mark"));
        QVERIFY(!restored.from().isEmpty());
        QVERIFY(StoreTestUtil::isLinkedInto(item, m_snoozed));
    }

    // Snoozed while "Snoozed" was unknown, or a new folder: the mark is there, the link is not.
    void missingLinkIsMade()
    {
        const qint64 item = newMail(QStringLiteral("not linked"));
        storeRecord(item);
        QVERIFY(StoreTestUtil::setSnoozeAttribute(item, m_wakeUp));
        QVERIFY(!StoreTestUtil::isLinkedInto(item, m_snoozed));
        SnoozeManager manager;
        manager.load(false);
        SnoozeReconciler reconciler(&manager);
        bool compared = false;
        QVERIFY(run(reconciler, &compared));
        QVERIFY(compared);
        QTRY_VERIFY(StoreTestUtil::isLinkedInto(item, m_snoozed));
        QCOMPARE(StoreTestUtil::snoozedUntil(item), m_wakeUp);
        QVERIFY(recordsOnDisk().contains(item));
    }

    // Woken while "Snoozed" was unknown: neither record nor mark, but still linked.
    void strayLinkIsRemoved()
    {
        const qint64 item = newMail(QStringLiteral("left behind"));
        QVERIFY(StoreTestUtil::link(m_snoozed, item));
        QVERIFY(StoreTestUtil::isLinkedInto(item, m_snoozed));
        SnoozeManager manager;
        manager.load(false);
        SnoozeReconciler reconciler(&manager);
        bool compared = false;
        QVERIFY(run(reconciler, &compared));
        QVERIFY(compared);
        QTRY_VERIFY(!StoreTestUtil::isLinkedInto(item, m_snoozed));
        QVERIFY(!manager.contains(item));
        QVERIFY(!recordsOnDisk().contains(item));
    }

    // A message deleted while the agent was away: its record goes, and the page is told.
    void vanishedMessageIsDropped()
    {
        const qint64 gone = 987654;
        storeRecord(gone);
        SnoozeManager manager;
        manager.load(false);
        QVERIFY(manager.contains(gone));
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        LogCapture log(LogCategory);
        SnoozeReconciler reconciler(&manager);
        bool compared = false;
        QVERIFY(run(reconciler, &compared));
        QVERIFY(compared);
        QVERIFY(!manager.contains(gone));
        QCOMPARE(changed.count(), 1);
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Item %1 no longer exists").arg(gone)));
        QTRY_VERIFY(!recordsOnDisk().contains(gone));
    }

    // A store that cannot be asked proves nothing: the run says so and changes nothing.
    void failedFetchChangesNothing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("identity") << QStringLiteral("identity");
        QTest::newRow("fetch") << QStringLiteral("fetch");
    }

    void failedFetchChangesNothing()
    {
        QFETCH(QString, operation);
        const qint64 gone = 987655;
        storeRecord(gone);
        SnoozeManager manager;
        manager.load(false);
        QSignalSpy changed(&manager, &SnoozeManager::needUpdateConfigDialogBox);
        LogCapture log(LogCategory);
        QVERIFY(m_server.failNext(operation, QStringLiteral("not now")));
        SnoozeReconciler reconciler(&manager);
        bool compared = true;
        QVERIFY(run(reconciler, &compared));
        QVERIFY(!compared);
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Cannot compare the schedule with the store:")));
        QVERIFY(manager.contains(gone));
        QCOMPARE(changed.count(), 0);
        QVERIFY(recordsOnDisk().contains(gone));
    }

    // Asked again while it runs: one more run follows, from the state of that moment.
    void requestWhileRunningRunsOnceMore()
    {
        const qint64 item = newMail(QStringLiteral("late link"));
        storeRecord(item);
        QVERIFY(StoreTestUtil::setSnoozeAttribute(item, m_wakeUp));
        SnoozeManager manager;
        manager.load(false);
        SnoozeReconciler reconciler(&manager);
        QSignalSpy finished(&reconciler, &SnoozeReconciler::finished);
        reconciler.start();
        reconciler.start();
        reconciler.start();
        QTRY_COMPARE(finished.count(), 2);
        QTest::qWait(200);
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(finished.at(1).at(0).toBool(), true);
        QTRY_VERIFY(StoreTestUtil::isLinkedInto(item, m_snoozed));
    }
};

QTEST_MAIN(TestSnoozeReconciler)
#include "tst_snoozereconciler.moc"
