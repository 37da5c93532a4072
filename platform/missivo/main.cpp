// missivo: the mail client as far as the snooze system sees it.
//
//   missivo serve           run as the service "org.vetra.missivo" (how the bus starts it)
//   missivo window          open the main window (of the running service, or of a new one)
//   missivo help            list the commands (so does a bare "missivo")
//   missivo --version       print the version
//
// Each command is one entry of the table below and builds the application object it needs.

#include "dovra/servermanager.h"
#include "framework/vlanguages.h"
#include "letterkit/missivoaddress.h"
#include "missivoi18n.h"
#include "missivoservice.h"
#include "missivowindow.h"
#include "snoozecommand.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

using MissivoI18n::i18nc;

namespace {
struct Command
{
    const char *name;
    const char *arguments;
    const char *summaryContext;
    const char *summary;
    int (*run)(int argc, char **argv); // argv[0] is the program, the command's own arguments follow
};

int runService(int argc, char **argv);
int runWindow(int argc, char **argv);
int runHelp(int argc, char **argv);

// New commands go here.
const Command commands[] = {
    {"serve", "",
     I18NC_NOOP("@info:shell", "run as the mail client's service and show the messages asked for"),
     runService},
    {"window", "", I18NC_NOOP("@info:shell", "open the mail window: folders, messages, snoozing"), runWindow},
    {"snooze", "ITEM WHEN",
     I18NC_NOOP("@info:shell", "ask the snooze agent to put a message aside until WHEN"),
     SnoozeCommand::snooze},
    {"wake", "ITEM", I18NC_NOOP("@info:shell", "bring a snoozed message back now, with its notification"),
     SnoozeCommand::wake},
    {"unsnooze", "ITEM", I18NC_NOOP("@info:shell", "drop a message's snooze without a notification"),
     SnoozeCommand::unsnooze},
    {"schedule", "", I18NC_NOOP("@info:shell", "print the snooze agent's schedule"), SnoozeCommand::schedule},
    {"help", "", I18NC_NOOP("@info:shell", "print this list"), runHelp},
};

int signalPipe[2] = {-1, -1};

void handleTerminationSignal(int)
{
    const char byte = 1;
    // Nothing more can be done in a signal handler if the pipe is full: a quit is pending anyway.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so that the program leaves the bus and exits normally.
bool quitOnTerminationSignals(QCoreApplication *app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        return false;
    }
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app]() {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
        app->quit();
    });
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handleTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

// Without a display the messages are printed; the offscreen platform keeps Qt itself happy.
MissivoService::Output chooseOutput()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal")) {
        return MissivoService::Output::Text;
    }
    if (platform.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return MissivoService::Output::Text;
    }
    return MissivoService::Output::Window;
}

// True when the command was given arguments, which it does not take; status is then the one to
// end with (0 for --help, after the usage).
bool noArguments(int argc, char **argv, const Command &command, int *status)
{
    if (argc <= 1) {
        return false;
    }
    const QString name = QString::fromLatin1(command.name);
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::printf("%s\n\n%s\n", qPrintable(i18nc("@info:shell", "Usage: missivo %1").arg(name)),
                    qPrintable(i18nc(command.summaryContext, command.summary)));
        *status = 0;
    } else {
        std::fprintf(
            stderr, "missivo: %s\n%s\n", qPrintable(i18nc("@info:shell", "%1 takes no arguments").arg(name)),
            qPrintable(i18nc("@info:shell", "Try \"missivo %1 --help\" for more information.").arg(name)));
        *status = 2;
    }
    return true;
}

const Command &commandNamed(const char *name)
{
    for (const Command &command : commands) {
        if (std::strcmp(command.name, name) == 0) {
            return command;
        }
    }
    std::abort();
}

int runService(int argc, char **argv)
{
    int status = 0;
    if (noArguments(argc, argv, commandNamed("serve"), &status)) {
        return status;
    }
    const MissivoService::Output output = chooseOutput();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("missivo"));
    VLanguages::installQtTranslations();
    // The windows come and go; the service stays until it is told to stop.
    QApplication::setQuitOnLastWindowClosed(false);
    if (!quitOnTerminationSignals(&app)) {
        std::fprintf(stderr, "missivo: %s\n",
                     qPrintable(i18nc("@info:shell", "cannot watch for termination signals")));
        return 1;
    }
    MissivoService service(output);
    if (!service.registerOnBus()) {
        std::fprintf(stderr, "missivo: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    // Started by the bus, the service has nobody to stop it but the bus itself: when the session's
    // bus goes away, so does the session, and a service left behind would linger forever.
    QTimer busWatch;
    QObject::connect(&busWatch, &QTimer::timeout, &app, []() {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QCoreApplication::quit();
        }
    });
    busWatch.start(1000);
    return app.exec();
}

// Asks the service that owns org.vetra.missivo to show its window; false when nobody owns it.
bool askRunningService(int *status)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.interface()->isServiceRegistered(MissivoService::serviceName()).value()) {
        return false;
    }
    const QDBusMessage reply = bus.call(
        QDBusMessage::createMethodCall(MissivoService::serviceName(), MissivoService::objectPath(),
                                       MissivoAddress::interfaceName(), QStringLiteral("showWindow")),
        QDBus::Block, 15000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "missivo: %s\n",
                     qPrintable(i18nc("@info:shell", "the running mail client cannot show its window: %1")
                                    .arg(reply.errorMessage())));
        *status = 1;
    } else {
        *status = 0;
    }
    return true;
}

int runWindow(int argc, char **argv)
{
    int status = 0;
    if (noArguments(argc, argv, commandNamed("window"), &status)) {
        return status;
    }
    if (chooseOutput() == MissivoService::Output::Text) {
        std::fprintf(stderr, "missivo: %s\n",
                     qPrintable(i18nc("@info:shell", "there is no display to show the window on (DISPLAY and "
                                                     "WAYLAND_DISPLAY are unset, or Qt runs offscreen)")));
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("missivo"));
    VLanguages::installQtTranslations();
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "missivo: %s\n",
                     qPrintable(i18nc("@info:shell", "there is no session bus: %1")
                                    .arg(QDBusConnection::sessionBus().lastError().message())));
        return 1;
    }
    // One mail client per session: a running one shows its window.
    if (askRunningService(&status)) {
        return status;
    }
    if (!quitOnTerminationSignals(&app)) {
        std::fprintf(stderr, "missivo: %s\n",
                     qPrintable(i18nc("@info:shell", "cannot watch for termination signals")));
        return 1;
    }
    // The first command of a session starts the store; a store that cannot start is said in the
    // window's status bar, which lists the folders as soon as it appears.
    QString startError;
    if (!Dovra::ServerManager::isRunning() && !Dovra::ServerManager::start(&startError) &&
        !startError.isEmpty()) {
        std::fprintf(stderr, "missivo: %s\n",
                     qPrintable(i18nc("@info:shell", "cannot start the mail store: %1").arg(startError)));
    }
    MissivoService service(MissivoService::Output::Window);
    if (!service.registerOnBus()) {
        // Another one started meanwhile.
        if (askRunningService(&status)) {
            return status;
        }
        std::fprintf(stderr, "missivo: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    // Opened from a terminal, the program ends with its window; the service started by the bus
    // stays.
    QApplication::setQuitOnLastWindowClosed(true);
    service.showWindow();
    return app.exec();
}

void printUsage(FILE *out)
{
    std::fprintf(out, "%s\n\n%s\n", qPrintable(i18nc("@info:shell", "Usage: missivo [COMMAND [ARGUMENTS]]")),
                 qPrintable(i18nc("@info:shell", "Commands:")));
    for (const Command &command : commands) {
        std::fprintf(out, "  %-8s %-16s %s\n", command.name, command.arguments,
                     qPrintable(i18nc(command.summaryContext, command.summary)));
    }
    std::fprintf(out, "\n%s\n",
                 qPrintable(i18nc("@info:shell", "\"missivo COMMAND --help\" explains a command; "
                                                 "--version prints the version.")));
}

int runHelp(int, char **)
{
    printUsage(stdout);
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    // Serving without being asked to would look like a hang in a terminal: the bus asks by name.
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    for (const Command &command : commands) {
        if (std::strcmp(argv[1], command.name) == 0) {
            // The command sees the program name followed by its own arguments.
            argv[1] = argv[0];
            return command.run(argc - 1, argv + 1);
        }
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        return runHelp(argc - 1, argv + 1);
    }
    if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0) {
        std::printf("missivo %s\n", LULL_VERSION);
        return 0;
    }
    std::fprintf(
        stderr, "missivo: %s\n\n",
        qPrintable(i18nc("@info:shell", "unknown command \"%1\"").arg(QString::fromLocal8Bit(argv[1]))));
    printUsage(stderr);
    return 2;
}
