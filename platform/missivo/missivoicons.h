#pragma once

#include <QIcon>

// Icons of the mail window that must show even where no icon theme is installed.
namespace MissivoIcons {
// A clock, for snoozed messages and the "Snoozed" folder: the theme's, else one drawn here.
QIcon snoozed();
} // namespace MissivoIcons
