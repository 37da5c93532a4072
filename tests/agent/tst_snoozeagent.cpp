// The agent's service object in-process against a real store: start-up, online state, enabling,
// the "Snoozed" folder and its identifier, and the change notices of the store.

#include "agent/snoozeagent.h"
#include "agent/snoozemanager.h"
#include "common/snoozeagentsettings.h"
#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "dovra/attributefactory.h"
#include "dovra/collection.h"
#include "dovra/collectioncreatejob.h"
#include "dovra/collectionfetchjob.h"
#include "dovra/entitydisplayattribute.h"
#include "dovra/item.h"
#include "dovra/itemfetchjob.h"
#include "dovra/messageflags.h"
#include "dovra/monitor.h"
#include "dovra/resourcebase.h"
#include "framework/vconfig.h"
#include "framework/vconfiggroup.h"
#include "letterkit/snoozeagentaddress.h"
#include "letterkit/snoozeattribute.h"
#include "tests/support/agenttestutil.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingnotificationserver.h"
#include "tests/support/storetestutil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <limits>

namespace {

const QString LogCategory = QStringLiteral("org.vetra.pim.snoozeagent");

// Reaches the platform's calls that the store makes on a resource.
class ProbedAgent : public SnoozeAgent
{
public:
    using SnoozeAgent::retrieveItems;
    using SnoozeAgent::SnoozeAgent;
};

QString configPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/lullkeeperrc");
}

QByteArray configBytes()
{
    QFile file(configPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void storeRecord(qint64 itemId, const QDateTime &wakeUp)
{
    SnoozeInfo info;
    info.setItemId(itemId);
    info.setWakeUpDateTime(wakeUp);
    info.setSubject(QStringLiteral("subject"));
    info.setFrom(QStringLiteral("from@example.org"));
    SnoozeAgentUtil::writeSnoozeInfo(SnoozeAgentUtil::config(), &info);
}

// Runs the event loop until the agent's delayed start-up has run.
void passStartUp()
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

bool synchronized(SnoozeAgent &agent)
{
    QSignalSpy synced(&agent, &Dovra::ResourceBase::collectionTreeSynchronized);
    return synced.wait(10000);
}

} // namespace

class TestSnoozeAgent : public QObject
{
    Q_OBJECT

private:
    DovraTestServer m_server;
    RecordingNotificationServer m_notifications;
    qint64 m_inbox = -1;
    int m_agentCount = 0;

    // A new identifier per agent, so that online states stored by one test stay with it.
    QString nextIdentifier() { return QStringLiteral("lullkeeper_%1").arg(++m_agentCount); }
    qint64 newMail(const QString &subject)
    {
        return DovraTestServer::addMail(m_inbox, DovraTestServer::mail(subject));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(AgentTestUtil::startStore(m_server, m_notifications, &m_inbox, &error), qPrintable(error));
    }

    void init()
    {
        VSharedConfig::Ptr config = SnoozeAgentUtil::config();
        const QStringList groups = config->groupList();
        for (const QString &name : groups)
            config->deleteGroup(name);
        config->sync();
        config->reparseConfiguration();
        SnoozeAgentSettings::self()->setEnabled(true);
        SnoozeAgentUtil::setSnoozeCollectionId(-1);
        m_server.resetFaults();
    }

    void constructionRegistersEverything()
    {
        ProbedAgent agent(nextIdentifier());
        QCOMPARE(agent.agentName(), QStringLiteral("Snooze Agent"));
        QVERIFY(Dovra::AttributeFactory::self()->isRegistered(Letterkit::SnoozeAttribute().type()));
        QVERIFY(QDBusConnection::sessionBus().objectRegisteredAt(SnoozeAgentAddress::objectPath()) == &agent);
        QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(
            SnoozeAgentUtil::snoozeAgentServiceName()));
        auto *monitor = agent.findChild<Dovra::Monitor *>(QStringLiteral("SnoozeAgentMonitor"));
        QVERIFY(monitor);
        QCOMPARE(monitor->mimeTypesMonitored(), QStringList{QStringLiteral("message/rfc822")});
        QVERIFY(monitor->itemFetchScope().cacheOnly());
        QVERIFY(!monitor->itemFetchScope().fetchModificationTime());
        QVERIFY(!monitor->itemFetchScope().fullPayload());
        QVERIFY(!agent.needsNetwork());
        QCOMPARE(agent.findChildren<SnoozeManager *>().size(), 1);
    }

    void startUpLoadsAndListsTheFolder()
    {
        storeRecord(501, QDateTime::currentDateTimeUtc().addDays(1));
        const QString id = nextIdentifier();
        ProbedAgent agent(id);
        QVERIFY(!agent.snoozeManager()->contains(501)); // nothing before the first pass
        QSignalSpy synced(&agent, &Dovra::ResourceBase::collectionTreeSynchronized);
        QVERIFY(synced.wait(10000));
        QVERIFY(agent.snoozeManager()->contains(501));
        QTRY_VERIFY(SnoozeAgentUtil::snoozeCollectionId() > 0);

        auto *job =
            new Dovra::CollectionFetchJob(Dovra::Collection::root(), Dovra::CollectionFetchJob::FirstLevel);
        job->fetchScope().setResource(id);
        QSignalSpy done(job, &VJob::result);
        Dovra::Collection::List found;
        connect(job, &VJob::result, this, [&] { found = job->collections(); });
        QVERIFY(done.wait(10000));
        QCOMPARE(found.size(), 1);
        Dovra::Collection folder = found.first();
        QCOMPARE(folder.id(), SnoozeAgentUtil::snoozeCollectionId());
        QCOMPARE(folder.name(), id);
        QCOMPARE(folder.remoteId(), id);
        QVERIFY(folder.isVirtual());
        QCOMPARE(int(folder.rights()), 5);
        QCOMPARE(folder.contentMimeTypes(), QStringList{QStringLiteral("message/rfc822")});
        const auto *display = folder.attribute<Dovra::EntityDisplayAttribute>();
        QVERIFY(display);
        QCOMPARE(display->displayName(), QStringLiteral("Snoozed"));
        QCOMPARE(display->iconName(), QStringLiteral("chronometer"));
    }

    // Offline is a state of the schedule: it is read at start all the same, so that a snooze
    // taken meanwhile finds the groups on disk, but nothing wakes and the store is not asked.
    void startedOfflineKeepsTheScheduleAsleep()
    {
        storeRecord(502, QDateTime::currentDateTimeUtc().addSecs(-60));
        ProbedAgent agent(nextIdentifier());
        QSignalSpy synced(&agent, &Dovra::ResourceBase::collectionTreeSynchronized);
        QSignalSpy changed(&agent, &SnoozeAgent::needUpdateConfigDialogBox);
        // Reported before the first pass: ignored, but the agent is offline when it starts.
        agent.setOnline(false);
        passStartUp();
        QVERIFY(agent.snoozeManager()->contains(502));
        QVERIFY(!agent.snoozeManager()->isActive());
        // Due, but not woken while offline.
        QVERIFY(!agent.snoozeManager()->timer()->isActive());

        // Written by another process meanwhile: going online re-reads the file. That process
        // takes no lock, so the agent's own background writes are let finish first.
        SnoozeAgentUtil::config()->waitForWrites();
        QFile file(configPath());
        QVERIFY(file.open(QIODevice::Append));
        file.write("\n[SnoozeItem 40]\nidentifier=40\nmessageId=503\nwakeUpDateTime=2031-01-01T08:00:00Z\n");
        file.close();
        QTest::qWait(200);
        QCOMPARE(synced.count(), 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(SnoozeAgentUtil::snoozeCollectionId(), qint64(-1));
        agent.setOnline(true);
        QVERIFY(agent.snoozeManager()->contains(503));
        QVERIFY(agent.snoozeManager()->isActive());
        // Online, the due record is woken; the store does not have it, so it just goes.
        QTRY_VERIFY(!agent.snoozeManager()->contains(502));
        agent.setOnline(false);
        QVERIFY(!agent.snoozeManager()->timer()->isActive());
        agent.setOnline(true);
    }

    void enablingAndDisabling()
    {
        // A message that exists: the agent drops the records of messages the store does not have.
        const qint64 kept = newMail(QStringLiteral("kept across disabling"));
        QVERIFY(kept > 0);
        storeRecord(kept, QDateTime::currentDateTimeUtc().addDays(1));
        ProbedAgent agent(nextIdentifier());
        QVERIFY(synchronized(agent));
        QTRY_VERIFY(SnoozeAgentUtil::snoozeCollectionId() > 0);
        const qint64 folder = SnoozeAgentUtil::snoozeCollectionId();

        // The stored value again: nothing saved, nothing synchronised.
        const QByteArray before = configBytes();
        QSignalSpy synced(&agent, &Dovra::ResourceBase::collectionTreeSynchronized);
        agent.setEnableAgent(true);
        QTest::qWait(200);
        QCOMPARE(synced.count(), 0);
        QCOMPARE(configBytes(), before);

        agent.setEnableAgent(false);
        QVERIFY(!agent.enabledAgent());
        // Disabled, the schedule stays, asleep.
        QVERIFY(agent.snoozeManager()->contains(kept));
        QVERIFY(!agent.snoozeManager()->isActive());
        QVERIFY(synced.wait(10000));
        QTRY_COMPARE(SnoozeAgentUtil::snoozeCollectionId(), qint64(-1));
        QCOMPARE(StoreTestUtil::collectionOf(agent.identifier()), qint64(-1));

        // Disabled, the agent still records what it is asked to, and wakes nothing.
        agent.snoozeItem(505, QDateTime::currentDateTimeUtc().addSecs(-60).toSecsSinceEpoch(), {}, {});
        QVERIFY(agent.snoozeManager()->contains(505));
        QVERIFY(!agent.snoozeManager()->timer()->isActive());
        agent.reload();
        QVERIFY(agent.snoozeManager()->contains(kept));
        QTest::qWait(200);
        QVERIFY(agent.snoozeManager()->contains(505));

        agent.setEnableAgent(true);
        QVERIFY(agent.snoozeManager()->contains(kept));
        QVERIFY(synced.wait(10000));
        QTRY_VERIFY(SnoozeAgentUtil::snoozeCollectionId() > 0);
        QVERIFY(SnoozeAgentUtil::snoozeCollectionId() != folder);
        // The new folder starts empty; the message still asleep is linked into it again.
        QTRY_VERIFY(StoreTestUtil::isLinkedInto(kept, SnoozeAgentUtil::snoozeCollectionId()));
        QCOMPARE(StoreTestUtil::snoozedUntil(kept).isValid(), true);
        // Snoozed in the store, it would get its record back in the next test's agent.
        int status = -1;
        m_server.dovractl({QStringLiteral("delete"), QString::number(kept)}, &status);
        QCOMPARE(status, 0);
    }

    void reloadRereadsTheFile()
    {
        ProbedAgent agent(nextIdentifier());
        passStartUp();
        // Edited without the lock: the agent's own background writes are let finish first.
        SnoozeAgentUtil::config()->waitForWrites();
        QFile file(configPath());
        QVERIFY(file.open(QIODevice::Append));
        file.write("\n[SnoozeItem 41]\nidentifier=41\nmessageId=506\nwakeUpDateTime=2031-01-01T08:00:00Z\n");
        file.close();
        QVERIFY(!agent.snoozeManager()->contains(506));
        agent.reload();
        QVERIFY(agent.snoozeManager()->contains(506));
    }

    void snoozeItemFromSeconds()
    {
        ProbedAgent agent(nextIdentifier());
        agent.snoozeItem(507, 0, QStringLiteral("epoch"), QStringLiteral("me"));
        const VConfigGroup group = SnoozeAgentUtil::config()->group(QStringLiteral("SnoozeItem 0"));
        QCOMPARE(group.readEntry(QStringLiteral("wakeUpDateTime"), QString()),
                 QStringLiteral("1970-01-01T00:00:00Z"));
        QCOMPARE(group.readEntry(QStringLiteral("subject"), QString()), QStringLiteral("epoch"));
        QCOMPARE(group.readEntry(QStringLiteral("from"), QString()), QStringLiteral("me"));
        QCOMPARE(group.readEntry(QStringLiteral("messageId"), qint64(-1)), qint64(507));
    }

    void outOfRangeSecondsAreDropped_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("max") << std::numeric_limits<qint64>::max();
        QTest::newRow("min") << std::numeric_limits<qint64>::min();
        QTest::newRow("past the last millisecond") << qint64(9300000000000000);
        QTest::newRow("before the first") << qint64(-9300000000000000);
        // Valid date-times that the stored form cannot carry: they would be written as an empty
        // time and lost at the next load.
        QTest::newRow("year 0") << qint64(-62135596801);
        QTest::newRow("year 10000") << qint64(253402300800);
        QTest::newRow("first representable second") << std::numeric_limits<qint64>::min() / 1000;
        QTest::newRow("last representable second") << std::numeric_limits<qint64>::max() / 1000;
    }

    void outOfRangeSecondsAreDropped()
    {
        QFETCH(qint64, seconds);
        ProbedAgent agent(nextIdentifier());
        agent.snoozeItem(508, seconds, {}, {});
        QVERIFY(!agent.snoozeManager()->contains(508));
        QCOMPARE(agent.printDebugInfo(), QStringLiteral("No mail"));
        QVERIFY(!SnoozeAgentUtil::config()->hasGroup(QStringLiteral("SnoozeItem 0")));
    }

    // The ends of the storable range are kept: the earliest is due at once, the latest far ahead.
    void extremeSecondsArmTheTimer_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<int>("interval");
        QTest::newRow("first second of year 1") << qint64(-62135596800) << 0;
        QTest::newRow("last second of year 9999") << qint64(253402300799) << 600000;
    }

    void extremeSecondsArmTheTimer()
    {
        QFETCH(qint64, seconds);
        QFETCH(int, interval);
        ProbedAgent agent(nextIdentifier());
        agent.snoozeItem(509, seconds, {}, {});
        QVERIFY(agent.snoozeManager()->contains(509));
        QVERIFY(agent.snoozeManager()->timer()->isActive());
        QCOMPARE(agent.snoozeManager()->timer()->interval(), interval);
    }

    void removalAndMoveNotices()
    {
        ProbedAgent agent(nextIdentifier());
        QVERIFY(synchronized(agent));
        QTRY_VERIFY(SnoozeAgentUtil::snoozeCollectionId() > 0);
        const qint64 folder = SnoozeAgentUtil::snoozeCollectionId();
        QSignalSpy changed(&agent, &SnoozeAgent::needUpdateConfigDialogBox);
        const qint64 later = QDateTime::currentDateTimeUtc().addDays(1).toSecsSinceEpoch();

        const qint64 plain = newMail(QStringLiteral("plain"));
        const qint64 doomed = newMail(QStringLiteral("doomed"));
        const qint64 moving = newMail(QStringLiteral("moving"));
        agent.snoozeItem(doomed, later, QStringLiteral("doomed"), {});
        agent.snoozeItem(moving, later, QStringLiteral("moving"), {});
        QTRY_VERIFY(StoreTestUtil::isLinkedInto(moving, folder));

        int status = -1;
        m_server.dovractl({QStringLiteral("delete"), QString::number(plain)}, &status);
        QCOMPARE(status, 0);
        QTest::qWait(300);
        QCOMPARE(changed.count(), 0);

        m_server.dovractl({QStringLiteral("delete"), QString::number(doomed)}, &status);
        QCOMPARE(status, 0);
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(!agent.snoozeManager()->contains(doomed));
        QVERIFY(!agent.printDebugInfo().contains(QStringLiteral("doomed")));

        // Moved away while snoozed: back at once, silently.
        const int notified = m_notifications.count();
        const qint64 archive = StoreTestUtil::createFolder(QStringLiteral("Archive"));
        QVERIFY(archive > 0);
        const QByteArray out = m_server.dovractl(
            {QStringLiteral("move"), QString::number(moving), QString::number(archive)}, &status);
        QVERIFY2(status == 0, out.constData());
        QTRY_COMPARE(changed.count(), 2);
        QVERIFY(!agent.snoozeManager()->contains(moving));
        QTRY_VERIFY(!StoreTestUtil::snoozedUntil(moving).isValid());
        QVERIFY(!StoreTestUtil::isLinkedInto(moving, folder));
        QCOMPARE(m_notifications.count(), notified);
        QCOMPARE(agent.printDebugInfo(), QStringLiteral("No mail"));
    }

    void itemListingKeepsTheLinks()
    {
        ProbedAgent agent(nextIdentifier());
        QVERIFY(synchronized(agent));
        QTRY_VERIFY(SnoozeAgentUtil::snoozeCollectionId() > 0);
        const qint64 folder = SnoozeAgentUtil::snoozeCollectionId();
        const qint64 item = newMail(QStringLiteral("linked"));
        agent.snoozeItem(item, QDateTime::currentDateTimeUtc().addDays(1).toSecsSinceEpoch(), {}, {});
        QTRY_VERIFY(StoreTestUtil::isLinkedInto(item, folder));
        QSignalSpy listed(&agent, &Dovra::ResourceBase::collectionSynchronized);
        agent.synchronizeCollection(Dovra::Collection(folder));
        QVERIFY(listed.wait(10000));
        QCOMPARE(listed.first().first().toLongLong(), folder);
        QVERIFY(StoreTestUtil::isLinkedInto(item, folder));
        QVERIFY(StoreTestUtil::fetchStored(item).isValid());
    }

    void contentRetrievalIsRefused()
    {
        ProbedAgent agent(nextIdentifier());
        LogCapture log(LogCategory);
        const bool delivered = agent.retrieveItems({Dovra::Item(1), Dovra::Item(2), Dovra::Item(3)}, {});
        QVERIFY(!delivered);
        QCOMPARE(
            log.messages(QtWarningMsg),
            QStringList{QStringLiteral(
                "retrieveItems() called for 3 items but we can't own any items! This is a bug in Dovra")});
    }

    // A failed listing counts as an empty one: the identifier becomes -1, so no snooze goes on
    // linking into a folder that may be stale. A snooze meanwhile is marked but not linked; the
    // listing is asked again, and the reconciliation after the one that succeeds links it.
    void failedFolderFetchForgetsTheIdentifier()
    {
        ProbedAgent agent(nextIdentifier());
        QVERIFY(synchronized(agent));
        QTRY_VERIFY(SnoozeAgentUtil::snoozeCollectionId() > 0);
        const qint64 folder = SnoozeAgentUtil::snoozeCollectionId();

        LogCapture log(LogCategory);
        QVERIFY(m_server.failNext(QStringLiteral("collection-fetch"), QStringLiteral("no folders today")));
        agent.synchronizeCollectionTree();
        QTRY_COMPARE(log.messages(QtWarningMsg).size(), 1);
        QVERIFY2(
            log.messages(QtWarningMsg)
                .constFirst()
                .startsWith(
                    QStringLiteral("Impossible to fetch the collections of \"%1\"").arg(agent.identifier())),
            qPrintable(log.messages(QtWarningMsg).constFirst()));
        QVERIFY(log.messages(QtWarningMsg).constFirst().contains(QStringLiteral("no folders today")));
        QTRY_COMPARE(SnoozeAgentUtil::snoozeCollectionId(), qint64(-1));
        // Saved, as every change of the identifier is.
        QTRY_COMPARE(VConfig(SnoozeAgentUtil::config()->filePath())
                         .group(QStringLiteral("General"))
                         .readEntry(QStringLiteral("snoozeCollectionId"), qint64(0)),
                     qint64(-1));

        // Snoozed while the folder is unknown: marked, not linked. The retry of the listing comes
        // a second later at the soonest, after the snooze is done.
        const qint64 item = newMail(QStringLiteral("missed"));
        agent.snoozeItem(item, QDateTime::currentDateTimeUtc().addDays(1).toSecsSinceEpoch(), {}, {});
        QTRY_VERIFY(StoreTestUtil::snoozedUntil(item).isValid());
        if (SnoozeAgentUtil::snoozeCollectionId() == -1) {
            QVERIFY(!StoreTestUtil::isLinkedInto(item, folder));
        }

        // The listing asked again succeeds; the reconciliation after it links what was missed.
        QTRY_COMPARE_WITH_TIMEOUT(SnoozeAgentUtil::snoozeCollectionId(), folder, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(StoreTestUtil::isLinkedInto(item, folder), 10000);
        QCOMPARE(log.messages(QtWarningMsg).size(), 1);
    }
};

QTEST_MAIN(TestSnoozeAgent)
#include "tst_snoozeagent.moc"
