/*
 * Works on both ends of a Maildir resource: the store through dovractl, a modify job and the
 * resource's D-Bus status, and the disk through plain file helpers. add() returns the identifier
 * that status() and waitIdle() need to address the resource on the bus. letters() and setFlags()
 * hold the same flag table in opposite directions, so a change to one needs the other. No state is
 * kept between calls, and failures come back as empty results or false.
 */
#include "maildirtestutil.h"

#include "dovra/item.h"
#include "dovra/itemmodifyjob.h"
#include "dovra/messageflags.h"
#include "dovratestserver.h"
#include "jobrun.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace MaildirTestUtil {

QString add(const DovraTestServer &store, const QString &path, const QString &name, const QStringList &extra,
            QString *error)
{
    int code = -1;
    QByteArray err;
    const QByteArray out =
        store.dovractl(QStringList{QStringLiteral("resource"), QStringLiteral("add"),
                                   QStringLiteral("maildir"), path, QStringLiteral("--name"), name} +
                           extra,
                       &code, &err);
    if (code != 0) {
        if (error)
            *error = QString::fromUtf8(out + err);
        return QString();
    }
    // "added maildir_N (NAME): PATH"
    const QString line = QString::fromUtf8(out).trimmed();
    // The second word of the line: "added maildir_0 (Mail): /tmp/m" gives "maildir_0".
    return line.section(QLatin1Char(' '), 1, 1);
}

// An error reply, a timeout or text that is no JSON object all end as an empty object; waitIdle()
// finds no state in it and counts it as not idle.
QJsonObject status(const QString &id)
{
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Dovra.Agent.") + id, QStringLiteral("/MaildirResource"),
        QStringLiteral("org.freedesktop.Dovra.MaildirResource"), QStringLiteral("status"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).object();
}

bool waitIdle(const QString &id, int timeoutMs, QJsonObject *lastStatus)
{
    QJsonObject last;
    // Idle twice in a row, a little apart: a file event may still be on its way.
    int idle = 0;
    const bool ok = QTest::qWaitFor(
        [&] {
            last = status(id);
            // Any other state, or no answer, starts the count again: idle, idle, busy, idle, idle,
            // idle counts 1, 2, 0, 1, 2, 3 and succeeds at the last poll.
            idle = last.value(QStringLiteral("state")).toString() == QLatin1String("idle") ? idle + 1 : 0;
            return idle >= 3;
        },
        timeoutMs);
    if (lastStatus)
        *lastStatus = last;
    return ok;
}

QString letters(const QJsonArray &flags)
{
    QString out;
    // Table order is output order, so the letters come out in ASCII order, as Maildir wants them:
    // Seen and Flagged give "FS" whichever comes first in the array. Flags without a letter are
    // dropped.
    const QList<std::pair<const char *, char>> map = {{"\\DRAFT", 'D'},
                                                      {Dovra::MessageFlags::Flagged, 'F'},
                                                      {Dovra::MessageFlags::Answered, 'R'},
                                                      {Dovra::MessageFlags::Seen, 'S'},
                                                      {Dovra::MessageFlags::Deleted, 'T'}};
    for (const auto &[flag, letter] : map) {
        if (flags.contains(QJsonValue(QString::fromLatin1(flag))))
            out.append(QLatin1Char(letter));
    }
    return out;
}

QMap<QString, Message> messages(const DovraTestServer &store, const QString &path)
{
    QMap<QString, Message> out;
    int code = -1;
    const QByteArray json = store.dovractl({QStringLiteral("--json"), QStringLiteral("list"), path}, &code);
    // A failed listing therefore looks the same to the caller as an empty collection.
    if (code != 0)
        return out;
    const QJsonArray items = QJsonDocument::fromJson(json).array();
    for (const QJsonValue &v : items) {
        const QJsonObject o = v.toObject();
        Message m;
        m.id = o.value(QStringLiteral("id")).toInteger();
        m.collection = o.value(QStringLiteral("collection")).toInteger();
        m.subject = o.value(QStringLiteral("subject")).toString();
        m.flags = letters(o.value(QStringLiteral("flags")).toArray());
        // The subject is the key, so tests need distinct ones: if items 5 and 9 are both called
        // "Hello" and 9 is listed later, only 9 remains.
        out.insert(m.subject, m);
    }
    return out;
}

// The ids are passed without angle brackets, which are added here. The Date header is constant, so
// equal arguments give equal bytes.
QByteArray mail(const QString &subject, const QString &messageId, const QString &inReplyTo)
{
    QByteArray m = "From: Sender <sender@example.org>\r\nTo: me@example.org\r\nSubject: " + subject.toUtf8() +
                   "\r\nDate: Tue, 29 Dec 2026 10:00:00 +0000\r\n";
    if (!messageId.isEmpty())
        m += "Message-ID: <" + messageId.toUtf8() + ">\r\n";
    if (!inReplyTo.isEmpty())
        m += "In-Reply-To: <" + inReplyTo.toUtf8() + ">\r\nReferences: <" + inReplyTo.toUtf8() + ">\r\n";
    m += "\r\nThe body of " + subject.toUtf8() + ".\r\n";
    return m;
}

// Creates missing parent folders and truncates an existing file.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

bool makeFolder(const QString &dir)
{
    return QDir().mkpath(dir + QLatin1String("/cur")) && QDir().mkpath(dir + QLatin1String("/new")) &&
           QDir().mkpath(dir + QLatin1String("/tmp"));
}

QStringList files(const QString &dir)
{
    QStringList out;
    // tmp/ is left out, since messages there are not delivered yet.
    for (const char *sub : {"cur", "new"}) {
        const QStringList names =
            QDir(dir + QLatin1Char('/') + QLatin1String(sub)).entryList(QDir::Files, QDir::Name);
        for (const QString &n : names)
            out << QLatin1String(sub) + QLatin1Char('/') + n;
    }
    return out;
}

QString fileOf(const QString &dir, const QString &unique)
{
    for (const QString &f : files(dir)) {
        // Both "cur/" and "new/" are four characters long. The match needs the whole unique part:
        // "12.a" finds "cur/12.a:2,S" but not "cur/12.ab:2,S".
        const QString name = f.mid(4);
        if (name == unique || name.startsWith(unique + QLatin1String(":2,")))
            return f;
    }
    return QString();
}

QMap<QString, QByteArray> allFiles(const QString &root)
{
    QMap<QString, QByteArray> out;
    // Hidden is needed to enter folders whose names start with a dot, as in ".Work/cur/1.a:2,S".
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        const QString parent = QFileInfo(path).dir().dirName();
        // Skips tmp/ and whatever else a folder holds beside its messages.
        if (parent != QLatin1String("cur") && parent != QLatin1String("new"))
            continue;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out.insert(rel, f.readAll());
    }
    return out;
}

bool setFlags(qint64 id, const QString &letters)
{
    // The item carries just the id and no payload, hence setIgnorePayload() below. The flags start
    // empty, so "S" asks for Seen alone and an empty string for none; letters outside the table
    // are ignored.
    Dovra::Item item(id);
    Dovra::Item::Flags flags;
    const QList<std::pair<char, const char *>> map = {{'D', "\\DRAFT"},
                                                      {'F', Dovra::MessageFlags::Flagged},
                                                      {'R', Dovra::MessageFlags::Answered},
                                                      {'S', Dovra::MessageFlags::Seen},
                                                      {'T', Dovra::MessageFlags::Deleted}};
    for (const auto &[letter, flag] : map) {
        if (letters.contains(QLatin1Char(letter)))
            flags.insert(QByteArray(flag));
    }
    item.setFlags(flags);
    auto *job = new Dovra::ItemModifyJob(item);
    job->setIgnorePayload(true);
    return runJob(job, [](Dovra::ItemModifyJob *) {}).succeeded();
}

} // namespace MaildirTestUtil
