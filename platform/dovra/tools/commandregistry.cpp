/*
 * Holds the commands that CommandRegistration objects add during static initialisation, finds them
 * by name, and builds their usage and help texts. Translation happens when a text is built, not
 * when the command is registered.
 */
#include "commandregistry.h"

#include "dovractli18n.h"

using DovractlI18n::i18nc;

namespace {
// The summaries start in this column, as far as the forms allow.
constexpr qsizetype SummaryColumn = 36;
} // namespace

QString Command::usageLines(const QString &indent) const
{
    const QStringList forms = synopsis.split(QLatin1Char('\n'));
    const QStringList summaries = i18nc(summaryContext, summary).split(QLatin1Char('\n'));
    QString text;
    for (qsizetype i = 0; i < forms.size(); ++i) {
        // Padding does not cut: a form longer than 35 characters pushes its summary to the right,
        // still one space apart. A form without a summary line gets an empty one.
        text += indent + forms.at(i).leftJustified(SummaryColumn - 1) + QLatin1Char(' ') +
                summaries.value(i) + QLatin1Char('\n');
    }
    return text;
}

QString Command::helpText() const
{
    QString text = i18nc("@info:shell", "Usage:") + QLatin1Char('\n');
    const QStringList forms = synopsis.split(QLatin1Char('\n'));
    for (const QString &form : forms) {
        text += QLatin1String("  dovractl ") + form + QLatin1Char('\n');
    }
    return text + QLatin1Char('\n') + i18nc(helpContext, help) + QLatin1Char('\n');
}

QList<Command> &CommandRegistry::commands()
{
    // Being local, the list is made on first use, so registrations in other source files can
    // append to it in whatever order they are constructed.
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

CommandRegistration::CommandRegistration(const QString &name, CommandFunction run, const QString &synopsis,
                                         const char *summaryContext, const char *summary,
                                         const char *helpContext, const char *help)
{
    CommandRegistry::commands().append(
        Command{name, run, synopsis, summaryContext, summary, helpContext, help});
}
