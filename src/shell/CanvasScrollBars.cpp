// The canvas draws its two scroll bars itself (a track and a thumb in the
// non-client strips the window keeps for them) and answers the mouse on
// them: a press beside the thumb scrolls a page, a press on the thumb drags
// it. The window layer keeps the bars' state and hit-tests them.
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "shell/ShellWindows.h"
#include "shell/WindowInfo.h"

#include "win/gdi.h"
#include "win/input.h"
#include "win/message.h"
#include "win/metrics.h"
#include "win/window.h"

#include <algorithm>

namespace {

constexpr COLORREF kTrackColor = RGB(0xF0, 0xF0, 0xF0);
constexpr COLORREF kThumbColor = RGB(0xC2, 0xC2, 0xC2);
constexpr COLORREF kThumbEdge = RGB(0x8A, 0x8A, 0x8A);
// Shortest thumb in pixels, so a page that is tiny against the range still leaves something to
// grab; Geometry clamps the length between this and the whole track.
constexpr int kMinThumb = 16;

// Filled by Geometry. thumbPos is the thumb's offset from the start of the bar, trackLen and
// thumbLen are lengths along the bar, and si holds the bar's scroll range, page and position.
struct BarGeometry {
    RECT bar;    // window coordinates of the canvas
    RECT thumb;  // the same
    int trackLen = 0, thumbLen = 0, thumbPos = 0;
    SCROLLINFO si{};
};

// Where the bar and its thumb lie in the canvas' window coordinates; false
// when the bar is not shown.
bool Geometry(HWND hwnd, int which, BarGeometry* g) {
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    if (!(style & (which == SB_VERT ? WS_VSCROLL : WS_HSCROLL))) {
        return false;
    }
    RECT wr, cr;
    GetWindowRect(hwnd, &wr);
    GetClientRect(hwnd, &cr);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    // Moves the client rect from client to window coordinates: the client origin on screen minus
    // the window's top-left, which is the origin that GetWindowDC draws in.
    OffsetRect(&cr, origin.x - wr.left, origin.y - wr.top);
    int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
    // Each bar lies just outside the client area, the vertical one to its right and the horizontal
    // one below it, each as thick as the system scroll bar metric.
    g->bar = which == SB_VERT ? RECT{cr.right, cr.top, cr.right + cx, cr.bottom}
                              : RECT{cr.left, cr.bottom, cr.right, cr.bottom + cy};
    g->si.cbSize = sizeof(g->si);
    g->si.fMask = SIF_ALL;
    GetScrollInfo(hwnd, which, &g->si);
    const bool vert = which == SB_VERT;
    g->trackLen = vert ? g->bar.bottom - g->bar.top : g->bar.right - g->bar.left;
    // Counts positions inclusively: nMin 0 and nMax 999 give 1000.
    long long range = (long long)g->si.nMax - g->si.nMin + 1;
    if (range <= 0 || g->trackLen <= 0) {
        return false;
    }
    // Thumb length is the track scaled by page over range: track 400, nPage 100 and range 1000
    // give 40 px.
    g->thumbLen = (int)std::clamp<long long>(g->trackLen * (long long)g->si.nPage / range, kMinThumb, g->trackLen);
    // span is how far nPos can travel. The thumb's offset maps nPos onto the free track length:
    // span 900, nPos 450 and free length 360 give 180. When the page covers the whole range, the
    // thumb stays at the start.
    long long span = range - (long long)g->si.nPage;
    g->thumbPos = span > 0 ? (int)((long long)(g->si.nPos - g->si.nMin) * (g->trackLen - g->thumbLen) / span) : 0;
    g->thumb = g->bar;
    if (vert) {
        g->thumb.top = g->bar.top + g->thumbPos;
        g->thumb.bottom = g->thumb.top + g->thumbLen;
    } else {
        g->thumb.left = g->bar.left + g->thumbPos;
        g->thumb.right = g->thumb.left + g->thumbLen;
    }
    return true;
}

void Fill(HDC hdc, const RECT& r, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(hdc, &r, brush);
    DeleteObject(brush);
}

// The thumb being dragged: which canvas and bar, and where on the thumb it
// was taken.
struct ThumbDrag {
    // One drag for the whole process; a null canvas means no drag. grab is the pointer's offset
    // from the thumb's start at the press, so the same point of the thumb stays under the pointer
    // while dragging.
    HWND canvas = nullptr;
    int bar = SB_VERT;
    int grab = 0;
} gDrag;

void ScrollTo(WindowInfo* win, int bar, int pos) {
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_POS;
    si.nPos = pos;
    // SetScrollInfo clamps the position to the range, so it is read back and the display model
    // gets the clamped value.
    SetScrollInfo(win->canvasWnd, bar, &si, TRUE);
    GetScrollInfo(win->canvasWnd, bar, &si);
    if (bar == SB_VERT) {
        win->dm->ScrollYTo(si.nPos);
    } else {
        win->dm->ScrollXTo(si.nPos);
    }
}

// The pointer (screen) as an offset along the bar.
int AlongBar(HWND hwnd, const BarGeometry& g, int bar, POINT screen) {
    RECT wr;
    GetWindowRect(hwnd, &wr);
    // Screen minus the window's top-left gives window coordinates, the same space as g.bar.
    return bar == SB_VERT ? screen.y - wr.top - g.bar.top : screen.x - wr.left - g.bar.left;
}

// Inverts the mapping in Geometry. With track 400, thumb 40, span 900 and the thumb start at 180,
// the result is 180 * 900 / 360 = 450 (plus nMin). It returns early when the thumb fills the
// track, since the free length would be zero.
void DragTo(WindowInfo* win, POINT screen) {
    BarGeometry g;
    if (!Geometry(win->canvasWnd, gDrag.bar, &g) || g.trackLen <= g.thumbLen) {
        return;
    }
    int at = AlongBar(win->canvasWnd, g, gDrag.bar, screen) - gDrag.grab;
    at = std::clamp(at, 0, g.trackLen - g.thumbLen);
    long long span = (long long)g.si.nMax - g.si.nMin + 1 - (long long)g.si.nPage;
    int pos = g.si.nMin + (int)(at * span / (g.trackLen - g.thumbLen));
    ScrollTo(win, gDrag.bar, pos);
}

}  // namespace

void PaintCanvasScrollBars(WindowInfo* win) {
    HWND hwnd = win ? win->canvasWnd : nullptr;
    if (!hwnd) {
        return;
    }
    BarGeometry v, h;
    bool hasV = Geometry(hwnd, SB_VERT, &v);
    bool hasH = Geometry(hwnd, SB_HORZ, &h);
    if (!hasV && !hasH) {
        return;
    }
    // The window DC covers the non-client strips where the bars lie; the client DC would not.
    HDC hdc = GetWindowDC(hwnd);
    if (!hdc) {
        return;
    }
    for (BarGeometry* g : {hasV ? &v : nullptr, hasH ? &h : nullptr}) {
        if (!g) {
            continue;
        }
        Fill(hdc, g->bar, kTrackColor);
        // The thumb is filled with the edge colour, then refilled 1 px inside, which leaves a
        // one-pixel border.
        Fill(hdc, g->thumb, kThumbEdge);
        RECT inner = g->thumb;
        InflateRect(&inner, -1, -1);
        Fill(hdc, inner, kThumbColor);
    }
    if (hasV && hasH) {
        // Where both bars are shown, the square below the vertical bar and right of the horizontal
        // one is filled with the track colour.
        Fill(hdc, RECT{v.bar.left, h.bar.top, v.bar.right, h.bar.bottom}, kTrackColor);
    }
    ReleaseDC(hwnd, hdc);
}

// Returns true when the message was used for a bar. WM_NCLBUTTONDOWN carries screen coordinates,
// while the mouse-move and button-up messages during a drag carry client ones, which are converted
// below.
bool CanvasScrollBarMouse(WindowInfo* win, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = win->canvasWnd;
    if (msg == WM_NCLBUTTONDOWN && (wParam == HTVSCROLL || wParam == HTHSCROLL) && win->dm) {
        int bar = wParam == HTVSCROLL ? SB_VERT : SB_HORZ;
        BarGeometry g;
        if (!Geometry(hwnd, bar, &g)) {
            // The press is consumed even when the bar's geometry cannot be computed.
            return true;
        }
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        int at = AlongBar(hwnd, g, bar, pt);
        if (at < g.thumbPos) {
            SendMessageW(hwnd, bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, SB_PAGEUP, 0);
        } else if (at >= g.thumbPos + g.thumbLen) {
            SendMessageW(hwnd, bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, SB_PAGEDOWN, 0);
        } else {
            gDrag.canvas = hwnd;
            gDrag.bar = bar;
            gDrag.grab = at - g.thumbPos;
            SetCapture(hwnd);
        }
        return true;
    }
    // Past the press, messages only matter to the canvas that holds the drag.
    if (gDrag.canvas != hwnd) {
        return false;
    }
    if (msg == WM_MOUSEMOVE || msg == WM_LBUTTONUP) {
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(hwnd, &pt);
        if (win->dm) {
            DragTo(win, pt);
        }
        // The release scrolls one last time, then ends the drag. ReleaseCapture sends
        // WM_CAPTURECHANGED, which then finds no drag here.
        if (msg == WM_LBUTTONUP) {
            gDrag.canvas = nullptr;
            ReleaseCapture();
        }
        return true;
    }
    if (msg == WM_CAPTURECHANGED) {
        // Losing capture some other way ends the drag without scrolling, and the message still
        // goes on to default handling.
        gDrag.canvas = nullptr;
    }
    return false;
}
