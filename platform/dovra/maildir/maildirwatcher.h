#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QSocketNotifier;

// Watches a Maildir tree with inotify: the cur/ and new/ of every folder for message files, and
// the folder directories for folders made, renamed or removed. QFileSystemWatcher says only that
// a directory changed, so every change would cost a listing of the whole folder; inotify names the
// file, which keeps a flag change on a folder of 100,000 messages cheap.
class MaildirWatcher : public QObject
{
    Q_OBJECT
public:
    explicit MaildirWatcher(QObject *parent = nullptr);
    ~MaildirWatcher() override;

    bool isValid() const { return m_fd >= 0; }
    // Drops every watch.
    void clear();
    // The message directories of a folder (its cur/ and new/) and the folder directory itself.
    bool watchFolder(const QString &folder, const QString &dir, QString *error);
    // A directory whose subdirectories are folders or may become ones (the root, nested parents).
    bool watchTree(const QString &dir, QString *error);

Q_SIGNALS:
    // A name appeared in or left folder/sub ("new" or "cur").
    void fileTouched(const QString &folder, const QString &sub, const QString &name);
    // A directory came, went or was renamed where folders live.
    void treeChanged();
    // Events were lost (the queue overflowed) or a watch was lost: only a rescan is safe now.
    void rescanNeeded(const QString &why);

private:
    void readEvents();
    struct Watch
    {
        QString folder;
        QString sub; // "new", "cur", or "" for a tree directory
    };
    int add(const QString &path, quint32 mask, QString *error);

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<int, Watch> m_watches;
};
