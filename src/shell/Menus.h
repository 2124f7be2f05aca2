// The menus of the document windows, built from static tables at the
// moment they open: the menu bar (a toolbar in the rebar's first band whose
// six buttons open pop-ups, with a message-filter hook that moves between
// them), the canvas and start-page context menus, the signature tree's menu
// and the toolbar's "Setting" drop-down; e-book windows get a classic menu
// bar from the same tables. Rows are left out by restriction rights, plugin
// mode and window kind; separators never come first or twice in a row.
#pragma once

#include "win/menu.h"
#include "win/types.h"
#include "win/window.h"

struct WindowInfo;
class PageElement;
class DocTosItem;

// Row flags.
enum : int {
    MF_NO_TRANSLATE = 1,   // the text is used as it stands (percentages)
    MF_NOT_IN_PLUGIN = 2,  // left out in plugin mode
    MF_VIEW_ENTRY = 4,     // marks view and zoom entries
    MF_NOT_FOR_EBOOK = 8,  // left out in e-book windows
    MF_PERM_SHIFT = 6,     // the restriction rights, shifted left by 6
};

struct MenuDef {
    const char* title;  // "-----" is a separator
    int id;
    int flags;
};

// The child id of the menu bar's toolbar.
constexpr int kMenuBarId = 1010;

// The table of a menu-bar id (390..395) and its row count; null for others.
const MenuDef* MenuTableFor(int menuId, int* count);

HMENU BuildMenuFromTable(const MenuDef* rows, int count, HMENU menu, int filter);
// Checks, radio marks, greying and the history entries of a menu-bar pop-up.
void UpdateMenuChecks(WindowInfo* win, HMENU menu, int menuId);
void DisableMenusWithoutDocument(HMENU menu);
void AppendRecentFiles(HMENU menu);
void AppendExternalViewers(HMENU menu, const wchar_t* filePath);
// The zoom menu id for a zoom (457, the custom entry, when none has it).
int ZoomMenuIdForZoom(float zoom);
void CheckZoomMenuItem(HMENU menu, int id, bool enabled);
// Command 457: the custom zoom dialog (through gCustomZoomDialogHook).
void ShowCustomZoomDialog(WindowInfo* win);
// The custom zoom dialog: true with *zoom set unless cancelled; null
// until the viewer's dialogs exist.
extern bool (*gCustomZoomDialogHook)(HWND owner, float* zoom, bool chm);

// The menu bar.
void CreateMenuBar(WindowInfo* win);
void UpdateMenuBarTexts(WindowInfo* win);
// F9 (the classic menu of the frame) is the frame's own command.
void HideMenuBars();
// Opens the pop-up of menu-bar id 390..395 under its button (modal). One
// opened from the keyboard starts with its first item highlighted, so that
// Enter chooses it at once.
void ShowMenuBarPopup(WindowInfo* win, HWND owner, int menuId, bool fromKeyboard = false);

// Context menus; x and y on the canvas (screen for the signature tree and
// the drop-down).
void ShowCanvasContextMenu(WindowInfo* win, int x, int y);
void ShowStartPageContextMenu(WindowInfo* win, int x, int y);
void ShowSignatureTreeContextMenu(PageElement* signature, WindowInfo* win, HWND hwnd, int x, int y);
void ShowSettingDropDown(POINT pt, HWND frame);

// Builds the canvas context menu for an element kind (-1: none), its value
// text and the element (for its signature and seal-preview states).
HMENU BuildCanvasContextMenu(WindowInfo* win, int kind, bool hasText, PageElement* element);
// The start-page menu for the history entry's pin state.
HMENU BuildStartPageContextMenu(bool pinned);

// E-book windows: a classic menu bar from the same tables.
HMENU BuildEbookMenuBar(const wchar_t* bookPath);
void RebuildEbookFileMenu(HMENU menu, const wchar_t* bookPath);
void OnEbookMenuInitPopup(HMENU menu, const wchar_t* bookPath, bool showsSecondPage);

// The commands of the toolbar, menus, file commands, link navigation and
// update check, plugged into the frame's command routing (in front of any
// handler set before), and the toolbar's and window's refresh hooks.
void InstallShellCommands();
// Carries out one such command; false when it is not one of them.
bool HandleShellCommand(WindowInfo* win, HWND frame, int cmd, LPARAM lParam);
