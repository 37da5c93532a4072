/*
 * Builds the standard dialog buttons, each from a translated label, an icon name and, except for
 * OK, a translated tooltip. Each call makes a new item and asks for its texts at that moment, so
 * nothing is kept between calls.
 */
#include "vstandardguiitem.h"

#include "vlocalizedstring.h"

namespace {
// Passed with each text, so that it is looked up in this catalogue and not in the application's.
constexpr const char *Domain = "vframework";
}

namespace VStandardGuiItem {

VGuiItem ok()
{
    // The ampersand marks the keyboard shortcut letter, and a translation may put it before
    // another one.
    return VGuiItem(vi18ndc(Domain, "@action:button", "&OK").toString(), QStringLiteral("dialog-ok"));
}

VGuiItem cancel()
{
    return VGuiItem(vi18ndc(Domain, "@action:button", "&Cancel").toString(), QStringLiteral("dialog-cancel"),
                    vi18ndc(Domain, "@info:tooltip", "Cancel operation").toString());
}

VGuiItem close()
{
    return VGuiItem(vi18ndc(Domain, "@action:button", "&Close").toString(), QStringLiteral("window-close"),
                    vi18ndc(Domain, "@info:tooltip", "Close the current window or document").toString());
}

VGuiItem yes()
{
    return VGuiItem(vi18ndc(Domain, "@action:button", "&Yes").toString(), QStringLiteral("dialog-ok"),
                    vi18ndc(Domain, "@info:tooltip", "Yes").toString());
}

VGuiItem no()
{
    return VGuiItem(vi18ndc(Domain, "@action:button", "&No").toString(), QStringLiteral("dialog-cancel"),
                    vi18ndc(Domain, "@info:tooltip", "No").toString());
}

} // namespace VStandardGuiItem
