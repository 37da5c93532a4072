/*
 * Declares a job that moves one item or a list to a destination in a single store call.
 */
#pragma once

#include "collection.h"
#include "item.h"
#include "job.h"

namespace Dovra {

// Moves items into another (non-virtual) collection; their links stay.
class ItemMoveJob : public Job
{
    Q_OBJECT
public:
    ItemMoveJob(const Item &item, const Collection &destination, QObject *parent = nullptr);
    ItemMoveJob(const Item::List &items, const Collection &destination, QObject *parent = nullptr);
    ~ItemMoveJob() override;

    Collection destinationCollection() const;
    // These are the job's own copies; their parent collection changes only once the store has
    // accepted the move.
    Item::List items() const;

protected:
    void doStart() override;
    void reply(const QDBusMessage &message) override;

private:
    Item::List m_items;
    Collection m_destination;
};

} // namespace Dovra
