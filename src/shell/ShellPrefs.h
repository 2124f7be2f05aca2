// The settings for code that also uses the display model. The settings
// schema and the display model each declare a struct SizeI of their own;
// until they share one, a unit that needs both includes the settings
// through this header (before anything else that includes them), which
// names the schema's one SettingsSizeI. The two have the same layout.
#pragma once

#include "shell/DisplayModel.h"

#define SizeI SettingsSizeI
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"
#undef SizeI
