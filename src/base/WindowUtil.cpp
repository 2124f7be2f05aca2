// Window geometry, text and clipboard helpers.
#include "base/WindowUtil.h"

#include "base/TextOps.h"
#include "base/Translations.h"

#include "win/clipboard.h"
#include "win/heap.h"
#include "win/input.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

// MONITOR_DEFAULTTONEAREST yields a monitor even for a rectangle lying wholly off screen; only
// when that monitor cannot be queried does the primary work area from SPI_GETWORKAREA stand in,
// and a default IntRect comes back when both fail.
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
        // Without monitor information the primary screen's size from the system metrics is used,
        // anchored at the origin.
        return IntRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    }
    return IntRect::FromRECT(mi.rcMonitor);
}

// Returning TRUE keeps the enumeration going over every monitor; because the union includes the
// starting value, the caller seeds *data before enumerating.
BOOL UnionMonitorRectProc(HMONITOR, HDC, RECT* monitorRect, LPARAM data) {
    IntRect* all = (IntRect*)data;
    *all = IntRect::Union(*all, IntRect::FromRECT(*monitorRect));
    return TRUE;
}

namespace {

// One axis: position and size of the rectangle, start and size of the
// work area.
int FitAxis(int pos, int size, int start, int extent, bool inside) {
    // Without `inside` only a rectangle wholly before or wholly after the area moves; with it any
    // overhang moves it. Example with start 0, extent 1000 and size 200: inside, pos 900 ends at
    // 1100 > 1000, so it becomes 800; outside, pos 1200 is past the end and also becomes 800,
    // while pos 900 stays.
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

// Both axes are fitted independently against the work area of the monitor nearest the original
// rectangle.
IntRect FitRectIntoWorkArea(const IntRect& rect, bool inside) {
    IntRect work = GetWorkAreaForRect(rect);
    IntRect r = rect;
    r.y = FitAxis(r.y, r.dy, work.y, work.dy, inside);
    r.x = FitAxis(r.x, r.dx, work.x, work.dx, inside);
    return r;
}

void CenterDialogOnParent(HWND hwnd, HWND parent) {
    if (!parent) {
        // GetParent returns the owner for an owned top-level window, so dialogs centre on their
        // owner.
        parent = GetParent(hwnd);
    }
    if (!parent) {
        parent = GetDesktopWindow();
    }
    RECT rc, rp;
    // Both rectangles are needed; on failure the window stays where it is.
    if (!GetWindowRect(hwnd, &rc) || !GetWindowRect(parent, &rp)) {
        return;
    }
    int dx = rc.right - rc.left, dy = rc.bottom - rc.top;
    // Integer halving of the size difference: a 300-pixel-wide dialog over a parent spanning 0 to
    // 800 gets its left edge at 250.
    IntRect r(rp.left + ((rp.right - rp.left) - dx) / 2, rp.top + ((rp.bottom - rp.top) - dy) / 2, dx, dy);
    r = FitRectIntoWorkArea(r, true);
    // SWP_NOSIZE makes the zero width and height ignored, so only the position changes.
    SetWindowPos(hwnd, nullptr, r.x, r.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void ResizeWindowClientArea(int dx, int dy, HWND hwnd) {
    RECT client, window;
    if (!GetClientRect(hwnd, &client) || !GetWindowRect(hwnd, &window)) {
        return;
    }
    // Leaves a window that already has the client size untouched, sparing a move and repaint.
    if (client.right - client.left == dx && client.bottom - client.top == dy) {
        return;
    }
    RECT r{0, 0, dx, dy};
    // The requested client rectangle is grown by the frame for the window's current styles; FALSE
    // means no menu bar is added in.
    AdjustWindowRectEx(&r, (DWORD)GetWindowLongW(hwnd, GWL_STYLE), FALSE, (DWORD)GetWindowLongW(hwnd, GWL_EXSTYLE));
    // The top-left corner stays; only the outer size changes.
    MoveWindow(hwnd, window.left, window.top, r.right - r.left, r.bottom - r.top, TRUE);
}

bool IsMouseOverWindow(HWND hwnd) {
    POINT pt;
    RECT r;
    if (!GetCursorPos(&pt) || !GetWindowRect(hwnd, &r)) {
        return false;
    }
    // RECT right and bottom are exclusive, so these inclusive comparisons also count the pixel
    // just past each edge.
    return pt.x >= r.left && pt.x <= r.right && pt.y >= r.top && pt.y <= r.bottom;
}

bool GetCursorPosInClient(POINT* pt, HWND hwnd) {
    if (!GetCursorPos(pt)) {
        return false;
    }
    return ScreenToClient(hwnd, pt) != FALSE;
}

wchar_t* GetWindowTextDup(HWND hwnd) {
    // The length excludes the terminator, hence the one extra character allocated and passed to
    // WM_GETTEXT.
    LRESULT len = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
    if (len < 0) {
        return nullptr;
    }
    // Zero-filled, so the string is terminated even if WM_GETTEXT copies less than the reported
    // length.
    wchar_t* s = (wchar_t*)calloc((size_t)len + 1, sizeof(wchar_t));
    if (!s) {
        return nullptr;
    }
    SendMessageW(hwnd, WM_GETTEXT, (WPARAM)(len + 1), (LPARAM)s);
    return s;
}

wchar_t* DefaultPrinterName() {
    // Asked for its size first: a long printer name is not cut short.
    DWORD size = 0;
    // A null buffer makes the call report the needed size in characters, terminator included, in
    // size.
    GetDefaultPrinterW(nullptr, &size);
    if (size == 0) {
        return nullptr;
    }
    wchar_t* name = (wchar_t*)calloc((size_t)size + 1, sizeof(wchar_t));
    // On failure of the second call the block is freed so no partial name is returned.
    if (name && !GetDefaultPrinterW(name, &size)) {
        free(name);
        name = nullptr;
    }
    return name;
}

SIZE MeasureTextInWindowFont(HWND hwnd, SIZE* size, const wchar_t* text) {
    SIZE result{0, 0};
    HDC dc = text ? GetWindowDC(hwnd) : nullptr;
    if (dc) {
        HFONT font = (HFONT)SendMessageW(hwnd, WM_GETFONT, 0, 0);
        // The previous font is kept so the DC can be released with its own font selected again.
        HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
        if (!GetTextExtentPoint32W(dc, text, (int)wcslen(text), &result)) {
            result = SIZE{0, 0};
        }
        if (old) {
            SelectObject(dc, old);
        }
        ReleaseDC(hwnd, dc);
    }
    if (size) {
        *size = result;
    }
    return result;
}

void DrawRectOutline(const IntRect& rect, HDC dc) {
    // One is subtracted so the far edges fall on the last pixel inside the rectangle.
    int right = rect.x + rect.dx - 1, bottom = rect.y + rect.dy - 1;
    MoveToEx(dc, rect.x, rect.y, nullptr);
    LineTo(dc, right, rect.y);
    LineTo(dc, right, bottom);
    LineTo(dc, rect.x, bottom);
    LineTo(dc, rect.x, rect.y);
}

void PaintCenteredText(const IntRect& rect, HDC dc, const wchar_t* text, bool rtl) {
    if (!text) {
        return;
    }
    SetBkMode(dc, TRANSPARENT);
    RECT r = rect.ToRECT();
    // DT_NOPREFIX shows '&' literally; DT_VCENTER only takes effect together with DT_SINGLELINE.
    UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
    if (rtl) {
        format |= DT_RTLREADING;
    }
    DrawTextW(dc, text, -1, &r, format);
}

HFONT MakeFont(HDC dc, const wchar_t* face, int size) {
    LOGFONTW lf{};
    // A negative height asks for the character height rather than the cell height; MulDiv rounds,
    // so size 15 at 120 DPI gives 18.75, stored as -19.
    lf.lfHeight = -MulDiv(size, GetDeviceCaps(dc, LOGPIXELSY), 96);
    lf.lfWidth = 0;
    lf.lfWeight = FW_DONTCARE;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = OUT_TT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH;
    // The last place stays for the terminating zero.
    text::CopyToBufW(lf.lfFaceName, LF_FACESIZE, face);
    return CreateFontIndirectW(&lf);
}

wchar_t* FormatSizeShort(uint64_t size) {
    const char* unit;
    double n;
    // Exactly 1 GiB (0x40000000) takes the MB branch as 1024 MB; exactly 1 MiB takes the KB branch
    // as 1024 KB.
    if (size > 0x40000000u) {
        n = (double)size / 1073741824.0;
        unit = "GB";
    } else if (size <= 0x100000u) {
        n = (double)size / 1024.0;
        unit = "KB";
    } else {
        n = (double)size / 1048576.0;
        unit = "MB";
    }
    wchar_t* num = text::FormatFloatWithThousandSepW(n);
    if (!num) {
        return nullptr;
    }
    wchar_t* s = text::FormatW(L"%s %s", num, translations::Translate(unit));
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
    // The byte count includes the terminating zero, which CF_UNICODETEXT requires.
    size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    bool ok = false;
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* p = GlobalLock(block)) {
            memcpy(p, text, bytes);
            GlobalUnlock(block);
            // Once SetClipboardData succeeds the system owns the block, so it is freed only when
            // the clipboard did not take it.
            ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
        }
        if (!ok) {
            GlobalFree(block);
        }
    }
    if (!append) {
        // Closed only when this call opened it; with `append` the caller still holds it open.
        CloseClipboard();
    }
    return ok;
}

bool PutBitmapOnClipboard(HBITMAP bitmap, bool append) {
    if (!bitmap) {
        return false;
    }
    if (!append) {
        if (!OpenClipboard(nullptr)) {
            return false;
        }
        EmptyClipboard();
    }
    bool ok;
    DIBSECTION ds{};
    // A non-null bmBits marks a DIB section; CopyImage without LR_CREATEDIBSECTION gives a
    // device-dependent copy.
    if (GetObjectW(bitmap, sizeof(ds), &ds) && ds.dsBm.bmBits) {
        HBITMAP copy = (HBITMAP)CopyImage(bitmap, IMAGE_BITMAP, ds.dsBm.bmWidth, ds.dsBm.bmHeight, 0);
        ok = copy && SetClipboardData(CF_BITMAP, copy);
        if (copy && !ok) {
            DeleteObject(copy);
        }
    } else {
        // Any other bitmap is handed over as it is; on success the system owns that handle.
        ok = SetClipboardData(CF_BITMAP, bitmap) != nullptr;
    }
    if (!append) {
        CloseClipboard();
    }
    return ok;
}

OffscreenBuffer::OffscreenBuffer(HWND hwnd, int x, int y, int dx, int dy)
    : hwnd(hwnd), x(x), y(y), dx(dx), dy(dy) {
    // The window DC is taken first so the destructor releases it even when a later step gives up.
    windowDC = GetDC(hwnd);
    if (dx == 0 || dy == 0 || !windowDC) {
        return;
    }
    bitmap = CreateCompatibleBitmap(windowDC, dx, dy);
    if (!bitmap) {
        return;
    }
    memoryDC = CreateCompatibleDC(windowDC);
    if (!memoryDC) {
        // The bitmap is dropped when no memory DC can hold it, so a null memoryDC always means
        // there is nothing to flush.
        DeleteObject(bitmap);
        bitmap = nullptr;
        return;
    }
    SelectObject(memoryDC, bitmap);
    if (x != 0 || y != 0) {
        SetGraphicsMode(memoryDC, GM_ADVANCED);
        // Translating by (-x, -y) lets the caller draw in window coordinates: with x 10 and y 5,
        // the point (10, 5) lands on the bitmap's pixel (0, 0).
        XFORM move{1, 0, 0, 1, (float)-x, (float)-y};
        SetWorldTransform(memoryDC, &move);
    }
}

OffscreenBuffer::~OffscreenBuffer() {
    // The DC goes before the bitmap selected into it.
    if (memoryDC) {
        DeleteDC(memoryDC);
    }
    if (bitmap) {
        DeleteObject(bitmap);
    }
    if (windowDC) {
        ReleaseDC(hwnd, windowDC);
    }
}

void OffscreenBuffer::Flush(HDC target) {
    if (!memoryDC) {
        return;
    }
    // The blit copies device pixels: the world transform stays out of it.
    XFORM saved;
    // The transform is saved only in advanced mode, the only mode in which the constructor sets
    // one.
    bool moved = GetGraphicsMode(memoryDC) == GM_ADVANCED && GetWorldTransform(memoryDC, &saved);
    if (moved) {
        ModifyWorldTransform(memoryDC, nullptr, MWT_IDENTITY);
    }
    // Source (0, 0) is the bitmap's origin only while the identity transform is in force.
    BitBlt(target, x, y, dx, dy, memoryDC, 0, 0, SRCCOPY);
    if (moved) {
        // Restored so any drawing after a flush still uses window coordinates.
        SetWorldTransform(memoryDC, &saved);
    }
}

void MapBitmapColorRange(COLORREF black, COLORREF white, HBITMAP bitmap) {
    // The mask drops the COLORREF high byte so only the RGB channels decide whether the mapping is
    // the identity.
    if ((black & 0xFFFFFF) == 0 && (white & 0xFFFFFF) == 0xFFFFFF) {
        return;
    }
    BITMAP bm{};
    if (!bitmap || !GetObjectW(bitmap, sizeof(bm), &bm) || bm.bmWidth <= 0 || bm.bmHeight == 0) {
        return;
    }
    int rows = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = bm.bmWidth;
    // The same sign keeps the bitmap's own row order, bottom-up or top-down.
    bmi.bmiHeader.biHeight = bm.bmHeight;
    bmi.bmiHeader.biPlanes = 1;
    // 32 bits per pixel make each row width*4 bytes with no padding, so the buffer is exactly
    // width*rows*4.
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    size_t bytes = (size_t)bm.bmWidth * rows * 4;
    BYTE* bits = (BYTE*)malloc(bytes);
    if (!bits) {
        return;
    }
    HDC screen = GetDC(nullptr);
    if (GetDIBits(screen, bitmap, 0, rows, bits, &bmi, DIB_RGB_COLORS)) {
        // DIB bytes run blue, green, red, then alpha; alpha gets base 0 and range 255, so it maps
        // onto itself.
        int base[4] = {GetBValue(black), GetGValue(black), GetRValue(black), 0};
        int range[4] = {GetBValue(white) - base[0], GetGValue(white) - base[1], GetRValue(white) - base[2], 255};
        for (size_t i = 0; i < bytes; i++) {
            int k = (int)(i % 4);
            // Example: v 255 with range 255 gives c 65153; 254 plus 65153 is 65407, shifted right
            // by 8 gives 255. v 128 with range 100 gives 50, as 12800/255 rounds.
            int c = bits[i] * range[k] + 128;
            // v * range / 255 to the nearest integer, without a division.
            bits[i] = (BYTE)(base[k] + (((c >> 8) + c) >> 8));
        }
        SetDIBits(screen, bitmap, 0, rows, bits, &bmi, DIB_RGB_COLORS);
    }
    ReleaseDC(nullptr, screen);
    free(bits);
}

void DrawProgressOverlay(const ProgressBoxInfo* info) {
    if (!info || !info->hwnd) {
        return;
    }
    // A null message is drawn as empty text so the bar is still shown.
    const wchar_t* message = info->message ? info->message : L"";
    RECT rc;
    if (!GetClientRect(info->hwnd, &rc)) {
        return;
    }
    IntRect r = IntRect::FromRECT(rc);
    OffscreenBuffer buffer(info->hwnd, r.x, r.y, r.dx, r.dy);
    HDC dc = buffer.memoryDC;
    // Nothing is painted when the off-screen buffer could not be set up.
    if (!dc) {
        return;
    }

    HBRUSH grey = CreateSolidBrush(RGB(0xA0, 0xA0, 0xA0));
    FillRect(dc, &rc, grey);
    DeleteObject(grey);

    // The font is scaled for the window DC's resolution and selected into the memory DC.
    HFONT font = MakeFont(buffer.windowDC, L"MS Shell Dlg", 15);
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);

    IntRect textArea = r;
    textArea.y -= 15;
    PaintCenteredText(textArea, dc, message);

    SIZE txt{0, 0};
    GetTextExtentPoint32W(dc, message, (int)wcslen(message), &txt);
    IntRect box;
    box.dx = txt.cx < 300 ? 300 : txt.cx;
    box.x = r.x + (r.dx - box.dx) / 2;
    box.dy = txt.cy + 4 + ((r.dy - txt.cy) % 2 != 0 ? 1 : 0);
    // Example: client height 200 and text height 16 put the bar at r.y - 15 + 16 + 92 + 4 = r.y +
    // 97; an odd remainder would add one pixel to its height.
    box.y = textArea.y + txt.cy + (r.dy - txt.cy) / 2 + 4;
    RECT boxRect = box.ToRECT();
    FillRect(dc, &boxRect, (HBRUSH)GetStockObject(WHITE_BRUSH));

    if (info->fraction > 0 && info->fraction <= 1) {
        RECT doneRect = boxRect;
        // The green part covers the fraction of the box width: 0.5 of 300 is 150 pixels.
        doneRect.right = box.x + (int)(info->fraction * box.dx);
        HBRUSH green = CreateSolidBrush(RGB(0x30, 0xCC, 0x30));
        FillRect(dc, &doneRect, green);
        DeleteObject(green);
    }

    wchar_t* done = FormatSizeShort(info->done);
    if (done) {
        wchar_t* label = nullptr;
        // The total is shown only when known and not smaller than the amount done.
        if (info->total != 0 && info->total >= info->done) {
            wchar_t* total = FormatSizeShort(info->total);
            if (total) {
                label = text::FormatW(L"%s of %s", done, total);
                free(total);
            }
        }
        PaintCenteredText(box, dc, label ? label : done);
        free(label);
        free(done);
    }

    // The off-screen image goes to the window in one blit; the buffer releases its DCs and bitmap
    // when it leaves scope.
    buffer.Flush(buffer.windowDC);
    if (oldFont) {
        // The original font goes back into the memory DC before the new one is deleted, so a
        // selected font is never deleted.
        SelectObject(dc, oldFont);
    }
    if (font) {
        DeleteObject(font);
    }
}
