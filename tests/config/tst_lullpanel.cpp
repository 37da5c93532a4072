/*
 * Exercises the configuration page from outside, as a host would: the plugin library is loaded,
 * its factory builds a page, and the effects are read from the list, from the calls a recording
 * agent receives over the session bus, and from the agent's file. The connections, the factory and
 * that file are shared, so init() rewrites the file and drops recorded calls before a test starts.
 * A test usually runs openPage(), load(), some changes, then save(). Bus traffic is asynchronous:
 * sync() comes before recorded calls are read, and a probe signal follows signals whose effect is
 * checked.
 */
#include "common/snoozeagentutil.h"
#include "dovra/agentconfigurationbase.h"
#include "dovra/agentconfigurationfactorybase.h"
#include "framework/vconfig.h"
#include "framework/vconfiggroup.h"
#include "letterkit/snoozeagentaddress.h"
#include "panelfixture.h"
#include "tests/support/logcapture.h"
#include "tests/support/modaldialoganswerer.h"
#include "tests/support/recordingsnoozeagent.h"
#include "tests/support/scopedfilesizelimit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPluginLoader>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

using PanelFixture::record;

namespace {
using Call = RecordingSnoozeAgent::Call;

// Turns the recorded calls into the message ids they carried, in the order they arrived. A call to
// another member, or one whose signature is not a single 64-bit integer ("x"), replaces the whole
// result with -999, an id no test uses, so the comparison in the caller fails. No calls give an
// empty list.
QList<qlonglong> idsOf(const QList<Call> &calls, const QString &member)
{
    QList<qlonglong> ids;
    for (const Call &call : calls) {
        if (call.member != member || call.signature != QLatin1String("x")) {
            return {-999}; // any other call is a fault
        }
        ids << call.arguments.value(0).toLongLong();
    }
    return ids;
}

// Ids 10 to 13 sit in groups 0 to 3, and the wake-up times fall by one day from record to record,
// so file order and time order are opposite. Tests that need a fifth message append record 4 with
// id 14.
QByteArray fourRecords()
{
    return "[General]\nNumber=4\nenabled=true\n\n" + record(0, 10, "Ann", "Alpha", "2030-01-04T10:00:00Z") +
           record(1, 11, "Bob", "Bravo", "2030-01-03T10:00:00Z") +
           record(2, 12, "Cid", "Charlie", "2030-01-02T10:00:00Z") +
           record(3, 13, "Dee", "Delta", "2030-01-01T10:00:00Z");
}

// Reads the subject column and sorts the texts, so that a comparison says which messages are
// listed and does not depend on how the view is sorted at that moment.
QStringList subjects(const QTreeWidget *tree)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        texts << tree->topLevelItem(i)->text(1);
    }
    texts.sort();
    return texts;
}

// Gives the topmost row whose subject matches exactly, or null when there is none. The pointer is
// good until the next rebuild of the list, so callers look the row up right before they use it.
QTreeWidgetItem *rowWithSubject(const QTreeWidget *tree, const QString &subject)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(1) == subject) {
            return tree->topLevelItem(i);
        }
    }
    return nullptr;
}

// Counts a signal the test sends to itself after the ones under test: the bus keeps one sender's
// order, so when it has arrived the earlier ones have been handled too.
class Probe : public QObject
{
    Q_OBJECT
public:
    // Goes up and is not reset; waitForProbe() compares against the value it saw before sending,
    // so one probe can be used several times within a test.
    int seen = 0;
public Q_SLOTS:
    void hit() { ++seen; }
};
} // namespace

class TestLullPanel : public QObject
{
    Q_OBJECT

private:
    // Holds the connection that stands for the agent. Its name is kept in m_agentConnection so
    // that signals can be sent as the agent, while m_otherConnection is a second sender for
    // showing that the page does not care who sent a signal.
    std::unique_ptr<RecordingSnoozeAgent> m_agent;
    QString m_agentConnection;
    const QString m_otherConnection = QStringLiteral("other-sender");
    std::unique_ptr<QPluginLoader> m_loader;
    // Not owned here: the plugin's root object belongs to the plugin. A test that destroys it has
    // to store the replacement in this pointer, as oneFactoryAtATime() does, because later tests
    // build their pages through it.
    Dovra::AgentConfigurationFactoryBase *m_factory = nullptr;

    // The host's side: a parent widget with a layout, and the page in it.
    struct Host
    {
        // Members are destroyed in reverse order, so with the parent declared first the page goes
        // before the widget that holds its list. Tests that need another order reset or move the
        // page themselves.
        QWidget parent;
        std::unique_ptr<Dovra::AgentConfigurationBase> page;
        QTreeWidget *tree = nullptr;
    };

    // Gives the parent a layout, lets the factory build a page into it and finds the list by its
    // object name. load() is left to the caller, because some tests look at the page or set up a
    // spy before or after loading. The parent is shown so that its buttons can be clicked.
    void openPage(Host &host)
    {
        new QVBoxLayout(&host.parent);
        host.page.reset(m_factory->create(VSharedConfig::openConfig(QStringLiteral("lullkeeperrc")),
                                          &host.parent, {QStringLiteral("an argument")}));
        QVERIFY(host.page);
        host.tree = host.parent.findChild<QTreeWidget *>(QStringLiteral("treewidget"));
        QVERIFY(host.tree);
        host.parent.resize(600, 300);
        host.parent.show();
    }

    // Has to stand between an action that may call the agent and takeCalls(). Without it an empty
    // list of calls could mean that they had not arrived yet, and checks that nothing was sent
    // would prove nothing.
    void sync() { QVERIFY(RecordingSnoozeAgent::barrier()); }

    // Sends a signal without arguments on a connection opened earlier under the given name, which
    // decides who the sender is. A true result means that the message was queued, not that a
    // receiver has handled it; waitForProbe() covers that part.
    static bool emitSignal(const QString &connectionName, const QString &path, const QString &interface,
                           const QString &name)
    {
        return QDBusConnection(connectionName).send(QDBusMessage::createSignal(path, interface, name));
    }

    // Sends the probe after whatever was sent before from that connection, and waits for it.
    void waitForProbe(Probe &probe, const QString &connectionName)
    {
        const int before = probe.seen;
        QVERIFY(emitSignal(connectionName, QStringLiteral("/probe"), QStringLiteral("org.example.Probe"),
                           QStringLiteral("probe")));
        QTRY_COMPARE(probe.seen, before + 1);
    }

    // Selects exactly the rows with the given subjects, presses the remove button and confirms the
    // question. The button to press is set before the click, because the question runs modally
    // inside the click and mouseClick() does not return until it is answered. The last check makes
    // sure that one question came up.
    void unsnooze(Host &host, const QStringList &subjectsToRemove)
    {
        host.tree->clearSelection();
        for (const QString &subject : subjectsToRemove) {
            QTreeWidgetItem *row = rowWithSubject(host.tree, subject);
            QVERIFY(row);
            row->setSelected(true);
        }
        ModalDialogAnswerer answerer;
        answerer.clickButton(QStringLiteral("primaryactionbutton"));
        QTest::mouseClick(host.parent.findChild<QPushButton *>(QStringLiteral("removebutton")),
                          Qt::LeftButton);
        QCOMPARE(answerer.answered(), 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("LULL_TEST_TMPDIR"), "run through the test launcher");
        QVERIFY(PanelFixture::installIconTheme(qEnvironmentVariable("LULL_TEST_TMPDIR") +
                                               QStringLiteral("/icons")));
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        // The agent, on a connection of its own.
        m_agent = std::make_unique<RecordingSnoozeAgent>();
        QVERIFY(m_agent->start());
        m_agentConnection = m_agent->connectionName();
        QVERIFY(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_otherConnection).isConnected());

        m_loader = std::make_unique<QPluginLoader>(QStringLiteral(LULLPANEL_PATH));
        // A library that fails to load yields a null instance, and the cast of null is null as
        // well, so the check below covers both a failed load and a plugin of the wrong type, and
        // prints the loader's error text.
        m_factory = qobject_cast<Dovra::AgentConfigurationFactoryBase *>(m_loader->instance());
        QVERIFY2(m_factory, qPrintable(m_loader->errorString()));
    }

    void cleanupTestCase()
    {
        m_agent.reset();
        QDBusConnection::disconnectFromBus(m_otherConnection);
    }

    // Runs before each test function and each data row. The shared configuration is parsed again
    // after the write so that it does not keep records of the previous test, and the calls still
    // on their way are waited for and thrown away, so that a test counts its own calls.
    void init()
    {
        QVERIFY(PanelFixture::writeConfig(fourRecords()));
        SnoozeAgentUtil::reparseConfiguration();
        sync();
        m_agent->takeCalls();
    }

    // Reads the metadata that is embedded in the library, which needs no instance of the plugin.
    // The MetaData object is compared as a whole, so an additional key fails the test just as a
    // missing or changed one does; the actual JSON is printed then.
    void metadata()
    {
        const QPluginLoader loader(QStringLiteral(LULLPANEL_PATH));
        QCOMPARE(QFileInfo(loader.fileName()).fileName(), QStringLiteral("lullpanel.so"));
        QCOMPARE(QFileInfo(loader.fileName()).dir().dirName(), QStringLiteral("dovra_config"));
        const QJsonObject data = loader.metaData();
        QCOMPARE(data.value(QLatin1String("IID")).toString(),
                 QStringLiteral("org.freedesktop.Dovra.AgentConfig"));
        QCOMPARE(data.value(QLatin1String("className")).toString(),
                 QStringLiteral("SnoozeInfoConfigFactory"));
        const QJsonObject expected{{QStringLiteral("X-Dovra-AgentConfig-Type"), QStringLiteral("lullkeeper")},
                                   {QStringLiteral("X-Dovra-Library"), QStringLiteral("lullpanel")},
                                   {QStringLiteral("X-Dovra-PluginType"), QStringLiteral("AgentConfig")}};
        const QJsonObject actual = data.value(QLatin1String("MetaData")).toObject();
        QVERIFY2(actual == expected, QJsonDocument(actual).toJson().constData());
    }

    // Loaders on the same library share one root object, so the instance got here is the factory
    // that initTestCase() stored. The QPointer turns null when the object is deleted, which shows
    // that the deletion took effect before a second instance is asked for.
    void oneFactoryAtATime()
    {
        QPluginLoader loader(QStringLiteral(LULLPANEL_PATH));
        QPointer<QObject> first = loader.instance();
        QVERIFY(first);
        QCOMPARE(first.data(), static_cast<QObject *>(m_factory));
        QCOMPARE(first->parent(), nullptr);
        QCOMPARE(first->metaObject()->className(), "SnoozeInfoConfigFactory");
        QCOMPARE(QPluginLoader(QStringLiteral(LULLPANEL_PATH)).instance(), first.data());

        // Once destroyed, the next request builds a new one.
        delete first.data();
        QVERIFY(!first);
        QObject *second = loader.instance();
        QVERIFY(second);
        // The old pointer has just been deleted. Without this assignment the tests that follow
        // would build their pages through a dangling factory.
        m_factory = qobject_cast<Dovra::AgentConfigurationFactoryBase *>(second);
        QVERIFY(m_factory);
        QCOMPARE(QPluginLoader(QStringLiteral(LULLPANEL_PATH)).instance(), second);
    }

    void pageInTheHostsWidget()
    {
        Host host;
        openPage(host);
        QWidget *list = host.tree->parentWidget();
        QCOMPARE(list->metaObject()->className(), "SnoozeWidget");
        QCOMPARE(list->parentWidget(), &host.parent);
        QCOMPARE(host.parent.layout()->indexOf(list), 0);
        // The page has no QObject parent, so the unique_ptr is its one owner. Were it a child of
        // the host's widget, both would delete it.
        QCOMPARE(host.page->parent(), nullptr);
        QCOMPARE(QGuiApplication::windowIcon().name(), QStringLiteral("missivo"));
        // The host's window is named after the agent, not after its identifier.
        QCOMPARE(host.parent.windowTitle(), QStringLiteral("Configure Snooze Agent"));

        // Empty until the host asks the page to load.
        QCOMPARE(host.tree->topLevelItemCount(), 0);
        host.page->load();
        QCOMPARE(subjects(host.tree), (QStringList{"Alpha", "Bravo", "Charlie", "Delta"}));

        // The page may die before the host's widget, which keeps the list.
        host.page.reset();
        QCOMPARE(host.tree->topLevelItemCount(), 4);
    }

    // Waking up does not wait for save(): three selected rows make three wakeUpNow calls at once.
    // The ids are sorted because the order of the calls follows the selection. The list keeps its
    // four rows, since neither the file nor a signal has reported a change.
    void wakeUpGoesOutAtOnce()
    {
        Host host;
        openPage(host);
        host.page->load();
        for (const char *subject : {"Alpha", "Charlie", "Delta"}) {
            rowWithSubject(host.tree, QLatin1String(subject))->setSelected(true);
        }
        QTest::mouseClick(host.parent.findChild<QPushButton *>(QStringLiteral("wakeupnowbutton")),
                          Qt::LeftButton);
        sync();
        QList<qlonglong> woken = idsOf(m_agent->takeCalls(), QStringLiteral("wakeUpNow"));
        std::sort(woken.begin(), woken.end());
        QCOMPARE(woken, (QList<qlonglong>{10, 12, 13}));
        QCOMPARE(host.tree->topLevelItemCount(), 4);
    }

    // Unsnoozing is collected in the page and sent by save() as one cancelSnooze call for each
    // message, in the order the user removed them: Charlie and then Alpha gives 12, 10. A second
    // save sends the same two ids again. save() is expected to return false whether or not there
    // was something to send.
    void saveSendsTheUnsnoozes()
    {
        Host host;
        openPage(host);
        host.page->load();

        QCOMPARE(host.page->save(), false);
        sync();
        QCOMPARE(m_agent->takeCalls().size(), 0);

        // Unsnoozing sends nothing by itself.
        unsnooze(host, {QStringLiteral("Charlie")});
        unsnooze(host, {QStringLiteral("Alpha")});
        sync();
        QCOMPARE(m_agent->takeCalls().size(), 0);
        QCOMPARE(subjects(host.tree), (QStringList{"Bravo", "Delta"}));

        QCOMPARE(host.page->save(), false);
        sync();
        QCOMPARE(idsOf(m_agent->takeCalls(), QStringLiteral("cancelSnooze")), (QList<qlonglong>{12, 10}));
        // Nothing is forgotten by saving.
        QCOMPARE(host.page->save(), false);
        sync();
        QCOMPARE(idsOf(m_agent->takeCalls(), QStringLiteral("cancelSnooze")), (QList<qlonglong>{12, 10}));
    }

    // Starting from the agent's real path, interface and signal name, the rows change one part at
    // a time. The sender is the part that makes no difference; another path, interface or name
    // must leave the list as it is.
    void agentSignalRebuilds_data()
    {
        QTest::addColumn<bool>("fromAgent");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("rebuilds");

        const QString path = SnoozeAgentAddress::objectPath();
        const QString interface = SnoozeAgentAddress::interfaceName();
        const QString name = QStringLiteral("needUpdateConfigDialogBox");
        QTest::newRow("from the agent") << true << path << interface << name << true;
        QTest::newRow("from any sender") << false << path << interface << name << true;
        QTest::newRow("other path") << false << QStringLiteral("/Other") << interface << name << false;
        QTest::newRow("other interface")
            << true << path << QStringLiteral("org.example.Other") << name << false;
        QTest::newRow("other signal")
            << true << path << interface << QStringLiteral("somethingElse") << false;
    }

    // Starts with four messages, hides Bravo and then takes Delta out of the file. A rebuild
    // therefore shows Alpha and Charlie, while an ignored signal leaves Delta in place. The list
    // is compared without waiting once the probe has arrived: the page also notices the changed
    // file by itself after a while, which would rebuild it in the rows that expect no rebuild.
    void agentSignalRebuilds()
    {
        QFETCH(bool, fromAgent);
        QFETCH(QString, path);
        QFETCH(QString, interface);
        QFETCH(QString, name);
        QFETCH(bool, rebuilds);

        Probe probe;
        // The empty service name accepts the probe from whichever connection sends it, which is
        // needed because the rows switch between two senders.
        QVERIFY(QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/probe"),
                                                      QStringLiteral("org.example.Probe"),
                                                      QStringLiteral("probe"), &probe, SLOT(hit())));
        Host host;
        openPage(host);
        host.page->load();
        unsnooze(host, {QStringLiteral("Bravo")});

        // The agent woke Delta; its record is gone from the file.
        QVERIFY(PanelFixture::writeConfig(record(0, 10, "Ann", "Alpha", "2030-01-04T10:00:00Z") +
                                          record(1, 11, "Bob", "Bravo", "2030-01-03T10:00:00Z") +
                                          record(2, 12, "Cid", "Charlie", "2030-01-02T10:00:00Z")));
        const QString sender = fromAgent ? m_agentConnection : m_otherConnection;
        QVERIFY(emitSignal(sender, path, interface, name));
        waitForProbe(probe, sender);

        // Bravo stays hidden across the rebuild: it was unsnoozed here.
        QCOMPARE(subjects(host.tree),
                 rebuilds ? (QStringList{"Alpha", "Charlie"}) : (QStringList{"Alpha", "Charlie", "Delta"}));
        QVERIFY(QDBusConnection::sessionBus().disconnect(QString(), QStringLiteral("/probe"),
                                                         QStringLiteral("org.example.Probe"),
                                                         QStringLiteral("probe"), &probe, SLOT(hit())));
    }

    // Two pages in one process keep separate lists of unsnoozed messages, so saving the first
    // sends 10 and saving the second sends 13. After the first page is destroyed, its list still
    // stands in the host's widget with Bravo, Charlie and Delta. The signal gives the second page
    // the new Echo, while Delta, unsnoozed there, stays hidden.
    void twoPagesAreIndependent()
    {
        Probe probe;
        QVERIFY(QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/probe"),
                                                      QStringLiteral("org.example.Probe"),
                                                      QStringLiteral("probe"), &probe, SLOT(hit())));
        Host first;
        Host second;
        openPage(first);
        openPage(second);
        first.page->load();
        second.page->load();
        unsnooze(first, {QStringLiteral("Alpha")});
        unsnooze(second, {QStringLiteral("Delta")});

        QCOMPARE(first.page->save(), false);
        sync();
        QCOMPARE(idsOf(m_agent->takeCalls(), QStringLiteral("cancelSnooze")), QList<qlonglong>{10});
        QCOMPARE(second.page->save(), false);
        sync();
        QCOMPARE(idsOf(m_agent->takeCalls(), QStringLiteral("cancelSnooze")), QList<qlonglong>{13});

        // One signal rebuilds both; a destroyed page no longer listens.
        QVERIFY(
            PanelFixture::writeConfig(fourRecords() + record(4, 14, "Eve", "Echo", "2030-01-09T10:00:00Z")));
        first.page.reset();
        QVERIFY(emitSignal(m_agentConnection, SnoozeAgentUtil::snoozeAgentPath(),
                           SnoozeAgentUtil::snoozeAgentInterface(),
                           QStringLiteral("needUpdateConfigDialogBox")));
        waitForProbe(probe, m_agentConnection);
        QCOMPARE(subjects(first.tree), (QStringList{"Bravo", "Charlie", "Delta"}));
        QCOMPARE(subjects(second.tree), (QStringList{"Alpha", "Bravo", "Charlie", "Echo"}));
        QVERIFY(QDBusConnection::sessionBus().disconnect(QString(), QStringLiteral("/probe"),
                                                         QStringLiteral("org.example.Probe"),
                                                         QStringLiteral("probe"), &probe, SLOT(hit())));
    }

    // Many messages come back at once, each forgotten with a signal of its own: the page is rebuilt
    // once as the burst starts and once after it, not once per signal, and ends up current.
    void burstOfSignalsRebuildsTwice()
    {
        Probe probe;
        QVERIFY(QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/probe"),
                                                      QStringLiteral("org.example.Probe"),
                                                      QStringLiteral("probe"), &probe, SLOT(hit())));
        QVERIFY(PanelFixture::writeConfig(fourRecords()));
        Host host;
        openPage(host);
        host.page->load();
        // A rebuild resets the model of the tree, so the number of resets is the number of
        // rebuilds. The spy is created after load() so that the first filling of the list is not
        // counted.
        QSignalSpy rebuilds(host.tree->model(), &QAbstractItemModel::modelReset);
        auto *timer = host.parent.findChild<QTimer *>(QStringLiteral("reloadtimer"));
        QVERIFY(timer);
        for (int i = 0; i < 30; ++i) {
            QVERIFY(emitSignal(m_agentConnection, SnoozeAgentUtil::snoozeAgentPath(),
                               SnoozeAgentUtil::snoozeAgentInterface(),
                               QStringLiteral("needUpdateConfigDialogBox")));
            // The first signal is waited for by itself, because it has to rebuild the list without
            // delay. The file gains Echo only afterwards, so the remaining 29 signals have
            // something new to show in the second rebuild.
            if (i == 0) {
                waitForProbe(probe, m_agentConnection);
                QCOMPARE(rebuilds.count(), 1);
                // What the rest of the burst reports is shown once the burst is over; the page's own
                // look at the changed file joins the same rebuild.
                QVERIFY(PanelFixture::writeConfig(fourRecords() +
                                                  record(4, 14, "Eve", "Echo", "2030-01-09T10:00:00Z")));
            }
        }
        // Three steps before counting: the probe proves that the 30 signals have arrived, the idle
        // timer that no rebuild is still due, and the event loop then handles what is left. A
        // third rebuild would be seen here.
        waitForProbe(probe, m_agentConnection);
        QTRY_VERIFY(!timer->isActive());
        QCoreApplication::processEvents();
        QCOMPARE(rebuilds.count(), 2);
        QCOMPARE(subjects(host.tree), (QStringList{"Alpha", "Bravo", "Charlie", "Delta", "Echo"}));
        QVERIFY(QDBusConnection::sessionBus().disconnect(QString(), QStringLiteral("/probe"),
                                                         QStringLiteral("org.example.Probe"),
                                                         QStringLiteral("probe"), &probe, SLOT(hit())));
    }

    // Without an entry the box is shown checked, so the setting is on by default and the first
    // click stores false. The [$i] marker locks the key: the box shows the stored value but is
    // disabled, so the test does not click it and the file keeps false.
    void wakeUpOnReplyCheckBox_data()
    {
        QTest::addColumn<QByteArray>("general"); // the [General] lines of the file
        QTest::addColumn<bool>("shownChecked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("savedAfterToggle"); // empty: the file is not written

        QTest::newRow("not set") << QByteArray() << true << true << QStringLiteral("false");
        QTest::newRow("off") << QByteArray("wakeUpOnReply=false\n") << false << true
                             << QStringLiteral("true");
        QTest::newRow("on") << QByteArray("wakeUpOnReply=true\n") << true << true << QStringLiteral("false");
        QTest::newRow("locked") << QByteArray("wakeUpOnReply[$i]=false\n") << false << false << QString();
    }

    // The file gets two [General] headers, one here and one from fourRecords(). The test relies on
    // both being read as one group, since the setting stands under the first.
    void wakeUpOnReplyCheckBox()
    {
        QFETCH(QByteArray, general);
        QFETCH(bool, shownChecked);
        QFETCH(bool, enabled);
        QFETCH(QString, savedAfterToggle);

        QVERIFY(PanelFixture::writeConfig("[General]\n" + general + "\n" + fourRecords()));
        Host host;
        openPage(host);
        host.page->load();
        auto *box = host.parent.findChild<QCheckBox *>(QStringLiteral("wakeuponreplycheckbox"));
        QVERIFY(box);
        QCOMPARE(box->isChecked(), shownChecked);
        QCOMPARE(box->isEnabled(), enabled);

        // Saving what was loaded leaves the agent's file alone.
        const QFileInfo before(PanelFixture::configPath());
        QCOMPARE(host.page->save(), false);
        SnoozeAgentUtil::config()->waitForWrites();
        QCOMPARE(QFileInfo(PanelFixture::configPath()).lastModified(), before.lastModified());

        if (enabled)
            box->click();
        QCOMPARE(host.page->save(), false);
        // The page does not hold up the host's window for the disk: written in the background.
        SnoozeAgentUtil::config()->waitForWrites();
        const VConfig written(PanelFixture::configPath());
        const QString stored =
            written.group(QStringLiteral("General")).readEntry(QStringLiteral("wakeUpOnReply"), QString());
        // An empty expectation stands for the locked row, whose stored value must still be the
        // false that the test wrote at the start.
        if (savedAfterToggle.isEmpty())
            QCOMPARE(stored, QStringLiteral("false"));
        else
            QCOMPARE(stored, savedAfterToggle);
        // The records are as they were.
        QCOMPARE(written.groupList().filter(QStringLiteral("SnoozeItem")).size(), 4);
    }

    // A choice the disk would not take is told, as a warning of the agent's category, and the file
    // keeps what it had.
    void wakeUpOnReplyWriteFailureIsTold()
    {
        QVERIFY(PanelFixture::writeConfig("[General]\nwakeUpOnReply=true\n\n" + fourRecords()));
        Host host;
        openPage(host);
        host.page->load();
        auto *box = host.parent.findChild<QCheckBox *>(QStringLiteral("wakeuponreplycheckbox"));
        QVERIFY(box);
        QVERIFY(box->isChecked());
        box->click();
        // The capture has to exist before the save that fails, because the warning is logged while
        // the write is attempted.
        LogCapture log(QStringLiteral("org.vetra.pim.snoozeagent"));
        {
            ScopedFileSizeLimit full(1);
            QVERIFY(full.isActive());
            QCOMPARE(host.page->save(), false);
            // The write happens in the background, so it has to finish inside this scope. If the
            // limit were lifted first, the write might succeed and there would be no failure to
            // report.
            SnoozeAgentUtil::config()->waitForWrites();
        }
        QVERIFY2(log.contains(QtWarningMsg,
                              QStringLiteral("Cannot save the setting wakeUpOnReply to \"lullkeeperrc\"")),
                 qPrintable(log.messages(QtWarningMsg).join(QLatin1Char('\n'))));
        const VConfig disk(PanelFixture::configPath());
        QCOMPARE(disk.group(QStringLiteral("General")).readEntry(QStringLiteral("wakeUpOnReply"), QString()),
                 QStringLiteral("true"));
        // Not left pending either: the next save that can write writes the choice.
        QCOMPARE(host.page->save(), false);
        SnoozeAgentUtil::config()->waitForWrites();
        const VConfig later(PanelFixture::configPath());
        QCOMPARE(later.group(QStringLiteral("General")).readEntry(QStringLiteral("wakeUpOnReply"), QString()),
                 QStringLiteral("false"));
    }

    // The reverse of the usual order: the host's widget dies while the page lives on. Alpha was
    // unsnoozed before that, but this choice was kept by the list and went with it, so save()
    // sends nothing. Handling the signal and loading must both cope without a list.
    void hostWidgetGoneFirst()
    {
        Probe probe;
        QVERIFY(QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/probe"),
                                                      QStringLiteral("org.example.Probe"),
                                                      QStringLiteral("probe"), &probe, SLOT(hit())));
        auto host = std::make_unique<Host>();
        openPage(*host);
        host->page->load();
        unsnooze(*host, {QStringLiteral("Alpha")});
        // Taken out of the host first, since destroying the host would delete the page along with
        // the widget.
        std::unique_ptr<Dovra::AgentConfigurationBase> page = std::move(host->page);
        host.reset();

        // The list went with the host's widget; the page hears the agent and is saved all the same.
        QVERIFY(emitSignal(m_agentConnection, SnoozeAgentUtil::snoozeAgentPath(),
                           SnoozeAgentUtil::snoozeAgentInterface(),
                           QStringLiteral("needUpdateConfigDialogBox")));
        waitForProbe(probe, m_agentConnection);
        page->load();
        QCOMPARE(page->save(), false);
        sync();
        QCOMPARE(m_agent->takeCalls().size(), 0);
        QVERIFY(QDBusConnection::sessionBus().disconnect(QString(), QStringLiteral("/probe"),
                                                         QStringLiteral("org.example.Probe"),
                                                         QStringLiteral("probe"), &probe, SLOT(hit())));
    }

    // A parent without a layout is given one by the page, with the list as its first item. Without
    // any parent the list is a window of its own, and the page has to delete it.
    void hostWidgetWithoutLayout()
    {
        QWidget parent;
        std::unique_ptr<Dovra::AgentConfigurationBase> page(
            m_factory->create(VSharedConfig::openConfig(QStringLiteral("lullkeeperrc")), &parent, {}));
        QVERIFY(parent.layout());
        auto *tree = parent.findChild<QTreeWidget *>(QStringLiteral("treewidget"));
        QVERIFY(tree);
        QCOMPARE(parent.layout()->indexOf(tree->parentWidget()), 0);
        page->load();
        QCOMPARE(tree->topLevelItemCount(), 4);

        // No parent widget at all: the page keeps the list and frees it.
        page.reset(m_factory->create(VSharedConfig::openConfig(QStringLiteral("lullkeeperrc")), nullptr, {}));
        QPointer<QWidget> orphan;
        // With no parent to search, the list is looked for by class name among the top-level
        // windows. The list from the first half is not found here, because it is still a child of
        // the other parent widget.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (QLatin1String(widget->metaObject()->className()) == QLatin1String("SnoozeWidget")) {
                orphan = widget;
            }
        }
        QVERIFY(orphan);
        page->load();
        QCOMPARE(orphan->findChild<QTreeWidget *>()->topLevelItemCount(), 4);
        page.reset();
        QVERIFY(!orphan);
    }

    // Loading, unsnoozing, saving, hearing the agent and closing the page must not write the file
    // when the reply setting was not touched. Content and both times are compared, so a rewrite
    // with identical bytes is noticed too.
    void fileLeftAlone()
    {
        const QByteArray before = PanelFixture::readConfig();
        const QFileInfo beforeInfo(PanelFixture::configPath());
        const QDateTime modified = beforeInfo.lastModified();
        // Holds the time of the last metadata change in milliseconds, not an inode number.
        // Replacing or rewriting the file moves this time even if the modification time were put
        // back.
        const qint64 inode = beforeInfo.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch();
        {
            Host host;
            openPage(host);
            host.page->load();
            unsnooze(host, {QStringLiteral("Alpha"), QStringLiteral("Delta")});
            QCOMPARE(host.page->save(), false);
            QVERIFY(emitSignal(m_agentConnection, SnoozeAgentUtil::snoozeAgentPath(),
                               SnoozeAgentUtil::snoozeAgentInterface(),
                               QStringLiteral("needUpdateConfigDialogBox")));
            QTRY_COMPARE(host.tree->topLevelItemCount(), 2);
            host.page.reset();
        }
        SnoozeAgentUtil::reparseConfiguration();
        QCOMPARE(PanelFixture::readConfig(), before);
        const QFileInfo afterInfo(PanelFixture::configPath());
        QCOMPARE(afterInfo.lastModified(), modified);
        QCOMPARE(afterInfo.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch(), inode);
    }
};

QTEST_MAIN(TestLullPanel)
#include "tst_lullpanel.moc"
