#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The Maildir conventions the resource needs: file names, flags, folder layouts and delivery.
namespace MaildirFiles {

// A message file name: "UNIQUE:2,INFO". Without an info part the whole name is the unique part.
struct Name
{
    QString unique;
    bool hasInfo = false;
    QString info; // the letters after ":2,", as written
};
Name parseName(const QString &fileName);
// What names one message across renames: the unique part without the ",U=123" that mbsync adds
// to it (and changes) when it learns the message's number on the server.
QString messageKey(const QString &fileName);
// The file name with the info part made of these flag letters (the standard ones of "flags",
// the other letters of the old info kept), in ASCII order as the convention asks.
QString nameWithFlags(const Name &name, const QString &flags);

// The standard flag letters of an info part (S, F, R, T, D), in ASCII order.
QString standardFlags(const QString &info);
// Letters to store flags and back; other store flags have no letter.
QList<QByteArray> storeFlags(const QString &letters);
QString lettersOf(const QList<QByteArray> &storeFlags);
// Whether a store flag has a letter in file names.
bool hasLetter(const QByteArray &storeFlag);

enum class Layout { MaildirPlusPlus, Nested };

struct Folder
{
    QString path; // logical: "INBOX", "Sent", "Archive/2026"
    QString dir;  // absolute folder holding cur/ new/ tmp/; empty for a parent with no mail of its own
};

// Whether the folder is a Maildir: it holds cur/ and new/ (not symbolic links).
bool isMaildir(const QString &dir);

// The folders of the tree at root, parents included, sorted by path. The root's own cur/ and new/
// are "INBOX". Maildir++ (".Sent", ".Archive.2026") when the root holds such a folder, otherwise
// nested ("Sent/cur", "Archive/2026/cur"). Symbolic links are never followed.
QList<Folder> discover(const QString &root, Layout *layout);

// The folder directory a logical path has in the layout.
QString folderDir(const QString &root, Layout layout, const QString &path);
// Makes the folder's cur/ new/ tmp/ (for a parent without mail of its own). False with the error.
bool makeFolder(const QString &dir, QString *error);

// A unique part that no other delivery uses: time, microseconds, process, counter, host.
QString newUniqueName();
// Writes the message to dir/tmp/unique (replacing what a delivery cut short left there), syncs it,
// and links it to dir/sub/fileName, which it never replaces. False with the error (and nothing left
// behind) when any step fails.
bool deliver(const QString &dir, const QString &sub, const QString &unique, const QString &fileName,
             const QByteArray &message, QString *error);

} // namespace MaildirFiles
