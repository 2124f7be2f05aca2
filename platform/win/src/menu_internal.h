// Pieces of the menu code that other units of the window manager call.
#pragma once
#include "win/menu.h"
#include "win/window.h"

#include <vector>

namespace menu_internal {

// The default window procedure's WM_CANCELMODE: ends a menu loop owned by
// the window.
void CancelModeFor(HWND hwnd);

// The state of the item with this command in the window's menu bar: true
// when it exists and is greyed (accelerators then send nothing).
bool IsCommandGrayed(HMENU menu, UINT id);

}  // namespace menu_internal
