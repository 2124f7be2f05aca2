// The menu bar in a window's frame: its layout, its painting, where its
// items are, and the queries about it.
#include "comctl_common.h"
#include "menu_internal.h"
#include "menu_objects.h"
#include "window_internal.h"

#include "win/kernel.h"
#include "win/presenter.h"
#include "win/winerror.h"

#include <algorithm>
#include <mutex>
#include <set>

using namespace menu_internal;

namespace {

// Space left and right of an item's text.
const int kBarPad = 8;

// The stock default GUI font, used both to measure items in LayOutBar and to draw them in
// PaintBar, so measured widths match drawn text. Callers only select it into a DC and restore the
// previous object; a stock object is never deleted.
HFONT BarFont() {
    return (HFONT)GetStockObject(DEFAULT_GUI_FONT);
}

// Keeps the text before the first tab. Without a tab, find gives npos and substr keeps the whole
// text. For example, "&Open\tCtrl+O" becomes "&Open".
std::wstring Label(const std::wstring& text) {
    return text.substr(0, text.find(L'\t'));
}

// Either flag alone makes the item draw in the grey text colour.
bool Greyed(const MenuItem& it) {
    return (it.state & (MF_GRAYED | MF_DISABLED)) != 0;
}

// Moves the items of one row from the first right-justified one on to the
// strip's right edge.
void JustifyRow(BarLayout& lay, const std::vector<MenuItem>& items, size_t first, size_t end, int width) {
    // Only the first right-justified item of the row counts. It and every item after it in the row
    // shift by the gap between the strip's width and the right edge of the row's last item. For
    // example, width 300 and a last right edge of 200 move them 100 pixels. A row that already
    // overflows (shift <= 0) stays as it is. Callers always pass end > first, so end - 1 is a
    // valid index.
    for (size_t i = first; i < end; i++) {
        if (!(items[i].type & MFT_RIGHTJUSTIFY)) {
            continue;
        }
        int shift = width - lay.items[end - 1].right;
        if (shift > 0) {
            for (size_t k = i; k < end; k++) {
                OffsetRect(&lay.items[k], shift, 0);
            }
        }
        return;
    }
}

}  // namespace

namespace menu_internal {

// The items are copied under the menu lock, so text is measured without holding it. A null,
// destroyed or empty menu gives the default layout: no items and one row.
BarLayout LayOutBar(HMENU menu, int width) {
    BarLayout lay;
    std::vector<MenuItem> items;
    {
        std::lock_guard<std::recursive_mutex> guard(Menus().lock);
        if (menu && Menus().live.count(menu)) {
            items = menu->items;
        }
    }
    if (items.empty()) {
        return lay;
    }
    // BarHeight multiplies the row count by this same metric, so the bar's height and the item
    // rows agree.
    const int rowHeight = GetSystemMetrics(SM_CYMENU);
    // A memory DC that is used only for measuring with the bar font.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, BarFont());
    int x = 0, row = 0;
    size_t rowStart = 0;
    for (size_t i = 0; i < items.size(); i++) {
        const MenuItem& it = items[i];
        // Every item gets at least the padding on both sides (16 pixels). Separators, bitmap and
        // owner-draw items get only that, with no text width.
        int w = 2 * kBarPad;
        if (!(it.type & (MFT_SEPARATOR | MFT_BITMAP | MFT_OWNERDRAW))) {
            std::wstring plain = WithoutPrefix(Label(it.text));
            SIZE s{};
            GetTextExtentPoint32W(dc, plain.c_str(), (int)plain.size(), &s);
            w += s.cx;
        }
        // An item that does not fit starts a new row, unless it is the
        // first of its row (it then stays there, cut by the frame).
        if (x > 0 && (x + w > width || (it.type & (MFT_MENUBREAK | MFT_MENUBARBREAK)))) {
            // The finished row is justified before rowStart moves on, using the indexes [rowStart,
            // i).
            JustifyRow(lay, items, rowStart, i, width);
            rowStart = i;
            row++;
            x = 0;
        }
        // Rectangles are in strip coordinates. If SM_CYMENU is 20, an item on row 1 spans y 20 to
        // 40.
        lay.items.push_back(RECT{x, row * rowHeight, x + w, (row + 1) * rowHeight});
        x += w;
    }
    JustifyRow(lay, items, rowStart, items.size(), width);
    lay.rows = row + 1;
    SelectObject(dc, old);
    DeleteDC(dc);
    return lay;
}

// An empty or destroyed menu still reports one row of height, because LayOutBar keeps rows at 1.
int BarHeight(HMENU menu, int width) {
    return LayOutBar(menu, width).rows * GetSystemMetrics(SM_CYMENU);
}

// Runs under the window-manager lock. There is no bar for the desktop, child or minimized windows,
// or windows without a menu. The strip lies between the frame's left and right insets, from the
// top inset down to the client's top. The client-edge and static-edge borders lie between the bar
// and the client, so they are left out of the insets and subtracted from the bottom instead. A
// window too small to leave a non-empty strip reports no bar.
bool BarStrip(HWND hwnd, RECT* strip, HMENU* menu) {
    using namespace wm::detail;
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || w->isDesktop || !w->menu || (w->style & (WS_CHILD | WS_MINIMIZE))) {
        return false;
    }
    RECT frame = NonClientInsets(w->style, w->exStyle & ~(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), false, false);
    int edge = ((w->exStyle & WS_EX_CLIENTEDGE) ? GetSystemMetrics(SM_CYEDGE) : 0) +
               ((w->exStyle & WS_EX_STATICEDGE) ? GetSystemMetrics(SM_CYBORDER) : 0);
    RECT r{frame.left, frame.top, (w->rect.right - w->rect.left) - frame.right,
           (w->client.top - w->rect.top) - edge};
    if (r.bottom <= r.top || r.right <= r.left) {
        return false;
    }
    *strip = r;
    *menu = w->menu;
    return true;
}

// Lays out the bar at the strip's width, then moves each item by the window's screen position plus
// the strip's offset in the window. Without a bar, or when the window rectangle is not available,
// the result is empty.
std::vector<RECT> BarItemsOnScreen(HWND hwnd) {
    RECT strip;
    HMENU menu;
    RECT wr;
    if (!BarStrip(hwnd, &strip, &menu) || !GetWindowRect(hwnd, &wr)) {
        return {};
    }
    BarLayout lay = LayOutBar(menu, strip.right - strip.left);
    for (RECT& r : lay.items) {
        OffsetRect(&r, wr.left + strip.left, wr.top + strip.top);
    }
    return lay.items;
}

// Nothing is drawn for a hidden window or a window without a bar.
void PaintBar(HWND hwnd) {
    RECT strip;
    HMENU menu;
    if (!IsWindowVisible(hwnd) || !BarStrip(hwnd, &strip, &menu)) {
        return;
    }
    // The layout and the item copy come from separate lock acquisitions, so the menu may change
    // between them. The drawing loop below is bounded by both sizes for that reason.
    BarLayout lay = LayOutBar(menu, strip.right - strip.left);
    std::vector<MenuItem> items;
    {
        std::lock_guard<std::recursive_mutex> guard(Menus().lock);
        if (Menus().live.count(menu)) {
            items = menu->items;
        }
    }
    // The index the calling thread's bar loop highlights in this window, or -1 when no such loop
    // runs.
    int hot = LoopBarHot(hwnd);
    // A window DC uses window coordinates, which are the coordinates BarStrip returns, so the
    // strip's offsets apply directly.
    HDC dc = GetWindowDC(hwnd);
    if (!dc) {
        return;
    }
    // The whole strip is filled first, so the space beside items and the skipped item types show
    // the menu colour.
    FillRect(dc, &strip, GetSysColorBrush(COLOR_MENU));
    HGDIOBJ oldFont = SelectObject(dc, BarFont());
    SetBkMode(dc, TRANSPARENT);
    for (size_t i = 0; i < items.size() && i < lay.items.size(); i++) {
        const MenuItem& it = items[i];
        // Separators, bitmap and owner-draw items are not drawn. They stay as blank space of the
        // padded width.
        if (it.type & (MFT_SEPARATOR | MFT_BITMAP | MFT_OWNERDRAW)) {
            continue;
        }
        RECT rc = lay.items[i];
        OffsetRect(&rc, strip.left, strip.top);
        // Items cut by the frame stay inside the strip.
        IntersectRect(&rc, &rc, &strip);
        // An item is lit when the loop highlights it or when its own state carries MF_HILITE.
        bool lit = (int)i == hot || (it.state & MF_HILITE);
        if (lit) {
            FillRect(dc, &rc, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        // The grey colour wins over the highlight colour, so a highlighted greyed item keeps grey
        // text on the highlight fill.
        SetTextColor(dc, Greyed(it) ? GetSysColor(COLOR_GRAYTEXT)
                         : lit      ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                    : GetSysColor(COLOR_MENUTEXT));
        // The mnemonic is always underlined: this layer keeps no hidden
        // keyboard cues.
        std::wstring label = Label(it.text);
        DrawTextW(dc, label.c_str(), (int)label.size(), &rc, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    }
    SelectObject(dc, oldFont);
    ReleaseDC(hwnd, dc);
}

namespace {

// Windows whose bar waits to be drawn again, so that a run of changes
// draws it once.
std::mutex gPendingLock;
// The set makes duplicate requests collapse. A window is in it from the time BarMenuChanged queues
// a refresh until that refresh starts.
std::set<HWND> gPending;

// Runs on the window's own thread. The window leaves the pending set before anything else, so a
// change made during the refresh queues a new one. When the needed height differs from the current
// strip's height, the frame is rebuilt; otherwise only the frame is repainted.
void RefreshBar(HWND hwnd) {
    {
        std::lock_guard<std::mutex> guard(gPendingLock);
        gPending.erase(hwnd);
    }
    RECT strip;
    HMENU menu;
    if (!BarStrip(hwnd, &strip, &menu)) {
        return;
    }
    if (BarHeight(menu, strip.right - strip.left) != strip.bottom - strip.top) {
        DrawMenuBar(hwnd);  // the rows changed: the client area follows
    } else {
        // A wParam of 1 asks for the whole frame to be painted.
        SendMessageW(hwnd, WM_NCPAINT, 1, 0);
    }
}

}  // namespace

// Only top-level windows are considered: direct children of the desktop without WS_CHILD whose
// menu is this one. They are collected under the window-manager lock, and refreshes are scheduled
// after the lock is released.
void BarMenuChanged(HMENU menu) {
    using namespace wm::detail;
    std::vector<HWND> windows;
    {
        Guard lock(Mutex());
        for (HWND top : Desktop()->children) {
            Window* w = Find(top);
            if (w && w->menu == menu && !(w->style & WS_CHILD)) {
                windows.push_back(top);
            }
        }
    }
    for (HWND h : windows) {
        {
            std::lock_guard<std::mutex> guard(gPendingLock);
            // A window already pending is skipped, so a run of changes queues one refresh.
            if (!gPending.insert(h).second) {
                continue;
            }
        }
        // When the call cannot be queued, the window leaves the set, so a later change can try
        // again.
        if (!wm::CallOnWindowThread(h, [h] { RefreshBar(h); })) {
            std::lock_guard<std::mutex> guard(gPendingLock);
            gPending.erase(h);
        }
    }
}

// Gives an empty string when the window has no menu or the menu is destroyed. Otherwise gives the
// quoted item description followed by the hot bar index (-1 outside a bar loop).
std::string DumpBar(HWND hwnd) {
    HMENU menu = GetMenu(hwnd);
    if (!menu) {
        return "";
    }
    std::wstring all;
    {
        std::lock_guard<std::recursive_mutex> guard(Menus().lock);
        if (!Menus().live.count(menu)) {
            return "";
        }
        all = DescribeItems(menu);
    }
    return "menubar=" + ctl::Quote(all) + " menubar-hot=" + std::to_string(LoopBarHot(hwnd));
}

}  // namespace menu_internal

// Checked() decides whether the menu handle is accepted, under the menu lock. When hwnd shows this
// menu as its bar, item is a position among the bar items in screen coordinates. Otherwise the
// rectangle comes from a pop-up of this menu open in the calling thread's menu loop.
BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT item, RECT* rect) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(Menus().lock);
        if (!Checked(menu)) {
            return FALSE;
        }
    }
    if (hwnd && GetMenu(hwnd) == menu) {
        std::vector<RECT> items = BarItemsOnScreen(hwnd);
        if (item < items.size()) {
            *rect = items[item];
            return TRUE;
        }
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    if (LoopItemRect(menu, (int)item, rect)) {
        return TRUE;
    }
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
}

// Only OBJID_MENU is answered. idItem 0 gives the whole bar; idItem n gives bar item n-1. With 3
// items, idItem 3 passes the check (3 > 3 is false) and returns items[2].
BOOL GetMenuBarInfo(HWND hwnd, LONG idObject, LONG idItem, PMENUBARINFO info) {
    if (!info || info->cbSize != sizeof(MENUBARINFO) || idObject != OBJID_MENU || idItem < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT strip, wr;
    HMENU menu;
    if (!BarStrip(hwnd, &strip, &menu) || !GetWindowRect(hwnd, &wr)) {
        // A window with no visible bar (child, minimized, no menu or no room) is reported as an
        // invalid menu handle.
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    std::vector<RECT> items = BarItemsOnScreen(hwnd);
    if ((size_t)idItem > items.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int hot = LoopBarHot(hwnd);
    info->hMenu = menu;
    if (idItem == 0) {
        info->rcBar = strip;
        OffsetRect(&info->rcBar, wr.left, wr.top);
    } else {
        info->rcBar = items[(size_t)idItem - 1];
    }
    // The bar counts as focused whenever the thread's bar loop highlights any item in it. The
    // pop-up window is reported only for the focused item.
    info->fBarFocused = hot >= 0 ? 1 : 0;
    info->fFocused = idItem > 0 && hot == idItem - 1 ? 1 : 0;
    info->hwndMenu = info->fFocused ? LoopOpenPopup(hwnd) : nullptr;
    return TRUE;
}
