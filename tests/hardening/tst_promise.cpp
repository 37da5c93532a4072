// The promise, end to end against the real agent and store: a snoozed message comes back at its
// time, exactly once, and what the user was told (a snooze taken, a snooze refused, an unsnooze)
// is never undone by a fault of the disk, a pause of the agent or a restart.

#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "dovra/collection.h"
#include "dovra/dovraprotocol.h"
#include "dovra/item.h"
#include "dovra/messageflags.h"
#include "dovra/unlinkjob.h"
#include "framework/vconfig.h"
#include "framework/vconfiggroup.h"
#include "tests/support/agenttestutil.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/lullkeeperprocess.h"
#include "tests/support/recordingnotificationserver.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <optional>

#include <signal.h>

namespace {

qint64 secondsFromNow(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toSecsSinceEpoch();
}

using AgentTestUtil::agentIsOnline;
using AgentTestUtil::configPath;
using AgentTestUtil::setAgentOnline;

// The agent's own "enabled" switch.
bool setAgentEnabled(bool enabled)
{
    return LullkeeperProcess::call(QStringLiteral("setEnableAgent"), {enabled}).type() ==
           QDBusMessage::ReplyMessage;
}

// Paused by the agent's own switch (disable) or by going offline, or back again.
bool setAgentPaused(bool disable, bool paused)
{
    return disable ? setAgentEnabled(!paused) : setAgentOnline(!paused);
}

// The rows of a test run once offline and once disabled; it fetches "disable".
void addPauseRows()
{
    QTest::addColumn<bool>("disable"); // else offline
    QTest::newRow("offline") << false;
    QTest::newRow("disabled") << true;
}

// The records in the file, read as the page reads them.
QList<SnoozeInfo> recordsOf(qint64 itemId)
{
    SnoozeAgentUtil::reparseConfiguration();
    QList<SnoozeInfo> found;
    for (const SnoozeInfo &info : SnoozeAgentUtil::readSnoozeInfos(SnoozeAgentUtil::config())) {
        if (info.itemId() == itemId)
            found.append(info);
    }
    return found;
}

// Another process holding the schedule's lock, as a second writer (or a stuck one) does.
class LockHolder
{
public:
    bool hold(int seconds)
    {
        // -o: the lock is flock's own, so that killing flock lets it go at once.
        m_process.start(QStringLiteral("flock"),
                        {QStringLiteral("-o"), configPath() + QStringLiteral(".lock"),
                         QStringLiteral("sleep"), QString::number(seconds)});
        if (!m_process.waitForStarted(5000))
            return false;
        // flock takes the lock before it starts sleep.
        QTest::qWait(300);
        return m_process.state() == QProcess::Running;
    }
    void release()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    ~LockHolder() { release(); }

private:
    QProcess m_process;
};

} // namespace

class TestPromise : public QObject
{
    Q_OBJECT

private:
    DovraTestServer m_server;
    RecordingNotificationServer m_notifications;
    LullkeeperProcess m_agent;
    qint64 m_inbox = -1;

    qint64 newMail(const QString &subject)
    {
        return DovraTestServer::addMail(m_inbox, DovraTestServer::mail(subject),
                                        {QByteArray(Dovra::MessageFlags::Seen)});
    }

    // A reply to the mail newMail() made with that subject.
    qint64 newReplyTo(const QString &subject)
    {
        const QByteArray original = DovraTestServer::mail(subject);
        const qsizetype start = original.indexOf("Message-ID: ");
        if (start < 0)
            return -1;
        const qsizetype end = original.indexOf("\r\n", start);
        const QByteArray messageId = original.mid(start + 12, end - start - 12);
        return DovraTestServer::addMail(m_inbox, "In-Reply-To: " + messageId + "\r\n" +
                                                     DovraTestServer::mail(QStringLiteral("Re: ") + subject));
    }

    // The message as the store shows it. One the store cannot show fails the test, saying why,
    // rather than pass for a message without a mark or a link.
    QJsonObject shown(qint64 id) const
    {
        QString error;
        const std::optional<QJsonObject> item = m_server.shownItem(id, &error);
        if (!item)
            QTest::qFail(qPrintable(error), __FILE__, __LINE__);
        return item.value_or(QJsonObject());
    }

    QString attributeOf(qint64 id, const QString &type) const
    {
        return shown(id).value(QStringLiteral("attributes")).toObject().value(type).toString();
    }

    // The wake-up time the store's snooze mark carries, invalid when there is none.
    QDateTime markedUntil(qint64 id) const
    {
        return QDateTime::fromString(attributeOf(id, QStringLiteral("SnoozeAttribute")), Qt::ISODate);
    }

    // A collection of its own, made by importing one message into it.
    qint64 newCollection(const QString &name)
    {
        const QString path = QDir::temp().filePath(
            QStringLiteral("promise-%1-%2.eml").arg(QCoreApplication::applicationPid()).arg(name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(DovraTestServer::mail(name + QStringLiteral(" seed"))) < 0)
            return -1;
        file.close();
        int code = -1;
        const QByteArray json = m_server.dovractl(
            {QStringLiteral("--json"), QStringLiteral("import"), QStringLiteral("--collection"), name, path},
            &code);
        QFile::remove(path);
        return code == 0
                   ? QJsonDocument::fromJson(json).object().value(QStringLiteral("collection")).toInteger(-1)
                   : -1;
    }

    // The mark a wake-up left on the message, as stored.
    QByteArray wokenMark(qint64 id) const
    {
        return attributeOf(id, QStringLiteral("LullkeeperWoken")).toLatin1();
    }

    QList<qint64> linksOf(qint64 id) const
    {
        QList<qint64> links;
        for (const QJsonValue &link : shown(id).value(QStringLiteral("links")).toArray())
            links.append(link.toInteger());
        return links;
    }

    int notificationsFor(const QString &subject) const
    {
        int n = 0;
        for (const auto &notification : m_notifications.notifications())
            n += notification.body == subject || notification.body.startsWith(subject + QLatin1Char('\n'))
                     ? 1
                     : 0;
        return n;
    }

    static QString asidePath() { return configPath() + QStringLiteral(".saved"); }

    // The schedule file, once every write has reached it, kept aside; a folder in its place.
    static bool putScheduleAside()
    {
        SnoozeAgentUtil::config()->waitForWrites();
        QFile::remove(asidePath());
        return QFile::rename(configPath(), asidePath()) && QDir().mkpath(configPath());
    }

    static bool putScheduleBack()
    {
        return QDir(configPath()).removeRecursively() && QFile::rename(asidePath(), configPath());
    }

    // A store on a fresh database whose message numbered id is another one.
    void replaceDatabase(qint64 id, int tag)
    {
        m_server.setDatabasePath(QDir::temp().filePath(
            QStringLiteral("promise-fresh-%1-%2.sqlite").arg(QCoreApplication::applicationPid()).arg(tag)));
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_inbox = m_server.inboxId();
        QVERIFY(m_inbox > 0);
        qint64 stranger = -1;
        while (stranger < id) {
            stranger = newMail(QStringLiteral("a stranger"));
            QVERIFY(stranger > 0);
        }
        QCOMPARE(stranger, id);
    }

    static QDBusMessage snooze(qint64 id, qint64 wakeUp, const QString &subject)
    {
        return LullkeeperProcess::call(QStringLiteral("snoozeItem"), {id, wakeUp, subject, QString()});
    }

    // Snoozed, and the store carries it.
    bool snoozeCleanly(qint64 id, qint64 wakeUp, const QString &subject)
    {
        if (snooze(id, wakeUp, subject).type() != QDBusMessage::ReplyMessage)
            return false;
        const QDateTime expected = QDateTime::fromSecsSinceEpoch(wakeUp, Qt::UTC);
        return QTest::qWaitFor([&] { return markedUntil(id) == expected; }, 10000);
    }

    int missivo(const QStringList &args, QByteArray *output)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(LULL_BUILD_DIR "/bin/missivo"), args);
        process.waitForFinished(30000);
        *output = process.readAll();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(AgentTestUtil::startStore(m_server, m_notifications, &m_inbox, &error), qPrintable(error));
        QVERIFY2(AgentTestUtil::startAgentFresh(m_agent, &error) > 0, qPrintable(error));
    }

    void init()
    {
        if (!m_agent.isRunning())
            QVERIFY(m_agent.start());
        QVERIFY(setAgentOnline(true));
        m_notifications.clear();
    }

    void cleanup()
    {
        QVERIFY2(m_agent.isRunning(), "the agent ended");
        QVERIFY(m_agent.answers());
    }

    void cleanupTestCase() { QVERIFY2(m_agent.stop(), "the agent did not end cleanly"); }

    // Another writer holds the schedule while two snoozes come: both are refused, and refused means
    // that nothing changed. The earlier snooze keeps its time, and neither message wakes at the
    // time that was refused.
    void refusedSnoozeChangesNothing()
    {
        const qint64 known = newMail(QStringLiteral("asleep until tomorrow"));
        const qint64 fresh = newMail(QStringLiteral("never snoozed"));
        const qint64 tomorrow = secondsFromNow(86400);
        QVERIFY(snoozeCleanly(known, tomorrow, QStringLiteral("asleep until tomorrow")));

        // Longer than two waits for the lock: a request staged while the first write waits goes
        // with the next one.
        LockHolder lock;
        QVERIFY(lock.hold(25));
        const qint64 soon = secondsFromNow(2);
        QDBusMessage again = QDBusMessage::createMethodCall(
            SnoozeAgentUtil::snoozeAgentServiceName(), LullkeeperProcess::objectPath(),
            LullkeeperProcess::interfaceName(), QStringLiteral("snoozeItem"));
        again << known << soon << QStringLiteral("asleep until tomorrow") << QString();
        QDBusMessage first = again;
        first.setArguments({fresh, soon, QStringLiteral("never snoozed"), QString()});
        QDBusPendingCall pendingAgain = QDBusConnection::sessionBus().asyncCall(again, 30000);
        QDBusPendingCall pendingFirst = QDBusConnection::sessionBus().asyncCall(first, 30000);
        pendingAgain.waitForFinished();
        pendingFirst.waitForFinished();
        QVERIFY(pendingAgain.isError());
        QVERIFY(pendingFirst.isError());
        QCOMPARE(pendingAgain.error().type(), QDBusError::Failed);

        // Past the refused time, with the lock still held and then gone.
        QTest::qWait(1000);
        lock.release();
        QTest::qWait(1500);
        QCOMPARE(m_notifications.count(), 0);
        const QList<SnoozeInfo> kept = recordsOf(known);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().wakeUpDateTime().toSecsSinceEpoch(), tomorrow);
        QCOMPARE(markedUntil(known), QDateTime::fromSecsSinceEpoch(tomorrow, Qt::UTC));
        QVERIFY(recordsOf(fresh).isEmpty());
        QVERIFY(!markedUntil(fresh).isValid());
        QVERIFY(!AgentTestUtil::isScheduled(fresh));
        QVERIFY(LullkeeperProcess::call(QStringLiteral("cancelSnooze"), {known}).type() ==
                QDBusMessage::ReplyMessage);
        QTRY_VERIFY(recordsOf(known).isEmpty());
    }

    // While another writer holds the schedule, an unsnooze or a wake-up cannot be made to last
    // across a crash: it is refused, and refused means the message stays asleep as it was.
    void refusedUnsnoozeChangesNothing()
    {
        const QString subject = QStringLiteral("still asleep");
        const qint64 id = newMail(subject);
        const qint64 tomorrow = secondsFromNow(86400);
        QVERIFY(snoozeCleanly(id, tomorrow, subject));
        // Longer than the two waits for the lock.
        LockHolder lock;
        QVERIFY(lock.hold(25));
        for (const QString &method : {QStringLiteral("cancelSnooze"), QStringLiteral("wakeUpNow")}) {
            const QDBusMessage answer = LullkeeperProcess::call(method, {id});
            QCOMPARE(answer.type(), QDBusMessage::ErrorMessage);
            QVERIFY2(answer.errorMessage().contains(QLatin1String("nothing was changed")),
                     qPrintable(answer.errorMessage()));
        }
        lock.release();
        QTest::qWait(1500);
        QCOMPARE(notificationsFor(subject), 0);
        QCOMPARE(markedUntil(id), QDateTime::fromSecsSinceEpoch(tomorrow, Qt::UTC));
        const QList<SnoozeInfo> kept = recordsOf(id);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().wakeUpDateTime().toSecsSinceEpoch(), tomorrow);
        QVERIFY(!kept.first().isUnsnoozed());
        // Once the file takes writes again, the same call goes through.
        QCOMPARE(LullkeeperProcess::call(QStringLiteral("cancelSnooze"), {id}).type(),
                 QDBusMessage::ReplyMessage);
        QTRY_VERIFY(recordsOf(id).isEmpty() && !markedUntil(id).isValid());
        QCOMPARE(notificationsFor(subject), 0);
    }

    // Moved away while another writer holds the schedule, the message is unsnoozed all the same:
    // no caller could be told otherwise. Its group stays in the file until the file takes writes,
    // and neither this agent nor the next wakes it from there.
    void movedAwayWhileTheFileIsLockedStaysAwake()
    {
        const QString subject = QStringLiteral("moved away while the file is locked");
        const qint64 id = newMail(subject);
        QVERIFY(snoozeCleanly(id, secondsFromNow(5), subject));
        const qint64 archive = newCollection(QStringLiteral("Archive"));
        QVERIFY(archive > 0);
        LockHolder lock;
        QVERIFY(lock.hold(30));
        int code = -1;
        m_server.dovractl({QStringLiteral("move"), QString::number(id), QString::number(archive)}, &code);
        QCOMPARE(code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!markedUntil(id).isValid(), 25000);
        QCOMPARE(recordsOf(id).size(), 1);
        // A crash before the file took the removal.
        m_agent.kill();
        lock.release();
        QVERIFY(m_agent.start());
        QTRY_VERIFY_WITH_TIMEOUT(recordsOf(id).isEmpty(), 15000);
        QTest::qWait(1000);
        QCOMPARE(notificationsFor(subject), 0);
        QVERIFY(!markedUntil(id).isValid());
    }

    // A schedule that cannot be read is no empty schedule, and no reason to crash: snoozes are
    // refused, and what the store carries as snoozed still comes back, at its time or woken early
    // by a reply. Once the file can be read again, its record of that snooze is known as spent.
    void unreadableScheduleKeepsTheStoreMarks_data()
    {
        QTest::addColumn<bool>("replied");
        QTest::newRow("at its time") << false;
        QTest::newRow("woken by a reply") << true;
    }

    void unreadableScheduleKeepsTheStoreMarks()
    {
        QFETCH(bool, replied);
        const QString subject =
            QStringLiteral("back from the marks") + (replied ? QStringLiteral(", replied") : QString());
        const qint64 id = newMail(subject);
        QVERIFY(snoozeCleanly(id, secondsFromNow(replied ? 3600 : 4), subject));
        QVERIFY(m_agent.stop());
        QVERIFY(putScheduleAside());

        QVERIFY(m_agent.start());
        const qint64 other = newMail(QStringLiteral("cannot be kept"));
        const QDBusMessage refused = snooze(other, secondsFromNow(3600), QStringLiteral("cannot be kept"));
        QCOMPARE(refused.type(), QDBusMessage::ErrorMessage);
        QVERIFY(m_agent.answers());
        if (replied) {
            // Once the stand-in is made: a reply found by a later catch-up may be one the user had
            // read before the snooze, as the mark does not say when the snooze was taken.
            QTRY_VERIFY(AgentTestUtil::isScheduled(id));
            QVERIFY(newReplyTo(subject) >= 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject), 1, 30000);
        QTRY_VERIFY(!markedUntil(id).isValid());
        QVERIFY(m_agent.answers());
        QVERIFY(!markedUntil(other).isValid());

        QVERIFY(m_agent.stop());
        QVERIFY(putScheduleBack());
        QCOMPARE(recordsOf(id).size(), 1);
        QVERIFY(m_agent.start());
        QVERIFY(m_agent.answers());
        QTRY_VERIFY_WITH_TIMEOUT(recordsOf(id).isEmpty(), 10000);
        QTest::qWait(1000);
        QCOMPARE(notificationsFor(subject), 1);
        QVERIFY(!markedUntil(id).isValid());
    }

    // The store's mark may carry an earlier time than the file: a snooze taken while the agent was
    // offline reaches only the file. A restart that finds the file unreadable must not write the
    // mark's time beside it, and once the file can be read again, the file's time holds.
    void unreadableScheduleKeepsTheLaterSnooze()
    {
        const QString subject = QStringLiteral("snoozed again while offline");
        const qint64 id = newMail(subject);
        QVERIFY(snoozeCleanly(id, secondsFromNow(6), subject));
        QVERIFY(setAgentOnline(false));
        const qint64 later = secondsFromNow(14);
        QCOMPARE(snooze(id, later, subject).type(), QDBusMessage::ReplyMessage);
        QVERIFY(m_agent.stop());
        QVERIFY(putScheduleAside());
        QVERIFY(m_agent.start());
        QVERIFY(setAgentOnline(true));
        QTest::qWait(1000);
        QVERIFY(putScheduleBack());

        // Past the mark's time: nothing yet, and the file holds the one later record.
        QTest::qWait(6000);
        QCOMPARE(notificationsFor(subject), 0);
        const QList<SnoozeInfo> records = recordsOf(id);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().wakeUpDateTime().toSecsSinceEpoch(), later);
        QTRY_COMPARE_WITH_TIMEOUT(markedUntil(id), QDateTime::fromSecsSinceEpoch(later, Qt::UTC), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject), 1, 15000);
        QTRY_VERIFY(recordsOf(id).isEmpty());
        QTest::qWait(1000);
        QCOMPARE(notificationsFor(subject), 1);
    }

    // Started on an unreadable file, the agent puts the store's mark right (its link to "Snoozed"
    // was lost) from a stand-in. The file, readable again meanwhile, holds the record: the message
    // wakes once from it, and the next agent finds nothing left to wake.
    void unreadableScheduleWakesOnceWhileTheLinkIsOwed()
    {
        const QString subject = QStringLiteral("woken once while its link is owed");
        const qint64 id = newMail(subject);
        QVERIFY(snoozeCleanly(id, secondsFromNow(6), subject));
        const qint64 snoozed = SnoozeAgentUtil::snoozeCollectionId();
        QVERIFY(snoozed >= 0);
        QTRY_VERIFY(linksOf(id).contains(snoozed));
        QVERIFY(m_agent.stop());
        // The job deletes itself once it has reported.
        auto *unlink = new Dovra::UnlinkJob(Dovra::Collection(snoozed), {Dovra::Item(id)});
        std::optional<QString> unlinkError;
        connect(unlink, &VJob::result, this,
                [&unlinkError](VJob *job) { unlinkError = job->error() ? job->errorString() : QString(); });
        unlink->start();
        QTRY_VERIFY(unlinkError.has_value());
        QVERIFY2(unlinkError->isEmpty(), qPrintable(*unlinkError));
        QVERIFY(!linksOf(id).contains(snoozed));

        QVERIFY(putScheduleAside());
        // The stand-in's link is still on its way while the file becomes readable again.
        QVERIFY(m_server.delayNext(QStringLiteral("link"), 8000));
        QVERIFY(m_agent.start());
        QTest::qWait(1000);
        QVERIFY(putScheduleBack());

        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(recordsOf(id).isEmpty(), 10000);
        QVERIFY(m_agent.stop());
        QVERIFY(m_agent.start());
        QVERIFY(m_agent.answers());
        QTest::qWait(2000);
        QCOMPARE(notificationsFor(subject), 1);
        QVERIFY(!markedUntil(id).isValid());
    }

    // A message that comes back before the agent has listed its folders again (the file lost the
    // folder's identifier) cannot be taken out of "Snoozed" at once; once the folder is known, it is,
    // also when the comparison with the store ran while the wake-up was still under way.
    void wokenBeforeTheFolderIsKnownLeavesNoLink()
    {
        const QString subject = QStringLiteral("woken before the folder is known");
        const qint64 id = newMail(subject);
        QVERIFY(snoozeCleanly(id, secondsFromNow(2), subject));
        const qint64 snoozed = SnoozeAgentUtil::snoozeCollectionId();
        QVERIFY(snoozed >= 0);
        QTRY_VERIFY(linksOf(id).contains(snoozed));
        QVERIFY(m_agent.stop());
        {
            VConfig config(configPath());
            config.group(QStringLiteral("General")).deleteEntry(QStringLiteral("snoozeCollectionId"));
            QVERIFY(config.sync());
        }
        QTest::qWait(2000);
        QVERIFY(m_server.delayNext(QStringLiteral("collection-fetch"), 2000, 3));
        QVERIFY(m_server.delayNext(QStringLiteral("modify"), 5000));
        QVERIFY(m_agent.start());
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!linksOf(id).contains(snoozed), 20000);
        QVERIFY(!markedUntil(id).isValid());
        QTRY_VERIFY(recordsOf(id).isEmpty());
    }

    // The mark of a snooze, held up in the store while its agent dies, lands after the next agent
    // has woken the message: it must not put the woken message back to sleep, with no record
    // left to wake it.
    void lateMarkOfADeadAgentChangesNothing()
    {
        const QString subject = QStringLiteral("marked late by a dead agent");
        const qint64 id = newMail(subject);
        QVERIFY(m_server.delayNext(QStringLiteral("modify"), 6000));
        QCOMPARE(snooze(id, secondsFromNow(2), subject).type(), QDBusMessage::ReplyMessage);
        QTest::qWait(300);
        m_agent.kill();
        QVERIFY(!markedUntil(id).isValid());
        QVERIFY(m_agent.start());
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject), 1, 15000);
        QTRY_VERIFY(recordsOf(id).isEmpty());
        // Past the time the dead agent's request is carried out.
        QTest::qWait(6000);
        QVERIFY(!markedUntil(id).isValid());
        QCOMPARE(notificationsFor(subject), 1);
    }

    // The store brings the message back, and the agent dies before it has read the answer: the
    // next agent finds the record still in the file and the message's mark untold, and shows the
    // notification the first one never did, once.
    void diedBeforeItsNotificationIsToldByTheNext()
    {
        const QString subject = QStringLiteral("back while its agent died");
        const qint64 id = newMail(subject);
        const qint64 due = secondsFromNow(2);
        QVERIFY(snoozeCleanly(id, due, subject));
        QVERIFY(m_server.delayNext(QStringLiteral("modify"), 2000));
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentMSecsSinceEpoch() > due * 1000 + 500, 5000);
        // The wake-up's change waits in the store; the agent cannot read its answer.
        QCOMPARE(::kill(pid_t(m_agent.pid()), SIGSTOP), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!markedUntil(id).isValid(), 5000);
        m_agent.kill();
        QCOMPARE(notificationsFor(subject), 0);
        QCOMPARE(recordsOf(id).size(), 1);

        QVERIFY(m_agent.start());
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject), 1, 10000);
        QTRY_VERIFY(recordsOf(id).isEmpty());
        QVERIFY(m_agent.stop());
        QVERIFY(m_agent.start());
        QVERIFY(m_agent.answers());
        QTest::qWait(1000);
        QCOMPARE(notificationsFor(subject), 1);
    }

    // The store brings the message back, and the agent is stopped while its notification waits
    // for the server to answer (one that just restarted, so the agent asks it first what it can
    // show): the record stays in the file, and the next agent shows the notification, once.
    void stoppedBeforeItsNotificationIsToldByTheNext()
    {
        const QString subject = QStringLiteral("back while its agent was stopped");
        const qint64 id = newMail(subject);
        const qint64 due = secondsFromNow(2);
        QVERIFY(snoozeCleanly(id, due, subject));
        QVERIFY(m_server.delayNext(QStringLiteral("modify"), 1500));
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentMSecsSinceEpoch() > due * 1000 + 500, 5000);
        m_notifications.stop();
        QVERIFY(m_notifications.start());
        QTest::qWait(100);
        // The server answers nothing while this process sleeps: the store's answer comes, and the
        // notification waits.
        QThread::msleep(2500);
        QVERIFY(m_agent.stop());
        QCOMPARE(notificationsFor(subject), 0);
        QVERIFY(!markedUntil(id).isValid());
        QCOMPARE(recordsOf(id).size(), 1);

        QVERIFY(m_agent.start());
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject), 1, 10000);
        QTRY_VERIFY(recordsOf(id).isEmpty());
        QVERIFY(m_agent.stop());
        QVERIFY(m_agent.start());
        QVERIFY(m_agent.answers());
        QTest::qWait(1000);
        QCOMPARE(notificationsFor(subject), 1);
    }

    // Told, but the file keeps the record (another writer holds it): the mark then says so, and
    // an agent started after a crash does not tell the user a second time.
    void toldWhileTheFileKeepsTheRecord()
    {
        const QString subject = QStringLiteral("told while the file is locked");
        const qint64 id = newMail(subject);
        QVERIFY(snoozeCleanly(id, secondsFromNow(2), subject));
        LockHolder lock;
        QVERIFY(lock.hold(40));
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(wokenMark(id).endsWith('!'), 30000);
        QCOMPARE(recordsOf(id).size(), 1);
        m_agent.kill();
        lock.release();

        QVERIFY(m_agent.start());
        QTRY_VERIFY_WITH_TIMEOUT(recordsOf(id).isEmpty(), 10000);
        QTest::qWait(1000);
        QCOMPARE(notificationsFor(subject), 1);
    }

    void askedBackSurvivesACrash_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("announced");
        QTest::newRow("unsnoozed") << QStringLiteral("cancelSnooze") << 0;
        QTest::newRow("woken") << QStringLiteral("wakeUpNow") << 1;
    }

    // Asked back, and the agent dies before the store has answered: the restart finishes what the
    // caller was told, neither leaving the message asleep until its old time nor announcing an
    // unsnoozed one.
    void askedBackSurvivesACrash()
    {
        QFETCH(QString, method);
        QFETCH(int, announced);
        const QString subject = QStringLiteral("asked back before a crash, %1").arg(QTest::currentDataTag());
        const qint64 id = newMail(subject);
        QVERIFY(snoozeCleanly(id, secondsFromNow(86400), subject));
        QVERIFY(m_server.delayNext(QStringLiteral("fetch"), 20000));
        const qint64 asked = secondsFromNow(0);
        QCOMPARE(LullkeeperProcess::call(method, {id}).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(recordsOf(id).size() == 1 &&
                    recordsOf(id).first().wakeUpDateTime().toSecsSinceEpoch() <= asked + 1);
        // The store is asked once the agent has the answer of the disk; that fetch is held back.
        QTest::qWait(500);
        m_agent.kill();
        QVERIFY(markedUntil(id).isValid());

        QVERIFY(m_agent.start());
        QTRY_VERIFY_WITH_TIMEOUT(!markedUntil(id).isValid() && recordsOf(id).isEmpty(), 15000);
        QTest::qWait(1000);
        QCOMPARE(notificationsFor(subject), announced);
    }

    // Paused (offline or disabled), the agent still keeps the schedule it has on disk: a snooze
    // taken meanwhile replaces the earlier one in its group, and waits for the agent to be back.
    void pausedAgentKeepsTheLatestRequest()
    {
        const qint64 id = newMail(QStringLiteral("changed while offline"));
        QVERIFY(snoozeCleanly(id, secondsFromNow(86400), QStringLiteral("changed while offline")));
        QVERIFY(setAgentOnline(false));
        const qint64 later = secondsFromNow(7200);
        QCOMPARE(snooze(id, later, QStringLiteral("changed while offline")).type(),
                 QDBusMessage::ReplyMessage);
        // Nothing is unsnoozed behind the user's back while paused: the command says why.
        QByteArray said;
        QCOMPARE(missivo({QStringLiteral("unsnooze"), QString::number(id)}, &said), 1);
        QVERIFY2(said.contains("offline"), said.constData());
        // Nor over the bus: a wake-up or unsnooze acknowledged now and done later would be lost to
        // a restart meanwhile, so the caller is told that nothing was done.
        for (const QString &method : {QStringLiteral("cancelSnooze"), QStringLiteral("wakeUpNow")}) {
            const QDBusMessage answer = LullkeeperProcess::call(method, {id});
            QCOMPARE(answer.type(), QDBusMessage::ErrorMessage);
            QVERIFY2(answer.errorMessage().contains(QLatin1String("offline or disabled")),
                     qPrintable(answer.errorMessage()));
        }
        QCOMPARE(notificationsFor(QStringLiteral("changed while offline")), 0);
        QCOMPARE(recordsOf(id).size(), 1);
        QCOMPARE(recordsOf(id).first().wakeUpDateTime().toSecsSinceEpoch(), later);

        QVERIFY(setAgentOnline(true));
        QTRY_COMPARE_WITH_TIMEOUT(markedUntil(id), QDateTime::fromSecsSinceEpoch(later, Qt::UTC), 10000);
        QCOMPARE(recordsOf(id).size(), 1);
        QCOMPARE(notificationsFor(QStringLiteral("changed while offline")), 0);
        QCOMPARE(missivo({QStringLiteral("unsnooze"), QString::number(id)}, &said), 0);
        // The record leaves the file once the store has answered, a moment after the command.
        QTRY_VERIFY(recordsOf(id).isEmpty());
        QVERIFY(!markedUntil(id).isValid());
    }

    void pausedSnoozeWaitsAndComesBackOnce_data() { addPauseRows(); }

    // A snooze taken while paused is kept and acknowledged, wakes nothing while paused, and comes
    // back exactly once when the agent is back.
    void pausedSnoozeWaitsAndComesBackOnce()
    {
        QFETCH(bool, disable);
        const QString subject = QStringLiteral("due while paused %1").arg(QTest::currentDataTag());
        const qint64 id = newMail(subject);
        QVERIFY(snoozeCleanly(id, secondsFromNow(60), subject));
        QVERIFY(setAgentPaused(disable, true));
        QCOMPARE(snooze(id, secondsFromNow(2), subject).type(), QDBusMessage::ReplyMessage);
        QTest::qWait(3500);
        QCOMPARE(notificationsFor(subject), 0);
        QCOMPARE(recordsOf(id).size(), 1);

        QVERIFY(setAgentPaused(disable, false));
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject), 1, 10000);
        QTRY_VERIFY(recordsOf(id).isEmpty());
        QTRY_VERIFY(!markedUntil(id).isValid());
        // Any second announcement would come from a record or mark left behind: give it time.
        QTest::qWait(1500);
        QCOMPARE(notificationsFor(subject), 1);
    }

    void pausedMoveEndsTheSnoozeForGood_data() { addPauseRows(); }

    // Moved away while paused, the message is unsnoozed once the agent is back, quietly; a reply
    // that comes after the move finds it handled already, as it would with the agent online.
    void pausedMoveEndsTheSnoozeForGood()
    {
        QFETCH(bool, disable);
        const QString subject = QStringLiteral("moved while paused %1").arg(QTest::currentDataTag());
        const qint64 id = newMail(subject);
        QVERIFY(snoozeCleanly(id, secondsFromNow(86400), subject));
        const qint64 archive =
            newCollection(QStringLiteral("Moved while paused %1").arg(QTest::currentDataTag()));
        QVERIFY(archive > 0);
        QVERIFY(setAgentPaused(disable, true));
        int code = -1;
        m_server.dovractl({QStringLiteral("move"), QString::number(id), QString::number(archive)}, &code);
        QCOMPARE(code, 0);
        QVERIFY(newReplyTo(subject) > 0);
        QTest::qWait(1000);
        QVERIFY(setAgentPaused(disable, false));
        QTRY_VERIFY_WITH_TIMEOUT(!markedUntil(id).isValid(), 10000);
        QTRY_VERIFY(recordsOf(id).isEmpty());
        QTest::qWait(1500);
        QCOMPARE(notificationsFor(subject), 0);
    }

    void wokenRecordPutBackStaysSpent_data()
    {
        QTest::addColumn<bool>("laterSnooze");
        QTest::newRow("the woken snooze") << false;
        // Another writer's later snooze of the message, in the group the woken one had: a live
        // record, not the spent one.
        QTest::newRow("a later snooze in its group") << true;
    }

    // The file put back from a copy taken before a wake-up (a backup restored, or another writer
    // that raced with the removal) holds the woken record again. Read again, the record is known
    // as spent: it is removed, and the message neither wakes nor is announced a second time.
    void wokenRecordPutBackStaysSpent()
    {
        QFETCH(bool, laterSnooze);
        const QString subject = QStringLiteral("put back after its wake-up %1").arg(QTest::currentDataTag());
        const qint64 id = newMail(subject);
        QVERIFY(snoozeCleanly(id, secondsFromNow(2), subject));
        QCOMPARE(recordsOf(id).size(), 1);
        const int group = recordsOf(id).first().identifier();
        const QString copy = configPath() + QStringLiteral(".copy");
        QFile::remove(copy);
        QVERIFY(QFile::copy(configPath(), copy));
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject), 1, 10000);
        QTRY_VERIFY(recordsOf(id).isEmpty());
        if (laterSnooze) {
            VConfig edited(copy);
            VConfigGroup written = edited.group(SnoozeAgentUtil::snoozeGroupName(group));
            SnoozeInfo later(written);
            later.setSnoozedDateTime(QDateTime::currentDateTimeUtc());
            later.setWakeUpDateTime(QDateTime::fromSecsSinceEpoch(secondsFromNow(3), Qt::UTC));
            later.writeConfig(written, group);
            QVERIFY(edited.sync());
        }

        // Put back whole, as a restore does.
        const QByteArray from = QFile::encodeName(copy);
        QCOMPARE(std::rename(from.constData(), QFile::encodeName(configPath()).constData()), 0);
        QCOMPARE(recordsOf(id).size(), 1);
        QCOMPARE(LullkeeperProcess::call(QStringLiteral("reload"), {}).type(), QDBusMessage::ReplyMessage);
        if (laterSnooze) {
            QCOMPARE(recordsOf(id).size(), 1);
            QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject), 2, 10000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(recordsOf(id).isEmpty(), 10000);
        QTest::qWait(1500);
        QCOMPARE(notificationsFor(subject), laterSnooze ? 2 : 1);
        QVERIFY(!markedUntil(id).isValid());
    }

    // Woken and unsnoozed while the schedule's removals cannot reach the disk, then a crash: the
    // records left in the file are known as spent, so the restart neither wakes the woken message
    // a second time nor puts the unsnoozed one to sleep again.
    void spentRecordsStaySpentAcrossACrash()
    {
        const qint64 woken = newMail(QStringLiteral("woken once"));
        const qint64 unsnoozed = newMail(QStringLiteral("unsnoozed for good"));
        QVERIFY(snoozeCleanly(woken, secondsFromNow(86400), QStringLiteral("woken once")));
        QVERIFY(snoozeCleanly(unsnoozed, secondsFromNow(86400), QStringLiteral("unsnoozed for good")));

        // Both are taken (the file says they come back); the store answers a moment later, once
        // another writer holds the schedule's lock.
        QVERIFY(m_server.delayNext(QStringLiteral("fetch"), 1500, 2));
        QCOMPARE(LullkeeperProcess::call(QStringLiteral("wakeUpNow"), {woken}).type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(LullkeeperProcess::call(QStringLiteral("cancelSnooze"), {unsnoozed}).type(),
                 QDBusMessage::ReplyMessage);
        LockHolder lock;
        QVERIFY(lock.hold(30));
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(QStringLiteral("woken once")), 1, 10000);
        QTRY_VERIFY(!markedUntil(woken).isValid());
        QTRY_VERIFY(!markedUntil(unsnoozed).isValid());
        // The removals wait for the lock, and the marks say the message is back and was told;
        // the crash comes first.
        QTRY_VERIFY(wokenMark(woken).endsWith('!') && wokenMark(unsnoozed).endsWith('!'));
        m_agent.kill();
        lock.release();
        QCOMPARE(recordsOf(woken).size(), 1);
        QCOMPARE(recordsOf(unsnoozed).size(), 1);

        QVERIFY(m_agent.start());
        QTRY_VERIFY_WITH_TIMEOUT(recordsOf(woken).isEmpty() && recordsOf(unsnoozed).isEmpty(), 10000);
        QTest::qWait(1000);
        QCOMPARE(notificationsFor(QStringLiteral("woken once")), 1);
        QVERIFY(!markedUntil(woken).isValid());
        QVERIFY(!markedUntil(unsnoozed).isValid());
        // Snoozed again, the message is an ordinary snoozed one.
        QVERIFY(snoozeCleanly(woken, secondsFromNow(3), QStringLiteral("woken once")));
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(QStringLiteral("woken once")), 2, 10000);
    }

    // A record taken while no store ran names no database: before any store work for it, the
    // agent checks that its number still names the message snoozed. Due while that check is under
    // way (the agent disabled meanwhile, and enabled once it was due), the message comes back
    // once, with one notification.
    void dueWhileItsMessageIsCheckedComesBackOnce()
    {
        const QString subject = QStringLiteral("due while its message is checked");
        const qint64 id = newMail(subject);
        QVERIFY(id > 0);
        QVERIFY(m_agent.stop());
        QVERIFY(m_server.stop());
        QVERIFY(m_agent.start());
        QVERIFY(setAgentEnabled(false));
        QCOMPARE(snooze(id, secondsFromNow(2), subject).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(recordsOf(id).size(), 1);
        QVERIFY(recordsOf(id).first().storeIdentity().isEmpty());
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        QTest::qWait(3000);
        QCOMPARE(notificationsFor(subject), 0);

        QVERIFY(setAgentEnabled(true));
        QTRY_COMPARE_WITH_TIMEOUT(notificationsFor(subject), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(recordsOf(id).isEmpty(), 5000);
        QTest::qWait(1500);
        QCOMPARE(notificationsFor(subject), 1);
        QVERIFY(!markedUntil(id).isValid());
    }

    // Snoozed again while its wake-up runs, the message keeps the new snooze in a group of its own;
    // the wake-up then fails (the store went away) before that group is on disk. The new snooze
    // holds, and the group of the wake-up it overtook must go with it: left in the file, it would
    // wake the message again at the next read, after the new snooze is gone.
    void snoozedWhileItsWakeUpFailsKeepsOneRecord()
    {
        const QString subject = QStringLiteral("snoozed while its wake-up fails");
        const qint64 id = newMail(subject);
        const qint64 due = secondsFromNow(2);
        QVERIFY(snoozeCleanly(id, due, subject));
        QVERIFY(m_server.delayNext(QStringLiteral("modify"), 5000));
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentMSecsSinceEpoch() > due * 1000 + 700, 5000);
        LockHolder lock;
        QVERIFY(lock.hold(30));
        const qint64 later = secondsFromNow(86400);
        QDBusMessage call = QDBusMessage::createMethodCall(
            SnoozeAgentUtil::snoozeAgentServiceName(), LullkeeperProcess::objectPath(),
            LullkeeperProcess::interfaceName(), QStringLiteral("snoozeItem"));
        call.setArguments({id, later, subject, QString()});
        // Answered once on disk, which the lock holds up.
        QDBusPendingCall again = QDBusConnection::sessionBus().asyncCall(call, 30000);
        QTest::qWait(500);
        m_server.kill();
        QTest::qWait(500);
        lock.release();
        again.waitForFinished();
        QCOMPARE(again.reply().type(), QDBusMessage::ReplyMessage);
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));

        QTRY_COMPARE_WITH_TIMEOUT(recordsOf(id).size(), 1, 5000);
        QCOMPARE(recordsOf(id).first().wakeUpDateTime().toSecsSinceEpoch(), later);
        QTRY_VERIFY_WITH_TIMEOUT(markedUntil(id) == QDateTime::fromSecsSinceEpoch(later, Qt::UTC), 10000);
        // Unsnoozed, and the file read again: nothing is left to bring it back.
        QCOMPARE(LullkeeperProcess::call(QStringLiteral("cancelSnooze"), {id}).type(),
                 QDBusMessage::ReplyMessage);
        QTRY_VERIFY_WITH_TIMEOUT(!markedUntil(id).isValid(), 10000);
        QCOMPARE(LullkeeperProcess::call(QStringLiteral("reload")).type(), QDBusMessage::ReplyMessage);
        QTest::qWait(1500);
        QCOMPARE(notificationsFor(subject), 0);
        QVERIFY(recordsOf(id).isEmpty());
    }

    // Asked which database the store keeps while the store could not answer, the agent freezes;
    // the store answers into its queue and is replaced by one on a fresh database before the
    // agent reads that answer. The answer is the old store's: the agent must not take it for the
    // new one's and wake the stranger that the record's number names there.
    void lateIdentityOfAReplacedStoreWakesNoStranger()
    {
        const QString subject = QStringLiteral("of the store replaced while the agent was frozen");
        const qint64 id = newMail(subject);
        const qint64 due = secondsFromNow(3);
        QVERIFY(snoozeCleanly(id, due, subject));
        QVERIFY(m_agent.stop());
        QCOMPARE(::kill(pid_t(m_server.pid()), SIGSTOP), 0);
        QVERIFY(m_agent.start());
        QTest::qWait(500);
        QCOMPARE(::kill(pid_t(m_agent.pid()), SIGSTOP), 0);
        QCOMPARE(::kill(pid_t(m_server.pid()), SIGCONT), 0);
        QTest::qWait(500);
        QVERIFY(m_server.stop());
        replaceDatabase(id, 3);
        // Due while frozen: its timer is the first thing the agent sees when it runs again.
        QTRY_VERIFY(QDateTime::currentSecsSinceEpoch() > due);
        QCOMPARE(::kill(pid_t(m_agent.pid()), SIGCONT), 0);
        if (QTest::currentTestFailed())
            return;

        QTRY_VERIFY_WITH_TIMEOUT(recordsOf(id).isEmpty(), 15000);
        QTest::qWait(1000);
        QCOMPARE(notificationsFor(subject), 0);
        QCOMPARE(notificationsFor(QStringLiteral("a stranger")), 0);
        QVERIFY(!markedUntil(id).isValid());
    }

    // Last, as it leaves the store on a database of its own.
    void replacedDatabaseSnoozesNoStranger_data()
    {
        QTest::addColumn<bool>("offlineFromItsStart");
        QTest::addColumn<bool>("withoutStore");
        QTest::newRow("snoozed while online") << false << false;
        // Before its first comparison with the store, too, the agent knows which database it is.
        QTest::newRow("snoozed by an agent offline since its start") << true << false;
        // Started while no store ran, the agent never learnt the database; a restart later, the
        // record is taken for its message only if that one is the message snoozed.
        QTest::newRow("snoozed by an agent started without a store") << false << true;
    }

    // A record of a database that was replaced names, by its number, a message of the fresh one:
    // it is dropped instead of putting that stranger to sleep or announcing it.
    void replacedDatabaseSnoozesNoStranger()
    {
        QFETCH(bool, offlineFromItsStart);
        QFETCH(bool, withoutStore);
        const QString subject = QStringLiteral("of the old database %1").arg(QTest::currentDataTag());
        const qint64 id = newMail(subject);
        QVERIFY(id > 0);
        if (withoutStore) {
            QVERIFY(m_agent.stop());
            QVERIFY(m_server.stop());
            QVERIFY(m_agent.start());
            QCOMPARE(snooze(id, secondsFromNow(3), subject).type(), QDBusMessage::ReplyMessage);
            QCOMPARE(recordsOf(id).size(), 1);
            QVERIFY(recordsOf(id).first().storeIdentity().isEmpty());
            QVERIFY(m_agent.stop());
            replaceDatabase(id, 2);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(m_agent.start());
            QVERIFY(setAgentOnline(true));
            QTRY_VERIFY_WITH_TIMEOUT(recordsOf(id).isEmpty(), 10000);
            QTest::qWait(3500);
            QCOMPARE(notificationsFor(QStringLiteral("a stranger")), 0);
            QCOMPARE(notificationsFor(subject), 0);
            QVERIFY(!markedUntil(id).isValid());
            return;
        }
        if (offlineFromItsStart) {
            QVERIFY(setAgentOnline(false));
            QVERIFY(m_agent.stop());
            QVERIFY(m_agent.start());
            QCOMPARE(agentIsOnline(), std::optional<bool>(false));
        }
        QCOMPARE(snooze(id, secondsFromNow(3), subject).type(), QDBusMessage::ReplyMessage);
        if (!offlineFromItsStart) {
            QTRY_VERIFY_WITH_TIMEOUT(markedUntil(id).isValid(), 10000);
            QVERIFY(setAgentOnline(false));
        }
        QCOMPARE(recordsOf(id).size(), 1);

        QVERIFY(m_server.stop());
        replaceDatabase(id, offlineFromItsStart);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(setAgentOnline(true));
        QTRY_VERIFY_WITH_TIMEOUT(recordsOf(id).isEmpty(), 10000);
        // Past the old wake-up time: nothing is announced, and the stranger was never marked.
        QTest::qWait(3500);
        QCOMPARE(notificationsFor(QStringLiteral("a stranger")), 0);
        QCOMPARE(notificationsFor(subject), 0);
        QVERIFY(!markedUntil(id).isValid());
    }
};

QTEST_GUILESS_MAIN(TestPromise)
#include "tst_promise.moc"
