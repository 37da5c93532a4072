// The agent-configuration host: shows the configuration page of one storage agent in a dialog.
#include "agentconfigdialog.h"
#include "agentconfiglist.h"
#include "dovra/agentconfigurationbase.h"
#include "dovra/agentconfigurationfactorybase.h"
#include "framework/vcommandline.h"
#include "framework/vlanguages.h"
#include "framework/vsharedconfig.h"
#include "hostapplication.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPluginLoader>
#include <QPointer>
#include <QTextStream>

#include <memory>

// Works in stages: options, listing, finding the plug-in by its metadata, and only then loading it
// and running the dialog. Each failure ends the program with its own message.
int main(int argc, char **argv)
{
    // The options named here print something and end, so they need no window.
    const bool gui =
        HostApplication::canShowWindows(argc, argv, {"--list", "-h", "--help", "-v", "--version"});
    // Without a display a plain core application is enough for the listing and the error messages;
    // widgets must not be created in that case.
    std::unique_ptr<QCoreApplication> app(gui ? new QApplication(argc, argv)
                                              : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("dovra-agentconfig"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LULL_VERSION));
    // Before the first button and the command-line help, which Qt translates as they are made.
    VLanguages::installQtTranslations();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows the configuration page of a storage agent."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listOption(QStringLiteral("list"),
                                        QStringLiteral("List the agents that have a configuration page."));
    parser.addOption(listOption);
    parser.addPositionalArgument(QStringLiteral("agent"), QStringLiteral("The identifier of the agent."));
    // A status of zero or more ends the program with that exit code; a negative one means to carry
    // on.
    if (const int status = VCommandLine::parse(parser, app->arguments()); status >= 0) {
        return status;
    }

    if (parser.isSet(listOption)) {
        const QList<VPluginMetaData> plugins = AgentConfigList::findPlugins();
        // The notice goes to stderr, so that stdout carries nothing but list entries. An empty
        // list is no failure.
        if (plugins.isEmpty()) {
            QTextStream(stderr) << QCoreApplication::applicationName()
                                << ": no agent configuration plug-ins found" << Qt::endl;
            return 0;
        }
        QTextStream out(stdout);
        for (const VPluginMetaData &data : plugins) {
            // One line for each plug-in: the agent, a tab and the path of the library.
            out << AgentConfigList::agentOf(data) << '\t' << data.fileName() << Qt::endl;
        }
        return 0;
    }

    const QStringList names = parser.positionalArguments();
    if (names.size() != 1) {
        return VCommandLine::usageError(
            QStringLiteral("name exactly one agent to configure, for instance: %1 lullkeeper")
                .arg(QCoreApplication::applicationName()));
    }
    const QString agent = names.first();
    const VPluginMetaData data = AgentConfigList::findPlugin(agent);
    // Tested before the display, so that a mistyped agent is reported as such even where no window
    // can be shown.
    if (!data.isValid()) {
        return HostApplication::fail(
            QStringLiteral("no configuration plug-in found for the agent \"%1\"").arg(agent));
    }
    if (!gui) {
        return HostApplication::fail(
            QStringLiteral("no display to show the configuration of the agent \"%1\" on").arg(agent));
    }

    QPluginLoader loader(data.fileName());
    // The pointer turns null if the plug-in's root object is destroyed elsewhere, which makes the
    // delete at the end harmless.
    const QPointer<QObject> instance = loader.instance();
    if (!instance) {
        return HostApplication::fail(QStringLiteral("cannot load the configuration plug-in %1: %2")
                                         .arg(data.fileName(), loader.errorString()));
    }
    // The metadata only claims the interface; the cast shows whether the loaded object really has
    // it.
    auto *factory = qobject_cast<Dovra::AgentConfigurationFactoryBase *>(instance.data());
    if (!factory) {
        delete instance.data();
        return HostApplication::fail(
            QStringLiteral("%1 does not provide an agent configuration page").arg(data.fileName()));
    }

    int status = 0;
    {
        // The inner scope destroys the dialog, and the page it owns, before the factory that made
        // the page is deleted below.
        AgentConfigDialog dialog;
        dialog.setWindowTitle(QStringLiteral("Configure %1").arg(agent));
        // The page gets the agent's own configuration file.
        Dovra::AgentConfigurationBase *page = factory->create(
            VSharedConfig::openConfig(agent + QStringLiteral("rc")), dialog.pageParent(), QVariantList());
        // No page has reached the dialog yet, so it is dropped without having been shown.
        if (!page) {
            status =
                HostApplication::fail(QStringLiteral("%1 made no configuration page").arg(data.fileName()));
        } else {
            dialog.setPage(page);
            // Emitted for OK and Cancel alike, so either one ends the event loop. The exit status
            // stays 0 in both cases.
            QObject::connect(&dialog, &QDialog::finished, app.get(), &QCoreApplication::quit);
            dialog.show();
            app->exec();
        }
    }
    // Comes last because the page's code lives in the plug-in, and the page is gone by now.
    delete instance.data();
    return status;
}
