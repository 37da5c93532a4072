// The Maildir resource on a large tree (100,000 realistic messages by default;
// LULL_BENCH_MAILDIR_MESSAGES=N for another size), each figure beside its floor and its peers in
// the same run, on the same tree, with the same warm page cache:
//   - the initial scan into the store (time, and the resident memory of the resource at its
//     peak), against a bare loop that reads every file's header, and the indexers desktop mail
//     users run, `notmuch new` and `mu index` (they also index full text: more work, but what a
//     user compares with);
//   - the rescan of the unchanged tree at the resource's start, against `notmuch new` and
//     `mu index` on the unchanged tree;
//   - a flag change by another program (a rename) reaching the store, and a flag change in the
//     store reaching the file: p50 and p99 over 1,000 changes each.
// Runs its own dovra-server on a fresh database; expects a private session bus (bench/run).
#include "dovra/dovraprotocol.h"
#include "dovra/item.h"
#include "dovra/itemmodifyjob.h"
#include "dovra/messageflags.h"
#include "dovra/monitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

QString buildBin(const char *name)
{
    return QStringLiteral(LULL_BUILD_DIR "/bin/") + QLatin1String(name);
}

// Builds message number i, with the same text on every run as long as the generator arrives in the
// same state. The headers depend on i alone; the body draws one number for its length and then
// nine for each line, so a change to the draws here also shifts the folder that main picks
// afterwards from the same generator.
QByteArray mail(int i, QRandomGenerator &rng)
{
    QByteArray m;
    m += "Return-Path: <sender" + QByteArray::number(i % 97) + "@example.org>\r\n";
    for (int hop = 0; hop < 3; ++hop)
        m += "Received: from relay" + QByteArray::number(hop) +
             ".example.net (relay.example.net [192.0.2.1])\r\n\tby mx.example.org with ESMTPS id " +
             QByteArray::number(i * 7 + hop) +
             "\r\n\tfor <me@example.org>; Mon, 5 Jan 2026 10:00:00 +0100\r\n";
    m += "From: =?utf-8?q?Zo=C3=AB_Sender_" + QByteArray::number(i % 97) + "?= <sender" +
         QByteArray::number(i % 97) + "@example.org>\r\nTo: me@example.org\r\n";
    m += "Subject: Meeting number " + QByteArray::number(i) + " and its agenda\r\n";
    // The minute runs from 10 to 59, which keeps it at two digits: i = 49 gives 10:59 and i = 50
    // starts again at 10:10.
    m += "Date: Mon, 5 Jan 2026 10:" + QByteArray::number(10 + i % 50) + ":00 +0100\r\n";
    m += "Message-ID: <" + QByteArray::number(i) + ".bench@example.org>\r\n";
    // Threads of ten, as lists and conversations make them.
    if (i % 10 != 0)
        m += "In-Reply-To: <" + QByteArray::number(i - 1) + ".bench@example.org>\r\nReferences: <" +
             QByteArray::number(i - 1) + ".bench@example.org>\r\n";
    // The empty line that closes this piece ends the header. The floor measurement in main looks
    // for exactly this CRLF CRLF pair to know where to stop reading.
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    static const char *words[] = {"agenda", "budget", "café",  "minutes",  "review", "release",
                                  "plan",   "notes",  "draft", "question", "answer", "thanks"};
    // The bound is exclusive, so a body has 40 to 79 lines of nine words each.
    const int lines = 40 + int(rng.bounded(40));
    for (int line = 0; line < lines; ++line) {
        for (int w = 0; w < 9; ++w) {
            m += words[rng.bounded(int(sizeof words / sizeof *words))];
            m += ' ';
        }
        m += "\r\n";
    }
    return m;
}

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// Runs a program to its end; the wall time in seconds, or -1 when it failed.
double timed(const QString &program, const QStringList &args, const QProcessEnvironment &env = {})
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    // The wait has no time limit, as indexing a large tree can take long. It also returns false
    // when the program could not be started, so a missing binary ends in the same -1 as a crash or
    // a non-zero exit code. The merged channels put the program's error output into the 400 bytes
    // shown here.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        fprintf(stderr, "  %s failed: %s\n", qPrintable(program), p.readAll().right(400).constData());
        return -1;
    }
    return seconds(t);
}

// Runs the command-line client to its end, for at most 60 seconds, and returns its standard output
// followed by its error output, trimmed. Main reads the id of the new resource out of this text;
// the other calls need only the effect.
QString dovractl(const QStringList &args)
{
    QProcess p;
    p.start(buildBin("dovractl"), args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

// Asks the running resource for its state over D-Bus; the answer is a JSON object inside a string
// argument. An error reply, such as while the resource is not on the bus yet, gives an empty
// object, which waitIdle takes as "not idle" and asks again.
QJsonObject status(const QString &id)
{
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Dovra.Agent.") + id, QStringLiteral("/MaildirResource"),
        QStringLiteral("org.freedesktop.Dovra.MaildirResource"), QStringLiteral("status"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 60000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).object();
}

// Waits until the resource says it is idle with that many messages; the seconds it took.
double waitIdle(const QString &id, int messages, const QElapsedTimer &since)
{
    // Both conditions are needed: an idle state with another count does not end the wait. The
    // clock belongs to the caller, so the result includes whatever ran since it was started, and
    // polling every 5 ms can make it late by about that much. After 30 minutes the wait gives up
    // with -1.
    for (;;) {
        const QJsonObject s = status(id);
        if (s.value(QStringLiteral("state")).toString() == QLatin1String("idle") &&
            s.value(QStringLiteral("messages")).toInt() == messages)
            return seconds(since);
        if (since.elapsed() > 30 * 60 * 1000)
            return -1;
        QThread::msleep(5);
    }
}

// Looks up the process behind the resource's bus name, so it has to be called while the resource
// is registered.
qint64 resourcePid(const QString &id)
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus->servicePid(QStringLiteral("org.freedesktop.Dovra.Agent.") + id).value();
}

// The peak resident memory of a process, in MiB.
double peakMiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // The line looks like "VmHWM:   204800 kB". Dropping the six characters of the label and
        // trimming leaves "204800 kB", whose first word divided by 1024 gives 200 MiB.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Figures in milliseconds; they stay at zero when there were no samples.
struct Percentiles
{
    double p50 = 0, p99 = 0, max = 0;
};
Percentiles percentiles(QList<double> ms)
{
    std::sort(ms.begin(), ms.end());
    if (ms.isEmpty())
        return {};
    // With 1,000 sorted samples p50 is the one at index 500 and p99 the one at index 990, so nine
    // samples lie beyond it. With a single sample all three are that sample. The list came in by
    // value, so the sort leaves the caller's order alone.
    return {ms.at(ms.size() / 2), ms.at(std::min<qsizetype>(ms.size() - 1, ms.size() * 99 / 100)), ms.last()};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Line buffering makes each figure appear as soon as it is printed, also when the output goes
    // to a pipe or a file, where it would otherwise be held back in blocks.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bool ok = false;
    // An unset or non-numeric variable leaves ok false; that, zero and negative numbers all fall
    // back to the default size.
    int count = qEnvironmentVariableIntValue("LULL_BENCH_MAILDIR_MESSAGES", &ok);
    if (!ok || count <= 0)
        count = 100000;
    // Holds the mail tree, the peers' configuration and indexes, and our store, and is deleted
    // when main returns. It is declared before the server object, so it is destroyed after it.
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/Mail");
    for (const char *folder : {"", "/.Archive", "/.Sent", "/.Lists.qt"})
        for (const char *sub : {"/cur", "/new", "/tmp"})
            QDir().mkpath(root + QLatin1String(folder) + QLatin1String(sub));

    // The tree: most messages read in the INBOX, some new, a tenth in other folders.
    QRandomGenerator rng(20260105);
    qint64 bytes = 0;
    // Names without their flag suffix, so that the latency loops can build both the old and the
    // new file name from them.
    QStringList inboxCur;
    for (int i = 0; i < count; ++i) {
        const QByteArray m = mail(i, rng);
        bytes += m.size();
        // 0 to 79 goes to the INBOX as read, 80 to 89 to its new folder, and 90 to 99 to one of
        // the three other folders. The draw comes after the message's own draws, and this order is
        // part of what makes the tree repeatable.
        const int where = int(rng.bounded(100));
        // For i = 5 this is "1767600005.M5P4242Q5.bench". Since i is added to the leading number,
        // no two messages share a name.
        const QString unique =
            QStringLiteral("%1.M%2P4242Q%3.bench").arg(1767600000 + i).arg(i % 1000000).arg(i);
        QString path;
        if (where < 80) {
            path = QStringLiteral("/cur/") + unique + QStringLiteral(":2,S");
            inboxCur << unique;
        } else if (where < 90) {
            // Files in new carry no ":2," suffix, as the Maildir convention adds flags only once a
            // message moves to cur.
            path = QStringLiteral("/new/") + unique;
        } else {
            static const char *folders[] = {"/.Archive", "/.Sent", "/.Lists.qt"};
            path = QLatin1String(folders[i % 3]) + QStringLiteral("/cur/") + unique + QStringLiteral(":2,RS");
        }
        QFile f(root + path);
        // A short write counts as a failure too. The run stops here because the later waits expect
        // exactly count messages in the tree.
        if (!f.open(QIODevice::WriteOnly) || f.write(m) != m.size()) {
            fprintf(stderr, "cannot write %s\n", qPrintable(root + path));
            return 1;
        }
    }
    printf("tree: %d messages, %.1f MB, in 4 folders (Maildir++); page cache warm for every figure\n", count,
           double(bytes) / 1e6);

    // The paths are collected before any clock starts, so the two floors measure opening and
    // reading, not listing the folders.
    QStringList all;
    for (const char *folder : {"", "/.Archive", "/.Sent", "/.Lists.qt"})
        for (const char *sub : {"/cur/", "/new/"}) {
            const QString d = root + QLatin1String(folder) + QLatin1String(sub);
            for (const QString &n : QDir(d).entryList(QDir::Files))
                all << d + n;
        }
    // Floors: every file's header read, and every file read whole.
    {
        QElapsedTimer t;
        t.start();
        qint64 seen = 0;
        for (const QString &p : std::as_const(all)) {
            QFile f(p);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            // Each round searches everything read so far, so a blank line split across two chunks
            // is still found. The headers made here are around one kilobyte, and the first chunk
            // already holds them whole.
            QByteArray head;
            while (!f.atEnd() && !head.contains("\r\n\r\n"))
                head += f.read(4096);
            seen += head.size();
        }
        printf("floor, reading every file's header:             %7.3f s\n", seconds(t));
        t.restart();
        seen = 0;
        for (const QString &p : std::as_const(all)) {
            QFile f(p);
            if (f.open(QIODevice::ReadOnly))
                seen += f.readAll().size();
        }
        printf("floor, reading every file whole:                %7.3f s\n", seconds(t));
    }

    // Peers.
    // LULL_BENCH_MAILDIR_PEERS=0 leaves the peers out, for a quick look at our own figures.
    const bool peers = qgetenv("LULL_BENCH_MAILDIR_PEERS") != "0";
    const QString notmuch = peers ? QStandardPaths::findExecutable(QStringLiteral("notmuch")) : QString();
    const QString mu = peers ? QStandardPaths::findExecutable(QStringLiteral("mu")) : QString();
    // Stays at -1 when notmuch is absent or left out, or when its second run fails; the rescan
    // line further down prints it as it is.
    double notmuchUnchanged = -1;
    if (!notmuch.isEmpty()) {
        // A configuration of its own, passed with --config, keeps the run away from the user's
        // notmuch setup and mail.
        const QString conf = dir.path() + QStringLiteral("/notmuch-config");
        QFile f(conf);
        f.open(QIODevice::WriteOnly);
        f.write("[database]\npath=" + root.toUtf8() +
                "\n[new]\ntags=unread;inbox;\n[user]\nname=Bench\n"
                "primary_email=me@example.org\n[maildir]\nsynchronize_flags=true\n");
        f.close();
        const double first = timed(
            notmuch, {QStringLiteral("--config=") + conf, QStringLiteral("new"), QStringLiteral("--quiet")});
        // The same command again, with nothing changed in between, gives the figure that our own
        // rescan is held against.
        notmuchUnchanged = timed(
            notmuch, {QStringLiteral("--config=") + conf, QStringLiteral("new"), QStringLiteral("--quiet")});
        printf("peer, notmuch new:                              %7.3f s   unchanged tree: %.3f s\n", first,
               notmuchUnchanged);
        // notmuch keeps its database inside the mail root, under a name with a leading dot like
        // the Maildir++ folders. Removing it gives mu and our resource the same tree that notmuch
        // had.
        QDir(root + QStringLiteral("/.notmuch")).removeRecursively();
    } else {
        printf("peer, notmuch new:                              not installed (scripts/bootstrap bench)\n");
    }
    if (!mu.isEmpty()) {
        const QString home = dir.path() + QStringLiteral("/mu");
        // Creating the database is a separate step whose time is not printed. It lies beside the
        // mail root, not in it, so it needs no removal before our own scan.
        timed(mu, {QStringLiteral("init"), QStringLiteral("--muhome=") + home,
                   QStringLiteral("--maildir=") + root});
        const double first = timed(
            mu, {QStringLiteral("index"), QStringLiteral("--muhome=") + home, QStringLiteral("--quiet")});
        const double again = timed(
            mu, {QStringLiteral("index"), QStringLiteral("--muhome=") + home, QStringLiteral("--quiet")});
        printf("peer, mu index:                                 %7.3f s   unchanged tree: %.3f s\n", first,
               again);
    } else {
        printf("peer, mu index:                                 not installed (scripts/bootstrap bench)\n");
    }

    // Ours.
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Quiet, unless the caller asks for more (QT_LOGGING_RULES="org.freedesktop.dovra.maildir.debug=true").
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               QStringLiteral("*.info=false;") + qEnvironmentVariable("QT_LOGGING_RULES"));
    // The caller's rules come after ours in the string, and in Qt the last matching rule wins, so
    // a caller can turn messages back on.
    server.setProcessEnvironment(env);
    server.start(buildBin("dovra-server"),
                 {QStringLiteral("--database"), dir.path() + QStringLiteral("/store.sqlite")});
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // Waits up to 5 seconds (500 times 10 ms) for the server to take its bus name before the
    // client commands are run against it.
    for (int i = 0; i < 500 && !bus->isServiceRegistered(QString::fromLatin1(Dovra::Protocol::ServiceName));
         ++i)
        QThread::msleep(10);
    QElapsedTimer t;
    t.start();
    {
        QStringList args{QStringLiteral("import"), QStringLiteral("--collection"),
                         QStringLiteral("Imported")};
        for (const char *folder : {"", "/.Archive", "/.Sent", "/.Lists.qt"})
            args << root + QLatin1String(folder);
        const double import = timed(buildBin("dovractl"), args);
        printf("ours, dovractl import of the same tree:         %7.3f s\n", import);
    }
    // Starts the clock afresh, so the import above is not in the scan figure, while the run of the
    // add command below is.
    t.restart();
    const QString added =
        dovractl({QStringLiteral("resource"), QStringLiteral("add"), QStringLiteral("maildir"), root,
                  QStringLiteral("--name"), QStringLiteral("Bench")});
    // Takes the second space-separated word of the client's answer as the resource id; everything
    // below addresses the resource by it, so this depends on the wording of that answer.
    const QString id = added.section(QLatin1Char(' '), 1, 1);
    const double scan = waitIdle(id, count, t);
    // Read before the agent quits, since the restarted resource is another process with its own
    // peak. The server's peak covers its whole life so far, the import included.
    const qint64 pid = resourcePid(id);
    printf("ours, initial scan into the store:              %7.3f s   resource peak resident %.0f MiB, store "
           "%.0f MiB\n",
           scan, peakMiB(pid), peakMiB(server.processId()));

    dovractl({QStringLiteral("agent"), QStringLiteral("quit"), id});
    // The old process has to be off the bus before the clock restarts. Otherwise waitIdle could
    // get its answer, idle with the full count, and report a rescan that had not happened.
    while (bus->isServiceRegistered(QStringLiteral("org.freedesktop.Dovra.Agent.") + id))
        QThread::msleep(5);
    QThread::msleep(300); // the process ends after it leaves the bus
    t.restart();
    dovractl({QStringLiteral("agent"), QStringLiteral("start"), id});
    const double rescan = waitIdle(id, count, t);
    printf("ours, rescan of the unchanged tree at start:    %7.3f s   (target <= 2x notmuch's %.3f s)\n",
           rescan, notmuchUnchanged);

    // Latencies, one change at a time.
    Dovra::Monitor monitor;
    // A negative value means that no change has been reported since the last reset. The handler
    // runs while this thread processes events, so a plain variable is enough.
    qint64 changedId = -1;
    QObject::connect(&monitor, &Dovra::Monitor::itemChanged,
                     [&changedId](const Dovra::Item &item) { changedId = item.id(); });
    QList<double> toStore;
    QList<std::pair<qint64, QString>> ids; // item, unique
    // A small tree may have fewer than 1,000 read INBOX messages; then each of them is changed
    // once.
    const int changes = std::min<int>(1000, int(inboxCur.size()));
    for (int i = 0; i < changes; ++i) {
        const QString unique = inboxCur.at(i);
        const QString from = root + QStringLiteral("/cur/") + unique + QStringLiteral(":2,S");
        const QString to = root + QStringLiteral("/cur/") + unique + QStringLiteral(":2,FS");
        // Reset before the rename, so that the wait below ends on a notification delivered after
        // it and not on the previous one's id.
        changedId = -1;
        QElapsedTimer one;
        one.start();
        ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData());
        while (changedId < 0 && one.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        // A change that was not seen within 10 seconds stays in the list as a sample of about
        // 10,000 ms, so it shows up in the maximum instead of vanishing.
        toStore << double(one.nsecsElapsed()) / 1e6;
        ids.append({changedId, unique});
    }
    QList<double> toFile;
    // The watch is set up only now, after the renames of the first loop, so those do not fill its
    // queue. A rename within the folder is reported as IN_MOVED_TO with the new name.
    const int fd = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(fd, QFile::encodeName(root + QStringLiteral("/cur")).constData(), IN_MOVED_TO);
    for (const auto &[item, unique] : std::as_const(ids)) {
        Dovra::Item changed(item);
        // Replaces the whole flag set, which takes away the F that the first loop added. The file
        // should go from ":2,FS" back to ":2,S", the name it had at the start.
        changed.setFlags({QByteArray(Dovra::MessageFlags::Seen)});
        QElapsedTimer one;
        one.start();
        auto *job = new Dovra::ItemModifyJob(changed);
        // The item built here carries an id and flags but no message content, so the job is told
        // to leave the payload out.
        job->setIgnorePayload(true);
        job->start();
        const QByteArray want = (unique + QStringLiteral(":2,S")).toUtf8();
        bool seen = false;
        // Alternates between the Qt event loop, which drives the job, and the inotify descriptor,
        // giving each about a millisecond so that neither holds up the other for long.
        while (!seen && one.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            struct pollfd p
            {
                fd, POLLIN, 0
            };
            // Nothing to read yet, so go round again. The descriptor is a blocking one, and
            // reading without this check would stop the event loop and with it the job.
            if (::poll(&p, 1, 1) <= 0)
                continue;
            // The buffer is read through inotify_event pointers and therefore needs that type's
            // alignment. One read can return several events, one after another.
            alignas(struct inotify_event) char buf[8192];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            for (char *c = buf; n > 0 && c < buf + n;) {
                const auto *ev = reinterpret_cast<const struct inotify_event *>(c);
                // The name is padded with zero bytes up to len; the comparison stops at the first
                // of them. Events for other files are passed over.
                if (ev->len && want == ev->name)
                    seen = true;
                // Events vary in size: the next one starts after the fixed part plus the padded
                // name.
                c += sizeof(struct inotify_event) + ev->len;
            }
        }
        toFile << double(one.nsecsElapsed()) / 1e6;
    }
    ::close(fd);
    const Percentiles a = percentiles(toStore);
    const Percentiles b = percentiles(toFile);
    printf("ours, file rename reaching the store (%d):    p50 %.1f ms, p99 %.1f ms, max %.1f ms (target p99 "
           "<= 50 ms)\n",
           changes, a.p50, a.p99, a.max);
    printf("ours, store flag change reaching the file (%d): p50 %.1f ms, p99 %.1f ms, max %.1f ms (target "
           "p99 <= 50 ms)\n",
           changes, b.p50, b.p99, b.max);

    dovractl({QStringLiteral("resource"), QStringLiteral("remove"), id});
    // Asks the server to end and gives it up to 30 seconds, so that it can close its database
    // before the temporary folder is deleted.
    server.terminate();
    server.waitForFinished(30000);
    return 0;
}
