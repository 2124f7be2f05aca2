// Standard cursors. LoadCursorW without a module gives the system's shared
// cursors (the same handle each time; DestroyCursor leaves them); a display
// backend shows them as the desktop theme's cursors of the same meaning.
#pragma once

#include "win/resource.h"
#include "win/types.h"
#include "win/window.h"

#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_UPARROW MAKEINTRESOURCEW(32516)
#define IDC_SIZENWSE MAKEINTRESOURCEW(32642)
#define IDC_SIZENESW MAKEINTRESOURCEW(32643)
#define IDC_SIZEWE MAKEINTRESOURCEW(32644)
#define IDC_SIZENS MAKEINTRESOURCEW(32645)
#define IDC_SIZEALL MAKEINTRESOURCEW(32646)
#define IDC_NO MAKEINTRESOURCEW(32648)
#define IDC_HAND MAKEINTRESOURCEW(32649)
#define IDC_APPSTARTING MAKEINTRESOURCEW(32650)
#define IDC_HELP MAKEINTRESOURCEW(32651)

// A standard cursor for a null module and an IDC_* id; null with
// ERROR_INVALID_PARAMETER otherwise (cursors of the program's own resources
// come with the GDI layer's icons).
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
// TRUE; standard cursors are shared and stay.
BOOL DestroyCursor(HCURSOR cursor);
