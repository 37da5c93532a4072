/*
 * Runs the main window of a mail reader in which a message can be put aside until a chosen time.
 * Choosing a folder makes the list model load it, and choosing a row stores the message's id in
 * m_selected, from which preview, actions and reading aloud are derived. Snooze, unsnooze and
 * wake-up requests go through callAgent, which reports the answer later: success in the status
 * bar, failure in the message bar with a retry. Showing a message by id takes several asynchronous
 * steps, remembered in m_pendingItem and m_pendingCollection and finished by settlePending.
 */
#include "missivowindow.h"

#include "dovra/collectionfetchjob.h"
#include "dovra/entitydisplayattribute.h"
#include "dovra/itemfetchjob.h"
#include "dovra/monitor.h"
#include "dovra/servermanager.h"
#include "letterkit/snoozeagentaddress.h"
#include "letterkit/snoozeagentproxy.h"
#include "letterkit/snoozeattribute.h"
#include "letterkit/snoozedcollection.h"
#include "letterkit/snoozescheduleproxy.h"
#include "letterkit/wakeuptime.h"
#include "messagebar.h"
#include "messagelistmodel.h"
#include "missivoi18n.h"
#include "missivoicons.h"
#include "missivotime.h"
#include "quotestyle.h"
#include "readersettings.h"
#include "snoozeagenterror.h"
#include "snoozedatetimedialog.h"
#include "snoozepresets.h"
#include "wakeuptimeparser.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextToSpeech>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

using MissivoI18n::i18nc;

namespace {
// Both values are stored on each folder's item, so a model index alone tells which folder it
// stands for and whether it is virtual.
constexpr int CollectionIdRole = Qt::UserRole + 1;
constexpr int CollectionVirtualRole = Qt::UserRole + 2;
// The agent answers as soon as it has taken the request; a healthy one is far quicker than this.
constexpr int agentCallTimeoutMs = 15000;

// The snoozed folder gets a translated name whatever the store calls it. Other folders use their
// display name when it is set and not empty, else the collection's own name.
QString collectionName(const Dovra::Collection &collection)
{
    if (SnoozedCollection::isSnoozedCollection(collection)) {
        return i18nc("@item the folder of snoozed messages", "Snoozed");
    }
    const auto *display = collection.attribute<Dovra::EntityDisplayAttribute>();
    return display && !display->displayName().isEmpty() ? display->displayName() : collection.name();
}

// Status and error texts take the subject through here. layoutStatus shortens the bare subject
// first and quotes it afterwards, so the closing quote mark survives the shortening.
QString quoted(const QString &subject)
{
    return i18nc("@info a message's subject in quotes", "“%1”").arg(subject);
}

// How deep a line is quoted: "> > text" and ">> text" are both two levels.
int quoteDepth(const QString &line)
{
    int depth = 0;
    for (const QChar c : line) {
        if (c == QLatin1Char('>')) {
            ++depth;
        } else if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) {
            // Blanks are skipped without ending the count, so " > text" is one level. The first
            // other character ends it, so "a > b" is 0 and keeps the normal colour.
            break;
        }
    }
    return depth;
}

// Failed folder and message listings and a stopped store are reported under this one topic, and
// the next listing that succeeds clears it.
constexpr const char *storeTopic = "store";
} // namespace

// The order matters. buildActions must run before applySettings and updateActions, which use the
// actions it creates, and reloadCollections comes last, when the connections its result sets off
// are in place.
MissivoWindow::MissivoWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_agent(new SnoozeAgentProxy(SnoozeAgentAddress::serviceName(), SnoozeAgentAddress::objectPath(),
                                   QDBusConnection::sessionBus(), this))
    , m_schedule(new SnoozeScheduleProxy(SnoozeAgentAddress::serviceName(), SnoozeAgentAddress::objectPath(),
                                         QDBusConnection::sessionBus(), this))
    , m_collectionView(new QTreeView(this))
    , m_collections(new QStandardItemModel(this))
    , m_messageView(new QTreeView(this))
    , m_messages(new MessageListModel(this))
    , m_preview(new QTextEdit(this))
    , m_messageBar(new MessageBar(this))
    , m_settings(new ReaderSettings(this))
    , m_statusLabel(new QLabel(this))
    , m_undoButton(new QToolButton(this))
    , m_statusExpiry(new QTimer(this))
    , m_snoozeButton(new QToolButton(this))
    , m_snoozeMenu(new QMenu(this))
{
    setObjectName(QStringLiteral("missivowindow"));
    setWindowTitle(i18nc("@title:window", "Missivo"));
    // callAgent passes the same constant to SnoozeAgentError::reason, so the timeout set on the
    // two proxies and the one used for the error text have to change together.
    m_agent->setTimeout(agentCallTimeoutMs);
    m_schedule->setTimeout(agentCallTimeoutMs);

    m_collectionView->setObjectName(QStringLiteral("collectionview"));
    m_collectionView->setModel(m_collections);
    m_collectionView->setHeaderHidden(true);
    m_collectionView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_collectionView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_collectionView->setAccessibleName(i18nc("@info accessible name", "Folders"));

    m_messageView->setObjectName(QStringLiteral("messageview"));
    m_messageView->setModel(m_messages);
    m_messageView->setRootIsDecorated(false);
    m_messageView->setUniformRowHeights(true);
    m_messageView->setAlternatingRowColors(true);
    m_messageView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_messageView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_messageView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_messageView->setContextMenuPolicy(Qt::ActionsContextMenu);
    // With ActionsContextMenu the view builds its menu from its own actions and offers no signal
    // before it opens. The filter is where the preset times are refreshed for it.
    m_messageView->installEventFilter(this);
    // The free width goes to the subject column, so the last column must not stretch as well.
    m_messageView->header()->setStretchLastSection(false);
    m_messageView->header()->setSectionResizeMode(MessageListModel::SenderColumn, QHeaderView::Interactive);
    m_messageView->header()->setSectionResizeMode(MessageListModel::SubjectColumn, QHeaderView::Stretch);
    m_messageView->header()->setSectionResizeMode(MessageListModel::DateColumn,
                                                  QHeaderView::ResizeToContents);
    m_messageView->header()->setSectionResizeMode(MessageListModel::BackAtColumn,
                                                  QHeaderView::ResizeToContents);
    m_messageView->header()->resizeSection(MessageListModel::SenderColumn, 200);
    // Hidden at the start; collectionChosen shows the column when a virtual folder is chosen and
    // hides it again for the others.
    m_messageView->setColumnHidden(MessageListModel::BackAtColumn, true);
    m_messageView->setAccessibleName(i18nc("@info accessible name", "Messages"));

    m_preview->setObjectName(QStringLiteral("messagepreview"));
    m_preview->setReadOnly(true);
    // The caret lets keyboard and screen reader users walk through the text.
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_preview->setAcceptRichText(false);
    m_preview->setLineWrapMode(QTextEdit::WidgetWidth);
    m_preview->setAccessibleName(i18nc("@info accessible name", "Message"));

    auto *right = new QSplitter(Qt::Vertical, this);
    right->addWidget(m_messageView);
    right->addWidget(m_preview);
    right->setStretchFactor(0, 1);
    right->setStretchFactor(1, 1);
    auto *main = new QSplitter(Qt::Horizontal, this);
    main->addWidget(m_collectionView);
    main->addWidget(right);
    // When the window grows, the extra width goes to the list and preview; the folder tree keeps
    // its width.
    main->setStretchFactor(0, 0);
    main->setStretchFactor(1, 1);
    main->setSizes({180, 620});
    auto *central = new QWidget(this);
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(2);
    centralLayout->addWidget(m_messageBar);
    centralLayout->addWidget(main, 1);
    setCentralWidget(central);

    buildActions();

    auto *toolBar = addToolBar(i18nc("@title:menu", "Main Toolbar"));
    toolBar->setObjectName(QStringLiteral("maintoolbar"));
    toolBar->setMovable(false);
    toolBar->addWidget(m_snoozeButton);
    statusBar()->setObjectName(QStringLiteral("statusbar"));
    m_statusLabel->setObjectName(QStringLiteral("statuslabel"));
    // The status text contains a subject taken from a mail, so markup in it has to appear as typed
    // characters.
    m_statusLabel->setTextFormat(Qt::PlainText);
    // A long subject must not widen the window. The label takes the width it is given and
    // layoutStatus shortens the subject to fit.
    m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_undoButton->setObjectName(QStringLiteral("undobutton"));
    m_undoButton->setText(i18nc("@action:button", "&Undo"));
    m_undoButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_undoButton->setAutoRaise(true);
    m_undoButton->hide();
    statusBar()->addWidget(m_statusLabel, 1);
    statusBar()->addPermanentWidget(m_undoButton);
    // One countdown covers both the text and the Undo offer: when it runs out, clearSuccess
    // removes them together. Each new success starts it again.
    m_statusExpiry->setSingleShot(true);
    m_statusExpiry->setInterval(8000);
    connect(m_statusExpiry, &QTimer::timeout, this, &MissivoWindow::clearSuccess);
    connect(m_undoButton, &QToolButton::clicked, this, [this]() {
        // The function is copied first because clearSuccess empties m_undo. It is cleared before
        // it runs, so the same Undo cannot be started twice from the button.
        const std::function<void()> undo = m_undo;
        clearSuccess();
        if (undo) {
            undo();
        }
    });

    // Visual order, top to bottom and left to right: the toolbar, the message bar when it shows
    // (it spans the window), the folders, the list, the message, then Undo in the status bar.
    m_snoozeButton->setFocusPolicy(Qt::TabFocus);
    // The two buttons belong to the message bar and are found by object name; these strings must
    // match the names given there, or findChild returns null.
    QWidget *retry = m_messageBar->findChild<QWidget *>(QStringLiteral("retrybutton"));
    QWidget *close = m_messageBar->findChild<QWidget *>(QStringLiteral("closemessagebutton"));
    setTabOrder(m_snoozeButton, retry);
    setTabOrder(retry, close);
    setTabOrder(close, m_collectionView);
    setTabOrder(m_collectionView, m_messageView);
    setTabOrder(m_messageView, m_preview);
    setTabOrder(m_preview, m_undoButton);

    // The selection models exist only since setModel was called above. Setting another model later
    // would create a new selection model without these connections.
    connect(m_collectionView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MissivoWindow::collectionChosen);
    connect(m_messageView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MissivoWindow::messageChosen);
    connect(m_messages, &MessageListModel::loaded, this, &MissivoWindow::listLoaded);
    connect(m_messages, &MessageListModel::loadFailed, this, [this](const QString &reason) {
        showError(i18nc("@info:status", "Cannot read the messages from the mail store: %1").arg(reason),
                  QLatin1String(storeTopic), [this]() { m_messages->reload(); });
        // A failed listing ends too, so a message that was asked for must get its answer here
        // instead of waiting for a loaded signal.
        settlePending(true);
    });
    connect(m_messages, &MessageListModel::loaded, this,
            [this]() { m_messageBar->clearTopic(QLatin1String(storeTopic)); });
    connect(m_messages, &MessageListModel::messageUpdated, this, [this](Dovra::Item::Id id) {
        // Changes to other messages do not touch what is shown. For the chosen one, the snoozed
        // state may have changed, which affects both the preview's header and the visible actions.
        if (id == m_selected) {
            updatePreview();
            updateActions();
        }
    });
    connect(m_messages, &QAbstractItemModel::rowsInserted, this, [this]() {
        // A message asked for may arrive by a notice after the listing.
        if (m_pendingItem >= 0 && !m_messages->isLoading()) {
            settlePending(false);
        }
        // An id is remembered but no row is current: the message is picked again if its row is now
        // there. If it is not, selectItem changes nothing.
        if (m_selected >= 0 && !m_messageView->currentIndex().isValid()) {
            selectItem(m_selected);
        }
    });
    connect(m_messages, &QAbstractItemModel::rowsRemoved, this, [this]() {
        if (m_selected >= 0 && m_messages->rowOf(m_selected) < 0) {
            // The selection moves to a neighbour by itself; the message it showed is gone.
            messageChosen();
        }
    });
    connect(m_messages->monitor(), &Dovra::Monitor::collectionsChanged, this,
            &MissivoWindow::reloadCollections);

    // The store may start after the window, or come back after a restart: list everything again.
    auto *storeWatcher =
        new QDBusServiceWatcher(Dovra::ServerManager::serviceName(), QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(storeWatcher, &QDBusServiceWatcher::serviceRegistered, this, [this]() {
        m_messageBar->clearTopic(QLatin1String(storeTopic));
        reloadCollections();
        m_messages->reload();
    });
    connect(storeWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this]() {
        // Retrying asks the bus, which starts the store again.
        showError(i18nc("@info:status", "The mail store has stopped; the lists show what it last said."),
                  QLatin1String(storeTopic), [this]() {
                      reloadCollections();
                      m_messages->reload();
                  });
    });
    connect(m_settings, &ReaderSettings::changed, this, &MissivoWindow::applySettings);

    resize(900, 600);
    applySettings();
    updateActions();
    updatePreview();
    reloadCollections();
}

MissivoWindow::~MissivoWindow() = default;

// The clock decides which presets are offered, the time in the status text and whether an earlier
// wake-up time is still ahead. It is called at once by updatePresetTimes, so it must be callable.
void MissivoWindow::setClock(Clock clock)
{
    m_clock = std::move(clock);
    updatePresetTimes();
}

// Creates the actions and the menus that hold them. It appends to m_presets and adds actions to
// the widgets, so it is to run once, after the initializer list has made the snooze button and
// menu.
void MissivoWindow::buildActions()
{
    // The parser name is used twice: presetTime hands it to WakeUpTimeParser for the time, and
    // updatePresetTimes hands it to SnoozePresets::kindOfWord to find the matching offer. A new
    // preset needs a word both of them know.
    const auto preset = [this](const char *objectName, const QString &text, const char *parserName) {
        auto *action = new QAction(text, this);
        action->setObjectName(QLatin1String(objectName));
        action->setData(text); // the plain text; the menu's text gets the time beside it
        const QString name = QLatin1String(parserName);
        connect(action, &QAction::triggered, this, [this, name]() {
            // The time is worked out when the action is triggered, not when the menu was opened,
            // so a menu left open does not snooze until a moment counted from an old "now".
            const QDateTime wakeUp = presetTime(name);
            if (!wakeUp.isValid()) {
                showError(i18nc("@info:status", "Cannot work out the time to snooze until."));
                return;
            }
            snoozeSelected(wakeUp);
        });
        m_presets.append({action, name});
        return action;
    };
    preset("snoozelatertoday", i18nc("@action:inmenu snooze until", "&Later today"), "later");
    preset("snoozetomorrow", i18nc("@action:inmenu snooze until", "&Tomorrow"), "tomorrow");
    preset("snoozeweekend", i18nc("@action:inmenu snooze until", "This wee&kend"), "weekend");
    preset("snoozenextweek", i18nc("@action:inmenu snooze until", "&Next week"), "next-week");

    m_pickAction = new QAction(i18nc("@action:inmenu", "&Pick a date and time…"), this);
    m_pickAction->setObjectName(QStringLiteral("snoozepick"));
    connect(m_pickAction, &QAction::triggered, this, &MissivoWindow::pickDateTime);

    // What a reply does to the snooze chosen next; the one excludes the other.
    m_ifNoReplyAction = new QAction(i18nc("@action:inmenu", "&Remind me if no reply"), this);
    m_ifNoReplyAction->setObjectName(QStringLiteral("snoozeifnoreply"));
    m_ifNoReplyAction->setCheckable(true);
    m_ifNoReplyAction->setToolTip(i18nc("@info:tooltip",
                                        "For a message you sent: the time chosen next brings it back only if "
                                        "no reply has arrived by then; a reply ends the reminder quietly"));
    m_keepOnReplyAction = new QAction(i18nc("@action:inmenu", "Keep &snoozed if a reply comes"), this);
    m_keepOnReplyAction->setObjectName(QStringLiteral("snoozekeeponreply"));
    m_keepOnReplyAction->setCheckable(true);
    m_keepOnReplyAction->setToolTip(i18nc(
        "@info:tooltip", "The time chosen next holds: a reply does not bring the message back before it"));
    for (QAction *mode : {m_ifNoReplyAction, m_keepOnReplyAction}) {
        connect(mode, &QAction::toggled, this, [this, mode](bool on) {
            if (!on) {
                return;
            }
            // The mode belongs to the message chosen at this moment; updateActions drops it once
            // m_selected differs from this id.
            m_modesFor = m_selected;
            QAction *other = mode == m_ifNoReplyAction ? m_keepOnReplyAction : m_ifNoReplyAction;
            // This makes the other action emit toggled(false), which returns at the check above,
            // so the two handlers do not keep calling each other.
            other->setChecked(false);
        });
    }

    m_unsnoozeAction = new QAction(i18nc("@action:inmenu", "&Unsnooze"), this);
    m_unsnoozeAction->setObjectName(QStringLiteral("unsnooze"));
    m_unsnoozeAction->setToolTip(
        i18nc("@info:tooltip", "Bring the message back now, without a notification"));
    // restoreSelected serves this action and the next; the method name decides which of the two
    // agent calls is made.
    connect(m_unsnoozeAction, &QAction::triggered, this,
            [this]() { restoreSelected(QStringLiteral("cancelSnooze")); });

    m_wakeUpAction = new QAction(i18nc("@action:inmenu", "&Wake up now"), this);
    m_wakeUpAction->setObjectName(QStringLiteral("wakeupnow"));
    m_wakeUpAction->setToolTip(i18nc("@info:tooltip", "Bring the message back now, with its notification"));
    connect(m_wakeUpAction, &QAction::triggered, this,
            [this]() { restoreSelected(QStringLiteral("wakeUpNow")); });

    m_snoozeMenu->setObjectName(QStringLiteral("snoozemenu"));
    m_snoozeMenu->setToolTipsVisible(true);
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    auto *restoreSeparator = new QAction(this);
    restoreSeparator->setSeparator(true);
    auto *modeSeparator = new QAction(this);
    modeSeparator->setSeparator(true);
    QList<QAction *> actions;
    for (const Preset &p : std::as_const(m_presets)) {
        actions.append(p.action);
    }
    actions << separator << m_pickAction << modeSeparator << m_ifNoReplyAction << m_keepOnReplyAction
            << restoreSeparator << m_unsnoozeAction << m_wakeUpAction;
    // The same actions, so that the menu and the list's context menu can never disagree.
    m_snoozeMenu->addActions(actions);
    m_messageView->addActions(actions);
    // The texts contain times that grow stale while the window stays open. The entry in the
    // Message menu uses this same menu object, so it is covered as well.
    connect(m_snoozeMenu, &QMenu::aboutToShow, this, &MissivoWindow::updatePresetTimes);

    m_snoozeButton->setObjectName(QStringLiteral("snoozebutton"));
    m_snoozeButton->setText(i18nc("@action:button", "&Snooze"));
    m_snoozeButton->setIcon(MissivoIcons::snoozed());
    m_snoozeButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_snoozeButton->setPopupMode(QToolButton::InstantPopup);
    m_snoozeButton->setMenu(m_snoozeMenu);

    // The menu from the keyboard, wherever the focus is in the window.
    m_snoozeShortcut = new QAction(i18nc("@action", "Snooze Message"), this);
    m_snoozeShortcut->setObjectName(QStringLiteral("snoozeshortcut"));
    m_snoozeShortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    m_snoozeShortcut->setShortcutContext(Qt::WindowShortcut);
    addAction(m_snoozeShortcut);
    connect(m_snoozeShortcut, &QAction::triggered, this, [this]() {
        // The shortcut works in the whole window, also with no message chosen. The button is
        // enabled only with a chosen message, so its state serves as the check.
        if (m_snoozeButton->isEnabled()) {
            m_snoozeButton->showMenu();
        }
    });
    m_snoozeButton->setToolTip(
        i18nc("@info:tooltip %1 is a keyboard shortcut", "Put the message aside until a later time (%1)")
            .arg(m_snoozeShortcut->shortcut().toString(QKeySequence::NativeText)));

    m_showSnoozedAction = new QAction(i18nc("@action:inmenu", "Show &Snoozed Messages"), this);
    m_showSnoozedAction->setObjectName(QStringLiteral("showsnoozed"));
    m_showSnoozedAction->setCheckable(true);
    m_showSnoozedAction->setToolTip(
        i18nc("@info:tooltip", "List snoozed messages in their folders too, marked with a clock"));
    connect(m_showSnoozedAction, &QAction::toggled, this, [this](bool show) {
        // This stores the option and reports a failure to store it. The list follows in
        // applySettings, where the model is given the current value.
        if (!m_settings->setShowSnoozed(show)) {
            showError(i18nc("@info:status", "Cannot keep the view option in missivorc; it holds until the "
                                            "window closes."));
        }
    });

    m_readAloudAction = new QAction(i18nc("@action:inmenu", "&Read Aloud"), this);
    m_readAloudAction->setObjectName(QStringLiteral("readaloud"));
    m_readAloudAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    // Passing true marks this as asked for, so it reads even when the setting is off or the
    // message has been read already.
    connect(m_readAloudAction, &QAction::triggered, this, [this]() { readAloud(true); });

    QMenu *messageMenu = menuBar()->addMenu(i18nc("@title:menu", "&Message"));
    messageMenu->setObjectName(QStringLiteral("messagemenu"));
    QAction *snoozeEntry = messageMenu->addMenu(m_snoozeMenu);
    // The menu was created without a title, so its entry in the menu bar gets its text here.
    snoozeEntry->setText(i18nc("@title:menu", "S&nooze"));
    messageMenu->addAction(m_readAloudAction);
    QMenu *viewMenu = menuBar()->addMenu(i18nc("@title:menu", "&View"));
    viewMenu->setObjectName(QStringLiteral("viewmenu"));
    viewMenu->setToolTipsVisible(true);
    viewMenu->addAction(m_showSnoozedAction);
}

// Refreshes the preset times as the context menu event reaches the list. The base class result is
// returned, so the event goes on and the menu still opens.
bool MissivoWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_messageView && event->type() == QEvent::ContextMenu) {
        updatePresetTimes();
    }
    return QMainWindow::eventFilter(watched, event);
}

// The result can be invalid when the word gives no time; the preset handler checks for that before
// it snoozes.
QDateTime MissivoWindow::presetTime(const QString &parserName) const
{
    return WakeUpTimeParser::parse(parserName, m_clock()).wakeUp;
}

// Brings the preset actions in line with what SnoozePresets offers at this moment: it hides those
// with no offer and writes the time into the text of the rest. The clock is read once, so that all
// entries are counted from the same moment.
void MissivoWindow::updatePresetTimes()
{
    const QDateTime now = m_clock();
    const QList<SnoozePresets::Preset> offered = SnoozePresets::offered(now);
    for (const Preset &p : std::as_const(m_presets)) {
        const auto found =
            std::find_if(offered.cbegin(), offered.cend(), [&p](const SnoozePresets::Preset &o) {
                return SnoozePresets::kindOfWord(p.parserName) == o.kind;
            });
        // Late in the day there is no "later today", and one moment is offered once.
        p.action->setVisible(found != offered.cend());
        if (found == offered.cend()) {
            continue;
        }
        const QDateTime wakeUp = found->wakeUp;
        // The plain text comes from the action's data, not from its text, which already holds the
        // tab and time of the previous pass and would grow with every update. A weekend offer that
        // means the one after gets its own wording.
        const QString plain = found->nextWeekend ? i18nc("@action:inmenu snooze until", "Next wee&kend")
                                                 : p.action->data().toString();
        // A time of today needs no day; others name the weekday, and the date once it is far off.
        QString when;
        const QLocale locale;
        const QString time = MissivoTime::shortTime(locale, wakeUp.time());
        // Three forms. Seen from a Monday, the same Monday shows just the time, the Sunday six
        // days on shows weekday and time, and the next Monday is 7 days off and takes the list
        // form, since its weekday name would be the same as today's.
        if (wakeUp.date() == now.date()) {
            when = time;
        } else if (now.daysTo(wakeUp) < 7) {
            when = i18nc("@item:inmenu weekday and time", "%1 %2")
                       .arg(locale.dayName(wakeUp.date().dayOfWeek(), QLocale::ShortFormat), time);
        } else {
            when = MissivoTime::listText(locale, wakeUp, now);
        }
        // After a tab the menu shows the time right-aligned, where shortcuts go.
        p.action->setText(plain + QLatin1Char('\t') + when);
        // The tooltip gives the complete date, which the short forms in the menu leave out.
        p.action->setToolTip(
            i18nc("@info:tooltip", "Snooze until %1").arg(locale.toString(wakeUp, QLocale::LongFormat)));
    }
}

// Starts listing the whole folder tree; the result arrives in collectionsFetched. While one
// listing runs, further calls do nothing.
void MissivoWindow::reloadCollections()
{
    if (m_collectionsLoading) {
        return;
    }
    m_collectionsLoading = true;
    auto *job =
        new Dovra::CollectionFetchJob(Dovra::Collection::root(), Dovra::CollectionFetchJob::Recursive, this);
    connect(job, &VJob::result, this, &MissivoWindow::collectionsFetched);
}

// Rebuilds the folder tree from the listing, then restores the current folder without reloading
// its messages if it is the one already shown. On an error the old tree stays as it was.
void MissivoWindow::collectionsFetched(VJob *job)
{
    // Cleared before anything else, so that a retry can start a new listing and settlePending sees
    // that no folder listing is running.
    m_collectionsLoading = false;
    if (job->error()) {
        showError(
            i18nc("@info:status", "Cannot list the folders of the mail store: %1").arg(job->errorString()),
            QLatin1String(storeTopic), [this]() { reloadCollections(); });
        // A message may be waiting for this listing. If its folder is not in the tree that
        // remains, settlePending gives the request up here.
        settlePending(true);
        return;
    }
    m_messageBar->clearTopic(QLatin1String(storeTopic));
    // Read before the tree is cleared, which would lose the current index. The folder of a message
    // asked for goes first; with neither, the value is -1.
    const Dovra::Collection::Id keep = m_pendingCollection >= 0 ? m_pendingCollection : currentCollection();
    const Dovra::Collection::List collections = static_cast<Dovra::CollectionFetchJob *>(job)->collections();
    {
        // Rebuilding the tree must not count as the user choosing a folder.
        const QSignalBlocker blocker(m_collectionView->selectionModel());
        // Clearing the model deletes its items, so the hash of raw pointers to them must be
        // emptied along with it.
        m_collections->clear();
        m_collectionItems.clear();
        QHash<Dovra::Collection::Id, Dovra::Collection::Id> parents;
        for (const Dovra::Collection &c : collections) {
            auto *item = new QStandardItem(collectionName(c));
            item->setData(c.id(), CollectionIdRole);
            item->setData(c.isVirtual(), CollectionVirtualRole);
            item->setEditable(false);
            if (c.isVirtual()) {
                item->setIcon(MissivoIcons::snoozed());
            }
            m_collectionItems.insert(c.id(), item);
            // The parent ids are kept for the second loop. Items are first made for all folders
            // and then attached, so a child listed before its parent still finds it.
            parents.insert(c.id(), c.parentCollection().id());
        }
        // The store lists parents before their children, but nothing depends on it.
        for (const Dovra::Collection &c : collections) {
            // A folder whose parent is not in the listing, or that names itself as parent, is
            // placed at the top level.
            QStandardItem *item = m_collectionItems.value(c.id());
            QStandardItem *parent = m_collectionItems.value(parents.value(c.id()), nullptr);
            (parent && parent != item ? parent : m_collections->invisibleRootItem())->appendRow(item);
        }
    }
    // The new items start collapsed, whatever was open before.
    m_collectionView->expandAll();
    QStandardItem *current = m_collectionItems.value(keep, nullptr);
    if (!current && !m_collectionItems.isEmpty() && keep < 0) {
        // Nothing chosen yet: the first folder, as a mail client opens on its inbox.
        current = m_collections->invisibleRootItem()->child(0);
    }
    if (current) {
        const QModelIndex index = current->index();
        // For the folder the model already lists, only the highlight is restored, with signals
        // held back. For another one the signal has to get out, because collectionChosen loads the
        // list from it.
        if (index.data(CollectionIdRole).toLongLong() == m_messages->collection()) {
            const QSignalBlocker blocker(m_collectionView->selectionModel());
            m_collectionView->setCurrentIndex(index);
        } else {
            m_collectionView->setCurrentIndex(index);
        }
    } else if (keep >= 0 && m_pendingCollection < 0) {
        // The folder shown was removed.
        m_messages->setCollection(-1);
        // Empties the preview and disables the actions along with the list. This branch is skipped
        // while a message is asked for, because keep is then the wanted folder and its absence
        // says nothing about the one shown.
        messageChosen();
    }
    Q_EMIT collectionsLoaded();
    // The new tree may contain the folder a message is waiting for. False, because this says
    // nothing about the message list having finished.
    settlePending(false);
}

// Returns -1 when no folder is current, the same value that makes the list model show none.
Dovra::Collection::Id MissivoWindow::currentCollection() const
{
    const QModelIndex index = m_collectionView->currentIndex();
    return index.isValid() ? index.data(CollectionIdRole).toLongLong() : -1;
}

// Returns false and changes nothing when the tree does not have the folder. A real change emits
// currentChanged and so loads the list; choosing the current folder again emits nothing.
bool MissivoWindow::selectCollection(Dovra::Collection::Id id)
{
    QStandardItem *item = m_collectionItems.value(id, nullptr);
    if (!item) {
        return false;
    }
    m_collectionView->setCurrentIndex(item->index());
    return true;
}

void MissivoWindow::collectionChosen()
{
    const Dovra::Collection::Id id = currentCollection();
    // The model's folder is compared, not the former index, so rebuilding the tree or choosing the
    // same folder again does not start another listing.
    if (id != m_messages->collection()) {
        const bool isVirtual = m_collectionView->currentIndex().data(CollectionVirtualRole).toBool();
        m_messages->setCollection(id, isVirtual);
        // When a message comes back shows only where messages wait for it.
        m_messageView->setColumnHidden(MessageListModel::BackAtColumn, !isVirtual);
        // The selection is read again because the list now belongs to another folder.
        messageChosen();
    }
}

// Asks the view for its current row, or gives -1 without one. m_selected is the remembered id and
// can differ from this for a while, for example while a listing replaces the rows.
Dovra::Item::Id MissivoWindow::selectedItem() const
{
    const QModelIndex index = m_messageView->currentIndex();
    return index.isValid() ? index.data(MessageListModel::ItemIdRole).toLongLong() : -1;
}

// Returns false and leaves the selection alone when the id is not in the list. Otherwise the row
// becomes current, and messageChosen runs through the signal if that is a change and signals are
// not blocked.
bool MissivoWindow::selectItem(Dovra::Item::Id id)
{
    const int row = m_messages->rowOf(id);
    if (row < 0) {
        return false;
    }
    const QModelIndex index = m_messages->index(row, MessageListModel::SubjectColumn);
    m_messageView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                QItemSelectionModel::Rows);
    m_messageView->scrollTo(index);
    return true;
}

// Takes the view's current row over into m_selected and renews everything that depends on it.
// False lets readAloud apply the setting and skip a message it has read already.
void MissivoWindow::messageChosen()
{
    m_selected = selectedItem();
    updatePreview();
    updateActions();
    readAloud(false);
}

void MissivoWindow::listLoaded()
{
    // A listing replaces every row: the message shown before is chosen again when still there.
    if (m_selected >= 0) {
        // With the signal held back, the call to messageChosen below is the only one, whether or
        // not the message was found again.
        const QSignalBlocker blocker(m_messageView->selectionModel());
        selectItem(m_selected);
    }
    messageChosen();
    // The listing is complete, so a message still missing from its folder can now be reported as
    // not found.
    settlePending(true);
}

// Brings the window to the front, looks the message up in the store and finds the folder to show
// it in. The outcome comes later through messageShown, with false if the message could not be
// reached.
void MissivoWindow::showMessage(Dovra::Item::Id itemId)
{
    // show() by itself leaves a minimized window minimized, so that state is removed first.
    if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
    auto *job = new Dovra::ItemFetchJob(Dovra::Item(itemId), this);
    // The snooze attribute is checked in the handler below, so the attributes must come with the
    // item.
    job->fetchScope().fetchAllAttributes(true);
    connect(job, &VJob::result, this, [this, itemId](VJob *done) {
        const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(done)->items();
        if (done->error() || items.isEmpty()) {
            // A fetch that failed can be tried again. An answer without the item is final, so it
            // offers no retry.
            showError(done->error()
                          ? i18nc("@info:status", "Cannot show message %1: %2")
                                .arg(QString::number(itemId), done->errorString())
                          : i18nc("@info:status", "Message %1 is not in the mail store.").arg(itemId),
                      QString(),
                      done->error() ? std::function<void()>([this, itemId]() { showMessage(itemId); })
                                    : std::function<void()>());
            Q_EMIT messageShown(itemId, false);
            return;
        }
        // There is room for one waiting message; a later request takes the place of an earlier
        // one.
        m_pendingItem = itemId;
        const Dovra::Item &item = items.first();
        m_pendingCollection = item.parentCollection().id();
        // A snoozed message is out of its folder's list: it is shown where it waits.
        if (!m_settings->showSnoozed() && item.hasAttribute(Letterkit::SnoozeAttribute().type())) {
            // The first linked folder that the tree knows is used. Without one, the message's own
            // folder stays the target.
            const Dovra::Collection::List links = item.virtualReferences();
            for (const Dovra::Collection &link : links) {
                if (m_collectionItems.contains(link.id())) {
                    m_pendingCollection = link.id();
                    break;
                }
            }
        }
        // Three cases. The folder is shown and loaded: settle at once, as no signal will follow.
        // The tree knows the folder but it is not shown or still loading: selectCollection returns
        // true and listLoaded settles later. The tree lacks it: the folders are listed again and
        // collectionsFetched settles.
        if (m_messages->collection() == m_pendingCollection && !m_messages->isLoading()) {
            selectCollection(m_pendingCollection);
            settlePending(true);
        } else if (!selectCollection(m_pendingCollection)) {
            // A folder the tree does not know yet: it comes with the next listing.
            reloadCollections();
        }
    });
}

// Moves a waiting request on each time the folders or the messages have changed. It ends in one of
// three ways: the message is selected, it is reported missing, or it goes on waiting. listingDone
// tells that a listing has just ended, so that absence counts as an answer.
void MissivoWindow::settlePending(bool listingDone)
{
    if (m_pendingItem < 0) {
        return;
    }
    if (m_pendingCollection >= 0 && m_collectionItems.contains(m_pendingCollection) &&
        currentCollection() != m_pendingCollection) {
        // The rows now in the list belong to another folder, so neither finding nor missing the
        // message there would mean anything.
        selectCollection(m_pendingCollection);
        return; // its listing follows
    }
    const Dovra::Item::Id id = m_pendingItem;
    if (selectItem(id)) {
        // The request is cleared before the focus moves and messageShown is emitted, so whatever
        // these set off finds nothing waiting. The id was copied above for that reason.
        m_pendingItem = -1;
        m_pendingCollection = -1;
        m_messageView->setFocus();
        Q_EMIT messageShown(id, true);
        return;
    }
    // The folders have been listed and the wanted one is not among them, so no message listing
    // will follow that could settle the request.
    const bool treeWithout = !m_collectionsLoading && !m_collectionItems.contains(m_pendingCollection);
    if ((listingDone && currentCollection() == m_pendingCollection && !m_messages->isLoading()) ||
        treeWithout) {
        m_pendingItem = -1;
        m_pendingCollection = -1;
        showError(i18nc("@info:status", "Message %1 is not in the mail store.").arg(id));
        Q_EMIT messageShown(id, false);
    }
}

// Derives the state of the snooze actions from the row of m_selected. An id that is no longer in
// the list counts as nothing chosen.
void MissivoWindow::updateActions()
{
    const int row = m_messages->rowOf(m_selected);
    const bool chosen = row >= 0;
    const bool snoozed = chosen && m_messages->message(row).snoozed;
    for (const Preset &p : std::as_const(m_presets)) {
        p.action->setEnabled(chosen);
    }
    m_pickAction->setEnabled(chosen);
    m_ifNoReplyAction->setEnabled(chosen);
    m_keepOnReplyAction->setEnabled(chosen);
    // Chosen for one message: another one starts without them.
    if (m_selected != m_modesFor) {
        // m_modesFor goes back to -1 here, so for a message without a mode this runs at every
        // update and changes nothing.
        clearReplyModes();
    }
    m_snoozeButton->setEnabled(chosen);
    for (QAction *action : {m_unsnoozeAction, m_wakeUpAction}) {
        // Bringing a message back makes sense only for a snoozed one, so for others these two are
        // removed from the menus, not just greyed out.
        action->setVisible(snoozed);
        action->setEnabled(snoozed);
    }
    updatePresetTimes();
}

// Writes the chosen message into the preview: header lines in bold, an empty line, then the body.
// Everything comes from the list model's row, so nothing is fetched here.
void MissivoWindow::updatePreview()
{
    const int row = m_messages->rowOf(m_selected);
    if (row < 0) {
        m_preview->clear();
        // Forgetting the spoken message means that choosing it again, after nothing was chosen,
        // reads it again.
        m_spokenItem = -1;
        return;
    }
    const MessageListModel::Message &message = m_messages->message(row);
    const QLocale locale;
    QStringList head;
    head << i18nc("@label message header", "From: %1").arg(message.sender);
    head << i18nc("@label message header", "Subject: %1").arg(message.subject);
    if (message.date.isValid()) {
        head << i18nc("@label message header", "Date: %1")
                    .arg(locale.toString(message.date.toLocalTime(), QLocale::LongFormat));
    }
    if (message.snoozed) {
        head << (message.wakeUp.isValid()
                     ? i18nc("@label", "Snoozed until: %1")
                           .arg(locale.toString(message.wakeUp.toLocalTime(), QLocale::LongFormat))
                     : i18nc("@label", "Snoozed"));
    }
    for (const Letterkit::MailMessage::Attachment &attachment : message.attachments) {
        // An attachment without a name is listed by its type, for example "unnamed image/png".
        const QString name = attachment.fileName.isEmpty()
                                 ? i18nc("@item an attachment without a file name, %1 its type", "unnamed %1")
                                       .arg(attachment.mimeType)
                                 : attachment.fileName;
        // Both values go in with a single arg call, so a file name that happens to contain "%2" is
        // left as it is.
        head << i18nc("@label message header: file name, size", "Attachment: %1 (%2)")
                    .arg(name, locale.formattedDataSize(attachment.size));
    }

    // Inserted as plain text, line by line, so that whatever the sender wrote is shown and never
    // interpreted; quoted lines get the colour of their depth.
    const QuoteStyle style = QuoteStyle::forContrast(m_settings->highContrastQuotes());
    m_preview->clear();
    QTextCursor cursor(m_preview->document());
    QTextCharFormat plain;
    plain.setForeground(style.text);
    QTextCharFormat bold = plain;
    bold.setFontWeight(QFont::Bold);
    bool first = true;
    // A cleared document still has one empty block, and the first line goes into that. Starting a
    // block for it as well would leave an empty line at the top.
    const auto addLine = [&](const QString &line, const QTextCharFormat &format) {
        if (!first) {
            cursor.insertBlock();
        }
        first = false;
        cursor.insertText(line, format);
    };
    for (const QString &line : std::as_const(head)) {
        addLine(line, bold);
    }
    addLine(QString(), plain);
    // Empty parts are kept, so "a", an empty line and "b" stay three lines.
    const QStringList body = message.body.split(QLatin1Char('\n'));
    for (const QString &line : body) {
        QTextCharFormat format = plain;
        // A line such as "> > yes" has depth 2 and gets that level's colour; an unquoted line is
        // looked up with 0.
        format.setForeground(style.forDepth(quoteDepth(line)));
        addLine(line, format);
    }
    // Starts the reader at the top, both in view and for the caret that keyboard users move from
    // there.
    m_preview->moveCursor(QTextCursor::Start);
}

// Runs at the start and after each change of the settings, and applies all of them every time, so
// each step must give the same result when nothing has changed.
void MissivoWindow::applySettings()
{
    const QuoteStyle style = QuoteStyle::forContrast(m_settings->highContrastQuotes());
    QPalette palette = m_preview->palette();
    palette.setColor(QPalette::Base, style.background);
    palette.setColor(QPalette::Text, style.text);
    m_preview->setPalette(palette);
    QFont font = this->font();
    // The size is counted from the window's own font, not the preview's, so zoom does not add up:
    // with 10 points, 150 percent gives 15 and going back to 100 gives 10 again. The lower bound
    // keeps the size positive, as setPointSizeF requires.
    font.setPointSizeF(qMax(1.0, font.pointSizeF() * m_settings->messageZoom() / 100.0));
    m_preview->setFont(font);
    m_preview->document()->setDefaultFont(font);
    {
        // Without the blocker, toggled would write the value just read back into the settings.
        const QSignalBlocker blocker(m_showSnoozedAction);
        m_showSnoozedAction->setChecked(m_settings->showSnoozed());
    }
    m_messages->setShowSnoozed(m_settings->showSnoozed());
    if (!m_settings->readAloud()) {
        // When the setting is switched on again, the notice about a missing speech engine may
        // appear once more.
        m_noEngineSaid = false;
        if (m_speech) {
            m_speech->stop();
        }
    }
    // The line colours are part of the inserted text, not of the palette, so the text has to be
    // written again to take them on.
    updatePreview();
}

// Reads the chosen message aloud. asked is true for the user's command and false when the
// selection or listing led here, in which case the setting decides.
void MissivoWindow::readAloud(bool asked)
{
    const int row = m_messages->rowOf(m_selected);
    if (row < 0) {
        return;
    }
    const MessageListModel::Message &message = m_messages->message(row);
    // messageChosen also runs after every listing of the folder. Comparing the id keeps a refresh
    // from starting the same message over.
    if (!asked && (!m_settings->readAloud() || m_spokenItem == message.item.id())) {
        return;
    }
    m_spokenItem = message.item.id();
    if (QTextToSpeech::availableEngines().isEmpty()) {
        // Said once while the setting is on, and whenever it is asked for; not at every message.
        if (!asked && m_noEngineSaid) {
            return;
        }
        m_noEngineSaid = true;
        const QString text =
            i18nc("@info", "Messages cannot be read aloud: no speech engine is installed. Install one "
                           "for Qt's text-to-speech, such as the speech-dispatcher plug-in.");
        m_messageBar->showMessage(MessageBar::Kind::Information, text, QStringLiteral("speech"));
        Q_EMIT readAloudStarted(QString());
        return;
    }
    // The engine is created at the first reading and kept, so its error connection is made just
    // once.
    if (!m_speech) {
        m_speech = new QTextToSpeech(this);
        connect(m_speech, &QTextToSpeech::errorOccurred, this,
                [this](QTextToSpeech::ErrorReason, const QString &reason) {
                    m_messageBar->showMessage(
                        MessageBar::Kind::Error,
                        i18nc("@info", "The message cannot be read aloud: %1").arg(reason),
                        QStringLiteral("speech"));
                });
    }
    // The setting counts in tenths of Qt's rate, which runs from -1.0 to 1.0 with 0 as normal
    // speed; a setting of 5 becomes 0.5.
    m_speech->setRate(m_settings->speechRate() / 10.0);
    const QString text = i18nc("@info spoken before a message: sender, subject", "From %1. %2.")
                             .arg(message.sender, message.subject) +
                         QLatin1Char('\n') + message.body.trimmed();
    // Cuts off a message still being read, so the new one does not have to wait for it.
    m_speech->stop();
    m_speech->say(text);
    Q_EMIT readAloudStarted(text);
}

// The retry function may run long after this call, so callers must capture ids and texts by value.
void MissivoWindow::showError(const QString &text, const QString &topic, std::function<void()> retry)
{
    // It stays until it is closed, retried, replaced or over; no pointer crossing a menu clears it.
    m_messageBar->showMessage(MessageBar::Kind::Error, text, topic, std::move(retry));
}

// Takes a function that builds the text, not the finished text, because layoutStatus composes it
// again with a shorter subject whenever the width changes. Without an undo function the button is
// hidden.
void MissivoWindow::showSuccess(const SuccessText &text, const QString &subject, std::function<void()> undo)
{
    m_statusText = text;
    m_statusSubject = subject;
    m_undo = std::move(undo);
    m_undoButton->setVisible(bool(m_undo));
    m_statusExpiry->start();
    // Comes after the button has been shown or hidden, since the room for the text depends on it.
    layoutStatus();
}

void MissivoWindow::layoutStatus()
{
    if (!m_statusText) {
        return;
    }
    const QString time = MissivoTime::shortTime(QLocale(), m_clock().time());
    const auto compose = [&](const QString &subject) {
        // The time and the sentence go in with one arg call, so a "%2" inside a subject is not
        // replaced.
        return i18nc("@info:status time of the event, then what happened", "%1 %2")
            .arg(time, m_statusText(quoted(subject)));
    };
    const QString full = compose(m_statusSubject);
    m_statusLabel->setToolTip(full);
    const QFontMetrics metrics(m_statusLabel->font());
    // Before its first layout the label has no width, and the room is then estimated from the
    // status bar, less the Undo button if it shows and a margin.
    const int room =
        m_statusLabel->contentsRect().width() > 0
            ? m_statusLabel->contentsRect().width()
            : statusBar()->width() - (m_undoButton->isVisible() ? m_undoButton->sizeHint().width() : 0) - 24;
    // With a full text of 500 pixels and room for 400, over is 100, and a subject of 250 is cut to
    // 150. It is never cut below the width of four ellipses, so in a very narrow window the text
    // can still be longer than the label.
    const int over = metrics.horizontalAdvance(full) - room;
    if (over <= 0 || m_statusSubject.isEmpty()) {
        m_statusLabel->setText(full);
        return;
    }
    // Only the subject gives way, so that the time and what happened stay whole.
    const int subjectWidth = qMax(metrics.horizontalAdvance(QStringLiteral("…")) * 4,
                                  metrics.horizontalAdvance(m_statusSubject) - over);
    m_statusLabel->setText(compose(metrics.elidedText(m_statusSubject, Qt::ElideRight, subjectWidth)));
}

void MissivoWindow::setStatusTimeout(int ms)
{
    // A countdown already running starts again with the new length, as QTimer does when its
    // interval is set while active.
    m_statusExpiry->setInterval(ms);
}

void MissivoWindow::clearSuccess()
{
    m_statusExpiry->stop();
    // An empty function means there is no status. Without this step the next resize would make
    // layoutStatus write the old text again.
    m_statusText = {};
    m_undo = {};
    m_statusLabel->clear();
    m_statusLabel->setToolTip(QString());
    m_undoButton->hide();
}

void MissivoWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The base class goes first, so that the text is fitted to the new width.
    layoutStatus();
}

// Returns the text as the label shows it, so the subject may be shortened.
QString MissivoWindow::statusText() const
{
    return m_statusText ? m_statusLabel->text() : QString();
}

// The names are the mode strings passed on to the agent. The actions exclude each other, so the
// list has one entry at most; an empty list means a plain snooze.
QStringList MissivoWindow::replyModes() const
{
    if (m_ifNoReplyAction->isChecked()) {
        return {QStringLiteral("ifNoReply")};
    }
    if (m_keepOnReplyAction->isChecked()) {
        return {QStringLiteral("keepOnReply")};
    }
    return {};
}

void MissivoWindow::clearReplyModes()
{
    m_ifNoReplyAction->setChecked(false);
    m_keepOnReplyAction->setChecked(false);
    // Unchecking emits toggled(false), which leaves m_modesFor alone, so it has to be reset here.
    m_modesFor = -1;
}

// Puts the chosen message aside until the given time, with the reply mode ticked in the menu, and
// prepares the Undo that belongs to it. Does nothing when no message is chosen.
void MissivoWindow::snoozeSelected(const QDateTime &wakeUp)
{
    const int row = m_messages->rowOf(m_selected);
    if (row < 0) {
        return;
    }
    // For this snooze only: the next one starts plain again.
    const QStringList modes = replyModes();
    // The modes were read just above; clearing first would turn every snooze into a plain one.
    clearReplyModes();
    const MessageListModel::Message &message = m_messages->message(row);
    const WakeUpTime time = WakeUpTime::fromDateTime(wakeUp);
    // Formatted from the converted time, the same value that is sent, so the text names the moment
    // the agent is given.
    const QString when = QLocale().toString(time.toDateTime().toLocalTime(), QLocale::LongFormat);
    // The id and the texts are copied out of the model's row: the functions below run when the
    // agent answers or the user clicks, and the row may be gone by then.
    const qint64 id = message.item.id();
    const QString subject = message.subject;
    // Undone, a message snoozed before goes back to its old time; one that was not comes back.
    const QDateTime before = message.snoozed ? message.wakeUp : QDateTime();
    const QVariantList mail{message.item.subject(), message.item.from()};
    const bool plain = modes.isEmpty();
    const bool reminder = modes.contains(QLatin1String("ifNoReply"));
    callAgent(
        plain ? QStringLiteral("snoozeItem") : QStringLiteral("snoozeItemWithModes"),
        [this, id, time, mail, modes]() {
            // A plain snooze goes as it always has, so that it works with any agent.
            if (modes.isEmpty()) {
                // The two kinds of snooze use different proxies, and the method name given to
                // callAgent above must match the branch taken here.
                return m_agent->snoozeItem(id, time.secsSinceEpoch(), mail.at(0).toString(),
                                           mail.at(1).toString());
            }
            return m_schedule->snoozeItemWithModes(id, time.secsSinceEpoch(), mail.at(0).toString(),
                                                   mail.at(1).toString(), modes);
        },
        subject,
        [when, plain, reminder](const QString &quotedSubject) {
            if (plain) {
                return i18nc("@info:status", "Snoozed %1 until %2.").arg(quotedSubject, when);
            }
            return reminder ? i18nc("@info:status", "Snoozed %1 until %2, to come back only if no reply "
                                                    "has arrived by then.")
                                  .arg(quotedSubject, when)
                            : i18nc("@info:status",
                                    "Snoozed %1 until %2; a reply does not bring it back before then.")
                                  .arg(quotedSubject, when);
        },
        [subject](const QString &reason) {
            return i18nc("@info:status", "Cannot snooze %1: %2").arg(quoted(subject), reason);
        },
        [this, id, subject, before, mail]() {
            // Checked when Undo is clicked, not when the snooze was made. If the message was due
            // at 9:00, was moved to 18:00 at 8:59:58 and Undo comes at 9:00:03, the old time has
            // passed and the snooze is cancelled instead.
            if (before.isValid() && before > m_clock()) {
                snoozeAgain(id, subject, before, mail);
                return;
            }
            // No undo function is passed on, so an Undo cannot itself be undone.
            callAgent(
                QStringLiteral("cancelSnooze"), [this, id]() { return m_agent->cancelSnooze(id); }, subject,
                [](const QString &quotedSubject) {
                    return i18nc("@info:status", "Unsnoozed %1.").arg(quotedSubject);
                },
                [subject](const QString &reason) {
                    return i18nc("@info:status", "Cannot unsnooze %1: %2").arg(quoted(subject), reason);
                });
        });
}

// An undo: the message goes back to sleep until the time it had.
void MissivoWindow::snoozeAgain(qint64 id, const QString &subject, const QDateTime &until,
                                const QVariantList &mail)
{
    // Sent as a plain snooze without reply modes. In mail the subject comes first and the sender
    // second, as both callers pack it.
    const QString was = QLocale().toString(until.toLocalTime(), QLocale::LongFormat);
    const WakeUpTime time = WakeUpTime::fromDateTime(until);
    callAgent(
        QStringLiteral("snoozeItem"),
        [this, id, time, mail]() {
            return m_agent->snoozeItem(id, time.secsSinceEpoch(), mail.at(0).toString(),
                                       mail.at(1).toString());
        },
        subject,
        [was](const QString &quotedSubject) {
            return i18nc("@info:status", "Snoozed %1 until %2 again.").arg(quotedSubject, was);
        },
        [subject](const QString &reason) {
            return i18nc("@info:status", "Cannot snooze %1: %2").arg(quoted(subject), reason);
        });
}

// Opens the date dialog for the chosen message and returns at once; the snooze follows if the
// dialog is accepted.
void MissivoWindow::pickDateTime()
{
    const int row = m_messages->rowOf(m_selected);
    if (row < 0) {
        return;
    }
    const Dovra::Item::Id id = m_selected;
    const MessageListModel::Message message = m_messages->message(row);
    QDateTime initial = presetTime(QStringLiteral("tomorrow"));
    // The dialog starts at tomorrow's preset, or at the present wake-up time if the message is
    // snoozed and that time is still ahead.
    if (message.snoozed && message.wakeUp > m_clock()) {
        initial = message.wakeUp.toLocalTime();
    }
    auto *dialog = new SnoozeDateTimeDialog(initial, m_clock, this);
    // The dialog deletes itself when closed, so the handler reads its date straight away and keeps
    // no pointer for later.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog, id]() {
        // The choice belongs to the message the dialog was opened for, even if another is chosen now.
        if (!selectItem(id)) {
            showError(i18nc("@info:status", "The message is no longer in this folder; it was not snoozed."));
            return;
        }
        // selectItem updates m_selected only through a signal, which does not come if the row was
        // current already. Setting it here makes sure snoozeSelected acts on the dialog's message.
        m_selected = id;
        snoozeSelected(dialog->dateTime());
    });
    dialog->open();
}

// Brings a snoozed message back. "wakeUpNow" wakes it with its notification; any other name is
// treated as a cancelled snooze, so the callers must pass one of the two exactly.
void MissivoWindow::restoreSelected(const QString &method)
{
    const int row = m_messages->rowOf(m_selected);
    if (row < 0) {
        return;
    }
    const MessageListModel::Message &message = m_messages->message(row);
    const bool wake = method == QLatin1String("wakeUpNow");
    const qint64 id = message.item.id();
    const QString subject = message.subject;
    const QDateTime before = message.wakeUp;
    const QVariantList mail{message.item.subject(), message.item.from()};
    // Undone, the message is put aside again until the time it had, while that is still ahead.
    std::function<void()> undo;
    // Without a wake-up time still ahead there is nothing to put the message back to, and no Undo
    // is offered.
    if (before.isValid() && before > m_clock()) {
        undo = [this, id, subject, before, mail]() { snoozeAgain(id, subject, before, mail); };
    }
    callAgent(
        method, [this, id, wake]() { return wake ? m_agent->wakeUpNow(id) : m_agent->cancelSnooze(id); },
        subject,
        [wake](const QString &quotedSubject) {
            return wake ? i18nc("@info:status", "Woke up %1.").arg(quotedSubject)
                        : i18nc("@info:status", "Unsnoozed %1.").arg(quotedSubject);
        },
        [wake, subject](const QString &reason) {
            return wake ? i18nc("@info:status", "Cannot wake up %1: %2").arg(quoted(subject), reason)
                        : i18nc("@info:status", "Cannot unsnooze %1: %2").arg(quoted(subject), reason);
        },
        undo);
}

// Makes one call to the agent and reports its end. send is a function, not a call already under
// way, so that a retry can place a fresh one. Each attempt ends with agentCallFinished, after the
// outcome has been shown.
void MissivoWindow::callAgent(const QString &method, const std::function<QDBusPendingCall()> &send,
                              const QString &subject, const SuccessText &doneText,
                              const FailureText &failedText, std::function<void()> undo)
{
    // Trying again makes the same call, Undo included.
    const auto retry = [this, method, send, subject, doneText, failedText, undo]() {
        callAgent(method, send, subject, doneText, failedText, undo);
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Without a session bus nothing is sent; a disconnected error is made up so that the user
        // sees the same kind of message, with the same retry, as for a call that failed.
        const QString text = failedText(
            SnoozeAgentError::reason(QDBusError(QDBusError::Disconnected, QString()), agentCallTimeoutMs));
        showError(text, QString(), retry);
        Q_EMIT agentCallFinished(method, false, text);
        return;
    }
    // The window owns the watcher, so one still waiting goes away with it and its handler does not
    // run after the window is gone.
    auto *watcher = new QDBusPendingCallWatcher(send(), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method, subject, doneText, failedText, undo, retry](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                // Only success or failure matters here, so the reply type has no values to unpack.
                const QDBusPendingReply<> reply = *done;
                if (reply.isError()) {
                    const QString text =
                        failedText(SnoozeAgentError::reason(reply.error(), agentCallTimeoutMs));
                    showError(text, QString(), retry);
                    Q_EMIT agentCallFinished(method, false, text);
                    return;
                }
                // Success is shown only once the agent has answered. The list is not changed here;
                // the rows follow from the model's own signals.
                showSuccess(doneText, subject, undo);
                // The signal carries the sentence with the whole subject, while the label may show
                // it shortened and with the time in front.
                Q_EMIT agentCallFinished(method, true, doneText(quoted(subject)));
            });
}
