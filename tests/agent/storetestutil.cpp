/*
 * Runs storage jobs to their end from test code and hosts a recording mail client on a thread of
 * its own. Each store function that needs a job builds it and hands it to finishedWithoutError(),
 * which spins a local event loop until the result arrives; a failure comes back as an invalid
 * item, -1 or false. ThreadedMissivo creates its recorder on the calling thread, moves it to the
 * worker, and from then on reaches it only through blocking queued calls.
 */
#include "storetestutil.h"

#include "collection.h"
#include "collectioncreatejob.h"
#include "itemfetchjob.h"
#include "itemmodifyjob.h"
#include "linkjob.h"
#include "messageflags.h"
#include "recordingmissivo.h"
#include "snoozeagentsettings.h"
#include "snoozeagentutil.h"
#include "snoozeattribute.h"
#include "vconfig.h"
#include "vconfiggroup.h"

#include <QAtomicInt>
#include <QSignalSpy>

namespace {
constexpr int jobTimeoutMs = 10000;

// Waits for a storage job's result; the job deletes itself afterwards.
bool finishedWithoutError(VJob *job)
{
    // The flag stays false when the wait runs out, and an error result ends the wait with the flag
    // false, so success needs both.
    QSignalSpy done(job, &VJob::result);
    bool ok = false;
    QObject::connect(job, &VJob::result, job, [&ok](VJob *j) {
        ok = j->error() == 0;
        if (!ok) {
            qWarning("store job failed: %s", qPrintable(j->errorString()));
        }
    });
    return done.wait(jobTimeoutMs) && ok;
}

// Numbers the connections, the first being threaded-missivo-0. connectToBus() hands back an
// existing connection when the name is already in use, so two instances must not share one.
QAtomicInt s_missivoConnections;
} // namespace

Dovra::Item StoreTestUtil::fetchStored(qint64 itemId)
{
    auto *job = new Dovra::ItemFetchJob(Dovra::Item(itemId));
    job->fetchScope().fetchAllAttributes(true);
    job->fetchScope().fetchFullPayload(true);
    Dovra::Item found;
    QObject::connect(job, &VJob::result, job, [&found, job]() {
        if (job->error() == 0 && !job->items().isEmpty()) {
            found = job->items().first();
        }
    });
    finishedWithoutError(job);
    return found;
}

qint64 StoreTestUtil::createVirtualCollection(const QString &name)
{
    Dovra::Collection collection;
    collection.setName(name);
    collection.setParentCollection(Dovra::Collection::root());
    collection.setContentMimeTypes({QString::fromLatin1(Dovra::MailMimeType)});
    collection.setRights(Dovra::Collection::CanLinkItem | Dovra::Collection::CanUnlinkItem);
    collection.setVirtual(true);
    auto *job = new Dovra::CollectionCreateJob(collection);
    qint64 id = -1;
    QObject::connect(job, &VJob::result, job, [&id, job]() {
        if (job->error() == 0) {
            id = job->collection().id();
        }
    });
    return finishedWithoutError(job) ? id : -1;
}

bool StoreTestUtil::link(qint64 collectionId, qint64 itemId)
{
    return finishedWithoutError(new Dovra::LinkJob(Dovra::Collection(collectionId), {Dovra::Item(itemId)}));
}

bool StoreTestUtil::setSnoozeAttribute(qint64 itemId, const QDateTime &wakeUp)
{
    Dovra::Item item(itemId);
    auto *attribute = new Letterkit::SnoozeAttribute;
    attribute->setWakeUpDateTime(wakeUp);
    item.addAttribute(attribute);
    auto *job = new Dovra::ItemModifyJob(item);
    // The item holds an id and the attribute but no content, so the payload is left out of the
    // modification.
    job->setIgnorePayload(true);
    return finishedWithoutError(job);
}

void StoreTestUtil::setMarkAsUnreadOnWakeUp(bool markAsUnread)
{
    VSharedConfig::Ptr config = SnoozeAgentUtil::config();
    VConfigGroup general = config->group(QStringLiteral("General"));
    general.writeEntry(QStringLiteral("markAsUnreadOnWakeUp"), markAsUnread);
    // Written out before load(), which would otherwise read the old file.
    general.sync();
    SnoozeAgentSettings::self()->load();
}

ThreadedMissivo::ThreadedMissivo(QObject *parent)
    : QObject(parent)
    , m_connectionName(QStringLiteral("threaded-missivo-%1").arg(s_missivoConnections.fetchAndAddRelaxed(1)))
{}

ThreadedMissivo::~ThreadedMissivo()
{
    stop();
}

bool ThreadedMissivo::start(bool exportObject, bool failShowMail)
{
    if (m_missivo) {
        return false;
    }
    const QDBusConnection connection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!connection.isConnected()) {
        return false;
    }
    m_thread.start();
    m_missivo = new RecordingMissivo(connection);
    m_missivo->setExportObject(exportObject);
    m_missivo->setFailShowMail(failShowMail);
    m_missivo->moveToThread(&m_thread);
    bool started = false;
    // Runs start() on the worker thread and waits for its answer. On false the recorder and the
    // thread stay alive, and a further start() is refused until stop() has run.
    QMetaObject::invokeMethod(
        m_missivo, [this]() { return m_missivo->start(); }, Qt::BlockingQueuedConnection, &started);
    return started;
}

void ThreadedMissivo::stop()
{
    if (!m_missivo) {
        return;
    }
    // The recorder is deleted on the thread it lives in, which needs that thread's event loop, so
    // quit() comes after. The connection is dropped last, when the recorder is gone.
    RecordingMissivo *missivo = m_missivo;
    QMetaObject::invokeMethod(
        missivo, [missivo]() { delete missivo; }, Qt::BlockingQueuedConnection);
    m_missivo = nullptr;
    m_thread.quit();
    m_thread.wait();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QList<qint64> ThreadedMissivo::shownMails() const
{
    QList<qint64> shown;
    // The list is read on the worker thread, so it needs no lock here. After stop() the recorder
    // is gone and the result is empty, so read it first.
    if (m_missivo) {
        RecordingMissivo *missivo = m_missivo;
        QMetaObject::invokeMethod(
            missivo, [missivo]() { return missivo->shownMails(); }, Qt::BlockingQueuedConnection, &shown);
    }
    return shown;
}
