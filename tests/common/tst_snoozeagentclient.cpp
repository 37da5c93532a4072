#include "servermanager.h"
#include "snoozeagentutil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QMutexLocker>
#include <QTest>
#include <QThread>

namespace {
struct Call
{
    QString path;
    QString interface;
    QString member;
    QString signature;
    QVariantList arguments;
};

QStringList s_messages;

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    s_messages << text;
}

const QString barrierMember = QStringLiteral("testBarrier");

// Stands in for the agent: records every message addressed to its object, in arrival order.
// It lives in a thread of its own, because building the client's proxy waits for an answer.
class RecordingAgent : public QDBusVirtualObject
{
    Q_OBJECT
public:
    QString introspect(const QString &) const override
    {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.Dovra.SnoozeAgent\">"
            "<method name=\"cancelSnooze\"><arg name=\"itemId\" type=\"x\" direction=\"in\"/></method>"
            "<method name=\"wakeUpNow\"><arg name=\"itemId\" type=\"x\" direction=\"in\"/></method>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QMutexLocker locker(&m_lock);
        m_calls.append({message.path(), message.interface(), message.member(), message.signature(),
                        message.arguments()});
        if (message.member() == QLatin1String("Introspect")) {
            connection.send(message.createReply(QVariant(
                QString(QStringLiteral("<node>") + introspect(message.path()) + QStringLiteral("</node>")))));
        } else if (message.member() == barrierMember) {
            // Calls are answered only now, after the client has gone on to the barrier: a client
            // that waited for its answer would never get this far.
            for (const QDBusMessage &held : std::as_const(m_held)) {
                connection.send(held.createReply());
            }
            m_held.clear();
            connection.send(message.createReply());
        } else {
            m_held.append(message);
        }
        return true;
    }

    QList<Call> calls() const
    {
        QMutexLocker locker(&m_lock);
        return m_calls;
    }

    void clear()
    {
        QMutexLocker locker(&m_lock);
        m_calls.clear();
    }

private:
    mutable QMutex m_lock;
    QList<Call> m_calls;
    QList<QDBusMessage> m_held;
};
} // namespace

class TestSnoozeAgentClient : public QObject
{
    Q_OBJECT

private:
    QThread m_thread;
    RecordingAgent *m_agent = nullptr;
    const QString m_connectionName = QStringLiteral("recording-agent");

    bool startAgent()
    {
        QDBusConnection connection =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
        if (!connection.isConnected()) {
            return false;
        }
        m_agent = new RecordingAgent;
        m_agent->moveToThread(&m_thread);
        return connection.registerVirtualObject(SnoozeAgentUtil::snoozeAgentPath(), m_agent) &&
               connection.registerService(SnoozeAgentUtil::snoozeAgentServiceName());
    }

    void stopAgent()
    {
        QDBusConnection connection(m_connectionName);
        connection.unregisterService(SnoozeAgentUtil::snoozeAgentServiceName());
        connection.unregisterObject(SnoozeAgentUtil::snoozeAgentPath());
        QDBusConnection::disconnectFromBus(m_connectionName);
        QMetaObject::invokeMethod(m_agent, &QObject::deleteLater);
        m_agent = nullptr;
    }

    // The bus keeps the order of one sender's messages, so once this call is answered everything
    // the client sent before it has been recorded.
    void sync()
    {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(SnoozeAgentUtil::snoozeAgentServiceName(),
                                           SnoozeAgentUtil::snoozeAgentPath(), QString(), barrierMember));
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    }

    // The recorded calls before the barrier, apart from the proxy's own introspection.
    QList<Call> agentCalls() const
    {
        QList<Call> calls;
        for (const Call &call : m_agent->calls()) {
            if (call.member == barrierMember) {
                break;
            }
            if (call.interface != QLatin1String("org.freedesktop.DBus.Introspectable")) {
                calls << call;
            }
        }
        return calls;
    }

    static void checkCall(const Call &call, const QString &member, qlonglong id)
    {
        QCOMPARE(call.path, QStringLiteral("/SnoozeAgent"));
        QCOMPARE(call.member, member);
        QVERIFY2(call.interface.isEmpty(), qPrintable(call.interface));
        QCOMPARE(call.signature, QStringLiteral("x"));
        QCOMPARE(call.arguments.size(), 1);
        QCOMPARE(call.arguments.first().metaType(), QMetaType::fromType<qlonglong>());
        QCOMPARE(call.arguments.first().toLongLong(), id);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        m_thread.start();
    }

    void cleanupTestCase()
    {
        m_thread.quit();
        m_thread.wait();
    }

    void names()
    {
        QCOMPARE(SnoozeAgentUtil::snoozeAgentPath(), QStringLiteral("/SnoozeAgent"));
        QCOMPARE(SnoozeAgentUtil::snoozeAgentInterface(),
                 QStringLiteral("org.freedesktop.Dovra.SnoozeAgent"));
        // The agent registers under what the storage service's server manager gives for it.
        QCOMPARE(SnoozeAgentUtil::snoozeAgentServiceName(),
                 Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Agent,
                                                        QStringLiteral("lullkeeper")));
        QVERIFY(SnoozeAgentUtil::snoozeAgentServiceName() !=
                Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Resource,
                                                       QStringLiteral("lullkeeper")));
    }

    // Runs before any agent exists on the bus.
    void noAgentIsSilent()
    {
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            SnoozeAgentUtil::snoozeAgentServiceName()));
        s_messages.clear();
        QtMessageHandler previous = qInstallMessageHandler(recordMessage);
        SnoozeAgentUtil::wakeUpNow(3);
        SnoozeAgentUtil::cancelSnooze({1, 2});
        SnoozeAgentUtil::cancelSnooze({});
        qInstallMessageHandler(previous);
        QCOMPARE(s_messages, QStringList());
    }

    void agentUp()
    {
        QVERIFY(startAgent());
        QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(
            SnoozeAgentUtil::snoozeAgentServiceName()));
    }

    void wakeUpNow_data()
    {
        QTest::addColumn<qlonglong>("id");
        QTest::newRow("plain") << qlonglong(42);
        QTest::newRow("item 0") << qlonglong(0);
        QTest::newRow("beyond int") << qlonglong(5000000000LL);
        QTest::newRow("negative") << qlonglong(-5);
    }

    void wakeUpNow()
    {
        QFETCH(qlonglong, id);
        m_agent->clear();
        SnoozeAgentUtil::wakeUpNow(id);
        sync();
        const QList<Call> calls = agentCalls();
        QCOMPARE(calls.size(), 1);
        checkCall(calls.first(), QStringLiteral("wakeUpNow"), id);
    }

    void cancelSnooze_data()
    {
        QTest::addColumn<QList<qint64>>("ids");
        QTest::newRow("one") << QList<qint64>{7};
        QTest::newRow("three in list order") << QList<qint64>{30, 10, 20};
        QTest::newRow("repeated ids each sent") << QList<qint64>{4, 4};
        QTest::newRow("large and zero") << QList<qint64>{8589934592LL, 0};
    }

    void cancelSnooze()
    {
        QFETCH(QList<qint64>, ids);
        m_agent->clear();
        SnoozeAgentUtil::cancelSnooze(ids);
        sync();
        const QList<Call> calls = agentCalls();
        QCOMPARE(calls.size(), ids.size());
        for (int i = 0; i < ids.size(); ++i) {
            checkCall(calls.at(i), QStringLiteral("cancelSnooze"), ids.at(i));
        }
    }

    void emptyCancelTouchesNothing()
    {
        m_agent->clear();
        SnoozeAgentUtil::cancelSnooze({});
        sync();
        // Not even the proxy's introspection reaches the agent.
        const QList<Call> all = m_agent->calls();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first().member, barrierMember);
    }

    void agentGoneIsSilent()
    {
        stopAgent();
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            SnoozeAgentUtil::snoozeAgentServiceName()));
        s_messages.clear();
        QtMessageHandler previous = qInstallMessageHandler(recordMessage);
        SnoozeAgentUtil::wakeUpNow(3);
        SnoozeAgentUtil::cancelSnooze({1});
        qInstallMessageHandler(previous);
        QCOMPARE(s_messages, QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSnoozeAgentClient)
#include "tst_snoozeagentclient.moc"
