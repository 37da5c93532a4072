#pragma once

#include "maildirfiles.h"
#include "maildirstate.h"

#include "dovra/collection.h"
#include "dovra/item.h"
#include "dovra/resourcebase.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <deque>
#include <functional>

namespace Dovra {
class Monitor;
class Session;
class Job;
} // namespace Dovra
class MaildirWatcher;
class SyncCommand;
class QTimer;

// A resource of the store that keeps one Maildir tree and its collections in step both ways.
//
// Every change, whichever side it comes from, is one step of a queue that runs one step at a
// time, so that a file event and a store notice about the same message never interleave. A
// message is known by the unique part of its file name; the item it became, where its file is
// and the flags both sides last agreed on ("base") are kept in MaildirState. Flags are settled
// by a three-way comparison with the base: the side that changed wins; when both changed, the
// file's flags win, except that a message the store made unread again (a wake-up) stays unread.
class MaildirResource : public Dovra::ResourceBase
{
    Q_OBJECT
public:
    struct Settings
    {
        QString path;
        QString name;
        QString syncCommand;
        int syncInterval = 300;
        int syncTimeout = 600;
    };

    explicit MaildirResource(const QString &id);
    ~MaildirResource() override;

    // Reads the settings that "dovractl resource add" wrote for this identifier.
    static bool readSettings(const QString &identifier, Settings *settings, QString *error);
    static QString settingsPath(const QString &identifier);
    static QString statePath(const QString &identifier);
    // The attribute that names the file of an item, so that a lost state can be rebuilt.
    static QByteArray uniqueAttribute();

    void setSettings(const Settings &settings);
    // One JSON object: identifier, kind, path, name, state, messages, problems, sync.
    QString statusJson() const;
    void requestFullSync();

protected:
    void retrieveCollectionTree() override;
    void retrieveCollectionItems(const Dovra::Collection &collection) override;
    void doSetOnline(bool online) override;
    void registeredWithServer() override;
    void aboutToQuit() override;

private:
    using Entry = MaildirState::Entry;
    struct StoreInfo
    {
        qint64 collection = -1;
        QString letters;
        QList<QByteArray> otherFlags;
        QString unique; // from the attribute
    };
    struct FileSeen
    {
        QString folder;
        QString sub;
        QString name;
    };
    struct FolderInfo
    {
        QString dir;
        qint64 collection = -1;
    };

    // The step queue.
    void enqueue(std::function<void()> step);
    void stepDone();
    void pump();
    // Runs the job as the current step's store request; then() sees whether it succeeded.
    void runJob(Dovra::Job *job, std::function<void(bool ok)> then);

    void start();
    void fullSync();
    void treeSync(const QStringList &paths, std::function<void(bool ok)> then);
    void fetchStoreItems(QList<qint64> collections, std::function<void(bool ok)> then);
    void scanAndReconcile();
    void processTouched();
    void checkVanished();
    void createFromFiles(QList<FileSeen> files, std::function<void()> then);
    void deliverItems(QList<qint64> items, std::function<void()> then);
    void writeDelivered(const Dovra::Item &item);
    void applyStoreDeletes(const QList<qint64> &items, std::function<void()> then);

    // Settles the flags of one message between its file and the store; may start a job.
    void reconcile(const QString &unique, std::function<void()> then);
    void moveItemInStore(const QString &unique, qint64 collection, std::function<void()> then);

    // Store notices.
    void handleItemAdded(const Dovra::Item &item, const Dovra::Collection &collection);
    void handleItemChanged(const Dovra::Item &item);
    void handleItemsRemoved(const Dovra::Item::List &items);
    void handleItemsMoved(const Dovra::Item::List &items, const Dovra::Collection &source,
                          const Dovra::Collection &destination);

    // File operations.
    QString filePath(const Entry &e) const;
    bool renameFile(Entry &e, const QString &folder, const QString &letters, QString *error);
    // Finds the file of a unique name in its folder after another program renamed it.
    bool relocate(Entry &e);
    bool removeFile(Entry &e);
    QString folderOf(qint64 collection) const;
    bool ensureFolderDir(const QString &folder, QString *error);

    void remember(const Entry &e);
    void forget(const QString &unique);
    void problem(const QString &text);
    void watchAll();
    void localChange();
    bool rootUsable(QString *why) const;

    Settings m_settings;
    MaildirFiles::Layout m_layout = MaildirFiles::Layout::Nested;
    MaildirState m_state;
    bool m_stateOpen = false;
    QHash<QString, Entry> m_entries;     // by unique
    QHash<qint64, QString> m_byItem;     // item -> unique
    QHash<qint64, StoreInfo> m_store;    // what the store last said of each item
    QMap<QString, FolderInfo> m_folders; // logical path -> folder
    QSet<QString> m_unreadable;          // folders that could not be listed
    QHash<QString, QString> m_refused;   // path -> why, files not taken
    std::deque<std::function<void()>> m_queue;
    bool m_busy = false;
    bool m_fullSyncQueued = false;
    bool m_fullSyncRunning = false;
    bool m_started = false;
    bool m_registered = false;
    std::function<void(bool)> m_afterTree;
    QList<FileSeen> m_touched;
    QHash<QString, QDateTime> m_vanishing; // unique -> since when its file is missing
    QString m_error;
    QStringList m_problems;
    QString m_storeIdentity;
    QElapsedTimer m_phase; // for the debug log of a full synchronisation's parts

    Dovra::Session *m_session;
    Dovra::Monitor *m_monitor;
    MaildirWatcher *m_watcher;
    SyncCommand *m_sync;
    QTimer *m_touchTimer;
    QTimer *m_vanishTimer;
    QTimer *m_retryTimer;
    QTimer *m_treeTimer;
    QTimer *m_pollTimer;
    int m_retryMs = 10000;
};
