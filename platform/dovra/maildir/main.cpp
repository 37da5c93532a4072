// dovra-maildir-resource: one Maildir tree kept in step with collections of the store. Started by
// the store's agent manager from the description "dovractl resource add maildir" installs.
#include "maildirresource.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_DisableSessionManager, true);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(LULL_VERSION));
    Dovra::AgentBase::debugAgent(argc, argv);
    const QString id = Dovra::AgentBase::parseArguments(argc, argv);
    MaildirResource::Settings settings;
    QString error;
    if (!MaildirResource::readSettings(id, &settings, &error)) {
        fprintf(stderr, "dovra-maildir-resource: %s\n", qPrintable(error));
        return 1;
    }
    MaildirResource resource(id);
    resource.setSettings(settings);
    return Dovra::AgentBase::init(resource);
}
