// Trackbars: a thumb on a channel between a minimum and a maximum, moved
// by the mouse (drag or a click on the channel for a page) and the keys;
// each move goes to the parent as WM_HSCROLL / WM_VSCROLL with the
// trackbar in lParam, ending with TB_ENDTRACK.
#include "comctl_common.h"

#include <algorithm>
#include <string>

namespace {

// Per-window state reached through StateWndProc. min is never above max: each range message clamps
// the new bound against the other one. pos stays inside [min, max] because TBM_SETPOS, the range
// messages and Move all clamp it. page and line are stored as given, with no check.
struct Trackbar {
    int min = 0, max = 100, pos = 0;
    int page = 20, line = 1;
    int ticFreq = 1;
    // True while the thumb is held with the mouse captured; Paint lightens the thumb while it is
    // set.
    bool dragging = false;
};

// Thumb length along the channel in pixels. It is also the hit tolerance: a press within kThumb /
// 2 = 5 px of the thumb's centre starts a drag instead of a page step.
const int kThumb = 10;

bool Vert(HWND hwnd) {
    return (GetWindowLongW(hwnd, GWL_STYLE) & TBS_VERT) != 0;
}

// Channel length in pixels and the offset of its start.
void Channel(HWND hwnd, int* start, int* length) {
    // Both ends are inset by kThumb / 2 + 2 = 7 px, so a thumb centred on either end still fits in
    // the client. Length is clamped to at least 1, so the divisions in PosFromPoint never divide
    // by zero. Example: a 200 px wide client gives start 7 and length 186.
    RECT rc;
    GetClientRect(hwnd, &rc);
    int size = Vert(hwnd) ? rc.bottom : rc.right;
    *start = kThumb / 2 + 2;
    *length = std::max(size - 2 * *start, 1);
}

// Maps a pixel to a value, rounded to the nearest step. Example: range 0..100, start 7, length
// 186, x = 100 gives v = 93 and (100 * 93 + 93) / 186 = 50. Points before the channel give a
// negative v, and the final clamp turns that into min.
int PosFromPoint(HWND hwnd, const Trackbar& t, POINT pt) {
    int start, length;
    Channel(hwnd, &start, &length);
    int v = (Vert(hwnd) ? pt.y : pt.x) - start;
    long span = (long)t.max - t.min;
    long p = t.min + (span * v + length / 2) / length;
    return (int)std::clamp<long>(p, t.min, t.max);
}

// The inverse of PosFromPoint, truncating. span is at least 1, so an empty range (min == max) puts
// the thumb at the channel start. Example: pos 50 in 0..100 with length 186 gives 7 + 93 = 100.
int PixelOf(HWND hwnd, const Trackbar& t) {
    int start, length;
    Channel(hwnd, &start, &length);
    long span = std::max<long>((long)t.max - t.min, 1);
    return start + (int)(((long)t.pos - t.min) * length / span);
}

// The position goes in the high word only for TB_THUMBTRACK and TB_THUMBPOSITION; other codes
// carry 0 there. SendMessageW is synchronous, so the parent's handler runs before the caller
// continues.
void Notify(HWND hwnd, UINT code, int pos) {
    UINT msg = Vert(hwnd) ? WM_VSCROLL : WM_HSCROLL;
    SendMessageW(GetParent(hwnd), msg, MAKEWPARAM(code, (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? pos : 0),
                 (LPARAM)hwnd);
}

// pos is stored before the notification, so a parent that sends TBM_GETPOS from its handler reads
// the new value. An unchanged position is dropped, except while tracking, where every mouse move
// is reported.
void Move(HWND hwnd, Trackbar& t, int pos, UINT code) {
    pos = std::clamp(pos, t.min, t.max);
    if (pos == t.pos && code != TB_THUMBTRACK) {
        return;
    }
    t.pos = pos;
    InvalidateRect(hwnd, nullptr, TRUE);
    Notify(hwnd, code, pos);
}

// The background is filled here because WM_ERASEBKGND does nothing. The channel is a 4 px band
// centred across the control. The thumb is 16 px across and kThumb long, centred on PixelOf.
void Paint(HWND hwnd, Trackbar& t, HDC dc) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    int start, length;
    Channel(hwnd, &start, &length);
    bool v = Vert(hwnd);
    int mid = (v ? rc.right : rc.bottom) / 2;
    RECT channel = v ? RECT{mid - 2, start, mid + 2, start + length} : RECT{start, mid - 2, start + length, mid + 2};
    FillRect(dc, &channel, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &channel, GetSysColorBrush(COLOR_BTNSHADOW));
    int p = PixelOf(hwnd, t);
    RECT thumb = v ? RECT{mid - 8, p - kThumb / 2, mid + 8, p + kThumb / 2}
                   : RECT{p - kThumb / 2, mid - 8, p + kThumb / 2, mid + 8};
    FillRect(dc, &thumb, GetSysColorBrush(t.dragging ? COLOR_3DLIGHT : COLOR_BTNFACE));
    FrameRect(dc, &thumb, GetSysColorBrush(COLOR_BTNSHADOW));
}

// Text for the driver's control dumper; empty when the window has no state.
std::string Dump(HWND hwnd) {
    Trackbar* t = ctl::StateOf<Trackbar>(hwnd);
    if (!t) {
        return "";
    }
    return " pos=" + std::to_string(t->pos) + " range=" + std::to_string(t->min) + "," + std::to_string(t->max);
}

LRESULT Proc(HWND hwnd, Trackbar* tp, UINT msg, WPARAM wParam, LPARAM lParam) {
    Trackbar& t = *tp;
    switch (msg) {
        // Paint fills the whole client itself, so the separate erase is skipped.
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            ctl::PaintRound(hwnd, [&](HDC dc) { Paint(hwnd, t, dc); });
            return 0;
        }
        // Dialogs then pass arrow keys to the trackbar instead of moving focus with them.
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS;
        // Focus moves to the trackbar on a press. A press within half a thumb of the thumb's
        // centre starts a drag with capture, so moves outside the window still arrive. Example:
        // thumb at pixel 100, press at 40 gives pos - page with TB_PAGEUP.
        case WM_LBUTTONDOWN: {
            SetFocus(hwnd);
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            int p = PixelOf(hwnd, t);
            int at = Vert(hwnd) ? pt.y : pt.x;
            if (std::abs(at - p) <= kThumb / 2) {
                t.dragging = true;
                SetCapture(hwnd);
                InvalidateRect(hwnd, nullptr, TRUE);
            } else {
                // A click on the channel moves a page towards it.
                Move(hwnd, t, t.pos + (at < p ? -t.page : t.page), at < p ? TB_PAGEUP : TB_PAGEDOWN);
                // TB_ENDTRACK is sent even when Move dropped an unchanged position, for example a
                // page step at the end of the range.
                Notify(hwnd, TB_ENDTRACK, 0);
            }
            return 0;
        }
        // Moves without a drag are ignored; while dragging, each move reports TB_THUMBTRACK.
        case WM_MOUSEMOVE:
            if (t.dragging) {
                Move(hwnd, t, PosFromPoint(hwnd, t, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}), TB_THUMBTRACK);
            }
            return 0;
        case WM_LBUTTONUP:
            // dragging is cleared before ReleaseCapture, so the WM_CAPTURECHANGED that
            // ReleaseCapture can send finds the drag already over. The parent gets the final
            // position, then TB_ENDTRACK.
            if (t.dragging) {
                t.dragging = false;
                ReleaseCapture();
                InvalidateRect(hwnd, nullptr, TRUE);
                Notify(hwnd, TB_THUMBPOSITION, t.pos);
                Notify(hwnd, TB_ENDTRACK, 0);
            }
            return 0;
        // Capture taken by another window ends the drag without TB_THUMBPOSITION or TB_ENDTRACK.
        case WM_CAPTURECHANGED:
            t.dragging = false;
            return 0;
        // Left/Up and Right/Down step by line, Page Up/Down by page, Home/End jump to the ends.
        // Move clamps, so a step past an end that leaves pos unchanged sends nothing. Other keys
        // go to DefWindowProcW.
        case WM_KEYDOWN: {
            int pos = t.pos;
            UINT code;
            switch (wParam) {
                case VK_LEFT:
                case VK_UP:
                    pos -= t.line;
                    code = TB_LINEUP;
                    break;
                case VK_RIGHT:
                case VK_DOWN:
                    pos += t.line;
                    code = TB_LINEDOWN;
                    break;
                case VK_PRIOR:
                    pos -= t.page;
                    code = TB_PAGEUP;
                    break;
                case VK_NEXT:
                    pos += t.page;
                    code = TB_PAGEDOWN;
                    break;
                case VK_HOME:
                    pos = t.min;
                    code = TB_TOP;
                    break;
                case VK_END:
                    pos = t.max;
                    code = TB_BOTTOM;
                    break;
                default:
                    return DefWindowProcW(hwnd, msg, wParam, lParam);
            }
            Move(hwnd, t, pos, code);
            return 0;
        }
        case WM_KEYUP:
            // TB_ENDTRACK follows the release of any navigation key, whether or not its key-down
            // moved the thumb.
            if (wParam == VK_LEFT || wParam == VK_RIGHT || wParam == VK_UP || wParam == VK_DOWN ||
                wParam == VK_PRIOR || wParam == VK_NEXT || wParam == VK_HOME || wParam == VK_END) {
                Notify(hwnd, TB_ENDTRACK, 0);
            }
            return 0;
        case TBM_GETPOS:
            return t.pos;
        case TBM_GETRANGEMIN:
            return t.min;
        case TBM_GETRANGEMAX:
            return t.max;
        // The program sets the position here: lParam is clamped into the range and the parent is
        // not notified. A nonzero wParam repaints.
        case TBM_SETPOS:
            t.pos = std::clamp((int)lParam, t.min, t.max);
            if (wParam) {
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        // Both bounds arrive as signed 16-bit words, so a low word of 0xFFF6 gives min = -10. A
        // max below min is raised to min.
        case TBM_SETRANGE:
            t.min = (int)(short)LOWORD(lParam);
            t.max = std::max(t.min, (int)(short)HIWORD(lParam));
            t.pos = std::clamp(t.pos, t.min, t.max);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        // The new bound is clamped against the other one, keeping min <= max; pos is then pulled
        // back into the range.
        case TBM_SETRANGEMIN:
            t.min = std::min((int)lParam, t.max);
            t.pos = std::clamp(t.pos, t.min, t.max);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case TBM_SETRANGEMAX:
            t.max = std::max((int)lParam, t.min);
            t.pos = std::clamp(t.pos, t.min, t.max);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        // These setters return the previous value and accept any number, zero or negative
        // included.
        case TBM_SETPAGESIZE: {
            int old = t.page;
            t.page = (int)lParam;
            return old;
        }
        case TBM_GETPAGESIZE:
            return t.page;
        case TBM_SETLINESIZE: {
            int old = t.line;
            t.line = (int)lParam;
            return old;
        }
        case TBM_GETLINESIZE:
            return t.line;
        // Stored as at least 1.
        case TBM_SETTICFREQ:
            t.ticFreq = std::max((int)wParam, 1);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

// Registers the class with per-window Trackbar state and a dumper that reports position and range.
void ctl::RegisterTrackbar() {
    RegisterControlClass(TRACKBAR_CLASSW, StateWndProc<Trackbar, Proc>);
    drv::RegisterControlDumper(TRACKBAR_CLASSW, Dump);
}
