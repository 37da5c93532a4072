#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class DovraTestServer;

// Driving a Maildir resource in a test: connecting a tree, waiting for it, and looking at both
// sides. The store is asked through dovractl, as a user would.
namespace MaildirTestUtil {

struct Message
{
    qint64 id = -1;
    qint64 collection = -1;
    QString subject;
    QString flags; // as Maildir letters, "FS"
};

// "dovractl resource add maildir PATH --name NAME extra..."; the new identifier, empty on failure
// (with the output in error).
QString add(const DovraTestServer &store, const QString &path, const QString &name,
            const QStringList &extra = {}, QString *error = nullptr);
// What the running resource says of itself; empty when it does not answer.
QJsonObject status(const QString &id);
// Waits until the resource is idle (bounded); false with the last status in lastStatus.
bool waitIdle(const QString &id, int timeoutMs = 30000, QJsonObject *lastStatus = nullptr);
// The messages of a collection given by path ("Mail/INBOX"), by subject.
QMap<QString, Message> messages(const DovraTestServer &store, const QString &path);
// Waits until the collection's messages satisfy the check.
template<typename Check>
bool waitMessages(const DovraTestServer &store, const QString &path, Check check, int timeoutMs = 20000);
// The store's flags spelled as Maildir letters.
QString letters(const QJsonArray &flags);

// A small message with that subject (and Message-ID, and the one it answers).
QByteArray mail(const QString &subject, const QString &messageId = QString(),
                const QString &inReplyTo = QString());
bool writeFile(const QString &path, const QByteArray &data);
// A Maildir folder: cur/ new/ tmp/.
bool makeFolder(const QString &dir);
// The file names of dir/cur and dir/new, as "cur/NAME" and "new/NAME".
QStringList files(const QString &dir);
// The one file of that unique part in the folder ("cur/NAME"), empty when none.
QString fileOf(const QString &dir, const QString &unique);
// Every message file below root (any folder), relative path -> bytes.
QMap<QString, QByteArray> allFiles(const QString &root);
// Sets the stored item's flags through the client library.
bool setFlags(qint64 item, const QString &letters);

} // namespace MaildirTestUtil

#include <QTest>

template<typename Check>
bool MaildirTestUtil::waitMessages(const DovraTestServer &store, const QString &path, Check check,
                                   int timeoutMs)
{
    return QTest::qWaitFor([&] { return check(messages(store, path)); }, timeoutMs);
}
