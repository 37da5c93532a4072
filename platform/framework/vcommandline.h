#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;

// The exit statuses every program of ours keeps: 0 for help and version, asked for on standard
// output; 2 for a command line that cannot be understood, said on standard error; 1 for anything
// else that goes wrong.
namespace VCommandLine {

constexpr int UsageError = 2;

// Reads the arguments as QCommandLineParser::process() would, with those statuses (process() gives
// 1 for an unknown option). Returns -1 when the program is to go on, else the status to exit with.
int parse(QCommandLineParser &parser, const QStringList &arguments);

// Says "program: message" and how to get help ("program command --help" when a command is named)
// on standard error, in the user's language; returns UsageError.
int usageError(const QString &message, const QString &command = QString());

// The text on one line and without control characters, as a terminal is to show a value that
// came from elsewhere (a subject, a sender): a line break or an escape sequence in it would forge
// lines or drive the terminal. Each such character becomes a blank.
QString oneLine(QString text);

} // namespace VCommandLine
