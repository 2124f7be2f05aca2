// The dialog sizer: a subclass of the dialog's window procedure with its
// state in a window property.
#include "base/DialogSizer.h"

#include "base/Geometry.h"

#include "win/gdi.h"
#include "win/metrics.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Name of the window property that holds the state pointer; DataOf, Remove and MakeDialogResizable
// all find the state through it.
const wchar_t kPropName[] = L"BrenmoorDialogSizerData";

// Per-dialog state, allocated by MakeDialogResizable and freed by Remove. Entries is a malloc'd
// copy of the table without its end entry, minSize is the whole window's size at setup, and
// clientSize is the client size the controls were last laid out for.
struct DialogSizerData {
    int count = 0;
    DialogSizerItem* entries = nullptr;
    SIZE minSize{};
    SIZE clientSize{};
    bool maximized = false;
    WNDPROC oldWndProc = nullptr;
    HWND hwnd = nullptr;
    RECT gripRect{};  // client coordinates
    bool showGrip = false;
};

// The grip is one scroll-bar arrow square in the bottom-right corner: a 400x300 client area with
// 17-pixel arrows gives {383, 283, 400, 300}.
RECT GripRectFor(int cx, int cy) {
    int w = GetSystemMetrics(SM_CXVSCROLL), h = GetSystemMetrics(SM_CYHSCROLL);
    return RECT{cx - w, cy - h, cx, cy};
}

DialogSizerData* DataOf(HWND hwnd) {
    return (DialogSizerData*)GetPropW(hwnd, kPropName);
}

// The old procedure is put back before the data is freed, so no later message reaches SizerProc
// with a dangling pointer; callers must not touch data afterwards.
void Remove(HWND hwnd, DialogSizerData* data) {
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)data->oldWndProc);
    RemovePropW(hwnd, kPropName);
    free(data->entries);
    delete data;
}

// Controls move by the change since the last layout, not since setup. For example, a width going
// from 400 to 450 gives dx = 50, so a DS_MoveX control at x = 100 goes to 150. If a deferral
// fails, list becomes null and the remaining moves are dropped, but clientSize is still updated.
void Layout(DialogSizerData* d, int w, int h) {
    int dx = w - d->clientSize.cx, dy = h - d->clientSize.cy;
    HDWP list = BeginDeferWindowPos(d->count);
    for (int i = 0; i < d->count && list; i++) {
        const DialogSizerItem& e = d->entries[i];
        HWND ctrl = GetDlgItem(d->hwnd, (int)e.id);
        if (!ctrl) {
            continue;
        }
        // The control's current rectangle in the dialog's client coordinates, which is the space
        // DeferWindowPos expects for a child.
        IntRect r = MapRectToWindow(GetWindowIntRect(ctrl), nullptr, d->hwnd);
        int x = r.x, y = r.y, cx = r.dx, cy = r.dy;
        if (e.flags & DS_MoveX) {
            x += dx;
        }
        if (e.flags & DS_MoveY) {
            y += dy;
        }
        if (e.flags & DS_SizeX) {
            cx += dx;
        }
        if (e.flags & DS_SizeY) {
            cy += dy;
        }
        list = DeferWindowPos(list, ctrl, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (list) {
        EndDeferWindowPos(list);
    }
    d->clientSize = SIZE{w, h};
    if (d->showGrip) {
        RECT old = d->gripRect, both;
        d->gripRect = GripRectFor(w, h);
        // Both the old and the new grip squares are invalidated, so the old one is erased and the
        // new one is drawn.
        UnionRect(&both, &old, &d->gripRect);
        InvalidateRect(d->hwnd, &both, TRUE);
    }
}

LRESULT SizerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    DialogSizerData* d = DataOf(hwnd);
    if (!d) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    WNDPROC old = d->oldWndProc;
    switch (msg) {
        // Old is saved first because Remove deletes d; the old procedure still gets WM_DESTROY.
        case WM_DESTROY:
            Remove(hwnd, d);
            return CallWindowProcW(old, hwnd, msg, wParam, lParam);
        case WM_SIZE:
            // Minimising is ignored, so the flag and clientSize keep their last values and the
            // restore is measured from the size before minimising.
            if (wParam != SIZE_MINIMIZED) {
                d->maximized = wParam == SIZE_MAXIMIZED;
                Layout(d, LOWORD(lParam), HIWORD(lParam));
            }
            break;
        case WM_ERASEBKGND: {
            // The grip is drawn after the old procedure erases, so the erase cannot cover it.
            LRESULT r = CallWindowProcW(old, hwnd, msg, wParam, lParam);
            // The procedure may have removed the sizer meanwhile.
            d = DataOf(hwnd);
            if (d && d->showGrip && !d->maximized) {
                RECT grip = d->gripRect;
                DrawFrameControl((HDC)wParam, &grip, DFC_SCROLL, DFCS_SCROLLSIZEGRIP);
            }
            return r;
        }
        case WM_GETMINMAXINFO: {
            MINMAXINFO* mmi = (MINMAXINFO*)lParam;
            // Only the minimum track size is set, to the window's size at setup; the old procedure
            // is not called.
            mmi->ptMinTrackSize = POINT{d->minSize.cx, d->minSize.cy};
            return 0;
        }
        case WM_NCHITTEST: {
            POINT pt{(int)(short)LOWORD(lParam), (int)(short)HIWORD(lParam)};
            ScreenToClient(hwnd, &pt);
            const RECT& g = d->gripRect;
            if (d->showGrip && pt.x >= g.left && pt.x <= g.right && pt.y >= g.top && pt.y <= g.bottom) {
                return HTBOTTOMRIGHT;
            }
            break;
        }
        default:
            break;
    }
    return CallWindowProcW(old, hwnd, msg, wParam, lParam);
}

}  // namespace

// The table is counted and copied, then the property is set, and subclassing comes last, so
// SizerProc never runs without its data. A null table counts as empty; at least one item is
// allocated so that an empty table does not look like a failed malloc.
bool MakeDialogResizable(HWND hwnd, const DialogSizerItem* items) {
    if (DialogSizerData* old = DataOf(hwnd)) {
        Remove(hwnd, old);
    }
    auto* d = new (std::nothrow) DialogSizerData();
    if (!d) {
        return false;
    }
    int count = 0;
    while (items && items[count].flags != DS_EndOfTable) {
        count++;
    }
    d->count = count;
    d->entries = (DialogSizerItem*)malloc(sizeof(DialogSizerItem) * (count ? count : 1));
    if (!d->entries) {
        delete d;
        return false;
    }
    if (count) {
        memcpy(d->entries, items, sizeof(DialogSizerItem) * count);
    }
    RECT wr, cr;
    GetWindowRect(hwnd, &wr);
    GetClientRect(hwnd, &cr);
    d->minSize = SIZE{wr.right - wr.left, wr.bottom - wr.top};
    d->clientSize = SIZE{cr.right, cr.bottom};
    d->gripRect = GripRectFor(cr.right, cr.bottom);
    d->showGrip = true;
    d->hwnd = hwnd;
    // Nothing is subclassed yet, so freeing is all the cleanup needed.
    if (!SetPropW(hwnd, kPropName, (HANDLE)d)) {
        free(d->entries);
        delete d;
        return false;
    }
    d->oldWndProc = (WNDPROC)SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)SizerProc);
    return true;
}
