#pragma once

// What the two plug-in hosts share about starting up and failing.

#include <QCoreApplication>
#include <QString>
#include <QTextStream>

#include <cstring>
#include <initializer_list>

namespace HostApplication {

// Whether the application object must be able to show windows. The options given need no
// display (help, version and whatever the host answers in text), so that they work in a plain
// terminal; so does everything when no display is there to be found.
inline bool canShowWindows(int argc, char **argv, std::initializer_list<const char *> textOptions)
{
    bool platformGiven = false;
    for (int i = 1; i < argc; ++i) {
        for (const char *option : textOptions) {
            if (std::strcmp(argv[i], option) == 0) {
                return false;
            }
        }
        platformGiven = platformGiven || std::strcmp(argv[i], "-platform") == 0;
    }
    return platformGiven || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

inline int fail(const QString &message)
{
    QTextStream(stderr) << QCoreApplication::applicationName() << ": " << message << Qt::endl;
    return 1;
}

} // namespace HostApplication
