// dovractl import: real mail (.eml files, mbox files, Maildir folders) into a collection of the
// store, each message's bytes kept as its payload.
#include "commandregistry.h"
#include "dovractli18n.h"
#include "storeaccess.h"

#include "dovra/collectioncreatejob.h"
#include "dovra/dovraprotocol.h"
#include "dovra/itemcreatejob.h"
#include "dovra/itemfetchjob.h"
#include "dovra/maildir/maildirfiles.h"
#include "dovra/mailheaders.h"
#include "dovra/messageflags.h"
#include "framework/vcommandline.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Dovra;
using namespace StoreAccess;
using DovractlI18n::i18nc;

namespace {

// Larger messages are refused: with the list encoding around it, one message must still fit
// in a D-Bus message (128 MiB on a session bus). It is also the most that is ever read of one
// file, so that a file that never ends (or grows while it is read) costs no more.
constexpr qsizetype MaxMessageSize = 64 * 1024 * 1024;
// The items of a collection that already holds mail are read back this many at a time to learn
// what it holds, so that no one reply of the store has to carry a large folder.
constexpr int KnownBatchCount = 100;
// A batch is one request and one transaction of the store; these keep each request well below
// the bus's limits and the client's memory small, whatever the input.
constexpr int BatchCount = 500;
constexpr qsizetype BatchBytes = 16 * 1024 * 1024;
// The most of an mbox file read at once.
constexpr qint64 ReadPiece = 1024 * 1024;

void printLine(const QString &where, const QString &text)
{
    // A file name is whatever bytes its maker chose; none of them drives the terminal.
    fprintf(stderr, "dovractl: %s: %s\n", qPrintable(VCommandLine::oneLine(where)), qPrintable(text));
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

QString notRegular()
{
    return i18nc("@info:shell", "not a regular file, not imported");
}

// Opens the path only when it is a regular file (a symbolic link to one will do). A FIFO would
// block the read and a device such as /dev/zero never ends, so their type is looked at before
// they are opened; the opening itself never blocks, and what was opened is looked at again, in
// case the entry was replaced in between.
bool openRegular(QFile &file, const QString &path, QString *why)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::stat(name.constData(), &info) != 0) {
        *why = i18nc("@info:shell", "cannot read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = notRegular();
        return false;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = i18nc("@info:shell", "cannot read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *why = notRegular();
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = i18nc("@info:shell", "cannot read: %1").arg(file.errorString());
        return false;
    }
    return true;
}

// What makes a message the same one again: its Message-ID and its very bytes.
QByteArray messageKey(const QByteArray &message)
{
    const QByteArray id = MailHeaders::messageIds(MailHeaders::rawHeader(message, "Message-ID")).value(0);
    return id + '\0' + QCryptographicHash::hash(message, QCryptographicHash::Sha256);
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

// Gathers the messages into batches and stores them, counting what was imported, refused and
// found already stored. The messages go into the target or, for the folders of a Maildir tree,
// into its subcollections, which are found by name or made.
class Importer
{
public:
    // A collection without an identifier is made with the first message that is stored into it,
    // so that an import that stores nothing leaves no empty collection behind.
    Importer(const Collection &target, const Collection::List &all, bool allowDuplicates)
        : m_all(all)
        , m_allowDuplicates(allowDuplicates)
    {
        m_folders.insert(QString(), Folder{target, QString(), {}, false});
    }

    Collection target() const { return m_folders.value(QString()).collection; }

    // The messages that follow go into the subcollection at this path below the target
    // ("Archive/2026"), or into the target itself for an empty path.
    void setFolder(const QString &path)
    {
        if (path == m_current) {
            return;
        }
        flush();
        QString parent;
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            const QString here = parent.isEmpty() ? part : parent + QLatin1Char('/') + part;
            if (!m_folders.contains(here)) {
                const Collection &above = m_folders[parent].collection;
                Collection child;
                // Imported once before, it is there already.
                for (const Collection &c : std::as_const(m_all)) {
                    if (above.id() >= 0 && c.parentCollection().id() == above.id() && c.name() == part) {
                        child = c;
                        break;
                    }
                }
                if (child.id() < 0) {
                    child.setName(part);
                    child.setResource(QLatin1String(Protocol::LocalResource));
                    child.setContentMimeTypes(
                        {QLatin1String(MailMimeType), QLatin1String(CollectionMimeType)});
                    child.setRights(Collection::AllRights);
                }
                m_folders.insert(here, Folder{child, parent, {}, false});
            }
            parent = here;
        }
        m_current = path;
    }

    void add(const QString &where, const QByteArray &message, const Item::Flags &flags = {})
    {
        const QString why = problem(message);
        if (!why.isEmpty()) {
            refuse(where, why);
            return;
        }
        QByteArray key;
        if (!m_allowDuplicates) {
            Folder &folder = m_folders[m_current];
            learn(folder);
            key = messageKey(message);
            if (folder.known.contains(key)) {
                ++m_duplicates;
                return;
            }
            folder.known.insert(key);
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
        m_keys.append(key);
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
            notStored(0, error);
        } else {
            // The batch was one transaction and nothing of it is stored; one by one, only the
            // messages the store refuses are lost.
            for (qsizetype i = 0; i < m_items.size(); ++i) {
                if (store({m_items.at(i)}, &error)) {
                    ++m_imported;
                } else {
                    notStored(i, error);
                }
            }
        }
        m_items.clear();
        m_where.clear();
        m_keys.clear();
        m_bytes = 0;
    }

    int imported() const { return m_imported; }
    int refused() const { return m_refused; }
    int duplicates() const { return m_duplicates; }

private:
    struct Folder
    {
        Collection collection;
        QString parent;
        QSet<QByteArray> known;
        bool learnt;
    };

    // What a collection that exists already holds, read once, before its first message.
    void learn(Folder &folder)
    {
        if (folder.learnt) {
            return;
        }
        folder.learnt = true;
        if (folder.collection.id() < 0) {
            return;
        }
        QString error;
        auto *list = new ItemFetchJob(folder.collection);
        Item::List items;
        if (run(list, &error)) {
            items = list->items();
        }
        delete list;
        for (qsizetype i = 0; i < items.size() && error.isEmpty(); i += KnownBatchCount) {
            auto *job = new ItemFetchJob(items.mid(i, KnownBatchCount));
            job->fetchScope().fetchFullPayload(true);
            if (run(job, &error)) {
                const Item::List fetched = job->items();
                for (const Item &item : fetched) {
                    folder.known.insert(messageKey(item.payloadData()));
                }
            }
            delete job;
        }
        if (!error.isEmpty()) {
            // Then a message may be stored twice, but none is lost.
            printLine(folder.collection.name(),
                      i18nc("@info:shell", "cannot read what the collection holds, so mail already in it may "
                                           "be imported again: %1")
                          .arg(error));
        }
    }

    void notStored(qsizetype index, const QString &error)
    {
        refuse(m_where.at(index), i18nc("@info:shell", "not stored: %1").arg(error));
        if (!m_keys.at(index).isEmpty()) {
            m_folders[m_current].known.remove(m_keys.at(index));
        }
    }

    bool store(const Item::List &items, QString *error)
    {
        if (!ensure(m_current, error)) {
            return false;
        }
        auto *job = new ItemCreateJob(items, m_folders.value(m_current).collection);
        const bool ok = run(job, error);
        delete job;
        return ok;
    }

    // The collection at the path, and those above it, made where they are not there yet.
    bool ensure(const QString &path, QString *error)
    {
        Folder &folder = m_folders[path];
        if (folder.collection.id() >= 0) {
            return true;
        }
        if (!path.isEmpty()) {
            if (!ensure(folder.parent, error)) {
                return false;
            }
            folder.collection.setParentCollection(m_folders.value(folder.parent).collection);
        }
        auto *job = new CollectionCreateJob(folder.collection);
        const bool ok = run(job, error);
        if (ok) {
            m_folders[path].collection = job->collection();
        } else {
            *error = i18nc("@info:shell", "cannot create the collection \"%1\": %2")
                         .arg(folder.collection.name(), *error);
        }
        delete job;
        return ok;
    }

    Collection::List m_all;
    bool m_allowDuplicates;
    QHash<QString, Folder> m_folders;
    QString m_current;
    Item::List m_items;
    QStringList m_where;
    QByteArrayList m_keys;
    qsizetype m_bytes = 0;
    int m_imported = 0;
    int m_refused = 0;
    int m_duplicates = 0;
};

void importFile(Importer &importer, const QString &path, const Item::Flags &flags = {})
{
    QFile file;
    QString why;
    if (!openRegular(file, path, &why)) {
        importer.refuse(path, why);
        return;
    }
    if (file.size() > MaxMessageSize) {
        importer.refuse(path, tooLarge());
        return;
    }
    // One byte more than may be taken tells a file that grew past the limit while it was read.
    const QByteArray message = file.read(MaxMessageSize + 1);
    if (file.error() != QFileDevice::NoError) {
        importer.refuse(path, i18nc("@info:shell", "cannot read: %1").arg(file.errorString()));
        return;
    }
    if (message.size() > MaxMessageSize) {
        importer.refuse(path, tooLarge());
        return;
    }
    importer.add(path, message, flags);
}

// Whether what follows a complete "From " line makes it a separator: a header field, or the end
// of the file. A line too long to be read in one piece is body text.
bool separatorFollows(QFile &file, bool lineComplete)
{
    if (file.atEnd()) {
        return true;
    }
    if (!lineComplete) {
        return false;
    }
    // A field name is short; this is more than any name a mail tool writes.
    return startsWithField(file.peek(1024));
}

// An mbox file: messages after "From " lines, with the ">From " quoting of their lines undone.
// A "From " line counts as a separator only at the start, or after an empty line when a header
// field follows it (or nothing at all: a file cut inside the separator), as mail tools read
// mbox: an unquoted "From " that starts a paragraph of a body does not cut the message.
void importMbox(Importer &importer, QFile &file, const QString &path)
{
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
            if (afterBlank && line.startsWith("From ") &&
                (index == 0 || separatorFollows(file, atLineStart))) {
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
    QFile file;
    QString why;
    if (!openRegular(file, path, &why)) {
        importer.refuse(path, why);
        return;
    }
    QByteArray start = file.peek(4096);
    qsizetype i = 0;
    while (i < start.size() && (start.at(i) == '\n' || start.at(i) == '\r')) {
        ++i;
    }
    if (QByteArrayView(start).sliced(i).startsWith("From ")) {
        importMbox(importer, file, path);
    } else {
        file.close();
        importFile(importer, path);
    }
}

// One folder of a Maildir: the messages of cur/ (with the flags in their names) and of new/
// (unseen).
void importMaildirFolder(Importer &importer, const QString &path)
{
    const QDir folder(path);
    for (const QString &sub : {QStringLiteral("cur"), QStringLiteral("new")}) {
        QDir dir(folder.filePath(sub));
        if (!dir.exists()) {
            continue;
        }
        if (!dir.isReadable()) {
            importer.refuse(dir.path(), i18nc("@info:shell", "cannot read the folder, not imported"));
            continue;
        }
        // Every entry but the hidden ones, so that one that is not a file is named as refused;
        // importFile opens only regular files. Maildir names start with the delivery time, so
        // name order is close to arrival order.
        const QStringList names =
            dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : names) {
            importFile(importer, dir.filePath(name),
                       sub == QLatin1String("cur") ? maildirFlags(name) : Item::Flags());
        }
    }
}

// A Maildir tree: its own cur/ and new/ into the target, its folders (Maildir++ ".Sent",
// ".Archive.2026", or nested "Sent/cur") into subcollections of the same names.
void importMaildir(Importer &importer, const QString &path)
{
    MaildirFiles::Layout layout = MaildirFiles::Layout::Nested;
    QList<MaildirFiles::Folder> folders = MaildirFiles::discover(path, &layout);
    // A Maildir that has only one of cur/ and new/ is still read, as it always was.
    const QDir root(path);
    const bool ownMail = QFileInfo(root.filePath(QStringLiteral("cur"))).isDir() ||
                         QFileInfo(root.filePath(QStringLiteral("new"))).isDir();
    if (ownMail && std::none_of(folders.cbegin(), folders.cend(),
                                [&path](const MaildirFiles::Folder &f) { return f.dir == path; })) {
        folders.prepend(MaildirFiles::Folder{QStringLiteral("INBOX"), path});
    }
    if (std::none_of(folders.cbegin(), folders.cend(),
                     [](const MaildirFiles::Folder &f) { return !f.dir.isEmpty(); })) {
        importer.refuse(path,
                        i18nc("@info:shell", "a folder without cur/ or new/ is not a Maildir, not imported"));
        return;
    }
    for (const MaildirFiles::Folder &f : folders) {
        if (f.dir.isEmpty()) {
            continue; // a parent only; made with its first child's message
        }
        importer.setFolder(f.path == QLatin1String("INBOX") ? QString() : f.path);
        importMaildirFolder(importer, f.dir);
    }
    importer.setFolder(QString());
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
    const QCommandLineOption allowDuplicates(QStringLiteral("allow-duplicates"));
    parser.addOptions({collection, allowDuplicates});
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
    Collection::List all;
    if (!targetCollection(parser.value(collection), &target, &error) || !allCollections(&all, &error)) {
        return failWith(error);
    }
    Importer importer(target, all, parser.isSet(allowDuplicates));
    for (const QString &path : paths) {
        importPath(importer, path);
    }
    importer.flush();
    if (json) {
        QJsonObject o;
        o.insert(QStringLiteral("collection"), importer.target().id());
        o.insert(QStringLiteral("imported"), importer.imported());
        o.insert(QStringLiteral("refused"), importer.refused());
        o.insert(QStringLiteral("duplicates"), importer.duplicates());
        printJson(o);
    } else if (importer.duplicates() > 0) {
        print(i18nc("@info:shell", "imported %1, refused %2, already stored %3 (not imported again)")
                  .arg(importer.imported())
                  .arg(importer.refused())
                  .arg(importer.duplicates()) +
              QLatin1Char('\n'));
    } else {
        print(
            i18nc("@info:shell", "imported %1, refused %2").arg(importer.imported()).arg(importer.refused()) +
            QLatin1Char('\n'));
    }
    return importer.refused() > 0 ? 1 : 0;
}

const CommandRegistration importCommand(
    QStringLiteral("import"), importMail,
    QStringLiteral("import --collection NAME|ID [--allow-duplicates] PATH..."),
    I18NC_NOOP("@info:shell", "store .eml, mbox and Maildir mail (a new NAME is made)"),
    I18NC_NOOP("@info:shell",
               "Stores real mail as it is into the collection NAME (or an identifier), which is made when\n"
               "no collection has that name and a message is there to store. A folder is read as a\n"
               "Maildir (cur/ and new/), its folders (Maildir++ .Sent, .Archive.2026, or nested ones)\n"
               "into subcollections of the same names; a file whose first line starts with \"From \" as an\n"
               "mbox, any other file as one message. Only regular files are read, each up to 64 MiB.\n"
               "A message that is there already (the same Message-ID and the same bytes) is not stored\n"
               "again, unless --allow-duplicates is given. A message that cannot be taken is named on\n"
               "standard error; the command ends with \"imported N, refused M\" (and how many were there\n"
               "already) and status 1 when anything was refused."));

} // namespace
