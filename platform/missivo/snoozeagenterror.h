#pragma once

#include <QString>

class QDBusError;

namespace SnoozeAgentError {
// Why a call to the snooze agent failed, in words that need no knowledge of D-Bus: the reason part
// of what the mail client tells the user, on its command line and in its window alike. timeoutMs is
// how long the call waited.
QString reason(const QDBusError &error, int timeoutMs);
} // namespace SnoozeAgentError
