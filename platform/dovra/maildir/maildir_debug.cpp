/*
 * Defines the maildir logging category, with debug messages off by default.
 */
#include "maildir_debug.h"

Q_LOGGING_CATEGORY(maildirLog, "org.freedesktop.dovra.maildir", QtInfoMsg)
