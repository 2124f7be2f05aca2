// Pieces of the menu code that other units of the window manager call.
#pragma once
#include "win/menu.h"
#include "win/window.h"

#include <string>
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

// The menu bar in the frame -------------------------------------------------

// The items of a bar laid out in a strip `width` pixels wide: rectangles
// relative to the strip's top-left corner, and the rows they take (at least
// one, also for an empty or destroyed menu).
struct BarLayout {
    std::vector<RECT> items;
    int rows = 1;
};
BarLayout LayOutBar(HMENU menu, int width);
// The height of the bar of `menu` in a window whose strip is `width` wide.
int BarHeight(HMENU menu, int width);
// The strip of the window's menu bar (window coordinates) and its menu;
// false when the window shows no bar.
bool BarStrip(HWND hwnd, RECT* strip, HMENU* menu);
// The screen rectangles of the bar's items.
std::vector<RECT> BarItemsOnScreen(HWND hwnd);
// Draws the bar into the window's frame (the default WM_NCPAINT).
void PaintBar(HWND hwnd);
// The bar item the thread's menu loop highlights in this window, or -1.
int LoopBarHot(HWND hwnd);
// The screen rectangle of an item of a pop-up open in the thread's menu
// loop; false when that menu is not open.
bool LoopItemRect(HMENU menu, int index, RECT* rect);
// The window of the pop-up the thread's bar loop has open, or null.
HWND LoopOpenPopup(HWND owner);
// A menu that may be a window's bar changed: its windows draw it again
// (laid out anew when the rows changed), on their own threads.
void BarMenuChanged(HMENU menu);
// The dump's words for a window with a menu bar: items separated by '|',
// marks as the pop-up dump gives them; empty without a bar.
std::string DumpBar(HWND hwnd);

}  // namespace menu_internal
