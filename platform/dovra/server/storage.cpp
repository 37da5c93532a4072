/*
 * Stores collections, items, their attributes, links and reply relations in one SQLite database,
 * which open() has to prepare before the other operations run. Most of them share the prepared
 * statements in Queries, so a result is read and finished before its statement is used again.
 * Changes check their input, open a Transaction, write rows and commit; an early return rolls
 * everything back. Errors travel through the StorageError the caller passes in, and a set error
 * also stops a commit. The variants ending in Each report refusals per record and keep the rest,
 * while the others store all or nothing.
 */
#include "storage.h"

#include "dovra/collection.h"
#include "dovra/mailheaders.h"
#include "framework/vprivatefiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>

using namespace Dovra;

namespace {

// 2: item attributes are indexed by type. 4: items keep when they arrived.
constexpr int SchemaVersion = 4;

// Gives equal sets of flags the same bytes whatever their order: b, a, b becomes "a b". Sorting
// comes first because std::unique drops only neighbours that are equal.
QByteArray joinFlags(const QList<QByteArray> &flags)
{
    QList<QByteArray> sorted = flags;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const QByteArray joined = sorted.join(' ');
    // Never NULL: the column is NOT NULL and an empty list is a valid value.
    return joined.isNull() ? QByteArray("") : joined;
}

// The reverse of joinFlags(). The empty case is kept apart because splitting an empty array gives
// one empty flag instead of none.
QList<QByteArray> splitFlags(const QByteArray &flags)
{
    return flags.isEmpty() ? QList<QByteArray>() : flags.split(' ');
}

// A flag must survive joinFlags() and splitFlags(): one with a space would come back as two, and
// an empty one would leave a stray separator. An empty list is valid.
bool validFlags(const QList<QByteArray> &flags)
{
    for (const QByteArray &f : flags) {
        if (f.isEmpty()) {
            return false;
        }
        for (char c : f) {
            // The cast matters: where char is signed, bytes from 0x80 up are negative and would be
            // refused as control characters.
            if (uchar(c) <= ' ') {
                return false;
            }
        }
    }
    return true;
}

// SQLite stores a null QString as NULL; the text columns are NOT NULL.
QString text(const QString &s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

// Milliseconds since the epoch, the unit of the mtime and arrived columns.
qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Some 35,000 years either side of the epoch: times beyond it are no time a reply can come after,
// or every time, and in milliseconds they still fit.
constexpr qint64 FarSecs = qint64(1) << 40;

} // namespace

// The records of one listing and their attributes, each read by one statement.
struct Storage::Batch
{
    // Both statements take the same key and select the same items, so the attribute rows can be
    // matched to the records by item identifier.
    explicit Batch(const QSqlDatabase &db)
        : items(db)
        , attributes(db)
    {}
    QSqlQuery items;
    QSqlQuery attributes;
};

// Prepared once: the store answers thousands of small requests, and preparing is a large share
// of each. That holds for the transaction statements too, which every change runs.
struct Storage::Queries
{
    // Only binds the statements to the connection; prepareQueries() gives them their SQL. They
    // have to be destroyed before the connection is closed.
    explicit Queries(const QSqlDatabase &db)
        : itemById(db)
        , itemAttributes(db)
        , itemsInCollection(db)
        , itemsLinkedInto(db)
        , insertItem(db)
        , updateItem(db)
        , upsertAttribute(db)
        , deleteAttribute(db)
        , collectionById(db)
        , collectionAttributes(db)
        , childCollections(db)
        , insertLink(db)
        , deleteLink(db)
        , begin(db)
        , commit(db)
        , rollback(db)
        , inCollection(db)
        , linkedInto(db)
        , withAttribute(db)
        , insertThread(db)
        , deleteThreads(db)
        , parentsOf(db)
        , hasReply(db)
        , hasReplySince(db)
    {
        // Rows are read once, front to back: the driver need not keep them.
        for (QSqlQuery *q : {&itemById,
                             &itemAttributes,
                             &itemsInCollection,
                             &itemsLinkedInto,
                             &insertItem,
                             &updateItem,
                             &upsertAttribute,
                             &deleteAttribute,
                             &collectionById,
                             &collectionAttributes,
                             &childCollections,
                             &insertLink,
                             &deleteLink,
                             &begin,
                             &commit,
                             &rollback,
                             &inCollection.items,
                             &inCollection.attributes,
                             &linkedInto.items,
                             &linkedInto.attributes,
                             &withAttribute.items,
                             &withAttribute.attributes,
                             &insertThread,
                             &deleteThreads,
                             &parentsOf,
                             &hasReply,
                             &hasReplySince}) {
            q->setForwardOnly(true);
        }
    }
    // Shared by readItem() and itemExists(). Both copy what they need and finish it before they
    // return, or the next user would disturb a result still being read.
    QSqlQuery itemById;
    QSqlQuery itemAttributes;
    QSqlQuery itemsInCollection;
    QSqlQuery itemsLinkedInto;
    QSqlQuery insertItem;
    QSqlQuery updateItem;
    QSqlQuery upsertAttribute;
    QSqlQuery deleteAttribute;
    QSqlQuery collectionById;
    QSqlQuery collectionAttributes;
    QSqlQuery childCollections;
    QSqlQuery insertLink;
    QSqlQuery deleteLink;
    QSqlQuery begin;
    QSqlQuery commit;
    QSqlQuery rollback;
    // Items that have their home in a collection.
    Batch inCollection;
    // Items linked into a virtual collection; each still has its home elsewhere.
    Batch linkedInto;
    // Items that carry an attribute of a given type, in whatever collection.
    Batch withAttribute;
    QSqlQuery insertThread;
    QSqlQuery deleteThreads;
    // These three read item_threads, where kind 0 is the identifier of the item's own message and
    // kind 1 one that it answers or follows. An item that names its own identifier counts neither
    // as its parent nor as its reply.
    QSqlQuery parentsOf;
    QSqlQuery hasReply;
    QSqlQuery hasReplySince;
    // A transaction is open: reads that would open one of their own join it.
    bool inTransaction = false;
};

// Rolls back unless committed.
class Storage::Transaction
{
public:
    // SQLite does not nest BEGIN, so a caller must not hold another Transaction; fetchItems()
    // looks at inTransaction for this reason. Check isOpen() before writing: without an open
    // transaction each statement would commit by itself.
    Transaction(Queries &queries, StorageError *error)
        : m_q(queries)
        , m_error(error)
    {
        m_open = m_q.begin.exec();
        m_q.inTransaction = m_open;
        if (!m_open) {
            m_error->set(Protocol::ErrorDatabase,
                         QStringLiteral("Cannot begin a transaction: %1").arg(m_q.begin.lastError().text()));
        }
    }
    // This is what lets methods simply return on an error: rows already written in this
    // transaction are taken back.
    ~Transaction()
    {
        if (m_open) {
            m_q.rollback.exec();
            m_q.inTransaction = false;
        }
    }
    bool isOpen() const { return m_open; }
    // Refuses when the shared error is set, even if the caller overlooked a failed statement. In
    // that case, and when COMMIT itself fails, m_open stays true and the destructor rolls back.
    bool commit()
    {
        if (m_error->isSet()) {
            return false;
        }
        if (!m_q.commit.exec()) {
            m_error->set(Protocol::ErrorDatabase,
                         QStringLiteral("Cannot commit: %1").arg(m_q.commit.lastError().text()));
            return false;
        }
        m_open = false;
        m_q.inTransaction = false;
        return true;
    }

private:
    Queries &m_q;
    // The caller's own object, not a copy: an error set by any helper in between is seen by
    // commit().
    StorageError *m_error;
    bool m_open = false;
};

// Qt keeps connections in a table by name for the whole process. The object's address in
// hexadecimal keeps two Storage objects that live at the same time apart.
Storage::Storage()
    : m_connectionName(QStringLiteral("dovra-storage-%1").arg(quintptr(this), 0, 16))
{}

// The order matters: the statements go first because they use the connection, then the database
// closes, and the last handle is dropped before removeDatabase(), which would otherwise find the
// connection still in use.
Storage::~Storage()
{
    m_q.reset();
    if (m_db.isOpen()) {
        m_db.close();
    }
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString Storage::path() const
{
    return m_path;
}

// Empty until open() has read or made it.
QString Storage::identity() const
{
    return m_identity;
}

bool Storage::open(const QString &path, StorageError *error)
{
    const QFileInfo info(path);
    QString fileError;
    // The store holds every message: what we create is the user's alone. SQLite gives its journal
    // and shared-memory files the mode of the database file, so that one is made before it opens.
    if (!VPrivateFiles::makePath(info.absolutePath(), &fileError) ||
        !VPrivateFiles::createFile(path, nullptr, &fileError)) {
        error->set(Protocol::ErrorDatabase,
                   QStringLiteral("Cannot create the database %1: %2").arg(path, fileError));
        return false;
    }
    // Before anything below writes to the file: a damaged store must reach whoever recovers it as
    // it was, and a store that only seems to work would answer with misleading errors later.
    if (!checkHeader(path, error) || !checkIntegrity(path, error)) {
        return false;
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    QSqlDatabase &db = m_db;
    db.setDatabaseName(path);
    if (!db.open()) {
        error->set(Protocol::ErrorDatabase,
                   QStringLiteral("Cannot open the database %1: %2").arg(path, db.lastError().text()));
        return false;
    }
    m_path = path;
    QSqlQuery q(db);
    // WAL with NORMAL sync: a commit is an append to the log, and a crash loses at most the last
    // transactions, never consistency. The larger cache and the mapping keep a big store's
    // lookups free of read calls. The exclusive lock keeps any other process out of the files
    // for as long as the server runs, and spares a file lock per transaction.
    for (const char *pragma :
         {"PRAGMA locking_mode=EXCLUSIVE", "PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
          "PRAGMA busy_timeout=5000", "PRAGMA cache_size=-16384", "PRAGMA mmap_size=268435456",
          "PRAGMA temp_store=MEMORY"}) {
        // The locking mode is set first because SQLite decides at the first WAL access whether it
        // needs a shared-memory file; under an exclusive lock it keeps that index in its own
        // memory. The negative cache size counts KiB, so it is 16 MiB; the mapping is 256 MiB and
        // the busy timeout five seconds.
        if (!q.exec(QLatin1String(pragma))) {
            error->set(Protocol::ErrorDatabase,
                       QStringLiteral("Cannot set up the database %1: %2").arg(path, q.lastError().text()));
            return false;
        }
    }
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        error->set(Protocol::ErrorDatabase,
                   QStringLiteral("Cannot read the database %1: %2").arg(path, q.lastError().text()));
        return false;
    }
    // SQLite gives 0 for a file that never had a version set, so 0 means a new database. Version 1
    // goes through all the update steps below, 2 needs the thread table and arrival times, 3 only
    // the arrival times, and 4 none.
    const int version = q.value(0).toInt();
    if (version > SchemaVersion) {
        error->set(Protocol::ErrorDatabase,
                   QStringLiteral("The database %1 was written by a newer version (schema %2)")
                       .arg(path)
                       .arg(version));
        return false;
    }
    if (version == 0 && (!createSchema(error) || !seed(error))) {
        return false;
    }
    // The first schema lacks the attribute index, the first two the thread table.
    if (version == 1 && !q.exec(QStringLiteral(
                            "CREATE INDEX IF NOT EXISTS item_attributes_type ON item_attributes (type)"))) {
        error->set(Protocol::ErrorDatabase,
                   QStringLiteral("Cannot update the database %1: %2").arg(path, q.lastError().text()));
        return false;
    }
    // IF NOT EXISTS makes these steps repeatable. For versions 1 and 2 the stored version moves
    // only at the very end of open(), so a run cut short begins again at the old version and meets
    // tables that are already there.
    if (version >= 1 && version < 3 &&
        (!q.exec(QStringLiteral(
             "CREATE TABLE IF NOT EXISTS item_threads (item INTEGER NOT NULL, kind INTEGER NOT "
             "NULL, message_id BLOB NOT NULL, PRIMARY KEY (item, kind, message_id)) WITHOUT ROWID")) ||
         !q.exec(QStringLiteral(
             "CREATE INDEX IF NOT EXISTS item_threads_message ON item_threads (message_id, kind)")))) {
        error->set(Protocol::ErrorDatabase,
                   QStringLiteral("Cannot update the database %1: %2").arg(path, q.lastError().text()));
        return false;
    }
    if (version >= 1 && version < SchemaVersion && !addArrivalTimes(version, error)) {
        return false;
    }

    if (!loadIdentity(error)) {
        return false;
    }
    // Comes after the schema updates because SQLite checks names while preparing: a statement that
    // mentions item_threads or items.arrived fails while the table or column is absent.
    if (!prepareQueries()) {
        error->set(Protocol::ErrorDatabase, QStringLiteral("Cannot prepare the queries of %1").arg(path));
        return false;
    }
    // Filling uses the prepared statements, so it has to follow prepareQueries(). The version is
    // written after the rows are committed; a crash between the two repeats the fill, which
    // replaces each item's rows and ends with the same result.
    if (version >= 1 && version < 3) {
        QString fillError;
        if (!fillThreadRows(&fillError) ||
            !q.exec(QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion))) {
            error->set(Protocol::ErrorDatabase,
                       QStringLiteral("Cannot update the database %1: %2")
                           .arg(path, fillError.isEmpty() ? q.lastError().text() : fillError));
            return false;
        }
    }
    return true;
}

// Looks only at the first 16 bytes, through a plain file opened for reading, so the file cannot be
// changed by the test.
bool Storage::checkHeader(const QString &path, StorageError *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error->set(Protocol::ErrorDatabase,
                   QStringLiteral("Cannot read the database %1: %2").arg(path, file.errorString()));
        return false;
    }
    // An empty file is a database yet to be made; anything else starts with SQLite's own header.
    static const QByteArray magic("SQLite format 3\0", 16);
    // The length of the header is given explicitly because its last byte is zero. A file shorter
    // than that yields fewer bytes and so does not match: ten bytes of anything are refused, zero
    // bytes are accepted.
    const QByteArray head = file.read(magic.size());
    if (file.size() > 0 && head != magic) {
        error->set(Protocol::ErrorDatabase,
                   QStringLiteral("The file %1 is not an SQLite database; it was left as it is").arg(path));
        return false;
    }
    return true;
}

// Sorts the outcome into four: no problem found, in use by another process, not checkable for some
// other reason, or damaged. Only the first returns true. The distinction matters to whoever reads
// the message, since only damage calls for recovery.
bool Storage::checkIntegrity(const QString &path, StorageError *error)
{
    QStringList problems;
    QSqlError failure;
    // A name apart from the main connection's. The block below ends the lifetime of the query and
    // the database handle before the connection is removed by this name.
    const QString connection = m_connectionName + QLatin1String("-check");
    {
        // Read-only, on a connection of its own: closing the connection that found the damage must
        // not fold a left-over write-ahead log into the file, as closing a writer would.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            // quick_check goes through the pages of the file but, unlike integrity_check, does not
            // compare the indexes with their tables, which keeps the start of a big store shorter.
            const bool ok = q.exec(QStringLiteral("PRAGMA quick_check"));
            // The check reports as rows what it finds, and stops with an error where it cannot go on.
            while (ok && q.next()) {
                // A row may hold several lines, under a heading that names the schema.
                const QStringList lines = q.value(0).toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                // A store without findings answers with the single row "ok". Heading lines start
                // with three asterisks and describe no problem, so both are passed over.
                for (const QString &line : lines) {
                    if (line != QLatin1String("ok") && !line.startsWith(QLatin1String("***")))
                        problems << line;
                }
            }
            // Read after the loop, since an error can also stop the check between two rows, when
            // exec() had already succeeded.
            failure = q.lastError();
        } else {
            failure = db.lastError();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    const QString code = failure.isValid() ? failure.nativeErrorCode() : QString();
    if (problems.isEmpty() && !failure.isValid()) {
        return true;
    }
    // SQLite's result codes: SQLITE_BUSY and SQLITE_LOCKED say another process holds the store,
    // which tells nothing of its state; SQLITE_CORRUPT and SQLITE_NOTADB that it is damaged.
    if (code == QLatin1String("5") || code == QLatin1String("6")) {
        error->set(Protocol::ErrorDatabase,
                   QStringLiteral("Cannot open the database %1: another process uses it (%2)")
                       .arg(path, failure.databaseText()));
        return false;
    }
    // With no finding and another code, such as a file that cannot be opened, nothing is known
    // about the content, so the message does not speak of damage. Once there are findings, the
    // code no longer matters here.
    if (problems.isEmpty() && code != QLatin1String("11") && code != QLatin1String("26")) {
        error->set(Protocol::ErrorDatabase,
                   QStringLiteral("Cannot check the database %1: %2").arg(path, failure.text()));
        return false;
    }
    if (failure.isValid()) {
        problems << failure.databaseText();
    }
    constexpr int Shown = 3;
    QString found = problems.mid(0, Shown).join(QLatin1String("; "));
    // Keeps the message readable for a badly damaged file: of five problems, three are spelled out
    // and the text ends with "; and 2 more".
    if (problems.size() > Shown) {
        found += QStringLiteral("; and %1 more").arg(problems.size() - Shown);
    }
    error->set(Protocol::ErrorDatabase,
               code == QLatin1String("26")
                   ? QStringLiteral("The file %1 is not an SQLite database (%2); it was left as it is")
                         .arg(path, found)
                   : QStringLiteral("The database %1 is damaged (%2); it was left as it is for recovery")
                         .arg(path, found));
    return false;
}

// Prepares the statements in one chain that stops at the first failure. The placeholders are bound
// by position elsewhere in the class, so changing the order of the question marks in a statement
// means changing each place that binds it.
bool Storage::prepareQueries()
{
    m_q = std::make_unique<Queries>(m_db);
    const bool ok =
        m_q->itemById.prepare(
            QStringLiteral("SELECT collection, mime_type, flags, mtime, CASE WHEN ? THEN payload END,"
                           " (SELECT group_concat(collection, ' ') FROM links WHERE item = items.id), arrived"
                           " FROM items WHERE id = ?")) &&
        m_q->itemAttributes.prepare(
            QStringLiteral("SELECT type, value FROM item_attributes WHERE item = ?")) &&
        m_q->itemsInCollection.prepare(
            QStringLiteral("SELECT id FROM items WHERE collection = ? ORDER BY id")) &&
        m_q->itemsLinkedInto.prepare(
            QStringLiteral("SELECT item FROM links WHERE collection = ? ORDER BY item")) &&
        m_q->insertItem.prepare(QStringLiteral("INSERT INTO items (collection, mime_type, flags, payload, "
                                               "mtime, arrived) VALUES (?, ?, ?, ?, ?, ?)")) &&
        m_q->updateItem.prepare(
            // The time only moves forward, even within one millisecond: a writer that read it can
            // tell whether anything changed since.
            QStringLiteral("UPDATE items SET flags = CASE WHEN ? THEN ? ELSE flags END,"
                           " payload = CASE WHEN ? THEN ? ELSE payload END, mtime = MAX(?, mtime + 1)"
                           " WHERE id = ? AND (? = 0 OR mtime = ?)")) &&
        m_q->upsertAttribute.prepare(
            QStringLiteral("INSERT OR REPLACE INTO item_attributes (item, type, value) VALUES (?, ?, ?)")) &&
        m_q->deleteAttribute.prepare(
            QStringLiteral("DELETE FROM item_attributes WHERE item = ? AND type = ?")) &&
        m_q->collectionById.prepare(QStringLiteral("SELECT parent, name, remote_id, resource, mime_types, "
                                                   "rights, virtual FROM collections WHERE id = ?")) &&
        m_q->collectionAttributes.prepare(
            QStringLiteral("SELECT type, value FROM collection_attributes WHERE collection = ?")) &&
        m_q->childCollections.prepare(
            QStringLiteral("SELECT id FROM collections WHERE parent = ? ORDER BY id")) &&
        m_q->insertLink.prepare(
            QStringLiteral("INSERT OR IGNORE INTO links (collection, item) VALUES (?, ?)")) &&
        m_q->deleteLink.prepare(QStringLiteral("DELETE FROM links WHERE collection = ? AND item = ?")) &&
        m_q->begin.prepare(QStringLiteral("BEGIN")) && m_q->commit.prepare(QStringLiteral("COMMIT")) &&
        m_q->rollback.prepare(QStringLiteral("ROLLBACK")) &&
        prepareBatch(m_q->inCollection, "SELECT id FROM items WHERE collection = ?") &&
        prepareBatch(m_q->linkedInto, "SELECT item FROM links WHERE collection = ?") &&
        prepareBatch(m_q->withAttribute, "SELECT item FROM item_attributes WHERE type = ?") &&
        m_q->insertThread.prepare(
            QStringLiteral("INSERT OR IGNORE INTO item_threads (item, kind, message_id) VALUES (?, ?, ?)")) &&
        m_q->deleteThreads.prepare(QStringLiteral("DELETE FROM item_threads WHERE item = ?")) &&
        m_q->parentsOf.prepare(QStringLiteral(
            "SELECT DISTINCT p.item FROM item_threads r JOIN item_threads p ON p.message_id = r.message_id"
            " AND p.kind = 0 WHERE r.item = ? AND r.kind = 1 AND p.item != r.item")) &&
        m_q->hasReply.prepare(QStringLiteral(
            "SELECT 1 FROM item_threads o JOIN item_threads r ON r.message_id = o.message_id AND r.kind = 1"
            " AND r.item != o.item WHERE o.item = ? AND o.kind = 0 LIMIT 1")) &&
        m_q->hasReplySince.prepare(QStringLiteral(
            "SELECT 1 FROM item_threads o JOIN item_threads r ON r.message_id = o.message_id AND r.kind = 1"
            " AND r.item != o.item JOIN items a ON a.id = r.item WHERE o.item = ? AND o.kind = 0"
            " AND a.arrived >= ? LIMIT 1"));
    if (!ok) {
        // A half-prepared set is thrown away, so m_q is either complete or null.
        m_q.reset();
    }
    return ok;
}

// Makes the tables of the current schema in one transaction. No foreign keys are declared, which
// is why the deleting methods remove dependent rows themselves.
bool Storage::createSchema(StorageError *error)
{
    // A QSqlDatabase copy is another handle on the same connection, so the transaction begun on it
    // covers what q runs.
    QSqlDatabase db = m_db;
    QSqlQuery q(db);
    // AUTOINCREMENT: identifiers are never handed out twice, so a stale identifier held by a
    // client (a snooze schedule, say) can never reach another item.
    const char *statements[] = {
        "CREATE TABLE collections (id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT "
        "NOT NULL,"
        " remote_id TEXT NOT NULL, resource TEXT NOT NULL, mime_types TEXT NOT NULL, rights INTEGER NOT NULL,"
        " virtual INTEGER NOT NULL)",
        "CREATE INDEX collections_parent ON collections (parent)",
        "CREATE INDEX collections_resource ON collections (resource, remote_id)",
        "CREATE TABLE collection_attributes (collection INTEGER NOT NULL, type BLOB NOT NULL, value BLOB NOT "
        "NULL,"
        " PRIMARY KEY (collection, type)) WITHOUT ROWID",
        "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, collection INTEGER NOT NULL,"
        " mime_type TEXT NOT NULL, flags BLOB NOT NULL, payload BLOB, mtime INTEGER NOT NULL,"
        " arrived INTEGER NOT NULL DEFAULT 0)",
        "CREATE INDEX items_collection ON items (collection)",
        "CREATE TABLE item_attributes (item INTEGER NOT NULL, type BLOB NOT NULL, value BLOB NOT NULL,"
        " PRIMARY KEY (item, type)) WITHOUT ROWID",
        "CREATE TABLE links (collection INTEGER NOT NULL, item INTEGER NOT NULL, PRIMARY KEY (collection, "
        "item))"
        " WITHOUT ROWID",
        "CREATE INDEX links_item ON links (item)",
        "CREATE INDEX item_attributes_type ON item_attributes (type)",
        "CREATE TABLE item_threads (item INTEGER NOT NULL, kind INTEGER NOT NULL, message_id BLOB NOT NULL,"
        " PRIMARY KEY (item, kind, message_id)) WITHOUT ROWID",
        "CREATE INDEX item_threads_message ON item_threads (message_id, kind)",
    };
    if (!db.transaction()) {
        error->set(Protocol::ErrorDatabase, db.lastError().text());
        return false;
    }
    for (const char *s : statements) {
        if (!q.exec(QLatin1String(s))) {
            error->set(Protocol::ErrorDatabase,
                       QStringLiteral("Cannot create the database schema: %1").arg(q.lastError().text()));
            db.rollback();
            return false;
        }
    }
    // The version number is part of the database file and obeys the transaction: tables and
    // version appear together or not at all.
    if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion)) || !db.commit()) {
        error->set(Protocol::ErrorDatabase,
                   QStringLiteral("Cannot create the database schema: %1").arg(db.lastError().text()));
        db.rollback();
        return false;
    }
    return true;
}

// Gives the store a random identifier on first use and reads the same one on later starts, so that
// one store can be told from another, even at the same path.
bool Storage::loadIdentity(StorageError *error)
{
    QSqlQuery q(m_db);
    // A table that older versions ignore, so that they still open the store (and keep its
    // identity): no schema version of its own.
    const auto failed = [&](const QString &what) {
        error->set(Protocol::ErrorDatabase, QStringLiteral("Cannot %1 the identity of the database %2: %3")
                                                .arg(what, m_path, q.lastError().text()));
        return false;
    };
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS store_info (key TEXT PRIMARY KEY, value TEXT NOT "
                               "NULL) WITHOUT ROWID"))) {
        return failed(QStringLiteral("store"));
    }
    q.prepare(QStringLiteral("SELECT value FROM store_info WHERE key = 'identity'"));
    if (!q.exec()) {
        return failed(QStringLiteral("read"));
    }
    // An empty stored value counts as no identity. The row may therefore exist already, which is
    // why the insert below replaces instead of failing on the key.
    if (q.next() && !q.value(0).toString().isEmpty()) {
        m_identity = q.value(0).toString();
        return true;
    }
    // Written once: a store that was given its identity keeps it for as long as it lives.
    const QString identity = QUuid::createUuid().toString(QUuid::WithoutBraces);
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO store_info (key, value) VALUES ('identity', ?)"));
    q.addBindValue(identity);
    if (!q.exec()) {
        return failed(QStringLiteral("store"));
    }
    m_identity = identity;
    return true;
}

// Adds the arrived column and, for version 3, moves the version in the same transaction. For
// versions 1 and 2 the version stays put here: moving it now would make a restart after a crash
// skip the thread rows that are still to be filled.
bool Storage::addArrivalTimes(int version, StorageError *error)
{
    QSqlQuery q(m_db);
    // Run again after a crash half-way through, the column may be there already.
    bool present = false;
    if (!q.exec(QStringLiteral("PRAGMA table_info(items)"))) {
        error->set(Protocol::ErrorDatabase,
                   QStringLiteral("Cannot update the database %1: %2").arg(m_path, q.lastError().text()));
        return false;
    }
    // Each row describes one column of items, with its name at index 1. ALTER TABLE has no IF NOT
    // EXISTS for columns, so this lookup takes its place.
    while (q.next()) {
        present = present || q.value(1).toString() == QLatin1String("arrived");
    }
    q.finish();
    if (!m_db.transaction()) {
        error->set(Protocol::ErrorDatabase,
                   QStringLiteral("Cannot update the database %1: %2").arg(m_path, m_db.lastError().text()));
        return false;
    }
    // Items of before the column count as arrived at the epoch: earlier than anything asked about.
    // A store of schema 3 needs nothing else; older ones are marked up to date once their thread
    // rows are filled.
    const bool ok =
        (present ||
         q.exec(QStringLiteral("ALTER TABLE items ADD COLUMN arrived INTEGER NOT NULL DEFAULT 0"))) &&
        (version != 3 || q.exec(QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion)));
    // A failed statement leaves its reason in q, a failed commit in the connection, so the text is
    // taken from whichever of the two failed.
    if (!ok || !m_db.commit()) {
        error->set(Protocol::ErrorDatabase,
                   QStringLiteral("Cannot update the database %1: %2")
                       .arg(m_path, ok ? m_db.lastError().text() : q.lastError().text()));
        m_db.rollback();
        return false;
    }
    return true;
}

// Puts the two built-in collections into a new database. The root gets the identifier 0
// explicitly, since automatic identifiers start at 1, and the parent -1, which belongs to no
// collection. Other code relies on the 0: placeCollections() puts collections without a parent
// there and deleteCollection() refuses to remove it.
bool Storage::seed(StorageError *error)
{
    QSqlDatabase db = m_db;
    QSqlQuery q(db);
    if (!db.transaction()) {
        error->set(Protocol::ErrorDatabase, db.lastError().text());
        return false;
    }
    // The root holds only collections; the Inbox holds mail and folders.
    bool ok =
        q.exec(QStringLiteral("INSERT INTO collections (id, parent, name, remote_id, resource, mime_types,"
                              " rights, virtual) VALUES (0, -1, '/', '', '', 'inode/directory', %1, 0)")
                   .arg(int(Dovra::Collection::CanCreateCollection)));
    if (ok) {
        q.prepare(
            QStringLiteral("INSERT INTO collections (parent, name, remote_id, resource, mime_types, rights,"
                           " virtual) VALUES (0, 'Inbox', 'inbox', ?, ?, ?, 0)"));
        q.addBindValue(QLatin1String(LocalResource));
        // Types are stored one per line, the form that writeCollection() writes and collection()
        // splits again.
        q.addBindValue(QStringLiteral("message/rfc822\ninode/directory"));
        q.addBindValue(int(Dovra::Collection::AllRights));
        ok = q.exec();
    }
    if (!ok || !db.commit()) {
        error->set(Protocol::ErrorDatabase,
                   QStringLiteral("Cannot seed the database: %1").arg(q.lastError().text()));
        db.rollback();
        return false;
    }
    return true;
}

// Runs a statement whose values are already bound and turns a failure into ErrorDatabase.
// changeLinksEach() depends on that name to tell a broken database from a refused item.
bool Storage::exec(QSqlQuery &query, StorageError *error)
{
    if (query.exec()) {
        return true;
    }
    error->set(Protocol::ErrorDatabase, QStringLiteral("Database failure: %1").arg(query.lastError().text()));
    return false;
}

// Runs each statement with the same identifier, so each must have exactly one placeholder. It
// stops at the first failure and opens no transaction; the caller has to hold one for the earlier
// statements to be undone.
bool Storage::execForEach(std::initializer_list<const char *> statements, qint64 id, StorageError *error)
{
    QSqlQuery q(m_db);
    for (const char *sql : statements) {
        q.prepare(QLatin1String(sql));
        q.addBindValue(id);
        if (!exec(q, error)) {
            return false;
        }
    }
    return true;
}

// Clears the rows that refer to the item as well as the item itself, because the database does not
// cascade. Links are included, so the item also disappears from each virtual collection. An
// identifier without rows is no error.
bool Storage::removeItemRows(qint64 id, StorageError *error)
{
    return execForEach({"DELETE FROM links WHERE item = ?", "DELETE FROM item_attributes WHERE item = ?",
                        "DELETE FROM item_threads WHERE item = ?", "DELETE FROM items WHERE id = ?"},
                       id, error);
}

// Indexes a message for the reply queries. A message with identifier a that answers b and refers
// to b and c gets (0, a), (1, b) and (1, c); the second b is ignored by the insert. A payload
// without such headers gets no rows. With replace the old rows go first, or a changed message
// would keep its former relations.
bool Storage::writeThreadRows(qint64 item, const QByteArray &payload, bool replace, StorageError *error)
{
    if (replace) {
        QSqlQuery &remove = m_q->deleteThreads;
        remove.bindValue(0, item);
        if (!exec(remove, error)) {
            return false;
        }
    }
    const auto insert = [&](int kind, const QList<QByteArray> &ids) {
        for (const QByteArray &id : ids) {
            QSqlQuery &q = m_q->insertThread;
            q.bindValue(0, item);
            q.bindValue(1, kind);
            q.bindValue(2, id);
            if (!exec(q, error)) {
                return false;
            }
        }
        return true;
    };
    // The field is looked up in the raw payload, so the rows have to be written again whenever the
    // payload changes, and need no update for flags or attributes.
    const auto named = [&payload](const QByteArray &field) {
        return MailHeaders::messageIds(MailHeaders::rawHeader(payload, field));
    };
    // Kind 0: the item's own identifier; kind 1: the ones it answers or follows.
    return insert(0, named("Message-ID").mid(0, 1)) && insert(1, named("In-Reply-To")) &&
           insert(1, named("References"));
}

// Rebuilds the rows of each item with replace set, so running it on a partly filled table gives
// the same result as on an empty one. It writes to item_threads while a select on items is still
// being read, which works because these are different tables.
bool Storage::fillThreadRows(QString *error)
{
    // An older database: every payload read once, in one transaction.
    StorageError failure;
    Transaction t(*m_q, &failure);
    QSqlQuery all(m_db);
    all.setForwardOnly(true);
    if (!t.isOpen() || !all.exec(QStringLiteral("SELECT id, payload FROM items"))) {
        *error = failure.isSet() ? failure.text : all.lastError().text();
        return false;
    }
    while (all.next()) {
        if (!writeThreadRows(all.value(0).toLongLong(), all.value(1).toByteArray(), true, &failure)) {
            *error = failure.text;
            return false;
        }
    }
    if (!t.commit()) {
        *error = QStringLiteral("cannot commit the thread index");
        return false;
    }
    return true;
}

// Finds the messages that the given ones answer or follow, leaving out those already given. With
// 10 and 11 given, where 11 answers 10 and 10 answers 7, the result is just 7. Only one step up is
// taken for each item.
QList<Storage::ItemRecord> Storage::threadParents(const QList<qint64> &ids,
                                                  const QList<QByteArray> &attributeTypes, bool allAttributes,
                                                  bool payload, StorageError *error)
{
    const QSet<qint64> given(ids.cbegin(), ids.cend());
    QList<qint64> parents;
    QSet<qint64> seen;
    for (qint64 id : given) {
        QSqlQuery &q = m_q->parentsOf;
        q.bindValue(0, id);
        if (!exec(q, error)) {
            return {};
        }
        while (q.next()) {
            const qint64 parent = q.value(0).toLongLong();
            // Two replies can share a parent, so seen keeps it from being listed twice.
            if (!given.contains(parent) && !seen.contains(parent)) {
                seen.insert(parent);
                parents.append(parent);
            }
        }
        // The statement is shared and is about to run for the next item; finishing it also ends
        // the read that it holds open.
        q.finish();
    }
    // The items were walked in the arbitrary order of a hash set, so sorting is what makes the
    // answer the same from one call to the next.
    std::sort(parents.begin(), parents.end());
    return fetchItems(parents, attributeTypes, allAttributes, payload, error);
}

// Returns those of the given items that some other stored item answers or follows. The order of
// ids is kept and repeats are dropped. The query stops at the first reply, so a long thread costs
// no more than a short one.
QList<Storage::ItemRecord> Storage::repliedItems(const QList<qint64> &ids,
                                                 const QList<QByteArray> &attributeTypes, bool allAttributes,
                                                 bool payload, StorageError *error)
{
    QList<qint64> replied;
    QSet<qint64> seen;
    for (qint64 id : ids) {
        if (seen.contains(id)) {
            continue;
        }
        seen.insert(id);
        QSqlQuery &q = m_q->hasReply;
        q.bindValue(0, id);
        if (!exec(q, error)) {
            return {};
        }
        if (q.next()) {
            replied.append(id);
        }
        q.finish();
    }
    return fetchItems(replied, attributeTypes, allAttributes, payload, error);
}

// Like repliedItems(), but each item comes with a time of its own, matched by position, and only
// replies that arrived after it count. Arrival is when this store received the reply, not the date
// written in the message.
QList<Storage::ItemRecord> Storage::repliedItemsSince(const QList<qint64> &ids,
                                                      const QList<qint64> &sinceMsecs,
                                                      const QList<QByteArray> &attributeTypes,
                                                      bool allAttributes, bool payload, StorageError *error)
{
    if (ids.size() != sinceMsecs.size()) {
        error->set(Protocol::ErrorInvalidRequest,
                   QStringLiteral("%1 items but %2 times to look for replies after")
                       .arg(ids.size())
                       .arg(sinceMsecs.size()));
        return {};
    }
    QList<qint64> replied;
    // Holds hits, not visits, since an item may be listed with several times. Given item 5 with
    // 9000 and again with 1000, and a reply that arrived at 4000, the first pair finds nothing,
    // the second does, and 5 is returned once.
    QSet<qint64> found;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const qint64 id = ids.at(i);
        const qint64 since = sinceMsecs.at(i);
        // No reply can come after a time that far ahead. Leaving here also bounds the value from
        // above, so that adding 1 below cannot overflow.
        if (found.contains(id) || since >= FarSecs * 1000) {
            continue;
        }
        QSqlQuery &q = m_q->hasReplySince;
        q.bindValue(0, id);
        // The statement compares with "at or after", and the 1 turns that into "after": for 4000
        // it looks for 4001 and later. Times too far in the past are raised to the lower bound.
        // Items that got their arrival time from the schema update have 0, so a time of 0 or later
        // leaves them out.
        q.bindValue(1, std::max(since, -FarSecs * 1000) + 1);
        if (!exec(q, error)) {
            return {};
        }
        if (q.next()) {
            found.insert(id);
            replied.append(id);
        }
        q.finish();
    }
    return fetchItems(replied, attributeTypes, allAttributes, payload, error);
}

// An empty result has two meanings: with error unset there is no such item, with error set the
// read failed. Callers have to look at error to tell them apart.
std::optional<Storage::ItemRecord> Storage::readItem(qint64 id, const QList<QByteArray> &attributeTypes,
                                                     bool allAttributes, bool payload, StorageError *error)
{
    QSqlQuery &q = m_q->itemById;
    // With 0 the statement yields NULL in place of the payload, so a large message is not copied
    // when nobody asked for it.
    q.bindValue(0, payload ? 1 : 0);
    q.bindValue(1, id);
    if (!exec(q, error)) {
        return std::nullopt;
    }
    if (!q.next()) {
        q.finish();
        return std::nullopt;
    }
    ItemRecord r;
    r.id = id;
    r.collection = q.value(0).toLongLong();
    r.mimeType = q.value(1).toString();
    r.flags = splitFlags(q.value(2).toByteArray());
    r.modificationTime = q.value(3).toLongLong();
    r.arrivalTime = q.value(6).toLongLong();
    if (payload) {
        // Tells an empty payload from one that was not requested. The same field makes
        // modifyItems() write the payload, so a record read without it can be sent back without
        // erasing the message.
        r.hasPayload = true;
        r.payload = q.value(4).toByteArray();
    }
    // The collections arrive as one text, such as "12 3", in no promised order; it is split and
    // sorted by number to give 3, 12. An item without links yields NULL and so an empty list.
    const QByteArray links = q.value(5).toByteArray();
    q.finish();
    if (!links.isEmpty()) {
        for (const QByteArray &l : links.split(' ')) {
            r.links.append(l.toLongLong());
        }
        std::sort(r.links.begin(), r.links.end());
    }
    if (allAttributes || !attributeTypes.isEmpty()) {
        QSqlQuery &a = m_q->itemAttributes;
        a.bindValue(0, id);
        if (!exec(a, error)) {
            return std::nullopt;
        }
        while (a.next()) {
            const QByteArray type = a.value(0).toByteArray();
            // All of the item's attributes are read and the unwanted ones dropped here, which lets
            // one prepared statement serve any choice of types.
            if (allAttributes || attributeTypes.contains(type)) {
                r.attributes.insert(type, a.value(1).toByteArray());
            }
        }
        a.finish();
    }
    return r;
}

// Unlike readItem(), it reports a missing item as an error. It borrows the same statement with the
// payload switched off. Either output pointer may be null, and both targets are left alone when it
// returns false.
bool Storage::itemExists(qint64 id, qint64 *collection, QString *mimeType, StorageError *error)
{
    QSqlQuery &q = m_q->itemById;
    q.bindValue(0, 0);
    q.bindValue(1, id);
    if (!exec(q, error)) {
        return false;
    }
    if (!q.next()) {
        q.finish();
        error->set(Protocol::ErrorNoSuchItem, QStringLiteral("No such item %1").arg(id));
        return false;
    }
    if (collection) {
        *collection = q.value(0).toLongLong();
    }
    if (mimeType) {
        *mimeType = q.value(1).toString();
    }
    q.finish();
    return true;
}

// Returns the items in the order of ids. An identifier that no longer exists is left out without
// an error, and one given twice is returned twice; callers that care, such as deleteItems(),
// compare the answer with what they asked for.
QList<Storage::ItemRecord> Storage::fetchItems(const QList<qint64> &ids,
                                               const QList<QByteArray> &attributeTypes, bool allAttributes,
                                               bool payload, StorageError *error)
{
    // Many items are read under one lock of the database rather than one per statement.
    std::optional<Transaction> read;
    // A single item needs no transaction, and inside an open one a second BEGIN would fail, so the
    // read then simply joins it.
    if (ids.size() > 1 && !m_q->inTransaction) {
        read.emplace(*m_q, error);
        if (!read->isOpen()) {
            return {};
        }
    }
    QList<ItemRecord> out;
    out.reserve(ids.size());
    for (qint64 id : ids) {
        std::optional<ItemRecord> r = readItem(id, attributeTypes, allAttributes, payload, error);
        // The only way to tell a failure from a missing item, so error has to be unset when the
        // method is called: an older error would be taken for a failure of this read.
        if (error->isSet()) {
            return {};
        }
        if (r) {
            out.append(std::move(*r));
        }
    }
    if (read && !read->commit()) {
        return {};
    }
    return out;
}

// For a virtual collection these are the items linked into it, otherwise the items that have their
// home there. Either way they are sorted by identifier.
QList<Storage::ItemRecord> Storage::listItems(qint64 collectionId, const QList<QByteArray> &attributeTypes,
                                              bool allAttributes, bool payload, StorageError *error)
{
    const std::optional<CollectionRecord> c = requireCollection(collectionId, error);
    if (!c) {
        return {};
    }
    return readBatch(c->isVirtual ? m_q->linkedInto : m_q->inCollection, collectionId, attributeTypes,
                     allAttributes, payload, error);
}

// type selects the items, while attributeTypes and allAttributes select what is returned with
// them: the looked-up attribute is not included unless it is asked for.
QList<Storage::ItemRecord> Storage::itemsWithAttribute(const QByteArray &type,
                                                       const QList<QByteArray> &attributeTypes,
                                                       bool allAttributes, bool payload, StorageError *error)
{
    if (type.isEmpty()) {
        error->set(Protocol::ErrorInvalidRequest, QStringLiteral("An attribute type is needed"));
        return {};
    }
    return readBatch(m_q->withAttribute, type, attributeTypes, allAttributes, payload, error);
}

// Builds both statements around the same subquery, which has to select one column of item
// identifiers and contain one placeholder. Since its text goes into the SQL as it is, it takes
// constant SQL from prepareQueries(), and values go through binding. In the items statement the
// key is the second placeholder, after the payload switch; in the attributes statement it is the
// first.
bool Storage::prepareBatch(Batch &batch, const char *idSource)
{
    const QString source = QLatin1String(idSource);
    return batch.items.prepare(
               QStringLiteral("SELECT id, collection, mime_type, flags, mtime, CASE WHEN ? THEN payload END,"
                              " (SELECT group_concat(collection, ' ') FROM links WHERE item = items.id),"
                              " arrived FROM items WHERE id IN (%1) ORDER BY id")
                   .arg(source)) &&
           batch.attributes.prepare(
               QStringLiteral(
                   "SELECT item, type, value FROM item_attributes WHERE item IN (%1) ORDER BY item")
                   .arg(source));
}

// Reads a whole listing with two statements however many items it has: first the items, then the
// attributes of all of them, joined in memory. This spares the one or two statements per item that
// fetchItems() needs.
QList<Storage::ItemRecord> Storage::readBatch(Batch &batch, const QVariant &key,
                                              const QList<QByteArray> &attributeTypes, bool allAttributes,
                                              bool payload, StorageError *error)
{
    QSqlQuery &q = batch.items;
    q.bindValue(0, payload ? 1 : 0);
    q.bindValue(1, key);
    if (!exec(q, error)) {
        return {};
    }
    QList<ItemRecord> out;
    // Maps an item's identifier to its position in out. With items 4 and 9 it holds 4 at 0 and 9
    // at 1, so an attribute row of item 9 is added to out[1].
    QHash<qint64, qsizetype> index;
    while (q.next()) {
        ItemRecord r;
        r.id = q.value(0).toLongLong();
        r.collection = q.value(1).toLongLong();
        r.mimeType = q.value(2).toString();
        r.flags = splitFlags(q.value(3).toByteArray());
        r.modificationTime = q.value(4).toLongLong();
        r.arrivalTime = q.value(7).toLongLong();
        if (payload) {
            r.hasPayload = true;
            r.payload = q.value(5).toByteArray();
        }
        const QByteArray links = q.value(6).toByteArray();
        if (!links.isEmpty()) {
            for (const QByteArray &l : links.split(' ')) {
                r.links.append(l.toLongLong());
            }
            std::sort(r.links.begin(), r.links.end());
        }
        // The size before the append is the position the record is about to get, so this has to
        // come first.
        index.insert(r.id, out.size());
        out.append(std::move(r));
    }
    q.finish();
    if (out.isEmpty() || (!allAttributes && attributeTypes.isEmpty())) {
        return out;
    }
    QSqlQuery &a = batch.attributes;
    a.bindValue(0, key);
    if (!exec(a, error)) {
        return {};
    }
    while (a.next()) {
        const auto at = index.constFind(a.value(0).toLongLong());
        const QByteArray type = a.value(1).toByteArray();
        // A row whose item is not in the first result is skipped instead of creating an entry for
        // it.
        if (at != index.cend() && (allAttributes || attributeTypes.contains(type))) {
            out[*at].attributes.insert(type, a.value(2).toByteArray());
        }
    }
    a.finish();
    return out;
}

// A collection without a list of types takes everything; otherwise the type has to match an entry
// exactly.
bool Storage::checkAccepts(const CollectionRecord &c, const QString &mimeType, StorageError *error)
{
    if (!c.contentMimeTypes.isEmpty() && !c.contentMimeTypes.contains(mimeType)) {
        error->set(Protocol::ErrorInvalidRequest,
                   QStringLiteral("Collection %1 does not take items of type %2").arg(c.id).arg(mimeType));
        return false;
    }
    return true;
}

// Leaves attributes alone that are named in neither argument. It writes row by row without a
// transaction of its own, so a caller must roll back when it returns false.
bool Storage::writeItemAttributes(qint64 item, const QMap<QByteArray, QByteArray> &set,
                                  const QList<QByteArray> &removed, StorageError *error)
{
    for (const QByteArray &type : removed) {
        // A type that is both removed and set ends up set: with A and B removed and B set, A is
        // deleted and B gets its new value. The needless delete is spared.
        if (set.contains(type)) {
            continue;
        }
        QSqlQuery &d = m_q->deleteAttribute;
        d.bindValue(0, item);
        d.bindValue(1, type);
        if (!exec(d, error)) {
            return false;
        }
    }
    for (auto it = set.cbegin(); it != set.cend(); ++it) {
        if (it.key().isEmpty()) {
            error->set(Protocol::ErrorInvalidRequest, QStringLiteral("An attribute has no type"));
            return false;
        }
        QSqlQuery &u = m_q->upsertAttribute;
        u.bindValue(0, item);
        u.bindValue(1, it.key());
        // A null QByteArray would be bound as NULL, which the NOT NULL column refuses.
        u.bindValue(2, it.value().isNull() ? QByteArray("") : it.value());
        if (!exec(u, error)) {
            return false;
        }
    }
    return true;
}

// Stores all the items or none and returns their identifiers in the order given. Each record is
// checked before the transaction begins, so ordinary refusals cost no rollback. Identifiers inside
// the records are ignored.
QList<qint64> Storage::createItems(qint64 collectionId, const QList<ItemRecord> &items, StorageError *error)
{
    const std::optional<CollectionRecord> c = requireFolder(collectionId, Content::Items, error);
    if (!c) {
        return {};
    }
    for (const ItemRecord &r : items) {
        if (r.mimeType.isEmpty()) {
            error->set(Protocol::ErrorInvalidRequest, QStringLiteral("An item needs a MIME type"));
            return {};
        }
        if (!checkAccepts(*c, r.mimeType, error)) {
            return {};
        }
        if (!validFlags(r.flags)) {
            error->set(Protocol::ErrorInvalidRequest, QStringLiteral("Invalid message flag"));
            return {};
        }
    }
    Transaction t(*m_q, error);
    if (!t.isOpen()) {
        return {};
    }
    QList<qint64> ids;
    // One time for the whole batch. Both time columns start with it; later changes move mtime,
    // while arrived stays as it is.
    const qint64 time = now();
    for (const ItemRecord &r : items) {
        QSqlQuery &q = m_q->insertItem;
        q.bindValue(0, collectionId);
        q.bindValue(1, r.mimeType);
        q.bindValue(2, joinFlags(r.flags));
        q.bindValue(3, r.payload.isNull() ? QByteArray("") : r.payload);
        q.bindValue(4, time);
        q.bindValue(5, time);
        if (!exec(q, error)) {
            return {};
        }
        // The attribute and thread rows refer to this identifier, so the item has to be inserted
        // before them.
        const qint64 id = q.lastInsertId().toLongLong();
        if (!writeItemAttributes(id, r.attributes, {}, error) ||
            !writeThreadRows(id, r.payload, false, error)) {
            return {};
        }
        ids.append(id);
    }
    if (!t.commit()) {
        return {};
    }
    return ids;
}

// Changes all the items or none. What a record does not carry stays as stored: flags count only
// with flagsModified, the payload only with hasPayload, and attributes are merged with those
// already there. The identifiers come back as given, repeats included.
QList<qint64> Storage::modifyItems(const QList<ItemRecord> &items, StorageError *error)
{
    for (const ItemRecord &r : items) {
        if (r.flagsModified && !validFlags(r.flags)) {
            error->set(Protocol::ErrorInvalidRequest, QStringLiteral("Invalid message flag"));
            return {};
        }
    }
    Transaction t(*m_q, error);
    if (!t.isOpen()) {
        return {};
    }
    const qint64 time = now();
    for (const ItemRecord &r : items) {
        QSqlQuery &u = m_q->updateItem;
        u.bindValue(0, r.flagsModified ? 1 : 0);
        u.bindValue(1, joinFlags(r.flags));
        u.bindValue(2, r.hasPayload ? 1 : 0);
        u.bindValue(3, r.payload.isNull() ? QByteArray("") : r.payload);
        // The statement takes the larger of this time and the stored one plus 1. An item at 1000
        // becomes 1001 when the clock reads 1000 or has been set back to 900, and 5000 when it
        // reads 5000.
        u.bindValue(4, time);
        u.bindValue(5, r.id);
        // Bound twice because the statement uses it twice: 0 switches the check off, any other
        // value must equal the stored time. If a writer read the item at 1000 and somebody changed
        // it since, the stored time is at least 1001, no row matches, and the newer change is not
        // overwritten.
        u.bindValue(6, r.expectedModificationTime);
        u.bindValue(7, r.expectedModificationTime);
        if (!exec(u, error)) {
            return {};
        }
        // The new time makes each matching row count as changed, so no affected row means that
        // nothing matched.
        if (u.numRowsAffected() < 1) {
            *error = missingOrChanged(r.id);
            return {};
        }
        // Thread rows come from the payload, so they are rebuilt only when a new one was written.
        if (!writeItemAttributes(r.id, r.attributes, r.removedAttributes, error) ||
            (r.hasPayload && !writeThreadRows(r.id, r.payload, true, error))) {
            return {};
        }
    }
    if (!t.commit()) {
        return {};
    }
    QList<qint64> ids;
    for (const ItemRecord &r : items) {
        ids.append(r.id);
    }
    return ids;
}

// Why an update found no row: the item is gone, or changed since its writer read it.
StorageError Storage::missingOrChanged(qint64 id) const
{
    StorageError error;
    QSqlQuery q(m_db);
    // Run only after a failed update, and looks at existence alone: if the row is there, the
    // expected time must have been what did not match.
    q.prepare(QStringLiteral("SELECT 1 FROM items WHERE id = ?"));
    q.addBindValue(id);
    if (q.exec() && q.next()) {
        error.set(Protocol::ErrorChanged, QStringLiteral("Item %1 was changed since it was read").arg(id));
    } else {
        error.set(Protocol::ErrorNoSuchItem, QStringLiteral("No such item %1").arg(id));
    }
    return error;
}

// Changes what can be changed and answers with one entry per record, at the same position; an
// entry without an error means stored. error is for failures of the whole call, such as a database
// failure, in which case the answer is empty and nothing is kept. changed must not be null and
// receives each stored identifier once.
QList<StorageError> Storage::modifyItemsEach(const QList<ItemRecord> &items, QList<qint64> *changed,
                                             StorageError *error)
{
    QList<StorageError> results(items.size());
    Transaction t(*m_q, error);
    if (!t.isOpen()) {
        return {};
    }
    const qint64 time = now();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ItemRecord &r = items.at(i);
        // Refusals of one record are found before anything of it is written, so that nothing of
        // it needs taking back.
        if (r.flagsModified && !validFlags(r.flags)) {
            results[i].set(Protocol::ErrorInvalidRequest, QStringLiteral("Invalid message flag"));
            continue;
        }
        // writeItemAttributes() would refuse this too, but only after the item row was updated,
        // and through the shared error that ends the whole batch. A null key compares equal to an
        // empty one, so this finds both.
        if (r.attributes.contains(QByteArray())) {
            results[i].set(Protocol::ErrorInvalidRequest, QStringLiteral("An attribute has no type"));
            continue;
        }
        QSqlQuery &u = m_q->updateItem;
        u.bindValue(0, r.flagsModified ? 1 : 0);
        u.bindValue(1, joinFlags(r.flags));
        u.bindValue(2, r.hasPayload ? 1 : 0);
        u.bindValue(3, r.payload.isNull() ? QByteArray("") : r.payload);
        u.bindValue(4, time);
        u.bindValue(5, r.id);
        u.bindValue(6, r.expectedModificationTime);
        u.bindValue(7, r.expectedModificationTime);
        if (!exec(u, error)) {
            return {};
        }
        if (u.numRowsAffected() < 1) {
            // The update matched no row, so this record left nothing behind and the transaction
            // can go on with the next.
            results[i] = missingOrChanged(r.id);
            continue;
        }
        if (!writeItemAttributes(r.id, r.attributes, r.removedAttributes, error) ||
            (r.hasPayload && !writeThreadRows(r.id, r.payload, true, error))) {
            return {};
        }
        // The same item may be changed by several records, yet it should be announced once.
        if (!changed->contains(r.id)) {
            changed->append(r.id);
        }
    }
    if (!t.commit()) {
        // The commit failed, so none of the collected identifiers stands for a stored change.
        changed->clear();
        return {};
    }
    return results;
}

// Deletes all the items or none and returns them as they were, with attributes and without
// payload. They have to be read first, because afterwards nothing is left to describe to clients.
QList<Storage::ItemRecord> Storage::deleteItems(const QList<qint64> &ids, StorageError *error)
{
    const QList<ItemRecord> before = fetchItems(ids, {}, true, false, error);
    if (error->isSet()) {
        return {};
    }
    for (qint64 id : ids) {
        // fetchItems() leaves out missing items silently, so each identifier is looked for in its
        // answer; one that is missing refuses the whole call before anything is deleted.
        if (std::none_of(before.cbegin(), before.cend(), [id](const ItemRecord &r) { return r.id == id; })) {
            error->set(Protocol::ErrorNoSuchItem, QStringLiteral("No such item %1").arg(id));
            return {};
        }
    }
    Transaction t(*m_q, error);
    if (!t.isOpen()) {
        return {};
    }
    // Used twice: while deleting it skips repeats, and afterwards remove() succeeds only for the
    // first record of an item. For ids 7 and 7, before holds two records, the rows are deleted
    // once and one record is returned.
    QSet<qint64> done;
    for (qint64 id : ids) {
        if (done.contains(id)) {
            continue;
        }
        done.insert(id);
        if (!removeItemRows(id, error)) {
            return {};
        }
    }
    if (!t.commit()) {
        return {};
    }
    QList<ItemRecord> out;
    for (const ItemRecord &r : before) {
        if (done.remove(r.id)) {
            out.append(r);
        }
    }
    return out;
}

// Moves all the items or none and returns the moved ones grouped by the collection they came from,
// the form needed to tell each source what it lost. Links into virtual collections are not
// touched, since they point to the item and not to its home.
QMap<qint64, QList<Storage::ItemRecord>> Storage::moveItems(const QList<qint64> &ids, qint64 destination,
                                                            StorageError *error)
{
    const std::optional<CollectionRecord> dest = requireFolder(destination, Content::Items, error);
    if (!dest) {
        return {};
    }
    QList<ItemRecord> moving;
    QSet<qint64> seen;
    for (qint64 id : ids) {
        if (seen.contains(id)) {
            continue;
        }
        seen.insert(id);
        std::optional<ItemRecord> r = readItem(id, {}, false, false, error);
        if (error->isSet()) {
            return {};
        }
        if (!r) {
            error->set(Protocol::ErrorNoSuchItem, QStringLiteral("No such item %1").arg(id));
            return {};
        }
        if (!checkAccepts(*dest, r->mimeType, error)) {
            return {};
        }
        // An item that is already there is left as it is: its time does not move and it is missing
        // from the answer, so no empty move is announced.
        if (r->collection != destination) {
            moving.append(std::move(*r));
        }
    }
    Transaction t(*m_q, error);
    if (!t.isOpen()) {
        return {};
    }
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("UPDATE items SET collection = ?, mtime = MAX(?, mtime + 1) WHERE id = ?"));
    const qint64 time = now();
    QMap<qint64, QList<ItemRecord>> out;
    for (ItemRecord &r : moving) {
        q.bindValue(0, destination);
        q.bindValue(1, time);
        q.bindValue(2, r.id);
        if (!exec(q, error)) {
            return {};
        }
        // Taken before the record is overwritten: the key of the result is the old collection,
        // while the record itself already shows the new one.
        const qint64 source = r.collection;
        r.collection = destination;
        r.modificationTime = time;
        out[source].append(r);
    }
    if (!t.commit()) {
        return {};
    }
    return out;
}

QList<qint64> Storage::link(qint64 collectionId, const QList<qint64> &ids, StorageError *error)
{
    return changeLinks(collectionId, ids, true, error);
}

QList<qint64> Storage::unlink(qint64 collectionId, const QList<qint64> &ids, StorageError *error)
{
    return changeLinks(collectionId, ids, false, error);
}

// Links or unlinks all the items or none. Everything is checked before the transaction begins, and
// the items must exist even when they are only to be unlinked.
QList<qint64> Storage::changeLinks(qint64 collectionId, const QList<qint64> &ids, bool linking,
                                   StorageError *error)
{
    const std::optional<CollectionRecord> c = requireCollection(collectionId, error);
    if (!c || !checkLinkable(*c, linking, error)) {
        return {};
    }
    for (qint64 id : ids) {
        // Only what is linked in must be of a type the collection takes.
        QString mimeType;
        if (!itemExists(id, nullptr, linking ? &mimeType : nullptr, error) ||
            (linking && !checkAccepts(*c, mimeType, error))) {
            return {};
        }
    }
    Transaction t(*m_q, error);
    if (!t.isOpen()) {
        return {};
    }
    // Both statements take the collection and then the item, so one loop serves either direction.
    QSqlQuery &q = linking ? m_q->insertLink : m_q->deleteLink;
    QList<qint64> changed;
    for (qint64 id : ids) {
        q.bindValue(0, collectionId);
        q.bindValue(1, id);
        if (!exec(q, error)) {
            return {};
        }
        // A link that is already there, or already gone, affects no row. Linking 4 and 5 when 4 is
        // linked returns just 5, and only real changes are announced.
        if (q.numRowsAffected() > 0) {
            changed.append(id);
        }
    }
    if (!t.commit()) {
        return {};
    }
    return changed;
}

// Tests the kind of collection before its rights, so a request to link into an ordinary folder is
// answered as invalid and not as forbidden. Linking and unlinking are separate rights.
bool Storage::checkLinkable(const CollectionRecord &c, bool linking, StorageError *error)
{
    if (!c.isVirtual) {
        error->set(Protocol::ErrorInvalidRequest,
                   (linking ? QStringLiteral("Collection %1 is not virtual: items cannot be linked into it")
                            : QStringLiteral("Collection %1 is not virtual: it holds no links"))
                       .arg(c.id));
        return false;
    }
    const Dovra::Collection::Rights rights(c.rights);
    if (!rights.testFlag(linking ? Dovra::Collection::CanLinkItem : Dovra::Collection::CanUnlinkItem)) {
        error->set(Protocol::ErrorPermissionDenied,
                   (linking ? QStringLiteral("Collection %1 does not permit linking items")
                            : QStringLiteral("Collection %1 does not permit unlinking items"))
                       .arg(c.id));
        return false;
    }
    return true;
}

// The counterpart of changeLinks() that goes on past refused items. The answer has one entry per
// identifier, at the same position. A collection that is missing, not virtual or lacks the right
// refuses the whole call through error instead.
QList<StorageError> Storage::changeLinksEach(qint64 collectionId, const QList<qint64> &ids, bool linking,
                                             QList<qint64> *changed, StorageError *error)
{
    const std::optional<CollectionRecord> c = requireCollection(collectionId, error);
    if (!c || !checkLinkable(*c, linking, error)) {
        return {};
    }
    QList<StorageError> results(ids.size());
    Transaction t(*m_q, error);
    if (!t.isOpen()) {
        return {};
    }
    QSqlQuery &q = linking ? m_q->insertLink : m_q->deleteLink;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const qint64 id = ids.at(i);
        // Kept apart from error on purpose: a refusal stored there would make commit() refuse the
        // changes of all the other items.
        StorageError refusal;
        QString mimeType;
        if (!itemExists(id, nullptr, linking ? &mimeType : nullptr, &refusal) ||
            (linking && !checkAccepts(*c, mimeType, &refusal))) {
            // A database failure is not the fault of this item and would hit the next ones as
            // well, so it ends the call and rolls back.
            if (refusal.name == Protocol::ErrorDatabase) {
                *error = refusal;
                return {};
            }
            results[i] = refusal;
            continue;
        }
        q.bindValue(0, collectionId);
        q.bindValue(1, id);
        if (!exec(q, error)) {
            return {};
        }
        // An item whose link was already in the wanted state has neither an error in results nor
        // an entry in changed.
        if (q.numRowsAffected() > 0) {
            changed->append(id);
        }
    }
    if (!t.commit()) {
        changed->clear();
        return {};
    }
    return results;
}

std::optional<Storage::CollectionRecord> Storage::requireCollection(qint64 id, StorageError *error)
{
    std::optional<CollectionRecord> c = collection(id);
    if (!c) {
        error->set(Protocol::ErrorNoSuchCollection, QStringLiteral("No such collection %1").arg(id));
    }
    return c;
}

// Requires a collection that can hold things itself, which a virtual one cannot. content decides
// only the wording of the refusal, not the test.
std::optional<Storage::CollectionRecord> Storage::requireFolder(qint64 id, Content content,
                                                                StorageError *error)
{
    std::optional<CollectionRecord> c = requireCollection(id, error);
    if (c && c->isVirtual) {
        error->set(Protocol::ErrorInvalidRequest,
                   (content == Content::Items
                        ? QStringLiteral("Collection %1 is virtual: items can only be linked into it")
                        : QStringLiteral("Collection %1 is virtual and cannot hold collections"))
                       .arg(id));
        return std::nullopt;
    }
    return c;
}

// Reads one collection with all its attributes. There is no way to report an error here, so a
// failed query looks the same as a missing collection.
std::optional<Storage::CollectionRecord> Storage::collection(qint64 id)
{
    QSqlQuery &q = m_q->collectionById;
    q.bindValue(0, id);
    if (!q.exec() || !q.next()) {
        q.finish();
        return std::nullopt;
    }
    CollectionRecord r;
    r.id = id;
    r.parent = q.value(0).toLongLong();
    r.name = q.value(1).toString();
    r.remoteId = q.value(2).toString();
    r.resource = q.value(3).toString();
    const QString types = q.value(4).toString();
    // Splitting an empty text would give a list with one empty type, and checkAccepts() would then
    // refuse every real type instead of taking them all.
    r.contentMimeTypes = types.isEmpty() ? QStringList() : types.split(QLatin1Char('\n'));
    r.rights = q.value(5).toInt();
    r.isVirtual = q.value(6).toBool();
    q.finish();
    QSqlQuery &a = m_q->collectionAttributes;
    a.bindValue(0, id);
    if (a.exec()) {
        while (a.next()) {
            r.attributes.insert(a.value(0).toByteArray(), a.value(1).toByteArray());
        }
    }
    a.finish();
    return r;
}

// Lists the collection and everything below it, level by level: if 5 holds 6 and 7, and 6 holds 8,
// the answer is 5, 6, 7, 8. The list being built is also the queue, so its size is read anew in
// each round. Whether id itself exists is not checked.
QList<qint64> Storage::subtree(qint64 id, StorageError *error)
{
    QList<qint64> out{id};
    for (int i = 0; i < out.size(); ++i) {
        QSqlQuery &q = m_q->childCollections;
        q.bindValue(0, out.at(i));
        if (!exec(q, error)) {
            return {};
        }
        while (q.next()) {
            const qint64 child = q.value(0).toLongLong();
            // Besides avoiding repeats, this ends the walk if the stored parents ever form a
            // circle.
            if (!out.contains(child)) {
                out.append(child);
            }
        }
        q.finish();
    }
    return out;
}

// Returns the collection itself, its direct children, or everything below it, depending on depth.
// Except at the base depth the collection asked about is not part of the answer.
QList<Storage::CollectionRecord> Storage::fetchCollections(qint64 id, int depth, const QString &resource,
                                                           StorageError *error)
{
    if (depth < Protocol::DepthBase || depth > Protocol::DepthRecursive) {
        error->set(Protocol::ErrorInvalidRequest, QStringLiteral("Unknown fetch depth %1").arg(depth));
        return {};
    }
    if (!requireCollection(id, error)) {
        return {};
    }
    QList<qint64> ids;
    if (depth == Protocol::DepthBase) {
        ids = {id};
    } else if (depth == Protocol::DepthFirstLevel) {
        QSqlQuery &q = m_q->childCollections;
        q.bindValue(0, id);
        if (!exec(q, error)) {
            return {};
        }
        while (q.next()) {
            ids.append(q.value(0).toLongLong());
        }
        q.finish();
    } else {
        ids = subtree(id, error);
        // subtree() puts the starting collection first, and it is taken off here. The list is
        // empty only when the walk failed, in which case error is set.
        if (!ids.isEmpty()) {
            ids.removeFirst();
        }
    }
    QList<CollectionRecord> out;
    for (qint64 c : ids) {
        std::optional<CollectionRecord> r = collection(c);
        // The filter applies to each collection by itself, after the tree was walked: a match is
        // returned even if its parent belongs to another resource. An empty resource switches the
        // filter off.
        if (r && (resource.isEmpty() || r->resource == resource)) {
            out.append(std::move(*r));
        }
    }
    return out;
}

// Inserts when id is negative, otherwise overwrites the row, and returns the identifier or -1. The
// parent is a separate argument because a resource may name it by remote identifier, in which case
// r.parent does not hold it. It runs several statements and relies on the caller's transaction.
qint64 Storage::writeCollection(qint64 id, const CollectionRecord &r, qint64 parent, StorageError *error)
{
    QSqlDatabase db = m_db;
    QSqlQuery q(db);
    if (id < 0) {
        q.prepare(
            QStringLiteral("INSERT INTO collections (parent, name, remote_id, resource, mime_types, rights,"
                           " virtual) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    } else {
        q.prepare(QStringLiteral("UPDATE collections SET parent = ?, name = ?, remote_id = ?, resource = ?,"
                                 " mime_types = ?, rights = ?, virtual = ? WHERE id = ?"));
    }
    q.addBindValue(parent);
    q.addBindValue(text(r.name));
    q.addBindValue(text(r.remoteId));
    q.addBindValue(text(r.resource));
    q.addBindValue(text(r.contentMimeTypes.join(QLatin1Char('\n'))));
    q.addBindValue(r.rights);
    q.addBindValue(r.isVirtual ? 1 : 0);
    // Only the UPDATE has this eighth placeholder; one value too many would make the INSERT fail.
    if (id >= 0) {
        q.addBindValue(id);
    }
    if (!exec(q, error)) {
        return -1;
    }
    const qint64 target = id < 0 ? q.lastInsertId().toLongLong() : id;
    // Attributes are replaced as a whole: one that r does not carry is lost. This differs from
    // items, where attributes that are not mentioned stay.
    q.prepare(QStringLiteral("DELETE FROM collection_attributes WHERE collection = ?"));
    q.addBindValue(target);
    if (!exec(q, error)) {
        return -1;
    }
    q.prepare(QStringLiteral("INSERT INTO collection_attributes (collection, type, value) VALUES (?, ?, ?)"));
    for (auto it = r.attributes.cbegin(); it != r.attributes.cend(); ++it) {
        q.bindValue(0, target);
        q.bindValue(1, it.key());
        q.bindValue(2, it.value().isNull() ? QByteArray("") : it.value());
        if (!exec(q, error)) {
            return -1;
        }
    }
    return target;
}

// Needs an existing parent that is not virtual, and a name. Several children of one parent may
// have the same name, as no check compares them. The new identifier is returned, or -1 with error
// set.
qint64 Storage::createCollection(const CollectionRecord &r, StorageError *error)
{
    if (!requireFolder(r.parent, Content::Collections, error)) {
        return -1;
    }
    if (r.name.isEmpty()) {
        error->set(Protocol::ErrorInvalidRequest, QStringLiteral("A collection needs a name"));
        return -1;
    }
    Transaction t(*m_q, error);
    if (!t.isOpen()) {
        return -1;
    }
    const qint64 id = writeCollection(-1, r, r.parent, error);
    if (id < 0 || !t.commit()) {
        return -1;
    }
    return id;
}

// Removes exactly the collections listed, so the caller has to include those below them, and has
// to hold a transaction. Items that have their home in one are deleted and returned; items merely
// linked into one lose only the link.
QList<Storage::ItemRecord> Storage::removeCollections(const QList<qint64> &ids, StorageError *error)
{
    QList<ItemRecord> removed;
    for (qint64 c : ids) {
        // Read before the rows go, since the result has to describe the deleted items.
        const QList<ItemRecord> items = listItemsOf(c, error);
        if (error->isSet()) {
            return {};
        }
        for (const ItemRecord &r : items) {
            if (!removeItemRows(r.id, error)) {
                return {};
            }
        }
        removed += items;
        if (!execForEach({"DELETE FROM links WHERE collection = ?",
                          "DELETE FROM collection_attributes WHERE collection = ?",
                          "DELETE FROM collections WHERE id = ?"},
                         c, error)) {
            return {};
        }
    }
    return removed;
}

// Goes by the items' home even for a virtual collection, so removing such a collection does not
// delete the items it links to.
QList<Storage::ItemRecord> Storage::listItemsOf(qint64 collectionId, StorageError *error)
{
    return readBatch(m_q->inCollection, collectionId, {}, true, false, error);
}

// Removes a collection with everything below it in one transaction, and returns the items that
// went with it so that they can be announced.
QList<Storage::ItemRecord> Storage::deleteCollection(qint64 id, StorageError *error)
{
    if (id == 0) {
        error->set(Protocol::ErrorInvalidRequest, QStringLiteral("The root collection cannot be removed"));
        return {};
    }
    if (!requireCollection(id, error)) {
        return {};
    }
    Transaction t(*m_q, error);
    if (!t.isOpen()) {
        return {};
    }
    const QList<qint64> ids = subtree(id, error);
    if (error->isSet()) {
        return {};
    }
    const QList<ItemRecord> removed = removeCollections(ids, error);
    if (error->isSet() || !t.commit()) {
        return {};
    }
    return removed;
}

// Writes the listed collections and returns their identifiers in the order of the list. existing
// maps the remote identifiers already stored to their collections. It depends on the caller for
// the transaction and for remote identifiers that are neither empty nor given twice.
QList<qint64> Storage::placeCollections(const QString &resource, const QList<CollectionRecord> &collections,
                                        const QSet<QString> &remoteIds,
                                        const QHash<QString, qint64> &existing, StorageError *error)
{
    // Parents named by remote identifier may come later in the list: place what can be placed,
    // and repeat until nothing more moves.
    QList<qint64> placed(collections.size(), -1);
    // Parents are looked up here and not in existing: otherwise two stored collections that now
    // name each other as parent would both be placed and the cycle would go unnoticed.
    QHash<QString, qint64> byRemoteId; // written in this pass
    int remaining = collections.size();
    while (remaining > 0) {
        // If the list holds a child before its parent, the first pass skips the child and writes
        // the parent, and the second pass writes the child. A list in parent-first order needs one
        // pass.
        bool progress = false;
        for (int i = 0; i < collections.size(); ++i) {
            if (placed.at(i) >= 0) {
                continue;
            }
            const CollectionRecord &r = collections.at(i);
            // Without any parent named, the collection goes directly under the root, whose
            // identifier is 0.
            qint64 parent = 0;
            // A parent given by identifier wins over one given by remote identifier. It may belong
            // to another owner, but has to exist and must not be virtual.
            if (r.parent >= 0) {
                if (!requireFolder(r.parent, Content::Collections, error)) {
                    return {};
                }
                parent = r.parent;
            } else if (!r.parentRemoteId.isEmpty()) {
                // Such a parent would never be placed, and the loop would end by blaming a cycle;
                // tested here, the message names the real cause.
                if (!remoteIds.contains(r.parentRemoteId)) {
                    error->set(Protocol::ErrorInvalidRequest,
                               QStringLiteral("Parent \"%1\" of \"%2\" is not in the list")
                                   .arg(r.parentRemoteId, r.remoteId));
                    return {};
                }
                const auto it = byRemoteId.constFind(r.parentRemoteId);
                if (it == byRemoteId.cend()) {
                    continue; // not placed yet
                }
                parent = it.value();
            }
            CollectionRecord stored = r;
            stored.resource = resource;
            // A known remote identifier updates its collection in place, so its identifier and its
            // items stay; an unknown one gives -1 and inserts a new row.
            const qint64 id = writeCollection(existing.value(r.remoteId, -1), stored, parent, error);
            if (id < 0) {
                return {};
            }
            placed[i] = id;
            byRemoteId.insert(r.remoteId, id);
            --remaining;
            progress = true;
        }
        // A whole pass that placed nothing means that each remaining collection waits for another
        // remaining one, such as a under b and b under a, or for itself.
        if (!progress) {
            error->set(Protocol::ErrorInvalidRequest,
                       QStringLiteral("The collections' parents form a cycle"));
            return {};
        }
    }
    return placed;
}

// Makes the stored collections of a resource match the list: known ones are updated, new ones
// added, and those no longer listed are removed with all below them. An empty list therefore
// removes every collection of the resource. It is one transaction, so a refused list leaves the
// old state. The deleted items are returned.
QList<Storage::ItemRecord> Storage::replaceResourceCollections(const QString &resource,
                                                               const QList<CollectionRecord> &collections,
                                                               QList<qint64> *ids, StorageError *error)
{
    if (resource.isEmpty()) {
        error->set(Protocol::ErrorInvalidRequest, QStringLiteral("No resource identifier given"));
        return {};
    }
    // Filled while checking, then used twice: to see whether a parent is in the list and to find
    // what the list no longer names.
    QSet<QString> remoteIds;
    for (const CollectionRecord &r : collections) {
        if (r.remoteId.isEmpty()) {
            error->set(Protocol::ErrorInvalidRequest,
                       QStringLiteral("Collection \"%1\" has no remote identifier").arg(r.name));
            return {};
        }
        if (remoteIds.contains(r.remoteId)) {
            error->set(Protocol::ErrorInvalidRequest,
                       QStringLiteral("Remote identifier \"%1\" is given twice").arg(r.remoteId));
            return {};
        }
        if (r.name.isEmpty()) {
            error->set(Protocol::ErrorInvalidRequest, QStringLiteral("A collection needs a name"));
            return {};
        }
        remoteIds.insert(r.remoteId);
    }

    QSqlDatabase db = m_db;
    Transaction t(*m_q, error);
    if (!t.isOpen()) {
        return {};
    }
    // The resource's collections as stored, by remote identifier.
    QHash<QString, qint64> existing;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT id, remote_id FROM collections WHERE resource = ?"));
        q.addBindValue(resource);
        if (!exec(q, error)) {
            return {};
        }
        while (q.next()) {
            existing.insert(q.value(1).toString(), q.value(0).toLongLong());
        }
    }

    // Placing comes before removing, so a listed collection that used to lie below a dropped one
    // is first moved to its new parent and the walk below no longer reaches it.
    const QList<qint64> placed = placeCollections(resource, collections, remoteIds, existing, error);
    if (error->isSet()) {
        return {};
    }

    // What the list no longer names goes, with everything below it.
    QList<qint64> gone;
    for (auto it = existing.cbegin(); it != existing.cend(); ++it) {
        if (!remoteIds.contains(it.key())) {
            const QList<qint64> below = subtree(it.value(), error);
            if (error->isSet()) {
                return {};
            }
            for (qint64 c : below) {
                // Two dropped collections can lie one below the other, so each is taken once. A
                // collection just placed is kept even when it still lies below a dropped one.
                if (!gone.contains(c) && !placed.contains(c)) {
                    gone.append(c);
                }
            }
        }
    }
    const QList<ItemRecord> removed = removeCollections(gone, error);
    if (error->isSet() || !t.commit()) {
        return {};
    }
    if (ids) {
        *ids = placed;
    }
    return removed;
}
