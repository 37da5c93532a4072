#include "missivowindow.h"

#include "collectionfetchjob.h"
#include "entitydisplayattribute.h"
#include "itemfetchjob.h"
#include "messagelistmodel.h"
#include "missivoi18n.h"
#include "missivotime.h"
#include "monitor.h"
#include "servermanager.h"
#include "snoozeagentaddress.h"
#include "snoozedatetimedialog.h"
#include "snoozedcollection.h"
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
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>

using MissivoI18n::i18nc;

namespace {
constexpr int CollectionIdRole = Qt::UserRole + 1;
// The agent answers as soon as it has taken the request; a healthy one is far quicker than this.
constexpr int agentCallTimeoutMs = 15000;

QString collectionName(const Dovra::Collection &collection)
{
    if (SnoozedCollection::isSnoozedCollection(collection)) {
        return i18nc("@item the folder of snoozed messages", "Snoozed");
    }
    const auto *display = collection.attribute<Dovra::EntityDisplayAttribute>();
    return display && !display->displayName().isEmpty() ? display->displayName() : collection.name();
}

QString quoted(const QString &subject)
{
    return i18nc("@info a message's subject in quotes", "“%1”").arg(subject);
}

// Whole seconds travel on the bus; rounding up keeps the moment after now, as missivo snooze does.
qint64 wholeSecondsAfter(const QDateTime &moment)
{
    const qint64 msecs = moment.toMSecsSinceEpoch();
    return msecs / 1000 + (msecs % 1000 > 0 ? 1 : 0);
}
} // namespace

MissivoWindow::MissivoWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_collectionView(new QTreeView(this))
    , m_collections(new QStandardItemModel(this))
    , m_messageView(new QTreeView(this))
    , m_messages(new MessageListModel(this))
    , m_preview(new QPlainTextEdit(this))
    , m_snoozeButton(new QToolButton(this))
    , m_snoozeMenu(new QMenu(this))
{
    setObjectName(QStringLiteral("missivowindow"));
    setWindowTitle(i18nc("@title:window", "Missivo"));

    m_collectionView->setObjectName(QStringLiteral("collectionview"));
    m_collectionView->setModel(m_collections);
    m_collectionView->setHeaderHidden(true);
    m_collectionView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_collectionView->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_messageView->setObjectName(QStringLiteral("messageview"));
    m_messageView->setModel(m_messages);
    m_messageView->setRootIsDecorated(false);
    m_messageView->setUniformRowHeights(true);
    m_messageView->setAlternatingRowColors(true);
    m_messageView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_messageView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_messageView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_messageView->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_messageView->installEventFilter(this);
    m_messageView->header()->setStretchLastSection(false);
    m_messageView->header()->setSectionResizeMode(MessageListModel::SenderColumn, QHeaderView::Interactive);
    m_messageView->header()->setSectionResizeMode(MessageListModel::SubjectColumn, QHeaderView::Stretch);
    m_messageView->header()->setSectionResizeMode(MessageListModel::DateColumn,
                                                  QHeaderView::ResizeToContents);
    m_messageView->header()->resizeSection(MessageListModel::SenderColumn, 200);

    m_preview->setObjectName(QStringLiteral("messagepreview"));
    m_preview->setReadOnly(true);
    m_preview->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    auto *right = new QSplitter(Qt::Vertical, this);
    right->addWidget(m_messageView);
    right->addWidget(m_preview);
    right->setStretchFactor(0, 1);
    right->setStretchFactor(1, 1);
    auto *main = new QSplitter(Qt::Horizontal, this);
    main->addWidget(m_collectionView);
    main->addWidget(right);
    main->setStretchFactor(0, 0);
    main->setStretchFactor(1, 1);
    main->setSizes({180, 620});
    setCentralWidget(main);

    buildActions();

    auto *toolBar = addToolBar(i18nc("@title:menu", "Main Toolbar"));
    toolBar->setObjectName(QStringLiteral("maintoolbar"));
    toolBar->setMovable(false);
    toolBar->addWidget(m_snoozeButton);
    statusBar()->setObjectName(QStringLiteral("statusbar"));

    connect(m_collectionView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MissivoWindow::collectionChosen);
    connect(m_messageView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MissivoWindow::messageChosen);
    connect(m_messages, &MessageListModel::loaded, this, &MissivoWindow::listLoaded);
    connect(m_messages, &MessageListModel::loadFailed, this, [this](const QString &reason) {
        showStatus(i18nc("@info:status", "Cannot read the messages from the mail store: %1").arg(reason));
        settlePending(true);
    });
    connect(m_messages, &MessageListModel::messageUpdated, this, [this](Dovra::Item::Id id) {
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
        reloadCollections();
        m_messages->reload();
    });
    connect(storeWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this]() {
        showStatus(i18nc("@info:status", "The mail store has stopped; the lists show what it last said."));
    });

    resize(900, 600);
    updateActions();
    updatePreview();
    reloadCollections();
}

MissivoWindow::~MissivoWindow() = default;

void MissivoWindow::setClock(Clock clock)
{
    m_clock = std::move(clock);
    updatePresetTimes();
}

void MissivoWindow::buildActions()
{
    const auto preset = [this](const char *objectName, const QString &text, const char *parserName) {
        auto *action = new QAction(text, this);
        action->setObjectName(QLatin1String(objectName));
        action->setData(text); // the plain text; the menu's text gets the time beside it
        const QString name = QLatin1String(parserName);
        connect(action, &QAction::triggered, this, [this, name]() {
            const QDateTime wakeUp = presetTime(name);
            if (!wakeUp.isValid()) {
                showStatus(i18nc("@info:status", "Cannot work out the time to snooze until."));
                return;
            }
            snoozeSelected(wakeUp);
        });
        m_presets.append({action, name});
        return action;
    };
    preset("snoozelatertoday", i18nc("@action:inmenu snooze until", "Later today"), "later");
    preset("snoozetomorrow", i18nc("@action:inmenu snooze until", "Tomorrow"), "tomorrow");
    preset("snoozeweekend", i18nc("@action:inmenu snooze until", "This weekend"), "weekend");
    preset("snoozenextweek", i18nc("@action:inmenu snooze until", "Next week"), "next-week");

    m_pickAction = new QAction(i18nc("@action:inmenu", "Pick a date and time…"), this);
    m_pickAction->setObjectName(QStringLiteral("snoozepick"));
    connect(m_pickAction, &QAction::triggered, this, &MissivoWindow::pickDateTime);

    m_unsnoozeAction = new QAction(i18nc("@action:inmenu", "Unsnooze"), this);
    m_unsnoozeAction->setObjectName(QStringLiteral("unsnooze"));
    m_unsnoozeAction->setToolTip(
        i18nc("@info:tooltip", "Bring the message back now, without a notification"));
    connect(m_unsnoozeAction, &QAction::triggered, this,
            [this]() { restoreSelected(QStringLiteral("cancelSnooze")); });

    m_wakeUpAction = new QAction(i18nc("@action:inmenu", "Wake up now"), this);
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
    QList<QAction *> actions;
    for (const Preset &p : std::as_const(m_presets)) {
        actions.append(p.action);
    }
    actions << separator << m_pickAction << restoreSeparator << m_unsnoozeAction << m_wakeUpAction;
    // The same actions, so that the menu and the list's context menu can never disagree.
    m_snoozeMenu->addActions(actions);
    m_messageView->addActions(actions);
    connect(m_snoozeMenu, &QMenu::aboutToShow, this, &MissivoWindow::updatePresetTimes);

    m_snoozeButton->setObjectName(QStringLiteral("snoozebutton"));
    m_snoozeButton->setText(i18nc("@action:button", "Snooze"));
    m_snoozeButton->setToolTip(i18nc("@info:tooltip", "Put the message aside until a later time"));
    m_snoozeButton->setIcon(QIcon::fromTheme(QStringLiteral("chronometer")));
    m_snoozeButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_snoozeButton->setPopupMode(QToolButton::InstantPopup);
    m_snoozeButton->setMenu(m_snoozeMenu);
}

bool MissivoWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_messageView && event->type() == QEvent::ContextMenu) {
        updatePresetTimes();
    }
    return QMainWindow::eventFilter(watched, event);
}

QDateTime MissivoWindow::presetTime(const QString &parserName) const
{
    return WakeUpTimeParser::parse(parserName, m_clock()).wakeUp;
}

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
        const QString plain = found->nextWeekend ? i18nc("@action:inmenu snooze until", "Next weekend")
                                                 : p.action->data().toString();
        // A time of today needs no day; others name the weekday, and the date once it is far off.
        QString when;
        const QLocale locale;
        const QString time = MissivoTime::shortTime(locale, wakeUp.time());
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
        p.action->setToolTip(
            i18nc("@info:tooltip", "Snooze until %1").arg(locale.toString(wakeUp, QLocale::LongFormat)));
    }
}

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

void MissivoWindow::collectionsFetched(VJob *job)
{
    m_collectionsLoading = false;
    if (job->error()) {
        showStatus(
            i18nc("@info:status", "Cannot list the folders of the mail store: %1").arg(job->errorString()));
        settlePending(true);
        return;
    }
    const Dovra::Collection::Id keep = m_pendingCollection >= 0 ? m_pendingCollection : currentCollection();
    const Dovra::Collection::List collections = static_cast<Dovra::CollectionFetchJob *>(job)->collections();
    {
        // Rebuilding the tree must not count as the user choosing a folder.
        const QSignalBlocker blocker(m_collectionView->selectionModel());
        m_collections->clear();
        m_collectionItems.clear();
        QHash<Dovra::Collection::Id, Dovra::Collection::Id> parents;
        for (const Dovra::Collection &c : collections) {
            auto *item = new QStandardItem(collectionName(c));
            item->setData(c.id(), CollectionIdRole);
            item->setEditable(false);
            if (c.isVirtual()) {
                item->setIcon(QIcon::fromTheme(QStringLiteral("chronometer")));
            }
            m_collectionItems.insert(c.id(), item);
            parents.insert(c.id(), c.parentCollection().id());
        }
        // The store lists parents before their children, but nothing depends on it.
        for (const Dovra::Collection &c : collections) {
            QStandardItem *item = m_collectionItems.value(c.id());
            QStandardItem *parent = m_collectionItems.value(parents.value(c.id()), nullptr);
            (parent && parent != item ? parent : m_collections->invisibleRootItem())->appendRow(item);
        }
    }
    m_collectionView->expandAll();
    QStandardItem *current = m_collectionItems.value(keep, nullptr);
    if (!current && !m_collectionItems.isEmpty() && keep < 0) {
        // Nothing chosen yet: the first folder, as a mail client opens on its inbox.
        current = m_collections->invisibleRootItem()->child(0);
    }
    if (current) {
        const QModelIndex index = current->index();
        if (index.data(CollectionIdRole).toLongLong() == m_messages->collection()) {
            const QSignalBlocker blocker(m_collectionView->selectionModel());
            m_collectionView->setCurrentIndex(index);
        } else {
            m_collectionView->setCurrentIndex(index);
        }
    } else if (keep >= 0 && m_pendingCollection < 0) {
        // The folder shown was removed.
        m_messages->setCollection(-1);
        messageChosen();
    }
    Q_EMIT collectionsLoaded();
    settlePending(false);
}

Dovra::Collection::Id MissivoWindow::currentCollection() const
{
    const QModelIndex index = m_collectionView->currentIndex();
    return index.isValid() ? index.data(CollectionIdRole).toLongLong() : -1;
}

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
    if (id != m_messages->collection()) {
        m_messages->setCollection(id);
        messageChosen();
    }
}

Dovra::Item::Id MissivoWindow::selectedItem() const
{
    const QModelIndex index = m_messageView->currentIndex();
    return index.isValid() ? index.data(MessageListModel::ItemIdRole).toLongLong() : -1;
}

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

void MissivoWindow::messageChosen()
{
    m_selected = selectedItem();
    updatePreview();
    updateActions();
}

void MissivoWindow::listLoaded()
{
    // A listing replaces every row: the message shown before is chosen again when still there.
    if (m_selected >= 0) {
        const QSignalBlocker blocker(m_messageView->selectionModel());
        selectItem(m_selected);
    }
    messageChosen();
    settlePending(true);
}

void MissivoWindow::showMessage(Dovra::Item::Id itemId)
{
    if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
    auto *job = new Dovra::ItemFetchJob(Dovra::Item(itemId), this);
    connect(job, &VJob::result, this, [this, itemId](VJob *done) {
        const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(done)->items();
        if (done->error() || items.isEmpty()) {
            showStatus(done->error()
                           ? i18nc("@info:status", "Cannot show message %1: %2")
                                 .arg(QString::number(itemId), done->errorString())
                           : i18nc("@info:status", "Message %1 is not in the mail store.").arg(itemId));
            Q_EMIT messageShown(itemId, false);
            return;
        }
        m_pendingItem = itemId;
        m_pendingCollection = items.first().parentCollection().id();
        if (m_messages->collection() == m_pendingCollection && !m_messages->isLoading()) {
            selectCollection(m_pendingCollection);
            settlePending(true);
        } else if (!selectCollection(m_pendingCollection)) {
            // A folder the tree does not know yet: it comes with the next listing.
            reloadCollections();
        }
    });
}

void MissivoWindow::settlePending(bool listingDone)
{
    if (m_pendingItem < 0) {
        return;
    }
    if (m_pendingCollection >= 0 && m_collectionItems.contains(m_pendingCollection) &&
        currentCollection() != m_pendingCollection) {
        selectCollection(m_pendingCollection);
        return; // its listing follows
    }
    const Dovra::Item::Id id = m_pendingItem;
    if (selectItem(id)) {
        m_pendingItem = -1;
        m_pendingCollection = -1;
        m_messageView->setFocus();
        Q_EMIT messageShown(id, true);
        return;
    }
    const bool treeWithout = !m_collectionsLoading && !m_collectionItems.contains(m_pendingCollection);
    if ((listingDone && currentCollection() == m_pendingCollection && !m_messages->isLoading()) ||
        treeWithout) {
        m_pendingItem = -1;
        m_pendingCollection = -1;
        showStatus(i18nc("@info:status", "Message %1 is not in the mail store.").arg(id));
        Q_EMIT messageShown(id, false);
    }
}

void MissivoWindow::updateActions()
{
    const int row = m_messages->rowOf(m_selected);
    const bool chosen = row >= 0;
    const bool snoozed = chosen && m_messages->message(row).snoozed;
    for (const Preset &p : std::as_const(m_presets)) {
        p.action->setEnabled(chosen);
    }
    m_pickAction->setEnabled(chosen);
    m_snoozeButton->setEnabled(chosen);
    for (QAction *action : {m_unsnoozeAction, m_wakeUpAction}) {
        action->setVisible(snoozed);
        action->setEnabled(snoozed);
    }
    updatePresetTimes();
}

void MissivoWindow::updatePreview()
{
    const int row = m_messages->rowOf(m_selected);
    if (row < 0) {
        m_preview->clear();
        return;
    }
    const MessageListModel::Message &message = m_messages->message(row);
    const QLocale locale;
    QStringList lines;
    lines << i18nc("@label message header", "From: %1").arg(message.sender);
    lines << i18nc("@label message header", "Subject: %1").arg(message.subject);
    if (message.date.isValid()) {
        lines << i18nc("@label message header", "Date: %1")
                     .arg(locale.toString(message.date.toLocalTime(), QLocale::LongFormat));
    }
    if (message.snoozed) {
        lines << (message.wakeUp.isValid()
                      ? i18nc("@label", "Snoozed until: %1")
                            .arg(locale.toString(message.wakeUp.toLocalTime(), QLocale::LongFormat))
                      : i18nc("@label", "Snoozed"));
    }
    lines << QString() << message.body;
    // Plain text: whatever the sender wrote is shown, never interpreted.
    m_preview->setPlainText(lines.join(QLatin1Char('\n')));
}

void MissivoWindow::showStatus(const QString &text)
{
    // No timeout: a refusal stays until the next thing worth saying.
    statusBar()->showMessage(text);
}

void MissivoWindow::snoozeSelected(const QDateTime &wakeUp)
{
    const int row = m_messages->rowOf(m_selected);
    if (row < 0) {
        return;
    }
    const MessageListModel::Message &message = m_messages->message(row);
    const qint64 seconds = wholeSecondsAfter(wakeUp);
    const QString when =
        QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds).toLocalTime(), QLocale::LongFormat);
    callAgent(QStringLiteral("snoozeItem"),
              {QVariant::fromValue<qlonglong>(message.item.id()), QVariant::fromValue<qlonglong>(seconds),
               message.item.subject(), message.item.from()},
              i18nc("@info:status", "Snoozed %1 until %2.").arg(quoted(message.subject), when),
              [subject = message.subject](const QString &reason) {
                  return i18nc("@info:status", "Cannot snooze %1: %2").arg(quoted(subject), reason);
              });
}

void MissivoWindow::pickDateTime()
{
    const int row = m_messages->rowOf(m_selected);
    if (row < 0) {
        return;
    }
    const Dovra::Item::Id id = m_selected;
    const MessageListModel::Message message = m_messages->message(row);
    QDateTime initial = presetTime(QStringLiteral("tomorrow"));
    if (message.snoozed && message.wakeUp > m_clock()) {
        initial = message.wakeUp.toLocalTime();
    }
    auto *dialog = new SnoozeDateTimeDialog(initial, m_clock, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog, id]() {
        // The choice belongs to the message the dialog was opened for, even if another is chosen now.
        if (!selectItem(id)) {
            showStatus(i18nc("@info:status", "The message is no longer in this folder; it was not snoozed."));
            return;
        }
        m_selected = id;
        snoozeSelected(dialog->dateTime());
    });
    dialog->open();
}

void MissivoWindow::restoreSelected(const QString &method)
{
    const int row = m_messages->rowOf(m_selected);
    if (row < 0) {
        return;
    }
    const MessageListModel::Message &message = m_messages->message(row);
    const bool wake = method == QLatin1String("wakeUpNow");
    callAgent(method, {QVariant::fromValue<qlonglong>(message.item.id())},
              wake ? i18nc("@info:status", "Woke up %1.").arg(quoted(message.subject))
                   : i18nc("@info:status", "Unsnoozed %1.").arg(quoted(message.subject)),
              [wake, subject = message.subject](const QString &reason) {
                  return wake ? i18nc("@info:status", "Cannot wake up %1: %2").arg(quoted(subject), reason)
                              : i18nc("@info:status", "Cannot unsnooze %1: %2").arg(quoted(subject), reason);
              });
}

QString MissivoWindow::reasonFor(const QDBusError &error)
{
    // Without starting a service, the bus says that the name has no owner; Qt has no type for it.
    if (error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        return i18nc("@info:status reason", "the snooze agent is not running");
    }
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return error.type() == QDBusError::ServiceUnknown
                   ? i18nc("@info:status reason", "the snooze agent is not running")
                   : i18nc("@info:status reason", "the snooze agent did not answer");
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::InvalidSignature:
        return i18nc("@info:status reason",
                     "the program on the bus under the snooze agent's name does not understand the request");
    case QDBusError::AccessDenied:
        return i18nc("@info:status reason",
                     "the session bus does not let this program talk to the snooze agent");
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
        return i18nc("@info:status reason", "the session bus is not reachable");
    default:
        return error.message().isEmpty()
                   ? i18nc("@info:status reason", "the snooze agent refused")
                   : i18nc("@info:status reason", "the snooze agent answered: %1").arg(error.message());
    }
}

void MissivoWindow::callAgent(const QString &method, const QVariantList &arguments, const QString &doneText,
                              const FailureText &failedText)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        const QString text = failedText(i18nc("@info:status reason", "the session bus is not reachable"));
        showStatus(text);
        Q_EMIT agentCallFinished(method, false, text);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(SnoozeAgentAddress::serviceName(), SnoozeAgentAddress::objectPath(),
                                       SnoozeAgentAddress::interfaceName(), method);
    call.setArguments(arguments);
    // The store starts its agents; the bus has nothing to start under that name.
    call.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, agentCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method, doneText, failedText](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                const QDBusPendingReply<> reply = *done;
                const bool ok = !reply.isError();
                const QString text = ok ? doneText : failedText(reasonFor(reply.error()));
                showStatus(text);
                Q_EMIT agentCallFinished(method, ok, text);
            });
}
