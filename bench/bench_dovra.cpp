// Round trip of one item fetch plus one modify against a store of 10,000 mails, beside the bare
// D-Bus round trip (org.freedesktop.DBus.Peer.Ping) to the same server on the same bus.
// Runs its own dovra-server on a fresh database; expects a private session bus (bench/run).
#include "dovra/collectionfetchjob.h"
#include "dovra/dovraprotocol.h"
#include "dovra/itemcreatejob.h"
#include "dovra/itemfetchjob.h"
#include "dovra/itemmodifyjob.h"
#include "dovra/mailheaders.h"
#include "dovra/messageflags.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace Dovra;

namespace {

// The fill loop takes Batch mails at a time and does not clamp the last step, so StoreSize has to
// be a multiple of Batch: 10000 / 500 gives 20 create jobs, while a Batch of 600 would store 10200
// mails.
constexpr int StoreSize = 10000;
constexpr int Batch = 500;
constexpr int Rounds = 2000;
// Rounds run first and left out of the medians; the loop makes 200 + 2000 passes.
constexpr int Warmup = 200;

// Blocks in a nested event loop until the job reports its result. With automatic deletion off, the
// job outlives that signal, so callers can still read its items and have to delete it themselves.
bool wait(Job *job)
{
    job->setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(job, &VJob::result, &loop, &QEventLoop::quit);
    // A finished job has sent its result already; entering the loop then would wait for a signal
    // that does not come again.
    if (!job->isFinished()) {
        loop.exec();
    }
    const bool ok = job->error() == 0;
    if (!ok) {
        fprintf(stderr, "bench_dovra: %s\n", qPrintable(job->errorString()));
    }
    return ok;
}

// One asynchronous Ping, answered through the event loop as the jobs are.
bool ping(QDBusConnection &bus)
{
    // D-Bus libraries answer the Peer interface themselves, so the reply costs the server no work
    // on the store.
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(Protocol::ServiceName), QStringLiteral("/"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    QDBusPendingCallWatcher watcher(bus.asyncCall(call));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!watcher.isFinished()) {
        loop.exec();
    }
    return !watcher.isError();
}

bool fetchAndModify(Item::Id id, int round)
{
    auto *fetch = new ItemFetchJob(Item(id));
    // A fetch that succeeds but finds nothing counts as a failure too, because first() needs a
    // non-empty list.
    if (!wait(fetch) || fetch->items().isEmpty()) {
        delete fetch;
        return false;
    }
    Item item = fetch->items().first();
    delete fetch;
    // Odd rounds set the flag and even ones clear it, so both kinds of change are in the sample.
    if (round % 2) {
        item.setFlag(MessageFlags::Seen);
    } else {
        item.clearFlag(MessageFlags::Seen);
    }
    auto *modify = new ItemModifyJob(item);
    modify->setIgnorePayload(true);
    const bool ok = wait(modify);
    delete modify;
    return ok;
}

// Takes the list by value, so sorting leaves the caller's order alone. For an even count it picks
// the upper of the two middle values: 2000 entries give index 1000.
double median(QList<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0.0 : double(v.at(v.size() / 2));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fprintf(stderr, "bench_dovra: no session bus (run it through bench/run)\n");
        return 1;
    }
    // With a store already there, the start-up loop would see the name at once and the test mails
    // would go into that store.
    if (bus.interface()->isServiceRegistered(QLatin1String(Protocol::ServiceName))) {
        fprintf(stderr, "bench_dovra: a store already runs on this bus; use a private bus\n");
        return 1;
    }
    // Declared before the server so that it is destroyed after it: on an early return the QProcess
    // destructor first kills the process, then the folder with its database goes.
    QTemporaryDir dir;
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(LULL_BUILD_DIR "/bin/dovra-server"),
                 {QStringLiteral("--no-agents"), QStringLiteral("--database"),
                  dir.filePath(QStringLiteral("b.sqlite"))});
    QElapsedTimer startup;
    startup.start();
    while (!bus.interface()->isServiceRegistered(QLatin1String(Protocol::ServiceName))) {
        if (server.state() == QProcess::NotRunning || startup.elapsed() > 10000) {
            fprintf(stderr, "bench_dovra: dovra-server did not start\n");
            return 1;
        }
        QThread::msleep(10);
    }

    auto *folders = new CollectionFetchJob(Collection::root());
    if (!wait(folders) || folders->collections().isEmpty()) {
        return 1;
    }
    const Collection inbox = folders->collections().first();
    delete folders;

    QElapsedTimer fill;
    fill.start();
    QList<Item::Id> ids;
    for (int done = 0; done < StoreSize; done += Batch) {
        Item::List batch;
        for (int i = done; i < done + Batch; ++i) {
            Item mail;
            mail.setMimeType(QLatin1String(MailMimeType));
            mail.setPayloadData(MailHeaders::compose(QStringLiteral("Message %1").arg(i),
                                                     QStringLiteral("sender%1@example.org").arg(i % 97),
                                                     QStringLiteral("Some body text.\n").repeated(20)));
            batch.append(mail);
        }
        auto *create = new ItemCreateJob(batch, inbox);
        if (!wait(create)) {
            return 1;
        }
        for (const Item &i : create->items()) {
            ids.append(i.id());
        }
        delete create;
    }
    printf("store filled with %d mails in %lld ms\n", int(ids.size()), qlonglong(fill.elapsed()));

    // A fixed seed gives the same sequence of indexes in each run.
    QRandomGenerator random(42);
    QList<qint64> pings;
    QList<qint64> rounds;
    QElapsedTimer t;
    // Interleaved, so that both see the same machine load.
    for (int i = 0; i < Warmup + Rounds; ++i) {
        t.start();
        if (!ping(bus)) {
            fprintf(stderr, "bench_dovra: Ping failed\n");
            return 1;
        }
        const qint64 p = t.nsecsElapsed();
        t.start();
        if (!fetchAndModify(ids.at(random.bounded(int(ids.size()))), i)) {
            return 1;
        }
        const qint64 r = t.nsecsElapsed();
        if (i >= Warmup) {
            pings.append(p);
            rounds.append(r);
        }
    }
    const double pingUs = median(pings) / 1000.0;
    const double roundUs = median(rounds) / 1000.0;
    printf("bare D-Bus round trip (Peer.Ping), median of %d: %.1f us\n", Rounds, pingUs);
    printf("fetch + modify of one item, median of %d: %.1f us\n", Rounds, roundUs);
    // The target is printed, not enforced: medians of 100 us and 250 us print 2.50, and the exit
    // status is 0 whatever the ratio.
    printf("ratio: %.2f (target: at most 3)\n", roundUs / pingUs);

    server.terminate();
    server.waitForFinished(10000);
    return 0;
}
