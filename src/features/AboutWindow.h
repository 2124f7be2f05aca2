// The About window: the program's title and its link table in a small
// top-level window; Escape closes it, Copy puts the program information on
// the clipboard. At most one exists.
#pragma once

#include "win/gdi.h"
#include "win/types.h"
#include "win/window.h"

// Opens the About window, or brings the open one to the front.
void ShowAboutWindow(COLORREF background);
// The rectangle the title and the link rows take, centred in the window's
// client area.
RECT ComputeAboutLayout(HWND hwnd, HDC hdc);
