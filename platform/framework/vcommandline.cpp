/*
 * Decides whether a program goes on after its command line is read, and words its usage errors. A
 * parse error passes through usageError(), whose return value becomes the exit status; oneLine()
 * stands apart and prepares foreign text for a terminal.
 */
#include "vcommandline.h"

#include "vlocalizedstring.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int VCommandLine::parse(QCommandLineParser &parser, const QStringList &arguments)
{
    if (!parser.parse(arguments)) {
        return usageError(parser.errorText());
    }
    // optionNames() gives the names as typed, "h" for -h and "help" for --help, so each spelling
    // is looked for. Help wins when version is asked for as well.
    const QStringList names = parser.optionNames();
    if (names.contains(QLatin1String("help")) || names.contains(QLatin1String("h")) ||
        names.contains(QLatin1String("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (names.contains(QLatin1String("version")) || names.contains(QLatin1String("v"))) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    return -1;
}

int VCommandLine::usageError(const QString &message, const QString &command)
{
    const QString program = QCoreApplication::applicationName();
    const QString asked = command.isEmpty() ? program : program + QLatin1Char(' ') + command;
    const QString hint =
        vi18ndc("vframework", "@info:shell %1 is the program", "Try \"%1 --help\" for more information.")
            .subs(asked)
            .toString();
    std::fprintf(stderr, "%s: %s\n%s\n", qPrintable(program), qPrintable(message), qPrintable(hint));
    return UsageError;
}

QString VCommandLine::oneLine(QString text)
{
    // Replaced one for one, so the length stays: "a\r\nb" becomes a, two blanks, b.
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    return text;
}
