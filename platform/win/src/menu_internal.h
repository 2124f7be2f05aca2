// Pieces of the menu code that other units of the window manager call.
#pragma once
#include "win/menu.h"
#include "win/window.h"

#include <vector>

namespace menu_internal {

// The default window procedure's WM_CANCELMODE: ends a menu loop owned by
// the window.
void CancelModeFor(HWND hwnd);

// The default window procedure's SC_KEYMENU (lParam: the letter typed
// with Alt, 0 for F10 or a tap of Alt) and SC_MOUSEMENU (lParam: the
// screen point): the modal loop of the window's menu bar.
void MenuBarLoop(HWND hwnd, WPARAM command, LPARAM lParam);

// The state of the item with this command in the window's menu bar: true
// when it exists and is greyed (accelerators then send nothing).
bool IsCommandGrayed(HMENU menu, UINT id);

}  // namespace menu_internal
