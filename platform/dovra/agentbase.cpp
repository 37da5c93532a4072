#include "agentbase.h"

#include "agentcontrol.h"
#include "agentprotocol.h"
#include "dovra_debug.h"
#include "dovraprotocol.h"
#include "framework/vprivatefiles.h"
#include "servermanager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Dovra {

namespace {

int s_signalPipe[2] = {-1, -1};

void signalHandler(int signal)
{
    // Only async-signal-safe work here: the loop picks the byte up.
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(s_signalPipe[1], &byte, 1);
    errno = saved;
}

// Installed when the first agent object is built, not only when its loop starts: an agent takes its
// bus names in its constructor, so a manager may already send SIGTERM before the loop runs, and the
// default action would end it as if it had crashed. A signal caught that early waits in the pipe.
bool watchTerminationSignals()
{
    static bool watching = false;
    if (watching)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalPipe) != 0) {
        qCWarning(dovraAgentLog) << "cannot watch for termination signals:" << strerror(errno);
        return false;
    }
    ::fcntl(s_signalPipe[1], F_SETFL, ::fcntl(s_signalPipe[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // An agent can outlive the store that started it, and with it the reader of the stderr it
    // inherited: a warning written then must not end it.
    ::signal(SIGPIPE, SIG_IGN);
    watching = true;
    return true;
}

QString stateFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/dovra/agentsrc");
}

QString stateGroup(const QString &identifier)
{
    // Identifiers may hold characters that QSettings treats as group separators.
    return QStringLiteral("Agent ") + QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

QString usage(const QString &program)
{
    return QStringLiteral("Usage: %1 --identifier <identifier>\n"
                          "  --identifier <identifier>  the instance identifier of this agent\n"
                          "  --help                     show this text\n"
                          "  --version                  show the program's version\n")
        .arg(program);
}

} // namespace

AgentBase::AgentBase(const QString &id)
    : m_identifier(id)
{
    watchTerminationSignals();
    {
        QSettings state(stateFilePath(), QSettings::IniFormat);
        m_online = state.value(stateGroup(m_identifier) + QStringLiteral("/online"), true).toBool();
    }

    m_control = new AgentControl(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // libdbus tells of a lost connection with this local signal only; nothing else would end the
    // agent, which would linger without a bus.
    bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
                SLOT(busDisconnected()));
    requestServiceName();
    exportObject(QString::fromLatin1(AgentProtocol::ControlPath), m_control,
                 QDBusConnection::ExportScriptableSlots);

    // The server may start after the agent or be restarted; each time it appears the owner of
    // the name registers again, so that it is listed and reachable.
    auto *watcher = new QDBusServiceWatcher(QString::fromLatin1(Protocol::ServiceName), bus,
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        if (m_ownsName)
            registerWithServer();
    });
    m_serverWatcher = watcher;
    // Deferred, so that a derived class is fully built before the server may call it back.
    QTimer::singleShot(0, this, [this] {
        QDBusConnectionInterface *iface = QDBusConnection::sessionBus().interface();
        if (m_ownsName && iface && iface->isServiceRegistered(QString::fromLatin1(Protocol::ServiceName)))
            registerWithServer();
    });
}

AgentBase::~AgentBase()
{
    stopServing();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (m_ownsName && bus.isConnected())
        bus.unregisterService(m_serviceName);
}

void AgentBase::exportObject(const QString &path, QObject *object, QDBusConnection::RegisterOptions options)
{
    m_exports.append({path, object, options});
    if (m_ownsName)
        exportNow(m_exports.last());
}

void AgentBase::exportServiceName(const QString &name)
{
    m_extraNames.append(name);
    if (m_ownsName)
        takeName(name);
}

void AgentBase::exportNow(Export &entry)
{
    if (entry.exported || !entry.object)
        return;
    entry.exported = QDBusConnection::sessionBus().registerObject(entry.path, entry.object, entry.options);
    if (!entry.exported)
        qCWarning(dovraAgentLog) << "cannot export" << entry.path << "of" << m_identifier;
}

void AgentBase::takeName(const QString &name)
{
    if (m_takenNames.contains(name))
        return;
    if (QDBusConnection::sessionBus().registerService(name))
        m_takenNames.append(name);
    else
        qCWarning(dovraAgentLog) << m_identifier << "cannot take the name" << name;
}

void AgentBase::startServing()
{
    for (Export &entry : m_exports)
        exportNow(entry);
    for (const QString &name : std::as_const(m_extraNames))
        takeName(name);
}

void AgentBase::stopServing()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (Export &entry : m_exports) {
        if (entry.exported)
            bus.unregisterObject(entry.path);
        entry.exported = false;
    }
    if (bus.isConnected()) {
        for (const QString &name : std::as_const(m_takenNames))
            bus.unregisterService(name);
    }
    m_takenNames.clear();
}

void AgentBase::requestServiceName()
{
    m_serviceName = ServerManager::agentServiceName(ServerManager::Agent, m_identifier);
    // Read once and dropped, so that programs this agent starts do not pass for managed ones.
    m_managerService = qEnvironmentVariable("DOVRA_AGENT_MANAGED");
    qunsetenv("DOVRA_AGENT_MANAGED");

    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *iface = bus.interface();
    if (!bus.isConnected() || !iface) {
        qCWarning(dovraAgentLog) << m_identifier << "has no session bus";
        return;
    }
    // Connected first: a queued request is granted by this signal alone.
    const QString daemon = QStringLiteral("org.freedesktop.DBus");
    bus.connect(daemon, QStringLiteral("/org/freedesktop/DBus"), daemon, QStringLiteral("NameAcquired"), this,
                SLOT(busNameAcquired(QString)));
    bus.connect(daemon, QStringLiteral("/org/freedesktop/DBus"), daemon, QStringLiteral("NameLost"), this,
                SLOT(busNameLost(QString)));
    const bool queue = !m_managerService.isEmpty();
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = iface->registerService(
        m_serviceName,
        queue ? QDBusConnectionInterface::QueueService : QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        qCWarning(dovraAgentLog) << m_identifier << "cannot ask for the name" << m_serviceName << ":"
                                 << reply.error().message();
        m_refused = true;
        return;
    }
    switch (reply.value()) {
    case QDBusConnectionInterface::ServiceRegistered:
        m_ownsName = true;
        return;
    case QDBusConnectionInterface::ServiceQueued:
        qCInfo(dovraAgentLog).noquote() << QStringLiteral("%1 waits for %2, which process %3 owns")
                                               .arg(m_identifier, m_serviceName)
                                               .arg(iface->servicePid(m_serviceName).value());
        return;
    case QDBusConnectionInterface::ServiceNotRegistered:
        m_refused = true;
        m_ownerPid = iface->servicePid(m_serviceName).value();
        return;
    }
}

void AgentBase::busNameAcquired(const QString &name)
{
    if (name != m_serviceName || m_ownsName)
        return;
    m_ownsName = true;
    qCInfo(dovraAgentLog) << m_identifier << "now owns" << m_serviceName;
    // Before the server hears of it: it may call the control object at once.
    startServing();
    QDBusConnectionInterface *iface = QDBusConnection::sessionBus().interface();
    if (iface && iface->isServiceRegistered(QString::fromLatin1(Protocol::ServiceName)))
        registerWithServer();
    Q_EMIT serviceNameAcquired();
}

void AgentBase::busNameLost(const QString &name)
{
    if (name != m_serviceName || !m_ownsName)
        return;
    // Nobody may take a name from its owner here, so this is the bus or a peer misbehaving: with
    // another instance serving, this one must stop.
    m_ownsName = false;
    qCWarning(dovraAgentLog) << m_identifier << "lost its name" << m_serviceName << "and ends";
    // Calls that still come on its own connection would act beside the new owner.
    stopServing();
    quit();
}

void AgentBase::busDisconnected()
{
    fprintf(stderr, "%s: the session bus went away; agent \"%s\" ends\n",
            qPrintable(QCoreApplication::applicationName()), qPrintable(m_identifier));
    m_ownsName = false;
    exitWith(1);
}

void AgentBase::exitWith(int status)
{
    if (m_quitRequested)
        return;
    m_quitRequested = true;
    m_exitStatus = status;
    QTimer::singleShot(0, this, [status] { QCoreApplication::exit(status); });
}

void AgentBase::debugAgent(int argc, char **argv)
{
    const QByteArray wanted = qgetenv("DOVRA_DEBUG_AGENT");
    if (wanted.isEmpty() || argc < 1)
        return;
    const QByteArray program = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toLocal8Bit();
    if (wanted != "1" && wanted != program)
        return;
    fprintf(stderr, "%s: waiting for a debugger, process %lld stopped (continue with kill -CONT)\n",
            program.constData(), static_cast<long long>(::getpid()));
    fflush(stderr);
    ::raise(SIGSTOP);
}

QString AgentBase::parseArguments(int argc, char **argv)
{
    const QString program =
        argc > 0 && argv[0] ? QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() : QStringLiteral("agent");
    // Other options are left to the agent: an agent description may pass options of its own.
    QString identifier;
    bool given = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--help" || arg == "-h") {
            fputs(qPrintable(usage(program)), stdout);
            ::exit(0);
        }
        if (arg == "--version" || arg == "-v") {
            fprintf(stdout, "%s %s\n", qPrintable(program), qPrintable(QCoreApplication::applicationVersion()));
            ::exit(0);
        }
        if (arg == "--identifier" || arg == "-identifier") {
            given = true;
            identifier = i + 1 < argc ? QString::fromLocal8Bit(argv[++i]) : QString();
        } else if (arg.startsWith("--identifier=")) {
            given = true;
            identifier = QString::fromLocal8Bit(arg.mid(int(qstrlen("--identifier="))));
        }
    }
    if (identifier.trimmed().isEmpty()) {
        fprintf(stderr, "%s: %s\n%s", qPrintable(program),
                given ? "the instance identifier is empty" : "an instance identifier is needed",
                qPrintable(usage(program)));
        ::exit(1);
    }
    return identifier;
}

int AgentBase::init(AgentBase &agent)
{
    if (!QCoreApplication::instance()) {
        fprintf(stderr, "%s: no application object\n", qPrintable(agent.identifier()));
        return 1;
    }
    std::unique_ptr<QSocketNotifier> notifier;
    if (watchTerminationSignals()) {
        notifier = std::make_unique<QSocketNotifier>(s_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &agent, [&agent] {
            char byte = 0;
            if (::read(s_signalPipe[0], &byte, 1) == 1)
                qCInfo(dovraAgentLog) << agent.identifier() << "ends on signal" << int(byte);
            agent.quit();
        });
    }

    if (agent.m_refused) {
        // Before the loop: nothing of the agent has run, so the owner's data is left alone.
        fprintf(stderr, "%s: agent \"%s\" already runs (process %lld owns %s); this instance exits\n",
                qPrintable(QCoreApplication::applicationName()), qPrintable(agent.identifier()),
                static_cast<long long>(agent.m_ownerPid), qPrintable(agent.m_serviceName));
        return 1;
    }
    int status = agent.m_exitStatus;
    if (!agent.m_quitRequested)
        status = QCoreApplication::exec();
    agent.finishQuit();
    return status;
}

QString AgentBase::agentName() const
{
    return m_agentName.isEmpty() ? m_identifier : m_agentName;
}

void AgentBase::setAgentName(const QString &name)
{
    if (name == m_agentName)
        return;
    m_agentName = name;
    Q_EMIT agentNameChanged(agentName());
}

void AgentBase::setOnline(bool online)
{
    if (online == m_online)
        return;
    m_online = online;
    storeOnlineState();
    doSetOnline(online);
    Q_EMIT onlineChanged(online);
}

void AgentBase::storeOnlineState() const
{
    // Made owner-only before QSettings writes it, which then keeps the mode of the file it replaces.
    VPrivateFiles::makePath(QFileInfo(stateFilePath()).absolutePath());
    VPrivateFiles::createFile(stateFilePath());
    QSettings state(stateFilePath(), QSettings::IniFormat);
    state.setValue(stateGroup(m_identifier) + QStringLiteral("/online"), m_online);
    state.sync();
    if (state.status() != QSettings::NoError)
        qCWarning(dovraAgentLog) << "cannot store the online state of" << m_identifier << "in"
                                 << stateFilePath();
}

void AgentBase::quit()
{
    // Queued, so that a control call that asked for it is answered first.
    exitWith(0);
}

void AgentBase::finishQuit()
{
    if (m_aboutToQuitCalled)
        return;
    m_aboutToQuitCalled = true;
    aboutToQuit();
}

void AgentBase::doSetOnline(bool) {}

void AgentBase::aboutToQuit() {}

void AgentBase::registeredWithServer() {}

void AgentBase::registerWithServer()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(Protocol::ServiceName), QString::fromLatin1(AgentProtocol::ResourcePath),
        QString::fromLatin1(AgentProtocol::ResourceInterface), QStringLiteral("registerAgent"));
    call << m_identifier << isResource();
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qCWarning(dovraAgentLog) << m_identifier
                                     << "cannot register with the server:" << reply.errorMessage();
            return;
        }
        // The answer says whether that server's agent manager runs an instance of this
        // identifier; the reply's sender is that server. Unless this instance is the one it
        // started, the server's own instance takes over.
        if (reply.arguments().value(0).toBool() && reply.service() != m_managerService) {
            qCInfo(dovraAgentLog).noquote()
                << QStringLiteral("%1 leaves: the storage service now runs an instance of its own")
                       .arg(m_identifier);
            quit();
            return;
        }
        registeredWithServer();
    });
}

} // namespace Dovra
