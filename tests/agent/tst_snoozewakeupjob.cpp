#include "agent/snoozewakeupjob.h"
#include "common/snoozeagentsettings.h"
#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "common/wokenattribute.h"
#include "dovra/itemmodifyjob.h"
#include "dovra/job.h"
#include "dovra/messageflags.h"
#include "framework/vconfiggroup.h"
#include "framework/vi18n.h"
#include "letterkit/snoozeattribute.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/jobrun.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingnotificationserver.h"
#include "tests/support/scopedenvironment.h"
#include "tests/support/storetestutil.h"
#include "tests/support/threadedmissivo.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <optional>

namespace {
const QString logCategory = QStringLiteral("org.vetra.pim.snoozeagent");
const QString notificationLogCategory = QStringLiteral("org.vetra.framework.notifications");
const QString subject = QStringLiteral("Quarterly report");
const QString mailSender = QStringLiteral("boss@example.org");

SnoozeInfo makeInfo(qint64 itemId, const QString &subjectText = subject, const QString &from = mailSender)
{
    SnoozeInfo info;
    info.setItemId(itemId);
    info.setWakeUpDateTime(QDateTime(QDate(2029, 3, 4), QTime(5, 6, 7), Qt::UTC));
    info.setSubject(subjectText);
    info.setFrom(from);
    return info;
}

QList<qint64> linkIds(const Dovra::Item &item)
{
    QList<qint64> ids;
    for (const Dovra::Collection &collection : item.virtualReferences()) {
        ids.append(collection.id());
    }
    return ids;
}

// The markAsUnreadOnWakeUp key as a user would set it: in the file, then the settings re-read it.
void setMarkAsUnreadOnWakeUp(bool markAsUnread)
{
    VConfigGroup general = SnoozeAgentUtil::config()->group(QStringLiteral("General"));
    general.writeEntry(QStringLiteral("markAsUnreadOnWakeUp"), markAsUnread);
    general.sync();
    SnoozeAgentSettings::self()->load();
}

bool hasSnoozeAttribute(const Dovra::Item &item)
{
    return item.hasAttribute(Letterkit::SnoozeAttribute().type());
}

struct Run : ResultRun<SnoozeWakeUpJob>
{
    explicit Run(SnoozeWakeUpJob *job)
        : ResultRun(job, &SnoozeWakeUpJob::wakeUpDone, &SnoozeWakeUpJob::wakeUpFailed)
    {}
};
} // namespace

class TestSnoozeWakeUpJob : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void invalidRecord();
    void missingItem();
    void storageFailure_data();
    void storageFailure();
    void unlinkFailureGoesOn();
    void restores_data();
    void restores();
    void itemWithoutAttribute();
    void wokenFromTheSameRecord();
    void notificationArguments_data();
    void notificationArguments();
    void notificationInGerman();
    void notificationClosed();
    void actionShowsMail();
    void parentDestroyedWhileShown();
    void noNotificationServer();
    void notificationRefused();
    void storeDown();

private:
    // A read, flagged message, snoozed and linked into the snooze collection.
    qint64 addSnoozedMail();
    // Answered only after every earlier call to the notification server has been handled.
    bool notificationServerSettled();
    // Wakes a fresh snoozed message and waits until its notification is shown; the job is left alive.
    SnoozeWakeUpJob *wakeToNotification(qint64 *itemId);

    DovraTestServer m_server;
    RecordingNotificationServer m_notifications;
    ThreadedMissivo m_missivo;
    qint64 m_inbox = -1;
    qint64 m_snoozed = -1;
};

void TestSnoozeWakeUpJob::initTestCase()
{
    Letterkit::SnoozeAttribute::registerType();
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_inbox = m_server.inboxId();
    QVERIFY(m_inbox >= 0);
    m_snoozed = StoreTestUtil::createVirtualCollection(QStringLiteral("Snoozed"));
    QVERIFY(m_snoozed > 0);
    QVERIFY(m_missivo.start());
}

void TestSnoozeWakeUpJob::init()
{
    if (!m_server.isRunning()) {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    }
    QVERIFY(m_server.resetFaults());
    QVERIFY(m_notifications.start());
    m_notifications.clear();
    m_notifications.setBodyMarkup(false);
    m_notifications.setNotifyError(QString());
    SnoozeAgentUtil::setSnoozeCollectionId(m_snoozed);
    setMarkAsUnreadOnWakeUp(true);
}

void TestSnoozeWakeUpJob::cleanup()
{
    m_notifications.stop();
}

void TestSnoozeWakeUpJob::cleanupTestCase()
{
    m_missivo.stop();
    m_server.stop();
}

qint64 TestSnoozeWakeUpJob::addSnoozedMail()
{
    const qint64 id = DovraTestServer::addMail(
        m_inbox, DovraTestServer::mail(subject, mailSender),
        {QByteArray(Dovra::MessageFlags::Seen), QByteArray(Dovra::MessageFlags::Flagged)});
    if (id < 0 || !StoreTestUtil::setSnoozeAttribute(id, QDateTime::currentDateTimeUtc().addSecs(-5)) ||
        !StoreTestUtil::link(m_snoozed, id)) {
        return -1;
    }
    return id;
}

bool TestSnoozeWakeUpJob::notificationServerSettled()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        RecordingNotificationServer::serviceName(), RecordingNotificationServer::objectPath(),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"));
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call));
    QSignalSpy answered(&watcher, &QDBusPendingCallWatcher::finished);
    return watcher.isFinished() || answered.wait(10000);
}

SnoozeWakeUpJob *TestSnoozeWakeUpJob::wakeToNotification(qint64 *itemId)
{
    *itemId = addSnoozedMail();
    if (*itemId < 0) {
        return nullptr;
    }
    auto *job = new SnoozeWakeUpJob(makeInfo(*itemId), this);
    QSignalSpy shown(&m_notifications, &RecordingNotificationServer::notified);
    job->start();
    if (!shown.wait(10000) || !notificationServerSettled()) {
        return nullptr;
    }
    return job;
}

void TestSnoozeWakeUpJob::invalidRecord()
{
    LogCapture log(logCategory);
    auto *job = new SnoozeWakeUpJob(makeInfo(-1), this);
    Run run(job);
    job->start();
    QCOMPARE(run.failed.count(), 1);
    QCOMPARE(run.failure(), QStringLiteral("Impossible to start SnoozeWakeUpJob"));
    QVERIFY(job->findChildren<Dovra::Job *>().isEmpty());
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Impossible to start SnoozeWakeUpJob")));
    QVERIFY(run.finishes());
    QCOMPARE(run.done.count(), 0);
}

void TestSnoozeWakeUpJob::missingItem()
{
    const qint64 missing = 987654;
    auto *job = new SnoozeWakeUpJob(makeInfo(missing), this);
    Run run(job);
    job->start();
    QVERIFY(run.finishes());
    QCOMPARE(run.done.count(), 0);
    QCOMPARE(run.failed.count(), 1);
    QCOMPARE(run.failure(), QStringLiteral("Item %1 not found").arg(missing));
    QVERIFY(notificationServerSettled());
    QCOMPARE(m_notifications.count(), 0);
}

void TestSnoozeWakeUpJob::storageFailure_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("unlinked");
    QTest::newRow("fetch") << QStringLiteral("fetch") << QStringLiteral("index is broken") << false;
    // The unlink is not undone when the write that follows it fails.
    QTest::newRow("modify") << QStringLiteral("modify") << QStringLiteral("read-only store \"main\"") << true;
}

void TestSnoozeWakeUpJob::storageFailure()
{
    QFETCH(QString, operation);
    QFETCH(QString, text);
    QFETCH(bool, unlinked);
    const qint64 id = addSnoozedMail();
    QVERIFY(id >= 0);
    QVERIFY(m_server.failNext(operation, text));
    auto *job = new SnoozeWakeUpJob(makeInfo(id), this);
    Run run(job);
    job->start();
    QVERIFY(run.finishes());
    QCOMPARE(run.done.count(), 0);
    QCOMPARE(run.failed.count(), 1);
    QCOMPARE(run.failure(), text);
    const Dovra::Item stored = StoreTestUtil::fetchStored(id);
    QVERIFY(hasSnoozeAttribute(stored));
    QVERIFY(stored.hasFlag(Dovra::MessageFlags::Seen));
    QCOMPARE(linkIds(stored).isEmpty(), unlinked);
    QVERIFY(notificationServerSettled());
    QCOMPARE(m_notifications.count(), 0);
}

void TestSnoozeWakeUpJob::unlinkFailureGoesOn()
{
    const qint64 id = addSnoozedMail();
    QVERIFY(id >= 0);
    QVERIFY(m_server.failNext(QStringLiteral("unlink"), QStringLiteral("links are stuck")));
    LogCapture log(logCategory);
    auto *job = new SnoozeWakeUpJob(makeInfo(id), this);
    Run run(job);
    QSignalSpy shown(&m_notifications, &RecordingNotificationServer::notified);
    job->start();
    QVERIFY(shown.wait(10000));
    QCOMPARE(run.done.count(), 1);
    QCOMPARE(run.failed.count(), 0);
    const QStringList warnings = log.messages(QtWarningMsg);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith(QStringLiteral("Impossible to unlink item %1 ").arg(id)),
             qPrintable(warnings.first()));
    QVERIFY2(warnings.first().contains(QStringLiteral("links are stuck")), qPrintable(warnings.first()));
    const Dovra::Item stored = StoreTestUtil::fetchStored(id);
    QVERIFY(!hasSnoozeAttribute(stored));
    QVERIFY(!stored.hasFlag(Dovra::MessageFlags::Seen));
    QCOMPARE(linkIds(stored), QList<qint64>{m_snoozed});
    m_notifications.closeNotification(m_notifications.last().id, RecordingNotificationServer::Expired);
    QVERIFY(run.finishes());
}

void TestSnoozeWakeUpJob::restores_data()
{
    QTest::addColumn<bool>("unsnooze");
    QTest::addColumn<bool>("markAsUnread");
    QTest::addColumn<bool>("withCollection");
    QTest::addColumn<bool>("staysSeen");

    QTest::newRow("wake, mark unread") << false << true << true << false;
    QTest::newRow("wake, leave flags") << false << false << true << true;
    QTest::newRow("wake, no snooze collection") << false << true << false << false;
    QTest::newRow("unsnooze, mark unread set") << true << true << true << true;
    QTest::newRow("unsnooze, leave flags") << true << false << true << true;
    QTest::newRow("unsnooze, no snooze collection") << true << true << false << true;
}

void TestSnoozeWakeUpJob::restores()
{
    QFETCH(bool, unsnooze);
    QFETCH(bool, markAsUnread);
    QFETCH(bool, withCollection);
    QFETCH(bool, staysSeen);

    setMarkAsUnreadOnWakeUp(markAsUnread);
    QCOMPARE(SnoozeAgentSettings::self()->markAsUnreadOnWakeUp(), markAsUnread);
    if (!withCollection) {
        SnoozeAgentUtil::setSnoozeCollectionId(-1);
    }
    const qint64 id = addSnoozedMail();
    QVERIFY(id >= 0);

    LogCapture log(logCategory);
    auto *job = new SnoozeWakeUpJob(makeInfo(id), this);
    job->setUnsnooze(unsnooze);
    Run run(job);
    job->start();
    QVERIFY(run.reported());
    QCOMPARE(run.failed.count(), 0);
    QCOMPARE(run.done.count(), 1);

    const Dovra::Item stored = StoreTestUtil::fetchStored(id);
    QVERIFY(!hasSnoozeAttribute(stored));
    QCOMPARE(stored.hasFlag(Dovra::MessageFlags::Seen), staysSeen);
    QVERIFY(stored.hasFlag(Dovra::MessageFlags::Flagged));
    QCOMPARE(stored.subject(), subject);
    // Without a snooze collection no unlink is even tried, so the old link stays.
    QCOMPARE(linkIds(stored), withCollection ? QList<qint64>() : QList<qint64>{m_snoozed});
    QCOMPARE(log.count(QtWarningMsg), 0);

    if (unsnooze) {
        // Silent: gone right after its report, with nothing shown.
        QVERIFY(run.finishes());
        QVERIFY(notificationServerSettled());
        QCOMPARE(m_notifications.count(), 0);
        QCOMPARE(m_notifications.capabilityRequests(), 0);
    } else {
        QTRY_COMPARE(m_notifications.count(), 1);
        QVERIFY(!run.pointer.isNull());
        m_notifications.closeNotification(m_notifications.last().id, RecordingNotificationServer::Dismissed);
        QVERIFY(run.finishes());
    }
}

void TestSnoozeWakeUpJob::itemWithoutAttribute()
{
    const qint64 id = DovraTestServer::addMail(m_inbox, DovraTestServer::mail(subject, mailSender),
                                               {QByteArray(Dovra::MessageFlags::Seen)});
    QVERIFY(id >= 0);
    SnoozeAgentUtil::setSnoozeCollectionId(-1);
    auto *job = new SnoozeWakeUpJob(makeInfo(id), this);
    Run run(job);
    QSignalSpy shown(&m_notifications, &RecordingNotificationServer::notified);
    job->start();
    QVERIFY(shown.wait(10000));
    QCOMPARE(run.done.count(), 1);
    const Dovra::Item stored = StoreTestUtil::fetchStored(id);
    QVERIFY(!stored.hasFlag(Dovra::MessageFlags::Seen));
    QVERIFY(!hasSnoozeAttribute(stored));
    m_notifications.closeNotification(m_notifications.last().id, RecordingNotificationServer::Expired);
    QVERIFY(run.finishes());
}

// A second instance of the agent (one frozen while another started) may wake the message from a
// record that has already woken it: the mark of the first wake-up says so, and nothing is done
// or announced again. A later snooze of the message still wakes it, in the same group too.
void TestSnoozeWakeUpJob::wokenFromTheSameRecord()
{
    const qint64 id = addSnoozedMail();
    QVERIFY(id >= 0);
    const QDateTime snoozedAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    auto *first = new SnoozeWakeUpJob(makeInfo(id), this);
    first->setTombstone(7, snoozedAt);
    Run firstRun(first);
    QSignalSpy shown(&m_notifications, &RecordingNotificationServer::notified);
    first->start();
    QVERIFY(shown.wait(10000));
    QCOMPARE(firstRun.done.count(), 1);
    m_notifications.closeNotification(m_notifications.last().id, RecordingNotificationServer::Expired);
    QVERIFY(firstRun.finishes());
    // Read since it came back.
    QVERIFY(StoreTestUtil::setFlags(id, {QByteArray(Dovra::MessageFlags::Seen)}));
    // The mark is left before the notification, so it cannot say the user was told.
    const auto storedMark = [id] {
        const Dovra::Item stored = StoreTestUtil::fetchStored(id);
        const auto *mark = stored.attribute<WokenAttribute>();
        return mark ? std::optional<WokenAttribute>(*mark) : std::nullopt;
    };
    QVERIFY(storedMark() && storedMark()->names(7, snoozedAt) && !storedMark()->told());

    // Untold, the first instance may have ended before its notification: this one shows it,
    // and changes nothing else but a link to "Snoozed" the first could not take away.
    QVERIFY(StoreTestUtil::link(m_snoozed, id));
    auto *again = new SnoozeWakeUpJob(makeInfo(id), this);
    again->setTombstone(7, snoozedAt);
    Run againRun(again);
    again->start();
    QVERIFY(shown.wait(10000));
    QCOMPARE(againRun.done.count(), 1);
    m_notifications.closeNotification(m_notifications.last().id, RecordingNotificationServer::Expired);
    QVERIFY(againRun.finishes());
    QCOMPARE(shown.count(), 2);
    QVERIFY(StoreTestUtil::fetchStored(id).hasFlag(Dovra::MessageFlags::Seen));
    QVERIFY(!StoreTestUtil::isLinkedInto(id, m_snoozed));

    // Told, it ends quietly.
    {
        Dovra::Item item = StoreTestUtil::fetchStored(id);
        auto *told = new WokenAttribute(7, snoozedAt);
        told->setTold(true);
        item.addAttribute(told);
        auto *modify = new Dovra::ItemModifyJob(item);
        modify->setIgnorePayload(true);
        QSignalSpy modified(modify, &VJob::result);
        QVERIFY(modified.wait(10000));
        QVERIFY(storedMark() && storedMark()->told());
    }
    auto *quiet = new SnoozeWakeUpJob(makeInfo(id), this);
    quiet->setTombstone(7, snoozedAt);
    Run quietRun(quiet);
    quiet->start();
    QVERIFY(quietRun.finishes());
    QCOMPARE(quietRun.done.count(), 1);
    QVERIFY(notificationServerSettled());
    QCOMPARE(shown.count(), 2);
    QVERIFY(StoreTestUtil::fetchStored(id).hasFlag(Dovra::MessageFlags::Seen));

    // A later snooze written into the same group is another record: it wakes the message.
    auto *later = new SnoozeWakeUpJob(makeInfo(id), this);
    later->setTombstone(7, snoozedAt.addMSecs(1));
    Run laterRun(later);
    later->start();
    QVERIFY(shown.wait(10000));
    QCOMPARE(laterRun.done.count(), 1);
    QVERIFY(!StoreTestUtil::fetchStored(id).hasFlag(Dovra::MessageFlags::Seen));
    m_notifications.closeNotification(m_notifications.last().id, RecordingNotificationServer::Expired);
    QVERIFY(laterRun.finishes());
}

void TestSnoozeWakeUpJob::notificationArguments_data()
{
    QTest::addColumn<QString>("subjectText");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("bodyMarkup");
    QTest::addColumn<QString>("body");

    QTest::newRow("sender") << subject << mailSender << false
                            << QStringLiteral("Quarterly report\nFrom: boss@example.org");
    QTest::newRow("no sender") << subject << QString() << false << subject;
    QTest::newRow("no subject") << QString() << mailSender << false
                                << QStringLiteral("\nFrom: boss@example.org");
    QTest::newRow("neither") << QString() << QString() << false << QString();
    QTest::newRow("placeholders stay") << QStringLiteral("50%2 off") << QStringLiteral("%1 shop") << false
                                       << QStringLiteral("50%2 off\nFrom: %1 shop");
    const QString markedSubject = QStringLiteral("<b>Sale</b> & <a href=\"http://x.example\">more</a>");
    const QString markedSender = QStringLiteral("Eve <eve@example.org>");
    QTest::newRow("markup, plain-text server")
        << markedSubject << markedSender << false
        << QStringLiteral("<b>Sale</b> & <a href=\"http://x.example\">more</a>\nFrom: Eve <eve@example.org>");
    QTest::newRow("markup, markup server")
        << markedSubject << markedSender << true
        << QStringLiteral(
               "&lt;b&gt;Sale&lt;/b&gt; &amp; &lt;a href=&quot;http://x.example&quot;&gt;more&lt;/a&gt;\n"
               "From: Eve &lt;eve@example.org&gt;");
    QTest::newRow("markup without sender, markup server")
        << markedSubject << QString() << true
        << QStringLiteral(
               "&lt;b&gt;Sale&lt;/b&gt; &amp; &lt;a href=&quot;http://x.example&quot;&gt;more&lt;/a&gt;");

    // A notification shows a few lines: each text is cut at 299 characters and an ellipsis.
    const QString ellipsis(QChar(0x2026));
    const QString fromLine = QStringLiteral("\nFrom: boss@example.org");
    QTest::newRow("megabyte subject") << QString(1000022, QLatin1Char('x')) << mailSender << false
                                      << QString(299, QLatin1Char('x')) + ellipsis + fromLine;
    QTest::newRow("megabyte subject without sender") << QString(1000022, QLatin1Char('x')) << QString()
                                                     << false << QString(299, QLatin1Char('x')) + ellipsis;
    QTest::newRow("long sender") << subject << QString(1000, QLatin1Char('y')) << false
                                 << subject + QStringLiteral("\nFrom: ") + QString(299, QLatin1Char('y')) +
                                        ellipsis;
    QTest::newRow("at the limit") << QString(300, QLatin1Char('x')) << mailSender << false
                                  << QString(300, QLatin1Char('x')) + fromLine;
    QTest::newRow("one over the limit") << QString(301, QLatin1Char('x')) << mailSender << false
                                        << QString(299, QLatin1Char('x')) + ellipsis + fromLine;
    // U+1F600 takes two UTF-16 units; the cut would fall between them.
    const QString face = QString::fromUcs4(U"\U0001F600");
    QTest::newRow("surrogate pair at the cut")
        << QString(298, QLatin1Char('a')) + face.repeated(10) << QString() << false
        << QString(298, QLatin1Char('a')) + ellipsis;
    // "e" and a combining acute accent: one letter on screen.
    QTest::newRow("accent at the cut")
        << QString(298, QLatin1Char('a')) + QStringLiteral("e\u0301").repeated(10) << QString() << false
        << QString(298, QLatin1Char('a')) + ellipsis;
    QTest::newRow("one letter under endless marks")
        << QLatin1Char('a') + QString(1000, QChar(0x0301)) << QString() << false
        << QLatin1Char('a') + QString(298, QChar(0x0301)) + ellipsis;
    // Escaped after the cut: no entity is cut in half, and the count is of the user's characters.
    QTest::newRow("long subject, markup server") << QString(1000, QLatin1Char('&')) << QString() << true
                                                 << QStringLiteral("&amp;").repeated(299) + ellipsis;
}

void TestSnoozeWakeUpJob::notificationArguments()
{
    QFETCH(QString, subjectText);
    QFETCH(QString, from);
    QFETCH(bool, bodyMarkup);
    QFETCH(QString, body);

    m_notifications.setBodyMarkup(bodyMarkup);
    const qint64 id = addSnoozedMail();
    QVERIFY(id >= 0);
    LogCapture frameworkLog(notificationLogCategory);
    auto *job = new SnoozeWakeUpJob(makeInfo(id, subjectText, from), this);
    Run run(job);
    QSignalSpy shown(&m_notifications, &RecordingNotificationServer::notified);
    job->start();
    QVERIFY(shown.wait(10000));
    QCOMPARE(run.done.count(), 1);
    QCOMPARE(m_notifications.count(), 1);

    const RecordingNotificationServer::Notification n = m_notifications.last();
    QCOMPARE(n.appName, QStringLiteral("Snooze Agent"));
    QCOMPARE(n.replacesId, 0u);
    QCOMPARE(n.appIcon, QStringLiteral("missivo"));
    QCOMPARE(n.summary, QStringLiteral("Snoozed message is back"));
    QCOMPARE(n.body, body);
    QCOMPARE(n.actions, (QStringList{QStringLiteral("1"), QStringLiteral("Show mail\u2026")}));
    QCOMPARE(n.hints.value(QStringLiteral("x-vetra-component")).toString(), QStringLiteral("lullkeeper"));
    QCOMPARE(n.hints.value(QStringLiteral("x-vetra-event")).toString(),
             QStringLiteral("snoozemessagewokeup"));
    QCOMPARE(n.hints.value(QStringLiteral("urgency")).toInt(), 1);
    // Grouped with the mail client, by the desktop entry that ships with it.
    const QString desktopEntry = n.hints.value(QStringLiteral("desktop-entry")).toString();
    QCOMPARE(desktopEntry, QStringLiteral("org.vetra.missivo"));
    QVERIFY(QFileInfo::exists(QStringLiteral(LULL_BUILD_DIR "/share/applications/") + desktopEntry +
                              QStringLiteral(".desktop")));
    QCOMPARE(n.expireTimeout, -1);
    // The event is declared where the framework looks for it.
    QCOMPARE(frameworkLog.count(QtWarningMsg), 0);

    m_notifications.closeNotification(n.id, RecordingNotificationServer::Expired);
    QVERIFY(run.finishes());
}

// Every text of the notification, the application name included, in the user's language.
void TestSnoozeWakeUpJob::notificationInGerman()
{
    const qint64 id = addSnoozedMail();
    QVERIFY(id >= 0);
    ScopedEnvironmentVariable language("LANGUAGE", "de");
    auto *job = new SnoozeWakeUpJob(makeInfo(id, QStringLiteral("Lunch"), QStringLiteral("Ann")), this);
    Run run(job);
    QSignalSpy shown(&m_notifications, &RecordingNotificationServer::notified);
    job->start();
    const bool notified = shown.wait(10000);
    const QString agentName = vi18nd("lullkeeper", "Snooze Agent").toString();
    language.restore();
    QVERIFY(notified);
    const RecordingNotificationServer::Notification n = m_notifications.last();
    // As the agent calls itself in its catalogue.
    QCOMPARE(n.appName, agentName);
    QCOMPARE(n.appName, QStringLiteral("Schlummer-Agent"));
    QCOMPARE(n.summary, QStringLiteral("Zurückgestellte Nachricht ist wieder da"));
    QCOMPARE(n.body, QStringLiteral("Lunch\nVon: Ann"));
    QCOMPARE(n.actions, (QStringList{QStringLiteral("1"), QStringLiteral("E-Mail anzeigen …")}));
    m_notifications.closeNotification(n.id, RecordingNotificationServer::Expired);
    QVERIFY(run.finishes());
}

void TestSnoozeWakeUpJob::notificationClosed()
{
    qint64 id = -1;
    SnoozeWakeUpJob *job = wakeToNotification(&id);
    QVERIFY(job);
    Run run(job);
    // Alive while the notification is up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!run.pointer.isNull());
    m_notifications.closeNotification(m_notifications.last().id, RecordingNotificationServer::Dismissed);
    QVERIFY(run.finishes());
    QVERIFY(m_missivo.shownMails().isEmpty());
}

void TestSnoozeWakeUpJob::actionShowsMail()
{
    qint64 id = -1;
    SnoozeWakeUpJob *job = wakeToNotification(&id);
    QVERIFY(job);
    Run run(job);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!run.pointer.isNull());
    const uint notificationId = m_notifications.last().id;
    QSignalSpy closeRequested(&m_notifications, &RecordingNotificationServer::closeRequested);
    m_notifications.invokeAction(notificationId, QStringLiteral("1"));
    QVERIFY(run.finishes());
    QCOMPARE(m_missivo.shownMails(), QList<qint64>{id});
    // Using the action also takes the notification off the screen; no second request follows.
    QVERIFY(closeRequested.wait(10000));
    QCOMPARE(m_notifications.closeRequests(), QList<uint>{notificationId});
    QVERIFY(notificationServerSettled());
    QCOMPARE(m_missivo.shownMails(), QList<qint64>{id});
    m_missivo.stop();
    QVERIFY(m_missivo.start());
}

void TestSnoozeWakeUpJob::parentDestroyedWhileShown()
{
    qint64 id = -1;
    auto *parent = new QObject;
    SnoozeWakeUpJob *job = wakeToNotification(&id);
    QVERIFY(job);
    job->setParent(parent);
    Run run(job);
    delete parent;
    QVERIFY(run.pointer.isNull());
    // The notification outlives the job, but its action no longer reaches it.
    const uint notificationId = m_notifications.last().id;
    QSignalSpy closeRequested(&m_notifications, &RecordingNotificationServer::closeRequested);
    m_notifications.invokeAction(notificationId, QStringLiteral("1"));
    QVERIFY(closeRequested.wait(10000));
    QVERIFY(m_missivo.shownMails().isEmpty());
}

void TestSnoozeWakeUpJob::noNotificationServer()
{
    m_notifications.stop();
    const qint64 id = addSnoozedMail();
    QVERIFY(id >= 0);
    auto *job = new SnoozeWakeUpJob(makeInfo(id), this);
    Run run(job);
    job->start();
    // Nobody may ever close the notification, so the job must not wait for that.
    QVERIFY(run.finishes());
    QCOMPARE(run.done.count(), 1);
    QCOMPARE(run.failed.count(), 0);
    QVERIFY(!StoreTestUtil::fetchStored(id).hasFlag(Dovra::MessageFlags::Seen));

    // The desktop's server starts late: the message is announced all the same, once, and its
    // action still shows it although the job is gone.
    QVERIFY(m_notifications.start());
    QTRY_COMPARE(m_notifications.count(), 1);
    const RecordingNotificationServer::Notification n = m_notifications.last();
    QCOMPARE(n.summary, vi18nd("lullkeeper", "Snoozed message is back").toString());
    QCOMPARE(n.body, subject + QStringLiteral("\nFrom: ") + mailSender);
    QVERIFY(notificationServerSettled());
    QVERIFY(notificationServerSettled());
    QCOMPARE(m_notifications.count(), 1);
    m_notifications.invokeAction(n.id, QStringLiteral("1"));
    QTRY_COMPARE(m_missivo.shownMails(), QList<qint64>{id});
    QTRY_COMPARE(m_notifications.closeRequests(), QList<uint>{n.id});
    QCOMPARE(m_notifications.count(), 1);
    m_missivo.stop();
    QVERIFY(m_missivo.start());
}

void TestSnoozeWakeUpJob::notificationRefused()
{
    m_notifications.setNotifyError(QStringLiteral("org.freedesktop.DBus.Error.Failed"));
    const qint64 id = addSnoozedMail();
    QVERIFY(id >= 0);
    auto *job = new SnoozeWakeUpJob(makeInfo(id), this);
    Run run(job);
    job->start();
    QVERIFY(run.finishes());
    QCOMPARE(run.done.count(), 1);
    QCOMPARE(m_notifications.count(), 1);
}

void TestSnoozeWakeUpJob::storeDown()
{
    QVERIFY(m_server.stop());
    auto *job = new SnoozeWakeUpJob(makeInfo(3), this);
    Run run(job);
    job->start();
    QVERIFY(run.finishes());
    QCOMPARE(run.done.count(), 0);
    QCOMPARE(run.failed.count(), 1);
    QVERIFY2(run.failure().contains(QStringLiteral("not running")), qPrintable(run.failure()));
    QVERIFY(notificationServerSettled());
    QCOMPARE(m_notifications.count(), 0);
}

QTEST_MAIN(TestSnoozeWakeUpJob)
#include "tst_snoozewakeupjob.moc"
