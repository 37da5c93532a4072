/*
 * Defines the log categories; debug messages stay off unless logging rules enable them.
 */
#include "dovraserver_debug.h"

Q_LOGGING_CATEGORY(dovraServerLog, "org.freedesktop.dovra.server", QtInfoMsg)
Q_LOGGING_CATEGORY(dovraAgentManagerLog, "org.freedesktop.dovra.agentmanager", QtInfoMsg)
Q_LOGGING_CATEGORY(dovraResourceLog, "org.freedesktop.dovra.resource", QtInfoMsg)
