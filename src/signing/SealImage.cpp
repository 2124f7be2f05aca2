/*
 * Turns encoded seal image bytes into a document image object under the engine's context lock,
 * releases such objects, and paints the same bytes as a preview into a window. LoadImage and
 * FreeImage both take engine->contextLock because the document's context is shared with the render
 * thread. FitImageInto computes the centred, shrink-only placement that DrawImageOnWindow uses
 * when it composes the preview on white and copies it to the window.
 */
#include "signing/SealImage.h"

#include "base/Log.h"
#include "engines/PdfEngine.h"
#include "signlib/SealDataOperation.h"
#include "signlib/StepTrace.h"
#include "win/gdi.h"
#include "win/gdiplus.h"
#include "win/winerror.h"

#include <memory>
#include <mutex>

static const wchar_t kStepSource[] = L"SealImage";

HRESULT LoadImage(PdfEngineImpl* engine, const BYTE* data, DWORD length, fz_image** image) {
    TraceHelper trace(L"LoadImage");
    *image = nullptr;
    // A null engine is reported as the missing-document failure, and this happens before the data
    // is checked.
    pdf_document* doc = engine ? engine->GetPdfDocument() : nullptr;
    fz_context* ctx = engine ? engine->Ctx() : nullptr;
    if (!doc || !ctx) {
        STEP_FAILED(L"GetDocument()", L"NULL == doc", (HRESULT)0x8007054F);
        return (HRESULT)0x8007054F;
    }
    if (!data || length == 0) {
        STEP_FAILED(L"fz_new_image_from_data", L"TRUE", (HRESULT)0x8007070C);
        return (HRESULT)0x8007070C;
    }
    // The render thread shares the document's context.
    std::lock_guard<ContextLock> guard(engine->contextLock);
    fz_image* img = nullptr;
    fz_buffer* buf = nullptr;
    // fz_var keeps img and buf valid in the always and catch blocks after the library's
    // longjmp-based error unwinding.
    fz_var(img);
    fz_var(buf);
    fz_try(ctx) {
        buf = fz_new_buffer_from_copied_data(ctx, data, length);
        img = fz_new_image_from_buffer(ctx, buf);
    }
    // The buffer is dropped on both paths. The image keeps its own reference to the buffer, so
    // only the local reference is released here.
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
    }
    // On failure any partial image is dropped and img is set to null, so the check below reports
    // the error with the same code as empty input.
    fz_catch(ctx) {
        fz_drop_image(ctx, img);
        img = nullptr;
    }
    if (!img) {
        STEP_FAILED(L"fz_new_image_from_data", L"TRUE", (HRESULT)0x8007070C);
        return (HRESULT)0x8007070C;
    }
    STEP_DONE(L"fz_new_image_from_data");
    *image = img;
    return S_OK;
}

// Returns silently for a null engine, image or context, so cleanup paths can call it even when
// nothing was loaded.
void FreeImage(PdfEngineImpl* engine, fz_image* image) {
    if (!engine || !image) {
        return;
    }
    fz_context* ctx = engine->Ctx();
    if (!ctx) {
        return;
    }
    std::lock_guard<ContextLock> guard(engine->contextLock);
    fz_drop_image(ctx, image);
}

// Example: a 400x200 image in a 200x200 area gives rx 2 and ry 1, so the width fills the area: dw
// 200, dh 100, and the rectangle is (0, 50, 200, 100). A 100x50 image keeps its size and sits at
// (50, 75). Any non-positive size gives an empty rectangle.
IntRect FitImageInto(int w, int h, int cw, int ch) {
    if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0) {
        return IntRect();
    }
    double rx = (double)w / cw, ry = (double)h / ch;
    int dw = w, dh = h;
    // The image is only ever shrunk. The larger ratio decides which side fills the area, and the
    // other side is divided by that ratio and truncated.
    if (rx > 1 || ry > 1) {
        if (rx >= ry) {
            dw = cw;
            dh = (int)(h / rx);
        } else {
            dh = ch;
            dw = (int)(w / ry);
        }
    }
    return IntRect((cw - dw) / 2, (ch - dh) / 2, dw, dh);
}

HRESULT DrawImageOnWindow(HWND hwnd, const BYTE* data, DWORD length) {
    TraceHelper trace(L"DrawImageOnWindow");
    Gdiplus::Image* raw = nullptr;
    HRESULT hr = LoadImageFromData(data, length, &raw);
    // Owning the image from here frees it on every return, including the failure returns below.
    std::unique_ptr<Gdiplus::Image> image(raw);
    if (FAILED(hr)) {
        STEP_FAILED(L"LoadImageFromData", L"FAILED(hResult)", hr);
        return hr;
    }
    if (!image || image->GetLastStatus() != Gdiplus::Ok) {
        STEP_FAILED(L"LoadImageFromData", L"Ok != status", (HRESULT)0x8007054F);
        return (HRESULT)0x8007054F;
    }
    RECT rc{0, 0, 0, 0};
    GetClientRect(hwnd, &rc);
    int cw = rc.right - rc.left, ch = rc.bottom - rc.top;
    IntRect dest = FitImageInto((int)image->GetWidth(), (int)image->GetHeight(), cw, ch);
    HDC dc = GetDC(hwnd);
    if (!dc) {
        return E_FAIL;
    }
    HDC mem = CreateCompatibleDC(dc);
    // An empty client area gets no bitmap; then nothing is drawn and the call still returns S_OK.
    HBITMAP bmp = cw > 0 && ch > 0 ? CreateCompatibleBitmap(dc, cw, ch) : nullptr;
    // The preview is composed in a memory bitmap and copied with one BitBlt, so the window never
    // shows the white fill without the image.
    if (mem && bmp) {
        HGDIOBJ old = SelectObject(mem, bmp);
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        FillRect(mem, &rc, white);
        DeleteObject(white);
        if (!dest.IsEmpty()) {
            Gdiplus::Graphics g(mem);
            g.SetPageUnit(Gdiplus::UnitPixel);
            g.DrawImage(image.get(), Gdiplus::RectF((Gdiplus::REAL)dest.x, (Gdiplus::REAL)dest.y,
                                                    (Gdiplus::REAL)dest.dx, (Gdiplus::REAL)dest.dy));
        }
        BitBlt(dc, 0, 0, cw, ch, mem, 0, 0, SRCCOPY);
        // The original bitmap is selected back into the memory DC before the bitmap and DC are
        // deleted.
        SelectObject(mem, old);
    }
    if (bmp) {
        DeleteObject(bmp);
    }
    if (mem) {
        DeleteDC(mem);
    }
    ReleaseDC(hwnd, dc);
    return S_OK;
}
