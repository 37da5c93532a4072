/*
 * Runs one dovractl command: it takes the global --json flag out of the arguments, answers help
 * and version requests itself, and gives the rest to the command that CommandRegistry finds under
 * the first argument. Usage, help, version and unknown-command paths return before the store is
 * started, so they cause no start. The command receives the arguments after its own name, and what
 * it returns becomes the exit status.
 */
#include "commandregistry.h"
#include "dovra/servermanager.h"
#include "dovractli18n.h"
#include "framework/vcommandline.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

using DovractlI18n::i18nc;

namespace {

void printUsage(FILE *out)
{
    QList<Command> commands = CommandRegistry::commands();
    // Commands register from static objects in separate source files, and the language fixes no
    // order between those; sorting by name keeps the listing stable.
    std::sort(commands.begin(), commands.end(),
              [](const Command &a, const Command &b) { return a.name < b.name; });
    QString text = i18nc("@info:shell", "Usage: dovractl [--json] COMMAND [ARGUMENTS]") +
                   QLatin1String("\n\n") + i18nc("@info:shell", "Commands:") + QLatin1Char('\n');
    for (const Command &c : commands) {
        text += c.usageLines(QStringLiteral("  "));
    }
    text += QLatin1Char('\n') +
            i18nc("@info:shell",
                  "--json prints listings as JSON. \"dovractl COMMAND --help\" explains a command; "
                  "--version prints the version.") +
            QLatin1Char('\n');
    fputs(text.toLocal8Bit().constData(), out);
}

bool isHelp(const QString &arg)
{
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dovractl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LULL_VERSION));

    QStringList args = app.arguments().mid(1);
    bool json = false;
    // --json may stand anywhere; "--" ends the options.
    const qsizetype end = args.indexOf(QStringLiteral("--"));
    for (qsizetype i = 0; i < (end < 0 ? args.size() : end);) {
        if (args.at(i) == QLatin1String("--json")) {
            json = true;
            args.removeAt(i);
            continue;
        }
        ++i;
    }
    if (args.isEmpty()) {
        printUsage(stderr);
        return VCommandLine::UsageError;
    }
    if (isHelp(args.first()) || args.first() == QLatin1String("help")) {
        printUsage(stdout);
        return 0;
    }
    if (args.first() == QLatin1String("--version") || args.first() == QLatin1String("-v")) {
        fputs("dovractl " LULL_VERSION "\n", stdout);
        return 0;
    }
    const Command *command = CommandRegistry::find(args.first());
    if (!command) {
        return VCommandLine::usageError(i18nc("@info:shell", "unknown command \"%1\"").arg(args.first()));
    }
    // "dovractl COMMAND --help" explains that command.
    const qsizetype optionsEnd = args.indexOf(QStringLiteral("--"));
    // Only words before "--" can ask for help: "resource add -- --help" has optionsEnd 2, so
    // mid(1, 1) is just "add". A length of -1 means up to the end.
    const QStringList rest = args.mid(1, optionsEnd < 0 ? -1 : optionsEnd - 1);
    if (std::any_of(rest.cbegin(), rest.cend(), isHelp)) {
        fputs(command->helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    // The first call of a session starts the store (and with it its agents).
    QString startError;
    // A failed start is reported but does not end the program; the command still runs and decides
    // the exit status.
    if (!Dovra::ServerManager::start(&startError) && !startError.isEmpty()) {
        fprintf(stderr, "dovractl: %s\n", qPrintable(startError));
    }
    return command->run(args.mid(1), json);
}
