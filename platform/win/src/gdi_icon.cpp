// Icons and cursors: ARGB images made from a colour bitmap and a mask.
#include "gdi_dc.h"

#include "win/kernel.h"
#include "win/metrics.h"
#include "win/presenter.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace gdi::detail;

HICON__::~HICON__() {
    // The icon owns its cairo image and its private copies of the mask and colour bitmaps.
    if (image) {
        cairo_surface_destroy(image);
    }
    delete mask;
    delete color;
}

namespace {

HICON__* AsIcon(HICON icon) {
    // The dynamic_cast runs only on handles IsLiveObject accepts. Live objects of other kinds
    // yield null.
    return IsLiveObject(icon) ? dynamic_cast<HICON__*>(static_cast<GdiObject*>(icon)) : nullptr;
}

uint32_t Premultiply(uint32_t argb) {
    uint32_t a = argb >> 24;
    // Rounds to nearest: alpha 128 with channel 255 gives (255 * 128 + 127) / 255 = 128.
    auto ch = [&](int shift) { return (((argb >> shift) & 0xFF) * a + 127) / 255; };
    return (a << 24) | (ch(16) << 16) | (ch(8) << 8) | ch(0);
}

}  // namespace

namespace gdi::detail {

Bitmap* Duplicate(const Bitmap* b) {
    Bitmap* c = Bitmap::Create(b->width, b->height, b->bpp, b->dib, b->topDown, b->colors.data(),
                               (int)b->colors.size());
    if (c) {
        // The raw row bytes are copied, so the copy keeps the source's stride and layout. Pull
        // follows, as after every direct write to base here.
        memcpy(c->base, b->base, (size_t)b->stride * b->height);
        c->Pull();
    }
    return c;
}

bool CursorImage(HCURSOR cursor, cairo_surface_t** image, POINT* hotspot) {
    HICON__* i = AsIcon(cursor);
    if (!i || !image) {
        return false;
    }
    *image = cairo_surface_reference(i->image);
    if (hotspot) {
        *hotspot = i->hotspot;
    }
    return true;
}

}  // namespace gdi::detail

HICON CreateIconIndirect(ICONINFO* info) {
    Bitmap* mask = info ? AsBitmap(info->hbmMask) : nullptr;
    Bitmap* color = info && info->hbmColor ? AsBitmap(info->hbmColor) : nullptr;
    if (!mask || (info->hbmColor && !color)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Without a colour bitmap the mask is double height: the AND half on top, the XOR half below.
    int w = color ? color->width : mask->width;
    int h = color ? color->height : mask->height / 2;
    if (w < 1 || h < 1 || mask->width < w || mask->height < (color ? h : 2 * h)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // c is sized to the wider of the two bitmaps because it may also receive a mask row, for the
    // XOR half.
    std::vector<uint32_t> m((size_t)mask->width), c((size_t)std::max(w, mask->width));
    bool alpha = false;
    // A 32-bit colour bitmap counts as alpha only if some pixel in the first w columns has nonzero
    // alpha. All-zero alpha falls back to the mask.
    if (color && color->bpp == 32) {
        for (int y = 0; y < h && !alpha; y++) {
            color->ReadRow(y, c.data());
            alpha = std::any_of(c.begin(), c.begin() + w, [](uint32_t v) { return (v >> 24) != 0; });
        }
    }
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(img);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    cairo_surface_flush(img);
    uint8_t* data = cairo_image_surface_get_data(img);
    int stride = cairo_image_surface_get_stride(img);
    for (int y = 0; y < h; y++) {
        mask->ReadRow(y, m.data());
        if (color) {
            color->ReadRow(y, c.data());
        } else {
            mask->ReadRow(y + h, c.data());  // the XOR half
        }
        auto* out = (uint32_t*)(data + (size_t)y * stride);
        for (int x = 0; x < w; x++) {
            uint32_t rgb = c[x] & 0xFFFFFF;
            bool andSet = (m[x] & 0xFFFFFF) != 0;
            // With alpha, the mask is ignored. Otherwise: AND 0 gives opaque colour, AND 1 with
            // XOR 0 gives transparent, and AND 1 with XOR nonzero gives black.
            if (alpha) {
                out[x] = Premultiply(c[x]);
            } else if (!andSet) {
                out[x] = 0xFF000000u | rgb;
            } else if (rgb == 0) {
                out[x] = 0;  // transparent
            } else {
                out[x] = 0xFF000000u;  // would invert the screen: black
            }
        }
    }
    // cairo must be told about the direct writes to the surface data before it uses them.
    cairo_surface_mark_dirty(img);
    auto* icon = new HICON__();
    icon->isIcon = info->fIcon != FALSE;
    // Icons get a centred hot spot whatever ICONINFO says; cursors keep the given one.
    icon->hotspot = info->fIcon ? POINT{w / 2, h / 2} : POINT{(LONG)info->xHotspot, (LONG)info->yHotspot};
    icon->image = img;
    // Copies are stored, so the caller still owns and must delete the bitmaps it passed in.
    icon->mask = Duplicate(mask);
    icon->color = color ? Duplicate(color) : nullptr;
    return icon;
}

BOOL GetIconInfo(HICON icon, ICONINFO* info) {
    HICON__* i = AsIcon(icon);
    if (!i || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->fIcon = i->isIcon;
    info->xHotspot = (DWORD)i->hotspot.x;
    info->yHotspot = (DWORD)i->hotspot.y;
    // New copies each call; the caller owns and must delete both bitmaps.
    info->hbmMask = i->mask ? Duplicate(i->mask) : nullptr;
    info->hbmColor = i->color ? Duplicate(i->color) : nullptr;
    return TRUE;
}

BOOL DestroyIcon(HICON icon) {
    HICON__* i = AsIcon(icon);
    if (!i) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Shared icons are not freed, yet the call still succeeds, so callers may destroy them without
    // effect.
    if (!i->shared) {
        delete i;
    }
    return TRUE;
}

// The standard cursors are shared objects that are never destroyed.
BOOL DestroyCursor(HCURSOR cursor) {
    if (wm::StandardCursorId(cursor)) {
        return TRUE;
    }
    return DestroyIcon(cursor);
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker, UINT flags) {
    DeviceContext* d = GetObjectType(dc) ? AsDC(dc) : nullptr;
    HICON__* i = AsIcon(icon);
    // At least one of the DI_IMAGE and DI_MASK bits must be set.
    if (!d || !i || !(flags & DI_NORMAL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int w = cairo_image_surface_get_width(i->image), h = cairo_image_surface_get_height(i->image);
    // A zero size means the system metric under DI_DEFAULTSIZE, otherwise the image's own size.
    if (cx == 0) {
        cx = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(i->isIcon ? SM_CXICON : SM_CXCURSOR) : w;
    }
    if (cy == 0) {
        cy = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(i->isIcon ? SM_CYICON : SM_CYCURSOR) : h;
    }
    // The flicker brush fills the target box before the icon is drawn over it.
    if (flicker) {
        RECT r{x, y, x + cx, y + cy};
        FillRect(dc, &r, flicker);
    }
    cairo_t* cr = d->BeginDraw();
    cairo_save(cr);
    cairo_rectangle(cr, x, y, cx, cy);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    // Clipping comes before the scale so the box is in device coordinates. The scale stretches the
    // image to cx by cy.
    cairo_scale(cr, (double)cx / w, (double)cy / h);
    if ((flags & DI_NORMAL) == DI_MASK) {
        // The mask alone: black where the icon shows.
        cairo_set_source_rgb(cr, 0, 0, 0);
        // The image's alpha acts as the mask: black wherever the icon is opaque.
        cairo_mask_surface(cr, i->image, 0, 0);
    } else if ((flags & DI_NORMAL) == DI_IMAGE) {
        // The image alone: its colours without the mask, over black.
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_source_surface(cr, i->image, 0, 0);
        cairo_paint(cr);
    } else {
        cairo_set_source_surface(cr, i->image, 0, 0);
        // Nearest filtering at native size keeps pixels sharp; GOOD smooths a scaled image.
        cairo_pattern_set_filter(cairo_get_source(cr), cx == w && cy == h ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
        cairo_paint(cr);
    }
    cairo_restore(cr);
    d->EndDraw();
    return TRUE;
}
