// The menu objects behind HMENU, shared by the menu units.
#pragma once
#include "win/menu.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

struct MenuItem {
    UINT type = 0;   // MFT_
    UINT state = 0;  // MFS_
    UINT id = 0;
    HMENU sub = nullptr;
    std::wstring text;
    ULONG_PTR data = 0;
    HBITMAP bmpChecked = nullptr;
    HBITMAP bmpUnchecked = nullptr;
    HBITMAP bmpItem = nullptr;
};

struct HMENU__ {
    bool popup = false;
    std::vector<MenuItem> items;
};

namespace menu_internal {

struct MenuRegistry {
    std::recursive_mutex lock;
    std::set<HMENU> live;
};
MenuRegistry& Menus();

// The menu when it is alive (lock held), else null with
// ERROR_INVALID_MENU_HANDLE.
HMENU__* Checked(HMENU menu);
// The menu and index of an item by command (searching submenus) or by
// position (lock held).
bool Locate(HMENU menu, UINT item, UINT flags, HMENU* where, size_t* index);
// Locate, setting ERROR_MENU_ITEM_NOT_FOUND as the last error on a miss.
bool LocateOrFail(HMENU menu, UINT item, UINT flags, HMENU* where, size_t* index);
// MF_ flags of an item as GetMenuState and WM_MENUSELECT give them.
UINT StateFlags(const MenuItem& it);
// The text without its '&' marks ("&&" stays one '&').
std::wstring WithoutPrefix(const std::wstring& s);
// The items for a dump, separated by '|': "-" a separator, then marks:
// "(x)" checked, "(o)" a radio mark, "(grey)" greyed, ">" a submenu (lock
// held).
std::wstring DescribeItems(HMENU menu);

}  // namespace menu_internal
