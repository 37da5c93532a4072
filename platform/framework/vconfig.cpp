/*
 * Keeps a view of a configuration file in memory, made of the file as last read or written with
 * this process's own changes on top. An edit changes the view at once and, when persistent, joins
 * a list of pending changes. Both sync() and the background write serialize the view and replace
 * the file under a lock, but only if it is still the file the view was built on. Otherwise the
 * file is read again, the changes are replayed over it and the write is repeated. Only
 * performWrite() runs on the writer thread; the rest of the state belongs to the owner's thread.
 */
#include "vconfig.h"
#include "vconfig_p.h"
#include "vfilelock.h"
#include "vframework_debug.h"
#include "vlocalizedstring.h"
#include "vprivatefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

#include <sys/stat.h>

#include <utility>

namespace {

VConfigPrivate::FileIdentity identityOf(const struct stat &st)
{
    VConfigPrivate::FileIdentity id;
    id.exists = true;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.size = qint64(st.st_size);
    id.mtimeSec = qint64(st.st_mtim.tv_sec);
    id.mtimeNsec = qint64(st.st_mtim.tv_nsec);
    return id;
}

// A stat() that fails for whatever reason gives the identity of a missing file, and two such
// identities compare equal.
VConfigPrivate::FileIdentity identityOfPath(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return identityOf(st);
}

// Older than any clock tick that file times are taken from.
bool isSettled(const VConfigPrivate::FileIdentity &id)
{
    if (!id.exists)
        return true;
    struct timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    // The nanosecond part may be negative: changed at 5 s 950 ms and looked at when it is 6 s 20
    // ms gives 1000 - 930 = 70 ms, not yet settled. A file time in the future gives a negative age
    // and is not settled either.
    const qint64 ageNsec = (qint64(now.tv_sec) - id.mtimeSec) * 1000000000LL + (now.tv_nsec - id.mtimeNsec);
    return ageNsec > 100 * 1000000LL;
}

} // namespace

// A missing file counts as an empty document. On Failed neither argument has been touched, so the
// caller must not use them.
VConfigPrivate::ReadResult VConfigPrivate::readFile(VConfigDocument &into, FileIdentity &identity)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        struct stat st;
        // Only a path that is not there may count as empty. If a file that exists but cannot be
        // opened did too, the next write would replace contents nobody has read.
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            into.clear();
            identity = {};
            return ReadResult::Missing;
        }
        qCWarning(vconfigLog) << "Cannot read configuration file" << path << ":" << file.errorString();
        return ReadResult::Failed;
    }
    struct stat st;
    if (::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode)) {
        qCWarning(vconfigLog) << "Configuration file" << path << "is not a regular file";
        return ReadResult::Failed;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        qCWarning(vconfigLog) << "Cannot read configuration file" << path << ":" << file.errorString();
        return ReadResult::Failed;
    }
    // Taken from the open handle before the data was read: a file changed during the read no
    // longer matches this identity, and the next comparison shows it.
    identity = identityOf(st);

    QList<QByteArray> bad;
    into.parse(data, &bad);
    for (const QByteArray &line : std::as_const(bad)) {
        if (warnedLines.contains(line))
            continue;
        warnedLines.insert(line);
        qCWarning(vconfigLog).noquote() << "Cannot read line of configuration file" << path
                                        << "(kept as it is):" << QString::fromUtf8(line).left(200);
    }
    return ReadResult::Read;
}

// Locks are judged by the document given, not by the view the change was made in. A key that
// another process has locked since then keeps its value, and removing a key that is already gone
// does nothing.
void VConfigPrivate::apply(VConfigDocument &doc, const Change &change)
{
    int gi = doc.findGroup(change.group);
    if (change.remove) {
        if (gi < 0)
            return;
        VConfigDocument::Group &g = doc.groupAt(gi);
        const int li = g.find(change.key);
        if (g.immutable || li < 0 || g.lines().at(li).immutable)
            return;
        g.removeLine(li);
        return;
    }
    VConfigDocument::Group &g = doc.ensureGroup(change.group);
    if (g.immutable)
        return;
    const int li = g.find(change.key);
    if (li >= 0 && g.lines().at(li).immutable)
        return;
    g.setEntry(change.key, change.value, false);
}

// Builds a new document and moves it in only at the end, so a failed read keeps the old view. It
// then clears baseKnown, which forces another read before the next write.
bool VConfigPrivate::rebuildFromDisk()
{
    VConfigDocument fresh;
    FileIdentity identity;
    if (readFile(fresh, identity) == ReadResult::Failed) {
        baseKnown = false;
        return false;
    }
    // Oldest first: changes in flight were made before the pending ones. A key set to 1 in flight
    // and to 2 since then must end as 2.
    for (const Change &c : std::as_const(inFlight))
        apply(fresh, c);
    for (const Change &c : std::as_const(pending))
        apply(fresh, c);
    doc = std::move(fresh);
    base = identity;
    baseKnown = true;
    baseSettled = isSettled(identity);
    // Changes made without Persistent are in neither list, so they went with the old view.
    volatileChanges = false;
    return true;
}

// Costs one stat() at most. Volatile changes make the answer false, which forces a re-read before
// writing and so keeps them out of the file.
bool VConfigPrivate::viewIsCurrent() const
{
    return baseKnown && baseSettled && !volatileChanges && identityOfPath(path) == base;
}

bool VConfigPrivate::entry(const QString &group, const QString &key, QString *value,
                           QByteArrayView *written) const
{
    const int gi = doc.findGroup(group);
    return gi >= 0 && doc.groupAt(gi).value(key, value, written);
}

bool VConfigPrivate::isEntryImmutable(const QString &group, const QString &key) const
{
    const int gi = doc.findGroup(group);
    if (gi < 0)
        return false;
    const VConfigDocument::Group &g = doc.groupAt(gi);
    if (g.immutable)
        return true;
    const int li = g.find(key);
    return li >= 0 && g.lines().at(li).immutable;
}

// Returns false when the key is empty or a lock forbids the change, before anything is touched. A
// value equal to the one in the view returns true and records no change.
bool VConfigPrivate::writeValue(const QString &group, const QString &key, const QString &value,
                                VConfigBase::WriteConfigFlags flags)
{
    if (key.isEmpty()) {
        qCWarning(vconfigLog) << "Refusing to write an entry without key in group" << group;
        return false;
    }
    const int gi = doc.findGroup(group);
    if (gi >= 0) {
        VConfigDocument::Group &g = doc.groupAt(gi);
        if (g.immutable)
            return false;
        const int li = g.find(key);
        if (li >= 0) {
            const VConfigDocument::Line &l = g.lines().at(li);
            if (l.immutable)
                return false;
            if (l.value == value)
                return true;
        }
        g.setEntry(key, value, false);
    } else {
        doc.ensureGroup(group).setEntry(key, value, false);
    }
    if (flags & VConfigBase::Persistent)
        pending.append({group, key, value, false});
    else
        volatileChanges = true;
    return true;
}

void VConfigPrivate::removeEntry(const QString &group, const QString &key,
                                 VConfigBase::WriteConfigFlags flags)
{
    const int gi = doc.findGroup(group);
    if (gi < 0)
        return;
    VConfigDocument::Group &g = doc.groupAt(gi);
    const int li = g.find(key);
    // Nothing is recorded for an absent or locked entry, so such a call does not make the
    // configuration dirty.
    if (g.immutable || li < 0 || g.lines().at(li).immutable)
        return;
    g.removeLine(li);
    if (flags & VConfigBase::Persistent)
        pending.append({group, key, QString(), true});
    else
        volatileChanges = true;
}

void VConfigPrivate::removeGroup(const QString &group, VConfigBase::WriteConfigFlags flags)
{
    const int gi = doc.findGroup(group);
    if (gi < 0)
        return;
    VConfigDocument::Group &g = doc.groupAt(gi);
    if (g.immutable)
        return;
    // Removed key by key: an entry another process adds meanwhile is not ours to delete.
    for (int i = int(g.lines().size()) - 1; i >= 0; --i) {
        const VConfigDocument::Line &l = g.lines().at(i);
        if (l.isRaw || l.immutable)
            continue;
        if (flags & VConfigBase::Persistent)
            pending.append({group, l.key, QString(), true});
        else
            volatileChanges = true;
        // Going from the last line to the first keeps the indexes still to come valid. The line's
        // key has been copied into the change by now; l must not be used after this.
        g.removeLine(i);
    }
}

VConfig::VConfig(const QString &fileName, OpenFlags mode, QStandardPaths::StandardLocation location)
    : d(std::make_unique<VConfigPrivate>())
{
    d->name = fileName;
    d->path = resolvePath(fileName, location);
    Q_UNUSED(mode)
    d->rebuildFromDisk();
}

VConfig::~VConfig()
{
    // Comes first because the writer's report holds a bare pointer to the private object. Changes
    // that a failed background write put back get one more try in sync().
    waitForWrites();
    if (!d->pending.isEmpty())
        sync();
}

QString VConfig::resolvePath(const QString &fileName, QStandardPaths::StandardLocation location)
{
    // With an application named "demo", an empty file name becomes "demorc" in the folder of the
    // location.
    const QString name =
        fileName.isEmpty() ? QCoreApplication::applicationName() + QLatin1String("rc") : fileName;
    if (QDir::isAbsolutePath(name))
        return QDir::cleanPath(name);
    return QDir::cleanPath(QStandardPaths::writableLocation(location) + QLatin1Char('/') + name);
}

QString VConfig::name() const
{
    return d->name;
}

QString VConfig::filePath() const
{
    return d->path;
}

QStringList VConfig::groupList() const
{
    QStringList names;
    const int count = d->doc.groupCount();
    names.reserve(count);
    for (int i = 1; i < count; ++i) {
        const VConfigDocument::Group &g = d->doc.groupAt(i);
        if (!g.unreadable && g.entryCount > 0)
            names.append(g.name);
    }
    return names;
}

bool VConfig::hasGroup(const QString &group) const
{
    const int gi = d->doc.findGroup(group);
    return gi >= 0 && d->doc.groupAt(gi).entryCount > 0;
}

VConfigGroup VConfig::group(const QString &group) const
{
    return VConfigGroup(this, group);
}

void VConfig::deleteGroup(const QString &group, WriteConfigFlags flags)
{
    d->removeGroup(group, flags);
}

bool VConfig::isGroupImmutable(const QString &group) const
{
    const int gi = d->doc.findGroup(group);
    return gi >= 0 && d->doc.groupAt(gi).immutable;
}

bool VConfig::isDirty() const
{
    return !d->pending.isEmpty();
}

void VConfig::discardChanges()
{
    // Changes already handed to a background write are not in this list; the rebuild replays them
    // and they stay in the view.
    d->pending.clear();
    d->rebuildFromDisk();
}

void VConfig::reparseConfiguration()
{
    if (d->viewIsCurrent())
        return;
    d->rebuildFromDisk();
}

bool VConfig::sync()
{
    // Written in order: what a background write holds goes to disk before what came after it.
    waitForWrites();
    d->lastError.clear();
    if (d->pending.isEmpty())
        return true;
    // As a background write, only here on the calling thread: someone else may have written since
    // we last looked, or between the data being made and the lock; our changes are merged over
    // their file and written again.
    for (int attempt = 0; attempt <= VConfigPrivate::MaximumConflicts; ++attempt) {
        // A view built on an older file is rebuilt before it is serialized. If that read fails,
        // nothing is written and the changes stay pending.
        if (!d->viewIsCurrent() && !d->rebuildFromDisk()) {
            qCWarning(vconfigLog) << "Not writing configuration file" << d->path << "that could not be read";
            d->lastError = vi18ndc("vframework", "@info", "the file could not be read").toString();
            return false;
        }
        VConfigPrivate::Write write = d->prepareWrite();
        VConfigPrivate::performWrite(write);
        switch (write.outcome) {
        case VConfigPrivate::Write::Outcome::Written:
            // The written data held all of these: this thread has made no edit since
            // prepareWrite().
            d->pending.clear();
            d->takeWritten(write);
            return true;
        case VConfigPrivate::Write::Outcome::Changed:
            // Makes the next round read the file again. With a maximum of 10 conflicts the loop
            // makes up to 11 tries.
            d->baseKnown = false;
            continue;
        case VConfigPrivate::Write::Outcome::Failed:
            qCWarning(vconfigLog).noquote()
                << "Cannot write configuration file" << d->path << ":" << write.error;
            d->lastError = write.error;
            return false;
        }
    }
    qCWarning(vconfigLog) << "Cannot write configuration file" << d->path
                          << ": another writer keeps changing it";
    d->lastError = vi18ndc("vframework", "@info", "another program keeps changing the file").toString();
    return false;
}

QString VConfig::errorString() const
{
    return d->lastError;
}

// While a write runs, the waiter only joins the list for the next one, which finishWrite() starts.
void VConfig::syncInBackground(QObject *context, std::function<void(bool)> done)
{
    d->nextWaiters.append({context, std::move(done)});
    // Answered from the event loop even when there is nothing to write: a caller must never find
    // its completion run inside its own call, with its state half changed.
    d->startWrite(VConfigPrivate::Answer::Later);
}

bool VConfig::isWriting() const
{
    return d->write != nullptr;
}

void VConfig::waitForWrites()
{
    // finishWrite() may start the next write at once, so this goes on until none follows. A queued
    // report that arrives later is ignored by its serial.
    while (d->write) {
        d->joinWriter();
        d->finishWrite(d->writeSerial);
    }
}

void VConfig::revertGroup(const QString &group)
{
    // Changes of the group that are in flight are not dropped here; the rebuild replays them.
    d->pending.removeIf([&group](const VConfigPrivate::Change &change) { return change.group == group; });
    if (!d->rebuildFromDisk()) {
        qCWarning(vconfigLog) << "Cannot show group" << group << "of" << d->path << "as it is on disk";
    }
}

// An early return leaves the outcome at its initial Failed unless it is set to Changed. The target
// is replaced only by commit(), so until then the old file stays whole.
void VConfigPrivate::performWrite(Write &write)
{
    const QString folder = QFileInfo(write.path).absolutePath();
    if (!VPrivateFiles::makePath(folder, &write.error))
        return;
    // The lock file lies in the same folder, which is why that is made first. The lock must be
    // held before the identity is compared, or another writer could slip in between the comparison
    // and the replacement.
    VFileLock lock(write.path + QLatin1String(".lock"));
    if (!lock.tryLock(10000)) {
        write.error = lock.errorString();
        return;
    }
    // Someone else wrote since the data was made: the caller merges and tries again.
    if (!(identityOfPath(write.path) == write.expected)) {
        write.outcome = Write::Outcome::Changed;
        return;
    }
    QSaveFile out(write.path);
    if (!out.open(QIODevice::WriteOnly)) {
        write.error = out.errorString();
        return;
    }
    // Files hold mail subjects and senders.
    if (!write.expected.exists)
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (out.write(write.data) != write.data.size() || !out.flush()) {
        write.error = out.errorString();
        out.cancelWriting();
        return;
    }
    struct stat st;
    // Needs the flush above for the final size and time, and must come before commit(), which
    // closes the file. Renaming keeps the inode, size and modification time, so this also
    // describes the file once it is in place.
    write.writtenKnown = ::fstat(out.handle(), &st) == 0;
    if (!out.commit()) {
        write.error = out.errorString();
        return;
    }
    if (write.writtenKnown)
        write.written = identityOf(st);
    write.outcome = Write::Outcome::Written;
}

// Call it only when the view is current or has just been rebuilt, since expected must name the
// file that the data grew from. The result stands alone, so the view may be edited while a writer
// thread works on it.
VConfigPrivate::Write VConfigPrivate::prepareWrite() const
{
    Write write;
    write.path = path;
    write.data = doc.serialize();
    write.expected = base;
    return write;
}

void VConfigPrivate::takeWritten(const Write &write)
{
    // Written under our lock as a new file: any later writer shows in the identity.
    base = write.written;
    // If the identity could not be taken, the next write or reparse reads the file first.
    baseKnown = write.writtenKnown;
    baseSettled = true;
}

// Returns at once while a write runs or when nobody waits. Requests made during a write thus
// gather into a single next one.
void VConfigPrivate::startWrite(Answer answer)
{
    if (write || nextWaiters.isEmpty())
        return;
    const auto answerNow = answer == Answer::Now ? &VConfigPrivate::resolve : &VConfigPrivate::resolveLater;
    if (pending.isEmpty()) {
        // The list is emptied before the waiters are called, so a completion that asks for another
        // write adds to a new list.
        answerNow(std::exchange(nextWaiters, {}), true);
        return;
    }
    if (!viewIsCurrent() && !rebuildFromDisk()) {
        qCWarning(vconfigLog) << "Not writing configuration file" << path << "that could not be read";
        answerNow(std::exchange(nextWaiters, {}), false);
        return;
    }
    auto next = std::make_shared<Write>(prepareWrite());
    // From here on edits gather in an empty pending list, while inFlight keeps what the writer
    // carries in case it has to be merged again.
    inFlight = std::exchange(pending, {});
    flightWaiters = std::exchange(nextWaiters, {});
    write = next;
    if (!notifier)
        notifier = std::make_unique<QObject>();
    QObject *target = notifier.get();
    const quint64 serial = ++writeSerial;
    // The thread shares ownership of the write and works on nothing else. It passes this along
    // untouched; finishWrite() runs through the event loop of the thread that target lives on.
    writer = std::thread([next, target, serial, this] {
        performWrite(*next);
        QMetaObject::invokeMethod(
            target, [serial, this] { finishWrite(serial); }, Qt::QueuedConnection);
    });
}

void VConfigPrivate::joinWriter()
{
    if (writer.joinable())
        writer.join();
}

void VConfigPrivate::finishWrite(quint64 serial)
{
    // A report of a write that waitForWrites() has already taken in.
    if (!write || serial != writeSerial)
        return;
    // Joined before the outcome is read, so the thread is done with the write. A std::thread must
    // also be joined before startWrite() can assign a new one.
    joinWriter();
    // Cleared before the completions run, so that they see no write running and may start one.
    const std::shared_ptr<Write> done = std::exchange(write, nullptr);
    QList<Waiter> waiters = std::exchange(flightWaiters, {});
    switch (done->outcome) {
    case Write::Outcome::Written:
        conflicts = 0;
        inFlight.clear();
        takeWritten(*done);
        resolve(std::move(waiters), true);
        break;
    case Write::Outcome::Changed:
        // Put in front because they are older than what is pending; a later edit of the same key
        // must win the replay.
        pending = inFlight + pending;
        inFlight.clear();
        baseKnown = false;
        // Conflicts 1 to 10 lead to another try and the 11th gives up, the same limit as in
        // sync(). The waiters of this write stay ahead of those for the next.
        if (++conflicts <= MaximumConflicts) {
            // Merged over the other writer's file by the next try.
            nextWaiters = waiters + nextWaiters;
            break;
        }
        conflicts = 0;
        qCWarning(vconfigLog) << "Cannot write configuration file" << path
                              << ": another writer keeps changing it";
        resolve(std::move(waiters), false);
        break;
    case Write::Outcome::Failed:
        conflicts = 0;
        qCWarning(vconfigLog).noquote() << "Cannot write configuration file" << path << ":" << done->error;
        // Kept but not retried on their own: the call below starts a write only if someone has
        // asked for one meanwhile.
        pending = inFlight + pending;
        inFlight.clear();
        resolve(std::move(waiters), false);
        break;
    }
    // Serves requests that came in during this write and retries after a conflict. If a completion
    // has already started a write, this does nothing.
    startWrite(Answer::Now);
}

void VConfigPrivate::resolveLater(QList<Waiter> waiters, bool written)
{
    for (const Waiter &waiter : std::as_const(waiters)) {
        if (waiter.context && waiter.done) {
            // The queued call carries its own copy of done, and Qt drops it if the context is
            // destroyed before its turn.
            QMetaObject::invokeMethod(
                waiter.context, [done = waiter.done, written] { done(written); }, Qt::QueuedConnection);
        }
    }
}

void VConfigPrivate::resolve(QList<Waiter> waiters, bool written)
{
    for (const Waiter &waiter : std::as_const(waiters)) {
        // Tested just before each call, since an earlier completion may have deleted this context.
        if (waiter.context && waiter.done)
            waiter.done(written);
    }
}
