#include "collectioncreatejob.h"
#include "dovratestserver.h"
#include "entitydisplayattribute.h"
#include "itemdeletejob.h"
#include "itemmodifyjob.h"
#include "linkjob.h"
#include "messageflags.h"
#include "messagelistmodel.h"
#include "missivoservice.h"
#include "missivowindow.h"
#include "recordingsnoozeagent.h"
#include "snoozeattribute.h"
#include "snoozedatetimedialog.h"
#include "unlinkjob.h"

#include <QAction>
#include <QDateTimeEdit>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFont>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>

#include <memory>

namespace {
constexpr int waitMs = 15000;

bool runJob(Dovra::Job *job)
{
    job->setAutoDelete(false);
    QSignalSpy done(job, &VJob::result);
    job->start();
    const bool ok = (job->isFinished() || done.wait(waitMs)) && job->error() == 0;
    if (job->error()) {
        qWarning("store job failed: %s", qPrintable(job->errorString()));
    }
    delete job;
    return ok;
}

qint64 createCollection(const QString &name, bool isVirtual)
{
    Dovra::Collection c;
    c.setName(name);
    c.setParentCollection(Dovra::Collection::root());
    c.setContentMimeTypes({QString::fromLatin1(Dovra::MailMimeType)});
    if (isVirtual) {
        c.setVirtual(true);
        c.setRights(Dovra::Collection::CanLinkItem | Dovra::Collection::CanUnlinkItem);
        // As an agent started under a German desktop leaves it: the window names it by what it is.
        c.setResource(QStringLiteral("lullkeeper"));
        c.setRemoteId(QStringLiteral("lullkeeper"));
        auto *display = new Dovra::EntityDisplayAttribute;
        display->setDisplayName(QStringLiteral("Zurückgestellt"));
        c.addAttribute(display);
    }
    auto *job = new Dovra::CollectionCreateJob(c);
    job->setAutoDelete(false);
    QSignalSpy done(job, &VJob::result);
    job->start();
    const qint64 id = (job->isFinished() || done.wait(waitMs)) && !job->error() ? job->collection().id() : -1;
    delete job;
    return id;
}

// The mark and the link that the agent puts on a message it snoozes.
bool markSnoozed(qint64 itemId, qint64 snoozedCollection, const QDateTime &wakeUp)
{
    Dovra::Item item(itemId);
    auto *mark = new Letterkit::SnoozeAttribute;
    mark->setWakeUpDateTime(wakeUp);
    item.addAttribute(mark);
    auto *modify = new Dovra::ItemModifyJob(item);
    modify->setIgnorePayload(true);
    return runJob(modify) &&
           runJob(new Dovra::LinkJob(Dovra::Collection(snoozedCollection), {Dovra::Item(itemId)}));
}

QDateTime local(int y, int m, int d, int h, int min, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s, ms), Qt::LocalTime);
}

// Wednesday 6 January 2027, mid-morning, with a part of a second that the times must not lose.
const QDateTime wednesdayMorning = local(2027, 1, 6, 10, 0, 0, 250);
} // namespace

class TestMissivoWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void presets_data();
    void presets();
    void menusShareTheActions();
    void menuLateOnSunday();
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
    void showMailSelectsTheMessage();
    void showMailOfAMissingMessage();
    void treeFollowsNewFolders();

private:
    qint64 addMail(const QString &subject, qint64 collection = -1, const QList<QByteArray> &flags = {});
    bool openWindow();
    bool choose(qint64 collection);
    QAction *action(const char *objectName) const;
    QString statusText() const { return m_window->statusBar()->currentMessage(); }

    DovraTestServer m_server;
    RecordingSnoozeAgent m_agent;
    qint64 m_inbox = -1;
    qint64 m_archive = -1;
    qint64 m_snoozed = -1;
    QDateTime m_now;
    std::unique_ptr<MissivoWindow> m_window;
};

void TestMissivoWindow::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_inbox = m_server.inboxId();
    QVERIFY(m_inbox > 0);
    m_archive = createCollection(QStringLiteral("Archive"), false);
    QVERIFY(m_archive > 0);
    m_snoozed = createCollection(QStringLiteral("lullkeeper"), true);
    QVERIFY(m_snoozed > 0);
    Letterkit::SnoozeAttribute::registerType();
}

void TestMissivoWindow::init()
{
    QVERIFY(m_agent.start());
    m_agent.clear();
    m_now = wednesdayMorning;
    QVERIFY(openWindow());
}

void TestMissivoWindow::cleanup()
{
    m_window.reset();
    m_agent.stop();
}

bool TestMissivoWindow::openWindow()
{
    m_window = std::make_unique<MissivoWindow>();
    m_window->setClock([this] { return m_now; });
    QSignalSpy listed(m_window.get(), &MissivoWindow::collectionsLoaded);
    m_window->show();
    return listed.wait(waitMs) && choose(m_inbox);
}

bool TestMissivoWindow::choose(qint64 collection)
{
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
    if (id >= 0 && m_window && m_window->currentCollection() == target) {
        // The list takes it from the store's notice.
        QDeadlineTimer deadline(waitMs);
        while (m_window->messageModel()->rowOf(id) < 0 && !deadline.hasExpired()) {
            QTest::qWait(20);
        }
        if (m_window->messageModel()->rowOf(id) < 0) {
            qWarning("message %lld did not show up in the list", id);
            return -1;
        }
    }
    return id;
}

QAction *TestMissivoWindow::action(const char *objectName) const
{
    return m_window->findChild<QAction *>(QLatin1String(objectName));
}

void TestMissivoWindow::presets_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("expected");

    QTest::newRow("later today, before 18:00")
        << "snoozelatertoday" << wednesdayMorning << local(2027, 1, 6, 18, 0);
    // Three hours on, a part of a second rounded up so that the moment stays ahead.
    QTest::newRow("later today, in the evening")
        << "snoozelatertoday" << local(2027, 1, 6, 19, 30, 0, 400) << local(2027, 1, 6, 22, 30, 1);
    QTest::newRow("tomorrow") << "snoozetomorrow" << wednesdayMorning << local(2027, 1, 7, 8, 0);
    QTest::newRow("this weekend") << "snoozeweekend" << wednesdayMorning << local(2027, 1, 9, 8, 0);
    QTest::newRow("next weekend, on a Saturday morning")
        << "snoozeweekend" << local(2027, 1, 9, 7, 0) << local(2027, 1, 16, 8, 0);
    QTest::newRow("next week") << "snoozenextweek" << wednesdayMorning << local(2027, 1, 11, 8, 0);
    QTest::newRow("next week, on a Monday")
        << "snoozenextweek" << local(2027, 1, 11, 9, 0) << local(2027, 1, 18, 8, 0);
}

void TestMissivoWindow::presets()
{
    QFETCH(QString, objectName);
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, expected);
    m_now = now;
    const QString subject = QStringLiteral("preset %1").arg(QTest::currentDataTag());
    const qint64 id = addMail(subject);
    QVERIFY(m_window->selectItem(id));

    QAction *preset = action(objectName.toLatin1().constData());
    QVERIFY(preset);
    QVERIFY(preset->isEnabled());
    QSignalSpy answered(m_window.get(), &MissivoWindow::agentCallFinished);
    preset->trigger();
    QVERIFY(answered.wait(waitMs));

    QCOMPARE(m_agent.calls().size(), 1);
    const RecordingSnoozeAgent::Call call = m_agent.calls().first();
    QCOMPARE(call.member, QStringLiteral("snoozeItem"));
    QCOMPARE(call.arguments.value(0).toLongLong(), id);
    QCOMPARE(QDateTime::fromSecsSinceEpoch(call.arguments.value(1).toLongLong()), expected);
    QCOMPARE(call.arguments.value(2).toString(), subject);
    QCOMPARE(call.arguments.value(3).toString(), QStringLiteral("ann@example.org"));
    QCOMPARE(answered.first().at(1).toBool(), true);
    QVERIFY2(statusText().startsWith(QStringLiteral("Snoozed “%1” until").arg(subject)),
             qPrintable(statusText()));
}

void TestMissivoWindow::menusShareTheActions()
{
    const QList<QAction *> menu = m_window->snoozeMenu()->actions();
    const QList<QAction *> context =
        m_window->findChild<QTreeView *>(QStringLiteral("messageview"))->actions();
    QCOMPARE(m_window->findChild<QTreeView *>(QStringLiteral("messageview"))->contextMenuPolicy(),
             Qt::ActionsContextMenu);
    for (const char *name : {"snoozelatertoday", "snoozetomorrow", "snoozeweekend", "snoozenextweek",
                             "snoozepick", "unsnooze", "wakeupnow"}) {
        QAction *a = action(name);
        QVERIFY2(a, name);
        QVERIFY2(menu.contains(a), name);
        QVERIFY2(context.contains(a), name);
    }
    // The menu names the moment beside each preset, as the user will get it.
    const qint64 id = addMail(QStringLiteral("menu times"));
    QVERIFY(m_window->selectItem(id));
    QVERIFY2(action("snoozelatertoday")->text().startsWith(QStringLiteral("Later today\t")),
             qPrintable(action("snoozelatertoday")->text()));
    QVERIFY2(action("snoozetomorrow")->text().contains(QStringLiteral("Thu")),
             qPrintable(action("snoozetomorrow")->text()));
    QCOMPARE(action("snoozepick")->text(), QStringLiteral("Pick a date and time…"));
}

// Sunday 22:30: no "later today", tomorrow and next week are one moment, the weekend is the next.
void TestMissivoWindow::menuLateOnSunday()
{
    m_now = local(2027, 1, 10, 22, 30);
    const qint64 id = addMail(QStringLiteral("late on Sunday"));
    QVERIFY(m_window->selectItem(id));
    QSignalSpy shown(m_window->snoozeMenu(), &QMenu::aboutToShow);
    m_window->snoozeMenu()->popup(QPoint(0, 0));
    QCOMPARE(shown.size(), 1);
    QStringList visible;
    QStringList days;
    for (QAction *a : m_window->snoozeMenu()->actions()) {
        if (a->isVisible() && !a->isSeparator()) {
            visible << a->text().section(QLatin1Char('\t'), 0, 0);
            days << a->text().section(QLatin1Char('\t'), 1).section(QLatin1Char(' '), 0, 0);
        }
    }
    m_window->snoozeMenu()->hide();
    QCOMPARE(visible, (QStringList{QStringLiteral("Tomorrow"), QStringLiteral("Next weekend"),
                                   QStringLiteral("Pick a date and time…")}));
    const QLocale locale;
    QCOMPARE(days, (QStringList{locale.dayName(Qt::Monday, QLocale::ShortFormat),
                                locale.dayName(Qt::Saturday, QLocale::ShortFormat), QString()}));
}

void TestMissivoWindow::nothingSelectedNothingToSnooze()
{
    // An empty folder: nothing is selected, so nothing can be snoozed.
    QVERIFY(choose(m_archive));
    QCOMPARE(m_window->messageModel()->rowCount(), 0);
    for (const char *name :
         {"snoozelatertoday", "snoozetomorrow", "snoozeweekend", "snoozenextweek", "snoozepick"}) {
        QVERIFY2(!action(name)->isEnabled(), name);
        action(name)->trigger();
    }
    QVERIFY(!m_window->findChild<QWidget *>(QStringLiteral("snoozebutton"))->isEnabled());
    QTest::qWait(200);
    QCOMPARE(m_agent.calls().size(), 0);
}

void TestMissivoWindow::pickerRefusesThePast()
{
    const qint64 id = addMail(QStringLiteral("picked"));
    QVERIFY(m_window->selectItem(id));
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
    m_now = m_now.addSecs(120);
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->showsHint());
    QTest::qWait(200);
    QCOMPARE(m_agent.calls().size(), 0);

    // Later today goes in.
    const QDateTime chosen = local(2027, 1, 6, 14, 45);
    dialog->setDateTime(chosen);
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
    QTRY_VERIFY((dialog = m_window->findChild<SnoozeDateTimeDialog *>()) && dialog->isVisible());
    dialog->reject();
    QTest::qWait(200);
    QCOMPARE(m_agent.calls().size(), 1);
}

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
    const qint64 plain = addMail(subject + QStringLiteral(" plain"));
    const qint64 snoozed = addMail(subject);

    QVERIFY(m_window->selectItem(plain));
    QVERIFY(!restore->isVisible());
    QVERIFY(!restore->isEnabled());

    // The agent's mark arrives by a change notice while the message is selected.
    QVERIFY(m_window->selectItem(snoozed));
    QVERIFY(!restore->isVisible());
    QVERIFY(markSnoozed(snoozed, m_snoozed, local(2027, 1, 7, 8, 0)));
    QTRY_VERIFY_WITH_TIMEOUT(restore->isVisible(), waitMs);
    QVERIFY(restore->isEnabled());
    QVERIFY(m_window->findChild<QPlainTextEdit *>(QStringLiteral("messagepreview"))
                ->toPlainText()
                .contains(QStringLiteral("Snoozed until:")));

    QVERIFY(m_window->selectItem(plain));
    QVERIFY(!restore->isVisible());
    QVERIFY(m_window->selectItem(snoozed));
    QVERIFY(restore->isVisible());

    QSignalSpy answered(m_window.get(), &MissivoWindow::agentCallFinished);
    restore->trigger();
    QVERIFY(answered.wait(waitMs));
    QCOMPARE(m_agent.calls().size(), 1);
    QCOMPARE(m_agent.calls().first().member, method);
    QCOMPARE(m_agent.calls().first().arguments, QVariantList{snoozed});
    QCOMPARE(statusText(), status.arg(subject));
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
    QVERIFY(markSnoozed(id, m_snoozed, local(2027, 1, 7, 8, 0)));
    QVERIFY(m_window->selectItem(id));
    QTRY_VERIFY_WITH_TIMEOUT(action("unsnooze")->isVisible(), waitMs);
    if (errorName.isEmpty()) {
        m_agent.stop();
    } else {
        m_agent.failNext(errorName, expected.section(QStringLiteral("answered: "), 1));
    }
    QSignalSpy answered(m_window.get(), &MissivoWindow::agentCallFinished);
    action(objectName.toLatin1().constData())->trigger();
    QVERIFY(answered.wait(waitMs));
    QCOMPARE(answered.first().at(1).toBool(), false);
    QCOMPARE(answered.first().at(2).toString(), expected);
    QCOMPARE(statusText(), expected);
    QCOMPARE(m_agent.calls().size(), errorName.isEmpty() ? 0 : 1);
}

void TestMissivoWindow::listFollowsTheStore()
{
    MessageListModel *model = m_window->messageModel();
    const qint64 id = addMail(QStringLiteral("follow me"));
    const int row = model->rowOf(id);
    QVERIFY(row >= 0);
    const QModelIndex subject = model->index(row, MessageListModel::SubjectColumn);
    QCOMPARE(subject.data().toString(), QStringLiteral("follow me"));
    QCOMPARE(model->index(row, MessageListModel::SenderColumn).data().toString(),
             QStringLiteral("ann@example.org"));
    QVERIFY(!model->index(row, MessageListModel::DateColumn).data().toString().isEmpty());
    QVERIFY(subject.data(Qt::FontRole).value<QFont>().bold());

    // Read elsewhere: no longer bold, and it stays where it was.
    QVERIFY(m_window->selectItem(id));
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
    QCOMPARE(model->rowOf(elsewhere), -1);
    QVERIFY(m_window->findChild<QPlainTextEdit *>(QStringLiteral("messagepreview"))
                ->toPlainText()
                .indexOf(QStringLiteral("follow me")) < 0);
    QVERIFY(choose(m_archive));
    QVERIFY(model->rowOf(elsewhere) >= 0);
}

void TestMissivoWindow::snoozedFolderFollowsLinks()
{
    const qint64 id = addMail(QStringLiteral("linked"));
    QVERIFY(choose(m_snoozed));
    QCOMPARE(m_window->currentCollection(), m_snoozed);
    MessageListModel *model = m_window->messageModel();
    QCOMPARE(model->rowOf(id), -1);
    QVERIFY(markSnoozed(id, m_snoozed, local(2027, 1, 7, 8, 0)));
    QTRY_VERIFY_WITH_TIMEOUT(model->rowOf(id) >= 0, waitMs);
    QVERIFY(model->index(model->rowOf(id), 0).data(MessageListModel::SnoozedRole).toBool());
    QVERIFY(runJob(new Dovra::UnlinkJob(Dovra::Collection(m_snoozed), {Dovra::Item(id)})));
    QTRY_COMPARE_WITH_TIMEOUT(model->rowOf(id), -1, waitMs);

    // The tree names the agent's folder in the window's language, whatever the store holds.
    auto *tree = m_window->findChild<QTreeView *>(QStringLiteral("collectionview"));
    QCOMPARE(tree->currentIndex().data().toString(), QStringLiteral("Snoozed"));
}

void TestMissivoWindow::previewIsPlainDecodedText_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("expected");
    const QByteArray head = "From: =?UTF-8?B?" + QStringLiteral("Jörg <j@example.org>").toUtf8().toBase64() +
                            "?=\r\nSubject: <b>not bold</b>\r\nDate: Tue, 05 Jan 2027 09:30:00 +0000\r\n";
    QTest::newRow("8bit") << head + "Content-Type: text/plain; charset=utf-8\r\n\r\n<i>Grüße</i>\r\n"
                          << "<i>Grüße</i>";
    QTest::newRow("quoted-printable")
        << head + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
                  "quoted-printable\r\n\r\n"
                  "Gr=C3=BC=C3=9Fe, a long line=\r\n continued\r\n"
        << "Grüße, a long line continued";
    QTest::newRow("base64, latin-1")
        << head +
               "Content-Type: text/plain; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: "
               "base64\r\n\r\n" +
               QByteArray("Gr\xfc\xdf"
                          "e")
                   .toBase64() +
               "\r\n"
        << "Grüße";
}

void TestMissivoWindow::previewIsPlainDecodedText()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, expected);
    const qint64 id = DovraTestServer::addMail(m_inbox, message);
    QVERIFY(id >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->selectItem(id), waitMs);
    const QString text =
        m_window->findChild<QPlainTextEdit *>(QStringLiteral("messagepreview"))->toPlainText();
    QVERIFY2(text.startsWith(QStringLiteral("From: Jörg <j@example.org>\nSubject: <b>not bold</b>\nDate: ")),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\n\n") + expected), qPrintable(text));
    // The Date header dates it, not the moment it was stored.
    const MessageListModel *model = m_window->messageModel();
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

void TestMissivoWindow::showMailSelectsTheMessage()
{
    m_window.reset();
    const qint64 id = addMail(QStringLiteral("show me"), m_archive);
    QVERIFY(id >= 0);
    MissivoService service(MissivoService::Output::Window);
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
    QVERIFY(window->selectCollection(m_snoozed));
    handled.clear();
    service.showMail(second);
    QVERIFY(handled.wait(waitMs));
    QCOMPARE(handled.first().at(1).toBool(), true);
    QCOMPARE(service.window(), window);
    QCOMPARE(window->currentCollection(), m_inbox);
    QCOMPARE(window->selectedItem(), second);
    QVERIFY(window->findChild<QPlainTextEdit *>(QStringLiteral("messagepreview"))
                ->toPlainText()
                .contains(QStringLiteral("Subject: show me too")));
}

void TestMissivoWindow::showMailOfAMissingMessage()
{
    const qint64 gone = addMail(QStringLiteral("gone"));
    QVERIFY(runJob(new Dovra::ItemDeleteJob(Dovra::Item(gone))));
    QSignalSpy shown(m_window.get(), &MissivoWindow::messageShown);
    m_window->showMessage(gone);
    QVERIFY(shown.wait(waitMs));
    QCOMPARE(shown.first().at(1).toBool(), false);
    QCOMPARE(statusText(), QStringLiteral("Message %1 is not in the mail store.").arg(gone));
}

void TestMissivoWindow::treeFollowsNewFolders()
{
    QVERIFY(choose(m_archive));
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

QTEST_MAIN(TestMissivoWindow)
#include "tst_missivowindow.moc"
