// What a user sees and does with the standard scroll bars: the default
// window procedure paints them with the non-client area (and they are
// painted again whenever their state changes or the window has painted its
// client area), and a press on one pages the window or drags its thumb,
// sending WM_VSCROLL / WM_HSCROLL as Windows does (SB_PAGEUP/DOWN,
// SB_THUMBTRACK with the track position, SB_THUMBPOSITION, SB_ENDSCROLL).
// The bars are a plain track with a thumb; there are no arrow buttons.
#include "window_internal.h"

#include "win/gdi.h"
#include "win/input.h"
#include "win/metrics.h"

#include <algorithm>

namespace {

using namespace wm::detail;

struct BarGeometry {
    RECT track{};  // window coordinates (GetWindowDC's)
    RECT thumb{};  // empty when there is none
    bool vertical = true;
    ScrollBarData data;
};

// The geometry of one bar, when the window shows it.
bool GeometryOf(HWND hwnd, int bar, BarGeometry* g, RECT* corner) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || w->isDesktop || !VisibleChain(w)) {
        return false;
    }
    DWORD bit = bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
    if (!(w->style & bit)) {
        return false;
    }
    RECT wr = ScreenRect(w);
    POINT origin = ClientOrigin(w);
    RECT client = ClientSize(w);
    OffsetRect(&client, origin.x - wr.left, origin.y - wr.top);
    int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
    g->vertical = bar == SB_VERT;
    g->data = w->bars[bar];
    if (g->vertical) {
        g->track = RECT{client.right, client.top, client.right + cx, client.bottom};
    } else {
        g->track = RECT{client.left, client.bottom, client.right, client.bottom + cy};
    }
    if (corner) {
        *corner = (w->style & (WS_VSCROLL | WS_HSCROLL)) == (WS_VSCROLL | WS_HSCROLL)
                      ? RECT{client.right, client.bottom, client.right + cx, client.bottom + cy}
                      : RECT{};
    }
    const ScrollBarData& b = g->data;
    long long range = (long long)b.max - b.min + 1;
    int len = g->vertical ? g->track.bottom - g->track.top : g->track.right - g->track.left;
    if (b.disabled || b.page == 0 || range <= (long long)b.page || len <= 0) {
        g->thumb = RECT{};
        return true;
    }
    int minThumb = std::min(len, g->vertical ? cy : cx);
    int thumbLen = std::max<int>(minThumb, (int)(len * (long long)b.page / range));
    long long span = range - b.page;
    int at = (int)((long long)(len - thumbLen) * (b.trackPos - b.min) / span);
    at = std::clamp(at, 0, len - thumbLen);
    g->thumb = g->track;
    if (g->vertical) {
        g->thumb.top = g->track.top + at;
        g->thumb.bottom = g->thumb.top + thumbLen;
    } else {
        g->thumb.left = g->track.left + at;
        g->thumb.right = g->thumb.left + thumbLen;
    }
    return true;
}

void PaintBar(HDC dc, const BarGeometry& g) {
    FillRect(dc, &g.track, GetSysColorBrush(COLOR_3DLIGHT));
    if (IsRectEmpty(&g.thumb)) {
        return;
    }
    RECT thumb = g.thumb;
    InflateRect(&thumb, g.vertical ? -2 : 0, g.vertical ? 0 : -2);
    FillRect(dc, &thumb, GetSysColorBrush(COLOR_3DSHADOW));
}

// The position a thumb whose leading edge is at `at` pixels into the track
// stands for.
int PositionAt(const BarGeometry& g, int at) {
    const ScrollBarData& b = g.data;
    int len = g.vertical ? g.track.bottom - g.track.top : g.track.right - g.track.left;
    int thumbLen = g.vertical ? g.thumb.bottom - g.thumb.top : g.thumb.right - g.thumb.left;
    long long span = (long long)b.max - b.min + 1 - b.page;
    if (len <= thumbLen || span <= 0) {
        return b.min;
    }
    at = std::clamp(at, 0, len - thumbLen);
    return b.min + (int)((at * span + (len - thumbLen) / 2) / (len - thumbLen));
}

void SetTrackPos(HWND hwnd, int bar, int pos) {
    Guard lock(Mutex());
    if (Window* w = Find(hwnd)) {
        w->bars[bar].trackPos = pos;
    }
}

void Send(HWND hwnd, bool vertical, int code, int pos = 0) {
    SendMessageW(hwnd, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, pos & 0xFFFF), 0);
}

}  // namespace

namespace wm::detail {

void PaintScrollBars(HWND hwnd) {
    BarGeometry v, h;
    RECT corner{};
    bool hasV = GeometryOf(hwnd, SB_VERT, &v, &corner);
    bool hasH = GeometryOf(hwnd, SB_HORZ, &h, hasV ? nullptr : &corner);
    if (!hasV && !hasH) {
        return;
    }
    HDC dc = GetWindowDC(hwnd);
    if (!dc) {
        return;
    }
    if (hasV) {
        PaintBar(dc, v);
    }
    if (hasH) {
        PaintBar(dc, h);
    }
    if (!IsRectEmpty(&corner)) {
        FillRect(dc, &corner, GetSysColorBrush(COLOR_3DFACE));
    }
    ReleaseDC(hwnd, dc);
}

void TrackScrollBar(HWND hwnd, int hit, POINT screenPt) {
    int bar = hit == HTVSCROLL ? SB_VERT : SB_HORZ;
    BarGeometry g;
    if (!GeometryOf(hwnd, bar, &g, nullptr) || IsRectEmpty(&g.thumb)) {
        return;
    }
    RECT wr;
    GetWindowRect(hwnd, &wr);
    POINT pt{screenPt.x - wr.left, screenPt.y - wr.top};
    int along = g.vertical ? pt.y : pt.x;
    int thumbStart = g.vertical ? g.thumb.top : g.thumb.left;
    int thumbEnd = g.vertical ? g.thumb.bottom : g.thumb.right;
    if (along < thumbStart || along >= thumbEnd) {
        Send(hwnd, g.vertical, along < thumbStart ? SB_PAGEUP : SB_PAGEDOWN);
        Send(hwnd, g.vertical, SB_ENDSCROLL);
        PaintScrollBars(hwnd);
        return;
    }
    // Dragging the thumb: the point under the pointer stays on the thumb.
    int grip = along - thumbStart;
    int trackStart = g.vertical ? g.track.top : g.track.left;
    int pos = g.data.pos;
    SetCapture(hwnd);
    MSG msg;
    while (GetCapture() == hwnd && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE) {
            POINT cur;
            GetCursorPos(&cur);
            int at = (g.vertical ? cur.y - wr.top : cur.x - wr.left) - grip - trackStart;
            int next = PositionAt(g, at);
            if (next != pos) {
                pos = next;
                SetTrackPos(hwnd, bar, pos);
                Send(hwnd, g.vertical, SB_THUMBTRACK, pos);
                PaintScrollBars(hwnd);
            }
            continue;
        }
        if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP) {
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (msg.message == WM_QUIT) {
        PostQuitMessage((int)msg.wParam);
    }
    if (GetCapture() == hwnd) {
        ReleaseCapture();
    }
    SetTrackPos(hwnd, bar, pos);
    Send(hwnd, g.vertical, SB_THUMBPOSITION, pos);
    Send(hwnd, g.vertical, SB_ENDSCROLL);
    PaintScrollBars(hwnd);
}

}  // namespace wm::detail
