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
    QString usage; // one or more lines, without the program name
};

class CommandRegistry
{
public:
    static QList<Command> &commands();
    static const Command *find(const QString &name);
};

struct CommandRegistration
{
    CommandRegistration(const QString &name, CommandFunction run, const QString &usage);
};
