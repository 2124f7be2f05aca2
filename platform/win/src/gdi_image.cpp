// LoadImageW: bitmaps from .bmp files and resources, icons and cursors from
// the module's icon and cursor groups (DIB or PNG images).
#include "gdi_dc.h"

#include "win/file.h"
#include "win/kernel.h"
#include "win/metrics.h"
#include "win/resource.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

using namespace gdi::detail;

namespace {

// Larger .bmp files are not something the program ships or loads.
constexpr std::streamoff kMaxFile = 256 << 20;

uint16_t U16(const uint8_t* p) {
    // Little-endian byte reads, with no alignment needed for p.
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t U32(const uint8_t* p) {
    return (uint32_t)U16(p) | ((uint32_t)U16(p + 2) << 16);
}

// A DIB in memory: header, colour table (or masks), then rows.
struct DibView {
    // Points into infoCopy, so it is valid only inside this same view object.
    const BITMAPINFO* info = nullptr;
    // The header is cut to 40 bytes, followed by the table and at least 4 bytes so bmiColors[0] is
    // in bounds.
    std::vector<uint8_t> infoCopy;  // header + table, aligned
    // Rows inside the caller's data, which the view does not own.
    const uint8_t* bits = nullptr;
    int width = 0, height = 0, bpp = 0;
    size_t stride = 0;
};

// Checks a DIB of `size` bytes; `halfHeight` for icon images (the header's
// height covers the image and its mask).
bool ParseDib(const uint8_t* data, size_t size, bool halfHeight, DibView* v) {
    if (size < sizeof(BITMAPINFOHEADER)) {
        return false;
    }
    uint32_t headerSize = U32(data);
    // Larger headers (V4, V5) are accepted, but only their first 40 bytes are read.
    if (headerSize < sizeof(BITMAPINFOHEADER) || headerSize > size) {
        return false;
    }
    BITMAPINFOHEADER h;
    memcpy(&h, data, sizeof h);
    // INT_MIN is refused because std::abs of it overflows.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT_MIN || h.biPlanes != 1) {
        return false;
    }
    int height = std::abs((int)h.biHeight);
    if (halfHeight) {
        height /= 2;
    }
    int bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        return false;
    }
    size_t table = 0;
    if (bpp <= 8) {
        // A smaller biClrUsed shortens the table: 8 bpp with biClrUsed 16 gives 64 bytes.
        table = (h.biClrUsed && h.biClrUsed < (1u << bpp) ? h.biClrUsed : (1u << bpp)) * 4;
    } else if (h.biCompression == BI_BITFIELDS && headerSize == sizeof(BITMAPINFOHEADER)) {
        table = 12;
    }
    // Rows pad to 4 bytes: width 10 at 24 bpp gives (240 + 31) / 32 × 4 = 32 bytes.
    size_t stride = (((size_t)h.biWidth * bpp + 31) / 32) * 4;
    size_t need = headerSize + table + stride * height;
    if (height < 1 || h.biWidth > 32767 || height > 32767 || need > size) {
        return false;
    }
    v->infoCopy.assign(sizeof(BITMAPINFOHEADER) + std::max<size_t>(table, 4), 0);
    memcpy(v->infoCopy.data(), data, sizeof(BITMAPINFOHEADER));
    memcpy(v->infoCopy.data() + sizeof(BITMAPINFOHEADER), data + headerSize, table);
    auto* info = reinterpret_cast<BITMAPINFO*>(v->infoCopy.data());
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // The halved icon height is written back, keeping the sign that marks top-down rows.
    info->bmiHeader.biHeight = h.biHeight < 0 ? -height : height;
    if (bpp <= 8) {
        // biClrUsed is set explicitly so readers of the copy size the table exactly.
        info->bmiHeader.biClrUsed = (DWORD)(table / 4);
    }
    v->info = info;
    v->bits = data + headerSize + table;
    v->width = h.biWidth;
    v->height = height;
    v->bpp = bpp;
    v->stride = stride;
    return true;
}

HBITMAP BitmapFromDib(const DibView& v, bool dibSection) {
    // A DIB section keeps the bits as given; otherwise CreateDIBitmap makes a device bitmap from
    // them.
    if (dibSection) {
        void* bits = nullptr;
        HBITMAP b = CreateDIBSection(nullptr, v.info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (b) {
            memcpy(bits, v.bits, v.stride * v.height);
            AsBitmap(b)->Pull();
        }
        return b;
    }
    return CreateDIBitmap(nullptr, &v.info->bmiHeader, CBM_INIT, v.bits, v.info, DIB_RGB_COLORS);
}

HANDLE LoadBitmapImage(HINSTANCE instance, LPCWSTR name, int cx, int cy, UINT flags) {
    std::vector<uint8_t> file;
    const uint8_t* dib = nullptr;
    size_t size = 0;
    if (flags & LR_LOADFROMFILE) {
        if (IS_INTRESOURCE(name)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        std::ifstream in(WideToOsPath(name), std::ios::binary);
        if (!in) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        in.seekg(0, std::ios::end);
        std::streamoff length = in.tellg();
        in.seekg(0);
        // The smallest file holds the 14-byte file header and a 40-byte info header.
        if (length < 14 + 40 || length > kMaxFile) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        file.resize((size_t)length);
        in.read((char*)file.data(), length);
        // "BM", then the offset of the rows, which must follow the header
        // and table that the DIB parse finds itself.
        if (!in || file[0] != 'B' || file[1] != 'M') {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // The 14-byte file header is skipped so ParseDib sees a packed DIB, the same layout as a
        // bitmap resource.
        dib = file.data() + 14;
        size = file.size() - 14;
    } else {
        HRSRC r = FindResourceW(instance, name, RT_BITMAP);
        if (!r) {
            return nullptr;
        }
        dib = (const uint8_t*)LockResource(LoadResource(instance, r));
        size = SizeofResource(instance, r);
    }
    DibView v;
    if (!ParseDib(dib, size, false, &v)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!file.empty()) {
        // The file header says where the rows are.
        uint32_t offset = U32(file.data() + 10);
        // The file's row offset is used only if the rows fit inside the data. Otherwise the rows
        // are taken right after the table.
        if (offset >= 14 && offset - 14 + v.stride * v.height <= size) {
            v.bits = file.data() + offset;
        }
    }
    HBITMAP b = BitmapFromDib(v, (flags & LR_CREATEDIBSECTION) != 0);
    // Scaling goes through CopyImage with LR_COPYDELETEORG. The code relies on it freeing b on
    // success, and deletes b itself only when the copy fails.
    if (b && ((cx && cx != v.width) || (cy && cy != v.height))) {
        HBITMAP scaled = (HBITMAP)CopyImage(b, IMAGE_BITMAP, cx, cy,
                                            LR_COPYDELETEORG | (flags & LR_CREATEDIBSECTION));
        if (!scaled) {
            DeleteObject(b);
        }
        b = scaled;
    }
    return (HANDLE)(GdiObject*)b;
}

// An icon or cursor from one image resource (a DIB with its mask, or a PNG).
HICON IconFromImage(const uint8_t* data, size_t size, bool icon, POINT hot) {
    // The standard eight-byte PNG signature marks a PNG image resource.
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    HBITMAP color = nullptr, mask = nullptr;
    if (size >= 8 && memcmp(data, kPng, 8) == 0) {
        struct Reader {
            const uint8_t* p;
            size_t left;
        } reader{data, size};
        cairo_surface_t* png = cairo_image_surface_create_from_png_stream(
            [](void* closure, unsigned char* out, unsigned int n) {
                auto* r = static_cast<Reader*>(closure);
                // A request past the end fails the read, which makes cairo report an error status
                // instead of reading beyond the resource.
                if (n > r->left) {
                    return CAIRO_STATUS_READ_ERROR;
                }
                memcpy(out, r->p, n);
                r->p += n;
                r->left -= n;
                return CAIRO_STATUS_SUCCESS;
            },
            &reader);
        if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(png);
            return nullptr;
        }
        int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
        // The PNG's colours go into a 32-bit bitmap. Since any nonzero alpha makes
        // CreateIconIndirect use alpha, the mask's contents matter only for a fully transparent
        // image.
        Bitmap* c = Bitmap::Create(w, h, 32, true, false, nullptr, 0);
        RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        Bitmap* m = Bitmap::Create(w, h, 1, false, false, bw, 2);
        if (c && m) {
            // Icon colours are straight alpha; cairo's are premultiplied.
            cairo_surface_flush(png);
            std::vector<uint32_t> row((size_t)w);
            for (int y = 0; y < h; y++) {
                auto* src = (const uint32_t*)(cairo_image_surface_get_data(png) +
                                              (size_t)y * cairo_image_surface_get_stride(png));
                for (int x = 0; x < w; x++) {
                    uint32_t a = src[x] >> 24;
                    // Reverses premultiplication, rounding to nearest: a = 128 with a stored 64
                    // gives (64 × 255 + 64) / 128 = 127. Zero alpha gives black.
                    auto ch = [&](int s) { return a ? ((((src[x] >> s) & 0xFF) * 255 + a / 2) / a) & 0xFF : 0; };
                    row[x] = (a << 24) | (ch(16) << 16) | (ch(8) << 8) | ch(0);
                }
                c->WriteRow(y, row.data());
            }
            c->Pull();
        }
        cairo_surface_destroy(png);
        color = c;
        mask = m;
    } else {
        DibView v;
        if (!ParseDib(data, size, true, &v)) {
            return nullptr;
        }
        color = BitmapFromDib(v, true);
        // The AND mask follows the image: 1-bit rows, bottom-up.
        size_t maskStride = (((size_t)v.width + 31) / 32) * 4;
        const uint8_t* maskBits = v.bits + v.stride * v.height;
        // The mask is used only if all its rows fit within the resource.
        if (maskBits + maskStride * v.height <= data + size) {
            RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
            // Mask rows run top-down when the image's do.
            Bitmap* m = Bitmap::Create(v.width, v.height, 1, false, v.info->bmiHeader.biHeight < 0, bw, 2);
            if (m) {
                memcpy(m->base, maskBits, maskStride * v.height);
                m->Pull();
            }
            mask = m;
        } else {
            // No room for a mask: the colours alone (their alpha, if any).
            mask = CreateBitmap(v.width, v.height, 1, 1, nullptr);
        }
    }
    HICON result = nullptr;
    // Both bitmaps are needed. CreateIconIndirect copies them, so these are deleted whether or not
    // it succeeds.
    if (color && mask) {
        ICONINFO ii{icon ? TRUE : FALSE, (DWORD)hot.x, (DWORD)hot.y, mask, color};
        result = CreateIconIndirect(&ii);
    }
    DeleteObject(color);
    DeleteObject(mask);
    return result;
}

HICON LoadIconImage(HINSTANCE instance, LPCWSTR name, bool icon, int cx, int cy, UINT flags) {
    HRSRC group = FindResourceW(instance, name, icon ? RT_GROUP_ICON : RT_GROUP_CURSOR);
    if (!group) {
        return nullptr;
    }
    auto* dir = (const uint8_t*)LockResource(LoadResource(instance, group));
    DWORD size = SizeofResource(instance, group);
    // A group directory is a 6-byte header (reserved, type, count) followed by 14-byte entries.
    // Type 1 means icons and 2 means cursors.
    if (size < 6 || U16(dir + 2) != (icon ? 1 : 2)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int count = U16(dir + 4);
    if (count < 1 || 6 + 14 * (size_t)count > size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (flags & LR_DEFAULTSIZE) {
        cx = cx ? cx : GetSystemMetrics(icon ? SM_CXICON : SM_CXCURSOR);
        cy = cy ? cy : GetSystemMetrics(icon ? SM_CYICON : SM_CYCURSOR);
    }
    // The entry nearest in size; on a tie the one with more colours.
    int best = 0;
    long bestDist = LONG_MAX;
    int bestBits = -1;
    // With no size requested the loop is skipped and the first entry is used.
    for (int i = 0; i < count && (cx || cy); i++) {
        const uint8_t* e = dir + 6 + 14 * i;
        // Icon entries hold one-byte sizes where 0 means 256. Cursor entries hold 16-bit sizes
        // whose height covers image and mask, hence the halving.
        int w = icon ? (e[0] ? e[0] : 256) : U16(e);
        int h = icon ? (e[1] ? e[1] : 256) : U16(e + 2) / 2;
        int bits = U16(e + 6);
        // A missing dimension takes the other: cx = 32, cy = 0 compares each entry against 32×32.
        long dist = std::labs((long)w - (cx ? cx : cy)) + std::labs((long)h - (cy ? cy : cx));
        if (dist < bestDist || (dist == bestDist && bits > bestBits)) {
            best = i, bestDist = dist, bestBits = bits;
        }
    }
    // The image's resource id sits at offset 12 of its entry.
    WORD id = U16(dir + 6 + 14 * best + 12);
    HRSRC r = FindResourceW(instance, MAKEINTRESOURCEW(id), icon ? RT_ICON : RT_CURSOR);
    if (!r) {
        return nullptr;
    }
    auto* image = (const uint8_t*)LockResource(LoadResource(instance, r));
    size_t imageSize = SizeofResource(instance, r);
    POINT hot{};
    if (!icon) {
        // A cursor image starts with its hot spot.
        if (imageSize < 4) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // The hot spot is two little-endian 16-bit values, x then y, and is stripped before the
        // image is parsed.
        hot = POINT{U16(image), U16(image + 2)};
        image += 4;
        imageSize -= 4;
    }
    HICON result = IconFromImage(image, imageSize, icon, hot);
    if (!result) {
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return result;
}

}  // namespace

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    // Negative sizes are refused; 0 means the image's own size, or the default metric under
    // LR_DEFAULTSIZE.
    if (!name || cx < 0 || cy < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (type == IMAGE_BITMAP) {
        return LoadBitmapImage(instance, name, cx, cy, flags);
    }
    if (type != IMAGE_ICON && type != IMAGE_CURSOR) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool icon = type == IMAGE_ICON;
    // Only shared loads of integer resource ids are cached. Loading icons or cursors from files is
    // not supported.
    if (!(flags & LR_SHARED) || !IS_INTRESOURCE(name) || (flags & LR_LOADFROMFILE)) {
        if (flags & LR_LOADFROMFILE) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return nullptr;
        }
        return LoadIconImage(instance, name, icon, cx, cy, flags);
    }
    // Shared: one object per resource and size for the whole run.
    static std::mutex lock;
    // Key: module, id, kind, size and LR_DEFAULTSIZE. Cached icons stay for the whole run.
    static std::map<std::tuple<HINSTANCE, UINT_PTR, bool, int, int, bool>, HICON> shared;
    std::lock_guard<std::mutex> guard(lock);
    auto key = std::make_tuple(instance, (UINT_PTR)name, icon, cx, cy, (flags & LR_DEFAULTSIZE) != 0);
    auto it = shared.find(key);
    if (it != shared.end()) {
        // A repeat load returns the same handle. Failures are not cached, so they are retried.
        return it->second;
    }
    HICON h = LoadIconImage(instance, name, icon, cx, cy, flags);
    if (h) {
        // Marked shared, so DestroyIcon leaves the cached object alive.
        h->shared = true;
        shared.emplace(key, h);
    }
    return h;
}
