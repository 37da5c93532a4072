// The import rate of dovractl import for 10,000 mails, from a Maildir folder and from an mbox
// file, into a fresh collection each time: the whole command (reading, checking, batching and
// the store's transactions), timed from outside as a user would.
// Beside it, what reading the headers of hostile mail costs: a 10 MB header line, a value full
// of unclosed comments.
// Runs its own dovra-server on a fresh database; expects a private session bus (bench/run).
#include "dovra/dovraprotocol.h"
#include "dovra/mailheaders.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace Dovra;

namespace {

// Sets the size of both samples, the count expected in the import summary and the message rate, so
// these stay in step when it changes.
constexpr int Messages = 10000;
constexpr int Runs = 3;

// A mail as clients write them: a few Received lines, encoded and raw 8-bit headers, a thread,
// a body of some lines, one of them a "From " line that an mbox has to quote.
QByteArray mail(int i)
{
    // The text depends on i alone, so the Maildir and the mbox are built from the same mails.
    QByteArray m;
    m += "Return-Path: <sender" + QByteArray::number(i % 97) + "@example.org>\r\n";
    // The id i * 7 + hop differs between mails because hop stays below 7: mail 1 gets 7, 8 and 9,
    // mail 2 starts at 14.
    for (int hop = 0; hop < 3; ++hop) {
        m += "Received: from relay" + QByteArray::number(hop) +
             ".example.net (relay.example.net [192.0.2.1])\r\n\tby mx.example.org with ESMTPS id " +
             QByteArray::number(i * 7 + hop) +
             "\r\n\tfor <me@example.org>; Mon, 5 Jan 2026 10:00:00 +0100\r\n";
    }
    m += "From: " + MailHeaders::encodeWord(QStringLiteral("Zoë Sender %1").arg(i % 97)) + " <sender" +
         QByteArray::number(i % 97) + "@example.org>\r\n";
    m += "To: me@example.org\r\n";
    m += "Subject: " + MailHeaders::encodeWord(QStringLiteral("Réunion numéro %1 — ordre du jour").arg(i)) +
         "\r\n";
    // The minute runs from 10 to 59, so it keeps two digits and stays valid: mail 49 gets 59, mail
    // 50 gets 10 again.
    m += "Date: Mon, 5 Jan 2026 10:" + QByteArray::number(10 + i % 50) + ":00 +0100\r\n";
    m += "Message-ID: <" + QByteArray::number(i) + ".bench@example.org>\r\n";
    // Mail 0 starts the thread and each later one answers its predecessor, so the sample is one
    // chain of 10,000 mails. References names the first mail and the predecessor, which for mail 1
    // are the same.
    if (i > 0) {
        m += "In-Reply-To: <" + QByteArray::number(i - 1) + ".bench@example.org>\r\n";
        m +=
            "References: <0.bench@example.org>\r\n <" + QByteArray::number(i - 1) + ".bench@example.org>\r\n";
    }
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
         "8bit\r\n\r\n";
    for (int line = 0; line < 30; ++line) {
        m += "Some body text of the message, line " + QByteArray::number(line) + ", with a café.\r\n";
    }
    m += "From the minutes of the last meeting.\r\n";
    return m;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

bool makeMaildir(const QString &path)
{
    // A Maildir consists of these three folders; tmp stays empty here.
    if (!QDir().mkpath(path + QStringLiteral("/cur")) || !QDir().mkpath(path + QStringLiteral("/new")) ||
        !QDir().mkpath(path + QStringLiteral("/tmp"))) {
        return false;
    }
    // Mails 0 to 8999 go to cur, the rest to new without a flag suffix. Both numbers in a name
    // carry i, which keeps names unique: mail 4 becomes cur/1767600004.M4P1.host:2,S, while
    // indexes divisible by 3 get FS.
    for (int i = 0; i < Messages; ++i) {
        // Most read, the last tenth new.
        const QString name = i < Messages * 9 / 10
                                 ? QStringLiteral("/cur/%1.M%2P1.host:2,%3")
                                       .arg(1767600000 + i)
                                       .arg(i)
                                       .arg(i % 3 ? QStringLiteral("S") : QStringLiteral("FS"))
                                 : QStringLiteral("/new/%1.M%2P1.host").arg(1767600000 + i).arg(i);
        if (!writeFile(path + name, mail(i))) {
            return false;
        }
    }
    return true;
}

bool makeMbox(const QString &path)
{
    QByteArray box;
    for (int i = 0; i < Messages; ++i) {
        QByteArray m = mail(i);
        // An unquoted body line starting with "From " could be read as the start of another mail.
        // The header "From:" is left alone, since the pattern wants a space after the word.
        m.replace("\r\nFrom ", "\r\n>From ");
        box += "From sender@example.org Mon Jan  5 10:00:00 2026\r\n" + m + "\r\n";
    }
    return writeFile(path, box);
}

// Runs one import; the elapsed milliseconds, or -1 when it did not import everything.
qint64 import(const QString &collection, const QString &path)
{
    // The clock starts before the process does and is read once it has ended, so process start-up
    // is part of the figure and reading its output is not.
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral(LULL_BUILD_DIR "/bin/dovractl"),
            {QStringLiteral("import"), QStringLiteral("--collection"), collection, path});
    // Covers a command that cannot start, one that takes longer than ten minutes, a crash and a
    // non-zero exit code.
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        fprintf(stderr, "bench_import: dovractl import failed\n");
        return -1;
    }
    const qint64 ms = t.elapsed();
    const QByteArray out = p.readAllStandardOutput();
    // The summary has to match to the byte, so one refused mail fails the run even when the exit
    // code is 0.
    if (out != QByteArray("imported " + QByteArray::number(Messages) + ", refused 0\n")) {
        fprintf(stderr, "bench_import: unexpected summary: %s", out.constData());
        return -1;
    }
    return ms;
}

// Milliseconds per call, the median of a few calls.
template<typename F> double perCall(F f)
{
    // Nine timings, sorted, give the median at index 4; nanoseconds divided by 1e6 are
    // milliseconds.
    QList<qint64> times;
    for (int i = 0; i < 9; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times.append(t.nsecsElapsed());
    }
    std::sort(times.begin(), times.end());
    return double(times.at(times.size() / 2)) / 1e6;
}

void hostileHeaders()
{
    // In the first text the long line is the field asked for; in the second it has to be passed
    // over to reach From. The third is nothing but opening parentheses, which start nested
    // comments in a mail header, up to MaxValueSize of them.
    const QByteArray longLine = "Subject: " + QByteArray(10 * 1024 * 1024, 'a') + "\r\nFrom: f@x\r\n\r\n";
    const QByteArray longJunk = "X-Junk: " + QByteArray(10 * 1024 * 1024, 'a') + "\r\nFrom: f@x\r\n\r\n";
    const QByteArray comments = QByteArray(MailHeaders::MaxValueSize, '(');
    qsizetype sink = 0;
    printf("header() of a 10 MB Subject line: %.2f ms\n",
           perCall([&] { sink += MailHeaders::header(longLine, "Subject").size(); }));
    printf("header() of the field after a 10 MB line: %.2f ms\n",
           perCall([&] { sink += MailHeaders::header(longJunk, "From").size(); }));
    printf("messageIds() of %lld unclosed comments: %.2f ms\n", qlonglong(comments.size()),
           perCall([&] { sink += MailHeaders::messageIds(comments).size(); }));
    printf("date() of %lld unclosed comments: %.2f ms\n", qlonglong(comments.size()),
           perCall([&] { sink += MailHeaders::date(comments).isValid(); }));
    if (sink < 0) {
        printf("\n"); // keeps the calls from being optimised away
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fprintf(stderr, "bench_import: no session bus (run it through bench/run)\n");
        return 1;
    }
    if (bus.interface()->isServiceRegistered(QLatin1String(Protocol::ServiceName))) {
        fprintf(stderr, "bench_import: a store already runs on this bus; use a private bus\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString maildir = dir.filePath(QStringLiteral("Maildir"));
    const QString mbox = dir.filePath(QStringLiteral("mail.mbox"));
    // The samples are written before the server starts, so making them is not part of a timed
    // import.
    if (!makeMaildir(maildir) || !makeMbox(mbox)) {
        fprintf(stderr, "bench_import: cannot write the sample mail\n");
        return 1;
    }
    // The mbox size also serves for the Maildir rate, so both MB/s figures rest on the same number
    // of bytes.
    const double megabytes = double(QFileInfo(mbox).size()) / (1024 * 1024);

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(LULL_BUILD_DIR "/bin/dovra-server"),
                 {QStringLiteral("--no-agents"), QStringLiteral("--database"),
                  dir.filePath(QStringLiteral("b.sqlite"))});
    QElapsedTimer startup;
    startup.start();
    while (!bus.interface()->isServiceRegistered(QLatin1String(Protocol::ServiceName))) {
        if (server.state() == QProcess::NotRunning || startup.elapsed() > 10000) {
            fprintf(stderr, "bench_import: dovra-server did not start\n");
            return 1;
        }
        QThread::msleep(10);
    }

    printf("%d mails, %.1f MB as mbox\n", Messages, megabytes);
    int status = 0;
    for (const auto &[kind, path] : {std::pair{"Maildir", maildir}, std::pair{"mbox", mbox}}) {
        QList<qint64> times;
        for (int run = 0; run < Runs; ++run) {
            // Each run names a collection of its own, from "Maildir 0" to "mbox 2", so no import
            // meets mails left by an earlier one.
            const qint64 ms = import(QStringLiteral("%1 %2").arg(QLatin1String(kind)).arg(run), path);
            // A failed run ends the runs of this kind and makes the exit status 1. Times taken
            // before it are still reported, and the other kind still gets its turn.
            if (ms < 0) {
                status = 1;
                break;
            }
            times.append(ms);
        }
        if (times.isEmpty()) {
            continue;
        }
        std::sort(times.begin(), times.end());
        // Three runs give index 1, the middle one; if only two succeeded, this is the slower of
        // them.
        const qint64 median = times.at(times.size() / 2);
        // A median of 4000 ms prints 2500 msgs/s. The lower bound of 1 ms keeps a zero time from
        // dividing by zero.
        printf("import from %s, median of %d: %lld ms, %.0f msgs/s, %.1f MB/s\n", kind, int(times.size()),
               qlonglong(median), Messages * 1000.0 / double(qMax<qint64>(1, median)),
               megabytes * 1000.0 / double(qMax<qint64>(1, median)));
    }

    server.terminate();
    server.waitForFinished(10000);
    // The header parsing runs inside this process and needs no store, so it comes after the server
    // has been told to stop.
    hostileHeaders();
    return status;
}
