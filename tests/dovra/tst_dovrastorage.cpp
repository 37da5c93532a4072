// The server's database layer on its own: seeding, resource collection replacement and removal
// of collections with their items and links, the listing of items by attribute, threads and the
// replies that arrived after a time.
#include "dovra/server/storage.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <functional>
#include <limits>

using Dovra::Protocol::CollectionRecord;
using Dovra::Protocol::ItemRecord;

// Drives Storage directly, with no server process between. init() opens a fresh database file
// before a test and looks up its seeded collection, and cleanup() closes it again. Tests then call
// m_storage and compare the records, ids and StorageError it gives back. Those about older schemas
// or the file's contents close the store first, work on the file through an SQLite connection of
// their own and mostly open it again, which is when the store brings its tables up to date.
class TestDovraStorage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void seeded();
    void identityKeptInTheDatabase();
    void replaceMatchesByRemoteId();
    void replaceRemovesMissingWithLinks();
    void replaceWithParentsByRemoteId();
    void replaceRefusesBadLists_data();
    void replaceRefusesBadLists();
    void deleteCollectionTakesEverythingBelow();
    void attributeListingOnAnIndex_data();
    void attributeListingOnAnIndex();
    void threadsByMessageId_data();
    void threadsByMessageId();
    void repliesAfterATime();
    void arrivalTimesOfAnOlderStore();

private:
    static CollectionRecord virtualCollection(const QString &remoteId);
    qint64 addMail(qint64 collection);
    // The argument type picks the overload: an id stores a plain mail in that collection, header
    // lines store a mail with those headers in the inbox.
    qint64 addMail(const QByteArray &headers);
    static QList<qint64> ids(const QList<ItemRecord> &records);
    // Closes the store, runs the statements on its file as another client would, and opens it again.
    void reopenAfter(const QStringList &statements);
    // Runs work on the database file through a connection of its own, as another client would.
    static void onFile(const QString &path, const std::function<void(QSqlQuery &)> &work);

    // Holds the database files of all tests and outlives each Storage, so a test can close its
    // store and open the same file again.
    QTemporaryDir m_dir;
    std::unique_ptr<Storage> m_storage;
    // Set by init() for the store just opened; the id belongs to that file alone.
    qint64 m_inbox = -1;
};

void TestDovraStorage::init()
{
    m_storage = std::make_unique<Storage>();
    StorageError error;
    // Kept between calls, so the first test gets store1.sqlite, the next store2.sqlite and so on,
    // data rows included. No test meets what an earlier one left behind.
    static int count = 0;
    QVERIFY2(m_storage->open(m_dir.filePath(QStringLiteral("store%1.sqlite").arg(++count)), &error),
             qPrintable(error.text));
    StorageError e;
    const QList<CollectionRecord> top =
        m_storage->fetchCollections(0, Dovra::Protocol::DepthFirstLevel, {}, &e);
    // The root itself is not in the result, so one entry means the seeded inbox and nothing else.
    QCOMPARE(top.size(), 1);
    m_inbox = top.first().id;
}

// Runs after a failed test too. A test may already have reset m_storage, and resetting an empty
// pointer does nothing.
void TestDovraStorage::cleanup()
{
    m_storage.reset();
}

// The remote identifier doubles as the name. Parent 0 puts the collection directly below the root,
// so a test that wants its parent found by remote identifier has to set parent to -1 first.
CollectionRecord TestDovraStorage::virtualCollection(const QString &remoteId)
{
    CollectionRecord r;
    r.name = remoteId;
    r.remoteId = remoteId;
    r.parent = 0;
    r.isVirtual = true;
    r.rights = 5;
    r.contentMimeTypes = {QStringLiteral("message/rfc822")};
    return r;
}

// Returns the new id, or -1 when createItems() gives back an empty list. The error is dropped, so
// a caller that depends on the mail has to check for -1.
qint64 TestDovraStorage::addMail(qint64 collection)
{
    ItemRecord r;
    r.mimeType = QStringLiteral("message/rfc822");
    r.payload = "Subject: x\r\n\r\n";
    StorageError e;
    const QList<qint64> ids = m_storage->createItems(collection, {r}, &e);
    return ids.value(0, -1);
}

// The given text goes straight before the Subject line, so it must consist of whole header lines
// ending in CRLF. The blank line after Subject closes the header block, and the body is empty.
qint64 TestDovraStorage::addMail(const QByteArray &headers)
{
    ItemRecord r;
    r.mimeType = QStringLiteral("message/rfc822");
    r.payload = headers + "Subject: x\r\n\r\n";
    StorageError e;
    return m_storage->createItems(m_inbox, {r}, &e).value(0, -1);
}

// Keeps the order of the records, so the comparisons built on it check the order of the results as
// well.
QList<qint64> TestDovraStorage::ids(const QList<ItemRecord> &records)
{
    QList<qint64> out;
    for (const ItemRecord &r : records)
        out.append(r.id);
    return out;
}

// The connection name is fixed, so calls must not be nested. Callers close m_storage first, which
// leaves this connection alone on the file.
void TestDovraStorage::onFile(const QString &path, const std::function<void(QSqlQuery &)> &work)
{
    const QString connection = QStringLiteral("by hand");
    {
        // The handle and the query live in this inner block because removeDatabase() wants no
        // QSqlDatabase or QSqlQuery of that connection left when it is called.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        work(q);
        // Work may stop after the first row of a SELECT; finishing the query ends that read before
        // the database is closed.
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

// The next open sees the file as the statements left it and applies whatever upgrade it needs. An
// empty list makes this a plain close and open.
void TestDovraStorage::reopenAfter(const QStringList &statements)
{
    // Taken before the reset, because the path is asked of the Storage that is about to go.
    const QString path = m_storage->path();
    m_storage.reset();
    onFile(path, [&statements](QSqlQuery &q) {
        for (const QString &statement : statements)
            QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
    });
    m_storage = std::make_unique<Storage>();
    StorageError error;
    QVERIFY2(m_storage->open(path, &error), qPrintable(error.text));
}

void TestDovraStorage::seeded()
{
    const std::optional<CollectionRecord> root = m_storage->collection(0);
    QVERIFY(root);
    // The root has id 0 and no parent of its own, which is written as -1.
    QCOMPARE(root->parent, -1);
    const std::optional<CollectionRecord> inbox = m_storage->collection(m_inbox);
    QCOMPARE(inbox->name, QStringLiteral("Inbox"));
    QCOMPARE(inbox->resource, QLatin1String(Storage::LocalResource));
    QVERIFY(inbox->contentMimeTypes.contains(QStringLiteral("message/rfc822")));
    QVERIFY(!inbox->isVirtual);
    // Opening it again seeds nothing more.
    const QString path = m_storage->path();
    m_storage.reset();
    m_storage = std::make_unique<Storage>();
    StorageError error;
    QVERIFY2(m_storage->open(path, &error), qPrintable(error.text));
    StorageError e;
    // Counts everything below the root at any depth: a second seeding would make this 2.
    QCOMPARE(m_storage->fetchCollections(0, Dovra::Protocol::DepthRecursive, {}, &e).size(), 1);
}

void TestDovraStorage::identityKeptInTheDatabase()
{
    const QString identity = m_storage->identity();
    QVERIFY2(!QUuid::fromString(identity).isNull(), qPrintable(identity));
    const QString path = m_storage->path();
    // Switches m_storage to the given file and returns its identity. A failed open returns a null
    // string, which neither parses as a UUID nor equals an identity read before.
    const auto reopen = [this](const QString &file) {
        m_storage.reset();
        m_storage = std::make_unique<Storage>();
        StorageError error;
        return m_storage->open(file, &error) ? m_storage->identity() : QString();
    };
    QCOMPARE(reopen(path), identity);

    // A fresh database is another store, whatever identifiers it hands out.
    const QString other = reopen(m_dir.filePath(QStringLiteral("other.sqlite")));
    QVERIFY(!QUuid::fromString(other).isNull());
    QVERIFY(other != identity);

    // A database from before identities gets one at its next open, and keeps that one.
    m_storage.reset();
    onFile(path, [](QSqlQuery &q) { QVERIFY(q.exec(QStringLiteral("DROP TABLE store_info"))); });
    const QString given = reopen(path);
    QVERIFY(!QUuid::fromString(given).isNull());
    // The old identity went with the dropped table. A different one here shows that it is made
    // anew and not derived from the path or the contents.
    QVERIFY(given != identity);
    QCOMPARE(reopen(path), given);
    StorageError e;
    // The inbox is still the one collection, so adding the identity did not seed the store again.
    QCOMPARE(m_storage->fetchCollections(0, Dovra::Protocol::DepthRecursive, {}, &e).size(), 1);
}

void TestDovraStorage::replaceMatchesByRemoteId()
{
    StorageError e;
    QList<qint64> ids;
    // The call fills ids with the stored id of each listed collection, in the order of the list.
    m_storage->replaceResourceCollections(QStringLiteral("agent"),
                                          {virtualCollection(QStringLiteral("snoozed"))}, &ids, &e);
    QVERIFY(!e.isSet());
    QCOMPARE(ids.size(), 1);
    const qint64 first = ids.first();
    const qint64 mail = addMail(m_inbox);
    QCOMPARE(m_storage->link(first, {mail}, &e), QList<qint64>{mail});

    // The same remote identifier again, with a new name and an attribute: updated in place.
    CollectionRecord again = virtualCollection(QStringLiteral("snoozed"));
    again.name = QStringLiteral("renamed");
    again.attributes.insert("ENTITYDISPLAY", "x");
    m_storage->replaceResourceCollections(QStringLiteral("agent"), {again}, &ids, &e);
    QVERIFY(!e.isSet());
    // The list is overwritten, not appended to, and the id is the one from the first call. Keeping
    // the id is what keeps the link to the mail valid, as checked below.
    QCOMPARE(ids, QList<qint64>{first});
    const std::optional<CollectionRecord> stored = m_storage->collection(first);
    QCOMPARE(stored->name, QStringLiteral("renamed"));
    QCOMPARE(stored->resource, QStringLiteral("agent"));
    QCOMPARE(stored->attributes.value("ENTITYDISPLAY"), QByteArray("x"));
    QCOMPARE(m_storage->fetchItems({mail}, {}, false, false, &e).first().links, QList<qint64>{first});

    // Another resource's list leaves this one alone.
    m_storage->replaceResourceCollections(QStringLiteral("other"), {}, &ids, &e);
    QVERIFY(m_storage->collection(first));
}

void TestDovraStorage::replaceRemovesMissingWithLinks()
{
    StorageError e;
    QList<qint64> ids;
    m_storage->replaceResourceCollections(QStringLiteral("agent"),
                                          {virtualCollection(QStringLiteral("snoozed"))}, &ids, &e);
    const qint64 snoozed = ids.first();
    const qint64 mail = addMail(m_inbox);
    m_storage->link(snoozed, {mail}, &e);

    // An empty list says that the resource has no collections any more, so the one stored before
    // is removed. The return value holds the items deleted along with collections; the mail was
    // merely linked, and lives in the inbox.
    const QList<ItemRecord> removed =
        m_storage->replaceResourceCollections(QStringLiteral("agent"), {}, &ids, &e);
    QVERIFY(!e.isSet());
    QVERIFY(removed.isEmpty()); // a virtual collection owns no items
    QVERIFY(ids.isEmpty());
    QVERIFY(!m_storage->collection(snoozed));
    const QList<ItemRecord> left = m_storage->fetchItems({mail}, {}, false, false, &e);
    QCOMPARE(left.size(), 1);
    QVERIFY(left.first().links.isEmpty());
    QCOMPARE(left.first().collection, m_inbox);
}

void TestDovraStorage::replaceWithParentsByRemoteId()
{
    CollectionRecord top;
    top.name = top.remoteId = QStringLiteral("top");
    CollectionRecord child;
    child.name = child.remoteId = QStringLiteral("child");
    child.parentRemoteId = QStringLiteral("top");
    StorageError e;
    QList<qint64> ids;
    // The child comes first; its parent is placed before it all the same.
    m_storage->replaceResourceCollections(QStringLiteral("res"), {child, top}, &ids, &e);
    QVERIFY2(!e.isSet(), qPrintable(e.text));
    QCOMPARE(ids.size(), 2);
    // The ids follow the order of the list, not the order of insertion: index 0 is the child and
    // index 1 is top, although top had to be stored first.
    QCOMPARE(m_storage->collection(ids.at(0))->parent, ids.at(1));
    // With neither a parent nor a parent's remote identifier given, top lands below the root.
    QCOMPARE(m_storage->collection(ids.at(1))->parent, 0);
    // A mail below the child goes with it when the list drops the top.
    const qint64 mail = addMail(ids.at(0));
    QVERIFY(mail > 0);
    const QList<ItemRecord> removed =
        m_storage->replaceResourceCollections(QStringLiteral("res"), {}, nullptr, &e);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.first().id, mail);
    QVERIFY(m_storage->fetchItems({mail}, {}, false, false, &e).isEmpty());
}

// The text column holds a part of the error message that the list must cause.
void TestDovraStorage::replaceRefusesBadLists_data()
{
    QTest::addColumn<QList<CollectionRecord>>("list");
    QTest::addColumn<QString>("text");
    CollectionRecord noRemote = virtualCollection(QString());
    CollectionRecord a = virtualCollection(QStringLiteral("a"));
    CollectionRecord orphan = virtualCollection(QStringLiteral("orphan"));
    // Clears the parent 0 from virtualCollection(), so that the remote identifier below decides
    // the parent; the two loop records do the same.
    orphan.parent = -1;
    orphan.parentRemoteId = QStringLiteral("missing");
    CollectionRecord loop1 = virtualCollection(QStringLiteral("l1"));
    loop1.parent = -1;
    loop1.parentRemoteId = QStringLiteral("l2");
    CollectionRecord loop2 = virtualCollection(QStringLiteral("l2"));
    loop2.parent = -1;
    loop2.parentRemoteId = QStringLiteral("l1");
    CollectionRecord underUnknown = virtualCollection(QStringLiteral("u"));
    // An id that no collection in the fresh store has.
    underUnknown.parent = 4242;
    QTest::newRow("no remote identifier")
        << QList<CollectionRecord>{noRemote} << QStringLiteral("no remote identifier");
    QTest::newRow("twice") << QList<CollectionRecord>{a, a} << QStringLiteral("given twice");
    QTest::newRow("parent not listed")
        << QList<CollectionRecord>{orphan} << QStringLiteral("is not in the list");
    QTest::newRow("cycle") << QList<CollectionRecord>{loop1, loop2} << QStringLiteral("cycle");
    // The first entry is valid on its own, so this row also shows that a list is taken whole or
    // not at all: a must not stay behind when the second entry fails.
    QTest::newRow("unknown parent") << QList<CollectionRecord>{a, underUnknown}
                                    << QStringLiteral("No such collection");
}

void TestDovraStorage::replaceRefusesBadLists()
{
    QFETCH(QList<CollectionRecord>, list);
    QFETCH(QString, text);
    StorageError e;
    QList<qint64> ids;
    // Stores a collection that none of the bad lists names. An accepted list would delete it, so
    // finding it afterwards shows that the refused call removed nothing either.
    m_storage->replaceResourceCollections(QStringLiteral("agent"),
                                          {virtualCollection(QStringLiteral("kept"))}, &ids, &e);
    const qint64 kept = ids.first();
    m_storage->replaceResourceCollections(QStringLiteral("agent"), list, &ids, &e);
    QVERIFY(e.isSet());
    QVERIFY2(e.text.contains(text), qPrintable(e.text));
    // Nothing changed: the earlier collection is still there, and nothing new.
    StorageError e2;
    const QList<CollectionRecord> all =
        m_storage->fetchCollections(0, Dovra::Protocol::DepthFirstLevel, QStringLiteral("agent"), &e2);
    // A count above 1 would mean that a part of the refused list was stored.
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().id, kept);
}

void TestDovraStorage::deleteCollectionTakesEverythingBelow()
{
    // The mail lies in Folder, Folder lies in the inbox, and the virtual collection v lies outside
    // that tree but links to the mail. Deleting the inbox has to reach all three levels and the
    // link.
    CollectionRecord folder;
    folder.name = QStringLiteral("Folder");
    folder.parent = m_inbox;
    StorageError e;
    const qint64 id = m_storage->createCollection(folder, &e);
    QVERIFY(id > 0);
    const qint64 mail = addMail(id);
    // The lambda is called on the spot, so that the ids the call writes can end up in a const
    // list.
    const QList<qint64> vids = [&] {
        QList<qint64> out;
        m_storage->replaceResourceCollections(QStringLiteral("agent"),
                                              {virtualCollection(QStringLiteral("v"))}, &out, &e);
        return out;
    }();
    m_storage->link(vids.first(), {mail}, &e);
    const QList<ItemRecord> removed = m_storage->deleteCollection(m_inbox, &e);
    QVERIFY(!e.isSet());
    QCOMPARE(removed.size(), 1);
    QVERIFY(!m_storage->collection(id));
    QVERIFY(m_storage->fetchItems({mail}, {}, false, false, &e).isEmpty());
    // The virtual collection was not below the inbox; its listing is empty because the mail it
    // linked to is gone.
    QVERIFY(m_storage->listItems(vids.first(), {}, false, false, &e).isEmpty());

    // The root cannot be deleted: the call sets the error and the collection stays.
    m_storage->deleteCollection(0, &e);
    QVERIFY(e.isSet());
    QVERIFY(m_storage->collection(0));
}

void TestDovraStorage::attributeListingOnAnIndex_data()
{
    QTest::addColumn<bool>("firstSchema");
    QTest::newRow("new database") << false;
    QTest::newRow("database of the first schema") << true;
}

void TestDovraStorage::attributeListingOnAnIndex()
{
    QFETCH(bool, firstSchema);
    const qint64 marked = addMail(m_inbox);
    // A second mail without the attribute, so that a listing that ignored the attribute would
    // return 2.
    addMail(m_inbox);
    ItemRecord change;
    change.id = marked;
    change.attributes.insert("MARK", "1");
    StorageError e;
    m_storage->modifyItems({change}, &e);
    QVERIFY(!e.isSet());
    const QString path = m_storage->path();
    // Closes the file before the second connection below opens it and perhaps changes its schema.
    m_storage.reset();

    const QString connection = QStringLiteral("inspect");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        if (firstSchema) {
            // Together these two statements make the file look as the first schema left it: the
            // index is missing and the version says 1. The open below has to bring the index back.
            QVERIFY(q.exec(QStringLiteral("DROP INDEX item_attributes_type")));
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 1")));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);

    m_storage = std::make_unique<Storage>();
    StorageError error;
    QVERIFY2(m_storage->open(path, &error), qPrintable(error.text));
    const QList<ItemRecord> found = m_storage->itemsWithAttribute("MARK", {"MARK"}, false, false, &e);
    QVERIFY(!e.isSet());
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().id, marked);
    QCOMPARE(found.first().attributes.value("MARK"), QByteArray("1"));
    m_storage.reset();

    // The lookup by type reads the index, not every attribute of the store.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // The statement is written out here, not taken from Storage. SQLite answers with its plan
        // instead of the matching rows.
        QVERIFY(q.exec(
            QStringLiteral("EXPLAIN QUERY PLAN SELECT item FROM item_attributes WHERE type = 'MARK'")));
        QString plan;
        while (q.next()) {
            // Column 3 of a plan row is the readable detail, which names the index when one is
            // used.
            plan += q.value(3).toString() + QLatin1Char('\n');
        }
        QVERIFY2(plan.contains(QStringLiteral("item_attributes_type")), qPrintable(plan));
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

void TestDovraStorage::threadsByMessageId_data()
{
    QTest::addColumn<bool>("olderSchema");
    QTest::newRow("new database") << false;
    QTest::newRow("database without the thread index") << true;
}

// Which message answers which, from the header fields as clients write them.
void TestDovraStorage::threadsByMessageId()
{
    QFETCH(bool, olderSchema);
    // The body repeats an In-Reply-To line for a@x. If bodies were searched too, e would gain a as
    // a parent and the results below would differ.
    const auto add = [this](const QByteArray &headers) {
        ItemRecord r;
        r.mimeType = QStringLiteral("message/rfc822");
        r.payload = headers + "Subject: x\r\n\r\nIn-Reply-To: <a@x> is body text, not a header\r\n";
        StorageError e;
        return m_storage->createItems(m_inbox, {r}, &e).value(0, -1);
    };
    const qint64 a = add("Message-ID: <a@x>\r\n");
    const qint64 b = add("Message-ID: <b@x>\r\nIn-Reply-To: <a@x>\r\n");
    // Covers a field name in other capitals and a References field folded onto a second line with
    // a tab. Both identifiers count, so c has the parents a and b.
    const qint64 c = add("Message-Id: <c@x>\r\nReferences: <a@x>\r\n\t<b@x>\r\n");
    // Names a message the store does not hold, so d has no parent here.
    const qint64 d = add("Message-ID: <d@x>\r\nIn-Reply-To: <nobody@x>\r\n");
    // Has a lower-case field name and a comment in parentheses, whose a@y is not taken as a
    // reference; the parent is d alone. This mail has no Message-ID, so nothing can answer it.
    const qint64 e = add("references: (a comment <a@y>) <d@x>\r\n");
    const qint64 f = add("Message-ID: <f@x>\r\nIn-Reply-To: <f@x>\r\n");
    const qint64 g = add("Message-ID: <g@x>\r\n");
    const QList<qint64> all{a, b, c, d, e, f, g};
    QVERIFY(!all.contains(-1));

    if (olderSchema) {
        // As a store of the version before the index left it: the next open builds it.
        const QString path = m_storage->path();
        m_storage.reset();
        const QString connection = QStringLiteral("downgrade");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // Without the table and with the version set back to 2, the open below has to rebuild
            // the threads from the stored mails. That is why both rows share the expectations that
            // follow.
            QVERIFY(q.exec(QStringLiteral("DROP TABLE item_threads")));
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 2")));
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        m_storage = std::make_unique<Storage>();
        StorageError error;
        QVERIFY2(m_storage->open(path, &error), qPrintable(error.text));
    }

    const auto ids = [](const QList<ItemRecord> &records) {
        QList<qint64> out;
        for (const ItemRecord &r : records)
            out.append(r.id);
        return out;
    };
    // Not called e as elsewhere, since e is the id of a mail in this test.
    StorageError error;
    QCOMPARE(ids(m_storage->threadParents({b}, {}, false, false, &error)), QList<qint64>{a});
    QCOMPARE(ids(m_storage->threadParents({c}, {}, false, false, &error)), (QList<qint64>{a, b}));
    QCOMPARE(ids(m_storage->threadParents({e}, {}, false, false, &error)), QList<qint64>{d});
    // A message does not answer itself, and the given ones are not their own parents.
    QCOMPARE(ids(m_storage->threadParents({f}, {}, false, false, &error)), QList<qint64>{});
    // The parent of b is a, but a is among the given items and so is left out; a has no parent.
    QCOMPARE(ids(m_storage->threadParents({b, a}, {}, false, false, &error)), QList<qint64>{});
    // b and c answer a, c also answers b, and e answers d. f is named by itself alone and g by
    // nobody, which leaves a, b and d.
    QCOMPARE(ids(m_storage->repliedItems(all, {}, false, false, &error)), (QList<qint64>{a, b, d}));
    QVERIFY(!error.isSet());

    // A changed payload changes what it names; a deleted reply names nothing.
    ItemRecord change;
    change.id = b;
    change.hasPayload = true;
    // The new payload has no In-Reply-To, so b stops answering a. Once c is deleted as well,
    // neither a nor b has a reply left, and d keeps the one from e.
    change.payload = "Message-ID: <b@x>\r\n\r\n";
    m_storage->modifyItems({change}, &error);
    QVERIFY(!error.isSet());
    m_storage->deleteItems({c}, &error);
    QVERIFY(!error.isSet());
    QCOMPARE(ids(m_storage->repliedItems(all, {}, false, false, &error)), QList<qint64>{d});
    QCOMPARE(ids(m_storage->threadParents({b}, {}, false, false, &error)), QList<qint64>{});
}

// Catching up with replies asks only for those that came after a time of the caller's, a snooze
// say, to the millisecond: a reply stored a moment before the snooze does not count.
void TestDovraStorage::repliesAfterATime()
{
    // Arrival times are the store's clock in milliseconds: a pause keeps two moments apart.
    const auto moment = [] {
        // Sleeping on both sides puts the returned time strictly between its neighbours. A mail
        // stored at 1000 is followed by a moment of 1003 or later, and the next mail is stored at
        // least 3 ms after that.
        QTest::qSleep(3);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QTest::qSleep(3);
        return now;
    };
    const qint64 before = moment();
    const qint64 a = addMail("Message-ID: <a@x>\r\n");
    const qint64 b = addMail("Message-ID: <b@x>\r\nIn-Reply-To: <a@x>\r\n");
    const qint64 between = moment();
    const qint64 d = addMail("Message-ID: <d@x>\r\n");
    const qint64 e = addMail("Message-ID: <e@x>\r\nReferences: <d@x>\r\n");
    const qint64 g = addMail("Message-ID: <g@x>\r\n");
    const qint64 after = moment();
    QVERIFY(!QList<qint64>({a, b, d, e, g}).contains(-1));
    constexpr qint64 Max = std::numeric_limits<qint64>::max();
    constexpr qint64 Min = std::numeric_limits<qint64>::min();

    StorageError error;
    // The two lists run in parallel: times[i] is the time for items[i]. Any failure is left in the
    // shared error.
    const auto since = [&](const QList<qint64> &items, const QList<qint64> &times) {
        return ids(m_storage->repliedItemsSince(items, times, {}, false, false, &error));
    };
    // g is in the question but has no reply, so it is missing from the answer.
    QCOMPARE(since({a, d, g}, {before, before, before}), (QList<qint64>{a, d}));
    QCOMPARE(since({a, d}, {after, after}), QList<qint64>{});
    // The reply to a came just before the time asked about, the one to d just after it.
    QCOMPARE(since({a, d}, {between, between}), QList<qint64>{d});
    // Each item is measured against its own time: the reply to a came later than before, while
    // nothing came later than after.
    QCOMPARE(since({a, d}, {before, after}), QList<qint64>{a});
    // Asked about twice: either time may count it, and it is answered once.
    QCOMPARE(since({d, d}, {after, before}), QList<qint64>{d});
    // No time is too far off to ask about.
    QCOMPARE(since({a, d}, {Max, Min}), QList<qint64>{d});
    // A reply is not replied to by itself, and an unknown item has none.
    QCOMPARE(since({b, e, 999999}, {Min, Min, Min}), QList<qint64>{});
    QVERIFY(!error.isSet());

    // A deleted reply no longer counts.
    m_storage->deleteItems({e}, &error);
    QVERIFY(!error.isSet());
    QCOMPARE(since({a, d}, {before, before}), QList<qint64>{a});

    // Two items with one time is refused as a whole: the result is empty and the error is set,
    // even though a alone would have had an answer.
    QCOMPARE(since({a, d}, {before}), QList<qint64>{});
    QVERIFY(error.isSet());
    QCOMPARE(QByteArray(error.name), QByteArray(Dovra::Protocol::ErrorInvalidRequest));
    QVERIFY2(error.text.contains(QLatin1String("2 items but 1 times")), qPrintable(error.text));
}

// A store of the schema before arrival times: its items count as arrived long ago, new ones as
// they come.
void TestDovraStorage::arrivalTimesOfAnOlderStore()
{
    const qint64 a = addMail("Message-ID: <a@x>\r\n");
    const qint64 b = addMail("Message-ID: <b@x>\r\nIn-Reply-To: <a@x>\r\n");
    const qint64 d = addMail("Message-ID: <d@x>\r\n");
    QVERIFY(!QList<qint64>({a, b, d}).contains(-1));
    // Turns the file back to version 3, which had no arrival times, and opens it again. The thread
    // table is left as it is, so the reply from b to a is still known, just not when it came.
    reopenAfter(
        {QStringLiteral("ALTER TABLE items DROP COLUMN arrived"), QStringLiteral("PRAGMA user_version = 3")});

    StorageError error;
    QCOMPARE(ids(m_storage->repliedItems({a, d}, {}, false, false, &error)), QList<qint64>{a});
    // The upgrade gives the old mails the arrival time 0. A reply has to be later than the time
    // asked about, and 0 is not later than 0, so even a question from time 0 finds nothing.
    QCOMPARE(ids(m_storage->repliedItemsSince({a, d}, {0, 0}, {}, false, false, &error)), QList<qint64>{});
    // One millisecond back, because the next mail may be stored within the same millisecond. With
    // the clock at 1000 the question is for later than 999, and a reply arriving at 1000 counts.
    const qint64 before = QDateTime::currentMSecsSinceEpoch() - 1;
    QVERIFY(addMail("Message-ID: <c@x>\r\nIn-Reply-To: <d@x>\r\n") > 0);
    // d now has a reply that came after the upgrade, while the reply to a still counts as arrived
    // at 0.
    QCOMPARE(ids(m_storage->repliedItemsSince({a, d}, {before, before}, {}, false, false, &error)),
             QList<qint64>{d});
    QVERIFY(!error.isSet());

    // Up to date once, and left so by the next open.
    reopenAfter({});
    // Had the second open run the upgrade again, the new reply would be back at 0 and d would be
    // missing here.
    QCOMPARE(ids(m_storage->repliedItemsSince({a, d}, {before - 1, before - 1}, {}, false, false, &error)),
             QList<qint64>{d});
    QVERIFY(!error.isSet());
    const QString path = m_storage->path();
    m_storage.reset();
    // Reads the file itself, with the store closed, to check what the upgrade wrote and not just
    // how Storage answers.
    onFile(path, [a](QSqlQuery &q) {
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
        // The version that the open has to leave behind, raised from the 3 set above.
        QCOMPARE(q.value(0).toInt(), 4);
        QVERIFY(q.exec(QStringLiteral("SELECT arrived FROM items WHERE id = %1").arg(a)) && q.next());
        QCOMPARE(q.value(0).toLongLong(), qint64(0));
    });
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDovraStorage)
#include "tst_dovrastorage.moc"
