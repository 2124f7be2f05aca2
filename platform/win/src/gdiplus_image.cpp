// GDI+ bitmaps: pixel formats, LockBits, pixels, palettes, properties,
// clones, HBITMAP interop, start-up, and the codecs (decoding through
// MuPDF's image loaders, PNG encoding through libpng).

#include "gdiplus_internal.h"

#include "win/errors.h"
#include "win/file.h"
#include "win/kernel.h"
#include "win/utf8.h"

#include <png.h>
#include <tiffio.h>

#include <cstdarg>

#include "win/dynlibs.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include <unistd.h>

// libtiff is loaded when a TIFF image is first decoded.
namespace tiff_dyn {
DYNLIB_FUNCTION(kTiff, TIFFErrorHandler, nullptr, TIFFSetErrorHandler, (TIFFErrorHandler h), (h))
DYNLIB_FUNCTION(kTiff, TIFFErrorHandler, nullptr, TIFFSetWarningHandler, (TIFFErrorHandler h), (h))
DYNLIB_FUNCTION(kTiff,
                TIFF*,
                nullptr,
                TIFFClientOpen,
                (const char* name,
                 const char* mode,
                 thandle_t h,
                 TIFFReadWriteProc r,
                 TIFFReadWriteProc w,
                 TIFFSeekProc s,
                 TIFFCloseProc c,
                 TIFFSizeProc z,
                 TIFFMapFileProc m,
                 TIFFUnmapFileProc u),
                (name, mode, h, r, w, s, c, z, m, u))
DYNLIB_FUNCTION(kTiff, void, void(), TIFFClose, (TIFF * t), (t))
DYNLIB_FUNCTION(kTiff,
                int,
                0,
                TIFFReadRGBAImageOriented,
                (TIFF * t, uint32_t w, uint32_t h, uint32_t* raster, int orientation, int stop),
                (t, w, h, raster, orientation, stop))
DYNLIB_FUNCTION(kTiff, int, 0, TIFFVGetField, (TIFF * t, uint32_t tag, va_list ap), (t, tag, ap))
DYNLIB_FUNCTION(kTiff, int, 0, TIFFVGetFieldDefaulted, (TIFF * t, uint32_t tag, va_list ap), (t, tag, ap))

int TIFFGetField(TIFF* t, uint32_t tag, ...) {
    // libtiff's TIFFGetField is variadic, so this wrapper packs the caller's extra pointer
    // arguments into a va_list and forwards them to the dynamically loaded TIFFVGetField. Callers
    // keep the usual variadic form. It returns that call's result, which is nonzero when the tag
    // was present.
    va_list ap;
    va_start(ap, tag);
    int r = tiff_dyn::TIFFVGetField(t, tag, ap);
    va_end(ap);
    return r;
}

// Same packing as TIFFGetField, forwarded to TIFFVGetFieldDefaulted. For tags libtiff knows a
// default for, it fills the outputs even when the file lacks the tag. DecodeTiff relies on this
// for the extra-samples count and the resolution unit.
int TIFFGetFieldDefaulted(TIFF* t, uint32_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    int r = tiff_dyn::TIFFVGetFieldDefaulted(t, tag, ap);
    va_end(ap);
    return r;
}
}  // namespace tiff_dyn

using namespace Gdiplus;
using namespace gdiplus_detail;

namespace {

// Counts GdiplusStartup calls not yet matched by GdiplusShutdown. Each token is the counter's
// value after its increment, so a successful startup never hands out 0, the value GdiplusShutdown
// ignores.
std::atomic<ULONG_PTR> g_startups{0};

// Decoders refuse images of more pixels than this (8192 × 8192) before they
// allocate anything for them: a few header bytes must not make the program
// take gigabytes.
constexpr size_t kMaxDecodedPixels = (size_t)1 << 26;

// The pixel formats Create, Scan0 bitmaps and LockBits accept. They are exactly the cases ReadArgb
// and WriteArgb convert, so any bitmap that exists can be read and written pixel by pixel.
bool SupportedFormat(PixelFormat f) {
    switch (f) {
        case PixelFormat1bppIndexed:
        case PixelFormat4bppIndexed:
        case PixelFormat8bppIndexed:
        case PixelFormat16bppRGB555:
        case PixelFormat16bppRGB565:
        case PixelFormat16bppARGB1555:
        case PixelFormat24bppRGB:
        case PixelFormat32bppRGB:
        case PixelFormat32bppARGB:
        case PixelFormat32bppPARGB:
        case PixelFormat32bppCMYK:
            return true;
        default:
            return false;
    }
}

// Rows are padded to whole 32-bit words, as GDI+ and DIB rows are. Width 3 at 24 bpp is 72 bits,
// (72 + 31) / 32 = 3 words, stride 12. Width 5 at 1 bpp is 4 bytes. The math is done in 64 bits,
// and -1 signals a stride too big for an int.
int StrideFor(int width, PixelFormat f) {
    int64_t bits = (int64_t)width * GetPixelFormatSize(f);
    int64_t stride = ((bits + 31) / 32) * 4;
    return stride > INT_MAX ? -1 : (int)stride;
}

// Widens a 5-bit channel to 8 bits by repeating its top bits in the low ones, so 0 maps to 0 and
// 31 to 248 | 7 = 255. 16 becomes 128 | 4 = 132.
inline uint8_t Expand5(unsigned v) {
    return (uint8_t)((v << 3) | (v >> 2));
}
// The 6-bit form for the green of RGB565: 63 becomes 252 | 3 = 255 and 0 stays 0.
inline uint8_t Expand6(unsigned v) {
    return (uint8_t)((v << 2) | (v >> 4));
}

// Scales each colour channel by alpha / 255 with truncation, keeping alpha. 0x80FF0000 becomes
// 0x80800000, since 255 * 128 / 255 = 128. Opaque colours come back untouched.
ARGB Premultiplied(ARGB c) {
    unsigned a = c >> 24;
    if (a == 255) {
        return c;
    }
    unsigned r = ((c >> 16) & 0xFF) * a / 255;
    unsigned g = ((c >> 8) & 0xFF) * a / 255;
    unsigned b = (c & 0xFF) * a / 255;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Inverse of Premultiplied with rounding: channel * 255 / alpha, plus alpha / 2 before dividing,
// clamped to 255 for channels larger than their alpha. 0x80800000 gives (128 * 255 + 64) / 128 =
// 255, so the red of Premultiplied's example comes back whole. Alpha 0 returns 0 to avoid dividing
// by zero.
ARGB Straight(ARGB c) {
    unsigned a = c >> 24;
    if (a == 255) {
        return c;
    }
    if (a == 0) {
        return 0;
    }
    unsigned r = std::min(255u, (((c >> 16) & 0xFF) * 255 + a / 2) / a);
    unsigned g = std::min(255u, (((c >> 8) & 0xFF) * 255 + a / 2) / a);
    unsigned b = std::min(255u, ((c & 0xFF) * 255 + a / 2) / a);
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Picks the palette entry closest to c by squared distance summed over all four bytes, alpha
// included. Ties keep the lower index, and an empty palette yields 0. The scan is linear, so 8bpp
// writes cost up to 256 comparisons per pixel.
int NearestIndex(const std::vector<ARGB>& palette, ARGB c) {
    int best = 0;
    long bestDist = LONG_MAX;
    for (size_t i = 0; i < palette.size(); i++) {
        ARGB p = palette[i];
        long d = 0;
        for (int s = 0; s < 32; s += 8) {
            long diff = (long)((p >> s) & 0xFF) - (long)((c >> s) & 0xFF);
            d += diff * diff;
        }
        if (d < bestDist) {
            bestDist = d;
            best = (int)i;
        }
    }
    return best;
}

// Fills an indexed bitmap's palette with an even grey ramp of 2^bpp opaque entries: 0 and 255 for
// 1 bpp, multiples of 17 for 4 bpp (i * 255 / 15), and 0..255 for 8 bpp. Callers only pass indexed
// formats, so n - 1 is at least 1.
void DefaultPalette(GpBitmap* b) {
    int bits = (int)GetPixelFormatSize(b->format);
    int n = 1 << bits;
    b->palette.resize(n);
    for (int i = 0; i < n; i++) {
        unsigned v = (unsigned)(i * 255 / (n - 1));
        b->palette[i] = 0xFF000000 | (v << 16) | (v << 8) | v;
    }
    b->paletteFlags = PaletteFlagsGrayScale;
}

}  // namespace

// Validates size and format, computes the padded stride and refuses any buffer over INT_MAX bytes.
// It then allocates zeroed pixels owned by the bitmap, with base pointing at them. Indexed formats
// get the grey ramp palette. Every failure returns nullptr, and callers report OutOfMemory.
GpBitmap* GpBitmap::Create(int width, int height, PixelFormat format) {
    if (width <= 0 || height <= 0 || !SupportedFormat(format)) {
        return nullptr;
    }
    int stride = StrideFor(width, format);
    if (stride < 0 || (int64_t)stride * height > (int64_t)INT_MAX) {
        return nullptr;
    }
    GpBitmap* b = new (std::nothrow) GpBitmap();
    if (!b) {
        return nullptr;
    }
    b->width = width;
    b->height = height;
    b->format = format;
    b->stride = stride;
    b->pixels.assign((size_t)stride * height, 0);
    b->base = b->pixels.data();
    if (IsIndexedPixelFormat(format)) {
        DefaultPalette(b);
    }
    return b;
}

// The cairo surface made by Pull belongs to the bitmap and is released with it. For a direct
// surface it only wraps the pixel memory, which stays with its owner.
GpBitmap::~GpBitmap() {
    if (surface) {
        cairo_surface_destroy(surface);
    }
}

// Converts count pixels of row y, starting at column x0, to straight (non-premultiplied) ARGB,
// whatever the stored format. Indexed pixels outside the palette read as opaque black. Callers
// keep x0 + count within the width, since no bounds are checked here.
void GpBitmap::ReadArgb(int y, int x0, int count, ARGB* out) const {
    const uint8_t* row = Row(y);
    for (int i = 0; i < count; i++) {
        int x = x0 + i;
        ARGB c = 0;
        switch (format) {
            case PixelFormat1bppIndexed: {
                // 1 bpp packs the leftmost pixel in the high bit: x = 10 is bit 5 of byte 1.
                unsigned idx = (row[x >> 3] >> (7 - (x & 7))) & 1;
                c = idx < palette.size() ? palette[idx] : 0xFF000000;
                break;
            }
            case PixelFormat4bppIndexed: {
                // 4 bpp keeps even columns in the high nibble and odd columns in the low one.
                unsigned idx = (x & 1) ? (row[x >> 1] & 0xF) : (row[x >> 1] >> 4);
                c = idx < palette.size() ? palette[idx] : 0xFF000000;
                break;
            }
            case PixelFormat8bppIndexed: {
                unsigned idx = row[x];
                c = idx < palette.size() ? palette[idx] : 0xFF000000;
                break;
            }
            case PixelFormat16bppRGB555:
            case PixelFormat16bppARGB1555: {
                // 16-bit pixels are little-endian words: red in bits 10..14, green in 5..9, blue
                // in 0..4. In ARGB1555, bit 15 is the whole alpha: set means opaque, clear means
                // transparent.
                unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
                unsigned a = format == PixelFormat16bppARGB1555 ? ((v & 0x8000) ? 255 : 0) : 255;
                c = (a << 24) | (Expand5((v >> 10) & 31) << 16) | (Expand5((v >> 5) & 31) << 8) | Expand5(v & 31);
                break;
            }
            case PixelFormat16bppRGB565: {
                unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
                c = 0xFF000000 | (Expand5((v >> 11) & 31) << 16) | (Expand6((v >> 5) & 63) << 8) | Expand5(v & 31);
                break;
            }
            case PixelFormat24bppRGB:
                // 24- and 32-bit pixels are stored in blue, green, red order in memory, which is
                // ARGB read as a little-endian word. 32bppRGB's fourth byte is ignored and read as
                // opaque.
                c = 0xFF000000 | (row[3 * x + 2] << 16) | (row[3 * x + 1] << 8) | row[3 * x];
                break;
            case PixelFormat32bppRGB:
                c = 0xFF000000 | (row[4 * x + 2] << 16) | (row[4 * x + 1] << 8) | row[4 * x];
                break;
            case PixelFormat32bppARGB:
                c = ((ARGB)row[4 * x + 3] << 24) | (row[4 * x + 2] << 16) | (row[4 * x + 1] << 8) | row[4 * x];
                break;
            case PixelFormat32bppPARGB:
                // Stored premultiplied, so it is returned straight like every other case.
                c = Straight(((ARGB)row[4 * x + 3] << 24) | (row[4 * x + 2] << 16) | (row[4 * x + 1] << 8) |
                             row[4 * x]);
                break;
            case PixelFormat32bppCMYK: {
                // Bytes C, M, Y, K; the simple complement conversion.
                unsigned k = 255 - row[4 * x + 3];
                // C = 0, M = 255, Y = 255, K = 0 gives k = 255, r = 255, g = 0, b = 0: pure red.
                // Any K of 255 gives black.
                unsigned r = (255 - row[4 * x]) * k / 255;
                unsigned g = (255 - row[4 * x + 1]) * k / 255;
                unsigned b = (255 - row[4 * x + 2]) * k / 255;
                c = 0xFF000000 | (r << 16) | (g << 8) | b;
                break;
            }
            default:
                break;
        }
        out[i] = c;
    }
}

// The inverse of ReadArgb for straight ARGB input. Sub-byte formats read, modify and write their
// byte so neighbouring pixels survive. Channels are truncated to the format's bits, so 8-bit
// values lose their low bits in 16-bit formats.
void GpBitmap::WriteArgb(int y, int x0, int count, const ARGB* in) {
    uint8_t* row = Row(y);
    for (int i = 0; i < count; i++) {
        int x = x0 + i;
        ARGB c = in[i];
        unsigned a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        switch (format) {
            case PixelFormat1bppIndexed: {
                // The palette index is masked to the bits the format holds, which keeps it from
                // spilling into the neighbouring pixels' bits even if the palette has more
                // entries.
                unsigned idx = (unsigned)NearestIndex(palette, c) & 1;
                row[x >> 3] = (uint8_t)((row[x >> 3] & ~(0x80 >> (x & 7))) | (idx << (7 - (x & 7))));
                break;
            }
            case PixelFormat4bppIndexed: {
                unsigned idx = (unsigned)NearestIndex(palette, c) & 0xF;
                row[x >> 1] =
                    (x & 1) ? (uint8_t)((row[x >> 1] & 0xF0) | idx) : (uint8_t)((row[x >> 1] & 0x0F) | (idx << 4));
                break;
            }
            case PixelFormat8bppIndexed:
                row[x] = (uint8_t)NearestIndex(palette, c);
                break;
            case PixelFormat16bppRGB555:
            case PixelFormat16bppARGB1555: {
                // Drops each channel to its top 5 bits. Alpha becomes the 1555 bit at 128 and
                // above, so half-transparent pixels become opaque.
                unsigned v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                if (format == PixelFormat16bppARGB1555 && a >= 128) {
                    v |= 0x8000;
                }
                row[2 * x] = (uint8_t)v;
                row[2 * x + 1] = (uint8_t)(v >> 8);
                break;
            }
            case PixelFormat16bppRGB565: {
                unsigned v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
                row[2 * x] = (uint8_t)v;
                row[2 * x + 1] = (uint8_t)(v >> 8);
                break;
            }
            case PixelFormat24bppRGB:
                row[3 * x] = (uint8_t)b;
                row[3 * x + 1] = (uint8_t)g;
                row[3 * x + 2] = (uint8_t)r;
                break;
            case PixelFormat32bppRGB:
                row[4 * x] = (uint8_t)b;
                row[4 * x + 1] = (uint8_t)g;
                row[4 * x + 2] = (uint8_t)r;
                row[4 * x + 3] = 0xFF;
                break;
            case PixelFormat32bppARGB:
                row[4 * x] = (uint8_t)b;
                row[4 * x + 1] = (uint8_t)g;
                row[4 * x + 2] = (uint8_t)r;
                row[4 * x + 3] = (uint8_t)a;
                break;
            case PixelFormat32bppPARGB: {
                // The premultiplied word is copied as is, which relies on the little-endian byte
                // order that the other 32-bit cases spell out by hand.
                ARGB p = Premultiplied(c);
                memcpy(row + 4 * x, &p, 4);
                break;
            }
            case PixelFormat32bppCMYK: {
                // Inverse of the read's complement rule: K is 255 minus the brightest channel, and
                // C, M, Y are scaled against the rest. Red (255, 0, 0) gives K = 0, d = 255, C =
                // 0, M = 255, Y = 255, which reads back as red. Black gives d = 0, so C, M and Y
                // are written as 0 and K carries all of it.
                unsigned k = 255 - std::max(r, std::max(g, b));
                unsigned d = 255 - k;
                row[4 * x] = (uint8_t)(d ? (d - r) * 255 / d : 0);
                row[4 * x + 1] = (uint8_t)(d ? (d - g) * 255 / d : 0);
                row[4 * x + 2] = (uint8_t)(d ? (d - b) * 255 / d : 0);
                row[4 * x + 3] = (uint8_t)k;
                break;
            }
            default:
                break;
        }
    }
}

// Returns a cairo surface to draw this bitmap with. PARGB and 32bppRGB share cairo's ARGB32 and
// RGB24 layouts, so when the stride also matches, the surface wraps the pixels directly and
// drawing lands in them. Otherwise a separate premultiplied shadow surface is made and refilled
// from the pixels whenever shadowStale is set. Push copies the drawing back.
cairo_surface_t* GpBitmap::Pull() {
    if (!surface) {
        direct = format == PixelFormat32bppPARGB || format == PixelFormat32bppRGB;
        // A Scan0 bitmap with extra row padding or a negative stride fails this test and gets a
        // shadow, since cairo needs its own stride.
        if (direct && cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width) == stride) {
            surface = cairo_image_surface_create_for_data(
                base, format == PixelFormat32bppRGB ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, width, height, stride);
        } else {
            direct = false;
            surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
            shadowStale = true;
        }
    }
    if (!direct && shadowStale) {
        // Flushed before the shadow's memory is overwritten, and marked dirty afterwards, so cairo
        // neither keeps pending work nor uses cached copies of the old pixels.
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        int sstride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < height; y++) {
            ARGB* out = (ARGB*)(data + (size_t)y * sstride);
            ReadArgb(y, 0, width, out);
            for (int x = 0; x < width; x++) {
                out[x] = Premultiplied(out[x]);
            }
        }
        cairo_surface_mark_dirty(surface);
        shadowStale = false;
    }
    return surface;
}

// Brings drawing done on the surface back into the pixels, once per batch of drawing marked by
// surfaceDirty. A direct surface already is the pixels, so it only needs cairo's flush. A shadow
// is converted back to straight ARGB row by row and written in the bitmap's format, with that
// format's rounding and palette matching.
void GpBitmap::Push() {
    if (!surface || !surfaceDirty) {
        return;
    }
    surfaceDirty = false;
    cairo_surface_flush(surface);
    if (direct) {
        return;
    }
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int sstride = cairo_image_surface_get_stride(surface);
    std::vector<ARGB> row((size_t)width);
    for (int y = 0; y < height; y++) {
        const ARGB* in = (const ARGB*)(data + (size_t)y * sstride);
        for (int x = 0; x < width; x++) {
            row[x] = Straight(in[x]);
        }
        WriteArgb(y, 0, width, row.data());
    }
}

// Builds a fresh premultiplied ARGB32 copy for drawing, optionally passed through a 5 × 5 colour
// matrix, and leaves the bitmap itself untouched. On a failed surface status the failed surface is
// returned for the caller to check. The caller owns the result.
cairo_surface_t* GpBitmap::ToSurface(const ColorMatrix* colors) const {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        return s;
    }
    unsigned char* data = cairo_image_surface_get_data(s);
    int sstride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; y++) {
        ARGB* out = (ARGB*)(data + (size_t)y * sstride);
        ReadArgb(y, 0, width, out);
        for (int x = 0; x < width; x++) {
            ARGB c = out[x];
            if (colors) {
                // Row vector (r g b a 1) times the matrix, in 0..1.
                double in[5] = {((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                                (c >> 24) / 255.0, 1};
                double res[4];
                // Each output channel is the dot product of (r, g, b, a, 1) with column j, so row
                // 4 adds a constant. With m[3][3] = 0.5 and the rest the identity, alpha 255
                // becomes 0.5 * 255 + 0.5 = 128 after rounding. Results are clamped to 0..1 first.
                for (int j = 0; j < 4; j++) {
                    double v = 0;
                    for (int i = 0; i < 5; i++) {
                        v += in[i] * colors->m[i][j];
                    }
                    res[j] = std::clamp(v, 0.0, 1.0);
                }
                c = ((ARGB)(res[3] * 255 + 0.5) << 24) | ((ARGB)(res[0] * 255 + 0.5) << 16) |
                    ((ARGB)(res[1] * 255 + 0.5) << 8) | (ARGB)(res[2] * 255 + 0.5);
            }
            out[x] = Premultiplied(c);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

// ------------------------------------------------------------ start-up

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
    // Only version 1 of the start-up input is accepted. The input's other fields are not read.
    if (!token || !input) {
        return InvalidParameter;
    }
    if (input->GdiplusVersion != 1) {
        return UnsupportedGdiplusVersion;
    }
    // Non-capturing lambdas convert to the plain function pointers the output struct holds. The
    // hook reports token 0 and success, and the unhook does nothing.
    if (output) {
        // There is no background thread to hook.
        output->NotificationHook = [](ULONG_PTR* t) -> Status {
            if (t) {
                *t = 0;
            }
            return Ok;
        };
        output->NotificationUnhook = [](ULONG_PTR) {};
    }
    *token = ++g_startups;
    return Ok;
}

// Token 0 is never issued by GdiplusStartup, so it changes nothing. The counter does not drop
// below zero, but which token is passed is otherwise not checked.
void GdiplusShutdown(ULONG_PTR token) {
    if (token != 0 && g_startups > 0) {
        --g_startups;
    }
}

// ------------------------------------------------------------- bitmaps

GpStatus GdipCreateBitmapFromScan0(INT width,
                                   INT height,
                                   INT stride,
                                   PixelFormat format,
                                   BYTE* scan0,
                                   GpBitmap** bitmap) {
    // Format and size are validated before the output is cleared. A rejected call leaves *bitmap
    // as the caller had it, while later failures leave it null.
    if (!bitmap || width <= 0 || height <= 0 || !SupportedFormat(format)) {
        return InvalidParameter;
    }
    *bitmap = nullptr;
    if (scan0) {
        // The bitmap works on the caller's memory, which must outlive it:
        // drawing into the bitmap shows in that memory and the other way
        // round.
        size_t rowBytes = ((size_t)width * GetPixelFormatSize(format) + 7) / 8;
        // A row must fit the stride in whole bytes, and the stride must be a multiple of 4. For
        // width 10 at 24 bpp, rowBytes is 30, so 32 is accepted and 30 is not. A negative stride
        // is judged by its magnitude.
        if (stride == 0 || (size_t)std::abs((int64_t)stride) < rowBytes || stride % 4 != 0) {
            return InvalidParameter;
        }
        GpBitmap* b = new (std::nothrow) GpBitmap();
        if (!b) {
            return OutOfMemory;
        }
        b->width = width;
        b->height = height;
        b->format = format;
        b->stride = stride;
        b->base = scan0;
        if (IsIndexedPixelFormat(format)) {
            DefaultPalette(b);
        }
        *bitmap = b;
        return Ok;
    }
    // With no scan0 the stride argument is ignored, and the bitmap gets its own zeroed,
    // word-padded memory.
    GpBitmap* b = GpBitmap::Create(width, height, format);
    if (!b) {
        return OutOfMemory;
    }
    *bitmap = b;
    return Ok;
}

// Makes a 32bppPARGB bitmap, the format Pull can wrap directly, carrying the target graphics'
// resolution. The target is used for nothing else.
GpStatus GdipCreateBitmapFromGraphics(INT width, INT height, GpGraphics* target, GpBitmap** bitmap) {
    if (!target || !bitmap) {
        return InvalidParameter;
    }
    GpStatus st = GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppPARGB, nullptr, bitmap);
    if (st == Ok) {
        (*bitmap)->dpiX = target->dpiX;
        (*bitmap)->dpiY = target->dpiY;
    }
    return st;
}

GpStatus
GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, PixelFormat format, GpBitmap* src, GpBitmap** clone) {
    // The bounds are checked as x > width - w rather than x + w > width, so large values cannot
    // overflow.
    if (!src || !clone || x < 0 || y < 0 || width <= 0 || height <= 0 || x > src->width - width ||
        y > src->height - height) {
        return InvalidParameter;
    }
    if (format == PixelFormatDontCare) {
        format = src->format;
    }
    GpBitmap* b = GpBitmap::Create(width, height, format);
    if (!b) {
        return OutOfMemory;
    }
    // Drawing still held in a shadow surface is copied back first, or the clone would miss it.
    if (src->surface) {
        src->Push();
    }
    // The palette is only carried over when both sides share the indexed format. A clone to a
    // different indexed format keeps Create's grey ramp, and its pixels are matched to the nearest
    // grey.
    if (IsIndexedPixelFormat(format) && format == src->format) {
        b->palette = src->palette;
        b->paletteFlags = src->paletteFlags;
    }
    // Every conversion goes through straight ARGB one row at a time. A clone in the same format
    // may therefore still change PARGB pixels by the premultiply round trip.
    std::vector<ARGB> row((size_t)width);
    for (int r = 0; r < height; r++) {
        src->ReadArgb(y + r, x, width, row.data());
        b->WriteArgb(r, 0, width, row.data());
    }
    b->dpiX = src->dpiX;
    b->dpiY = src->dpiY;
    b->properties = src->properties;
    *clone = b;
    return Ok;
}

GpStatus GdipDisposeImage(GpImage* image) {
    if (!image) {
        return InvalidParameter;
    }
    delete image;
    return Ok;
}

// dynamic_cast yields null for images that are not bitmaps, so every getter below treats them like
// a null image and returns InvalidParameter.
static GpBitmap* AsBitmap(GpImage* image) {
    return dynamic_cast<GpBitmap*>(image);
}

GpStatus GdipGetImageWidth(GpImage* image, UINT* width) {
    GpBitmap* b = AsBitmap(image);
    if (!b || !width) {
        return InvalidParameter;
    }
    *width = (UINT)b->width;
    return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, UINT* height) {
    GpBitmap* b = AsBitmap(image);
    if (!b || !height) {
        return InvalidParameter;
    }
    *height = (UINT)b->height;
    return Ok;
}

GpStatus GdipGetImagePixelFormat(GpImage* image, PixelFormat* format) {
    GpBitmap* b = AsBitmap(image);
    if (!b || !format) {
        return InvalidParameter;
    }
    *format = b->format;
    return Ok;
}

GpStatus GdipGetImageHorizontalResolution(GpImage* image, REAL* dpi) {
    GpBitmap* b = AsBitmap(image);
    if (!b || !dpi) {
        return InvalidParameter;
    }
    *dpi = b->dpiX;
    return Ok;
}

GpStatus GdipGetImageVerticalResolution(GpImage* image, REAL* dpi) {
    GpBitmap* b = AsBitmap(image);
    if (!b || !dpi) {
        return InvalidParameter;
    }
    *dpi = b->dpiY;
    return Ok;
}

// The negated comparisons also reject NaN, which fails every comparison.
GpStatus GdipBitmapSetResolution(GpBitmap* bitmap, REAL xdpi, REAL ydpi) {
    if (!bitmap || !(xdpi > 0) || !(ydpi > 0)) {
        return InvalidParameter;
    }
    bitmap->dpiX = xdpi;
    bitmap->dpiY = ydpi;
    return Ok;
}

// Lends out the pixels of rect in the requested format until GdipBitmapUnlockBits, and only one
// lock may be held at a time. When the format matches and the rectangle starts on a byte boundary,
// Scan0 points straight into the bitmap. Otherwise the pixels are converted into a lock buffer, or
// into the caller's buffer with ImageLockModeUserInputBuf, and written back on unlock when writing
// was asked for.
GpStatus GdipBitmapLockBits(GpBitmap* b, const GpRect* rect, UINT flags, PixelFormat format, BitmapData* data) {
    if (!b || !data || !(flags & (ImageLockModeRead | ImageLockModeWrite))) {
        return InvalidParameter;
    }
    if (b->locked) {
        return WrongState;
    }
    Rect r = rect ? *rect : Rect(0, 0, b->width, b->height);
    if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || r.X > b->width - r.Width || r.Y > b->height - r.Height) {
        return InvalidParameter;
    }
    if (!SupportedFormat(format)) {
        return InvalidParameter;
    }
    // Indexed pixels cannot be converted to another indexed format without a palette for the
    // caller, so those locks must keep the bitmap's own format.
    if (IsIndexedPixelFormat(format) && format != b->format) {
        return InvalidParameter;
    }
    if (b->surface) {
        b->Push();
    }
    int bpp = (int)GetPixelFormatSize(format);
    bool user = (flags & ImageLockModeUserInputBuf) != 0;
    // The rectangle must start on a byte boundary to be lent in place: at 1 bpp, X = 3 starts at
    // bit 3, so that lock is converted through a buffer instead.
    bool same = format == b->format && ((int64_t)r.X * bpp) % 8 == 0;
    // Saved so GdipBitmapUnlockBits knows the area, mode, format and buffer to write back from,
    // since the BitmapData given to it is not read for that.
    b->lockRect = r;
    b->lockFlags = flags;
    b->lockFormat = format;
    b->lockUserBuffer = nullptr;
    if (same && !user) {
        data->Scan0 = b->Row(r.Y) + (size_t)r.X * bpp / 8;
        data->Stride = b->stride;
        b->lockStride = b->stride;
    } else {
        // A caller-supplied buffer keeps the caller's stride, which may be negative. Otherwise the
        // buffer is packed at the format's padded stride.
        int stride = user ? data->Stride : StrideFor(r.Width, format);
        uint8_t* buf;
        if (user) {
            if (!data->Scan0 || std::abs(stride) < StrideFor(r.Width, format) - 3) {
                return InvalidParameter;
            }
            buf = (uint8_t*)data->Scan0;
            b->lockUserBuffer = data->Scan0;
        } else {
            b->lockBuffer.assign((size_t)stride * r.Height, 0);
            buf = b->lockBuffer.data();
        }
        b->lockStride = stride;
        if (flags & ImageLockModeRead) {
            // Read through a one-row bitmap of the requested format.
            GpBitmap* tmp = GpBitmap::Create(r.Width, 1, format);
            if (!tmp) {
                return OutOfMemory;
            }
            std::vector<ARGB> row((size_t)r.Width);
            size_t rowBytes = ((size_t)r.Width * bpp + 7) / 8;
            for (int y = 0; y < r.Height; y++) {
                b->ReadArgb(r.Y + y, r.X, r.Width, row.data());
                tmp->WriteArgb(0, 0, r.Width, row.data());
                memcpy(buf + (ptrdiff_t)y * stride, tmp->Row(0), rowBytes);
            }
            delete tmp;
        }
        data->Scan0 = buf;
        data->Stride = stride;
    }
    data->Width = (UINT)r.Width;
    data->Height = (UINT)r.Height;
    data->PixelFormat = format;
    data->Reserved = 0;
    b->locked = true;
    return Ok;
}

// Ends the lock taken by GdipBitmapLockBits. The BitmapData argument is only checked for null.
GpStatus GdipBitmapUnlockBits(GpBitmap* b, BitmapData* data) {
    if (!b || !data) {
        return InvalidParameter;
    }
    if (!b->locked) {
        return WrongState;
    }
    const Rect& r = b->lockRect;
    // An in-place lock has neither a user buffer nor a lock buffer. Its writes are already in the
    // pixels.
    bool same = b->lockFormat == b->format && !b->lockUserBuffer && b->lockBuffer.empty();
    if ((b->lockFlags & ImageLockModeWrite) && !same) {
        // Each row of the lock buffer is decoded by a one-row bitmap of the lock's format and
        // re-encoded into the bitmap's own format at the locked rectangle.
        GpBitmap* tmp = GpBitmap::Create(r.Width, 1, b->lockFormat);
        if (tmp) {
            std::vector<ARGB> row((size_t)r.Width);
            size_t rowBytes = ((size_t)r.Width * GetPixelFormatSize(b->lockFormat) + 7) / 8;
            const uint8_t* buf = b->lockUserBuffer ? (const uint8_t*)b->lockUserBuffer : b->lockBuffer.data();
            for (int y = 0; y < r.Height; y++) {
                memcpy(tmp->Row(0), buf + (ptrdiff_t)y * b->lockStride, rowBytes);
                tmp->ReadArgb(0, 0, r.Width, row.data());
                b->WriteArgb(r.Y + y, r.X, r.Width, row.data());
            }
            delete tmp;
        }
    }
    // shrink_to_fit returns the lock buffer's memory, which can be as large as the whole image,
    // instead of keeping it for the next lock.
    b->lockBuffer.clear();
    b->lockBuffer.shrink_to_fit();
    b->lockUserBuffer = nullptr;
    b->locked = false;
    // Any lock may have changed the pixels, so the shadow is refreshed on the next Pull. A direct
    // surface is marked dirty so cairo drops what it cached.
    b->shadowStale = true;
    if (b->surface && b->direct) {
        cairo_surface_mark_dirty(b->surface);
    }
    return Ok;
}

GpStatus GdipBitmapGetPixel(GpBitmap* b, INT x, INT y, ARGB* color) {
    if (!b || !color || x < 0 || y < 0 || x >= b->width || y >= b->height) {
        return InvalidParameter;
    }
    // Drawing pending in the shadow is written back before the pixel is read.
    if (b->surface) {
        b->Push();
    }
    b->ReadArgb(y, x, 1, color);
    return Ok;
}

GpStatus GdipBitmapSetPixel(GpBitmap* b, INT x, INT y, ARGB color) {
    if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) {
        return InvalidParameter;
    }
    if (b->surface) {
        b->Push();
    }
    b->WriteArgb(y, x, 1, &color);
    // Same aftermath as unlocking: the shadow is refreshed on the next Pull, and a direct surface
    // is told its memory changed.
    b->shadowStale = true;
    if (b->surface && b->direct) {
        cairo_surface_mark_dirty(b->surface);
    }
    return Ok;
}

GpStatus GdipSetPropertyItem(GpImage* image, const PropertyItem* item) {
    GpBitmap* b = AsBitmap(image);
    // A zero-length value may come with a null pointer. Any other length needs a value to copy.
    if (!b || !item || (item->length && !item->value)) {
        return InvalidParameter;
    }
    std::vector<uint8_t> value((const uint8_t*)item->value, (const uint8_t*)item->value + item->length);
    // Properties are kept in insertion order with at most one entry per id: an existing id has its
    // type and bytes replaced, and a new one is appended.
    for (auto& p : b->properties) {
        if (p.first == item->id) {
            p.second = {item->type, std::move(value)};
            return Ok;
        }
    }
    b->properties.push_back({item->id, {item->type, std::move(value)}});
    return Ok;
}

// ----------------------------------------------------------- HBITMAP

GpStatus GdipGetPropertyItemSize(GpImage* image, PROPID id, UINT* size) {
    // The size a caller must allocate for GdipGetPropertyItem is the PropertyItem header plus the
    // value's bytes, so a 4-byte value needs sizeof(PropertyItem) + 4.
    GpBitmap* b = AsBitmap(image);
    if (!b || !size) {
        return InvalidParameter;
    }
    for (auto& p : b->properties) {
        if (p.first == id) {
            *size = (UINT)(sizeof(PropertyItem) + p.second.second.size());
            return Ok;
        }
    }
    return PropertyNotFound;
}

GpStatus GdipGetPropertyItem(GpImage* image, PROPID id, UINT size, PropertyItem* item) {
    GpBitmap* b = AsBitmap(image);
    if (!b || !item) {
        return InvalidParameter;
    }
    for (auto& p : b->properties) {
        if (p.first == id) {
            if (size < sizeof(PropertyItem) + p.second.second.size()) {
                return InvalidParameter;
            }
            item->id = id;
            item->type = p.second.first;
            item->length = (ULONG)p.second.second.size();
            // The value is copied right after the header into the caller's own buffer, so
            // item->value stays valid as long as that buffer does and does not point into the
            // bitmap.
            item->value = (uint8_t*)(item + 1);
            if (item->length) {
                memcpy(item->value, p.second.second.data(), item->length);
            }
            return Ok;
        }
    }
    return PropertyNotFound;
}

// Always yields a 32bppRGB bitmap whatever the HBITMAP's depth: GetDIBits converts to 32 bits per
// pixel. The palette argument is not used.
GpStatus GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE, GpBitmap** bitmap) {
    if (!hbm || !bitmap) {
        return InvalidParameter;
    }
    BITMAP bm{};
    if (!GetObjectW(hbm, sizeof(bm), &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) {
        return InvalidParameter;
    }
    GpBitmap* b = GpBitmap::Create(bm.bmWidth, bm.bmHeight, PixelFormat32bppRGB);
    if (!b) {
        return OutOfMemory;
    }
    BITMAPINFO bi = TopDownBitmapInfo32(bm.bmWidth, bm.bmHeight);
    HDC dc = CreateCompatibleDC(nullptr);
    // The pixels are received straight into the bitmap's buffer, which works because 32-bit rows
    // need no padding: Create's stride is width * 4, the same as a 32-bit DIB row.
    int rows = GetDIBits(dc, hbm, 0, (UINT)bm.bmHeight, b->pixels.data(), &bi, DIB_RGB_COLORS);
    DeleteDC(dc);
    if (rows != bm.bmHeight) {
        delete b;
        return GenericError;
    }
    // Sets the fourth byte to 0xFF so every pixel is opaque, whatever GetDIBits left in that byte.
    for (int y = 0; y < b->height; y++) {
        uint8_t* row = b->Row(y);
        for (int x = 0; x < b->width; x++) {
            row[4 * x + 3] = 0xFF;
        }
    }
    *bitmap = b;
    return Ok;
}

// Makes a 32-bit DIB section of the bitmap's size and composites every pixel over the opaque
// background colour, leaving the result fully opaque. The caller owns the returned HBITMAP.
GpStatus GdipCreateHBITMAPFromBitmap(GpBitmap* b, HBITMAP* hbm, ARGB background) {
    if (!b || !hbm) {
        return InvalidParameter;
    }
    if (b->surface) {
        b->Push();
    }
    BITMAPINFO bi = TopDownBitmapInfo32(b->width, b->height);
    void* bits = nullptr;
    HBITMAP out = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!out || !bits) {
        return OutOfMemory;
    }
    // Pixels that are not opaque are laid over the background colour.
    unsigned br = (background >> 16) & 0xFF, bg = (background >> 8) & 0xFF, bb = background & 0xFF;
    std::vector<ARGB> row((size_t)b->width);
    for (int y = 0; y < b->height; y++) {
        b->ReadArgb(y, 0, b->width, row.data());
        // Rows of a 32-bit DIB are width * 4 bytes with no padding, so rows are addressed without
        // asking for a stride.
        uint8_t* dst = (uint8_t*)bits + (size_t)y * b->width * 4;
        for (int x = 0; x < b->width; x++) {
            ARGB c = row[x];
            unsigned a = c >> 24;
            // Straight alpha blend with each term truncated: white at alpha 128 over black gives
            // 255 * 128 / 255 + 0 = 128.
            unsigned r = ((c >> 16) & 0xFF) * a / 255 + br * (255 - a) / 255;
            unsigned g = ((c >> 8) & 0xFF) * a / 255 + bg * (255 - a) / 255;
            unsigned bl = (c & 0xFF) * a / 255 + bb * (255 - a) / 255;
            dst[4 * x] = (uint8_t)bl;
            dst[4 * x + 1] = (uint8_t)g;
            dst[4 * x + 2] = (uint8_t)r;
            dst[4 * x + 3] = 0xFF;
        }
    }
    *hbm = out;
    return Ok;
}

// ------------------------------------------------------------- decoding

namespace {

// Reads all of a stream from its current position.
bool ReadStream(IStream* stream, std::vector<uint8_t>* out) {
    // Reads 64 KiB at a time, and a short read is taken as the end of the stream. Stopping once
    // more than 2 GiB has been gathered turns an endless stream into a failure instead of
    // unbounded memory.
    uint8_t chunk[65536];
    for (;;) {
        ULONG got = 0;
        HRESULT hr = stream->Read(chunk, sizeof(chunk), &got);
        if (FAILED(hr)) {
            return false;
        }
        out->insert(out->end(), chunk, chunk + got);
        if (got < sizeof(chunk)) {
            return true;
        }
        if (out->size() > (size_t)1 << 31) {
            return false;
        }
    }
}

// The length of a GIF's bytes up to the end of its first image (header,
// colour tables, the extensions before it and its data), or 0 when the
// block structure cannot be followed that far. An animated GIF shows its
// first frame, as GDI+ gives it; MuPDF's loader would paint every frame
// over it and leave the last one.
//
// *refuse is set when that image's descriptor is one no decoding should be
// tried on: MuPDF pads a frame's missing data out to the frame's
// declared size, whatever the logical screen, so a few bytes naming a
// 38000 × 64000 frame keep it busy for minutes. The frame is held to the
// pixel cap of the whole image, and its LZW code size to what a palette
// of at most 256 colours can need.
size_t GifFirstFrameLength(const std::vector<uint8_t>& b, bool* refuse) {
    *refuse = false;
    // 13 bytes are the 6-byte signature and the 7-byte logical screen descriptor. Bit 7 of byte 10
    // announces a global colour table of 3 * 2^(k + 1) bytes, where k is its low 3 bits: k = 7
    // means 768 bytes.
    size_t n = b.size();
    if (n < 13) {
        return 0;
    }
    size_t pos = 13;
    if (b[10] & 0x80) {
        pos += 3u << ((b[10] & 7) + 1);
    }
    // Skips a chain of data sub-blocks; false when it runs past the end.
    auto skipSubBlocks = [&](size_t* p) {
        // Each sub-block is a length byte followed by that many bytes, and a zero length ends the
        // chain. The position may land past n, which the loop's test then reports as running out.
        while (*p < n) {
            uint8_t len = b[*p];
            *p += 1;
            if (len == 0) {
                return true;
            }
            *p += len;
        }
        return false;
    };
    while (pos < n) {
        // '!' introduces an extension (label and sub-blocks), skipped whole. ',' starts the image
        // descriptor of the first frame.
        if (b[pos] == '!') {
            pos += 2;  // introducer and label
            if (pos > n || !skipSubBlocks(&pos)) {
                return 0;
            }
        } else if (b[pos] == ',') {
            if (pos + 10 > n) {
                return 0;
            }
            // The frame's width and height are little-endian words at offsets 5 and 8 of the
            // 10-byte descriptor.
            size_t width = b[pos + 5] | (size_t)b[pos + 6] << 8;
            size_t height = b[pos + 7] | (size_t)b[pos + 8] << 8;
            if (width * height > kMaxDecodedPixels) {
                *refuse = true;
                return 0;
            }
            uint8_t packed = b[pos + 9];
            pos += 10;
            if (packed & 0x80) {
                pos += 3u << ((packed & 7) + 1);
            }
            // The LZW minimum code size must lie in 1..8. It is only checked when present, so a
            // file cut off here is measured and fails later.
            if (pos < n && (b[pos] < 1 || b[pos] > 8)) {
                *refuse = true;
                return 0;
            }
            pos += 1;  // LZW minimum code size
            if (pos > n || !skipSubBlocks(&pos)) {
                return 0;
            }
            // The length ends after the frame's last sub-block. DecodeBytes appends the trailer
            // byte itself.
            return pos;
        } else {
            return 0;  // the trailer before any image, or garbage
        }
    }
    return 0;
}

// Whether a PNG's image data could fill the image its header declares.
// MuPDF's loader takes memory for every declared row before it inflates
// anything and pads what the data does not reach, so 342 bytes declaring
// 9 × 4,259,847 16-bit pixels cost 460 MB and seconds of work. Deflate
// unpacks at most 1032 bytes from each byte it reads, which bounds what
// the IDAT chunks can hold; an image needing more than that is refused
// before decoding. A file cut short keeps decoding as far as its data goes
// whenever that data could have come close to filling it. Also refused:
// more pixels than the cap, and a header of impossible type or depth.
bool PngDataCanFill(const std::vector<uint8_t>& b) {
    // Reads the big-endian 32-bit integers PNG uses for lengths and header fields.
    auto be32 = [&](size_t at) {
        return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | (uint32_t)b[at + 3];
    };
    // Signature, IHDR's length and type, its 13 bytes.
    if (b.size() < 8 + 8 + 13 || memcmp(b.data() + 12, "IHDR", 4) != 0) {
        return true;  // MuPDF's own checks turn it away
    }
    // IHDR's fields sit at fixed offsets after the 8-byte signature and the chunk's length and
    // type: width at 16, height at 20, bit depth at 24, colour type at 25.
    uint64_t w = be32(16), h = be32(20);
    unsigned depth = b[24], type = b[25];
    // Samples per pixel by colour type: grey and palette 1, RGB 3, grey with alpha 2, RGBA 4.
    // Other types get 0 and are refused.
    unsigned channels = type == 0 || type == 3 ? 1 : type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 0;
    if (channels == 0 || depth == 0 || depth > 16 || (depth & (depth - 1)) != 0) {
        return false;
    }
    if (w == 0 || h == 0 || w * h > kMaxDecodedPixels) {
        return false;
    }
    // The pixel bytes alone, without the rows' filter bytes: interlaced or
    // not, the data holds at least these.
    uint64_t need = (w * h * channels * depth + 7) / 8;
    uint64_t data = 0;
    size_t pos = 8;
    // Walks the chunks in order: 4 bytes of length, 4 of type, the data and a 4-byte CRC. An IDAT
    // length is counted only up to the bytes actually present, so a truncated file is credited
    // with what it has.
    while (pos + 8 <= b.size()) {
        uint64_t len = be32(pos);
        if (memcmp(b.data() + pos + 4, "IDAT", 4) == 0) {
            data += std::min<uint64_t>(len, b.size() - pos - 8);
        } else if (memcmp(b.data() + pos + 4, "IEND", 4) == 0) {
            break;
        }
        // The length is capped at the buffer size so a huge declared length still moves pos past
        // the end without overflowing size_t.
        pos += 12 + (size_t)std::min<uint64_t>(len, b.size());
    }
    return need <= data * 1032 + 1024;
}

// The packed result handed from the MuPDF decoder to DecodeBytes: rows of w * n bytes with no
// padding, with the resolutions from the image.
struct DecodedPixels {
    int w, h, n;  // n: 3 (RGB) or 4 (RGBA, premultiplied)
    int xres, yres;
    unsigned char* samples;  // malloc'd, w * h * n
};

// MuPDF throws by longjmp, so this part holds no C++ objects.
int DecodeWithMuPdf(const unsigned char* data, size_t len, DecodedPixels* out) {
    // Each decode gets its own MuPDF context, dropped at the end. Nothing is shared between calls
    // or threads.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) {
        return 0;
    }
    // Damaged files are an expected input here, not something to print.
    fz_set_warning_callback(
        ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(
        ctx, [](void*, const char*) {}, nullptr);
    fz_buffer* buf = nullptr;
    fz_image* img = nullptr;
    fz_pixmap* pix = nullptr;
    fz_pixmap* rgb = nullptr;
    int ok = 0;
    out->samples = nullptr;
    // fz_var keeps these pointers' latest values valid after a longjmp back into fz_always and
    // fz_catch, so whatever was made before a throw is dropped there.
    fz_var(buf);
    fz_var(img);
    fz_var(pix);
    fz_var(rgb);
    fz_try(ctx) {
        buf = fz_new_buffer_from_copied_data(ctx, data, len);
        img = fz_new_image_from_buffer(ctx, buf);
        // The header's size is checked before any pixel memory is taken.
        if (img->w <= 0 || img->h <= 0 || (size_t)img->w * (size_t)img->h > kMaxDecodedPixels) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "image too large");
        }
        pix = fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr);
        fz_pixmap* use = pix;
        if (pix->colorspace && fz_colorspace_type(ctx, pix->colorspace) == FZ_COLORSPACE_CMYK && pix->n == 4) {
            // CMYK by the simple complement rule, as the CMYK bitmaps of this
            // layer read; MuPDF's own fallback rule without colour profiles
            // makes mid tones far too dark.
            rgb = fz_new_pixmap(ctx, fz_device_rgb(ctx), pix->w, pix->h, nullptr, 0);
            for (int y = 0; y < pix->h; y++) {
                const unsigned char* s = pix->samples + (size_t)y * pix->stride;
                unsigned char* d = rgb->samples + (size_t)y * rgb->stride;
                // The input pixmap is 4-channel CMYK without alpha, and the new RGB pixmap is made
                // without alpha, so the steps are 4 bytes in and 3 out.
                for (int x = 0; x < pix->w; x++, s += 4, d += 3) {
                    unsigned k = 255 - s[3];
                    d[0] = (unsigned char)((255 - s[0]) * k / 255);
                    d[1] = (unsigned char)((255 - s[1]) * k / 255);
                    d[2] = (unsigned char)((255 - s[2]) * k / 255);
                }
            }
            use = rgb;
        } else if (!pix->colorspace || fz_colorspace_type(ctx, pix->colorspace) != FZ_COLORSPACE_RGB) {
            // Grey, indexed and other colour spaces become device RGB. The final argument keeps an
            // alpha channel when there is one, so the result is RGB or RGBA.
            rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr, fz_default_color_params, 1);
            use = rgb;
        }
        int w = use->w, h = use->h, n = use->n;
        if (w <= 0 || h <= 0 || (n != 3 && n != 4) || (size_t)w * h > kMaxDecodedPixels) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "unsupported image");
        }
        out->w = w;
        out->h = h;
        out->n = n;
        out->xres = img->xres;
        out->yres = img->yres;
        out->samples = (unsigned char*)malloc((size_t)w * h * n);
        if (!out->samples) {
            fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
        }
        // Rows are copied one at a time because the pixmap's stride may be wider than w * n bytes.
        for (int y = 0; y < h; y++) {
            memcpy(out->samples + (size_t)y * w * n, use->samples + (size_t)y * use->stride, (size_t)w * n);
        }
        ok = 1;
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, rgb);
        fz_drop_pixmap(ctx, pix);
        fz_drop_image(ctx, img);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {
        // On any throw, a partly filled result is freed so the caller only ever sees samples with
        // a return of 1.
        free(out->samples);
        out->samples = nullptr;
        ok = 0;
    }
    fz_drop_context(ctx);
    return ok;
}

// TIFF through libtiff (MuPDF's reader gets 16-bit samples wrong): the
// first page as RGBA.
struct TiffMemory {
    // An in-memory file for libtiff's client I/O: the caller's bytes, their size and the current
    // read position, changed by TiffRead and TiffSeek.
    const uint8_t* data;
    toff_t size;
    toff_t pos;
};

tsize_t TiffRead(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = (TiffMemory*)h;
    // Reads are clamped to what lies past the position, so reading at or past the end returns 0
    // bytes.
    toff_t left = m->pos < m->size ? m->size - m->pos : 0;
    toff_t take = std::min<toff_t>(left, (toff_t)n);
    memcpy(buf, m->data + m->pos, (size_t)take);
    m->pos += take;
    return (tsize_t)take;
}
// The file is opened read-only, so writing always fails with -1.
tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) {
    return -1;
}
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
    auto* m = (TiffMemory*)h;
    toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    // A seek that would wrap past the largest offset fails with -1. A seek past the end is
    // allowed, and the reads that follow return nothing.
    if (off > ~(toff_t)0 - base) {
        return (toff_t)-1;
    }
    m->pos = base + off;
    return m->pos;
}
int TiffClose(thandle_t) {
    return 0;
}
toff_t TiffSize(thandle_t h) {
    return ((TiffMemory*)h)->size;
}
// Returning 0 tells libtiff no mapping is available, and the "m" in the open mode also turns
// mapping off, so every read goes through TiffRead.
int TiffMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

GpStatus DecodeTiff(const std::vector<uint8_t>& bytes, GpBitmap** bitmap) {
    static std::once_flag quiet;
    // Runs once per process: libtiff's error and warning handlers are global, so they are cleared
    // on the first decode.
    std::call_once(quiet, [] {
        // Damaged files are expected input, not something to print.
        tiff_dyn::TIFFSetErrorHandler(nullptr);
        tiff_dyn::TIFFSetWarningHandler(nullptr);
    });
    TiffMemory mem = {bytes.data(), (toff_t)bytes.size(), 0};
    // The handle is a pointer to mem on this function's stack, which is valid because the TIFF is
    // closed before the function returns.
    TIFF* tif = tiff_dyn::TIFFClientOpen("memory", "rm", (thandle_t)&mem, TiffRead, TiffWrite, TiffSeek, TiffClose,
                                         TiffSize, TiffMap, TiffUnmap);
    if (!tif) {
        return InvalidParameter;
    }
    uint32_t w = 0, h = 0;
    uint16_t extra = 0;
    uint16_t* extraTypes = nullptr;
    float xres = 0, yres = 0;
    uint16_t resUnit = RESUNIT_INCH;
    tiff_dyn::TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    tiff_dyn::TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // Defaulted, so extra is 0 for a file without extra samples. Any extra sample is then taken as
    // alpha.
    tiff_dyn::TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    bool hasRes = tiff_dyn::TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) &&
                  tiff_dyn::TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
    tiff_dyn::TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &resUnit);
    // The width limit keeps a 32-bit row of w * 4 bytes within an int, and the pixel cap is
    // checked before the raster is allocated.
    if (w == 0 || h == 0 || w > 0x7FFF'FFFF / 4 || (uint64_t)w * h > kMaxDecodedPixels) {
        tiff_dyn::TIFFClose(tif);
        return InvalidParameter;
    }
    std::vector<uint32_t> raster((size_t)w * h);
    // ORIENTATION_TOPLEFT makes row 0 the top of the picture whatever the file's own orientation.
    // Only the first directory, the first page, is read.
    int ok = tiff_dyn::TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
    tiff_dyn::TIFFClose(tif);
    if (!ok) {
        return InvalidParameter;
    }
    bool alpha = extra > 0;
    GpBitmap* b = GpBitmap::Create((int)w, (int)h, alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB);
    if (!b) {
        return OutOfMemory;
    }
    for (uint32_t y = 0; y < h; y++) {
        std::vector<ARGB> row(w);
        for (uint32_t x = 0; x < w; x++) {
            uint32_t p = raster[(size_t)y * w + x];
            // libtiff's RGBA is premultiplied.
            row[x] = Straight(((ARGB)TIFFGetA(p) << 24) | ((ARGB)TIFFGetR(p) << 16) | ((ARGB)TIFFGetG(p) << 8) |
                              (ARGB)TIFFGetB(p));
        }
        b->WriteArgb((int)y, 0, (int)w, row.data());
    }
    if (hasRes && xres > 0 && yres > 0) {
        // Centimetres are converted at 2.54 per inch: 118.11 per cm gives 300 dpi. With
        // RESUNIT_NONE the values are aspect ratios, so the bitmap keeps its default resolution.
        float f = resUnit == RESUNIT_CENTIMETER ? 2.54f : 1.0f;
        if (resUnit != RESUNIT_NONE) {
            b->dpiX = xres * f;
            b->dpiY = yres * f;
        }
    }
    *bitmap = b;
    return Ok;
}

GpStatus DecodeBytes(const std::vector<uint8_t>& bytes, GpBitmap** bitmap) {
    // The formats GDI+ itself reads; the program's other formats have their
    // own decoders.
    static const struct {
        const char* magic;
        size_t len;
    } kKnown[] = {
        {"\x89PNG\r\n\x1a\n", 8}, {"\xFF\xD8", 2},   {"GIF87a", 6}, {"GIF89a", 6}, {"BM", 2},
        {"MM\x00\x2A", 4},        {"II\x2A\x00", 4},
    };
    bool known = false;
    for (const auto& k : kKnown) {
        // Every entry is compared, so a match only marks the data as one of the formats. Which
        // decoder runs is decided below by the first byte.
        if (bytes.size() >= k.len && memcmp(bytes.data(), k.magic, k.len) == 0) {
            known = true;
        }
    }
    if (!known) {
        return UnknownImageFormat;
    }
    // Among the accepted signatures, only TIFF's begin with 'M' or 'I'.
    if (bytes[0] == 'M' || bytes[0] == 'I') {
        return DecodeTiff(bytes, bitmap);
    }
    DecodedPixels px{};
    std::vector<uint8_t> firstFrame;
    const std::vector<uint8_t>* decode = &bytes;
    if (bytes[0] == 0x89 && !PngDataCanFill(bytes)) {
        return InvalidParameter;
    }
    if (bytes[0] == 'G') {
        bool refuse = false;
        size_t len = GifFirstFrameLength(bytes, &refuse);
        if (refuse) {
            return InvalidParameter;
        }
        // Only a GIF with more after its first frame is cut. The copy ends in ';', the GIF
        // trailer, so MuPDF sees a one-frame file. When the length could not be found, the whole
        // file is decoded.
        if (len > 0 && len < bytes.size()) {
            firstFrame.assign(bytes.begin(), bytes.begin() + (ptrdiff_t)len);
            firstFrame.push_back(';');
            decode = &firstFrame;
        }
    }
    if (!DecodeWithMuPdf(decode->data(), decode->size(), &px)) {
        return InvalidParameter;
    }
    GpBitmap* b = GpBitmap::Create(px.w, px.h, px.n == 4 ? PixelFormat32bppARGB : PixelFormat24bppRGB);
    if (!b) {
        free(px.samples);
        return OutOfMemory;
    }
    for (int y = 0; y < px.h; y++) {
        const unsigned char* s = px.samples + (size_t)y * px.w * px.n;
        uint8_t* d = b->Row(y);
        for (int x = 0; x < px.w; x++) {
            if (px.n == 4) {
                unsigned a = s[4 * x + 3];
                // MuPDF's samples are premultiplied, so they are turned back into the straight
                // alpha 32bppARGB stores, with the same rounding as Straight. Alpha 0 yields
                // black.
                auto un = [a](unsigned v) { return a == 0 ? 0u : std::min(255u, (v * 255 + a / 2) / a); };
                // MuPDF gives R, G, B order while the bitmap stores B, G, R, so the channels are
                // swapped while copying.
                d[4 * x] = (uint8_t)un(s[4 * x + 2]);
                d[4 * x + 1] = (uint8_t)un(s[4 * x + 1]);
                d[4 * x + 2] = (uint8_t)un(s[4 * x]);
                d[4 * x + 3] = (uint8_t)a;
            } else {
                d[3 * x] = s[3 * x + 2];
                d[3 * x + 1] = s[3 * x + 1];
                d[3 * x + 2] = s[3 * x];
            }
        }
    }
    free(px.samples);
    // A resolution is taken only when both axes are positive. Otherwise Create's default stays.
    if (px.xres > 0 && px.yres > 0) {
        b->dpiX = (float)px.xres;
        b->dpiY = (float)px.yres;
    }
    *bitmap = b;
    return Ok;
}

}  // namespace

// Reads the stream to its end from its current position and decodes it. A read failure is
// GenericError, and decode failures come from DecodeBytes.
GpStatus GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap) {
    if (!stream || !bitmap) {
        return InvalidParameter;
    }
    *bitmap = nullptr;
    std::vector<uint8_t> bytes;
    if (!ReadStream(stream, &bytes)) {
        return GenericError;
    }
    return DecodeBytes(bytes, bitmap);
}

GpStatus GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap) {
    if (!path || !bitmap) {
        return InvalidParameter;
    }
    *bitmap = nullptr;
    // Every open failure is reported as FileNotFound, whatever the reason.
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return FileNotFound;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    DWORD got = 0;
    bool ok = true;
    // ReadFile reports end of file as success with 0 bytes, which ends the loop. ok keeps whether
    // the last call failed.
    while ((ok = ReadFile(h, chunk, sizeof(chunk), &got, nullptr) != 0) && got > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    CloseHandle(h);
    if (!ok) {
        return GenericError;
    }
    return DecodeBytes(bytes, bitmap);
}

// ------------------------------------------------------------- encoding

namespace {

const CLSID kPngEncoder = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID kPngFormat = {0xB96B3CAF, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const BYTE kPngSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
const BYTE kPngMask[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// libpng's write callback. Any failed or short write goes through png_error, which longjmps back
// to WritePng's setjmp instead of returning.
void PngWrite(png_structp png, png_bytep data, png_size_t len) {
    IStream* s = (IStream*)png_get_io_ptr(png);
    ULONG written = 0;
    if (FAILED(s->Write(data, (ULONG)len, &written)) || written != len) {
        png_error(png, "write failed");
    }
}

void PngFlush(png_structp) {}

// libpng reports errors by longjmp: the rows are prepared by the caller and
// nothing here has a destructor.
bool WritePng(IStream* stream, int width, int height, int dpiX, int dpiY, unsigned char** rows) {
    // The error and warning functions are left to libpng's defaults, so errors arrive at the
    // setjmp below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero when libpng later longjmps on an error, landing here so the structs
    // are destroyed and false returned. The steps between allocating and destroying them therefore
    // must not hold anything that needs freeing.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, stream, PngWrite, PngFlush);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // pHYs stores pixels per metre: 96 dpi becomes 96 / 0.0254 + 0.5, truncated to 3780.
    png_set_pHYs(png, info, (png_uint_32)(dpiX / 0.0254 + 0.5), (png_uint_32)(dpiY / 0.0254 + 0.5),
                 PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // rows holds one pointer per row of 4 * width bytes in R, G, B, A order, as the IHDR above
    // declares.
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// Only the PNG encoder is offered, so the count is 1 and the buffer needs room for one
// ImageCodecInfo and nothing more.
GpStatus GdipGetImageEncodersSize(UINT* count, UINT* size) {
    if (!count || !size) {
        return InvalidParameter;
    }
    *count = 1;
    *size = sizeof(ImageCodecInfo);
    return Ok;
}

GpStatus GdipGetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders) {
    // The count must be exactly the one GdipGetImageEncodersSize reported.
    if (!encoders || count != 1 || size < sizeof(ImageCodecInfo)) {
        return InvalidParameter;
    }
    ImageCodecInfo& png = encoders[0];
    memset(&png, 0, sizeof(png));
    // The encoder CLSID here is the one GdipSaveImageToStream compares against, so the entry found
    // by a caller is the one saving accepts.
    png.Clsid = kPngEncoder;
    png.FormatID = kPngFormat;
    // The strings are literals and the signature arrays are file-level constants, so the pointers
    // stay valid after the call without needing storage in the caller's buffer.
    png.CodecName = L"Built-in PNG Codec";
    png.FormatDescription = L"PNG";
    png.FilenameExtension = L"*.PNG";
    png.MimeType = L"image/png";
    png.Flags = 0x00010007;  // encoder, decoder, supports bitmaps, built in
    png.Version = 1;
    png.SigCount = 1;
    png.SigSize = 8;
    png.SigPattern = kPngSig;
    png.SigMask = kPngMask;
    return Ok;
}

GpStatus GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* encoder, const EncoderParameters*) {
    GpBitmap* b = AsBitmap(image);
    if (!b || !stream || !encoder) {
        return InvalidParameter;
    }
    // Any encoder other than the PNG CLSID gets UnknownImageFormat, and the parameters are not
    // read.
    if (memcmp(encoder, &kPngEncoder, sizeof(CLSID)) != 0) {
        return UnknownImageFormat;
    }
    // Drawing pending in a shadow surface is written back before the pixels are read.
    if (b->surface) {
        b->Push();
    }
    std::vector<unsigned char> pixels((size_t)b->width * b->height * 4);
    std::vector<unsigned char*> rows((size_t)b->height);
    std::vector<ARGB> row((size_t)b->width);
    for (int y = 0; y < b->height; y++) {
        unsigned char* d = pixels.data() + (size_t)y * b->width * 4;
        rows[y] = d;
        b->ReadArgb(y, 0, b->width, row.data());
        for (int x = 0; x < b->width; x++) {
            ARGB c = row[x];
            // Straight ARGB words are laid out as R, G, B, A bytes for PNG's RGBA type, so
            // transparent pixels keep their colour values.
            d[4 * x] = (unsigned char)(c >> 16);
            d[4 * x + 1] = (unsigned char)(c >> 8);
            d[4 * x + 2] = (unsigned char)c;
            d[4 * x + 3] = (unsigned char)(c >> 24);
        }
    }
    // The resolution is cut to whole dpi before conversion, so 96.5 dpi is saved as 96. A failed
    // write becomes Win32Error.
    return WritePng(stream, b->width, b->height, (int)b->dpiX, (int)b->dpiY, rows.data()) ? Ok : Win32Error;
}

namespace {

// A write-only stream over a file descriptor, for saving to a file.
class FileStream final : public IStream {
  public:
    // The handle stays the caller's: this stream neither closes it nor counts references.
    explicit FileStream(HANDLE h) : h(h) {}
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The stream lives on the caller's stack for one save, so reference counting does nothing and
    // always reports 1.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    // A partial write counts as failure, which PngWrite then turns into a libpng error.
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
        DWORD w = 0;
        BOOL ok = WriteFile(h, pv, cb, &w, nullptr);
        if (written) {
            *written = w;
        }
        return ok && w == cb ? S_OK : E_FAIL;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }

  private:
    HANDLE h;
};

}  // namespace

GpStatus GdipSaveImageToFile(GpImage* image, const WCHAR* path, const CLSID* encoder, const EncoderParameters* params) {
    if (!image || !path || !encoder) {
        return InvalidParameter;
    }
    // Encoded into a temporary file beside the target, which replaces it
    // only when complete (synced, then renamed): the file is the old picture
    // or the new one, whenever the program stops.
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    if (!tx || tx == INVALID_HANDLE_VALUE) {
        return Win32Error;
    }
    HANDLE h = CreateFileTransactedW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr, tx, nullptr, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        CloseHandle(tx);
        // ERROR_NOT_SUPPORTED means the path cannot take part in a transaction. Any other error is
        // returned, with the last error kept for the caller.
        if (err != ERROR_NOT_SUPPORTED) {
            SetLastError(err);
            return Win32Error;
        }
        // A fifo or a device, which cannot be replaced: written as it is.
        h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return Win32Error;
        }
        FileStream fs(h);
        GpStatus st = GdipSaveImageToStream(image, &fs, encoder, params);
        CloseHandle(h);
        return st;
    }
    FileStream fs(h);
    GpStatus st = GdipSaveImageToStream(image, &fs, encoder, params);
    // The handle is closed before committing, and a failure to close also fails the save. The
    // file's contents then come only from a completed, closed write.
    bool closed = CloseHandle(h);
    if (st == Ok && (!closed || !CommitTransaction(tx))) {
        st = Win32Error;
    }
    // Any failure, whether encoding, closing or committing, rolls back so the old file stays as it
    // was. The transaction handle is closed in every case.
    if (st != Ok) {
        RollbackTransaction(tx);
    }
    CloseHandle(tx);
    return st;
}
