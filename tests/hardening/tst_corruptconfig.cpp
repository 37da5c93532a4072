// A damaged lullkeeperrc: the schedule still loads every record group that survived, in the
// manager itself for many seeded mutations and in the real lullkeeper program for some of them,
// one of every few while another live process holds the file's lock.

#include "agent/snoozemanager.h"
#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "configmutator.h"
#include "framework/vconfig.h"
#include "framework/vfilelock.h"
#include "framework/vsharedconfig.h"
#include "tests/support/dovratestserver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

class TestCorruptConfig : public QObject
{
    Q_OBJECT

private:
    static constexpr int Records = 60;
    static constexpr int Mutations = 1000;
    static constexpr int AgentStarts = 20;
    static constexpr int LockedEvery = 10;

    quint32 m_seed = 5150;
    QByteArray m_base;
    QList<SnoozeInfo> m_records;
    QList<QByteArrayList> m_keyLines;

    static QString configPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/lullkeeperrc");
    }

    static QString groupName(int number) { return QStringLiteral("SnoozeItem %1").arg(number); }

    static bool writeFile(const QByteArray &bytes)
    {
        QFile file(configPath());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    static QString subjectFor(int n)
    {
        static const char *const subjects[] = {
            "Quarterly report",
            " Re: [list] a=b \\ c ",
            "Line one\nline two",
            "Tabs\tand\rreturns",
            "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80",
            "[SnoozeItem 99]",
            "$HOME and ${X}",
            "#not a comment",
        };
        return QString::fromUtf8(subjects[n % int(std::size(subjects))]) + QString::number(n);
    }

    // The records of the agent's schedule, by what the agent reports of them.
    static bool scheduleHas(const QString &debugText, const SnoozeInfo &info)
    {
        return debugText.contains(QStringLiteral("itemId :%1\n").arg(info.itemId())) &&
               debugText.contains(QStringLiteral("Subject :") + info.subject() + u'\n');
    }

    bool agentOnBus() const
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            SnoozeAgentUtil::snoozeAgentServiceName());
    }

private Q_SLOTS:
    void initTestCase()
    {
        bool ok = false;
        const quint32 seed = qEnvironmentVariable("LULL_HARDENING_SEED").toUInt(&ok);
        if (ok)
            m_seed = seed;
        qInfo("seed %u (LULL_HARDENING_SEED)", m_seed);

        QList<qint64> ids;
        for (int n = 0; n < Records; ++n)
            ids.append(5000 + n);
        buildBase(ids);
    }

    // Two groups that name one message: the later one (the higher number) is the request that
    // counts, and the earlier may leave the schedule and the file. Read from the bytes as any
    // reader of the file would.
    static QSet<int> supersededGroups(const QByteArray &bytes)
    {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                             QStringLiteral("/corruptreadrc");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return {};
        file.close();
        const VSharedConfig::Ptr config = VSharedConfig::openConfig(path);
        config->reparseConfiguration();
        QHash<qint64, int> latest;
        const QList<SnoozeInfo> records = SnoozeAgentUtil::readSnoozeInfos(config);
        for (const SnoozeInfo &info : records)
            latest[info.itemId()] = std::max(latest.value(info.itemId(), -1), info.identifier());
        QSet<int> superseded;
        for (const SnoozeInfo &info : records) {
            if (latest.value(info.itemId()) != info.identifier())
                superseded.insert(info.identifier());
        }
        return superseded;
    }

    // A valid file as the agent writes it for these messages, and the lines of each group.
    void buildBase(const QList<qint64> &ids)
    {
        m_records.clear();
        m_keyLines.clear();
        const QString basePath = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                 QStringLiteral("/corruptbaserc");
        QFile::remove(basePath);
        {
            VConfig base(basePath);
            VConfigGroup general = base.group(QStringLiteral("General"));
            general.writeEntry(QStringLiteral("enabled"), true);
            general.writeEntry(QStringLiteral("markAsUnreadOnWakeUp"), true);
            general.writeEntry(QStringLiteral("Number"), Records);
            const QDateTime first(QDate(2090, 1, 1), QTime(8, 0), Qt::UTC);
            for (int n = 0; n < Records; ++n) {
                SnoozeInfo info;
                info.setItemId(ids.at(n));
                info.setWakeUpDateTime(first.addSecs(3600LL * n));
                info.setSubject(subjectFor(n));
                info.setFrom(QStringLiteral("Sender %1 <s%1@example.org>").arg(n));
                VConfigGroup group = base.group(groupName(n));
                info.writeConfig(group, n);
                m_records.append(info);
            }
            QVERIFY(base.sync());
        }
        QFile file(basePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_base = file.readAll();

        const QByteArrayList lines = m_base.split('\n');
        for (int n = 0; n < Records; ++n) {
            const qsizetype at = lines.indexOf('[' + groupName(n).toUtf8() + ']');
            QVERIFY(at >= 0 && at + 5 < lines.size());
            const QByteArrayList keys = lines.mid(at + 1, 5);
            QVERIFY(keys[0].startsWith("subject=") && keys[4].startsWith("wakeUpDateTime="));
            m_keyLines.append(keys);
            // The test's notion of a whole group must hold for the undamaged file.
            QVERIFY(ConfigMutator::isIntact(m_base, groupName(n), keys));
        }
    }

    void inProcess()
    {
        // Every broken line is worth a warning, which would bury the figures below.
        QLoggingCategory::setFilterRules(QStringLiteral("org.vetra.framework.config.warning=false"));
        ConfigMutator mutator(m_seed);
        SnoozeManager manager;
        int perKind[ConfigMutator::KindCount] = {};
        int intact = 0;
        int loaded = 0;
        int missing = 0;
        int damaged = 0;
        for (int m = 0; m < Mutations; ++m) {
            const auto kind = ConfigMutator::Kind(m % ConfigMutator::KindCount);
            ++perKind[kind];
            const QByteArray bytes = mutator.mutate(m_base, kind);
            QVERIFY(writeFile(bytes));
            manager.clearAll();
            manager.load(true);
            // Removals of superseded groups are written in the background; the next file must not
            // meet them.
            SnoozeAgentUtil::config()->waitForWrites();
            const QString schedule = manager.printDebugInfo();
            const QSet<int> superseded = supersededGroups(bytes);
            for (int n = 0; n < Records; ++n) {
                const SnoozeInfo &info = m_records.at(n);
                if (!ConfigMutator::isIntact(bytes, groupName(n), m_keyLines.at(n)) ||
                    superseded.contains(n)) {
                    ++damaged;
                    continue;
                }
                ++intact;
                if (manager.contains(info.itemId()) && scheduleHas(schedule, info)) {
                    ++loaded;
                } else if (++missing <= 5) {
                    qWarning().noquote() << "mutation" << m << ConfigMutator::kindName(kind) << "lost group"
                                         << n << "file:" << bytes.toPercentEncoding(" =[]");
                }
            }
        }
        qInfo("corrupt configuration: %d mutations (%d %s, %d %s, %d %s, %d %s), %d intact groups, "
              "%d loaded, %d missing, %d damaged groups",
              Mutations, perKind[0], ConfigMutator::kindName(ConfigMutator::Kind(0)), perKind[1],
              ConfigMutator::kindName(ConfigMutator::Kind(1)), perKind[2],
              ConfigMutator::kindName(ConfigMutator::Kind(2)), perKind[3],
              ConfigMutator::kindName(ConfigMutator::Kind(3)), intact, loaded, missing, damaged);
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(missing, 0);
        // Most damage is local: far more than half of the groups must have stayed whole, or the
        // mutations (or the notion of a whole group) have gone wrong.
        QVERIFY(intact > Mutations * Records / 2);
        manager.clearAll();
    }

    void agentProcess()
    {
        DovraTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // The agent compares its schedule with the store and drops the records of messages that
        // do not exist: these ones do.
        const qint64 inbox = server.inboxId();
        QVERIFY(inbox > 0);
        QList<qint64> ids;
        for (int n = 0; n < Records; ++n) {
            ids.append(DovraTestServer::addMail(inbox, DovraTestServer::mail(subjectFor(n))));
            QVERIFY(ids.last() > 0);
        }
        buildBase(ids);
        // Its own stream of damage, so that the in-process run can change without moving this one.
        ConfigMutator mutator(m_seed ^ 0x5a5a5a5aU);
        int intact = 0;
        int started = 0;
        int locked = 0;
        qint64 slowest = 0;
        qint64 slowestLocked = 0;
        int shown = 0;
        int hidden = 0;
        int cutDumps = 0;
        for (int run = 0; run < AgentStarts; ++run) {
            const auto kind = ConfigMutator::Kind(run % ConfigMutator::KindCount);
            const QByteArray bytes = mutator.mutate(m_base, kind);
            QVERIFY(writeFile(bytes));

            // A lock file held by a live process (this one) for the whole start.
            std::unique_ptr<VFileLock> lock;
            if (run % LockedEvery == 0) {
                lock = std::make_unique<VFileLock>(configPath() + QStringLiteral(".lock"));
                QVERIFY(lock->tryLock(1000));
                ++locked;
            }

            QElapsedTimer clock;
            clock.start();
            QProcess agent;
            agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            agent.start(QStringLiteral(LULL_BUILD_DIR "/bin/lullkeeper"),
                        {QStringLiteral("--identifier"), QStringLiteral("lullkeeper")});
            QVERIFY(agent.waitForStarted(10000));
            QTRY_VERIFY_WITH_TIMEOUT(agentOnBus() || agent.state() != QProcess::Running, 20000);
            QVERIFY2(agentOnBus(), qPrintable(QStringLiteral("run %1: the agent did not come up").arg(run)));
            ++started;

            QDBusMessage message = QDBusMessage::createMethodCall(
                SnoozeAgentUtil::snoozeAgentServiceName(), SnoozeAgentUtil::snoozeAgentPath(),
                SnoozeAgentUtil::snoozeAgentInterface(), QStringLiteral("printDebugInfo"));
            const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 30000);
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
            const QString schedule = reply.arguments().value(0).toString();
            const qint64 answered = clock.elapsed();
            (lock ? slowestLocked : slowest) = std::max(lock ? slowestLocked : slowest, answered);
            lock.reset();

            // A bus string cannot carry a NUL character: a damaged text holding one ends the dump
            // there, and the records after it cannot be seen this way. The records are in wake-up
            // order, which is the order of the groups.
            const bool cut = schedule != QLatin1String("No mail") &&
                             !schedule.endsWith(QString(40, QLatin1Char('*')) + QLatin1Char('\n'));
            qint64 lastShown = -1;
            const QRegularExpression shownItem(QStringLiteral("itemId :(-?\\d+)\n"));
            for (const QRegularExpressionMatch &m : shownItem.globalMatch(schedule))
                lastShown = std::max(lastShown, m.captured(1).toLongLong());
            QList<int> whole;
            const QSet<int> superseded = supersededGroups(bytes);
            for (int n = 0; n < Records; ++n) {
                if (!ConfigMutator::isIntact(bytes, groupName(n), m_keyLines.at(n)) || superseded.contains(n))
                    continue;
                whole.append(n);
                ++intact;
                if (scheduleHas(schedule, m_records.at(n))) {
                    ++shown;
                    continue;
                }
                QVERIFY2(cut && m_records.at(n).itemId() > lastShown,
                         qPrintable(QStringLiteral("run %1 (%2): group %3 is whole but not in the schedule")
                                        .arg(run)
                                        .arg(QString::fromLatin1(ConfigMutator::kindName(kind)))
                                        .arg(n)));
                ++hidden;
            }
            // Nothing else may cut it short.
            QVERIFY2(!cut || bytes.contains('\0') || bytes.contains("\\x00") || bytes.contains("\\u0000"),
                     qPrintable(QStringLiteral("run %1: the dump ends early").arg(run)));
            cutDumps += cut;

            agent.terminate();
            QVERIFY(agent.waitForFinished(20000));
            QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
            QCOMPARE(agent.exitCode(), 0);
            QTRY_VERIFY_WITH_TIMEOUT(!agentOnBus(), 5000);

            // Whatever the agent wrote meanwhile, the whole groups are still in the file.
            const VConfig after(configPath());
            for (int n : std::as_const(whole)) {
                const SnoozeInfo read(after.group(groupName(n)));
                const SnoozeInfo &expected = m_records.at(n);
                QVERIFY2(read.itemId() == expected.itemId() && read.subject() == expected.subject() &&
                             read.from() == expected.from() &&
                             read.wakeUpDateTime() == expected.wakeUpDateTime(),
                         qPrintable(QStringLiteral("run %1: group %2 changed in the file").arg(run).arg(n)));
            }
        }
        // A write waits for a held lock before it gives up, and the agent answers nothing meanwhile.
        qInfo("corrupt configuration, agent program: %d starts (%d with the lock file held), %d on the bus, "
              "%d intact groups: %d in the schedule, %d after a NUL character that cut %d dumps short, all "
              "still in the file; slowest first answer %lld ms, %lld ms with the lock held",
              AgentStarts, locked, started, intact, shown, hidden, cutDumps, slowest, slowestLocked);
        QVERIFY(server.stop());
    }
};

QTEST_GUILESS_MAIN(TestCorruptConfig)
#include "tst_corruptconfig.moc"
