/*
 * Opens a real window in the test process and checks what it has read aloud, and when. Settings go
 * through write() into the configuration file, the window picks them up from there, and the
 * recording engine logs the speech that follows, which spoken() reads back. The log only grows, so
 * the test counts lines from its beginning. The log path and plug-in folder must be set before
 * speech is first used.
 */
#include "framework/vconfig.h"
#include "missivo/messagelistmodel.h"
#include "missivo/missivowindow.h"
#include "missivo/readersettings.h"
#include "tests/support/dovratestserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextToSpeech>

#include <memory>

namespace {
constexpr int waitMs = 15000;
}

// Reading aloud with a speech engine installed: a recording one, from the tests' plug-in folder.
class TestMissivoSpeech : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void readsWhatIsOpened();

private:
    QStringList spoken() const;
    bool write(const QString &key, const QVariant &value);

    DovraTestServer m_server;
    QTemporaryDir m_dir;
    QString m_log;
};

void TestMissivoSpeech::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_log = m_dir.filePath(QStringLiteral("speech.log"));
    // The engine is loaded into this same process and so sees the variable.
    qputenv("LULL_SPEECH_LOG", QFile::encodeName(m_log));
    QCoreApplication::addLibraryPath(QStringLiteral(LULL_BUILD_DIR "/tests/plugins"));
    QVERIFY2(QTextToSpeech::availableEngines().contains(QStringLiteral("lullrecording")),
             qPrintable(QTextToSpeech::availableEngines().join(QLatin1Char(' '))));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

QStringList TestMissivoSpeech::spoken() const
{
    QFile file(m_log);
    // Before the first speech there is no log. The empty list lets the waiting checks go on
    // trying.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Skipping empty parts drops the piece after the last line feed, so the size equals the number
    // of logged calls.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool TestMissivoSpeech::write(const QString &key, const QVariant &value)
{
    // A separate configuration object changes the file from outside the window; sync() puts the
    // entry on disk.
    VConfig config(QStringLiteral("missivorc"));
    VConfigGroup group = config.group(QStringLiteral("Accessibility"));
    if (value.typeId() == QMetaType::Bool) {
        group.writeEntry(key, value.toBool());
    } else {
        group.writeEntry(key, value.toInt());
    }
    return config.sync();
}

void TestMissivoSpeech::readsWhatIsOpened()
{
    const qint64 first = DovraTestServer::addMail(
        m_server.inboxId(), "From: Ann <ann@example.org>\r\nSubject: Lunch\r\n\r\nAt noon?\r\n");
    const qint64 second = DovraTestServer::addMail(
        m_server.inboxId(), "From: Bob <bob@example.org>\r\nSubject: Tickets\r\n\r\nBooked.\r\n");
    QVERIFY(first >= 0 && second >= 0);
    // Written before the window exists, so it starts with reading aloud switched on.
    QVERIFY(write(QStringLiteral("ReadMessagesAloud"), true));
    QVERIFY(write(QStringLiteral("SpeechRate"), 5));

    MissivoWindow window;
    QSignalSpy listed(&window, &MissivoWindow::collectionsLoaded);
    window.show();
    QVERIFY(listed.wait(waitMs));
    // The message must be in the loaded list before it can be selected.
    QTRY_VERIFY_WITH_TIMEOUT(window.messageModel()->rowOf(first) >= 0 && !window.messageModel()->isLoading(),
                             waitMs);
    QVERIFY(window.settings()->readAloud());

    QVERIFY(window.selectItem(first));
    // The stored rate 5 reaches the engine as 0.5, and -10 further down as -1.
    QTRY_COMPARE_WITH_TIMEOUT(spoken().value(0),
                              QStringLiteral("say 0.5 From Ann <ann@example.org>. Lunch. At noon?"), waitMs);
    // The rate follows the file; the next message opened stops the one before.
    QVERIFY(write(QStringLiteral("SpeechRate"), -10));
    // Without this wait the second message might still be read at the old rate.
    QTRY_COMPARE_WITH_TIMEOUT(window.settings()->speechRate(), -10, waitMs);
    QVERIFY(window.selectItem(second));
    // The three lines are the first message, the stop and the second message.
    QTRY_COMPARE_WITH_TIMEOUT(spoken().size(), 3, waitMs);
    QCOMPARE(spoken().at(1), QStringLiteral("stop"));
    QCOMPARE(spoken().at(2), QStringLiteral("say -1 From Bob <bob@example.org>. Tickets. Booked."));
    // Turned off, it falls silent at once and opening a message reads nothing.
    QVERIFY(write(QStringLiteral("ReadMessagesAloud"), false));
    QTRY_COMPARE_WITH_TIMEOUT(spoken().size(), 4, waitMs);
    QCOMPARE(spoken().at(3), QStringLiteral("stop"));
    QVERIFY(window.selectItem(first));
    // Silence gives no signal to wait for, so speech gets 100 ms to appear and the count must
    // still be four.
    QTest::qWait(100);
    QCOMPARE(spoken().size(), 4);
}

QTEST_MAIN(TestMissivoSpeech)
#include "tst_missivospeech.moc"
