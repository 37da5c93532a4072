#pragma once

// The translation builders vi18nd, vi18ndc, vi18ndp and vi18ndcp live with the string they build.
#include "vlocalizedstring.h"
