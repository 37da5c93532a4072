#include "snoozewakeupjob.h"

#include "common/wokenattribute.h"

#include "common/showmessagejob.h"
#include "common/snoozeagent_debug.h"
#include "common/snoozeagentsettings.h"
#include "common/snoozeagentutil.h"
#include "dovra/collection.h"
#include "dovra/itemfetchjob.h"
#include "dovra/itemmodifyjob.h"
#include "dovra/mailheaders.h"
#include "dovra/messageflags.h"
#include "dovra/unlinkjob.h"
#include "framework/vi18n.h"
#include "framework/vnotification.h"
#include "framework/vnotificationaction.h"
#include "letterkit/snoozeattribute.h"

#include <QLocale>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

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
    if (!m_unsnooze && info().mode() == SnoozeInfo::Mode::IfNoReply) {
        // A reminder comes back only if nobody answered since it was set. Asked of the store at
        // the moment it is due, so that a reply the agent did not see arrive counts as well.
        auto *repliesJob = Dovra::ItemFetchJob::repliedItemsSince(
            Dovra::Item::List{Dovra::Item(info().itemId())}, {info().snoozedDateTime()}, this);
        repliesJob->setBatched(true);
        connect(repliesJob, &VJob::result, this, &SnoozeWakeUpJob::handleRepliesAsked);
        return;
    }
    fetchItem();
}

void SnoozeWakeUpJob::handleRepliesAsked(VJob *job)
{
    if (job->error()) {
        reportStoreFailure(job);
        return;
    }
    if (!static_cast<Dovra::ItemFetchJob *>(job)->items().isEmpty()) {
        qCInfo(snoozeAgentLog) << "Item" << info().itemId() << "was answered; its reminder ends quietly";
        m_unsnooze = true;
        m_endedByReply = true;
    }
    fetchItem();
}

void SnoozeWakeUpJob::fetchItem()
{
    auto *fetchJob = fetchItemWithMark();
    fetchJob->fetchScope().fetchAttribute(Letterkit::SnoozeAttribute().type(), true);
    // The reminder's notification names whom the message went to.
    const bool reminder = !m_unsnooze && info().mode() == SnoozeInfo::Mode::IfNoReply;
    fetchJob->fetchScope().fetchFullPayload(reminder);
    connect(fetchJob, &VJob::finished, this, &SnoozeWakeUpJob::handleItemFetched);
    fetchJob->start();
}

void SnoozeWakeUpJob::handleItemFetched(VJob *job)
{
    std::optional<Dovra::Item> item = fetchedItem(job);
    if (!item) {
        return;
    }
    m_item = std::move(*item);
    if (m_item.hasPayload()) {
        QStringList recipients;
        for (const char *field : {"To", "Cc"}) {
            const QString value = Dovra::MailHeaders::header(m_item.payloadData(), field).simplified();
            if (!value.isEmpty()) {
                recipients << value;
            }
        }
        m_recipients = recipients.join(QStringLiteral(", "));
        // Written back without its content all the same.
        m_item.clearPayload();
    }
    const auto *woken = m_item.attribute<WokenAttribute>();
    if (woken && woken->names(m_tombstone, m_tombstoneSnoozedAt, info().wakeUpDateTime()) &&
        !m_item.hasAttribute(Letterkit::SnoozeAttribute().type())) {
        // Another instance of the agent woke it from this very record already (one that was
        // frozen while this one started, say): its record only had not left the file. If that
        // instance ended before it could say so, it is said now. Only a link to "Snoozed" that
        // it could not take away is taken; nothing else is changed.
        m_alreadyWoken = true;
        m_alreadyTold = woken->told() || m_unsnooze;
        if (m_alreadyTold) {
            qCInfo(snoozeAgentLog) << "Item" << m_item.id() << "was woken from this record already";
        } else {
            qCInfo(snoozeAgentLog) << "Item" << m_item.id()
                                   << "was woken from this record already, perhaps without its notification";
        }
    }
    const qint64 collectionId = SnoozeAgentUtil::snoozeCollectionId();
    if (m_alreadyWoken) {
        const Dovra::Collection::List links = m_item.virtualReferences();
        if (collectionId < 0 ||
            std::none_of(links.cbegin(), links.cend(),
                         [collectionId](const Dovra::Collection &c) { return c.id() == collectionId; })) {
            finishAlreadyWoken();
            return;
        }
    }
    if (collectionId < 0) {
        // "Snoozed" is not known yet (its folder tree is still being listed): a link the message
        // has may be into it, and is taken away once it is known.
        m_unlinkFailed = !m_item.virtualReferences().isEmpty();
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
    if (m_alreadyWoken) {
        finishAlreadyWoken();
        return;
    }
    restoreItem();
}

void SnoozeWakeUpJob::finishAlreadyWoken()
{
    if (!reportDone()) {
        return;
    }
    if (m_alreadyTold) {
        deleteLater();
        return;
    }
    showNotification();
}

void SnoozeWakeUpJob::restoreItem()
{
    // The file's group of a snooze has the time of the store's mark, also when the message is
    // asked back, or woken by a reply, before then.
    const auto *mark = m_item.attribute<Letterkit::SnoozeAttribute>();
    const QDateTime markedUntil = mark ? mark->wakeUpDateTime() : info().wakeUpDateTime();
    m_item.removeAttribute(Letterkit::SnoozeAttribute().type());
    if (m_tombstone >= 0) {
        // Untold until the notification is out: the agent may end before it.
        auto *woken = new WokenAttribute(m_tombstone, m_tombstoneSnoozedAt);
        woken->setTold(m_unsnooze);
        m_item.addAttribute(woken);
    } else if (m_markTombstone) {
        m_item.addAttribute(new WokenAttribute(WokenAttribute::ofMark(markedUntil)));
    }
    if (!m_unsnooze && SnoozeAgentSettings::self()->markAsUnreadOnWakeUp()) {
        m_item.clearFlag(Dovra::MessageFlags::Seen);
    }
    connect(writeBackUnchanged(m_item), &VJob::result, this, &SnoozeWakeUpJob::handleItemModified);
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
    const bool reminder = info().mode() == SnoozeInfo::Mode::IfNoReply;
    // An event of its own, so that the desktop can let reminders be told apart.
    auto *notification = new VNotification(
        reminder ? QStringLiteral("snoozenoreply") : QStringLiteral("snoozemessagewokeup"), 0, nullptr);
    notification->setComponentName(QStringLiteral("lullkeeper"));
    notification->setIconName(QStringLiteral("missivo"));
    if (reminder) {
        // A reminder about a message the user sent: whom it waits for says more than its sender.
        notification->setTitle(vi18nd("lullkeeper", "No reply yet").toString());
        if (!m_recipients.isEmpty()) {
            notification->setText(vi18ndc("lullkeeper", "%1: subject, %2: recipients", "%1\nTo: %2")
                                      .subs(cutForNotification(info().subject()))
                                      .subs(cutForNotification(m_recipients))
                                      .toString());
        } else {
            notification->setText(cutForNotification(info().subject()));
        }
    } else {
        notification->setTitle(vi18nd("lullkeeper", "Snoozed message is back").toString());
        if (!info().from().isEmpty()) {
            notification->setText(vi18ndc("lullkeeper", "%1: subject, %2: sender", "%1\nFrom: %2")
                                      .subs(cutForNotification(info().subject()))
                                      .subs(cutForNotification(info().from()))
                                      .toString());
        } else {
            notification->setText(cutForNotification(info().subject()));
        }
    }
    VNotificationAction *showAction = notification->addAction(vi18nd("lullkeeper", "Show mail…").toString());
    const qint64 itemId = info().itemId();
    const QMetaObject::Connection shows =
        connect(showAction, &VNotificationAction::activated, this, [this, itemId]() {
            showMessage(itemId);
            deleteLater();
        });
    VNotificationAction *againAction = nullptr;
    QMetaObject::Connection again;
    if (m_again && m_againUntil.isValid()) {
        const QLocale locale;
        const QString until = locale.toString(
            m_againUntil.toLocalTime(), QStringLiteral("ddd ") + locale.dateFormat(QLocale::ShortFormat) +
                                            QLatin1Char(' ') + locale.timeFormat(QLocale::ShortFormat));
        againAction = notification->addAction(vi18ndc("lullkeeper",
                                                      "@action %1: the time the message was snoozed until",
                                                      "Snooze again until %1")
                                                  .subs(until)
                                                  .toString());
        again = connect(againAction, &VNotificationAction::activated, this, [this]() {
            m_again();
            deleteLater();
        });
    }
    connect(notification, &VNotification::closed, this,
            [this, notification, showAction, shows, againAction, again, itemId]() {
                if (notification->isWaitingForServer()) {
                    // No server to show it yet: it comes when one starts, long after this job. Its
                    // actions are kept by the job's owner from now on, and go with it.
                    disconnect(shows);
                    QObject *keeper = parent() ? parent() : static_cast<QObject *>(notification);
                    connect(showAction, &VNotificationAction::activated, keeper,
                            [itemId]() { showMessage(itemId); });
                    if (againAction) {
                        disconnect(again);
                        connect(againAction, &VNotificationAction::activated, keeper, m_again);
                    }
                }
                deleteLater();
            });
    if (m_onTold) {
        connect(notification, &VNotification::settled, parent() ? parent() : notification, m_onTold);
    }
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
