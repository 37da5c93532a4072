/*
 * Keeps a Maildir tree on disk and the mail items of the store in step, in both directions.
 * Changes on disk arrive through the watcher and changes in the store through the monitor; both
 * become steps in one queue, which runs them one at a time because they share the entries, the
 * folder map and the picture of the store. A full run lists the folders, checks which store it is
 * talking to, reads the store's items, scans the files and queues a step for each difference. An
 * entry ties a file's unique part to an item number and holds the flag letters both sides last
 * agreed on, which is how a later difference shows which side changed. Store requests go through
 * runJob, whose failures lead to another full run. Each step has to end in stepDone, or the queue
 * stands still.
 */
#include "maildirresource.h"

#include "maildir_debug.h"
#include "maildirwatcher.h"
#include "synccommand.h"

#include "dovra/collectionfetchjob.h"
#include "dovra/defaultattribute.h"
#include "dovra/itemcreatejob.h"
#include "dovra/itemdeletejob.h"
#include "dovra/itemfetchjob.h"
#include "dovra/itemfetchscope.h"
#include "dovra/itemmodifyjob.h"
#include "dovra/itemmovejob.h"
#include "dovra/messageflags.h"
#include "dovra/monitor.h"
#include "dovra/session.h"
#include "dovra/storeidentityjob.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace Dovra;
namespace MF = MaildirFiles;

namespace {

// The test is "larger than", so a file of exactly 64 MiB is still taken.
constexpr qint64 MaxMessageSize = 64 * 1024 * 1024;
// Both limits are tested before a file is added, so the last one may overshoot the byte limit:
// with 15 MiB gathered, a message of 60 MiB still joins and the request carries 75 MiB.
constexpr int BatchCount = 500;
constexpr qint64 BatchBytes = 16 * 1024 * 1024;
// A file gone from its folder is a deletion only when it has not turned up elsewhere by then:
// the two halves of a rename between folders may come in separate reads.
constexpr int VanishGraceMs = 400;
// How many of the latest problems the status shows; older ones drop off the front of the list.
constexpr int TopProblems = 20;
constexpr int PollSeconds = 30;
// Remote id of the collection above the folders. Logical paths such as "Sent" carry no leading
// slash, so it differs from them, and it ends the walk up through the parents in treeSync.
const QString TopRemoteId = QStringLiteral("/");

// Must be called straight after the failed system call, before another call can change errno.
QString errnoText()
{
    return QString::fromLocal8Bit(strerror(errno));
}

// Uses lstat, so a symbolic link counts as no regular file even when it points to one. A missing
// file gives false too, which is how callers test whether a message is still in its place.
bool isRegularFile(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Tells a message from other files by its first bytes: a name of printable characters, optional
// blanks, then a colon. "Subject: x" and "Subject : x" pass. "From joe Mon" fails, since after the
// name "From" and the blank comes "j", and ": x" fails because the name is empty.
bool startsWithField(const QByteArray &message)
{
    qsizetype i = 0;
    while (i < message.size() && message.at(i) > ' ' && message.at(i) < 0x7f && message.at(i) != ':')
        ++i;
    if (i == 0)
        return false;
    while (i < message.size() && (message.at(i) == ' ' || message.at(i) == '\t'))
        ++i;
    return i < message.size() && message.at(i) == ':';
}

// "Archive/2026" gives "Archive", and "Archive", having no slash, gives the id of the top
// collection.
QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? TopRemoteId : path.left(slash);
}

// An empty list alone does not say that a folder has no messages: ok is false when the folder is
// missing or unreadable, and a caller that infers deletions must look at it first.
QStringList listNames(const QString &dir, bool *ok)
{
    QDir d(dir);
    if (!d.exists() || !d.isReadable()) {
        *ok = false;
        return {};
    }
    *ok = true;
    // Dot files are not messages by the convention; links are never followed out of the tree.
    return d.entryList(QDir::Files | QDir::NoSymLinks | QDir::System, QDir::Unsorted);
}

} // namespace

// What "dovractl resource list" asks a running resource, and a rescan for the impatient.
class MaildirStatus : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Dovra.MaildirResource")
public:
    explicit MaildirStatus(MaildirResource *resource)
        : QObject(resource)
        , m_resource(resource)
    {}

public Q_SLOTS:
    // Answers from what is in memory; asking for the status starts no work.
    Q_SCRIPTABLE QString status() const { return m_resource->statusJson(); }
    // Goes through the same request as the timers do, so repeated calls fold into one run and a
    // call while offline does nothing.
    Q_SCRIPTABLE void rescan() { m_resource->requestFullSync(); }

private:
    // Also the parent of this object, so the pointer stays valid as long as the object is there.
    MaildirResource *m_resource;
};

// Only wires the parts together. No file is read and nothing is sent to the store until
// setSettings has been called and start() runs.
MaildirResource::MaildirResource(const QString &id)
    : ResourceBase(id)
    , m_session(new Session(QByteArray("dovra-maildir:") + id.toUtf8(), this))
    , m_monitor(new Monitor(this))
    , m_watcher(new MaildirWatcher(this))
    , m_sync(new SyncCommand(this))
    , m_touchTimer(new QTimer(this))
    , m_vanishTimer(new QTimer(this))
    , m_retryTimer(new QTimer(this))
    , m_treeTimer(new QTimer(this))
    , m_pollTimer(new QTimer(this))
{
    m_monitor->setMimeTypeMonitored(QString::fromLatin1(MailMimeType));
    // runJob gives its jobs this session, so the resource's own changes do not come back as
    // events. Without this, each message taken from a file would return as an added item, and each
    // flag written as a change.
    m_monitor->ignoreSession(m_session);
    // What the store does on this resource's own folder list (the items of a folder that went
    // from the tree) is no deletion made in the store.
    m_monitor->ignoreSession(new Session(QByteArray("dovra-resource:") + id.toUtf8(), this));
    connect(m_monitor, &Monitor::itemAdded, this, &MaildirResource::handleItemAdded);
    connect(m_monitor, &Monitor::itemChanged, this, &MaildirResource::handleItemChanged);
    connect(m_monitor, &Monitor::itemsRemoved, this, &MaildirResource::handleItemsRemoved);
    connect(m_monitor, &Monitor::itemsMoved, this, &MaildirResource::handleItemsMoved);

    // The timer is started by the first event and not pushed back by later ones, so the events of
    // a burst are gathered for 2 ms and a steady stream still gets handled.
    m_touchTimer->setSingleShot(true);
    m_touchTimer->setInterval(2);
    connect(m_touchTimer, &QTimer::timeout, this, [this] { enqueue([this] { processTouched(); }); });
    m_vanishTimer->setSingleShot(true);
    // The check goes through the queue as well, because it alters the entries that other steps
    // work on.
    connect(m_vanishTimer, &QTimer::timeout, this, [this] { enqueue([this] { checkVanished(); }); });
    m_retryTimer->setSingleShot(true);
    // How long a failure waits before the next full run (tests make it short).
    bool ok = false;
    const int retry = qEnvironmentVariableIntValue("DOVRA_MAILDIR_RETRY_MS", &ok);
    // Zero, a negative number or text that is no number leaves the default in place.
    if (ok && retry > 0)
        m_retryMs = retry;
    connect(m_retryTimer, &QTimer::timeout, this, &MaildirResource::requestFullSync);
    connect(m_pollTimer, &QTimer::timeout, this, &MaildirResource::requestFullSync);
    m_treeTimer->setSingleShot(true);
    // Each treeChanged starts this timer anew, so the full run waits until the tree has been quiet
    // for 100 ms. Creating a folder with its cur/, new/ and tmp/ then costs one run instead of
    // several.
    m_treeTimer->setInterval(100);
    connect(m_treeTimer, &QTimer::timeout, this, &MaildirResource::requestFullSync);

    connect(m_watcher, &MaildirWatcher::fileTouched, this,
            [this](const QString &folder, const QString &sub, const QString &name) {
                // Only noted here; processTouched looks at the disk later, when its turn in the
                // queue comes.
                m_touched.append(FileSeen{folder, sub, name});
                if (!m_touchTimer->isActive())
                    m_touchTimer->start();
            });
    connect(m_watcher, &MaildirWatcher::treeChanged, this, [this] { m_treeTimer->start(); });
    connect(m_watcher, &MaildirWatcher::rescanNeeded, this, [this](const QString &why) {
        qCInfo(maildirLog).noquote() << identifier() << "rescanning:" << why;
        requestFullSync();
    });
    connect(this, &ResourceBase::collectionTreeSynchronized, this, [this] {
        // The callback is taken out of m_afterTree before it is called, so it may start another
        // treeSync that stores its own, and a signal that comes without a waiting callback does
        // nothing.
        if (auto then = std::exchange(m_afterTree, nullptr))
            then(true);
    });
    connect(this, &ResourceBase::collectionTreeSynchronizationFailed, this, [this](const QString &why) {
        problem(QStringLiteral("the store did not take the folder list: %1").arg(why));
        // The waiting step has to hear of the failure too, otherwise it would never end and the
        // queue would stay busy.
        if (auto then = std::exchange(m_afterTree, nullptr))
            then(false);
    });
    connect(m_sync, &SyncCommand::finished, this, [this](bool) {
        // What the command fetched is seen through the watches; a lost event is caught here.
        if (!m_watcher->isValid())
            requestFullSync();
    });

    // Only the slots marked scriptable are exported, which are status and rescan.
    exportObject(QStringLiteral("/MaildirResource"), new MaildirStatus(this),
                 QDBusConnection::ExportScriptableSlots);
}

MaildirResource::~MaildirResource() = default;

QString MaildirResource::settingsPath(const QString &identifier)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/dovra/maildir/") + identifier + QStringLiteral(".conf");
}

QString MaildirResource::statePath(const QString &identifier)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/dovra/maildir/") + identifier + QStringLiteral(".sqlite");
}

// The attribute type under which an item in the store carries the unique part of its file name.
// When the local state is lost, this is what ties an item to its file again.
QByteArray MaildirResource::uniqueAttribute()
{
    return QByteArrayLiteral("MAILDIRFILE");
}

// Only Path is required. Without the other keys the name is the last part of the path
// ("/home/u/Mail" gives "Mail"), no command is set, the interval is 300 and the timeout 600.
bool MaildirResource::readSettings(const QString &identifier, Settings *s, QString *error)
{
    const QString file = settingsPath(identifier);
    if (!QFileInfo::exists(file)) {
        *error = QStringLiteral("no settings for %1 (%2): add it with \"dovractl resource add maildir PATH\"")
                     .arg(identifier, file);
        return false;
    }
    QSettings ini(file, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Maildir"));
    s->path = ini.value(QStringLiteral("Path")).toString();
    s->name = ini.value(QStringLiteral("Name")).toString();
    s->syncCommand = ini.value(QStringLiteral("SyncCommand")).toString();
    s->syncInterval = ini.value(QStringLiteral("SyncInterval"), 300).toInt();
    s->syncTimeout = ini.value(QStringLiteral("SyncTimeout"), 600).toInt();
    if (s->path.isEmpty()) {
        *error = QStringLiteral("%1 names no Maildir (Path)").arg(file);
        return false;
    }
    if (s->name.isEmpty())
        s->name = QFileInfo(s->path).fileName();
    return true;
}

// Hands the settings to the parts that use them, then starts at once if the service name is
// already held, or else when it is acquired. The unique connection keeps a second call from
// connecting start() twice, and start() itself ignores repeated calls.
void MaildirResource::setSettings(const Settings &settings)
{
    m_settings = settings;
    // Paths to folders and files are built by adding "/" and a name to this one, so it is
    // normalised once here: "/home/u//Mail/" becomes "/home/u/Mail".
    m_settings.path = QDir::cleanPath(settings.path);
    setAgentName(m_settings.name);
    m_sync->setCommand(settings.syncCommand);
    m_sync->setInterval(settings.syncInterval);
    m_sync->setTimeout(settings.syncTimeout);
    bool ok = false;
    const int debounce = qEnvironmentVariableIntValue("DOVRA_MAILDIR_SYNC_DEBOUNCE_MS", &ok);
    // Unlike the retry time, zero is accepted here.
    if (ok)
        m_sync->setDebounce(debounce);
    if (ownsServiceName())
        start();
    else
        connect(this, &AgentBase::serviceNameAcquired, this, &MaildirResource::start, Qt::UniqueConnection);
}

// Loads the state before the first full run, because that run compares files and items with the
// entries. If the state cannot be opened the resource goes on with no entries, and the scan finds
// the items again by their attribute.
void MaildirResource::start()
{
    if (m_started)
        return;
    m_started = true;
    QString error;
    QElapsedTimer loading;
    loading.start();
    m_stateOpen = m_state.open(statePath(identifier()), &error);
    if (!m_stateOpen) {
        problem(error);
    } else {
        m_entries = m_state.load(&error);
        if (!error.isEmpty())
            problem(error);
        for (const Entry &e : std::as_const(m_entries)) {
            // m_byItem leads from an item number back to the unique part, for store events, which
            // know only the item. An entry without an item has nothing to be found by.
            if (e.item >= 0)
                m_byItem.insert(e.item, e.unique);
        }
        // Says which store the loaded item numbers belong to; fullSync compares it with the store
        // it meets.
        m_storeIdentity = m_state.value(QStringLiteral("store"));
        qCDebug(maildirLog) << identifier() << "state read:" << loading.elapsed() << "ms";
    }
    if (isOnline()) {
        requestFullSync();
        m_sync->start();
    }
}

void MaildirResource::aboutToQuit()
{
    // Stops the command before the state is committed for the last time.
    m_sync->stop();
    m_state.commit();
}

// Going offline drops the watches but keeps the queue. What changed on disk meanwhile is found by
// the full run on return, which also sets the watches again.
void MaildirResource::doSetOnline(bool online)
{
    if (online) {
        requestFullSync();
        m_sync->start();
    } else {
        m_sync->stop();
        m_watcher->clear();
    }
}

void MaildirResource::registeredWithServer()
{
    // A store that came back may be another one, or have changed while away. The first
    // registration is the start, which synchronises anyway.
    if (m_registered && m_started)
        requestFullSync();
    m_registered = true;
}

// ---- the step queue

void MaildirResource::enqueue(std::function<void()> step)
{
    m_queue.push_back(std::move(step));
    pump();
}

// Starts the next step if none is running. A step may go on after it returns, while it waits for a
// job; m_busy stays set until it calls stepDone, which it has to do once on each path, failures
// included.
void MaildirResource::pump()
{
    // Offline, what comes waits; going online again also rescans.
    if (m_busy || m_queue.empty() || !isOnline())
        return;
    // Set before the step is called, so an enqueue() from within the step only appends and does
    // not start a second one beside it.
    m_busy = true;
    auto step = std::move(m_queue.front());
    m_queue.pop_front();
    step();
}

// Ends the running step. Touching shared state after this call would overlap with the next step.
void MaildirResource::stepDone()
{
    m_busy = false;
    // Through the event loop: a long run of synchronous steps must not grow the stack.
    QTimer::singleShot(0, this, &MaildirResource::pump);
}

// Runs a store job in the resource's own session and passes on whether it succeeded. The callback
// is called on failure as well, so that the step can end; it must not record a change as done when
// ok is false.
void MaildirResource::runJob(Job *job, std::function<void(bool)> then)
{
    job->setSession(m_session);
    connect(job, &VJob::result, this, [this, job, then = std::move(then)](VJob *) {
        const bool ok = job->error() == 0;
        if (!ok) {
            problem(QStringLiteral("the store refused a change: %1").arg(job->errorString()));
            // Nothing is marked as done that the store did not take; a resynchronisation a little
            // later carries it.
            if (!m_retryTimer->isActive())
                m_retryTimer->start(m_retryMs / 3);
        }
        then(ok);
    });
    job->start();
}

void MaildirResource::problem(const QString &text)
{
    qCWarning(maildirLog).noquote() << identifier() << text;
    m_problems.append(QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QLatin1Char(' ') + text);
    while (m_problems.size() > TopProblems)
        m_problems.removeFirst();
}

// Says in "why" what is wrong, for the status. A folder needs the execute permission besides the
// read one, as without it the names can be listed but the files below not reached.
bool MaildirResource::rootUsable(QString *why) const
{
    const QFileInfo root(m_settings.path);
    if (!root.exists()) {
        *why = QStringLiteral("%1 does not exist").arg(m_settings.path);
        return false;
    }
    if (!root.isDir()) {
        *why = QStringLiteral("%1 is not a folder").arg(m_settings.path);
        return false;
    }
    if (!root.isReadable() || !root.isExecutable()) {
        *why = QStringLiteral("permission denied on %1").arg(m_settings.path);
        return false;
    }
    return true;
}

// ---- full synchronisation

void MaildirResource::requestFullSync()
{
    // One waiting run covers any number of requests. Before start() or while offline the request
    // is dropped, not kept, because both start() and going online ask for a run themselves.
    if (m_fullSyncQueued || !m_started || !isOnline())
        return;
    m_fullSyncQueued = true;
    enqueue([this] {
        // Cleared before the run begins, so a request made while it is under way queues another
        // one; what changed after its scan would otherwise be missed.
        m_fullSyncQueued = false;
        fullSync();
    });
}

void MaildirResource::retrieveCollectionTree()
{
    // The store asked (through the control object): the answer is the folder list of a full run.
    requestFullSync();
}

void MaildirResource::retrieveCollectionItems(const Collection &)
{
    // Items are kept up to date by the steps; this list request adds nothing to them.
    itemsRetrievedIncremental({}, {});
}

// Runs in stages, each started from the callback of the one before: find the folders, set the
// watches, send the folder list, compare the store's identity, read the store's items, scan and
// compare. The steps that come out of the comparison are queued, and a last step sends the folder
// list again. A failure at any stage calls finish(false), which ends the step and leaves the rest
// to the next run.
void MaildirResource::fullSync()
{
    QString why;
    if (!rootUsable(&why)) {
        // Nothing is removed from the store for a tree that cannot be seen: it may be a disk not
        // mounted yet.
        if (m_error != why)
            problem(why);
        // Shown by the status until a run succeeds. The problem is logged only when the reason
        // differs from the last one, since the retry repeats this every m_retryMs.
        m_error = why;
        m_watcher->clear();
        m_retryTimer->start(m_retryMs);
        stepDone();
        return;
    }
    m_fullSyncRunning = true;
    m_phase.start();
    const QList<MF::Folder> found = MF::discover(m_settings.path, &m_layout);
    QMap<QString, FolderInfo> folders;
    // A folder known from before keeps its collection number; a new one gets its number when
    // treeSync has been answered.
    for (const MF::Folder &f : found)
        folders.insert(f.path, FolderInfo{f.dir, m_folders.value(f.path).collection});
    // Folders that went keep their collection while their messages may still turn up elsewhere.
    QStringList paths = folders.keys();
    for (const Entry &e : std::as_const(m_entries)) {
        // If "Old" is gone from disk but entries still name it, "Old" stays in the first list
        // sent. Dropping it there would take its items from the store before the scan can find
        // that the files have moved to another folder.
        if (!folders.contains(e.folder) && !paths.contains(e.folder))
            paths.append(e.folder);
    }
    m_folders = folders;
    // The watches are set before the files are scanned, so a change made during the scan still
    // raises an event instead of falling in between.
    watchAll();

    // The one way out of a run once it is past the root check. Only a success clears m_error, and
    // both outcomes end the step.
    auto finish = [this](bool ok) {
        m_fullSyncRunning = false;
        if (ok) {
            m_error.clear();
            qCInfo(maildirLog).noquote() << identifier() << "in step:" << m_entries.size() << "messages in"
                                         << m_folders.size() << "folders";
        }
        stepDone();
    };
    treeSync(paths, [this, finish](bool ok) {
        qCDebug(maildirLog) << identifier() << "folders listed and sent:" << m_phase.restart() << "ms";
        if (!ok)
            return finish(false);
        auto *identity = new StoreIdentityJob(this);
        runJob(identity, [this, identity, finish](bool ok) {
            identity->deleteLater();
            if (!ok)
                return finish(false);
            // Also true at the very first run, when the saved identity is empty; the state is then
            // empty too and clearing it costs nothing.
            if (identity->identity() != m_storeIdentity) {
                if (!m_storeIdentity.isEmpty())
                    qCInfo(maildirLog).noquote()
                        << identifier() << "another store than last time: building the state afresh";
                // The item numbers of the state mean nothing to this store.
                m_entries.clear();
                m_byItem.clear();
                m_state.clear();
                m_storeIdentity = identity->identity();
                m_state.setValue(QStringLiteral("store"), m_storeIdentity);
            }
            QList<qint64> collections;
            for (const Collection &c : knownCollections()) {
                // The top collection holds folders and no messages, so its items are not asked
                // for.
                if (c.remoteId() != TopRemoteId)
                    collections.append(c.id());
            }
            // The picture of the store is built afresh, so that items deleted there since the last
            // run do not linger in it.
            m_store.clear();
            fetchStoreItems(collections, [this, finish](bool ok) {
                qCDebug(maildirLog) << identifier() << "store items read:" << m_phase.restart() << "ms";
                if (!ok)
                    return finish(false);
                scanAndReconcile();
                qCDebug(maildirLog) << identifier() << "tree scanned:" << m_phase.restart() << "ms";
                // The steps scanAndReconcile queued run first; then the folder list without the
                // folders that went.
                m_queue.push_back([this, finish] {
                    // The folders are read when this step runs, not when it is queued, and without
                    // the paths that were kept for the sake of their messages. By then the moves
                    // queued before it have had their turn.
                    const QStringList now = m_folders.keys();
                    treeSync(now, finish);
                });
                // Lets the queued steps start. m_fullSyncRunning stays set until the last of them
                // calls finish, so the status goes on saying "syncing".
                stepDone();
            });
        });
    });
}

// Sends the complete folder list to the store and calls "then" when the store has taken or refused
// it. The callback waits in m_afterTree, which has room for one, so two calls must not overlap;
// the step queue sees to that.
void MaildirResource::treeSync(const QStringList &paths, std::function<void(bool)> then)
{
    Collection::List list;
    Collection top;
    top.setRemoteId(TopRemoteId);
    top.setName(m_settings.name);
    top.setParentCollection(Collection::root());
    top.setContentMimeTypes({QString::fromLatin1(CollectionMimeType)});
    top.setRights(Collection::CanChangeCollection);
    list << top;
    // Every parent is listed too: a folder kept for its messages may have lost its parent.
    QSet<QString> all(paths.cbegin(), paths.cend());
    for (const QString &p : paths) {
        // "A/B/C" adds "A/B" and "A"; the set swallows those already listed.
        for (QString parent = parentPath(p); parent != TopRemoteId; parent = parentPath(parent))
            all.insert(parent);
    }
    QStringList sorted(all.cbegin(), all.cend());
    // A path sorts before the longer ones it begins, so "Archive" comes before "Archive/2026" and
    // each parent is listed ahead of its children.
    std::sort(sorted.begin(), sorted.end());
    for (const QString &p : std::as_const(sorted)) {
        Collection c;
        c.setRemoteId(p);
        c.setName(p.section(QLatin1Char('/'), -1));
        Collection parent;
        // The parent is named by remote id alone, because a folder new to the store has no number
        // yet.
        parent.setRemoteId(parentPath(p));
        c.setParentCollection(parent);
        c.setContentMimeTypes({QString::fromLatin1(MailMimeType), QString::fromLatin1(CollectionMimeType)});
        c.setRights(Collection::CanChangeItem | Collection::CanCreateItem | Collection::CanDeleteItem);
        list << c;
    }
    m_afterTree = [this, then = std::move(then)](bool ok) {
        if (ok) {
            // The store has now given each listed folder a number, which is copied into m_folders.
            // A path that was listed only for its messages is not in m_folders and is passed over.
            for (const Collection &c : knownCollections()) {
                auto it = m_folders.find(c.remoteId());
                if (it != m_folders.end())
                    it->collection = c.id();
            }
        }
        then(ok);
    };
    collectionsRetrieved(list);
}

// Reads one collection per call and calls itself with the rest, until the list is empty and "then"
// gets true. The first failure ends it with false, because an incomplete m_store would make the
// unread items look deleted, and their files would be removed.
void MaildirResource::fetchStoreItems(QList<qint64> collections, std::function<void(bool)> then)
{
    if (collections.isEmpty())
        return then(true);
    const qint64 id = collections.takeFirst();
    auto *job = new ItemFetchJob(Collection(id), this);
    // Only the attribute is asked for and no payload, so a full run does not pull each message's
    // text from the store.
    job->fetchScope().fetchAttribute(uniqueAttribute());
    runJob(job, [this, job, id, collections, then](bool ok) {
        job->deleteLater();
        if (!ok)
            return then(false);
        for (const Item &item : job->items()) {
            StoreInfo info;
            info.collection = id;
            const QList<QByteArray> flags(item.flags().cbegin(), item.flags().cend());
            info.letters = MF::lettersOf(flags);
            for (const QByteArray &f : flags) {
                // Flags without a letter cannot be kept in a file name. They are put aside so that
                // reconcile can send them back along with the changed letters.
                if (!MF::hasLetter(f))
                    info.otherFlags.append(f);
            }
            if (const Attribute *a = item.attribute(uniqueAttribute()))
                info.unique = QString::fromUtf8(a->serialized());
            m_store.insert(item.id(), info);
        }
        fetchStoreItems(collections, then);
    });
}

// Compares three things: the files (seen), the store's items (m_store) and what was last in step
// (m_entries). A file or item missing from one side although an entry knows it was deleted there;
// one that no entry knows is new. It works without waiting for the store and only queues the
// store's changes, apart from removing files whose item is gone.
void MaildirResource::scanAndReconcile()
{
    // Every file of every folder, by unique part.
    QHash<QString, FileSeen> seen;
    m_unreadable.clear();
    for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
        if (it->dir.isEmpty())
            continue;
        for (const char *sub : {"new", "cur"}) {
            bool ok = false;
            const QString dir = it->dir + QLatin1Char('/') + QLatin1String(sub);
            const QStringList names = listNames(dir, &ok);
            if (!ok) {
                problem(QStringLiteral("cannot read %1; its messages are left as they are").arg(dir));
                // Remembered so that the messages of this folder are not taken for deleted just
                // because their names could not be read.
                m_unreadable.insert(it.key());
                continue;
            }
            for (const QString &name : names) {
                if (name.startsWith(QLatin1Char('.')))
                    continue;
                const QString unique = MF::messageKey(name);
                const auto known = seen.constFind(unique);
                if (known != seen.cend()) {
                    // Keep the one where the state has it; the other stays on disk untouched.
                    const auto e = m_entries.constFind(unique);
                    // Example: the entry says "Sent", and a copy in "INBOX" was found first. On
                    // reaching "Sent" the entry's folder matches this one and not the known one,
                    // so the file in "Sent" takes the place. In the other cases the file found
                    // first stays.
                    const bool preferNew =
                        e != m_entries.cend() && e->folder == it.key() && known->folder != it.key();
                    problem(QStringLiteral("%1 is in %2 and %3; only one is kept in step")
                                .arg(unique, known->folder, it.key()));
                    if (!preferNew)
                        continue;
                }
                seen.insert(unique, FileSeen{it.key(), QLatin1String(sub), name});
            }
        }
    }

    QList<qint64> storeDeleted;   // items whose file went
    QList<QString> filesToRemove; // entries whose item went
    QList<QString> toReconcile;
    QList<std::pair<QString, qint64>> toMove;
    // Item numbers that belong to an entry or were matched by attribute. What is left in m_store
    // at the end has no file yet.
    QSet<qint64> claimed;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        Entry &e = it.value();
        const auto file = seen.constFind(e.unique);
        const bool inStore = e.item >= 0 && m_store.contains(e.item);
        // Done before the early exits below, so the item of an entry in an unreadable folder is
        // not mistaken for one without a file and written a second time.
        if (e.item >= 0)
            claimed.insert(e.item);
        if (file == seen.cend()) {
            if (m_unreadable.contains(e.folder))
                continue;
            if (inStore)
                storeDeleted.append(e.item);
            filesToRemove.append(e.unique); // forget it; the file is gone already
            continue;
        }
        if (!inStore) {
            // Deleted in the store while this resource was not looking.
            e.folder = file->folder;
            // The entry is brought up to date although it is about to be forgotten, because
            // removeFile needs the path the file has now.
            e.sub = file->sub;
            e.name = file->name;
            filesToRemove.append(e.unique);
            continue;
        }
        const bool renamed = e.folder != file->folder || e.sub != file->sub || e.name != file->name;
        e.folder = file->folder;
        e.sub = file->sub;
        e.name = file->name;
        // Written only for a file that moved or was renamed, so an unchanged tree causes no writes
        // here.
        if (renamed)
            m_state.put(e);
        const StoreInfo &store = m_store[e.item];
        const qint64 collection = m_folders.value(e.folder).collection;
        if (store.collection != collection)
            toMove.append({e.unique, collection});
        // Only what changed on either side needs a step; an unchanged tree costs no more.
        const QString letters =
            e.sub == QLatin1String("cur") ? MF::standardFlags(MF::parseName(e.name).info) : QString();
        // "base" is what both sides last agreed on. With base "S", a file with "FS" or an item
        // with no letters needs a step; when all three are "S", none is queued.
        if (letters != e.base || store.letters != e.base)
            toReconcile.append(e.unique);
    }
    // Files without an entry: a lost state finds its items by the attribute, the rest are new.
    QHash<QString, qint64> byAttribute;
    // If two items carry the same unique part, only one of them lands here. The other stays
    // unclaimed and goes to deliverItems, which gives it a name of its own because the first is in
    // use.
    for (auto it = m_store.cbegin(); it != m_store.cend(); ++it) {
        if (!claimed.contains(it.key()) && !it->unique.isEmpty())
            byAttribute.insert(it->unique, it.key());
    }
    QList<FileSeen> fresh;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (m_entries.contains(it.key()))
            continue;
        const qint64 item = byAttribute.value(it.key(), -1);
        if (item >= 0) {
            // The base is set to the store's letters, so reconcile sees the file as the side that
            // changed. With "S" on the file and none in the store, base is empty and the item gets
            // "S".
            Entry e{it.key(), item, it->folder, it->sub, it->name, m_store.value(item).letters};
            remember(e);
            claimed.insert(item);
            const qint64 collection = m_folders.value(e.folder).collection;
            if (m_store.value(item).collection != collection)
                toMove.append({e.unique, collection});
            toReconcile.append(e.unique);
        } else {
            fresh.append(*it);
        }
    }
    QList<qint64> unclaimed;
    for (auto it = m_store.cbegin(); it != m_store.cend(); ++it) {
        if (!claimed.contains(it.key()))
            unclaimed.append(it.key());
    }

    // Store deletions of items whose file is gone, then the files whose item is gone.
    for (const QString &u : std::as_const(filesToRemove)) {
        // A copy, because forget() erases the entry while its fields are still needed.
        Entry e = m_entries.value(u);
        // The list holds both kinds of entry: those whose file is gone and those whose item is
        // gone. The file is removed only when the store no longer has the item.
        if (isRegularFile(filePath(e)) && !(e.item >= 0 && m_store.contains(e.item)))
            removeFile(e);
        forget(u);
    }
    // These steps go straight into the queue, since the run's own step is still going. They are
    // added as deletions, moves, flags, new files and then items to be written out, and each ends
    // in its own stepDone.
    if (!storeDeleted.isEmpty())
        m_queue.push_back([this, storeDeleted] { applyStoreDeletes(storeDeleted, [this] { stepDone(); }); });
    for (const auto &[u, collection] : std::as_const(toMove))
        m_queue.push_back([this, u = u, collection = collection] {
            moveItemInStore(u, collection, [this] { stepDone(); });
        });
    for (const QString &u : std::as_const(toReconcile))
        m_queue.push_back([this, u] { reconcile(u, [this] { stepDone(); }); });
    // By folder, so that each request to the store carries as many as it may.
    std::sort(fresh.begin(), fresh.end(), [](const FileSeen &a, const FileSeen &b) {
        return a.folder != b.folder ? a.folder < b.folder : a.name < b.name;
    });
    if (!fresh.isEmpty())
        m_queue.push_back([this, fresh] { createFromFiles(fresh, [this] { stepDone(); }); });
    if (!unclaimed.isEmpty())
        m_queue.push_back([this, unclaimed] { deliverItems(unclaimed, [this] { stepDone(); }); });
    m_state.commit();
}

// ---- files to store

void MaildirResource::createFromFiles(QList<FileSeen> files, std::function<void()> then)
{
    Item::List batch;
    QList<Entry> entries;
    qint64 bytes = 0;
    while (!files.isEmpty() && batch.size() < BatchCount && bytes < BatchBytes) {
        // A request goes to one collection: the next folder starts the next one.
        if (!entries.isEmpty() && files.first().folder != entries.first().folder)
            break;
        const FileSeen f = files.takeFirst();
        const auto folder = m_folders.constFind(f.folder);
        // A folder that the store has given no number yet cannot take items. Its files get no
        // entry, so the next full run offers them again.
        if (folder == m_folders.cend() || folder->collection < 0)
            continue;
        const QString unique = MF::messageKey(f.name);
        // The list was made when the step was queued. An earlier step, or the same message listed
        // twice in separate steps, may have made the entry since then.
        if (m_entries.contains(unique))
            continue;
        const QString path = folder->dir + QLatin1Char('/') + f.sub + QLatin1Char('/') + f.name;
        QFile file(path);
        QString why;
        if (!isRegularFile(path)) {
            continue; // gone again, or not a file: its event says more
        } else if (!file.open(QIODevice::ReadOnly)) {
            why = QStringLiteral("cannot be read: %1").arg(file.errorString());
        } else if (file.size() > MaxMessageSize) {
            why = QStringLiteral("larger than %1 MiB, not taken").arg(MaxMessageSize / (1024 * 1024));
        }
        QByteArray data;
        if (why.isEmpty()) {
            data = file.readAll();
            if (data.trimmed().isEmpty())
                why = QStringLiteral("empty, not a message");
            else if (!startsWithField(data))
                why = QStringLiteral("no header fields, not a message");
        }
        if (!why.isEmpty()) {
            // A refused file is met again at each full run. It is reported once per reason, and
            // again if the reason changes, say from unreadable to empty.
            if (m_refused.value(path) != why) {
                m_refused.insert(path, why);
                problem(QStringLiteral("%1 %2").arg(path, why));
            }
            continue;
        }
        // A file that has become readable loses its old mark, so a later refusal is reported
        // again.
        m_refused.remove(path);
        // A file in new/ counts as having no flags, whatever its name says.
        const QString letters =
            f.sub == QLatin1String("cur") ? MF::standardFlags(MF::parseName(f.name).info) : QString();
        Item item;
        item.setMimeType(QString::fromLatin1(MailMimeType));
        const QList<QByteArray> flags = MF::storeFlags(letters);
        item.setFlags(Item::Flags(flags.cbegin(), flags.cend()));
        item.setPayloadData(data);
        // Sent in the same request as the message, so no item created here is without its link to
        // the file, even if the resource stops before the state is written.
        item.addAttribute(new DefaultAttribute(uniqueAttribute(), unique.toUtf8()));
        item.setParentCollection(Collection(folder->collection));
        bytes += data.size();
        batch << item;
        // The item number is -1 until the store has answered. The letters sent along become the
        // base.
        entries << Entry{unique, -1, f.folder, f.sub, f.name, letters};
    }
    if (batch.isEmpty()) {
        if (!files.isEmpty())
            return createFromFiles(std::move(files), then);
        return then();
    }
    // A batch goes to one collection; the others wait for their own.
    const qint64 collection = batch.first().parentCollection().id();
    Item::List here;
    QList<Entry> hereEntries;
    for (int i = 0; i < batch.size(); ++i) {
        if (batch.at(i).parentCollection().id() == collection) {
            here << batch.at(i);
            hereEntries << entries.at(i);
        } else {
            files.prepend(FileSeen{entries.at(i).folder, entries.at(i).sub, entries.at(i).name});
        }
    }
    auto *job = new ItemCreateJob(here, Collection(collection), this);
    // The rest moves along without a copy: a list of 100,000 names copied per request adds up.
    runJob(job, [this, job, hereEntries, files = std::move(files), then](bool ok) mutable {
        job->deleteLater();
        // Nothing was remembered for this batch, so its files are still unknown to the state and
        // the retry finds them.
        if (!ok)
            return then();
        const Item::List created = job->items();
        m_state.begin();
        // Created items are matched to entries by position, so "here" and "hereEntries" must stay
        // in the same order.
        for (int i = 0; i < created.size() && i < hereEntries.size(); ++i) {
            Entry e = hereEntries.at(i);
            e.item = created.at(i).id();
            StoreInfo info;
            info.collection = m_folders.value(e.folder).collection;
            info.letters = e.base;
            info.unique = e.unique;
            // The picture of the store gets the new item too; without it reconcile would ignore
            // the message until the next full run.
            m_store.insert(e.item, info);
            remember(e);
        }
        m_state.commit();
        if (!files.isEmpty())
            return createFromFiles(std::move(files), then);
        then();
    });
}

// The items leave m_store only when the store has agreed to the deletion.
void MaildirResource::applyStoreDeletes(const QList<qint64> &items, std::function<void()> then)
{
    Item::List list;
    for (qint64 id : items)
        list << Item(id);
    auto *job = new ItemDeleteJob(list, this);
    runJob(job, [this, job, items, then](bool ok) {
        job->deleteLater();
        if (ok) {
            for (qint64 id : items)
                m_store.remove(id);
        }
        then();
    });
}

// Looks the entry up when the step runs, because the message may have been forgotten since the
// step was queued. Then, or when the target has no collection number, there is nothing to move and
// the step simply goes on.
void MaildirResource::moveItemInStore(const QString &unique, qint64 collection, std::function<void()> then)
{
    const auto e = m_entries.constFind(unique);
    if (e == m_entries.cend() || e->item < 0 || collection < 0)
        return then();
    const qint64 item = e->item;
    auto *job = new ItemMoveJob(Item(item), Collection(collection), this);
    runJob(job, [this, job, item, collection, then](bool ok) {
        job->deleteLater();
        if (ok && m_store.contains(item))
            m_store[item].collection = collection;
        then();
    });
}

// Works through the file events gathered since the last time. An event only says which name to
// look at; the disk, as it is now, decides whether the file is there. Names are then sorted by
// unique part into those present and those gone, and compared with the entries.
void MaildirResource::processTouched()
{
    const QList<FileSeen> touched = std::exchange(m_touched, {});
    if (m_fullSyncQueued) {
        // The full run to come sees all of it. (One already running has scanned: what changed
        // since is handled here, which its own steps do not mind.)
        return stepDone();
    }
    // Where each unique part is now, of the names that changed.
    QHash<QString, FileSeen> present;
    // Setting a flag renames "17.x:2," to "17.x:2,S" and touches both names. They share the key
    // "17.x", which ends up as present and gone at once; present wins, so this is no deletion.
    QSet<QString> gone;
    for (const FileSeen &t : touched) {
        const auto folder = m_folders.constFind(t.folder);
        if (folder == m_folders.cend() || folder->dir.isEmpty())
            continue;
        const QString unique = MF::messageKey(t.name);
        if (isRegularFile(folder->dir + QLatin1Char('/') + t.sub + QLatin1Char('/') + t.name))
            present.insert(unique, t);
        else
            gone.insert(unique);
    }
    QList<FileSeen> fresh;
    for (auto it = present.cbegin(); it != present.cend(); ++it) {
        const QString &unique = it.key();
        // The other half of a rename between folders has arrived, so the deletion that was waiting
        // is called off.
        m_vanishing.remove(unique);
        auto e = m_entries.find(unique);
        if (e == m_entries.end()) {
            fresh.append(*it);
            continue;
        }
        // The resource's own renames and deliveries end here: the entry was updated when the file
        // was, so the event brings nothing new.
        if (e->folder == it->folder && e->sub == it->sub && e->name == it->name)
            continue;
        // A moved file leaves its old place. If the old one is still there, this is a second copy,
        // and the entry stays with the first.
        if (e->folder != it->folder && isRegularFile(filePath(*e))) {
            problem(QStringLiteral("%1 is in %2 and %3; only one is kept in step")
                        .arg(unique, e->folder, it->folder));
            continue;
        }
        // Has to be worked out before the entry takes over the new folder.
        const bool moved = e->folder != it->folder;
        e->folder = it->folder;
        e->sub = it->sub;
        e->name = it->name;
        m_state.put(*e);
        if (moved) {
            const qint64 collection = m_folders.value(it->folder).collection;
            m_queue.push_back(
                [this, unique, collection] { moveItemInStore(unique, collection, [this] { stepDone(); }); });
        }
        // Queued even when the flags did not change; reconcile then finds both sides equal to the
        // base and does nothing.
        m_queue.push_back([this, unique] { reconcile(unique, [this] { stepDone(); }); });
    }
    for (const QString &unique : std::as_const(gone)) {
        if (present.contains(unique))
            continue;
        const auto e = m_entries.constFind(unique);
        // The name in the event is gone, but the entry may already point to the file's new name,
        // as after a rename of the resource's own.
        if (e == m_entries.cend() || isRegularFile(filePath(*e)))
            continue;
        // The first time of absence is kept. Setting it again with each event would put off the
        // deletion.
        if (!m_vanishing.contains(unique))
            m_vanishing.insert(unique, QDateTime::currentDateTimeUtc());
    }
    if (!m_vanishing.isEmpty() && !m_vanishTimer->isActive())
        m_vanishTimer->start(VanishGraceMs);
    if (!fresh.isEmpty())
        m_queue.push_back([this, fresh] { createFromFiles(fresh, [this] { stepDone(); }); });
    stepDone();
}

// Decides about messages whose file went missing. Those missing for less than the grace time wait
// for another round. For the others the disk is asked once more, first at the entry's path and
// then under another name in the same folder, before the item is deleted from the store.
void MaildirResource::checkVanished()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<qint64> deleted;
    bool later = false;
    const QStringList uniques = m_vanishing.keys();
    for (const QString &unique : uniques) {
        if (m_vanishing.value(unique).msecsTo(now) < VanishGraceMs) {
            later = true;
            continue;
        }
        m_vanishing.remove(unique);
        auto e = m_entries.find(unique);
        if (e == m_entries.end())
            continue;
        if (isRegularFile(filePath(*e)))
            continue;
        if (relocate(*e)) {
            m_state.put(*e);
            continue;
        }
        if (e->item >= 0)
            deleted.append(e->item);
        forget(unique);
    }
    // The timer fires once, so it has to be started again for those that still wait.
    if (later)
        m_vanishTimer->start(VanishGraceMs);
    if (deleted.isEmpty())
        return stepDone();
    applyStoreDeletes(deleted, [this] { stepDone(); });
}

// ---- flags, both ways

void MaildirResource::reconcile(const QString &unique, std::function<void()> then)
{
    auto e = m_entries.find(unique);
    if (e == m_entries.end() || e->item < 0 || !m_store.contains(e->item))
        return then();
    const StoreInfo store = m_store.value(e->item);
    const QString file =
        e->sub == QLatin1String("cur") ? MF::standardFlags(MF::parseName(e->name).info) : QString();
    const QString &base = e->base;
    QString target;
    if (file == base && store.letters == base)
        return then();
    if (store.letters == base) {
        target = file;
    } else if (file == base) {
        target = store.letters;
    } else {
        // Both changed: the file wins, but a message the store made unread again stays unread.
        target = file;
        // Example: base "S", file "RS", store none. The file would give "RS", but the store took
        // the "S" away, so the target is "R".
        if (base.contains(QLatin1Char('S')) && !store.letters.contains(QLatin1Char('S')))
            target.remove(QLatin1Char('S'));
    }
    if (target != file) {
        QString error;
        if (!renameFile(*e, e->folder, target, &error)) {
            if (relocate(*e)) {
                // Renamed by someone else meanwhile: settle again with what the file says now.
                m_state.put(*e);
                // The entry now has the name found on disk, so the merge starts over with the
                // letters of that name.
                return reconcile(unique, then);
            }
            problem(error);
            return then();
        }
        localChange();
    }
    // The store already has these letters, so no request is needed and the new base can be written
    // at once.
    if (target == store.letters) {
        e->base = target;
        m_state.put(*e);
        return then();
    }
    Item item(e->item);
    // The item is sent with its whole set of flags, so those without a letter are added back; left
    // out, they would be lost with each change of a letter.
    QList<QByteArray> flags = MF::storeFlags(target) + store.otherFlags;
    item.setFlags(Item::Flags(flags.cbegin(), flags.cend()));
    auto *job = new ItemModifyJob(item, this);
    // The item here holds only its number and flags, with no message text to store.
    job->setIgnorePayload(true);
    // The number and the unique part are copied for the answer, and the entry is looked up again
    // there, because the iterator may no longer be valid when the store replies.
    const qint64 id = e->item;
    runJob(job, [this, job, unique, id, target, then](bool ok) {
        job->deleteLater();
        if (ok) {
            if (m_store.contains(id))
                m_store[id].letters = target;
            auto e = m_entries.find(unique);
            if (e != m_entries.end()) {
                e->base = target;
                m_state.put(*e);
            }
        }
        then();
    });
}

// ---- store to files

void MaildirResource::handleItemAdded(const Item &item, const Collection &collection)
{
    if (folderOf(collection.id()).isNull())
        return;
    const qint64 id = item.id();
    enqueue([this, id] { deliverItems({id}, [this] { stepDone(); }); });
}

// An item without an entry has no file whose name could change, so it is ignored. The flags are
// copied from the event, and the step puts them into m_store before reconcile compares the sides.
void MaildirResource::handleItemChanged(const Item &item)
{
    const QString unique = m_byItem.value(item.id());
    if (unique.isNull())
        return;
    const QList<QByteArray> flags(item.flags().cbegin(), item.flags().cend());
    const qint64 id = item.id();
    enqueue([this, id, flags, unique] {
        // A step ahead in the queue may have removed the item.
        if (!m_store.contains(id))
            return stepDone();
        StoreInfo &info = m_store[id];
        info.letters = MF::lettersOf(flags);
        info.otherFlags.clear();
        for (const QByteArray &f : flags) {
            if (!MF::hasLetter(f))
                info.otherFlags.append(f);
        }
        reconcile(unique, [this] { stepDone(); });
    });
}

void MaildirResource::handleItemsRemoved(const Item::List &items)
{
    QList<qint64> ids;
    for (const Item &item : items) {
        // Items outside this Maildir, and those the resource has already forgotten, have no file
        // to remove.
        if (m_byItem.contains(item.id()))
            ids.append(item.id());
    }
    if (ids.isEmpty())
        return;
    enqueue([this, ids] {
        for (qint64 id : ids) {
            m_store.remove(id);
            const QString unique = m_byItem.value(id);
            auto e = m_entries.find(unique);
            if (e == m_entries.end())
                continue;
            // The sync command is told only if a file was really removed; one that was gone
            // already is no local change.
            if (removeFile(*e))
                localChange();
            forget(unique);
        }
        m_state.commit();
        stepDone();
    });
}

// Handles three cases. An item without an entry that comes into this tree is written out as a new
// message. One that leaves the tree loses its file and its entry. One that moves within the tree
// has its file renamed into the other folder, with its flags kept.
void MaildirResource::handleItemsMoved(const Item::List &items, const Collection &,
                                       const Collection &destination)
{
    QList<qint64> ids;
    for (const Item &item : items)
        ids.append(item.id());
    const qint64 dest = destination.id();
    enqueue([this, ids, dest] {
        // Null when the destination is not a folder of this tree.
        const QString folder = folderOf(dest);
        QList<qint64> arrived;
        for (qint64 id : ids) {
            const QString unique = m_byItem.value(id);
            if (unique.isNull()) {
                if (!folder.isNull())
                    arrived.append(id); // from outside this Maildir: a new message here
                continue;
            }
            auto e = m_entries.find(unique);
            if (e == m_entries.end())
                continue;
            if (folder.isNull()) {
                // Gone to a collection outside this tree: the store has the message now.
                removeFile(*e);
                m_store.remove(id);
                forget(unique);
                localChange();
                continue;
            }
            // The file is already where the store wants it.
            if (e->folder == folder)
                continue;
            QString error;
            // The destination may be a parent such as "Archive" that has had no mail so far; its
            // cur/ must exist before a file can be renamed into it.
            if (!ensureFolderDir(folder, &error)) {
                problem(error);
                continue;
            }
            const QString letters =
                e->sub == QLatin1String("cur") ? MF::standardFlags(MF::parseName(e->name).info) : QString();
            // If the first rename fails, the file may have a new name by now. It is looked for in
            // its old folder and the rename is tried once more.
            if (!renameFile(*e, folder, letters, &error) &&
                !(relocate(*e) && renameFile(*e, folder, letters, &error))) {
                problem(error);
                continue;
            }
            // Without this the next processing of the item would still see it in its old
            // collection.
            if (m_store.contains(id))
                m_store[id].collection = dest;
            localChange();
        }
        m_state.commit();
        if (arrived.isEmpty())
            return stepDone();
        deliverItems(arrived, [this] { stepDone(); });
    });
}

// Writes store items to files, 50 at a time, so that only so many message texts are fetched at
// once. It calls itself with the remaining items after each batch, and the empty list ends it.
void MaildirResource::deliverItems(QList<qint64> items, std::function<void()> then)
{
    if (items.isEmpty())
        return then();
    Item::List batch;
    while (!items.isEmpty() && batch.size() < 50)
        batch << Item(items.takeFirst());
    auto *job = new ItemFetchJob(batch, this);
    job->fetchScope().fetchFullPayload();
    job->fetchScope().fetchAttribute(uniqueAttribute());
    runJob(job, [this, job, items, then](bool ok) {
        job->deleteLater();
        if (!ok)
            return then();
        // The file's name goes to the item before the file is written: a resource stopped in
        // between then finds the item by it and writes the file, instead of taking the file for
        // a new message.
        Item::List toWrite;
        Item::List marks;
        QSet<QString> taken;
        for (Item item : job->items()) {
            // Leaves out items that already have a file, such as one reported twice, and items
            // that have left the tree since they were queued.
            if (m_byItem.contains(item.id()) || folderOf(item.parentCollection().id()).isNull())
                continue;
            QString unique;
            if (const Attribute *a = item.attribute(uniqueAttribute()))
                unique = QString::fromUtf8(a->serialized());
            // A name from the store is kept only if it can serve as a file name here. A "/" would
            // point into another folder, a ":" would start the info part, and the scan skips names
            // that begin with a dot. A name in use by an entry, or by an earlier item of this
            // batch, would make two messages share one key.
            const bool usable = !unique.isEmpty() && !m_entries.contains(unique) && !taken.contains(unique) &&
                                !unique.contains(QLatin1Char('/')) && !unique.contains(QLatin1Char(':')) &&
                                !unique.startsWith(QLatin1Char('.'));
            if (!usable) {
                unique = MF::newUniqueName();
                Item mark(item.id());
                mark.addAttribute(new DefaultAttribute(uniqueAttribute(), unique.toUtf8()));
                marks << mark;
                // writeDelivered reads the name from this copy of the item, so the copy needs the
                // new attribute as well as the store.
                item.addAttribute(new DefaultAttribute(uniqueAttribute(), unique.toUtf8()));
            }
            taken.insert(unique);
            toWrite << item;
        }
        // Goes on with the remaining items itself, so both the direct call and the one after the
        // store's answer only have to call it.
        auto write = [this, toWrite, items, then] {
            for (const Item &item : toWrite)
                writeDelivered(item);
            m_state.commit();
            deliverItems(items, then);
        };
        if (marks.isEmpty())
            return write();
        // Only items that got a new name are modified; the others carry theirs already.
        auto *modify = new ItemModifyJob(marks, this);
        modify->setIgnorePayload(true);
        runJob(modify, [this, modify, items, then, write](bool ok) {
            modify->deleteLater();
            if (!ok)
                return deliverItems(items, then); // tried again by the next resynchronisation
            write();
        });
    });
}

// Writes one fetched item to its folder and records it. Some tests from deliverItems are repeated
// because a store request may lie between the two.
void MaildirResource::writeDelivered(const Item &item)
{
    if (m_byItem.contains(item.id()))
        return;
    const QString folder = folderOf(item.parentCollection().id());
    QString error;
    if (folder.isNull())
        return;
    if (!ensureFolderDir(folder, &error)) {
        problem(error);
        return;
    }
    const Attribute *a = item.attribute(uniqueAttribute());
    const QString unique = a ? QString::fromUtf8(a->serialized()) : QString();
    if (unique.isEmpty() || m_entries.contains(unique))
        return;
    const QList<QByteArray> flags(item.flags().cbegin(), item.flags().cend());
    const QString letters = MF::lettersOf(flags);
    // A message with a flag is not new to its reader: it goes to cur/.
    const QString sub = letters.isEmpty() ? QStringLiteral("new") : QStringLiteral("cur");
    // An item without flags becomes "new/17.x"; one with the letters "FS" becomes "cur/17.x:2,FS".
    const QString name = letters.isEmpty() ? unique : MF::nameWithFlags(MF::Name{unique, false, {}}, letters);
    if (!MF::deliver(m_folders.value(folder).dir, sub, unique, name, item.payloadData(), &error)) {
        problem(QStringLiteral("message %1 not written to the Maildir: %2 (tried again later)")
                    .arg(item.id())
                    .arg(error));
        // The item has no entry yet, so the next full run finds it without a file and delivers it
        // again.
        if (!m_retryTimer->isActive())
            m_retryTimer->start(m_retryMs);
        return;
    }
    StoreInfo info;
    info.collection = item.parentCollection().id();
    info.letters = letters;
    for (const QByteArray &f : flags) {
        if (!MF::hasLetter(f))
            info.otherFlags.append(f);
    }
    info.unique = unique;
    m_store.insert(item.id(), info);
    // Recorded before control returns to the event loop, so the watch event for the new file finds
    // an entry with the same path and does not take it for a new message.
    remember(Entry{unique, item.id(), folder, sub, name, letters});
    localChange();
}

// ---- files

QString MaildirResource::filePath(const Entry &e) const
{
    return m_folders.value(e.folder).dir + QLatin1Char('/') + e.sub + QLatin1Char('/') + e.name;
}

// Moves the file so that it has the given letters and lies in the given folder, and updates the
// entry and the state only once the rename has worked. The folder must already have its directory,
// which handleItemsMoved ensures beforehand. A name that would not change counts as success
// without touching the disk.
bool MaildirResource::renameFile(Entry &e, const QString &folder, const QString &letters, QString *error)
{
    const MF::Name parsed = MF::parseName(e.name);
    // A flag, or a move, makes the message one its reader has seen arrive: cur/, as the
    // convention asks. Without either it stays where it is.
    const bool cur = e.sub == QLatin1String("cur") || !letters.isEmpty() || folder != e.folder;
    const QString sub = cur ? QStringLiteral("cur") : QStringLiteral("new");
    // With "17.x:2,S" and the letters "FS" the name becomes "17.x:2,FS". In new/ the name stays as
    // it is.
    const QString name = cur ? MF::nameWithFlags(parsed, letters) : e.name;
    const QString from = filePath(e);
    const QString to = m_folders.value(folder).dir + QLatin1Char('/') + sub + QLatin1Char('/') + name;
    if (from == to)
        return true;
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        *error = QStringLiteral("cannot rename %1 to %2: %3").arg(from, to, errnoText());
        return false;
    }
    e.folder = folder;
    e.sub = sub;
    e.name = name;
    m_state.put(e);
    return true;
}

// Searches the entry's own folder for a file with the same key, since another program may have
// renamed it to change its flags or moved it from new/ to cur/. On success only the entry in
// memory is changed; a caller that keeps the entry must write it to the state itself. Other
// folders are not searched.
bool MaildirResource::relocate(Entry &e)
{
    const QString dir = m_folders.value(e.folder).dir;
    if (dir.isEmpty())
        return false;
    for (const char *sub : {"cur", "new"}) {
        bool ok = false;
        const QStringList names = listNames(dir + QLatin1Char('/') + QLatin1String(sub), &ok);
        for (const QString &n : names) {
            if (MF::messageKey(n) == e.unique) {
                e.sub = QLatin1String(sub);
                e.name = n;
                return true;
            }
        }
    }
    return false;
}

// True only if the file was removed by this call. A file that is not under its known name is
// looked for once with relocate and tried again; if it is nowhere in its folder the result is
// false without a problem being reported, because there is nothing left to remove.
bool MaildirResource::removeFile(Entry &e)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::unlink(QFile::encodeName(filePath(e)).constData()) == 0)
            return true;
        if (errno != ENOENT) {
            problem(QStringLiteral("cannot remove %1: %2").arg(filePath(e), errnoText()));
            return false;
        }
        if (!relocate(e))
            return false;
    }
    return false;
}

// Returns a null string for a collection outside this tree, and callers test for that with isNull.
// The guard at the start keeps an unset, negative number from matching a folder that has none
// either.
QString MaildirResource::folderOf(qint64 collection) const
{
    if (collection < 0)
        return QString();
    for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
        if (it->collection == collection)
            return it.key();
    }
    return QString();
}

// Makes sure that a listed folder can take files. A parent without mail of its own has an empty
// dir; its directories are made when the first message comes, and it is watched from then on. A
// path that is not in m_folders is an error, not a reason to create it.
bool MaildirResource::ensureFolderDir(const QString &folder, QString *error)
{
    auto it = m_folders.find(folder);
    if (it == m_folders.end()) {
        *error = QStringLiteral("no folder %1").arg(folder);
        return false;
    }
    if (!it->dir.isEmpty())
        return true;
    const QString dir = MF::folderDir(m_settings.path, m_layout, folder);
    if (!MF::makeFolder(dir, error))
        return false;
    it->dir = dir;
    QString ignored;
    m_watcher->watchFolder(folder, dir, &ignored);
    return true;
}

// Keeps the entries, the index by item and the saved state in agreement. New entries should come
// in through here, as store events find an entry only by the index.
void MaildirResource::remember(const Entry &e)
{
    m_entries.insert(e.unique, e);
    if (e.item >= 0)
        m_byItem.insert(e.item, e.unique);
    m_state.put(e);
}

// The counterpart of remember; it also drops a pending deletion check. The unique part is still
// read after the entry has been erased, so the caller must not pass a reference into the entry
// itself.
void MaildirResource::forget(const QString &unique)
{
    const auto e = m_entries.constFind(unique);
    if (e == m_entries.cend())
        return;
    m_byItem.remove(e->item);
    m_entries.erase(e);
    m_vanishing.remove(unique);
    m_state.remove(unique);
}

// Replaces the watches with ones that fit the current folders: watchTree for the directories where
// folders may appear, watchFolder for the messages in each. It stops at the first watch that
// cannot be set. Each full run comes through here, so polling ends by itself once the watches can
// be set again.
void MaildirResource::watchAll()
{
    m_watcher->clear();
    QString error;
    bool all = m_watcher->watchTree(m_settings.path, &error);
    for (auto it = m_folders.cbegin(); it != m_folders.cend() && all; ++it) {
        // In the nested layout a folder may hold others, so each is watched for new ones. In
        // Maildir++ the folders lie side by side in the root, which is watched already, as is the
        // root that is "INBOX".
        if (m_layout == MF::Layout::Nested && it.key() != QLatin1String("INBOX"))
            all = m_watcher->watchTree(
                it->dir.isEmpty() ? MF::folderDir(m_settings.path, m_layout, it.key()) : it->dir, &error);
        if (all && !it->dir.isEmpty())
            all = m_watcher->watchFolder(it.key(), it->dir, &error);
    }
    // Without every watch a change could go unseen: the whole tree is looked at regularly instead.
    if (!all) {
        // Reported only when polling begins; each polling run comes back here and would otherwise
        // repeat the message.
        if (!m_pollTimer->isActive())
            problem(QStringLiteral("%1; looking at the whole tree every %2 s instead")
                        .arg(error)
                        .arg(PollSeconds));
        m_pollTimer->start(PollSeconds * 1000);
    } else {
        m_pollTimer->stop();
    }
}

// Called after the resource has changed a file itself, to let the sync command know that there is
// something to carry on.
void MaildirResource::localChange()
{
    m_sync->changed();
}

// The first state that applies wins: offline, then an error with the root, then syncing, then
// idle. File events not yet handled and messages in their grace time count as syncing, so "idle"
// means that no known change is still waiting.
QString MaildirResource::statusJson() const
{
    QString state;
    if (!isOnline())
        state = QStringLiteral("offline");
    else if (!m_error.isEmpty())
        state = QStringLiteral("error: ") + m_error;
    else if (!m_started || m_busy || !m_queue.empty() || m_fullSyncRunning || m_fullSyncQueued ||
             m_sync->isRunning() || !m_touched.isEmpty() || !m_vanishing.isEmpty())
        state = QStringLiteral("syncing");
    else
        state = QStringLiteral("idle");
    QJsonObject sync;
    // Without a command the "sync" object is still there, but empty.
    if (!m_sync->command().isEmpty()) {
        sync.insert(QStringLiteral("command"), m_sync->command());
        sync.insert(QStringLiteral("runs"), m_sync->runs());
        sync.insert(QStringLiteral("running"), m_sync->isRunning());
        sync.insert(QStringLiteral("lastExitCode"), m_sync->lastExitCode());
        sync.insert(QStringLiteral("lastError"), m_sync->lastError());
        sync.insert(QStringLiteral("lastRun"), m_sync->lastRun().toString(Qt::ISODate));
    }
    QJsonObject o{{QStringLiteral("identifier"), identifier()},
                  {QStringLiteral("kind"), QStringLiteral("maildir")},
                  {QStringLiteral("path"), m_settings.path},
                  {QStringLiteral("name"), m_settings.name},
                  {QStringLiteral("state"), state},
                  {QStringLiteral("messages"), int(m_entries.size())},
                  {QStringLiteral("folders"), int(m_folders.size())},
                  {QStringLiteral("layout"), m_layout == MF::Layout::MaildirPlusPlus
                                                 ? QStringLiteral("maildir++")
                                                 : QStringLiteral("nested")},
                  {QStringLiteral("problems"), QJsonArray::fromStringList(m_problems)},
                  {QStringLiteral("sync"), sync}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

#include "maildirresource.moc"
