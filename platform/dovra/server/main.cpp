/*
 * Runs the storage service as one process: it reads the command line, arranges an orderly end on
 * SIGTERM and SIGINT, starts a Server and hands control to the Qt event loop. A signal travels
 * through a socket pair: the handler writes a byte at one end, and a notifier at the other end
 * quits the loop from ordinary code. A Server that does not start ends the process before the loop
 * runs.
 */
#include "framework/vcommandline.h"
#include "server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The event loop reads from index 0 and the handler writes to index 1. It is global because a
// signal handler is given no context of its own.
int signalPipe[2] = {-1, -1};

void handleSignal(int)
{
    const char c = 1;
    // Nothing else is safe in a signal handler; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the event loop, so that the database and the agents are shut down cleanly.
void quitOnSignals(QCoreApplication *app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return;
    }
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [notifier] {
        // One byte is enough to quit: with the notifier off, bytes of further signals stay unread
        // and do not call quit() again.
        notifier->setEnabled(false);
        char c;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = handleSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dovra-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LULL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Dovra storage service."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("The SQLite database (default: %1).").arg(Server::defaultDatabasePath()),
        QStringLiteral("path"));
    const QCommandLineOption noAgents(QStringLiteral("no-agents"), QStringLiteral("Do not start any agent."));
    const QCommandLineOption ifNotRunning(
        QStringLiteral("if-not-running"),
        QStringLiteral("Exit quietly, with status 0, when another storage service already runs on this bus "
                       "(for a start at login)."));
    parser.addOptions({database, noAgents, ifNotRunning});
#if DOVRA_FAULT_INJECTION
    const QCommandLineOption testing(QStringLiteral("testing"),
                                     QStringLiteral("Export the fault-injection interface for tests."));
    parser.addOption(testing);
#endif
    // A negative status means go on; zero or more is the exit status, and the process ends here
    // with it.
    if (const int status = VCommandLine::parse(parser, app.arguments()); status >= 0) {
        return status;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return VCommandLine::usageError(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
    }

    Server::Options options;
    // Without --database this is empty, since the option has no default value. Server then fills
    // in the default path and treats the folder as its own.
    options.databasePath = parser.value(database);
#if DOVRA_FAULT_INJECTION
    options.testing = parser.isSet(testing);
#endif
    options.agents = !parser.isSet(noAgents);

    quitOnSignals(&app);
    Server server(options);
    QString error;
    if (!server.start(&error)) {
        // A start at login meets the store that the bus or a client already started: nothing to do.
        if (parser.isSet(ifNotRunning) && server.anotherIsRunning())
            return 0;
        fprintf(stderr, "dovra-server: %s\n", qPrintable(error));
        return 1;
    }
    return app.exec();
}
