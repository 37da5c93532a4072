#pragma once

#include "common/snoozeinfo.h"
#include "dovra/item.h"

#include <QObject>
#include <QString>

#include <optional>
#include <utility>

class VJob;
namespace Dovra {
class ItemFetchJob;
class ItemModifyJob;
} // namespace Dovra

// What the agent's store jobs share (the snooze, the wake-up, the told mark): each drives a chain
// of storage jobs for one message, reports exactly once (its own done or failed signal, then
// reported()) and deletes itself. A failure says of what kind it is, so that its owner can tell
// whether the same work is worth asking for again.
//
// The storage jobs it makes travel to the store together with those of the other jobs that ask at
// the same moment (Dovra::Job::setBatched); each still answers for its own item.
class StoreJob : public QObject
{
    Q_OBJECT
public:
    enum class ErrorKind {
        None,
        // The store was away, did not answer, or refused: it may pass by itself.
        Transient,
        // The message does not exist any more: no work on it can succeed.
        Gone,
        // The record cannot be worked on (invalid, or the item carries an attribute of an unknown
        // kind): asking again changes nothing.
        Invalid,
    };

    ~StoreJob() override;

    // Begins the work; called once. May report from inside (an unusable record): connect first.
    virtual void start() = 0;

    bool hasReported() const { return m_reported; }
    // After a failure: of what kind it was; None after success.
    ErrorKind errorKind() const { return m_kind; }
    QString errorText() const { return m_error; }
    // After a transient failure: the store answered and refused (rather than being away), which
    // may be for good.
    bool isRefusal() const { return m_refusal; }

Q_SIGNALS:
    // Once, right after the job's own done or failed signal.
    void reported();

protected:
    StoreJob(const SnoozeInfo &info, QObject *parent);

    const SnoozeInfo &info() const { return m_info; }

    // A storage job of this job: its child, sent together with those of the other jobs.
    template<typename T, typename... Args> T *storeJob(Args &&...args)
    {
        auto *job = new T(std::forward<Args>(args)..., this);
        job->setBatched(true);
        return job;
    }

    // The job's message, with the mark an earlier wake-up left on it; the caller adds what else
    // it needs to the fetch scope and connects to the result.
    Dovra::ItemFetchJob *fetchItemWithMark();
    // The message a fetchItemWithMark() brought; nothing, the failure reported, when the fetch
    // failed or the store has no such message.
    std::optional<Dovra::Item> fetchedItem(VJob *job);
    // Writes the message back without its content. The store refuses it if the message changed
    // since it was read: a late change must not undo a later snooze, or a flag the user set.
    Dovra::ItemModifyJob *writeBackUnchanged(const Dovra::Item &item);

    // Reports success through emitDone(), then reported(); false, and nothing done, when the job
    // has reported already. Deletion is left to the caller.
    bool reportDone();
    // Reports the failure through emitFailed(), then reported(), and deletes the job later.
    void reportFailure(ErrorKind kind, const QString &error);
    // A storage job that failed: gone when the store said so of the item, transient otherwise.
    void reportStoreFailure(VJob *job);

    virtual void emitDone() = 0;
    virtual void emitFailed(const QString &error) = 0;

private:
    const SnoozeInfo m_info;
    QString m_error;
    ErrorKind m_kind = ErrorKind::None;
    bool m_reported = false;
    bool m_refusal = false;
};
