#include "snoozewidget.h"

#include "showmessagejob.h"
#include "snoozeagentutil.h"
#include "snoozeinfo.h"
#include "snoozeitem.h"
#include "vconfiggroup.h"
#include "vguiitem.h"
#include "vi18n.h"
#include "vmessagebox.h"
#include "vstandardguiitem.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QIcon>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace {
enum Column { FromColumn = 0, SubjectColumn = 1, WakeUpColumn = 2 };

const QRegularExpression &snoozeGroupExpression()
{
    static const QRegularExpression expression(SnoozeAgentUtil::snoozeGroupPattern());
    return expression;
}

Dovra::Item::Id itemIdOf(const QTreeWidgetItem *row)
{
    const auto *item = static_cast<const SnoozeItem *>(row);
    return item->info() ? item->info()->itemId() : -1;
}
} // namespace

SnoozeWidget::SnoozeWidget(QWidget *parent)
    : QWidget(parent)
    , m_treeWidget(new QTreeWidget(this))
    , m_removeButton(new QPushButton(vi18ndc("lullkeeper", "@action:button", "Remove").toString(), this))
    , m_wakeUpButton(new QPushButton(vi18ndc("lullkeeper", "@action:button", "Wake Up Now").toString(), this))
{
    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);

    m_treeWidget->setObjectName(QStringLiteral("treewidget"));
    m_treeWidget->setRootIsDecorated(false);
    m_treeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    m_treeWidget->setSortingEnabled(true);
    m_treeWidget->setHeaderLabels(
        {vi18ndc("lullkeeper", "@title:column send mail from", "From").toString(),
         vi18ndc("lullkeeper", "@title:column mail subject", "Subject").toString(),
         vi18ndc("lullkeeper", "@title:column when the message comes back", "Wake Up").toString()});
    mainLayout->addWidget(m_treeWidget);

    auto *buttonLayout = new QHBoxLayout;
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    m_wakeUpButton->setObjectName(QStringLiteral("wakeupnowbutton"));
    buttonLayout->addWidget(m_wakeUpButton);
    m_removeButton->setObjectName(QStringLiteral("removebutton"));
    buttonLayout->addWidget(m_removeButton);
    buttonLayout->addStretch(1);
    mainLayout->addLayout(buttonLayout);

    connect(m_removeButton, &QPushButton::clicked, this, &SnoozeWidget::slotUnsnooze);
    connect(m_wakeUpButton, &QPushButton::clicked, this, &SnoozeWidget::slotWakeUpNow);
    connect(m_treeWidget, &QTreeWidget::customContextMenuRequested, this,
            &SnoozeWidget::slotCustomContextMenuRequested);
    connect(m_treeWidget, &QTreeWidget::itemSelectionChanged, this, &SnoozeWidget::updateButtons);

    updateButtons();
}

SnoozeWidget::~SnoozeWidget() = default;

void SnoozeWidget::load()
{
    const VSharedConfig::Ptr config = SnoozeAgentUtil::config();
    const QStringList groups = config->groupList().filter(snoozeGroupExpression());
    for (const QString &name : groups) {
        const VConfigGroup group = config->group(name);
        auto info = std::make_unique<SnoozeInfo>(group);
        if (!info->isValid() || m_removedItems.contains(info->itemId())) {
            continue;
        }
        auto *item = new SnoozeItem(m_treeWidget);
        item->setText(FromColumn, info->from());
        item->setToolTip(FromColumn, info->from());
        item->setText(SubjectColumn, info->subject());
        item->setToolTip(SubjectColumn, info->subject());
        item->setText(WakeUpColumn,
                      QLocale().toString(info->wakeUpDateTime().toLocalTime(), QLocale::ShortFormat));
        item->setInfo(info.release());
    }
    updateButtons();
}

void SnoozeWidget::reloadList()
{
    ++m_generation;
    m_treeWidget->clear();
    SnoozeAgentUtil::reparseConfiguration();
    load();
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
