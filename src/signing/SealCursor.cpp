/*
 * Turns seal image bytes into a mouse cursor drawn at the seal's on-screen size. CreateCursorInfo
 * decodes the bytes onto white with LoadBitmapFromData and splits the result into AND and XOR
 * masks with GetMaskBitmaps. It keeps the three bitmaps and the image's dpi in a SealCursorInfo
 * that FreeCursorInfo releases. UpdateSealCursor turns a display zoom into screen pixels per seal
 * pixel and calls CreateCursorByZoom, which either stretches the masks or shrinks the colour
 * bitmap and masks it again, then builds the cursor with CreateCursorFromBitmap. Failures are
 * reported through the step trace, and UpdateSealCursor answers them with the fallback cursor
 * resource.
 */
#include "signing/SealCursor.h"

#include "base/Log.h"
#include "signlib/SealDataOperation.h"
#include "signlib/StepTrace.h"
#include "win/gdiplus.h"
#include "win/kernel.h"
#include "win/module.h"
#include "win/resource.h"
#include "win/window.h"
#include "win/winerror.h"

#include <memory>
#include <vector>

static const wchar_t kStepSource[] = L"ExternalCursor";

namespace {

constexpr HRESULT kNoDeviceContext = (HRESULT)0x80280058;
constexpr HRESULT kBadImage = (HRESULT)0x8007054F;

// Maps GetLastError to an HRESULT. A value already negative as a LONG is taken as an HRESULT as it
// is, and zero (no error recorded) becomes E_FAIL. Any other code keeps its low 16 bits under
// facility 7 with the failure bit, so 5 becomes 0x80070005; a code with bit 29 set also keeps that
// bit, giving 0xA007xxxx.
HRESULT LastErrorResult() {
    DWORD e = GetLastError();
    if ((LONG)e < 0) {
        return (HRESULT)e;
    }
    if (e == 0) {
        return E_FAIL;
    }
    if (e & 0x20000000u) {
        return (HRESULT)(0xA0070000u | (e & 0xFFFF));
    }
    return (HRESULT)(0x80070000u | (e & 0xFFFF));
}

// Width and height of a GDI bitmap, with the height made positive because a top-down bitmap
// reports it negative. False for a null handle, a failed GetObjectW or an empty side, so callers
// can size buffers as w * h.
bool BitmapSize(HBITMAP bitmap, int* w, int* h) {
    BITMAP bm{};
    if (!bitmap || GetObjectW(bitmap, sizeof(bm), &bm) == 0) {
        return false;
    }
    *w = bm.bmWidth;
    *h = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    return *w > 0 && *h > 0;
}

// The bitmap's pixels as top-down B, G, R, X words.
bool ReadPixels(HDC dc, HBITMAP bitmap, int w, int h, std::vector<uint32_t>* px) {
    // The vector holds exactly w * h words, one per pixel in the 32-bit layout the DIB info asks
    // for; success means GetDIBits copied all h scan lines.
    px->assign((size_t)w * h, 0);
    BITMAPINFO info = TopDownBitmapInfo32(w, h);
    return GetDIBits(dc, bitmap, 0, h, px->data(), &info, DIB_RGB_COLORS) == h;
}

// The reverse of ReadPixels: px must hold w * h words in the same layout, and a partial write
// counts as failure.
bool WritePixels(HDC dc, HBITMAP bitmap, int w, int h, const std::vector<uint32_t>& px) {
    BITMAPINFO info = TopDownBitmapInfo32(w, h);
    return SetDIBits(dc, bitmap, 0, h, px.data(), &info, DIB_RGB_COLORS) == h;
}

}  // namespace

// Every channel must pass, so (210, 250, 206) counts as white while (205, 255, 255) does not, its
// red channel missing by one.
bool IsNearWhite(BYTE r, BYTE g, BYTE b) {
    return 255 - r < 50 && 255 - g < 50 && 255 - b < 50;
}

HRESULT LoadBitmapFromData(const BYTE* data, DWORD length, HBITMAP* bitmap, float* resolution) {
    TraceHelper trace(L"LoadBitmapFromData");
    *bitmap = nullptr;
    Gdiplus::Image* image = nullptr;
    // A null pointer or zero length is refused before decoding and reported like undecodable data,
    // as kBadImage.
    HRESULT hr = data && length ? LoadImageFromData(data, length, &image) : E_INVALIDARG;
    // The decoded image is owned from here, so every return path deletes it; the HBITMAP built
    // below gets its own copy of the pixels.
    std::unique_ptr<Gdiplus::Image> owned(image);
    if (FAILED(hr) || !image || image->GetLastStatus() != Gdiplus::Ok) {
        STEP_FAILED(L"FromStream", L"NULL == pBitmap", kBadImage);
        return kBadImage;
    }
    STEP_DONE(L"FromStream");
    auto* bmp = static_cast<Gdiplus::Bitmap*>(image);
    int w = (int)bmp->GetWidth(), h = (int)bmp->GetHeight();
    Gdiplus::Rect all(0, 0, w, h);
    Gdiplus::BitmapData locked{};
    // Locking as 32bpp ARGB has GDI+ convert whatever format was decoded, so the loop sees four
    // bytes per pixel in B, G, R, A order.
    if (w <= 0 || h <= 0 ||
        bmp->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &locked) != Gdiplus::Ok) {
        STEP_FAILED(L"LockBits", L"Ok != status", kBadImage);
        return kBadImage;
    }
    std::vector<uint32_t> px((size_t)w * h);
    for (int y = 0; y < h; y++) {
        // Stride is in bytes and can exceed w * 4, so each row is found from Scan0 rather than by
        // indexing one flat run.
        auto* row = (const uint32_t*)((const BYTE*)locked.Scan0 + (ptrdiff_t)y * locked.Stride);
        for (int x = 0; x < w; x++) {
            uint32_t v = row[x];
            uint32_t a = v >> 24;
            uint32_t out = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                uint32_t c = (v >> shift) & 0xFF;
                // Blends blue (shift 0), green (8) and red (16) over white. Because c * a / 255
                // never exceeds a, the sum stays within 0..255 and cannot spill into the next
                // byte. a = 0 gives 255, a = 128 with c = 0 gives 127, and a = 255 keeps c; alpha
                // is forced to 255.
                out |= (c * a / 255 + 255 - a) << shift;
            }
            px[(size_t)y * w + x] = out;
        }
    }
    bmp->UnlockBits(&locked);
    HDC screen = GetDC(nullptr);
    // The screen DC makes the bitmap match the display format the cursor is built for.
    HBITMAP out = screen ? CreateCompatibleBitmap(screen, w, h) : nullptr;
    if (!out || !WritePixels(screen, out, w, h, px)) {
        hr = LastErrorResult();
        STEP_FAILED(L"CreateCompatibleBitmap", L"NULL == hBitmap", hr);
        if (out) {
            DeleteObject(out);
        }
        if (screen) {
            ReleaseDC(nullptr, screen);
        }
        return hr;
    }
    ReleaseDC(nullptr, screen);
    // Only the vertical resolution is taken as the seal's dpi; a value of zero or below leaves the
    // caller's default, such as the 96 set in CreateCursorInfo.
    float dpi = bmp->GetVerticalResolution();
    if (dpi > 0) {
        *resolution = dpi;
    }
    *bitmap = out;
    STEP_DONE(L"GetHBITMAP");
    return S_OK;
}

HRESULT GetMaskBitmaps(HBITMAP colour, HBITMAP* andMask, HBITMAP* xorMask) {
    TraceHelper trace(L"GetMaskBitmaps");
    *andMask = *xorMask = nullptr;
    HDC screen = GetDC(nullptr);
    // One memory DC compatible with the screen serves GetDIBits and SetDIBits for all three
    // bitmaps.
    HDC dc = screen ? CreateCompatibleDC(screen) : nullptr;
    if (!screen || !dc) {
        STEP_FAILED(L"CreateCompatibleDC",
                    L"NULL == hDC || NULL == hMainDC || NULL == hAndMaskDC || NULL == hXorMaskDC", kNoDeviceContext);
        if (screen) {
            ReleaseDC(nullptr, screen);
        }
        return kNoDeviceContext;
    }
    int w = 0, h = 0;
    HRESULT hr = S_OK;
    std::vector<uint32_t> src;
    HBITMAP a = nullptr, x = nullptr;
    // Failing to size or read the source is reported with kNoDeviceContext, the same code as a
    // missing DC.
    if (!BitmapSize(colour, &w, &h) || !ReadPixels(dc, colour, w, h, &src)) {
        hr = kNoDeviceContext;
        STEP_FAILED(L"GetObject", L"NULL == hBitmap", hr);
    } else {
        a = CreateCompatibleBitmap(screen, w, h);
        x = CreateCompatibleBitmap(screen, w, h);
        if (!a || !x) {
            hr = kNoDeviceContext;
            STEP_FAILED(L"CreateCompatibleBitmap", L"NULL == hAndMask || NULL == hXorMask", hr);
        }
    }
    if (SUCCEEDED(hr)) {
        std::vector<uint32_t> andPx(src.size()), xorPx(src.size());
        for (size_t i = 0; i < src.size(); i++) {
            uint32_t v = src[i];
            BYTE b = v & 0xFF, g = (v >> 8) & 0xFF, r = (v >> 16) & 0xFF;
            bool white = IsNearWhite(r, g, b);
            // A near-white pixel gets an AND of all ones and an XOR of zero, so the screen beneath
            // shows unchanged. Any other pixel gets an AND of zero and an XOR of its own colour,
            // so it is drawn as it is.
            andPx[i] = white ? 0xFFFFFF : 0;
            xorPx[i] = white ? 0 : (v & 0xFFFFFF);
        }
        if (!WritePixels(dc, a, w, h, andPx) || !WritePixels(dc, x, w, h, xorPx)) {
            hr = LastErrorResult();
            STEP_FAILED(L"SetDIBits", L"0 == nRet", hr);
        }
    }
    // Both DCs are released on every path before the outcome is decided; on failure the half-built
    // masks are deleted and the outputs stay null.
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    if (FAILED(hr)) {
        if (a) {
            DeleteObject(a);
        }
        if (x) {
            DeleteObject(x);
        }
        return hr;
    }
    STEP_DONE(L"GetMaskBitmaps");
    *andMask = a;
    *xorMask = x;
    return S_OK;
}

HRESULT CreateCursorInfo(const BYTE* data, DWORD length, SealCursorInfo** info) {
    TraceHelper trace(L"CreateCursorInfo");
    *info = nullptr;
    HBITMAP colour = nullptr, a = nullptr, x = nullptr;
    // 96 stands in when the image carries no resolution, because LoadBitmapFromData leaves the
    // value untouched then.
    float resolution = 96;
    HRESULT hr = LoadBitmapFromData(data, length, &colour, &resolution);
    if (FAILED(hr)) {
        STEP_FAILED(L"LoadBitmapFromData", L"FAILED(hResult)", hr);
        return hr;
    }
    hr = GetMaskBitmaps(colour, &a, &x);
    if (FAILED(hr)) {
        STEP_FAILED(L"GetMaskBitmaps", L"FAILED(hResult)", hr);
        DeleteObject(colour);
        return hr;
    }
    // On success the record owns all three bitmaps and must be released with FreeCursorInfo; each
    // earlier failure deletes what was made so far.
    auto* rec = new (std::nothrow) SealCursorInfo();
    if (!rec) {
        STEP_FAILED(L"new SealCursorInfo", L"!pstCursorInfo", E_OUTOFMEMORY);
        DeleteObject(colour);
        DeleteObject(a);
        DeleteObject(x);
        return E_OUTOFMEMORY;
    }
    rec->colour = colour;
    rec->andMask = a;
    rec->xorMask = x;
    rec->resolution = resolution;
    *info = rec;
    STEP_DONE(L"CreateCursorInfo");
    return S_OK;
}

// Accepts a null pointer, a null record or any null bitmap, and nulls the caller's pointer so a
// second call does nothing.
void FreeCursorInfo(SealCursorInfo** info) {
    if (!info || !*info) {
        return;
    }
    SealCursorInfo* rec = *info;
    for (HBITMAP b : {rec->colour, rec->andMask, rec->xorMask}) {
        if (b) {
            DeleteObject(b);
        }
    }
    delete rec;
    *info = nullptr;
}

HRESULT ZoomBitmap(HBITMAP source, float zoom, HBITMAP* zoomed) {
    TraceHelper trace(L"ZoomBitmap");
    *zoomed = nullptr;
    int sw = 0, sh = 0;
    if (!BitmapSize(source, &sw, &sh)) {
        HRESULT hr = LastErrorResult();
        STEP_FAILED(L"GetObject", L"0 == nRet", hr);
        return hr;
    }
    // A factor such as 72 / 300 is not exact in binary: a hair's breadth
    // keeps 600 pixels at 0.24 from truncating to 143.
    double fw = sw * (double)zoom + 1e-3, fh = sh * (double)zoom + 1e-3;
    // The negated form makes a NaN zoom fail too. A side under one pixel or over kMaxCursorSide is
    // refused: a 300-pixel seal at zoom 4 asks for 1200 and gets E_INVALIDARG.
    if (!(fw >= 1 && fh >= 1 && fw <= kMaxCursorSide && fh <= kMaxCursorSide)) {
        STEP_FAILED(L"CreateCompatibleBitmap", L"NULL == hScaledBitmap", E_INVALIDARG);
        return E_INVALIDARG;
    }
    // Sides are truncated, not rounded: 100 pixels at 0.333 gives 33.301, so the side is 33.
    int w = (int)fw, h = (int)fh;
    HDC screen = GetDC(nullptr);
    HDC from = screen ? CreateCompatibleDC(screen) : nullptr;
    HDC to = screen ? CreateCompatibleDC(screen) : nullptr;
    HRESULT hr = S_OK;
    HBITMAP out = nullptr;
    if (!screen || !from || !to) {
        hr = LastErrorResult();
        STEP_FAILED(L"CreateCompatibleDC", L"NULL == hDC || NULL == hOriginalDC || NULL == hScaledDC", hr);
    } else if (!(out = CreateCompatibleBitmap(screen, w, h))) {
        hr = LastErrorResult();
        STEP_FAILED(L"CreateCompatibleBitmap", L"NULL == hScaledBitmap", hr);
    } else {
        // The previous objects go back before the DCs are deleted, so neither source nor out stays
        // selected into a DC.
        HGDIOBJ oldFrom = SelectObject(from, source);
        HGDIOBJ oldTo = SelectObject(to, out);
        BOOL ok = StretchBlt(to, 0, 0, w, h, from, 0, 0, sw, sh, SRCCOPY);
        SelectObject(from, oldFrom);
        SelectObject(to, oldTo);
        if (!ok) {
            hr = LastErrorResult();
            STEP_FAILED(L"StretchBlt", L"TRUE != bRet", hr);
            DeleteObject(out);
            out = nullptr;
        }
    }
    // The DCs are freed on every path. After any failure out is null, so *zoomed is null whenever
    // the result is a failure.
    if (from) {
        DeleteDC(from);
    }
    if (to) {
        DeleteDC(to);
    }
    if (screen) {
        ReleaseDC(nullptr, screen);
    }
    *zoomed = out;
    return hr;
}

HRESULT CreateCursorFromBitmap(HBITMAP andMask, HBITMAP colour, HCURSOR* cursor) {
    TraceHelper trace(L"CreateCursorFromBitmap");
    *cursor = nullptr;
    int w = 0, h = 0;
    // A failed size query leaves w and h at zero, which puts the hot spot at the top-left corner.
    BitmapSize(andMask, &w, &h);
    ICONINFO ii{};
    ii.fIcon = FALSE;
    // The hot spot rounds down: a 145-pixel cursor gets 72.
    ii.xHotspot = (DWORD)(w / 2);
    ii.yHotspot = (DWORD)(h / 2);
    ii.hbmMask = andMask;
    ii.hbmColor = colour;
    HICON c = CreateIconIndirect(&ii);
    if (!c) {
        HRESULT hr = LastErrorResult();
        STEP_FAILED(L"CreateIconIndirect", L"NULL == hCursor", hr);
        return hr;
    }
    *cursor = (HCURSOR)c;
    return S_OK;
}

HRESULT CreateCursorByZoom(float zoom, SealCursorInfo* info, HCURSOR* slot) {
    TraceHelper trace(L"CreateCursorByZoom");
    if (!info || !slot) {
        return E_INVALIDARG;
    }
    HBITMAP a = nullptr, x = nullptr, shrunk = nullptr;
    HRESULT hr;
    if (zoom >= 1) {
        // When enlarging, each mask is stretched on its own; if the AND mask fails, the XOR mask
        // is not attempted.
        hr = ZoomBitmap(info->andMask, zoom, &a);
        if (SUCCEEDED(hr)) {
            hr = ZoomBitmap(info->xorMask, zoom, &x);
        }
    } else {
        // Shrinking the masks would blur them into grey; the shrunk seal is
        // judged afresh instead.
        hr = ZoomBitmap(info->colour, zoom, &shrunk);
        if (SUCCEEDED(hr)) {
            hr = GetMaskBitmaps(shrunk, &a, &x);
        }
    }
    HCURSOR cursor = nullptr;
    if (SUCCEEDED(hr)) {
        hr = CreateCursorFromBitmap(a, x, &cursor);
    }
    // CreateIconIndirect works from copies of the bitmaps, so every intermediate bitmap is deleted
    // here whether or not a cursor was made; info's own bitmaps are never touched.
    for (HBITMAP b : {a, x, shrunk}) {
        if (b) {
            DeleteObject(b);
        }
    }
    // On failure *slot is left as it was, which UpdateSealCursor has already nulled.
    if (SUCCEEDED(hr)) {
        *slot = cursor;
    }
    return hr;
}

void UpdateSealCursor(float realZoom, SealCursorInfo* info, HCURSOR* slot) {
    TraceHelper trace(L"UpdateSealCursor");
    if (!slot) {
        return;
    }
    // The previous cursor is destroyed even when no new one can be made, so *slot never keeps a
    // destroyed handle.
    if (*slot) {
        DestroyCursor(*slot);
        *slot = nullptr;
    }
    if (info && info->resolution > 0) {
        // A point is 1/72 inch, so seal pixels map to screen pixels at realZoom * 72 / dpi. At
        // realZoom 1 and 300 dpi that is 0.24, which takes the shrink path and turns a 600-pixel
        // seal into 144 pixels.
        HRESULT hr = CreateCursorByZoom(realZoom * 72 / info->resolution, info, slot);
        LogF("CreateCursorByZoom hResult = 0x%08x", (unsigned)hr);
        if (SUCCEEDED(hr) && *slot) {
            return;
        }
    }
    // The fallback is asked for as a square whose side is realZoom * 100 truncated, so 150 pixels
    // at 1.5; if it fails too, *slot stays null and the error is only logged.
    int side = (int)(realZoom * 100);
    *slot = (HCURSOR)LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_SEAL_CURSOR_FALLBACK), IMAGE_CURSOR,
                                side, side, 0);
    if (!*slot) {
        LogF("LoadImage error code = %d", (int)GetLastError());
    }
}
