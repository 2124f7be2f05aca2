// The default window procedure: what a window does with the messages its own
// procedure passes on.
#include "window_internal.h"
#include "menu_internal.h"
#include "ctl_common.h"

#include "win/kernel.h"

#include <algorithm>

namespace {

using namespace wm::detail;

// What the window's frame looks like at a screen point.
int HitTest(HWND hwnd, POINT pt) {
    // Checks run from the inside out and the first match wins: client area, then a minimised
    // window's whole frame as caption, scroll bars, size box, resizing edges, caption, menu bar,
    // and HTBORDER for any other point inside the window rectangle.
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) {
        return HTNOWHERE;
    }
    RECT wr = ScreenRect(w);
    if (!PtInRect(&wr, pt)) {
        return HTNOWHERE;
    }
    // ClientSize is (0, 0, width, height), so shifting it by the client origin puts it in screen
    // coordinates, like pt and wr.
    POINT co = ClientOrigin(w);
    RECT cr = ClientSize(w);
    OffsetRect(&cr, co.x, co.y);
    if (PtInRect(&cr, pt)) {
        return HTCLIENT;
    }
    if (w->style & WS_MINIMIZE) {
        return HTCAPTION;
    }
    int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
    bool left = (w->exStyle & WS_EX_LEFTSCROLLBAR) != 0;
    // The vertical bar sits just outside the client area, on its left with WS_EX_LEFTSCROLLBAR;
    // e.g. a client right edge at 400 and cx 17 give a bar from x 400 to 417.
    if (w->style & WS_VSCROLL) {
        RECT bar =
            left ? RECT{cr.left - cx, cr.top, cr.left, cr.bottom} : RECT{cr.right, cr.top, cr.right + cx, cr.bottom};
        if (PtInRect(&bar, pt)) {
            return HTVSCROLL;
        }
    }
    if (w->style & WS_HSCROLL) {
        RECT bar{cr.left, cr.bottom, cr.right, cr.bottom + cy};
        if (PtInRect(&bar, pt)) {
            return HTHSCROLL;
        }
    }
    // With both bars, the corner below the vertical bar and beside the horizontal one belongs to
    // neither. It is a size box, which resizes like the bottom-right corner only when the frame is
    // thick.
    if ((w->style & (WS_HSCROLL | WS_VSCROLL)) == (WS_HSCROLL | WS_VSCROLL)) {
        RECT box = left ? RECT{cr.left - cx, cr.bottom, cr.left, cr.bottom + cy}
                        : RECT{cr.right, cr.bottom, cr.right + cx, cr.bottom + cy};
        if (PtInRect(&box, pt)) {
            return (w->style & WS_THICKFRAME) ? HTBOTTOMRIGHT : HTGROWBOX;
        }
    }
    // Client and static edges are dropped, so frame measures only the outer border and not the
    // edges drawn inside, around the client area.
    RECT frame = NonClientInsets(w->style, w->exStyle & ~(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), false, false);
    // The top and bottom tests come first, so a point in both a horizontal and a vertical border
    // strip counts as a corner.
    if (w->style & WS_THICKFRAME) {
        bool l = pt.x < wr.left + frame.left, r = pt.x >= wr.right - frame.right;
        bool t = pt.y < wr.top + frame.bottom, b = pt.y >= wr.bottom - frame.bottom;
        if (t) {
            return l ? HTTOPLEFT : r ? HTTOPRIGHT : HTTOP;
        }
        if (b) {
            return l ? HTBOTTOMLEFT : r ? HTBOTTOMRIGHT : HTBOTTOM;
        }
        if (l) {
            return HTLEFT;
        }
        if (r) {
            return HTRIGHT;
        }
    }
    if ((w->style & WS_CAPTION) == WS_CAPTION) {
        int top = wr.top + frame.bottom;
        int caption = GetSystemMetrics((w->exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
        if (pt.y >= top && pt.y < top + caption) {
            return HTCAPTION;
        }
        // The bar takes the strip between the caption and the client area
        // (one row or more, as the window's width makes it).
        int edge = ((w->exStyle & WS_EX_CLIENTEDGE) ? GetSystemMetrics(SM_CYEDGE) : 0) +
                   ((w->exStyle & WS_EX_STATICEDGE) ? GetSystemMetrics(SM_CYBORDER) : 0);
        // Child windows never show a menu bar, so only a top-level window's menu counts here.
        if (w->menu && !(w->style & WS_CHILD) && pt.y >= top + caption && pt.y < cr.top - edge) {
            return HTMENU;
        }
    }
    return HTBORDER;
}


// Null for a top-level or unknown window, so callers that pass a message up to the parent stop at
// the top-level window.
HWND ParentOfChild(HWND hwnd) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || !(w->style & WS_CHILD) || IsTopLevel(w)) {
        return nullptr;
    }
    return w->parent;
}

HWND RootOf(HWND hwnd) {
    Guard lock(Mutex());
    return Root(Find(hwnd));
}

// Only the class background brush is used. Without one nothing is filled, and 0 tells the caller
// the background was not erased.
LRESULT EraseBackground(HWND hwnd, HDC dc) {
    HBRUSH brush;
    void (*fill)(HDC, const RECT&, HBRUSH);
    RECT r;
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w || !w->cls || !w->cls->background) {
            return 0;
        }
        brush = w->cls->background;
        fill = S().hooks.fillRect;
        r = ClientSize(w);
    }
    // (HBRUSH)(COLOR_xxx + 1) names a system colour.
    if ((uintptr_t)brush <= COLOR_MENUBAR + 1) {
        brush = GetSysColorBrush((int)(uintptr_t)brush - 1);
    }
    if (fill && brush && dc) {
        fill(dc, r, brush);
    }
    // Returns 1 even when the hook or the DC is missing, so the caller treats the background as
    // erased.
    return 1;
}

// Only restored windows are limited. A popup or child without a thick frame keeps any size it is
// given; an overlapped window is clamped even without a thick frame.
void ClampToTrackSize(HWND hwnd, WINDOWPOS* wp) {
    if (wp->flags & SWP_NOSIZE) {
        return;
    }
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w || (w->style & (WS_MINIMIZE | WS_MAXIMIZE))) {
            return;
        }
        if (!(w->style & WS_THICKFRAME) && (w->style & (WS_POPUP | WS_CHILD))) {
            return;
        }
    }
    // Called without the lock, since it reaches the window procedure.
    MINMAXINFO mmi;
    SendMinMaxInfo(hwnd, &mmi);
    // The maximum is applied first and the minimum last, so the minimum wins when the two cross.
    // E.g. with limits 100 to 800, cx 50 becomes 100 and cx 900 becomes 800.
    wp->cx = std::max<int>(std::min<int>(wp->cx, mmi.ptMaxTrackSize.x), mmi.ptMinTrackSize.x);
    wp->cy = std::max<int>(std::min<int>(wp->cy, mmi.ptMaxTrackSize.y), mmi.ptMinTrackSize.y);
}

void SizeAndMove(HWND hwnd, const WINDOWPOS* wp) {
    WPARAM kind;
    LPARAM size, move;
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w) {
            return;
        }
        kind = (w->style & WS_MINIMIZE) ? SIZE_MINIMIZED : (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        RECT c = ClientSize(w);
        size = MAKELPARAM(c.right, c.bottom);
        // A top-level window reports its client origin in screen coordinates; a child reports its
        // client corner in its parent's client coordinates.
        POINT o = IsTopLevel(w) ? ClientOrigin(w) : POINT{w->client.left, w->client.top};
        move = MAKELPARAM(o.x, o.y);
    }
    // WM_MOVE goes before WM_SIZE. Each is skipped when the position change left that part of the
    // client area alone.
    if (!(wp->flags & SWP_NOCLIENTMOVE)) {
        SendMessageW(hwnd, WM_MOVE, 0, move);
    }
    if (!(wp->flags & SWP_NOCLIENTSIZE)) {
        SendMessageW(hwnd, WM_SIZE, kind, size);
    }
}

// 0 means the key has no application command; WM_KEYDOWN uses that as its test.
UINT AppCommandOf(WPARAM vk) {
    switch (vk) {
        case VK_BROWSER_BACK:
            return APPCOMMAND_BROWSER_BACKWARD;
        case VK_BROWSER_FORWARD:
            return APPCOMMAND_BROWSER_FORWARD;
        case VK_BROWSER_REFRESH:
            return APPCOMMAND_BROWSER_REFRESH;
        case VK_BROWSER_STOP:
            return APPCOMMAND_BROWSER_STOP;
        case VK_BROWSER_SEARCH:
            return APPCOMMAND_BROWSER_SEARCH;
        case VK_BROWSER_FAVORITES:
            return APPCOMMAND_BROWSER_FAVORITES;
        case VK_BROWSER_HOME:
            return APPCOMMAND_BROWSER_HOME;
        default:
            return 0;
    }
}

}  // namespace

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        // Atom names (values below 0x10000) are not text and leave the title empty. TRUE lets the
        // creation go on.
        case WM_NCCREATE: {
            auto* cs = (CREATESTRUCTW*)lParam;
            if (cs && cs->lpszName && !IsAtom(cs->lpszName)) {
                Guard lock(Mutex());
                if (Window* w = Find(hwnd)) {
                    w->text = cs->lpszName;
                }
            }
            return TRUE;
        }
        case WM_NCCALCSIZE: {
            // When wParam is set, lParam is an NCCALCSIZE_PARAMS whose first rectangle becomes the
            // client area. Otherwise lParam is the window rectangle itself.
            RECT* r = wParam ? &((NCCALCSIZE_PARAMS*)lParam)->rgrc[0] : (RECT*)lParam;
            if (!r) {
                return 0;
            }
            RECT in, frame;
            HMENU menu;
            {
                Guard lock(Mutex());
                Window* w = Find(hwnd);
                if (!w) {
                    return 0;
                }
                // A minimised window has no client area: its rectangle collapses to zero size at
                // its top-left corner.
                if (w->style & WS_MINIMIZE) {
                    r->right = r->left;
                    r->bottom = r->top;
                    return 0;
                }
                in = NonClientInsets(w->style, w->exStyle, false, true);
                // in holds every inset, including scroll bars and client edges. frame holds only
                // the outer border and sets the width the menu bar is laid out in. A child window
                // gets no menu bar.
                frame = NonClientInsets(w->style, w->exStyle & ~(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), false, false);
                menu = (w->style & WS_CHILD) ? nullptr : w->menu;
            }
            // E.g. a 300-pixel-wide window with 4-pixel side borders lays out its bar in 292
            // pixels, and the bar's height is added to the top inset.
            if (menu) {
                // As many rows as the bar's items need at this width.
                in.top += menu_internal::BarHeight(menu, (r->right - r->left) - frame.left - frame.right);
            }
            r->left += in.left;
            r->top += in.top;
            // The max keeps the rectangle from turning inside out when the insets exceed the
            // window's size; the client area then has zero width or height.
            r->right = std::max(r->left, r->right - in.right);
            r->bottom = std::max(r->top, r->bottom - in.bottom);
            return 0;
        }
        case WM_NCHITTEST:
            return HitTest(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        case WM_SETTEXT: {
            wm::Presenter* presenter = nullptr;
            // Null text stores an empty title. The text is copied before the lock is taken, and
            // the presenter is told after the lock is released.
            std::wstring text = lParam ? (LPCWSTR)lParam : L"";
            {
                Guard lock(Mutex());
                Window* w = Find(hwnd);
                if (!w) {
                    return FALSE;
                }
                w->text = text;
                presenter = w->presenter.get();
            }
            if (presenter) {
                presenter->SetTitle(text.c_str());
            }
            return TRUE;
        }
        case WM_GETTEXT: {
            auto* buffer = (LPWSTR)lParam;
            // wParam is the buffer size in characters, terminator included, so 0 leaves room for
            // nothing.
            if (!buffer || wParam == 0) {
                return 0;
            }
            Guard lock(Mutex());
            Window* w = Find(hwnd);
            if (!w) {
                buffer[0] = 0;
                return 0;
            }
            // E.g. the text "Hello" with wParam 4 copies "Hel", ends it at buffer[3] and returns
            // 3, the count without the terminator.
            size_t n = std::min<size_t>(w->text.size(), wParam - 1);
            w->text.copy(buffer, n);
            buffer[n] = 0;
            return (LRESULT)n;
        }
        case WM_GETTEXTLENGTH: {
            Guard lock(Mutex());
            Window* w = Find(hwnd);
            return w ? (LRESULT)w->text.size() : 0;
        }
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_WINDOWPOSCHANGING:
            ClampToTrackSize(hwnd, (WINDOWPOS*)lParam);
            return 0;
        case WM_WINDOWPOSCHANGED:
            SizeAndMove(hwnd, (const WINDOWPOS*)lParam);
            return 0;
        case WM_ACTIVATE:
            // HIWORD(wParam) is the minimised flag, so a minimised window takes no focus. Taking
            // the focus away on deactivation is left to ActivateInternal.
            if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) {
                SetFocus(hwnd);
            }
            return 0;
        case WM_MOUSEACTIVATE:
            // A child lets its parent chain answer first. Any nonzero answer from above is
            // returned; otherwise the window is activated.
            if (HWND parent = ParentOfChild(hwnd)) {
                if (LRESULT r = SendMessageW(parent, WM_MOUSEACTIVATE, wParam, lParam)) {
                    return r;
                }
            }
            return MA_ACTIVATE;
        case WM_SETCURSOR: {
            // A parent that handles the cursor ends the search. Outside the client area the cursor
            // is left as it is. Inside it the class cursor is set, and FALSE is still returned.
            if (HWND parent = ParentOfChild(hwnd)) {
                if (SendMessageW(parent, WM_SETCURSOR, wParam, lParam)) {
                    return TRUE;
                }
            }
            if (LOWORD(lParam) != HTCLIENT) {
                return FALSE;
            }
            HCURSOR cursor;
            {
                Guard lock(Mutex());
                Window* w = Find(hwnd);
                cursor = w && w->cls ? w->cls->cursor : nullptr;
            }
            if (cursor) {
                SetCursor(cursor);
            }
            return FALSE;
        }
        case WM_ERASEBKGND:
            return EraseBackground(hwnd, (HDC)wParam);
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_SYSKEYDOWN:
            // Alt+F4 in any window closes its top-level window, through that window's own
            // WM_SYSCOMMAND handling.
            if (wParam == VK_F4 && (HIWORD(lParam) & KF_ALTDOWN)) {
                if (HWND root = RootOf(hwnd)) {
                    SendMessageW(root, WM_SYSCOMMAND, SC_CLOSE, 0);
                }
            }
            return 0;
        case WM_KEYDOWN:
            if (UINT cmd = AppCommandOf(wParam)) {
                // The command goes in the high word of lParam, marked as coming from the keyboard.
                // The message then bubbles up through the parents, as the WM_APPCOMMAND case below
                // does.
                SendMessageW(hwnd, WM_APPCOMMAND, (WPARAM)hwnd, MAKELPARAM(0, cmd | FAPPCOMMAND_KEY));
            }
            return 0;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            // Apps and Shift+F10 open a context menu with lParam -1, the keyboard form without a
            // point; their tap is taken and its answer ignored. A bare Alt or F10 opens the menu
            // bar only when TakeMenuKeyTap reports a tap.
            if (wParam == VK_APPS || (wParam == VK_F10 && GetKeyState(VK_SHIFT) < 0)) {
                TakeMenuKeyTap((UINT)wParam);
                SendMessageW(hwnd, WM_CONTEXTMENU, (WPARAM)hwnd, -1);
            } else if ((wParam == VK_MENU || wParam == VK_F10) && TakeMenuKeyTap((UINT)wParam)) {
                if (HWND root = RootOf(hwnd)) {
                    SendMessageW(root, WM_SYSCOMMAND, SC_KEYMENU, 0);
                }
            }
            return 0;
        case WM_SYSCHAR:
            if (HIWORD(lParam) & KF_ALTDOWN) {
                if (HWND root = RootOf(hwnd)) {
                    // The typed character goes along in lParam as the menu key to look for.
                    SendMessageW(root, WM_SYSCOMMAND, SC_KEYMENU, (LPARAM)wParam);
                }
            }
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of the command are masked off, so SC_MOUSEMENU + HTMENU sent by
            // WM_NCLBUTTONDOWN still matches SC_MOUSEMENU.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    // Close goes through WM_CLOSE, so a procedure that handles WM_CLOSE can refuse
                    // it; the default destroys the window.
                    SendMessageW(hwnd, WM_CLOSE, 0, 0);
                    break;
                case SC_MINIMIZE:
                    ShowWindow(hwnd, SW_MINIMIZE);
                    break;
                case SC_MAXIMIZE:
                    ShowWindow(hwnd, SW_MAXIMIZE);
                    break;
                case SC_RESTORE:
                    ShowWindow(hwnd, SW_RESTORE);
                    break;
                case SC_KEYMENU:
                case SC_MOUSEMENU:
                    menu_internal::MenuBarLoop(hwnd, wParam, lParam);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_APPCOMMAND:
            // Each child passes the command to its parent, and the top-level window ends the chain
            // with 0.
            if (HWND parent = ParentOfChild(hwnd)) {
                return SendMessageW(parent, WM_APPCOMMAND, wParam, lParam);
            }
            return 0;
        case WM_RBUTTONUP: {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // WM_CONTEXTMENU carries screen coordinates, but the button message has client
            // coordinates.
            ClientToScreen(hwnd, &pt);
            SendMessageW(hwnd, WM_CONTEXTMENU, (WPARAM)hwnd, MAKELPARAM(pt.x, pt.y));
            return 0;
        }
        case WM_CONTEXTMENU:
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
            // These bubble up the parent chain, and the top-level window returns 0 for them.
            if (HWND parent = ParentOfChild(hwnd)) {
                return SendMessageW(parent, msg, wParam, lParam);
            }
            return 0;
        case WM_NCPAINT:
            // A child window draws its own frame. A top-level window draws only its menu bar here.
            if (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) {
                ctl::detail::DrawFrame(hwnd);  // the child's border: nothing else draws there
            } else {
                menu_internal::PaintBar(hwnd);
            }
            return 0;
        case WM_NCLBUTTONDOWN:
            // The hit code is added to the command; the masking in WM_SYSCOMMAND removes it again.
            if (wParam == HTMENU) {
                SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU + HTMENU, lParam);
            }
            return 0;
        case WM_CANCELMODE:
            // Menu mode ends before capture is released, and only a capture this window holds is
            // released.
            menu_internal::CancelModeFor(hwnd);
            if (GetCapture() == hwnd) {
                ReleaseCapture();
            }
            return 0;
        case WM_QUERYENDSESSION:
        // TRUE lets the session end and lets the frame's activation change go ahead.
        case WM_NCACTIVATE:
            return TRUE;
        default:
            return 0;
    }
}
