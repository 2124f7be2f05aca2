// Progress bars: a position in a range shown as a filled part; marquee
// bars show a moving block while their timer runs.
#include "comctl_common.h"

#include <algorithm>
#include <string>

namespace {

// Per-window state for one bar. pos stays within [low, high] because SetPos is the only place it
// is written. step is the amount PBM_STEPIT adds.
struct Progress {
    int low = 0, high = 100, pos = 0, step = 10;
    COLORREF bar = CLR_DEFAULT, bk = CLR_DEFAULT;
    bool marquee = false;
    // Grows by 4 on each marquee timer tick and is never reset; Paint only uses it modulo the
    // travel length.
    int marqueePos = 0;
};

// Id of the marquee animation timer; WM_TIMER ignores any other id.
const UINT_PTR kMarqueeTimer = 1;

void Paint(HWND hwnd, Progress& p, HDC dc) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    // A custom background brush is created for each paint and deleted afterwards; the system color
    // brush is used otherwise and is not deleted.
    HBRUSH bk = p.bk == CLR_DEFAULT ? nullptr : CreateSolidBrush(p.bk);
    FillRect(dc, &rc, bk ? bk : GetSysColorBrush(COLOR_BTNFACE));
    if (bk) {
        DeleteObject(bk);
    }
    bool vertical = (GetWindowLongW(hwnd, GWL_STYLE) & PBS_VERTICAL) != 0;
    // Length along the fill direction; the client rect starts at 0, so bottom or right is the full
    // height or width.
    int length = vertical ? rc.bottom : rc.right;
    RECT fill = rc;
    if (p.marquee) {
        // The block is a fifth of the length, and at runs from -block to length-1. Example: length
        // 100 gives block 20 and a 120-step cycle. marqueePos 0 puts the block at -20..0, off the
        // left edge, and 60 puts it at 40..60.
        int block = std::max(length / 5, 1);
        int at = p.marqueePos % (length + block) - block;
        if (vertical) {
            fill.top = rc.bottom - at - block;
            fill.bottom = rc.bottom - at;
        } else {
            fill.left = at;
            fill.right = at + block;
        }
    } else {
        // span is at least 1, so a range with low == high cannot divide by zero. Example: range
        // 0..100, pos 25 and width 200 fill 50 pixels.
        long span = std::max<long>((long)p.high - p.low, 1);
        int done = (int)(((long)p.pos - p.low) * length / span);
        if (vertical) {
            // Vertical bars fill upward from the bottom edge.
            fill.top = rc.bottom - done;
        } else {
            fill.right = done;
        }
    }
    HBRUSH bar = p.bar == CLR_DEFAULT ? nullptr : CreateSolidBrush(p.bar);
    FillRect(dc, &fill, bar ? bar : GetSysColorBrush(COLOR_HIGHLIGHT));
    if (bar) {
        DeleteObject(bar);
    }
    // The frame is drawn last, over both the background and the fill.
    FrameRect(dc, &rc, GetSysColorBrush(COLOR_BTNSHADOW));
}

// Clamps into the current range, repaints only when the position actually moves, and returns the
// previous position as the position messages expect.
int SetPos(HWND hwnd, Progress& p, int pos) {
    int old = p.pos;
    p.pos = std::clamp(pos, p.low, p.high);
    if (p.pos != old) {
        InvalidateRect(hwnd, nullptr, TRUE);
    }
    return old;
}

// Text for the control dumper; it is empty when the window has no state attached.
std::string Dump(HWND hwnd) {
    Progress* p = ctl::StateOf<Progress>(hwnd);
    if (!p) {
        return "";
    }
    return " pos=" + std::to_string(p->pos) + " range=" + std::to_string(p->low) + "," + std::to_string(p->high);
}

LRESULT Proc(HWND hwnd, Progress* pp, UINT msg, WPARAM wParam, LPARAM lParam) {
    Progress& p = *pp;
    switch (msg) {
        case WM_ERASEBKGND:
            // Paint fills the whole client area itself, so the default erase is skipped.
            return 1;
        case WM_PAINT: {
            ctl::PaintRound(hwnd, [&](HDC dc) { Paint(hwnd, p, dc); });
            return 0;
        }
        case WM_TIMER:
            if (wParam == kMarqueeTimer) {
                p.marqueePos += 4;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        // Both limits are read as signed 16-bit halves of lParam, and high is raised to low if it
        // is smaller. SetPos re-clamps pos into the new range, but it repaints only on a change,
        // so the bar is invalidated here as well.
        case PBM_SETRANGE: {
            LRESULT old = MAKELONG(p.low, p.high);
            p.low = (int)(short)LOWORD(lParam);
            p.high = std::max(p.low, (int)(short)HIWORD(lParam));
            SetPos(hwnd, p, p.pos);
            InvalidateRect(hwnd, nullptr, TRUE);
            return old;
        }
        // Same as PBM_SETRANGE, with full 32-bit limits taken from wParam and lParam.
        case PBM_SETRANGE32: {
            LRESULT old = MAKELONG(p.low, p.high);
            p.low = (int)wParam;
            p.high = std::max(p.low, (int)lParam);
            SetPos(hwnd, p, p.pos);
            InvalidateRect(hwnd, nullptr, TRUE);
            return old;
        }
        case PBM_GETRANGE: {
            PBRANGE* r = (PBRANGE*)lParam;
            if (r) {
                r->iLow = p.low;
                r->iHigh = p.high;
            }
            // A nonzero wParam asks for the low limit and zero asks for the high one; the optional
            // struct receives both.
            return wParam ? p.low : p.high;
        }
        case PBM_SETPOS:
            return SetPos(hwnd, p, (int)wParam);
        case PBM_DELTAPOS:
            // Moves relative to the current position, and the result is still clamped by SetPos.
            return SetPos(hwnd, p, p.pos + (int)wParam);
        case PBM_GETPOS:
            return p.pos;
        case PBM_SETSTEP: {
            int old = p.step;
            p.step = (int)wParam;
            return old;
        }
        case PBM_STEPIT: {
            // Stepping past the end wraps to the start, as the control does.
            int next = p.pos + p.step;
            if (next > p.high) {
                // Example: range 0..100, pos 95 and step 10 give 105, which wraps to 5.
                next = p.low + (next - p.high);
            }
            return SetPos(hwnd, p, next);
        }
        case PBM_SETBARCOLOR: {
            COLORREF old = p.bar;
            p.bar = (COLORREF)lParam;
            InvalidateRect(hwnd, nullptr, TRUE);
            return (LRESULT)old;
        }
        case PBM_SETBKCOLOR: {
            COLORREF old = p.bk;
            p.bk = (COLORREF)lParam;
            InvalidateRect(hwnd, nullptr, TRUE);
            return (LRESULT)old;
        }
        case PBM_SETMARQUEE:
            p.marquee = wParam != 0;
            if (p.marquee) {
                // An lParam of 0 selects a 30 ms interval. Reusing the same timer id replaces a
                // running timer, so resending the message changes the speed.
                SetTimer(hwnd, kMarqueeTimer, lParam ? (UINT)lParam : 30, nullptr);
            } else {
                KillTimer(hwnd, kMarqueeTimer);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

// Registers the window class with the per-window state wrapper, and registers the text dumper
// under the same class name.
void ctl::RegisterProgress() {
    RegisterControlClass(PROGRESS_CLASSW, StateWndProc<Progress, Proc>);
    drv::RegisterControlDumper(PROGRESS_CLASSW, Dump);
}
