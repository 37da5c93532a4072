/*
 * Tests SnoozeWidget directly, without the plugin or a page around it: which records become rows,
 * their texts and sorting, how the list follows the file, the status line, the menu and the
 * question before unsnoozing. A test writes the agent's file, open() builds and loads a widget on
 * it, and the result is read back from the tree, the signals and removedItems(). The file is
 * shared state, removed by cleanup() after a test. Menus and dialogs block inside the click that
 * opens them, so their helpers have to be set up before the click. Expected times depend on the
 * time zone set in main().
 */
#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "config/snoozeitem.h"
#include "config/snoozewidget.h"
#include "framework/vstandardguiitem.h"
#include "panelfixture.h"
#include "tests/support/modaldialoganswerer.h"
#include "tests/support/recordingmissivo.h"
#include "tests/support/threadedmissivo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

using PanelFixture::record;

// The column whose order must come from the time and not from the text; the tests of sorting pass
// it to sortByColumn().
constexpr int WakeUpColumnIndex = 2;

namespace {
const QString singularText =
    QStringLiteral("Do you want to unsnooze the selected message?\nIt will come back without notification.");
// Builds the question for two or more messages, so pluralText(3) asks about "the 3 selected
// messages". A single message has a wording of its own in singularText.
QString pluralText(int count)
{
    return QStringLiteral("Do you want to unsnooze the %1 selected messages?\nThey will come back without "
                          "notification.")
        .arg(count);
}

// Four messages to choose from, listed in this order of their groups.
QByteArray fourRecords()
{
    return "[General]\nNumber=4\n\n" +
           record(0, 10, "Ann <ann@example.org>", "Alpha", "2030-01-04T10:00:00Z") +
           record(1, 11, "Bob", "Bravo", "2030-01-03T10:00:00Z") +
           record(2, 12, "Cid", "Charlie", "2030-01-02T10:00:00Z") +
           record(3, 13, "Dee", "Delta", "2030-01-01T10:00:00Z");
}

// Collects the ids of the listed rows in ascending order, with duplicates kept, so that a message
// listed twice is noticed. A row without a record counts as -2, which no test expects, and so
// makes the comparison fail. Every top-level row is taken to be a SnoozeItem.
QList<qint64> shownIds(const QTreeWidget *tree)
{
    QList<qint64> ids;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const auto *item = static_cast<const SnoozeItem *>(tree->topLevelItem(i));
        ids << (item->info() ? item->info()->itemId() : -2);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Sorted like shownIds(), because the order of selectedItems() says how the rows were selected and
// the callers want to know which ones are.
QList<qint64> selectedIds(const QTreeWidget *tree)
{
    QList<qint64> ids;
    const QList<QTreeWidgetItem *> selected = tree->selectedItems();
    for (const QTreeWidgetItem *row : selected) {
        ids << static_cast<const SnoozeItem *>(row)->info()->itemId();
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The item identifiers from the top row down.
QList<qint64> idsInViewOrder(const QTreeWidget *tree)
{
    QList<qint64> ids;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        ids << static_cast<const SnoozeItem *>(tree->topLevelItem(i))->info()->itemId();
    }
    return ids;
}

// Gives the topmost row with this id, passing over rows without a record, or null if there is
// none. With duplicate records it depends on the sorting which of them is found. A rebuild
// replaces the rows, so the pointer must not be kept across one.
QTreeWidgetItem *rowOf(const QTreeWidget *tree, qint64 id)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        auto *item = static_cast<SnoozeItem *>(tree->topLevelItem(i));
        if (item->info() && item->info()->itemId() == id) {
            return item;
        }
    }
    return nullptr;
}

// Replaces the selection instead of adding to it. An id without a row is skipped without a
// failure, and of two rows with the same id the upper one is selected.
void selectIds(QTreeWidget *tree, const QList<qint64> &ids)
{
    tree->clearSelection();
    for (const qint64 id : ids) {
        if (QTreeWidgetItem *row = rowOf(tree, id)) {
            row->setSelected(true);
        }
    }
}

// One menu entry reduced to what a test can compare. Two entries are equal when text, separator
// flag and icon name agree, so an icon that appears or disappears in a menu fails contextMenu().
struct MenuEntry
{
    QString text;
    bool separator = false;
    QString iconName;
    bool operator==(const MenuEntry &other) const
    {
        return text == other.text && separator == other.separator && iconName == other.iconName;
    }
};

// Acts on the next popup menu once it shows: reads its entries, then triggers the entry of the
// given text, or closes the menu when there is none.
class PopupWatcher : public QObject
{
public:
    // Has to be created before the click that opens the menu. The menu runs an event loop of its
    // own inside that click, and this timer keeps firing in it every 5 ms, which is the only way
    // for the test to act while the menu is open.
    explicit PopupWatcher(const QString &trigger = QString())
        : m_trigger(trigger)
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // Most ticks find no popup, or one that is not on screen yet; the timer goes on until
            // there is a visible one.
            if (!menu || !menu->isVisible()) {
                return;
            }
            // Stopped before anything else, so the watcher handles one menu, and a dialog opened
            // by the triggered entry does not start it again. A later menu needs a new watcher.
            m_timer.stop();
            ++m_shown;
            QAction *chosen = nullptr;
            const QList<QAction *> actions = menu->actions();
            for (QAction *action : actions) {
                // Separators are stored with an empty text whatever their action holds, so that
                // they equal the separator entry in the table of contextMenu_data().
                m_entries.append({action->isSeparator() ? QString() : action->text(), action->isSeparator(),
                                  action->icon().name()});
                if (!m_trigger.isEmpty() && action->text() == m_trigger) {
                    chosen = action;
                }
            }
            if (chosen) {
                // As a click does: the menu closes, then the entry fires.
                menu->close();
                chosen->trigger();
            } else {
                menu->close();
            }
        });
        m_timer.start();
    }

    int shown() const { return m_shown; }
    QList<MenuEntry> entries() const { return m_entries; }

private:
    QTimer m_timer;
    // Empty means that the menu is read and closed without choosing an entry.
    QString m_trigger;
    int m_shown = 0;
    QList<MenuEntry> m_entries;
};

// What a tool tip shows: Qt renders a tip as rich text whenever it looks like markup.
QString shownToolTip(const QString &tip, bool *styled = nullptr)
{
    // Renders the tip the way Qt would and returns the text a user reads. If a subject "Tom &amp;
    // Jerry" were used as a tip unchanged, Qt could take it for markup and show "Tom & Jerry";
    // comparing this result with the subject brings that to light.
    QTextDocument document;
    if (Qt::mightBeRichText(tip)) {
        document.setHtml(tip);
    } else {
        document.setPlainText(tip);
    }
    // Looks for traces of markup taking effect: a heading, an image, a colour, a changed font size
    // or a link. Headings are a property of the block, the others belong to the pieces of text
    // inside it, hence the two loops.
    if (styled) {
        *styled = false;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            if (block.blockFormat().headingLevel() > 0) {
                *styled = true;
            }
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.isImageFormat() || format.hasProperty(QTextFormat::ForegroundBrush) ||
                    format.hasProperty(QTextFormat::FontSizeAdjustment) || format.isAnchor()) {
                    *styled = true;
                }
            }
        }
    }
    return document.toPlainText();
}

// Sends the context menu event alone, without a mouse press, so the selection made by selectIds()
// stays as it is although the position lies near the top left corner. sendEvent() delivers
// directly, so the call returns after the menu has been closed.
void rightClick(QTreeWidget *tree)
{
    const QPoint pos(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, tree->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(tree->viewport(), &event);
}
} // namespace

class TestSnoozeWidget : public QObject
{
    Q_OBJECT

private:
    // A shown widget on a fresh copy of the file.
    struct Page
    {
        // Owns the widget, which is its child, and through it the tree and the buttons. The plain
        // pointers below are shortcuts that die with it.
        QWidget parent;
        SnoozeWidget *widget = nullptr;
        QTreeWidget *tree = nullptr;
        QPushButton *removeButton = nullptr;
        QPushButton *wakeUpButton = nullptr;
    };

    // Brings the file into the wanted state first, then has the shared configuration parsed again
    // and only then builds and loads the widget, so that it sees the new content. With writeFile
    // false the content is ignored and the file removed. Waiting until the window is exposed lets
    // the mouse clicks of the tests reach their targets.
    static void open(Page &page, const QByteArray &content, bool writeFile = true)
    {
        if (writeFile) {
            QVERIFY(PanelFixture::writeConfig(content));
        } else {
            QVERIFY(PanelFixture::removeConfig());
        }
        SnoozeAgentUtil::reparseConfiguration();
        page.widget = new SnoozeWidget(&page.parent);
        page.tree = page.widget->findChild<QTreeWidget *>(QStringLiteral("treewidget"));
        page.removeButton = page.widget->findChild<QPushButton *>(QStringLiteral("removebutton"));
        page.wakeUpButton = page.widget->findChild<QPushButton *>(QStringLiteral("wakeupnowbutton"));
        QVERIFY(page.tree && page.removeButton && page.wakeUpButton);
        page.widget->load();
        page.parent.resize(600, 300);
        page.parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page.parent));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("LULL_TEST_TMPDIR"), "run through the test launcher");
        // Installed before the first widget is built, for the tests that compare the icon names of
        // menu entries and dialog buttons.
        QVERIFY(PanelFixture::installIconTheme(qEnvironmentVariable("LULL_TEST_TMPDIR") +
                                               QStringLiteral("/icons")));
    }

    // Runs after each test function and data row. The shared configuration is parsed again once
    // the file is gone, so that the next test does not see old records. The "no file" row of
    // listFromFile() depends on this, as it writes nothing itself.
    void cleanup()
    {
        QVERIFY(PanelFixture::removeConfig());
        SnoozeAgentUtil::reparseConfiguration();
    }

    // Looks at a widget that was built but not loaded: texts, tab order, column headers, layout
    // and the state at the start, with both buttons disabled and nothing unsnoozed.
    void construction()
    {
        SnoozeWidget widget;
        auto *tree = widget.findChild<QTreeWidget *>(QStringLiteral("treewidget"));
        auto *wakeUp = widget.findChild<QPushButton *>(QStringLiteral("wakeupnowbutton"));
        auto *remove = widget.findChild<QPushButton *>(QStringLiteral("removebutton"));
        QVERIFY(tree && wakeUp && remove);
        QCOMPARE(tree->parent(), &widget);
        // Mnemonics for the keyboard, and a name for screen readers.
        QCOMPARE(wakeUp->text(), QStringLiteral("&Wake Up Now"));
        QCOMPARE(remove->text(), QStringLiteral("&Remove"));
        QCOMPARE(tree->accessibleName(), QStringLiteral("Snoozed messages"));
        auto *onReplyBox = widget.findChild<QCheckBox *>(QStringLiteral("wakeuponreplycheckbox"));
        QVERIFY(onReplyBox->text().startsWith(QLatin1Char('&')));
        // Tab goes as they are laid out: the list, Wake Up Now, Remove, the check box.
        const QList<QWidget *> laidOut{tree, wakeUp, remove, onReplyBox};
        QList<QWidget *> tabbed;
        // The focus chain is a ring, so the walk starts behind the tree and ends on coming back to
        // it. Other widgets in the ring, such as parts of the tree itself, are skipped, and the
        // tree is put in front afterwards because the loop does not visit it.
        for (QWidget *w = tree->nextInFocusChain(); w != tree; w = w->nextInFocusChain()) {
            if (laidOut.contains(w)) {
                tabbed.append(w);
            }
        }
        tabbed.prepend(tree);
        QCOMPARE(tabbed, laidOut);
        QVERIFY(!tree->rootIsDecorated());
        QCOMPARE(tree->contextMenuPolicy(), Qt::CustomContextMenu);
        QVERIFY(tree->isSortingEnabled());
        QCOMPARE(tree->columnCount(), 3);
        const QTreeWidgetItem *header = tree->headerItem();
        QCOMPARE(header->text(0), QStringLiteral("From"));
        QCOMPARE(header->text(1), QStringLiteral("Subject"));
        QCOMPARE(header->text(2), QStringLiteral("Wake Up"));

        // As the user sees it: no status line until there is something to say, the buttons below
        // the list, from the left: wake up, then remove; below them the reply setting, on.
        auto *status = widget.findChild<QLabel *>(QStringLiteral("statuslabel"));
        auto *onReply = widget.findChild<QCheckBox *>(QStringLiteral("wakeuponreplycheckbox"));
        QVERIFY(onReply);
        QCOMPARE(onReply->text(), QStringLiteral("&Bring a message back when a reply arrives"));
        QVERIFY(onReply->isChecked());
        QVERIFY(status);
        QVERIFY(status->isHidden());
        widget.resize(600, 400);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QVERIFY(wakeUp->isVisible() && remove->isVisible());
        QVERIFY(wakeUp->y() > tree->geometry().bottom());
        QCOMPARE(remove->y(), wakeUp->y());
        QVERIFY(wakeUp->geometry().right() < remove->x());
        // The buttons keep to the left: at a width of 600 the right edge of Remove must stay below
        // 300.
        QVERIFY(remove->geometry().right() < widget.width() / 2);
        QVERIFY(onReply->isVisible());
        QVERIFY(onReply->y() > wakeUp->geometry().bottom());

        QVERIFY(!wakeUp->isEnabled());
        QVERIFY(!remove->isEnabled());
        QCOMPARE(widget.removedItems(), QList<qint64>());
    }

    // Taken together the rows give the rule for a record: the group name contains SnoozeItem and a
    // number, the message id is there and is not -1, and the time can be parsed. Whatever breaks
    // one of these is left out without harm to the records beside it.
    void listFromFile_data()
    {
        QTest::addColumn<bool>("haveFile");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<qint64>>("expected");

        const QByteArray valid = record(0, 10, "Ann", "A", "2030-01-01T08:00:00Z");
        QTest::newRow("no file") << false << QByteArray() << QList<qint64>();
        QTest::newRow("empty file") << true << QByteArray() << QList<qint64>();
        // Number announces seven records here and there are none. The list is made from the groups
        // that exist, not from this count; the row with Number=3 and one group shows the same.
        QTest::newRow("settings only")
            << true << QByteArray("[General]\nNumber=7\nenabled=true\n") << QList<qint64>();
        QTest::newRow("valid records")
            << true << valid + record(1, 11, "Bob", "B", "2030-01-02T08:00:00Z") << QList<qint64>{10, 11};
        // -1 alone stands for "no item". Id 0 and other negative ids are accepted like any other,
        // so a test such as id > 0 in the widget would lose them.
        QTest::newRow("item 0 and other negatives count")
            << true
            << record(0, 0, "a", "b", "2030-01-01T08:00:00Z") +
                   record(1, -5, "a", "b", "2030-01-01T08:00:00Z")
            << QList<qint64>{-5, 0};
        QTest::newRow("no item") << true << valid + record(1, -1, "x", "y", "2030-01-02T08:00:00Z")
                                 << QList<qint64>{10};
        QTest::newRow("item key missing")
            << true << valid + "[SnoozeItem 4]\nsubject=s\nfrom=f\nwakeUpDateTime=2030-01-02T08:00:00Z\n"
            << QList<qint64>{10};
        QTest::newRow("unparsable time")
            << true << valid + record(1, 11, "x", "y", "next Tuesday") << QList<qint64>{10};
        QTest::newRow("time missing") << true << valid + "[SnoozeItem 1]\nmessageId=11\nfrom=x\n"
                                      << QList<qint64>{10};
        QTest::newRow("removed record is gone")
            << true << "[General]\nNumber=3\n\n" + record(2, 12, "c", "C", "2030-01-02T08:00:00Z")
            << QList<qint64>{12};
        // Groups 0 and 1 name the same message 10. Both become rows; the list does not merge
        // records by id.
        QTest::newRow("duplicate item")
            << true << valid + record(1, 10, "Ann", "A again", "2030-01-05T08:00:00Z")
            << QList<qint64>{10, 10};
        QTest::newRow("group without digits")
            << true << valid + "[SnoozeItem]\nmessageId=20\nwakeUpDateTime=2030-01-01T08:00:00Z\n"
            << QList<qint64>{10};
        QTest::newRow("settings group with record keys")
            << true << "[General]\nmessageId=21\nwakeUpDateTime=2030-01-01T08:00:00Z\n\n" + valid
            << QList<qint64>{10};
        QTest::newRow("number inside a longer name")
            << true
            << QByteArray("[Old SnoozeItem 3 copy]\nmessageId=22\nwakeUpDateTime=2030-01-01T08:00:00Z\n")
            << QList<qint64>{22};
        QTest::newRow("garbage lines")
            << true << QByteArray("\x01\x02not a group\n[unclosed\n=x\n") + valid << QList<qint64>{10};
    }

    // Works without open(), because the row without a file must not have one written or removed on
    // its behalf, and nothing here needs a visible window. The buttons have to stay disabled after
    // loading, since new rows are not selected.
    void listFromFile()
    {
        QFETCH(bool, haveFile);
        QFETCH(QByteArray, content);
        QFETCH(QList<qint64>, expected);

        if (haveFile) {
            QVERIFY(PanelFixture::writeConfig(content));
        }
        SnoozeAgentUtil::reparseConfiguration();
        SnoozeWidget widget;
        auto *tree = widget.findChild<QTreeWidget *>(QStringLiteral("treewidget"));
        widget.load();
        QCOMPARE(shownIds(tree), expected);
        QVERIFY(!widget.findChild<QPushButton *>(QStringLiteral("removebutton"))->isEnabled());
        QVERIFY(!widget.findChild<QPushButton *>(QStringLiteral("wakeupnowbutton"))->isEnabled());
        if (!haveFile) {
            // Loading may read the agent's file but must not create it.
            QVERIFY(!QFile::exists(PanelFixture::configPath()));
        }
    }

    void rowTexts()
    {
        // Local time here is twelve or thirteen hours ahead of UTC, so a shown UTC time is caught.
        QCOMPARE(qgetenv("TZ"), QByteArray("Pacific/Auckland"));
        const QLocale previous;
        // The time text is made while the rows are built, so the German locale is needed during
        // open() alone. It is put back before the first check, because a failing check leaves the
        // function at once and would pass the locale on to the tests that follow.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        Page page;
        open(page,
             record(0, 10, "Ann <ann@example.org>", "Re: [list] =?x?= 100%", "2030-02-01T08:00:00+05:00") +
                 record(1, 11, "", "", "2030-07-01T00:30:00Z"));
        QLocale::setDefault(previous);

        const QTreeWidgetItem *first = rowOf(page.tree, 10);
        QVERIFY(first);
        QCOMPARE(first->text(0), QStringLiteral("Ann <ann@example.org>"));
        QCOMPARE(shownToolTip(first->toolTip(0)), QStringLiteral("Ann <ann@example.org>"));
        QCOMPARE(first->text(1), QStringLiteral("Re: [list] =?x?= 100%"));
        QCOMPARE(shownToolTip(first->toolTip(1)), QStringLiteral("Re: [list] =?x?= 100%"));
        // 03:00 UTC is 16:00 in Auckland's summer, in the German short format.
        QCOMPARE(first->text(2), QStringLiteral("01.02.30 16:00"));
        // A plain snooze has no tip in the time column; the modes that do have one are covered by
        // rowShowsTheMode().
        QCOMPARE(first->toolTip(2), QString());

        const QTreeWidgetItem *second = rowOf(page.tree, 11);
        QVERIFY(second);
        QCOMPARE(second->text(0), QString());
        QCOMPARE(second->text(1), QString());
        // Winter there: twelve hours ahead.
        QCOMPARE(second->text(2), QStringLiteral("01.07.30 12:30"));

        // The row keeps the whole record it shows.
        const SnoozeInfo *info = static_cast<const SnoozeItem *>(first)->info();
        QCOMPARE(info->identifier(), 0);
        // The record was written as 08:00 with an offset of +05:00, which is 03:00 UTC. QDateTime
        // compares moments, so it does not matter in which zone the record keeps its time.
        QCOMPARE(info->wakeUpDateTime(), QDateTime(QDate(2030, 2, 1), QTime(3, 0), Qt::UTC));
    }

    void rowShowsTheMode_data()
    {
        QTest::addColumn<QByteArray>("modeLine"); // as the agent writes it, or none
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("explained"); // a tool tip says what the mode does

        QTest::newRow("plain") << QByteArray() << QStringLiteral("01.07.30 12:30") << false;
        QTest::newRow("if no reply") << QByteArray("mode=ifNoReply\n")
                                     << QStringLiteral("01.07.30 12:30, if no reply") << true;
        QTest::newRow("kept on reply")
            << QByteArray("mode=keepOnReply\n") << QStringLiteral("01.07.30 12:30, kept on reply") << true;
        // Of a later agent: shown as the plain snooze this page takes it for.
        QTest::newRow("unknown") << QByteArray("mode=ifNoReplyFromBoss\n") << QStringLiteral("01.07.30 12:30")
                                 << false;
    }

    // What a reply does to the snooze stands beside when it comes back.
    void rowShowsTheMode()
    {
        QFETCH(QByteArray, modeLine);
        QFETCH(QString, text);
        QFETCH(bool, explained);

        const QLocale previous;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        Page page;
        QByteArray group = record(3, 13, "ann@example.org", "Offer", "2030-07-01T00:30:00Z");
        // Puts the line before the last byte of the group, which works because record() ends its
        // text with an empty line: the mode becomes the last entry of the group. An empty modeLine
        // leaves the record unchanged.
        group.insert(group.size() - 1, modeLine);
        open(page, group);
        QLocale::setDefault(previous);
        const QTreeWidgetItem *row = rowOf(page.tree, 13);
        QVERIFY(row);
        QCOMPARE(row->text(2), text);
        QCOMPARE(!row->toolTip(2).isEmpty(), explained);
    }

    // load() adds rows to what is there, so calling it twice lists each message twice.
    // reloadList() empties the tree first and is the call to use for a refresh.
    void secondLoadAddsRowsAgain()
    {
        Page page;
        open(page, fourRecords());
        QCOMPARE(shownIds(page.tree), (QList<qint64>{10, 11, 12, 13}));
        page.widget->load();
        QCOMPARE(shownIds(page.tree), (QList<qint64>{10, 10, 11, 11, 12, 12, 13, 13}));
        page.widget->reloadList();
        QCOMPARE(shownIds(page.tree), (QList<qint64>{10, 11, 12, 13}));
    }

    void reloadReadsTheFileAgain()
    {
        Page page;
        open(page, fourRecords());
        const QByteArray before = PanelFixture::readConfig();
        // Another process (the agent) changes the file; only a reload shows it.
        QVERIFY(PanelFixture::writeConfig(record(5, 30, "New", "Fresh", "2031-01-01T00:00:00Z")));
        // Checked before the event loop runs again, so the widget has had no chance to notice the
        // new file. What is shown here is still the list of the first load.
        QCOMPARE(shownIds(page.tree), (QList<qint64>{10, 11, 12, 13}));
        page.widget->reloadList();
        QCOMPARE(shownIds(page.tree), QList<qint64>{30});
        QVERIFY(PanelFixture::writeConfig(before));
        page.widget->reloadList();
        QCOMPARE(shownIds(page.tree), (QList<qint64>{10, 11, 12, 13}));
    }

    // Both buttons are enabled exactly while something is selected, whether the selection changes
    // by mouse, by program or through a rebuild. They have to be checked after reloadList() as
    // well, because it replaces the rows and restores the selection by message.
    void buttonsFollowTheSelection()
    {
        Page page;
        open(page, fourRecords());
        QVERIFY(!page.removeButton->isEnabled());
        QVERIFY(!page.wakeUpButton->isEnabled());

        // By the mouse, as the user selects.
        const QTreeWidgetItem *row = page.tree->topLevelItem(1);
        // The click goes to the viewport and not to the tree, since the rows are drawn there and
        // visualItemRect() is given in its coordinates.
        QTest::mouseClick(page.tree->viewport(), Qt::LeftButton, {}, page.tree->visualItemRect(row).center());
        QCOMPARE(page.tree->selectedItems(), QList<QTreeWidgetItem *>{const_cast<QTreeWidgetItem *>(row)});
        QVERIFY(page.removeButton->isEnabled());
        QVERIFY(page.wakeUpButton->isEnabled());

        selectIds(page.tree, {10, 12});
        QVERIFY(page.removeButton->isEnabled());
        QVERIFY(page.wakeUpButton->isEnabled());

        page.tree->clearSelection();
        QVERIFY(!page.removeButton->isEnabled());
        QVERIFY(!page.wakeUpButton->isEnabled());

        // A rebuild keeps the selection of the rows still there, and the buttons follow.
        selectIds(page.tree, {11, 12});
        page.widget->reloadList();
        QCOMPARE(selectedIds(page.tree), (QList<qint64>{11, 12}));
        QVERIFY(page.removeButton->isEnabled());
        // Leaves message 10 alone in the file while 11 and 12 are selected. Neither has a row
        // after the rebuild, so the selection ends up empty and must not move on to row 10.
        QVERIFY(PanelFixture::writeConfig(record(0, 10, "Ann", "Alpha", "2030-01-04T10:00:00Z")));
        page.widget->reloadList();
        QVERIFY(page.tree->selectedItems().isEmpty());
        QVERIFY(!page.removeButton->isEnabled());
        QVERIFY(!page.wakeUpButton->isEnabled());
    }

    // The ids come out as 2, 3, 1 by sender, 1, 3, 2 by subject and 3, 1, 2 by time, so a click
    // that sorts by the wrong column cannot give the expected order by accident.
    void sortsByTheClickedColumn()
    {
        Page page;
        // Three orders at once: by sender, by subject and by wake-up time all differ.
        open(page, record(0, 1, "Carol", "apple", "2030-01-02T10:00:00Z") +
                       record(1, 2, "Alice", "cherry", "2030-01-03T10:00:00Z") +
                       record(2, 3, "Bert", "banana", "2030-01-01T10:00:00Z"));
        QHeaderView *header = page.tree->header();
        const auto columnTexts = [&](int column) {
            QStringList texts;
            for (int i = 0; i < page.tree->topLevelItemCount(); ++i) {
                texts << page.tree->topLevelItem(i)->text(column);
            }
            return texts;
        };
        // Aims at the middle of the section. Near an edge the click would land on the handle that
        // resizes the column, and nothing would be sorted.
        const auto clickHeader = [&](int section) {
            QTest::mouseClick(
                header->viewport(), Qt::LeftButton, {},
                QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                       header->height() / 2));
        };

        clickHeader(1);
        QCOMPARE(header->sortIndicatorSection(), 1);
        QStringList subjects = columnTexts(1);
        QStringList sorted = subjects;
        std::sort(sorted.begin(), sorted.end());
        // Whether the first click sorts up or down is left to the view; the test follows the
        // indicator. What it does insist on is that the second click on the same column turns the
        // order round.
        if (header->sortIndicatorOrder() == Qt::DescendingOrder) {
            std::reverse(sorted.begin(), sorted.end());
        }
        QCOMPARE(subjects, sorted);
        const Qt::SortOrder firstOrder = header->sortIndicatorOrder();

        clickHeader(1);
        QVERIFY(header->sortIndicatorOrder() != firstOrder);
        std::reverse(sorted.begin(), sorted.end());
        QCOMPARE(columnTexts(1), sorted);

        clickHeader(0);
        QCOMPARE(header->sortIndicatorSection(), 0);
        QStringList senders = columnTexts(0);
        QStringList sortedSenders = senders;
        std::sort(sortedSenders.begin(), sortedSenders.end());
        if (header->sortIndicatorOrder() == Qt::DescendingOrder) {
            std::reverse(sortedSenders.begin(), sortedSenders.end());
        }
        QCOMPARE(senders, sortedSenders);
    }

    // Each set of times is chosen so that the order of the shown texts differs from the order in
    // time. In the first row the days are 30 December 2026, 2 January 2027 and 15 March 2027, so
    // by time the ids are 2, 3, 1, while the texts would begin with 02/01/2027, which is id 3.
    void sortsWakeUpByTime_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<qint64>>("byTime");

        // In the short format, "15/03/2027" comes before "30/12/2026" as text.
        QTest::newRow("across a year") << record(0, 1, "a", "a", "2027-03-15T10:00:00Z") +
                                              record(1, 2, "b", "b", "2026-12-30T10:00:00Z") +
                                              record(2, 3, "c", "c", "2027-01-02T10:00:00Z")
                                       << QList<qint64>{2, 3, 1};
        // "01/05/2030" before "02/04/2030" as text.
        QTest::newRow("across months") << record(0, 1, "a", "a", "2030-05-01T10:00:00Z") +
                                              record(1, 2, "b", "b", "2030-04-02T10:00:00Z") +
                                              record(2, 3, "c", "c", "2030-04-20T10:00:00Z")
                                       << QList<qint64>{2, 3, 1};
        // Written with other offsets than the local one: the local texts read 30/04 23:00, 01/05
        // 00:00 and 15/04 23:00.
        QTest::newRow("offsets") << record(0, 1, "a", "a", "2030-05-01T01:00:00+14:00") +
                                        record(1, 2, "b", "b", "2030-04-30T12:00:00Z") +
                                        record(2, 3, "c", "c", "2030-04-15T00:00:00-11:00")
                                 << QList<qint64>{3, 1, 2};
    }

    // Sorts the time column both ways, rebuilds the list and finally sorts by subject, to show
    // that comparing by time is confined to the one column.
    void sortsWakeUpByTime()
    {
        QFETCH(QByteArray, content);
        QFETCH(QList<qint64>, byTime);

        const QLocale previous;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        Page page;
        open(page, content);
        QLocale::setDefault(previous);

        page.tree->sortByColumn(WakeUpColumnIndex, Qt::AscendingOrder);
        QCOMPARE(idsInViewOrder(page.tree), byTime);
        // The texts alone would give another order, so the order above comes from the times.
        QStringList texts;
        for (int i = 0; i < page.tree->topLevelItemCount(); ++i) {
            texts << page.tree->topLevelItem(i)->text(WakeUpColumnIndex);
        }
        QStringList textOrder = texts;
        std::sort(textOrder.begin(), textOrder.end());
        // Guards the test data: if the texts happened to sort like the times, the check above
        // would also pass for a list sorted by text.
        QVERIFY(textOrder != texts);

        page.tree->sortByColumn(WakeUpColumnIndex, Qt::DescendingOrder);
        QList<qint64> reversed = byTime;
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(idsInViewOrder(page.tree), reversed);

        // Rows of a rebuild take their places by time as well.
        page.widget->reloadList();
        QCOMPARE(idsInViewOrder(page.tree), reversed);
        // The other columns still sort by their text.
        page.tree->sortByColumn(1, Qt::AscendingOrder);
        // The subjects are a, b and c for the ids 1, 2 and 3, so sorting by text gives the ids in
        // ascending order whatever the times are.
        QCOMPARE(idsInViewOrder(page.tree), (QList<qint64>{1, 2, 3}));
    }

    // Sender and subject come from a stranger's mail and may contain markup. The rows cover text
    // that Qt would take for rich text, which needs treatment before it can be a tip, and text
    // that merely contains angle brackets, which has to be used unchanged.
    void literalToolTips_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("asIs"); // plain text to Qt: the tip is the text itself

        QTest::newRow("heading and font")
            << QStringLiteral("<h1>Invoice</h1><font color=red size=7>PAY NOW</font>") << false;
        QTest::newRow("image") << QStringLiteral("<img src=\"file:///etc/hostname\"> look") << false;
        QTest::newRow("link") << QStringLiteral("<a href=\"http://x.example\">click</a>") << false;
        QTest::newRow("entity") << QStringLiteral("Tom &amp; Jerry &lt;3") << false;
        QTest::newRow("address") << QStringLiteral("Ann <ann@example.org>") << true;
        QTest::newRow("runs of blanks") << QStringLiteral("a  b   c") << true;
        QTest::newRow("plain") << QStringLiteral("Quarterly report") << true;
        QTest::newRow("brackets") << QStringLiteral("[list] 3 < 4 > 2") << true;
    }

    // The row shows the text as it is, and the rendered tip must read the same, without a heading,
    // image, colour or link coming to life.
    void literalToolTips()
    {
        QFETCH(QString, text);
        QFETCH(bool, asIs);
        // Checks the table against Qt itself. If Qt judged one of the texts differently, the
        // expectations for its row would be meaningless, and the test stops here.
        QCOMPARE(!Qt::mightBeRichText(text), asIs);

        // Both columns take the text as it came in the mail.
        const QByteArray raw = text.toUtf8();
        Page page;
        open(page, record(0, 10, raw, raw, "2030-01-01T10:00:00Z"));
        const QTreeWidgetItem *row = rowOf(page.tree, 10);
        QVERIFY(row);
        for (const int column : {0, 1}) {
            QCOMPARE(row->text(column), text);
            // Starts as true so that the check below passes only if shownToolTip() has really
            // cleared it.
            bool styled = true;
            QCOMPARE(shownToolTip(row->toolTip(column), &styled), text);
            QVERIFY(!styled);
            if (asIs) {
                QCOMPARE(row->toolTip(column), text);
            }
        }
        QCOMPARE(row->toolTip(2), QString());
    }

    // An empty sender or subject must give no tip at all. Wrapping the empty text in markup would
    // make the tip non-empty, and a blank box would pop up.
    void emptyTextsHaveNoToolTip()
    {
        Page page;
        open(page, record(0, 10, "", "", "2030-01-01T10:00:00Z"));
        const QTreeWidgetItem *row = rowOf(page.tree, 10);
        QVERIFY(row);
        QCOMPARE(row->toolTip(0), QString());
        QCOMPARE(row->toolTip(1), QString());
    }

    // In these columns "after" is the new content of the file, where empty means that the file is
    // removed; "atomic" chooses between replacing the file and writing into it; "selection" and
    // "unsnoozed" are what the user did before the change.
    void followsTheFile_data()
    {
        QTest::addColumn<bool>("fileBefore");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("atomic");
        QTest::addColumn<QList<qint64>>("selection");
        QTest::addColumn<QList<qint64>>("unsnoozed");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::addColumn<QList<qint64>>("selectedAfter");

        const QByteArray eve = record(4, 14, "Eve", "Echo", "2030-01-09T10:00:00Z");
        QTest::newRow("snoozed meanwhile")
            << true << fourRecords() + eve << true << QList<qint64>{11, 13} << QList<qint64>{12}
            << QList<qint64>{10, 11, 13, 14} << QList<qint64>{11, 13};
        // The new file has 10, 12 and 13. Message 12 was unsnoozed here and stays hidden, which
        // leaves 10 and 13; of the selected 11 and 13 only 13 still has a row, so it alone is
        // selected afterwards.
        QTest::newRow("selected one woke meanwhile")
            << true
            << QByteArray(record(0, 10, "Ann", "Alpha", "2030-01-04T10:00:00Z") +
                          record(2, 12, "Cid", "Charlie", "2030-01-02T10:00:00Z") +
                          record(3, 13, "Dee", "Delta", "2030-01-01T10:00:00Z"))
            << true << QList<qint64>{11, 13} << QList<qint64>{12} << QList<qint64>{10, 13}
            << QList<qint64>{13};
        QTest::newRow("written in place")
            << true << fourRecords() + eve << false << QList<qint64>{10} << QList<qint64>()
            << QList<qint64>{10, 11, 12, 13, 14} << QList<qint64>{10};
        // Starts without a file, so there is nothing yet that could be watched by name. The list
        // has to notice that the file comes into being.
        QTest::newRow("file appears") << false << fourRecords() << true << QList<qint64>() << QList<qint64>()
                                      << QList<qint64>{10, 11, 12, 13} << QList<qint64>();
        QTest::newRow("file removed") << true << QByteArray() << true << QList<qint64>{10} << QList<qint64>()
                                      << QList<qint64>() << QList<qint64>();
    }

    // Unsnoozes and selects first, then changes the file behind the widget's back and waits for
    // the list to catch up. The selection and the unsnoozed messages must survive the rebuild, and
    // the buttons must agree with the selection that is left.
    void followsTheFile()
    {
        QFETCH(bool, fileBefore);
        QFETCH(QByteArray, after);
        QFETCH(bool, atomic);
        QFETCH(QList<qint64>, selection);
        QFETCH(QList<qint64>, unsnoozed);
        QFETCH(QList<qint64>, expected);
        QFETCH(QList<qint64>, selectedAfter);

        Page page;
        open(page, fourRecords(), fileBefore);
        ModalDialogAnswerer answerer;
        // One question for each message, so that the order in removedItems() is known and can be
        // compared directly with the column.
        for (const qint64 id : std::as_const(unsnoozed)) {
            selectIds(page.tree, {id});
            answerer.clickButton(QStringLiteral("primaryactionbutton"));
            QTest::mouseClick(page.removeButton, Qt::LeftButton);
        }
        QCOMPARE(page.widget->removedItems(), unsnoozed);
        selectIds(page.tree, selection);

        if (after.isEmpty()) {
            QVERIFY(PanelFixture::removeConfig());
        } else if (atomic) {
            QVERIFY(PanelFixture::writeConfig(after));
        } else {
            // Truncates and rewrites the existing file instead of putting a new one in its place.
            // The data reaches the disk at the latest when the QFile goes out of scope at the end
            // of this branch.
            QFile file(PanelFixture::configPath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(after), qint64(after.size()));
        }
        // No signal from the agent: the list sees the file itself.
        QTRY_COMPARE(shownIds(page.tree), expected);
        QCOMPARE(selectedIds(page.tree), selectedAfter);
        QCOMPARE(page.removeButton->isEnabled(), !selectedAfter.isEmpty());
        QCOMPARE(page.widget->removedItems(), unsnoozed);

        // And goes on following it after the replacement.
        QVERIFY(PanelFixture::writeConfig(record(7, 17, "Gil", "Golf", "2030-03-01T10:00:00Z")));
        // A second change right after the first: a watch on a single file can be lost when that
        // file is replaced or removed, and the list would then stand still from here on.
        QTRY_COMPARE(shownIds(page.tree), QList<qint64>{17});
    }

    // The ten writes follow each other without returning to the event loop, so the widget learns
    // of them as one burst. The last content has 4 + 10 = 14 records, with the new ids running
    // from 20 to 29.
    void burstOfWritesRebuildsOnce()
    {
        Page page;
        open(page, fourRecords());
        auto *timer = page.widget->findChild<QTimer *>(QStringLiteral("followtimer"));
        QVERIFY(timer);
        QSignalSpy rebuilds(page.tree->model(), &QAbstractItemModel::modelReset);
        QByteArray content = fourRecords();
        for (int i = 0; i < 10; ++i) {
            content += record(4 + i, 20 + i, "Eve", "Echo", "2030-01-09T10:00:00Z");
            QVERIFY(PanelFixture::writeConfig(content));
        }
        QTRY_COMPARE(shownIds(page.tree).size(), 14);
        // Reaching 14 rows does not prove that the widget has finished. The count is taken when
        // the timer has run out and pending events are handled, so that a late second rebuild
        // would be counted.
        QVERIFY(QTest::qWaitFor([timer] { return !timer->isActive(); }));
        QCoreApplication::processEvents();
        QCOMPARE(rebuilds.count(), 1);
    }

    // A change beside the agent's file may wake the widget, but must not rebuild the list, which
    // would cost the user time and disturb the view.
    void otherFilesDoNotRebuild()
    {
        Page page;
        open(page, fourRecords());
        selectIds(page.tree, {12});
        auto *timer = page.widget->findChild<QTimer *>(QStringLiteral("followtimer"));
        QVERIFY(timer);
        QSignalSpy looked(timer, &QTimer::timeout);
        QSignalSpy rebuilds(page.tree->model(), &QAbstractItemModel::modelReset);
        // Another program's file in the same folder.
        QSaveFile other(QFileInfo(PanelFixture::configPath()).absolutePath() + QStringLiteral("/otherrc"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("[General]\nx=1\n");
        QVERIFY(other.commit());
        // Waits until the widget has looked. Without this the count of zero rebuilds could merely
        // mean that the change had not been noticed yet.
        QVERIFY(looked.wait());
        QCOMPARE(rebuilds.count(), 0);
        QCOMPARE(selectedIds(page.tree), QList<qint64>{12});
    }

    // Two independent conditions give four states. When both sentences are needed the one about
    // the agent comes first, and when all is well the line is empty and hidden.
    void statusLine_data()
    {
        QTest::addColumn<bool>("agentRunning");
        QTest::addColumn<bool>("fileThere");
        QTest::addColumn<QStringList>("expected");

        const QString notRunning =
            QStringLiteral("The snooze agent is not running, so snoozed messages do not come back.");
        const QString noFile = QStringLiteral("The agent's file %1 does not exist.");
        QTest::newRow("all well") << true << true << QStringList();
        QTest::newRow("agent not running") << false << true << QStringList{notRunning};
        QTest::newRow("no file") << true << false << QStringList{noFile};
        QTest::newRow("neither") << false << false << QStringList{notRunning, noFile};
    }

    // The agent counts as running when its service name is registered on the bus, so the test
    // plays the agent by taking the name on its own connection. After the first check both
    // conditions are turned round, to see that the line follows them without a reload.
    void statusLine()
    {
        QFETCH(bool, agentRunning);
        QFETCH(bool, fileThere);
        QFETCH(QStringList, expected);

        const QString service = SnoozeAgentUtil::snoozeAgentServiceName();
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The name has to be free at the start, or the rows with "agent not running" could not be
        // tested. Each row therefore gives the name back before it ends.
        QVERIFY(!bus.interface()->isServiceRegistered(service));
        if (agentRunning) {
            QVERIFY(bus.registerService(service));
        }
        Page page;
        open(page, fourRecords(), fileThere);
        auto *status = page.widget->findChild<QLabel *>(QStringLiteral("statuslabel"));
        QVERIFY(status);
        const QString text = expected.join(QLatin1Char(' ')).arg(PanelFixture::configPath());
        QCOMPARE(status->text(), text);
        QCOMPARE(status->isVisible(), !expected.isEmpty());
        // The page looks in the folder its file is said to be in.
        if (!fileThere) {
            QVERIFY(status->text().contains(PanelFixture::configPath()));
        }

        // The line follows the agent and the file.
        if (agentRunning) {
            QVERIFY(bus.unregisterService(service));
        } else {
            QVERIFY(bus.registerService(service));
        }
        if (fileThere) {
            QVERIFY(PanelFixture::removeConfig());
        } else {
            QVERIFY(PanelFixture::writeConfig(fourRecords()));
        }
        // Builds the line for the opposite state: a sentence that was shown goes, a missing one
        // comes. "All well" turns into both sentences, and "neither" into an empty line. The
        // filter drops the empty strings, so that joining leaves no stray blank.
        const QString flipped =
            QStringList{
                expected.contains(QStringLiteral("The snooze agent is not running, so snoozed "
                                                 "messages do not come back."))
                    ? QString()
                    : QStringLiteral("The snooze agent is not running, so snoozed messages do not "
                                     "come back."),
                fileThere
                    ? QStringLiteral("The agent's file %1 does not exist.").arg(PanelFixture::configPath())
                    : QString()}
                .filter(QRegularExpression(QStringLiteral(".")))
                .join(QLatin1Char(' '));
        QTRY_COMPARE(status->text(), flipped);
        QCOMPARE(status->isVisible(), !flipped.isEmpty());
        // These rows took the name at the turn and return it here. The rows that began with a
        // running agent gave it up at the turn already.
        if (!agentRunning) {
            QVERIFY(bus.unregisterService(service));
        }
    }

    // Show Message makes sense for a single message, so it is in the menu for one row and missing
    // for several. Without a selection no menu is expected at all.
    void contextMenu_data()
    {
        QTest::addColumn<QList<qint64>>("selection");
        QTest::addColumn<QList<MenuEntry>>("expected");

        const MenuEntry separator{QString(), true, QString()};
        QTest::newRow("one row")
            << QList<qint64>{11}
            << QList<MenuEntry>{{QStringLiteral("Show Message"), false, QStringLiteral("mail-message")},
                                separator,
                                {QStringLiteral("Wake Up Now"), false, QString()},
                                separator,
                                {QStringLiteral("Unsnooze"), false, QStringLiteral("edit-delete")}};
        const QList<MenuEntry> several{{QStringLiteral("Wake Up Now"), false, QString()},
                                       separator,
                                       {QStringLiteral("Unsnooze"), false, QStringLiteral("edit-delete")}};
        QTest::newRow("two rows") << QList<qint64>{10, 12} << several;
        QTest::newRow("all rows") << QList<qint64>{10, 11, 12, 13} << several;
        QTest::newRow("no row") << QList<qint64>() << QList<MenuEntry>();
    }

    // The watcher has no entry to trigger, so the menu is opened, read and closed. Closing it must
    // neither wake nor remove a message.
    void contextMenu()
    {
        QFETCH(QList<qint64>, selection);
        QFETCH(QList<MenuEntry>, expected);

        Page page;
        open(page, fourRecords());
        selectIds(page.tree, selection);
        QSignalSpy wakeUps(page.widget, &SnoozeWidget::wakeUpNow);
        PopupWatcher watcher;
        rightClick(page.tree);
        // The menu runs modally inside the click; without a selection none may appear at all.
        QCOMPARE(watcher.shown(), expected.isEmpty() ? 0 : 1);
        QCOMPARE(watcher.entries(), expected);
        QCOMPARE(wakeUps.count(), 0);
        QCOMPARE(shownIds(page.tree), (QList<qint64>{10, 11, 12, 13}));
        // Closed menus do not pile up under the widget.
        QTRY_COMPARE(page.widget->findChildren<QMenu *>().size(), 0);
    }

    void wakeUpNowPerRow_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("button") << false;
        QTest::newRow("menu") << true;
    }

    // Button and menu entry must do the same: one wakeUpNow signal for each selected row, carrying
    // its id. Waking is not unsnoozing, so removedItems() stays empty.
    void wakeUpNowPerRow()
    {
        QFETCH(bool, fromMenu);
        Page page;
        open(page, fourRecords());
        selectIds(page.tree, {11, 13});
        QSignalSpy wakeUps(page.widget, &SnoozeWidget::wakeUpNow);
        if (fromMenu) {
            PopupWatcher watcher(QStringLiteral("Wake Up Now"));
            rightClick(page.tree);
            QCOMPARE(watcher.shown(), 1);
        } else {
            QTest::mouseClick(page.wakeUpButton, Qt::LeftButton);
        }
        QCOMPARE(wakeUps.count(), 2);
        // The signals come in the order of the selection, which the test does not prescribe, so
        // the two ids are sorted before they are compared.
        QList<qint64> woken{wakeUps.at(0).at(0).toLongLong(), wakeUps.at(1).at(0).toLongLong()};
        std::sort(woken.begin(), woken.end());
        QCOMPARE(woken, (QList<qint64>{11, 13}));
        // Rows go only when the agent says so and the list is rebuilt.
        QCOMPARE(shownIds(page.tree), (QList<qint64>{10, 11, 12, 13}));
        QCOMPARE(page.widget->removedItems(), QList<qint64>());
    }

    // The answer is the object name of the button to press, or "escape" for the key. "left" lists
    // the ids that must still be shown: the other rows after a confirmation, and all four after a
    // refusal.
    void unsnoozeQuestion_data()
    {
        QTest::addColumn<QList<qint64>>("selection");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("fromMenu");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qint64>>("left");

        QTest::newRow("one, confirmed") << QList<qint64>{11} << "primaryactionbutton" << false << singularText
                                        << QList<qint64>{10, 12, 13};
        QTest::newRow("one, cancelled") << QList<qint64>{11} << "secondaryactionbutton" << false
                                        << singularText << QList<qint64>{10, 11, 12, 13};
        QTest::newRow("three, confirmed") << QList<qint64>{10, 12, 13} << "primaryactionbutton" << false
                                          << pluralText(3) << QList<qint64>{11};
        QTest::newRow("three, cancelled") << QList<qint64>{10, 12, 13} << "secondaryactionbutton" << false
                                          << pluralText(3) << QList<qint64>{10, 11, 12, 13};
        QTest::newRow("three, escape") << QList<qint64>{10, 12, 13} << "escape" << false << pluralText(3)
                                       << QList<qint64>{10, 11, 12, 13};
        QTest::newRow("two from the menu") << QList<qint64>{12, 13} << "primaryactionbutton" << true
                                           << pluralText(2) << QList<qint64>{10, 11};
        QTest::newRow("one from the menu") << QList<qint64>{10} << "primaryactionbutton" << true
                                           << singularText << QList<qint64>{11, 12, 13};
    }

    void unsnoozeQuestion()
    {
        QFETCH(QList<qint64>, selection);
        QFETCH(QString, answer);
        QFETCH(bool, fromMenu);
        QFETCH(QString, text);
        QFETCH(QList<qint64>, left);

        Page page;
        open(page, fourRecords());
        const QByteArray before = PanelFixture::readConfig();
        selectIds(page.tree, selection);
        const QList<QTreeWidgetItem *> selected = page.tree->selectedItems();
        // Noted before the question, because a confirmation removes the rows. removedItems() must
        // give the ids in this order, which is the order of the selection and need not be
        // ascending.
        QList<qint64> selectedOrder;
        for (const QTreeWidgetItem *row : selected) {
            selectedOrder << static_cast<const SnoozeItem *>(row)->info()->itemId();
        }

        QString primaryText, primaryIcon, secondaryText, boxTitle;
        QObject *boxParent = nullptr;
        bool hasCheckBox = true;
        ModalDialogAnswerer answerer;
        // Runs while the question is open. The texts, the icon name and the parent are copied out
        // here, since the box may be gone when the click returns; they are compared further down.
        answerer.act([&](QWidget *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            QVERIFY(box);
            boxParent = box->parent();
            boxTitle = box->windowTitle();
            hasCheckBox = box->checkBox() != nullptr;
            auto *primary = box->findChild<QPushButton *>(QStringLiteral("primaryactionbutton"));
            auto *secondary = box->findChild<QPushButton *>(QStringLiteral("secondaryactionbutton"));
            QVERIFY(primary && secondary);
            primaryText = primary->text();
            primaryIcon = primary->icon().name();
            secondaryText = secondary->text();
            // Escape must count as a refusal, with nothing removed, just like the second button.
            if (answer == QLatin1String("escape")) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                box->findChild<QPushButton *>(answer)->click();
            }
        });
        if (fromMenu) {
            // Two modal steps are nested here: the watcher closes the menu and triggers Unsnooze,
            // the question opens within that trigger and is answered, and only then does the right
            // click return.
            PopupWatcher watcher(QStringLiteral("Unsnooze"));
            rightClick(page.tree);
            QCOMPARE(watcher.shown(), 1);
        } else {
            QTest::mouseClick(page.removeButton, Qt::LeftButton);
        }

        QCOMPARE(answerer.answered(), 1);
        QCOMPARE(answerer.lastText(), text);
        QCOMPARE(boxTitle, QStringLiteral("Unsnooze Messages"));
        QCOMPARE(boxParent, page.widget);
        QCOMPARE(primaryText, QStringLiteral("Unsnooze"));
        QCOMPARE(primaryIcon, QStringLiteral("edit-delete"));
        QCOMPARE(secondaryText, VStandardGuiItem::cancel().text());
        QVERIFY(!hasCheckBox);

        QCOMPARE(shownIds(page.tree), left);
        const bool confirmed = answer == QLatin1String("primaryactionbutton");
        QCOMPARE(page.widget->removedItems(), confirmed ? selectedOrder : QList<qint64>());
        // The view may move the selection onto a remaining row; the buttons follow whatever it is.
        const bool anySelected = !page.tree->selectedItems().isEmpty();
        QCOMPARE(page.removeButton->isEnabled(), anySelected);
        QCOMPARE(page.wakeUpButton->isEnabled(), anySelected);
        // A refused question must leave the selection alone, so that the user can go on with the
        // same rows.
        if (!confirmed) {
            QVERIFY(anySelected);
        }
        // The file is the agent's: nothing was written to it.
        QCOMPARE(PanelFixture::readConfig(), before);
    }

    // Unsnoozed ids are remembered by the widget and filtered out of later loads, because the
    // agent still has their groups in its file until it is told. The order of removal, 12 before
    // 10, is kept through load() and reloadList().
    void unsnoozedStayHidden()
    {
        Page page;
        open(page, fourRecords());
        ModalDialogAnswerer answerer;
        for (const qint64 id : {12, 10}) {
            selectIds(page.tree, {id});
            answerer.clickButton(QStringLiteral("primaryactionbutton"));
            QTest::mouseClick(page.removeButton, Qt::LeftButton);
        }
        QCOMPARE(answerer.answered(), 2);
        // In the order of the user's actions, not sorted: the page sends the cancellations in this
        // order.
        QCOMPARE(page.widget->removedItems(), (QList<qint64>{12, 10}));
        QCOMPARE(shownIds(page.tree), (QList<qint64>{11, 13}));

        // Their groups are still in the file, and stay out of the list after a rebuild.
        page.widget->reloadList();
        QCOMPARE(shownIds(page.tree), (QList<qint64>{11, 13}));
        page.widget->load();
        QCOMPARE(shownIds(page.tree), (QList<qint64>{11, 11, 13, 13}));
        QCOMPARE(page.widget->removedItems(), (QList<qint64>{12, 10}));

        // A duplicate record of an unsnoozed message stays hidden too.
        QVERIFY(PanelFixture::writeConfig(fourRecords() +
                                          record(9, 12, "Cid", "Charlie", "2031-01-01T00:00:00Z")));
        page.widget->reloadList();
        QCOMPARE(shownIds(page.tree), (QList<qint64>{11, 13}));
    }

    // The file changes between the question and the answer. The expected removals are the messages
    // that were asked about and still exist at the time of the answer: if 12 has woken, 10 and 13
    // remain; if all three have, nothing is removed.
    void rebuiltWhileAsking_data()
    {
        QTest::addColumn<QByteArray>("fileDuringQuestion");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QList<qint64>>("removed");
        QTest::addColumn<QList<qint64>>("left");

        // Asked about 10, 12 and 13 each time.
        QTest::newRow("unchanged file, confirmed")
            << fourRecords() << "primaryactionbutton" << QList<qint64>{10, 12, 13} << QList<qint64>{11};
        QTest::newRow("one of them woke meanwhile")
            << QByteArray(record(0, 10, "Ann", "Alpha", "2030-01-04T10:00:00Z") +
                          record(1, 11, "Bob", "Bravo", "2030-01-03T10:00:00Z") +
                          record(3, 13, "Dee", "Delta", "2030-01-01T10:00:00Z"))
            << "primaryactionbutton" << QList<qint64>{10, 13} << QList<qint64>{11};
        QTest::newRow("all of them woke meanwhile")
            << QByteArray(record(1, 11, "Bob", "Bravo", "2030-01-03T10:00:00Z")) << "primaryactionbutton"
            << QList<qint64>() << QList<qint64>{11};
        // Message 14 arrived during the question, so the user has not agreed to remove it. It must
        // be left in the list even though the answer was yes.
        QTest::newRow("new message meanwhile")
            << fourRecords() + record(4, 14, "Eve", "Echo", "2030-01-09T10:00:00Z") << "primaryactionbutton"
            << QList<qint64>{10, 12, 13} << QList<qint64>{11, 14};
        QTest::newRow("cancelled after a rebuild")
            << fourRecords() << "secondaryactionbutton" << QList<qint64>() << QList<qint64>{10, 11, 12, 13};
    }

    void rebuiltWhileAsking()
    {
        QFETCH(QByteArray, fileDuringQuestion);
        QFETCH(QString, answer);
        QFETCH(QList<qint64>, removed);
        QFETCH(QList<qint64>, left);

        Page page;
        open(page, fourRecords());
        selectIds(page.tree, {10, 12, 13});
        ModalDialogAnswerer answerer;
        answerer.act([&](QWidget *dialog) {
            // The agent announces a change while the user reads the question.
            QVERIFY(PanelFixture::writeConfig(fileDuringQuestion));
            // Replaces the rows while the question is open. Pointers to the rows selected before
            // it are worthless afterwards, so the widget has to find them again by message.
            page.widget->reloadList();
            dialog->findChild<QPushButton *>(answer)->click();
        });
        QTest::mouseClick(page.removeButton, Qt::LeftButton);
        QCOMPARE(answerer.answered(), 1);

        QList<qint64> removedSorted = page.widget->removedItems();
        // The order after a rebuild is not part of what is tested here, unlike in
        // unsnoozeQuestion(), so it is evened out by sorting.
        std::sort(removedSorted.begin(), removedSorted.end());
        QCOMPARE(removedSorted, removed);
        QCOMPARE(shownIds(page.tree), left);
        // A later rebuild keeps what was unsnoozed out, and brings nothing else back.
        page.widget->reloadList();
        QCOMPARE(shownIds(page.tree), left);
    }

    void rebuiltTwiceWithDuplicates()
    {
        // Two rows of one message; the user picked one of them. After a rebuild one row goes, as
        // it would have without the rebuild, and the other stays until the next rebuild hides it.
        Page page;
        // Five rows, with id 11 in the groups 1 and 4. One of the two is selected, whichever
        // stands higher.
        open(page, fourRecords() + record(4, 11, "Bob", "Bravo again", "2030-01-08T10:00:00Z"));
        QTreeWidgetItem *row = rowOf(page.tree, 11);
        page.tree->clearSelection();
        row->setSelected(true);
        ModalDialogAnswerer answerer;
        answerer.act([&](QWidget *dialog) {
            // Two rebuilds in a row, so that the chosen message has to be carried over more than
            // once before the answer comes.
            page.widget->reloadList();
            page.widget->reloadList();
            dialog->findChild<QPushButton *>(QStringLiteral("primaryactionbutton"))->click();
        });
        QTest::mouseClick(page.removeButton, Qt::LeftButton);
        QCOMPARE(page.widget->removedItems(), QList<qint64>{11});
        // One of the five rows is gone and id 11 is still shown once. The next rebuild filters by
        // id and hides the other row as well.
        QCOMPARE(shownIds(page.tree), (QList<qint64>{10, 11, 12, 13}));
        page.widget->reloadList();
        QCOMPARE(shownIds(page.tree), (QList<qint64>{10, 12, 13}));
    }

    void destroyedWhileAsking()
    {
        // On the heap, so that the page can be deleted from within the dialog's own event loop.
        // The question is a child of the widget and is destroyed together with it.
        auto *page = new Page;
        open(*page, fourRecords());
        selectIds(page->tree, {10});
        // Turns null when the widget is deleted, which makes the check at the end possible without
        // touching freed memory.
        QPointer<SnoozeWidget> widget = page->widget;
        ModalDialogAnswerer answerer;
        answerer.act([&](QWidget *) {
            // The host closes the dialog under the question.
            delete page;
            page = nullptr;
        });
        // Called by name, not through the button, which the host's close destroys as well.
        QVERIFY(QMetaObject::invokeMethod(widget.data(), "slotUnsnooze"));
        // Getting here means that slotUnsnooze() came back although its widget had been destroyed
        // during the question: after the dialog returns, it must not use its members before
        // knowing that the widget is still alive.
        QCOMPARE(answerer.answered(), 1);
        QVERIFY(!widget);
    }

    void showMessage()
    {
        ThreadedMissivo missivo;
        QVERIFY(missivo.start());
        Page page;
        open(page, fourRecords());
        selectIds(page.tree, {12});
        PopupWatcher watcher(QStringLiteral("Show Message"));
        rightClick(page.tree);
        QCOMPARE(watcher.shown(), 1);
        // The job asks the client before it returns.
        QCOMPARE(missivo.shownMails(), QList<qint64>{12});
        QCOMPARE(shownIds(page.tree), (QList<qint64>{10, 11, 12, 13}));
    }
};

// Written by hand instead of using QTEST_MAIN, which leaves no room for setting the time zone
// before the application object is built. rowTexts() checks that the zone is in force, and the
// expected times in several tests are computed from it. The result of qExec() becomes the exit
// code, so failed tests make the program fail.
int main(int argc, char **argv)
{
    // Before anything reads the time zone.
    qputenv("TZ", "Pacific/Auckland");
    QApplication app(argc, argv);
    TestSnoozeWidget test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_snoozewidget.moc"
