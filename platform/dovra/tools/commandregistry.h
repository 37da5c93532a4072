#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The subcommands of dovractl. A source file adds its own with a static CommandRegistration, so
// that a new group of commands needs no change elsewhere.
using CommandFunction = int (*)(const QStringList &args, bool json);

struct Command
{
    QString name;
    CommandFunction run = nullptr;
    // The forms of the command line, one per line, without the program name; not translated.
    QString synopsis;
    // Untranslated (see dovractli18n.h): one summary line per form, and what the command does,
    // for "dovractl COMMAND --help".
    const char *summaryContext = nullptr;
    const char *summary = nullptr;
    const char *helpContext = nullptr;
    const char *help = nullptr;

    // The forms with their summaries in the user's language, each line indented.
    QString usageLines(const QString &indent) const;
    // The text of "dovractl COMMAND --help".
    QString helpText() const;
};

class CommandRegistry
{
public:
    static QList<Command> &commands();
    static const Command *find(const QString &name);
};

struct CommandRegistration
{
    // summary and help as I18NC_NOOP(context, text) gives them.
    CommandRegistration(const QString &name, CommandFunction run, const QString &synopsis,
                        const char *summaryContext, const char *summary, const char *helpContext,
                        const char *help);
};
