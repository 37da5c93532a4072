/*
 * Runs a MissivoWindow against a test mail store and a recording snooze agent, and checks what the
 * window shows and which agent calls it makes. The store, its Archive folder and the virtual
 * snoozed folder are made once and shared, so messages left by one test are still there for the
 * next; the agent, the clock, the settings file and the window start anew for each test. A typical
 * test stores a message, waits until the store's notice brings it to the list, selects it,
 * triggers an action and waits for agentCallFinished before it reads the recorded call and the
 * status or message bar. Where a message has to be snoozed in the store, the test writes the mark
 * and the link itself, playing the agent's part.
 */
#include "dovra/collectioncreatejob.h"
#include "dovra/entitydisplayattribute.h"
#include "dovra/itemdeletejob.h"
#include "dovra/itemfetchjob.h"
#include "dovra/itemmodifyjob.h"
#include "dovra/linkjob.h"
#include "dovra/messageflags.h"
#include "dovra/unlinkjob.h"
#include "framework/vconfig.h"
#include "letterkit/snoozeattribute.h"
#include "missivo/messagebar.h"
#include "missivo/messagelistmodel.h"
#include "missivo/missivoservice.h"
#include "missivo/missivotime.h"
#include "missivo/missivowindow.h"
#include "missivo/quotestyle.h"
#include "missivo/readersettings.h"
#include "missivo/snoozedatetimedialog.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/recordingsnoozeagent.h"

#include <QAccessible>
#include <QAction>
#include <QDateTimeEdit>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFont>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextToSpeech>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <cmath>
#include <memory>
#include <optional>

namespace {
// An upper limit in milliseconds for one wait, not a delay: a wait ends as soon as its signal or
// condition comes, so 15 seconds are spent only when something fails.
constexpr int waitMs = 15000;

// Turns an asynchronous job into a blocking yes or no by running the event loop until the job
// reports its result. It takes over the job, which must come from new and must not be touched
// afterwards. An error and a timeout both give false, but a job that merely runs out of time
// carries no error and so leaves no warning.
bool runJob(Dovra::Job *job)
{
    // The error is read after the job has finished, and the job is deleted by hand below. One that
    // deleted itself on finishing would leave both working on a dead object.
    job->setAutoDelete(false);
    // Connected before start(), so that a result reported straight away is not missed.
    QSignalSpy done(job, &VJob::result);
    job->start();
    // wait() returns true only for a signal that comes during the wait. A job that ended inside
    // start() would let it run its full time and then count as failed, so isFinished() is asked
    // first.
    const bool ok = (job->isFinished() || done.wait(waitMs)) && job->error() == 0;
    if (job->error()) {
        qWarning("store job failed: %s", qPrintable(job->errorString()));
    }
    delete job;
    return ok;
}

// Makes a top-level mail folder and returns the id the store gave it, or -1 on an error or a
// timeout. It does not go through runJob(), because the id has to be read from the job before the
// job is deleted.
qint64 createCollection(const QString &name, bool isVirtual)
{
    Dovra::Collection c;
    c.setName(name);
    c.setParentCollection(Dovra::Collection::root());
    c.setContentMimeTypes({QString::fromLatin1(Dovra::MailMimeType)});
    if (isVirtual) {
        c.setVirtual(true);
        // A virtual folder refers to messages that live elsewhere, so linking and unlinking are
        // the rights it gets. markSnoozed() and markBack() need both.
        c.setRights(Dovra::Collection::CanLinkItem | Dovra::Collection::CanUnlinkItem);
        // As an agent started under a German desktop leaves it: the window names it by what it is.
        c.setResource(QStringLiteral("lullkeeper"));
        c.setRemoteId(QStringLiteral("lullkeeper"));
        auto *display = new Dovra::EntityDisplayAttribute;
        // Differs on purpose from the "Snoozed" that snoozedFolderFollowsLinks() expects in the
        // tree: a window that simply showed the store's display name would fail there.
        display->setDisplayName(QStringLiteral("Zurückgestellt"));
        c.addAttribute(display);
    }
    auto *job = new Dovra::CollectionCreateJob(c);
    job->setAutoDelete(false);
    QSignalSpy done(job, &VJob::result);
    job->start();
    // The && binds tighter than the conditional, so the id is read only from a job that finished
    // without an error; otherwise the result is -1.
    const qint64 id = (job->isFinished() || done.wait(waitMs)) && !job->error() ? job->collection().id() : -1;
    delete job;
    return id;
}

// The mark and the link that the agent puts on a message it snoozes, or the mark alone.
bool markSnoozed(qint64 itemId, qint64 snoozedCollection, const QDateTime &wakeUp, bool link = true)
{
    // Built from the id alone, without fetching the message first. There is no message text in
    // this object, which is why the modify job is told to ignore the payload.
    Dovra::Item item(itemId);
    auto *mark = new Letterkit::SnoozeAttribute;
    mark->setWakeUpDateTime(wakeUp);
    item.addAttribute(mark);
    auto *modify = new Dovra::ItemModifyJob(item);
    modify->setIgnorePayload(true);
    // The link is tried only once the mark is stored. With link false a stored mark is enough,
    // which is how snoozedFolderSoonestFirst() changes the wake-up time of a message that is
    // already linked.
    return runJob(modify) &&
           (!link || runJob(new Dovra::LinkJob(Dovra::Collection(snoozedCollection), {Dovra::Item(itemId)})));
}

// What the agent does when the message comes back: the mark and the link go.
std::optional<Dovra::Item> fetchItem(qint64 id);

// Gives false when the message cannot be fetched or carries no mark, so a test cannot pass by
// undoing a snooze that never reached the store. Unlike markSnoozed(), it starts from the fetched
// item, since the mark to be removed has to be there.
bool markBack(qint64 itemId, qint64 snoozedCollection)
{
    std::optional<Dovra::Item> item = fetchItem(itemId);
    // The temporary attribute is made only to ask for its type name.
    if (!item || !item->hasAttribute(Letterkit::SnoozeAttribute().type())) {
        return false;
    }
    item->removeAttribute<Letterkit::SnoozeAttribute>();
    auto *modify = new Dovra::ItemModifyJob(*item);
    modify->setIgnorePayload(true);
    return runJob(modify) &&
           runJob(new Dovra::UnlinkJob(Dovra::Collection(snoozedCollection), {Dovra::Item(itemId)}));
}

// Reads the message as the store has it at this moment, with its attributes, so that callers see
// the snooze mark and the times rather than what the window believes. An error, a timeout and an
// empty answer all come back as no value.
std::optional<Dovra::Item> fetchItem(qint64 id)
{
    auto *job = new Dovra::ItemFetchJob(Dovra::Item(id));
    job->fetchScope().fetchAllAttributes(true);
    job->setAutoDelete(false);
    QSignalSpy done(job, &VJob::result);
    job->start();
    std::optional<Dovra::Item> item;
    if ((job->isFinished() || done.wait(waitMs)) && !job->error() && !job->items().isEmpty()) {
        // Stored in the optional while the job still exists; the job and its item list are gone
        // two statements later.
        item = job->items().first();
    }
    delete job;
    return item;
}

// WCAG's contrast ratio of two colours.
double contrast(const QColor &a, const QColor &b)
{
    // Relative luminance, from 0 for black to 1 for white: the three channels are made linear
    // first and then weighted. The weights add up to 1, green counting most and blue least.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) {
            // Undoes the sRGB curve, which is a straight line near black and a power above it. A
            // channel of 0.02 becomes 0.02 / 12.92, about 0.0015, while 0.5 becomes (0.555 /
            // 1.055) to the power 2.4, about 0.214.
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter and the result
    // lies between 1 and 21. White and black give 1.05 / 0.05 = 21, two equal colours give 1. The
    // added 0.05 also keeps the divisor above zero.
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The times are meant as the wall clock shows them, such as 08:00 tomorrow, so they are built in
// the local zone of the machine that runs the test.
QDateTime local(int y, int m, int d, int h, int min, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s, ms), Qt::LocalTime);
}

// Wednesday 6 January 2027, mid-morning, with a part of a second that the times must not lose.
const QDateTime wednesdayMorning = local(2027, 1, 6, 10, 0, 0, 250);
} // namespace

// Qt Test runs the private slots in the order they are declared here. As messages stay in the
// store from one test to the next, the tests find theirs by id or by relative position and do not
// count the rows of the inbox or the snoozed folder.
class TestMissivoWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test knows these three by name: the first runs once before the tests, the other two
    // around each test function, and around each data row where there is a table.
    void initTestCase();
    void init();
    void cleanup();

    // A slot ending in _data fills the table for the slot of the same name, which then runs once
    // per row. The two names have to stay in step.
    void presets_data();
    void presets();
    void menusShareTheActions();
    void menuLateOnSunday();
    void replyOptionsGoWithTheNextSnooze();
    // Counts on an empty Archive folder, so it has to stay ahead of listFollowsTheStore() and
    // showMailSelectsTheMessage(), which leave messages there.
    void nothingSelectedNothingToSnooze();
    void pickerRefusesThePast();
    void restoreActionsOnlyOnSnoozed_data();
    void restoreActionsOnlyOnSnoozed();
    void refusalsAreShown_data();
    void refusalsAreShown();
    void listFollowsTheStore();
    void snoozedFolderFollowsLinks();
    void previewIsPlainDecodedText_data();
    void previewIsPlainDecodedText();
    void undatedMessageKeepsWhenItArrived();
    void snoozedLeaveTheirFolder();
    void snoozedFolderSoonestFirst();
    void listDatesWithTheYearInFull_data();
    void listDatesWithTheYearInFull();
    void showMailSelectsTheMessage();
    void showMailOfASnoozedMessage();
    void showMailOfAMissingMessage();
    void treeFollowsNewFolders();
    void successExpiresAndUndoes();
    void longSubjectGivesWay();
    void errorsStayAndRetry();
    void storeBackClearsItsError();
    void windowFollowsMissivorc();
    void readingAloud();
    void quoteColoursAreReadable_data();
    void quoteColoursAreReadable();
    void accessibleNamesAndStates();
    void keyboard();

private:
    // A negative collection means the inbox. The result is the id of the stored message, or a
    // negative number on failure.
    qint64 addMail(const QString &subject, qint64 collection = -1, const QList<QByteArray> &flags = {});
    bool openWindow();
    bool choose(qint64 collection);
    QAction *action(const char *objectName) const;
    // What the status bar says of the last success, and what the message bar says of a failure.
    QString statusText() const { return m_window->statusText(); }
    // Empty while the bar is hidden, even if the bar still holds an old text. It does not look at
    // the kind of message, so an information note counts as well as an error.
    QString errorText() const
    {
        return m_window->messageBar()->isHidden() ? QString() : m_window->messageBar()->text();
    }
    // A success as the status bar says it, at the test's now.
    QString said(const QString &text) const
    {
        return MissivoTime::shortTime(QLocale(), m_now.time()) + QLatin1Char(' ') + text;
    }
    // Looked up anew on each call, because a test may replace the window and its widgets with it.
    QTextEdit *preview() const { return m_window->findChild<QTextEdit *>(QStringLiteral("messagepreview")); }
    bool writeMissivorc(const QString &group, const QString &key, const QVariant &value);

    // Runs for the whole test program. Only storeBackClearsItsError() stops it, and starts it
    // again.
    DovraTestServer m_server;
    RecordingSnoozeAgent m_agent;
    // The folder ids are -1 until initTestCase() has set them, and stay the same from then on.
    qint64 m_inbox = -1;
    qint64 m_archive = -1;
    qint64 m_snoozed = -1;
    // The time the window goes by: openWindow() hands it a function that reads this member, so
    // assigning here moves the clock of a window that is already open.
    QDateTime m_now;
    // A pointer, so that a test can close the window and open another, or do without one. Declared
    // last, it is destroyed first, ahead of the agent and the store it talks to.
    std::unique_ptr<MissivoWindow> m_window;
};

// What is set up here lasts for the whole run. If a check fails, Qt Test does not go on to the
// test functions, which would have no folders to work with.
void TestMissivoWindow::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_inbox = m_server.inboxId();
    QVERIFY(m_inbox > 0);
    // An ordinary second folder. It holds messages that must not show up in the inbox, and it is
    // somewhere to go and come back from when a test wants the inbox listed anew.
    m_archive = createCollection(QStringLiteral("Archive"), false);
    QVERIFY(m_archive > 0);
    m_snoozed = createCollection(QStringLiteral("lullkeeper"), true);
    QVERIFY(m_snoozed > 0);
    // Done before the first test, and so before a message with the mark is read back from the
    // store.
    Letterkit::SnoozeAttribute::registerType();
}

void TestMissivoWindow::init()
{
    // Started for each test, because cleanup() stops it and refusalsAreShown() may have stopped it
    // already.
    QVERIFY(m_agent.start());
    // Tests compare the number of recorded calls with fixed values, so calls from an earlier test
    // must be gone.
    m_agent.clear();
    // Several tests move the clock. It is set back before the window opens, so that the window
    // starts from Wednesday morning.
    m_now = wednesdayMorning;
    // Each test starts from the settings a new user has.
    QFile::remove(VConfig::resolvePath(QStringLiteral("missivorc"), QStandardPaths::GenericConfigLocation));
    QVERIFY(openWindow());
    // Makes the window read its settings with the file gone. A "show snoozed" choice left from an
    // earlier test would keep snoozed messages in the inbox and upset the tests that expect them
    // to leave it.
    m_window->settings()->reload();
    QVERIFY(!m_window->settings()->showSnoozed());
}

// Qt Test calls this after a failed test too, so the next one does not inherit an open window or a
// running agent.
void TestMissivoWindow::cleanup()
{
    // The window goes while the agent is still on the bus, and so does not react to the agent
    // leaving.
    m_window.reset();
    m_agent.stop();
}

// Returns once the folder tree is there and the inbox is listed, so that tests can select messages
// at once; false if either fails or takes too long.
bool TestMissivoWindow::openWindow()
{
    // The new window is built before the assignment destroys an old one. A caller that wants the
    // old one gone first has to reset the pointer itself, as snoozedLeaveTheirFolder() does.
    m_window = std::make_unique<MissivoWindow>();
    // Set before the window is shown, so that what it displays goes by the test's time and not by
    // the real one.
    m_window->setClock([this] { return m_now; });
    // In place before wait() runs the event loop, so a list that arrives soon after show() is
    // still caught.
    QSignalSpy listed(m_window.get(), &MissivoWindow::collectionsLoaded);
    m_window->show();
    return listed.wait(waitMs) && choose(m_inbox);
}

// Selects a folder and returns when its messages are listed. Going to another folder and back is
// therefore the way to have a folder listed anew: asking for the one already shown does nothing.
bool TestMissivoWindow::choose(qint64 collection)
{
    // A folder that is current and fully loaded need not send another loaded signal, and waiting
    // for one could use up the whole limit.
    if (m_window->currentCollection() == collection && !m_window->messageModel()->isLoading()) {
        return true;
    }
    QSignalSpy loaded(m_window->messageModel(), &MessageListModel::loaded);
    return m_window->selectCollection(collection) && loaded.wait(waitMs);
}

qint64 TestMissivoWindow::addMail(const QString &subject, qint64 collection, const QList<QByteArray> &flags)
{
    const qint64 target = collection < 0 ? m_inbox : collection;
    const qint64 id = DovraTestServer::addMail(
        target, DovraTestServer::mail(subject, QStringLiteral("ann@example.org")), flags);
    // There may be no window at all: showMailSelectsTheMessage() closes it before it adds its
    // first message.
    if (id >= 0 && m_window && m_window->currentCollection() == target) {
        // The list takes it from the store's notice.
        QDeadlineTimer deadline(waitMs);
        // qWait() runs the event loop between two looks, and that is what lets the notice arrive.
        // A plain sleep would hold it back for the whole limit.
        while (m_window->messageModel()->rowOf(id) < 0 && !deadline.hasExpired()) {
            QTest::qWait(20);
        }
        // Asked once more, because the last turn of the loop may have brought the row just as the
        // time ran out.
        if (m_window->messageModel()->rowOf(id) < 0) {
            qWarning("message %lld did not show up in the list", id);
            return -1;
        }
    }
    return id;
}

// Finds an action anywhere below the window by its object name, and gives null when there is none
// with that name.
QAction *TestMissivoWindow::action(const char *objectName) const
{
    return m_window->findChild<QAction *>(QLatin1String(objectName));
}

// As the accessibility page (another process) writes it: its own object, locked and merged.
bool TestMissivoWindow::writeMissivorc(const QString &group, const QString &key, const QVariant &value)
{
    // An object of its own for each call, so the change reaches the window by way of the file and
    // not through shared memory.
    VConfig config(QStringLiteral("missivorc"));
    VConfigGroup g = config.group(group);
    // A truth value is written as one; anything else goes in as a whole number. The settings used
    // here are of these two kinds, and another type would need a branch of its own.
    if (value.typeId() == QMetaType::Bool) {
        g.writeEntry(key, value.toBool());
    } else {
        g.writeEntry(key, value.toInt());
    }
    // Brings the entry to disk. Until then the window has nothing to notice.
    return config.sync();
}

// Each row has the preset's object name, the time on the window's clock and the moment the agent
// must be asked for. The dates hang together: 6 January 2027 is a Wednesday, so the 9th is the
// Saturday and the 11th the Monday that follow.
void TestMissivoWindow::presets_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("expected");

    // At 10:00 the evening is still ahead, so the preset means 18:00 sharp and the quarter of a
    // second on the clock does not get into it.
    QTest::newRow("later today, before 18:00")
        << "snoozelatertoday" << wednesdayMorning << local(2027, 1, 6, 18, 0);
    // Three hours on, a part of a second rounded up so that the moment stays ahead.
    QTest::newRow("later today, in the evening")
        << "snoozelatertoday" << local(2027, 1, 6, 19, 30, 0, 400) << local(2027, 1, 6, 22, 30, 1);
    QTest::newRow("tomorrow") << "snoozetomorrow" << wednesdayMorning << local(2027, 1, 7, 8, 0);
    QTest::newRow("this weekend") << "snoozeweekend" << wednesdayMorning << local(2027, 1, 9, 8, 0);
    // At 07:00 on Saturday the 9th, 08:00 of the same day is still an hour ahead, yet the answer
    // is the 16th: on a Saturday the preset means the one after.
    QTest::newRow("next weekend, on a Saturday morning")
        << "snoozeweekend" << local(2027, 1, 9, 7, 0) << local(2027, 1, 16, 8, 0);
    QTest::newRow("next week") << "snoozenextweek" << wednesdayMorning << local(2027, 1, 11, 8, 0);
    // In the same way, on Monday the 11th next week means the 18th and not the day itself.
    QTest::newRow("next week, on a Monday")
        << "snoozenextweek" << local(2027, 1, 11, 9, 0) << local(2027, 1, 18, 8, 0);
}

void TestMissivoWindow::presets()
{
    QFETCH(QString, objectName);
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, expected);
    // Works although the window is open already, since the clock is read through this member. It
    // has to come before the trigger, which reckons the wake-up time from it.
    m_now = now;
    // The row's name makes the subject unique; messages of earlier rows are still in the inbox.
    const QString subject = QStringLiteral("preset %1").arg(QTest::currentDataTag());
    const qint64 id = addMail(subject);
    QVERIFY(m_window->selectItem(id));

    // The temporary byte array lives until the end of the statement, so the pointer stays good for
    // the search.
    QAction *preset = action(objectName.toLatin1().constData());
    QVERIFY(preset);
    QVERIFY(preset->isEnabled());
    // The spy has to exist before the trigger. The call goes to the agent over the bus, and its
    // answer is handled in the event loop that wait() runs.
    QSignalSpy answered(m_window.get(), &MissivoWindow::agentCallFinished);
    preset->trigger();
    QVERIFY(answered.wait(waitMs));

    // Exactly one call, so a preset wired up twice would fail here.
    QCOMPARE(m_agent.calls().size(), 1);
    const RecordingSnoozeAgent::Call call = m_agent.calls().first();
    QCOMPARE(call.member, QStringLiteral("snoozeItem"));
    // The arguments of a snooze are, in order, the message id, the wake-up time in seconds since
    // the epoch, the subject and the sender.
    QCOMPARE(call.arguments.value(0).toLongLong(), id);
    QCOMPARE(QDateTime::fromSecsSinceEpoch(call.arguments.value(1).toLongLong()), expected);
    QCOMPARE(call.arguments.value(2).toString(), subject);
    QCOMPARE(call.arguments.value(3).toString(), QStringLiteral("ann@example.org"));
    // In agentCallFinished, argument 1 tells whether the call succeeded; refusalsAreShown() also
    // reads argument 2, the error text.
    QCOMPARE(answered.first().at(1).toBool(), true);
    // The time it happened first.
    QVERIFY2(statusText().startsWith(said(QStringLiteral("Snoozed “%1” until").arg(subject))),
             qPrintable(statusText()));
}

void TestMissivoWindow::menusShareTheActions()
{
    // Both menus must hold the very same QAction objects. Enabling, hiding or renaming an entry
    // then shows in both, without a second place to keep up to date. The message list takes its
    // context menu straight from its own actions.
    const QList<QAction *> menu = m_window->snoozeMenu()->actions();
    const QList<QAction *> context =
        m_window->findChild<QTreeView *>(QStringLiteral("messageview"))->actions();
    QCOMPARE(m_window->findChild<QTreeView *>(QStringLiteral("messageview"))->contextMenuPolicy(),
             Qt::ActionsContextMenu);
    for (const char *name : {"snoozelatertoday", "snoozetomorrow", "snoozeweekend", "snoozenextweek",
                             "snoozepick", "snoozeifnoreply", "snoozekeeponreply", "unsnooze", "wakeupnow"}) {
        QAction *a = action(name);
        QVERIFY2(a, name);
        QVERIFY2(menu.contains(a), name);
        QVERIFY2(context.contains(a), name);
    }
    // The menu names the moment beside each preset, as the user will get it.
    const qint64 id = addMail(QStringLiteral("menu times"));
    // The moments beside the presets are checked with a message selected.
    QVERIFY(m_window->selectItem(id));
    // An entry's text is its label, a tab and the moment. QMenu draws what follows a tab in the
    // column for shortcuts, so the times line up on the right.
    QVERIFY2(action("snoozelatertoday")->text().startsWith(QStringLiteral("&Later today\t")),
             qPrintable(action("snoozelatertoday")->text()));
    QVERIFY2(action("snoozetomorrow")->text().contains(QStringLiteral("Thu")),
             qPrintable(action("snoozetomorrow")->text()));
    QCOMPARE(action("snoozepick")->text(), QStringLiteral("&Pick a date and time…"));
    // Each entry its own letter, those of a snoozed message too: a shared one only moves between them.
    QSet<QKeySequence> letters;
    for (QAction *a : menu) {
        if (a->isSeparator())
            continue;
        // Gives Alt plus the letter after the "&", or an empty sequence when the text has none.
        // Hidden entries are checked too, as they can become visible next to the others.
        const QKeySequence letter = QKeySequence::mnemonic(a->text());
        QVERIFY2(!letter.isEmpty(), qPrintable(a->text()));
        QVERIFY2(!letters.contains(letter), qPrintable(a->text()));
        letters.insert(letter);
    }
    // Nine is the number of actions looked up by name above, so a menu that lost entries cannot
    // pass just by having no clashes.
    QVERIFY(letters.size() >= 9);
}

// Sunday 22:30: no "later today", tomorrow and next week are one moment, the weekend is the next.
void TestMissivoWindow::menuLateOnSunday()
{
    // Three hours on from 22:30 would already be 01:30 on Monday, and "later today" is not
    // offered. Tomorrow and next week both come to Monday the 11th at 08:00, of which the menu
    // keeps "Tomorrow". The weekend is Saturday the 16th.
    m_now = local(2027, 1, 10, 22, 30);
    const qint64 id = addMail(QStringLiteral("late on Sunday"));
    QVERIFY(m_window->selectItem(id));
    QSignalSpy shown(m_window->snoozeMenu(), &QMenu::aboutToShow);
    // popup() returns while the menu is open, unlike exec(), so the entries can be read as the
    // user would see them. aboutToShow is sent during the call, which is why no wait is needed.
    m_window->snoozeMenu()->popup(QPoint(0, 0));
    QCOMPARE(shown.size(), 1);
    QStringList visible;
    QStringList days;
    for (QAction *a : m_window->snoozeMenu()->actions()) {
        if (a->isVisible() && !a->isSeparator()) {
            // Cuts at the tab: the part before it is the label, and the first word after it is the
            // day. An entry without a tab gives an empty day, as the last three do in the
            // comparison below.
            visible << a->text().section(QLatin1Char('\t'), 0, 0);
            days << a->text().section(QLatin1Char('\t'), 1).section(QLatin1Char(' '), 0, 0);
        }
    }
    m_window->snoozeMenu()->hide();
    // A list comparison fixes the order as well. The unsnooze and wake-up entries are missing
    // because the selected message is not snoozed.
    QCOMPARE(visible,
             (QStringList{QStringLiteral("&Tomorrow"), QStringLiteral("Next wee&kend"),
                          QStringLiteral("&Pick a date and time…"), QStringLiteral("&Remind me if no reply"),
                          QStringLiteral("Keep &snoozed if a reply comes")}));
    const QLocale locale;
    QCOMPARE(days, (QStringList{locale.dayName(Qt::Monday, QLocale::ShortFormat),
                                locale.dayName(Qt::Saturday, QLocale::ShortFormat), QString(), QString(),
                                QString()}));
}

// "Remind me if no reply" and "Keep snoozed if a reply comes" are check items for the snooze chosen
// next: one excludes the other, and neither outlives that snooze or the message it was chosen for.
void TestMissivoWindow::replyOptionsGoWithTheNextSnooze()
{
    QAction *ifNoReply = action("snoozeifnoreply");
    QAction *keepOnReply = action("snoozekeeponreply");
    QVERIFY(ifNoReply && keepOnReply);
    QVERIFY(ifNoReply->isCheckable() && keepOnReply->isCheckable());
    QVERIFY(m_window->snoozeMenu()->actions().contains(ifNoReply));
    QVERIFY(m_window->snoozeMenu()->actions().contains(keepOnReply));
    QCOMPARE(ifNoReply->text(), QStringLiteral("&Remind me if no reply"));
    const QString subject = QStringLiteral("reply options");
    const qint64 id = addMail(subject);
    const qint64 other = addMail(QStringLiteral("another message"));
    QVERIFY(m_window->selectItem(id));

    // The option that has to give way is checked first, so the second trigger must uncheck it.
    keepOnReply->trigger();
    ifNoReply->trigger();
    QVERIFY(ifNoReply->isChecked());
    QVERIFY(!keepOnReply->isChecked());
    QCOMPARE(m_window->replyModes(), QStringList{QStringLiteral("ifNoReply")});
    QSignalSpy answered(m_window.get(), &MissivoWindow::agentCallFinished);
    action("snoozetomorrow")->trigger();
    QVERIFY(answered.wait(waitMs));
    QCOMPARE(m_agent.calls().size(), 1);
    RecordingSnoozeAgent::Call call = m_agent.calls().first();
    // With a reply option the window uses another member on another D-Bus interface, and the
    // options follow as a list of strings in argument 4. A snooze without options goes through the
    // plain snoozeItem, as the next part shows.
    QCOMPARE(call.member, QStringLiteral("snoozeItemWithModes"));
    QCOMPARE(call.interface, QStringLiteral("org.freedesktop.Dovra.SnoozeAgent.Schedule"));
    QCOMPARE(call.arguments.value(0).toLongLong(), id);
    QCOMPARE(QDateTime::fromSecsSinceEpoch(call.arguments.value(1).toLongLong()), local(2027, 1, 7, 8, 0));
    QCOMPARE(call.arguments.value(2).toString(), subject);
    QCOMPARE(call.arguments.value(4).toStringList(), QStringList{QStringLiteral("ifNoReply")});
    QVERIFY2(statusText().contains(QStringLiteral("to come back only if no reply has arrived by then")),
             qPrintable(statusText()));
    // Used up by that snooze.
    QVERIFY(!ifNoReply->isChecked());
    QVERIFY(m_window->replyModes().isEmpty());

    // Chosen for one message, dropped when another is chosen.
    keepOnReply->trigger();
    QVERIFY(keepOnReply->isChecked());
    QVERIFY(m_window->selectItem(other));
    QVERIFY(!keepOnReply->isChecked());
    // Both are emptied, the agent's record and the spy, so that first() and the counts below speak
    // of the next call alone.
    m_agent.clear();
    answered.clear();
    action("snoozetomorrow")->trigger();
    QVERIFY(answered.wait(waitMs));
    QCOMPARE(m_agent.calls().size(), 1);
    // The plain member shows that the dropped option was not sent along, which the unchecked entry
    // alone would not prove.
    QCOMPARE(m_agent.calls().first().member, QStringLiteral("snoozeItem"));

    // Kept on reply, and said so.
    QVERIFY(m_window->selectItem(id));
    // The earlier snooze of this message was only recorded by the test's agent. No mark was
    // stored, so the message is still in the inbox and can be snoozed again.
    keepOnReply->trigger();
    m_agent.clear();
    answered.clear();
    action("snoozenextweek")->trigger();
    QVERIFY(answered.wait(waitMs));
    call = m_agent.calls().first();
    QCOMPARE(call.member, QStringLiteral("snoozeItemWithModes"));
    QCOMPARE(call.arguments.value(4).toStringList(), QStringList{QStringLiteral("keepOnReply")});
    QVERIFY2(statusText().contains(QStringLiteral("a reply does not bring it back before then")),
             qPrintable(statusText()));
}

void TestMissivoWindow::nothingSelectedNothingToSnooze()
{
    // An empty folder: nothing is selected, so nothing can be snoozed.
    QVERIFY(choose(m_archive));
    // The premise of the test: with a message here, one could be selected and the actions would
    // rightly be enabled.
    QCOMPARE(m_window->messageModel()->rowCount(), 0);
    for (const char *name :
         {"snoozelatertoday", "snoozetomorrow", "snoozeweekend", "snoozenextweek", "snoozepick"}) {
        QVERIFY2(!action(name)->isEnabled(), name);
        // Triggering a disabled QAction does nothing. It is done all the same, to show that no
        // call slips out.
        action(name)->trigger();
    }
    QVERIFY(!m_window->findChild<QWidget *>(QStringLiteral("snoozebutton"))->isEnabled());
    // There is no signal for a call that is not made, so a stray one gets a fifth of a second to
    // arrive before the calls are counted.
    QTest::qWait(200);
    QCOMPARE(m_agent.calls().size(), 0);
}

void TestMissivoWindow::pickerRefusesThePast()
{
    const qint64 id = addMail(QStringLiteral("picked"));
    QVERIFY(m_window->selectItem(id));
    // Returns with the dialog open, as it does not block. That lets the test change the clock and
    // press buttons in between.
    action("snoozepick")->trigger();
    auto *dialog = m_window->findChild<SnoozeDateTimeDialog *>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QPushButton *ok = dialog->findChild<QPushButton *>(QStringLiteral("okbutton"));
    QVERIFY(ok);
    // It offers tomorrow morning to begin with.
    QCOMPARE(dialog->dateTime(), local(2027, 1, 7, 8, 0));

    // A moment ahead that passes while the dialog is open is refused on OK, and the dialog stays.
    dialog->setDateTime(m_now.addSecs(60));
    // The clock starts at 10:00, the dialog holds a moment one minute on, and now the clock moves
    // two minutes. The moment was good when it was entered and is a minute old when OK is pressed,
    // so it has to be checked at that point and not just on entry.
    m_now = m_now.addSecs(120);
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->showsHint());
    QTest::qWait(200);
    QCOMPARE(m_agent.calls().size(), 0);

    // Later today goes in.
    const QDateTime chosen = local(2027, 1, 6, 14, 45);
    dialog->setDateTime(chosen);
    // Entering another moment takes the hint away, before OK is pressed again.
    QVERIFY(!dialog->showsHint());
    QSignalSpy answered(m_window.get(), &MissivoWindow::agentCallFinished);
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(answered.wait(waitMs));
    QCOMPARE(m_agent.calls().size(), 1);
    QCOMPARE(m_agent.calls().first().member, QStringLiteral("snoozeItem"));
    QCOMPARE(m_agent.calls().first().arguments.value(0).toLongLong(), id);
    QCOMPARE(QDateTime::fromSecsSinceEpoch(m_agent.calls().first().arguments.value(1).toLongLong()), chosen);

    // Cancelled, nothing is asked.
    action("snoozepick")->trigger();
    // The dialog is looked up again, since the one used before has been accepted. Looking is
    // repeated until one is found that is visible.
    QTRY_VERIFY((dialog = m_window->findChild<SnoozeDateTimeDialog *>()) && dialog->isVisible());
    dialog->reject();
    QTest::qWait(200);
    // Still the one call from the accepted dialog.
    QCOMPARE(m_agent.calls().size(), 1);
}

// Each row pairs an action with the agent's method and with the words for its success. "%1" is
// filled with the subject when the row runs.
void TestMissivoWindow::restoreActionsOnlyOnSnoozed_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("status");
    QTest::newRow("unsnooze") << "unsnooze"
                              << "cancelSnooze"
                              << "Unsnoozed “%1”.";
    QTest::newRow("wake up now") << "wakeupnow"
                                 << "wakeUpNow"
                                 << "Woke up “%1”.";
}

void TestMissivoWindow::restoreActionsOnlyOnSnoozed()
{
    QFETCH(QString, objectName);
    QFETCH(QString, method);
    QFETCH(QString, status);
    QAction *restore = action(objectName.toLatin1().constData());
    QVERIFY(restore);
    const QString subject = QStringLiteral("restore %1").arg(QTest::currentDataTag());
    // Two messages, of which just one will be marked, so that the actions can be seen to come and
    // go with the selection.
    const qint64 plain = addMail(subject + QStringLiteral(" plain"));
    const qint64 snoozed = addMail(subject);
    // Snoozed, it would leave the folder's list.
    action("showsnoozed")->setChecked(true);
    // Switching the option has the folder listed again, and selecting needs the finished list.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->messageModel()->isLoading(), waitMs);

    QVERIFY(m_window->selectItem(plain));
    QVERIFY(!restore->isVisible());
    QVERIFY(!restore->isEnabled());

    // The agent's mark arrives by a change notice while the message is selected.
    QVERIFY(m_window->selectItem(snoozed));
    // Checked just before the mark is stored, so that what appears next must come from the change
    // notice and not from the selection.
    QVERIFY(!restore->isVisible());
    QVERIFY(markSnoozed(snoozed, m_snoozed, local(2027, 1, 7, 8, 0)));
    QTRY_VERIFY_WITH_TIMEOUT(restore->isVisible(), waitMs);
    QVERIFY(restore->isEnabled());
    QVERIFY(preview()->toPlainText().contains(QStringLiteral("Snoozed until:")));

    QVERIFY(m_window->selectItem(plain));
    QVERIFY(!restore->isVisible());
    QVERIFY(m_window->selectItem(snoozed));
    QVERIFY(restore->isVisible());

    QSignalSpy answered(m_window.get(), &MissivoWindow::agentCallFinished);
    restore->trigger();
    QVERIFY(answered.wait(waitMs));
    QCOMPARE(m_agent.calls().size(), 1);
    QCOMPARE(m_agent.calls().first().member, method);
    // The whole argument list is compared: the id and nothing more.
    QCOMPARE(m_agent.calls().first().arguments, QVariantList{snoozed});
    QCOMPARE(statusText(), said(status.arg(subject)));
    QVERIFY(errorText().isEmpty());
}

void TestMissivoWindow::refusalsAreShown_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("errorName"); // empty: no agent on the bus
    QTest::addColumn<QString>("expected");

    QTest::newRow("time refused")
        << "snoozetomorrow"
        << "org.freedesktop.DBus.Error.InvalidArgs"
        << "Cannot snooze “refused”: the snooze agent answered: the wake-up time cannot be stored";
    // What follows "answered: " in the expected text is also what the agent is told to fail with,
    // so the two cannot drift apart.
    QTest::newRow("write failed") << "snoozeweekend"
                                  << "org.freedesktop.DBus.Error.Failed"
                                  << "Cannot snooze “refused”: the snooze agent answered: disk full";
    QTest::newRow("no agent") << "snoozenextweek" << QString()
                              << "Cannot snooze “refused”: the snooze agent is not running";
    QTest::newRow("wake-up failed") << "wakeupnow"
                                    << "org.freedesktop.DBus.Error.Failed"
                                    << "Cannot wake up “refused”: the snooze agent answered: disk full";
    QTest::newRow("unsnooze without agent")
        << "unsnooze" << QString() << "Cannot unsnooze “refused”: the snooze agent is not running";
}

void TestMissivoWindow::refusalsAreShown()
{
    QFETCH(QString, objectName);
    QFETCH(QString, errorName);
    QFETCH(QString, expected);
    const qint64 id = addMail(QStringLiteral("refused"));
    // The message is about to be marked as snoozed and would leave the list, where it could not be
    // selected.
    action("showsnoozed")->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->messageModel()->isLoading(), waitMs);
    QVERIFY(markSnoozed(id, m_snoozed, local(2027, 1, 7, 8, 0)));
    QVERIFY(m_window->selectItem(id));
    // Selecting may come before the mark has reached the window. Once "unsnooze" is visible it
    // has, and the rows for unsnoozing and waking up have an action that can be triggered.
    QTRY_VERIFY_WITH_TIMEOUT(action("unsnooze")->isVisible(), waitMs);
    if (errorName.isEmpty()) {
        // Stopped only after everything is prepared, so the call is the first thing to find nobody
        // on the bus.
        m_agent.stop();
    } else {
        // Takes the agent's words from the expected text: from "… the snooze agent answered: disk
        // full" it gets "disk full".
        m_agent.failNext(errorName, expected.section(QStringLiteral("answered: "), 1));
    }
    QSignalSpy answered(m_window.get(), &MissivoWindow::agentCallFinished);
    action(objectName.toLatin1().constData())->trigger();
    QVERIFY(answered.wait(waitMs));
    QCOMPARE(answered.first().at(1).toBool(), false);
    QCOMPARE(answered.first().at(2).toString(), expected);
    QCOMPARE(errorText(), expected);
    // A failure goes to the message bar, and the status bar must not report a success beside it.
    QVERIFY(statusText().isEmpty());
    // A refused call has reached the agent and is recorded; without an agent there is nobody to
    // record it.
    QCOMPARE(m_agent.calls().size(), errorName.isEmpty() ? 0 : 1);
}

void TestMissivoWindow::listFollowsTheStore()
{
    MessageListModel *model = m_window->messageModel();
    const qint64 id = addMail(QStringLiteral("follow me"));
    const int row = model->rowOf(id);
    QVERIFY(row >= 0);
    // A plain index is good only until the model changes. After the modification below the row is
    // looked up again by id.
    const QModelIndex subject = model->index(row, MessageListModel::SubjectColumn);
    QCOMPARE(subject.data().toString(), QStringLiteral("follow me"));
    QCOMPARE(model->index(row, MessageListModel::SenderColumn).data().toString(),
             QStringLiteral("ann@example.org"));
    QVERIFY(!model->index(row, MessageListModel::DateColumn).data().toString().isEmpty());
    // Unread messages are bold, and this one was stored without flags.
    QVERIFY(subject.data(Qt::FontRole).value<QFont>().bold());

    // Read elsewhere: no longer bold, and it stays where it was.
    QVERIFY(m_window->selectItem(id));
    // An item with just the id and the flag, sent straight to the store, stands for another mail
    // program that marks the message as read.
    Dovra::Item read(id);
    read.setFlag(Dovra::MessageFlags::Seen);
    auto *modify = new Dovra::ItemModifyJob(read);
    modify->setIgnorePayload(true);
    QVERIFY(runJob(modify));
    QTRY_VERIFY_WITH_TIMEOUT(!model->index(model->rowOf(id), 0).data(Qt::FontRole).value<QFont>().bold(),
                             waitMs);
    QCOMPARE(model->rowOf(id), row);
    QCOMPARE(m_window->selectedItem(), id);

    // A message of another folder does not show up here.
    const qint64 elsewhere = addMail(QStringLiteral("elsewhere"), m_archive);
    QVERIFY(elsewhere >= 0);

    QVERIFY(runJob(new Dovra::ItemDeleteJob(Dovra::Item(id))));
    QTRY_COMPARE_WITH_TIMEOUT(model->rowOf(id), -1, waitMs);
    // Checked only now: while the test waited for the deletion, the earlier notice about this
    // message has had time to arrive and be mishandled.
    QCOMPARE(model->rowOf(elsewhere), -1);
    QVERIFY(preview()->toPlainText().indexOf(QStringLiteral("follow me")) < 0);
    QVERIFY(choose(m_archive));
    QVERIFY(model->rowOf(elsewhere) >= 0);
}

void TestMissivoWindow::snoozedFolderFollowsLinks()
{
    const qint64 id = addMail(QStringLiteral("linked"));
    QVERIFY(choose(m_snoozed));
    QCOMPARE(m_window->currentCollection(), m_snoozed);
    MessageListModel *model = m_window->messageModel();
    // Stored in the inbox alone, the message must not be here before it is linked.
    QCOMPARE(model->rowOf(id), -1);
    QVERIFY(markSnoozed(id, m_snoozed, local(2027, 1, 7, 8, 0)));
    QTRY_VERIFY_WITH_TIMEOUT(model->rowOf(id) >= 0, waitMs);
    QVERIFY(model->index(model->rowOf(id), 0).data(MessageListModel::SnoozedRole).toBool());
    // Only the link goes; the mark stays on the message. So it is the unlinking that takes the row
    // away.
    QVERIFY(runJob(new Dovra::UnlinkJob(Dovra::Collection(m_snoozed), {Dovra::Item(id)})));
    QTRY_COMPARE_WITH_TIMEOUT(model->rowOf(id), -1, waitMs);

    // The tree names the agent's folder in the window's language, whatever the store holds.
    auto *tree = m_window->findChild<QTreeView *>(QStringLiteral("collectionview"));
    QCOMPARE(tree->currentIndex().data().toString(), QStringLiteral("Snoozed"));
}

void TestMissivoWindow::previewIsPlainDecodedText_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("shown");  // each a line, or lines, of the preview's text
    QTest::addColumn<QStringList>("absent"); // what must not show
    // Headers shared by the rows. The sender is an encoded word in base64, which the preview has
    // to decode, and the subject looks like markup, which it must show as written. There is no
    // blank line at the end, because each row first adds its own Content-Type.
    const QByteArray head = "From: =?UTF-8?B?" + QStringLiteral("Jörg <j@example.org>").toUtf8().toBase64() +
                            "?=\r\nSubject: <b>not bold</b>\r\nDate: Tue, 05 Jan 2027 09:30:00 +0000\r\n"
                            "MIME-Version: 1.0\r\n";
    // Traces of the message's structure that must never reach the reader.
    const QStringList mime{QStringLiteral("Content-Type"), QStringLiteral("--b1"), QStringLiteral("--b2"),
                           QStringLiteral("Content-Transfer-Encoding")};
    // In a plain text part, tags are just characters and stay as they are.
    QTest::newRow("8bit") << head + "Content-Type: text/plain; charset=utf-8\r\n\r\n<i>Grüße</i>\r\n"
                          << QStringList{"<i>Grüße</i>"} << QStringList{};
    // A "=" at the end of a line is a soft break and joins the lines: "long line=" and "
    // continued" become "long line continued". The pairs =C3=BC and =C3=9F are the UTF-8 bytes of
    // ü and ß.
    QTest::newRow("quoted-printable")
        << head + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
                  "quoted-printable\r\n\r\n"
                  "Gr=C3=BC=C3=9Fe, a long line=\r\n continued\r\n"
        << QStringList{"Grüße, a long line continued"} << QStringList{"=C3"};
    // The bytes are Latin-1, so reading them as UTF-8 would fail. The literal is split before the
    // "e" because a hex escape takes in all hex digits that follow, and "\xdfe" would be one
    // escape; the next row splits before its "5" for the same reason.
    QTest::newRow("base64, latin-1")
        << head +
               "Content-Type: text/plain; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: "
               "base64\r\n\r\n" +
               QByteArray("Gr\xfc\xdf"
                          "e")
                   .toBase64() +
               "\r\n"
        << QStringList{"Grüße"} << QStringList{};
    // Labelled ISO-8859-1, written by a program that used windows-1252: its dash and quotes.
    QTest::newRow("windows-1252 labelled ISO-8859-1")
        << head + "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                  "Caf\xe9 \x96 \x93quoted\x94 \x80"
                  "5\r\n"
        << QStringList{"Café – “quoted” €5"}
        << QStringList{QStringLiteral("\u0096"), QStringLiteral("\ufffd")};
    // Of two versions of the same text the plain one is shown. The HTML one is neither shown nor
    // offered as an attachment, and the line before the first boundary, meant for programs without
    // MIME, is dropped.
    QTest::newRow("multipart/alternative")
        << head + "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
                  "This is a multi-part message in MIME format.\r\n"
                  "--b1\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
                  "quoted-printable\r\n\r\n"
                  "The plain version =E2=80=93 read me.\r\n"
                  "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                  "<html><body><p>The <b>HTML</b> version</p></body></html>\r\n"
                  "--b1--\r\n"
        << QStringList{"The plain version – read me."}
        << mime + QStringList{"<html>", "HTML version", "multi-part message", "Attachment:"};
    // The text sits two levels down, in b2 inside b1. Each attachment becomes a line with its name
    // and its decoded size: 3000 bytes, not the 4000 characters they take up in base64. The second
    // name is percent-encoded UTF-8, where %C3%BC is ü. "eHh4" is "xxx" in base64 and would show
    // up if the attachment's data leaked into the text.
    QTest::newRow("nested multipart with attachments")
        << head +
               "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
               "--b1\r\nContent-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n"
               "--b2\r\nContent-Type: text/plain; charset=windows-1252\r\n\r\n"
               "See the report \x96 attached.\r\n"
               "--b2\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>See the report</p>\r\n"
               "--b2--\r\n"
               "--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
               "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n" +
               QByteArray(3000, 'x').toBase64() +
               "\r\n"
               "--b1\r\nContent-Type: image/png\r\nContent-Disposition: attachment;\r\n"
               " filename*=UTF-8''%C3%BCbersicht.png\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
               QByteArray(10, 'y').toBase64() + "\r\n--b1--\r\n"
        << QStringList{"See the report – attached.",
                       "Attachment: report.pdf (" + QLocale().formattedDataSize(3000) + ")",
                       "Attachment: übersicht.png (" + QLocale().formattedDataSize(10) + ")"}
        << mime + QStringList{"<p>", "eHh4"};
    // The HTML is turned into text: style and title vanish, entities and quoted-printable are
    // decoded, and the two paragraphs become two lines.
    QTest::newRow("HTML only")
        << head +
               "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
               "<html><head><style>p { color: red; }</style><title>T</title></head>"
               "<body><p>First &amp; foremost</p><p>Second =E2=80=94 line</p></body></html>\r\n"
        << QStringList{"First & foremost\nSecond — line"}
        << QStringList{"<p>", "&amp;", "color: red", "</html>"};
    // What the HTML names is never fetched: not a style sheet that would never end, nor an image.
    QTest::newRow("HTML naming local files")
        << head + "Content-Type: text/html; charset=utf-8\r\n\r\n"
                  "<html><head><link rel=\"stylesheet\" href=\"file:///dev/zero\"></head>"
                  "<body><p>Look <img src=\"file:///dev/urandom\" alt=\"\"> here</p></body></html>\r\n"
        << QStringList{"Look"} << QStringList{"<img", "dev/zero"};
    // A closing boundary that never comes: the parts up to the end are still read.
    QTest::newRow("no closing boundary")
        << head + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                  "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText before the cut.\r\n"
                  "--b1\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
                  "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nnotes\r\n"
        << QStringList{"Text before the cut.", "Attachment: notes.txt ("} << mime;
    // A boundary the body never uses: what the sender wrote shows rather than nothing.
    QTest::newRow("boundary never used")
        << head + "Content-Type: multipart/mixed; boundary=\"nowhere\"\r\n\r\n"
                  "Only this text, without any part.\r\n"
        << QStringList{"Only this text, without any part."} << QStringList{"nowhere"};
}

void TestMissivoWindow::previewIsPlainDecodedText()
{
    QFETCH(QByteArray, message);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, absent);
    const qint64 id = DovraTestServer::addMail(m_inbox, message);
    QVERIFY(id >= 0);
    // The raw message is stored without addMail(), which would have waited for the row, so
    // selecting is tried again until the list has it.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->selectItem(id), waitMs);
    const QString text = preview()->toPlainText();
    QVERIFY2(text.startsWith(QStringLiteral("From: Jörg <j@example.org>\nSubject: <b>not bold</b>\nDate: ")),
             qPrintable(text));
    // Everything after the first blank line. The forbidden pieces are looked for here only, since
    // the header block shows text such as "<b>" by right.
    const QString body = text.section(QStringLiteral("\n\n"), 1);
    for (const QString &line : shown) {
        // The line break in front demands that the expected text starts a line, not just that it
        // occurs somewhere.
        QVERIFY2(text.contains(QLatin1Char('\n') + line),
                 qPrintable(line + QStringLiteral(" not in:\n") + text));
    }
    for (const QString &part : absent) {
        QVERIFY2(!body.contains(part), qPrintable(part + QStringLiteral(" in:\n") + text));
    }
    // The Date header dates it, not the moment it was stored.
    const MessageListModel *model = m_window->messageModel();
    // Compared as a moment, 09:30 UTC, so the zone of the machine does not matter.
    QCOMPARE(model->message(model->rowOf(id)).date, QDateTime(QDate(2027, 1, 5), QTime(9, 30), Qt::UTC));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(model->index(model->rowOf(id), MessageListModel::SubjectColumn).data().toString(),
             QStringLiteral("<b>not bold</b>"));
    // The list names the sender; the whole address is a tooltip away.
    QCOMPARE(model->index(model->rowOf(id), MessageListModel::SenderColumn).data().toString(),
             QStringLiteral("Jörg"));
    QCOMPARE(model->index(model->rowOf(id), MessageListModel::SenderColumn).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Jörg <j@example.org>"));
}

void TestMissivoWindow::undatedMessageKeepsWhenItArrived()
{
    const qint64 id = DovraTestServer::addMail(
        m_inbox, "From: a@example.org\r\nSubject: undated\r\n\r\nNo Date header here.\r\n");
    QVERIFY(id >= 0);
    const std::optional<Dovra::Item> stored = fetchItem(id);
    QVERIFY(stored);
    // The time the store noted when the message came in is the only date there is for a message
    // without a Date header.
    const QDateTime arrived = stored->arrivalTime();
    QVERIFY(arrived.isValid());
    MessageListModel *model = m_window->messageModel();
    QTRY_VERIFY_WITH_TIMEOUT(model->rowOf(id) >= 0, waitMs);
    QCOMPARE(model->message(model->rowOf(id)).date, arrived);

    // Changed later (read, snoozed), and listed anew: still dated by its arrival.
    QTest::qWait(20); // so that the change is not in the arrival's millisecond
    Dovra::Item read(id);
    read.setFlag(Dovra::MessageFlags::Seen);
    auto *modify = new Dovra::ItemModifyJob(read);
    modify->setIgnorePayload(true);
    QVERIFY(runJob(modify));
    const std::optional<Dovra::Item> changed = fetchItem(id);
    // Proves that the store recorded a later change. Without it, a list that used the time of
    // modification could still pass.
    QVERIFY(changed && changed->modificationTime() > arrived);
    QCOMPARE(changed->arrivalTime(), arrived);
    // Leaving and returning makes the model read the folder from the store again, where it could
    // pick up the wrong time.
    QVERIFY(choose(m_archive));
    QVERIFY(choose(m_inbox));
    QCOMPARE(model->message(model->rowOf(id)).date, arrived);
}

void TestMissivoWindow::snoozedLeaveTheirFolder()
{
    MessageListModel *model = m_window->messageModel();
    const qint64 stays = addMail(QStringLiteral("stays"));
    const qint64 leaves = addMail(QStringLiteral("leaves"));
    QVERIFY(markSnoozed(leaves, m_snoozed, local(2027, 1, 7, 8, 0)));
    // The row goes by itself, on the change notice, without the folder being listed again.
    QTRY_COMPARE_WITH_TIMEOUT(model->rowOf(leaves), -1, waitMs);
    QVERIFY(model->rowOf(stays) >= 0);
    // Listed anew, it stays out.
    QVERIFY(choose(m_archive));
    QVERIFY(choose(m_inbox));
    QCOMPARE(model->rowOf(leaves), -1);
    QVERIFY(model->rowOf(stays) >= 0);
    QVERIFY(m_window->findChild<QTreeView *>(QStringLiteral("messageview"))
                ->isColumnHidden(MessageListModel::BackAtColumn));

    // Asked for, it is listed with a clock; a message that is back has none.
    QAction *show = action("showsnoozed");
    QVERIFY(show && show->isCheckable() && !show->isChecked());
    // Must be in place before the option is switched, as that is what starts the reload.
    QSignalSpy loaded(model, &MessageListModel::loaded);
    show->setChecked(true);
    QVERIFY(loaded.wait(waitMs));
    QVERIFY(model->rowOf(leaves) >= 0);
    QVERIFY(!model->index(model->rowOf(leaves), MessageListModel::SubjectColumn)
                 .data(Qt::DecorationRole)
                 .value<QIcon>()
                 .isNull());
    QVERIFY(
        model->index(model->rowOf(stays), MessageListModel::SubjectColumn).data(Qt::DecorationRole).isNull());
    // The choice is kept for the next window.
    m_window.reset();
    // init() does not run in between, so the settings file is still there and the new window has
    // to read the choice from it.
    QVERIFY(openWindow());
    QVERIFY(action("showsnoozed")->isChecked());
    // The old model went with the old window, so the pointer has to be fetched again.
    model = m_window->messageModel();
    QVERIFY(model->rowOf(leaves) >= 0);
    action("showsnoozed")->setChecked(false);
    QTRY_COMPARE_WITH_TIMEOUT(model->rowOf(leaves), -1, waitMs);

    // Back, it is in its folder again.
    QVERIFY(markBack(leaves, m_snoozed));
    QTRY_VERIFY_WITH_TIMEOUT(model->rowOf(leaves) >= 0, waitMs);
    QVERIFY(model->index(model->rowOf(leaves), MessageListModel::SubjectColumn)
                .data(Qt::DecorationRole)
                .isNull());
}

void TestMissivoWindow::listDatesWithTheYearInFull_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("German") << QStringLiteral("de_DE");
    QTest::newRow("American") << QStringLiteral("en_US");
    QTest::newRow("C") << QStringLiteral("C");
}

// A message back in the next year reads "2027" in the lists, not "27", whatever the locale's
// short date says.
void TestMissivoWindow::listDatesWithTheYearInFull()
{
    QFETCH(QString, locale);
    const QLocale l(locale);
    // Calls the formatting directly with a given "now" of 30 December 2026, five days before the
    // message is back. No window or real clock takes part, so the result depends on the locale
    // alone.
    const QString text =
        MissivoTime::listText(l, local(2027, 1, 4, 8, 0), QDateTime(QDate(2026, 12, 30), QTime(22, 0)));
    QVERIFY2(text.contains(QLatin1String("2027")), qPrintable(text));
    QVERIFY2(text.contains(MissivoTime::shortTime(l, QTime(8, 0))), qPrintable(text));
}

void TestMissivoWindow::snoozedFolderSoonestFirst()
{
    const qint64 late = addMail(QStringLiteral("back late"));
    const qint64 soon = addMail(QStringLiteral("back soon"));
    const qint64 middle = addMail(QStringLiteral("back in between"));
    // Stored with the latest time first, so that the expected order cannot come from the order in
    // which the messages were added or marked.
    QVERIFY(markSnoozed(late, m_snoozed, local(2027, 2, 1, 8, 0)));
    QVERIFY(markSnoozed(soon, m_snoozed, local(2027, 1, 6, 18, 0)));
    QVERIFY(choose(m_snoozed));
    MessageListModel *model = m_window->messageModel();
    QVERIFY(model->rowOf(late) >= 0 && model->rowOf(soon) >= 0);
    // Only positions relative to each other are compared, because messages snoozed by earlier
    // tests are still linked here.
    QVERIFY(model->rowOf(soon) < model->rowOf(late));
    // One snoozed while the folder is shown goes to its place.
    QVERIFY(markSnoozed(middle, m_snoozed, local(2027, 1, 9, 8, 0)));
    QTRY_VERIFY_WITH_TIMEOUT(model->rowOf(middle) >= 0, waitMs);
    // The three are now 6 January, 9 January and 1 February. Next, the first is put off to 1 March
    // and must end up below the last.
    QVERIFY(model->rowOf(soon) < model->rowOf(middle) && model->rowOf(middle) < model->rowOf(late));
    // Snoozed again for later, it moves down.
    QVERIFY(markSnoozed(soon, m_snoozed, local(2027, 3, 1, 8, 0), false));
    QTRY_VERIFY_WITH_TIMEOUT(model->rowOf(soon) > model->rowOf(late), waitMs);

    QCOMPARE(model->headerData(MessageListModel::BackAtColumn, Qt::Horizontal).toString(),
             QStringLiteral("Back at"));
    QCOMPARE(model->index(model->rowOf(middle), MessageListModel::BackAtColumn).data().toString(),
             MissivoTime::listText(QLocale(), local(2027, 1, 9, 8, 0), QDateTime::currentDateTime()));
    auto *view = m_window->findChild<QTreeView *>(QStringLiteral("messageview"));
    QVERIFY(!view->isColumnHidden(MessageListModel::BackAtColumn));
    // The column belongs to the snoozed folder alone and is hidden again on leaving it.
    QVERIFY(choose(m_inbox));
    QVERIFY(view->isColumnHidden(MessageListModel::BackAtColumn));
}

void TestMissivoWindow::showMailSelectsTheMessage()
{
    // The service brings its own window, so the test's window goes first. addMail() then also
    // returns without waiting for a list.
    m_window.reset();
    const qint64 id = addMail(QStringLiteral("show me"), m_archive);
    QVERIFY(id >= 0);
    MissivoService service(MissivoService::Output::Window);
    // showMail() does its work in the event loop. mailHandled reports the end with the message's
    // id and whether it was shown.
    QSignalSpy handled(&service, &MissivoService::mailHandled);
    service.showMail(id);
    QVERIFY(handled.wait(waitMs));
    QCOMPARE(handled.first().at(0).toLongLong(), id);
    QCOMPARE(handled.first().at(1).toBool(), true);
    MissivoWindow *window = service.window();
    QVERIFY(window->isVisible());
    QCOMPARE(window->currentCollection(), m_archive);
    QCOMPARE(window->selectedItem(), id);

    // Once more from another folder, in the window that is already open.
    const qint64 second = addMail(QStringLiteral("show me too"));
    // The second message is in the inbox, so the window has to change folders by itself to show
    // it.
    QVERIFY(window->selectCollection(m_snoozed));
    handled.clear();
    service.showMail(second);
    QVERIFY(handled.wait(waitMs));
    QCOMPARE(handled.first().at(1).toBool(), true);
    // The service must go on using the open window instead of opening another.
    QCOMPARE(service.window(), window);
    QCOMPARE(window->currentCollection(), m_inbox);
    QCOMPARE(window->selectedItem(), second);
    QVERIFY(window->findChild<QTextEdit *>(QStringLiteral("messagepreview"))
                ->toPlainText()
                .contains(QStringLiteral("Subject: show me too")));
}

void TestMissivoWindow::showMailOfASnoozedMessage()
{
    // Out of its folder's list, a snoozed message is shown where it waits.
    const qint64 id = addMail(QStringLiteral("show me while snoozed"));
    QVERIFY(markSnoozed(id, m_snoozed, local(2027, 1, 8, 8, 0)));
    // Waits until the message has left the inbox. Before that, it could be found there and the
    // test would prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->messageModel()->rowOf(id), -1, waitMs);
    QSignalSpy shown(m_window.get(), &MissivoWindow::messageShown);
    m_window->showMessage(id);
    QVERIFY(shown.wait(waitMs));
    QCOMPARE(shown.first().at(1).toBool(), true);
    QCOMPARE(m_window->currentCollection(), m_snoozed);
    QCOMPARE(m_window->selectedItem(), id);
}

void TestMissivoWindow::showMailOfAMissingMessage()
{
    const qint64 gone = addMail(QStringLiteral("gone"));
    // Storing a message and deleting it gives an id that was real and no longer is, which an
    // invented number could not promise.
    QVERIFY(runJob(new Dovra::ItemDeleteJob(Dovra::Item(gone))));
    QSignalSpy shown(m_window.get(), &MissivoWindow::messageShown);
    m_window->showMessage(gone);
    QVERIFY(shown.wait(waitMs));
    QCOMPARE(shown.first().at(1).toBool(), false);
    QCOMPARE(errorText(), QStringLiteral("Message %1 is not in the mail store.").arg(gone));
}

void TestMissivoWindow::treeFollowsNewFolders()
{
    QVERIFY(choose(m_archive));
    // Set up before the folder is created, so that the tree's reload after the notice is not
    // missed.
    QSignalSpy listed(m_window.get(), &MissivoWindow::collectionsLoaded);
    const qint64 later = createCollection(QStringLiteral("Later"), false);
    QVERIFY(later > 0);
    QVERIFY(listed.wait(waitMs));
    // The folder shown stays chosen while the tree is built anew.
    QCOMPARE(m_window->currentCollection(), m_archive);
    QVERIFY(choose(later));
    QCOMPARE(
        m_window->findChild<QTreeView *>(QStringLiteral("collectionview"))->currentIndex().data().toString(),
        QStringLiteral("Later"));
}

void TestMissivoWindow::successExpiresAndUndoes()
{
    const qint64 id = addMail(QStringLiteral("undo me"));
    QVERIFY(m_window->selectItem(id));
    // Short, so that the expiry can be seen without a long wait.
    m_window->setStatusTimeout(300);
    QSignalSpy answered(m_window.get(), &MissivoWindow::agentCallFinished);
    action("snoozetomorrow")->trigger();
    QVERIFY(answered.wait(waitMs));
    QVERIFY2(statusText().startsWith(said(QStringLiteral("Snoozed “undo me” until"))),
             qPrintable(statusText()));
    auto *undo = m_window->findChild<QToolButton *>(QStringLiteral("undobutton"));
    QVERIFY(undo && undo->isVisible());
    QVERIFY(undo->text().contains(QLatin1Char('&')));
    // Pointing at a menu entry with no tip of its own does not wipe it.
    QStatusTipEvent tip{QString()};
    // sendEvent() delivers at once, so the status text can be checked in the next statement.
    QCoreApplication::sendEvent(m_window.get(), &tip);
    QVERIFY(!statusText().isEmpty());
    // It goes by itself.
    QTRY_VERIFY_WITH_TIMEOUT(statusText().isEmpty(), waitMs);
    QVERIFY(!undo->isVisible());

    // Undo of a snooze brings the message back without a notification.
    m_window->setStatusTimeout(60000);
    // The first answer is still in the spy; emptied, it holds only answers to what follows.
    answered.clear();
    action("snoozeweekend")->trigger();
    QVERIFY(answered.wait(waitMs));
    QVERIFY(undo->isVisible());
    m_agent.clear();
    answered.clear();
    QTest::mouseClick(undo, Qt::LeftButton);
    QVERIFY(answered.wait(waitMs));
    // Undoing is an agent call like any other: it reports its own success and offers no further
    // undo, as the checks below show.
    QCOMPARE(m_agent.calls().size(), 1);
    QCOMPARE(m_agent.calls().first().member, QStringLiteral("cancelSnooze"));
    QCOMPARE(m_agent.calls().first().arguments, QVariantList{id});
    QCOMPARE(statusText(), said(QStringLiteral("Unsnoozed “undo me”.")));
    QVERIFY(!undo->isVisible());
}

void TestMissivoWindow::longSubjectGivesWay()
{
    const QString subject = QStringLiteral("A very long subject ") + QString(30, QLatin1Char('x')) +
                            QStringLiteral(" that ends here with its last words");
    const qint64 id = addMail(subject);
    QVERIFY(m_window->selectItem(id));
    // Narrow enough that the whole sentence with this subject cannot fit, which forces the cut.
    m_window->resize(520, 400);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QSignalSpy answered(m_window.get(), &MissivoWindow::agentCallFinished);
    action("snoozetomorrow")->trigger();
    QVERIFY(answered.wait(waitMs));
    const QString text = statusText();
    // The time first and what happened to the end; only the subject is cut, with "…".
    QVERIFY2(text.startsWith(said(QStringLiteral("Snoozed “A very"))), qPrintable(text));
    // The closing quote comes right after the "…" and the sentence goes on, so the cut falls
    // inside the subject and not at the end of the text.
    QVERIFY2(text.contains(QStringLiteral("…” until ")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("last words")), qPrintable(text));
    auto *label = m_window->findChild<QLabel *>(QStringLiteral("statuslabel"));
    // Measured with the label's own font: the shortened text has to fit as it is drawn, or the end
    // would be clipped after all. The tooltip has the full subject.
    QVERIFY(label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width());
    QVERIFY(label->toolTip().contains(subject));
}

void TestMissivoWindow::errorsStayAndRetry()
{
    const qint64 id = addMail(QStringLiteral("retry me"));
    QVERIFY(m_window->selectItem(id));
    // Applies to the next call only. The retry further down therefore succeeds without anything
    // being reset.
    m_agent.failNext(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("disk full"));
    QSignalSpy answered(m_window.get(), &MissivoWindow::agentCallFinished);
    action("snoozetomorrow")->trigger();
    QVERIFY(answered.wait(waitMs));
    const QString expected = QStringLiteral("Cannot snooze “retry me”: the snooze agent answered: disk full");
    QCOMPARE(errorText(), expected);
    QCOMPARE(m_window->messageBar()->kind(), MessageBar::Kind::Error);
    // No hover, no other message's selection clears it.
    QStatusTipEvent tip{QStringLiteral("a menu entry's tip")};
    QCoreApplication::sendEvent(m_window.get(), &tip);
    // Another message is selected before the retry, so that a retry which took the current
    // selection would be found out.
    const qint64 other = addMail(QStringLiteral("another"));
    QVERIFY(m_window->selectItem(other));
    QCOMPARE(errorText(), expected);

    // Retry makes the same call again, for the message it was about.
    auto *retry = m_window->messageBar()->findChild<QPushButton *>(QStringLiteral("retrybutton"));
    QVERIFY(retry && retry->isVisible());
    QVERIFY(retry->text().contains(QLatin1Char('&')));
    answered.clear();
    QTest::mouseClick(retry, Qt::LeftButton);
    QVERIFY(answered.wait(waitMs));
    QCOMPARE(answered.first().at(1).toBool(), true);
    // The refused call was recorded too, so the repeated one is second. It must agree with the
    // first in the message and in the wake-up time.
    QCOMPARE(m_agent.calls().size(), 2);
    QCOMPARE(m_agent.calls().at(1).member, QStringLiteral("snoozeItem"));
    QCOMPARE(m_agent.calls().at(1).arguments.value(0).toLongLong(), id);
    QCOMPARE(m_agent.calls().at(1).arguments.value(1), m_agent.calls().at(0).arguments.value(1));
    QVERIFY(errorText().isEmpty());
    QVERIFY(statusText().contains(QStringLiteral("Snoozed “retry me”")));
}

void TestMissivoWindow::storeBackClearsItsError()
{
    // Nothing is clicked in this test: the window has to notice by itself that the store is gone,
    // and later that it is back.
    QVERIFY(m_server.stop());
    QTRY_VERIFY_WITH_TIMEOUT(errorText().contains(QStringLiteral("The mail store has stopped")), waitMs);
    QVERIFY(m_window->messageBar()->canRetry());
    QSignalSpy listed(m_window.get(), &MissivoWindow::collectionsLoaded);
    // Needed for the tests that follow as well, since initTestCase() does not run again. The
    // folder list arriving shows that the window has reconnected.
    QVERIFY(m_server.start());
    QVERIFY(listed.wait(waitMs));
    QTRY_VERIFY_WITH_TIMEOUT(errorText().isEmpty(), waitMs);
}

void TestMissivoWindow::windowFollowsMissivorc()
{
    // One line of the sender's own, one quoted once and one quoted twice, to tell the three
    // colours apart.
    const qint64 id = DovraTestServer::addMail(
        m_inbox, "From: q@example.org\r\nSubject: quoting\r\n\r\nMy answer.\r\n> What you asked.\r\n"
                 "> > What I asked before.\r\n");
    QVERIFY(id >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->selectItem(id), waitMs);
    QTextEdit *view = preview();
    // Finds the first line that starts with the given text and returns the colour of its first run
    // of characters. If there is no such line, the colour is invalid and equals none of the
    // style's, so a comparison that is being retried simply goes on.
    const auto lineColour = [view](const QString &start) {
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
            // An empty line has no run of characters to ask, hence the second condition.
            if (b.text().startsWith(start) && b.begin() != b.end()) {
                return b.begin().fragment().charFormat().foreground().color();
            }
        }
        return QColor();
    };
    const QuoteStyle standard = QuoteStyle::standard();
    // "> W" can only match the line quoted once, as the other one starts with "> > ". Index 0 of
    // the style is the first level of quoting, index 1 the second.
    QCOMPARE(lineColour(QStringLiteral("> W")), standard.quote[0]);
    QCOMPARE(lineColour(QStringLiteral("> > ")), standard.quote[1]);
    QCOMPARE(lineColour(QStringLiteral("My answer")), standard.text);
    // The size without zoom, taken before the first change. The later sizes are worked out from
    // it, so the machine's default font does not matter.
    const qreal normal = view->font().pointSizeF();

    QVERIFY(writeMissivorc(QStringLiteral("Accessibility"), QStringLiteral("MessageZoom"), 200));
    // The setting is a percentage: 200 doubles the size. The change reaches the window through the
    // file, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(view->font().pointSizeF(), normal * 2, waitMs);
    QVERIFY(writeMissivorc(QStringLiteral("Accessibility"), QStringLiteral("HighContrastQuotes"), true));
    const QuoteStyle high = QuoteStyle::highContrast();
    QTRY_COMPARE_WITH_TIMEOUT(lineColour(QStringLiteral("> W")), high.quote[0], waitMs);
    QCOMPARE(lineColour(QStringLiteral("> > ")), high.quote[1]);
    QCOMPARE(view->palette().color(QPalette::Base), high.background);
    // The message shown stays chosen.
    QCOMPARE(m_window->selectedItem(), id);

    // Out of range, the size is held at its bounds; removed, it is back to normal.
    QVERIFY(writeMissivorc(QStringLiteral("Accessibility"), QStringLiteral("MessageZoom"), 1000));
    // 1000 would be ten times the size; the view stops at maximumZoom, again as a percentage of
    // the normal size.
    QTRY_COMPARE_WITH_TIMEOUT(view->font().pointSizeF(), normal * ReaderSettings::maximumZoom / 100.0,
                              waitMs);
    QVERIFY(QFile::remove(
        VConfig::resolvePath(QStringLiteral("missivorc"), QStandardPaths::GenericConfigLocation)));
    QTRY_COMPARE_WITH_TIMEOUT(view->font().pointSizeF(), normal, waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(lineColour(QStringLiteral("> W")), standard.quote[0], waitMs);
}

void TestMissivoWindow::readingAloud()
{
    const qint64 first = addMail(QStringLiteral("read me"));
    const qint64 second = addMail(QStringLiteral("read me too"));
    QSignalSpy reading(m_window.get(), &MissivoWindow::readAloudStarted);
    // Off: opening a message says nothing.
    QVERIFY(m_window->selectItem(first));
    // Read without waiting, as the signal would have come during selectItem(). The same holds for
    // the counts below.
    QCOMPARE(reading.size(), 0);
    QVERIFY(writeMissivorc(QStringLiteral("Accessibility"), QStringLiteral("ReadMessagesAloud"), true));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->settings()->readAloud(), waitMs);
    QVERIFY(m_window->selectItem(second));
    QCOMPARE(reading.size(), 1);
    // Whether a speech engine is installed depends on the machine, so both outcomes are covered.
    // The signal is sent either way; without an engine its text is empty.
    if (QTextToSpeech::availableEngines().isEmpty()) {
        // Without an engine it says so, plainly, instead of staying silent.
        QCOMPARE(reading.first().at(0).toString(), QString());
        QVERIFY2(m_window->messageBar()->text().contains(QStringLiteral("no speech engine is installed")),
                 qPrintable(m_window->messageBar()->text()));
        QCOMPARE(m_window->messageBar()->kind(), MessageBar::Kind::Information);
    } else {
        QVERIFY(reading.first().at(0).toString().contains(QStringLiteral("read me too")));
    }
    // Asked for, the message shown is read again.
    action("readaloud")->trigger();
    QCOMPARE(reading.size(), 2);
    if (QTextToSpeech::availableEngines().isEmpty()) {
        // Closed, the note does not come back with every message opened.
        m_window->messageBar()->dismiss();
        // Reading aloud is still switched on, so this selection would bring the note back if
        // dismissing it were not remembered.
        QVERIFY(m_window->selectItem(first));
        QVERIFY(errorText().isEmpty());
    }
}

void TestMissivoWindow::quoteColoursAreReadable_data()
{
    QTest::addColumn<bool>("high");
    QTest::newRow("standard") << false;
    QTest::newRow("high contrast") << true;
}

void TestMissivoWindow::quoteColoursAreReadable()
{
    QFETCH(bool, high);
    const QuoteStyle style = QuoteStyle::forContrast(high);
    for (const QColor &c : {style.text, style.quote[0], style.quote[1]}) {
        // 4.5 to 1 is WCAG's minimum for normal-sized text at level AA. On failure the message
        // names both colours and the ratio reached.
        QVERIFY2(contrast(c, style.background) >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3")
                                                                      .arg(c.name(), style.background.name())
                                                                      .arg(contrast(c, style.background))));
    }
    // Readable is not enough: the two levels of quoting must also differ from each other.
    QVERIFY(style.quote[0] != style.quote[1]);
}

void TestMissivoWindow::accessibleNamesAndStates()
{
    for (const char *name : {"collectionview", "messageview", "messagepreview"}) {
        QWidget *w = m_window->findChild<QWidget *>(QLatin1String(name));
        QVERIFY2(w && !w->accessibleName().isEmpty(), name);
    }
    MessageListModel *model = m_window->messageModel();
    const qint64 unread = addMail(QStringLiteral("unread one"));
    // What a screen reader gets for the cell. This local variable hides the said() member function
    // for the rest of the test.
    const QString said = model->index(model->rowOf(unread), MessageListModel::SubjectColumn)
                             .data(Qt::AccessibleTextRole)
                             .toString();
    QVERIFY2(said.startsWith(QStringLiteral("unread one")) && said.contains(QStringLiteral("unread")),
             qPrintable(said));
    QVERIFY(!said.contains(QStringLiteral("snoozed")));
    QVERIFY(markSnoozed(unread, m_snoozed, local(2027, 1, 7, 8, 0)));
    // Marked and linked, the message has left the inbox and is looked for in the snoozed folder.
    QVERIFY(choose(m_snoozed));
    QTRY_VERIFY_WITH_TIMEOUT(model->rowOf(unread) >= 0, waitMs);
    // Taken from the sender's cell this time: the state is spoken there too, not just with the
    // subject.
    const QString snoozed = model->index(model->rowOf(unread), MessageListModel::SenderColumn)
                                .data(Qt::AccessibleTextRole)
                                .toString();
    QVERIFY2(snoozed.contains(QStringLiteral("snoozed until")) && snoozed.contains(QStringLiteral("unread")),
             qPrintable(snoozed));
}

void TestMissivoWindow::keyboard()
{
    const qint64 id = addMail(QStringLiteral("by keyboard"));
    QVERIFY(m_window->selectItem(id));
    // Shortcuts work only in the active window, so the key press below would otherwise go nowhere.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto *button = m_window->findChild<QToolButton *>(QStringLiteral("snoozebutton"));
    QVERIFY(button->text().contains(QLatin1Char('&')));
    // The shortcut opens the snooze menu.
    m_window->findChild<QWidget *>(QStringLiteral("messageview"))->setFocus();
    // Queued before the key press, because an open menu may run an event loop of its own and keep
    // keyClick() from returning. The timer fires inside that loop, checks that the menu is up and
    // closes it, so the test can go on.
    QTimer::singleShot(0, this, [this]() {
        QMenu *menu = m_window->snoozeMenu();
        QTRY_VERIFY(menu->isVisible());
        menu->close();
    });
    QTest::keyClick(m_window.get(), Qt::Key_B, Qt::ControlModifier);
    QVERIFY(m_window->findChild<QAction *>(QStringLiteral("snoozeshortcut"))->shortcut() ==
            QKeySequence(Qt::CTRL | Qt::Key_B));

    // Tab goes the way the eye does: toolbar, folders, list, message.
    const QStringList wanted{"snoozebutton", "collectionview", "messageview", "messagepreview"};
    QStringList order;
    QWidget *w = button;
    // The focus chain is a ring through the window's widgets. Starting at the snooze button and
    // stopping on coming back to it visits each widget once, with the button itself first.
    do {
        // Tab skips widgets that are hidden or do not take focus by Tab, so they are left out here
        // as well.
        if (wanted.contains(w->objectName()) && w->isVisible() && (w->focusPolicy() & Qt::TabFocus)) {
            order << w->objectName();
        }
        w = w->nextInFocusChain();
    } while (w != button);
    QCOMPARE(order, wanted);
    // With the message bar shown, its buttons come between the toolbar and the folders.
    m_agent.failNext(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("no"));
    QSignalSpy answered(m_window.get(), &MissivoWindow::agentCallFinished);
    // The refused call is simply the way to get the message bar on screen with both its buttons.
    action("snoozetomorrow")->trigger();
    QVERIFY(answered.wait(waitMs));
    QVERIFY(!errorText().isEmpty());
    const QStringList withBar{"snoozebutton", "retrybutton", "closemessagebutton", "collectionview"};
    order.clear();
    w = button;
    do {
        if (withBar.contains(w->objectName()) && w->isVisible() && (w->focusPolicy() & Qt::TabFocus)) {
            order << w->objectName();
        }
        w = w->nextInFocusChain();
    } while (w != button);
    // Compares order and completeness at once: a button that Tab cannot reach would be missing
    // from the list.
    QCOMPARE(order, withBar);
}

// Supplies main() with a QApplication, which the widgets need. The generated moc code is included
// after it because the Q_OBJECT class is declared in this source file and not in a header, so that
// code has to come after the class.
QTEST_MAIN(TestMissivoWindow)
#include "tst_missivowindow.moc"
