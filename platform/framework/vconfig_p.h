#pragma once

// Inner state of VConfig, shared with VConfigGroup.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

#include "vconfig.h"
#include "vconfigdocument.h"

class VConfigPrivate
{
public:
    // What tells one version of the file from another without reading it.
    struct FileIdentity
    {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 mtimeSec = 0;
        qint64 mtimeNsec = 0;
        bool operator==(const FileIdentity &o) const
        {
            return exists == o.exists &&
                   (!exists || (device == o.device && inode == o.inode && size == o.size &&
                                mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec));
        }
    };

    // One change of this process, replayed over a fresh read of the file before writing.
    struct Change
    {
        QString group;
        QString key;
        QString value;
        bool remove = false;
    };

    enum class ReadResult { Read, Missing, Failed };

    // One write of the file, handed to a writer thread and back.
    struct Write
    {
        QString path;
        QByteArray data;
        // The file the data was made from: one that changed meanwhile is merged first.
        FileIdentity expected;
        enum class Outcome { Written, Changed, Failed } outcome = Outcome::Failed;
        FileIdentity written;
        bool writtenKnown = false;
        QString error;
    };
    struct Waiter
    {
        QPointer<QObject> context;
        std::function<void(bool)> done;
    };

    // Makes the folder, takes the lock and replaces the file; no member of this class is touched,
    // so that a writer thread can run it.
    static void performWrite(Write &write);
    // The view as a write of the file, made against the file last read or written.
    Write prepareWrite() const;
    void takeWritten(const Write &write);
    // Another writer changing the file between our look and our lock this often in a row: give up.
    static constexpr int MaximumConflicts = 10;
    // Whether the waiters may be answered inside the call (from a completion that the event loop
    // runs) or only from the event loop (inside a caller's own request).
    enum class Answer { Now, Later };
    void startWrite(Answer answer);
    void finishWrite(quint64 serial);
    void joinWriter();
    static void resolve(QList<Waiter> waiters, bool written);
    static void resolveLater(QList<Waiter> waiters, bool written);

    ReadResult readFile(VConfigDocument &into, FileIdentity &identity);
    static void apply(VConfigDocument &doc, const Change &change);
    // Reads the file, replays the pending changes over it and makes that the view.
    bool rebuildFromDisk();
    // The view may be taken as the file without reading it.
    bool viewIsCurrent() const;

    bool writeValue(const QString &group, const QString &key, const QString &value,
                    VConfigBase::WriteConfigFlags flags);
    void removeEntry(const QString &group, const QString &key, VConfigBase::WriteConfigFlags flags);
    void removeGroup(const QString &group, VConfigBase::WriteConfigFlags flags);
    // Reads an entry without decoding the rest of its group.
    bool entry(const QString &group, const QString &key, QString *value = nullptr,
               QByteArrayView *written = nullptr) const;
    bool isEntryImmutable(const QString &group, const QString &key) const;

    QString name;
    QString path;

    VConfigDocument doc;
    QList<Change> pending;
    // Why the last sync() on the calling thread failed; empty after one that wrote.
    QString lastError;
    // The view is `base` (the file as last read or written) with `pending` on top, unless
    // `volatileChanges` says that changes that are never written were made to it as well.
    FileIdentity base;
    bool baseKnown = false;
    // A file read within a clock tick of being changed could change again with nothing in its
    // identity to show it; such a read is not trusted for skipping the next one.
    bool baseSettled = false;
    bool volatileChanges = false;
    QSet<QByteArray> warnedLines;

    // Changes in the write that runs; replayed over a fresh read like the pending ones.
    QList<Change> inFlight;
    QList<Waiter> flightWaiters;
    // Waiters for the next write, which holds every change pending now.
    QList<Waiter> nextWaiters;
    std::shared_ptr<Write> write;
    std::thread writer;
    // Lives on the owner's thread; the writer thread reports to it.
    std::unique_ptr<QObject> notifier;
    quint64 writeSerial = 0;
    int conflicts = 0;
};
