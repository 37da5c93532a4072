/*
 * Turns D-Bus requests into storage calls and change signals. A slot packs its work into a closure
 * and hands it to handle(), which sends the reply itself; the value the slot returns is a
 * placeholder that does not reach the caller. The closure calls the storage and yields an Outcome,
 * which holds either reply values or an error. A write adds a notify function that runs after the
 * reply, and only on success, to emit signals carrying the session that the request named.
 */
#include "storeinterface.h"

#if DOVRA_FAULT_INJECTION
#include "faultinjector.h"
#endif
#include "storage.h"

#include <QTimer>

using namespace Dovra;

namespace {

// Both types are 64 bits wide, so no value is narrowed. repliedItemsSince() also sends its
// millisecond times through here, so nothing that suits ids alone, such as dropping duplicates,
// may be added.
QList<qint64> toIds(const QList<qlonglong> &ids)
{
    return QList<qint64>(ids.cbegin(), ids.cend());
}

QList<qlonglong> fromIds(const QList<qint64> &ids)
{
    return QList<qlonglong>(ids.cbegin(), ids.cend());
}

// One result per request of a batch: two lists of one length, the error names and their texts,
// both empty where the request succeeded.
QList<QVariant> resultsToWire(const QList<StorageError> &results)
{
    // If the second of three requests fails, names becomes ["", its error name, ""] and the reason
    // stands at index 1 of texts. Position is the sole link between a request and its result, so
    // successes must be appended too.
    QStringList names;
    QStringList texts;
    names.reserve(results.size());
    texts.reserve(results.size());
    for (const StorageError &result : results) {
        names.append(result.isSet() ? QLatin1String(result.name) : QString());
        texts.append(result.text);
    }
    return {names, texts};
}

} // namespace

// Neither pointer is owned, so both objects must outlive this one. `faults` may be null; `storage`
// must be valid by the time a request arrives.
StoreInterface::StoreInterface(Storage *storage, FaultInjector *faults, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
    , m_faults(faults)
{}

StoreInterface::~StoreInterface() = default;

// Must be called while a D-Bus call is being dispatched, since it takes the call from
// QDBusContext. `work` may run after the slot has returned, so it has to own what it uses; the
// slots capture by value, which copies their reference parameters as well. `operation` is the key
// given to the fault injector, and several slots share one.
void StoreInterface::handle(const char *operation, std::function<Outcome()> work)
{
    // Keeps QtDBus from replying with the slot's return value. Without it the caller of
    // createItems() would be sent the empty placeholder list as its answer.
    setDelayedReply(true);
    // message() and connection() are meaningful only during the call, so copies are kept for an
    // answer that is sent later from the timer.
    const QDBusMessage call = message();
    QDBusConnection bus = connection();
    auto answer = [call, bus](const Outcome &outcome) mutable {
        if (call.isReplyRequired() || outcome.errorName) {
            bus.send(outcome.errorName
                         ? call.createErrorReply(QLatin1String(outcome.errorName), outcome.errorText)
                         : call.createReply(outcome.values));
        }
        // Does not depend on a reply having been sent: a write whose caller wanted no reply still
        // causes its notices. Reads leave `notify` empty, hence the test, as calling an empty
        // std::function throws.
        if (!outcome.errorName && outcome.notify) {
            outcome.notify();
        }
    };
#if DOVRA_FAULT_INJECTION
    const FaultInjector::Fault fault =
        m_faults ? m_faults->take(QLatin1String(operation)) : FaultInjector::Fault();
    // Answers before `work` has run, so the store is untouched and no notice goes out.
    if (fault.kind == FaultInjector::Fault::Fail) {
        answer(Outcome::failure(Protocol::ErrorInjected, fault.text));
        return;
    }
    if (fault.kind == FaultInjector::Fault::Delay) {
        // The work itself is put off, not just its reply, so it meets the store as it is after
        // delayMs, and requests arriving meanwhile can overtake it. With `this` as the context,
        // the timer is dropped if the object is destroyed first.
        QTimer::singleShot(fault.delayMs, this, [answer, work]() mutable { answer(work()); });
        return;
    }
#else
    Q_UNUSED(operation)
#endif
    answer(work());
}

// Shared path of the item reads. `read` reports failure through the StorageError it is given, and
// that is tested before the list is encoded, so an error never travels with a partial list.
void StoreInterface::answerItems(const char *operation, std::function<QList<ItemRecord>(StorageError *)> read)
{
    handle(operation, [read = std::move(read)] {
        StorageError error;
        const QList<ItemRecord> items = read(&error);
        if (error.isSet()) {
            // The Outcome keeps just the pointer to the name, so the name must outlive the
            // StorageError, which ends with this closure.
            return Outcome::failure(error.name, error.text);
        }
        return Outcome::ok({Protocol::encodeItems(items)});
    });
}

QByteArray StoreInterface::fetchItems(const QList<qlonglong> &ids, const QStringList &attributeTypes,
                                      bool allAttributes, bool payload)
{
    answerItems("fetch", [=](StorageError *error) {
        return m_storage->fetchItems(toIds(ids), Protocol::typesFromWire(attributeTypes), allAttributes,
                                     payload, error);
    });
    return {};
}

QByteArray StoreInterface::listItems(qlonglong collection, const QStringList &attributeTypes,
                                     bool allAttributes, bool payload)
{
    // Shares the "fetch" key with fetchItems(), so a fault set for that operation can hit either
    // method.
    answerItems("fetch", [=](StorageError *error) {
        return m_storage->listItems(collection, Protocol::typesFromWire(attributeTypes), allAttributes,
                                    payload, error);
    });
    return {};
}

QByteArray StoreInterface::itemsWithAttribute(const QString &type, const QStringList &attributeTypes,
                                              bool allAttributes, bool payload)
{
    answerItems("attribute-fetch", [=](StorageError *error) {
        // The type is passed on as Latin-1 bytes, so characters outside Latin-1 do not survive the
        // conversion.
        return m_storage->itemsWithAttribute(type.toLatin1(), Protocol::typesFromWire(attributeTypes),
                                             allAttributes, payload, error);
    });
    return {};
}

QByteArray StoreInterface::threadParents(const QList<qlonglong> &ids, const QStringList &attributeTypes,
                                         bool allAttributes, bool payload)
{
    answerItems("thread-fetch", [=](StorageError *error) {
        return m_storage->threadParents(toIds(ids), Protocol::typesFromWire(attributeTypes), allAttributes,
                                        payload, error);
    });
    return {};
}

QByteArray StoreInterface::repliedItems(const QList<qlonglong> &ids, const QStringList &attributeTypes,
                                        bool allAttributes, bool payload)
{
    answerItems("thread-fetch", [=](StorageError *error) {
        return m_storage->repliedItems(toIds(ids), Protocol::typesFromWire(attributeTypes), allAttributes,
                                       payload, error);
    });
    return {};
}

QByteArray StoreInterface::repliedItemsSince(const QList<qlonglong> &ids, const QList<qlonglong> &sinceMsecs,
                                             const QStringList &attributeTypes, bool allAttributes,
                                             bool payload)
{
    answerItems("thread-fetch", [=](StorageError *error) {
        // The second list holds times, not ids; toIds() merely converts its elements. How the two
        // lists must relate is left to the storage.
        return m_storage->repliedItemsSince(toIds(ids), toIds(sinceMsecs),
                                            Protocol::typesFromWire(attributeTypes), allAttributes, payload,
                                            error);
    });
    return {};
}

QList<qlonglong> StoreInterface::createItems(const QString &session, qlonglong collection,
                                             const QByteArray &blob)
{
    handle("create", [=] {
        QList<ItemRecord> records;
        // An unreadable blob is refused before the storage is called, so nothing has changed when
        // the error goes out.
        if (!Protocol::decodeItems(blob, &records)) {
            return Outcome::failure(Protocol::ErrorInvalidRequest, QStringLiteral("Unreadable item list"));
        }
        StorageError error;
        const QList<qint64> ids = m_storage->createItems(collection, records, &error);
        if (error.isSet()) {
            return Outcome::failure(error.name, error.text);
        }
        // The explicit fromValue() is needed because a QList<qlonglong> does not convert to
        // QVariant by itself. The element type has to match the slot's declared return type.
        return Outcome::ok({QVariant::fromValue(fromIds(ids))}, [this, session, ids] {
            // Reads the new items back without attributes or payload, so receivers must fetch
            // those themselves. A failure has nowhere to go, as the caller has already been told
            // of success; an empty result makes announceItemsAdded() emit nothing.
            StorageError ignored;
            announceItemsAdded(session, m_storage->fetchItems(ids, {}, false, false, &ignored));
        });
    });
    return {};
}

void StoreInterface::modifyItems(const QString &session, const QByteArray &blob)
{
    handle("modify", [=] {
        QList<ItemRecord> records;
        if (!Protocol::decodeItems(blob, &records)) {
            return Outcome::failure(Protocol::ErrorInvalidRequest, QStringLiteral("Unreadable item list"));
        }
        StorageError error;
        // The notice is built from the ids the storage returns, not from the decoded records, so
        // it tells what the storage reports as modified.
        const QList<qint64> ids = m_storage->modifyItems(records, &error);
        if (error.isSet()) {
            return Outcome::failure(error.name, error.text);
        }
        return Outcome::ok({}, [this, session, ids] {
            StorageError ignored;
            announceItemsChanged(session, m_storage->fetchItems(ids, {}, false, false, &ignored));
        });
    });
}

// Failure has two levels: `error` turns the whole request into an error reply, while a refused
// record shows up in `results` and the reply itself is still a success. The unnamed reference
// declares a second output argument for the bus; it is not written, since resultsToWire() supplies
// both lists.
QStringList StoreInterface::modifyItemsEach(const QString &session, const QByteArray &blob, QStringList &)
{
    handle("modify", [=] {
        QList<ItemRecord> records;
        if (!Protocol::decodeItems(blob, &records)) {
            return Outcome::failure(Protocol::ErrorInvalidRequest, QStringLiteral("Unreadable item list"));
        }
        StorageError error;
        QList<qint64> changed;
        const QList<StorageError> results = m_storage->modifyItemsEach(records, &changed, &error);
        if (error.isSet()) {
            return Outcome::failure(error.name, error.text);
        }
        return Outcome::ok(resultsToWire(results), [this, session, changed] {
            // A successful reply can still mean that no record changed, for example when the
            // storage refused them all; the read is then skipped as well.
            if (!changed.isEmpty()) {
                StorageError ignored;
                announceItemsChanged(session, m_storage->fetchItems(changed, {}, false, false, &ignored));
            }
        });
    });
    return {};
}

void StoreInterface::deleteItems(const QString &session, const QList<qlonglong> &ids)
{
    handle("delete", [=] {
        StorageError error;
        const QList<ItemRecord> removed = m_storage->deleteItems(toIds(ids), &error);
        if (error.isSet()) {
            return Outcome::failure(error.name, error.text);
        }
        // The records come from the deletion itself, because they could not be fetched afterwards.
        return Outcome::ok({}, [this, session, removed] { announceItemsRemoved(session, removed); });
    });
}

void StoreInterface::moveItems(const QString &session, const QList<qlonglong> &ids, qlonglong destination)
{
    handle("move", [=] {
        StorageError error;
        const QMap<qint64, QList<ItemRecord>> moved = m_storage->moveItems(toIds(ids), destination, &error);
        if (error.isSet()) {
            return Outcome::failure(error.name, error.text);
        }
        return Outcome::ok({}, [this, session, moved, destination] {
            // The map is keyed by source collection, and each source gets its own signal. If items
            // 4 and 5 leave collection 1 and item 6 leaves collection 2 for collection 9,
            // receivers get one signal from 1 to 9 with two items and one from 2 to 9 with a
            // single item.
            for (auto it = moved.cbegin(); it != moved.cend(); ++it) {
                Q_EMIT itemsMoved(session, Protocol::encodeItems(it.value()), it.key(), destination);
            }
        });
    });
}

void StoreInterface::link(const QString &session, qlonglong collection, const QList<qlonglong> &ids)
{
    handle("link", [=] {
        StorageError error;
        const QList<qint64> changed = m_storage->link(collection, toIds(ids), &error);
        if (error.isSet()) {
            return Outcome::failure(error.name, error.text);
        }
        return Outcome::ok({}, [this, session, collection, changed] {
            // Announces the ids the storage reports as changed, not the ones requested, so a
            // request that alters nothing succeeds silently.
            if (!changed.isEmpty()) {
                Q_EMIT itemsLinked(session, collection, fromIds(changed));
            }
        });
    });
}

void StoreInterface::unlink(const QString &session, qlonglong collection, const QList<qlonglong> &ids)
{
    handle("unlink", [=] {
        StorageError error;
        const QList<qint64> changed = m_storage->unlink(collection, toIds(ids), &error);
        if (error.isSet()) {
            return Outcome::failure(error.name, error.text);
        }
        return Outcome::ok({}, [this, session, collection, changed] {
            if (!changed.isEmpty()) {
                Q_EMIT itemsUnlinked(session, collection, fromIds(changed));
            }
        });
    });
}

// `linking` selects both the storage action and the signal, while `operation` only names the fault
// key, so callers must pass a pair that agrees, as linkEach() does with "link" and true.
void StoreInterface::changeLinksEach(const char *operation, const QString &session, qlonglong collection,
                                     const QList<qlonglong> &ids, bool linking)
{
    handle(operation, [=] {
        StorageError error;
        QList<qint64> changed;
        const QList<StorageError> results =
            m_storage->changeLinksEach(collection, toIds(ids), linking, &changed, &error);
        if (error.isSet()) {
            return Outcome::failure(error.name, error.text);
        }
        // `results` answers the caller and `changed` feeds the broadcast; the two lists may differ
        // in length.
        return Outcome::ok(resultsToWire(results), [this, session, collection, changed, linking] {
            if (changed.isEmpty()) {
                return;
            }
            if (linking) {
                Q_EMIT itemsLinked(session, collection, fromIds(changed));
            } else {
                Q_EMIT itemsUnlinked(session, collection, fromIds(changed));
            }
        });
    });
}

QStringList StoreInterface::linkEach(const QString &session, qlonglong collection,
                                     const QList<qlonglong> &ids, QStringList &)
{
    changeLinksEach("link", session, collection, ids, true);
    return {};
}

QStringList StoreInterface::unlinkEach(const QString &session, qlonglong collection,
                                       const QList<qlonglong> &ids, QStringList &)
{
    changeLinksEach("unlink", session, collection, ids, false);
    return {};
}

QByteArray StoreInterface::fetchCollections(qlonglong collection, int depth, const QString &resource)
{
    // Finding nothing is not an error here: unless the storage sets one, an empty list is encoded
    // and sent.
    handle("collection-fetch", [=] {
        StorageError error;
        const QList<Protocol::CollectionRecord> found =
            m_storage->fetchCollections(collection, depth, resource, &error);
        if (error.isSet()) {
            return Outcome::failure(error.name, error.text);
        }
        return Outcome::ok({Protocol::encodeCollections(found)});
    });
    return {};
}

QString StoreInterface::storeIdentity()
{
    // No StorageError is involved, so an error reply can come only from an injected fault.
    handle("identity", [this] { return Outcome::ok({m_storage->identity()}); });
    return {};
}

qlonglong StoreInterface::createCollection(const QString &session, const QByteArray &blob)
{
    handle("create", [=] {
        QList<Protocol::CollectionRecord> records;
        // The list encoding is reused for a single record, so a blob with none or two is refused
        // as a whole. The size check also makes constFirst() below valid, as that needs a
        // non-empty list.
        if (!Protocol::decodeCollections(blob, &records) || records.size() != 1) {
            return Outcome::failure(Protocol::ErrorInvalidRequest, QStringLiteral("Expected one collection"));
        }
        StorageError error;
        const qint64 id = m_storage->createCollection(records.constFirst(), &error);
        if (error.isSet()) {
            return Outcome::failure(error.name, error.text);
        }
        return Outcome::ok({QVariant::fromValue(qlonglong(id))},
                           [this, session] { announceCollectionsChanged(session); });
    });
    return -1;
}

void StoreInterface::deleteCollection(const QString &session, qlonglong id)
{
    handle("delete", [=] {
        StorageError error;
        const QList<ItemRecord> removed = m_storage->deleteCollection(id, &error);
        if (error.isSet()) {
            return Outcome::failure(error.name, error.text);
        }
        // Item removals go out before the collection notice, so receivers can drop the items
        // before they look at the collections again. If no items were removed, only the second
        // signal is sent.
        return Outcome::ok({}, [this, session, removed] {
            announceItemsRemoved(session, removed);
            announceCollectionsChanged(session);
        });
    });
}

// Does not touch the D-Bus call context, so it can be used outside a request, unlike the slots.
void StoreInterface::announceItemsAdded(const QString &session, const QList<ItemRecord> &items)
{
    if (!items.isEmpty()) {
        Q_EMIT itemsAdded(session, Protocol::encodeItems(items));
    }
}

void StoreInterface::announceItemsChanged(const QString &session, const QList<ItemRecord> &items)
{
    if (!items.isEmpty()) {
        Q_EMIT itemsChanged(session, Protocol::encodeItems(items));
    }
}

void StoreInterface::announceItemsRemoved(const QString &session, const QList<ItemRecord> &items)
{
    if (!items.isEmpty()) {
        Q_EMIT itemsRemoved(session, Protocol::encodeItems(items));
    }
}

// The signal names no collection, so receivers must read the collections again to learn what
// changed. Nothing is checked here; call it only after a real change.
void StoreInterface::announceCollectionsChanged(const QString &session)
{
    Q_EMIT collectionsChanged(session);
}
