// Update regions, WM_PAINT, BeginPaint/EndPaint, window DCs, and the hooks
// through which the GDI layer and a presenter take part.
#include "window_internal.h"

#include "gdi_dc.h"
#include "win/presenter.h"

#include "win/kernel.h"

#include <algorithm>

namespace wm::detail {

namespace {

// Stands in for a window DC until the GDI layer provides real ones.
class PlaceholderWindowDC : public GdiObject {
  public:
    // Keeps the window it was made for; ReleaseDC recognises this type with dynamic_cast and
    // deletes it instead of passing it to the GDI layer's release hook.
    explicit PlaceholderWindowDC(HWND hwnd) : hwnd(hwnd) {}
    bool IsDC() const override { return true; }
    HWND hwnd;
};

// Keeps the list short: rectangles inside others are dropped, and a long
// list becomes its bounding box (painting a little more is harmless).
void AddToRegion(std::vector<RECT>& region, const RECT& r) {
    // If r already lies wholly inside a stored rectangle, the region does not change. For example,
    // with {0,0,100,100} stored, adding {10,10,20,20} returns here.
    for (const RECT& have : region) {
        RECT i;
        if (IntersectRect(&i, &have, &r) && EqualRect(&i, &r)) {
            return;
        }
    }
    // Drops every stored rectangle that r covers completely, so that r then stands in for all of
    // them.
    region.erase(std::remove_if(region.begin(), region.end(),
                                [&](const RECT& have) {
                                    RECT i;
                                    return IntersectRect(&i, &have, &r) && EqualRect(&i, &have);
                                }),
                 region.end());
    region.push_back(r);
    // Past 16 rectangles the list collapses to one box. UnionRect ignores the empty starting box,
    // so the first union just copies a rectangle.
    if (region.size() > 16) {
        RECT box{};
        for (const RECT& have : region) {
            UnionRect(&box, &box, &have);
        }
        region.assign(1, box);
    }
}

// An empty region gives {0,0,0,0}. IsRectEmpty treats that as empty, so callers can test the box
// to learn whether anything needs painting.
RECT Bounds(const std::vector<RECT>& region) {
    RECT box{};
    for (const RECT& r : region) {
        UnionRect(&box, &box, &r);
    }
    return box;
}

}  // namespace

// Allocated on the heap; it is freed only when it is passed to ReleaseDC, either directly or
// through EndPaint.
HDC PlaceholderDC(HWND hwnd) {
    return new PlaceholderWindowDC(hwnd);
}

// clientRect is in w's client coordinates, and null means the whole client area. Every caller in
// this file holds the mutex. children spreads the rectangle to children that w does not clip out;
// allChildren spreads it even past WS_CLIPCHILDREN.
void InvalidateLocked(Window* w, const RECT* clientRect, bool erase, bool children, bool allChildren) {
    // The desktop keeps no update region. Each top-level child is invalidated whole, and any
    // rectangle is ignored.
    if (w->isDesktop) {
        for (HWND c : w->children) {
            if (Window* top = Find(c)) {
                InvalidateLocked(top, nullptr, erase, children, allChildren);
            }
        }
        return;
    }
    // While VisibleChain(w) is false nothing is recorded.
    if (!VisibleChain(w)) {
        return;  // a window is painted whole when it appears
    }
    RECT full = ClientSize(w);
    RECT r = full;
    // The rectangle is clipped to the client area. A rectangle lying fully outside it adds
    // nothing.
    if (clientRect && !IntersectRect(&r, clientRect, &full)) {
        return;
    }
    // This catches a null clientRect on a window whose client area has zero size.
    if (IsRectEmpty(&r)) {
        return;
    }
    AddToRegion(w->update, r);
    w->erase = w->erase || erase;
    // The frame is marked for WM_NCPAINT only when the whole window or the whole tree is
    // invalidated, and only below top level.
    if ((!clientRect || allChildren) && !IsTopLevel(w)) {
        w->ncPaint = true;
    }
    // The presenter takes rectangles in the root's client coordinates. With w's client origin at
    // (110,130) and the root's at (10,30), r moves by (100,100).
    if (Window* root = Find(Root(w)); root && root->presenter) {
        POINT a = ClientOrigin(w), b = ClientOrigin(root);
        RECT inRoot = r;
        OffsetRect(&inRoot, a.x - b.x, a.y - b.y);
        root->presenter->Invalidate(inRoot);
    }
    // The code stops here unless allChildren is set, or children is set and w does not clip its
    // children.
    if (!allChildren && (!children || (w->style & WS_CLIPCHILDREN))) {
        return;
    }
    for (HWND c : w->children) {
        Window* cw = Find(c);
        if (!cw || !(cw->style & WS_VISIBLE)) {
            continue;
        }
        RECT inChild;
        // r and cw->rect are both in w's client coordinates. Subtracting cw->client's origin turns
        // the overlap into the child's client coordinates before the call recurses.
        if (IntersectRect(&inChild, &r, &cw->rect)) {
            OffsetRect(&inChild, -cw->client.left, -cw->client.top);
            InvalidateLocked(cw, &inChild, erase, children, allChildren);
        }
    }
}

// With a null rect everything is cleared, the internal paint flag included. Otherwise CutOut
// subtracts the rect from each stored rectangle, which can leave up to four pieces per rectangle.
void ValidateLocked(Window* w, const RECT* clientRect) {
    if (!clientRect) {
        w->update.clear();
        w->erase = false;
        w->internalPaint = false;
        return;
    }
    std::vector<RECT> rest;
    for (const RECT& r : w->update) {
        CutOut(r, *clientRect, &rest);
    }
    w->update.swap(rest);
    // The erase flag survives while any part of the region is left. internalPaint is not touched
    // on this path.
    if (w->update.empty()) {
        w->erase = false;
    }
}

// A pending internal paint counts even when the update region is empty.
static bool NeedsPaint(const Window* w) {
    return (!w->update.empty() || w->internalPaint) && VisibleChain(w);
}

// The search is depth-first in sibling-list order, and a window is checked before its descendants.
// Hidden windows are skipped together with their whole subtree. With a filter set, only that
// handle can match, but the search still descends through the other windows.
static HWND FindPaintIn(const Window* level, DWORD thread, HWND filter) {
    for (HWND c : level->children) {
        Window* w = Find(c);
        if (!w || !(w->style & WS_VISIBLE)) {
            continue;
        }
        if (w->thread == thread && NeedsPaint(w) && (!filter || filter == c)) {
            return c;
        }
        if (HWND inner = FindPaintIn(w, thread, filter)) {
            return inner;
        }
    }
    return nullptr;
}

// The search starts from the desktop, so it covers every window tree.
HWND FindPaintWindow(DWORD thread, HWND filter) {
    return FindPaintIn(Desktop(), thread, filter);
}

}  // namespace wm::detail

using namespace wm::detail;

// SetWindowPosInternal reads the stored factory when a top-level window first becomes visible.
void wm::SetPresenterFactory(PresenterFactory factory) {
    Guard lock(Mutex());
    S().presenterFactory = factory;
}

// The pointer stays owned by the window and is returned after the mutex is released.
wm::Presenter* wm::PresenterOf(HWND topLevel) {
    Guard lock(Mutex());
    Window* w = Find(topLevel);
    return w ? w->presenter.get() : nullptr;
}

// A null hwnd selects the desktop. That invalidates every top-level window whole and ignores rect.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    Guard lock(Mutex());
    Window* w = hwnd ? Find(hwnd) : Desktop();
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    InvalidateLocked(w, w->isDesktop ? nullptr : rect, erase != FALSE, true);
    // The owning thread's queue is woken so that its message loop can look for a window to paint.
    if (Queue* q = QueueOf(w->thread)) {
        WakeQueue(q);
    }
    return TRUE;
}

// The result reflects only the bounding box of the update region, not the region itself.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase) {
    bool eraseNow;
    BOOL any;
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        RECT box = Bounds(w->update);
        if (rect) {
            *rect = box;
        }
        any = !IsRectEmpty(&box);
        // The erase flag is cleared under the lock before WM_ERASEBKGND is sent, so the message
        // goes out once. It is sent after the lock is released, so the window procedure runs
        // without the mutex held.
        eraseNow = erase && any && w->erase;
        if (eraseNow) {
            w->erase = false;
        }
    }
    if (eraseNow) {
        HDC dc = GetDC(hwnd);
        CallProc(hwnd, WM_ERASEBKGND, (WPARAM)dc, 0);
        ReleaseDC(hwnd, dc);
    }
    return any;
}

// The handle list is taken under the lock. Each window is then looked up and checked on its own,
// because an earlier paint can destroy or validate later windows. When eraseOnly is set, only
// WM_ERASEBKGND is sent, and only for windows whose erase flag is set.
static void PaintNow(HWND hwnd, bool children, bool eraseOnly) {
    std::vector<HWND> todo{hwnd};
    if (children) {
        Guard lock(Mutex());
        if (Window* w = Find(hwnd)) {
            Descendants(w, &todo);
        }
    }
    for (HWND h : todo) {
        bool paint = false, erase = false;
        {
            Guard lock(Mutex());
            Window* w = Find(h);
            if (!w || !NeedsPaint(w)) {
                continue;
            }
            paint = !eraseOnly;
            erase = eraseOnly && w->erase;
            if (erase) {
                w->erase = false;
            }
        }
        if (paint) {
            SendMessageW(h, WM_PAINT, 0, 0);
        } else if (erase) {
            HDC dc = GetDC(h);
            SendMessageW(h, WM_ERASEBKGND, (WPARAM)dc, 0);
            ReleaseDC(h, dc);
        }
    }
}

// The window and all its descendants paint now, whatever their WS_CLIPCHILDREN setting.
BOOL UpdateWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    PaintNow(hwnd, true, false);
    return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* update, HGDIOBJ rgn, UINT flags) {
    // Region arguments are not supported, so any non-null rgn fails.
    if (rgn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> affected;
    {
        Guard lock(Mutex());
        Window* w = hwnd ? Find(hwnd) : Desktop();
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        const bool all = (flags & RDW_ALLCHILDREN) != 0;
        const bool none = (flags & RDW_NOCHILDREN) != 0;
        if (flags & RDW_INVALIDATE) {
            InvalidateLocked(w, w->isDesktop ? nullptr : update, (flags & RDW_ERASE) != 0, !none, all);
        }
        affected.push_back(w->hwnd);
        // The same rule InvalidateLocked uses for spreading decides which descendants the flags
        // below act on.
        if (all || (!none && !(w->style & WS_CLIPCHILDREN))) {
            Descendants(w, &affected);
        }
        for (HWND h : affected) {
            Window* a = Find(h);
            if (!a || a->isDesktop) {
                continue;
            }
            // RDW_INTERNALPAINT marks only the target window. RDW_NOINTERNALPAINT clears every
            // affected window and, because it is applied later, wins when both flags are given.
            if ((flags & RDW_INTERNALPAINT) && h == w->hwnd) {
                a->internalPaint = true;
            }
            if (flags & RDW_NOINTERNALPAINT) {
                a->internalPaint = false;
            }
            if (flags & RDW_VALIDATE) {
                RECT inA;
                // update is in w's client coordinates. With w's origin at (0,0) and a's at
                // (50,20), {60,30,80,40} becomes {10,10,30,20} for a. Descendants are validated
                // whole when update is null.
                if (h == w->hwnd || !update) {
                    ValidateLocked(a, h == w->hwnd ? update : nullptr);
                } else {
                    POINT ow = ClientOrigin(w), oa = ClientOrigin(a);
                    inA = *update;
                    OffsetRect(&inA, ow.x - oa.x, ow.y - oa.y);
                    ValidateLocked(a, &inA);
                }
            }
            // This runs after validation, so RDW_NOERASE also clears an erase flag that was left
            // on a partly validated window.
            if (flags & RDW_NOERASE) {
                a->erase = false;
            }
        }
        if (Queue* q = QueueOf(w->thread)) {
            WakeQueue(q);
        }
    }
    // Painting happens after the lock is released. Each window is painted alone, because the
    // affected list already holds the descendants. Without RDW_UPDATENOW, only backgrounds are
    // erased.
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
        for (HWND h : affected) {
            PaintNow(h, false, !(flags & RDW_UPDATENOW));
        }
    }
    return TRUE;
}

// ps is zeroed first, so a call that fails on the window handle leaves it all zero.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    if (!ps) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *ps = PAINTSTRUCT{};
    bool erase, ncPaint;
    RECT bounds;
    HDC (*getDC)(HWND, bool, const RECT*);
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        RECT full = ClientSize(w);
        RECT box = Bounds(w->update);
        // rcPaint is the bounding box of the update region, clipped to the client area.
        IntersectRect(&bounds, &box, &full);
        erase = w->erase;
        // The paint covers the bounds of the update region, not the region
        // alone: children the window does not clip out that lie in those
        // bounds are drawn over, so they paint again after it.
        if (!(w->style & WS_CLIPCHILDREN) && w->update.size() > 1) {
            for (HWND c : w->children) {
                Window* cw = Find(c);
                RECT inChild;
                if (cw && (cw->style & WS_VISIBLE) && IntersectRect(&inChild, &bounds, &cw->rect)) {
                    OffsetRect(&inChild, -cw->client.left, -cw->client.top);
                    // Erase is requested for these children, because the parent's paint may cover
                    // their backgrounds.
                    InvalidateLocked(cw, &inChild, true, true, false);
                }
            }
        }
        // The whole window is validated before any message is sent. An invalidation made while the
        // window paints therefore starts a new update region instead of being lost.
        ValidateLocked(w, nullptr);
        ncPaint = w->ncPaint;
        w->ncPaint = false;
        // The hook is read under the lock but called outside it.
        getDC = S().hooks.getDC;
    }
    if (ncPaint) {
        CallProc(hwnd, WM_NCPAINT, 1, 0);
    }
    HDC dc = getDC ? getDC(hwnd, false, &bounds) : PlaceholderDC(hwnd);
    ps->hdc = dc;
    ps->rcPaint = bounds;
    if (erase) {
        // fErase is TRUE when WM_ERASEBKGND returned zero, meaning the background was not erased.
        ps->fErase = CallProc(hwnd, WM_ERASEBKGND, (WPARAM)dc, 0) ? FALSE : TRUE;
    }
    return dc;
}

// Always returns TRUE. Releasing the DC also presents the window through its root's presenter.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (ps && ps->hdc) {
        ReleaseDC(hwnd, ps->hdc);
    }
    return TRUE;
}

// Handles are checked under the lock. A null hwnd is allowed and maps to the desktop window. whole
// selects the window DC rather than the client DC.
static HDC WindowDC(HWND hwnd, bool whole) {
    HDC (*getDC)(HWND, bool, const RECT*);
    {
        Guard lock(Mutex());
        if (hwnd && !Find(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        getDC = S().hooks.getDC;
    }
    if (!hwnd) {
        hwnd = GetDesktopWindow();
    }
    return getDC ? getDC(hwnd, whole, nullptr) : PlaceholderDC(hwnd);
}

HDC GetDC(HWND hwnd) {
    return WindowDC(hwnd, false);
}

HDC GetWindowDC(HWND hwnd) {
    return WindowDC(hwnd, true);
}

// A placeholder returns 1 after it is deleted. Any other DC goes to the release hook, and the call
// returns 0 when no hook is set.
int ReleaseDC(HWND hwnd, HDC dc) {
    if (!dc) {
        return 0;
    }
    if (auto* placeholder = dynamic_cast<PlaceholderWindowDC*>(dc)) {
        delete placeholder;
        return 1;
    }
    void (*releaseDC)(HWND, HDC);
    {
        Guard lock(Mutex());
        releaseDC = S().hooks.releaseDC;
    }
    if (!releaseDC) {
        return 0;
    }
    releaseDC(hwnd, dc);
    // What the DC drew is now in the backing image: the presenter shows it.
    wm::Presenter* presenter = nullptr;
    RECT area{};
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        Window* root = w ? Find(Root(w)) : nullptr;
        if (root && root->presenter) {
            presenter = root->presenter.get();
            // The area is the window's whole screen rectangle, moved into the root's coordinates.
            // It covers the whole window, not only what was drawn.
            area = ScreenRect(w);
            RECT top = ScreenRect(root);
            OffsetRect(&area, -top.left, -top.top);
        }
    }
    if (presenter) {
        presenter->Present(area);
    }
    return 1;
}

// Reports buffering for any existing window.
BOOL IsWindowPaintBuffered(HWND hwnd) {
    return IsWindow(hwnd);
}

// Forwards to the GDI layer, which owns the images of top-level windows.
cairo_surface_t* wm::BackingImage(HWND topLevel) {
    return gdi::detail::BackingOf(topLevel);
}
