// A resource's collection list against a real server: matched by remote identifier, scoped to
// the resource, and followed by collectionTreeSynchronized() and the item requests.

#include "dovra/agentprotocol.h"
#include "dovra/collectionfetchjob.h"
#include "dovra/collectionfetchscope.h"
#include "dovra/itemfetchjob.h"
#include "dovra/linkjob.h"
#include "dovra/messageflags.h"
#include "dovra/resourcebase.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/jobrun.h"
#include "tests/support/logcapture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <utility>

namespace {

// Runs a small resource against a real test server and checks what the server stores after each
// list or item result. A test fills the listing and asks for a synchronization; the resource turns
// the listing into collections and hands them over, and once the server has them the resource is
// asked for the items of each. Tests then read the store back through separate fetch jobs, so they
// see the server's state and not the resource's memory. They share one server, its inbox and one
// mail, which is why the tests use resource names of their own.
struct Listed
{
    QString remoteId;
    QString parentRemoteId; // empty: below the root
};

// Stands in for a real agent: the answers come from public fields that a test sets beforehand, and
// the requests received are recorded for it to check.
class ListResource : public Dovra::ResourceBase
{
    Q_OBJECT
public:
    using Dovra::ResourceBase::ResourceBase;

    QList<Listed> listing;
    // True lists virtual collections that just take links; false lists ordinary folders with full
    // rights, which itemResultsChangeTheStore() needs to create and delete mail.
    bool listVirtual = true;
    // Counts the runs, not the requests, so that coalescing shows as a smaller number.
    int treeRequests = 0;
    QStringList itemRequests;
    // What the next item request answers.
    Dovra::Item::List changed;
    // Like the list above, this is used up by one item request.
    Dovra::Item::List removed;

protected:
    // Builds the answer anew from the listing at the time of the run, so a listing changed between
    // request and run is the one that counts.
    void retrieveCollectionTree() override
    {
        ++treeRequests;
        Dovra::Collection::List list;
        for (const Listed &l : std::as_const(listing)) {
            Dovra::Collection c;
            // The name is the remote identifier in capitals, "a" becoming "A", so the two can be
            // told apart in the store. An empty identifier still gets a name, leaving the
            // identifier as the one thing missing.
            c.setName(l.remoteId.isEmpty() ? QStringLiteral("nameless") : l.remoteId.toUpper());
            c.setRemoteId(l.remoteId);
            Dovra::Collection parent = Dovra::Collection::root();
            // A parent below the root is given by remote identifier alone, since the resource's
            // listing holds no server identifiers.
            if (!l.parentRemoteId.isEmpty()) {
                parent = Dovra::Collection();
                parent.setRemoteId(l.parentRemoteId);
            }
            c.setParentCollection(parent);
            c.setContentMimeTypes({QString::fromLatin1(Dovra::MailMimeType)});
            c.setRights(listVirtual ? Dovra::Collection::Rights(Dovra::Collection::CanLinkItem |
                                                                Dovra::Collection::CanUnlinkItem)
                                    : Dovra::Collection::Rights(Dovra::Collection::AllRights));
            c.setVirtual(listVirtual);
            list << c;
        }
        collectionsRetrieved(list);
    }

    void retrieveCollectionItems(const Dovra::Collection &collection) override
    {
        itemRequests << collection.remoteId();
        // std::exchange hands the lists over and leaves them empty, so a later request does not
        // report the same items again.
        itemsRetrievedIncremental(std::exchange(changed, {}), std::exchange(removed, {}));
    }
};

// remote identifier -> collection, for the collections of a resource anywhere below the root.
QMap<QString, Dovra::Collection> collectionsOf(const QString &resource)
{
    auto *job =
        new Dovra::CollectionFetchJob(Dovra::Collection::root(), Dovra::CollectionFetchJob::Recursive);
    // Without this scope the recursive fetch would bring in the collections of the other resources
    // too.
    job->fetchScope().setResource(resource);
    Dovra::Collection::List found;
    // The list is copied out while the job reports its result, so the job itself is not touched
    // afterwards. With the job as context, the connection ends when the job is destroyed.
    QObject::connect(job, &VJob::result, job, [&] { found = job->collections(); });
    if (!jobSucceeds(job))
        return {};
    QMap<QString, Dovra::Collection> out;
    // QMap sorts by key, so tests can compare keys() with a list in alphabetical order, whatever
    // order the server answers in.
    for (const Dovra::Collection &c : std::as_const(found))
        out.insert(c.remoteId(), c);
    return out;
}

// Gives the identifiers of the items that a fetch of this collection returns; for a virtual
// collection these are the linked ones.
QList<qint64> linkedInto(qint64 collection)
{
    auto *job = new Dovra::ItemFetchJob(Dovra::Collection(collection));
    QList<qint64> ids;
    QObject::connect(job, &VJob::result, job, [&] {
        for (const Dovra::Item &i : job->items())
            ids << i.id();
    });
    jobSucceeds(job);
    return ids;
}

// The same fetch, named for ordinary folders, where the items live in the collection itself.
QList<qint64> itemsIn(qint64 collection)
{
    return linkedInto(collection);
}

// Asks for one tree synchronization and is true if exactly one success signal came within ten
// seconds. The item requests that follow may still be open when it returns.
bool sync(ListResource &resource)
{
    // The spy has to exist before the request, or an early signal would be missed.
    QSignalSpy synced(&resource, &Dovra::ResourceBase::collectionTreeSynchronized);
    resource.synchronizeCollectionTree();
    return synced.wait(10000) && synced.count() == 1;
}

} // namespace

// Lets a list of Listed travel through QVariant as a test data column. The macro specializes a Qt
// template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Listed>)

class TestResourceSync : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QTest runs this before the tests and skips them if it fails, so they can rely on a running
    // server and on valid inbox and mail identifiers.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_inbox = m_server.inboxId();
        QVERIFY(m_inbox > 0);
        m_mail = DovraTestServer::addMail(m_inbox, DovraTestServer::mail(QStringLiteral("first")));
        QVERIFY(m_mail > 0);
    }

    void listReplacesCollections()
    {
        ListResource resource(QStringLiteral("replaceres"));
        resource.listing = {{QStringLiteral("a"), {}}, {QStringLiteral("b"), {}}};
        QVERIFY(sync(resource));
        auto stored = collectionsOf(QStringLiteral("replaceres"));
        QCOMPARE(stored.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(stored.value(QStringLiteral("a")).name(), QStringLiteral("A"));
        QVERIFY(stored.value(QStringLiteral("a")).isVirtual());
        // What the resource got back is what the server stored.
        QCOMPARE(resource.knownCollections().size(), 2);
        QCOMPARE(resource.knownCollections().first().id(), stored.value(QStringLiteral("a")).id());

        // The identifiers are kept to tell later whether a collection was matched or made anew.
        const qint64 aId = stored.value(QStringLiteral("a")).id();
        const qint64 bId = stored.value(QStringLiteral("b")).id();
        QVERIFY(jobSucceeds(new Dovra::LinkJob(Dovra::Collection(aId), {Dovra::Item(m_mail)})));
        QVERIFY(jobSucceeds(new Dovra::LinkJob(Dovra::Collection(bId), {Dovra::Item(m_mail)})));
        QCOMPARE(linkedInto(aId), QList<qint64>{m_mail});

        // Listed again: same identifier, links kept; dropped: gone with its links; new: created.
        resource.listing = {{QStringLiteral("a"), {}}, {QStringLiteral("c"), {}}};
        QVERIFY(sync(resource));
        stored = collectionsOf(QStringLiteral("replaceres"));
        QCOMPARE(stored.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
        QCOMPARE(stored.value(QStringLiteral("a")).id(), aId);
        // Matching by position would have turned b into c and kept its identifier, and with it the
        // link to the mail.
        QVERIFY(stored.value(QStringLiteral("c")).id() != bId);
        QCOMPARE(linkedInto(aId), QList<qint64>{m_mail});

        // An empty list removes them all; the linked mail itself stays where it lives.
        resource.listing.clear();
        QVERIFY(sync(resource));
        QVERIFY(collectionsOf(QStringLiteral("replaceres")).isEmpty());
        QVERIFY(resource.knownCollections().isEmpty());
        auto *fetch = new Dovra::ItemFetchJob(Dovra::Item(m_mail));
        Dovra::Item::List items;
        connect(fetch, &VJob::result, fetch, [&] { items = fetch->items(); });
        QVERIFY(jobSucceeds(fetch));
        QCOMPARE(items.size(), 1);
        // The mail was linked into both a and b, yet removing those collections leaves its home
        // untouched and takes away the references to them.
        QCOMPARE(items.first().parentCollection().id(), m_inbox);
        QVERIFY(items.first().virtualReferences().isEmpty());
    }

    void listedAgainAfterRestartKeepsIdentifier()
    {
        // Declared outside the block so that it outlives the first resource, which is destroyed
        // before a second one takes the same name.
        qint64 id = -1;
        {
            ListResource resource(QStringLiteral("restartres"));
            resource.listing = {{QStringLiteral("keep"), {}}};
            QVERIFY(sync(resource));
            id = collectionsOf(QStringLiteral("restartres")).value(QStringLiteral("keep")).id();
            QVERIFY(id > 0);
            QVERIFY(jobSucceeds(new Dovra::LinkJob(Dovra::Collection(id), {Dovra::Item(m_mail)})));
        }
        // A new agent process would start from nothing but its listing, as this new object does;
        // the server itself restarts too.
        QVERIFY(m_server.restart());
        ListResource again(QStringLiteral("restartres"));
        again.listing = {{QStringLiteral("keep"), {}}};
        QVERIFY(sync(again));
        QCOMPARE(collectionsOf(QStringLiteral("restartres")).value(QStringLiteral("keep")).id(), id);
        // The link was made before the restart, so it must have been stored by the server and must
        // survive the second listing.
        QCOMPARE(linkedInto(id), QList<qint64>{m_mail});
    }

    void childrenByParentRemoteId()
    {
        ListResource resource(QStringLiteral("treeres"));
        resource.listing = {{QStringLiteral("top"), {}}, {QStringLiteral("child"), QStringLiteral("top")}};
        QVERIFY(sync(resource));
        const auto stored = collectionsOf(QStringLiteral("treeres"));
        QCOMPARE(stored.size(), 2);
        // The child named its parent as "top"; the server has to turn that into the identifier it
        // gave the parent.
        QCOMPARE(stored.value(QStringLiteral("child")).parentCollection().id(),
                 stored.value(QStringLiteral("top")).id());
    }

    void otherResourcesAreLeftAlone()
    {
        ListResource mine(QStringLiteral("mineres"));
        ListResource other(QStringLiteral("otherres"));
        mine.listing = {{QStringLiteral("shared"), {}}};
        other.listing = {{QStringLiteral("shared"), {}}};
        QVERIFY(sync(mine));
        QVERIFY(sync(other));
        const qint64 otherId = collectionsOf(QStringLiteral("otherres")).value(QStringLiteral("shared")).id();
        // The same remote identifier in two resources stands for two collections.
        QVERIFY(otherId != collectionsOf(QStringLiteral("mineres")).value(QStringLiteral("shared")).id());
        mine.listing.clear();
        QVERIFY(sync(mine));
        QCOMPARE(collectionsOf(QStringLiteral("otherres")).value(QStringLiteral("shared")).id(), otherId);
        // Nor can a resource remove the local mail folders by listing nothing under their name.
        ListResource local(QString::fromLatin1("dovra_local"));
        // The listing is empty, which for the resource's own collections would mean removing them
        // all; under this name the request has to fail.
        QSignalSpy failed(&local, &Dovra::ResourceBase::collectionTreeSynchronizationFailed);
        local.synchronizeCollectionTree();
        QVERIFY(failed.wait(10000));
        QVERIFY(m_server.inboxId() == m_inbox);
    }

    // Both rows also contain a valid x, so a list applied in part would leave a trace in the
    // store.
    void badListChangesNothing_data()
    {
        QTest::addColumn<QList<Listed>>("listing");
        QTest::newRow("no remote id") << QList<Listed>{{QStringLiteral("x"), {}}, {QString(), {}}};
        QTest::newRow("remote id twice")
            << QList<Listed>{{QStringLiteral("x"), {}}, {QStringLiteral("x"), {}}};
    }

    void badListChangesNothing()
    {
        QFETCH(QList<Listed>, listing);
        ListResource resource(QStringLiteral("badres"));
        resource.listing = {{QStringLiteral("old"), {}}};
        // Both rows use this resource name; in the second, "old" is already stored and is simply
        // matched again.
        QVERIFY(sync(resource));
        const qint64 old = collectionsOf(QStringLiteral("badres")).value(QStringLiteral("old")).id();
        resource.listing = listing;
        QSignalSpy synced(&resource, &Dovra::ResourceBase::collectionTreeSynchronized);
        QSignalSpy failed(&resource, &Dovra::ResourceBase::collectionTreeSynchronizationFailed);
        resource.synchronizeCollectionTree();
        QVERIFY(failed.wait(10000));
        // A refused list must report failure alone, not success as well.
        QCOMPARE(synced.count(), 0);
        const auto stored = collectionsOf(QStringLiteral("badres"));
        // Neither was x added nor "old" removed, although the refused list does not contain it.
        QCOMPARE(stored.keys(), QStringList{QStringLiteral("old")});
        QCOMPARE(stored.value(QStringLiteral("old")).id(), old);
    }

    void requestsAreCoalesced()
    {
        ListResource resource(QStringLiteral("coalesceres"));
        resource.listing = {{QStringLiteral("one"), {}}};
        QSignalSpy synced(&resource, &Dovra::ResourceBase::collectionTreeSynchronized);
        resource.synchronizeCollectionTree();
        resource.synchronizeCollectionTree();
        resource.synchronizeCollectionTree();
        QVERIFY(synced.wait(10000));
        // Asked three times before the first ran: one run. Further runs would have come before
        // the server's answer, so they would show here already.
        QCOMPARE(resource.treeRequests, 1);
        QCOMPARE(synced.count(), 1);

        // Asked while a run waits for the server: exactly one more run, with the newer listing.
        resource.synchronizeCollectionTree();
        // Waits until the second run has read the listing, so that the change below can only reach
        // the store through a third run.
        QTRY_COMPARE(resource.treeRequests, 2);
        resource.listing = {{QStringLiteral("two"), {}}};
        resource.synchronizeCollectionTree();
        resource.synchronizeCollectionTree();
        // One run for the first three requests, one for the next and one for the last two: six
        // requests, three runs and three signals.
        QTRY_COMPARE(synced.count(), 3);
        QCOMPARE(resource.treeRequests, 3);
        QCOMPARE(collectionsOf(QStringLiteral("coalesceres")).keys(), QStringList{QStringLiteral("two")});
    }

    void itemsAskedForEachListedCollection()
    {
        ListResource resource(QStringLiteral("itemsres"));
        resource.listing = {{QStringLiteral("p"), {}}, {QStringLiteral("q"), {}}};
        // Set up before the synchronization because the item requests follow it without being
        // asked for.
        QSignalSpy itemsDone(&resource, &Dovra::ResourceBase::collectionSynchronized);
        QVERIFY(sync(resource));
        QTRY_COMPARE(itemsDone.count(), 2);
        // The items are asked for in the order of the listing.
        QCOMPARE(resource.itemRequests, (QStringList{QStringLiteral("p"), QStringLiteral("q")}));
        const qint64 p = collectionsOf(QStringLiteral("itemsres")).value(QStringLiteral("p")).id();
        QVERIFY(jobSucceeds(new Dovra::LinkJob(Dovra::Collection(p), {Dovra::Item(m_mail)})));
        // An item result with two empty lists leaves the links as they are.
        resource.synchronizeCollection(Dovra::Collection(p));
        QTRY_COMPARE(itemsDone.count(), 3);
        QCOMPARE(resource.itemRequests.last(), QStringLiteral("p"));
        QCOMPARE(linkedInto(p), QList<qint64>{m_mail});
    }

    void itemResultsChangeTheStore()
    {
        ListResource resource(QStringLiteral("mailres"));
        resource.listVirtual = false;
        resource.listing = {{QStringLiteral("folder"), {}}};
        QSignalSpy itemsDone(&resource, &Dovra::ResourceBase::collectionSynchronized);
        QVERIFY(sync(resource));
        // The first item request has to finish before the lists are filled, or it would use them
        // up and the later counts would be off by one.
        QTRY_COMPARE(itemsDone.count(), 1);
        const qint64 folder = collectionsOf(QStringLiteral("mailres")).value(QStringLiteral("folder")).id();

        // New items land in the collection asked for.
        Dovra::Item fresh;
        fresh.setMimeType(QString::fromLatin1(Dovra::MailMimeType));
        fresh.setPayloadData(DovraTestServer::mail(QStringLiteral("from the resource")));
        fresh.setFlag(Dovra::MessageFlags::Flagged);
        // Without an identifier an item is new, so the same item given twice becomes two mails.
        resource.changed = {fresh, fresh};
        resource.synchronizeCollection(Dovra::Collection(folder));
        QTRY_COMPARE(itemsDone.count(), 2);
        const QList<qint64> ids = itemsIn(folder);
        QCOMPARE(ids.size(), 2);

        // A changed item with an identifier is modified; a removed one deleted.
        Dovra::Item seen(ids.first());
        // setFlags() replaces the whole set: the Flagged given at creation must be gone, which the
        // comparison with Seen alone checks below.
        seen.setFlags({Dovra::MessageFlags::Seen});
        resource.changed = {seen};
        resource.removed = {Dovra::Item(ids.last())};
        resource.synchronizeCollection(Dovra::Collection(folder));
        QTRY_COMPARE(itemsDone.count(), 3);
        QCOMPARE(itemsIn(folder), QList<qint64>{ids.first()});
        auto *fetch = new Dovra::ItemFetchJob(Dovra::Item(ids.first()));
        Dovra::Item::List items;
        connect(fetch, &VJob::result, fetch, [&] { items = fetch->items(); });
        QVERIFY(jobSucceeds(fetch));
        // value(0) gives a default item if nothing was fetched, so the comparison fails instead of
        // reading past the end.
        QCOMPARE(items.value(0).flags(), Dovra::Item::Flags{QByteArray(Dovra::MessageFlags::Seen)});

        // Another resource's mail is out of reach, and the resource hears why.
        LogCapture log(QStringLiteral("org.freedesktop.dovra.agent"));
        resource.removed = {Dovra::Item(m_mail)};
        resource.synchronizeCollection(Dovra::Collection(folder));
        // A refused item result gives no collectionSynchronized(), so the log is what the test
        // waits on; the signal count then has to stay at 3.
        QTRY_VERIFY(log.contains(QtWarningMsg, QStringLiteral("does not belong to mailres")));
        QCOMPARE(itemsDone.count(), 3);
        QVERIFY(itemsIn(m_inbox).contains(m_mail));
    }

    void registeredAndListed()
    {
        ListResource resource(QStringLiteral("listedres"));
        // Asks the server over D-Bus for its agents and picks out this one. If the answer holds no
        // such JSON list, the object stays empty, so QTRY_VERIFY can keep asking while the server
        // is not ready.
        const auto listed = [] {
            const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                DovraTestServer::serviceName(), QString::fromLatin1(Dovra::AgentProtocol::ResourcePath),
                QString::fromLatin1(Dovra::AgentProtocol::ResourceInterface), QStringLiteral("listAgents")));
            QJsonObject found;
            const QJsonArray all =
                QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
            for (const QJsonValue &v : all) {
                if (v[QStringLiteral("identifier")] == QStringLiteral("listedres"))
                    found = v.toObject();
            }
            return found;
        };
        QTRY_VERIFY(!listed().isEmpty());
        // The resource lives in the test process, so the service listed for it is this process's
        // own bus name.
        QCOMPARE(listed()[QStringLiteral("service")].toString(), QDBusConnection::sessionBus().baseService());
        QCOMPARE(listed()[QStringLiteral("resource")].toBool(), true);
        // A restarted server learns of the resource again without the resource doing anything.
        QVERIFY(m_server.restart());
        // The resource object has stayed alive across the restart, and nothing was called on it in
        // between.
        QTRY_VERIFY(!listed().isEmpty());
    }

private:
    DovraTestServer m_server;
    // Stays -1 until initTestCase() has set it and checked that it is above 0; the same goes for
    // the mail.
    qint64 m_inbox = -1;
    qint64 m_mail = -1;
};

QTEST_GUILESS_MAIN(TestResourceSync)
#include "tst_resourcesync.moc"
