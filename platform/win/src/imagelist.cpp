// Image lists: images of one size kept as 32-bit colour with straight
// alpha; masked images are transparent where their mask is set.
#include "comctl_common.h"

#include "win/winerror.h"

#include <mutex>
#include <set>
#include <vector>

// cx and cy are fixed at creation. Every image holds exactly cx*cy pixels, with straight alpha in
// the top byte.
struct IMAGELIST {
    int cx = 0;
    int cy = 0;
    UINT flags = 0;
    // CLR_NONE means no background fill. DrawEx uses this value when it is passed CLR_DEFAULT.
    COLORREF bk = CLR_NONE;
    std::vector<std::vector<DWORD>> images;  // cx*cy ARGB pixels, top-down
};

namespace {

// The set of live lists lets every entry point reject a handle before dereferencing it.
struct Lists {
    std::mutex lock;
    std::set<HIMAGELIST> live;
};

Lists& TheLists() {
    // Allocated once and never freed, so the registry stays usable even late in process teardown.
    static Lists* l = new Lists();
    return *l;
}

// On failure it sets ERROR_INVALID_HANDLE. The lock is released on return, so callers then use the
// list without holding it.
bool Alive(HIMAGELIST list) {
    std::lock_guard<std::mutex> guard(TheLists().lock);
    if (!list || !TheLists().live.count(list)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

// The bitmap's pixels as top-down 0x00RRGGBB (alpha as stored for 32-bit
// bitmaps), with its size.
bool ReadPixels(HBITMAP bitmap, std::vector<DWORD>* pixels, int* width, int* height) {
    BITMAP bm{};
    // Rejects zero width or height. A negative height marks a top-down bitmap, so its absolute
    // value is used below.
    if (!bitmap || !GetObjectW(bitmap, sizeof(bm), &bm) || bm.bmWidth <= 0 || bm.bmHeight == 0) {
        return false;
    }
    *width = bm.bmWidth;
    *height = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    BITMAPINFO bi = TopDownBitmapInfo32(*width, *height);
    // Zero-filled up front, so the buffer has the full size before GetDIBits writes into it.
    pixels->assign((size_t)*width * (size_t)*height, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    // Asking for a top-down 32-bit layout converts any source format and yields rows top to
    // bottom. Success requires every row to come back.
    int rows = GetDIBits(dc, bitmap, 0, (UINT)*height, pixels->data(), &bi, DIB_RGB_COLORS);
    DeleteDC(dc);
    return rows == *height;
}

DWORD Rgb(DWORD pixel) {
    return pixel & 0x00FFFFFF;
}

// COLORREF (0x00BBGGRR) as a DIB pixel (0x00RRGGBB).
DWORD PixelOf(COLORREF c) {
    // Swaps the red and blue bytes: RGB(255,0,0) = 0x000000FF becomes 0x00FF0000.
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// Splits a strip into images. `transparent(x, y, pixel)` tells masked-out
// pixels; 32-bit images keep their own alpha when they have any.
template <class Pred>
int AddStrip(HIMAGELIST list, const std::vector<DWORD>& px, int w, int h, bool hasAlpha, Pred transparent) {
    // Only whole images are taken. A width of 50 with cx 16 gives 3 images, and the last 2 columns
    // are ignored.
    int count = w / list->cx;
    if (count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Returns the index of the first new image, which is the count before any were added.
    int first = (int)list->images.size();
    for (int n = 0; n < count; n++) {
        std::vector<DWORD> image((size_t)list->cx * (size_t)list->cy, 0);
        // Rows below the bitmap's height stay 0, which is fully transparent. Rows beyond cy are
        // never read.
        for (int y = 0; y < list->cy && y < h; y++) {
            for (int x = 0; x < list->cx; x++) {
                int sx = n * list->cx + x;
                DWORD p = px[(size_t)y * (size_t)w + (size_t)sx];
                // Without alpha data, a pixel counts as opaque.
                DWORD alpha = hasAlpha ? (p >> 24) : 0xFF;
                // The mask test applies only to lists created with ILC_MASK.
                if ((list->flags & ILC_MASK) && transparent(sx, y, p)) {
                    alpha = 0;
                }
                image[(size_t)y * (size_t)list->cx + (size_t)x] = (alpha << 24) | Rgb(p);
            }
        }
        list->images.push_back(std::move(image));
    }
    return first;
}

// A 32-bit bitmap whose alpha bytes are all zero counts as having no alpha, so its images are not
// made fully transparent.
bool AnyAlpha(const std::vector<DWORD>& px) {
    for (DWORD p : px) {
        if (p >> 24) {
            return true;
        }
    }
    return false;
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
    // Each side must be between 1 and 4096.
    if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* list = new IMAGELIST();
    list->cx = cx;
    list->cy = cy;
    list->flags = flags;
    std::lock_guard<std::mutex> guard(TheLists().lock);
    TheLists().live.insert(list);
    return list;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    std::lock_guard<std::mutex> guard(TheLists().lock);
    // Removing the list from the set before deleting it makes a stale or repeated handle fail
    // instead of being deleted twice.
    if (!list || !TheLists().live.erase(list)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete list;
    return TRUE;
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask) {
    if (!Alive(list)) {
        return -1;
    }
    std::vector<DWORD> px;
    int w, h;
    if (!ReadPixels(image, &px, &w, &h)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // It is compared with Rgb(p), so the mask colour's top byte plays no part.
    DWORD key = PixelOf(mask);
    bool alpha = AnyAlpha(px);
    return AddStrip(list, px, w, h, alpha, [&](int, int, DWORD p) { return Rgb(p) == key; });
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
    if (!Alive(list)) {
        return -1;
    }
    // Draw the icon into a transparent 32-bit image of the list's size.
    BITMAPINFO bi = TopDownBitmapInfo32(list->cx, list->cy);
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bmp) {
        DeleteDC(dc);
        return -1;
    }
    HGDIOBJ old = SelectObject(dc, bmp);
    BOOL drawn = DrawIconEx(dc, 0, 0, icon, list->cx, list->cy, 0, nullptr, DI_NORMAL);
    SelectObject(dc, old);
    std::vector<DWORD> image((size_t)list->cx * (size_t)list->cy);
    const DWORD* p = (const DWORD*)bits;
    for (size_t i = 0; i < image.size(); i++) {
        // Premultiplied in the DIB; kept straight here.
        DWORD a = p[i] >> 24;
        if (a == 0) {
            image[i] = 0;
            continue;
        }
        // Undoes premultiplication. For example, with a = 128 a stored red of 64 becomes
        // 64*255/128 = 127. The min clamps channels that exceed alpha.
        DWORD r = ((p[i] >> 16) & 0xFF) * 255 / a, g = ((p[i] >> 8) & 0xFF) * 255 / a, b = (p[i] & 0xFF) * 255 / a;
        image[i] = (a << 24) | (std::min<DWORD>(r, 255) << 16) | (std::min<DWORD>(g, 255) << 8) | std::min<DWORD>(b, 255);
    }
    DeleteObject(bmp);
    DeleteDC(dc);
    // When drawing fails, the converted pixels are discarded here.
    if (!drawn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // A negative index appends. Otherwise the index must name an existing image, which is
    // replaced.
    if (index < 0) {
        list->images.push_back(std::move(image));
        return (int)list->images.size() - 1;
    }
    if ((size_t)index >= list->images.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    list->images[(size_t)index] = std::move(image);
    return index;
}

int ImageList_GetImageCount(HIMAGELIST list) {
    return Alive(list) ? (int)list->images.size() : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
    if (!Alive(list) || !cx || !cy) {
        return FALSE;
    }
    *cx = list->cx;
    *cy = list->cy;
    return TRUE;
}

BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC dc, int x, int y, int dx, int dy, COLORREF bk, COLORREF,
                      UINT style) {
    if (!Alive(list) || index < 0 || (size_t)index >= list->images.size()) {
        return FALSE;
    }
    // A dx or dy of 0 or less means full size. Larger values are capped at the image size, so only
    // the top-left part is drawn.
    int w = dx > 0 ? std::min(dx, list->cx) : list->cx;
    int h = dy > 0 ? std::min(dy, list->cy) : list->cy;
    COLORREF back = bk == CLR_DEFAULT ? list->bk : bk;
    // ILD_TRANSPARENT overrides any background colour, including the list's own.
    if (style & ILD_TRANSPARENT) {
        back = CLR_NONE;
    }
    // ILD_BLEND25 and ILD_BLEND50 are treated alike.
    bool blend = (style & (ILD_BLEND25 | ILD_BLEND50)) != 0;
    BITMAPINFO bi = TopDownBitmapInfo32(w, h);
    void* bits = nullptr;
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bmp) {
        DeleteDC(mem);
        return FALSE;
    }
    const std::vector<DWORD>& image = list->images[(size_t)index];
    DWORD* out = (DWORD*)bits;
    DWORD backPixel = PixelOf(back);
    for (int row = 0; row < h; row++) {
        for (int col = 0; col < w; col++) {
            DWORD p = image[(size_t)row * (size_t)list->cx + (size_t)col];
            DWORD a = p >> 24;
            if (style & ILD_MASK) {
                // The mask: black where the image is, white where it is not.
                p = a ? 0xFF000000 : 0xFFFFFFFF;
                a = 0xFF;
            } else if (back != CLR_NONE && a < 0xFF) {
                // Over the list's background colour.
                DWORD r = (((p >> 16) & 0xFF) * a + ((backPixel >> 16) & 0xFF) * (255 - a)) / 255;
                DWORD g = (((p >> 8) & 0xFF) * a + ((backPixel >> 8) & 0xFF) * (255 - a)) / 255;
                DWORD b = ((p & 0xFF) * a + (backPixel & 0xFF) * (255 - a)) / 255;
                p = (r << 16) | (g << 8) | b;
                a = 0xFF;
            }
            if (blend && !(style & ILD_MASK)) {
                // Opaque pixels drop to 127, so the underlying content shows through.
                a = a / 2;  // selected or focused: half shown
            }
            // Premultiplies, because AlphaBlend with AC_SRC_ALPHA expects premultiplied source
            // pixels.
            DWORD r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255, b = (p & 0xFF) * a / 255;
            out[(size_t)row * (size_t)w + (size_t)col] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    HGDIOBJ old = SelectObject(mem, bmp);
    // A constant alpha of 255 leaves each pixel's own alpha in sole control.
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    BOOL ok = AlphaBlend(dc, x, y, w, h, mem, 0, 0, w, h, bf);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    return ok;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style) {
    // Draws at full size using the list's background colour.
    return ImageList_DrawEx(list, index, dc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}
