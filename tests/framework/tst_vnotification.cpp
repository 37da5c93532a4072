/*
 * Sends notifications through VNotification to a recording server on the session bus and checks
 * what arrives there and how the notification object ends. A test usually builds a notification on
 * the heap, sends it, waits for the server to record it and for the identifier to come back, and
 * then closes it from one side or the other. Bus traffic is asynchronous, so results are polled
 * with the QTRY macros, while things that must not happen are checked only after a round trip has
 * shown that nothing is still under way. The notification deletes itself once it is finished, and
 * a QPointer is used to observe that. The event declarations the tests rely on are written to the
 * data folder once, before the first test.
 */
#include "framework/vnotification.h"
#include "tests/support/recordingnotificationserver.h"
#include "tests/support/scopedenvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {
// Used as the component name, as the base name of the .notifyrc file and as the expected value of
// the component hint, so the three have to agree.
const QString Component = QStringLiteral("vframeworktest");

// The comma in the name would turn the value into a list in a QSettings INI file.
const char NotifyRc[] = "# Test events\n"
                        "[Global]\n"
                        "Name=Framework, Test\n"
                        "Name[de]=Rahmen-Test\n"
                        "IconName=vframework-test\n"
                        "DesktopEntry=org.vetra.vframeworktest\n"
                        "\n"
                        "[Event/testevent]\n"
                        "Name=Test event\n"
                        "Name[de]=Testereignis\n"
                        "Comment=Shown by the tests, nothing else\n"
                        "Urgency=Critical\n"
                        "\n"
                        "[Event/quietevent]\n"
                        "Name=Quiet event\n"
                        "IconName=quiet-icon\n";

// Every call this process made to the server so far has been handled, and so have the calls that
// their answers led to: a capability question answered before the first round trip has had its
// Notify sent before the second.
bool serverSettled()
{
    // Two rounds match the two steps of a send: the capability question, then the Notify call that
    // its answer sets off.
    for (int i = 0; i < 2; ++i) {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            RecordingNotificationServer::serviceName(), RecordingNotificationServer::objectPath(),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"));
        QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call));
        QSignalSpy answered(&watcher, &QDBusPendingCallWatcher::finished);
        // A call that is already finished would not emit the signal again, and waiting for it
        // would use up the whole 10 seconds. An error reply counts as finished too; only the round
        // trip matters here.
        if (!watcher.isFinished() && !answered.wait(10000)) {
            return false;
        }
    }
    return true;
}
} // namespace

// Every test function, and every data row of it, gets a server of its own from init(), so the
// recorded counts start from zero each time.
class TestVNotification : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void sendsItsArguments_data();
    void sendsItsArguments();
    void bodyIsEscapedOnlyForMarkup_data();
    void bodyIsEscapedOnlyForMarkup();
    void capabilitiesAreAskedOncePerServer();
    void preparedServerIsAskedAhead();
    void actionActivatesAndCloses();
    void serverClosesIt_data();
    void serverClosesIt();
    void closeWithdrawsIt();
    void closedWhileTheServerAnswers();
    void sendingAgainReplacesIt();
    void closedWhenItCannotBeShown_data();
    void closedWhenItCannotBeShown();
    void sentOnceWhenAServerAppears_data();
    void sentOnceWhenAServerAppears();
    void notSentWhenNoServerComesInTime_data();
    void notSentWhenNoServerComesInTime();
    void eachWaitingNotificationIsSentOnce();
    void undeclaredEventIsShownWithAWarning();
    void signalsOfOtherSendersAreIgnored();

private:
    VNotification *makeNotification(const QString &eventId = QStringLiteral("testevent"));

    // The server of the running test. Some tests stop and start this same object to keep its
    // records, others replace it to play a different server with fresh counts.
    std::unique_ptr<RecordingNotificationServer> m_server;
};

void TestVNotification::initTestCase()
{
    // Writes into the data folder: only ever inside the test launcher's fresh folders.
    QVERIFY2(qEnvironmentVariableIsSet("LULL_TEST_TMPDIR"), "run through the test launcher");
    // The component's declarations are put in the vnotifications folder below the generic data
    // location, under the component's name. Expected values such as "Framework, Test" or the
    // declared icon come from this file.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        QStringLiteral("/vnotifications");
    QVERIFY(QDir().mkpath(dir));
    QFile file(dir + QLatin1Char('/') + Component + QStringLiteral(".notifyrc"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is closed when it goes out of scope at the end of this function, which writes out
    // buffered data before the first test reads it.
    QVERIFY(file.write(NotifyRc) > 0);
}

void TestVNotification::init()
{
    m_server = std::make_unique<RecordingNotificationServer>();
    // If the server cannot start, init() fails and Qt Test does not run the test function.
    QVERIFY(m_server->start());
}

void TestVNotification::cleanup()
{
    // The server goes before the next init() starts another one under the same service name.
    m_server.reset();
}

// Returns a notification that is ready to send but not sent yet, so tests can still change its
// text, component or actions. The caller must not delete it: it does that itself after closing,
// and a test that needs to know keeps a QPointer.
VNotification *TestVNotification::makeNotification(const QString &eventId)
{
    auto *notification = new VNotification(eventId, VNotification::CloseOnTimeout);
    notification->setComponentName(Component);
    notification->setTitle(QStringLiteral("Snoozed message is back"));
    notification->setText(QStringLiteral("Lunch\nFrom: Ann"));
    return notification;
}

// An empty icon or title means that the declared value is expected instead. The urgency "Critical"
// of testevent arrives as 2, and the persistent flag changes the timeout from -1 (the server
// decides) to 0 (no expiry).
void TestVNotification::sendsItsArguments_data()
{
    QTest::addColumn<QString>("eventId");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("iconName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QString>("appIcon");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("expireTimeout");
    QTest::addColumn<int>("urgency"); // -1: no hint

    QTest::newRow("as set") << "testevent" << 0 << QByteArray() << "missivo"
                            << "Back"
                            << "Framework, Test"
                            << "missivo"
                            << "Back" << -1 << 2;
    QTest::newRow("persistent") << "testevent" << int(VNotification::Persistent) << QByteArray() << "missivo"
                                << "Back"
                                << "Framework, Test"
                                << "missivo"
                                << "Back" << 0 << 2;
    // With nothing set, the title falls back to the event's name and the icon to the one in the
    // Global section, as testevent declares none.
    QTest::newRow("declared defaults") << "testevent" << 0 << QByteArray() << ""
                                       << ""
                                       << "Framework, Test"
                                       << "vframework-test"
                                       << "Test event" << -1 << 2;
    // This event declares its own icon, which goes before the global "vframework-test", and no
    // urgency, so no hint may be sent.
    QTest::newRow("event icon, no urgency") << "quietevent" << 0 << QByteArray() << ""
                                            << ""
                                            << "Framework, Test"
                                            << "quiet-icon"
                                            << "Quiet event" << -1 << -1;
    // Application name and summary both come from the Name[de] entries; the icon has no
    // translation and stays the same.
    QTest::newRow("German names") << "testevent" << 0 << QByteArray("de") << ""
                                  << ""
                                  << "Rahmen-Test"
                                  << "vframework-test"
                                  << "Testereignis" << -1 << 2;
}

void TestVNotification::sendsItsArguments()
{
    QFETCH(QString, eventId);
    QFETCH(int, flags);
    QFETCH(QByteArray, language);
    QFETCH(QString, iconName);
    QFETCH(QString, title);
    QFETCH(QString, appName);
    QFETCH(QString, appIcon);
    QFETCH(QString, summary);
    QFETCH(int, expireTimeout);
    QFETCH(int, urgency);

    const ScopedEnvironmentVariable languageList("LANGUAGE", language.isEmpty() ? QByteArray() : language);
    // Takes flags straight from the row, so makeNotification() with its fixed flag and title is
    // not used here.
    auto *notification = new VNotification(eventId, flags);
    notification->setComponentName(Component);
    notification->setIconName(iconName);
    notification->setTitle(title);
    notification->setText(QStringLiteral("Lunch\nFrom: Ann"));
    notification->addAction(QStringLiteral("Show mail…"));
    notification->addAction(QStringLiteral("Later"));
    notification->sendEvent();

    QTRY_COMPARE(m_server->count(), 1);
    const RecordingNotificationServer::Notification sent = m_server->last();
    QCOMPARE(sent.appName, appName);
    QCOMPARE(sent.replacesId, 0u);
    QCOMPARE(sent.appIcon, appIcon);
    QCOMPARE(sent.summary, summary);
    QCOMPARE(sent.body, QStringLiteral("Lunch\nFrom: Ann"));
    // Actions travel as one flat list of key and label in turn. The keys count from 1 in the order
    // of addAction(), which is why other tests invoke "1" for the first action.
    QCOMPARE(sent.actions, (QStringList{QStringLiteral("1"), QStringLiteral("Show mail…"),
                                        QStringLiteral("2"), QStringLiteral("Later")}));
    QCOMPARE(sent.expireTimeout, expireTimeout);
    QCOMPARE(sent.hints.value(QStringLiteral("x-vetra-component")).toString(), Component);
    QCOMPARE(sent.hints.value(QStringLiteral("x-vetra-event")).toString(), eventId);
    QCOMPARE(sent.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("org.vetra.vframeworktest"));
    if (urgency < 0) {
        // Absence is checked rather than a value, because a missing hint read as a number would
        // give 0, which is an urgency too.
        QVERIFY(!sent.hints.contains(QStringLiteral("urgency")));
    } else {
        const QVariant hint = sent.hints.value(QStringLiteral("urgency"));
        QCOMPARE(hint.metaType(), QMetaType::fromType<uchar>()); // a D-Bus byte, as the interface wants
        QCOMPARE(hint.toInt(), urgency);
    }
    // The server records the call before its reply is back here, so the identifier may still be 0
    // at this point and has to be waited for.
    QTRY_COMPARE(notification->id(), sent.id);
    notification->close();
}

// Whether the body is escaped depends on the server's capabilities. The same text is sent in both
// rows: a server with markup gets "&lt;b&gt;" for "<b>", a plain one gets it untouched, and the
// line break stays in both.
void TestVNotification::bodyIsEscapedOnlyForMarkup_data()
{
    QTest::addColumn<bool>("bodyMarkup");
    QTest::addColumn<QString>("body");

    QTest::newRow("plain server") << false << QStringLiteral("<b>Sale</b> & \"more\"\nFrom: a<b@c>");
    QTest::newRow("markup server") << true
                                   << QStringLiteral("&lt;b&gt;Sale&lt;/b&gt; &amp; &quot;more&quot;\nFrom: "
                                                     "a&lt;b@c&gt;");
}

void TestVNotification::bodyIsEscapedOnlyForMarkup()
{
    QFETCH(bool, bodyMarkup);
    QFETCH(QString, body);

    // Has to be set before sending, because the notification asks for the capabilities on the way
    // to its Notify call.
    m_server->setBodyMarkup(bodyMarkup);
    VNotification *notification = makeNotification();
    notification->setTitle(QStringLiteral("<i>Title</i>"));
    notification->setText(QStringLiteral("<b>Sale</b> & \"more\"\nFrom: a<b@c>"));
    notification->sendEvent();
    QTRY_COMPARE(m_server->count(), 1);
    QCOMPARE(m_server->last().body, body);
    // The summary is plain text in any case.
    QCOMPARE(m_server->last().summary, QStringLiteral("<i>Title</i>"));
    // The question was really put to the server, even when its answer is that there is no markup.
    QCOMPARE(m_server->capabilityRequests(), 1);
    notification->close();
}

void TestVNotification::capabilitiesAreAskedOncePerServer()
{
    const QString text = QStringLiteral("<b>Sale</b>");
    const QString escaped = QStringLiteral("&lt;b&gt;Sale&lt;/b&gt;");
    // Hands back the notification so the caller can wait for its identifier and close it.
    auto send = [this, &text] {
        VNotification *notification = makeNotification();
        notification->setText(text);
        notification->sendEvent();
        return notification;
    };

    m_server->setBodyMarkup(true);
    for (int i = 1; i <= 2; ++i) {
        VNotification *notification = send();
        QTRY_COMPARE(m_server->count(), i);
        QCOMPARE(m_server->last().body, escaped);
        // Closing before the identifier is known takes another path, the one
        // closedWhileTheServerAnswers() covers; waiting keeps the two apart.
        QTRY_VERIFY(notification->id() != 0);
        notification->close();
    }
    // Two notifications one after the other, and still a single question: the second used the
    // stored answer.
    QCOMPARE(m_server->capabilityRequests(), 1);

    // Another server takes the name and renders plain text: it is asked, once for both
    // notifications sent together, and what the first server said no longer counts.
    m_server.reset();
    // The old server is gone before this one is built, so the service name is free. Its request
    // count starts at zero, so the 1 expected below belongs to this server alone.
    m_server = std::make_unique<RecordingNotificationServer>();
    m_server->setBodyMarkup(false);
    QVERIFY(m_server->start());
    // Both are sent before the event loop runs again, so the second one is sent while the answer
    // for the first is still outstanding; it has to share that question.
    VNotification *first = send();
    VNotification *second = send();
    QTRY_COMPARE(m_server->count(), 2);
    // An unescaped body proves that the answer was renewed: with the first server's capabilities
    // it would be "&lt;b&gt;Sale&lt;/b&gt;".
    QCOMPARE(m_server->notifications().at(0).body, text);
    QCOMPARE(m_server->notifications().at(1).body, text);
    QCOMPARE(m_server->capabilityRequests(), 1);
    QTRY_VERIFY(first->id() != 0 && second->id() != 0);
    first->close();
    second->close();
}

void TestVNotification::preparedServerIsAskedAhead()
{
    // The framework watches the name as this watcher does, and hears of the new server first.
    m_server.reset();
    // Created after the framework's own watcher, so by the time its signal is seen the framework
    // knows of the new server.
    QDBusServiceWatcher watcher(RecordingNotificationServer::serviceName(), QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForRegistration);
    QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
    m_server = std::make_unique<RecordingNotificationServer>();
    m_server->setBodyMarkup(true);
    QVERIFY(m_server->start());
    // Waiting here makes sure that the question below goes to the new server and is not dropped
    // when the change of server is noticed.
    QTRY_COMPARE(registered.count(), 1);

    // The second call comes while the first question is still open, and the third further down
    // after it has reached the server. None of them may lead to another request.
    VNotification::prepareServer();
    VNotification::prepareServer();
    QTRY_COMPARE(m_server->capabilityRequests(), 1);
    VNotification::prepareServer();

    VNotification *notification = makeNotification();
    notification->setText(QStringLiteral("<b>Sale</b>"));
    notification->sendEvent();
    QTRY_COMPARE(m_server->count(), 1);
    QCOMPARE(m_server->last().body, QStringLiteral("&lt;b&gt;Sale&lt;/b&gt;"));
    // Still 1 after sending: the notification used the answer fetched ahead instead of asking
    // itself.
    QCOMPARE(m_server->capabilityRequests(), 1);
    QTRY_VERIFY(notification->id() != 0);
    notification->close();
}

void TestVNotification::actionActivatesAndCloses()
{
    VNotification *notification = makeNotification();
    VNotificationAction *show = notification->addAction(QStringLiteral("Show mail…"));
    VNotificationAction *other = notification->addAction(QStringLiteral("Other"));
    QPointer<VNotification> guard(notification);
    // One list for all three signals, because separate spies could count them but not show that
    // the action is reported before the closing.
    QStringList events;
    connect(show, &VNotificationAction::activated, this, [&] { events << QStringLiteral("show"); });
    connect(other, &VNotificationAction::activated, this, [&] { events << QStringLiteral("other"); });
    connect(notification, &VNotification::closed, this, [&] { events << QStringLiteral("closed"); });
    notification->sendEvent();
    QTRY_VERIFY(notification->id() != 0);
    const uint id = notification->id();

    // A key that was never offered does nothing.
    m_server->invokeAction(id, QStringLiteral("default"));
    // The key of the first action added. Signals of one sender arrive in order, so the unknown key
    // above has been handled before this one, and any effect it had would be in the list.
    m_server->invokeAction(id, QStringLiteral("1"));
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(events, (QStringList{QStringLiteral("show"), QStringLiteral("closed")}));
    // Servers do not always take it away by themselves after an action: it asks.
    QTRY_COMPARE(m_server->closeRequests(), QList<uint>{id});
}

// The reason makes no difference to the owner: whichever one the server gives, closed is emitted
// once and the object goes away.
void TestVNotification::serverClosesIt_data()
{
    QTest::addColumn<uint>("reason");
    QTest::newRow("expired") << uint(RecordingNotificationServer::Expired);
    QTest::newRow("dismissed") << uint(RecordingNotificationServer::Dismissed);
    QTest::newRow("closed by call") << uint(RecordingNotificationServer::ClosedByCall);
    QTest::newRow("undefined") << uint(RecordingNotificationServer::Undefined);
}

void TestVNotification::serverClosesIt()
{
    QFETCH(uint, reason);

    VNotification *notification = makeNotification();
    VNotificationAction *show = notification->addAction(QStringLiteral("Show mail…"));
    QSignalSpy activated(show, &VNotificationAction::activated);
    QSignalSpy closed(notification, &VNotification::closed);
    QPointer<VNotification> guard(notification);
    notification->sendEvent();
    QTRY_VERIFY(notification->id() != 0);

    // Another notification's identifier is not ours.
    m_server->closeNotification(notification->id() + 100, reason);
    // Only the identifier decides whether a closing is meant for this notification; the reason
    // passed is the same in both calls.
    m_server->closeNotification(notification->id(), reason);
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(activated.count(), 0);
    // The server has already taken it away, so it must not be asked to do so again, unlike after
    // an action or a close() from this side.
    QVERIFY(m_server->closeRequests().isEmpty());
}

void TestVNotification::closeWithdrawsIt()
{
    VNotification *notification = makeNotification();
    QSignalSpy closed(notification, &VNotification::closed);
    QPointer<VNotification> guard(notification);
    notification->sendEvent();
    QTRY_VERIFY(notification->id() != 0);
    const uint id = notification->id();
    notification->close();
    // Checked without QTRY: closed is emitted inside close() itself, not after an answer from the
    // server.
    QCOMPARE(closed.count(), 1);
    // The object still exists, because it is deleted later from the event loop and that has not
    // run since the first call. A second close() must not emit the signal again.
    notification->close();
    QCOMPARE(closed.count(), 1);
    QTRY_VERIFY(guard.isNull());
    QTRY_COMPARE(m_server->closeRequests(), QList<uint>{id});
}

void TestVNotification::closedWhileTheServerAnswers()
{
    // The server records Notify but keeps its reply back, so the notification is on show while its
    // identifier is not known here yet.
    m_server->setHoldReplies(true);
    VNotification *notification = makeNotification();
    QSignalSpy closed(notification, &VNotification::closed);
    QPointer<VNotification> guard(notification);
    notification->sendEvent();
    QTRY_COMPARE(m_server->count(), 1);
    // Without an identifier there is nothing to ask the server for, so the owner hears of the
    // closing at once and the request has to wait for the reply.
    notification->close();
    QCOMPARE(closed.count(), 1);
    // It stays until the answer comes, then takes back what the server shows.
    QVERIFY(!guard.isNull());
    m_server->releaseHeldReplies();
    // The expected identifier is taken from the server's record, since the notification was closed
    // before it ever learned its own.
    QTRY_COMPARE(m_server->closeRequests(), QList<uint>{m_server->last().id});
    QTRY_VERIFY(guard.isNull());
    // The late reply may only trigger the request to the server, not a second closed signal.
    QCOMPARE(closed.count(), 1);
}

void TestVNotification::sendingAgainReplacesIt()
{
    VNotification *notification = makeNotification();
    notification->sendEvent();
    // Asked again before the server answered: sent once more after the answer, in place.
    notification->setText(QStringLiteral("second"));
    // The event loop has not run since the first sendEvent(), so this call finds the first one
    // unanswered. It must not go out at once, as there is no identifier to replace yet.
    notification->sendEvent();
    QTRY_COMPARE(m_server->count(), 2);
    const QList<RecordingNotificationServer::Notification> sent = m_server->notifications();
    QCOMPARE(sent.at(0).replacesId, 0u);
    // The second call names the identifier given to the first, so the server changes the shown
    // notification instead of adding another.
    QCOMPARE(sent.at(1).replacesId, sent.at(0).id);
    QCOMPARE(sent.at(1).body, QStringLiteral("second"));
    // A replacement keeps its identifier, so actions and closings still find the notification.
    QTRY_COMPARE(notification->id(), sent.at(0).id);
    notification->close();
}

// An empty warning means that no message is expected; a server that leaves later is an ordinary
// end, not a failure to report.
void TestVNotification::closedWhenItCannotBeShown_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("warning");
    QTest::newRow("no server") << "no server"
                               << "No notification server answers";
    QTest::newRow("Notify fails") << "notify error"
                                  << "Notify failed";
    QTest::newRow("server leaves while shown") << "server leaves" << QString();
}

// However the notification fails, its owner sees the same end: one closed signal, then the object
// is gone. Code waiting for closed therefore does not hang when there is no server.
void TestVNotification::closedWhenItCannotBeShown()
{
    QFETCH(QString, failure);
    QFETCH(QString, warning);

    if (failure == QLatin1String("no server")) {
        m_server->stop();
    } else if (failure == QLatin1String("notify error")) {
        m_server->setNotifyError(QStringLiteral("org.freedesktop.Notifications.Error.Refused"));
    }
    if (!warning.isEmpty()) {
        // Has to be announced before the message appears, and Qt Test fails the test if it never
        // does. The text is escaped because it is meant literally, not as a pattern.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    }
    VNotification *notification = makeNotification();
    QSignalSpy closed(notification, &VNotification::closed);
    QPointer<VNotification> guard(notification);
    notification->sendEvent();
    if (failure == QLatin1String("server leaves")) {
        // The notification has to be on show before the server stops; otherwise this would be the
        // row without a server again.
        QTRY_VERIFY(notification->id() != 0);
        QCOMPARE(closed.count(), 0);
        m_server->stop();
    }
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(closed.count(), 1);
}

void TestVNotification::sentOnceWhenAServerAppears_data()
{
    QTest::addColumn<bool>("toldClosedFirst");
    // Registers once the notification has found nobody.
    QTest::newRow("server starts later") << true;
    // Registers while the first try is on its way: it gets it from that try, or from the next.
    QTest::newRow("server starts during the send") << false;
}

void TestVNotification::sentOnceWhenAServerAppears()
{
    QFETCH(bool, toldClosedFirst);

    // Stopped, not destroyed: the same object is started again below, and its records are read
    // then.
    m_server->stop();
    VNotification *notification = makeNotification();
    // Without this, a missing server ends the notification, as the "no server" row of
    // closedWhenItCannotBeShown() shows.
    notification->setWaitsForServer(true);
    VNotificationAction *show = notification->addAction(QStringLiteral("Show mail…"));
    QSignalSpy activated(show, &VNotificationAction::activated);
    QSignalSpy closed(notification, &VNotification::closed);
    QPointer<VNotification> guard(notification);
    notification->sendEvent();
    if (toldClosedFirst) {
        // Nothing is held up by the wait: it counts as closed at once.
        QTRY_COMPARE(closed.count(), 1);
        // Closed has been emitted, yet the object lives on and waits. Here closed alone does not
        // mean that the pointer is no longer usable.
        QVERIFY(notification->isWaitingForServer());
        QVERIFY(!guard.isNull());
    }
    QVERIFY(m_server->start());

    QTRY_COMPARE(m_server->count(), 1);
    const RecordingNotificationServer::Notification sent = m_server->last();
    QCOMPARE(sent.summary, QStringLiteral("Snoozed message is back"));
    QCOMPARE(sent.body, QStringLiteral("Lunch\nFrom: Ann"));
    QCOMPARE(sent.actions, (QStringList{QStringLiteral("1"), QStringLiteral("Show mail…")}));
    QCOMPARE(sent.replacesId, 0u);
    QTRY_COMPARE(notification->id(), sent.id);
    // The first try and the retry after the server's appearance could each send a Notify. Only
    // after this round trip does a count of 1 show that there was no second one.
    QVERIFY(serverSettled());
    QCOMPARE(m_server->count(), 1);

    // The late notification's action still reports, and then it goes.
    m_server->invokeAction(sent.id, QStringLiteral("1"));
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(activated.count(), 1);
    // Stays at 1 also where closed was already emitted when the wait began: the real end must not
    // repeat it.
    QCOMPARE(closed.count(), 1);
    QTRY_COMPARE(m_server->closeRequests(), QList<uint>{sent.id});
    QCOMPARE(m_server->count(), 1);
}

void TestVNotification::notSentWhenNoServerComesInTime_data()
{
    QTest::addColumn<bool>("closedByOwner");
    QTest::newRow("time runs out") << false;
    QTest::newRow("closed while it waits") << true;
}

void TestVNotification::notSentWhenNoServerComesInTime()
{
    QFETCH(bool, closedByOwner);

    // Sets how long a notification waits for a server, in milliseconds. The row closed by its
    // owner gets ten minutes, so that running out of time cannot be what ends it; the other row
    // gets 300, which the warning shows as 0.3 s.
    const ScopedEnvironmentVariable limit("VFRAMEWORK_NOTIFICATION_WAIT_MS",
                                          closedByOwner ? "600000" : "300");
    QCOMPARE(VNotification::serverWaitLimit(), std::chrono::milliseconds(closedByOwner ? 600000 : 300));
    m_server->stop();
    if (!closedByOwner) {
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("No notification server appeared within 0.3 s: "
                                                            "notification testevent .*is given up")));
    }
    VNotification *notification = makeNotification();
    notification->setWaitsForServer(true);
    QSignalSpy closed(notification, &VNotification::closed);
    QPointer<VNotification> guard(notification);
    notification->sendEvent();
    // This signal marks the start of the wait, not its end, so it arrives in both rows before time
    // runs out or close() is called.
    QTRY_COMPARE(closed.count(), 1);
    if (closedByOwner) {
        // Ends the wait early. Closed was emitted already, so only the object goes, and the count
        // below stays at 1.
        notification->close();
    }
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(closed.count(), 1);

    QDBusServiceWatcher watcher(RecordingNotificationServer::serviceName(), QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForRegistration);
    // The server's appearance has to be seen on the bus before the count means anything: a
    // notification that still waited would be sent on that signal.
    QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
    QVERIFY(m_server->start());
    QTRY_COMPARE(registered.count(), 1);
    QVERIFY(serverSettled());
    // The server arrived and handled a full round trip, and nothing was sent late.
    QCOMPARE(m_server->count(), 0);
}

void TestVNotification::eachWaitingNotificationIsSentOnce()
{
    m_server->stop();
    // Guarded pointers, because the notifications delete themselves and the last check is that
    // both are gone.
    QList<QPointer<VNotification>> waiting;
    for (const QString &text : {QStringLiteral("first"), QStringLiteral("second")}) {
        VNotification *notification = makeNotification();
        notification->setText(text);
        notification->setWaitsForServer(true);
        QSignalSpy closed(notification, &VNotification::closed);
        notification->sendEvent();
        // Returns once this notification has found no server and begun to wait, so both are
        // waiting before a server starts.
        QVERIFY(closed.wait(10000));
        waiting << notification;
    }
    // A server that comes and goes before it is asked anything, then one that stays: two
    // announcements, and still one notification each.
    QVERIFY(m_server->start());
    m_server->stop();
    QVERIFY(m_server->start());
    // Two waiting notifications and two announcements would make 4 calls if each announcement sent
    // them anew; the size check after settling proves that it stays at 2.
    QTRY_COMPARE(m_server->count(), 2);
    QTRY_VERIFY(waiting.at(0) && waiting.at(0)->id() != 0 && waiting.at(1) && waiting.at(1)->id() != 0);
    QVERIFY(serverSettled());
    const QList<RecordingNotificationServer::Notification> sent = m_server->notifications();
    QCOMPARE(sent.size(), 2);
    QStringList bodies{sent.at(0).body, sent.at(1).body};
    // The order in which waiting notifications are sent is not part of the check, so the bodies
    // are sorted before comparing.
    bodies.sort();
    QCOMPARE(bodies, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    for (const auto &n : sent) {
        // They stay for as long as the server shows them, so the server lets them expire here and
        // the objects can go.
        m_server->closeNotification(n.id, RecordingNotificationServer::Expired);
    }
    QTRY_VERIFY(waiting.at(0).isNull() && waiting.at(1).isNull());
}

// A missing declaration costs a warning but never the notification. An unknown event still gets
// the application name from the component's file, and a component without a file appears under its
// own name.
void TestVNotification::undeclaredEventIsShownWithAWarning()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("nosuchevent.*not declared")));
    VNotification *notification = makeNotification(QStringLiteral("nosuchevent"));
    notification->sendEvent();
    QTRY_COMPARE(m_server->count(), 1);
    QCOMPARE(m_server->last().summary, QStringLiteral("Snoozed message is back"));
    QCOMPARE(m_server->last().appName, QStringLiteral("Framework, Test"));
    QTRY_VERIFY(notification->id() != 0);
    notification->close();

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("No notification configuration for nocomponent")));
    // The pointer can be reused, since the first notification deletes itself after close(). The
    // component is changed before sending, because the declarations are needed only then.
    notification = makeNotification();
    notification->setComponentName(QStringLiteral("nocomponent"));
    notification->sendEvent();
    QTRY_COMPARE(m_server->count(), 2);
    QCOMPARE(m_server->last().appName, QStringLiteral("nocomponent"));
    QTRY_VERIFY(notification->id() != 0);
    notification->close();
}

void TestVNotification::signalsOfOtherSendersAreIgnored()
{
    VNotification *notification = makeNotification();
    VNotificationAction *show = notification->addAction(QStringLiteral("Show mail…"));
    QSignalSpy activated(show, &VNotificationAction::activated);
    QSignalSpy closed(notification, &VNotification::closed);
    notification->sendEvent();
    QTRY_VERIFY(notification->id() != 0);
    const uint id = notification->id();

    // Name of a private bus connection inside this process, needed again below to close it.
    const QString name = QStringLiteral("impostor");
    {
        // A second connection has a bus name of its own. The signals sent from it match the real
        // ones in path, interface, member, identifier and key, so the sender is the only thing
        // that tells them apart.
        QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        QVERIFY(impostor.isConnected());
        QDBusMessage fakeClose = QDBusMessage::createSignal(RecordingNotificationServer::objectPath(),
                                                            RecordingNotificationServer::serviceName(),
                                                            QStringLiteral("NotificationClosed"));
        fakeClose << id << uint(RecordingNotificationServer::Dismissed);
        QDBusMessage fakeAction = QDBusMessage::createSignal(RecordingNotificationServer::objectPath(),
                                                             RecordingNotificationServer::serviceName(),
                                                             QStringLiteral("ActionInvoked"));
        fakeAction << id << QStringLiteral("1");
        // The action goes first: if the closing were accepted before it, the notification would be
        // gone and could no longer show that it also accepts the action.
        QVERIFY(impostor.send(fakeAction));
        QVERIFY(impostor.send(fakeClose));
        // Round trips on both connections: the bus has passed the fakes on before it answers.
        const QDBusMessage ping = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        QCOMPARE(impostor.call(ping).type(), QDBusMessage::ReplyMessage);
        // This reply reaches the test's own connection after the signals the bus passed to it
        // before, so they have been received by now, though not yet delivered to any slot.
        QCOMPARE(QDBusConnection::sessionBus().call(ping).type(), QDBusMessage::ReplyMessage);
        // Delivers what was received; without it the counts below would be zero simply because
        // nothing had been handled.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Done after the block, because the connection is closed only when no QDBusConnection object
    // refers to it any more.
    QDBusConnection::disconnectFromBus(name);
    QCOMPARE(activated.count(), 0);
    QCOMPARE(closed.count(), 0);

    // The same identifier from the real server does close it, so the zeros above come from the
    // sender check and not from a notification that hears nothing.
    m_server->closeNotification(id, RecordingNotificationServer::Expired);
    QTRY_COMPARE(closed.count(), 1);
}

// No widgets are used, so this main creates only a QCoreApplication, which is enough for the event
// loop and D-Bus.
QTEST_GUILESS_MAIN(TestVNotification)
#include "tst_vnotification.moc"
