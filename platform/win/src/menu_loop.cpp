// The modal menu loop of pop-up menus, its windows and painting, and the
// message-filter hooks that see its messages.
#include "menu_internal.h"
#include "menu_objects.h"
#include "comctl_common.h"

#include "win/driver.h"
#include "win/input.h"
#include "win/kernel.h"
#include "win/metrics.h"
#include "win/thread.h"
#include "win/winerror.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <string>

using namespace menu_internal;

// Hooks ---------------------------------------------------------------------

struct HHOOK__ {
    // The thread whose message-filter chain includes this hook.
    DWORD thread;
    HOOKPROC proc;
};

namespace {

// Holds every installed hook of all threads, oldest first. The list owns the entries:
// UnhookWindowsHookEx deletes them.
struct HookList {
    std::mutex lock;
    std::vector<HHOOK__*> hooks;  // oldest first
};

HookList& Hooks() {
    // Allocated once and never deleted, so calls made while statics are being destroyed still find
    // it.
    static HookList* h = new HookList();
    return *h;
}

// The calling thread's hooks, newest first.
std::vector<HHOOK__> ChainOfThread() {
    // Copies the entries so the procedures can be called after the lock is released. A hook
    // removed during the call stays in this copy.
    std::vector<HHOOK__> chain;
    DWORD me = GetCurrentThreadId();
    std::lock_guard<std::mutex> guard(Hooks().lock);
    for (auto it = Hooks().hooks.rbegin(); it != Hooks().hooks.rend(); ++it) {
        if ((*it)->thread == me) {
            chain.push_back(**it);
        }
    }
    return chain;
}

}  // namespace

// Only WH_MSGFILTER is accepted, and the module handle is ignored. A thread id of 0 means the
// calling thread.
HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
    if (idHook != WH_MSGFILTER) {
        SetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* h = new HHOOK__{threadId ? threadId : GetCurrentThreadId(), proc};
    std::lock_guard<std::mutex> guard(Hooks().lock);
    Hooks().hooks.push_back(h);
    return h;
}

// A null handle or one not in the list fails with ERROR_INVALID_HOOK_HANDLE. Otherwise the entry
// is freed and removed.
BOOL UnhookWindowsHookEx(HHOOK hook) {
    std::lock_guard<std::mutex> guard(Hooks().lock);
    auto& v = Hooks().hooks;
    auto it = std::find(v.begin(), v.end(), hook);
    if (!hook || it == v.end()) {
        SetLastError(ERROR_INVALID_HOOK_HANDLE);
        return FALSE;
    }
    delete *it;
    v.erase(it);
    return TRUE;
}

// Looks for the nearest older entry that belongs to the calling thread. The hook's own recorded
// thread is not used for this. An unknown hook or the oldest hook in the chain gives 0, and the
// next procedure is called outside the lock.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
    HOOKPROC next = nullptr;
    {
        DWORD me = GetCurrentThreadId();
        std::lock_guard<std::mutex> guard(Hooks().lock);
        auto& v = Hooks().hooks;
        auto it = std::find(v.begin(), v.end(), hook);
        if (it == v.end()) {
            return 0;
        }
        // The next is the next older hook of the same thread.
        while (it != v.begin()) {
            --it;
            if ((*it)->thread == me) {
                next = (*it)->proc;
                break;
            }
        }
    }
    return next ? next(code, wParam, lParam) : 0;
}

// Only the newest hook of the thread is called. Older hooks run only when it passes the message on
// through CallNextHookEx. The hook gets wParam 0 and the MSG pointer in lParam; any nonzero result
// means it took the message.
BOOL CallMsgFilterW(LPMSG msg, int code) {
    std::vector<HHOOK__> chain = ChainOfThread();
    if (chain.empty() || !msg) {
        return FALSE;
    }
    return chain.front().proc(code, 0, (LPARAM)msg) ? TRUE : FALSE;
}

// The loop ------------------------------------------------------------------

namespace {

// The class name of the pop-up windows. It is also the key under which DumpPopup is registered.
const wchar_t kPopupClass[] = L"#32768";
// Fixed sizes used by Layout and PaintLevel: the row height of a separator, the check-mark column,
// the submenu-arrow column and the gap between the label and accelerator columns.
const int kSeparatorHeight = 7;
const int kCheckWidth = 22;
const int kArrowWidth = 18;
const int kColumnGap = 24;

struct Row {
    RECT rc;  // client coordinates of the pop-up window
};

// One open pop-up. hot is the highlighted row or -1. indexInParent is the position of the item
// that opened it: a row of the parent level, or a bar item. It is -1 for the first level of
// TrackPopupMenuEx.
struct Level {
    HMENU menu = nullptr;
    HWND wnd = nullptr;
    int hot = -1;
    int indexInParent = -1;
    std::vector<Row> rows;
    int labelWidth = 0;
};

// The state of one modal loop. levels[0] is the first pop-up and back() is the innermost. done
// ends the loop, and chosen is the command id to report (0 for none).
struct Loop {
    HWND owner = nullptr;
    UINT flags = 0;
    std::vector<std::unique_ptr<Level>> levels;
    bool done = false;
    UINT chosen = 0;
    // A menu-bar loop: the bar's items, the one highlighted and their
    // places on the screen.
    bool bar = false;
    HMENU barMenu = nullptr;
    int barHot = -1;
    std::vector<RECT> barRects;
    // Pop-ups were open on the bar: moving along it opens the next one.
    bool barOpen = false;
};

// At most one loop per thread: TrackPopupMenuEx and MenuBarLoop refuse to start while it is set.
// It points at a Loop on their stack only for the length of the call.
thread_local Loop* tLoop = nullptr;

HFONT MenuFont() {
    return (HFONT)GetStockObject(DEFAULT_GUI_FONT);
}

// Label and accelerator column of an item text.
void SplitText(const std::wstring& text, std::wstring* label, std::wstring* accel) {
    size_t tab = text.find(L'\t');
    *label = text.substr(0, tab);
    *accel = tab == std::wstring::npos ? L"" : text.substr(tab + 1);
}

// The mnemonic letter ('&x'), lower case, or 0.
wchar_t Mnemonic(const std::wstring& text) {
    // "&&" stands for a literal ampersand and is skipped as a pair, and a trailing '&' is ignored.
    // For "Save &&&As", the pair at 5 and 6 is skipped and the '&' at 7 gives 'a'.
    for (size_t i = 0; i + 1 < text.size(); i++) {
        if (text[i] == L'&') {
            if (text[i + 1] != L'&') {
                return (wchar_t)std::towlower(text[i + 1]);
            }
            i++;
        }
    }
    return 0;
}

// Greyed items are still selectable, so they can be highlighted. Activate refuses to choose them.
bool Selectable(const MenuItem& it) {
    return !(it.type & MFT_SEPARATOR);
}

bool Enabled(const MenuItem& it) {
    return !(it.state & MF_GRAYED) && !(it.state & MF_DISABLED);
}

// Sizes the rows; returns the window size.
SIZE Layout(Level& level) {
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, MenuFont());
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    int rowHeight = std::max<int>(tm.tmHeight + 8, 22);
    int labelW = 0, accelW = 0;
    std::vector<int> heights;
    for (const MenuItem& it : level.menu->items) {
        if (it.type & MFT_SEPARATOR) {
            heights.push_back(kSeparatorHeight);
            continue;
        }
        std::wstring label, accel;
        SplitText(it.text, &label, &accel);
        SIZE s{};
        std::wstring plain = WithoutPrefix(label);
        GetTextExtentPoint32W(dc, plain.c_str(), (int)plain.size(), &s);
        labelW = std::max<int>(labelW, s.cx);
        if (!accel.empty()) {
            GetTextExtentPoint32W(dc, accel.c_str(), (int)accel.size(), &s);
            accelW = std::max<int>(accelW, s.cx);
        }
        heights.push_back(rowHeight);
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    int width = kCheckWidth + labelW + (accelW ? kColumnGap + accelW : 0) + kArrowWidth + 4;
    width = std::max(width, 80);
    level.labelWidth = labelW;
    level.rows.clear();
    int y = 2;
    for (int h : heights) {
        level.rows.push_back(Row{RECT{2, y, width - 2, y + h}});
        y += h;
    }
    return SIZE{width, y + 2};
}

void PaintLevel(HWND hwnd, HDC dc) {
    // A window not found among the thread's levels gets only the background and border.
    Loop* loop = tLoop;
    Level* level = nullptr;
    if (loop) {
        for (auto& l : loop->levels) {
            if (l->wnd == hwnd) {
                level = l.get();
            }
        }
    }
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
    FrameRect(dc, &client, GetSysColorBrush(COLOR_BTNSHADOW));
    if (!level) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    if (!Menus().live.count(level->menu)) {
        return;
    }
    HGDIOBJ oldFont = SelectObject(dc, MenuFont());
    SetBkMode(dc, TRANSPARENT);
    const auto& items = level->menu->items;
    for (size_t i = 0; i < items.size() && i < level->rows.size(); i++) {
        const MenuItem& it = items[i];
        RECT rc = level->rows[i].rc;
        if (it.type & MFT_SEPARATOR) {
            // A separator is a one-pixel line across the middle of its row, inset 4 pixels from
            // each side.
            RECT line{rc.left + 4, (rc.top + rc.bottom) / 2, rc.right - 4, (rc.top + rc.bottom) / 2 + 1};
            FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
            continue;
        }
        bool hot = (int)i == level->hot;
        if (hot) {
            FillRect(dc, &rc, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        COLORREF color = !Enabled(it) ? GetSysColor(COLOR_GRAYTEXT)
                         : hot        ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                      : GetSysColor(COLOR_MENUTEXT);
        SetTextColor(dc, color);
        // The brush and pen take the text colour. They are created for each item and deleted at
        // the end of its iteration.
        HBRUSH mark = CreateSolidBrush(color);
        HPEN pen = CreatePen(0, 2, color);
        int cy = (rc.top + rc.bottom) / 2;
        if (it.state & MF_CHECKED) {
            if (it.type & MFT_RADIOCHECK) {
                HGDIOBJ ob = SelectObject(dc, mark);
                HGDIOBJ op = SelectObject(dc, GetStockObject(NULL_PEN));
                Ellipse(dc, rc.left + 7, cy - 4, rc.left + 15, cy + 4);
                SelectObject(dc, op);
                SelectObject(dc, ob);
            } else {
                HGDIOBJ op = SelectObject(dc, pen);
                POINT tick[3] = {{rc.left + 6, cy}, {rc.left + 9, cy + 3}, {rc.left + 15, cy - 4}};
                Polyline(dc, tick, 3);
                SelectObject(dc, op);
            }
        }
        std::wstring label, accel;
        SplitText(it.text, &label, &accel);
        // The text area leaves out the check and arrow columns. The label is drawn with '&' turned
        // into an underline; the accelerator is drawn right-aligned with DT_NOPREFIX, so an '&' in
        // it shows as written.
        RECT text{rc.left + kCheckWidth, rc.top, rc.right - kArrowWidth, rc.bottom};
        DrawTextW(dc, label.c_str(), (int)label.size(), &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        if (!accel.empty()) {
            DrawTextW(dc, accel.c_str(), (int)accel.size(), &text, DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX);
        }
        if (it.sub) {
            HGDIOBJ ob = SelectObject(dc, mark);
            HGDIOBJ op = SelectObject(dc, GetStockObject(NULL_PEN));
            POINT arrow[3] = {{rc.right - 12, cy - 4}, {rc.right - 8, cy}, {rc.right - 12, cy + 4}};
            Polygon(dc, arrow, 3);
            SelectObject(dc, op);
            SelectObject(dc, ob);
        }
        DeleteObject(pen);
        DeleteObject(mark);
    }
    SelectObject(dc, oldFont);
}

LRESULT PopupProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_MOUSEACTIVATE:
            // Clicking a pop-up leaves activation with the owner, which keeps receiving keys.
            return MA_NOACTIVATE;
        case WM_ERASEBKGND:
            // Nothing to erase: PaintLevel fills the whole client area.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            PaintLevel(hwnd, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// Finds the level of this window in the calling thread's loop. A window outside the loop gives an
// empty string.
std::string DumpPopup(HWND hwnd) {
    Loop* loop = tLoop;
    if (!loop) {
        return "";
    }
    for (auto& l : loop->levels) {
        if (l->wnd != hwnd) {
            continue;
        }
        std::lock_guard<std::recursive_mutex> guard(Menus().lock);
        std::wstring all = DescribeItems(l->menu);
        return " hot=" + std::to_string(l->hot) + " items=" + ctl::Quote(all);
    }
    return "";
}

void RegisterPopupClass() {
    static std::once_flag once;
    // The class and the dumper are registered once per process, however many loops start.
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = CS_SAVEBITS;
        wc.lpfnWndProc = PopupProc;
        wc.lpszClassName = kPopupClass;
        RegisterClassExW(&wc);
        drv::RegisterControlDumper(kPopupClass, DumpPopup);
    });
}

// With TPM_NONOTIFY no notification is sent at all, including WM_INITMENUPOPUP. Messages are sent,
// so the owner handles each one before the loop goes on.
void Notify(Loop& loop, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!(loop.flags & TPM_NONOTIFY) && IsWindow(loop.owner)) {
        SendMessageW(loop.owner, msg, wParam, lParam);
    }
}

RECT WorkAreaAt(POINT pt) {
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST), &mi);
    return mi.rcWork;
}

// Opens `menu` as a new level. `anchor` is the screen rectangle of the
// parent item (submenus) or the point (the first level).
bool OpenLevel(Loop& loop, HMENU menu, int indexInParent, const RECT& anchor, bool first, UINT flags) {
    Notify(loop, WM_INITMENUPOPUP, (WPARAM)menu, MAKELPARAM(indexInParent < 0 ? 0 : indexInParent, FALSE));
    {
        std::lock_guard<std::recursive_mutex> guard(Menus().lock);
        if (!Menus().live.count(menu)) {
            return false;
        }
    }
    auto level = std::make_unique<Level>();
    level->menu = menu;
    level->indexInParent = indexInParent;
    SIZE size = Layout(*level);
    POINT at{anchor.left, anchor.top};
    RECT work = WorkAreaAt(at);
    int x, y;
    if (first) {
        x = at.x;
        y = at.y;
        if (flags & TPM_RIGHTALIGN) {
            x -= size.cx;
        } else if (flags & TPM_CENTERALIGN) {
            x -= size.cx / 2;
        }
        if (flags & TPM_BOTTOMALIGN) {
            y -= size.cy;
        } else if (flags & TPM_VCENTERALIGN) {
            y -= size.cy / 2;
        }
    } else {
        // Beside the parent item: right when there is room, else left.
        x = anchor.right;
        y = anchor.top - 2;
        // With the work area ending at 1920, anchor.right 1800 and width 208, the pop-up would end
        // at 2008, so it moves to anchor.left - 208.
        if (x + size.cx > work.right) {
            x = anchor.left - size.cx;
        }
    }
    // The lower bound is applied last, so a pop-up larger than the work area keeps its left or top
    // edge on the work area's edge.
    x = std::max<int>(work.left, std::min<int>(x, work.right - size.cx));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - size.cy));
    level->wnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kPopupClass, L"",
                                 WS_POPUP | WS_BORDER, x, y, size.cx, size.cy, loop.owner, nullptr, nullptr, nullptr);
    if (!level->wnd) {
        return false;
    }
    // The window has a border in the frame; its client then holds the rows.
    RECT wr;
    GetWindowRect(level->wnd, &wr);
    RECT cr;
    GetClientRect(level->wnd, &cr);
    // The window grows by its frame thickness, so the client area gets the laid-out size.
    SetWindowPos(level->wnd, HWND_TOPMOST, x, y, size.cx + (wr.right - wr.left - cr.right),
                 size.cy + (wr.bottom - wr.top - cr.bottom), SWP_NOACTIVATE);
    // The level joins the loop only once its window exists; on failure the unique_ptr discards it.
    loop.levels.push_back(std::move(level));
    ShowWindow(loop.levels.back()->wnd, SW_SHOWNOACTIVATE);
    return true;
}

// keep 0 closes every level. Each level leaves the list before its window is destroyed, so
// messages sent during destruction no longer find it.
void CloseLevelsAbove(Loop& loop, size_t keep) {
    while (loop.levels.size() > keep) {
        HWND wnd = loop.levels.back()->wnd;
        loop.levels.pop_back();
        if (IsWindow(wnd)) {
            DestroyWindow(wnd);
        }
    }
}

// A copy of the item (the menu may change while the owner handles
// notifications).
bool ItemAt(HMENU menu, int index, MenuItem* out) {
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    // An index of -1, or one past the end, fails like a destroyed menu.
    if (!Menus().live.count(menu) || index < 0 || (size_t)index >= menu->items.size()) {
        return false;
    }
    *out = menu->items[(size_t)index];
    return true;
}

// A destroyed menu counts as empty.
int ItemCount(HMENU menu) {
    std::lock_guard<std::recursive_mutex> guard(Menus().lock);
    return Menus().live.count(menu) ? (int)menu->items.size() : 0;
}

// Setting the row already hot does nothing, so repeated mouse moves over one row send one
// WM_MENUSELECT. An index of -1 clears the highlight and sends no notification. The notification
// carries the position for items with a submenu and the command id otherwise.
void SetHot(Loop& loop, Level& level, int index, bool mouse) {
    if (level.hot == index) {
        return;
    }
    level.hot = index;
    InvalidateRect(level.wnd, nullptr, TRUE);
    MenuItem it;
    if (ItemAt(level.menu, index, &it)) {
        UINT flags = StateFlags(it) | MF_HILITE | (mouse ? MF_MOUSESELECT : 0);
        UINT idOrPos = it.sub ? (UINT)index : it.id;
        Notify(loop, WM_MENUSELECT, MAKEWPARAM(idOrPos, flags), (LPARAM)level.menu);
    }
}

// The next selectable item from `from` in direction `step`, wrapping.
int NextSelectable(HMENU menu, int from, int step) {
    int n = ItemCount(menu);
    if (n == 0) {
        return -1;
    }
    int i = from;
    for (int k = 0; k < n; k++) {
        i = ((i + step) % n + n) % n;
        MenuItem it;
        if (ItemAt(menu, i, &it) && Selectable(it)) {
            return i;
        }
    }
    return -1;
}

// index must be a valid row. The rectangle's two corners are mapped from the pop-up's client area
// to the screen.
RECT RowOnScreen(Level& level, int index) {
    RECT rc = level.rows[(size_t)index].rc;
    MapWindowPoints(level.wnd, nullptr, (POINT*)&rc, 2);
    return rc;
}

// Only the hot item of that level, with an enabled submenu, opens. Deeper levels close first, so
// at most one submenu per level is open.
bool OpenSubmenu(Loop& loop, size_t levelIndex, bool selectFirst) {
    Level& level = *loop.levels[levelIndex];
    MenuItem it;
    if (!ItemAt(level.menu, level.hot, &it) || !it.sub || !Enabled(it)) {
        return false;
    }
    CloseLevelsAbove(loop, levelIndex + 1);
    if (!OpenLevel(loop, it.sub, level.hot, RowOnScreen(level, level.hot), false, loop.flags)) {
        return false;
    }
    if (selectFirst) {
        Level& sub = *loop.levels.back();
        SetHot(loop, sub, NextSelectable(sub.menu, -1, 1), false);
    }
    return true;
}

// Enter or a click on an item of `levelIndex`.
void Activate(Loop& loop, size_t levelIndex, int index) {
    Level& level = *loop.levels[levelIndex];
    MenuItem it;
    if (!ItemAt(level.menu, index, &it) || !Selectable(it)) {
        return;
    }
    if (it.sub) {
        if (level.hot != index) {
            SetHot(loop, level, index, false);
        }
        OpenSubmenu(loop, levelIndex, true);
        return;
    }
    if (!Enabled(it)) {
        return;  // a greyed item cannot be chosen; the menu stays
    }
    loop.chosen = it.id;
    loop.done = true;
}

// The places of the menu bar's items on the screen, as the frame draws them.
void LayoutBar(Loop& loop) {
    loop.barRects = BarItemsOnScreen(loop.owner);
}

// The bar is repainted only when the highlight moves, because PaintBar reads barHot through
// LoopBarHot. WM_MENUSELECT is sent every time.
void SetBarHot(Loop& loop, int index) {
    if (loop.barHot != index) {
        loop.barHot = index;
        PaintBar(loop.owner);
    }
    MenuItem it;
    if (ItemAt(loop.barMenu, index, &it)) {
        UINT flags = StateFlags(it) | MF_HILITE;
        Notify(loop, WM_MENUSELECT, MAKEWPARAM(it.sub ? (UINT)index : it.id, flags), (LPARAM)loop.barMenu);
    }
}

// Opens the pop-up of bar item `index` (a command on the bar is chosen
// instead when `choose`).
void OpenBarItem(Loop& loop, int index, bool selectFirst, bool choose) {
    int n = ItemCount(loop.barMenu);
    if (n == 0) {
        loop.done = true;
        return;
    }
    index = ((index % n) + n) % n;
    CloseLevelsAbove(loop, 0);
    SetBarHot(loop, index);
    MenuItem it;
    if (!ItemAt(loop.barMenu, index, &it)) {
        return;
    }
    if (!it.sub) {
        if (choose && Enabled(it) && Selectable(it)) {
            loop.chosen = it.id;
            loop.done = true;
        }
        return;
    }
    loop.barOpen = true;
    if (!Enabled(it)) {
        return;
    }
    RECT r{};
    if ((size_t)index < loop.barRects.size()) {
        r = loop.barRects[(size_t)index];
    } else {
        POINT o{0, 0};
        ClientToScreen(loop.owner, &o);
        r = RECT{o.x, o.y, o.x, o.y};
    }
    if (OpenLevel(loop, it.sub, index, RECT{r.left, r.bottom, r.left, r.bottom}, true, TPM_LEFTALIGN) &&
        selectFirst) {
        Level& level = *loop.levels.back();
        SetHot(loop, level, NextSelectable(level.menu, -1, 1), false);
    }
}

// Keys with no pop-up open on a menu bar.
void HandleBarKey(Loop& loop, UINT vk) {
    // With pop-ups opened before, Left and Right open the neighbouring item's pop-up. Otherwise
    // they only move the highlight, wrapping.
    switch (vk) {
        case VK_LEFT:
        case VK_RIGHT: {
            int n = ItemCount(loop.barMenu);
            int next = loop.barHot + (vk == VK_RIGHT ? 1 : -1);
            if (loop.barOpen) {
                OpenBarItem(loop, next, true, false);  // wraps
            } else if (n > 0) {
                SetBarHot(loop, (next % n + n) % n);
            }
            break;
        }
        case VK_DOWN:
        case VK_RETURN:
            OpenBarItem(loop, loop.barHot, true, true);
            break;
        case VK_ESCAPE:
        case VK_MENU:
        case VK_F10:
            loop.done = true;
            break;
        default:
            break;
    }
}

// A bar loop with no pop-up open goes to HandleBarKey. In a bar loop, Escape on the first pop-up
// goes back to the bar without ending the loop. In a pop-up loop, Escape ends the loop there. Up
// with nothing hot starts from 0 going back, so it lands on the last selectable item; Down from -1
// lands on the first.
void HandleKey(Loop& loop, UINT vk) {
    if (loop.bar && loop.levels.empty()) {
        HandleBarKey(loop, vk);
        return;
    }
    if (loop.levels.empty()) {
        loop.done = true;
        return;
    }
    size_t top = loop.levels.size() - 1;
    Level& level = *loop.levels[top];
    if (loop.bar) {
        // Left from the bar's own pop-up, and Right where no submenu opens,
        // move to the neighbouring pop-up of the bar.
        MenuItem hot;
        bool opensSub = ItemAt(level.menu, level.hot, &hot) && hot.sub && Enabled(hot);
        if ((vk == VK_LEFT && top == 0) || (vk == VK_RIGHT && !opensSub)) {
            OpenBarItem(loop, loop.barHot + (vk == VK_RIGHT ? 1 : -1), true, false);
            return;
        }
        if (vk == VK_ESCAPE && top == 0) {
            CloseLevelsAbove(loop, 0);  // back to the bar
            loop.barOpen = false;
            return;
        }
    }
    switch (vk) {
        case VK_DOWN:
        case VK_UP:
            SetHot(loop, level, NextSelectable(level.menu, level.hot < 0 && vk == VK_UP ? 0 : level.hot,
                                               vk == VK_DOWN ? 1 : -1),
                   false);
            break;
        case VK_HOME:
            SetHot(loop, level, NextSelectable(level.menu, -1, 1), false);
            break;
        case VK_END:
            // Starting at 0 and stepping back wraps to the last item, so End selects the last
            // selectable one.
            SetHot(loop, level, NextSelectable(level.menu, 0, -1), false);
            break;
        case VK_RIGHT:
            OpenSubmenu(loop, top, true);
            break;
        case VK_LEFT:
            if (top > 0) {
                CloseLevelsAbove(loop, top);
            }
            break;
        case VK_RETURN:
            if (level.hot >= 0) {
                Activate(loop, top, level.hot);
            }
            break;
        case VK_ESCAPE:
            if (top > 0) {
                CloseLevelsAbove(loop, top);
            } else {
                loop.done = true;
            }
            break;
        case VK_MENU:
        case VK_F10:
            loop.done = true;
            break;
        default:
            break;
    }
}

// On the bar with no pop-up open, the first item with the letter opens its pop-up, or is chosen
// when it is a command. A letter with no match does nothing.
void HandleChar(Loop& loop, wchar_t ch) {
    if (loop.bar && loop.levels.empty()) {
        int n = ItemCount(loop.barMenu);
        for (int i = 0; i < n; i++) {
            MenuItem it;
            if (ItemAt(loop.barMenu, i, &it) && Mnemonic(it.text) == (wchar_t)std::towlower(ch)) {
                OpenBarItem(loop, i, true, true);
                return;
            }
        }
        return;
    }
    if (loop.levels.empty()) {
        return;
    }
    size_t top = loop.levels.size() - 1;
    Level& level = *loop.levels[top];
    wchar_t want = (wchar_t)std::towlower(ch);
    std::vector<int> matches;
    int n = ItemCount(level.menu);
    for (int i = 0; i < n; i++) {
        MenuItem it;
        if (ItemAt(level.menu, i, &it) && Selectable(it) && Mnemonic(it.text) == want) {
            matches.push_back(i);
        }
    }
    // A single match is chosen at once; a greyed one only becomes hot. With several matches, hot 4
    // among {1, 4, 6} moves to 6, and hot 6 wraps to 1. matches is ascending, which upper_bound
    // needs.
    if (matches.size() == 1) {
        SetHot(loop, level, matches[0], false);
        Activate(loop, top, matches[0]);
    } else if (matches.size() > 1) {
        // Several items share the letter: each press moves to the next.
        auto next = std::upper_bound(matches.begin(), matches.end(), level.hot);
        SetHot(loop, level, next == matches.end() ? matches[0] : *next, false);
    }
}

// The level whose window is `hwnd`, or -1.
int LevelOf(Loop& loop, HWND hwnd) {
    for (size_t i = 0; i < loop.levels.size(); i++) {
        if (loop.levels[i]->wnd == hwnd) {
            return (int)i;
        }
    }
    return -1;
}

int RowAt(Level& level, POINT client) {
    for (size_t i = 0; i < level.rows.size(); i++) {
        if (PtInRect(&level.rows[i].rc, client)) {
            return (int)i;
        }
    }
    return -1;
}

// Returns true when the loop takes the message. On the owner's bar, a press on an item opens or
// chooses it, and a press on the item already open ends the loop. Moving onto another item opens
// it only while pop-ups are open; moving over the bar with none open does nothing.
bool HandleMouse(Loop& loop, MSG& msg) {
    int li = LevelOf(loop, msg.hwnd);
    // A second press soon after the first is a press all the same here.
    UINT m = msg.message == WM_NCLBUTTONDBLCLK ? WM_NCLBUTTONDOWN : msg.message;
    if (loop.bar && li < 0 && msg.hwnd == loop.owner &&
        (m == WM_NCLBUTTONDOWN || m == WM_NCMOUSEMOVE) && msg.wParam == HTMENU) {
        bool onItem = false;
        for (size_t i = 0; i < loop.barRects.size(); i++) {
            if (PtInRect(&loop.barRects[i], msg.pt)) {
                onItem = true;
                if ((int)i != loop.barHot || m == WM_NCLBUTTONDOWN || loop.levels.empty()) {
                    if (m == WM_NCLBUTTONDOWN && (int)i == loop.barHot && !loop.levels.empty()) {
                        loop.done = true;  // a click on the open item closes it
                    } else if (m == WM_NCLBUTTONDOWN || !loop.levels.empty()) {
                        OpenBarItem(loop, (int)i, false, m == WM_NCLBUTTONDOWN);
                    }
                }
                break;
            }
        }
        if (!onItem && m == WM_NCLBUTTONDOWN) {
            loop.done = true;  // the bar beside its items: as a click outside
        }
        return true;
    }
    bool buttonDown = m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN || m == WM_NCLBUTTONDOWN ||
                      m == WM_NCRBUTTONDOWN || m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDBLCLK ||
                      m == WM_NCRBUTTONDBLCLK;
    // Outside every pop-up, a press ends the loop and is swallowed. Plain mouse moves pass
    // through; other mouse messages are swallowed.
    if (li < 0) {
        if (buttonDown) {
            loop.done = true;  // a click outside cancels and goes nowhere
            return true;
        }
        return msg.message != WM_MOUSEMOVE;
    }
    Level& level = *loop.levels[(size_t)li];
    POINT client{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
    int row = RowAt(level, client);
    switch (msg.message) {
        // Hovering a selectable row closes the deeper levels and highlights the row. A submenu
        // then opens without selecting its first item.
        case WM_MOUSEMOVE:
            if (row >= 0) {
                MenuItem it;
                if (ItemAt(level.menu, row, &it) && Selectable(it)) {
                    CloseLevelsAbove(loop, (size_t)li + 1);
                    SetHot(loop, level, row, true);
                    if (it.sub) {
                        OpenSubmenu(loop, (size_t)li, false);
                    }
                }
            }
            break;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
            // The right button chooses only with TPM_RIGHTBUTTON. Presses inside a pop-up are
            // taken without action.
            if (row >= 0 && (msg.message == WM_LBUTTONUP || (loop.flags & TPM_RIGHTBUTTON))) {
                Activate(loop, (size_t)li, row);
            }
            break;
        default:
            break;
    }
    return true;
}

// Returns true when the message is taken and must not be handled further. Key presses other than
// the navigation keys are translated and then taken, so only the resulting WM_CHAR reaches
// HandleChar. Key releases are always taken. Messages that are neither keys nor mouse messages
// return false and are left to the modal loop.
bool Filter(Loop& loop, MSG& msg) {
    // The message-filter hooks see every message first, and may take it.
    if (CallMsgFilterW(&msg, MSGF_MENU)) {
        return true;
    }
    switch (msg.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            switch (msg.wParam) {
                case VK_UP:
                case VK_DOWN:
                case VK_LEFT:
                case VK_RIGHT:
                case VK_RETURN:
                case VK_ESCAPE:
                case VK_HOME:
                case VK_END:
                case VK_MENU:
                case VK_F10:
                    HandleKey(loop, (UINT)msg.wParam);
                    break;
                default:
                    TranslateMessage(&msg);  // the mnemonic comes as WM_CHAR
                    break;
            }
            return true;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            return true;
        case WM_CHAR:
        case WM_SYSCHAR:
            HandleChar(loop, (wchar_t)msg.wParam);
            return true;
        default:
            break;
    }
    if ((msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) ||
        (msg.message >= WM_NCMOUSEMOVE && msg.message <= WM_NCMBUTTONDBLCLK)) {
        return HandleMouse(loop, msg);
    }
    return false;
}

}  // namespace

// The owner must live on the calling thread, and only one loop runs per thread. The loop ends when
// done is set, the owner is destroyed or every level has closed. With TPM_RETURNCMD the chosen id
// (0 for none) is returned and no WM_COMMAND follows. Otherwise the command is posted, so it
// arrives after this call returns.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params) {
    {
        std::lock_guard<std::recursive_mutex> guard(Menus().lock);
        if (!Checked(menu)) {
            return FALSE;
        }
    }
    if (!IsWindow(owner) || GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (tLoop) {
        SetLastError(ERROR_INVALID_PARAMETER);  // one menu loop at a time
        return FALSE;
    }
    RegisterPopupClass();
    Loop loop;
    loop.owner = owner;
    loop.flags = flags;
    // tLoop is set before the first notification, so EndMenu and the loop queries work inside the
    // owner's handlers.
    tLoop = &loop;
    Notify(loop, WM_ENTERMENULOOP, TRUE, 0);
    Notify(loop, WM_INITMENU, (WPARAM)menu, 0);
    POINT at{x, y};
    // With a point at (100,100) and rcExclude {50,80,200,120}, the pop-up starts at y 120.
    if (params && params->cbSize == sizeof(TPMPARAMS) && (flags & TPM_VERTICAL)) {
        // Below the excluded rectangle when it covers the point.
        if (PtInRect(&params->rcExclude, at)) {
            at.y = params->rcExclude.bottom;
        }
    }
    bool opened = OpenLevel(loop, menu, -1, RECT{at.x, at.y, at.x, at.y}, true, flags);
    if (opened) {
        wm::RunModalLoop([&] { return loop.done || !IsWindow(loop.owner) || loop.levels.empty(); },
                         [&](MSG& msg) { return Filter(loop, msg); });
    }
    CloseLevelsAbove(loop, 0);
    // tLoop is cleared before the closing notifications, so handlers may start a new loop.
    tLoop = nullptr;
    Notify(loop, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    Notify(loop, WM_EXITMENULOOP, TRUE, 0);
    if (flags & TPM_RETURNCMD) {
        return (BOOL)loop.chosen;
    }
    if (loop.chosen && !(flags & TPM_NONOTIFY) && IsWindow(owner)) {
        PostMessageW(owner, WM_COMMAND, MAKEWPARAM(loop.chosen, 0), 0);
    }
    return opened ? TRUE : FALSE;
}

// Requires a live, non-empty bar owned by the calling thread and no loop already running on that
// thread. A click opens the item under the point; Alt with a letter opens the item with that
// mnemonic; F10 or a tap of Alt only highlights item 0. Unlike pop-up loops, it does not end when
// no pop-up is open, because the bar itself stays active.
void menu_internal::MenuBarLoop(HWND hwnd, WPARAM command, LPARAM lParam) {
    HMENU bar = GetMenu(hwnd);
    {
        std::lock_guard<std::recursive_mutex> guard(Menus().lock);
        if (!bar || !Menus().live.count(bar) || bar->items.empty()) {
            return;
        }
    }
    if (tLoop || GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId()) {
        return;
    }
    int clicked = -1;
    // The low four bits of a system command are masked off before comparing.
    if ((command & 0xFFF0) == SC_MOUSEMENU) {
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        std::vector<RECT> places = BarItemsOnScreen(hwnd);
        for (size_t i = 0; i < places.size(); i++) {
            if (PtInRect(&places[i], pt)) {
                clicked = (int)i;
            }
        }
        if (clicked < 0) {
            return;  // the bar beside its items: nothing to open
        }
    }
    RegisterPopupClass();
    Loop loop;
    loop.owner = hwnd;
    loop.bar = true;
    loop.barMenu = bar;
    tLoop = &loop;
    Notify(loop, WM_ENTERMENULOOP, FALSE, 0);
    Notify(loop, WM_INITMENU, (WPARAM)bar, 0);
    LayoutBar(loop);
    if (clicked >= 0) {
        OpenBarItem(loop, clicked, false, true);
        if (loop.levels.empty() && !loop.done) {
            loop.done = true;  // a greyed command on the bar: nothing to open
        }
    } else if (lParam) {
        // Alt and a letter: the bar item with that mnemonic, else nothing.
        HandleChar(loop, (wchar_t)lParam);
        if (loop.levels.empty() && !loop.done) {
            loop.done = true;
        }
    } else {
        SetBarHot(loop, 0);
    }
    if (!loop.done) {
        wm::RunModalLoop([&] { return loop.done || !IsWindow(loop.owner); },
                         [&](MSG& msg) { return Filter(loop, msg); });
    }
    CloseLevelsAbove(loop, 0);
    tLoop = nullptr;
    // The bar is repainted after tLoop is cleared, so LoopBarHot gives -1 and no item is drawn
    // lit.
    PaintBar(hwnd);  // without the highlight
    Notify(loop, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    Notify(loop, WM_EXITMENULOOP, FALSE, 0);
    // A bar loop has no TPM_NONOTIFY, so the chosen command is always posted while the window
    // lives.
    if (loop.chosen && IsWindow(hwnd)) {
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(loop.chosen, 0), 0);
    }
}

int menu_internal::LoopBarHot(HWND hwnd) {
    Loop* loop = tLoop;
    // Only the calling thread's loop is seen; any other thread gets -1.
    return loop && loop->bar && loop->owner == hwnd ? loop->barHot : -1;
}

HWND menu_internal::LoopOpenPopup(HWND owner) {
    Loop* loop = tLoop;
    return loop && loop->bar && loop->owner == owner && !loop->levels.empty() ? loop->levels.front()->wnd : nullptr;
}

// Answers with the first open level that shows this menu.
bool menu_internal::LoopItemRect(HMENU menu, int index, RECT* rect) {
    Loop* loop = tLoop;
    if (!loop) {
        return false;
    }
    for (auto& level : loop->levels) {
        if (level->menu == menu && index >= 0 && (size_t)index < level->rows.size()) {
            *rect = RowOnScreen(*level, index);
            return true;
        }
    }
    return false;
}

// The reserved argument and the rectangle are ignored.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

// Ends only the calling thread's loop. The loop stops at its next check after the posted message
// wakes it.
BOOL EndMenu() {
    if (!tLoop) {
        return FALSE;
    }
    tLoop->done = true;
    // Wake the loop if it waits.
    PostMessageW(tLoop->owner, WM_NULL, 0, 0);
    return TRUE;
}

void menu_internal::CancelModeFor(HWND hwnd) {
    if (tLoop && tLoop->owner == hwnd) {
        EndMenu();
    }
}

BOOL DrawMenuBar(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Moves, sizes, reorders and activates nothing, so only the frame change takes effect and the
    // bar's rows are laid out again with the frame.
    return SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                        SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}
