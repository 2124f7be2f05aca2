// Tab controls: a row of tabs along the top (or a column along the left
// with TCS_VERTICAL, the right with TCS_RIGHT too), selection by click and
// arrow keys with TCN_SELCHANGING / TCN_SELCHANGE, fixed-size and
// owner-drawn tabs, hot tracking.
#include "comctl_common.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One tab. Layout computes rc in client coordinates; HitTest, Paint and TCM_GETITEMRECT read it,
// so it is only current after the latest Layout.
struct Item {
    std::wstring text;
    // An index into Tab::images, where a negative value means none. It is drawn and measured only
    // while an image list is set.
    int image = -1;
    LPARAM lParam = 0;
    // Kept for TCM_SETITEMW and TCM_GETITEMW with TCIF_STATE; painting does not read it.
    DWORD state = 0;
    RECT rc{};
};

// Per-control state. cur and hot are item indices or -1. Inserts and deletes shift them so they
// keep pointing at the same tab.
struct Tab {
    std::vector<Item> items;
    int cur = -1;
    int hot = -1;
    HIMAGELIST images = nullptr;
    // Set by TCM_SETITEMSIZE. A zero or negative part means that dimension is measured from the
    // font, icon and text.
    SIZE itemSize{0, 0};
    HFONT font = nullptr;
    int band = 0;  // height of the tab row (width of the column)
};

bool Vertical(HWND hwnd) {
    return (GetWindowLongW(hwnd, GWL_STYLE) & TCS_VERTICAL) != 0;
}

// Recomputes each tab's rectangle and the band. Horizontal tabs run side by side from x=2, each h
// high. Vertical tabs stack from y=2 at the left edge, or the right edge with TCS_RIGHT. Must run
// after any change to the items, font, image list, item size or client size.
void Layout(HWND hwnd, Tab& t) {
    DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, ctl::FontOr(t.font));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    int iconW = 0, iconH = 0;
    if (t.images) {
        ImageList_GetIconSize(t.images, &iconW, &iconH);
    }
    // Fixed width applies with TCS_FIXEDWIDTH, TCS_OWNERDRAWFIXED or any vertical layout, but only
    // takes effect when itemSize.cx is set.
    bool fixed = (style & (TCS_FIXEDWIDTH | TCS_OWNERDRAWFIXED)) || Vertical(hwnd);
    // Example: tmHeight 16 with 16-pixel icons gives max(16, 16) + 8 = 24, unless itemSize.cy
    // overrides it.
    int h = t.itemSize.cy > 0 ? t.itemSize.cy : std::max<int>(tm.tmHeight, iconH) + 8;
    RECT client;
    GetClientRect(hwnd, &client);
    int pos = 2;
    for (Item& it : t.items) {
        int w;
        if (fixed && t.itemSize.cx > 0) {
            w = t.itemSize.cx;
        } else {
            // Example: a 50-pixel label with a 16-pixel icon gives 50 + 12 + 16 + 4 = 82.
            w = ctl::TextSize(dc, it.text).cx + 12 + (it.image >= 0 && t.images ? iconW + 4 : 0);
        }
        if (Vertical(hwnd)) {
            int x = (style & TCS_RIGHT) ? client.right - w : 0;
            it.rc = RECT{x, pos, x + w, pos + h};
            pos += h;
            // band is rewritten by every tab, so a vertical column ends as wide as the last tab;
            // horizontally it is always h.
            t.band = w;
        } else {
            it.rc = RECT{pos, 0, pos + w, h};
            pos += w;
            t.band = h;
        }
    }
    if (t.items.empty()) {
        // With no tabs, a horizontal row still reserves h. A vertical column reserves width only
        // when itemSize.cx is set.
        t.band = Vertical(hwnd) ? (t.itemSize.cx > 0 ? t.itemSize.cx : 0) : h;
    }
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
}

// Returns the first tab whose rectangle holds pt, or -1. PtInRect excludes the right and bottom
// edges, so adjacent tabs never both match.
int HitTest(const Tab& t, POINT pt) {
    for (size_t i = 0; i < t.items.size(); i++) {
        if (PtInRect(&t.items[i].rc, pt)) {
            return (int)i;
        }
    }
    return -1;
}

// Selection by the user: TCN_SELCHANGING may refuse it.
void Select(HWND hwnd, Tab& t, int index) {
    // An out-of-range index, including -1 from a missed click, and a click on the current tab send
    // no notifications.
    if (index < 0 || (size_t)index >= t.items.size() || index == t.cur) {
        return;
    }
    NMHDR hdr{};
    // A nonzero result for TCN_SELCHANGING leaves cur unchanged and sends no TCN_SELCHANGE.
    if (ctl::Notify(hwnd, &hdr, TCN_SELCHANGING)) {
        return;
    }
    // cur is updated before TCN_SELCHANGE, so a handler that asks TCM_GETCURSEL sees the new tab.
    t.cur = index;
    InvalidateRect(hwnd, nullptr, TRUE);
    ctl::Notify(hwnd, &hdr, TCN_SELCHANGE);
}

// Fills the client with the button face and frames the page area, which is the client minus the
// band on the tab side. It then draws each tab, or sends it to the parent as WM_DRAWITEM with
// TCS_OWNERDRAWFIXED. The selected tab uses the window colour, the hot tab 3D light, and the
// others the button face.
void Paint(HWND hwnd, Tab& t, HDC dc) {
    DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    RECT page = client;
    if (Vertical(hwnd)) {
        if (style & TCS_RIGHT) {
            page.right -= t.band;
        } else {
            page.left += t.band;
        }
    } else {
        page.top += t.band;
    }
    // TCS_BUTTONS draws no page frame.
    if (!(style & TCS_BUTTONS)) {
        FrameRect(dc, &page, GetSysColorBrush(COLOR_BTNSHADOW));
    }
    HGDIOBJ old = SelectObject(dc, ctl::FontOr(t.font));
    SetBkMode(dc, TRANSPARENT);
    int iconW = 0, iconH = 0;
    if (t.images) {
        ImageList_GetIconSize(t.images, &iconW, &iconH);
    }
    for (size_t i = 0; i < t.items.size(); i++) {
        Item& it = t.items[i];
        bool sel = (int)i == t.cur;
        if (style & TCS_OWNERDRAWFIXED) {
            DRAWITEMSTRUCT dis{};
            dis.CtlType = ODT_TAB;
            dis.CtlID = (UINT)GetDlgCtrlID(hwnd);
            dis.itemID = (UINT)i;
            dis.itemAction = ODA_DRAWENTIRE;
            // Owner-drawn tabs report selection and hot state. The parent draws into this DC,
            // which already has the tab font and transparent background mode.
            dis.itemState = (sel ? ODS_SELECTED : 0) | ((int)i == t.hot ? ODS_HOTLIGHT : 0);
            dis.hwndItem = hwnd;
            dis.hDC = dc;
            dis.rcItem = it.rc;
            dis.itemData = (ULONG_PTR)it.lParam;
            SendMessageW(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, (LPARAM)&dis);
            continue;
        }
        RECT rc = it.rc;
        FillRect(dc, &rc, GetSysColorBrush(sel ? COLOR_WINDOW : ((int)i == t.hot ? COLOR_3DLIGHT : COLOR_BTNFACE)));
        FrameRect(dc, &rc, GetSysColorBrush(COLOR_BTNSHADOW));
        int x = rc.left + 6;
        if (it.image >= 0 && t.images) {
            // The icon is centred vertically. For example, a tab from 0 to 24 with 16-pixel icons
            // draws at y = (0 + 24 - 16) / 2 = 4.
            ImageList_Draw(t.images, it.image, dc, x, (rc.top + rc.bottom - iconH) / 2, ILD_TRANSPARENT);
            x += iconW + 4;
        }
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        RECT tr{x, rc.top, rc.right - 4, rc.bottom};
        DrawTextW(dc, it.text.c_str(), (int)it.text.size(), &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    }
    SelectObject(dc, old);
}

// Copies only the fields named in mask, in the direction set asks for. It returns false, touching
// nothing, on a null pointer or an index at or past the end.
bool ItemInfo(Tab& t, size_t index, TCITEMW* in, bool set) {
    if (!in || index >= t.items.size()) {
        return false;
    }
    Item& it = t.items[index];
    if (set) {
        if (in->mask & TCIF_TEXT) {
            // A null pointer or LPSTR_TEXTCALLBACKW stores empty text; no callback is ever made
            // for the text.
            it.text = in->pszText && in->pszText != LPSTR_TEXTCALLBACKW ? in->pszText : L"";
        }
        if (in->mask & TCIF_IMAGE) {
            it.image = in->iImage;
        }
        if (in->mask & TCIF_PARAM) {
            it.lParam = in->lParam;
        }
        if (in->mask & TCIF_STATE) {
            // Only bits in dwStateMask change. For example, state 0101 with mask 0011 and dwState
            // 0010 becomes 0110.
            it.state = (it.state & ~in->dwStateMask) | (in->dwState & in->dwStateMask);
        }
        return true;
    }
    if ((in->mask & TCIF_TEXT) && in->pszText && in->cchTextMax > 0) {
        // The text is truncated to leave room for the terminator. For example, "Settings" into
        // cchTextMax 5 copies "Sett" and writes the 0 at index 4.
        size_t n = std::min<size_t>(it.text.size(), (size_t)in->cchTextMax - 1);
        it.text.copy(in->pszText, n);
        in->pszText[n] = 0;
    }
    if (in->mask & TCIF_IMAGE) {
        in->iImage = it.image;
    }
    if (in->mask & TCIF_PARAM) {
        in->lParam = it.lParam;
    }
    if (in->mask & TCIF_STATE) {
        in->dwState = it.state & in->dwStateMask;
    }
    return true;
}

// Debug text registered for this class: the selected index and each tab's quoted text.
std::string Dump(HWND hwnd) {
    Tab* t = ctl::StateOf<Tab>(hwnd);
    if (!t) {
        return "";
    }
    std::string out = " sel=" + std::to_string(t->cur) + " tabs=[";
    for (size_t i = 0; i < t->items.size(); i++) {
        out += (i ? "," : "") + ctl::Quote(t->items[i].text);
    }
    return out + "]";
}

// Handles one tab control's messages, given its Tab state. Everything not listed goes to
// DefWindowProcW.
LRESULT Proc(HWND hwnd, Tab* tp, UINT msg, WPARAM wParam, LPARAM lParam) {
    Tab& t = *tp;
    switch (msg) {
        case WM_CREATE:
            Layout(hwnd, t);
            return 0;
        case WM_SIZE:
            Layout(hwnd, t);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            ctl::PaintRound(hwnd, [&](HDC dc) { Paint(hwnd, t, dc); });
            return 0;
        }
        case WM_SETFONT:
            t.font = (HFONT)wParam;
            Layout(hwnd, t);
            return 0;
        case WM_GETFONT:
            return (LRESULT)t.font;
        case WM_GETDLGCODE:
            // Only arrow keys are claimed, so Tab and other dialog-navigation keys stay with the
            // dialog.
            return DLGC_WANTARROWS;  // arrows move between tabs
        case WM_LBUTTONDOWN: {
            DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
            int i = HitTest(t, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            // Focus moves only on a hit, and never with TCS_FOCUSNEVER. A miss still reaches
            // Select, which ignores -1, and NM_CLICK is sent either way.
            if (i >= 0 && !(style & TCS_FOCUSNEVER)) {
                SetFocus(hwnd);
            }
            Select(hwnd, t, i);
            NMHDR hdr{};
            ctl::Notify(hwnd, &hdr, NM_CLICK);
            return 0;
        }
        case WM_RBUTTONUP: {
            NMHDR hdr{};
            // A zero result for NM_RCLICK passes the message on to DefWindowProcW.
            if (!ctl::Notify(hwnd, &hdr, NM_RCLICK)) {
                return DefWindowProcW(hwnd, msg, wParam, lParam);
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            if (GetWindowLongW(hwnd, GWL_STYLE) & TCS_HOTTRACK) {
                int i = HitTest(t, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                // The control repaints only when the hot tab changes. Leave tracking is requested
                // while over a tab, so WM_MOUSELEAVE can clear the highlight.
                if (i != t.hot) {
                    t.hot = i;
                    InvalidateRect(hwnd, nullptr, TRUE);
                }
                if (i >= 0) {
                    TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, hwnd, 0};
                    TrackMouseEvent(&tme);
                }
            }
            return 0;
        case WM_MOUSELEAVE:
            if (t.hot != -1) {
                t.hot = -1;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_KEYDOWN: {
            struct {
                NMHDR hdr;
                WORD wVKey;
                UINT flags;
            } kd{};
            kd.wVKey = (WORD)wParam;
            // TCN_KEYDOWN carries the virtual key and the high word of the key data after the
            // header; it is sent for every key, moving or not.
            kd.flags = (UINT)HIWORD(lParam);
            ctl::Notify(hwnd, &kd.hdr, TCN_KEYDOWN);
            bool vertical = Vertical(hwnd);
            int step = 0;
            // Right or left arrows move horizontally and down or up arrows move vertically; the
            // other pair does nothing.
            if (wParam == (vertical ? VK_DOWN : VK_RIGHT)) {
                step = 1;
            } else if (wParam == (vertical ? VK_UP : VK_LEFT)) {
                step = -1;
            }
            if (step && !t.items.empty()) {
                int n = (int)t.items.size();
                // Clamped, with no wrap. Right on the last tab asks Select for the current index,
                // which is a no-op. With nothing selected, either direction clamps to tab 0.
                Select(hwnd, t, std::clamp(t.cur + step, 0, n - 1));
            }
            return 0;
        }
        case TCM_INSERTITEMW: {
            TCITEMW* in = (TCITEMW*)lParam;
            if (!in) {
                return -1;
            }
            // wParam goes through int, so -1 becomes a huge size_t and min turns it, like any
            // past-end index, into an append.
            size_t at = std::min<size_t>((size_t)(int)wParam, t.items.size());
            t.items.insert(t.items.begin() + (ptrdiff_t)at, Item{});
            ItemInfo(t, at, in, true);
            // Keeps the same tab selected. Inserting at 1 while tab 1 is selected moves cur to 2.
            if (t.cur >= (int)at) {
                t.cur++;
            }
            if (t.cur < 0) {
                t.cur = 0;  // the first tab starts selected
            }
            Layout(hwnd, t);
            InvalidateRect(hwnd, nullptr, TRUE);
            return (LRESULT)at;
        }
        case TCM_SETITEMW:
        case TCM_GETITEMW: {
            bool ok = ItemInfo(t, wParam, (TCITEMW*)lParam, msg == TCM_SETITEMW);
            if (ok && msg == TCM_SETITEMW) {
                Layout(hwnd, t);
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return ok;
        }
        case TCM_DELETEITEM:
            if (wParam >= t.items.size()) {
                return FALSE;
            }
            t.items.erase(t.items.begin() + (ptrdiff_t)wParam);
            // Deleting the selected tab leaves no selection, and a later selected tab's index
            // moves down by one.
            if (t.cur == (int)wParam) {
                t.cur = -1;
            } else if (t.cur > (int)wParam) {
                t.cur--;
            }
            // Rectangles shift after a delete, so the hot tab is dropped instead of being
            // remapped.
            t.hot = -1;
            Layout(hwnd, t);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case TCM_DELETEALLITEMS:
            // All tabs and the selection go without a Layout call, so band keeps its last value
            // until the next Layout.
            t.items.clear();
            t.cur = t.hot = -1;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case TCM_GETITEMCOUNT:
            return (LRESULT)t.items.size();
        case TCM_GETCURSEL:
        case TCM_GETCURFOCUS:
            return t.cur;
        case TCM_SETCURSEL:
        case TCM_SETCURFOCUS: {
            // Set by the program: no notifications (as on Windows).
            int old = t.cur;
            // A wParam that is negative as an int, or past the end, returns -1 and leaves the
            // selection alone.
            if ((int)wParam < 0 || wParam >= t.items.size()) {
                return -1;
            }
            t.cur = (int)wParam;
            InvalidateRect(hwnd, nullptr, TRUE);
            return old;
        }
        case TCM_GETITEMRECT:
            if (wParam >= t.items.size() || !lParam) {
                return FALSE;
            }
            *(RECT*)lParam = t.items[wParam].rc;
            return TRUE;
        case TCM_HITTEST: {
            TCHITTESTINFO* hi = (TCHITTESTINFO*)lParam;
            if (!hi) {
                return -1;
            }
            int i = HitTest(t, hi->pt);
            hi->flags = i < 0 ? TCHT_NOWHERE : TCHT_ONITEM;
            return i;
        }
        case TCM_SETITEMSIZE: {
            SIZE old = t.itemSize;
            // Width in the low word, height in the high word; the old size comes back packed the
            // same way.
            t.itemSize = SIZE{LOWORD(lParam), HIWORD(lParam)};
            Layout(hwnd, t);
            InvalidateRect(hwnd, nullptr, TRUE);
            return MAKELONG(old.cx, old.cy);
        }
        case TCM_SETIMAGELIST: {
            HIMAGELIST old = t.images;
            // Only the handle is stored; the list returned as old is not destroyed here.
            t.images = (HIMAGELIST)lParam;
            Layout(hwnd, t);
            return (LRESULT)old;
        }
        case TCM_GETIMAGELIST:
            return (LRESULT)t.images;
        case TCM_ADJUSTRECT: {
            RECT* rc = (RECT*)lParam;
            if (!rc) {
                return 0;
            }
            // The page area inside the control and back.
            DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
            // Nonzero wParam turns a page rectangle into the whole control's, growing by band on
            // the tab side and 2 on every side. Zero does the reverse. Example: horizontal, band
            // 24, {0,0,200,100} with wParam 0 gives top 24, then {2,26,198,98}.
            int sign = wParam ? -1 : 1;
            if (Vertical(hwnd)) {
                if (style & TCS_RIGHT) {
                    rc->right -= sign * t.band;
                } else {
                    rc->left += sign * t.band;
                }
            } else {
                rc->top += sign * t.band;
            }
            InflateRect(rc, -sign * 2, -sign * 2);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

// Registers the class with Proc through StateWndProc, and Dump as its debug dumper.
void ctl::RegisterTab() {
    RegisterControlClass(WC_TABCONTROLW, StateWndProc<Tab, Proc>);
    drv::RegisterControlDumper(WC_TABCONTROLW, Dump);
}
