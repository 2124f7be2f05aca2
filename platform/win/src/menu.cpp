// Menu objects and the calls that build, change and query them.
#include "menu_internal.h"
#include "menu_objects.h"

#include "win/kernel.h"
#include "win/resource.h"
#include "win/winerror.h"

#include <cstring>
#include <optional>

namespace menu_internal {

// The registry is allocated once and never deleted, so the live set and the lock stay usable
// however late in the process a menu call comes; the function-local static is initialised once
// even when several threads make the first call.
MenuRegistry& Menus() {
    static MenuRegistry* r = new MenuRegistry();
    return *r;
}

// Every caller in this code already holds the menus' lock. A handle passes only while it is in the
// live set, so a destroyed menu fails with ERROR_INVALID_MENU_HANDLE.
HMENU__* Checked(HMENU menu) {
    if (!menu || !Menus().live.count(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return nullptr;
    }
    return menu;
}

// By position, only the given menu's own items count. By command, the search is depth-first: each
// item's live submenu is searched before the item itself is tested. For example, with A = [{id 5},
// {sub B}] and B = [{id 7}], looking up 7 in A gives B, index 0. Separators never match, and a
// popup item matches only when its id is not 0. The live check keeps a destroyed submenu's stale
// pointer from being followed.
bool Locate(HMENU menu, UINT item, UINT flags, HMENU* where, size_t* index) {
    if (flags & MF_BYPOSITION) {
        if (item >= menu->items.size()) {
            return false;
        }
        *where = menu;
        *index = item;
        return true;
    }
    for (size_t i = 0; i < menu->items.size(); i++) {
        const MenuItem& it = menu->items[i];
        if (it.sub && Menus().live.count(it.sub) && Locate(it.sub, item, flags, where, index)) {
            return true;
        }
        if (it.id == item && !(it.type & MFT_SEPARATOR) && (!it.sub || it.id != 0)) {
            *where = menu;
            *index = i;
            return true;
        }
    }
    return false;
}

// Locate, with ERROR_MENU_ITEM_NOT_FOUND as the last error when there is no
// such item.
bool LocateOrFail(HMENU menu, UINT item, UINT flags, HMENU* where, size_t* index) {
    if (!Locate(menu, item, flags, where, index)) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return false;
    }
    return true;
}

// Win32 gives the MF_ and MFT_ names for separator, bitmap, owner-draw, breaks and right-justify
// the same bit values, so the type bits can be merged with the state as they are.
UINT StateFlags(const MenuItem& it) {
    UINT flags = it.state | (it.type & (MFT_SEPARATOR | MFT_BITMAP | MFT_OWNERDRAW | MFT_MENUBREAK | MFT_MENUBARBREAK |
                                        MFT_RIGHTJUSTIFY));
    if (it.sub) {
        flags |= MF_POPUP;
    }
    return flags;
}

// Each '&' that has a following character is dropped and that character kept. For example, "a&&b"
// becomes "a&b" and "&File" becomes "File"; a trailing '&' stays.
std::wstring WithoutPrefix(const std::wstring& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == L'&' && i + 1 < s.size()) {
            i++;
        }
        out.push_back(s[i]);
    }
    return out;
}

// Items are joined by '|', with '-' for a separator and marks for checked, radio-checked, grayed
// and popup items. For example, a radio-checked "&File", a separator and a grayed popup "Open"
// give "File(o)|-|Open(grey)>". Submenus' own items are not listed, and no lock is taken here.
std::wstring DescribeItems(HMENU menu) {
    std::wstring all;
    for (const MenuItem& it : menu->items) {
        if (!all.empty()) {
            all += L'|';
        }
        if (it.type & MFT_SEPARATOR) {
            all += L'-';
            continue;
        }
        all += WithoutPrefix(it.text);
        if (it.state & MF_CHECKED) {
            all += (it.type & MFT_RADIOCHECK) ? L"(o)" : L"(x)";
        }
        if (it.state & (MF_GRAYED | MF_DISABLED)) {
            all += L"(grey)";
        }
        if (it.sub) {
            all += L">";
        }
    }
    return all;
}

}  // namespace menu_internal

using namespace menu_internal;

namespace {

// Declared before a call takes the menus' lock: when the call changed the
// items of a menu that can be a window's bar, the windows showing it draw
// it again once the lock is given up.
class BarNotice {
  public:
    // Locals are destroyed in reverse order, so with the notice declared before the lock_guard,
    // BarMenuChanged runs only after the lock has been released.
    ~BarNotice() {
        if (menu) {
            BarMenuChanged(menu);
        }
    }
    // Menus made by CreatePopupMenu are ignored, so a change whose item lies in a popup notes
    // nothing; when several changes are noted, the last one wins.
    void Changed(HMENU where) {
        if (!where->popup) {
            menu = where;
        }
    }

  private:
    // The one bar menu to redraw; null means none.
    HMENU menu = nullptr;
};

// Puts the bits of flags under mask into the state of one item (flags also
// say whether item is a position or an id); the bits it had before, or
// nothing when there is no such item.
std::optional<UINT> SwapState(HMENU menu, UINT item, UINT flags, UINT mask) {
    // The notice is declared before the guard so that any redraw happens after unlocking. For
    // example, checking an item whose state is MF_CHECKED|MF_GRAYED with mask MF_CHECKED returns
    // MF_CHECKED and leaves MF_GRAYED in place.
    BarNotice notice;
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    HMENU where;
    size_t index;
    if (!Checked(menu) || !Locate(menu, item, flags, &where, &index)) {
        return std::nullopt;
    }
    notice.Changed(where);
    MenuItem& it = where->items[index];
    UINT old = it.state & mask;
    // The MF_BYPOSITION bit of flags lies outside both masks used here, so it never enters the
    // state.
    it.state = (it.state & ~mask) | (flags & mask);
    return old;
}

}  // namespace

namespace {

// The menu is allocated before the lock is taken; inserting it in the live set is what lets
// Checked accept the new handle.
HMENU Make(bool popup) {
    auto* m = new HMENU__();
    m->popup = popup;
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    Menus().live.insert(m);
    return m;
}

// The caller holds the lock. Erasing from the live set first makes a second visit a no-op, so a
// submenu reached through two items is deleted only once.
void DestroyLocked(HMENU menu) {
    if (!Menus().live.erase(menu)) {
        return;
    }
    for (MenuItem& it : menu->items) {
        if (it.sub) {
            DestroyLocked(it.sub);
        }
    }
    delete menu;
}

// An item as AppendMenuW / InsertMenuW / ModifyMenuW describe it.
bool ItemFromFlags(UINT flags, UINT_PTR idNewItem, LPCWSTR text, MenuItem* it) {
    // Both callers pass a fresh MenuItem, so the fields not reset here keep their defaults. A
    // separator takes neither id, text nor submenu; a popup's idNewItem must be a live menu
    // handle, and a command id is cut to a UINT.
    it->type = flags & (MF_BITMAP | MF_OWNERDRAW | MF_MENUBREAK | MF_MENUBARBREAK | MF_RIGHTJUSTIFY);
    it->state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE);
    it->text.clear();
    it->sub = nullptr;
    it->id = 0;
    if (flags & MF_SEPARATOR) {
        it->type |= MFT_SEPARATOR;
        return true;
    }
    if (flags & MF_POPUP) {
        HMENU sub = (HMENU)idNewItem;
        if (!Checked(sub)) {
            return false;
        }
        it->sub = sub;
    } else {
        it->id = (UINT)idNewItem;
    }
    if (flags & (MF_BITMAP | MF_OWNERDRAW)) {
        // The "text" is a bitmap handle or the owner's item data.
        if (flags & MF_BITMAP) {
            it->bmpItem = (HBITMAP)(ULONG_PTR)text;
        } else {
            it->data = (ULONG_PTR)text;
        }
    } else if (text) {
        // A null text leaves the item's text empty.
        it->text = text;
    }
    return true;
}

// A position past the end is clamped, which makes the insertion an append.
BOOL InsertAt(HMENU menu, size_t pos, UINT flags, UINT_PTR idNewItem, LPCWSTR text) {
    MenuItem it;
    if (!ItemFromFlags(flags, idNewItem, text, &it)) {
        return FALSE;
    }
    if (pos > menu->items.size()) {
        pos = menu->items.size();
    }
    menu->items.insert(menu->items.begin() + (ptrdiff_t)pos, std::move(it));
    return TRUE;
}

}  // namespace

HMENU CreateMenu() {
    return Make(false);
}

HMENU CreatePopupMenu() {
    return Make(true);
}

// The menu's submenus go with it. Items of other menus that still hold the handle keep it, but
// Locate no longer descends into it because it is not live.
BOOL DestroyMenu(HMENU menu) {
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    if (!Checked(menu)) {
        return FALSE;
    }
    DestroyLocked(menu);
    return TRUE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCWSTR text) {
    BarNotice notice;
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    if (!Checked(menu)) {
        return FALSE;
    }
    notice.Changed(menu);
    return InsertAt(menu, menu->items.size(), flags, idNewItem, text);
}

// By command, the new item goes before the found one, in whichever menu holds it, possibly a
// submenu. By position, any position at or past the end appends.
BOOL InsertMenuW(HMENU menu, UINT item, UINT flags, UINT_PTR idNewItem, LPCWSTR text) {
    BarNotice notice;
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    if (!Checked(menu)) {
        return FALSE;
    }
    HMENU where = menu;
    size_t index = menu->items.size();
    if (!(flags & MF_BYPOSITION)) {
        if (!LocateOrFail(menu, item, flags, &where, &index)) {
            return FALSE;
        }
    } else if (item < menu->items.size()) {
        index = item;
    }
    notice.Changed(where);
    return InsertAt(where, index, flags & ~MF_BYPOSITION, idNewItem, text);
}

// The new item is built before anything changes, so a bad popup handle leaves the old item as it
// was.
BOOL ModifyMenuW(HMENU menu, UINT item, UINT flags, UINT_PTR idNewItem, LPCWSTR text) {
    BarNotice notice;
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    if (!Checked(menu)) {
        return FALSE;
    }
    HMENU where;
    size_t index;
    if (!LocateOrFail(menu, item, flags, &where, &index)) {
        return FALSE;
    }
    MenuItem changed;
    if (!ItemFromFlags(flags, idNewItem, text, &changed)) {
        return FALSE;
    }
    MenuItem& it = where->items[index];
    // A submenu replaced by something else goes with it, as on Windows.
    if (it.sub && it.sub != changed.sub) {
        DestroyLocked(it.sub);
    }
    notice.Changed(where);
    it = std::move(changed);
    return TRUE;
}

// The submenu handle is copied out before erase invalidates the item. With destroy false
// (RemoveMenu) the submenu stays live for the caller; DeleteMenu destroys it.
static BOOL Remove(HMENU menu, UINT item, UINT flags, bool destroy) {
    BarNotice notice;
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    if (!Checked(menu)) {
        return FALSE;
    }
    HMENU where;
    size_t index;
    if (!LocateOrFail(menu, item, flags, &where, &index)) {
        return FALSE;
    }
    notice.Changed(where);
    HMENU sub = where->items[index].sub;
    where->items.erase(where->items.begin() + (ptrdiff_t)index);
    if (destroy && sub) {
        DestroyLocked(sub);
    }
    return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT item, UINT flags) {
    return Remove(menu, item, flags, false);
}

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) {
    return Remove(menu, item, flags, true);
}

int GetMenuItemCount(HMENU menu) {
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    if (!Checked(menu)) {
        return -1;
    }
    return (int)menu->items.size();
}

// Looks only at the given menu's own positions; popup items and bad positions give -1.
UINT GetMenuItemID(HMENU menu, int pos) {
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    if (!Checked(menu) || pos < 0 || (size_t)pos >= menu->items.size()) {
        return (UINT)-1;
    }
    const MenuItem& it = menu->items[(size_t)pos];
    return it.sub ? (UINT)-1 : it.id;
}

HMENU GetSubMenu(HMENU menu, int pos) {
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    if (!Checked(menu) || pos < 0 || (size_t)pos >= menu->items.size()) {
        return nullptr;
    }
    return menu->items[(size_t)pos].sub;
}

// For a popup, bits 8 to 15 hold its item count cut to a byte, so 300 items report 44. A missing
// item gives -1 and sets no last error.
UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    HMENU where;
    size_t index;
    if (!Checked(menu) || !Locate(menu, item, flags, &where, &index)) {
        return (UINT)-1;
    }
    const MenuItem& it = where->items[index];
    UINT state = StateFlags(it);
    if (it.sub) {
        state |= (UINT)(it.sub->items.size() & 0xFF) << 8;
    }
    return state;
}

// Without a buffer the full length is returned. With one, at most size - 1 characters are copied,
// '&' prefixes included, and the count copied is returned. For example, "Open" with size 3 gives
// "Op" and returns 2.
int GetMenuStringW(HMENU menu, UINT item, LPWSTR text, int size, UINT flags) {
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    HMENU where;
    size_t index;
    if (!Checked(menu) || !Locate(menu, item, flags, &where, &index)) {
        return 0;
    }
    const std::wstring& s = where->items[index].text;
    if (!text || size <= 0) {
        return (int)s.size();
    }
    size_t n = s.size() < (size_t)size - 1 ? s.size() : (size_t)size - 1;
    std::wmemcpy(text, s.data(), n);
    text[n] = 0;
    return (int)n;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
    std::optional<UINT> old = SwapState(menu, item, check, MF_CHECKED);
    return old ? (DWORD)*old : (DWORD)-1;
}

// MF_ENABLED is 0, so passing it clears both the grayed and the disabled bit; the result is the
// previous bits of the two, or -1.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
    std::optional<UINT> old = SwapState(menu, item, enable, MF_GRAYED | MF_DISABLED);
    return old ? (BOOL)*old : (BOOL)-1;
}

// Every non-separator in the range is unchecked except the chosen item, which becomes
// radio-checked; those changes happen even when the chosen item is not in the range and FALSE is
// returned. For example, positions 2 to 4 with item 3 check 3 and uncheck 2 and 4.
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT item, UINT flags) {
    BarNotice notice;
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    if (!Checked(menu)) {
        return FALSE;
    }
    HMENU where = menu;
    size_t from, to;
    if (flags & MF_BYPOSITION) {
        from = first;
        to = last;
    } else {
        // Commands: the range runs between the positions of the first and
        // the last command, which must share one menu.
        HMENU other;
        // Each end is looked up on its own, and the two may lie inside a submenu as long as it is
        // the same one.
        if (!Locate(menu, first, flags, &where, &from) || !Locate(menu, last, flags, &other, &to) || other != where) {
            SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
            return FALSE;
        }
    }
    if (from > to) {
        std::swap(from, to);
    }
    if (to >= where->items.size()) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    notice.Changed(where);
    bool found = false;
    for (size_t i = from; i <= to; i++) {
        MenuItem& it = where->items[i];
        if (it.type & MFT_SEPARATOR) {
            continue;
        }
        bool chosen = (flags & MF_BYPOSITION) ? i == item : (!it.sub && it.id == item);
        if (chosen) {
            it.type |= MFT_RADIOCHECK;
            it.state |= MF_CHECKED;
            found = true;
        } else {
            it.state &= ~MF_CHECKED;
        }
    }
    if (!found) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    }
    return found ? TRUE : FALSE;
}

// Only the exact size of MENUITEMINFOW is accepted.
static bool InfoSizeOk(UINT cbSize) {
    if (cbSize != sizeof(MENUITEMINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// The masks are applied in this order, so MIIM_STRING and MIIM_BITMAP override what MIIM_TYPE set.
// MIIM_FTYPE keeps the item's MFT_BITMAP bit. A null hSubMenu removes the submenu without
// destroying it.
static bool ApplyInfo(MenuItem& it, LPCMENUITEMINFOW info) {
    UINT mask = info->fMask;
    if (mask & MIIM_SUBMENU) {
        if (info->hSubMenu && !Checked(info->hSubMenu)) {
            return false;
        }
        it.sub = info->hSubMenu;
    }
    if (mask & MIIM_TYPE) {
        // The old form: type and text (or bitmap) together.
        it.type = info->fType;
        if (info->fType & MFT_BITMAP) {
            it.bmpItem = (HBITMAP)info->dwTypeData;
        } else if (!(info->fType & (MFT_SEPARATOR | MFT_OWNERDRAW))) {
            it.text = info->dwTypeData ? info->dwTypeData : L"";
        }
    }
    if (mask & MIIM_FTYPE) {
        it.type = (it.type & MFT_BITMAP) | (info->fType & ~MFT_BITMAP);
    }
    if (mask & MIIM_STRING) {
        it.text = info->dwTypeData ? info->dwTypeData : L"";
    }
    if (mask & MIIM_STATE) {
        it.state = info->fState & (MFS_GRAYED | MFS_CHECKED | MFS_HILITE | MFS_DEFAULT);
    }
    if (mask & MIIM_ID) {
        it.id = info->wID;
    }
    if (mask & MIIM_DATA) {
        it.data = info->dwItemData;
    }
    if (mask & MIIM_CHECKMARKS) {
        it.bmpChecked = info->hbmpChecked;
        it.bmpUnchecked = info->hbmpUnchecked;
    }
    if (mask & MIIM_BITMAP) {
        it.bmpItem = info->hbmpItem;
    }
    return true;
}

// The item a Get/SetMenuItemInfoW call names, once the menu and the
// structure's size check out (lock held).
static bool LocateForInfo(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info, HMENU* where,
                          size_t* index) {
    if (!Checked(menu) || !info || !InfoSizeOk(info->cbSize)) {
        return false;
    }
    return LocateOrFail(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND, where, index);
}

// With MIIM_TYPE, a bitmap item hands back its bitmap handle in dwTypeData. For text, cch goes in
// as the buffer's capacity and comes back as the full text length. For example, "Save As" with cch
// 5 copies "Save" and returns cch 7.
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info) {
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    HMENU where;
    size_t index;
    if (!LocateForInfo(menu, item, byPosition, info, &where, &index)) {
        return FALSE;
    }
    const MenuItem& it = where->items[index];
    UINT mask = info->fMask;
    if (mask & (MIIM_TYPE | MIIM_FTYPE)) {
        info->fType = it.type;
    }
    if (mask & (MIIM_TYPE | MIIM_STRING)) {
        if (it.type & MFT_BITMAP && mask & MIIM_TYPE) {
            info->dwTypeData = (LPWSTR)it.bmpItem;
        } else if (!(it.type & (MFT_SEPARATOR | MFT_OWNERDRAW)) || mask & MIIM_STRING) {
            // The text's length always; the text when a buffer is given, cut
            // to it and terminated.
            if (info->dwTypeData && info->cch > 0) {
                size_t n = it.text.size() < info->cch - 1 ? it.text.size() : info->cch - 1;
                std::wmemcpy(info->dwTypeData, it.text.data(), n);
                info->dwTypeData[n] = 0;
            }
            info->cch = (UINT)it.text.size();
        }
    }
    if (mask & MIIM_STATE) {
        info->fState = it.state;
    }
    if (mask & MIIM_ID) {
        info->wID = it.id;
    }
    if (mask & MIIM_SUBMENU) {
        info->hSubMenu = it.sub;
    }
    if (mask & MIIM_DATA) {
        info->dwItemData = it.data;
    }
    if (mask & MIIM_CHECKMARKS) {
        info->hbmpChecked = it.bmpChecked;
        info->hbmpUnchecked = it.bmpUnchecked;
    }
    if (mask & MIIM_BITMAP) {
        info->hbmpItem = it.bmpItem;
    }
    return TRUE;
}

// Changes are made on a copy, so a failed submenu check leaves the item whole.
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info) {
    BarNotice notice;
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    HMENU where;
    size_t index;
    if (!LocateForInfo(menu, item, byPosition, info, &where, &index)) {
        return FALSE;
    }
    MenuItem copy = where->items[index];
    if (!ApplyInfo(copy, info)) {
        return FALSE;
    }
    notice.Changed(where);
    where->items[index] = std::move(copy);
    return TRUE;
}


// Sets no last error and returns false for an unknown menu or command; submenus are searched, and
// only MF_GRAYED counts, not MF_DISABLED.
bool menu_internal::IsCommandGrayed(HMENU menu, UINT id) {
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    HMENU where;
    size_t index;
    if (!menu || !Menus().live.count(menu) || !Locate(menu, id, MF_BYCOMMAND, &where, &index)) {
        return false;
    }
    return (where->items[index].state & MF_GRAYED) != 0;
}
