#pragma once

#include <QLoggingCategory>

// The client library's logging category of the agent and resource base classes.
Q_DECLARE_LOGGING_CATEGORY(dovraAgentLog)
