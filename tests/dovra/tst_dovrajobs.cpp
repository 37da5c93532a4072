// The storage jobs against a real dovra-server: reporting, payload and attribute handling,
// links, refused requests, fault injection, persistence and an absent store.
#include "dovra/collectioncreatejob.h"
#include "dovra/collectionfetchjob.h"
#include "dovra/defaultattribute.h"
#include "dovra/dovraprotocol.h"
#include "dovra/itemcreatejob.h"
#include "dovra/itemfetchjob.h"
#include "dovra/itemmodifyjob.h"
#include "dovra/itemmovejob.h"
#include "dovra/linkjob.h"
#include "dovra/mailheaders.h"
#include "dovra/messageflags.h"
#include "dovra/servermanager.h"
#include "dovra/storeidentityjob.h"
#include "dovra/unlinkjob.h"
#include "tests/support/dovratestserver.h"
#include "tests/support/jobrun.h"

#include "dovra/itemdeletejob.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

using namespace Dovra;

// Runs the jobs of the client library against a store process started afresh for every slot and
// data row: init() starts it and looks up the Inbox, cleanup() stops it. The tests set up data
// with create() and createVirtual(), run the job in question, and then read the item again with
// fetch(), so they compare what the store holds and not what a handle says. Faults and delays are
// armed in the store before the job that is to meet them. A slot that ends without a running store
// resets m_store, which makes cleanup() skip the stop.
class TestDovraJobs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void reportsOnce_data();
    void reportsOnce();
    void explicitStartRunsOnce();
    void fetchUnknownIsEmpty();
    void ignorePayloadKeepsPayload();
    void attributesOfOthersSurviveModify();
    void flagsWrittenOnlyWhenChanged();
    void checkedChangeKeepsALaterOne_data();
    void checkedChangeKeepsALaterOne();
    void linkAndUnlinkChangeOnlyLinks();
    void badRequestsChangeNothing_data();
    void badRequestsChangeNothing();
    void failNext();
    void delayNext();
    void parentDiesWithReplyPending();
    void collectionFetch();
    void keepsDataAcrossRestart();
    void storeIdentity();
    void secondServerExits();
    void noServer();
    void itemsWithAttribute_data();
    void itemsWithAttribute();
    void itemsWithAttributeFaults();
    void largeListingsInOneRequest();
    void repliedItemsSince();
    void errorKinds_data();
    void errorKinds();
    void errorNames_data();
    void errorNames();
    void batchedJobsAnswerEachItem_data();
    void batchedJobsAnswerEachItem();
    void batchedJobsInOneRequest_data();
    void batchedJobsInOneRequest();

private:
    Item create(const QString &subject, const Collection &collection, const QList<QByteArray> &flags = {},
                const QMap<QByteArray, QByteArray> &attributes = {});
    // With everything set to false, neither attributes nor the payload are asked for; flags and
    // the modification time still come.
    Item fetch(Item::Id id, bool everything = true);
    Collection createVirtual(const QString &remoteId,
                             Collection::Rights rights = Collection::CanLinkItem | Collection::CanUnlinkItem);

    // Null between slots and after a slot that has finished with its store.
    std::unique_ptr<DovraTestServer> m_store;
    // Read again by each init(), since the handle is meaningful only for the store of the current
    // slot.
    Collection m_inbox;
};

void TestDovraJobs::init()
{
    m_store = std::make_unique<DovraTestServer>();
    QVERIFY(m_store->start());
    auto *job = new CollectionFetchJob(Collection::root(), CollectionFetchJob::FirstLevel);
    Collection::List found;
    // Results are copied out in the callback, because a job deletes itself after it has reported
    // and must not be touched once runJob() returns.
    const JobRun run = runJob(job, [&found](CollectionFetchJob *j) { found = j->collections(); });
    QCOMPARE(run.error, 0);
    // Exactly one collection, which also shows that nothing from an earlier slot is left in this
    // store.
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().name(), QStringLiteral("Inbox"));
    m_inbox = found.first();
}

void TestDovraJobs::cleanup()
{
    // Tests that stop or kill the store themselves have reset the pointer; stopping it again would
    // fail here.
    if (m_store) {
        QVERIFY(m_store->stop());
    }
    m_store.reset();
}

// Stores one mail and returns the handle from the job, which carries the identifier given by the
// store. Attributes are passed as type and raw bytes. When the store refuses, it prints a warning
// and returns an invalid item, so a caller that depends on the item should check isValid().
Item TestDovraJobs::create(const QString &subject, const Collection &collection,
                           const QList<QByteArray> &flags, const QMap<QByteArray, QByteArray> &attributes)
{
    Item item;
    item.setMimeType(QLatin1String(MailMimeType));
    item.setPayloadData(MailHeaders::compose(subject, QStringLiteral("someone@example.org")));
    for (const QByteArray &f : flags) {
        item.setFlag(f);
    }
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        item.addAttribute(new DefaultAttribute(it.key(), it.value()));
    }
    Item created;
    const JobRun run =
        runJob(new ItemCreateJob(item, collection), [&created](ItemCreateJob *j) { created = j->item(); });
    if (run.error) {
        qWarning() << "create failed:" << run.errorString;
    }
    return created;
}

// Reads one item by identifier. The job's error is not looked at, so a failed fetch and a missing
// item both come back as an invalid Item; tests use this to see that an item is gone.
Item TestDovraJobs::fetch(Item::Id id, bool everything)
{
    auto *job = new ItemFetchJob(Item(id));
    job->fetchScope().fetchAllAttributes(everything);
    job->fetchScope().fetchFullPayload(everything);
    Item::List items;
    runJob(job, [&items](ItemFetchJob *j) { items = j->items(); });
    // value(0) gives a default Item for an empty list, where first() would not be allowed.
    return items.value(0);
}

// Makes a virtual collection for mail directly below the root. The remote identifier serves as the
// name too, and the fixed resource is what collectionFetch() filters by. If the job fails, the
// returned collection stays default-constructed.
Collection TestDovraJobs::createVirtual(const QString &remoteId, Collection::Rights rights)
{
    Collection c;
    c.setName(remoteId);
    c.setRemoteId(remoteId);
    c.setResource(QStringLiteral("testresource"));
    c.setParentCollection(Collection::root());
    c.setVirtual(true);
    c.setRights(rights);
    c.setContentMimeTypes({QLatin1String(MailMimeType)});
    Collection created;
    runJob(new CollectionCreateJob(c), [&created](CollectionCreateJob *j) { created = j->collection(); });
    return created;
}

// Goes through the data table as an int, so the enum need not be known to Qt's meta-type system.
enum JobCase { FetchExisting, FetchMissing, ModifyMissing, LinkIntoFolder, InjectedFailure };

void TestDovraJobs::reportsOnce_data()
{
    QTest::addColumn<int>("jobCase");
    QTest::addColumn<bool>("fails");
    QTest::newRow("fetch of an existing item") << int(FetchExisting) << false;
    // Asking for an item that does not exist succeeds with an empty list, unlike modifying one.
    QTest::newRow("fetch of a missing item") << int(FetchMissing) << false;
    QTest::newRow("modify of a missing item") << int(ModifyMissing) << true;
    QTest::newRow("link into a plain folder") << int(LinkIntoFolder) << true;
    QTest::newRow("injected failure") << int(InjectedFailure) << true;
}

void TestDovraJobs::reportsOnce()
{
    QFETCH(int, jobCase);
    QFETCH(bool, fails);
    const Item item = create(QStringLiteral("one"), m_inbox);
    QVERIFY(item.isValid());
    Job *job = nullptr;
    switch (jobCase) {
    case FetchExisting:
        job = new ItemFetchJob(item);
        break;
    case FetchMissing:
        // The slot has made one item, so an identifier 1000 higher belongs to none.
        job = new ItemFetchJob(Item(item.id() + 1000));
        break;
    case ModifyMissing:
        job = new ItemModifyJob(Item(item.id() + 1000));
        break;
    case LinkIntoFolder:
        job = new LinkJob(m_inbox, {item});
        break;
    case InjectedFailure:
        // The arguments are the operation, the number of requests to fail and the error text. The
        // fault must be armed after create(), so that the fetch started next is the request that
        // meets it.
        QVERIFY(DovraTestServer::testing(QStringLiteral("failNext"),
                                         {QStringLiteral("fetch"), 1, QStringLiteral("boom")}));
        job = new ItemFetchJob(item);
        break;
    }
    const JobRun run = runJob(job);
    // A job must emit its result and its finished signal once each, whether it worked or not; a
    // second result could make a caller act twice.
    QCOMPARE(run.results, 1);
    QCOMPARE(run.finished, 1);
    QCOMPARE(run.error != 0, fails);
    // The number and the text must agree: an error has a text, a success has none.
    QCOMPARE(run.errorString.isEmpty(), !fails);
}

void TestDovraJobs::explicitStartRunsOnce()
{
    const Item item = create(QStringLiteral("one"), m_inbox);
    // Only one fetch may reach the store: the armed failure is then used up by it alone.
    QVERIFY(DovraTestServer::testing(QStringLiteral("failNext"),
                                     {QStringLiteral("fetch"), 1, QStringLiteral("first")}));
    auto *job = new ItemFetchJob(item);
    // The job would also start by itself from the event loop. Both calls and that start together
    // may lead to one request and one result.
    job->start();
    job->start();
    const JobRun run = runJob(job);
    QCOMPARE(run.results, 1);
    QCOMPARE(run.errorString, QStringLiteral("first"));
    // Succeeds because the single armed failure has been spent on the job above.
    QCOMPARE(fetch(item.id()).id(), item.id());
}

void TestDovraJobs::fetchUnknownIsEmpty()
{
    const Item item = create(QStringLiteral("one"), m_inbox);
    // An unknown, a known and a negative identifier in one request: the two that cannot be found
    // are left out and do not fail the fetch.
    auto *job = new ItemFetchJob(Item::List{Item(item.id() + 50), item, Item(-7)});
    // Filled with four items beforehand, so the size check below proves that the callback ran and
    // replaced the list.
    Item::List items{Item(1), Item(2), Item(3), Item(4)};
    const JobRun run = runJob(job, [&items](ItemFetchJob *j) { items = j->items(); });
    QCOMPARE(run.error, 0);
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().id(), item.id());
    QCOMPARE(items.first().parentCollection().id(), m_inbox.id());
    QCOMPARE(items.first().mimeType(), QLatin1String(MailMimeType));
    QVERIFY(!items.first().hasPayload()); // not asked for

    Item::List none{Item(1)};
    runJob(new ItemFetchJob(Item(item.id() + 50)), [&none](ItemFetchJob *j) { none = j->items(); });
    QVERIFY(none.isEmpty());
}

void TestDovraJobs::ignorePayloadKeepsPayload()
{
    const Item stored = create(QStringLiteral("keep me"), m_inbox);
    const QByteArray payload = fetch(stored.id()).payloadData();
    // An empty payload would let the later comparison pass without showing that anything was kept.
    QVERIFY(!payload.isEmpty());

    // A handle that holds a different payload, written with the payload ignored.
    Item changed = fetch(stored.id());
    changed.setPayloadData("Subject: replaced\r\n\r\n");
    changed.addAttribute(new DefaultAttribute("MARK", "1"));
    // The same handle is written twice in this test. This first job must store the attribute and
    // leave the payload; the second, without the option, must replace the payload.
    auto *job = new ItemModifyJob(changed);
    job->setIgnorePayload(true);
    QCOMPARE(runJob(job).error, 0);
    Item back = fetch(stored.id());
    QCOMPARE(back.payloadData(), payload);
    QCOMPARE(back.attribute("MARK")->serialized(), QByteArray("1"));

    // Without ignoring it, the payload is written.
    QCOMPARE(runJob(new ItemModifyJob(changed)).error, 0);
    QCOMPARE(fetch(stored.id()).subject(), QStringLiteral("replaced"));
}

void TestDovraJobs::attributesOfOthersSurviveModify()
{
    // GONE will be fetched and removed, while OTHER never gets onto the handle. A modify that
    // replaced the whole set of attributes would lose OTHER.
    const Item stored = create(QStringLiteral("a"), m_inbox, {}, {{"OTHER", "x"}, {"GONE", "y"}});
    // Fetched with one attribute only; the others are not on the handle and must stay stored.
    auto *job = new ItemFetchJob(stored);
    job->fetchScope().fetchAttribute("GONE");
    Item item;
    runJob(job, [&item](ItemFetchJob *j) { item = j->items().value(0); });
    QVERIFY(item.hasAttribute("GONE"));
    QVERIFY(!item.hasAttribute("OTHER"));
    item.removeAttribute("GONE");
    item.addAttribute(new DefaultAttribute("NEW", "z"));
    auto *modify = new ItemModifyJob(item);
    // The handle was fetched without its payload, so the job is told to leave the stored one
    // alone.
    modify->setIgnorePayload(true);
    QCOMPARE(runJob(modify).error, 0);
    const Item back = fetch(stored.id());
    QVERIFY(back.hasAttribute("OTHER"));
    QVERIFY(back.hasAttribute("NEW"));
    QVERIFY(!back.hasAttribute("GONE"));
}

void TestDovraJobs::flagsWrittenOnlyWhenChanged()
{
    const Item stored = create(QStringLiteral("a"), m_inbox, {MessageFlags::Seen});
    // Two handles; the first clears the flag, the second changes only an attribute afterwards.
    Item first = fetch(stored.id(), false);
    // Read before the first handle is written, so it still carries the Seen flag. If a modify sent
    // flags that had not been changed, the second write would bring the flag back.
    Item second = fetch(stored.id(), false);
    first.clearFlag(MessageFlags::Seen);
    QCOMPARE(runJob(new ItemModifyJob(first)).error, 0);
    second.addAttribute(new DefaultAttribute("MARK", "1"));
    QCOMPARE(runJob(new ItemModifyJob(second)).error, 0);
    const Item back = fetch(stored.id());
    QVERIFY(!back.hasFlag(MessageFlags::Seen));
    QVERIFY(back.hasAttribute("MARK"));
}

void TestDovraJobs::checkedChangeKeepsALaterOne_data()
{
    QTest::addColumn<bool>("batched");
    QTest::newRow("alone") << false;
    QTest::newRow("batched") << true;
}

// A write held up in the store past a later one must not undo it: checked against the time the
// handle was read, it is refused. Reading again gives a handle that passes, however quickly the
// changes follow each other.
void TestDovraJobs::checkedChangeKeepsALaterOne()
{
    QFETCH(bool, batched);
    const Item stored = create(QStringLiteral("a"), m_inbox);
    // Makes a new job from the given handle at each call. The handle is passed as const and is not
    // brought up to date by the write, which the checks further down rely on.
    const auto change = [batched](const Item &item, bool check) {
        auto *job = new ItemModifyJob(item);
        job->setIgnorePayload(true);
        job->setCheckUnchanged(check);
        job->setBatched(batched);
        return runJob(job);
    };
    Item early = fetch(stored.id(), false);
    Item later = fetch(stored.id(), false);
    // The check compares modification times, so it needs a handle that has one even when fetched
    // without attributes and payload.
    QVERIFY(early.modificationTime().isValid());
    later.addAttribute(new DefaultAttribute("LATER", "1"));
    QCOMPARE(change(later, true).error, 0);

    early.addAttribute(new DefaultAttribute("EARLY", "1"));
    early.setFlag(MessageFlags::Seen);
    // The first write moved the stored time on, so the handle read before it no longer matches.
    // The refusal covers the whole change: neither the attribute nor the flag may arrive.
    const JobRun refused = change(early, true);
    QCOMPARE(refused.error, int(Job::ChangedError));
    // The text names the item, so a caller can tell which one was refused.
    QVERIFY2(refused.errorString.contains(QString::number(stored.id())), qPrintable(refused.errorString));
    Item back = fetch(stored.id());
    QVERIFY(back.hasAttribute("LATER"));
    QVERIFY(!back.hasAttribute("EARLY"));
    QVERIFY(!back.hasFlag(MessageFlags::Seen));

    // Read again, twice in a row within the same millisecond as like as not.
    for (int i = 0; i < 2; ++i) {
        Item fresh = fetch(stored.id(), false);
        fresh.addAttribute(new DefaultAttribute("FRESH", QByteArray::number(i)));
        QCOMPARE(change(fresh, true).error, 0);
        // The handle still has the time from before its own first write, so using it a second time
        // is refused. This fails if the store gives two quick changes the same time.
        QCOMPARE(change(fresh, true).error, int(Job::ChangedError));
    }
    // Unchecked, the stale handle still writes, as every writer but the snooze agent's does.
    QCOMPARE(change(early, false).error, 0);
    back = fetch(stored.id());
    QVERIFY(back.hasAttribute("EARLY"));
    // The loop ended with "1". The stale write did not carry FRESH, so it must not have touched
    // it. The null test turns a missing attribute into a failed comparison instead of a crash.
    QCOMPARE(back.attribute("FRESH") ? back.attribute("FRESH")->serialized() : QByteArray(), QByteArray("1"));

    // A missing item stays a missing item, not a changed one.
    QCOMPARE(runJob(new ItemDeleteJob(stored)).error, 0);
    QCOMPARE(change(back, true).error, int(Job::NoSuchItemError));
}

void TestDovraJobs::linkAndUnlinkChangeOnlyLinks()
{
    const Collection snoozed = createVirtual(QStringLiteral("snoozed"));
    QVERIFY(snoozed.isValid());
    const Item item = create(QStringLiteral("linked"), m_inbox, {MessageFlags::Seen}, {{"A", "1"}});
    // A full reading before the first link, against which payload and flags are compared after
    // linking and the payload again after unlinking.
    const Item before = fetch(item.id());

    QCOMPARE(runJob(new LinkJob(snoozed, {item})).error, 0);
    Item linked = fetch(item.id());
    QCOMPARE(linked.virtualReferences(), Collection::List{snoozed});
    QCOMPARE(linked.parentCollection().id(), m_inbox.id());
    QCOMPARE(linked.payloadData(), before.payloadData());
    QCOMPARE(linked.flags(), before.flags());
    QCOMPARE(linked.attribute("A")->serialized(), QByteArray("1"));
    Item::List inVirtual;
    // Fetching by collection lists what is linked into a virtual collection in the same way as the
    // contents of a folder.
    runJob(new ItemFetchJob(snoozed), [&inVirtual](ItemFetchJob *j) { inVirtual = j->items(); });
    QCOMPARE(inVirtual.size(), 1);
    QCOMPARE(inVirtual.first().id(), item.id());
    // Although it was listed through the virtual collection, the item still names the Inbox as its
    // parent: a link adds a reference and moves nothing.
    QCOMPARE(inVirtual.first().parentCollection().id(), m_inbox.id());
    // Linking twice changes nothing further.
    QCOMPARE(runJob(new LinkJob(snoozed, {item})).error, 0);
    // A link is there or not there; it is not counted. One unlink is therefore enough to remove it
    // below.
    QCOMPARE(fetch(item.id()).virtualReferences().size(), 1);

    QCOMPARE(runJob(new UnlinkJob(snoozed, {item})).error, 0);
    const Item unlinked = fetch(item.id());
    QVERIFY(unlinked.virtualReferences().isEmpty());
    QCOMPARE(unlinked.parentCollection().id(), m_inbox.id());
    QCOMPARE(unlinked.payloadData(), before.payloadData());
    Item::List inbox;
    runJob(new ItemFetchJob(m_inbox), [&inbox](ItemFetchJob *j) { inbox = j->items(); });
    // The mail remains in its folder after the link is gone.
    QCOMPARE(inbox.size(), 1);
}

enum BadCase {
    LinkNotVirtual,
    LinkUnknownItem,
    LinkUnknownCollection,
    LinkWithoutRight,
    UnlinkWithoutRight,
    ModifyOneUnknown,
    MoveIntoVirtual,
    CreateInVirtual,
    LinkWrongType
};

void TestDovraJobs::badRequestsChangeNothing_data()
{
    QTest::addColumn<int>("badCase");
    QTest::addColumn<QString>("text");
    // The text is a fragment that must occur in the error message; the rest of the message may
    // vary.
    QTest::newRow("link into a plain folder") << int(LinkNotVirtual) << QStringLiteral("is not virtual");
    QTest::newRow("link of an unknown item") << int(LinkUnknownItem) << QStringLiteral("No such item");
    QTest::newRow("link into an unknown collection")
        << int(LinkUnknownCollection) << QStringLiteral("No such collection");
    QTest::newRow("link without the right")
        << int(LinkWithoutRight) << QStringLiteral("does not permit linking");
    QTest::newRow("unlink without the right")
        << int(UnlinkWithoutRight) << QStringLiteral("does not permit unlinking");
    QTest::newRow("modify with one unknown item") << int(ModifyOneUnknown) << QStringLiteral("No such item");
    QTest::newRow("move into a virtual collection") << int(MoveIntoVirtual) << QStringLiteral("is virtual");
    QTest::newRow("create in a virtual collection") << int(CreateInVirtual) << QStringLiteral("is virtual");
    QTest::newRow("link of another type")
        << int(LinkWrongType) << QStringLiteral("does not take items of type");
}

void TestDovraJobs::badRequestsChangeNothing()
{
    QFETCH(int, badCase);
    QFETCH(QString, text);
    const Collection snoozed = createVirtual(QStringLiteral("snoozed"));
    // Three virtual collections with different rights: snoozed permits linking and unlinking,
    // linkOnly just linking, and closed neither.
    const Collection linkOnly = createVirtual(QStringLiteral("linkonly"), Collection::CanLinkItem);
    const Collection closed = createVirtual(QStringLiteral("closed"), Collection::ReadOnly);
    const Item item = create(QStringLiteral("x"), m_inbox, {}, {{"A", "1"}});
    // Without this link the refused unlink would have nothing to remove, and the check that
    // nothing changed would prove little.
    QCOMPARE(runJob(new LinkJob(linkOnly, {item})).error, 0);
    const Item before = fetch(item.id());
    Item note;
    note.setMimeType(QStringLiteral("text/x-note"));
    Job *job = nullptr;
    switch (badCase) {
    case LinkNotVirtual:
        job = new LinkJob(m_inbox, {item});
        break;
    case LinkUnknownItem:
        // A good item stands before the unknown one. The request must be refused as a whole, so
        // the good one may not end up linked either.
        job = new LinkJob(snoozed, {item, Item(item.id() + 99)});
        break;
    case LinkUnknownCollection:
        job = new LinkJob(Collection(snoozed.id() + 99), {item});
        break;
    case LinkWithoutRight:
        job = new LinkJob(closed, {item});
        break;
    case UnlinkWithoutRight:
        job = new UnlinkJob(linkOnly, {item});
        break;
    // The first item carries a new flag and a removed attribute, the second does not exist. The
    // checks at the end look for both changes, so a store that worked item by item and stopped at
    // the second would be caught.
    case ModifyOneUnknown: {
        Item changed = before;
        changed.setFlag(MessageFlags::Seen);
        changed.removeAttribute("A");
        job = new ItemModifyJob(Item::List{changed, Item(item.id() + 99)});
        break;
    }
    case MoveIntoVirtual:
        job = new ItemMoveJob(item, snoozed);
        break;
    case CreateInVirtual: {
        Item mail;
        mail.setMimeType(QLatin1String(MailMimeType));
        job = new ItemCreateJob(mail, snoozed);
        break;
    }
    case LinkWrongType: {
        // A note in a folder for anything, then linked into a mail-only virtual collection.
        Collection any;
        any.setName(QStringLiteral("any"));
        any.setParentCollection(Collection::root());
        Collection created;
        runJob(new CollectionCreateJob(any),
               [&created](CollectionCreateJob *j) { created = j->collection(); });
        Item stored;
        runJob(new ItemCreateJob(note, created), [&stored](ItemCreateJob *j) { stored = j->item(); });
        QVERIFY(stored.isValid());
        // The mail is acceptable and the note is not; refusing the note must keep the mail out as
        // well.
        job = new LinkJob(snoozed, {item, stored});
        break;
    }
    }
    const JobRun run = runJob(job);
    QCOMPARE(run.results, 1);
    QVERIFY(run.error != 0);
    QVERIFY2(run.errorString.contains(text), qPrintable(run.errorString));

    const Item after = fetch(item.id());
    QCOMPARE(after.parentCollection().id(), before.parentCollection().id());
    QCOMPARE(after.flags(), before.flags());
    QCOMPARE(after.virtualReferences(), before.virtualReferences());
    QVERIFY(after.hasAttribute("A"));
    // Starts with an item in it, so that emptiness has to come from the answer and not from a
    // callback that never ran.
    Item::List inVirtual{Item(1)};
    runJob(new ItemFetchJob(snoozed), [&inVirtual](ItemFetchJob *j) { inVirtual = j->items(); });
    QVERIFY(inVirtual.isEmpty());
}

void TestDovraJobs::failNext()
{
    const Item item = create(QStringLiteral("x"), m_inbox);
    const Collection snoozed = createVirtual(QStringLiteral("snoozed"));
    // Faults are counted for each operation separately: two modifies, one link and one collection
    // fetch are armed side by side. The item fetches in between use none of them up.
    QVERIFY(DovraTestServer::testing(QStringLiteral("failNext"),
                                     {QStringLiteral("modify"), 2, QStringLiteral("disk full")}));
    QVERIFY(DovraTestServer::testing(QStringLiteral("failNext"),
                                     {QStringLiteral("link"), 1, QStringLiteral("no links")}));
    QVERIFY(DovraTestServer::testing(QStringLiteral("failNext"),
                                     {QStringLiteral("collection-fetch"), 1, QStringLiteral("no tree")}));
    // An operation name the store does not know is refused, so a misspelt name shows up in the
    // test that arms it instead of arming nothing.
    QVERIFY(
        !DovraTestServer::testing(QStringLiteral("failNext"), {QStringLiteral("nonsense"), 1, QString()}));

    Item changed = item;
    changed.setFlag(MessageFlags::Seen);
    for (int i = 0; i < 2; ++i) {
        // The two armed failures are used up by the two passes, and the stored item stays as it
        // was. The third modify, after the loop, goes through.
        const JobRun run = runJob(new ItemModifyJob(changed));
        QCOMPARE(run.errorString, QStringLiteral("disk full"));
        QVERIFY(!fetch(item.id()).hasFlag(MessageFlags::Seen));
    }
    QCOMPARE(runJob(new ItemModifyJob(changed)).error, 0);
    QVERIFY(fetch(item.id()).hasFlag(MessageFlags::Seen));

    QCOMPARE(runJob(new LinkJob(snoozed, {item})).errorString, QStringLiteral("no links"));
    QVERIFY(fetch(item.id()).virtualReferences().isEmpty());
    QCOMPARE(runJob(new CollectionFetchJob(Collection::root())).errorString, QStringLiteral("no tree"));
    // The same request again works, since its one failure is spent.
    QCOMPARE(runJob(new CollectionFetchJob(Collection::root())).error, 0);

    // Arms an unlink failure and withdraws it again with "reset"; the unlink below must then not
    // meet it.
    QVERIFY(DovraTestServer::testing(QStringLiteral("failNext"),
                                     {QStringLiteral("unlink"), 1, QStringLiteral("x")}));
    QVERIFY(DovraTestServer::testing(QStringLiteral("reset"), {}));
    // The link failed earlier, so there is nothing to remove. Unlinking an item that is not linked
    // is no error.
    QCOMPARE(runJob(new UnlinkJob(snoozed, {item})).error, 0);
}

void TestDovraJobs::delayNext()
{
    const Item item = create(QStringLiteral("x"), m_inbox);
    // Holds back one fetch, the first to arrive. Later requests are answered meanwhile, so replies
    // can come in another order than the calls.
    QVERIFY(DovraTestServer::testing(QStringLiteral("delayNext"), {QStringLiteral("fetch"), 1, 300}));
    QStringList order;
    auto *slow = new ItemFetchJob(item);
    connect(slow, &VJob::result, this, [&order] { order << QStringLiteral("slow"); });
    // Both start on the next pass of the event loop, in this order.
    auto *fast = new ItemFetchJob(item);
    connect(fast, &VJob::result, this, [&order] { order << QStringLiteral("fast"); });
    QTRY_COMPARE(order.size(), 2);
    // The job started second reports first. Each job must therefore take its own reply, not the
    // next one to come in.
    QCOMPARE(order, (QStringList{QStringLiteral("fast"), QStringLiteral("slow")}));
}

void TestDovraJobs::parentDiesWithReplyPending()
{
    const Item item = create(QStringLiteral("x"), m_inbox);
    // Two delays, one for the job that is about to die and one for the job after it.
    QVERIFY(DovraTestServer::testing(QStringLiteral("delayNext"), {QStringLiteral("modify"), 2, 200}));
    int reported = 0;
    {
        auto *parent = new QObject;
        Item changed = item;
        changed.setFlag(MessageFlags::Seen);
        auto *doomed = new ItemModifyJob(changed, parent);
        connect(doomed, &VJob::result, this, [&reported] { ++reported; });
        // Sends the request before the parent is deleted. Left to start from the event loop, the
        // job would be gone before it had asked for anything, and the last check would fail.
        doomed->start();
        delete parent;
    }
    // The second delayed call is answered after the first one's reply, which arrives to no one.
    Item other = item;
    // Made from the original handle, which knows nothing of the Seen flag. The final check also
    // relies on this write leaving the flags alone.
    other.addAttribute(new DefaultAttribute("AFTER", "1"));
    QCOMPARE(runJob(new ItemModifyJob(other)).error, 0);
    // The lambda belongs to the test object, which is still alive, so a late report by the dead
    // job would be counted here.
    QCOMPARE(reported, 0);
    // The store still made the change the dead job asked for.
    QVERIFY(fetch(item.id()).hasFlag(MessageFlags::Seen));
}

void TestDovraJobs::collectionFetch()
{
    const Collection snoozed = createVirtual(QStringLiteral("snoozed"));
    Collection::List found;
    // Replaces the list at each run, so one variable serves all the fetches below.
    auto read = [&found](CollectionFetchJob *j) { found = j->collections(); };

    runJob(new CollectionFetchJob(Collection::root(), CollectionFetchJob::FirstLevel), read);
    QCOMPARE(found.size(), 2);

    auto *mine = new CollectionFetchJob(Collection::root(), CollectionFetchJob::FirstLevel);
    // The filter keeps the collection made by createVirtual(), whose resource is this one, and
    // leaves the Inbox out.
    mine->fetchScope().setResource(QStringLiteral("testresource"));
    runJob(mine, read);
    QCOMPARE(found.size(), 1);
    const Collection c = found.first();
    QCOMPARE(c.id(), snoozed.id());
    QVERIFY(c.isVirtual());
    // 5 is the right to link together with the right to unlink, the default of createVirtual().
    QCOMPARE(int(c.rights()), 5);
    QCOMPARE(c.remoteId(), QStringLiteral("snoozed"));
    QCOMPARE(c.resource(), QStringLiteral("testresource"));
    QCOMPARE(c.parentCollection().id(), 0);
    QCOMPARE(c.contentMimeTypes(), QStringList{QLatin1String(MailMimeType)});

    auto *none = new CollectionFetchJob(Collection::root(), CollectionFetchJob::FirstLevel);
    none->fetchScope().setResource(QStringLiteral("nobody"));
    found = {Collection(1)};
    // A resource that owns nothing gives an empty list without an error. The list was filled
    // before, so the answer must have cleared it.
    QCOMPARE(runJob(none, read).error, 0);
    QVERIFY(found.isEmpty());

    // Base returns the named collection itself and not its children; for the root that is
    // identifier 0.
    runJob(new CollectionFetchJob(Collection::root(), CollectionFetchJob::Base), read);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().id(), 0);

    // An unknown collection is an error, whereas an unknown item is just left out of an answer.
    const JobRun unknown = runJob(new CollectionFetchJob(Collection(snoozed.id() + 40)));
    QVERIFY(unknown.errorString.contains(QStringLiteral("No such collection")));
}

void TestDovraJobs::keepsDataAcrossRestart()
{
    const Collection snoozed = createVirtual(QStringLiteral("snoozed"));
    const Item item = create(QStringLiteral("durable"), m_inbox, {MessageFlags::Seen}, {{"A", "kept"}});
    QCOMPARE(runJob(new LinkJob(snoozed, {item})).error, 0);
    // The same server object is stopped and started again, so the second process opens the
    // database the first one wrote.
    QVERIFY(m_store->stop());
    QVERIFY(m_store->start());

    const Item back = fetch(item.id());
    QCOMPARE(back.subject(), QStringLiteral("durable"));
    QVERIFY(back.hasFlag(MessageFlags::Seen));
    QCOMPARE(back.attribute("A")->serialized(), QByteArray("kept"));
    QCOMPARE(back.virtualReferences(), Collection::List{snoozed});
    Collection::List found;
    runJob(new CollectionFetchJob(Collection::root()),
           [&found](CollectionFetchJob *j) { found = j->collections(); });
    QCOMPARE(found.size(), 2); // no second Inbox
    // Identifiers are not handed out again.
    const Item next = create(QStringLiteral("next"), m_inbox);
    // Numbering goes on after the restart. Were it to begin anew, an old handle could point to
    // another mail.
    QVERIFY(next.id() > item.id());
}

namespace {

// Returns the identity the store reports. After a failure it prints a warning and returns an empty
// string, which is no valid UUID and so fails the callers' checks.
QString identityOfStore()
{
    QString identity;
    const JobRun run =
        runJob(new StoreIdentityJob, [&identity](StoreIdentityJob *j) { identity = j->identity(); });
    if (!run.succeeded())
        qWarning("StoreIdentityJob: %d results, %s", run.results, qPrintable(run.errorString));
    return identity;
}

} // namespace

void TestDovraJobs::storeIdentity()
{
    const QString identity = identityOfStore();
    // Must parse as a UUID. The value may not change from one request to the next, nor over a
    // restart with the same database.
    QVERIFY2(!QUuid::fromString(identity).isNull(), qPrintable(identity));
    QCOMPARE(identityOfStore(), identity);
    QVERIFY(m_store->restart());
    QCOMPARE(identityOfStore(), identity);

    // Another database, fresh: its identifiers start over, and its identity says so.
    const QString first = m_store->databasePath();
    QTemporaryDir dir;
    QVERIFY(m_store->stop());
    // The path is changed between stop and start, so that the next process is the one to use it.
    m_store->setDatabasePath(dir.filePath(QStringLiteral("fresh.sqlite")));
    QVERIFY(m_store->start());
    const QString fresh = identityOfStore();
    QVERIFY(!QUuid::fromString(fresh).isNull());
    QVERIFY(fresh != identity);
    QVERIFY(m_store->stop());
    // Goes back to the first file. The old identity must return, which shows that it belongs to
    // the database and not to the server process.
    m_store->setDatabasePath(first);
    QVERIFY(m_store->start());
    QCOMPARE(identityOfStore(), identity);

    // A refusal is reported once, as for every job, and leaves the identity empty.
    QVERIFY(DovraTestServer::testing(QStringLiteral("failNext"),
                                     {QStringLiteral("identity"), 1, QStringLiteral("not now")}));
    // Set to a text, so that the emptiness checked below must come from the job.
    QString refused = QStringLiteral("unset");
    const JobRun run =
        runJob(new StoreIdentityJob, [&refused](StoreIdentityJob *j) { refused = j->identity(); });
    QCOMPARE(run.results, 1);
    QCOMPARE(run.finished, 1);
    QCOMPARE(run.error, int(Job::ServerError));
    QCOMPARE(run.errorString, QStringLiteral("not now"));
    QVERIFY(refused.isEmpty());

    QVERIFY(m_store->stop());
    // With no store on the bus the job still reports once, and as a connection error, which
    // callers can tell from a refusal by the store.
    const JobRun absent = runJob(new StoreIdentityJob);
    QCOMPARE(absent.results, 1);
    QCOMPARE(absent.error, int(Job::ConnectionError));
    // The store is already stopped; without the reset cleanup() would stop it a second time.
    m_store.reset();
}

void TestDovraJobs::secondServerExits()
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("other.sqlite"));
    QProcess second;
    // Starts a second server with a database of its own, so that the service name on the bus is
    // the thing the two compete for.
    second.start(DovraTestServer::serverPath(),
                 {QStringLiteral("--no-agents"), QStringLiteral("--database"), database});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    // It must give up by itself with status 1. A crash would show in the exit status checked
    // before.
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(second.readAllStandardError().contains("already owns org.freedesktop.Dovra"),
             "no clear message");
    // The loser must leave before it creates its database file.
    QVERIFY(!QFile::exists(database));
    QVERIFY(DovraTestServer::nameOwned()); // the first one is untouched
    // The first server still takes a new item and gives it back.
    QVERIFY(fetch(create(QStringLiteral("still"), m_inbox).id()).isValid());
}

void TestDovraJobs::noServer()
{
    QVERIFY(m_store->stop());
    QVERIFY(!ServerManager::isRunning());
    auto *job = new ItemFetchJob(Item(1));
    job->start();
    // start() must return without waiting for the bus, even when there is no store. A blocked call
    // would have the job finished by now.
    QVERIFY(!job->isFinished()); // the call went out; nothing waited for it
    // The job is already started when it is handed over; its one result still arrives later, from
    // the event loop.
    const JobRun run = runJob(job);
    QCOMPARE(run.results, 1);
    QCOMPARE(run.error, int(Job::ConnectionError));
    QVERIFY2(run.errorString.contains(QStringLiteral("not running")), qPrintable(run.errorString));
    m_store.reset();
}

// What is asked for along with the items found. WithPayload includes all attributes too, through
// the fall-through in the switch of the test.
enum AttributeScope { NoAttributes, OnlyThatType, OtherTypeOnly, AllAttributes, WithPayload };

void TestDovraJobs::itemsWithAttribute_data()
{
    QTest::addColumn<int>("scope");
    QTest::newRow("nothing asked beside the items") << int(NoAttributes);
    QTest::newRow("the attribute itself") << int(OnlyThatType);
    QTest::newRow("another attribute only") << int(OtherTypeOnly);
    QTest::newRow("all attributes") << int(AllAttributes);
    QTest::newRow("attributes and payload") << int(WithPayload);
}

void TestDovraJobs::itemsWithAttribute()
{
    QFETCH(int, scope);
    Collection sub;
    sub.setName(QStringLiteral("sub"));
    sub.setParentCollection(m_inbox);
    runJob(new CollectionCreateJob(sub), [&sub](CollectionCreateJob *j) { sub = j->collection(); });
    QVERIFY(sub.isValid());
    const Collection snoozed = createVirtual(QStringLiteral("snoozed"));

    // Of the six items two must be found. This one never had the attribute, "deleted" is removed
    // from the store, "unmarked" loses the attribute again, and the look-alike has a type that
    // merely starts with the same letters.
    const Item plain = create(QStringLiteral("plain"), m_inbox, {}, {{"OTHER", "o"}});
    const Item inInbox = create(QStringLiteral("in inbox"), m_inbox, {MessageFlags::Seen}, {{"MARK", "1"}});
    const Item inSub = create(QStringLiteral("in sub"), sub, {}, {{"MARK", "2"}, {"OTHER", "x"}});
    const Item deleted = create(QStringLiteral("deleted"), m_inbox, {}, {{"MARK", "3"}});
    const Item unmarked = create(QStringLiteral("unmarked"), m_inbox, {}, {{"MARK", "4"}});
    // Another type whose name begins alike is not the attribute.
    const Item lookalike = create(QStringLiteral("lookalike"), m_inbox, {}, {{"MARKER", "5"}});
    for (const Item &i : {plain, inInbox, inSub, deleted, unmarked, lookalike}) {
        QVERIFY(i.isValid());
    }
    // Linking inSub makes it reachable through two collections, yet it may be listed once only.
    // Linking plain checks that a link does not bring in an item without the attribute.
    QCOMPARE(runJob(new LinkJob(snoozed, {inSub, plain})).error, 0);
    QCOMPARE(runJob(new ItemDeleteJob(deleted)).error, 0);
    Item dropped = unmarked;
    dropped.removeAttribute("MARK");
    QCOMPARE(runJob(new ItemModifyJob(dropped)).error, 0);

    // Takes no collection: the search covers the whole store, so it has to find the item in the
    // Inbox and the one in the collection below it.
    ItemFetchJob *job = ItemFetchJob::itemsWithAttribute("MARK");
    switch (scope) {
    case OnlyThatType:
        job->fetchScope().fetchAttribute("MARK");
        break;
    case OtherTypeOnly:
        job->fetchScope().fetchAttribute("OTHER");
        break;
    case WithPayload:
        job->fetchScope().fetchFullPayload();
        Q_FALLTHROUGH();
    case AllAttributes:
        job->fetchScope().fetchAllAttributes();
        break;
    }
    Item::List found;
    const JobRun run = runJob(job, [&found](ItemFetchJob *j) { found = j->items(); });
    QCOMPARE(run.error, 0);
    QCOMPARE(found.size(), 2);
    const Item a = found.at(0);
    const Item b = found.at(1);
    // The items come in the order in which they were created, the one in the Inbox first.
    QCOMPARE(a.id(), inInbox.id());
    QCOMPARE(b.id(), inSub.id());
    QCOMPARE(a.parentCollection().id(), m_inbox.id());
    QCOMPARE(b.parentCollection().id(), sub.id());
    QVERIFY(a.hasFlag(MessageFlags::Seen));
    QVERIFY(!b.hasFlag(MessageFlags::Seen));
    QCOMPARE(a.mimeType(), QLatin1String(MailMimeType));
    // Links come as every fetch returns them, asked for or not.
    QVERIFY(a.virtualReferences().isEmpty());
    QCOMPARE(b.virtualReferences(), Collection::List{snoozed});

    // The scope decides what the items carry, not which are found. With OtherTypeOnly, for
    // instance, both are found through MARK but come without it, and b brings OTHER along.
    const bool mark = scope == OnlyThatType || scope == AllAttributes || scope == WithPayload;
    const bool other = scope == OtherTypeOnly || scope == AllAttributes || scope == WithPayload;
    QCOMPARE(a.hasAttribute("MARK"), mark);
    QCOMPARE(b.hasAttribute("MARK"), mark);
    if (mark) {
        QCOMPARE(a.attribute("MARK")->serialized(), QByteArray("1"));
        QCOMPARE(b.attribute("MARK")->serialized(), QByteArray("2"));
    }
    // This item has no OTHER in the store, so even the widest scope must not show one.
    QVERIFY(!a.hasAttribute("OTHER"));
    QCOMPARE(b.hasAttribute("OTHER"), other);
    QCOMPARE(a.hasPayload(), scope == WithPayload);
    QCOMPARE(b.hasPayload(), scope == WithPayload);
    if (scope == WithPayload) {
        QCOMPARE(b.subject(), QStringLiteral("in sub"));
    }

    Item::List none{Item(1)};
    QCOMPARE(
        runJob(ItemFetchJob::itemsWithAttribute("NOBODY"), [&none](ItemFetchJob *j) { none = j->items(); })
            .error,
        0);
    QVERIFY(none.isEmpty());
    // An empty type is refused as a bad request, while a type that no item has, as above, gives an
    // empty list.
    const JobRun empty = runJob(ItemFetchJob::itemsWithAttribute(QByteArray()));
    QCOMPARE(empty.error, int(Job::ServerError));
    QVERIFY2(empty.errorString.contains(QStringLiteral("attribute type")), qPrintable(empty.errorString));
}

void TestDovraJobs::itemsWithAttributeFaults()
{
    const Item item = create(QStringLiteral("x"), m_inbox, {}, {{"MARK", "1"}});
    // The listing by attribute has its own operation name for faults, apart from the one for
    // fetching items.
    QVERIFY(DovraTestServer::testing(QStringLiteral("failNext"),
                                     {QStringLiteral("attribute-fetch"), 1, QStringLiteral("not now")}));
    // The fault is the attribute listing's own: a plain fetch does not use it up.
    QVERIFY(fetch(item.id()).isValid());
    JobRun run = runJob(ItemFetchJob::itemsWithAttribute("MARK"));
    QCOMPARE(run.error, int(Job::ServerError));
    QCOMPARE(run.errorString, QStringLiteral("not now"));

    QVERIFY(
        DovraTestServer::testing(QStringLiteral("delayNext"), {QStringLiteral("attribute-fetch"), 1, 300}));
    QStringList order;
    Item::List found;
    ItemFetchJob *slow = ItemFetchJob::itemsWithAttribute("MARK");
    // The items are copied here because this job is not run through runJob() and will be gone once
    // the result has been handled.
    connect(slow, &VJob::result, this, [&order, &found](VJob *j) {
        order << QStringLiteral("slow");
        found = static_cast<ItemFetchJob *>(j)->items();
    });
    auto *fast = new ItemFetchJob(item);
    connect(fast, &VJob::result, this, [&order] { order << QStringLiteral("fast"); });
    QTRY_COMPARE(order.size(), 2);
    // The delayed listing is overtaken by the plain fetch that was started after it.
    QCOMPARE(order, (QStringList{QStringLiteral("fast"), QStringLiteral("slow")}));
    QCOMPARE(found.size(), 1);
}

// The replies that came after a time of the caller's, one time per item, in one request.
void TestDovraJobs::repliedItemsSince()
{
    // Stores a mail in the Inbox from raw header lines. The text passed in must end with a line
    // end, because the Subject line is put straight after it.
    const auto add = [this](const QByteArray &headers) {
        Item item;
        item.setMimeType(QLatin1String(MailMimeType));
        item.setPayloadData(headers + "Subject: thread\r\n\r\nbody\r\n");
        Item created;
        runJob(new ItemCreateJob(item, m_inbox), [&created](ItemCreateJob *j) { created = j->item(); });
        return created;
    };
    // Runs the job and returns the identifiers in the order they came. A failed job gives an empty
    // list, so a caller that wants the error passes a JobRun as well.
    const auto replied = [](ItemFetchJob *job, JobRun *run = nullptr) {
        QList<Item::Id> ids;
        const JobRun done = runJob(job, [&ids](ItemFetchJob *j) {
            for (const Item &item : j->items())
                ids.append(item.id());
        });
        if (run)
            *run = done;
        return ids;
    };
    // Whole seconds less one, so that it lies before the mails below even where times are cut to
    // seconds: at 12:00:05.7 this gives 12:00:04.
    const QDateTime before = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 1, Qt::UTC);
    const Item a = add("Message-ID: <a@x>\r\n");
    const Item d = add("Message-ID: <d@x>\r\n");
    // The reply to a is known by In-Reply-To, the one to d by References alone; both headers must
    // count as a reply.
    QVERIFY(add("Message-ID: <b@x>\r\nIn-Reply-To: <a@x>\r\n").isValid());
    QVERIFY(add("Message-ID: <e@x>\r\nReferences: <d@x>\r\n").isValid());
    // Taken after both replies are stored, so for an item paired with this time there is no later
    // reply.
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QVERIFY(a.isValid() && d.isValid());

    // Items and times are matched by position. The unknown identifier is left out of the answer
    // and is no error.
    QCOMPARE(replied(ItemFetchJob::repliedItemsSince({a, d, Item(999999)}, {before, before, before})),
             (QList<Item::Id>{a.id(), d.id()}));
    // The reply to d came before the time given for d, so a alone is returned. A single time
    // applied to both items would give another result.
    QCOMPARE(replied(ItemFetchJob::repliedItemsSince({a, d}, {before, after})), QList<Item::Id>{a.id()});
    // No time known: no reply counts.
    QCOMPARE(replied(ItemFetchJob::repliedItemsSince({a, d}, {QDateTime(), before})),
             QList<Item::Id>{d.id()});
    // The items come as any fetch gives them, in the scope asked for.
    ItemFetchJob *withPayload = ItemFetchJob::repliedItemsSince({a}, {before});
    withPayload->fetchScope().fetchFullPayload();
    Item::List found;
    QVERIFY(runJob(withPayload, [&found](ItemFetchJob *j) { found = j->items(); }).succeeded());
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().parentCollection().id(), m_inbox.id());
    QVERIFY(found.first().payloadData().startsWith("Message-ID: <a@x>"));

    JobRun run;
    // Two items with one time cannot be paired, so the whole request is refused and nothing is
    // returned, not even for the first item.
    QCOMPARE(replied(ItemFetchJob::repliedItemsSince({a, d}, {before}), &run), QList<Item::Id>{});
    QCOMPARE(run.error, int(Job::ServerError));
    QVERIFY2(run.errorString.contains(QStringLiteral("2 items but 1 times")), qPrintable(run.errorString));
    // A look at the thread index like the others, as far as faults go.
    QVERIFY(DovraTestServer::testing(QStringLiteral("failNext"),
                                     {QStringLiteral("thread-fetch"), 1, QStringLiteral("not now")}));
    // The fault meant for thread lookups hits this job, and the text set for it reaches the caller
    // unchanged.
    replied(ItemFetchJob::repliedItemsSince({a}, {before}), &run);
    QCOMPARE(run.error, int(Job::ServerError));
    QCOMPARE(run.errorString, QStringLiteral("not now"));
}

void TestDovraJobs::largeListingsInOneRequest()
{
    // Indexes 0, 3, 6 and so on up to 9999 are marked, which makes 3334 items in both listings.
    constexpr int Count = 10000;
    const Collection snoozed = createVirtual(QStringLiteral("snoozed"));
    Item::List batch;
    for (int i = 0; i < Count; ++i) {
        Item item;
        item.setMimeType(QLatin1String(MailMimeType));
        item.setPayloadData(MailHeaders::compose(QStringLiteral("mail %1").arg(i), QStringLiteral("a@b.c")));
        // Every third one only is marked and linked, so that both listings must pick.
        if (i % 3 == 0) {
            item.addAttribute(new DefaultAttribute("MARK", QByteArray::number(i)));
        }
        batch.append(item);
    }
    Item::List created;
    // All items go into the store with one job. The test then takes created.at(i) for the mail
    // made from batch.at(i), so the answer must keep the order of the request.
    QCOMPARE(runJob(new ItemCreateJob(batch, m_inbox), [&created](ItemCreateJob *j) { created = j->items(); })
                 .error,
             0);
    QCOMPARE(created.size(), Count);
    Item::List marked;
    // Steps through the same indexes that were given the attribute above; the two must stay alike
    // if either is changed.
    for (int i = 0; i < Count; i += 3) {
        marked.append(created.at(i));
    }
    QCOMPARE(runJob(new LinkJob(snoozed, marked)).error, 0);

    auto *linked = new ItemFetchJob(snoozed);
    linked->fetchScope().fetchAttribute("MARK");
    Item::List inSnoozed;
    QCOMPARE(runJob(linked, [&inSnoozed](ItemFetchJob *j) { inSnoozed = j->items(); }).error, 0);
    ItemFetchJob *withMark = ItemFetchJob::itemsWithAttribute("MARK");
    withMark->fetchScope().fetchAttribute("MARK");
    Item::List carriers;
    QCOMPARE(runJob(withMark, [&carriers](ItemFetchJob *j) { carriers = j->items(); }).error, 0);

    QCOMPARE(inSnoozed.size(), marked.size());
    // The two lists have to be of the same length before the loop below indexes both of them by k.
    QCOMPARE(carriers.size(), marked.size());
    for (int k = 0; k < marked.size(); ++k) {
        for (const Item &got : {inSnoozed.at(k), carriers.at(k)}) {
            QCOMPARE(got.id(), marked.at(k).id());
            QCOMPARE(got.parentCollection().id(), m_inbox.id());
            QCOMPARE(got.virtualReferences(), Collection::List{snoozed});
            // The k-th item found was made with index k * 3: k = 2 carries "6" and the last, k =
            // 3333, carries "9999". A listing that lost, doubled or reordered an item would fail
            // here.
            QCOMPARE(got.attribute("MARK")->serialized(), QByteArray::number(k * 3));
        }
    }
}

enum ErrorCase {
    ModifyDeleted,
    LinkDeleted,
    UnlinkDeleted,
    InjectedModify,
    InjectedLink,
    InjectedUnlink,
    Killed
};

void TestDovraJobs::errorKinds_data()
{
    QTest::addColumn<int>("errorCase");
    QTest::addColumn<int>("expected");
    // Callers can tell three kinds apart: the item is gone, the store refused this time, or the
    // store cannot be reached. A caller may try again after the second, while trying again for a
    // deleted item would fail the same way.
    QTest::newRow("modify of a deleted item") << int(ModifyDeleted) << int(Job::NoSuchItemError);
    QTest::newRow("link of a deleted item") << int(LinkDeleted) << int(Job::NoSuchItemError);
    QTest::newRow("unlink of a deleted item") << int(UnlinkDeleted) << int(Job::NoSuchItemError);
    QTest::newRow("injected modify failure") << int(InjectedModify) << int(Job::ServerError);
    QTest::newRow("injected link failure") << int(InjectedLink) << int(Job::ServerError);
    QTest::newRow("injected unlink failure") << int(InjectedUnlink) << int(Job::ServerError);
    QTest::newRow("store killed with the request pending") << int(Killed) << int(Job::ConnectionError);
}

void TestDovraJobs::errorKinds()
{
    QFETCH(int, errorCase);
    QFETCH(int, expected);
    const Collection snoozed = createVirtual(QStringLiteral("snoozed"));
    Item item = create(QStringLiteral("x"), m_inbox);
    QVERIFY(item.isValid());
    // Linked first, so that the unlink cases have a link to remove.
    QCOMPARE(runJob(new LinkJob(snoozed, {item})).error, 0);
    const bool deleted = errorCase == ModifyDeleted || errorCase == LinkDeleted || errorCase == UnlinkDeleted;
    if (deleted) {
        QCOMPARE(runJob(new ItemDeleteJob(item)).error, 0);
    }
    // The value is used for the injected cases alone; for the others it falls to "modify" and is
    // not looked at.
    const char *operation = errorCase == InjectedLink     ? "link"
                            : errorCase == InjectedUnlink ? "unlink"
                                                          : "modify";
    if (errorCase == InjectedModify || errorCase == InjectedLink || errorCase == InjectedUnlink) {
        QVERIFY(DovraTestServer::testing(QStringLiteral("failNext"),
                                         {QLatin1String(operation), 1, QStringLiteral("try later")}));
    }
    if (errorCase == Killed) {
        // The delay is far longer than the time until the kill below, so the request is certain to
        // be unanswered when the store goes.
        QVERIFY(DovraTestServer::testing(QStringLiteral("delayNext"), {QStringLiteral("modify"), 1, 60000}));
    }
    // Changes the handle alone. The flag reaches the store only in the cases that run a modify
    // job.
    item.setFlag(MessageFlags::Seen);
    // Builds the request anew at each call. The test needs it twice, and a job that has reported
    // is gone and cannot be started again.
    auto makeJob = [&]() -> Job * {
        switch (errorCase) {
        case LinkDeleted:
        case InjectedLink:
            return new LinkJob(snoozed, {item});
        case UnlinkDeleted:
        case InjectedUnlink:
            return new UnlinkJob(snoozed, {item});
        default:
            return new ItemModifyJob(item);
        }
    };
    if (errorCase == InjectedLink) {
        // Takes the link away again, so that the injected link failure concerns a link that is
        // really missing. The armed fault is for "link" and does not hit this unlink.
        QCOMPARE(runJob(new UnlinkJob(snoozed, {item})).error, 0);
    }
    // There is nothing to compare for a deleted item, so no reading is made.
    const Item before = deleted ? Item() : fetch(item.id());
    Job *job = makeJob();
    if (errorCase == Killed) {
        // Once the call is with the store, the store goes.
        QTimer::singleShot(200, this, [this] { m_store->kill(); });
    }
    const JobRun run = runJob(job);
    QCOMPARE(run.results, 1);
    QCOMPARE(run.error, expected);
    QVERIFY(!run.errorString.isEmpty());
    if (errorCase == Killed) {
        // The process is already dead, and cleanup() must not try to stop it.
        m_store.reset();
        return;
    }
    if (deleted) {
        // A failed request must not bring the deleted item back.
        QVERIFY(!fetch(item.id()).isValid());
        return;
    }
    // A transient failure changed nothing, and the same request then succeeds.
    const Item after = fetch(item.id());
    QCOMPARE(after.virtualReferences(), before.virtualReferences());
    QCOMPARE(after.flags(), before.flags());
    QCOMPARE(runJob(makeJob()).error, 0);
    const Item retried = fetch(item.id());
    // After the retry the link is missing in the unlink case only: the link case has just made it,
    // and the modify case has kept the one from the beginning.
    QCOMPARE(retried.virtualReferences().isEmpty(), errorCase == InjectedUnlink);
    // Only the modify job writes the flag; the link and unlink jobs were given the same handle and
    // must have ignored it.
    QCOMPARE(retried.hasFlag(MessageFlags::Seen), errorCase == InjectedModify);
}

namespace {

// Stands where the store would be and answers every call with one error.
class RefusingStore : public QDBusVirtualObject
{
public:
    explicit RefusingStore(const QString &errorName)
        : m_errorName(errorName)
    {}
    // No description of the object is offered; the calls are answered all the same, as
    // handleMessage() does not look at which method was asked for.
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        connection.send(message.createErrorReply(m_errorName, QStringLiteral("refused")));
        // Tells QtDBus that the message has been dealt with; false would make it send an error of
        // its own.
        return true;
    }

private:
    QString m_errorName;
};

} // namespace

void TestDovraJobs::errorNames_data()
{
    QTest::addColumn<QString>("errorName");
    QTest::addColumn<int>("expected");
    QTest::newRow("no such item") << QString::fromLatin1(Protocol::ErrorNoSuchItem)
                                  << int(Job::NoSuchItemError);
    // This name and the two after it come from the bus or the D-Bus library and not from the
    // store, so they mean that no answer was had.
    QTest::newRow("no reply") << QStringLiteral("org.freedesktop.DBus.Error.NoReply")
                              << int(Job::ConnectionError);
    QTest::newRow("timeout") << QStringLiteral("org.freedesktop.DBus.Error.Timeout")
                             << int(Job::ConnectionError);
    QTest::newRow("disconnected") << QStringLiteral("org.freedesktop.DBus.Error.Disconnected")
                                  << int(Job::ConnectionError);
    QTest::newRow("changed") << QString::fromLatin1(Protocol::ErrorChanged) << int(Job::ChangedError);
    // Error names of the store without a kind of their own end up as the general server error.
    QTest::newRow("injected") << QString::fromLatin1(Protocol::ErrorInjected) << int(Job::ServerError);
    QTest::newRow("database") << QString::fromLatin1(Protocol::ErrorDatabase) << int(Job::ServerError);
    QTest::newRow("no such collection")
        << QString::fromLatin1(Protocol::ErrorNoSuchCollection) << int(Job::ServerError);
    QTest::newRow("permission") << QString::fromLatin1(Protocol::ErrorPermissionDenied)
                                << int(Job::ServerError);
}

void TestDovraJobs::errorNames()
{
    QFETCH(QString, errorName);
    QFETCH(int, expected);
    QVERIFY(m_store->stop());
    m_store.reset();
    QDBusConnection fake =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fakestore"));
    RefusingStore store(errorName);
    QVERIFY(fake.registerVirtualObject(QLatin1String(Protocol::StorePath), &store));
    QVERIFY(fake.registerService(QLatin1String(Protocol::ServiceName)));
    // The item need not exist, since the answer is the same error whatever is asked.
    const JobRun run = runJob(new ItemModifyJob(Item(42)));
    // Taken down before the comparisons, because a failing QCOMPARE returns at once and would
    // leave the service name registered for the next row. The object lives on the stack and must
    // be unregistered before it goes.
    fake.unregisterService(QLatin1String(Protocol::ServiceName));
    fake.unregisterObject(QLatin1String(Protocol::StorePath));
    QDBusConnection::disconnectFromBus(QStringLiteral("fakestore"));
    QCOMPARE(run.results, 1);
    QCOMPARE(run.error, expected);
    QVERIFY(!run.errorString.isEmpty());
}

enum BatchKind { BatchFetch, BatchModify, BatchLink, BatchUnlink };

namespace {

// How each job of a batch reported.
struct BatchOutcome
{
    // The lists run parallel to the items passed to runBatch(): position i belongs to item i, in
    // whatever order the jobs report.
    QList<int> errors;
    QList<QString> texts;
    QList<Item::List> fetched;
    // False if a job was still alive when the time ran out; the entries above may then be
    // incomplete, so tests check this first.
    bool allGone = false;
};

// One single-item job of that kind per item, all asking to travel together and started in one
// pass of the event loop; waits until every one of them has reported and gone.
BatchOutcome runBatch(BatchKind kind, const QList<Item> &items, const Collection &folder)
{
    BatchOutcome outcome;
    // -1 marks a job that has not reported. Filled with 0, a lost result would look like a
    // success.
    outcome.errors.fill(-1, items.size());
    outcome.texts.resize(items.size());
    outcome.fetched.resize(items.size());
    // A QPointer turns null when its job is deleted, which is how the wait below sees that a job
    // has gone.
    QList<QPointer<Job>> jobs;
    for (qsizetype i = 0; i < items.size(); ++i) {
        Job *job = nullptr;
        switch (kind) {
        case BatchFetch:
            job = new ItemFetchJob(items.at(i));
            break;
        case BatchModify: {
            Item changed = items.at(i);
            changed.setFlag(MessageFlags::Seen);
            job = new ItemModifyJob(changed);
            break;
        }
        case BatchLink:
            job = new LinkJob(folder, {items.at(i)});
            break;
        case BatchUnlink:
            job = new UnlinkJob(folder, {items.at(i)});
            break;
        }
        // Set on every job before control returns to the event loop, where the jobs start; that
        // lets them be gathered into one request.
        job->setBatched(true);
        // Runs after the loop has moved on, so the index is captured by value while the outcome is
        // shared by reference.
        QObject::connect(job, &VJob::result, [&outcome, i, kind](VJob *j) {
            outcome.errors[i] = j->error();
            outcome.texts[i] = j->errorString();
            if (kind == BatchFetch) {
                outcome.fetched[i] = static_cast<ItemFetchJob *>(j)->items();
            }
        });
        jobs.append(job);
    }
    // Waiting runs the event loop, and that is also what starts the jobs: none has been started up
    // to here.
    outcome.allGone = QTest::qWaitFor(
        [&jobs] { return std::all_of(jobs.cbegin(), jobs.cend(), [](const auto &j) { return j.isNull(); }); },
        10000);
    return outcome;
}

} // namespace

void TestDovraJobs::batchedJobsAnswerEachItem_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("fetch") << int(BatchFetch);
    QTest::newRow("modify") << int(BatchModify);
    QTest::newRow("link") << int(BatchLink);
    QTest::newRow("unlink") << int(BatchUnlink);
}

// A missing message among present ones fails only its own job; the others do their work.
void TestDovraJobs::batchedJobsAnswerEachItem()
{
    QFETCH(int, kind);
    const Collection snoozed = createVirtual(QStringLiteral("snoozed"));
    // The item to be deleted lies between two that stay, so a mix-up of positions in the shared
    // answer would show on either side.
    const Item first = create(QStringLiteral("first"), m_inbox);
    const Item gone = create(QStringLiteral("gone"), m_inbox);
    const Item last = create(QStringLiteral("last"), m_inbox);
    QVERIFY(first.isValid() && gone.isValid() && last.isValid());
    if (kind == BatchUnlink) {
        // Done while all three items exist, because an unlink needs links to remove and a deleted
        // item could no longer be linked.
        QCOMPARE(runJob(new LinkJob(snoozed, {first, gone, last})).error, 0);
    }
    QCOMPARE(runJob(new ItemDeleteJob(gone)).error, 0);

    const BatchOutcome outcome = runBatch(BatchKind(kind), {first, gone, last}, snoozed);
    QVERIFY(outcome.allGone);
    QCOMPARE(outcome.errors.at(0), 0);
    QCOMPARE(outcome.errors.at(2), 0);
    if (kind == BatchFetch) {
        // Missing is an empty answer, not an error, as for a fetch alone.
        QCOMPARE(outcome.errors.at(1), 0);
        QVERIFY(outcome.fetched.at(1).isEmpty());
        QCOMPARE(outcome.fetched.at(0).size(), 1);
        // Each fetch must get its own item out of the shared answer, and the last one must not
        // slip into the place of the missing one.
        QCOMPARE(outcome.fetched.at(0).first().id(), first.id());
        QCOMPARE(outcome.fetched.at(2).size(), 1);
        QCOMPARE(outcome.fetched.at(2).first().id(), last.id());
        return;
    }
    QCOMPARE(outcome.errors.at(1), int(Job::NoSuchItemError));
    // The text names the deleted item alone, as if the job had travelled by itself.
    QCOMPARE(outcome.texts.at(1), QStringLiteral("No such item %1").arg(gone.id()));
    for (const Item &item : {first, last}) {
        // The result codes are not enough; the store is asked whether the change was really made
        // for the two items that remain.
        const Item stored = fetch(item.id());
        switch (kind) {
        case BatchModify:
            QVERIFY(stored.hasFlag(MessageFlags::Seen));
            break;
        case BatchLink:
            QCOMPARE(stored.virtualReferences(), Collection::List{snoozed});
            break;
        case BatchUnlink:
            QVERIFY(stored.virtualReferences().isEmpty());
            break;
        }
    }
}

void TestDovraJobs::batchedJobsInOneRequest_data()
{
    QTest::addColumn<int>("kind");
    // The name under which the store arms a failure for this kind of request.
    QTest::addColumn<QString>("operation");
    QTest::newRow("fetch") << int(BatchFetch) << QStringLiteral("fetch");
    QTest::newRow("modify") << int(BatchModify) << QStringLiteral("modify");
    QTest::newRow("link") << int(BatchLink) << QStringLiteral("link");
    QTest::newRow("unlink") << int(BatchUnlink) << QStringLiteral("unlink");
}

// Jobs that start together go as one request: one injected failure of the call fails each of them,
// and changes nothing; the next request is answered again.
void TestDovraJobs::batchedJobsInOneRequest()
{
    QFETCH(int, kind);
    QFETCH(QString, operation);
    const Collection snoozed = createVirtual(QStringLiteral("snoozed"));
    QList<Item> items;
    for (int i = 0; i < 3; ++i) {
        items.append(create(QStringLiteral("mail %1").arg(i), m_inbox));
        QVERIFY(items.last().isValid());
    }
    if (kind == BatchUnlink) {
        QCOMPARE(runJob(new LinkJob(snoozed, items)).error, 0);
    }
    // Arms one failure. If the three jobs went as three requests, the first would fail and the
    // other two would succeed, so three errors prove that there was a single request.
    QVERIFY(m_store->failNext(operation, QStringLiteral("not now")));
    const BatchOutcome failed = runBatch(BatchKind(kind), items, snoozed);
    QVERIFY(failed.allGone);
    for (qsizetype i = 0; i < items.size(); ++i) {
        QCOMPARE(failed.errors.at(i), int(Job::ServerError));
        QCOMPARE(failed.texts.at(i), QStringLiteral("not now"));
        const Item stored = fetch(items.at(i).id());
        QVERIFY(!stored.hasFlag(MessageFlags::Seen));
        // In the unlink case the links made above must still be there; in the other cases there
        // was none, and the failed link may not have made one.
        QCOMPARE(stored.virtualReferences().size(), kind == BatchUnlink ? 1 : 0);
    }
    const BatchOutcome again = runBatch(BatchKind(kind), items, snoozed);
    QVERIFY(again.allGone);
    // Three zeros for the three items. The failure is used up, and the same batch can be sent
    // again with new jobs.
    QCOMPARE(again.errors, QList<int>(items.size(), 0));
}

QTEST_GUILESS_MAIN(TestDovraJobs)
#include "tst_dovrajobs.moc"
