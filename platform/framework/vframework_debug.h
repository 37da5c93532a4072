#pragma once

#include <QLoggingCategory>

// The framework's logging categories, one per area, shared by the files of that area.
Q_DECLARE_LOGGING_CATEGORY(vconfigLog)
Q_DECLARE_LOGGING_CATEGORY(vi18nLog)
Q_DECLARE_LOGGING_CATEGORY(vnotificationLog)
