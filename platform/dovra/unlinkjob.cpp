/*
 * Hands the collection and items to LinkJobBase under the word "unlink".
 */
#include "unlinkjob.h"

namespace Dovra {

UnlinkJob::UnlinkJob(const Collection &collection, const Item::List &items, QObject *parent)
    : LinkJobBase("unlink", collection, items, parent)
{}

UnlinkJob::~UnlinkJob() = default;

} // namespace Dovra
