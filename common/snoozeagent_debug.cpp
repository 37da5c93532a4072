/*
 * Defines the shared log category once; its debug messages need an enabling rule.
 */
#include "snoozeagent_debug.h"

Q_LOGGING_CATEGORY(snoozeAgentLog, "org.vetra.pim.snoozeagent", QtInfoMsg)
