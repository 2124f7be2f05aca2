// The prompt for the password of an encrypted document.
#pragma once

#include "win/window.h"

// Asks for the password of fileName (the name is not shown). On OK the
// typed password (caller frees; at most 32 characters) and, when remember
// is given, *remember = true; null on Cancel.
wchar_t* Dialog_EnterPassword(const wchar_t* fileName, HWND parent, bool* remember);
