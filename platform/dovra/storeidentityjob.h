#pragma once

#include "job.h"

#include <QString>

namespace Dovra {

// Asks the store which database it serves. Item and collection identifiers are only meaningful
// within one database, and a fresh or replaced one hands out the same numbers again: a client that
// keeps identifiers across runs (a schedule, a cache) keeps the identity beside them and drops
// what it holds when the store answers with another one.
class StoreIdentityJob : public Job
{
    Q_OBJECT
public:
    explicit StoreIdentityJob(QObject *parent = nullptr);
    ~StoreIdentityJob() override;

    // The database's identity, a UUID without braces; empty until the job succeeded.
    QString identity() const;
    // The unique bus name of the process that answered: the identity is that process's, which
    // may be gone by the time the answer is read.
    QString answeredBy() const;

protected:
    void doStart() override;
    void reply(const QDBusMessage &message) override;

private:
    QString m_identity;
    QString m_answeredBy;
};

} // namespace Dovra
