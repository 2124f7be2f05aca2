// Bitmaps and DIB sections, memory DCs, pixel format conversions, DIB bits,
// the blits with their raster operations, and the device capabilities.
#include "gdi_dc.h"
#include "pixel_memory.h"

#include "win/kernel.h"
#include "win/metrics.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

using namespace gdi::detail;

namespace {

// cairo's image limit; also keeps every byte count inside an int.
constexpr int kMaxSide = 32767;

// Bytes per row, padded to 4 bytes and computed in 64 bits so width*bpp cannot overflow. Width 3
// at 24 bpp: 72 bits, (72+31)/32 = 3 dwords, 12 bytes.
int Stride(int width, int bpp) {
    return (int)((((long long)width * bpp + 31) / 32) * 4);
}

// A row format: the layout of one DIB or bitmap in memory.
struct Layout {
    // A Layout describes memory it does not own: colors points into a bitmap's table or into a
    // BITMAPINFO.
    int width = 0;
    int height = 0;
    int bpp = 32;
    // False means rows are stored bottom-up.
    bool topDown = false;
    int stride = 0;
    const RGBQUAD* colors = nullptr;
    int ncolors = 0;
};

// Maps a top-down row index to the stored row. For bottom-up with height 4, y=0 is stored row 3.
const uint8_t* RowOf(const Layout& l, const void* bits, int y) {
    return (const uint8_t*)bits + (size_t)(l.topDown ? y : l.height - 1 - y) * l.stride;
}

// Packs a table entry as cairo's 0x00RRGGBB.
uint32_t FromQuad(const RGBQUAD& q) {
    return ((uint32_t)q.rgbRed << 16) | ((uint32_t)q.rgbGreen << 8) | q.rgbBlue;
}

// Top-down row y of the layout into cairo pixels.
void Read(const Layout& l, const void* bits, int y, uint32_t* out) {
    const uint8_t* p = RowOf(l, bits, y);
    switch (l.bpp) {
        case 32:
            // DIB bytes B,G,R,X match cairo's native-endian 0x00RRGGBB word on a little-endian
            // machine, so rows are copied as they are. cairo ignores the fourth byte in RGB24.
            memcpy(out, p, (size_t)l.width * 4);
            return;
        case 24:
            for (int x = 0; x < l.width; x++, p += 3) {
                out[x] = ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
            }
            return;
        case 16:
            for (int x = 0; x < l.width; x++, p += 2) {
                // 5-5-5 little-endian. Each channel is widened to 8 bits by repeating its top
                // bits, so 31 becomes 248|7 = 255 and 0 stays 0.
                unsigned v = p[0] | (p[1] << 8);
                unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                out[x] = (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
            }
            return;
        default: {
            // Packed 1, 4 and 8 bpp rows, first pixel in the high bits. At 4 bpp, x=1 gives shift
            // 8-4*2 = 0, the low nibble of byte 0. Indices past the colour table read as black.
            int per = 8 / l.bpp;
            unsigned mask = (1u << l.bpp) - 1;
            for (int x = 0; x < l.width; x++) {
                int shift = 8 - l.bpp * (x % per + 1);
                int index = (p[x / per] >> shift) & mask;
                out[x] = index < l.ncolors ? FromQuad(l.colors[index]) : 0;
            }
            return;
        }
    }
}

// Maps a colour to the table index with the smallest squared RGB distance; the first index wins
// ties and an empty table gives 0. Results are cached per colour. The object keeps a reference to
// its layout, so it must not outlive that layout.
class Nearest {
  public:
    explicit Nearest(const Layout& l) : l(l) {}
    int Index(uint32_t c) {
        // Drops the top byte so colours that differ only there share a cache entry.
        c &= 0xFFFFFF;
        auto it = cache.find(c);
        if (it != cache.end()) {
            return it->second;
        }
        int best = 0;
        long bestDist = LONG_MAX;
        int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        for (int i = 0; i < l.ncolors; i++) {
            long dr = r - l.colors[i].rgbRed, dg = g - l.colors[i].rgbGreen, db = b - l.colors[i].rgbBlue;
            long dist = dr * dr + dg * dg + db * db;
            if (dist < bestDist) {
                bestDist = dist;
                best = i;
            }
        }
        cache.emplace(c, best);
        return best;
    }

  private:
    const Layout& l;
    std::unordered_map<uint32_t, int> cache;
};

// Cairo pixels into top-down row y of the layout.
void Write(const Layout& l, void* bits, int y, const uint32_t* in, Nearest* nearest) {
    // RowOf returns const, but here bits is writable memory.
    auto* p = const_cast<uint8_t*>(RowOf(l, bits, y));
    switch (l.bpp) {
        case 32:
            memcpy(p, in, (size_t)l.width * 4);
            return;
        case 24:
            for (int x = 0; x < l.width; x++, p += 3) {
                // Stored as B,G,R bytes.
                p[0] = in[x] & 0xFF;
                p[1] = (in[x] >> 8) & 0xFF;
                p[2] = (in[x] >> 16) & 0xFF;
            }
            return;
        case 16:
            for (int x = 0; x < l.width; x++, p += 2) {
                // Keeps the top 5 bits of each channel: 0xFF8000 gives r=31, g=16, b=0, v=0x7E00.
                unsigned v = (((in[x] >> 19) & 31) << 10) | (((in[x] >> 11) & 31) << 5) | ((in[x] >> 3) & 31);
                p[0] = v & 0xFF;
                p[1] = (v >> 8) & 0xFF;
            }
            return;
        default: {
            // nearest must be non-null for these depths.
            int per = 8 / l.bpp;
            unsigned mask = (1u << l.bpp) - 1;
            for (int x = 0; x < l.width; x++) {
                int shift = 8 - l.bpp * (x % per + 1);
                unsigned index = (unsigned)nearest->Index(in[x]) & mask;
                // Clears only this pixel's bits before ORing in its index, so the byte's other
                // pixels stay. At 1 bpp, x=1 uses shift 6.
                p[x / per] = (uint8_t)((p[x / per] & ~(mask << shift)) | (index << shift));
            }
            return;
        }
    }
}

// colors points into the bitmap's vector, so the result holds only while that table is unchanged.
Layout LayoutOf(const Bitmap* b) {
    Layout l;
    l.width = b->width;
    l.height = b->height;
    l.bpp = b->bpp;
    l.topDown = b->topDown;
    l.stride = b->stride;
    l.colors = b->colors.data();
    l.ncolors = (int)b->colors.size();
    return l;
}

bool ValidBpp(int bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// The layout a BITMAPINFO describes; false when it is not one we take.
bool LayoutOfInfo(const BITMAPINFO* info, UINT usage, Layout* l) {
    // Rejected: a null or short header, usages other than DIB_RGB_COLORS, non-positive width, zero
    // height, a side over kMaxSide, unsupported depths, and compression other than BI_RGB or the
    // two BI_RGB-equivalent mask sets.
    if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS) {
        return false;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > kMaxSide || std::abs((long)h.biHeight) > kMaxSide ||
        !ValidBpp(h.biBitCount)) {
        return false;
    }
    // Both the masks and the colour table start biSize bytes from the start of the info.
    const auto* masks = (const DWORD*)((const BYTE*)info + h.biSize);
    if (h.biCompression == BI_BITFIELDS) {
        // Only the masks that mean the BI_RGB layout.
        bool ok = (h.biBitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF) ||
                  (h.biBitCount == 16 && masks[0] == 0x7C00 && masks[1] == 0x3E0 && masks[2] == 0x1F);
        if (!ok) {
            return false;
        }
    } else if (h.biCompression != BI_RGB) {
        return false;
    }
    l->width = h.biWidth;
    l->height = std::abs((int)h.biHeight);
    l->bpp = h.biBitCount;
    // A negative biHeight marks a top-down DIB.
    l->topDown = h.biHeight < 0;
    l->stride = Stride(l->width, l->bpp);
    if (l->bpp <= 8) {
        int max = 1 << l->bpp;
        // biClrUsed 0 means a full table, and larger counts are cut to 2^bpp. At 8 bpp with
        // biClrUsed 16, indices 16 to 255 read as black.
        l->ncolors = h.biClrUsed ? std::min<int>((int)h.biClrUsed, max) : max;
        l->colors = (const RGBQUAD*)((const BYTE*)info + h.biSize);
    }
    return true;
}

// The shared 1x1 monochrome bitmap that every new memory DC starts with, created once on first
// use. It is permanent, so Select never records a DC in its selectedInto.
Bitmap* StockMonochrome() {
    static Bitmap* b = [] {
        RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        return Bitmap::Create(1, 1, 1, false, true, bw, 2, true);
    }();
    return b;
}

DeviceContext* DC(HDC dc) {
    // Validity goes through GetObjectType, so a dead handle also sets ERROR_INVALID_HANDLE.
    return GetObjectType(dc) ? AsDC(dc) : nullptr;
}

}  // namespace

namespace gdi::detail {

Bitmap* Bitmap::Create(int width,
                       int height,
                       int bpp,
                       bool dib,
                       bool topDown,
                       const RGBQUAD* colors,
                       int ncolors,
                       bool permanent,
                       uint8_t fill) {
    // Rejects bad sizes and any total byte count over INT_MAX.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || !ValidBpp(bpp)) {
        return nullptr;
    }
    int stride = Stride(width, bpp);
    if ((long long)stride * height > INT_MAX) {
        return nullptr;
    }
    // Filled in one pass: a zeroed block that is then filled again would
    // cost a second write of every byte of a page-sized bitmap.
    auto* mem = AllocPixels((size_t)stride * height, fill == 0, fill);
    if (!mem) {
        return nullptr;
    }
    auto* b = new Bitmap();
    b->width = width;
    b->height = height;
    b->bpp = bpp;
    b->dib = dib;
    b->topDown = topDown;
    b->stride = stride;
    b->base = mem;
    b->permanent = permanent;
    // Paletted bitmaps always get a full 2^bpp table. The first ncolors entries are copied with
    // their reserved byte cleared, and the rest stay black.
    if (bpp <= 8) {
        b->colors.assign((size_t)1 << bpp, RGBQUAD{0, 0, 0, 0});
        for (int i = 0; i < ncolors && i < (int)b->colors.size(); i++) {
            b->colors[i] = colors[i];
            b->colors[i].rgbReserved = 0;
        }
    }
    // Only 32 bpp surfaces share the pixel memory (direct). Other depths get a separate RGB24
    // surface that Pull and Push keep in step with base.
    if (bpp == 32) {
        // Drawn in place; bottom-up rows are read upwards from the last one.
        uint8_t* first = topDown ? mem : mem + (size_t)(height - 1) * stride;
        b->surface =
            cairo_image_surface_create_for_data(first, CAIRO_FORMAT_RGB24, width, height, topDown ? stride : -stride);
        b->direct = true;
    } else {
        b->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    }
    if (cairo_surface_status(b->surface) != CAIRO_STATUS_SUCCESS) {
        // The destructor frees the pixel memory and the failed surface.
        delete b;
        return nullptr;
    }
    if (!b->direct) {
        // A separate surface starts with a copy of the filled bits.
        b->Pull();
    }
    return b;
}

Bitmap::~Bitmap() {
    if (surface) {
        cairo_surface_destroy(surface);
    }
    FreePixels(base, (size_t)stride * height);
}

void Bitmap::ReadRow(int y, uint32_t* out) const {
    Read(LayoutOf(this), base, y, out);
}

void Bitmap::WriteRow(int y, const uint32_t* in) {
    Layout l = LayoutOf(this);
    // A fresh Nearest per call, so its cache covers one row only.
    Nearest n(l);
    Write(l, base, y, in, &n);
}

// Copies the stored bits into the surface so cairo drawing sees them. Direct surfaces share
// memory, so they only need flush and mark_dirty. Call it after writing base directly, as
// SetDIBits and CreateBitmap do.
cairo_surface_t* Bitmap::Pull() {
    cairo_surface_flush(surface);
    if (!direct) {
        uint8_t* data = cairo_image_surface_get_data(surface);
        int s = cairo_image_surface_get_stride(surface);
        Layout l = LayoutOf(this);
        for (int y = 0; y < height; y++) {
            Read(l, base, y, (uint32_t*)(data + (size_t)y * s));
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// The reverse of Pull. After cairo draws on a separate surface, each row is converted back to the
// stored format, with paletted depths mapped to their nearest table colour.
void Bitmap::Push() {
    cairo_surface_flush(surface);
    if (!direct) {
        const uint8_t* data = cairo_image_surface_get_data(surface);
        int s = cairo_image_surface_get_stride(surface);
        Layout l = LayoutOf(this);
        Nearest n(l);
        for (int y = 0; y < height; y++) {
            Write(l, base, y, (const uint32_t*)(data + (size_t)y * s), &n);
        }
    }
}

// Every memory DC starts with the stock monochrome bitmap, held here and let go in the destructor.
MemoryDC::MemoryDC() : DeviceContext(StockMonochrome()->surface, POINT{0, 0}, nullptr) {
    bitmap = StockMonochrome();
    Hold(bitmap);
}

MemoryDC::~MemoryDC() {
    Bitmap* old = bitmap;
    bitmap = nullptr;
    // Moves the DC to the stock surface before the bitmap is let go, so it no longer draws into
    // that bitmap, and frees the bitmap for selection into another DC.
    if (old != StockMonochrome()) {
        Retarget(StockMonochrome()->surface);
        old->selectedInto = nullptr;
    }
    LetGo(old);
}

// Follows the selected bitmap.
SIZE MemoryDC::DeviceSize() const {
    return SIZE{bitmap->width, bitmap->height};
}

// A non-permanent bitmap can be in only one DC, so selecting one already held elsewhere fails. The
// new bitmap is held before the old one is let go, and Pull syncs bits written directly since it
// was last drawn.
bool MemoryDC::Select(Bitmap* b) {
    if (b == bitmap) {
        return true;
    }
    if (!b->permanent && b->selectedInto) {
        return false;
    }
    Bitmap* old = bitmap;
    Hold(b);
    if (!b->permanent) {
        b->selectedInto = this;
    }
    bitmap = b;
    Retarget(b->Pull());
    if (!old->permanent) {
        old->selectedInto = nullptr;
    }
    LetGo(old);
    return true;
}

}  // namespace gdi::detail

// The argument is ignored; every memory DC starts the same way.
HDC CreateCompatibleDC(HDC) {
    return new MemoryDC();
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    DeviceContext* d = DC(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Bitmap* b;
    // Monochrome when the DC is a memory DC holding a 1 bpp bitmap, which includes a new memory DC
    // with its stock bitmap. Otherwise 32 bpp.
    if (d->IsMemory() && d->bitmap && d->bitmap->bpp == 1) {
        RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        b = Bitmap::Create(width, height, 1, false, true, bw, 2);
    } else {
        b = Bitmap::Create(width, height, 32, false, true, nullptr, 0);
    }
    if (!b) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return b;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
    if (planes != 1 || !ValidBpp((int)bitCount)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    // The black-and-white table applies only to 1 bpp; 4 and 8 bpp start with an all-black table.
    Bitmap* b = Bitmap::Create(width, height, (int)bitCount, false, true, bw, bitCount == 1 ? 2 : 0);
    if (!b) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (bits) {
        // Device-dependent rows are padded to 16 bits, not 32.
        int src = (int)((((long long)width * bitCount + 15) / 16) * 2);
        for (int y = 0; y < height; y++) {
            memcpy(b->base + (size_t)y * b->stride, (const uint8_t*)bits + (size_t)y * src, (size_t)src);
        }
        b->Pull();
    }
    return b;
}

static HBITMAP NewDIBSection(const BITMAPINFO* info,
                             UINT usage,
                             void** bits,
                             HANDLE section,
                             DWORD offset,
                             uint8_t fill) {
    Layout l;
    // Cleared first so the caller sees null on any failure.
    if (bits) {
        *bits = nullptr;
    }
    // File-mapping sections and offsets are not supported.
    if (section || offset || !LayoutOfInfo(info, usage, &l)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Bitmap* b = Bitmap::Create(l.width, l.height, l.bpp, true, l.topDown, l.colors, l.ncolors, false, fill);
    if (!b) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (bits) {
        *bits = b->base;
    }
    return b;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) {
    return NewDIBSection(info, usage, bits, section, offset, 0);
}

// Same as CreateDIBSection, but the pixel memory starts filled with the given byte.
HBITMAP CreateDIBSectionFilled(const BITMAPINFO* info, UINT usage, void** bits, BYTE fill) {
    return NewDIBSection(info, usage, bits, nullptr, 0, fill);
}

int SetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    Bitmap* b = AsBitmap(bitmap);
    Layout l;
    // The DIB width must equal the bitmap's. A start past the DIB's height fails.
    if (!b || !bits || !LayoutOfInfo(info, usage, &l) || l.width != b->width || start >= (UINT)l.height) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Scan line i of bits is DIB line start+i. For a bottom-up DIB of height 10 with start 2, the
    // first row goes to bitmap row 7. Each row is read in the DIB's format and written in the
    // bitmap's, so depth and palette are converted row by row.
    lines = std::min<UINT>(lines, (UINT)l.height - start);
    // `bits` holds scan lines [start, start + lines) in the DIB's own order.
    std::vector<uint32_t> row((size_t)l.width);
    for (UINT i = 0; i < lines; i++) {
        int dibLine = (int)(start + i);
        int y = l.topDown ? dibLine : l.height - 1 - dibLine;
        // Rows beyond a shorter bitmap are skipped but still counted in the result.
        if (y >= b->height) {
            continue;
        }
        const uint8_t* src = (const uint8_t*)bits + (size_t)i * l.stride;
        Layout one = l;
        one.height = 1;
        Read(one, src, 0, row.data());
        b->WriteRow(y, row.data());
    }
    // One Pull after all rows brings the surface up to date.
    b->Pull();
    return (int)lines;
}

int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT usage) {
    Bitmap* b = AsBitmap(bitmap);
    if (!b || !info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BITMAPINFOHEADER& h = info->bmiHeader;
    // With no buffer and biBitCount 0, the call is a query that fills the header from the bitmap.
    if (!bits && h.biBitCount == 0) {
        h.biWidth = b->width;
        h.biHeight = b->height;
        h.biPlanes = 1;
        h.biBitCount = (WORD)b->bpp;
        h.biCompression = BI_RGB;
        h.biSizeImage = (DWORD)Stride(b->width, b->bpp) * b->height;
        h.biClrUsed = 0;
        return b->height;
    }
    // Zero width and height mean the bitmap's own.
    if (h.biWidth == 0 && h.biHeight == 0) {
        h.biWidth = b->width;
        h.biHeight = b->height;
    }
    if (h.biWidth != b->width || std::abs((long)h.biHeight) != b->height || !ValidBpp(h.biBitCount) ||
        (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    h.biPlanes = 1;
    h.biSizeImage = (DWORD)Stride(b->width, h.biBitCount) * b->height;
    // A paletted request of the bitmap's own depth gets its 2^bpp table. A different depth is
    // allowed only for 1 bpp, which gets black and white.
    if (h.biBitCount <= 8) {
        // The colour table: the bitmap's own of that size, or black and white.
        if (b->bpp == h.biBitCount) {
            std::copy(b->colors.begin(), b->colors.end(), info->bmiColors);
        } else if (h.biBitCount == 1) {
            info->bmiColors[0] = RGBQUAD{0, 0, 0, 0};
            info->bmiColors[1] = RGBQUAD{255, 255, 255, 0};
        } else {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        h.biClrUsed = 0;
    } else if (h.biCompression == BI_BITFIELDS) {
        auto* masks = (DWORD*)info->bmiColors;
        if (h.biBitCount == 32) {
            masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        } else if (h.biBitCount == 16) {
            masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
        } else {
            // BI_BITFIELDS at 24 bpp fails without setting an error.
            return 0;
        }
    }
    // With no buffer, only the header and table are filled.
    if (!bits) {
        return b->height;
    }
    Layout l;
    // The layout comes from the header just completed. Its colours point at the table just
    // written, which Nearest matches against.
    if (!LayoutOfInfo(info, usage, &l) || start >= (UINT)l.height) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    lines = std::min<UINT>(lines, (UINT)l.height - start);
    Nearest nearest(l);
    std::vector<uint32_t> row((size_t)l.width);
    Layout one = l;
    one.height = 1;
    // Rows are read top-down from the bitmap and written in the DIB's order.
    for (UINT i = 0; i < lines; i++) {
        int dibLine = (int)(start + i);
        int y = l.topDown ? dibLine : l.height - 1 - dibLine;
        b->ReadRow(y, row.data());
        Write(one, (uint8_t*)bits + (size_t)i * l.stride, 0, row.data(), &nearest);
    }
    return (int)lines;
}

HBITMAP CreateDIBitmap(HDC dc,
                       const BITMAPINFOHEADER* header,
                       DWORD init,
                       const void* bits,
                       const BITMAPINFO* info,
                       UINT usage) {
    if (!header || header->biWidth <= 0 || header->biHeight == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Always 32 bpp top-down, whatever bit count the header gives. The rows come from SetDIBits
    // using info's height, and a failure there deletes the new bitmap.
    Bitmap* b = Bitmap::Create(header->biWidth, std::abs((int)header->biHeight), 32, false, true, nullptr, 0);
    if (!b) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if ((init & CBM_INIT) && bits) {
        int height = info ? std::abs((int)info->bmiHeader.biHeight) : 0;
        if (SetDIBits(dc, b, 0, (UINT)height, bits, info, usage) == 0) {
            delete b;
            return nullptr;
        }
    }
    return b;
}

HANDLE CopyImage(HANDLE image, UINT type, int cx, int cy, UINT flags) {
    Bitmap* b = type == IMAGE_BITMAP ? AsBitmap((HGDIOBJ)image) : nullptr;
    if (!b || cx < 0 || cy < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A zero cx or cy keeps that dimension.
    int w = cx ? cx : b->width;
    int h = cy ? cy : b->height;
    bool sameSize = w == b->width && h == b->height;
    bool dib = (flags & LR_CREATEDIBSECTION) != 0;
    // When nothing would change, LR_COPYRETURNORG returns the same handle.
    if ((flags & LR_COPYRETURNORG) && sameSize && !(flags & LR_MONOCHROME) && dib == b->dib) {
        return image;
    }
    Bitmap* copy;
    // Monochrome gives 1 bpp bottom-up. A same-size DIB keeps the depth, order and table. Anything
    // else gives 32 bpp, bottom-up for a DIB and top-down otherwise.
    if (flags & LR_MONOCHROME) {
        RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        copy = Bitmap::Create(w, h, 1, dib, false, bw, 2);
    } else if (dib && sameSize) {
        copy = Bitmap::Create(w, h, b->bpp, true, b->topDown, b->colors.data(), (int)b->colors.size());
    } else {
        copy = Bitmap::Create(w, h, 32, dib, !dib, nullptr, 0);
    }
    if (!copy) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Same size and depth: rows are copied raw, then Pull.
    if (sameSize && copy->bpp == b->bpp) {
        for (int y = 0; y < h; y++) {
            memcpy(copy->RowAddress(y), b->RowAddress(y), (size_t)b->stride);
        }
        copy->Pull();
    } else {
        // Otherwise the copy is drawn through cairo from the synced source and written back with
        // Push. PAD repeats edge pixels instead of fading to transparent, and a nearest filter at
        // equal size avoids blurring a pure depth change.
        cairo_t* cr = cairo_create(copy->Pull());
        cairo_scale(cr, (double)w / b->width, (double)h / b->height);
        cairo_set_source_surface(cr, b->Pull(), 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(cairo_get_source(cr), sameSize ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        copy->Push();
    }
    if (flags & LR_COPYDELETEORG) {
        // The original is deleted only after the copy exists.
        DeleteObject(b);
    }
    return (HANDLE)(GdiObject*)copy;
}

int GetObjectW(HGDIOBJ obj, int size, LPVOID buffer) {
    switch (GetObjectType(obj)) {
        case OBJ_BITMAP: {
            auto* b = static_cast<Bitmap*>(obj);
            BITMAP bm{};
            bm.bmType = 0;
            bm.bmWidth = b->width;
            bm.bmHeight = b->height;
            // Device-dependent bitmaps report rows padded to 16 bits.
            bm.bmWidthBytes = b->dib ? b->stride : (int)((((long long)b->width * b->bpp + 15) / 16) * 2);
            bm.bmPlanes = 1;
            bm.bmBitsPixel = (WORD)b->bpp;
            bm.bmBits = b->dib ? b->base : nullptr;
            // With no buffer, returns the size a full answer needs.
            if (!buffer) {
                return b->dib ? (int)sizeof(DIBSECTION) : (int)sizeof(BITMAP);
            }
            // A DIB with a buffer too small for a DIBSECTION falls back to the BITMAP part.
            if (b->dib && size >= (int)sizeof(DIBSECTION)) {
                DIBSECTION ds{};
                ds.dsBm = bm;
                ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
                ds.dsBmih.biWidth = b->width;
                ds.dsBmih.biHeight = b->topDown ? -b->height : b->height;
                ds.dsBmih.biPlanes = 1;
                ds.dsBmih.biBitCount = (WORD)b->bpp;
                ds.dsBmih.biCompression = BI_RGB;
                ds.dsBmih.biSizeImage = (DWORD)b->stride * b->height;
                // Always the full table size, 2^bpp for paletted bitmaps and 0 otherwise.
                ds.dsBmih.biClrUsed = (DWORD)b->colors.size();
                memcpy(buffer, &ds, sizeof ds);
                return (int)sizeof ds;
            }
            if (size < (int)sizeof(BITMAP)) {
                return 0;
            }
            memcpy(buffer, &bm, sizeof bm);
            return (int)sizeof bm;
        }
        case OBJ_BRUSH: {
            auto* b = static_cast<Brush*>(obj);
            LOGBRUSH lb{b->style, b->color, b->hatch};
            if (!buffer) {
                return (int)sizeof lb;
            }
            if (size < (int)sizeof lb) {
                return 0;
            }
            memcpy(buffer, &lb, sizeof lb);
            return (int)sizeof lb;
        }
        case OBJ_PEN:
        case OBJ_EXTPEN:
        case OBJ_FONT:
            return gdi::detail::GetObjectOfPenOrFont(obj, size, buffer);
        default:
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
    }
}

// ------------------------------------------------------------------ pixels

namespace {

// The device pixel under a logical point, and whether the clip allows it.
bool DevicePixel(DeviceContext* d, int x, int y, int* dx, int* dy) {
    cairo_t* cr = d->Cairo();
    // Tests the pixel centre against the clip in logical space, then converts to device. Fails for
    // non-image surfaces and for points off the surface.
    double px = x + 0.5, py = y + 0.5;
    bool inside = cairo_in_clip(cr, px, py);
    cairo_user_to_device(cr, &px, &py);
    *dx = (int)std::floor(px);
    *dy = (int)std::floor(py);
    cairo_surface_t* s = d->Surface();
    return inside && cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_IMAGE && *dx >= 0 && *dy >= 0 &&
           *dx < cairo_image_surface_get_width(s) && *dy < cairo_image_surface_get_height(s);
}

}  // namespace

COLORREF GetPixel(HDC dc, int x, int y) {
    DeviceContext* d = DC(dc);
    int dx, dy;
    if (!d) {
        return CLR_INVALID;
    }
    d->BeginDraw();
    if (!DevicePixel(d, x, y, &dx, &dy)) {
        return CLR_INVALID;
    }
    cairo_surface_t* s = d->Surface();
    cairo_surface_flush(s);
    // Reads the pixel as one 32-bit word.
    uint32_t v = *(const uint32_t*)(cairo_image_surface_get_data(s) + (size_t)dy * cairo_image_surface_get_stride(s) +
                                    (size_t)dx * 4);
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// ------------------------------------------------------------------- blits

namespace {

// The result of ternary raster operation `code` on pattern, source and
// destination bits: bit (p << 2 | s << 1 | d) of the code.
uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
    // Evaluates the truth table on all 32 bits at once by ORing each minterm whose code bit is
    // set. SRCCOPY 0xCC sets bits 2, 3, 6 and 7, each with the s term, so the result is s.
    uint32_t r = 0;
    for (int i = 0; i < 8; i++) {
        if ((code >> i) & 1) {
            r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
        }
    }
    return r;
}

// The source of a blit as a pattern in the destination's logical space.
cairo_pattern_t* SourcePattern(DeviceContext* d,
                               DeviceContext* s,
                               double x,
                               double y,
                               double w,
                               double h,
                               double xs,
                               double ys,
                               double ws,
                               double hs,
                               cairo_surface_t** copy,
                               cairo_surface_t* view = nullptr) {
    cairo_t* scr = s->Cairo();
    double sx0 = xs, sy0 = ys, sx1 = xs + ws, sy1 = ys + hs;
    // The source rectangle's corners in source device pixels.
    cairo_user_to_device(scr, &sx0, &sy0);
    cairo_user_to_device(scr, &sx1, &sy1);
    cairo_surface_t* surface = view ? view : s->Surface();
    *copy = nullptr;
    // When source and destination share a surface, reading from a snapshot means pixels already
    // overwritten are never read back. The caller destroys *copy after drawing.
    if (surface == d->Surface()) {
        // Copying within one surface: read from a snapshot of it.
        cairo_surface_flush(surface);
        cairo_surface_t* snap =
            cairo_image_surface_create(cairo_image_surface_get_format(surface), cairo_image_surface_get_width(surface),
                                       cairo_image_surface_get_height(surface));
        cairo_t* c = cairo_create(snap);
        cairo_set_source_surface(c, surface, 0, 0);
        cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
        cairo_paint(c);
        cairo_destroy(c);
        *copy = snap;
        surface = snap;
    }
    cairo_pattern_t* p = cairo_pattern_create_for_surface(surface);
    cairo_matrix_t m;
    // Maps destination (x,y) to sx0 and (x+w,y+h) to sx1. For destination x 10..30 and source
    // device 0..40, ax=2 and x0=-20, so 10 maps to 0 and 30 to 40. Negative sizes mirror the
    // image.
    double ax = (sx1 - sx0) / w, ay = (sy1 - sy0) / h;
    cairo_matrix_init(&m, ax, 0, 0, ay, sx0 - x * ax, sy0 - y * ay);
    cairo_pattern_set_matrix(p, &m);
    bool scaled = std::fabs(std::fabs(ax) - 1) > 1e-9 || std::fabs(std::fabs(ay) - 1) > 1e-9;
    // Smoothing is used only when scaling in HALFTONE mode.
    cairo_pattern_set_filter(p, scaled && d->stretchMode == HALFTONE ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    return p;
}

BOOL Blt(HDC dest, int x, int y, int w, int h, HDC src, int xs, int ys, int ws, int hs, DWORD rop) {
    DeviceContext* d = DC(dest);
    // Bits 16 to 23 of the rop hold the ROP3 code. Each use flag tests whether flipping that
    // operand changes the result: for PATCOPY 0xF0, (0x3C^0xF0)&0x33 = 0, so no source;
    // (0x0F^0xF0)&0x0F = 0x0F, so a pattern; (0x78^0xF0)&0x55 = 0, so no destination.
    uint8_t code = (uint8_t)((rop >> 16) & 0xFF);
    bool useS = (((code >> 2) ^ code) & 0x33) != 0;
    bool useP = (((code >> 4) ^ code) & 0x0F) != 0;
    bool useD = (((code >> 1) ^ code) & 0x55) != 0;
    DeviceContext* s = useS ? DC(src) : nullptr;
    if (!d || (useS && !s)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Empty sizes succeed without drawing.
    if (w == 0 || h == 0 || (useS && (ws == 0 || hs == 0))) {
        return TRUE;
    }
    cairo_t* cr = d->BeginDraw();
    if (s && s != d) {
        s->BeginDraw();
    }
    cairo_save(cr);
    // No antialiasing, so the rectangle covers whole pixels.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_rectangle(cr, x, y, w, h);
    BOOL ok = TRUE;
    cairo_surface_t* snap = nullptr;
    Brush* brush = AsBrush(d->brush);
    if (!useP && !useD && code == 0xCC) {
        cairo_pattern_t* p = SourcePattern(d, s, x, y, w, h, xs, ys, ws, hs, &snap);
        cairo_set_source(cr, p);
        cairo_pattern_destroy(p);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_fill(cr);
    } else if (!useS && !useD && (code == 0x00 || code == 0xFF || code == 0xF0)) {
        if (code == 0xF0) {
            if (!SetBrushSource(d, brush)) {
                cairo_new_path(cr);
            }
        } else {
            SetColor(cr, code ? RGB(255, 255, 255) : 0);
        }
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_fill(cr);
    } else if (cairo_surface_get_type(d->Surface()) != CAIRO_SURFACE_TYPE_IMAGE) {
        cairo_new_path(cr);
        ok = FALSE;
    } else {
        // Bitwise operations: computed on the pixels of the destination's
        // device rectangle, then put back through the clip.
        double x0, y0, x1, y1;
        // The rectangle's device extents, rounded and clipped to the surface.
        cairo_path_extents(cr, &x0, &y0, &x1, &y1);
        cairo_user_to_device(cr, &x0, &y0);
        cairo_user_to_device(cr, &x1, &y1);
        cairo_surface_t* target = d->Surface();
        int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
        int l = std::max(0, (int)std::lround(std::min(x0, x1))), t = std::max(0, (int)std::lround(std::min(y0, y1)));
        int r = std::min(tw, (int)std::lround(std::max(x0, x1))), b = std::min(th, (int)std::lround(std::max(y0, y1)));
        cairo_new_path(cr);
        if (r > l && b > t) {
            // tmp shares the destination's device space offset by (l,t). It starts cleared to
            // zero, so without a source the s operand is 0.
            cairo_surface_t* tmp = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, r - l, b - t);
            if (useS) {
                cairo_t* c = cairo_create(tmp);
                cairo_translate(c, -l, -t);
                cairo_matrix_t m;
                cairo_get_matrix(cr, &m);
                cairo_transform(c, &m);
                cairo_pattern_t* p = SourcePattern(d, s, x, y, w, h, xs, ys, ws, hs, &snap);
                cairo_set_source(c, p);
                cairo_pattern_destroy(p);
                cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
                cairo_paint(c);
                cairo_destroy(c);
                cairo_surface_flush(tmp);
            }
            // The pattern is reduced to the brush colour, so hatch and pattern brushes act as
            // solid here; a missing or null brush counts as black.
            COLORREF pc = brush && brush->style != BS_NULL ? brush->color : 0;
            uint32_t pat = ((uint32_t)GetRValue(pc) << 16) | ((uint32_t)GetGValue(pc) << 8) | GetBValue(pc);
            cairo_surface_flush(target);
            const uint8_t* dd = cairo_image_surface_get_data(target);
            int ds = cairo_image_surface_get_stride(target);
            uint8_t* td = cairo_image_surface_get_data(tmp);
            int ts = cairo_image_surface_get_stride(tmp);
            bool opaque = cairo_image_surface_get_format(target) == CAIRO_FORMAT_ARGB32;
            for (int yy = 0; yy < b - t; yy++) {
                const auto* drow = (const uint32_t*)(dd + (size_t)(t + yy) * ds) + l;
                auto* trow = (uint32_t*)(td + (size_t)yy * ts);
                for (int xx = 0; xx < r - l; xx++) {
                    uint32_t v = Rop3(code, pat, trow[xx] & 0xFFFFFF, drow[xx]);
                    // An image with alpha keeps its pixels opaque.
                    trow[xx] = opaque ? (v | 0xFF000000u) : v;
                }
            }
            cairo_surface_mark_dirty(tmp);
            // With identity, tmp lands at device (l,t). The clip set earlier still applies, and
            // restore brings back the matrix.
            cairo_identity_matrix(cr);
            cairo_set_source_surface(cr, tmp, l, t);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_rectangle(cr, l, t, r - l, b - t);
            cairo_fill(cr);
            cairo_surface_destroy(tmp);
        }
    }
    cairo_restore(cr);
    // The snapshot is released only after drawing, when it is no longer the source.
    if (snap) {
        cairo_surface_destroy(snap);
    }
    d->EndDraw();
    return ok;
}

}  // namespace

BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
    // Same source size as destination, so no scaling.
    return Blt(dest, x, y, cx, cy, src, x1, y1, cx, cy, rop);
}

BOOL StretchBlt(HDC dest,
                int xDest,
                int yDest,
                int wDest,
                int hDest,
                HDC src,
                int xSrc,
                int ySrc,
                int wSrc,
                int hSrc,
                DWORD rop) {
    return Blt(dest, xDest, yDest, wDest, hDest, src, xSrc, ySrc, wSrc, hSrc, rop);
}

BOOL AlphaBlend(HDC dest, int x, int y, int w, int h, HDC src, int xs, int ys, int ws, int hs, BLENDFUNCTION blend) {
    DeviceContext* d = DC(dest);
    DeviceContext* s = DC(src);
    // Only AC_SRC_OVER is taken, and negative sizes fail.
    if (!d || !s || blend.BlendOp != AC_SRC_OVER || w < 0 || h < 0 || ws < 0 || hs < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (s->IsMemory() && s->bitmap) {
        // Windows refuses a source rectangle outside the source bitmap.
        if (xs < 0 || ys < 0 || xs + ws > s->bitmap->width || ys + hs > s->bitmap->height) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    if (w == 0 || h == 0 || ws == 0 || hs == 0) {
        return TRUE;
    }
    cairo_t* cr = d->BeginDraw();
    if (s != d) {
        s->BeginDraw();
    }
    // Per-pixel alpha: the 32-bit source read as premultiplied ARGB.
    cairo_surface_t* view = nullptr;
    // An ARGB32 view over the 32 bpp bitmap's memory, so the fourth byte acts as alpha. Destroying
    // the view leaves the pixels in place.
    if ((blend.AlphaFormat & AC_SRC_ALPHA) && s->bitmap && s->bitmap->bpp == 32) {
        cairo_surface_t* rgb = s->bitmap->surface;
        view = cairo_image_surface_create_for_data(
            cairo_image_surface_get_data(rgb), CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(rgb),
            cairo_image_surface_get_height(rgb), cairo_image_surface_get_stride(rgb));
    }
    cairo_surface_t* snap = nullptr;
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    // The clip limits the paint to the destination rectangle. SourceConstantAlpha 255 paints at
    // 1.0 and 128 at about 0.5.
    cairo_clip(cr);
    cairo_pattern_t* p = SourcePattern(d, s, x, y, w, h, xs, ys, ws, hs, &snap, view);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
    cairo_paint_with_alpha(cr, blend.SourceConstantAlpha / 255.0);
    cairo_restore(cr);
    if (snap) {
        cairo_surface_destroy(snap);
    }
    if (view) {
        cairo_surface_destroy(view);
    }
    d->EndDraw();
    return TRUE;
}

int SetStretchBltMode(HDC dc, int mode) {
    DeviceContext* d = DC(dc);
    // Returns the old mode, or 0 on a bad DC or mode. Only HALFTONE changes filtering, in
    // SourcePattern.
    if (!d || mode < BLACKONWHITE || mode > HALFTONE) {
        return 0;
    }
    int old = d->stretchMode;
    d->stretchMode = mode;
    return old;
}

int GetDeviceCaps(HDC dc, int index) {
    DeviceContext* d = DC(dc);
    if (!d) {
        return 0;
    }
    // A memory DC answers for the device it is compatible with (the screen),
    // whatever bitmap it holds.
    SIZE size = d->IsMemory() ? d->DeviceContext::DeviceSize() : d->DeviceSize();
    int dpi = d->Dpi();
    switch (index) {
        case TECHNOLOGY:
            return d->IsPrinter() ? DT_RASPRINTER : DT_RASDISPLAY;
        case HORZSIZE:
            // Millimetres as pixels*25.4/dpi, done as MulDiv(cx, 254, dpi*10): 1920 pixels at 96
            // dpi give 487680/960 = 508.
            return MulDiv(size.cx, 254, dpi * 10);
        case VERTSIZE:
            return MulDiv(size.cy, 254, dpi * 10);
        case HORZRES:
            return size.cx;
        case VERTRES:
            return size.cy;
        case BITSPIXEL:
            return 32;
        case PLANES:
            return 1;
        case NUMCOLORS:
            return -1;
        case RASTERCAPS:
            return RC_BITBLT | RC_STRETCHBLT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHDIB;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return dpi;
        case SHADEBLENDCAPS:
            return SB_CONST_ALPHA | SB_PIXEL_ALPHA;
        default:
            // Any index not handled here goes to PrinterCaps.
            return d->PrinterCaps(index);
    }
}
