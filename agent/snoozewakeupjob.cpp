#include "snoozewakeupjob.h"

#include "common/wokenattribute.h"

#include "common/showmessagejob.h"
#include "common/snoozeagent_debug.h"
#include "common/snoozeagentsettings.h"
#include "common/snoozeagentutil.h"
#include "dovra/collection.h"
#include "dovra/itemfetchjob.h"
#include "dovra/itemmodifyjob.h"
#include "dovra/messageflags.h"
#include "dovra/unlinkjob.h"
#include "framework/vi18n.h"
#include "framework/vnotification.h"
#include "framework/vnotificationaction.h"
#include "letterkit/snoozeattribute.h"

#include <QTextBoundaryFinder>

namespace {
// A notification shows a few lines: a subject or a sender of any length (mail has been seen with
// a subject of a megabyte) would only be cut by the server, after crossing the bus whole.
constexpr int maxNotificationFieldLength = 300;

// Cuts at the end of a character as the user sees it, so that neither half of a surrogate pair nor
// a letter without its accents is shown; the record itself keeps the whole text.
QString cutForNotification(const QString &text)
{
    if (text.size() <= maxNotificationFieldLength) {
        return text;
    }
    const int wanted = maxNotificationFieldLength - 1; // room for the ellipsis
    // The boundary depends only on the text around it; there is no need to scan all of it.
    const QString head = text.left(wanted + 32);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
    finder.setPosition(wanted);
    int cut = finder.isAtBoundary() ? wanted : int(finder.toPreviousBoundary());
    if (cut <= 0) {
        // One endless cluster (a letter under hundreds of marks): cut inside it, but not inside
        // a surrogate pair.
        cut = head.at(wanted).isLowSurrogate() ? wanted - 1 : wanted;
    }
    return text.left(cut) + QChar(0x2026);
}

void showMessage(qint64 itemId)
{
    // Disposes of itself.
    auto *showJob = new ShowMessageJob(itemId);
    showJob->start();
}
} // namespace

SnoozeWakeUpJob::SnoozeWakeUpJob(const SnoozeInfo &info, QObject *parent)
    : StoreJob(info, parent)
{
    // The mark of an earlier wake-up is read back as what it is.
    WokenAttribute::registerType();
}

SnoozeWakeUpJob::~SnoozeWakeUpJob() = default;

void SnoozeWakeUpJob::setUnsnooze(bool unsnooze)
{
    m_unsnooze = unsnooze;
}

void SnoozeWakeUpJob::start()
{
    if (!info().isValid()) {
        qCWarning(snoozeAgentLog) << "Impossible to start SnoozeWakeUpJob";
        reportFailure(ErrorKind::Invalid, QStringLiteral("Impossible to start SnoozeWakeUpJob"));
        return;
    }
    if (!m_unsnooze) {
        // The notification comes at the end of a chain of storage calls; when many wake-ups run
        // at once, an answer asked for only then would queue behind all of their replies.
        VNotification::prepareServer();
    }
    auto *fetchJob = storeJob<Dovra::ItemFetchJob>(Dovra::Item(info().itemId()));
    fetchJob->fetchScope().fetchAttribute(Letterkit::SnoozeAttribute().type(), true);
    fetchJob->fetchScope().fetchAttribute(WokenAttribute::attributeType(), true);
    connect(fetchJob, &VJob::finished, this, &SnoozeWakeUpJob::handleItemFetched);
    fetchJob->start();
}

void SnoozeWakeUpJob::handleItemFetched(VJob *job)
{
    if (job->error()) {
        reportStoreFailure(job);
        return;
    }
    const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(job)->items();
    if (items.isEmpty()) {
        reportFailure(ErrorKind::Gone, QStringLiteral("Item %1 not found").arg(info().itemId()));
        return;
    }
    m_item = items.first();
    const auto *woken = m_item.attribute<WokenAttribute>();
    if (woken && woken->names(m_tombstone, m_tombstoneSnoozedAt, info().wakeUpDateTime()) &&
        !m_item.hasAttribute(Letterkit::SnoozeAttribute().type())) {
        // Another instance of the agent woke it from this very record already (one that was
        // frozen while this one started, say): its record only had not left the file.
        qCInfo(snoozeAgentLog) << "Item" << m_item.id() << "was woken from this record already";
        if (reportDone()) {
            deleteLater();
        }
        return;
    }
    const qint64 collectionId = SnoozeAgentUtil::snoozeCollectionId();
    if (collectionId < 0) {
        restoreItem();
        return;
    }
    auto *unlinkJob = storeJob<Dovra::UnlinkJob>(Dovra::Collection(collectionId), Dovra::Item::List{m_item});
    connect(unlinkJob, &VJob::result, this, &SnoozeWakeUpJob::handleItemUnlinked);
}

void SnoozeWakeUpJob::handleItemUnlinked(VJob *job)
{
    // A message left in the folder is better than one that never wakes up.
    if (job->error()) {
        qCWarning(snoozeAgentLog) << "Impossible to unlink item" << m_item.id() << job->errorString();
        m_unlinkFailed = job->error() != Dovra::Job::NoSuchItemError;
    }
    restoreItem();
}

void SnoozeWakeUpJob::restoreItem()
{
    m_item.removeAttribute(Letterkit::SnoozeAttribute().type());
    if (m_tombstone >= 0) {
        m_item.addAttribute(new WokenAttribute(m_tombstone, m_tombstoneSnoozedAt));
    } else if (m_markTombstone) {
        m_item.addAttribute(new WokenAttribute(WokenAttribute::ofMark(info().wakeUpDateTime())));
    }
    if (!m_unsnooze && SnoozeAgentSettings::self()->markAsUnreadOnWakeUp()) {
        m_item.clearFlag(Dovra::MessageFlags::Seen);
    }
    auto *modifyJob = storeJob<Dovra::ItemModifyJob>(m_item);
    modifyJob->setIgnorePayload(true);
    connect(modifyJob, &VJob::result, this, &SnoozeWakeUpJob::handleItemModified);
}

void SnoozeWakeUpJob::handleItemModified(VJob *job)
{
    if (job->error()) {
        reportStoreFailure(job);
        return;
    }
    if (!reportDone()) {
        return;
    }
    if (m_unsnooze) {
        deleteLater();
        return;
    }
    showNotification();
}

void SnoozeWakeUpJob::showNotification()
{
    // No parent: the notification goes away by itself once closed. Its connections to this job
    // vanish with the job.
    auto *notification = new VNotification(QStringLiteral("snoozemessagewokeup"), 0, nullptr);
    notification->setComponentName(QStringLiteral("lullkeeper"));
    notification->setIconName(QStringLiteral("missivo"));
    notification->setTitle(vi18nd("lullkeeper", "Snoozed message is back").toString());
    if (!info().from().isEmpty()) {
        notification->setText(vi18ndc("lullkeeper", "%1: subject, %2: sender", "%1\nFrom: %2")
                                  .subs(cutForNotification(info().subject()))
                                  .subs(cutForNotification(info().from()))
                                  .toString());
    } else {
        notification->setText(cutForNotification(info().subject()));
    }
    VNotificationAction *showAction = notification->addAction(vi18nd("lullkeeper", "Show mail…").toString());
    const qint64 itemId = info().itemId();
    const QMetaObject::Connection shows =
        connect(showAction, &VNotificationAction::activated, this, [this, itemId]() {
            showMessage(itemId);
            deleteLater();
        });
    connect(notification, &VNotification::closed, this, [this, notification, showAction, shows, itemId]() {
        if (notification->isWaitingForServer()) {
            // No server to show it yet: it comes when one starts, long after this job. Its action
            // is kept by the job's owner from now on, and goes with it.
            disconnect(shows);
            QObject *keeper = parent() ? parent() : static_cast<QObject *>(notification);
            connect(showAction, &VNotificationAction::activated, keeper, [itemId]() { showMessage(itemId); });
        }
        deleteLater();
    });
    // A wake-up while the desktop is starting, or its notification daemon restarting, is still
    // announced; nothing waits for that.
    notification->setWaitsForServer(true);
    notification->sendEvent();
}

void SnoozeWakeUpJob::emitDone()
{
    Q_EMIT wakeUpDone();
}

void SnoozeWakeUpJob::emitFailed(const QString &error)
{
    Q_EMIT wakeUpFailed(error);
}
