#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// Runs a private dovra-server for a test, on the test's session bus and a fresh database:
//
//   DovraTestServer server;
//   QVERIFY2(server.start(), qPrintable(server.errorString()));
//   const qint64 id = server.addMail(server.inboxId(), DovraTestServer::mail(QStringLiteral("hi")));
//   server.failNext(QStringLiteral("modify"), QStringLiteral("disk full"));
//   server.restart();   // same database, new process
//
// By default the server is started with --testing --no-agents, so a test starts the agents it
// wants itself; setAgentsEnabled(true) lets the server's agent manager run them.
class DovraTestServer : public QObject
{
    Q_OBJECT
public:
    explicit DovraTestServer(QObject *parent = nullptr);
    ~DovraTestServer() override;

    static QString serverPath();
    static QString dovractlPath();
    static QString serviceName();

    void setAgentsEnabled(bool enabled) { m_agents = enabled; }
    void setExtraArguments(const QStringList &args) { m_extraArgs = args; }
    void setProcessEnvironment(const QProcessEnvironment &env) { m_env = env; }
    QString databasePath() const { return m_dbPath; }
    // The database the server is started on; an empty path starts it without --database, on its
    // default one under XDG_DATA_HOME.
    void setDatabasePath(const QString &path) { m_dbPath = path; }

    // Starts the server and waits (bounded) until it owns its bus name.
    bool start(int timeoutMs = 15000);
    // SIGTERM and wait for the exit; true when it exited on its own with status 0.
    bool stop(int timeoutMs = 15000);
    bool restart(int timeoutMs = 15000);
    // SIGKILL, for tests of a server that vanishes.
    void kill();
    bool isRunning() const;
    qint64 pid() const;
    int exitCode() const { return m_exitCode; }
    QProcess::ExitStatus exitStatus() const { return m_exitStatus; }

    QString errorString() const { return m_error; }
    // Everything the server wrote to stderr so far (it is also echoed to ours).
    QByteArray serverOutput() const { return m_output; }

    // Runs dovractl against this server and returns its standard output; exitCode gets its status.
    QByteArray dovractl(const QStringList &args, int *exitCode = nullptr, QByteArray *errorOutput = nullptr,
                        int timeoutMs = 15000) const;
    // The item as `dovractl --json show` prints it: its collection, flags, attributes and links.
    // Nothing, with *error saying why, when dovractl failed or printed no JSON object.
    std::optional<QJsonObject> shownItem(qint64 id, QString *error = nullptr) const;

    // The local "Inbox" folder every new database has; -1 when the server cannot be asked.
    qint64 inboxId(int timeoutMs = 15000) const;
    // Adds a mail to the collection through the client library and waits for it; returns the new
    // item's identifier, or -1 on failure.
    static qint64 addMail(qint64 collection, const QByteArray &message, const QList<QByteArray> &flags = {},
                          int timeoutMs = 15000);
    // A plain RFC 822 message with that subject and sender.
    static QByteArray mail(const QString &subject,
                           const QString &from = QStringLiteral("sender@example.org"));

    // Whether some storage server owns the store's bus name.
    static bool nameOwned();
    // A call to the server's fault-injection object; false (with a warning) when it is refused.
    static bool testing(const QString &method, const QList<QVariant> &args);

    // Fault injection (the server runs with --testing): the next count calls of that operation
    // ("fetch", "modify", "link", "unlink", "collection-fetch", "create", "delete", "move") fail with
    // the text, or are answered ms later.
    bool failNext(const QString &operation, const QString &text, int count = 1) const;
    bool delayNext(const QString &operation, int ms, int count = 1) const;
    bool resetFaults() const;

    // What the server knows of an agent (see listAgents in agentprotocol.h); empty when nothing.
    static QJsonObject agentInfo(const QString &identifier);
    // Waits until an agent of that identifier has registered with the server.
    static bool waitForAgent(const QString &identifier, int timeoutMs = 15000);

Q_SIGNALS:
    void exited(int exitCode, QProcess::ExitStatus status);

private:
    bool waitForName(bool present, int timeoutMs);

    QTemporaryDir m_dir;
    QString m_dbPath;
    QProcess *m_process = nullptr;
    QProcessEnvironment m_env;
    QStringList m_extraArgs;
    QByteArray m_output;
    QString m_error;
    bool m_agents = false;
    int m_exitCode = 0;
    QProcess::ExitStatus m_exitStatus = QProcess::NormalExit;
};
