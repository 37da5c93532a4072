#pragma once

#include <QLoggingCategory>

// Everything the agent and the shared code log goes here; info and above show by default.
Q_DECLARE_LOGGING_CATEGORY(snoozeAgentLog)
