/*
 * Runs the storage server as a child process on the session bus and talks to it by three routes:
 * the dovractl program, jobs of the client library, and direct D-Bus calls. Ownership of the bus
 * name is the sign of life: start() refuses to run while the name is taken and returns once it
 * appears, and stop() and kill() wait for it to go, so that a start() can follow. The finished
 * handler of the process records the exit status that stop() judges by. The database path outlives
 * the process, which is what lets restart() come back with the same data. The static calls go to
 * whichever server owns the name.
 */
#include "dovratestserver.h"

#include "dovra/agentprotocol.h"
#include "dovra/collectionfetchjob.h"
#include "dovra/dovraprotocol.h"
#include "dovra/itemcreatejob.h"
#include "dovra/messageflags.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>

DovraTestServer::DovraTestServer(QObject *parent)
    : QObject(parent)
    , m_env(QProcessEnvironment::systemEnvironment())
{
    // The folder belongs to this object and is removed with it, so the database lasts through
    // restarts but not beyond the object.
    m_dbPath = m_dir.filePath(QStringLiteral("dovra.sqlite"));
}

DovraTestServer::~DovraTestServer()
{
    // stop() already kills a server that ignores SIGTERM, and kill() returns at once when nothing
    // runs any more, as after an exit with a non-zero status.
    if (isRunning() && !stop(5000))
        kill();
}

QString DovraTestServer::serverPath()
{
    return QStringLiteral(LULL_BUILD_DIR "/bin/dovra-server");
}

QString DovraTestServer::dovractlPath()
{
    return QStringLiteral(LULL_BUILD_DIR "/bin/dovractl");
}

QString DovraTestServer::serviceName()
{
    return QStringLiteral("org.freedesktop.Dovra");
}

bool DovraTestServer::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 DovraTestServer::pid() const
{
    return m_process ? m_process->processId() : 0;
}

bool DovraTestServer::start(int timeoutMs)
{
    // A running server is left as it is: arguments, environment and database path set since its
    // start take effect at the next one.
    if (isRunning())
        return true;
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder for the database");
        return false;
    }
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus) {
        m_error = QStringLiteral("no session bus");
        return false;
    }
    // Without this check the wait for the name further down would be satisfied by the other
    // server, and the test would talk to that one.
    if (bus->isServiceRegistered(serviceName())) {
        m_error = QStringLiteral("another storage server already owns the bus name");
        return false;
    }
    // A new process object for each start leaves no handlers of the last run connected. The
    // collected output is not cleared and spans restarts.
    delete m_process;
    m_process = new QProcess(this);
    m_process->setProcessEnvironment(m_env);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(m_process, &QProcess::readyReadStandardError, this, [this] {
        const QByteArray chunk = m_process->readAllStandardError();
        m_output += chunk;
        fwrite(chunk.constData(), 1, size_t(chunk.size()), stderr);
    });
    connect(m_process, &QProcess::readyReadStandardOutput, this,
            [this] { m_output += m_process->readAllStandardOutput(); });
    // QProcess emits this from within waitForFinished() too, so stop() finds the status already
    // set when that call returns.
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        m_exitCode = code;
        m_exitStatus = status;
        Q_EMIT exited(code, status);
    });
    QStringList args{QStringLiteral("--testing")};
    if (!m_dbPath.isEmpty())
        args << QStringLiteral("--database") << m_dbPath;
    if (!m_agents)
        args << QStringLiteral("--no-agents");
    args << m_extraArgs;
    m_process->start(serverPath(), args);
    if (!m_process->waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(serverPath(), m_process->errorString());
        return false;
    }
    // The time allowed applies to the launch and to this wait separately, so start() may take up
    // to twice timeoutMs.
    if (!waitForName(true, timeoutMs)) {
        // The text is chosen before kill(), after which isRunning() would be false in both cases.
        m_error = isRunning() ? QStringLiteral("the server did not take its bus name in time")
                              : QStringLiteral("the server exited with status %1 before taking its bus name")
                                    .arg(m_exitCode);
        kill();
        return false;
    }
    return true;
}

bool DovraTestServer::waitForName(bool present, int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusServiceWatcher watcher(serviceName(), bus,
                                present ? QDBusServiceWatcher::WatchForRegistration
                                        : QDBusServiceWatcher::WatchForUnregistration);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
    // A server that dies early ends the wait at once instead of using up the whole time.
    if (present && m_process)
        connect(m_process, &QProcess::finished, &loop, &QEventLoop::quit);
    // The watcher is armed before this check, so a registration in between is not missed.
    if (bus.interface()->isServiceRegistered(serviceName()) == present)
        return true;
    timer.start(timeoutMs);
    loop.exec();
    // The loop may have ended by the timer, the watcher or the exit of the process, so the bus is
    // asked again for the answer.
    return bus.interface()->isServiceRegistered(serviceName()) == present;
}

bool DovraTestServer::stop(int timeoutMs)
{
    // False here means there was nothing to stop; errorString() keeps its earlier text.
    if (!isRunning())
        return false;
    ::kill(pid_t(m_process->processId()), SIGTERM);
    if (!m_process->waitForFinished(timeoutMs)) {
        m_error = QStringLiteral("the server did not stop after SIGTERM");
        kill();
        return false;
    }
    m_output += m_process->readAllStandardOutput();
    m_output += m_process->readAllStandardError();
    // The bus may report the name's release a moment after the exit.
    waitForName(false, timeoutMs);
    // The server has to handle SIGTERM and exit with 0. One that is ended by the signal itself
    // counts as CrashExit and gives false.
    return m_exitStatus == QProcess::NormalExit && m_exitCode == 0;
}

bool DovraTestServer::restart(int timeoutMs)
{
    // The result is ignored on purpose: after kill() there is nothing to stop, yet a new server is
    // still wanted.
    stop(timeoutMs);
    return start(timeoutMs);
}

void DovraTestServer::kill()
{
    if (!isRunning())
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
    // The bus drops the name when it sees the connection close, which can come after the exit; a
    // start() before that would be refused.
    waitForName(false, 5000);
}

QByteArray DovraTestServer::dovractl(const QStringList &args, int *exitCode, QByteArray *errorOutput,
                                     int timeoutMs) const
{
    QProcess ctl;
    ctl.setProcessEnvironment(m_env);
    ctl.start(dovractlPath(), args);
    if (!ctl.waitForStarted(timeoutMs) || !ctl.waitForFinished(timeoutMs)) {
        ctl.kill();
        ctl.waitForFinished();
        // A program that did not start, ran out of time or crashed is reported as -1, which no
        // normal exit status equals.
        if (exitCode)
            *exitCode = -1;
        return QByteArray();
    }
    if (exitCode)
        *exitCode = ctl.exitStatus() == QProcess::NormalExit ? ctl.exitCode() : -1;
    const QByteArray err = ctl.readAllStandardError();
    if (errorOutput)
        *errorOutput = err;
    return ctl.readAllStandardOutput();
}

std::optional<QJsonObject> DovraTestServer::shownItem(qint64 id, QString *error) const
{
    int code = -1;
    QByteArray errorOutput;
    const QByteArray json = dovractl({QStringLiteral("--json"), QStringLiteral("show"), QString::number(id)},
                                     &code, &errorOutput);
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // Both conditions count: status 0 with empty output parses to a null document and is still a
    // failure.
    if (code == 0 && document.isObject())
        return document.object();
    // The program's own text is filled in last, so a percent sign and digit in it are not taken
    // for a placeholder.
    if (error) {
        *error = code == 0 ? QStringLiteral("dovractl show %1 printed no JSON object").arg(id)
                           : QStringLiteral("dovractl show %1 ended with status %2: %3")
                                 .arg(id)
                                 .arg(code)
                                 .arg(QString::fromLocal8Bit(errorOutput.trimmed()));
    }
    return std::nullopt;
}

qint64 DovraTestServer::inboxId(int timeoutMs) const
{
    auto *job =
        new Dovra::CollectionFetchJob(Dovra::Collection::root(), Dovra::CollectionFetchJob::FirstLevel);
    QSignalSpy done(job, &VJob::result);
    Dovra::Collection::List found;
    // Stays -1 until the job reports, so that 0 can only come from a job that succeeded.
    int error = -1;
    connect(job, &VJob::result, job, [&] {
        error = job->error();
        // The list is copied out while the job reports, as the job deletes itself afterwards.
        found = job->collections();
    });
    if (!done.wait(timeoutMs) || error != 0)
        return -1;
    for (const Dovra::Collection &c : std::as_const(found)) {
        if (c.name() == QLatin1String("Inbox"))
            return c.id();
    }
    return -1;
}

qint64 DovraTestServer::addMail(qint64 collection, const QByteArray &message, const QList<QByteArray> &flags,
                                int timeoutMs)
{
    Dovra::Item item;
    item.setMimeType(QString::fromLatin1(Dovra::MailMimeType));
    item.setPayloadData(message);
    for (const QByteArray &flag : flags)
        item.setFlag(flag);
    auto *job = new Dovra::ItemCreateJob({item}, Dovra::Collection(collection));
    QSignalSpy done(job, &VJob::result);
    qint64 id = -1;
    const QMetaObject::Connection read = connect(job, &VJob::result, job, [&] {
        // A job without an error but without items counts as a failure too, and id stays -1.
        if (job->error() == 0 && !job->items().isEmpty())
            id = job->items().first().id();
        else
            qWarning("addMail failed: %s", qPrintable(job->errorString()));
    });
    // The wait also ends at once when the test has already failed: the job reports later, to
    // nobody, not into this frame.
    if (!done.wait(timeoutMs)) {
        disconnect(read);
        return -1;
    }
    return id;
}

QByteArray DovraTestServer::mail(const QString &subject, const QString &from)
{
    // The Message-ID is derived from the subject alone, so two mails with the same subject share
    // it whatever their sender. The empty line ends the headers; for the subject "hi" the body
    // reads "Body of hi".
    return QByteArray("From: ") + from.toUtf8() + "\r\nTo: user@example.org\r\nSubject: " + subject.toUtf8() +
           "\r\nMessage-ID: <" + QByteArray::number(qHash(subject)) + "@example.org>\r\n\r\nBody of " +
           subject.toUtf8() + "\r\n";
}

namespace {

bool callTesting(const QString &method, const QList<QVariant> &args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(Dovra::Protocol::ServiceName), QString::fromLatin1(Dovra::Protocol::TestingPath),
        QString::fromLatin1(Dovra::Protocol::TestingInterface), method);
    call.setArguments(args);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning("%s failed: %s", qPrintable(method), qPrintable(reply.errorMessage()));
        return false;
    }
    return true;
}

} // namespace

bool DovraTestServer::nameOwned()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(serviceName());
}

bool DovraTestServer::testing(const QString &method, const QList<QVariant> &args)
{
    return callTesting(method, args);
}

bool DovraTestServer::failNext(const QString &operation, const QString &text, int count) const
{
    // The count travels before the text, unlike in the parameters here: failNext("modify", "disk
    // full") sends "modify", 1, "disk full".
    return callTesting(QStringLiteral("failNext"), {operation, count, text});
}

bool DovraTestServer::delayNext(const QString &operation, int ms, int count) const
{
    // Count and delay are both integers, so a swap would go unnoticed: delayNext("fetch", 200)
    // sends "fetch", 1, 200.
    return callTesting(QStringLiteral("delayNext"), {operation, count, ms});
}

bool DovraTestServer::resetFaults() const
{
    return callTesting(QStringLiteral("reset"), {});
}

QJsonObject DovraTestServer::agentInfo(const QString &identifier)
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        serviceName(), QString::fromLatin1(Dovra::AgentProtocol::ResourcePath),
        QString::fromLatin1(Dovra::AgentProtocol::ResourceInterface), QStringLiteral("listAgents")));
    // The answer is a string holding a JSON array. A reply without arguments, or with text that is
    // no such array, gives an empty array and so the same result as an unknown agent.
    const QJsonArray all = QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
    for (const QJsonValue &v : all) {
        if (v[QStringLiteral("identifier")].toString() == identifier)
            return v.toObject();
    }
    return {};
}

bool DovraTestServer::waitForAgent(const QString &identifier, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Registration is one call from the agent; asking the server now and then is all there is.
    while (!agentInfo(identifier).value(QStringLiteral("registered")).toBool()) {
        // Checked after the question, so the server is asked at least once even with a timeout of
        // 0.
        if (deadline.hasExpired())
            return false;
        // Unlike a plain sleep this keeps the event loop running, so the server's output is still
        // collected meanwhile.
        QTest::qWait(20);
    }
    return true;
}
