// notify-log: a desktop notification server for machines without one. It owns
// org.freedesktop.Notifications on the session bus and prints every notification it is sent;
// with --log FILE it also appends each one to FILE as a line of JSON.

#include "framework/vcommandline.h"
#include "notificationlog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Element 1 is written by the signal handler, element 0 is watched by the event loop. They are
// global because a signal handler is given nothing but the signal number.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where calling into Qt is not allowed; write() is async-signal-safe. The
// byte only wakes the event loop, and its value is not looked at.
void handleTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT leave the bus cleanly.
void quitOnTerminationSignals(QCoreApplication *app)
{
    // On failure no handler is installed, so both signals keep their default action and end the
    // process at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        return;
    }
    // Back in the event loop, where quit() may be called. The byte is read first, because the
    // notifier fires again as long as data is waiting.
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app]() {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
        app->quit();
    });
    // The handlers come last, when the socket pair exists, so the handler finds a valid descriptor
    // to write to.
    struct sigaction action = {};
    action.sa_handler = handleTerminationSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are resumed instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Keys sit at even indexes and labels at odd ones, so the loop starts at 1 and steps by 2: "open",
// "Open", "del", "Delete" becomes "[Open] [Delete]". A last key without a label is left out.
QString actionLabels(const QStringList &actions)
{
    QStringList labels;
    for (qsizetype i = 1; i < actions.size(); i += 2) {
        labels << QLatin1Char('[') + actions.at(i) + QLatin1Char(']');
    }
    return labels.join(QLatin1Char(' '));
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("notify-log"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LULL_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Prints the desktop notifications sent on the session bus."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption logOption(QStringLiteral("log"),
                                       QStringLiteral("Also append each notification to FILE as JSON."),
                                       QStringLiteral("FILE"));
    parser.addOption(logOption);
    // A status of zero or more ends the program with that exit code; a negative one means carry
    // on.
    if (const int status = VCommandLine::parse(parser, app.arguments()); status >= 0) {
        return status;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return VCommandLine::usageError(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
    }

    // Without --log the file is never opened, and isOpen() further down then skips the JSON
    // output.
    QFile log(parser.value(logOption));
    // The log holds the subjects and senders of mail: a new one is the user's alone.
    if (parser.isSet(logOption) && !log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                                             QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        std::fprintf(stderr, "notify-log: cannot write %s: %s\n", qPrintable(log.fileName()),
                     qPrintable(log.errorString()));
        return 1;
    }

    // A signal that comes before exec() is not lost: its byte waits in the socket until the event
    // loop runs.
    quitOnTerminationSignals(&app);
    // Declared after app and log, so it is destroyed before them and gives up the bus name while
    // the application object still exists.
    NotificationLog server;
    // The program may run for a long time and needs just last(), so a growing list of entries
    // would be wasted memory.
    server.setKeepEntries(false);
    // Connected before start(), so the printer is in place when the first Notify call arrives.
    QObject::connect(&server, &NotificationLog::notified, &app, [&server, &log]() {
        const NotificationLog::Entry entry = server.last();
        const QString when =
            QDateTime::fromMSecsSinceEpoch(entry.receivedMSecs).toString(QStringLiteral("HH:mm:ss.zzz"));
        // Name and summary go into one arg() call, which fills both places at once. With separate
        // calls, a "%4" inside the name would be replaced by the summary.
        QString text = QStringLiteral("notify-log: %1 notification #%2 from %3: %4\n")
                           .arg(when)
                           .arg(entry.id)
                           .arg(entry.appName, entry.summary);
        // An empty body still splits into one empty string and prints one indented blank line.
        for (const QString &line : entry.body.split(QLatin1Char('\n'))) {
            text += QLatin1String("    ") + line + QLatin1Char('\n');
        }
        if (!entry.actions.isEmpty()) {
            text += QLatin1String("    actions: ") + actionLabels(entry.actions) + QLatin1Char('\n');
        }
        std::fputs(qPrintable(text), stdout);
        // When stdout is a pipe or a file it is buffered in blocks; the flush makes each
        // notification visible at once.
        std::fflush(stdout);
        if (log.isOpen()) {
            // The id is widened because QJsonValue has no constructor for uint, which would make
            // the conversion ambiguous.
            const QJsonObject line{{QStringLiteral("id"), qint64(entry.id)},
                                   {QStringLiteral("appName"), entry.appName},
                                   {QStringLiteral("appIcon"), entry.appIcon},
                                   {QStringLiteral("summary"), entry.summary},
                                   {QStringLiteral("body"), entry.body},
                                   {QStringLiteral("actions"), QJsonArray::fromStringList(entry.actions)},
                                   {QStringLiteral("hints"), QJsonObject::fromVariantMap(entry.hints)},
                                   {QStringLiteral("received"), entry.receivedMSecs}};
            // Compact JSON escapes line breaks inside strings, so one notification stays on one
            // line even with a body of several lines.
            log.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
            log.flush();
        }
    });
    if (!server.start()) {
        std::fprintf(stderr, "notify-log: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    return app.exec();
}
