#pragma once

#include "dovra/collection.h"
#include "snoozeagentaddress.h"

#include <QString>

// The snooze agent's virtual collection, where the snoozed messages are linked. The store keeps
// its display name in whatever language the agent started in; a client recognises the collection
// by what it is (a virtual collection of the agent's resource) and names it in its own user's
// language, and a command line also finds it by its stable name, which no language changes.
namespace SnoozedCollection {
inline bool isSnoozedCollection(const Dovra::Collection &collection)
{
    return collection.isVirtual() && collection.resource() == SnoozeAgentAddress::identifier();
}

inline QString stableName()
{
    return QStringLiteral("Snoozed");
}
} // namespace SnoozedCollection
