/*
 * Keeps one record per message and a small key/value table in a single SQLite file. open() comes
 * first: it sets up the connection, both tables and the two prepared statements that put() and
 * remove() reuse. load() reads all records into a hash keyed by the unique name, and later changes
 * are written row by row. begin() and commit() bracket a batch of such writes on the same
 * connection. Failed row writes leave their text in m_error, while open() and load() hand theirs
 * to the caller.
 */
#include "maildirstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

// Qt registers connections by name for the whole process, so a fresh UUID keeps two objects from
// replacing each other's connection.
MaildirState::MaildirState()
    : m_connection(QStringLiteral("maildirstate-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{}

MaildirState::~MaildirState()
{
    // The statements and the handle are let go before removeDatabase(), because Qt expects no
    // query or handle to use a connection when it is removed.
    m_put.reset();
    m_remove.reset();
    if (m_db.isOpen())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

bool MaildirState::exec(const QString &sql)
{
    QSqlQuery q(m_db);
    if (!q.exec(sql)) {
        m_error = q.lastError().text();
        return false;
    }
    return true;
}

bool MaildirState::open(const QString &path, QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Two passes at most: a failure in the first moves the file aside and the second starts on an
    // empty path; a failure there is reported to the caller.
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        m_db.setDatabaseName(path);
        bool ok = m_db.open() && exec(QStringLiteral("PRAGMA journal_mode=WAL")) &&
                  exec(QStringLiteral("PRAGMA synchronous=NORMAL")) &&
                  exec(QStringLiteral("CREATE TABLE IF NOT EXISTS entries (uniq TEXT PRIMARY KEY, item "
                                      "INTEGER, folder TEXT, sub TEXT, name TEXT, base TEXT)")) &&
                  exec(QStringLiteral("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT)"));
        if (ok) {
            // CREATE TABLE IF NOT EXISTS passes over an existing table without reading its rows,
            // so this count makes SQLite go through the stored content and lets damage show here.
            QSqlQuery check(m_db);
            ok = check.exec(QStringLiteral("SELECT count(*) FROM entries"));
        }
        if (ok) {
            m_put = std::make_unique<QSqlQuery>(m_db);
            m_remove = std::make_unique<QSqlQuery>(m_db);
            ok = m_put->prepare(
                     QStringLiteral("INSERT OR REPLACE INTO entries (uniq, item, folder, sub, name, base) "
                                    "VALUES (?, ?, ?, ?, ?, ?)")) &&
                 m_remove->prepare(QStringLiteral("DELETE FROM entries WHERE uniq = ?"));
        }
        if (ok)
            return true;
        m_put.reset();
        m_remove.reset();
        const QString why = m_db.lastError().text().isEmpty() ? m_error : m_db.lastError().text();
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
        if (attempt == 1) {
            *error = QStringLiteral("cannot open the state file %1: %2").arg(path, why);
            return false;
        }
        // What it held is rebuilt from the tree and the store; the old file is kept for a look.
        QFile::remove(path + QLatin1String(".damaged"));
        // QFile::rename() does not overwrite, so the earlier .damaged copy had to go first; one
        // copy is kept at a time.
        QFile::rename(path, path + QLatin1String(".damaged"));
        // SQLite finds these two by name beside the database, so leftovers would be paired with
        // the new file.
        QFile::remove(path + QLatin1String("-wal"));
        QFile::remove(path + QLatin1String("-shm"));
    }
    return false;
}

QHash<QString, MaildirState::Entry> MaildirState::load(QString *error)
{
    QHash<QString, Entry> out;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT uniq, item, folder, sub, name, base FROM entries"))) {
        *error = q.lastError().text();
        return out;
    }
    while (q.next()) {
        Entry e;
        e.unique = q.value(0).toString();
        e.item = q.value(1).toLongLong();
        e.folder = q.value(2).toString();
        e.sub = q.value(3).toString();
        e.name = q.value(4).toString();
        e.base = q.value(5).toString();
        out.insert(e.unique, e);
    }
    return out;
}

// A missing key and a failed query both give a null string, and m_error is left as it was.
QString MaildirState::value(const QString &key) const
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT value FROM meta WHERE key = ?"));
    q.addBindValue(key);
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}

bool MaildirState::setValue(const QString &key, const QString &value)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"));
    q.addBindValue(key);
    q.addBindValue(value);
    if (!q.exec()) {
        m_error = q.lastError().text();
        return false;
    }
    return true;
}

// Calls do not nest: a second begin() joins the open transaction, and the first commit() ends it
// for both.
bool MaildirState::begin()
{
    if (m_inTransaction)
        return true;
    m_inTransaction = m_db.transaction();
    return m_inTransaction;
}

bool MaildirState::commit()
{
    if (!m_inTransaction)
        return true;
    m_inTransaction = false;
    if (!m_db.commit()) {
        m_error = m_db.lastError().text();
        return false;
    }
    return true;
}

bool MaildirState::put(const Entry &e)
{
    if (!m_put)
        return false;
    QSqlQuery &q = *m_put;
    // Values are bound by position, so this order must match the column list prepared in open().
    q.addBindValue(e.unique);
    q.addBindValue(e.item);
    q.addBindValue(e.folder);
    q.addBindValue(e.sub);
    q.addBindValue(e.name);
    q.addBindValue(e.base);
    if (!q.exec()) {
        m_error = q.lastError().text();
        return false;
    }
    return true;
}

bool MaildirState::remove(const QString &unique)
{
    if (!m_remove)
        return false;
    QSqlQuery &q = *m_remove;
    q.addBindValue(unique);
    if (!q.exec()) {
        m_error = q.lastError().text();
        return false;
    }
    return true;
}

// Empties the message records only; the values in meta stay.
bool MaildirState::clear()
{
    return exec(QStringLiteral("DELETE FROM entries"));
}
