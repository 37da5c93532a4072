/*
 * Pins what the snoozeAgentLog category lets through: debug off, info and above on, and debug on
 * once a filter rule asks for it. Probe messages go through the logging macros into a handler that
 * fills s_logged, so the tests check what really comes out as well as the category's flags.
 * Handler and filter rules are process-wide, hence each test that changes them puts them back
 * before its first check.
 */
#include "common/snoozeagent_debug.h"

#include <QTest>

namespace {
struct Logged
{
    QString category;
    QtMsgType type;
    QString text;
};
QList<Logged> s_logged;

void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The context holds the category as a bare C string; fromLatin1() makes a copy that outlives
    // the call.
    s_logged.append({QString::fromLatin1(context.category), type, text});
}
} // namespace

// What the agent's category shows when nobody has configured logging.
class TestSnoozeAgentLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The launcher leaves the rules empty; anything else would hide what this test checks.
        QVERIFY(qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"));
    }

    void category()
    {
        QCOMPARE(QLatin1String(snoozeAgentLog().categoryName()), QLatin1String("org.vetra.pim.snoozeagent"));
        // Addresses are compared, so a new category object per call would fail.
        QCOMPARE(&snoozeAgentLog(), &snoozeAgentLog());
        QVERIFY(!snoozeAgentLog().isDebugEnabled());
        QVERIFY(snoozeAgentLog().isInfoEnabled());
        QVERIFY(snoozeAgentLog().isWarningEnabled());
        QVERIFY(snoozeAgentLog().isCriticalEnabled());
    }

    void levelsShown_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("shown");

        QTest::newRow("debug") << int(QtDebugMsg) << false;
        QTest::newRow("info") << int(QtInfoMsg) << true;
        QTest::newRow("warning") << int(QtWarningMsg) << true;
        QTest::newRow("critical") << int(QtCriticalMsg) << true;
    }

    void levelsShown()
    {
        QFETCH(int, type);
        QFETCH(bool, shown);

        s_logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(record);
        // Each level has its own macro, so it cannot be passed as a value and every case is
        // spelled out.
        switch (QtMsgType(type)) {
        case QtDebugMsg:
            qCDebug(snoozeAgentLog) << "probe";
            break;
        case QtInfoMsg:
            qCInfo(snoozeAgentLog) << "probe";
            break;
        case QtWarningMsg:
            qCWarning(snoozeAgentLog) << "probe";
            break;
        case QtCriticalMsg:
            qCCritical(snoozeAgentLog) << "probe";
            break;
        default:
            break;
        }
        qInstallMessageHandler(previous);

        QCOMPARE(s_logged.size(), shown ? 1 : 0);
        // For debug the list is empty and first() must not be called.
        if (shown) {
            QCOMPARE(s_logged.first().category, QStringLiteral("org.vetra.pim.snoozeagent"));
            QCOMPARE(int(s_logged.first().type), type);
            QCOMPARE(s_logged.first().text, QStringLiteral("probe"));
        }
    }

    void debugWhenEnabled()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("org.vetra.pim.snoozeagent.debug=true"));
        s_logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(record);
        qCDebug(snoozeAgentLog) << "probe";
        qInstallMessageHandler(previous);
        // Cleared before the checks, since a failing QCOMPARE returns early and would leave debug
        // on.
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(s_logged.size(), 1);
        QCOMPARE(s_logged.first().category, QStringLiteral("org.vetra.pim.snoozeagent"));
    }
};

QTEST_GUILESS_MAIN(TestSnoozeAgentLog)
#include "tst_snoozeagentlog.moc"
