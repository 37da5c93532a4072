// "dovractl resource ...": the Maildir resources, one agent of the store per Maildir tree.
#include "commandregistry.h"
#include "storeaccess.h"

#include "dovra/agentprotocol.h"
#include "dovra/dovraprotocol.h"
#include "dovra/servermanager.h"
#include "dovractli18n.h"
#include "framework/vcommandline.h"

#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

using namespace StoreAccess;

namespace {

// Limit for one blocking bus call, in milliseconds. remove() also uses it as the length of its
// wait for an agent to stop.
constexpr int CallTimeoutMs = 10000;
const QString Kind = QStringLiteral("maildir");

QString configDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/dovra/maildir");
}

// The description that add() writes and remove() deletes first. It lives under the data location,
// apart from the .conf file under the config location, and both must carry the same identifier.
QString descriptionPath(const QString &id)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/dovra/agents/") + id + QStringLiteral(".desktop");
}

// The resource's SQLite state. The commands here only delete it, in remove(), together with its
// side files.
QString statePath(const QString &id)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/dovra/maildir/") + id + QStringLiteral(".sqlite");
}

// One resource as read back from its .conf file. The identifier is not a key in that file but
// comes from the file name, so maildir_2.conf is the resource maildir_2.
struct Configured
{
    QString id;
    QString path;
    QString name;
    QString syncCommand;
    // Seconds. The same 300 is the fallback in configured() and the default in add(); change all
    // three together.
    int syncInterval = 300;
};

// Reads the folder afresh on each call, since the .conf files are the list of resources that add,
// list and remove work from. A missing folder gives an empty list. The order is by name as text,
// so maildir_10 comes before maildir_2.
QList<Configured> configured()
{
    QList<Configured> out;
    const QFileInfoList files =
        QDir(configDir()).entryInfoList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name);
    for (const QFileInfo &fi : files) {
        QSettings ini(fi.absoluteFilePath(), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Maildir"));
        Configured c;
        // Cuts at the last dot only, so a dot inside an identifier survives.
        c.id = fi.completeBaseName();
        c.path = ini.value(QStringLiteral("Path")).toString();
        c.name = ini.value(QStringLiteral("Name")).toString();
        c.syncCommand = ini.value(QStringLiteral("SyncCommand")).toString();
        // The fallback covers a missing key only; a value that is not a number reads as 0.
        c.syncInterval = ini.value(QStringLiteral("SyncInterval"), 300).toInt();
        out << c;
    }
    return out;
}

// Blocks until the reply, an error or the timeout. Failure has no separate channel: it comes back
// as a message whose type is not ReplyMessage, with errorName() and errorMessage() set, so a
// caller that depends on success has to test type().
QDBusMessage call(const QString &service, const QString &path, const QString &interface,
                  const QString &method, const QList<QVariant> &args = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
    m.setArguments(args);
    return QDBusConnection::sessionBus().call(m, QDBus::Block, CallTimeoutMs);
}

// Addresses the storage service, while call() with agentName() addresses the resource's own
// process.
QDBusMessage callServer(const QString &method, const QList<QVariant> &args = {})
{
    return call(QString::fromLatin1(Dovra::Protocol::ServiceName),
                QString::fromLatin1(Dovra::AgentProtocol::ResourcePath),
                QString::fromLatin1(Dovra::AgentProtocol::ResourceInterface), method, args);
}

QString agentName(const QString &id)
{
    return Dovra::ServerManager::agentServiceName(Dovra::ServerManager::Agent, id);
}

// Without a session bus connection interface() is null and the answer is false, the same as for an
// agent that has stopped.
bool agentOnBus(const QString &id)
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(agentName(id));
}

// QSaveFile writes a temporary file and puts it in place in commit(), so a reader finds the old
// content or the whole new one, not a part. A short write counts as failure, and without a commit
// the old file stays. error must not be null; it is set only on failure.
bool writeFile(const QString &path, const QByteArray &data, QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

// Checks all input before writing anything, then writes the configuration, then the description,
// and last asks for the agent to be started. That order matters: the description does not contain
// the Maildir path, and a starting store may pick it up as soon as it exists, so the configuration
// has to be there first.
int add(const QStringList &args)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("kind"), QString());
    parser.addPositionalArgument(QStringLiteral("path"), QString());
    const QCommandLineOption name(QStringLiteral("name"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption syncCommand(QStringLiteral("sync-command"), QString(), QStringLiteral("CMD"));
    const QCommandLineOption syncInterval(QStringLiteral("sync-interval"), QString(),
                                          QStringLiteral("SECONDS"));
    const QCommandLineOption syncTimeout(QStringLiteral("sync-timeout"), QString(),
                                         QStringLiteral("SECONDS"));
    parser.addOptions({name, syncCommand, syncInterval, syncTimeout});
    // parse() leaves errors to the caller, where process() would print them and exit. It takes the
    // first entry for the program name, hence the word put in front.
    if (!parser.parse(QStringList{QStringLiteral("dovractl")} + args))
        return usageError(QStringLiteral("resource"), parser.errorText());
    const QStringList pos = parser.positionalArguments();
    if (pos.size() != 2)
        return usageError(QStringLiteral("resource"), QStringLiteral("usage: dovractl resource add maildir PATH [--name NAME] "
                                         "[--sync-command CMD] [--sync-interval SECONDS]"));
    if (pos.at(0) != Kind)
        return usageError(QStringLiteral("resource"), QStringLiteral("unknown resource kind \"%1\" (there is: maildir)").arg(pos.at(0)));
    const QFileInfo root(pos.at(1));
    if (!root.exists())
        return failWith(QStringLiteral("%1 does not exist").arg(pos.at(1)));
    if (!root.isDir())
        return failWith(QStringLiteral("%1 is not a folder").arg(pos.at(1)));
    // On a folder the execute permission is what allows entering it, so being readable is not
    // enough.
    if (!root.isReadable() || !root.isExecutable())
        return failWith(QStringLiteral("permission denied on %1").arg(pos.at(1)));
    // Resolves links and ".." so that one tree reached by two spellings compares equal in the
    // search for duplicates below. It gives an empty string for a path that does not exist, so it
    // has to follow the exists() check.
    const QString path = root.canonicalFilePath();
    bool ok = true;
    int interval = 300;
    if (parser.isSet(syncInterval)) {
        interval = parser.value(syncInterval).toInt(&ok);
        if (!ok || interval < 0)
            return usageError(QStringLiteral("resource"), QStringLiteral("--sync-interval needs a number of seconds"));
    }
    int timeout = 600;
    if (parser.isSet(syncTimeout)) {
        // Stricter than the interval, where 0 is accepted: a timeout has to be at least 1. toInt()
        // clears ok for text and for numbers that do not fit an int.
        timeout = parser.value(syncTimeout).toInt(&ok);
        if (!ok || timeout <= 0)
            return usageError(QStringLiteral("resource"), QStringLiteral("--sync-timeout needs a number of seconds"));
    }
    const QList<Configured> existing = configured();
    // The new number is one above the highest in use and gaps stay open: maildir_1 and maildir_3
    // lead to maildir_4. If the highest is removed its number is given out again, which is why
    // remove() waits for the old process to end.
    int number = 1;
    for (const Configured &c : existing) {
        // A configured folder that no longer exists resolves to an empty string and so cannot
        // match path.
        if (QFileInfo(c.path).canonicalFilePath() == path)
            return failWith(QStringLiteral("%1 is already connected as %2").arg(path, c.id));
        // The prefix is 8 characters long, so mid(8) of "maildir_3" is "3" and number becomes at
        // least 4. A suffix that is no number reads as 0 and changes nothing.
        if (c.id.startsWith(QLatin1String("maildir_")))
            number = std::max(number, c.id.mid(8).toInt() + 1);
    }
    const QString id = QStringLiteral("maildir_%1").arg(number);
    // The default comes from the path as typed, not from the resolved one: a link "inbox" to
    // /srv/Mail is named inbox.
    const QString display = parser.isSet(name) ? parser.value(name) : root.fileName();
    if (display.isEmpty() || display.contains(QLatin1Char('/')))
        return usageError(QStringLiteral("resource"), QStringLiteral("a resource name is not empty and has no \"/\""));

    QString error;
    {
        const QString conf = configDir() + QLatin1Char('/') + id + QStringLiteral(".conf");
        QDir().mkpath(configDir());
        QSettings ini(conf, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Maildir"));
        ini.setValue(QStringLiteral("Path"), path);
        ini.setValue(QStringLiteral("Name"), display);
        if (parser.isSet(syncCommand))
            ini.setValue(QStringLiteral("SyncCommand"), parser.value(syncCommand));
        ini.setValue(QStringLiteral("SyncInterval"), interval);
        ini.setValue(QStringLiteral("SyncTimeout"), timeout);
        ini.endGroup();
        // Writes now rather than in the destructor, so that status() can tell whether the file
        // could be written.
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return failWith(QStringLiteral("cannot write %1").arg(conf));
        // The file exists only after sync(), so its mode cannot be set earlier. Only the owner may
        // read it, including the sync command it can hold.
        QFile::setPermissions(conf, QFile::ReadOwner | QFile::WriteOwner);
    }
    // Both values go in with one arg() call, which replaces them in a single pass; with two
    // chained calls a name containing "%2" would be replaced by the identifier.
    const QByteArray description = QStringLiteral("[Desktop Entry]\nType=Service\nName=Maildir %1\n"
                                                  "X-Dovra-Identifier=%2\nX-Dovra-Kind=maildir\n"
                                                  "Exec=dovra-maildir-resource\n")
                                       .arg(display, id)
                                       .toUtf8();
    if (!writeFile(descriptionPath(id), description, &error))
        return failWith(error);
    // Printed before the start is tried, because from here on the resource is configured. If the
    // start fails both files stay in place.
    print(QStringLiteral("added %1 (%2): %3\n").arg(id, display, path));
    const QDBusMessage reply = callServer(QStringLiteral("startAgent"), {id});
    // A store that was starting may have found the description by itself: it runs, as asked.
    if (reply.type() != QDBusMessage::ReplyMessage &&
        reply.errorName() != QLatin1String(Dovra::AgentProtocol::ErrorAgentRunning))
        return failWith(
            QStringLiteral("added, but the storage service did not start it: %1; it starts with the "
                           "storage service")
                .arg(reply.errorMessage()));
    return 0;
}

// Begins with the configured values and lays the agent's live status over them, so on equal keys
// the agent wins. The status arrives as JSON text in the first reply argument; if it is missing or
// does not parse, the object is empty and just the configured values remain.
QJsonObject statusOf(const Configured &c)
{
    QJsonObject o{{QStringLiteral("identifier"), c.id},
                  {QStringLiteral("kind"), Kind},
                  {QStringLiteral("path"), c.path},
                  {QStringLiteral("name"), c.name}};
    const QDBusMessage reply =
        call(agentName(c.id), QStringLiteral("/MaildirResource"),
             QStringLiteral("org.freedesktop.Dovra.MaildirResource"), QStringLiteral("status"));
    if (reply.type() == QDBusMessage::ReplyMessage) {
        const QJsonObject live =
            QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).object();
        for (auto it = live.begin(); it != live.end(); ++it)
            o.insert(it.key(), it.value());
        return o;
    }
    // Every failed call ends here, a timeout included, so an agent that is on the bus but does not
    // answer is listed as offline too.
    o.insert(QStringLiteral("state"), QStringLiteral("offline"));
    o.insert(QStringLiteral("reason"), QStringLiteral("not running: %1").arg(reply.errorMessage()));
    return o;
}

// Asks the agents one after another, so each one that does not answer can hold up the listing for
// the whole call timeout. Text and JSON output come from the same array; with --json an empty list
// is printed as an array, not as the hint.
int list(bool json)
{
    QJsonArray out;
    for (const Configured &c : configured())
        out.append(statusOf(c));
    if (json) {
        printJson(out);
        return 0;
    }
    if (out.isEmpty()) {
        print(QStringLiteral("no resources; add one with \"dovractl resource add maildir PATH\"\n"));
        return 0;
    }
    for (const QJsonValue &v : std::as_const(out)) {
        const QJsonObject o = v.toObject();
        // An offline entry has no count; "-" keeps that apart from a real 0.
        const QString messages = o.contains(QStringLiteral("messages"))
                                     ? QString::number(o.value(QStringLiteral("messages")).toInt())
                                     : QStringLiteral("-");
        print(QStringLiteral("%1\t%2\t%3\t%4\t%5 messages\n")
                  .arg(o.value(QStringLiteral("identifier")).toString(),
                       o.value(QStringLiteral("kind")).toString(), o.value(QStringLiteral("path")).toString(),
                       o.value(QStringLiteral("state")).toString(), messages));
        if (o.contains(QStringLiteral("reason")))
            print(QStringLiteral("\t%1\n").arg(o.value(QStringLiteral("reason")).toString()));
        // A missing key converts to an empty object, so a resource that reports no sync gets no
        // sync line. The problems array below works the same way.
        const QJsonObject sync = o.value(QStringLiteral("sync")).toObject();
        if (!sync.isEmpty()) {
            const QString last = sync.value(QStringLiteral("lastError")).toString();
            print(QStringLiteral("\tsync: %1 (%2 runs%3)\n")
                      .arg(sync.value(QStringLiteral("command")).toString())
                      .arg(sync.value(QStringLiteral("runs")).toInt())
                      .arg(last.isEmpty() ? QString() : QStringLiteral(", last failed: ") + last));
        }
        const QJsonArray problems = o.value(QStringLiteral("problems")).toArray();
        for (const QJsonValue &p : problems)
            print(QStringLiteral("\twarning: %1\n").arg(p.toString()));
    }
    return 0;
}

// Whether the storage service still has a process of that agent running, on the bus or not.
bool agentProcessRuns(const QString &id)
{
    // If this call fails, the text parses to an empty array and the answer is false, just as for
    // an identifier that is not listed.
    const QDBusMessage reply = callServer(QStringLiteral("listAgents"));
    const QJsonArray all = QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
    for (const QJsonValue &v : all) {
        if (v[QStringLiteral("identifier")].toString() == id) {
            // Both states count as still there; any other lets the wait in remove() end.
            const QString state = v[QStringLiteral("state")].toString();
            return state == QLatin1String("running") || state == QLatin1String("waiting");
        }
    }
    return false;
}

// Works from the outside in: description, process, collections in the store, and last the local
// files. The .conf file outlives each step that can fail, so configured() still finds the resource
// and the same command can be given again.
int remove(const QString &id)
{
    const QList<Configured> all = configured();
    // The identifier becomes part of file names below, so nothing is deleted unless it matches an
    // existing .conf file.
    if (std::none_of(all.cbegin(), all.cend(), [&id](const Configured &c) { return c.id == id; }))
        return failWith(QStringLiteral("no resource \"%1\"").arg(id));
    // No description: the manager does not start it again.
    QFile::remove(descriptionPath(id));
    if (agentOnBus(id)) {
        // The reply is not looked at; what counts is whether the agent's name leaves the bus,
        // which is polled next.
        call(agentName(id), QString::fromLatin1(Dovra::AgentProtocol::ControlPath),
             QString::fromLatin1(Dovra::AgentProtocol::ControlInterface), QStringLiteral("quit"));
        // Starts after the quit call has returned and is shared by both loops, so time spent
        // waiting for the name is not available for the process.
        const QDeadlineTimer deadline(CallTimeoutMs);
        while (agentOnBus(id) && !deadline.hasExpired())
            QThread::msleep(20);
        // Off the bus, its process may still be ending: a resource added next under the same
        // identifier would find the storage service's instance still there and not be started.
        while (!agentOnBus(id) && agentProcessRuns(id) && !deadline.hasExpired())
            QThread::msleep(20);
        // Asked again because the loops can also end through the deadline, and the second one
        // through the name coming back. The store must not be emptied while the agent could still
        // report its folders.
        if (agentOnBus(id) || agentProcessRuns(id))
            return failWith(
                QStringLiteral("resource %1 did not stop; nothing removed from the store").arg(id));
    }
    // An empty folder list: the store drops the resource's collections and their items.
    const QDBusMessage reply =
        callServer(QStringLiteral("collectionsRetrieved"), {id, Dovra::Protocol::encodeCollections({})});
    // Local files are deleted only once the store has confirmed.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return failWith(
            QStringLiteral("cannot remove the collections of %1: %2").arg(id, reply.errorMessage()));
    QFile::remove(configDir() + QLatin1Char('/') + id + QStringLiteral(".conf"));
    // The empty suffix is the database itself; the others are SQLite's write-ahead log and shared
    // memory files. These are often absent, so a failed removal is ignored. Left behind, they
    // would sit beside the database of a later resource with the same identifier.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(statePath(id) + QLatin1String(suffix));
    print(QStringLiteral("removed %1; its files are left as they are\n").arg(id));
    return 0;
}

// args starts after the word "resource". list and remove need their exact number of words, while
// add passes everything on to its own parser; anything else ends in the usage text. The json flag
// matters to list only.
int runResourceCommand(const QStringList &args, bool json)
{
    const QString usage = QStringLiteral("usage: dovractl resource add maildir PATH [--name NAME] "
                                         "[--sync-command CMD] [--sync-interval SECONDS] "
                                         "| list | remove ID");
    if (args.isEmpty())
        return usageError(QStringLiteral("resource"), usage);
    const QString &sub = args.first();
    if (sub == QLatin1String("add"))
        return add(args.mid(1));
    if (sub == QLatin1String("list") && args.size() == 1)
        return list(json);
    if (sub == QLatin1String("remove") && args.size() == 2)
        return remove(args.at(1));
    return usageError(QStringLiteral("resource"), usage);
}

// A namespace-scope object, so the command is registered by its construction and main() needs no
// mention of it. The usage forms and the short descriptions correspond line by line, three of
// each; a new form needs a line in both.
const CommandRegistration resourceCommand(
    QStringLiteral("resource"), runResourceCommand,
    QStringLiteral("resource add maildir PATH [--name NAME] [--sync-command CMD] [--sync-interval SECONDS]\n"
                   "resource list\nresource remove ID"),
    I18NC_NOOP("@info:shell one line for each form of the command",
               "keep a Maildir in step with the store (and, through CMD, a server)\n"
               "the resources: identifier, kind, path, state, messages\n"
               "drop a resource's collections from the store; its files stay"),
    I18NC_NOOP("@info:shell",
               "Resources bring mail the user already has into the store and keep both in step: a\n"
               "Maildir resource mirrors a Maildir tree, both ways, and runs --sync-command (for\n"
               "example mbsync) after local changes and every --sync-interval seconds."));

} // namespace
