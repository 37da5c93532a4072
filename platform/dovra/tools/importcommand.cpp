// dovractl import: real mail (.eml files, mbox files, Maildir folders) into a collection of the
// store, each message's bytes kept as its payload.
#include "commandregistry.h"
#include "dovractli18n.h"
#include "storeaccess.h"

#include "collectioncreatejob.h"
#include "dovraprotocol.h"
#include "itemcreatejob.h"
#include "messageflags.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

using namespace Dovra;
using namespace StoreAccess;
using DovractlI18n::i18nc;

namespace {

// Larger messages are refused: with the list encoding around it, one message must still fit
// in a D-Bus message (128 MiB on a session bus).
constexpr qsizetype MaxMessageSize = 64 * 1024 * 1024;
// A batch is one request and one transaction of the store; these keep each request well below
// the bus's limits and the client's memory small, whatever the input.
constexpr int BatchCount = 500;
constexpr qsizetype BatchBytes = 16 * 1024 * 1024;
// The most of an mbox file read at once.
constexpr qint64 ReadPiece = 1024 * 1024;

void printLine(const QString &where, const QString &text)
{
    fprintf(stderr, "dovractl: %s: %s\n", qPrintable(where), qPrintable(text));
}

// Whether the message opens with a header field, "Name: value" (white space before the colon
// as old mail has it).
bool startsWithField(const QByteArray &message)
{
    qsizetype i = 0;
    while (i < message.size() && message.at(i) > ' ' && message.at(i) < 0x7f && message.at(i) != ':') {
        ++i;
    }
    if (i == 0) {
        return false;
    }
    while (i < message.size() && (message.at(i) == ' ' || message.at(i) == '\t')) {
        ++i;
    }
    return i < message.size() && message.at(i) == ':';
}

QString tooLarge()
{
    return i18nc("@info:shell", "larger than %1 MiB, not imported").arg(MaxMessageSize / (1024 * 1024));
}

// Why a message cannot be imported; empty when it can.
QString problem(const QByteArray &message)
{
    if (message.trimmed().isEmpty()) {
        return i18nc("@info:shell", "empty message, not imported");
    }
    if (message.size() > MaxMessageSize) {
        return tooLarge();
    }
    if (!startsWithField(message)) {
        return i18nc("@info:shell", "no header fields, not imported");
    }
    return QString();
}

// The Maildir flags of a file name ("...:2,FRS"): seen, flagged, replied, trashed.
Item::Flags maildirFlags(const QString &fileName)
{
    Item::Flags flags;
    qsizetype info = fileName.lastIndexOf(QLatin1String(":2,"));
    if (info < 0) {
        info = fileName.lastIndexOf(QLatin1String("!2,")); // where ":" cannot be in a file name
    }
    if (info < 0) {
        return flags;
    }
    for (const QChar c : QStringView(fileName).mid(info + 3)) {
        switch (c.unicode()) {
        case 'S':
            flags.insert(MessageFlags::Seen);
            break;
        case 'F':
            flags.insert(MessageFlags::Flagged);
            break;
        case 'R':
            flags.insert(MessageFlags::Answered);
            break;
        case 'T':
            flags.insert(MessageFlags::Deleted);
            break;
        default:
            break;
        }
    }
    return flags;
}

bool isBlank(const QByteArray &line)
{
    return line == "\n" || line == "\r\n";
}

// Gathers the messages into batches and stores them, counting what was imported and refused.
class Importer
{
public:
    // A target without an identifier is made with the first message that is stored into it, so
    // that an import that stores nothing leaves no empty collection behind.
    explicit Importer(const Collection &target)
        : m_target(target)
    {}

    Collection target() const { return m_target; }

    void add(const QString &where, const QByteArray &message, const Item::Flags &flags = {})
    {
        const QString why = problem(message);
        if (!why.isEmpty()) {
            refuse(where, why);
            return;
        }
        if (!m_items.isEmpty() && (m_items.size() >= BatchCount || m_bytes + message.size() > BatchBytes)) {
            flush();
        }
        Item item;
        item.setMimeType(QLatin1String(MailMimeType));
        item.setPayloadData(message);
        item.setFlags(flags);
        m_items.append(item);
        m_where.append(where);
        m_bytes += message.size();
    }

    void refuse(const QString &where, const QString &why)
    {
        printLine(where, why);
        ++m_refused;
    }

    void flush()
    {
        if (m_items.isEmpty()) {
            return;
        }
        QString error;
        if (store(m_items, &error)) {
            m_imported += int(m_items.size());
        } else if (m_items.size() == 1) {
            refuse(m_where.first(), i18nc("@info:shell", "not stored: %1").arg(error));
        } else {
            // The batch was one transaction and nothing of it is stored; one by one, only the
            // messages the store refuses are lost.
            for (qsizetype i = 0; i < m_items.size(); ++i) {
                if (store({m_items.at(i)}, &error)) {
                    ++m_imported;
                } else {
                    refuse(m_where.at(i), i18nc("@info:shell", "not stored: %1").arg(error));
                }
            }
        }
        m_items.clear();
        m_where.clear();
        m_bytes = 0;
    }

    int imported() const { return m_imported; }
    int refused() const { return m_refused; }

private:
    bool store(const Item::List &items, QString *error)
    {
        if (m_target.id() < 0 && !create(error)) {
            return false;
        }
        auto *job = new ItemCreateJob(items, m_target);
        const bool ok = run(job, error);
        delete job;
        return ok;
    }

    bool create(QString *error)
    {
        auto *job = new CollectionCreateJob(m_target);
        const bool ok = run(job, error);
        if (ok) {
            m_target = job->collection();
        } else {
            *error =
                i18nc("@info:shell", "cannot create the collection \"%1\": %2").arg(m_target.name(), *error);
        }
        delete job;
        return ok;
    }

    Collection m_target;
    Item::List m_items;
    QStringList m_where;
    qsizetype m_bytes = 0;
    int m_imported = 0;
    int m_refused = 0;
};

void importFile(Importer &importer, const QString &path, const Item::Flags &flags = {})
{
    QFile file(path);
    if (file.size() > MaxMessageSize) {
        importer.refuse(path, tooLarge());
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        importer.refuse(path, i18nc("@info:shell", "cannot read: %1").arg(file.errorString()));
        return;
    }
    const QByteArray message = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        importer.refuse(path, i18nc("@info:shell", "cannot read: %1").arg(file.errorString()));
        return;
    }
    importer.add(path, message, flags);
}

// An mbox file: messages after "From " lines, with the ">From " quoting of their lines undone.
// A "From " line counts as a separator only at the start or after an empty line, so that an
// unquoted one inside a body does not cut the message.
void importMbox(Importer &importer, QFile &file)
{
    const QString path = file.fileName();
    int index = 0;
    qint64 lineNumber = 0;
    qint64 startLine = 0;
    QByteArray current;
    bool inMessage = false;
    bool oversized = false;
    bool afterBlank = true;
    auto where = [&] {
        return i18nc("@info:shell %1 a file", "%1: message %2 (line %3)")
            .arg(path, QString::number(index), QString::number(startLine));
    };
    auto finish = [&] {
        if (!inMessage) {
            return;
        }
        // The empty line before the next "From " belongs to the mbox, not to the message.
        if (current.endsWith("\r\n\r\n")) {
            current.chop(2);
        } else if (current.endsWith("\n\n")) {
            current.chop(1);
        }
        if (oversized) {
            importer.refuse(where(), tooLarge());
        } else {
            importer.add(where(), current);
        }
        current.clear();
        oversized = false;
    };
    // Read in bounded pieces: a hostile line of many megabytes costs no more memory than the
    // message it is in may take.
    bool atLineStart = true;
    // One buffer for every read: QIODevice::readLine(maxSize) would allocate maxSize per line.
    QByteArray buffer(ReadPiece + 1, Qt::Uninitialized);
    auto readPiece = [&file, &buffer] {
        const qint64 n = file.readLine(buffer.data(), buffer.size());
        return n > 0 ? QByteArray(buffer.constData(), n) : QByteArray();
    };
    while (!file.atEnd()) {
        QByteArray line = readPiece();
        if (line.isEmpty()) {
            break; // a read error, told below
        }
        const bool wholeLineStart = atLineStart;
        atLineStart = line.endsWith('\n');
        if (wholeLineStart) {
            ++lineNumber;
            if (afterBlank && line.startsWith("From ")) {
                finish();
                inMessage = true;
                ++index;
                startLine = lineNumber;
                afterBlank = false;
                // The rest of a long "From " line is not message text.
                while (!atLineStart && !file.atEnd()) {
                    const QByteArray rest = readPiece();
                    if (rest.isEmpty()) {
                        break;
                    }
                    atLineStart = rest.endsWith('\n');
                }
                continue;
            }
            afterBlank = isBlank(line);
            qsizetype quotes = 0;
            while (quotes < line.size() && line.at(quotes) == '>') {
                ++quotes;
            }
            if (quotes > 0 && QByteArrayView(line).sliced(quotes).startsWith("From ")) {
                line.remove(0, 1);
            }
        } else {
            afterBlank = false;
        }
        if (!inMessage || oversized) {
            continue; // empty lines before the first message, or the rest of a refused one
        }
        if (current.size() + line.size() > MaxMessageSize) {
            oversized = true;
            current = QByteArray();
        } else {
            current += line;
        }
    }
    if (file.error() != QFileDevice::NoError) {
        importer.refuse(inMessage ? where() : path,
                        i18nc("@info:shell", "cannot read past line %1: %2")
                            .arg(QString::number(lineNumber), file.errorString()));
        return;
    }
    if (inMessage && !atLineStart) {
        printLine(where(), i18nc("@info:shell",
                                 "the file ends inside this message; imported as far as it is readable"));
    }
    finish();
}

// A file: an mbox when its first line that is not empty is a "From " line, one message otherwise.
void importPathFile(Importer &importer, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        importer.refuse(path, i18nc("@info:shell", "cannot read: %1").arg(file.errorString()));
        return;
    }
    QByteArray start = file.peek(4096);
    qsizetype i = 0;
    while (i < start.size() && (start.at(i) == '\n' || start.at(i) == '\r')) {
        ++i;
    }
    if (QByteArrayView(start).sliced(i).startsWith("From ")) {
        importMbox(importer, file);
    } else {
        file.close();
        importFile(importer, path);
    }
}

// A Maildir folder: the messages of cur/ (with the flags in their names) and of new/ (unseen).
void importMaildir(Importer &importer, const QString &path)
{
    const QDir folder(path);
    const bool hasCur = QFileInfo(folder.filePath(QStringLiteral("cur"))).isDir();
    const bool hasNew = QFileInfo(folder.filePath(QStringLiteral("new"))).isDir();
    if (!hasCur && !hasNew) {
        importer.refuse(path,
                        i18nc("@info:shell", "a folder without cur/ or new/ is not a Maildir, not imported"));
        return;
    }
    for (const QString &sub : {QStringLiteral("cur"), QStringLiteral("new")}) {
        QDir dir(folder.filePath(sub));
        if (!dir.exists()) {
            continue;
        }
        if (!dir.isReadable()) {
            importer.refuse(dir.path(), i18nc("@info:shell", "cannot read the folder, not imported"));
            continue;
        }
        // Files only: a FIFO or device there would block or never end. Maildir names start with
        // the delivery time, so name order is close to arrival order.
        const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : names) {
            importFile(importer, dir.filePath(name),
                       sub == QLatin1String("cur") ? maildirFlags(name) : Item::Flags());
        }
    }
}

void importPath(Importer &importer, const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        importer.refuse(path, i18nc("@info:shell", "no such file or folder"));
    } else if (info.isDir()) {
        importMaildir(importer, path);
    } else if (info.isFile()) {
        importPathFile(importer, path);
    } else {
        importer.refuse(path, i18nc("@info:shell", "not a regular file, not imported"));
    }
}

// The collection of that name or identifier; for a name that no collection has, a new mail folder
// at the top, held by the store's own resource as the Inbox is, which the importer makes once it
// has something to store.
bool targetCollection(const QString &text, Collection *out, QString *error)
{
    Collection::List all;
    if (!allCollections(&all, error)) {
        return false;
    }
    qint64 id = -1;
    const bool named =
        !parseId(text, &id) && std::none_of(all.cbegin(), all.cend(), [&text](const Collection &c) {
            return c.name() == text || displayName(c) == text;
        });
    if (!named) {
        if (!resolveCollection(text, out, error)) {
            return false;
        }
        if (out->isVirtual()) {
            *error =
                i18nc("@info:shell", "The collection \"%1\" is virtual: mail can only be linked into it.")
                    .arg(text);
            return false;
        }
        if (!out->contentMimeTypes().contains(QLatin1String(MailMimeType))) {
            *error = i18nc("@info:shell", "The collection \"%1\" does not hold mail.").arg(text);
            return false;
        }
        return true;
    }
    Collection folder;
    folder.setName(text);
    folder.setParentCollection(Collection::root());
    folder.setResource(QLatin1String(Protocol::LocalResource));
    folder.setContentMimeTypes({QLatin1String(MailMimeType), QLatin1String(CollectionMimeType)});
    folder.setRights(Collection::AllRights);
    *out = folder;
    return true;
}

int importMail(const QStringList &args, bool json)
{
    QCommandLineParser parser;
    const QCommandLineOption collection(QStringLiteral("collection"), QString(), QStringLiteral("name|id"));
    parser.addOption(collection);
    if (!parser.parse(QStringList{QStringLiteral("import")} + args)) {
        return usageError(QStringLiteral("import"), parser.errorText());
    }
    if (!parser.isSet(collection) || parser.value(collection).isEmpty()) {
        return usageError(QStringLiteral("import"), i18nc("@info:shell", "import needs --collection"));
    }
    const QStringList paths = parser.positionalArguments();
    if (paths.isEmpty()) {
        return usageError(QStringLiteral("import"),
                          i18nc("@info:shell", "import needs at least one file or folder"));
    }
    QString error;
    Collection target;
    if (!targetCollection(parser.value(collection), &target, &error)) {
        return failWith(error);
    }
    Importer importer(target);
    for (const QString &path : paths) {
        importPath(importer, path);
    }
    importer.flush();
    if (json) {
        QJsonObject o;
        o.insert(QStringLiteral("collection"), importer.target().id());
        o.insert(QStringLiteral("imported"), importer.imported());
        o.insert(QStringLiteral("refused"), importer.refused());
        printJson(o);
    } else {
        print(
            i18nc("@info:shell", "imported %1, refused %2").arg(importer.imported()).arg(importer.refused()) +
            QLatin1Char('\n'));
    }
    return importer.refused() > 0 ? 1 : 0;
}

const CommandRegistration importCommand(
    QStringLiteral("import"), importMail, QStringLiteral("import --collection NAME|ID PATH..."),
    I18NC_NOOP("@info:shell", "store .eml, mbox and Maildir mail (a new NAME is made)"),
    I18NC_NOOP(
        "@info:shell",
        "Stores real mail as it is into the collection NAME (or an identifier), which is made when\n"
        "no collection has that name and a message is there to store. A folder is read as a\n"
        "Maildir (cur/ and new/), a file whose first line starts with \"From \" as an mbox, any other\n"
        "file as one message. A message that cannot be taken is named on standard error; the\n"
        "command ends with \"imported N, refused M\" and status 1 when anything was refused."));

} // namespace
