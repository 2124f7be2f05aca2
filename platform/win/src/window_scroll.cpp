// The standard (non-client) scroll bars of a window: range, page, position
// with Windows' clamping, and showing them, which changes the client area.
#include "window_internal.h"

#include "win/kernel.h"

#include <algorithm>

namespace {

using namespace wm::detail;

// The page never exceeds the range; the position stays where a whole page
// still fits: [min, max - max(page - 1, 0)].
void Clamp(ScrollBarData& b) {
    // An inverted range is repaired by raising max to min, so 10..5 becomes 10..10, a single
    // position.
    if (b.max < b.min) {
        b.max = b.min;
    }
    // The range is computed in 64 bits because max - min + 1 overflows int for a range such as
    // INT_MIN..INT_MAX. Example: min 0, max 99 gives a range of 100.
    long long range = (long long)b.max - b.min + 1;
    if ((long long)b.page > range) {
        b.page = (UINT)range;
    }
    // Example: min 0, max 99, page 10 gives hi = 99 - 9 = 90, so pos 95 is pulled back to 90. With
    // page 0, hi is max itself.
    long long hi = (long long)b.max - std::max<long long>((long long)b.page - 1, 0);
    if (b.pos > hi) {
        b.pos = (int)hi;
    }
    // The lower bound is checked after the upper one, so min wins whenever hi falls below it.
    if (b.pos < b.min) {
        b.pos = b.min;
    }
}

// A bar is needed while the range is larger than one page.
bool Needed(const ScrollBarData& b) {
    // Example with min 0, max 99: page 99 still needs a bar, but page 100 covers the whole range
    // and does not.
    return b.min < b.max && (long long)b.page <= (long long)b.max - b.min;
}

DWORD StyleOf(int bar) {
    return bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
}

bool ValidBar(int bar) {
    return bar == SB_HORZ || bar == SB_VERT;
}

}  // namespace

// Returns the clamped position, or 0 with the last error set. The cbSize check accepts either the
// full struct or one without its trailing nTrackPos.
int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw) {
    if (!info || !ValidBar(bar) ||
        (info->cbSize != sizeof(SCROLLINFO) && info->cbSize != sizeof(SCROLLINFO) - sizeof(int))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int pos;
    // This stays -1 unless a range or page change alters whether the bar is needed; 0 or 1 is the
    // show value applied later.
    int showChange = -1;
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w || w->isDesktop) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        ScrollBarData& b = w->bars[bar];
        // Marks the bar as set, which GetScrollInfo requires before it reports anything.
        b.used = true;
        if (info->fMask & SIF_PAGE) {
            b.page = info->nPage;
        }
        if (info->fMask & SIF_RANGE) {
            b.min = info->nMin;
            b.max = info->nMax;
        }
        if (info->fMask & SIF_POS) {
            b.pos = info->nPos;
        }
        // Clamping runs after every masked field is applied, so a new range and position given
        // together are checked against each other, not against the old values.
        Clamp(b);
        b.trackPos = b.pos;
        // Visibility is reconsidered only when range or page changed; a position-only update never
        // shows or hides the bar.
        if (info->fMask & (SIF_RANGE | SIF_PAGE)) {
            bool need = Needed(b);
            bool shown = (w->style & StyleOf(bar)) != 0;
            // With SIF_DISABLENOSCROLL an unneeded bar is left shown but flagged disabled instead
            // of being hidden.
            b.disabled = !need && (info->fMask & SIF_DISABLENOSCROLL);
            if (need && !shown) {
                showChange = 1;
            } else if (!need && shown && !(info->fMask & SIF_DISABLENOSCROLL)) {
                showChange = 0;
            }
        }
        pos = b.pos;
    }
    // This is done after the lock is released, because ShowScrollBar locks the same mutex itself
    // and then recomputes the frame.
    if (showChange >= 0) {
        ShowScrollBar(hwnd, bar, showChange);
    }
    return pos;
}

// Fills only the fields named in fMask; any other field is left as the caller set it.
BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info) {
    if (!info || !ValidBar(bar)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || w->isDesktop) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const ScrollBarData& b = w->bars[bar];
    // A bar never touched by SetScrollInfo or ShowScrollBar reports ERROR_NO_SCROLLBARS, even if
    // the window has its style bit.
    if (!b.used) {
        SetLastError(ERROR_NO_SCROLLBARS);
        return FALSE;
    }
    if (info->fMask & SIF_RANGE) {
        info->nMin = b.min;
        info->nMax = b.max;
    }
    if (info->fMask & SIF_PAGE) {
        info->nPage = b.page;
    }
    if (info->fMask & SIF_POS) {
        info->nPos = b.pos;
    }
    // nTrackPos is written only when the caller's struct is large enough to hold it.
    if ((info->fMask & SIF_TRACKPOS) && info->cbSize == sizeof(SCROLLINFO)) {
        info->nTrackPos = b.trackPos;
    }
    return TRUE;
}

// SB_BOTH changes both style bits at once; any other value than SB_HORZ, SB_VERT or SB_BOTH fails
// with ERROR_INVALID_PARAMETER.
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
    DWORD bits;
    if (bar == SB_BOTH) {
        bits = WS_HSCROLL | WS_VSCROLL;
    } else if (ValidBar(bar)) {
        bits = StyleOf(bar);
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool changed;
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w || w->isDesktop) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        DWORD style = show ? (w->style | bits) : (w->style & ~bits);
        // Only a real style change triggers the frame recompute; showing a bar that is already
        // shown does nothing more.
        changed = style != w->style;
        w->style = style;
        if (bits & WS_HSCROLL) {
            // Showing or hiding a bar also marks its data used, so GetScrollInfo succeeds
            // afterwards with whatever values the bar holds.
            w->bars[SB_HORZ].used = true;
        }
        if (bits & WS_VSCROLL) {
            w->bars[SB_VERT].used = true;
        }
    }
    if (changed) {
        // SWP_FRAMECHANGED without a move or size makes the non-client area be recalculated, so
        // the client area shrinks or grows by the bar's width.
        SetWindowPosInternal(hwnd, nullptr, 0, 0, 0, 0,
                             SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    return TRUE;
}
