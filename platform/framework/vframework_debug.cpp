/*
 * Defines the logging categories: configuration messages show from info level, the others from
 * warnings.
 */
#include "vframework_debug.h"

Q_LOGGING_CATEGORY(vconfigLog, "org.vetra.framework.config", QtInfoMsg)
Q_LOGGING_CATEGORY(vi18nLog, "org.vetra.framework.i18n", QtWarningMsg)
Q_LOGGING_CATEGORY(vnotificationLog, "org.vetra.framework.notifications", QtWarningMsg)
