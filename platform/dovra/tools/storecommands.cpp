// The store commands of dovractl: add-mail, list, show, collections, delete, move, info.
#include "commandregistry.h"
#include "dovractli18n.h"
#include "storeaccess.h"

#include "dovra/attribute.h"
#include "dovra/itemcreatejob.h"
#include "dovra/itemdeletejob.h"
#include "dovra/itemfetchjob.h"
#include "dovra/itemmovejob.h"
#include "dovra/mailheaders.h"
#include "dovra/messageflags.h"
#include "dovra/storeidentityjob.h"
#include "framework/vcommandline.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>

#include <algorithm>
#include <cstdio>

using namespace Dovra;
using namespace StoreAccess;
using DovractlI18n::i18nc;

namespace {

// Attribute values as text when they are readable text, else base64 with a prefix.
QString attributeText(const QByteArray &data)
{
    // Stateless makes a multi-byte sequence cut off at the end count as an error instead of being
    // held back for a next chunk.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(data);
    // Read only after the text has been built: decode() does its work when its result is converted
    // to a QString, so an earlier check would miss errors.
    bool printable = !decoder.hasError();
    for (QChar c : text) {
        // Valid UTF-8 can still be binary data. The bytes 00 01 decode without error but are
        // control characters, so they are shown as "base64:AAE=". A carriage return also leads to
        // base64; newline and tab do not.
        if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t')) {
            printable = false;
            break;
        }
    }
    return printable ? text : QStringLiteral("base64:") + QString::fromLatin1(data.toBase64());
}

// Sorting makes the output independent of the order in which the item hands out its flags.
QStringList sortedFlags(const Item &item)
{
    QStringList flags;
    const Item::Flags set = item.flags();
    for (const QByteArray &f : set) {
        flags.append(QString::fromUtf8(f));
    }
    flags.sort();
    return flags;
}

// Values go in unaltered, without the oneLine() flattening of the text output, so scripts see line
// breaks and an empty subject as they are. Only attribute values pass through attributeText(), as
// JSON strings cannot hold raw bytes.
QJsonObject itemJson(const Item &item)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), item.id());
    o.insert(QStringLiteral("collection"), item.parentCollection().id());
    o.insert(QStringLiteral("mimeType"), item.mimeType());
    o.insert(QStringLiteral("flags"), QJsonArray::fromStringList(sortedFlags(item)));
    QJsonObject attributes;
    const QList<Attribute *> list = item.attributes();
    for (const Attribute *a : list) {
        attributes.insert(QString::fromLatin1(a->type()), attributeText(a->serialized()));
    }
    o.insert(QStringLiteral("attributes"), attributes);
    // Identifiers of the virtual collections that link the item; the collection it lives in is
    // under "collection" instead.
    QJsonArray links;
    const Collection::List refs = item.virtualReferences();
    for (const Collection &c : refs) {
        links.append(c.id());
    }
    o.insert(QStringLiteral("links"), links);
    o.insert(QStringLiteral("subject"), item.subject());
    o.insert(QStringLiteral("from"), item.from());
    return o;
}

using VCommandLine::oneLine;

// A subject to show: one line, and a word for none at all.
QString subjectText(const QString &subject)
{
    // Trimming serves the emptiness test alone: a subject of blanks becomes "(no subject)", while
    // any other is returned with its outer blanks in place.
    const QString line = oneLine(subject).trimmed();
    return line.isEmpty() ? i18nc("@item a message without a subject", "(no subject)") : oneLine(subject);
}

// Items as a table under column headers; the last column, the subject, is not padded.
QString itemTable(const Item::List &items)
{
    // The headers are an ordinary first row, so they count towards the column widths, and an empty
    // item list still prints them.
    QList<QStringList> rows{{i18nc("@title:column", "ID"), i18nc("@title:column", "COLLECTION"),
                             i18nc("@title:column", "FLAGS"), i18nc("@title:column", "FROM"),
                             i18nc("@title:column", "SUBJECT")}};
    for (const Item &item : items) {
        rows.append({QString::number(item.id()), QString::number(item.parentCollection().id()),
                     sortedFlags(item).join(QLatin1Char(' ')), oneLine(item.from()),
                     subjectText(item.subject())});
    }
    // One width for each column but the last, here four for five columns. Every row must have as
    // many cells as the header, since the loops below index by these widths.
    QList<qsizetype> widths(rows.first().size() - 1, 0);
    for (const QStringList &row : std::as_const(rows)) {
        for (qsizetype i = 0; i < widths.size(); ++i) {
            widths[i] = qMax(widths.at(i), row.at(i).size());
        }
    }
    QString text;
    for (const QStringList &row : std::as_const(rows)) {
        QString line;
        for (qsizetype i = 0; i < widths.size(); ++i) {
            // Two blanks separate the columns: if the longest identifier is "1234", the width is 4
            // and each cell of that column is padded to 6 characters. Longer text is never cut.
            line += row.at(i).leftJustified(widths.at(i) + 2);
        }
        line += row.last();
        // Trimming removes blanks left at the end of the line when the last cell ends in them or
        // is empty.
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text;
}

// Gives both the stored name and the shown one, because displayName() depends on the user's
// language for the snooze collection and a script needs a value that does not.
QJsonObject collectionJson(const Collection &c)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), c.id());
    o.insert(QStringLiteral("name"), c.name());
    o.insert(QStringLiteral("displayName"), displayName(c));
    o.insert(QStringLiteral("remoteId"), c.remoteId());
    o.insert(QStringLiteral("parent"), c.parentCollection().id());
    o.insert(QStringLiteral("resource"), c.resource());
    o.insert(QStringLiteral("contentMimeTypes"), QJsonArray::fromStringList(c.contentMimeTypes()));
    // The rights flags are written as one integer, a combination of bits rather than a list of
    // names.
    o.insert(QStringLiteral("rights"), int(c.rights()));
    o.insert(QStringLiteral("virtual"), c.isVirtual());
    QJsonObject attributes;
    const QList<Attribute *> list = c.attributes();
    for (const Attribute *a : list) {
        attributes.insert(QString::fromLatin1(a->type()), attributeText(a->serialized()));
    }
    o.insert(QStringLiteral("attributes"), attributes);
    return o;
}

// Fetches one item with all its attributes and its payload. *out must come in as an invalid
// handle: when no item is found it is left untouched, and its invalidity is what turns the result
// into false.
bool fetchItem(qint64 id, Item *out, QString *error)
{
    auto *job = new ItemFetchJob(Item(id));
    job->fetchScope().fetchAllAttributes(true);
    job->fetchScope().fetchFullPayload(true);
    const bool ok = run(job, error);
    if (ok) {
        // The job can succeed and still bring nothing, so an unknown identifier gets its error
        // text here rather than from the job.
        if (job->items().isEmpty()) {
            *error = i18nc("@info:shell", "There is no item %1.").arg(id);
        } else {
            *out = job->items().first();
        }
    }
    // Only after the item has been copied out, since run() leaves the job for its caller to
    // delete.
    delete job;
    return ok && out->isValid();
}

// Checks the whole command line before it contacts the store, so a mistyped option gives status 2
// and leaves the store alone, while an unknown collection or a failed job gives status 1. The
// second parameter, the JSON switch, has no effect here.
int addMail(const QStringList &args, bool)
{
    QCommandLineParser parser;
    const QCommandLineOption collection(QStringLiteral("collection"), QString(), QStringLiteral("name|id"));
    const QCommandLineOption subject(QStringLiteral("subject"), QString(), QStringLiteral("text"));
    const QCommandLineOption from(QStringLiteral("from"), QString(), QStringLiteral("address"));
    const QCommandLineOption body(QStringLiteral("body"), QString(), QStringLiteral("text"));
    const QCommandLineOption seen(QStringLiteral("seen"));
    parser.addOptions({collection, subject, from, body, seen});
    // The parser takes the first entry for the program name and skips it, so the command name is
    // put there; without it the first real argument would be lost. parse() reports errors to the
    // caller, where process() would end the program itself.
    if (!parser.parse(QStringList{QStringLiteral("add-mail")} + args)) {
        return usageError(QStringLiteral("add-mail"), parser.errorText());
    }
    // The parser accepts stray words without complaint. An unquoted subject such as --subject
    // Hello World leaves "World" here, and it is refused rather than dropped.
    if (!parser.positionalArguments().isEmpty()) {
        return usageError(QStringLiteral("add-mail"),
                          i18nc("@info:shell", "add-mail takes no arguments besides its options, not \"%1\"")
                              .arg(parser.positionalArguments().first()));
    }
    if (!parser.isSet(collection)) {
        return usageError(QStringLiteral("add-mail"), i18nc("@info:shell", "add-mail needs --collection"));
    }
    QString error;
    Collection target;
    if (!resolveCollection(parser.value(collection), &target, &error)) {
        return failWith(error);
    }
    Item item;
    item.setMimeType(QLatin1String(MailMimeType));
    // Dated as it is sent, so that a mail client lists it by when it arrived, whatever changes later.
    item.setPayloadData(MailHeaders::compose(parser.value(subject), parser.value(from), parser.value(body),
                                             QDateTime::currentDateTime()));
    // Without the option the item is created with no Seen flag, which is what makes it unread.
    if (parser.isSet(seen)) {
        item.setFlag(MessageFlags::Seen);
    }
    auto *job = new ItemCreateJob(item, target);
    if (!run(job, &error)) {
        delete job;
        return failWith(error);
    }
    // The identifier comes from the job's item, not from the local one, which was built without
    // any. It must be read before the job is deleted, and it is the only thing written to stdout.
    print(QString::number(job->item().id()) + QLatin1Char('\n'));
    delete job;
    return 0;
}

// Gathers the items of all chosen collections before printing, so a failure halfway gives an error
// and no partial list.
int list(const QStringList &args, bool json)
{
    if (args.size() > 1) {
        return usageError(QStringLiteral("list"),
                          i18nc("@info:shell", "list takes at most one collection, not %1").arg(args.size()));
    }
    QString error;
    Collection::List collections;
    if (args.size() == 1) {
        Collection c;
        if (!resolveCollection(args.first(), &c, &error)) {
            return failWith(error);
        }
        // A virtual collection named outright is kept, so its linked items can be listed; the
        // filter below applies only when no collection is given.
        collections.append(c);
    } else if (!allCollections(&collections, &error)) {
        return failWith(error);
    } else {
        // Every item once: where it lives, not where it is linked.
        collections.erase(std::remove_if(collections.begin(), collections.end(),
                                         [](const Collection &c) { return c.isVirtual(); }),
                          collections.end());
    }
    Item::List items;
    // One job per collection, each finished before the next starts. The first failure ends the
    // command.
    for (const Collection &c : collections) {
        auto *job = new ItemFetchJob(c);
        job->fetchScope().fetchAllAttributes(true);
        job->fetchScope().fetchFullPayload(true);
        if (!run(job, &error)) {
            delete job;
            return failWith(error);
        }
        items += job->items();
        delete job;
    }
    // The items arrive grouped by collection; sorting by identifier gives one order across all of
    // them, for the table and for JSON alike.
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.id() < b.id(); });
    if (json) {
        QJsonArray array;
        for (const Item &i : items) {
            array.append(itemJson(i));
        }
        printJson(array);
    } else {
        print(itemTable(items));
    }
    return 0;
}

// Tells a malformed identifier from an unknown one: "abc" or "-1" is a usage error with status 2,
// while a well-formed number without an item gives status 1.
int show(const QStringList &args, bool json)
{
    qint64 id = -1;
    if (args.size() != 1) {
        return usageError(QStringLiteral("show"),
                          i18nc("@info:shell", "show takes one item identifier, not %1").arg(args.size()));
    }
    if (!parseId(args.first(), &id)) {
        return usageError(QStringLiteral("show"),
                          i18nc("@info:shell", "\"%1\" is not an item identifier").arg(args.first()));
    }
    QString error;
    Item item;
    if (!fetchItem(id, &item, &error)) {
        return failWith(error);
    }
    if (json) {
        printJson(itemJson(item));
        return 0;
    }
    // Each value on its line and without control characters, whatever the message or a client
    // put there; --json gives them exactly.
    QString text;
    // The numbers are filled in first and the two texts together in one call. Chained one by one,
    // a "%4" inside the first text would be taken for a placeholder and replaced by the flags.
    text += QStringLiteral("id: %1\ncollection: %2\nmimeType: %3\nflags: %4\n")
                .arg(item.id())
                .arg(item.parentCollection().id())
                .arg(oneLine(item.mimeType()), oneLine(sortedFlags(item).join(QLatin1Char(' '))));
    text += QStringLiteral("subject: %1\nfrom: %2\n").arg(subjectText(item.subject()), oneLine(item.from()));
    const QList<Attribute *> list = item.attributes();
    for (const Attribute *a : list) {
        // attributeText() lets newlines and tabs through, so oneLine() is still needed to keep
        // each attribute on its line.
        text += QStringLiteral("attribute %1: %2\n")
                    .arg(oneLine(QString::fromLatin1(a->type())), oneLine(attributeText(a->serialized())));
    }
    QStringList links;
    const Collection::List refs = item.virtualReferences();
    for (const Collection &c : refs) {
        links.append(QString::number(c.id()));
    }
    // Printed even when nothing links the item, with no identifiers after the colon, so the line
    // is there for every item.
    text += QStringLiteral("links: %1\n").arg(links.join(QLatin1Char(' ')));
    print(text);
    return 0;
}

// Prints the collections as a flat list in the order they were fetched; the hierarchy shows only
// in the parent identifiers and, in the text form, in the paths.
int collections(const QStringList &args, bool json)
{
    if (!args.isEmpty()) {
        return usageError(QStringLiteral("collections"),
                          i18nc("@info:shell", "collections takes no arguments"));
    }
    QString error;
    Collection::List all;
    if (!allCollections(&all, &error)) {
        return failWith(error);
    }
    if (json) {
        QJsonArray array;
        for (const Collection &c : all) {
            array.append(collectionJson(c));
        }
        printJson(array);
        return 0;
    }
    print(i18nc("@title:column, tab-separated", "ID\tPARENT\tRESOURCE\tNAME") + QLatin1Char('\n'));
    // Each path is built by searching the full list for every ancestor, so the list must be
    // complete, and the work grows faster than the number of collections.
    for (const Collection &c : all) {
        // As in show(), the texts go into a single arg() call, so a percent sign in a collection's
        // name is not read as a placeholder. The mark follows the path directly and is empty for
        // ordinary collections.
        print(QStringLiteral("%1\t%2\t%3\t%4%5\n")
                  .arg(c.id())
                  .arg(c.parentCollection().id())
                  .arg(c.resource(), collectionPath(c, all),
                       c.isVirtual() ? QLatin1Char(' ') +
                                           i18nc("@item a collection that links others' items", "(virtual)")
                                     : QString()));
    }
    return 0;
}

int info(const QStringList &args, bool json)
{
    if (!args.isEmpty()) {
        return usageError(QStringLiteral("info"), i18nc("@info:shell", "info takes no arguments"));
    }
    QString error;
    auto *job = new StoreIdentityJob;
    const bool ok = run(job, &error);
    // Copied before the job is deleted, and used only if the job succeeded.
    const QString identity = job->identity();
    delete job;
    if (!ok) {
        return failWith(error);
    }
    if (json) {
        printJson(QJsonObject{{QStringLiteral("identity"), identity}});
    } else {
        print(QStringLiteral("identity\t%1\n").arg(identity));
    }
    return 0;
}

// Named differently from its command because delete is a C++ keyword.
int deleteItem(const QStringList &args, bool)
{
    qint64 id = -1;
    if (args.size() != 1) {
        return usageError(QStringLiteral("delete"),
                          i18nc("@info:shell", "delete takes one item identifier, not %1").arg(args.size()));
    }
    if (!parseId(args.first(), &id)) {
        return usageError(QStringLiteral("delete"),
                          i18nc("@info:shell", "\"%1\" is not an item identifier").arg(args.first()));
    }
    QString error;
    // The handle carries just the identifier and is not fetched first, so an identifier without an
    // item is left for the job to judge.
    auto *job = new ItemDeleteJob(Item(id));
    const bool ok = run(job, &error);
    delete job;
    return ok ? 0 : failWith(error);
}

// The identifier is checked before the destination is resolved, because resolving fetches all
// collections from the store. The destination follows the rules of resolveCollection(): a number
// is an identifier, and an ambiguous name is refused before anything moves.
int move(const QStringList &args, bool)
{
    qint64 id = -1;
    if (args.size() != 2) {
        return usageError(
            QStringLiteral("move"),
            i18nc("@info:shell", "move takes an item identifier and a collection, not %1 arguments")
                .arg(args.size()));
    }
    if (!parseId(args.first(), &id)) {
        return usageError(QStringLiteral("move"),
                          i18nc("@info:shell", "\"%1\" is not an item identifier").arg(args.first()));
    }
    QString error;
    Collection destination;
    if (!resolveCollection(args.at(1), &destination, &error)) {
        return failWith(error);
    }
    // As with delete, the item is known by its identifier alone; where it lives now is not looked
    // up here.
    auto *job = new ItemMoveJob(Item(id), destination);
    const bool ok = run(job, &error);
    delete job;
    return ok ? 0 : failWith(error);
}

// These objects register the commands as they are constructed, during static initialisation. No
// other code can name them, as they sit in an unnamed namespace, so a linker taking this code from
// a static library could leave it out and the commands with it. The help texts are only marked for
// translation here, not translated.
const CommandRegistration addMailCommand(
    QStringLiteral("add-mail"), addMail,
    QStringLiteral("add-mail --collection NAME|ID --subject S --from F [--body B] [--seen]"),
    I18NC_NOOP("@info:shell", "store a mail, print its id"),
    I18NC_NOOP("@info:shell",
               "Stores a new mail with that subject, sender and body in the collection, dated now, unread\n"
               "unless --seen is given, and prints its identifier."));
// The handler shares its signature with the others: the arguments after the command name, then
// whether JSON was asked for. Its result is the exit status.
const CommandRegistration listCommand(
    QStringLiteral("list"), list, QStringLiteral("list [COLLECTION]"),
    I18NC_NOOP("@info:shell", "the items, of one collection or all"),
    I18NC_NOOP("@info:shell",
               "Lists the messages of one collection (an identifier or a name) or, without one, of every\n"
               "collection that holds them: identifier, collection, flags, sender and subject."));
const CommandRegistration
    showCommand(QStringLiteral("show"), show, QStringLiteral("show ID"),
                I18NC_NOOP("@info:shell", "one item"),
                I18NC_NOOP("@info:shell", "Shows one message: its collection, type, flags, subject, "
                                          "sender, attributes\nand the virtual collections that link it."));
const CommandRegistration collectionsCommand(
    QStringLiteral("collections"), collections, QStringLiteral("collections"),
    I18NC_NOOP("@info:shell", "every collection"),
    I18NC_NOOP("@info:shell",
               "Lists every collection: identifier, parent, resource and name; a virtual one is "
               "marked\nas such."));
const CommandRegistration
    infoCommand(QStringLiteral("info"), info, QStringLiteral("info"),
                I18NC_NOOP("@info:shell", "the store's identity, which names its database"),
                I18NC_NOOP("@info:shell", "Prints the store's identity, a UUID made with its database."));
const CommandRegistration deleteCommand(QStringLiteral("delete"), deleteItem, QStringLiteral("delete ID"),
                                        I18NC_NOOP("@info:shell", "remove an item"),
                                        I18NC_NOOP("@info:shell", "Removes one message from the store."));
// The first string is the word typed by the user; the handler repeats it in its usage errors, so
// the two must change together.
const CommandRegistration moveCommand(
    QStringLiteral("move"), move, QStringLiteral("move ID COLLECTION"),
    I18NC_NOOP("@info:shell", "move an item"),
    I18NC_NOOP("@info:shell", "Moves one message into another collection (an identifier or a name)."));

} // namespace
