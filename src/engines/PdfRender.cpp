// Rendering pages into bitmaps with MuPDF's draw device, and the choice of
// drawing device.

#include "engines/GdiPlusDevice.h"
#include "engines/PageBitmap.h"
#include "engines/PdfEngine.h"
#include "engines/PdfPagePrep.h"
#include "engines/PdfPageRun.h"

#include <cstring>

#include "win/window.h"
#include <mutex>

// A top-down 32-bit DIB section; null for sizes the layer refuses. With
// `white`, every byte starts as 0xFF: the opaque white a page is drawn on,
// written once with the memory rather than cleared a second time.
static HBITMAP NewDibSection32(int w, int h, void** bits, bool white = false) {
    if (w <= 0 || h <= 0) {
        return nullptr;
    }
    BITMAPINFO bmi = TopDownBitmapInfo32(w, h);
    bmi.bmiHeader.biSizeImage = (DWORD)((size_t)w * 4 * h);
    *bits = nullptr;
    HBITMAP hbmp = white ? CreateDIBSectionFilled(&bmi, DIB_RGB_COLORS, bits, 0xFF)
                         : CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, bits, nullptr, 0);
    if (hbmp && !*bits) {
        DeleteObject(hbmp);
        hbmp = nullptr;
    }
    return hbmp;
}

PageBitmap* NewPageBitmapFromPixmap(fz_context* ctx, fz_pixmap* pix) {
    int n = fz_pixmap_components(ctx, pix);
    int colorants = fz_pixmap_colorants(ctx, pix);
    fz_colorspace* cs = fz_pixmap_colorspace(ctx, pix);
    if (colorants != 3 || (n != 3 && n != 4) || !cs) {
        return nullptr;
    }
    bool bgr = cs == fz_device_bgr(ctx);
    int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
    if (w <= 0 || h <= 0) {
        return nullptr;
    }
    const unsigned char* src = fz_pixmap_samples(ctx, pix);
    ptrdiff_t stride = fz_pixmap_stride(ctx, pix);

    // Always 32 bits: the drawing layer keeps every bitmap as a 32-bit
    // surface, so an 8-bit palette bitmap would cost a conversion and a
    // second copy rather than save memory.
    void* bits = nullptr;
    HBITMAP hbmp = NewDibSection32(w, h, &bits);
    if (!hbmp) {
        return nullptr;
    }
    for (int y = 0; y < h; y++) {
        const unsigned char* s = src + y * stride;
        unsigned char* d = (unsigned char*)bits + (size_t)y * w * 4;
        for (int x = 0; x < w; x++, s += n, d += 4) {
            d[0] = bgr ? s[0] : s[2];
            d[1] = s[1];
            d[2] = bgr ? s[2] : s[0];
            d[3] = 0xFF;
        }
    }
    return new PageBitmap(hbmp, w, h);
}

unsigned char* PageBitmapPixels(const PageBitmap* bmp) {
    if (!bmp || bmp->width <= 0 || bmp->height <= 0) {
        return nullptr;
    }
    size_t bytes = (size_t)bmp->width * 4 * bmp->height;
    unsigned char* px = (unsigned char*)malloc(bytes);
    if (!px) {
        return nullptr;
    }
    BITMAPINFO bmi = TopDownBitmapInfo32(bmp->width, bmp->height);
    HDC screen = GetDC(nullptr);
    int rows = GetDIBits(screen, bmp->hbmp, 0, bmp->height, px, &bmi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows != bmp->height) {
        free(px);
        return nullptr;
    }
    return px;
}

namespace {

// Tells whether a page blends otherwise than normally (a group with a blend
// mode, or a knockout group).
struct BlendFinder {
    fz_device super;
    bool* found;
};

void FindBlend(fz_context*, fz_device* dev, fz_rect, fz_colorspace*, int, int knockout, int blendmode, float) {
    if (blendmode != FZ_BLEND_NORMAL || knockout) {
        *reinterpret_cast<BlendFinder*>(dev)->found = true;
    }
}

// Null when MuPDF cannot make it.
fz_device* NewBlendFinder(fz_context* ctx, bool* found) {
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(ctx) {
        BlendFinder* f = fz_new_derived_device(ctx, BlendFinder);
        f->found = found;
        f->super.begin_group = FindBlend;
        dev = &f->super;
    }
    fz_catch(ctx) {
        dev = nullptr;
    }
    return dev;
}

}  // namespace

bool PdfEngineImpl::ShouldUseGdiPlusDevice(pdf_page* page, float zoom, fz_rect area, FitzAbortCookie* cookie) {
    PageListRecord* run = AcquirePageList(page, false, cookie);
    if (!run) {
        return false;
    }
    bool res = false;
    if (run->clipPathCount > 50000) {
        res = false;
    } else if (zoom > 40.0f) {
        res = true;
    } else if (run->hasType3Text) {
        res = false;
    } else if (run->pathCount > 100000) {
        fz_rect bounds = fz_empty_rect;
        {
            std::lock_guard<ContextLock> guard(contextLock);
            fz_context* ctx = Ctx();
            fz_try(ctx) {
                bounds = EnginePageBounds(ctx, page);
            }
            fz_catch(ctx) {}
        }
        fz_irect a = fz_round_rect(area);
        fz_irect p = fz_round_rect(bounds);
        res = !(a.x0 <= p.x0 && a.y0 <= p.y0 && a.x1 >= p.x1 && a.y1 >= p.y1);
    }
    ReleasePageList(run);
    return res;
}

pdf_page* PdfEngineImpl::LoadPdfPageForRender(int pageNo, FitzAbortCookie* cookie) {
    std::lock_guard<ContextLock> guard(pageLock);
    BeginDrawing(cookie);
    renderCookie = cookie;
    pdf_page* page = LoadPdfPage(pageNo, false, true);
    renderCookie = nullptr;
    EndDrawing(cookie);
    return page;
}

bool PdfEngineImpl::RenderArea(pdf_page* page, const DoubleRect* pageRect, fz_rect* area) {
    if (pageRect) {
        *area = fz_make_rect((float)pageRect->x, (float)pageRect->y, (float)(pageRect->x + pageRect->dx),
                             (float)(pageRect->y + pageRect->dy));
        return true;
    }
    fz_context* ctx = Ctx();
    std::lock_guard<ContextLock> guard(contextLock);
    fz_try(ctx) {
        *area = EnginePageBounds(ctx, page);
    }
    fz_catch(ctx) {
        return false;
    }
    return true;
}

bool PdfEngineImpl::DrawIntoBits(pdf_page* page,
                                 void* bits,
                                 fz_irect box,
                                 fz_matrix ctm,
                                 fz_rect clip,
                                 RenderPurpose target,
                                 FitzAbortCookie* cookie) {
    fz_context* ctx = Ctx();
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    {
        std::lock_guard<ContextLock> guard(contextLock);
        fz_var(pix);
        fz_var(dev);
        fz_try(ctx) {
            // The bitmap memory already holds opaque white (every byte
            // 0xFF, as clearing the pixmap to 0xFF would leave it).
            pix = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_bgr(ctx), box, nullptr, 1, (unsigned char*)bits);
            dev = fz_new_draw_device(ctx, fz_identity, pix);
        }
        fz_catch(ctx) {
            fz_drop_pixmap(ctx, pix);
            return false;
        }
    }
    bool ok = PlayPage(page, dev, ctm, target, &clip, true, cookie);
    std::lock_guard<ContextLock> guard(contextLock);
    fz_drop_pixmap(ctx, pix);
    return ok;
}

PageBitmap* PdfEngineImpl::RenderPageBitmap(int pageNo,
                                            float zoom,
                                            int rotation,
                                            const DoubleRect* pageRect,
                                            RenderPurpose target,
                                            AbortCookie** cookieOut) {
    // The cookie exists from the start: whoever aborts the render stops
    // whatever part of it runs, the page's first run included.
    FitzAbortCookie* cookie = PublishAbortCookie(cookieOut);
    if (cookie && target == RenderPurpose::View) {
        cookie->yields = true;
    }
    pdf_page* page = LoadPdfPageForRender(pageNo, cookie);
    fz_context* ctx = Ctx();
    if (!page || !ctx) {
        return nullptr;
    }
    fz_rect area;
    if (!RenderArea(page, pageRect, &area)) {
        return nullptr;
    }
    // The page is drawn with the turn and zoom alone, into a pixmap placed
    // where the turned page lands. Whenever the turned page box covers whole
    // pixels this is PageTransformFromPage shifted by whole pixels, so the
    // bitmap is the same; MuPDF's anti-aliasing, however, depends on where
    // on its pixel grid a page is drawn, and drawing at these coordinates
    // gives exactly the pixels of MuPDF's own renderer. On a turned page
    // whose size is not a whole number of pixels the bitmap sits up to a
    // pixel away from ConvertRect's coordinates.
    fz_matrix ctm = fz_pre_scale(fz_rotate((float)rotation), zoom, zoom);
    fz_irect box = fz_round_rect(fz_transform_rect(area, ctm));

    int w = box.x1 - box.x0, h = box.y1 - box.y0;
    void* bits = nullptr;
    HBITMAP hbmp = NewDibSection32(w, h, &bits, true);
    if (!hbmp) {
        return nullptr;
    }

    // Very high zooms and partial tiles of path-heavy pages are drawn by the
    // GDI+ device (the page's run is recorded for the view anyway, so asking
    // costs nothing extra). It falls back to MuPDF's bitmap by itself when
    // the device cannot be made; a false answer is an abort or an error.
    if (target == RenderPurpose::View && ShouldUseGdiPlusDevice(page, zoom, area, cookie)) {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = dc ? SelectObject(dc, hbmp) : nullptr;
        bool ok = dc && RenderPageToDC(dc, IntRect(0, 0, w, h), pageNo, zoom, rotation, pageRect, target, cookie);
        if (dc) {
            SelectObject(dc, old);
            DeleteDC(dc);
        }
        if (!ok) {
            DeleteObject(hbmp);
            return nullptr;
        }
        return new PageBitmap(hbmp, w, h);
    }

    // MuPDF draws straight into the bitmap's memory (BGR with alpha, which
    // stays opaque on the white page), so no second copy of the page exists.
    if ((cookie && cookie->Aborted()) || !DrawIntoBits(page, bits, box, ctm, fz_rect_from_irect(box), target, cookie)) {
        DeleteObject(hbmp);
        return nullptr;
    }
    return new PageBitmap(hbmp, w, h);
}

// Into a device context (printing). The page area lands at the screen
// rectangle's corner; the rectangle is filled white and drawing is clipped
// to the page area. The GDI+ drawing device draws the page; MuPDF draws into
// a bitmap copied onto the context when that device cannot be made.
bool PdfEngineImpl::DrawPageToDC(HDC hdc,
                                 IntRect screenRect,
                                 int pageNo,
                                 float zoom,
                                 int rotation,
                                 const DoubleRect* pageRect,
                                 RenderPurpose target,
                                 AbortCookie** cookieOut) {
    FitzAbortCookie* cookie = PublishAbortCookie(cookieOut);
    return RenderPageToDC(hdc, screenRect, pageNo, zoom, rotation, pageRect, target, cookie);
}

bool PdfEngineImpl::RenderPageToDC(HDC hdc,
                                     IntRect screenRect,
                                     int pageNo,
                                     float zoom,
                                     int rotation,
                                     const DoubleRect* pageRect,
                                     RenderPurpose target,
                                     FitzAbortCookie* cookie) {
    pdf_page* page = LoadPdfPageForRender(pageNo, cookie);
    fz_context* ctx = Ctx();
    if (!page || !ctx || !hdc) {
        return false;
    }
    fz_matrix ctm = PageTransformFromPage(page, zoom, rotation);
    fz_rect area;
    if (!RenderArea(page, pageRect, &area)) {
        return false;
    }
    fz_irect box = fz_round_rect(fz_transform_rect(area, ctm));
    ctm = fz_concat(ctm, fz_translate((float)(screenRect.x - box.x0), (float)(screenRect.y - box.y0)));

    HBRUSH white = CreateSolidBrush(0xFFFFFF);
    RECT rc = {screenRect.x, screenRect.y, screenRect.x + screenRect.dx, screenRect.y + screenRect.dy};
    FillRect(hdc, &rc, white);
    DeleteObject(white);

    fz_rect clip = fz_make_rect((float)rc.left, (float)rc.top, (float)rc.right, (float)rc.bottom);
    if (pageRect) {
        clip = fz_intersect_rect(clip, fz_transform_rect(area, ctm));
    }
    fz_irect ibox = fz_round_rect(clip);
    clip = fz_rect_from_irect(ibox);
    // The GDI+ drawing device draws onto the context itself (paths and
    // images reach a printer as such); a bitmap drawn by MuPDF is the
    // fallback when the device cannot be made.
    fz_device* gdiplus = nullptr;
    {
        std::lock_guard<ContextLock> guard(contextLock);
        fz_var(gdiplus);
        fz_try(ctx) {
            gdiplus = NewGdiPlusDevice(ctx, hdc, clip);
        }
        fz_catch(ctx) {
            gdiplus = nullptr;
        }
    }
    bool printer = GetDeviceCaps(hdc, TECHNOLOGY) == DT_RASPRINTER;
    if (gdiplus && printer && page->transparency) {
        // A printer gets a page's own transparency group drawn straight
        // onto the sheet, unless something on the page blends with what
        // lies below it, which needs the group's pixels.
        bool blends = false;
        fz_device* finder = nullptr;
        {
            std::lock_guard<ContextLock> guard(contextLock);
            finder = NewBlendFinder(ctx, &blends);
        }
        if (!finder || !PlayPage(page, finder, ctm, target, &clip, false, cookie)) {
            blends = true;
        }
        if (blends) {
            KeepGdiPlusPageGroup(gdiplus);
        }
    }
    if (gdiplus) {
        bool played = PlayPage(page, gdiplus, ctm, target, &clip, true, cookie);
        if (printer) {
            // A printed page's decoded images are not needed again: the
            // store keeps no page's images, so printing a long document
            // takes no more memory than printing its largest page.
            std::lock_guard<ContextLock> guard(contextLock);
            fz_empty_store(ctx);
            ForgetPreparedResources(ctx, pagePrep);
        }
        return played;
    }
    int w = ibox.x1 - ibox.x0, h = ibox.y1 - ibox.y0;
    void* bits = nullptr;
    HBITMAP hbmp = NewDibSection32(w, h, &bits, true);
    if (!hbmp) {
        return w <= 0 || h <= 0;
    }
    bool ok = DrawIntoBits(page, bits, ibox, ctm, clip, target, cookie);
    if (ok) {
        HDC mem = CreateCompatibleDC(hdc);
        HGDIOBJ old = SelectObject(mem, hbmp);
        ok = BitBlt(hdc, ibox.x0, ibox.y0, w, h, mem, 0, 0, SRCCOPY) != 0;
        SelectObject(mem, old);
        DeleteDC(mem);
    }
    DeleteObject(hbmp);
    return ok;
}
