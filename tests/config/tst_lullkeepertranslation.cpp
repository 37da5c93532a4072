/*
 * Runs the snooze widget, its configuration page, the show-message job and a few of the agent's
 * strings with LANGUAGE set to German, and compares what the user would see with fixed texts.
 * main() sets the language and an unreachable session bus before the application exists.
 * initTestCase() then writes a file with three records, from which the dialog and menu tests
 * select their rows. pageTexts() deletes that file for a while and has to put it back for the
 * tests after it.
 */
#include "common/showmessagejob.h"
#include "common/snoozeagentutil.h"
#include "config/snoozeinfoconfigwidget.h"
#include "config/snoozewidget.h"
#include "framework/vi18n.h"
#include "panelfixture.h"
#include "tests/support/modaldialoganswerer.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

using PanelFixture::record;

// The domain's German catalogue, as built into the build tree, reaches the page and the agent's texts.
class TestLullkeeperTranslation : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the other tests, and pageTexts() calls it again to restore
    // the file. It must therefore stay repeatable.
    void initTestCase()
    {
        QCOMPARE(qgetenv("LANGUAGE"), QByteArray("de"));
        // Three records, because the "three" row of question() selects the first three entries of
        // the tree.
        QVERIFY(PanelFixture::writeConfig(record(0, 10, "Ann", "Alpha", "2030-01-04T10:00:00Z") +
                                          record(1, 11, "Bob", "Bravo", "2030-01-03T10:00:00Z") +
                                          record(2, 12, "Cid", "Charlie", "2030-01-02T10:00:00Z")));
        // The file was replaced without going through the shared configuration object, which has
        // to read it again before a widget loads from it.
        SnoozeAgentUtil::reparseConfiguration();
    }

    void pageTexts()
    {
        SnoozeWidget widget;
        // Widgets are looked up by object name, and findChild() returns null for a name it does
        // not find, so renaming one in the page makes this test crash instead of fail. The
        // ampersand marks the shortcut letter and is part of text().
        QCOMPARE(widget.findChild<QPushButton *>(QStringLiteral("wakeupnowbutton"))->text(),
                 QStringLiteral("&Jetzt zurückholen"));
        QCOMPARE(widget.findChild<QPushButton *>(QStringLiteral("removebutton"))->text(),
                 QStringLiteral("&Entfernen"));
        const QTreeWidgetItem *header =
            widget.findChild<QTreeWidget *>(QStringLiteral("treewidget"))->headerItem();
        QCOMPARE(header->text(0), QStringLiteral("Von"));
        QCOMPARE(header->text(1), QStringLiteral("Betreff"));
        QCOMPARE(header->text(2), QStringLiteral("Zurück am"));

        // No bus here, so no agent; and a file that is not there.
        QVERIFY(PanelFixture::removeConfig());
        // Has to stand between removing the file and load(), so that the page does not show
        // records still held in memory.
        SnoozeAgentUtil::reparseConfiguration();
        widget.load();
        QCOMPARE(widget.findChild<QLabel *>(QStringLiteral("statuslabel"))->text(),
                 QStringLiteral("Der Schlummer-Agent läuft nicht, zurückgestellte Nachrichten kommen daher "
                                "nicht zurück. Die Datei %1 des Agenten gibt es nicht.")
                     .arg(PanelFixture::configPath()));
        // Brings the three records back; the tests that follow select rows and would find none.
        initTestCase();
    }

    void pageTitle()
    {
        // The page puts its title on the window it is given. The window is declared first and so
        // outlives the page, which leaves its parent before that one is destroyed.
        QWidget window;
        new QVBoxLayout(&window);
        SnoozeInfoConfigWidget page(SnoozeAgentUtil::config(), &window, {});
        QCOMPARE(window.windowTitle(), QStringLiteral("Schlummer-Agent einrichten"));
    }

    // One and several messages need different German sentences, not just another number: noun and
    // verb change too, and the singular text names no count.
    void question_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1
                             << "Möchten Sie die ausgewählte Nachricht nicht mehr zurückstellen?\n"
                                "Sie kommt ohne Benachrichtigung zurück.";
        QTest::newRow("three") << 3
                               << "Möchten Sie die 3 ausgewählten Nachrichten nicht mehr zurückstellen?\n"
                                  "Sie kommen ohne Benachrichtigung zurück.";
    }

    void question()
    {
        QFETCH(int, rows);
        QFETCH(QString, text);
        QWidget parent;
        // Owned by the parent on the stack, which deletes it at the end of each row.
        auto *widget = new SnoozeWidget(&parent);
        widget->load();
        parent.show();
        auto *tree = widget->findChild<QTreeWidget *>(QStringLiteral("treewidget"));
        for (int i = 0; i < rows; ++i) {
            tree->topLevelItem(i)->setSelected(true);
        }
        QString primary;
        ModalDialogAnswerer answerer;
        // Set up before the click, because the click does not return until the modal dialog has
        // been answered.
        answerer.act([&](QWidget *dialog) {
            // The primary button carries out the removal, so the other one is pressed: all three
            // records have to survive the "one" row for the "three" row to select them. The
            // primary text is read before the click closes the dialog.
            auto *button = dialog->findChild<QPushButton *>(QStringLiteral("secondaryactionbutton"));
            primary = dialog->findChild<QPushButton *>(QStringLiteral("primaryactionbutton"))->text();
            button->click();
        });
        QTest::mouseClick(widget->findChild<QPushButton *>(QStringLiteral("removebutton")), Qt::LeftButton);
        QCOMPARE(answerer.answered(), 1);
        QCOMPARE(answerer.lastText(), text);
        QCOMPARE(answerer.lastWindowTitle(), QStringLiteral("Zurückstellung aufheben"));
        QCOMPARE(primary, QStringLiteral("Zurückstellung aufheben"));
    }

    void menuTexts()
    {
        QWidget parent;
        auto *widget = new SnoozeWidget(&parent);
        widget->load();
        parent.show();
        auto *tree = widget->findChild<QTreeWidget *>(QStringLiteral("treewidget"));
        tree->topLevelItem(0)->setSelected(true);
        QStringList texts;
        QTimer timer;
        timer.setInterval(5);
        // The texts are compared right after sendEvent() returns, so they must be gathered while
        // the menu is open inside that call. The timer looks for the popup every 5 ms and closes
        // it, which lets the call return.
        connect(&timer, &QTimer::timeout, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // The menu is not up yet; the next tick tries again.
            if (!menu) {
                return;
            }
            timer.stop();
            for (const QAction *action : menu->actions()) {
                if (!action->isSeparator()) {
                    texts << action->text();
                }
            }
            menu->close();
        });
        timer.start();
        // The event needs the same point twice, in the viewport's coordinates and on the screen.
        // It goes to the viewport because that is the widget that lies under the mouse in a tree.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                tree->viewport()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(tree->viewport(), &event);
        QCOMPARE(texts,
                 (QStringList{QStringLiteral("Nachricht anzeigen"), QStringLiteral("Jetzt zurückholen"),
                              QStringLiteral("Zurückstellung aufheben")}));
    }

    void showMessageError()
    {
        // No bus at all here, so the mail client cannot be started: the job's error is the agent's
        // text, in German.
        QVERIFY(!QDBusConnection::sessionBus().isConnected());
        auto *job = new ShowMessageJob(5);
        QSignalSpy results(job, &VJob::result);
        int error = 0;
        QString errorText;
        // Error and text are copied while the signal is handled, so the job itself is not touched
        // after start().
        connect(job, &VJob::result, this, [&](VJob *done) {
            error = done->error();
            errorText = done->errorString();
        });
        job->start();
        // No event loop runs between start() and this line, so the job must report its failure
        // before start() returns.
        QCOMPARE(results.count(), 1);
        QCOMPARE(error, 100);
        QCOMPARE(errorText, QStringLiteral("Die Anwendung Missivo kann nicht gestartet werden."));
    }

    void agentTexts_data()
    {
        QTest::addColumn<QString>("translated");
        QTest::addColumn<QString>("expected");
        QTest::newRow("agent name") << vi18nd("lullkeeper", "Snooze Agent").toString() << "Schlummer-Agent";
        QTest::newRow("collection") << vi18nd("lullkeeper", "Snoozed").toString() << "Zurückgestellt";
        QTest::newRow("title") << vi18nd("lullkeeper", "Snoozed message is back").toString()
                               << "Zurückgestellte Nachricht ist wieder da";
        // The placeholders are filled after translation and in order: the subject replaces %1 and
        // the sender %2, while "From:" has already become "Von:".
        QTest::newRow("body") << vi18ndc("lullkeeper", "%1: subject, %2: sender", "%1\nFrom: %2")
                                     .subs(QStringLiteral("Hello"))
                                     .subs(QStringLiteral("Ann"))
                                     .toString()
                              << "Hello\nVon: Ann";
        QTest::newRow("action") << vi18nd("lullkeeper", "Show mail…").toString() << "E-Mail anzeigen …";
        // Without the context there is no such text in the catalogue.
        QTest::newRow("context matters") << vi18nd("lullkeeper", "%1\nFrom: %2").toString() << "%1\nFrom: %2";
    }

    void agentTexts()
    {
        QFETCH(QString, translated);
        QFETCH(QString, expected);
        QCOMPARE(translated, expected);
    }
};

// Written out instead of using a Qt Test macro, because the environment has to be in place before
// the application object, the first translation and the first use of the bus.
int main(int argc, char **argv)
{
    qputenv("LANGUAGE", "de");
    // The build's mail client is activatable on the launcher's bus; this test needs one that is not there.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + qgetenv("LULL_TEST_TMPDIR") + "/no-session-bus");
    QApplication app(argc, argv);
    TestLullkeeperTranslation test;
    // The number of failed tests becomes the exit status, so zero means success.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lullkeepertranslation.moc"
