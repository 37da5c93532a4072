#include "commandregistry.h"

QList<Command> &CommandRegistry::commands()
{
    static QList<Command> list;
    return list;
}

const Command *CommandRegistry::find(const QString &name)
{
    for (const Command &c : commands()) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

CommandRegistration::CommandRegistration(const QString &name, CommandFunction run, const QString &usage)
{
    CommandRegistry::commands().append(Command{name, run, usage});
}
