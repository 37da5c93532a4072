#pragma once

#include "vguiitem.h"

// The usual buttons, with texts translated in the framework's own domain "vframework".
namespace VStandardGuiItem {
VGuiItem ok();
VGuiItem cancel();
VGuiItem close();
VGuiItem yes();
VGuiItem no();
} // namespace VStandardGuiItem
