// The store commands of dovractl: add-mail, list, show, collections, delete, move, info.
#include "commandregistry.h"
#include "storeaccess.h"

#include "attribute.h"
#include "itemcreatejob.h"
#include "itemdeletejob.h"
#include "itemfetchjob.h"
#include "itemmovejob.h"
#include "mailheaders.h"
#include "messageflags.h"
#include "storeidentityjob.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>

#include <algorithm>
#include <cstdio>

using namespace Dovra;
using namespace StoreAccess;

namespace {

// Attribute values as text when they are readable text, else base64 with a prefix.
QString attributeText(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(data);
    bool printable = !decoder.hasError();
    for (QChar c : text) {
        if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t')) {
            printable = false;
            break;
        }
    }
    return printable ? text : QStringLiteral("base64:") + QString::fromLatin1(data.toBase64());
}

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

// One line per cell, whatever a header holds.
QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    return text;
}

// Items as a table under column headers; the last column, the subject, is not padded.
QString itemTable(const Item::List &items)
{
    QList<QStringList> rows{{QStringLiteral("ID"), QStringLiteral("COLLECTION"), QStringLiteral("FLAGS"),
                             QStringLiteral("FROM"), QStringLiteral("SUBJECT")}};
    for (const Item &item : items) {
        rows.append({QString::number(item.id()), QString::number(item.parentCollection().id()),
                     sortedFlags(item).join(QLatin1Char(' ')), oneLine(item.from()),
                     oneLine(item.subject())});
    }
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
            line += row.at(i).leftJustified(widths.at(i) + 2);
        }
        line += row.last();
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text;
}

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

bool fetchItem(qint64 id, Item *out, QString *error)
{
    auto *job = new ItemFetchJob(Item(id));
    job->fetchScope().fetchAllAttributes(true);
    job->fetchScope().fetchFullPayload(true);
    const bool ok = run(job, error);
    if (ok) {
        if (job->items().isEmpty()) {
            *error = QStringLiteral("No such item %1").arg(id);
        } else {
            *out = job->items().first();
        }
    }
    delete job;
    return ok && out->isValid();
}

int addMail(const QStringList &args, bool)
{
    QCommandLineParser parser;
    const QCommandLineOption collection(QStringLiteral("collection"), QString(), QStringLiteral("name|id"));
    const QCommandLineOption subject(QStringLiteral("subject"), QString(), QStringLiteral("text"));
    const QCommandLineOption from(QStringLiteral("from"), QString(), QStringLiteral("address"));
    const QCommandLineOption body(QStringLiteral("body"), QString(), QStringLiteral("text"));
    const QCommandLineOption seen(QStringLiteral("seen"));
    parser.addOptions({collection, subject, from, body, seen});
    if (!parser.parse(QStringList{QStringLiteral("add-mail")} + args)) {
        return usageError(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError(
            QStringLiteral("add-mail: unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    }
    if (!parser.isSet(collection)) {
        return usageError(QStringLiteral("add-mail: --collection is required"));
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
    if (parser.isSet(seen)) {
        item.setFlag(MessageFlags::Seen);
    }
    auto *job = new ItemCreateJob(item, target);
    if (!run(job, &error)) {
        delete job;
        return failWith(error);
    }
    print(QString::number(job->item().id()) + QLatin1Char('\n'));
    delete job;
    return 0;
}

int list(const QStringList &args, bool json)
{
    if (args.size() > 1) {
        return usageError(QStringLiteral("list: at most one collection"));
    }
    QString error;
    Collection::List collections;
    if (args.size() == 1) {
        Collection c;
        if (!resolveCollection(args.first(), &c, &error)) {
            return failWith(error);
        }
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

int show(const QStringList &args, bool json)
{
    qint64 id = -1;
    if (args.size() != 1 || !parseId(args.first(), &id)) {
        return usageError(QStringLiteral("show: expected one item identifier"));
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
    QString text;
    text += QStringLiteral("id: %1\ncollection: %2\nmimeType: %3\nflags: %4\n")
                .arg(item.id())
                .arg(item.parentCollection().id())
                .arg(item.mimeType(), sortedFlags(item).join(QLatin1Char(' ')));
    text += QStringLiteral("subject: %1\nfrom: %2\n").arg(item.subject(), item.from());
    const QList<Attribute *> list = item.attributes();
    for (const Attribute *a : list) {
        text += QStringLiteral("attribute %1: %2\n")
                    .arg(QString::fromLatin1(a->type()), attributeText(a->serialized()));
    }
    QStringList links;
    const Collection::List refs = item.virtualReferences();
    for (const Collection &c : refs) {
        links.append(QString::number(c.id()));
    }
    text += QStringLiteral("links: %1\n").arg(links.join(QLatin1Char(' ')));
    print(text);
    return 0;
}

int collections(const QStringList &args, bool json)
{
    if (!args.isEmpty()) {
        return usageError(QStringLiteral("collections: no arguments expected"));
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
    for (const Collection &c : all) {
        print(
            QStringLiteral("%1\t%2\t%3\t%4%5\n")
                .arg(c.id())
                .arg(c.parentCollection().id())
                .arg(c.resource(), collectionPath(c, all), c.isVirtual() ? QStringLiteral(" (virtual)") : QString()));
    }
    return 0;
}

int info(const QStringList &args, bool json)
{
    if (!args.isEmpty()) {
        return usageError(QStringLiteral("info: no arguments expected"));
    }
    QString error;
    auto *job = new StoreIdentityJob;
    const bool ok = run(job, &error);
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

int deleteItem(const QStringList &args, bool)
{
    qint64 id = -1;
    if (args.size() != 1 || !parseId(args.first(), &id)) {
        return usageError(QStringLiteral("delete: expected one item identifier"));
    }
    QString error;
    auto *job = new ItemDeleteJob(Item(id));
    const bool ok = run(job, &error);
    delete job;
    return ok ? 0 : failWith(error);
}

int move(const QStringList &args, bool)
{
    qint64 id = -1;
    if (args.size() != 2 || !parseId(args.first(), &id)) {
        return usageError(QStringLiteral("move: expected an item identifier and a collection"));
    }
    QString error;
    Collection destination;
    if (!resolveCollection(args.at(1), &destination, &error)) {
        return failWith(error);
    }
    auto *job = new ItemMoveJob(Item(id), destination);
    const bool ok = run(job, &error);
    delete job;
    return ok ? 0 : failWith(error);
}

const CommandRegistration addMailCommand(QStringLiteral("add-mail"), addMail,
                                         QStringLiteral("add-mail --collection NAME|ID --subject S --from F "
                                                        "[--body B] [--seen]   store a mail, print its id"));
const CommandRegistration
    listCommand(QStringLiteral("list"), list,
                QStringLiteral("list [COLLECTION]                  the items, of one collection or all"));
const CommandRegistration showCommand(QStringLiteral("show"), show,
                                      QStringLiteral("show ID                            one item"));
const CommandRegistration
    collectionsCommand(QStringLiteral("collections"), collections,
                       QStringLiteral("collections                        every collection"));
const CommandRegistration infoCommand(
    QStringLiteral("info"), info,
    QStringLiteral("info                               the store's identity, which names its database"));
const CommandRegistration deleteCommand(QStringLiteral("delete"), deleteItem,
                                        QStringLiteral("delete ID                          remove an item"));
const CommandRegistration moveCommand(QStringLiteral("move"), move,
                                      QStringLiteral("move ID COLLECTION                 move an item"));

} // namespace
