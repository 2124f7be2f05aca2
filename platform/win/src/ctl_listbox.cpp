// The list box: single, multiple and extended selection, sorted lists,
// owner-drawn items of fixed or variable height (measured by the parent as
// they are added), scrolling, and the list a combo box drops.
#include "ctl_common.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <vector>

namespace ctl::detail {

namespace {

// An owner-drawn list without LBS_HASSTRINGS keeps only data and leaves text empty; a string list
// keeps text and gets data through LB_SETITEMDATA.
struct Item {
    std::wstring text;
    ULONG_PTR data = 0;
    bool selected = false;
    // Set only through Measure or LB_SETITEMHEIGHT for variable owner-drawn lists; zero falls back
    // to the list-wide itemHeight.
    int height = 0;
};

// Per-window state, allocated on WM_NCCREATE and freed on WM_NCDESTROY. Single-selection lists use
// cur, while multiple and extended lists use each item's selected flag with caret and anchor.
struct ListBox {
    std::vector<Item> items;
    int cur = -1;    // the single selection
    int caret = 0;   // the focus item of a multiple-selection list
    int anchor = 0;  // where an extended range starts
    // Index of the item drawn at the client top; scrolling counts items, not pixels.
    int top = 0;
    int itemHeight = 0;
    bool focus = false;
    bool tracking = false;
    HFONT font = nullptr;
    // Set only for lists made through ComboListProc. Such a list measures and draws as the combo
    // and reports its choice through Chose instead of LBN_ notifications.
    HWND combo = nullptr;  // the combo box that dropped this list
};

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
    // Each character is folded with towlower; on a shared prefix the shorter string sorts first,
    // so "ab" comes before "AbC".
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        wint_t x = std::towlower((wint_t)a[i]), y = std::towlower((wint_t)b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

DWORD Style(HWND hwnd) {
    return (DWORD)GetWindowLongW(hwnd, GWL_STYLE);
}

bool Multi(HWND hwnd) {
    // True for either multi style; the two differ only in UserSelect and in the key handling.
    return (Style(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
}

bool OwnerDraw(HWND hwnd) {
    return (Style(hwnd) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
}

// Owner-drawn lists without LBS_HASSTRINGS keep only the item data.
bool HasStrings(HWND hwnd) {
    return !OwnerDraw(hwnd) || (Style(hwnd) & LBS_HASSTRINGS);
}

int Height(const ListBox* l, int i) {
    int h = l->items[(size_t)i].height;
    return h > 0 ? h : l->itemHeight;
}

int ClientHeight(HWND hwnd) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    return rc.bottom - rc.top;
}

// How many items from `top` fit in the client area (at least one).
int VisibleCount(HWND hwnd, const ListBox* l) {
    // Counts whole items from top that fit in the client height; the first is counted even if
    // taller. Example: height 50 and 20-pixel items give 2, and the partly shown third is not
    // counted.
    int h = ClientHeight(hwnd), used = 0, n = 0;
    for (int i = l->top; i < (int)l->items.size(); i++) {
        used += Height(l, i);
        if (used > h && n > 0) {
            break;
        }
        n++;
    }
    return std::max(n, 1);
}

void UpdateScroll(HWND hwnd, ListBox* l) {
    if (!(Style(hwnd) & WS_VSCROLL)) {
        return;
    }
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | ((Style(hwnd) & LBS_DISABLENOSCROLL) ? SIF_DISABLENOSCROLL : 0);
    si.nMin = 0;
    // The range and position are item indices, and the page is the visible count, so the thumb
    // size follows how many items show.
    si.nMax = std::max(0, (int)l->items.size() - 1);
    si.nPage = (UINT)VisibleCount(hwnd, l);
    si.nPos = l->top;
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
}

void Redraw(HWND hwnd, ListBox* l) {
    // While LBS_NOREDRAW is set, neither the scroll bar nor the painting is updated.
    if (!(Style(hwnd) & LBS_NOREDRAW)) {
        UpdateScroll(hwnd, l);
        InvalidateRect(hwnd, nullptr, TRUE);
    }
}

void SetTop(HWND hwnd, ListBox* l, int top) {
    int n = (int)l->items.size();
    // The last page ends with the last item.
    int maxTop = n;
    // Walks back from the end to the lowest index from which the remaining items fit. Example: 5
    // items of 20 pixels in 50 pixels: items 4 and 3 fit, and adding 2 would make 60, so maxTop is
    // 3.
    int h = ClientHeight(hwnd), used = 0;
    while (maxTop > 0 && used + Height(l, maxTop - 1) <= h) {
        used += Height(l, --maxTop);
    }
    // Also capped at the last index; an empty list gives 0. Nothing is redrawn unless top actually
    // changes.
    top = std::clamp(top, 0, std::max(0, std::min(maxTop, n - 1)));
    if (top != l->top) {
        l->top = top;
        Redraw(hwnd, l);
    }
}

void EnsureVisible(HWND hwnd, ListBox* l, int i) {
    if (i < 0) {
        return;
    }
    if (i < l->top) {
        SetTop(hwnd, l, i);
    } else if (i >= l->top + VisibleCount(hwnd, l)) {
        // Scrolling down puts item i at the bottom: earlier items are added while they still fit
        // above it.
        int top = i, used = Height(l, i), h = ClientHeight(hwnd);
        while (top > 0 && used + Height(l, top - 1) <= h) {
            used += Height(l, --top);
        }
        SetTop(hwnd, l, top);
    }
}

// y is measured from the top item at the client top, so items above top get negative y; the width
// is the full client width.
RECT ItemRect(HWND hwnd, const ListBox* l, int i) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    int y = 0;
    if (i >= l->top) {
        for (int k = l->top; k < i; k++) {
            y += Height(l, k);
        }
    } else {
        for (int k = i; k < l->top; k++) {
            y -= Height(l, k);
        }
    }
    return RECT{rc.left, y, rc.right, y + Height(l, i)};
}

// y is walked from the top item; a negative y or one below the last item gives -1.
int ItemAt(HWND hwnd, const ListBox* l, int y) {
    if (y < 0) {
        return -1;
    }
    int at = 0;
    for (int i = l->top; i < (int)l->items.size(); i++) {
        at += Height(l, i);
        if (y < at) {
            return i;
        }
    }
    (void)hwnd;
    return -1;
}

// An index in range sets that item's height, and -1 sets the list-wide height; results under 1
// become 1. For a dropped list the combo's parent is asked, with the combo's ID.
void Measure(HWND hwnd, ListBox* l, int index, ULONG_PTR data) {
    MEASUREITEMSTRUCT mis{};
    mis.CtlType = l->combo ? ODT_COMBOBOX : ODT_LISTBOX;
    mis.CtlID = (UINT)GetDlgCtrlID(l->combo ? l->combo : hwnd);
    mis.itemID = (UINT)index;
    RECT rc;
    GetClientRect(hwnd, &rc);
    mis.itemWidth = (UINT)(rc.right - rc.left);
    mis.itemHeight = (UINT)l->itemHeight;
    mis.itemData = data;
    HWND owner = l->combo ? GetParent(l->combo) : GetParent(hwnd);
    SendMessageW(owner, WM_MEASUREITEM, mis.CtlID, (LPARAM)&mis);
    if (index >= 0 && index < (int)l->items.size()) {
        l->items[(size_t)index].height = std::max(1, (int)mis.itemHeight);
    } else {
        l->itemHeight = std::max(1, (int)mis.itemHeight);
    }
}

// Returns the index where the item was placed.
int Insert(HWND hwnd, ListBox* l, int at, LPARAM lParam, bool sorted) {
    Item item;
    if (HasStrings(hwnd)) {
        item.text = lParam ? (LPCWSTR)lParam : L"";
    } else {
        item.data = (ULONG_PTR)lParam;
    }
    int n = (int)l->items.size();
    // A sorted insert goes before the first item that compares greater, so equal strings keep
    // their arrival order. Example: "a","c" plus "B" gives index 1. Lists without strings are
    // never sorted.
    if (sorted && HasStrings(hwnd)) {
        at = 0;
        while (at < n && CompareNoCase(l->items[(size_t)at].text, item.text) <= 0) {
            at++;
        }
    } else if (at < 0 || at > n) {
        at = n;
    }
    l->items.insert(l->items.begin() + at, std::move(item));
    // Keeps cur on the same item when an item goes in at or before it.
    if (l->cur >= at) {
        l->cur++;
    }
    if ((Style(hwnd) & LBS_OWNERDRAWVARIABLE)) {
        // The parent measures each item as it arrives.
        Measure(hwnd, l, at, (ULONG_PTR)lParam);
    }
    Redraw(hwnd, l);
    return at;
}

void SelectOnly(HWND hwnd, ListBox* l, int i) {
    // A negative i in a multi list clears every item and puts the caret at 0.
    if (Multi(hwnd)) {
        for (size_t k = 0; k < l->items.size(); k++) {
            l->items[k].selected = (int)k == i;
        }
        l->caret = std::max(i, 0);
    } else {
        l->cur = i;
    }
    Redraw(hwnd, l);
}

void NotifySel(HWND hwnd, ListBox* l) {
    // Dropped lists report through Chose instead.
    if (l->combo) {
        return;
    }
    if (Style(hwnd) & LBS_NOTIFY) {
        Notify(hwnd, LBN_SELCHANGE);
    }
}

int FindString(const ListBox* l, int after, const std::wstring& s, bool exact) {
    // The search itself is FindItemText's, starting relative to after; any negative result becomes
    // LB_ERR.
    int i = FindItemText(l->items, after, s, exact);
    return i < 0 ? LB_ERR : i;
}

void Paint(HWND hwnd, ListBox* l) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    HBRUSH bg = ControlColor(hwnd, dc, WM_CTLCOLORLISTBOX);
    HGDIOBJ oldFont = SelectObject(dc, l->font ? l->font : DefaultFont());
    bool owner = OwnerDraw(hwnd);
    bool enabled = IsWindowEnabled(hwnd);
    int bottom = 0;
    // Items are drawn from top until one starts below the client area, and bottom tracks the
    // lowest edge drawn.
    for (int i = l->top; i < (int)l->items.size(); i++) {
        RECT r = ItemRect(hwnd, l, i);
        if (r.top >= rc.bottom) {
            break;
        }
        bottom = r.bottom;
        const Item& it = l->items[(size_t)i];
        bool sel = Multi(hwnd) ? it.selected : i == l->cur;
        bool focus = l->focus && (Multi(hwnd) ? i == l->caret : i == l->cur);
        // For owner draw the parent paints the whole item, background included, and each visible
        // item gets ODA_DRAWENTIRE.
        if (owner) {
            DRAWITEMSTRUCT dis{};
            dis.CtlType = l->combo ? ODT_COMBOBOX : ODT_LISTBOX;
            dis.CtlID = (UINT)GetDlgCtrlID(l->combo ? l->combo : hwnd);
            dis.itemID = (UINT)i;
            dis.itemAction = ODA_DRAWENTIRE;
            dis.itemState = (sel ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
            dis.hwndItem = hwnd;
            dis.hDC = dc;
            dis.rcItem = r;
            dis.itemData = it.data;
            SendMessageW(l->combo ? GetParent(l->combo) : GetParent(hwnd), WM_DRAWITEM, dis.CtlID, (LPARAM)&dis);
            continue;
        }
        FillRect(dc, &r, sel ? GetSysColorBrush(COLOR_HIGHLIGHT) : bg);
        SetBkMode(dc, TRANSPARENT);
        COLORREF old = SetTextColor(dc, sel ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                            : GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
        RECT t = r;
        // A 2-pixel left margin for the text.
        t.left += 2;
        DrawTextW(dc, it.text.c_str(), (int)it.text.size(), &t,
                  DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX |
                      ((Style(hwnd) & LBS_USETABSTOPS) ? DT_EXPANDTABS : 0));
        SetTextColor(dc, old);
        if (focus) {
            FocusFrame(dc, r);
        }
    }
    // The area below the last item is filled here, since WM_ERASEBKGND skips erasing.
    if (bottom < rc.bottom) {
        RECT rest{rc.left, bottom, rc.right, rc.bottom};
        FillRect(dc, &rest, bg);
    }
    SelectObject(dc, oldFont);
    EndPaint(hwnd, &ps);
    DrawFrame(hwnd);
}

// A click or key that moves the selection to item i.
void UserSelect(HWND hwnd, ListBox* l, int i, bool ctrl, bool shift) {
    // Out-of-range indices, including -1 from a click below the last item, and LBS_NOSEL lists
    // ignore the request.
    if (i < 0 || i >= (int)l->items.size() || (Style(hwnd) & LBS_NOSEL)) {
        return;
    }
    DWORD style = Style(hwnd);
    if (style & LBS_MULTIPLESEL) {
        // In LBS_MULTIPLESEL each click toggles just that item.
        l->items[(size_t)i].selected = !l->items[(size_t)i].selected;
        l->caret = i;
    } else if (style & LBS_EXTENDEDSEL) {
        if (shift) {
            // Shift selects from anchor to i, adding to the existing selection with Ctrl; the
            // anchor stays put. Example: anchor 2 and a Shift click on 5 select 2 to 5 and clear
            // the rest.
            int a = std::min(l->anchor, i), b = std::max(l->anchor, i);
            for (int k = 0; k < (int)l->items.size(); k++) {
                bool in = k >= a && k <= b;
                l->items[(size_t)k].selected = ctrl ? (l->items[(size_t)k].selected || in) : in;
            }
        } else if (ctrl) {
            // Ctrl alone toggles the item and moves the anchor to it.
            l->items[(size_t)i].selected = !l->items[(size_t)i].selected;
            l->anchor = i;
        } else {
            for (size_t k = 0; k < l->items.size(); k++) {
                l->items[k].selected = (int)k == i;
            }
            l->anchor = i;
        }
        l->caret = i;
    } else {
        // Reselecting the current item only scrolls to it and sends no notification.
        if (l->cur == i) {
            EnsureVisible(hwnd, l, i);
            return;
        }
        l->cur = i;
    }
    EnsureVisible(hwnd, l, i);
    // Repaints the new selection even when EnsureVisible did not scroll.
    Redraw(hwnd, l);
    NotifySel(hwnd, l);
}

void Chose(HWND hwnd, ListBox* l, bool ok) {
    // Gives the owning combo the chosen index, or -1 when cancelled; a plain list does nothing.
    if (l->combo) {
        SendMessageW(l->combo, CBX_LISTCHOSE, ok ? (WPARAM)l->cur : (WPARAM)-1, 0);
    }
    (void)hwnd;
}

}  // namespace

static LRESULT ListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool dropped) {
    // After WM_NCCREATE, dropped no longer matters, because the combo field carries that
    // behaviour.
    ListBox* l = StateOf<ListBox>(hwnd);
    if (!l && msg != WM_NCCREATE) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    // n is the count when the message arrived; handlers that add or remove items use it as it was
    // before the change.
    int n = l ? (int)l->items.size() : 0;
    switch (msg) {
        case WM_NCCREATE: {
            l = new ListBox();
            SetState(hwnd, l);
            if (dropped) {
                // The creator passes the combo's handle as the creation parameter.
                l->combo = (HWND)((CREATESTRUCTW*)lParam)->lpCreateParams;
            }
            // The starting height is the default font's plus 2. WM_CREATE replaces it for fixed
            // owner draw, and WM_SETFONT updates it for lists that are not owner-drawn.
            l->itemHeight = FontHeight(nullptr) + 2;
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
        case WM_CREATE:
            // A fixed owner-drawn list is measured once as a whole with index -1; variable ones
            // are measured item by item in Insert.
            if (Style(hwnd) & LBS_OWNERDRAWFIXED) {
                Measure(hwnd, l, -1, 0);
            }
            UpdateScroll(hwnd, l);
            return 0;
        case WM_NCDESTROY:
            SetState<ListBox>(hwnd, nullptr);
            delete l;
            return 0;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFONT:
            l->font = (HFONT)wParam;
            if (!OwnerDraw(hwnd)) {
                l->itemHeight = FontHeight(l->font) + 2;
            }
            if (lParam) {
                Redraw(hwnd, l);
            }
            return 0;
        case WM_GETFONT:
            return (LRESULT)l->font;
        case WM_SIZE:
            UpdateScroll(hwnd, l);
            return 0;
        case LB_ADDSTRING:
            return Insert(hwnd, l, -1, lParam, (Style(hwnd) & LBS_SORT) != 0);
        case LB_INSERTSTRING:
            // -1 gets past the check and appends through Insert; larger indices fail. LBS_SORT is
            // not applied here.
            return (int)wParam > n ? LB_ERR : Insert(hwnd, l, (int)wParam, lParam, false);
        case LB_DELETESTRING: {
            int i = (int)wParam;
            if (i < 0 || i >= n) {
                return LB_ERR;
            }
            l->items.erase(l->items.begin() + i);
            if (l->cur == i) {
                l->cur = -1;
            } else if (l->cur > i) {
                l->cur--;
            }
            // n - 2 is the new last index.
            l->caret = std::min(l->caret, std::max(0, n - 2));
            // Re-clamps top to the shorter list.
            SetTop(hwnd, l, l->top);
            Redraw(hwnd, l);
            // Returns the number of items left.
            return n - 1;
        }
        case LB_RESETCONTENT:
            l->items.clear();
            l->cur = -1;
            l->caret = l->anchor = l->top = 0;
            Redraw(hwnd, l);
            return 0;
        case LB_GETCOUNT:
            return n;
        case LB_SETCURSEL: {
            int i = (int)wParam;
            if (Multi(hwnd)) {
                return LB_ERR;
            }
            if (i < 0 || i >= n) {
                l->cur = -1;
                Redraw(hwnd, l);
                return i == -1 ? LB_ERR : LB_ERR;
            }
            l->cur = i;
            EnsureVisible(hwnd, l, i);
            Redraw(hwnd, l);
            return i;
        }
        case LB_GETCURSEL:
            // A multi list reports its focus item, or LB_ERR when empty.
            return Multi(hwnd) ? (n ? l->caret : LB_ERR) : l->cur;
        case LB_SETSEL: {
            if (!Multi(hwnd)) {
                return LB_ERR;
            }
            int i = (int)lParam;
            // Index -1 sets or clears every item without moving the caret.
            if (i == -1) {
                for (Item& it : l->items) {
                    it.selected = wParam != 0;
                }
            } else if (i >= 0 && i < n) {
                l->items[(size_t)i].selected = wParam != 0;
                l->caret = i;
            } else {
                return LB_ERR;
            }
            Redraw(hwnd, l);
            return 0;
        }
        case LB_GETSEL: {
            int i = (int)wParam;
            if (i < 0 || i >= n) {
                return LB_ERR;
            }
            return Multi(hwnd) ? l->items[(size_t)i].selected : i == l->cur;
        }
        case LB_GETSELCOUNT: {
            if (!Multi(hwnd)) {
                return LB_ERR;
            }
            return std::count_if(l->items.begin(), l->items.end(), [](const Item& it) { return it.selected; });
        }
        case LB_GETSELITEMS: {
            if (!Multi(hwnd)) {
                return LB_ERR;
            }
            int* out = (int*)lParam;
            int got = 0;
            // Writes at most wParam indices, so out must hold that many ints.
            for (int i = 0; i < n && got < (int)wParam; i++) {
                if (l->items[(size_t)i].selected) {
                    out[got++] = i;
                }
            }
            return got;
        }
        case LB_GETTEXT: {
            int i = (int)wParam;
            if (i < 0 || i >= n) {
                return LB_ERR;
            }
            if (!HasStrings(hwnd)) {
                // Without strings, the item data is copied as raw bytes and its size returned.
                std::memcpy((void*)lParam, &l->items[(size_t)i].data, sizeof(ULONG_PTR));
                return sizeof(ULONG_PTR);
            }
            const std::wstring& t = l->items[(size_t)i].text;
            // Copies the text with its terminator, so the buffer needs LB_GETTEXTLEN + 1
            // characters.
            std::memcpy((void*)lParam, t.c_str(), (t.size() + 1) * sizeof(wchar_t));
            return (LRESULT)t.size();
        }
        case LB_GETTEXTLEN: {
            int i = (int)wParam;
            if (i < 0 || i >= n) {
                return LB_ERR;
            }
            return HasStrings(hwnd) ? (LRESULT)l->items[(size_t)i].text.size() : (LRESULT)sizeof(ULONG_PTR);
        }
        case LB_GETITEMDATA:
            if ((int)wParam < 0 || (int)wParam >= n) {
                return LB_ERR;
            }
            return (LRESULT)l->items[wParam].data;
        case LB_SETITEMDATA:
            if ((int)wParam < 0 || (int)wParam >= n) {
                return LB_ERR;
            }
            l->items[wParam].data = (ULONG_PTR)lParam;
            return 0;
        case LB_FINDSTRING:
        case LB_FINDSTRINGEXACT:
            // An empty list or a null string gives LB_ERR without searching.
            if (!lParam || !n) {
                return LB_ERR;
            }
            return FindString(l, (int)wParam, (LPCWSTR)lParam, msg == LB_FINDSTRINGEXACT);
        case LB_SELECTSTRING: {
            if (!lParam || !n) {
                return LB_ERR;
            }
            int i = FindString(l, (int)wParam, (LPCWSTR)lParam, false);
            if (i != LB_ERR) {
                // Selects only the match, with no selection notification.
                SelectOnly(hwnd, l, i);
                EnsureVisible(hwnd, l, i);
            }
            return i;
        }
        case LB_GETTOPINDEX:
            return l->top;
        case LB_SETTOPINDEX:
            // An index at or past the count is refused unless the list is empty, where 0 is
            // accepted.
            if ((int)wParam < 0 || ((int)wParam >= n && n)) {
                return LB_ERR;
            }
            SetTop(hwnd, l, (int)wParam);
            return 0;
        case LB_GETITEMRECT: {
            int i = (int)wParam;
            // In an empty list, index 0 gives the rectangle one item of the default height would
            // take.
            if (i < 0 || (i >= n && !(i == 0 && n == 0)) || !lParam) {
                return LB_ERR;
            }
            *(RECT*)lParam = n ? ItemRect(hwnd, l, i) : RECT{0, 0, 0, l->itemHeight};
            return 1;
        }
        case LB_SETITEMHEIGHT: {
            int h = (int)LOWORD(lParam);
            // Only heights 1 to 255 are accepted.
            if (h <= 0 || h > 255) {
                return LB_ERR;
            }
            // Per-item only in variable lists with a valid index; otherwise the list-wide height
            // changes.
            if ((Style(hwnd) & LBS_OWNERDRAWVARIABLE) && (int)wParam >= 0 && (int)wParam < n) {
                l->items[wParam].height = h;
            } else {
                l->itemHeight = h;
            }
            Redraw(hwnd, l);
            return 0;
        }
        case LB_GETITEMHEIGHT:
            if ((Style(hwnd) & LBS_OWNERDRAWVARIABLE) && (int)wParam >= 0 && (int)wParam < n) {
                return Height(l, (int)wParam);
            }
            return l->itemHeight;
        case LB_SETCARETINDEX:
            if ((int)wParam < 0 || (int)wParam >= n) {
                return LB_ERR;
            }
            if (Multi(hwnd)) {
                l->caret = (int)wParam;
            }
            EnsureVisible(hwnd, l, (int)wParam);
            Redraw(hwnd, l);
            return 0;
        case LB_GETCARETINDEX:
            // A single-selection list reports cur, or 0 when nothing is selected.
            return Multi(hwnd) ? l->caret : std::max(l->cur, 0);
        case LB_ITEMFROMPOINT: {
            int i = ItemAt(hwnd, l, GET_Y_LPARAM(lParam));
            // Outside all items, HIWORD is 1 and LOWORD is the last index, 0 when empty.
            return i < 0 ? MAKELRESULT(std::max(n - 1, 0), 1) : MAKELRESULT(i, 0);
        }
        case WM_VSCROLL: {
            int top = l->top, page = VisibleCount(hwnd, l);
            switch (LOWORD(wParam)) {
                case SB_LINEUP:
                    top--;
                    break;
                case SB_LINEDOWN:
                    top++;
                    break;
                case SB_PAGEUP:
                    top -= page;
                    break;
                case SB_PAGEDOWN:
                    top += page;
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    // The thumb position comes as 16 bits from HIWORD.
                    top = (int)HIWORD(wParam);
                    break;
                case SB_TOP:
                    top = 0;
                    break;
                case SB_BOTTOM:
                    // Asking for the end lets SetTop clamp to the last full page.
                    top = n;
                    break;
                default:
                    break;
            }
            SetTop(hwnd, l, top);
            return 0;
        }
        case WM_MOUSEWHEEL:
            // 3 * delta is taken before the division, so each WHEEL_DELTA notch scrolls three
            // items and positive deltas scroll up. Example: 240 moves top back 6; a partial 40
            // moves it 1.
            SetTop(hwnd, l, l->top - 3 * GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA);
            return 0;
        case WM_LBUTTONDOWN: {
            // A dropped list leaves focus with its combo.
            if (!l->combo) {
                SetFocus(hwnd);
            }
            int i = ItemAt(hwnd, l, GET_Y_LPARAM(lParam));
            UserSelect(hwnd, l, i, (wParam & MK_CONTROL) != 0, (wParam & MK_SHIFT) != 0);
            // Only single-selection lists capture the mouse and follow drags.
            l->tracking = !Multi(hwnd);
            if (l->tracking) {
                SetCapture(hwnd);
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            // A dropped list follows the mouse with no button held, moving cur; notifications go
            // out only while tracking, and NotifySel drops them for combo lists.
            if (l->tracking || l->combo) {
                int i = ItemAt(hwnd, l, GET_Y_LPARAM(lParam));
                if (i >= 0 && i != l->cur && !Multi(hwnd)) {
                    l->cur = i;
                    Redraw(hwnd, l);
                    if (l->tracking) {
                        NotifySel(hwnd, l);
                    }
                }
            }
            return 0;
        case WM_LBUTTONUP:
            if (l->tracking) {
                l->tracking = false;
                ReleaseCapture();
            }
            if (l->combo) {
                // Releasing over an item chooses it; releasing elsewhere cancels.
                Chose(hwnd, l, ItemAt(hwnd, l, GET_Y_LPARAM(lParam)) >= 0);
            }
            return 0;
        case WM_LBUTTONDBLCLK:
            if (!l->combo && (Style(hwnd) & LBS_NOTIFY) && ItemAt(hwnd, l, GET_Y_LPARAM(lParam)) >= 0) {
                Notify(hwnd, LBN_DBLCLK);
            }
            return 0;
        case WM_KEYDOWN: {
            // Movement starts from the focus item in multi lists and from cur otherwise, so
            // VK_DOWN with cur -1 lands on 0.
            int at = Multi(hwnd) ? l->caret : l->cur;
            int page = VisibleCount(hwnd, l);
            int to = at;
            switch (wParam) {
                case VK_UP:
                    to = at - 1;
                    break;
                case VK_DOWN:
                    to = at + 1;
                    break;
                case VK_PRIOR:
                    // Page keys move one less than a page, so the edge item stays in view.
                    // Example: at 10 with page 5, VK_NEXT goes to 14.
                    to = at - page + 1;
                    break;
                case VK_NEXT:
                    to = at + page - 1;
                    break;
                case VK_HOME:
                    to = 0;
                    break;
                case VK_END:
                    to = n - 1;
                    break;
                case VK_SPACE:
                    if (Style(hwnd) & LBS_MULTIPLESEL) {
                        UserSelect(hwnd, l, at, false, false);
                    }
                    return 0;
                case VK_RETURN:
                    if (l->combo) {
                        Chose(hwnd, l, true);
                    }
                    return 0;
                case VK_ESCAPE:
                    if (l->combo) {
                        Chose(hwnd, l, false);
                    }
                    return 0;
                default:
                    return 0;
            }
            // An empty list ignores movement keys.
            if (n == 0) {
                return 0;
            }
            to = std::clamp(to, 0, n - 1);
            // LBS_MULTIPLESEL moves only the focus and leaves toggling to Space; other lists
            // select the target, with Shift extending an extended list.
            if (Style(hwnd) & LBS_MULTIPLESEL) {
                l->caret = to;
                EnsureVisible(hwnd, l, to);
                Redraw(hwnd, l);
            } else {
                UserSelect(hwnd, l, to, false, GetKeyState(VK_SHIFT) < 0);
            }
            return 0;
        }
        case WM_CHAR: {
            // Type-ahead needs strings; control characters and empty lists are ignored.
            if (!HasStrings(hwnd) || wParam < 0x20 || !n) {
                return 0;
            }
            wchar_t c[2] = {(wchar_t)wParam, 0};
            // The search is given the current item as its starting point.
            int i = FindString(l, Multi(hwnd) ? l->caret : l->cur, c, false);
            if (i != LB_ERR) {
                UserSelect(hwnd, l, i, false, false);
            }
            return 0;
        }
        case WM_SETFOCUS:
            l->focus = true;
            Redraw(hwnd, l);
            if (!l->combo && (Style(hwnd) & LBS_NOTIFY)) {
                Notify(hwnd, LBN_SETFOCUS);
            }
            return 0;
        case WM_KILLFOCUS:
            l->focus = false;
            Redraw(hwnd, l);
            if (!l->combo && (Style(hwnd) & LBS_NOTIFY)) {
                Notify(hwnd, LBN_KILLFOCUS);
            }
            return 0;
        case WM_ENABLE:
            Redraw(hwnd, l);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            Paint(hwnd, l);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ListProc(hwnd, msg, wParam, lParam, false);
}

LRESULT ComboListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ListProc(hwnd, msg, wParam, lParam, true);
}

}  // namespace ctl::detail
