/*
 * Fixes the store method to "link" and leaves everything else to LinkJobBase.
 */
#include "linkjob.h"

namespace Dovra {

LinkJob::LinkJob(const Collection &collection, const Item::List &items, QObject *parent)
    : LinkJobBase("link", collection, items, parent)
{}

LinkJob::~LinkJob() = default;

} // namespace Dovra
