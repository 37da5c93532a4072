/*
 * Defines the agent logging category; debug messages are off by default.
 */
#include "dovra_debug.h"

Q_LOGGING_CATEGORY(dovraAgentLog, "org.freedesktop.dovra.agent", QtInfoMsg)
