// Many clients snoozing at once: each on a bus connection of its own, all calls sent before any
// answer is read, against the real lullkeeper program and a real store.

#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "dovra/attributefactory.h"
#include "dovra/item.h"
#include "dovra/itemcreatejob.h"
#include "dovra/itemfetchjob.h"
#include "dovra/messageflags.h"
#include "framework/vconfig.h"
#include "letterkit/snoozeattribute.h"
#include "tests/support/dovratestserver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

// Puts 2000 mails into the store, snoozes each through one of 20 bus connections, and then
// compares four views of the result: the linked folder, the configuration file, the agent's
// schedule and the attributes on the mails. A mail's position in the list of ids fixes its client
// and its turn, and from these the expected subject, sender and time are worked out again at the
// end. The checks on the file must wait until every mail is linked, since an answered call does
// not yet mean that its job has run.
class TestConcurrentSnooze : public QObject
{
    Q_OBJECT

private:
    static constexpr int Clients = 20;
    static constexpr int SnoozesPerClient = 100;
    static constexpr int Total = Clients * SnoozesPerClient;

    static QString configPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/lullkeeperrc");
    }

    static qint64 snoozeCollectionOnDisk()
    {
        const VConfig config(configPath());
        return config.group(QStringLiteral("General"))
            .readEntry(QStringLiteral("snoozeCollectionId"), qint64(-1));
    }

    static bool agentOnBus()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            SnoozeAgentUtil::snoozeAgentServiceName());
    }

    // Different for every call, so a record that ended up with another call's data is noticed. The
    // tail adds brackets, an equals sign and a backslash, which have a meaning of their own in a
    // configuration file: client 3, turn 7 gives "client 3 snooze 7 [x]=\y".
    static QString subjectOf(int client, int n)
    {
        return QStringLiteral("client %1 snooze %2 [x]=\\y").arg(client).arg(n);
    }

    // A single arg() fills both places marked %1, so the name and the address carry the same
    // client number.
    static QString senderOf(int client) { return QStringLiteral("Client %1 <c%1@example.org>").arg(client); }

    static Dovra::Item::List fetch(const Dovra::Collection &collection)
    {
        auto *job = new Dovra::ItemFetchJob(collection);
        job->fetchScope().fetchAttribute(Letterkit::SnoozeAttribute().type(), true);
        Dovra::Item::List items;
        QObject::connect(job, &VJob::result, job, [&] {
            if (!job->error())
                items = job->items();
        });
        // Connected after the lambda. Slots run in the order they were connected, so the list is
        // already filled when the spy ends the wait.
        QSignalSpy done(job, &VJob::result);
        done.wait(30000);
        return items;
    }

private Q_SLOTS:
    // Done before any fetch, because the last check asks the fetched mails for this attribute
    // type.
    void initTestCase() { Dovra::AttributeFactory::registerAttribute<Letterkit::SnoozeAttribute>(); }

    void manyClientsAtOnce()
    {
        DovraTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const qint64 inbox = server.inboxId();
        QVERIFY(inbox > 0);

        Dovra::Item::List mails;
        for (int i = 0; i < Total; ++i) {
            Dovra::Item item;
            item.setMimeType(QString::fromLatin1(Dovra::MailMimeType));
            item.setPayloadData(DovraTestServer::mail(QStringLiteral("mail %1").arg(i)));
            mails.append(item);
        }
        auto *create = new Dovra::ItemCreateJob(mails, Dovra::Collection(inbox));
        QList<qint64> ids;
        connect(create, &VJob::result, create, [&] {
            // A failure here returns from the lambda only, not from the test. The list of ids then
            // stays empty, and the comparison of its size below stops the test.
            QVERIFY2(!create->error(), qPrintable(create->errorString()));
            for (const Dovra::Item &item : create->items())
                ids.append(item.id());
        });
        QSignalSpy created(create, &VJob::result);
        QVERIFY(created.wait(60000));
        QCOMPARE(ids.size(), Total);

        QProcess agent;
        agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        agent.start(QStringLiteral(LULL_BUILD_DIR "/bin/lullkeeper"),
                    {QStringLiteral("--identifier"), QStringLiteral("lullkeeper")});
        QVERIFY(agent.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(agentOnBus() || agent.state() != QProcess::Running, 20000);
        QVERIFY(agentOnBus());
        // The snooze folder exists once the agent has synchronised; only then are items linked.
        QTRY_VERIFY_WITH_TIMEOUT(snoozeCollectionOnDisk() > 0, 20000);
        // Read again after the wait has succeeded, so this is the folder's real id and not the -1
        // of a missing entry.
        const qint64 snoozed = snoozeCollectionOnDisk();

        QList<QDBusConnection> connections;
        for (int c = 0; c < Clients; ++c) {
            // The name must differ for each client: connectToBus hands back the existing
            // connection when a name is already in use, and the calls would then share one.
            QDBusConnection connection =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client%1").arg(c));
            QVERIFY(connection.isConnected());
            connections.append(connection);
        }
        // Base services are the unique names the bus itself gives out, so different ones show that
        // the first and last client do not share a connection.
        QVERIFY(connections.first().baseService() != connections.last().baseService());

        // A month ahead, so no record falls due and leaves the schedule while the test is still
        // counting.
        const qint64 wakeUp = QDateTime::currentDateTimeUtc().addDays(30).toSecsSinceEpoch();
        QElapsedTimer clock;
        clock.start();
        QList<QDBusPendingCall> calls;
        calls.reserve(Total);
        // Round robin over the clients, so that all of them have calls in flight at once.
        for (int n = 0; n < SnoozesPerClient; ++n) {
            for (int c = 0; c < Clients; ++c) {
                QDBusMessage message = QDBusMessage::createMethodCall(
                    SnoozeAgentUtil::snoozeAgentServiceName(), SnoozeAgentUtil::snoozeAgentPath(),
                    SnoozeAgentUtil::snoozeAgentInterface(), QStringLiteral("snoozeItem"));
                // Each client owns a block of 100 ids: client 3, turn 7 takes index 307. The time
                // moves by one second per turn, so clients share times but the turns of one client
                // do not.
                message.setArguments(
                    {ids.at(c * SnoozesPerClient + n), wakeUp + n, subjectOf(c, n), senderOf(c)});
                calls.append(connections[c].asyncCall(message, 120000));
            }
        }
        int answered = 0;
        for (QDBusPendingCall &call : calls) {
            // Waiting in sending order costs nothing extra, since a call already answered returns
            // at once. The time taken after the loop is therefore that of the slowest answer.
            call.waitForFinished();
            QVERIFY2(!call.isError(), qPrintable(call.error().message()));
            ++answered;
        }
        const qint64 answeredAfter = clock.elapsed();
        // Only after all answers are in. This removes the names; each connection itself closes
        // once the copies in the list are gone too.
        for (int c = 0; c < Clients; ++c)
            QDBusConnection::disconnectFromBus(QStringLiteral("client%1").arg(c));

        // Every snooze job has run when every item is linked into the folder.
        QTRY_COMPARE_WITH_TIMEOUT(fetch(Dovra::Collection(snoozed)).size(), Total, 120000);
        // Counted from the first call sent, so it includes the time until all answers were in as
        // well as the polling for the links.
        const qint64 settledAfter = clock.elapsed();

        // The file, as another reader finds it.
        const VConfig disk(configPath());
        // The default of -1 makes a missing entry fail the comparison.
        QCOMPARE(disk.group(QStringLiteral("General")).readEntry(QStringLiteral("Number"), -1), Total);
        // Every group beside "General" a valid record, each numbered as its group says.
        QCOMPARE(disk.groupList().size(), Total + 1);
        const QList<SnoozeInfo> records = SnoozeAgentUtil::readSnoozeInfos(disk);
        QCOMPARE(records.size(), Total);
        QSet<int> numbers;
        QHash<qint64, SnoozeInfo> byItem;
        for (const SnoozeInfo &info : records) {
            const QString name = SnoozeAgentUtil::snoozeGroupName(info.identifier());
            QCOMPARE(disk.group(name).readEntry(QStringLiteral("identifier"), -1), info.identifier());
            numbers.insert(info.identifier());
            // Two records for one mail must be caught here, because the insert below would
            // silently replace the first with the second.
            QVERIFY2(!byItem.contains(info.itemId()), qPrintable(name));
            byItem.insert(info.itemId(), info);
        }
        // Together with the next two checks this proves the numbering complete: 2000 different
        // numbers with lowest 0 and highest 1999 leave no room for a gap.
        QCOMPARE(numbers.size(), Total);
        QCOMPARE(*std::min_element(numbers.cbegin(), numbers.cend()), 0);
        QCOMPARE(*std::max_element(numbers.cbegin(), numbers.cend()), Total - 1);
        for (int c = 0; c < Clients; ++c) {
            for (int n = 0; n < SnoozesPerClient; ++n) {
                // Records are looked up by mail and not by number, because the bus promises no
                // order between calls from different connections. Which client gets which number
                // may change from run to run.
                const qint64 id = ids.at(c * SnoozesPerClient + n);
                // Must come before the lookup: operator[] on this hash would insert an empty
                // record for an unknown id.
                QVERIFY(byItem.contains(id));
                const SnoozeInfo &info = byItem[id];
                QCOMPARE(info.subject(), subjectOf(c, n));
                QCOMPARE(info.from(), senderOf(c));
                QCOMPARE(info.wakeUpDateTime().toSecsSinceEpoch(), wakeUp + n);
            }
        }

        // The schedule, and the store: every item carries its wake-up time.
        QDBusMessage debug = QDBusMessage::createMethodCall(
            SnoozeAgentUtil::snoozeAgentServiceName(), SnoozeAgentUtil::snoozeAgentPath(),
            SnoozeAgentUtil::snoozeAgentInterface(), QStringLiteral("printDebugInfo"));
        const QDBusMessage reply = QDBusConnection::sessionBus().call(debug, QDBus::Block, 60000);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        const QString schedule = reply.arguments().value(0).toString();
        // Each record in the text is counted by its "itemId :" label, so a lost or doubled one
        // changes the total.
        QCOMPARE(int(schedule.count(QStringLiteral("itemId :"))), Total);
        int marked = 0;
        // The mails are fetched from the inbox, which shows that snoozing linked them into the
        // other folder without taking them out of this one.
        for (const Dovra::Item &item : fetch(Dovra::Collection(inbox))) {
            const auto *attribute = item.attribute<Letterkit::SnoozeAttribute>();
            // The attribute may be absent, so it is tested first. Its time is compared with the
            // record from the file, which ties the store to the configuration.
            if (attribute && byItem.contains(item.id()) &&
                attribute->wakeUpDateTime() == byItem[item.id()].wakeUpDateTime())
                ++marked;
        }
        QCOMPARE(marked, Total);

        // Reached only when the checks above have passed, so Total can stand for the Number entry,
        // which was compared with it.
        qInfo("concurrency: %d clients x %d snoozes on %d connections: %d answered in %lld ms, %lld records "
              "in the schedule, %lld distinct groups, Number %d, %d items marked and linked after %lld ms",
              Clients, SnoozesPerClient, Clients, answered, answeredAfter,
              qint64(schedule.count(QStringLiteral("itemId :"))), qint64(numbers.size()), Total, marked,
              settledAfter);

        agent.terminate();
        QVERIFY(agent.waitForFinished(20000));
        // A process ended by an unhandled SIGTERM would be reported as CrashExit, so NormalExit
        // shows that the agent caught the signal and left by itself.
        QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.exitCode(), 0);
        // Stopped last, so that the agent still has its store while it shuts down.
        QVERIFY(server.stop());
    }
};

QTEST_GUILESS_MAIN(TestConcurrentSnooze)
#include "tst_concurrentsnooze.moc"
