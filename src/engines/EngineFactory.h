// Where the viewer gets an engine for a file.
#pragma once

#include "engines/BaseEngine.h"

// An engine for the file (caller), or null. The file is a PDF by its name
// or, when the name says nothing, by its content; a file whose name says PDF
// but that does not open is not tried again. *isPdfOut (when given) is true
// exactly when an engine was made.
BaseEngine* CreateEngineForFile(const wchar_t* path, PasswordUI* passwordUI, bool* isPdfOut);
