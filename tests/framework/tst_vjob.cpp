/*
 * Checks that a VJob reports its result once, however often its subclass asks for that, and that
 * the job then deletes itself unless told not to. ReportingJob calls emitResult() a chosen number
 * of times, either before start() returns or later from the event loop, and the tests watch the
 * signals and a QPointer to the job.
 */
#include "framework/vjob.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
// Reports `reports` times, from inside start() or from the event loop.
class ReportingJob : public VJob
{
    Q_OBJECT
public:
    ReportingJob(int reports, bool fromEventLoop, int error)
        : m_reports(reports)
        , m_fromEventLoop(fromEventLoop)
        , m_errorCode(error)
    {}

    void start() override
    {
        if (m_fromEventLoop) {
            // The zero timer fires once control is back in the event loop, after start() has
            // returned. With the job as context object, the call is dropped if the job is
            // destroyed first.
            QTimer::singleShot(0, this, &ReportingJob::report);
        } else {
            report();
        }
    }

private:
    void report()
    {
        // The error has to be set before the first emitResult(), because the receivers read it
        // while the signal is being delivered.
        if (m_errorCode != NoError) {
            setError(m_errorCode);
            setErrorText(QStringLiteral("went wrong"));
        }
        // Repeated calls run in one go on the same object, so the first one must not destroy the
        // job on the spot; deletion has to wait for the event loop.
        for (int i = 0; i < m_reports; ++i) {
            emitResult();
        }
    }

    int m_reports;
    bool m_fromEventLoop;
    int m_errorCode;
};
} // namespace

class TestVJob : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reportsOnceAndIsDeleted_data();
    void reportsOnceAndIsDeleted();
    void autoDeleteOffKeepsTheJob();
};

void TestVJob::reportsOnceAndIsDeleted_data()
{
    QTest::addColumn<int>("reports");
    QTest::addColumn<bool>("fromEventLoop");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("errorString");

    QTest::newRow("inside start") << 1 << false << int(VJob::NoError) << QString();
    QTest::newRow("inside start, reported twice") << 2 << false << int(VJob::NoError) << QString();
    QTest::newRow("later, reported three times") << 3 << true << int(VJob::NoError) << QString();
    QTest::newRow("later, with an error")
        << 2 << true << int(VJob::UserDefinedError) << QStringLiteral("went wrong");
}

void TestVJob::reportsOnceAndIsDeleted()
{
    QFETCH(int, reports);
    QFETCH(bool, fromEventLoop);
    QFETCH(int, error);
    QFETCH(QString, errorString);

    auto *job = new ReportingJob(reports, fromEventLoop, error);
    QPointer<VJob> guard(job);
    QStringList order;
    int seenError = -1;
    QString seenText;
    connect(job, &VJob::finished, this, [&](VJob *j) {
        QCOMPARE(j, guard.data());
        order << QStringLiteral("finished");
    });
    connect(job, &VJob::result, this, [&](VJob *j) {
        order << QStringLiteral("result");
        seenError = j->error();
        seenText = j->errorString();
    });

    // The connections are made before this call because some rows report before it returns.
    job->start();
    // The guard becomes null only when the job is really destroyed, and this macro keeps the event
    // loop running until then.
    QTRY_VERIFY(guard.isNull());
    // Up to three reports must leave one "finished" followed by one "result"; a repeat or a
    // swapped order would change the list.
    QCOMPARE(order, (QStringList{QStringLiteral("finished"), QStringLiteral("result")}));
    QCOMPARE(seenError, error);
    QCOMPARE(seenText, errorString);
}

void TestVJob::autoDeleteOffKeepsTheJob()
{
    auto *job = new ReportingJob(2, false, VJob::NoError);
    // Has to come before start(), since this job reports from inside it.
    job->setAutoDelete(false);
    QPointer<VJob> guard(job);
    QSignalSpy results(job, &VJob::result);
    job->start();
    QCOMPARE(results.count(), 1);
    QVERIFY(job->isFinished());
    // Give deferred deletion every chance to run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QVERIFY(!guard.isNull());
    // With automatic deletion off, the job still belongs to the caller after it has finished.
    delete job;
}

QTEST_GUILESS_MAIN(TestVJob)
#include "tst_vjob.moc"
