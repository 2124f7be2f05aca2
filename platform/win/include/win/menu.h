// Menus: menu bars and pop-up menus, the modal menu loop that
// TrackPopupMenu(Ex) runs (keyboard and mouse), message-filter hooks that
// see the loop's messages, and accelerator tables.
//
// A menu is a list of items; an item is a command (an id and a text), a
// separator or a submenu. Text may carry '&' before a mnemonic letter and a
// '\t' before the accelerator column. Menus belong to the process; handles
// are checked on every call, so a destroyed or made-up handle gives
// ERROR_INVALID_MENU_HANDLE instead of touching freed memory.
#pragma once
#include "win/gdi.h"
#include "win/message.h"
#include "win/resource.h"
#include "win/types.h"

#ifndef ERROR_INVALID_MENU_HANDLE
#define ERROR_INVALID_MENU_HANDLE 1401L
#endif
#ifndef ERROR_INVALID_HOOK_HANDLE
#define ERROR_INVALID_HOOK_HANDLE 1404L
#endif
#ifndef ERROR_INVALID_HOOK_FILTER
#define ERROR_INVALID_HOOK_FILTER 1426L
#endif
#ifndef ERROR_MENU_ITEM_NOT_FOUND
#define ERROR_MENU_ITEM_NOT_FOUND 1456L
#endif

// Item flags (AppendMenuW, InsertMenuW, ModifyMenuW, GetMenuState)
#define MF_INSERT 0x00000000L
#define MF_CHANGE 0x00000080L
#define MF_APPEND 0x00000100L
#define MF_DELETE 0x00000200L
#define MF_REMOVE 0x00001000L
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MF_SEPARATOR 0x00000800L
#define MF_ENABLED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_UNCHECKED 0x00000000L
#define MF_CHECKED 0x00000008L
#define MF_USECHECKBITMAPS 0x00000200L
#define MF_STRING 0x00000000L
#define MF_BITMAP 0x00000004L
#define MF_OWNERDRAW 0x00000100L
#define MF_POPUP 0x00000010L
#define MF_MENUBARBREAK 0x00000020L
#define MF_MENUBREAK 0x00000040L
#define MF_UNHILITE 0x00000000L
#define MF_HILITE 0x00000080L
#define MF_DEFAULT 0x00001000L
#define MF_RIGHTJUSTIFY 0x00004000L
#define MF_END 0x00000080L  // last item of a level in a MENU resource

// MENUITEMINFOW
#define MIIM_STATE 0x00000001
#define MIIM_ID 0x00000002
#define MIIM_SUBMENU 0x00000004
#define MIIM_CHECKMARKS 0x00000008
#define MIIM_TYPE 0x00000010
#define MIIM_DATA 0x00000020
#define MIIM_STRING 0x00000040
#define MIIM_BITMAP 0x00000080
#define MIIM_FTYPE 0x00000100

#define MFT_STRING MF_STRING
#define MFT_BITMAP MF_BITMAP
#define MFT_MENUBARBREAK MF_MENUBARBREAK
#define MFT_MENUBREAK MF_MENUBREAK
#define MFT_OWNERDRAW MF_OWNERDRAW
#define MFT_RADIOCHECK 0x00000200L
#define MFT_SEPARATOR MF_SEPARATOR
#define MFT_RIGHTORDER 0x00002000L
#define MFT_RIGHTJUSTIFY MF_RIGHTJUSTIFY

#define MFS_GRAYED 0x00000003L
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED MF_CHECKED
#define MFS_HILITE MF_HILITE
#define MFS_ENABLED MF_ENABLED
#define MFS_UNCHECKED MF_UNCHECKED
#define MFS_UNHILITE MF_UNHILITE
#define MFS_DEFAULT MF_DEFAULT

struct MENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPWSTR dwTypeData;  // the text (in: terminated; out: a buffer of cch)
    UINT cch;           // out: the text's length without the terminator
    HBITMAP hbmpItem;
};
typedef MENUITEMINFOW* LPMENUITEMINFOW;
typedef const MENUITEMINFOW* LPCMENUITEMINFOW;

// TrackPopupMenu(Ex)
#define TPM_LEFTBUTTON 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_LEFTALIGN 0x0000L
#define TPM_CENTERALIGN 0x0004L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_TOPALIGN 0x0000L
#define TPM_VCENTERALIGN 0x0010L
#define TPM_BOTTOMALIGN 0x0020L
#define TPM_HORIZONTAL 0x0000L
#define TPM_VERTICAL 0x0040L
#define TPM_NONOTIFY 0x0080L
#define TPM_RETURNCMD 0x0100L
#define TPM_RECURSE 0x0001L
#define TPM_NOANIMATION 0x4000L

struct TPMPARAMS {
    UINT cbSize;
    RECT rcExclude;  // screen rectangle the menu must not cover
};
typedef TPMPARAMS* LPTPMPARAMS;

// Menu loop notifications (WM_MENUSELECT's flags are the item's MF_ flags,
// 0xFFFF with a null menu when the loop ends)
#define MF_MOUSESELECT 0x00008000L
#define MSGF_DIALOGBOX 0
#define MSGF_MESSAGEBOX 1
#define MSGF_MENU 2
#define MSGF_SCROLLBAR 5
#define MSGF_NEXTWINDOW 6

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the submenus too.
BOOL DestroyMenu(HMENU menu);

// `item` is a command id (MF_BYCOMMAND, searched through the submenus too)
// or a position (MF_BYPOSITION). For MF_POPUP, `idNewItem` is the submenu.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCWSTR text);
// Before `item`; a position past the end appends.
BOOL InsertMenuW(HMENU menu, UINT item, UINT flags, UINT_PTR idNewItem, LPCWSTR text);
BOOL ModifyMenuW(HMENU menu, UINT item, UINT flags, UINT_PTR idNewItem, LPCWSTR text);
// RemoveMenu keeps a submenu alive (the caller still owns it); DeleteMenu
// destroys it.
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags);
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
// -1 with ERROR_INVALID_MENU_HANDLE for a bad handle.
int GetMenuItemCount(HMENU menu);
// The command id at a position; -1 (as UINT) for a submenu or no item.
UINT GetMenuItemID(HMENU menu, int pos);
HMENU GetSubMenu(HMENU menu, int pos);
// The item's MF_ flags; a submenu adds its item count in the high byte.
// -1 (as UINT) when there is no such item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int GetMenuStringW(HMENU menu, UINT item, LPWSTR text, int size, UINT flags);
// Return the previous state (MF_CHECKED / MF_GRAYED|MF_DISABLED), or -1
// (as DWORD / BOOL) when there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
// Checks `item` with a radio mark and clears the marks of the other items
// from `first` to `last` (commands or positions, as `flags` says).
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT item, UINT flags);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info);
// Repaints the menu bar of the window after its menu changed (and lays it
// out again: a bar whose items need more or fewer rows changes the client
// area's height).
BOOL DrawMenuBar(HWND hwnd);

// The menu bar is drawn in the window's frame, between the caption and the
// client area: items left to right in their text's width, wrapping to
// further rows of SM_CYMENU each where the window is too narrow (and at an
// item with MF_MENUBREAK); an item with MF_RIGHTJUSTIFY and those after it
// on its row go to the right edge.

// The screen rectangle of the item at position `item` of the window's menu
// bar, or of an item of a pop-up menu now open in the thread's menu loop.
BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT item, RECT* rect);

#define OBJID_MENU ((LONG)0xFFFFFFFD)
struct MENUBARINFO {
    DWORD cbSize;
    RECT rcBar;      // screen: the whole bar (idItem 0) or the item
    HMENU hMenu;     // the bar's menu
    HWND hwndMenu;   // the window of the pop-up open from the item, if any
    DWORD fBarFocused : 1;  // the bar's menu loop runs
    DWORD fFocused : 1;     // the item is the highlighted one
};
typedef MENUBARINFO* PMENUBARINFO;
// The window's menu bar (idObject OBJID_MENU; idItem 0 for the bar, 1 for
// its first item ...).
BOOL GetMenuBarInfo(HWND hwnd, LONG idObject, LONG idItem, PMENUBARINFO info);

// Shows the pop-up menu at (x, y) (screen) and runs the menu loop until an
// item is chosen or the menu is cancelled (Esc, a click outside,
// WM_CANCELMODE to the owner, EndMenu). The owner gets WM_ENTERMENULOOP,
// WM_INITMENU, WM_INITMENUPOPUP for each menu that opens, WM_MENUSELECT for
// each highlight, WM_EXITMENULOOP; without TPM_RETURNCMD the chosen command
// is posted to it as WM_COMMAND and the result is TRUE, with TPM_RETURNCMD
// the result is the command (0 when cancelled). One menu loop at a time per
// thread; a second one fails.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* reserved2);
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params);
// Cancels the calling thread's menu loop.
BOOL EndMenu();

// Menu-bar loops: what F10 or Alt, a mnemonic with Alt, or a click on the
// menu bar start (the default window procedure's SC_KEYMENU / SC_MOUSEMENU).
#define SC_MOUSEMENU 0xF090

// Hooks. Only WH_MSGFILTER exists here: the procedure sees every message of
// the thread's modal menu loop (code MSGF_MENU) and of CallMsgFilterW
// before it is handled; a non-zero result means it handled the message.
#define WH_MSGFILTER (-1)
#define HC_ACTION 0
struct HHOOK__;
typedef HHOOK__* HHOOK;
typedef LRESULT (*HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);
// threadId 0 means the calling thread; the hook runs on that thread. Other
// hook kinds fail with ERROR_INVALID_HOOK_FILTER.
HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE instance, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
// Runs the calling thread's message-filter hooks for `msg`.
BOOL CallMsgFilterW(LPMSG msg, int code);

// For a WM_KEYDOWN / WM_SYSKEYDOWN (virtual-key entries) or WM_CHAR /
// WM_SYSCHAR (character entries) matching an entry with the shift states of
// the moment, sends WM_COMMAND (high word 1) to `hwnd` and returns TRUE.
// An entry whose command is a greyed item of the window's menu bar sends
// nothing but still takes the key, as on Windows.
int TranslateAcceleratorW(HWND hwnd, HACCEL table, LPMSG msg);
