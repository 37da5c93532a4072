#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QDBusMessage;

namespace Dovra {

class ItemFetchJob;
class ItemModifyJob;
class Job;
class LinkJobBase;

// Gathers the single-item jobs that asked to travel together (Job::setBatched) and, when the event
// loop comes to the first of them, starts those that have not started yet and sends each kind as
// one request: the fetches
// of one scope as one fetchItems, the modifies of one session as one modifyItemsEach, the links or
// unlinks of one collection as one linkEach or unlinkEach. A kind that has a single job goes as
// that job's own request. The answer is handed to each job, which reports as if it had gone alone.
class RequestBatcher : public QObject
{
    Q_OBJECT
public:
    static RequestBatcher *instance();

    // A job that asked to travel together, not started yet: it is started, at the latest, when
    // the event loop comes to the first such job, together with the others asked for until then.
    void enlist(Job *job);

    void addFetch(ItemFetchJob *job, const QStringList &types);
    void addModify(ItemModifyJob *job);
    void addLink(LinkJobBase *job, bool linking);

    // More than this many in one request are sent as several, so that no message grows without end.
    static constexpr int MaximumPerRequest = 128;

private:
    enum class Kind { Fetch, Modify, Link, Unlink };
    struct Group
    {
        Kind kind = Kind::Fetch;
        QString session;
        qint64 collection = -1;
        QStringList types;
        bool allAttributes = false;
        bool payload = false;
        QList<QPointer<Job>> jobs;
    };

    RequestBatcher() = default;
    void add(const Group &key, Job *job);
    void flush();
    void send(const Group &group);
    void sendFetch(const Group &group);
    void sendModify(const Group &group);
    void sendLinks(const Group &group);
    // Every job of the list fails as the call did.
    static void failAll(const QList<QPointer<Job>> &jobs, const QDBusMessage &reply);
    static void failAll(const QList<QPointer<Job>> &jobs, int code, const QString &text);
    // The per-item results of a batch call, or false when the answer cannot be read.
    static bool readResults(const QDBusMessage &reply, qsizetype count, QStringList *names,
                            QStringList *texts);

    void schedule();

    QList<QPointer<Job>> m_enlisted;
    QList<Group> m_groups;
    bool m_scheduled = false;
};

} // namespace Dovra
