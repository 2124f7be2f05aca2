// The document window's toolbar inside a rebar at the top of the frame:
// 19 entries (command buttons with images, the page box and the find box),
// the rules that show, hide, enable and press its buttons, the page box
// (typing a page number or label goes there) and the find box, and the
// custom drawing of buttons and rebar on a light grey.
//
// The three image strips may be replaced by "toolbar_11.bmp",
// "toolbar_hot.bmp" and "toolbar_disable.bmp" in the data folder.
#pragma once

#include "win/commctrl.h"

#include <cstdint>
#include "win/types.h"
#include "win/window.h"

struct WindowInfo;

// Child ids of the rebar and the toolbar, and of the toolbar's children.
constexpr int kToolbarId = 1011;
// The "Setting" drop-down button (the Settings menu id).
constexpr int IDM_MENU_SETTINGS = 394;
constexpr int kRebarId = 1012;
constexpr int kPageLabelId = 1101;
constexpr int kPageBoxBgId = 1102;
constexpr int kPageEditId = 1103;
constexpr int kPageCountId = 1104;
constexpr int kFindLabelId = 1105;
constexpr int kFindBoxBgId = 1106;
constexpr int kFindEditId = 1107;

// The toolbar's grey and the line under the rebar's bands.
constexpr COLORREF kToolbarBackground = RGB(222, 222, 222);
constexpr COLORREF kRebarBottomLine = RGB(107, 107, 107);

struct ToolbarButtonInfo {
    int bmpIndex;  // -1: separator
    int cmdId;
    const char* toolTip;
    uint32_t rights;  // restriction rights the button needs
};
constexpr int kToolbarButtons = 19;
extern const ToolbarButtonInfo gToolbarButtons[kToolbarButtons];

// Builds toolbar, rebar band, page box and find box (sets the window's
// toolbar handles).
void CreateToolbar(WindowInfo* win);

// The system the toolbar is built for: Vista or later (major version above
// 5); Windows 10 later than build 10586 (bitmaps of a scaled toolbar load as
// DIB sections); the common controls' version from comctl32.dll's
// DllGetVersion (E_NOTIMPL when it has none, the loader's error otherwise).
bool IsWindowsVistaOrLater();
bool IsWindows10After1511();
HRESULT GetComCtl32Version(DWORD* major, DWORD* minor);
// Visibility (when asked) and enabling of the buttons.
void UpdateToolbarButtonStates(WindowInfo* win, bool setVisibility);
void UpdateToolbarTooltips(WindowInfo* win);
void ShowOrHideToolbars();
void UpdateFindUI(WindowInfo* win);
// pageCount -1 keeps the count text; 0 empties it.
void UpdateToolbarPageText(WindowInfo* win, int pageCount, bool updateOnly);
void UpdateFindboxCursor(WindowInfo* win);
// Pressed states of the fit and sidebar buttons.
void RefreshToolbarButtons(WindowInfo* win);
// Loads an image strip: the data folder's file of that name, else the
// resource.
HBITMAP LoadToolbarBitmap(const wchar_t* fileName, int resourceId, bool asDibSection);

// The toolbar's and menu bar's notifications (custom drawing, the
// "Setting" drop-down) and the rebar's custom drawing; the frame passes
// its WM_NOTIFY here first. True with *result set when handled.
bool FrameNotify(WindowInfo* win, NMHDR* hdr, LRESULT* result);

// The toolbar refreshes itself through the frame's toolbar hook.
void InstallToolbarHooks();
// The find box's text changed (find as you type; null until find exists).
extern void (*gFindBoxChangedHook)(WindowInfo* win);
// Enter in the find box (backward with Shift; null until find exists).
extern void (*gFindBoxEnterHook)(WindowInfo* win, bool backward);
