#pragma once

#include "dovra/collection.h"
#include "dovra/job.h"

#include <QJsonValue>
#include <QString>

// What the store commands of dovractl share: reaching the store, finding collections, and
// writing answers and errors.
namespace StoreAccess {

// An error line on standard error; status 1.
int failWith(const QString &text);
// A command line that cannot be understood: status 2, as for every program of ours, with a pointer
// to the command's help.
int usageError(const QString &command, const QString &text);
void print(const QString &text);
void printJson(const QJsonValue &value);

// Runs a job to its end; the job is ours to delete afterwards.
bool run(Dovra::Job *job, QString *error);

bool parseId(const QString &text, qint64 *id);
// The name to show: the snooze agent's collection in the user's language, others as the store has
// them.
QString displayName(const Dovra::Collection &c);
// The names from the top down to the collection, joined by "/" ("Mail/INBOX").
QString collectionPath(const Dovra::Collection &c, const Dovra::Collection::List &all);
bool allCollections(Dovra::Collection::List *out, QString *error);
// A collection by identifier, or by name (or display name) when that is unambiguous; the snooze
// agent's collection also by its stable name "Snoozed" and by its name in the user's language.
bool resolveCollection(const QString &text, Dovra::Collection *out, QString *error);

} // namespace StoreAccess
