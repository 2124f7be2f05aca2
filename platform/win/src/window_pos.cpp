// Geometry: rectangles, the non-client area, coordinates, SetWindowPos and
// its messages, show states (minimised, maximised), deferred positioning.
#include "window_internal.h"

#include "win/presenter.h"

#include "win/kernel.h"

#include <algorithm>

// Returns FALSE only for a null pointer; the coordinates are stored as given.
BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
    if (!rect) {
        return FALSE;
    }
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

BOOL SetRectEmpty(RECT* rect) {
    return SetRect(rect, 0, 0, 0, 0);
}

// Moves all four edges by the same amounts. Callers use it to convert rectangles between
// coordinate spaces.
BOOL OffsetRect(RECT* rect, int dx, int dy) {
    if (!rect) {
        return FALSE;
    }
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}

// Grows every side, so the width changes by 2*dx. For example, {10,10,20,20} with (2,3) becomes
// {8,7,22,23}. Negative values shrink the rectangle.
BOOL InflateRect(RECT* rect, int dx, int dy) {
    if (!rect) {
        return FALSE;
    }
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}

// Right and bottom edges are exclusive, so zero width or height counts as empty. A null pointer
// also counts as empty.
BOOL IsRectEmpty(const RECT* rect) {
    return !rect || rect->right <= rect->left || rect->bottom <= rect->top;
}

BOOL EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// Half-open test: the point (20,5) is outside {0,0,20,10}.
BOOL PtInRect(const RECT* rect, POINT p) {
    return rect && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom;
}

// On failure dst is set empty. Rectangles that only touch along an edge do not intersect.
BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b) {
        return FALSE;
    }
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r) || IsRectEmpty(a) || IsRectEmpty(b)) {
        SetRectEmpty(dst);
        return FALSE;
    }
    *dst = r;
    return TRUE;
}

// Empty operands are ignored. That lets callers start from {} and union in rectangles one by one,
// as Bounds does.
BOOL UnionRect(RECT* dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b) {
        return FALSE;
    }
    if (IsRectEmpty(a) && IsRectEmpty(b)) {
        SetRectEmpty(dst);
        return FALSE;
    }
    if (IsRectEmpty(a)) {
        *dst = *b;
    } else if (IsRectEmpty(b)) {
        *dst = *a;
    } else {
        *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                    std::max(a->bottom, b->bottom)};
    }
    return TRUE;
}

namespace wm::detail {

// Returns the thickness of each side, not coordinates. Only one border applies, in this order:
// thick frame, then dialog frame, then thin border. menu and bars add the menu bar and the scroll
// bars.
RECT NonClientInsets(DWORD style, DWORD exStyle, bool menu, bool bars) {
    int bx = 0, by = 0;
    if (style & WS_THICKFRAME) {
        bx = GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
        by = GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
    } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
        bx = GetSystemMetrics(SM_CXDLGFRAME);
        by = GetSystemMetrics(SM_CYDLGFRAME);
    } else if (style & WS_BORDER) {
        bx = GetSystemMetrics(SM_CXBORDER);
        by = GetSystemMetrics(SM_CYBORDER);
    }
    RECT in{bx, by, bx, by};
    // WS_CAPTION is WS_BORDER|WS_DLGFRAME, so both bits must be set. Tool windows use the smaller
    // caption.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        in.top += GetSystemMetrics((exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
    }
    // Child windows never get a menu bar here.
    if (menu && !(style & WS_CHILD)) {
        in.top += GetSystemMetrics(SM_CYMENU);
    }
    // Client and static edges lie inside the frame on all four sides.
    auto grow = [&in](int dx, int dy) {
        in.left += dx;
        in.right += dx;
        in.top += dy;
        in.bottom += dy;
    };
    if (exStyle & WS_EX_CLIENTEDGE) {
        grow(GetSystemMetrics(SM_CXEDGE), GetSystemMetrics(SM_CYEDGE));
    }
    if (exStyle & WS_EX_STATICEDGE) {
        grow(GetSystemMetrics(SM_CXBORDER), GetSystemMetrics(SM_CYBORDER));
    }
    if (bars) {
        // The vertical bar's width goes to the left side when WS_EX_LEFTSCROLLBAR is set,
        // otherwise to the right.
        if (style & WS_VSCROLL) {
            ((exStyle & WS_EX_LEFTSCROLLBAR) ? in.left : in.right) += GetSystemMetrics(SM_CXVSCROLL);
        }
        if (style & WS_HSCROLL) {
            in.bottom += GetSystemMetrics(SM_CYHSCROLL);
        }
    }
    return in;
}

// Gives the client area in window coordinates. For a top-level window with a menu that is not
// minimised, the top edge is raised to the frame's top so that the menu bar is included: a client
// top of 51 under a frame top of 31 gives 31.
RECT ShownInWindow(const Window* w) {
    RECT r = w->client;
    OffsetRect(&r, -w->rect.left, -w->rect.top);
    if (w->menu && !(w->style & (WS_CHILD | WS_MINIMIZE))) {
        RECT frame = NonClientInsets(w->style, w->exStyle & ~(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), false, false);
        r.top = std::min<LONG>(r.top, frame.top);
    }
    return r;
}

// The frame around a maximised window, which Windows leaves off the screen.
static int FrameThickness(DWORD style, DWORD exStyle, bool vertical) {
    // The left and bottom insets are used because the top one also includes the caption.
    RECT in = NonClientInsets(style, exStyle & ~(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), false, false);
    return vertical ? in.bottom : in.left;
}

// ptMaxPosition is relative to the work area of the window's monitor.
void SendMinMaxInfo(HWND hwnd, MINMAXINFO* info) {
    *info = MINMAXINFO{};
    {
        // The defaults are filled in under the lock. The lock is released before WM_GETMINMAXINFO,
        // so the window procedure can change them.
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w) {
            return;
        }
        RECT monitor, work;
        MonitorAreasFor(ScreenRect(w), &monitor, &work);
        if (!IsTopLevel(w)) {
            Window* p = Find(w->parent);
            // For a child window the work area is its parent's client area.
            work = p ? ClientSize(p) : work;
        }
        int fx = FrameThickness(w->style, w->exStyle, false);
        int fy = FrameThickness(w->style, w->exStyle, true);
        // The frame sits off the edges. A 1920x1040 work area with an 8-pixel frame gives
        // 1936x1056 at (-8,-8).
        info->ptMaxSize = POINT{work.right - work.left + 2 * fx, work.bottom - work.top + 2 * fy};
        info->ptMaxPosition = POINT{-fx, -fy};
        info->ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
        info->ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
    }
    CallProc(hwnd, WM_GETMINMAXINFO, 0, (LPARAM)info);
}

// Appends a minus b as up to four rectangles: the full-width bands above and below the overlap,
// then the pieces left and right of it. For a={0,0,10,10} and b={3,3,6,6} this gives {0,0,10,3},
// {0,6,10,10}, {0,3,3,6} and {6,3,10,6}.
void CutOut(const RECT& a, const RECT& b, std::vector<RECT>* out) {
    RECT i;
    if (!IntersectRect(&i, &a, &b)) {
        // Without overlap a is kept whole, unless it is empty.
        if (!IsRectEmpty(&a)) {
            out->push_back(a);
        }
        return;
    }
    RECT parts[4] = {{a.left, a.top, a.right, i.top},
                     {a.left, i.bottom, a.right, a.bottom},
                     {a.left, i.top, i.left, i.bottom},
                     {i.right, i.top, a.right, i.bottom}};
    for (const RECT& p : parts) {
        if (!IsRectEmpty(&p)) {
            out->push_back(p);
        }
    }
}

// What changed becomes part of update regions: a window that appears is
// painted whole; one that disappears or moves exposes its parent; a resize
// repaints all of a CS_HREDRAW / CS_VREDRAW window, else what was uncovered.
static void InvalidateAfterMove(Window* w,
                                const RECT& oldRect,
                                const RECT& oldClient,
                                bool wasVisible,
                                bool frameChanged) {
    // Called with the mutex held, after w->rect and w->client already hold the new values.
    bool visible = VisibleChain(w);
    Window* parent = Find(w->parent);
    // A top-level window's parent is the desktop, so moving or hiding one invalidates no parent
    // here.
    bool parentVisible = parent && !parent->isDesktop && VisibleChain(parent);
    if (!wasVisible && !visible) {
        return;
    }
    if (wasVisible && parentVisible) {
        std::vector<RECT> exposed;
        if (visible) {
            // Only the part of the old rectangle that the new one does not cover becomes exposed.
            CutOut(oldRect, w->rect, &exposed);
        } else {
            exposed.push_back(oldRect);
        }
        RECT pc = ClientSize(parent);
        for (RECT r : exposed) {
            // rects are in the parent's client coordinates
            RECT inside;
            if (IntersectRect(&inside, &r, &pc)) {
                InvalidateLocked(parent, &inside, true, true);
            }
        }
    }
    if (!visible) {
        return;
    }
    if (!IsTopLevel(w)) {
        // Below top level the frame repaints after any visible move or resize.
        w->ncPaint = true;
    }
    if (!wasVisible) {
        // Everything inside appears with it, also below a parent that
        // clips its children: none of it was painted while hidden.
        InvalidateLocked(w, nullptr, true, true, true);
        return;
    }
    if (!IsTopLevel(w) && (oldClient.left != w->client.left || oldClient.top != w->client.top)) {
        // Nothing carries a moved child's pixels along in its top-level
        // window's image: it and everything inside it paint again where
        // they now are, even those that clip their children.
        InvalidateLocked(w, nullptr, true, true, true);
        return;
    }
    // Widths and heights of the old and the new client areas.
    int ow = oldClient.right - oldClient.left, oh = oldClient.bottom - oldClient.top;
    int nw = w->client.right - w->client.left, nh = w->client.bottom - w->client.top;
    UINT cs = w->cls ? w->cls->style : 0;
    if (((cs & CS_HREDRAW) && ow != nw) || ((cs & CS_VREDRAW) && oh != nh) ||
        (frameChanged && (ow != nw || oh != nh))) {
        // The whole client area repaints, but children are left alone because children is false.
        InvalidateLocked(w, nullptr, true, false);
        return;
    }
    // Only growth exposes new area. With a width going from 100 to 150 and a new height of 80,
    // {100,0,150,80} is invalidated. Shrinking invalidates nothing in w.
    if (nw > ow) {
        RECT r{ow, 0, nw, nh};
        InvalidateLocked(w, &r, true, false);
    }
    if (nh > oh) {
        RECT r{0, oh, nw, nh};
        InvalidateLocked(w, &r, true, false);
    }
}

// The front of the sibling list is the top of the z-order: HWND_TOP inserts at the front, and
// WindowFromPoint searches from the front.
void ReorderLocked(Window* w, HWND after) {
    Window* p = Find(w->parent);
    if (!p) {
        return;
    }
    auto& sib = p->children;
    // HWND_TOPMOST and HWND_NOTOPMOST set or clear the flag, then act as HWND_TOP.
    if (after == HWND_TOPMOST) {
        w->exStyle |= WS_EX_TOPMOST;
        after = HWND_TOP;
    } else if (after == HWND_NOTOPMOST) {
        w->exStyle &= ~WS_EX_TOPMOST;
        after = HWND_TOP;
    }
    // w is removed first so it cannot be inserted twice and cannot be found as its own
    // insertAfter.
    sib.erase(std::remove(sib.begin(), sib.end(), w->hwnd), sib.end());
    auto it = sib.begin();
    if (after == HWND_BOTTOM) {
        it = sib.end();
    } else if (after == HWND_TOP) {
        // Among top-level windows, a window that is not topmost goes behind the run of topmost
        // windows at the front.
        if (p->isDesktop && !(w->exStyle & WS_EX_TOPMOST)) {
            while (it != sib.end()) {
                Window* o = Find(*it);
                if (!o || !(o->exStyle & WS_EX_TOPMOST)) {
                    break;
                }
                ++it;
            }
        }
    } else {
        // w goes right behind the given window. An unknown handle leaves it at the front.
        it = std::find(sib.begin(), sib.end(), after);
        if (it != sib.end()) {
            ++it;
        }
    }
    sib.insert(it, w->hwnd);
}

// Works in three locked phases with calls to the window procedure between them. Each phase finds
// the window again and fails if it is gone. The order is WM_WINDOWPOSCHANGING, then WM_NCCALCSIZE,
// then the commit, then the presenter, then WM_WINDOWPOSCHANGED, WM_NCPAINT and activation.
BOOL SetWindowPosInternal(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w || w->isDesktop) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // SWP_NOMOVE and SWP_NOSIZE are turned into current values here, so later steps can read
        // wp alone.
        if (flags & SWP_NOMOVE) {
            wp.x = w->rect.left;
            wp.y = w->rect.top;
        }
        if (flags & SWP_NOSIZE) {
            wp.cx = w->rect.right - w->rect.left;
            wp.cy = w->rect.bottom - w->rect.top;
        }
        // Show or hide requests that change nothing are dropped, so the visibility steps below see
        // no change.
        if ((flags & SWP_SHOWWINDOW) && (w->style & WS_VISIBLE)) {
            wp.flags &= ~SWP_SHOWWINDOW;
        }
        if ((flags & SWP_HIDEWINDOW) && !(w->style & WS_VISIBLE)) {
            wp.flags &= ~SWP_HIDEWINDOW;
        }
    }
    if (!(wp.flags & SWP_NOSENDCHANGING)) {
        CallProc(hwnd, WM_WINDOWPOSCHANGING, 0, (LPARAM)&wp);
    }
    // Negative sizes are clamped after WM_WINDOWPOSCHANGING, since the window procedure may have
    // set them.
    wp.cx = std::max(wp.cx, 0);
    wp.cy = std::max(wp.cy, 0);

    RECT oldRect, oldClient, newRect;
    bool wasVisible;
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w) {
            return FALSE;
        }
        oldRect = w->rect;
        oldClient = w->client;
        wasVisible = VisibleChain(w);
        newRect = RECT{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
    }
    bool sized = (newRect.right - newRect.left) != (oldRect.right - oldRect.left) ||
                 (newRect.bottom - newRect.top) != (oldRect.bottom - oldRect.top);
    RECT newClient;
    // The message is sent only when the size changes or the frame changed. rgrc[0] goes in as the
    // new window rectangle and comes back as the client area.
    if (sized || (wp.flags & SWP_FRAMECHANGED)) {
        NCCALCSIZE_PARAMS ncp{{newRect, oldRect, oldClient}, &wp};
        CallProc(hwnd, WM_NCCALCSIZE, TRUE, (LPARAM)&ncp);
        newClient = ncp.rgrc[0];
    } else {
        newClient = oldClient;
        // Otherwise the client moves with the window: going from (10,10) to (40,25) moves it by
        // (30,15).
        OffsetRect(&newClient, newRect.left - oldRect.left, newRect.top - oldRect.top);
    }

    // WM_WINDOWPOSCHANGED receives this copy, which carries the client flags set below.
    WINDOWPOS done = wp;
    Presenter* presenter = nullptr;
    bool presenterNew = false;
    std::wstring title;
    DWORD style = 0, exStyle = 0;
    RECT screenRect{}, shownInWindow{};
    bool visibleNow;
    bool paintFrame = false;
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w) {
            return FALSE;
        }
        w->rect = newRect;
        w->client = newClient;
        if (!(wp.flags & SWP_NOZORDER)) {
            ReorderLocked(w, wp.hwndInsertAfter);
        }
        if (wp.flags & SWP_SHOWWINDOW) {
            w->style |= WS_VISIBLE;
        }
        if (wp.flags & SWP_HIDEWINDOW) {
            w->style &= ~WS_VISIBLE;
        }
        if ((newClient.right - newClient.left) == (oldClient.right - oldClient.left) &&
            (newClient.bottom - newClient.top) == (oldClient.bottom - oldClient.top)) {
            done.flags |= SWP_NOCLIENTSIZE;
        }
        if (newClient.left == oldClient.left && newClient.top == oldClient.top) {
            done.flags |= SWP_NOCLIENTMOVE;
        }
        // SWP_NOREDRAW leaves all update regions as they were.
        if (!(wp.flags & SWP_NOREDRAW)) {
            InvalidateAfterMove(w, oldRect, oldClient, wasVisible, (wp.flags & SWP_FRAMECHANGED) != 0);
        }
        visibleNow = VisibleChain(w);
        if (IsTopLevel(w)) {
            // The factory is consulted once per window, on its first visible commit.
            // presenterAsked stays set even when no presenter results.
            if (visibleNow && !w->presenterAsked) {
                w->presenterAsked = true;
                if (S().presenterFactory) {
                    w->presenter.reset(S().presenterFactory(hwnd));
                    presenterNew = w->presenter != nullptr;
                }
            }
            // These values are copied so that the presenter can be called after the lock is
            // released.
            presenter = w->presenter.get();
            title = w->text;
            style = w->style;
            exStyle = w->exStyle;
            screenRect = w->rect;
            shownInWindow = ShownInWindow(w);
        }
        // The menu bar lives in the frame: drawn again whenever the frame
        // may have changed under it.
        paintFrame = visibleNow && w->menu && !(w->style & WS_CHILD) && !(wp.flags & SWP_NOREDRAW) &&
                     (!wasVisible || sized || (wp.flags & SWP_FRAMECHANGED));
    }
    if (presenter) {
        if (presenterNew || (wp.flags & SWP_FRAMECHANGED)) {
            // The smallest client size the window accepts, for the display's
            // own resizing.
            MINMAXINFO mmi;
            SendMinMaxInfo(hwnd, &mmi);
            RECT in = NonClientInsets(style, exStyle, false, false);
            // The minimum track size minus the frame, never below zero. A 136x39 minimum with
            // insets of 8 on the left, 8 on the right, 31 on top and 8 on the bottom gives 120x0.
            SIZE minClient{std::max<LONG>(0, mmi.ptMinTrackSize.x - in.left - in.right),
                           std::max<LONG>(0, mmi.ptMinTrackSize.y - in.top - in.bottom)};
            presenter->SetFrame(style, exStyle, minClient);
        }
        if (presenterNew) {
            presenter->SetTitle(title.c_str());
        }
        // Show is sent only on a change of visibility; Move is sent on every call.
        if (wasVisible != visibleNow) {
            presenter->Show(visibleNow);
        }
        presenter->Move(screenRect, shownInWindow);
    }
    CallProc(hwnd, WM_WINDOWPOSCHANGED, 0, (LPARAM)&done);
    if (paintFrame) {
        CallProc(hwnd, WM_NCPAINT, 1, 0);
    }

    // When the window stops being visible, MoveStateAwayFrom is called for it.
    if (!visibleNow && wasVisible) {
        MoveStateAwayFrom(hwnd, false);
    } else if (visibleNow && !(wp.flags & SWP_NOACTIVATE)) {
        bool top;
        {
            Guard lock(Mutex());
            Window* w = Find(hwnd);
            // Only visible top-level windows without WS_EX_NOACTIVATE are activated. The check is
            // made again under the lock, after the messages above.
            top = w && IsTopLevel(w) && !(w->exStyle & WS_EX_NOACTIVATE);
        }
        if (top) {
            ActivateInternal(hwnd, false);
        }
    }
    return TRUE;
}

}  // namespace wm::detail

using namespace wm::detail;

// Fails for child windows and for a null output pointer.
bool wm::ShownArea(HWND topLevel, RECT* inWindow) {
    Guard lock(Mutex());
    Window* w = Find(topLevel);
    if (!w || !IsTopLevel(w) || !inWindow) {
        return false;
    }
    *inWindow = ShownInWindow(w);
    return true;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    return SetWindowPosInternal(hwnd, insertAfter, x, y, cx, cy, flags);
}

// insertAfter is ignored because of SWP_NOZORDER. repaint FALSE adds SWP_NOREDRAW.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPosInternal(hwnd, nullptr, x, y, width, height,
                                SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL ShowWindow(HWND hwnd, int cmd) {
    return ShowInternal(hwnd, cmd, true);
}

// show false: only the show state changes (a window created with
// WS_MAXIMIZE but without WS_VISIBLE).
BOOL wm::detail::ShowInternal(HWND hwnd, int cmd, bool show) {
    DWORD style;
    {
        Guard lock(Mutex());
        Window* w = FindLive(hwnd);
        if (!w || w->isDesktop) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        style = w->style;
    }
    // The function returns this earlier visibility, not whether the call succeeded.
    const bool wasVisible = (style & WS_VISIBLE) != 0;
    const bool child = (style & WS_CHILD) != 0;
    enum { Keep, Normal, Min, Max } state = Keep;
    // Child windows are never activated, and neither is any window when show is false.
    bool activate = !child && show;
    switch (cmd) {
        case SW_HIDE:
            // Hiding an already hidden window returns FALSE and sends nothing. Otherwise
            // WM_SHOWWINDOW goes out before the window is hidden.
            if (!wasVisible) {
                return FALSE;
            }
            CallProc(hwnd, WM_SHOWWINDOW, FALSE, 0);
            SetWindowPosInternal(hwnd, nullptr, 0, 0, 0, 0,
                                 SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            return TRUE;
        case SW_SHOWMINIMIZED:
            state = Min;
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE:
            state = Min;
            activate = false;
            break;
        case SW_SHOWMAXIMIZED:
            state = Max;
            break;
        case SW_SHOWNOACTIVATE:
            state = Normal;
            activate = false;
            break;
        case SW_SHOWNA:
            activate = false;
            break;
        case SW_SHOW:
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
        case SW_SHOWDEFAULT:
            state = Normal;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
    // A state that is already in effect becomes Keep, so only visibility and activation change.
    if ((state == Min && (style & WS_MINIMIZE)) || (state == Max && (style & WS_MAXIMIZE)) ||
        (state == Normal && !(style & (WS_MINIMIZE | WS_MAXIMIZE)))) {
        state = Keep;
    }
    // WM_SHOWWINDOW TRUE is sent only on a change from hidden to shown.
    if (show && !wasVisible) {
        CallProc(hwnd, WM_SHOWWINDOW, TRUE, 0);
    }
    UINT flags = (show ? SWP_SHOWWINDOW : 0) | (activate ? 0 : SWP_NOACTIVATE);
    RECT target{};
    if (state == Keep) {
        flags |= SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
    } else {
        MINMAXINFO mmi{};
        if (state == Max) {
            // SendMinMaxInfo takes the mutex itself and calls the window procedure, so it runs
            // before the lock below.
            SendMinMaxInfo(hwnd, &mmi);
        }
        Guard lock(Mutex());
        Window* w = FindLive(hwnd);
        if (!w) {
            return wasVisible;
        }
        // The normal rectangle is saved only while the window is neither minimised nor maximised.
        // Going from maximised to minimised and then restoring returns to the rectangle it had
        // before it was maximised.
        if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) {
            w->normal = w->rect;
        }
        w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
        if (state == Max) {
            RECT monitor, work;
            MonitorAreasFor(ScreenRect(w), &monitor, &work);
            if (!IsTopLevel(w)) {
                Window* p = Find(w->parent);
                work = p ? ClientSize(p) : work;
            }
            w->style |= WS_MAXIMIZE;
            // The work area's origin plus ptMaxPosition. A 1920x1040 work area at (0,0) with an
            // 8-pixel frame gives {-8,-8,1928,1048}.
            target = RECT{work.left + mmi.ptMaxPosition.x, work.top + mmi.ptMaxPosition.y,
                          work.left + mmi.ptMaxPosition.x + mmi.ptMaxSize.x,
                          work.top + mmi.ptMaxPosition.y + mmi.ptMaxSize.y};
        } else if (state == Min) {
            w->style |= WS_MINIMIZE;
            int mw = GetSystemMetrics(SM_CXMINIMIZED), mh = GetSystemMetrics(SM_CYMINIMIZED);
            // Top-level windows are minimised to (-32000,-32000), while a child keeps its
            // position.
            int x = IsTopLevel(w) ? -32000 : w->rect.left, y = IsTopLevel(w) ? -32000 : w->rect.top;
            target = RECT{x, y, x + mw, y + mh};
        } else {
            target = w->normal;
        }
        // The style bits changed, so WM_NCCALCSIZE must run even when the size does not change.
        flags |= SWP_FRAMECHANGED;
    }
    SetWindowPosInternal(hwnd, HWND_TOP, target.left, target.top, target.right - target.left,
                         target.bottom - target.top, flags);
    // A window minimised without activation while being shown also has MoveStateAwayFrom called
    // for it.
    if (state == Min && !activate && show) {
        MoveStateAwayFrom(hwnd, false);
    }
    return wasVisible;
}

BOOL IsWindowVisible(HWND hwnd) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    return w && VisibleChain(w);
}

BOOL IsIconic(HWND hwnd) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    return w && (w->style & WS_MINIMIZE);
}

BOOL IsZoomed(HWND hwnd) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    return w && (w->style & WS_MAXIMIZE);
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    Guard lock(Mutex());
    // The desktop's handle is mapped to the desktop window. A null output pointer also reports an
    // invalid handle.
    Window* w = hwnd == S().desktop ? Desktop() : Find(hwnd);
    if (!w || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = ClientSize(w);
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    Guard lock(Mutex());
    Window* w = hwnd == S().desktop ? Desktop() : Find(hwnd);
    if (!w || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = ScreenRect(w);
    return TRUE;
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT in = NonClientInsets(style, exStyle, menu != FALSE, false);
    rect->left -= in.left;
    rect->top -= in.top;
    rect->right += in.right;
    rect->bottom += in.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) {
    return AdjustWindowRectEx(rect, style, menu, 0);
}

// The caller holds the mutex. A null handle or the desktop gives the screen origin (0,0).
static bool OriginOf(HWND hwnd, POINT* origin) {
    if (!hwnd || hwnd == S().desktop) {
        *origin = POINT{0, 0};
        return true;
    }
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    *origin = ClientOrigin(w);
    return true;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    Guard lock(Mutex());
    POINT a, b;
    if (!OriginOf(from, &a) || !OriginOf(to, &b)) {
        return 0;
    }
    // Points are moved by the difference between the two client origins: from an origin at
    // (100,50) to one at (20,10) adds (80,40).
    int dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; points && i < count; i++) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // The error is cleared so that a result of zero for equal origins can be told apart from
    // failure. The offset is packed with dx in the low word and dy in the high word.
    SetLastError(0);
    return MAKELONG(dx, dy);
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
    Guard lock(Mutex());
    POINT o;
    if (!point || !OriginOf(hwnd, &o)) {
        return FALSE;
    }
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
    Guard lock(Mutex());
    POINT o;
    if (!point || !OriginOf(hwnd, &o)) {
        return FALSE;
    }
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

// Descends level by level. At each level the first visible child, from the front of the list,
// whose rectangle holds the point is chosen; windows being destroyed are skipped.
HWND WindowFromPoint(POINT point) {
    Guard lock(Mutex());
    Window* at = nullptr;
    Window* level = Desktop();
    for (;;) {
        Window* next = nullptr;
        POINT origin = ClientOrigin(level);
        for (HWND c : level->children) {
            Window* w = Find(c);
            if (!w || !(w->style & WS_VISIBLE) || w->phase == Phase::Destroying) {
                continue;
            }
            RECT r = w->rect;
            // Child rectangles are in their parent's client coordinates, so they are moved to
            // screen coordinates before the test.
            OffsetRect(&r, origin.x, origin.y);
            if (PtInRect(&r, point)) {
                next = w;
                break;
            }
        }
        // A disabled window below one already found stops the search, and its parent is returned.
        // A disabled top-level window is still returned.
        if (!next || ((next->style & WS_DISABLED) && at)) {
            break;
        }
        at = next;
        RECT client = ClientSize(at);
        POINT co = ClientOrigin(at);
        OffsetRect(&client, co.x, co.y);
        // A point on a window's frame stops the descent at that window.
        if (!PtInRect(&client, point)) {
            break;
        }
        level = at;
    }
    return at ? at->hwnd : nullptr;
}

// Deferred positioning: the moves are made one after the other at the end.

struct DeferList {
    // Holds at most one entry per window, in the order the windows were first added.
    std::vector<WINDOWPOS> items;
};

HDWP BeginDeferWindowPos(int count) {
    if (count < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* list = new DeferList();
    // count only reserves space. More entries may be added later.
    list->items.reserve((size_t)count);
    return list;
}

HDWP DeferWindowPos(HDWP list, HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    if (!list) {
        return nullptr;
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        delete list;  // as on Windows, a failed step ends the list
        return nullptr;
    }
    // Deferring a window again replaces its earlier entry but keeps that entry's place in the
    // order.
    for (WINDOWPOS& wp : list->items) {
        if (wp.hwnd == hwnd) {
            wp = WINDOWPOS{hwnd, insertAfter, x, y, cx, cy, flags};
            return list;
        }
    }
    list->items.push_back(WINDOWPOS{hwnd, insertAfter, x, y, cx, cy, flags});
    return list;
}

// Entries are applied one after the other in list order, and later entries still run after a
// failure. The result is FALSE if any failed, and the list is freed in every case.
BOOL EndDeferWindowPos(HDWP list) {
    if (!list) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BOOL ok = TRUE;
    for (const WINDOWPOS& wp : list->items) {
        if (!SetWindowPosInternal(wp.hwnd, wp.hwndInsertAfter, wp.x, wp.y, wp.cx, wp.cy, wp.flags)) {
            ok = FALSE;
        }
    }
    delete list;
    return ok;
}
