#pragma once

#include "framework/vi18n.h"

#include <QString>

// The texts of dovractl have a catalogue of their own, the domain "dovractl". Placeholders are
// filled with QString::arg's several-argument form, in one pass, so that a name holding "%2"
// stays as it is. Texts that are made before they are shown (the commands' usage lines) are
// marked with I18NC_NOOP and looked up with i18nc when they are printed.
#define I18NC_NOOP(context, text) context, text

namespace DovractlI18n {
inline QString i18nc(const char *context, const char *text)
{
    return vi18ndc("dovractl", context, text).toString();
}
} // namespace DovractlI18n
