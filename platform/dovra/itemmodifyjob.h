#pragma once

#include "dovraprotocol.h"
#include "item.h"
#include "job.h"

namespace Dovra {

// Writes changed handles back: attributes present on the handle replace the stored ones, removed
// attributes are deleted, flags are written when changed on the handle, and the payload when the
// handle holds one and the payload is not ignored.
class ItemModifyJob : public Job
{
    Q_OBJECT
public:
    explicit ItemModifyJob(const Item &item, QObject *parent = nullptr);
    explicit ItemModifyJob(const Item::List &items, QObject *parent = nullptr);
    ~ItemModifyJob() override;

    void setIgnorePayload(bool ignore);
    bool ignorePayload() const;
    // The change is refused (ChangedError) when the item changed in the store since the handle
    // was fetched, by its modification time: a late write then cannot undo a later one. Only for
    // handles fetched with their modification time.
    void setCheckUnchanged(bool check);

    Item item() const;
    Item::List items() const;

protected:
    void doStart() override;
    void reply(const QDBusMessage &message) override;

private:
    friend class RequestBatcher;

    void sendAlone();
    Protocol::ItemRecord record(const Item &item) const;
    // The store took the changes.
    void modified();

    Item::List m_items;
    bool m_ignorePayload = false;
    bool m_checkUnchanged = false;
};

} // namespace Dovra
