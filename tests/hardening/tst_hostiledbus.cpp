// The agent program under a storm of hostile bus calls: wrong argument types, missing and extra
// arguments, unknown members, interfaces and paths, 10 MB strings, extreme identifiers and times.
// Every call is answered, the well-formed ones without error; afterwards the agent still does its
// work, and its resident memory does not keep growing with the calls.

#include "common/snoozeagentutil.h"
#include "tests/support/agenttestutil.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/recordingnotificationserver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <dbus/dbus.h>

#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

using AgentTestUtil::recordGroupsOnDisk;

// The 10 MB calls go through a plain libdbus connection of their own, one blocking call at a time
// on a thread of its own. Qt 6.4's bus client writes what the socket takes of a call from the
// caller's thread and then cannot enable the write notifier from there ("Socket notifiers cannot
// be enabled or disabled from another thread"): the rest of a 20 MB call would wait for some
// unrelated wake-up, and every call behind it with it, whatever the agent does.
class HugeCaller
{
public:
    struct Call
    {
        QByteArray member;
        bool snooze = false; // snoozeItem(id, secs, text, text); otherwise member(text)
        qint64 id = 0;
        qint64 secs = 0;
        bool wellFormed = false;
    };
    struct Answer
    {
        bool error = false;
        QString errorName;
        bool wellFormed = false;
        QByteArray member;
    };

    HugeCaller(QByteArray text, QByteArray service, QByteArray path, QByteArray interface)
        : m_text(std::move(text))
        , m_service(std::move(service))
        , m_path(std::move(path))
        , m_interface(std::move(interface))
    {}

    ~HugeCaller()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        if (m_connection) {
            dbus_connection_close(m_connection);
            dbus_connection_unref(m_connection);
        }
    }

    QString start()
    {
        DBusError error;
        dbus_error_init(&error);
        m_connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
        if (!m_connection) {
            const QString text = QString::fromUtf8(error.message);
            dbus_error_free(&error);
            return text;
        }
        dbus_connection_set_exit_on_disconnect(m_connection, false);
        m_thread = std::thread([this] { run(); });
        return {};
    }

    void post(Call call)
    {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(std::move(call));
        }
        m_wake.notify_all();
    }

    // Waits until every posted call is answered and hands over the answers.
    QList<Answer> takeAnswers()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_calls.empty() && !m_busy; });
        return std::exchange(m_answers, {});
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_calls.empty(); });
            if (m_calls.empty())
                return;
            const Call call = m_calls.front();
            m_calls.pop_front();
            m_busy = true;
            lock.unlock();
            Answer answer = send(call);
            lock.lock();
            m_answers.append(answer);
            m_busy = false;
            m_idle.notify_all();
        }
    }

    Answer send(const Call &call)
    {
        DBusMessage *message = dbus_message_new_method_call(m_service.constData(), m_path.constData(),
                                                            m_interface.constData(), call.member.constData());
        const char *text = m_text.constData();
        if (call.snooze) {
            const dbus_int64_t id = call.id;
            const dbus_int64_t secs = call.secs;
            dbus_message_append_args(message, DBUS_TYPE_INT64, &id, DBUS_TYPE_INT64, &secs, DBUS_TYPE_STRING,
                                     &text, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        } else {
            dbus_message_append_args(message, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        }
        DBusError error;
        dbus_error_init(&error);
        DBusMessage *reply = dbus_connection_send_with_reply_and_block(m_connection, message, 120000, &error);
        dbus_message_unref(message);
        Answer answer;
        answer.wellFormed = call.wellFormed;
        answer.member = call.member;
        if (reply) {
            dbus_message_unref(reply);
        } else {
            answer.error = true;
            answer.errorName = QString::fromUtf8(error.name);
            dbus_error_free(&error);
        }
        return answer;
    }

    const QByteArray m_text;
    const QByteArray m_service;
    const QByteArray m_path;
    const QByteArray m_interface;
    DBusConnection *m_connection = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Call> m_calls;
    QList<Answer> m_answers;
    bool m_busy = false;
    bool m_stop = false;
};

class TestHostileDBus : public QObject
{
    Q_OBJECT

private:
    static constexpr int Calls = 10000;
    static constexpr int Connections = 4;
    static constexpr int InFlightPerConnection = 48;
    static constexpr int HugeCalls = 12;
    static constexpr int HugeSize = 10 * 1024 * 1024;

    struct Call
    {
        QDBusMessage message;
        bool wellFormed = false;
        // Set for the 10 MB calls, which go through the plain libdbus connection.
        std::optional<HugeCaller::Call> huge = std::nullopt;
    };

    quint32 m_seed = 777;
    QByteArray m_huge;

    static QString service() { return SnoozeAgentUtil::snoozeAgentServiceName(); }

    static QDBusMessage method(const QString &member, const QVariantList &args = {},
                               const QString &interface = SnoozeAgentUtil::snoozeAgentInterface(),
                               const QString &path = SnoozeAgentUtil::snoozeAgentPath())
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service(), path, interface, member);
        message.setArguments(args);
        return message;
    }

    static bool agentOnBus()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(service());
    }

    static qint64 residentKiB(qint64 pid)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
        return -1;
    }

    // Identifiers no item of the store has, and the ends of the range.
    static qint64 extremeId(QRandomGenerator &random)
    {
        static const qint64 ids[] = {std::numeric_limits<qint64>::min(),
                                     std::numeric_limits<qint64>::max(),
                                     -1,
                                     0,
                                     -2,
                                     std::numeric_limits<qint64>::min() + 1,
                                     1LL << 53,
                                     999999999999LL};
        if (random.bounded(3) == 0)
            return 1000000000000LL + qint64(random.bounded(1000000));
        return ids[random.bounded(int(std::size(ids)))];
    }

    static qint64 extremeTime(QRandomGenerator &random)
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        static const qint64 times[] = {std::numeric_limits<qint64>::min(),
                                       std::numeric_limits<qint64>::max(),
                                       0,
                                       -1,
                                       -62135596801LL,
                                       253402300800LL,
                                       1LL << 40,
                                       -(1LL << 40)};
        switch (random.bounded(3)) {
        case 0:
            return now + 86400 * 365;
        case 1:
            return now - 3600;
        default:
            return times[random.bounded(int(std::size(times)))];
        }
    }

    // A snooze the agent cannot keep (a time outside the years 1 to 9999 in UTC) is refused with an
    // error; item -1 names no message and is acknowledged whatever its time, recording nothing, as
    // is every other well-formed snooze.
    static Call snooze(qint64 id, qint64 secs, const QString &subject, const QString &from)
    {
        const bool acknowledged = id == -1 || (secs >= -62135596800LL && secs <= 253402300799LL);
        return {method(QStringLiteral("snoozeItem"), {id, secs, subject, from}), acknowledged};
    }

    Call makeCall(QRandomGenerator &random, int index, int &huge)
    {
        const QString iface = SnoozeAgentUtil::snoozeAgentInterface();
        Call c;
        // A few calls carry 10 MB strings, spread over the storm.
        if (index % (Calls / HugeCalls) == Calls / HugeCalls / 2 && huge < HugeCalls) {
            ++huge;
            HugeCaller::Call h;
            if (huge % 2) {
                h.member = "snoozeItem";
                h.snooze = true;
                h.id = extremeId(random);
                h.secs = extremeTime(random);
                h.wellFormed = snooze(h.id, h.secs, {}, {}).wellFormed;
            } else {
                h.member = "cancelSnooze";
            }
            c.wellFormed = h.wellFormed;
            c.huge = h;
            return c;
        }
        const QString text = QStringLiteral("s%1 <b>&amp;</b> \n[x]=\\").arg(index);
        switch (random.bounded(16)) {
        case 0:
            return snooze(extremeId(random), extremeTime(random), text, QStringLiteral("f%1").arg(index));
        case 1:
            return {method(QStringLiteral("cancelSnooze"), {extremeId(random)}), true};
        case 2:
            return {method(QStringLiteral("wakeUpNow"), {extremeId(random)}), true};
        case 3: {
            static const char *const members[] = {"printDebugInfo", "enabledAgent", "reload"};
            return {method(QString::fromLatin1(members[random.bounded(3)])), true};
        }
        case 4:
            // Wrong types: 32-bit integers, strings, doubles and booleans where 64-bit integers go.
            return {method(QStringLiteral("snoozeItem"), {int(random.bounded(100)), int(1), text, text}),
                    false};
        case 5:
            return {method(QStringLiteral("snoozeItem"), {text, text, qint64(1), qint64(2)}), false};
        case 6:
            return {method(random.bounded(2) ? QStringLiteral("cancelSnooze") : QStringLiteral("wakeUpNow"),
                           {random.bounded(2) ? QVariant(2.5) : QVariant(true)}),
                    false};
        case 7:
            // Missing arguments.
            return {method(QStringLiteral("snoozeItem"), {qint64(1), qint64(2), text}), false};
        case 8:
            return {
                method(random.bounded(2) ? QStringLiteral("cancelSnooze") : QStringLiteral("setEnableAgent")),
                false};
        case 9:
            // Extra arguments.
            return {method(QStringLiteral("wakeUpNow"), {qint64(1), qint64(2)}), false};
        case 10:
            return {method(QStringLiteral("printDebugInfo"), {text}), false};
        case 11: {
            // Unknown members.
            QString name = QStringLiteral("m");
            const int n = 1 + int(random.bounded(40));
            for (int i = 0; i < n; ++i)
                name += QChar(char16_t(u'a' + random.bounded(26)));
            return {method(name, {qint64(1)}), false};
        }
        case 12:
            // The right member on an interface or a path that is not there.
            return {random.bounded(2)
                        ? method(QStringLiteral("snoozeItem"), {qint64(1), qint64(2), text, text},
                                 iface + QStringLiteral("X"))
                        : method(QStringLiteral("wakeUpNow"), {qint64(1)}, iface,
                                 QStringLiteral("/SnoozeAgent/nothing")),
                    false};
        case 13:
            // Variants and arrays in place of plain values.
            return {method(QStringLiteral("cancelSnooze"),
                           {random.bounded(2) ? QVariant::fromValue(QDBusVariant(qint64(1)))
                                              : QVariant(QStringList{text, text})}),
                    false};
        case 14:
            return {method(QStringLiteral("Get"), {iface, QStringLiteral("nothing")},
                           QStringLiteral("org.freedesktop.DBus.Properties")),
                    false};
        default:
            return {method(QStringLiteral("setEnableAgent"), {true}), true};
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        bool ok = false;
        const quint32 seed = qEnvironmentVariable("LULL_HARDENING_SEED").toUInt(&ok);
        if (ok)
            m_seed = seed;
        qInfo("seed %u (LULL_HARDENING_SEED)", m_seed);
        m_huge = QByteArray(HugeSize, 'h');
        m_huge[HugeSize / 2] = '\n';
    }

    void storm()
    {
        DovraTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        RecordingNotificationServer notifications;
        QVERIFY(notifications.start());
        const qint64 inbox = server.inboxId();
        QVERIFY(inbox > 0);

        QProcess agent;
        agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Every failed snooze of a missing item is worth a warning; thousands would bury the figures.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("org.vetra.pim.snoozeagent.warning=false"));
        // Big blocks straight from and back to the system, one arena: resident memory then follows
        // what the agent holds, not how the allocator caches 10 MB buffers it has been given back.
        env.insert(QStringLiteral("GLIBC_TUNABLES"),
                   QStringLiteral("glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=131072:"
                                  "glibc.malloc.arena_max=1"));
        agent.setProcessEnvironment(env);
        agent.start(QStringLiteral(LULL_BUILD_DIR "/bin/lullkeeper"),
                    {QStringLiteral("--identifier"), QStringLiteral("lullkeeper")});
        QVERIFY(agent.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(agentOnBus() || agent.state() != QProcess::Running, 20000);
        QVERIFY(agentOnBus());
        const qint64 pid = agent.processId();
        const qint64 rssStart = residentKiB(pid);

        QList<QDBusConnection> connections;
        for (int c = 0; c < Connections; ++c) {
            connections.append(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                             QStringLiteral("hostile%1").arg(c)));
            QVERIFY(connections.last().isConnected());
        }

        HugeCaller hugeCaller(m_huge, service().toUtf8(), SnoozeAgentUtil::snoozeAgentPath().toUtf8(),
                              SnoozeAgentUtil::snoozeAgentInterface().toUtf8());
        const QString hugeFailure = hugeCaller.start();
        QVERIFY2(hugeFailure.isEmpty(), qPrintable(hugeFailure));

        // The storm's records name no item of the store: their snooze jobs fail and drop them. Memory
        // is compared once they are gone, when the agent holds nothing for the calls any more.
        auto schedule = [] {
            QDBusMessage reply = QDBusConnection::sessionBus().call(method(QStringLiteral("printDebugInfo")),
                                                                    QDBus::Block, 60000);
            return reply.arguments().value(0).toString();
        };

        QRandomGenerator random(m_seed);
        int huge = 0;
        int wellFormed = 0;
        int answered = 0;
        int errors = 0;
        int wrongAnswers = 0;
        qint64 rssHalf = -1;
        struct InFlight
        {
            QDBusPendingCall call;
            bool wellFormed;
            QString member;
        };
        QList<InFlight> inFlight;
        auto judge = [&](bool isError, const QString &errorName, const QString &errorMessage, bool wellFormed,
                         const QString &member) {
            ++answered;
            errors += isError;
            // A timeout or a lost connection is no answer at all; well-formed calls get an error only
            // for a snooze that cannot be kept.
            const bool unanswered = errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
                                    errorName == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
                                    errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
            if (unanswered || (wellFormed && isError) || (!wellFormed && !isError)) {
                if (++wrongAnswers <= 5)
                    qWarning() << "call of" << member << "answered as" << (isError ? "error" : "reply")
                               << errorName << errorMessage << "well-formed:" << wellFormed;
            }
        };
        auto settle = [&](qsizetype keep) {
            while (inFlight.size() > keep) {
                const InFlight call = inFlight.takeFirst();
                // Waiting serves this process's notification server meanwhile: the agent announces
                // the messages the storm wakes there.
                while (!call.call.isFinished())
                    QTest::qWait(1);
                const QDBusMessage reply = call.call.reply();
                judge(reply.type() == QDBusMessage::ErrorMessage, reply.errorName(), reply.errorMessage(),
                      call.wellFormed, call.member);
            }
            if (keep == 0) {
                for (const HugeCaller::Answer &answer : hugeCaller.takeAnswers())
                    judge(answer.error, answer.errorName, QStringLiteral("(10 MB call)"), answer.wellFormed,
                          QString::fromLatin1(answer.member));
            }
        };
        for (int i = 0; i < Calls; ++i) {
            Call call = makeCall(random, i, huge);
            wellFormed += call.wellFormed;
            if (call.huge) {
                hugeCaller.post(*call.huge);
            } else {
                inFlight.append({connections[i % Connections].asyncCall(call.message, 120000),
                                 call.wellFormed,
                                 call.message.interface() + QLatin1Char('.') + call.message.member()});
                settle(Connections * InFlightPerConnection);
            }
            if (i == Calls / 2 - 1) {
                settle(0);
                QTRY_COMPARE_WITH_TIMEOUT(schedule(), QStringLiteral("No mail"), 60000);
                QTRY_COMPARE_WITH_TIMEOUT(recordGroupsOnDisk(), QStringList(), 20000);
                rssHalf = residentKiB(pid);
            }
        }
        settle(0);
        QVERIFY(agent.state() == QProcess::Running);

        QTRY_COMPARE_WITH_TIMEOUT(schedule(), QStringLiteral("No mail"), 60000);
        const qint64 rssEnd = residentKiB(pid);
        // Nor does its file: a record left there would be read, and woken, again.
        QTRY_COMPARE_WITH_TIMEOUT(recordGroupsOnDisk(), QStringList(), 20000);

        // Well-formed calls afterwards, each doing its work.
        int after = 0;
        const qint64 item = DovraTestServer::addMail(inbox, DovraTestServer::mail(QStringLiteral("after")));
        QVERIFY(item > 0);
        QDBusConnection bus = QDBusConnection::sessionBus();
        QCOMPARE(bus.call(method(QStringLiteral("setEnableAgent"), {true})).type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(bus.call(method(QStringLiteral("enabledAgent"))).arguments(), QVariantList{true});
        after += 2;
        const qint64 tomorrow = QDateTime::currentDateTimeUtc().addDays(1).toSecsSinceEpoch();
        QCOMPARE(bus.call(method(QStringLiteral("snoozeItem"),
                                 {item, tomorrow, QStringLiteral("after"), QString()}))
                     .type(),
                 QDBusMessage::ReplyMessage);
        QVERIFY(schedule().contains(QStringLiteral("itemId :%1\n").arg(item)));
        QCOMPARE(bus.call(method(QStringLiteral("reload"))).type(), QDBusMessage::ReplyMessage);
        QVERIFY(schedule().contains(QStringLiteral("Subject :after\n")));
        after += 4;
        QCOMPARE(bus.call(method(QStringLiteral("wakeUpNow"), {item})).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(notifications.count(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(schedule(), QStringLiteral("No mail"), 20000);
        after += 3;
        QCOMPARE(bus.call(method(QStringLiteral("Introspect"), {},
                                 QStringLiteral("org.freedesktop.DBus.Introspectable")))
                     .type(),
                 QDBusMessage::ReplyMessage);
        ++after;

        qInfo("hostile bus input: %d calls (%d well-formed, %d with 10 MB strings) on %d connections: %d "
              "answered, "
              "%d errors, %d wrong answers; %d well-formed calls afterwards all did their work; VmRSS %lld "
              "kB at "
              "start, %lld kB after %d calls, %lld kB after %d",
              Calls, wellFormed, huge, Connections, answered, errors, wrongAnswers, after, rssStart, rssHalf,
              Calls / 2, rssEnd, Calls);
        QCOMPARE(answered, Calls);
        QCOMPARE(wrongAnswers, 0);
        QCOMPARE(huge, HugeCalls);
        // Memory held for the calls is given back: the second half of the storm leaves the agent
        // less than 8 MB above the first, far below what keeping even one of the 10 MB strings
        // would add. (A sanitizer's allocator keeps freed memory in quarantine, so its figure says
        // nothing about this.)
#ifndef __SANITIZE_ADDRESS__
        QVERIFY2(rssEnd - rssHalf < 8 * 1024,
                 qPrintable(QStringLiteral("VmRSS grew from %1 kB to %2 kB").arg(rssHalf).arg(rssEnd)));
#endif

        agent.terminate();
        QVERIFY(agent.waitForFinished(20000));
        QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.exitCode(), 0);
        QVERIFY(server.stop());
    }
};

QTEST_GUILESS_MAIN(TestHostileDBus)
#include "tst_hostiledbus.moc"
