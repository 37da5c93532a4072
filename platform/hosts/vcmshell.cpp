// The settings host: lists the settings modules it finds, or opens one in a window.
#include "framework/vcmodule.h"
#include "framework/vcommandline.h"
#include "framework/vlanguages.h"
#include "framework/vpluginfactory.h"
#include "hostapplication.h"
#include "vcmoduledialog.h"
#include "vcmodulelist.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

#include <memory>

namespace {

int listModules()
{
    const QList<VPluginMetaData> modules = VCModuleList::findModules();
    if (modules.isEmpty()) {
        QTextStream(stderr) << QCoreApplication::applicationName() << ": no settings modules found"
                            << Qt::endl;
        // Finding nothing is no error: the note goes to stderr, stdout stays empty and the exit
        // status is 0.
        return 0;
    }
    qsizetype idWidth = 0;
    for (const VPluginMetaData &data : modules) {
        // The longest id sets the column: with ids of 5 and 9 characters, each is padded to 11, so
        // the names line up two spaces after the longest.
        idWidth = qMax(idWidth, data.pluginId().size());
    }
    QTextStream out(stdout);
    for (const VPluginMetaData &data : modules) {
        out << data.pluginId().leftJustified(idWidth + 2) << data.name();
        if (!data.description().isEmpty()) {
            out << " - " << data.description();
        }
        out << Qt::endl;
    }
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    // Settled from the raw arguments, because the kind of application object must be known before
    // one exists, and the parser below needs that object's arguments.
    const bool gui =
        HostApplication::canShowWindows(argc, argv, {"--list", "-h", "--help", "-v", "--version"});
    std::unique_ptr<QCoreApplication> app(gui ? new QApplication(argc, argv)
                                              : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("vcmshell"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LULL_VERSION));
    // Before the first button and the command-line help, which Qt translates as they are made.
    VLanguages::installQtTranslations();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Opens a settings module in a window of its own."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listOption(QStringLiteral("list"), QStringLiteral("List the settings modules."));
    parser.addOption(listOption);
    parser.addPositionalArgument(QStringLiteral("module"),
                                 QStringLiteral("The settings module to open, as --list names it."),
                                 QStringLiteral("[module]"));
    // A status of zero or more ends the program with that exit code; a negative one means there is
    // work left to do.
    if (const int status = VCommandLine::parse(parser, app->arguments()); status >= 0) {
        return status;
    }

    // Comes before the check of the positional arguments, so --list works with or without a module
    // name.
    if (parser.isSet(listOption)) {
        return listModules();
    }
    const QStringList names = parser.positionalArguments();
    if (names.isEmpty()) {
        return VCommandLine::usageError(
            QStringLiteral("name a settings module to open, or use --list to see them"));
    }
    if (names.size() > 1) {
        return VCommandLine::usageError(QStringLiteral("one settings module at a time, please"));
    }

    const QString name = names.first();
    // The name is matched against plug-in ids, the first column that --list prints, not against
    // the translated names.
    const VPluginMetaData data = VCModuleList::findModule(name, VCModuleList::findModules());
    if (!data.isValid()) {
        return HostApplication::fail(
            QStringLiteral("unknown settings module \"%1\"; use --list to see the modules").arg(name));
    }
    // Checked after the lookup, so that a mistyped name is reported as such even without a
    // display, and before the dialog, because a widget cannot be made under a plain
    // QCoreApplication.
    if (!gui) {
        return HostApplication::fail(
            QStringLiteral("no display to show the settings module \"%1\" on").arg(name));
    }
    QString error;
    VPluginFactory *factory = VPluginFactory::loadFactory(data, &error);
    if (!factory) {
        return HostApplication::fail(
            QStringLiteral("cannot load the settings module \"%1\": %2").arg(name, error));
    }

    // Declared after app, so it is destroyed before the application object, as widgets must be.
    VCModuleDialog dialog;
    VCModule *module = factory->create<VCModule>(&dialog, &dialog);
    // The plug-in loaded, but its factory made no VCModule.
    if (!module) {
        return HostApplication::fail(QStringLiteral("\"%1\" does not provide a settings module").arg(name));
    }
    dialog.setModule(module);
    // Closing the dialog by any button ends the event loop, and with it the program.
    QObject::connect(&dialog, &QDialog::finished, app.get(), &QCoreApplication::quit);
    dialog.show();
    return app->exec();
}
