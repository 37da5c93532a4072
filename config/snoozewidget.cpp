#include "snoozewidget.h"

#include "common/showmessagejob.h"
#include "common/snoozeagent_debug.h"
#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "framework/vconfiggroup.h"
#include "framework/vguiitem.h"
#include "framework/vi18n.h"
#include "framework/vmessagebox.h"
#include "framework/vstandardguiitem.h"
#include "snoozeitem.h"

#include <QCheckBox>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <memory>

namespace {
constexpr int FromColumn = SnoozeItem::FromColumn;
constexpr int SubjectColumn = SnoozeItem::SubjectColumn;
constexpr int WakeUpColumn = SnoozeItem::WakeUpColumn;

// Long enough to take in the lock file, the temporary file and the rename of one write by the
// agent, short enough to feel immediate.
constexpr int followDelayMs = 250;

QByteArray fileStamp(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return QByteArray();
    }
    return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + ':' +
           QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) +
           '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec));
}

// The tool tip of a column is its text. Qt shows a tip as rich text whenever it looks like markup
// (Qt::mightBeRichText); subjects and senders come from anyone's mail and must show as written,
// never as markup (which can also load images), so only such a text is escaped.
QString literalToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    // Escaped rather than converted, so that runs of blanks stay as they are and long texts wrap.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

Dovra::Item::Id itemIdOf(const QTreeWidgetItem *row)
{
    const auto *item = static_cast<const SnoozeItem *>(row);
    return item->info() ? item->info()->itemId() : -1;
}
} // namespace

SnoozeWidget::SnoozeWidget(QWidget *parent)
    : QWidget(parent)
    , m_statusLabel(new QLabel(this))
    , m_treeWidget(new QTreeWidget(this))
    , m_removeButton(new QPushButton(vi18ndc("lullkeeper", "@action:button", "&Remove").toString(), this))
    , m_wakeUpButton(
          new QPushButton(vi18ndc("lullkeeper", "@action:button", "&Wake Up Now").toString(), this))
    , m_wakeUpOnReply(new QCheckBox(
          vi18ndc("lullkeeper", "@option:check", "&Bring a message back when a reply arrives").toString(),
          this))
    , m_followTimer(new QTimer(this))
    , m_reloadTimer(new QTimer(this))
{
    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);

    m_statusLabel->setObjectName(QStringLiteral("statuslabel"));
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setWordWrap(true);
    m_statusLabel->hide();
    mainLayout->addWidget(m_statusLabel);

    m_treeWidget->setObjectName(QStringLiteral("treewidget"));
    m_treeWidget->setAccessibleName(
        vi18ndc("lullkeeper", "@info accessible name", "Snoozed messages").toString());
    m_treeWidget->setRootIsDecorated(false);
    m_treeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    m_treeWidget->setSortingEnabled(true);
    m_treeWidget->setHeaderLabels(
        {vi18ndc("lullkeeper", "@title:column send mail from", "From").toString(),
         vi18ndc("lullkeeper", "@title:column mail subject", "Subject").toString(),
         vi18ndc("lullkeeper", "@title:column when the message comes back", "Wake Up").toString()});
    // The sender and the time take what they need; the subject, the longest text, gets the rest.
    QHeaderView *header = m_treeWidget->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(FromColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(SubjectColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(WakeUpColumn, QHeaderView::ResizeToContents);
    mainLayout->addWidget(m_treeWidget);

    auto *buttonLayout = new QHBoxLayout;
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    m_wakeUpButton->setObjectName(QStringLiteral("wakeupnowbutton"));
    buttonLayout->addWidget(m_wakeUpButton);
    m_removeButton->setObjectName(QStringLiteral("removebutton"));
    buttonLayout->addWidget(m_removeButton);
    buttonLayout->addStretch(1);
    mainLayout->addLayout(buttonLayout);
    m_wakeUpOnReply->setObjectName(QStringLiteral("wakeuponreplycheckbox"));
    m_wakeUpOnReply->setChecked(true);
    mainLayout->addWidget(m_wakeUpOnReply);
    // The buttons were made in another order than they are laid out; Tab follows the layout.
    setTabOrder(m_treeWidget, m_wakeUpButton);
    setTabOrder(m_wakeUpButton, m_removeButton);
    setTabOrder(m_removeButton, m_wakeUpOnReply);

    connect(m_removeButton, &QPushButton::clicked, this, &SnoozeWidget::slotUnsnooze);
    connect(m_wakeUpButton, &QPushButton::clicked, this, &SnoozeWidget::slotWakeUpNow);
    connect(m_treeWidget, &QTreeWidget::customContextMenuRequested, this,
            &SnoozeWidget::slotCustomContextMenuRequested);
    connect(m_treeWidget, &QTreeWidget::itemSelectionChanged, this, &SnoozeWidget::updateButtons);

    m_followTimer->setObjectName(QStringLiteral("followtimer"));
    m_followTimer->setSingleShot(true);
    m_followTimer->setInterval(followDelayMs);
    connect(m_followTimer, &QTimer::timeout, this, &SnoozeWidget::slotFollowFile);
    m_reloadTimer->setObjectName(QStringLiteral("reloadtimer"));
    m_reloadTimer->setSingleShot(true);
    m_reloadTimer->setInterval(followDelayMs);
    connect(m_reloadTimer, &QTimer::timeout, this, &SnoozeWidget::slotReloadBurstOver);

    updateButtons();
}

SnoozeWidget::~SnoozeWidget() = default;

void SnoozeWidget::load()
{
    const VSharedConfig::Ptr config = SnoozeAgentUtil::config();
    if (!m_fileWatcher) {
        startFollowing();
    }
    const QList<SnoozeInfo> records = SnoozeAgentUtil::readSnoozeInfos(config);
    for (const SnoozeInfo &stored : records) {
        if (m_removedItems.contains(stored.itemId())) {
            continue;
        }
        auto info = std::make_unique<SnoozeInfo>(stored);
        auto *item = new SnoozeItem(m_treeWidget);
        // The record first: the row sorts by its time as soon as its texts are set.
        SnoozeInfo *record = info.release();
        item->setInfo(record);
        item->setText(FromColumn, record->from());
        item->setToolTip(FromColumn, literalToolTip(record->from()));
        item->setText(SubjectColumn, record->subject());
        item->setToolTip(SubjectColumn, literalToolTip(record->subject()));
        const QString wakeUp =
            QLocale().toString(record->wakeUpDateTime().toLocalTime(), QLocale::ShortFormat);
        // What a reply does to it, beside when it comes back: that is what the mode changes.
        switch (record->mode()) {
        case SnoozeInfo::Mode::Default:
            item->setText(WakeUpColumn, wakeUp);
            break;
        case SnoozeInfo::Mode::IfNoReply:
            item->setText(WakeUpColumn, vi18ndc("lullkeeper", "@item:intable %1: when the message comes back",
                                                "%1, if no reply")
                                            .subs(wakeUp)
                                            .toString());
            item->setToolTip(WakeUpColumn,
                             vi18ndc("lullkeeper", "@info:tooltip",
                                     "A reminder: it comes back only if no reply arrives before then; a "
                                     "reply ends it quietly.")
                                 .toString());
            break;
        case SnoozeInfo::Mode::KeepOnReply:
            item->setText(WakeUpColumn, vi18ndc("lullkeeper", "@item:intable %1: when the message comes back",
                                                "%1, kept on reply")
                                            .subs(wakeUp)
                                            .toString());
            item->setToolTip(WakeUpColumn, vi18ndc("lullkeeper", "@info:tooltip",
                                                   "A reply does not bring it back before then.")
                                               .toString());
            break;
        }
    }
    fitColumns();
    updateStatus();
    updateButtons();
}

void SnoozeWidget::reloadList()
{
    // Rows are found again by their message; a row whose record went stays unselected.
    QSet<Dovra::Item::Id> selectedIds;
    const QList<QTreeWidgetItem *> selected = m_treeWidget->selectedItems();
    for (const QTreeWidgetItem *row : selected) {
        selectedIds.insert(itemIdOf(row));
    }
    const QTreeWidgetItem *current = m_treeWidget->currentItem();
    const Dovra::Item::Id currentId = current ? itemIdOf(current) : -1;
    const bool hadCurrent = current != nullptr;
    const int scrolled = m_treeWidget->verticalScrollBar()->value();

    ++m_generation;
    m_treeWidget->clear();
    // Taken before reading, so that a write that comes during the read is looked at again.
    m_fileStamp = fileStamp(SnoozeAgentUtil::config()->filePath());
    SnoozeAgentUtil::reparseConfiguration();
    load();

    for (int i = 0; i < m_treeWidget->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_treeWidget->topLevelItem(i);
        const Dovra::Item::Id id = itemIdOf(row);
        if (hadCurrent && id == currentId && !m_treeWidget->currentItem()) {
            m_treeWidget->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
        }
        if (selectedIds.contains(id)) {
            row->setSelected(true);
        }
    }
    m_treeWidget->verticalScrollBar()->setValue(scrolled);
    updateButtons();
}

bool SnoozeWidget::wakeUpOnReply() const
{
    return m_wakeUpOnReply->isChecked();
}

void SnoozeWidget::setWakeUpOnReply(bool wake, bool locked)
{
    m_wakeUpOnReply->setChecked(wake);
    m_wakeUpOnReply->setEnabled(!locked);
}

void SnoozeWidget::requestReload()
{
    // Hundreds of messages may come back at once, each forgotten with a word of its own and each
    // rewriting the file; a rebuild per word would keep the page busy for as long as the list is
    // long, times the words.
    if (m_reloadTimer->isActive()) {
        m_reloadAgain = true;
        return;
    }
    reloadList();
    m_reloadTimer->start();
}

void SnoozeWidget::slotReloadBurstOver()
{
    if (!m_reloadAgain) {
        return;
    }
    m_reloadAgain = false;
    reloadList();
    m_reloadTimer->start();
}

void SnoozeWidget::startFollowing()
{
    const QString path = SnoozeAgentUtil::config()->filePath();
    m_fileStamp = fileStamp(path);
    m_fileWatcher = new QFileSystemWatcher(this);
    // The agent replaces the file at once, so the watch on the file itself ends with each write;
    // the folder's watch sees the new file arrive.
    connect(m_fileWatcher, &QFileSystemWatcher::fileChanged, this, &SnoozeWidget::slotFileEvent);
    connect(m_fileWatcher, &QFileSystemWatcher::directoryChanged, this, &SnoozeWidget::slotFileEvent);
    updateWatchedPaths();

    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = SnoozeAgentUtil::snoozeAgentServiceName();
    if (bus.isConnected()) {
        m_agentWatcher =
            new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_agentWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &SnoozeWidget::slotAgentOwnerChanged);
        const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(service);
        m_agentRunning = owned.isValid() && owned.value();
    }
}

void SnoozeWidget::updateWatchedPaths()
{
    const QString path = SnoozeAgentUtil::config()->filePath();
    QStringList wanted;
    if (QFileInfo::exists(path)) {
        wanted << path;
    }
    // The nearest folder that exists, so that the file is seen even when its folder comes later.
    QString folder = QFileInfo(path).absolutePath();
    while (!QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder) {
            break;
        }
        folder = up;
    }
    wanted << folder;

    const QStringList watched = m_fileWatcher->files() + m_fileWatcher->directories();
    for (const QString &old : watched) {
        if (!wanted.contains(old)) {
            m_fileWatcher->removePath(old);
        }
    }
    for (const QString &add : std::as_const(wanted)) {
        if (!watched.contains(add) && !m_fileWatcher->addPath(add)) {
            qCWarning(snoozeAgentLog) << "Cannot follow changes of" << add
                                      << "; the list of snoozed messages is updated only by the agent";
        }
    }
}

void SnoozeWidget::slotFileEvent()
{
    // Not restarted by later events: a file written without pause is still looked at.
    if (!m_followTimer->isActive()) {
        m_followTimer->start();
    }
}

void SnoozeWidget::slotFollowFile()
{
    updateWatchedPaths();
    if (fileStamp(SnoozeAgentUtil::config()->filePath()) != m_fileStamp) {
        requestReload();
    } else {
        updateStatus();
    }
}

void SnoozeWidget::slotAgentOwnerChanged(const QString &, const QString &, const QString &newOwner)
{
    m_agentRunning = !newOwner.isEmpty();
    updateStatus();
}

void SnoozeWidget::updateStatus()
{
    QStringList problems;
    if (!m_agentRunning) {
        problems << vi18nd("lullkeeper",
                           "The snooze agent is not running, so snoozed messages do not come back.")
                        .toString();
    }
    const QString path = SnoozeAgentUtil::config()->filePath();
    if (!QFileInfo::exists(path)) {
        problems << vi18nd("lullkeeper", "The agent's file %1 does not exist.").subs(path).toString();
    }
    m_statusLabel->setText(problems.join(QLatin1Char(' ')));
    m_statusLabel->setVisible(!problems.isEmpty());
}

void SnoozeWidget::fitColumns()
{
    // The sender gets what its longest text needs, up to a usual name and address, so that one
    // long sender does not push the subject out of sight.
    m_treeWidget->resizeColumnToContents(FromColumn);
    const int limit = m_treeWidget->fontMetrics().averageCharWidth() * 45;
    QHeaderView *header = m_treeWidget->header();
    if (header->sectionSize(FromColumn) > limit) {
        header->resizeSection(FromColumn, limit);
    }
}

QList<Dovra::Item::Id> SnoozeWidget::removedItems() const
{
    return m_removedItems;
}

void SnoozeWidget::updateButtons()
{
    const bool hasSelection = !m_treeWidget->selectedItems().isEmpty();
    m_removeButton->setEnabled(hasSelection);
    m_wakeUpButton->setEnabled(hasSelection);
}

void SnoozeWidget::slotWakeUpNow()
{
    const QList<QTreeWidgetItem *> selected = m_treeWidget->selectedItems();
    for (const QTreeWidgetItem *row : selected) {
        Q_EMIT wakeUpNow(itemIdOf(row));
    }
}

void SnoozeWidget::slotUnsnooze()
{
    const QList<QTreeWidgetItem *> selected = m_treeWidget->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    QList<Dovra::Item::Id> askedIds;
    askedIds.reserve(selected.size());
    for (const QTreeWidgetItem *row : selected) {
        askedIds << itemIdOf(row);
    }
    const quint64 askedGeneration = m_generation;

    // The question runs its own event loop: the page may rebuild the list meanwhile, or the host
    // may even destroy the widget.
    const QPointer<SnoozeWidget> self(this);
    const VMessageBox::ButtonCode answer = VMessageBox::questionTwoActions(
        this,
        vi18ndp("lullkeeper",
                "Do you want to unsnooze the selected message?\nIt will come back without notification.",
                "Do you want to unsnooze the %1 selected messages?\nThey will come back without "
                "notification.")
            .subs(int(selected.size()))
            .toString(),
        vi18ndc("lullkeeper", "@title:window", "Unsnooze Messages").toString(),
        VGuiItem(vi18ndc("lullkeeper", "@action:button", "Unsnooze").toString(),
                 QStringLiteral("edit-delete")),
        VStandardGuiItem::cancel(), QString(), VMessageBox::Notify);
    if (!self || answer != VMessageBox::PrimaryAction) {
        return;
    }

    if (askedGeneration == m_generation) {
        for (QTreeWidgetItem *row : selected) {
            m_removedItems << itemIdOf(row);
            delete row;
        }
    } else {
        // The rows asked about were deleted by the rebuild. Unsnooze those messages that are still
        // listed, one shown row for each row that was selected.
        for (const Dovra::Item::Id id : std::as_const(askedIds)) {
            for (int i = 0; i < m_treeWidget->topLevelItemCount(); ++i) {
                QTreeWidgetItem *row = m_treeWidget->topLevelItem(i);
                if (itemIdOf(row) == id) {
                    m_removedItems << id;
                    delete row;
                    break;
                }
            }
        }
    }
    updateButtons();
}

void SnoozeWidget::slotShowMessage()
{
    const QList<QTreeWidgetItem *> selected = m_treeWidget->selectedItems();
    if (selected.size() != 1) {
        return;
    }
    auto *job = new ShowMessageJob(itemIdOf(selected.first()));
    job->start();
}

void SnoozeWidget::slotCustomContextMenuRequested(const QPoint &)
{
    const int selectedCount = m_treeWidget->selectedItems().size();
    if (selectedCount == 0) {
        return;
    }
    // On the heap: the widget, and with it the menu, may be destroyed while the menu runs.
    QPointer<QMenu> menu = new QMenu(this);
    if (selectedCount == 1) {
        menu->addAction(QIcon::fromTheme(QStringLiteral("mail-message")),
                        vi18ndc("lullkeeper", "@action", "Show Message").toString(), this,
                        &SnoozeWidget::slotShowMessage);
        menu->addSeparator();
    }
    menu->addAction(vi18ndc("lullkeeper", "@action", "Wake Up Now").toString(), this,
                    &SnoozeWidget::slotWakeUpNow);
    menu->addSeparator();
    menu->addAction(QIcon::fromTheme(QStringLiteral("edit-delete")),
                    vi18ndc("lullkeeper", "@action", "Unsnooze").toString(), this,
                    &SnoozeWidget::slotUnsnooze);
    menu->exec(QCursor::pos());
    delete menu.data();
}
