#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class QSqlQuery;

// What the resource remembers of each message between runs, so that it can tell a rename from a
// new message and a deletion from a move: the item it became, where its file was, and the flags
// both sides last agreed on. One SQLite file per resource; losing it costs a rebuild from the
// tree and the store, never a message.
class MaildirState
{
public:
    struct Entry
    {
        QString unique;
        qint64 item = -1;
        QString folder; // logical path
        QString sub;    // "new" or "cur"
        QString name;   // file name
        QString base;   // flag letters both sides agreed on
    };

    MaildirState();
    ~MaildirState();
    MaildirState(const MaildirState &) = delete;
    MaildirState &operator=(const MaildirState &) = delete;

    // Opens or creates the file; an unreadable one is moved aside and started afresh.
    bool open(const QString &path, QString *error);
    QHash<QString, Entry> load(QString *error);

    QString value(const QString &key) const;
    bool setValue(const QString &key, const QString &value);

    // Writes go into the open transaction when there is one.
    bool begin();
    bool commit();
    bool put(const Entry &entry);
    bool remove(const QString &unique);
    bool clear();
    QString lastError() const { return m_error; }

private:
    bool exec(const QString &sql);
    QString m_connection;
    std::unique_ptr<QSqlQuery> m_put;
    std::unique_ptr<QSqlQuery> m_remove;
    QSqlDatabase m_db;
    QString m_error;
    bool m_inTransaction = false;
};
