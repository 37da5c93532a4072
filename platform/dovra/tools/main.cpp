#include "commandregistry.h"
#include "servermanager.h"
#include "vcommandline.h"

#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

void printUsage(FILE *out)
{
    QList<Command> commands = CommandRegistry::commands();
    std::sort(commands.begin(), commands.end(),
              [](const Command &a, const Command &b) { return a.name < b.name; });
    QString text = QStringLiteral("Usage: dovractl [--json] COMMAND [ARGUMENTS]\n\nCommands:\n");
    for (const Command &c : commands) {
        const QStringList lines = c.usage.split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            text += QLatin1String("  ") + line + QLatin1Char('\n');
        }
    }
    text += QStringLiteral("\n--json prints listings as JSON; --version prints the version.\n");
    fputs(text.toLocal8Bit().constData(), out);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dovractl"));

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
    if (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h") ||
        args.first() == QLatin1String("help")) {
        printUsage(stdout);
        return 0;
    }
    if (args.first() == QLatin1String("--version") || args.first() == QLatin1String("-v")) {
        fputs("dovractl " LULL_VERSION "\n", stdout);
        return 0;
    }
    const Command *command = CommandRegistry::find(args.first());
    if (!command) {
        fprintf(stderr, "dovractl: unknown command \"%s\"\n", qPrintable(args.first()));
        printUsage(stderr);
        return VCommandLine::UsageError;
    }
    // "dovractl COMMAND --help" shows that command's usage.
    const qsizetype optionsEnd = args.indexOf(QStringLiteral("--"));
    const QStringList rest = args.mid(1, optionsEnd < 0 ? -1 : optionsEnd - 1);
    if (rest.contains(QLatin1String("--help")) || rest.contains(QLatin1String("-h"))) {
        const QStringList lines = command->usage.split(QLatin1Char('\n'));
        QString text = QStringLiteral("Usage:\n");
        for (const QString &line : lines) {
            text += QLatin1String("  dovractl ") + line + QLatin1Char('\n');
        }
        fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    // The first call of a session starts the store (and with it its agents).
    QString startError;
    if (!Dovra::ServerManager::start(&startError) && !startError.isEmpty()) {
        fprintf(stderr, "dovractl: %s\n", qPrintable(startError));
    }
    return command->run(args.mid(1), json);
}
