// Window geometry, text and clipboard helpers.
#include "base/WindowUtil.h"

#include "base/TextOps.h"

#include "win/clipboard.h"
#include "win/heap.h"
#include "win/input.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

IntRect GetWorkAreaForRect(const IntRect& rect) {
    RECT r = rect.ToRECT();
    HMONITOR monitor = MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    RECT work;
    if (GetMonitorInfoW(monitor, &mi)) {
        work = mi.rcWork;
    } else if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        return IntRect();
    }
    return IntRect::FromPoints(work.left, work.top, work.right, work.bottom);
}

IntRect GetMonitorRect(HWND hwnd) {
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    if (!GetMonitorInfoW(monitor, &mi)) {
        return IntRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    }
    return IntRect::FromRECT(mi.rcMonitor);
}

BOOL UnionMonitorRectProc(HMONITOR, HDC, RECT* monitorRect, LPARAM data) {
    IntRect* all = (IntRect*)data;
    *all = IntRect::Union(*all, IntRect::FromRECT(*monitorRect));
    return TRUE;
}

namespace {

// One axis: position and size of the rectangle, start and size of the
// work area.
int FitAxis(int pos, int size, int start, int extent, bool inside) {
    int end = start + extent;
    if (!inside) {
        if (start >= pos + size) {
            return start;
        }
        if (pos >= end) {
            return end - size;
        }
        return pos;
    }
    if (pos < start || start >= pos + size) {
        return start;
    }
    if (pos >= end || pos + size > end) {
        return end - size;
    }
    return pos;
}

}  // namespace

IntRect FitRectIntoWorkArea(const IntRect& rect, bool inside) {
    IntRect work = GetWorkAreaForRect(rect);
    IntRect r = rect;
    r.y = FitAxis(r.y, r.dy, work.y, work.dy, inside);
    r.x = FitAxis(r.x, r.dx, work.x, work.dx, inside);
    return r;
}

void CenterDialogOnParent(HWND hwnd, HWND parent) {
    if (!parent) {
        parent = GetParent(hwnd);
    }
    if (!parent) {
        parent = GetDesktopWindow();
    }
    RECT rc, rp;
    if (!GetWindowRect(hwnd, &rc) || !GetWindowRect(parent, &rp)) {
        return;
    }
    int dx = rc.right - rc.left, dy = rc.bottom - rc.top;
    IntRect r(rp.left + ((rp.right - rp.left) - dx) / 2, rp.top + ((rp.bottom - rp.top) - dy) / 2, dx, dy);
    r = FitRectIntoWorkArea(r, true);
    SetWindowPos(hwnd, nullptr, r.x, r.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void ResizeWindowClientArea(int dx, int dy, HWND hwnd) {
    WINDOWINFO wi{};
    wi.cbSize = sizeof(wi);
    if (!GetWindowInfo(hwnd, &wi)) {
        return;
    }
    if (wi.rcClient.right - wi.rcClient.left == dx && wi.rcClient.bottom - wi.rcClient.top == dy) {
        return;
    }
    RECT r{0, 0, dx, dy};
    AdjustWindowRectEx(&r, wi.dwStyle, FALSE, wi.dwExStyle);
    MoveWindow(hwnd, wi.rcWindow.left, wi.rcWindow.top, r.right - r.left, r.bottom - r.top, TRUE);
}

bool IsMouseOverWindow(HWND hwnd) {
    POINT pt;
    RECT r;
    if (!GetCursorPos(&pt) || !GetWindowRect(hwnd, &r)) {
        return false;
    }
    return pt.x >= r.left && pt.x <= r.right && pt.y >= r.top && pt.y <= r.bottom;
}

bool GetCursorPosInClient(POINT* pt, HWND hwnd) {
    if (!GetCursorPos(pt)) {
        return false;
    }
    return ScreenToClient(hwnd, pt) != FALSE;
}

wchar_t* GetWindowTextDup(HWND hwnd) {
    LRESULT len = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
    if (len < 0) {
        return nullptr;
    }
    wchar_t* s = (wchar_t*)calloc((size_t)len + 1, sizeof(wchar_t));
    if (!s) {
        return nullptr;
    }
    SendMessageW(hwnd, WM_GETTEXT, (WPARAM)(len + 1), (LPARAM)s);
    return s;
}

wchar_t* FormatSizeShort(uint32_t size) {
    const wchar_t* unit;
    double n;
    if (size > 0x40000000u) {
        n = size / 1073741824.0;
        unit = L"GB";
    } else if (size <= 0x100000u) {
        n = size / 1024.0;
        unit = L"KB";
    } else {
        n = size / 1048576.0;
        unit = L"MB";
    }
    wchar_t* num = text::FormatFloatWithThousandSepW(n);
    if (!num) {
        return nullptr;
    }
    wchar_t* s = text::FormatW(L"%s %s", num, unit);
    free(num);
    return s;
}

bool PutTextOnClipboard(const wchar_t* text, bool append) {
    if (!text) {
        return false;
    }
    if (!append) {
        if (!OpenClipboard(nullptr)) {
            return false;
        }
        EmptyClipboard();
    }
    size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    bool ok = false;
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* p = GlobalLock(block)) {
            memcpy(p, text, bytes);
            GlobalUnlock(block);
            ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
        }
        if (!ok) {
            GlobalFree(block);
        }
    }
    if (!append) {
        CloseClipboard();
    }
    return ok;
}
