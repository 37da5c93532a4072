// Items, collections, attributes and the wire records, without a store.
#include "dovra/attributefactory.h"
#include "dovra/collection.h"
#include "dovra/defaultattribute.h"
#include "dovra/entitydisplayattribute.h"
#include "dovra/item.h"
#include "dovra/mailheaders.h"
#include "dovra/messageflags.h"
#include "dovra/servermanager.h"
#include "dovra/wireconversion.h"

#include <QTest>

using namespace Dovra;

namespace {

// An attribute whose whole content is one int, written as decimal digits: 41 is serialized as "41"
// and read back as 41. Its type name stays unregistered until factory() registers it, so the
// earlier tests use the class without the factory knowing it.
class CounterAttribute : public Attribute
{
public:
    int value = 0;
    QByteArray type() const override { return QByteArrayLiteral("TESTCOUNTER"); }
    // The copy constructor takes value along, so a clone starts equal and then changes on its own.
    CounterAttribute *clone() const override { return new CounterAttribute(*this); }
    QByteArray serialized() const override { return QByteArray::number(value); }
    // Text that is not a number gives 0, as toInt() does, and no error is reported.
    void deserialize(const QByteArray &data) override { value = data.toInt(); }
};

// Same type name as CounterAttribute, other class.
class ImpostorAttribute : public Attribute
{
public:
    QByteArray type() const override { return QByteArrayLiteral("TESTCOUNTER"); }
    ImpostorAttribute *clone() const override { return new ImpostorAttribute(*this); }
    QByteArray serialized() const override { return {}; }
    void deserialize(const QByteArray &) override {}
};

} // namespace

// Checks handles and records in memory: attribute lookup, change tracking, conversion between
// handles and records, encoding to bytes, mail headers and service names. Slots run in the order
// they are declared, and AttributeFactory::self() is shared by them, so the registration made in
// factory() stays in force for the slots after it. The wire tests go from a record to bytes and
// back, or from a handle to a record and back.
class TestDovraItem : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void typedLookup();
    void removeAttribute();
    void copiesAreIndependent();
    void flags();
    void factory();
    void collectionAttributes();
    void wireRoundTrip();
    void corruptBlobs_data();
    void corruptBlobs();
    void mailHeaders_data();
    void mailHeaders();
    void rawHeaders_data();
    void rawHeaders();
    void agentServiceName_data();
    void agentServiceName();
};

void TestDovraItem::typedLookup()
{
    Item item(7);
    QVERIFY(!item.hasAttribute<CounterAttribute>());
    QCOMPARE(item.attribute<CounterAttribute>(), nullptr);
    QVERIFY(!item.hasAttribute<CounterAttribute>()); // DontCreate adds nothing

    // The returned pointer leads to the attribute the item holds. That is why the next lookup must
    // give the same address and the item must still count one attribute.
    CounterAttribute *created = item.attribute<CounterAttribute>(Item::AddIfMissing);
    QVERIFY(created);
    created->value = 3;
    QCOMPARE(item.attribute<CounterAttribute>(Item::AddIfMissing), created); // the same one, not a second
    QCOMPARE(item.attributes().size(), 1);

    // Present under the type name, but of another class: null even when creation is asked for.
    Item other(8);
    other.addAttribute(new ImpostorAttribute);
    QCOMPARE(other.attribute<CounterAttribute>(Item::AddIfMissing), nullptr);
    // The failed lookup must not replace or drop the attribute that already has this type name.
    QVERIFY(other.hasAttribute("TESTCOUNTER"));
}

void TestDovraItem::removeAttribute()
{
    Item item(1);
    // Removing a type the item does not carry leaves no trace; otherwise a removal would be
    // recorded for something that was never there.
    item.removeAttribute("NOTTHERE");
    QVERIFY(item.removedAttributes().isEmpty());
    QVERIFY(item.attributes().isEmpty());

    item.addAttribute(new CounterAttribute);
    // Drops the record of the addition, so that the removal below starts from an item without
    // pending changes.
    item.clearChanges();
    item.removeAttribute("TESTCOUNTER");
    QVERIFY(!item.hasAttribute("TESTCOUNTER"));
    QCOMPARE(item.removedAttributes(), QSet<QByteArray>{"TESTCOUNTER"});
    // Adding it back withdraws the removal.
    item.addAttribute(new CounterAttribute);
    QVERIFY(item.removedAttributes().isEmpty());
}

void TestDovraItem::copiesAreIndependent()
{
    Item a(1);
    a.attribute<CounterAttribute>(Item::AddIfMissing)->value = 1;
    Item b = a;
    // Writes through the pointer held by the copy. If a and b shared one attribute object, a would
    // read 2 below.
    b.attribute<CounterAttribute>()->value = 2;
    b.setFlag(MessageFlags::Seen);
    QCOMPARE(a.attribute<CounterAttribute>()->value, 1);
    QCOMPARE(b.attribute<CounterAttribute>()->value, 2);
    QVERIFY(!a.hasFlag(MessageFlags::Seen));
    QVERIFY(a == b); // same identifier
}

void TestDovraItem::flags()
{
    Item item(1);
    QVERIFY(!item.flagsModified());
    item.clearFlag(MessageFlags::Seen); // clearing an absent flag is still a change to write
    QVERIFY(item.flagsModified());
    item.setFlag(MessageFlags::Seen);
    item.setFlag("\\FLAGGED");
    QVERIFY(item.hasFlag(MessageFlags::Seen));
    item.clearFlag(MessageFlags::Seen);
    // Of the two flags set above, clearing one must leave the other.
    QCOMPARE(item.flags(), Item::Flags{"\\FLAGGED"});
    // Spelled out as bytes, a backslash and four capitals, so that a changed constant is noticed
    // here.
    QCOMPARE(QByteArray(MessageFlags::Seen), QByteArray("\\SEEN"));
}

void TestDovraItem::factory()
{
    AttributeFactory *factory = AttributeFactory::self();
    // createAttribute() hands the object to the caller, who deletes it, as is done after the
    // checks.
    Attribute *unknown = factory->createAttribute("SOMETHINGELSE", "raw bytes");
    // A type without a registered class becomes a DefaultAttribute that keeps the type name and
    // the raw bytes, so its content can be written back unchanged.
    QVERIFY(dynamic_cast<DefaultAttribute *>(unknown));
    QCOMPARE(unknown->type(), QByteArray("SOMETHINGELSE"));
    QCOMPARE(unknown->serialized(), QByteArray("raw bytes"));
    delete unknown;

    // Must hold on entry: a slot declared earlier that registered this type would make the test
    // fail here.
    QVERIFY(!factory->isRegistered("TESTCOUNTER"));
    AttributeFactory::registerAttribute<CounterAttribute>();
    QVERIFY(factory->isRegistered("TESTCOUNTER"));
    Attribute *known = factory->createAttribute("TESTCOUNTER", "41");
    auto *counter = dynamic_cast<CounterAttribute *>(known);
    QVERIFY(counter);
    QCOMPARE(counter->value, 41);
    delete known;

    // A received item carries an instance of the registered class.
    Protocol::ItemRecord r;
    r.id = 5;
    // The record carries serialized bytes; the conversion to an item has to go through the
    // factory, which turns "9" into a CounterAttribute with value 9.
    r.attributes.insert("TESTCOUNTER", "9");
    Item item = Protocol::itemFromRecord(r);
    QVERIFY(item.attribute<CounterAttribute>());
    QCOMPARE(item.attribute<CounterAttribute>()->value, 9);

    // The display attribute is known from the start.
    Attribute *display = factory->createAttribute("ENTITYDISPLAY");
    QVERIFY(dynamic_cast<EntityDisplayAttribute *>(display));
    delete display;
}

void TestDovraItem::collectionAttributes()
{
    Collection c(4);
    auto *display = c.attribute<EntityDisplayAttribute>(Collection::AddIfMissing);
    QVERIFY(display);
    display->setDisplayName(QStringLiteral("Snoozed"));
    display->setIconName(QStringLiteral("chronometer"));
    QVERIFY(c.modifiedAttributes().contains("ENTITYDISPLAY"));
    c.clearChanges();
    // After clearChanges() the attribute is still present but no longer counts as modified. This
    // call puts its type back on the list without adding the attribute again.
    c.markAttributeModified("ENTITYDISPLAY");
    QCOMPARE(c.modifiedAttributes(), QSet<QByteArray>{"ENTITYDISPLAY"});
    QCOMPARE(Collection::root().id(), 0);
    // Rights travel as a number. The two link rights together must be 5, the value the record
    // tests use as well.
    QCOMPARE(int(Collection::Rights(5)), int(Collection::CanLinkItem | Collection::CanUnlinkItem));

    c.setVirtual(true);
    c.setRights(Collection::CanLinkItem | Collection::CanUnlinkItem);
    c.setContentMimeTypes({QLatin1String(MailMimeType)});
    c.setRemoteId(QStringLiteral("lullkeeper"));
    c.setParentCollection(Collection::root());
    // Goes through the record alone, without encoding to bytes, so a loss here lies in one of the
    // two conversions.
    const Collection back = Protocol::collectionFromRecord(Protocol::collectionToRecord(c));
    QVERIFY(back.isVirtual());
    QCOMPARE(int(back.rights()), 5);
    QCOMPARE(back.parentCollection().id(), 0);
    QCOMPARE(back.attribute<EntityDisplayAttribute>()->displayName(), QStringLiteral("Snoozed"));
    QCOMPARE(back.attribute<EntityDisplayAttribute>()->iconName(), QStringLiteral("chronometer"));
}

void TestDovraItem::wireRoundTrip()
{
    Protocol::ItemRecord a;
    a.id = 12;
    a.collection = 3;
    a.mimeType = QStringLiteral("message/rfc822");
    a.flags = {"\\SEEN"};
    a.flagsModified = true;
    // The length is given because the value starts with a zero byte; taken as a C string it would
    // be empty, and the test would not show that binary content survives.
    a.attributes.insert("X", QByteArray("\0\1\2", 3));
    a.removedAttributes = {"Y"};
    a.hasPayload = true;
    a.payload = "Subject: x\r\n\r\nbody";
    a.links = {4, 9};
    // Two different times, so that a mix-up of the fields shows up in the comparisons below.
    a.modificationTime = 1700000000000;
    a.arrivalTime = 1600000000000;
    // A nearly empty record after a full one: decoding must find where the first ends and must
    // keep the unset fields unset.
    Protocol::ItemRecord b;
    b.id = 13;
    QList<Protocol::ItemRecord> out;
    QVERIFY(Protocol::decodeItems(Protocol::encodeItems({a, b}), &out));
    QCOMPARE(out.size(), 2);
    QVERIFY(out.at(0) == a);
    QCOMPARE(out.at(0).arrivalTime, a.arrivalTime);
    QVERIFY(out.at(1) == b);
    // An item handle keeps both times apart.
    const Item item = Protocol::itemFromRecord(out.at(0));
    QCOMPARE(item.modificationTime().toMSecsSinceEpoch(), a.modificationTime);
    QCOMPARE(item.arrivalTime().toMSecsSinceEpoch(), a.arrivalTime);
    // An arrival time that was never set becomes an invalid QDateTime, not some date that looks
    // real.
    QVERIFY(!Protocol::itemFromRecord(b).arrivalTime().isValid());

    Protocol::CollectionRecord c;
    c.id = 2;
    c.parentRemoteId = QStringLiteral("top");
    c.contentMimeTypes = {QStringLiteral("message/rfc822")};
    c.rights = 5;
    c.isVirtual = true;
    QList<Protocol::CollectionRecord> cs;
    QVERIFY(Protocol::decodeCollections(Protocol::encodeCollections({c}), &cs));
    QCOMPARE(cs.size(), 1);
    QVERIFY(cs.first() == c);
}

void TestDovraItem::corruptBlobs_data()
{
    QTest::addColumn<QByteArray>("blob");
    // One default record, correctly encoded; two rows damage it, at its end and behind its end.
    const QByteArray good = Protocol::encodeItems({Protocol::ItemRecord()});
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated") << good.left(good.size() - 3);
    QTest::newRow("trailing bytes") << good + "x";
    // Read as an unsigned 32-bit number these bytes are 4294967295 in either byte order, and
    // nothing follows them. A decoder must fail on that instead of trusting the number.
    QTest::newRow("huge count") << QByteArray("\xff\xff\xff\xff", 4);
}

void TestDovraItem::corruptBlobs()
{
    QFETCH(QByteArray, blob);
    // Starts with one record in the list, so the last check proves that a failed decode clears the
    // output; an empty list would pass regardless.
    QList<Protocol::ItemRecord> out{Protocol::ItemRecord()};
    QVERIFY(!Protocol::decodeItems(blob, &out));
    QVERIFY(out.isEmpty());
}

void TestDovraItem::mailHeaders_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("from");
    QTest::newRow("plain") << QStringLiteral("Lunch?") << QStringLiteral("ann@example.org");
    QTest::newRow("accented") << QStringLiteral("Réunion à 10h") << QStringLiteral("Zoë <zoe@example.org>");
    QTest::newRow("empty") << QString() << QString();
    // The subject has the shape of an encoded word but is plain text. compose() has to write it so
    // that decoding gives back these very characters.
    QTest::newRow("looks encoded") << QStringLiteral("=?x?B?notreally?=") << QStringLiteral("a@b");
}

void TestDovraItem::mailHeaders()
{
    QFETCH(QString, subject);
    QFETCH(QString, from);
    Item item;
    // The body begins with what looks like a Subject line. In the row with an empty subject, a
    // reader that went on past the blank line would return "not a header".
    item.setPayloadData(MailHeaders::compose(subject, from, QStringLiteral("Subject: not a header\n")));
    QCOMPARE(item.subject(), subject);
    QCOMPARE(item.from(), from);
    // Composed without a time, the mail has no Date header, and a header that is absent reads as
    // an empty string.
    QCOMPARE(MailHeaders::header(item.payloadData(), "Date"), QString());

    // Dated, it reads back as the same second in the mail's own form.
    const QDateTime sent(QDate(2027, 1, 5), QTime(9, 30, 15), Qt::OffsetFromUTC, 3600);
    const QByteArray dated = MailHeaders::compose(subject, from, QStringLiteral("body"), sent);
    // QDateTime compares instants: 09:30:15 at one hour ahead of UTC equals 08:30:15 UTC. The time
    // has no milliseconds, which the mail form could not carry.
    QCOMPARE(QDateTime::fromString(MailHeaders::header(dated, "Date"), Qt::RFC2822Date), sent);
    QCOMPARE(MailHeaders::header(dated, "Subject"), subject);
}

void TestDovraItem::rawHeaders_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("subject");
    QTest::newRow("raw UTF-8") << QByteArray(
                                      "Subject: R\xc3\xa9union \xe2\x80\x94 \xf0\x9f\x93\x85\r\n\r\nbody")
                               << QStringLiteral("Réunion — \U0001F4C5");
    // The byte 0xe9 followed by "u" is not valid UTF-8, so the header must be taken as Latin-1,
    // where it is é. The row also uses bare line feeds as line ends.
    QTest::newRow("raw Latin-1") << QByteArray("Subject: R\xe9union\n\nbody") << QStringLiteral("Réunion");
    // Both forms stand in one header: the raw bytes give the é and the encoded word gives the à.
    QTest::newRow("raw UTF-8 beside an encoded word")
        << QByteArray("Subject: Caf\xc3\xa9 =?UTF-8?B?w6A=?= 8h\n\n") << QStringLiteral("Café à 8h");
}

// Headers written without encoded words, as many clients send them today.
void TestDovraItem::rawHeaders()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, subject);
    QCOMPARE(MailHeaders::header(message, "Subject"), subject);
}

void TestDovraItem::agentServiceName_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("expected");
    QTest::newRow("agent") << 0 << QStringLiteral("lullkeeper")
                           << QStringLiteral("org.freedesktop.Dovra.Agent.lullkeeper");
    QTest::newRow("resource") << 1 << QStringLiteral("lullkeeper")
                              << QStringLiteral("org.freedesktop.Dovra.Resource.lullkeeper");
    // The dot, the hyphen, the space and the ä each become one underscore, hence two at the end.
    // The ä counts as one character, not as its two UTF-8 bytes.
    QTest::newRow("odd characters") << 0 << QStringLiteral("mail.box-1 ä")
                                    << QStringLiteral("org.freedesktop.Dovra.Agent.mail_box_1__");
    // An element of a D-Bus name may not begin with a digit, so an underscore goes in front.
    QTest::newRow("leading digit") << 0 << QStringLiteral("2nd")
                                   << QStringLiteral("org.freedesktop.Dovra.Agent._2nd");
    // An element of a D-Bus name may not be empty either.
    QTest::newRow("empty") << 0 << QString() << QStringLiteral("org.freedesktop.Dovra.Agent._");
}

void TestDovraItem::agentServiceName()
{
    QFETCH(int, type);
    QFETCH(QString, identifier);
    QFETCH(QString, expected);
    QCOMPARE(ServerManager::agentServiceName(ServerManager::ServiceAgentType(type), identifier), expected);
}

QTEST_GUILESS_MAIN(TestDovraItem)
#include "tst_dovraitem.moc"
