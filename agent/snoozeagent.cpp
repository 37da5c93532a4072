#include "snoozeagent.h"

#include "agent/snoozeagentadaptor.h"
#include "agent/snoozescheduleadaptor.h"
#include "common/snoozeagent_debug.h"
#include "common/snoozeagentsettings.h"
#include "common/snoozeagentutil.h"
#include "common/snoozeinfo.h"
#include "dovra/attributefactory.h"
#include "dovra/collectionfetchjob.h"
#include "dovra/dovraprotocol.h"
#include "dovra/entitydisplayattribute.h"
#include "dovra/messageflags.h"
#include "dovra/monitor.h"
#include "dovra/session.h"
#include "dovra/storeidentityjob.h"
#include "framework/vi18n.h"
#include "framework/vnotification.h"
#include "letterkit/snoozeattribute.h"
#include "letterkit/wakeuptime.h"
#include "replywatcher.h"
#include "snoozemanager.h"
#include "snoozereconciler.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QTimeZone>
#include <QTimer>

SnoozeAgent::SnoozeAgent(const QString &id)
    : Dovra::ResourceWidgetBase(id)
    , m_manager(new SnoozeManager(this))
    , m_monitor(new Dovra::Monitor(this))
{
    m_started = false;
    setAgentName(vi18nd("lullkeeper", "Snooze Agent").toString());
    Dovra::AttributeFactory::self()->registerAttribute(new Letterkit::SnoozeAttribute);

    new SnoozeAgentAdaptor(this);
    registerSnoozeScheduleTypes();
    // Beside the agent's own interface, for programs that read the schedule: exported with it.
    new SnoozeScheduleAdaptor(this);
    // Only while this instance owns the agent's name: a queued one must not be reachable.
    exportObject(SnoozeAgentUtil::snoozeAgentPath(), this, QDBusConnection::ExportAdaptors);
    // Clients call the agent at its fixed name; an instance under another identifier (a second
    // profile, a test) answers there too.
    if (serviceName() != SnoozeAgentUtil::snoozeAgentServiceName()) {
        exportServiceName(SnoozeAgentUtil::snoozeAgentServiceName());
    }

    m_monitor->setObjectName(QStringLiteral("SnoozeAgentMonitor"));
    m_monitor->setMimeTypeMonitored(QString::fromLatin1(Dovra::MailMimeType), true);
    m_monitor->itemFetchScope().setCacheOnly(true);
    m_monitor->itemFetchScope().setFetchModificationTime(false);
    m_monitor->itemFetchScope().fetchFullPayload(false);
    m_monitor->ignoreSession(Dovra::Session::defaultSession());

    connect(m_monitor, &Dovra::Monitor::itemsRemoved, this, &SnoozeAgent::handleItemsRemoved);
    connect(m_monitor, &Dovra::Monitor::itemsMoved, this,
            [this](const Dovra::Item::List &items, const Dovra::Collection &, const Dovra::Collection &) {
                handleItemsMoved(items);
            });
    // Someone answered a snoozed message: it comes back now. What arrived while the agent or the
    // store was away is found by the look that follows each reconciliation.
    m_replyWatcher = new ReplyWatcher(m_manager, this);
    connect(
        m_monitor, &Dovra::Monitor::itemAdded, this,
        [this](const Dovra::Item &item, const Dovra::Collection &) { m_replyWatcher->itemsAdded({item}); });
    connect(m_manager, &SnoozeManager::needUpdateConfigDialogBox, this,
            &SnoozeAgent::needUpdateConfigDialogBox);
    // A burst of changes (a reload, a comparison with the store) is told once, after it.
    m_scheduleAnnouncement = new QTimer(this);
    m_scheduleAnnouncement->setSingleShot(true);
    m_scheduleAnnouncement->setInterval(0);
    connect(m_scheduleAnnouncement, &QTimer::timeout, this, &SnoozeAgent::announceSchedule);
    connect(m_manager, &SnoozeManager::scheduleChanged, m_scheduleAnnouncement, qOverload<>(&QTimer::start));
    connect(this, &Dovra::ResourceBase::collectionTreeSynchronized, this,
            &SnoozeAgent::handleCollectionTreeSynchronized);
    connect(this, &Dovra::ResourceBase::collectionTreeSynchronizationFailed, this,
            &SnoozeAgent::treeSyncFailed);
    m_treeRetry = new QTimer(this);
    m_treeRetry->setSingleShot(true);
    connect(m_treeRetry, &QTimer::timeout, this, [this] {
        if (isActive()) {
            synchronizeCollectionTree();
        }
    });
    connect(m_manager, &SnoozeManager::snoozeRefused, this,
            [this](const SnoozeInfo &info, const QString &reason) { tellRefusal(info, reason, false); });
    connect(m_manager, &SnoozeManager::wakeUpRefused, this,
            [this](const SnoozeInfo &info, const QString &reason) { tellRefusal(info, reason, true); });
    connect(m_manager, &SnoozeManager::snoozeAgainRefused, this, &SnoozeAgent::tellSnoozeAgainRefused);
    m_manager->setStoreOwnerQuery([] {
        const QDBusReply<QString> owner = QDBusConnection::sessionBus().interface()->serviceOwner(
            QString::fromLatin1(Dovra::Protocol::ServiceName));
        return owner.isValid() ? owner.value() : QString();
    });
    connect(m_manager, &SnoozeManager::storeReplaced, this, &SnoozeAgent::storeAppeared);
    // What the store's marks say could not be weighed against an unreadable file, and the
    // settings read from it then were the defaults.
    connect(m_manager, &SnoozeManager::scheduleRead, this, [this] {
        SnoozeAgentSettings::self()->rereadMarkAsUnreadOnWakeUp();
        reconcile();
    });
    m_identityRetry = new QTimer(this);
    m_identityRetry->setSingleShot(true);
    connect(m_identityRetry, &QTimer::timeout, this, &SnoozeAgent::askStoreIdentity);

    // The store coming back is when work that failed while it was away can succeed, and when what
    // changed meanwhile (a reply to a snoozed message, a lost link) is caught up with.
    m_reconciler = new SnoozeReconciler(m_manager, this);
    connect(m_reconciler, &SnoozeReconciler::finished, this, [this](bool compared) {
        if (compared) {
            m_replyWatcher->catchUp();
        }
    });
    auto *storeWatcher = new QDBusServiceWatcher(QString::fromLatin1(Dovra::Protocol::ServiceName),
                                                 QDBusConnection::sessionBus(),
                                                 QDBusServiceWatcher::WatchForRegistration, this);
    connect(storeWatcher, &QDBusServiceWatcher::serviceRegistered, this, &SnoozeAgent::storeAppeared);

    setNeedsNetwork(false);
    // Only the instance that owns the service name may touch the schedule.
    if (ownsServiceName()) {
        QTimer::singleShot(0, this, &SnoozeAgent::delayedInit);
    } else {
        connect(this, &Dovra::AgentBase::serviceNameAcquired, this, &SnoozeAgent::delayedInit,
                Qt::SingleShotConnection);
    }
}

SnoozeAgent::~SnoozeAgent() = default;

void SnoozeAgent::delayedInit()
{
    m_started = true;
    learnStoreIdentity();
    // The schedule is read whatever the state: a snooze taken while offline or disabled must find
    // the records already on disk, or it would write a second group beside one it cannot see.
    m_manager->setActive(isActive());
    m_manager->load(false);
    if (isActive()) {
        synchronizeCollectionTree();
    }
}

bool SnoozeAgent::isActive() const
{
    return isOnline() && SnoozeAgentSettings::self()->enabled();
}

void SnoozeAgent::doSetOnline(bool online)
{
    if (!m_started) {
        return;
    }
    m_manager->setActive(isActive());
    if (online && SnoozeAgentSettings::self()->enabled()) {
        m_manager->load(true);
        // "Snoozed" may have gone while the agent was away from the store.
        synchronizeCollectionTree();
        reconcile();
    }
}

void SnoozeAgent::setEnableAgent(bool enable)
{
    SnoozeAgentSettings *settings = SnoozeAgentSettings::self();
    if (enable == settings->enabled()) {
        return;
    }
    settings->setEnabled(enable);
    if (calledFromDBus()) {
        // Answered once the setting is on disk, without holding up the agent meanwhile.
        setDelayedReply(true);
        const QDBusMessage call = message();
        QDBusConnection bus = connection();
        settings->saveInBackground(this, [call, bus](bool written) mutable {
            if (!written) {
                qCWarning(snoozeAgentLog) << "Cannot save the setting \"enabled\"";
            }
            bus.send(call.createReply());
        });
    } else {
        settings->save();
    }
    if (!m_started) {
        return;
    }
    // A locked setting keeps its value: the schedule follows what the setting says now.
    m_manager->setActive(isActive());
    if (isActive()) {
        m_manager->load(true);
    }
    synchronizeCollectionTree();
}

bool SnoozeAgent::enabledAgent() const
{
    return SnoozeAgentSettings::self()->enabled();
}

QString SnoozeAgent::printDebugInfo() const
{
    return m_manager->printDebugInfo();
}

SnoozeSchedule SnoozeAgent::schedule() const
{
    return m_manager->schedule();
}

void SnoozeAgent::announceSchedule()
{
    // Told as the manager tells it, once per pass: comparing the whole schedule with what was told
    // last would cost as much as the change itself with many messages snoozed.
    Q_EMIT scheduleChanged();
}

void SnoozeAgent::reload()
{
    m_manager->load(true);
}

void SnoozeAgent::snoozeItem(qint64 itemId, qint64 wakeUpDateTime, const QString &subject,
                             const QString &from)
{
    snooze(itemId, wakeUpDateTime, subject, from, SnoozeInfo::Mode::Default);
}

void SnoozeAgent::snoozeItemWithModes(qint64 itemId, qint64 wakeUpDateTime, const QString &subject,
                                      const QString &from, const QStringList &modes)
{
    SnoozeInfo::Mode mode = SnoozeInfo::Mode::Default;
    for (const QString &name : modes) {
        const std::optional<SnoozeInfo::Mode> named = SnoozeInfo::modeFromName(name);
        // A mode this agent does not know would be acknowledged and then not kept.
        if (!named || *named == SnoozeInfo::Mode::Default) {
            // Named back as far as a mode's name goes: the caller may have sent anything.
            refuse(QDBusError::InvalidArgs, QStringLiteral("Unknown snooze mode \"%1\"").arg(name.left(40)));
            return;
        }
        // A reminder that no reply ends would never know it is answered.
        if (mode != SnoozeInfo::Mode::Default && mode != *named) {
            refuse(QDBusError::InvalidArgs,
                   QStringLiteral("The snooze modes \"%1\" and \"%2\" contradict each other")
                       .arg(SnoozeInfo::modeName(mode), name));
            return;
        }
        mode = *named;
    }
    snooze(itemId, wakeUpDateTime, subject, from, mode);
}

void SnoozeAgent::snooze(qint64 itemId, qint64 wakeUpDateTime, const QString &subject, const QString &from,
                         SnoozeInfo::Mode mode)
{
    auto *info = new SnoozeInfo;
    info->setMode(mode);
    info->setFrom(from);
    info->setSubject(subject);
    const WakeUpTime wakeUp = WakeUpTime::fromSecsSinceEpoch(wakeUpDateTime);
    info->setWakeUpDateTime(wakeUp.toDateTime());
    info->setItemId(itemId);
    // A reply already in the store was there for the user to see: only a later one may wake it.
    // To the millisecond, as the store keeps arrivals: a reply of a moment before must not count.
    const QDateTime now = SnoozeManager::currentDateTime();
    if (now.isValid()) {
        info->setSnoozedDateTime(now.toUTC());
    }
    // -1 names no message: there is nothing to bring back, so an acknowledgement promises nothing
    // that is not kept. Answered like any other call, recorded nowhere, and logged.
    if (itemId == -1) {
        delete info;
        qCWarning(snoozeAgentLog) << "No message to snooze: the item identifier is -1";
        return;
    }
    // A caller told "done" must be able to count on the message coming back: a time the file
    // cannot carry, or a record that cannot be written, is refused with an error reply instead of
    // being acknowledged and dropped.
    if (!wakeUp.isStorable()) {
        delete info;
        refuse(QDBusError::InvalidArgs,
               QStringLiteral(
                   "The wake-up time %1 seconds after 1970 cannot be kept: only the years 1 to 9999 can")
                   .arg(wakeUpDateTime));
        return;
    }
    const QString failure =
        QStringLiteral("The snooze of item %1 could not be written to the schedule file; nothing was changed")
            .arg(itemId);
    if (!calledFromDBus()) {
        if (!m_manager->snoozeItem(info)) {
            refuse(QDBusError::Failed, failure);
        }
        return;
    }
    // Answered once the record is on disk: a caller told "done" can count on it across a crash,
    // and the agent serves other calls while the disk works.
    setDelayedReply(true);
    const QDBusMessage call = message();
    QDBusConnection bus = connection();
    m_manager->snoozeItem(info, [call, bus, failure](bool stored) mutable {
        if (stored) {
            bus.send(call.createReply());
            return;
        }
        qCWarning(snoozeAgentLog) << "Snooze refused:" << failure;
        bus.send(call.createErrorReply(QDBusError::Failed, failure));
    });
}

void SnoozeAgent::refuse(QDBusError::ErrorType type, const QString &text)
{
    qCWarning(snoozeAgentLog) << "Snooze refused:" << text;
    if (calledFromDBus()) {
        sendErrorReply(type, text);
    }
}

void SnoozeAgent::cancelSnooze(qint64 itemId)
{
    if (refusedWhilePaused(itemId, true)) {
        return;
    }
    m_manager->cancelSnooze(
        itemId,
        delayedAnswer(
            QStringLiteral(
                "The unsnooze of item %1 could not be written to the schedule file; nothing was changed")
                .arg(itemId)));
}

void SnoozeAgent::wakeUpNow(qint64 itemId)
{
    if (refusedWhilePaused(itemId, false)) {
        return;
    }
    m_manager->wakeUpNow(
        itemId,
        delayedAnswer(
            QStringLiteral(
                "The wake-up of item %1 could not be written to the schedule file; nothing was changed")
                .arg(itemId)));
}

std::function<void(bool kept)> SnoozeAgent::delayedAnswer(const QString &failure)
{
    if (!calledFromDBus()) {
        return {};
    }
    // Answered once the schedule file says that the message comes back: a caller told "done" can
    // count on it across a crash, and one told it was refused can count on nothing having changed.
    setDelayedReply(true);
    const QDBusMessage call = message();
    QDBusConnection bus = connection();
    return [call, bus, failure](bool kept) mutable {
        if (kept) {
            bus.send(call.createReply());
            return;
        }
        qCWarning(snoozeAgentLog).noquote() << failure;
        bus.send(call.createErrorReply(QDBusError::Failed, failure));
    };
}

bool SnoozeAgent::refusedWhilePaused(qint64 itemId, bool unsnooze)
{
    // Acknowledged now and done later, it would be lost to a restart meanwhile: a caller told
    // "done" must be able to count on it, so while the schedule is paused the caller is told so.
    if (isActive() || !calledFromDBus()) {
        return false;
    }
    const QString text =
        (unsnooze ? QStringLiteral("The snooze agent is offline or disabled: item %1 was not unsnoozed")
                  : QStringLiteral("The snooze agent is offline or disabled: item %1 was not woken"))
            .arg(itemId);
    qCWarning(snoozeAgentLog).noquote() << text;
    sendErrorReply(QDBusError::Failed, text);
    return true;
}

void SnoozeAgent::retrieveCollectionTree()
{
    Dovra::Collection::List collections;
    if (SnoozeAgentSettings::self()->enabled()) {
        Dovra::Collection collection;
        collection.setName(identifier());
        collection.setRemoteId(identifier());
        collection.setParentCollection(Dovra::Collection::root());
        collection.setContentMimeTypes({QString::fromLatin1(Dovra::MailMimeType)});
        collection.setRights(Dovra::Collection::CanLinkItem | Dovra::Collection::CanUnlinkItem);
        collection.setVirtual(true);
        auto *display = new Dovra::EntityDisplayAttribute;
        display->setDisplayName(vi18nd("lullkeeper", "Snoozed").toString());
        display->setIconName(QStringLiteral("chronometer"));
        collection.addAttribute(display);
        collections.append(collection);
    }
    collectionsRetrieved(collections);
}

void SnoozeAgent::retrieveCollectionItems(const Dovra::Collection &collection)
{
    Q_UNUSED(collection)
    // Never a full listing: that would drop the links that the snooze jobs made.
    itemsRetrievedIncremental({}, {});
}

bool SnoozeAgent::retrieveItems(const Dovra::Item::List &items, const QSet<QByteArray> &parts)
{
    Q_UNUSED(parts)
    qCWarning(snoozeAgentLog) << "retrieveItems() called for" << items.count()
                              << "items but we can't own any items! This is a bug in Dovra";
    return false;
}

void SnoozeAgent::handleCollectionTreeSynchronized()
{
    auto *job =
        new Dovra::CollectionFetchJob(Dovra::Collection::root(), Dovra::CollectionFetchJob::FirstLevel, this);
    job->fetchScope().setResource(identifier());
    connect(job, &VJob::result, this, [this, job]() {
        // A failed listing counts as an empty one: an identifier that may be stale would have every
        // snooze retry its link without end. Snoozes meanwhile are marked but not linked, wake-ups
        // leave their links; the refresh is asked again, and the reconciliation after the one that
        // succeeds links what was missed and unlinks what was left.
        const bool failed = job->error() != 0;
        if (failed) {
            qCWarning(snoozeAgentLog)
                << "Impossible to fetch the collections of" << identifier() << job->errorString();
            treeSyncFailed();
        } else {
            m_treeBackoff.reset();
        }
        const Dovra::Collection::List collections = failed ? Dovra::Collection::List() : job->collections();
        const qint64 id = collections.isEmpty() ? -1 : collections.constFirst().id();
        if (id != SnoozeAgentUtil::snoozeCollectionId() || m_collectionIdUnsaved) {
            saveCollectionId(id);
        }
        if (failed) {
            return;
        }
        // Links that wake-ups left while the folder was not known can be taken away now.
        m_manager->retryNow();
        // A new "Snoozed" folder starts empty: the scheduled messages are linked into it again.
        reconcile();
    });
}

void SnoozeAgent::treeSyncFailed()
{
    // Without the tree, "Snoozed" is never made again and every snooze is marked but linked
    // nowhere: asked again, ever more slowly, and at once when the store comes back.
    if (!m_treeRetry->isActive()) {
        m_treeRetry->start(int(m_treeBackoff.failed()));
    }
}

void SnoozeAgent::saveCollectionId(qint64 id)
{
    m_collectionIdUnsaved = true;
    SnoozeAgentUtil::setSnoozeCollectionId(id, this, [this, id](bool written) {
        if (written) {
            m_collectionIdUnsaved = false;
            m_collectionIdBackoff.reset();
            return;
        }
        qCWarning(snoozeAgentLog) << "Cannot save the identifier of the snooze folder; trying again later";
        QTimer::singleShot(int(m_collectionIdBackoff.failed()), this, [this, id] {
            if (m_collectionIdUnsaved && SnoozeAgentUtil::snoozeCollectionId() == id) {
                saveCollectionId(id);
            }
        });
    });
}

void SnoozeAgent::reconcile()
{
    if (m_started && isActive() && m_manager->isLoaded()) {
        m_reconciler->start();
    }
}

void SnoozeAgent::learnStoreIdentity()
{
    // Known from the start, offline or not, and asked again of every store that appears: a snooze
    // taken before the first comparison with the store must name the database it belongs to, or
    // a fresh database would later find it naming one of its own messages.
    m_manager->forgetStoreIdentity();
    m_identityBackoff.reset();
    askStoreIdentity();
}

void SnoozeAgent::askStoreIdentity()
{
    m_identityRetry->stop();
    const quint64 ask = ++m_identityAsks;
    auto *job = new Dovra::StoreIdentityJob(this);
    connect(job, &VJob::result, this, [this, job, ask] {
        if (ask != m_identityAsks) {
            return; // asked again since, of the store there is now
        }
        if (job->error()) {
            qCWarning(snoozeAgentLog) << "Cannot learn which database the store keeps:" << job->errorString();
            m_identityRetry->start(int(m_identityBackoff.failed()));
            return;
        }
        m_identityBackoff.reset();
        m_manager->setStoreIdentity(job->identity(), job->answeredBy());
    });
}

void SnoozeAgent::storeAppeared()
{
    learnStoreIdentity();
    m_manager->retryNow();
    if (m_started && isActive()) {
        m_treeRetry->stop();
        m_treeBackoff.reset();
        synchronizeCollectionTree();
    }
    reconcile();
}

void SnoozeAgent::tellRefusal(const SnoozeInfo &info, const QString &reason, bool wakeUp)
{
    // Once per refusal for good; the message stays in the schedule and still comes back at its
    // time, but the user would otherwise never learn why it is not in "Snoozed".
    auto *notification = new VNotification(QStringLiteral("snoozerefused"), 0, nullptr);
    notification->setComponentName(QStringLiteral("lullkeeper"));
    notification->setIconName(QStringLiteral("missivo"));
    const QString subject =
        info.subject().isEmpty() ? QStringLiteral("#%1").arg(info.itemId()) : info.subject();
    if (wakeUp) {
        notification->setTitle(vi18nd("lullkeeper", "Snoozed message cannot come back").toString());
        notification->setText(vi18ndc("lullkeeper", "%1: message subject, %2: why the mail store refused",
                                      "The mail store refuses to bring back \"%1\": %2; it is tried again")
                                  .subs(subject)
                                  .subs(reason)
                                  .toString());
    } else {
        notification->setTitle(vi18nd("lullkeeper", "Snooze cannot be kept").toString());
        notification->setText(vi18ndc("lullkeeper", "%1: message subject, %2: why the mail store refused",
                                      "The mail store refuses to put \"%1\" aside: %2")
                                  .subs(subject)
                                  .subs(reason)
                                  .toString());
    }
    notification->sendEvent();
}

void SnoozeAgent::tellSnoozeAgainRefused(const SnoozeInfo &info, bool timePassed)
{
    // The user clicked and expects the message to be away until then: that it is not must show.
    auto *notification = new VNotification(QStringLiteral("snoozerefused"), 0, nullptr);
    notification->setComponentName(QStringLiteral("lullkeeper"));
    notification->setIconName(QStringLiteral("missivo"));
    const QString subject =
        info.subject().isEmpty() ? QStringLiteral("#%1").arg(info.itemId()) : info.subject();
    notification->setTitle(vi18nd("lullkeeper", "Snooze cannot be kept").toString());
    notification->setText((timePassed
                               ? vi18ndc("lullkeeper", "%1: message subject",
                                         "\"%1\" is not snoozed again: the time it had has passed")
                               : vi18ndc("lullkeeper", "%1: message subject",
                                         "\"%1\" is not snoozed again: the schedule file cannot be written"))
                              .subs(subject)
                              .toString());
    notification->sendEvent();
}

void SnoozeAgent::handleItemsRemoved(const Dovra::Item::List &items)
{
    for (const Dovra::Item &item : items) {
        m_manager->removeSnoozeInfo(item.id());
    }
}

void SnoozeAgent::handleItemsMoved(const Dovra::Item::List &items)
{
    for (const Dovra::Item &item : items) {
        if (m_manager->contains(item.id())) {
            m_manager->cancelSnooze(item.id());
        }
    }
}
