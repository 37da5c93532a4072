/*
 * Lets a command treat the asynchronous store as a set of blocking calls and write its results in
 * one way, answers to stdout and failures to stderr. run() waits for a job, allCollections() uses
 * it to get the collection tree as a flat list, and resolveCollection() searches that list for
 * what the user typed. Functions that take an error pointer return false and fill it on failure,
 * and the caller turns that text into an exit status with failWith(). Nothing is cached between
 * calls, so each lookup fetches the list again.
 */
#include "storeaccess.h"

#include <algorithm>

#include "dovra/collectionfetchjob.h"
#include "dovra/entitydisplayattribute.h"
#include "dovractli18n.h"
#include "framework/vcommandline.h"
#include "letterkit/snoozedcollection.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

using namespace Dovra;
using DovractlI18n::i18nc;

namespace StoreAccess {

int failWith(const QString &text)
{
    fprintf(stderr, "dovractl: %s\n", qPrintable(text));
    return 1;
}

int usageError(const QString &command, const QString &text)
{
    return VCommandLine::usageError(text, command);
}

void print(const QString &text)
{
    fputs(text.toUtf8().constData(), stdout);
}

void printJson(const QJsonValue &value)
{
    // Only arrays and objects can be top level here; a plain string or number would come out as an
    // empty object.
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    fputs(doc.toJson(QJsonDocument::Indented).constData(), stdout);
}

bool run(Job *job, QString *error)
{
    // Set before start(), or the job could delete itself before the error and the caller's results
    // are read.
    job->setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(job, &VJob::result, &loop, &QEventLoop::quit);
    job->start();
    // A job that finishes inside start() calls quit() on a loop that is not running yet, which
    // does nothing; exec() would then wait for ever.
    if (!job->isFinished()) {
        loop.exec();
    }
    if (job->error()) {
        *error = job->errorString();
        return false;
    }
    return true;
}

bool parseId(const QString &text, qint64 *id)
{
    bool ok = false;
    *id = text.toLongLong(&ok);
    // "12" and "0" pass, "-1" and "12a" do not; *id is overwritten even on failure.
    return ok && *id >= 0;
}

QString displayName(const Collection &c)
{
    if (SnoozedCollection::isSnoozedCollection(c)) {
        return i18nc("@item the snooze agent's folder", "Snoozed");
    }
    const auto *display = c.attribute<EntityDisplayAttribute>();
    return display && !display->displayName().isEmpty() ? display->displayName() : c.name();
}

bool allCollections(Collection::List *out, QString *error)
{
    auto *job = new CollectionFetchJob(Collection::root(), CollectionFetchJob::Recursive);
    const bool ok = run(job, error);
    if (ok) {
        *out = job->collections();
    }
    delete job;
    return ok;
}

QString collectionPath(const Collection &c, const Collection::List &all)
{
    QString path = displayName(c);
    qint64 parent = c.parentCollection().id();
    // Climbs from the collection to the root, putting each parent's name in front: "INBOX" becomes
    // "Mail/INBOX". A parent absent from the list ends the path early, and the depth limit stops a
    // cycle of parents.
    for (int depth = 0; parent > 0 && depth < 256; ++depth) {
        const auto it = std::find_if(all.cbegin(), all.cend(),
                                     [parent](const Collection &p) { return p.id() == parent; });
        if (it == all.cend())
            break;
        path = displayName(*it) + QLatin1Char('/') + path;
        parent = it->parentCollection().id();
    }
    return path;
}

bool resolveCollection(const QString &text, Collection *out, QString *error)
{
    Collection::List all;
    if (!allCollections(&all, error)) {
        return false;
    }
    qint64 id = -1;
    // Numbers are tried first and never fall through to names, so a collection named "2024" is not
    // found by that name.
    if (parseId(text, &id)) {
        if (id == 0) {
            *out = Collection::root();
            return true;
        }
        for (const Collection &c : all) {
            if (c.id() == id) {
                *out = c;
                return true;
            }
        }
        *error = i18nc("@info:shell", "There is no collection %1.").arg(id);
        return false;
    }
    // "collections" marks a virtual collection after its name; the name copied from there with
    // that mark finds it too.
    const QStringList virtualMarks{QStringLiteral(" (virtual)"),
                                   QLatin1Char(' ') +
                                       i18nc("@item a collection that links others' items", "(virtual)")};
    // Takes the mark in its untranslated and translated forms, so "Search (virtual)" finds a
    // virtual collection shown as "Search".
    const auto markedName = [&text, &virtualMarks](const Collection &c) {
        return c.isVirtual() &&
               std::any_of(virtualMarks.cbegin(), virtualMarks.cend(), [&](const QString &mark) {
                   return text.endsWith(mark) && displayName(c) + mark == text;
               });
    };
    Collection::List matches;
    for (const Collection &c : all) {
        const bool snoozed =
            SnoozedCollection::isSnoozedCollection(c) && text == SnoozedCollection::stableName();
        if (snoozed || c.name() == text || displayName(c) == text || markedName(c) ||
            (text.contains(QLatin1Char('/')) && collectionPath(c, all) == text)) {
            matches.append(c);
        }
    }
    if (matches.isEmpty()) {
        *error = i18nc("@info:shell", "There is no collection named \"%1\".").arg(text);
        return false;
    }
    // Names need not be unique, so the error lists the identifiers to choose from instead of
    // picking one.
    if (matches.size() > 1) {
        QStringList ids;
        for (const Collection &c : matches) {
            ids.append(QString::number(c.id()));
        }
        *error = i18nc("@info:shell", "The name \"%1\" is ambiguous: collections %2.")
                     .arg(text, ids.join(QLatin1String(", ")));
        return false;
    }
    *out = matches.first();
    return true;
}

} // namespace StoreAccess
