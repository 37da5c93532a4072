#pragma once

#include "framework/vi18n.h"

#include <QString>

// The mail client's texts have a catalogue of their own, the domain "missivo". Placeholders are
// filled with QString::arg's several-argument form, in one pass, so that a subject holding "%2"
// stays as it is.
// Marks a text that is made before it is shown (a table of commands); i18nc looks it up then.
#define I18NC_NOOP(context, text) context, text

namespace MissivoI18n {
inline QString i18nc(const char *context, const char *text)
{
    return vi18ndc("missivo", context, text).toString();
}
} // namespace MissivoI18n
