#pragma once

#include <QLoggingCategory>

// The storage service's logging categories.
Q_DECLARE_LOGGING_CATEGORY(dovraServerLog)
Q_DECLARE_LOGGING_CATEGORY(dovraAgentManagerLog)
Q_DECLARE_LOGGING_CATEGORY(dovraResourceLog)
