#pragma once

#include <QString>

// Where the mail client answers on the session bus. Whoever asks it to show a message (the snooze
// agent, its configuration page) and the mail client itself take the address from here, so that
// it is written once.
namespace MissivoAddress {
inline QString serviceName()
{
    return QStringLiteral("org.vetra.missivo");
}

inline QString objectPath()
{
    return QStringLiteral("/Missivo");
}

inline QString interfaceName()
{
    return QStringLiteral("org.vetra.missivo.missivo");
}
} // namespace MissivoAddress
