/*
 * Works out an image's format from its leading bytes, reads its pixel size from the header, and
 * decodes it into a GDI+ bitmap. SniffImageKind picks the kind, and GetImageFileExt, HeaderSize
 * and DecodeImageToBitmap each switch on it. GetImageSizeFromData falls back to a full decode only
 * when the header yields no size. DecodeImageToBitmap sends TGA, WebP, JP2 and JPEG XR to decoders
 * of this file and everything else to GDI+, retrying a JPEG that GDI+ misreads with MuPDF. Each of
 * this file's decoders fills a bitmap from NewLockedBitmap, unlocks it, and hands back the copy
 * made by CloneAndFree.
 */
#include "ImageUtil.h"

#include "BufferReader.h"
#include "ImageUtilJxr.h"
#include "Log.h"
#include "TgaReader.h"
#include "WinUtil.h"

#include "win/errors.h"

#include <webp/decode.h>

#include "win/dynlibs.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

// libwebp is loaded when a WebP image is first read.
namespace webp_dyn {
DYNLIB_FUNCTION(kWebp, int, 0, WebPGetInfo, (const uint8_t* d, size_t n, int* w, int* h), (d, n, w, h))
DYNLIB_FUNCTION(kWebp,
                uint8_t*,
                nullptr,
                WebPDecodeBGRAInto,
                (const uint8_t* d, size_t n, uint8_t* out, size_t size, int stride),
                (d, n, out, size, stride))
}  // namespace webp_dyn

namespace {

// The byte count is passed explicitly because several signatures contain zero bytes, so they
// cannot be measured as C strings.
bool StartsWith(const BufferReader& r, const char* s, size_t n) {
    return r.Matches(0, s, n);
}

}  // namespace

ImageKind SniffImageKind(size_t len, const void* data) {
    // Null data, or fewer than 12 bytes, is None for every kind; the longest signature tested
    // (JP2) is 12 bytes.
    if (!data || len < 12) {
        return ImageKind::None;
    }
    BufferReader r(data, len);
    if (StartsWith(r, "\x89PNG\r\n\x1A\n", 8)) {
        return ImageKind::PNG;
    }
    if (StartsWith(r, "\xFF\xD8", 2)) {
        return ImageKind::JPEG;
    }
    if (StartsWith(r, "GIF87a", 6) || StartsWith(r, "GIF89a", 6)) {
        return ImageKind::GIF;
    }
    if (StartsWith(r, "BM", 2)) {
        return ImageKind::BMP;
    }
    // Both TIFF byte orders come before the TGA test: "II*\0" can also pass
    // that test's header check.
    if (StartsWith(r, "MM\x00\x2A", 4) || StartsWith(r, "II\x2A\x00", 4)) {
        return ImageKind::TIFF;
    }
    // JXR, WebP and JP2 are tested only after the TGA test fails, so data passing both the TGA
    // test and one of theirs is reported as TGA.
    if (IsTgaData(len, data)) {
        return ImageKind::TGA;
    }
    if (StartsWith(r, "II\xBC\x01", 4) || StartsWith(r, "II\xBC\x00", 4)) {
        return ImageKind::JXR;
    }
    // The RIFF form type sits at offset 8, after "RIFF" and a 4-byte length.
    if (len > 12 && r.Matches(0, "RIFF", 4) && r.Matches(8, "WEBP", 4)) {
        return ImageKind::WebP;
    }
    if (StartsWith(r, "\x00\x00\x00\x0CjP  \r\n\x87\n", 12)) {
        return ImageKind::JP2;
    }
    return ImageKind::None;
}

// Returns a static literal (nothing to free), or null for data of no known kind.
const WCHAR* GetImageFileExt(size_t len, const void* data) {
    switch (SniffImageKind(len, data)) {
        case ImageKind::BMP:
            return L".bmp";
        case ImageKind::GIF:
            return L".gif";
        case ImageKind::JPEG:
            return L".jpg";
        case ImageKind::JXR:
            return L".jxr";
        case ImageKind::PNG:
            return L".png";
        case ImageKind::TGA:
            return L".tga";
        case ImageKind::TIFF:
            return L".tif";
        case ImageKind::WebP:
            return L".webp";
        case ImageKind::JP2:
            return L".jp2";
        case ImageKind::None:
            break;
    }
    return nullptr;
}

namespace {

// The 40-byte BITMAPINFOHEADER after the 14-byte file header. A negative
// height marks rows stored top-down; the image is as high either way.
SIZE BmpSize(const BufferReader& r) {
    // Fewer than 54 bytes (14 header + 40 info) cannot hold both fields, so the size stays 0 x 0.
    SIZE size = {0, 0};
    if (r.Length() < 54) {
        return size;
    }
    struct {
        uint32_t d1[3];
        uint16_t w[2];
        uint32_t d2[6];
    } info;
    static_assert(sizeof(info) == 40);
    // The format lays out three 32-bit, two 16-bit and six 32-bit fields at offset 14, filling
    // info's 40 bytes; d1[1] and d1[2] are then width and height.
    if (!r.Unpack("3d2w6d", &info, sizeof(info), 14, false)) {
        return size;
    }
    int32_t width = (int32_t)info.d1[1];
    int32_t height = (int32_t)info.d1[2];
    size.cx = width;
    // INT32_MIN has no positive counterpart; no real image is that high.
    size.cy = height == INT32_MIN ? 0 : height < 0 ? -height : height;
    return size;
}

// Position just after the next zero byte at or after from; 0 when there is
// none (no block can end at offset 0).
size_t AfterNextZero(const BufferReader& r, size_t from) {
    // A plain forward scan; every caller starts at 2 or more past a block's start, so a real
    // result is never 0.
    for (size_t i = from; i < r.Length(); i++) {
        if (r.ReadByte(i) == 0) {
            return i + 1;
        }
    }
    return 0;
}

// The size of the first image descriptor, skipping the extension blocks in
// front of it; the logical screen size is not used.
SIZE GifSize(const BufferReader& r) {
    SIZE size = {0, 0};
    size_t len = r.Length();
    // Bytes 0 to 12 are the signature and the screen descriptor, whose flags byte sits at offset
    // 10.
    if (len < 13) {
        return size;
    }
    size_t pos = 13;
    uint8_t flags = r.ReadByte(10);
    // With the flags' top bit set, a table of 3 << (N + 1) bytes follows, where N is the flags'
    // low three bits: N = 7 skips 768 bytes.
    if (flags & 0x80) {
        pos += (size_t)3 << ((flags & 7) + 1);
    }
    // pos + 8 < len keeps the width word at pos + 5 and the height word at pos + 7 inside the
    // data.
    while (pos + 8 < len) {
        uint8_t c = r.ReadByte(pos);
        uint8_t label = r.ReadByte(pos + 1);
        if (c == ',') {
            size.cx = r.ReadWordLE(pos + 5);
            size.cy = r.ReadWordLE(pos + 7);
            break;
        }
        if (c != '!') {
            break;
        }
        // Each known extension label has its own distance to the next block, fixed or found by
        // AfterNextZero; an unknown label or missing zero byte stops the walk with a 0 x 0 size.
        size_t next;
        if (label == 0xF9) {
            next = pos + 8;
        } else if (label == 0xFE) {
            next = AfterNextZero(r, pos + 2);
        } else if (label == 0x01 && pos + 15 < len) {
            next = AfterNextZero(r, pos + 15);
        } else if (label == 0xFF && pos + 14 < len) {
            next = AfterNextZero(r, pos + 14);
        } else {
            break;
        }
        if (next == 0) {
            break;
        }
        pos = next;
    }
    return size;
}

// Walks the marker segments up to the start-of-frame ones; a later frame
// header overrides an earlier one.
SIZE JpegSize(const BufferReader& r) {
    SIZE size = {0, 0};
    size_t len = r.Length();
    // Offset 2 skips the two-byte start marker already matched by SniffImageKind.
    size_t off = 2;
    while (off + 9 < len) {
        // A byte other than 0xFF means the walk has left the marker segments, so it stops.
        if (r.ReadByte(off) != 0xFF) {
            break;
        }
        uint8_t marker = r.ReadByte(off + 1);
        // The frame markers taken are 0xC0 to 0xC3 and 0xC9 to 0xCB; the values between are passed
        // over like any other segment.
        if ((marker >= 0xC0 && marker <= 0xC3) || (marker >= 0xC9 && marker <= 0xCB)) {
            size.cy = r.ReadWord(off + 5, true);
            size.cx = r.ReadWord(off + 7, true);
        }
        // The big-endian length counts itself but not the two marker bytes: a segment at offset 2
        // with length 16 puts the next at 20.
        off += 2 + (size_t)r.ReadWord(off + 2, true);
    }
    return size;
}

SIZE PngSize(const BufferReader& r) {
    SIZE size = {0, 0};
    // The first chunk's header starts at 12 (after the 8-byte signature and 4-byte length); width
    // and height are big-endian at 16 and 20, so at least 24 bytes are needed.
    if (r.Length() > 23 && r.Matches(12, "IHDR", 4)) {
        size.cx = (LONG)r.ReadDWordBE(16);
        size.cy = (LONG)r.ReadDWordBE(20);
    }
    return size;
}

SIZE TgaSize(const BufferReader& r) {
    SIZE size = {0, 0};
    if (r.Length() >= 16) {
        size.cx = r.ReadWordLE(12);
        size.cy = r.ReadWordLE(14);
    }
    return size;
}

// Lossy files state their size in the VP8 frame header; lossless (VP8L) and
// extended (VP8X) files in their first chunk's header.
SIZE WebpSize(const BufferReader& r) {
    SIZE size = {0, 0};
    size_t len = r.Length();
    if (len > 29 && r.Matches(12, "VP8 ", 4)) {
        // The mask keeps the low 14 bits of each word, so the largest size read is 16383; len > 29
        // keeps offset 28's word inside the data.
        size.cx = r.ReadWordLE(26) & 0x3FFF;
        size.cy = r.ReadWordLE(28) & 0x3FFF;
        return size;
    }
    int w = 0, h = 0;
    // When this call fails, the size stays 0 x 0 and GetImageSizeFromData falls back to decoding.
    if (webp_dyn::WebPGetInfo(r.Bytes(0, len), len, &w, &h)) {
        size.cx = w;
        size.cy = h;
    }
    return size;
}

// The image header box inside the first JP2 header box.
SIZE Jp2Size(const BufferReader& r) {
    SIZE size = {0, 0};
    size_t len = r.Length();
    if (len <= 32) {
        return size;
    }
    size_t off = 0;
    // Top-level boxes are walked by their big-endian lengths; the bound off < len - 32 keeps the
    // reads near each box start inside the data.
    while (off < len - 32) {
        uint32_t boxLen = r.ReadDWordBE(off);
        if (r.Matches(off + 4, "jp2h", 4)) {
            // Only the first box inside the header box is read; if it is not an image header, the
            // size stays 0 x 0.
            size_t inner = off + 8;
            // The image header box is 22 bytes (its 8-byte box header,
            // height, width and six bytes of component data); a 24-byte one
            // is read the same way.
            uint32_t ihdrLen = r.ReadDWordBE(inner);
            if ((ihdrLen == 22 || ihdrLen == 24) && r.Matches(inner + 4, "ihdr", 4)) {
                size.cy = (LONG)r.ReadDWordBE(inner + 8);
                size.cx = (LONG)r.ReadDWordBE(inner + 12);
            }
            break;
        }
        // A zero length, or one that would overflow off, stops the walk.
        if (boxLen == 0 || boxLen > SIZE_MAX - off) {
            break;
        }
        off += boxLen;
    }
    return size;
}

// The width and height entries of the first image file directory, for TIFF
// and JPEG XR (which shares TIFF's layout with its own tags).
SIZE IfdSize(const BufferReader& r) {
    SIZE size = {0, 0};
    size_t len = r.Length();
    if (len < 10) {
        return size;
    }
    // A first byte 'M' marks big-endian data; anything else is read little-endian.
    bool be = r.ReadByte(0) == 'M';
    uint16_t widthTag = 0x0100, heightTag = 0x0101;
    if (r.ReadByte(2) == 0xBC) {
        widthTag = 0xBC80;
        heightTag = 0xBC81;
    }
    size_t ifd = r.ReadDWord(4, be);
    // The count is read only when its two bytes fit; the loop's test 12 <= len - entry keeps each
    // 12-byte entry inside without computing entry + 12. With ifd 8 and count 3, entries sit at
    // 10, 22 and 34.
    size_t count = ifd <= len - 2 ? r.ReadWord(ifd, be) : 0;
    size_t entry = ifd + 2;
    for (size_t i = 0; i < count && entry <= len && 12 <= len - entry; i++, entry += 12) {
        uint16_t tag = r.ReadWord(entry, be);
        uint16_t type = r.ReadWord(entry + 2, be);
        // Only width and height entries holding a single value count; their type picks a 32-bit,
        // 16-bit or 8-bit read, and any other type is skipped.
        if (r.ReadDWord(entry + 4, be) != 1 || (tag != widthTag && tag != heightTag)) {
            continue;
        }
        LONG value;
        if (type == 4) {
            value = (LONG)r.ReadDWord(entry + 8, be);
        } else if (type == 3) {
            value = r.ReadWord(entry + 8, be);
        } else if (type == 1) {
            value = r.ReadByte(entry + 8);
        } else {
            continue;
        }
        (tag == widthTag ? size.cx : size.cy) = value;
    }
    return size;
}

}  // namespace

namespace {

// The kind decides the reader; None also goes to IfdSize.
SIZE HeaderSize(const void* data, size_t len) {
    BufferReader r(data, len);
    switch (SniffImageKind(len, data)) {
        case ImageKind::BMP:
            return BmpSize(r);
        case ImageKind::GIF:
            return GifSize(r);
        case ImageKind::JPEG:
            return JpegSize(r);
        case ImageKind::PNG:
            return PngSize(r);
        case ImageKind::TGA:
            return TgaSize(r);
        case ImageKind::WebP:
            return WebpSize(r);
        case ImageKind::JP2:
            return Jp2Size(r);
        case ImageKind::TIFF:
        case ImageKind::JXR:
        case ImageKind::None:
            return IfdSize(r);
    }
    return SIZE{0, 0};
}

}  // namespace

SIZE GetImageSizeFromData(const void* data, size_t len) {
    SIZE size = HeaderSize(data, len);
    // Only a 0 x 0 result triggers the decode, which takes the whole image into memory; a header
    // with one zero side is returned as it is.
    if (size.cx == 0 && size.cy == 0 && data && len > 0) {
        // No size in the header: decode and ask the bitmap.
        if (Gdiplus::Bitmap* bmp = DecodeImageToBitmap(data, len)) {
            size.cx = (LONG)bmp->GetWidth();
            size.cy = (LONG)bmp->GetHeight();
            delete bmp;
        }
    }
    return size;
}

// ------------------------------------------------------------- decoding

namespace {

// Decoders refuse images of more pixels than this (8192 × 8192), judged by
// their headers before pixel memory is taken.
constexpr size_t kMaxDecodedPixels = (size_t)1 << 26;

// The decoders work on a bitmap of their own and hand out a copy in its own
// pixel format.
Gdiplus::Bitmap* CloneAndFree(Gdiplus::Bitmap* bmp) {
    // Ownership of bmp always ends here: it is deleted whether or not the clone succeeds, and the
    // caller gets only the clone or null.
    if (!bmp) {
        return nullptr;
    }
    Gdiplus::Bitmap* clone = nullptr;
    if (bmp->GetLastStatus() == Gdiplus::Ok) {
        clone = bmp->Clone(0, 0, (INT)bmp->GetWidth(), (INT)bmp->GetHeight(), bmp->GetPixelFormat());
        if (clone && clone->GetLastStatus() != Gdiplus::Ok) {
            delete clone;
            clone = nullptr;
        }
    }
    delete bmp;
    return clone;
}

Gdiplus::Bitmap* NewBitmap(int width, int height, Gdiplus::PixelFormat format) {
    // Sizes of zero or below are refused before GDI+ sees them.
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    auto* bmp = new Gdiplus::Bitmap(width, height, format);
    if (bmp->GetLastStatus() != Gdiplus::Ok) {
        delete bmp;
        return nullptr;
    }
    return bmp;
}

// A new bitmap locked whole for writing pixels of lockFormat; null, with
// nothing left behind, when either step fails.
Gdiplus::Bitmap* NewLockedBitmap(int width,
                                 int height,
                                 Gdiplus::PixelFormat format,
                                 Gdiplus::PixelFormat lockFormat,
                                 Gdiplus::BitmapData* bd) {
    // The caller must call UnlockBits on bd before handing the bitmap on; every caller in this
    // file does so before CloneAndFree.
    Gdiplus::Bitmap* bmp = NewBitmap(width, height, format);
    if (!bmp) {
        return nullptr;
    }
    Gdiplus::Rect all(0, 0, width, height);
    if (bmp->LockBits(&all, Gdiplus::ImageLockModeWrite, lockFormat, bd) != Gdiplus::Ok) {
        delete bmp;
        return nullptr;
    }
    return bmp;
}

}  // namespace

Gdiplus::Bitmap* TgaToBitmap(const void* data, size_t len) {
    std::unique_ptr<DecodedBitmap> tga = DecodeTga(data, len);
    if (!tga) {
        return nullptr;
    }
    // Pixel formats not listed fall back to 32-bit ARGB.
    Gdiplus::PixelFormat format = PixelFormat32bppARGB;
    switch (tga->format) {
        case ImagePixelFormat::Rgb555:
            format = PixelFormat16bppRGB555;
            break;
        case ImagePixelFormat::Argb1555:
            format = PixelFormat16bppARGB1555;
            break;
        case ImagePixelFormat::Rgb24:
            format = PixelFormat24bppRGB;
            break;
        case ImagePixelFormat::Rgb32:
            format = PixelFormat32bppRGB;
            break;
        case ImagePixelFormat::PArgb32:
            format = PixelFormat32bppPARGB;
            break;
        default:
            break;
    }
    // The reader's pixels are straight BGRA; the bitmap converts them to its
    // own format as the lock ends.
    Gdiplus::BitmapData bd{};
    Gdiplus::Bitmap* bmp = NewLockedBitmap(tga->width, tga->height, format, PixelFormat32bppARGB, &bd);
    if (!bmp) {
        return nullptr;
    }
    for (int y = 0; y < tga->height; y++) {
        // Rows are copied one by one because the bitmap's stride can be wider than width * 4
        // bytes.
        memcpy((uint8_t*)bd.Scan0 + (ptrdiff_t)y * bd.Stride, tga->Row(y), (size_t)tga->width * 4);
    }
    bmp->UnlockBits(&bd);
    for (const ImageProperty& p : tga->properties) {
        // item.value needs a writable pointer, hence the local copy; length counts the zero byte,
        // so "abc" gives 4.
        std::string value = p.value;
        Gdiplus::PropertyItem item;
        item.id = p.tag;
        item.type = PropertyTagTypeASCII;
        item.length = (ULONG)value.size() + 1;  // with the terminating zero
        item.value = value.data();
        bmp->SetPropertyItem(&item);
    }
    return CloneAndFree(bmp);
}

Gdiplus::Bitmap* WebpToBitmap(const void* data, size_t len) {
    int w = 0, h = 0;
    // Size is checked in size_t so the product cannot overflow int: 10000 x 10000 = 100,000,000
    // exceeds 67,108,864 and is refused before any pixel memory.
    if (!data || !webp_dyn::WebPGetInfo((const uint8_t*)data, len, &w, &h) ||
        (size_t)w * (size_t)h > kMaxDecodedPixels) {
        // The missing-library message is logged only when data was given, so a bad file and an
        // absent library can be told apart.
        if (data && !dynlib::Loads(dynlib::kWebp)) {
            LogF("WebP image: %s", dynlib::MissingText(dynlib::kWebp).c_str());
        }
        return nullptr;
    }
    Gdiplus::BitmapData bd{};
    Gdiplus::Bitmap* bmp = NewLockedBitmap(w, h, PixelFormat32bppARGB, PixelFormat32bppARGB, &bd);
    if (!bmp) {
        return nullptr;
    }
    uint8_t* out =
        webp_dyn::WebPDecodeBGRAInto((const uint8_t*)data, len, (uint8_t*)bd.Scan0, (size_t)bd.Stride * h, bd.Stride);
    // Unlocking comes before the result check, so a failed decode never deletes a locked bitmap.
    bmp->UnlockBits(&bd);
    if (!out) {
        delete bmp;
        return nullptr;
    }
    return CloneAndFree(bmp);
}

// Reads the whole stream into memory and decodes it with JxrDecodeBgra; null for a null stream, a
// failed read or a failed decode.
Gdiplus::Bitmap* DecodeImageWithWic(IStream* stream) {
    if (!stream) {
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        ULONG got = 0;
        if (FAILED(stream->Read(chunk, sizeof(chunk), &got))) {
            return nullptr;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
        // A short read ends the loop: 150000 bytes are read as 65536, 65536 and 18928; 131072
        // bytes end with a third read of 0.
        if (got < sizeof(chunk)) {
            break;
        }
    }
    int w = 0, h = 0;
    // 96 DPI stands unless the decoder reports a resolution.
    float dx = 96, dy = 96;
    std::vector<uint8_t> px;
    if (!JxrDecodeBgra(bytes.data(), bytes.size(), &w, &h, &dx, &dy, &px)) {
        return nullptr;
    }
    Gdiplus::BitmapData bd{};
    Gdiplus::Bitmap* bmp = NewLockedBitmap(w, h, PixelFormat32bppARGB, PixelFormat32bppARGB, &bd);
    if (!bmp) {
        return nullptr;
    }
    for (int y = 0; y < h; y++) {
        // The decoder's rows are packed at w * 4 bytes each, unlike the bitmap's stride.
        memcpy((uint8_t*)bd.Scan0 + (ptrdiff_t)y * bd.Stride, px.data() + (size_t)y * w * 4, (size_t)w * 4);
    }
    bmp->UnlockBits(&bd);
    bmp->SetResolution(dx, dy);
    return CloneAndFree(bmp);
}

namespace {

// Carries decoded samples out of FitzDecode so the bitmap is built outside MuPDF's error handling;
// on success the caller owns samples and frees them.
struct FitzPixels {
    int w = 0, h = 0;
    int n = 0;  // 1 grey, 3 RGB, 4 CMYK (JPEG); 3 or 4 BGR(A) (JPEG 2000)
    int xres = 96, yres = 96;
    bool cmyk = false;
    bool alpha = false;
    unsigned char* samples = nullptr;  // malloc'd, w * h * n, rows from the top
};

// MuPDF reports errors by longjmp: nothing here has a destructor.
bool FitzDecode(const unsigned char* data, size_t len, bool jpeg, FitzPixels* out) {
    // Each call makes and drops its own MuPDF context, so no state is kept between decodes.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) {
        return false;
    }
    // Empty callbacks keep MuPDF's warnings and errors out of any output; failure is reported only
    // by the return value.
    fz_set_warning_callback(
        ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(
        ctx, [](void*, const char*) {}, nullptr);
    fz_buffer* buf = nullptr;
    fz_image* img = nullptr;
    fz_stream* file = nullptr;
    fz_stream* dct = nullptr;
    fz_pixmap* pix = nullptr;
    fz_pixmap* bgr = nullptr;
    bool ok = false;
    // fz_var keeps these pointers' latest values visible in fz_always and fz_catch after a longjmp
    // out of fz_try.
    fz_var(buf);
    fz_var(img);
    fz_var(file);
    fz_var(dct);
    fz_var(pix);
    fz_var(bgr);
    fz_try(ctx) {
        if (jpeg) {
            buf = fz_new_buffer_from_copied_data(ctx, data, len);
            img = fz_new_image_from_buffer(ctx, buf);
            fz_compressed_buffer* cbuf = fz_compressed_image_buffer(ctx, img);
            int n = img->n;
            // Only JPEG-compressed data with 1, 3 or 4 components goes on; anything else throws to
            // fz_catch.
            if (!cbuf || cbuf->params.type != FZ_IMAGE_JPEG || (n != 1 && n != 3 && n != 4)) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "unsupported colour space");
            }
            // The size is checked before the samples are allocated, so an oversized header costs
            // no pixel memory.
            if (img->w < 1 || img->h < 1 || (size_t)img->w * img->h > kMaxDecodedPixels) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "bad image size");
            }
            out->w = img->w;
            out->h = img->h;
            out->n = n;
            out->cmyk = n == 4;
            out->xres = img->xres;
            out->yres = img->yres;
            // Files that store CMYK inverted (Adobe's way) are turned back
            // here; plain CMYK files are taken as they are.
            bool invert = n == 4 && img->invert_cmyk_jpeg;
            file = fz_open_buffer(ctx, buf);
            // The compressed bytes are run through the DCT decoder directly, with the file's own
            // colour transform setting.
            dct = fz_open_dctd(ctx, file, cbuf->params.u.jpeg.color_transform, 0, nullptr);
            size_t total = (size_t)out->w * out->h * n;
            out->samples = (unsigned char*)malloc(total);
            if (!out->samples) {
                fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
            }
            // A short read means truncated data and fails the decode.
            if (fz_read(ctx, dct, out->samples, total) != total) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "insufficient data for image");
            }
            if (invert) {
                for (size_t i = 0; i < total; i++) {
                    out->samples[i] = (unsigned char)(255 - out->samples[i]);
                }
            }
        } else {
            pix = fz_load_jpx(ctx, data, len, nullptr);
            if ((size_t)pix->w * (size_t)pix->h > kMaxDecodedPixels) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "image too large");
            }
            // The JPEG 2000 pixmap is converted to BGR order, keeping any alpha, so
            // FitzDecodeImage copies it with no channel swap.
            bgr = fz_convert_pixmap(ctx, pix, fz_device_bgr(ctx), nullptr, nullptr, fz_default_color_params, 1);
            out->w = bgr->w;
            out->h = bgr->h;
            out->n = bgr->n;
            out->alpha = bgr->alpha != 0;
            out->xres = pix->xres;
            out->yres = pix->yres;
            if (out->w < 1 || out->h < 1 || (out->n != 3 && out->n != 4)) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "unsupported image");
            }
            out->samples = (unsigned char*)malloc((size_t)out->w * out->h * out->n);
            if (!out->samples) {
                fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
            }
            // Rows are copied one at a time because bgr's stride may exceed w * n.
            for (int y = 0; y < out->h; y++) {
                memcpy(out->samples + (size_t)y * out->w * out->n, bgr->samples + (size_t)y * bgr->stride,
                       (size_t)out->w * out->n);
            }
        }
        ok = true;
    }
    fz_always(ctx) {
        // Every pointer starts null, so these drops release exactly what the try block had
        // reached.
        fz_drop_stream(ctx, dct);
        fz_drop_stream(ctx, file);
        fz_drop_pixmap(ctx, bgr);
        fz_drop_pixmap(ctx, pix);
        fz_drop_image(ctx, img);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {
        ok = false;
    }
    fz_drop_context(ctx);
    // On failure any samples are freed here, so the caller owns samples only when true comes back.
    if (!ok) {
        free(out->samples);
        out->samples = nullptr;
    }
    return ok;
}

}  // namespace

Gdiplus::Bitmap* FitzDecodeImage(const void* data, size_t len) {
    if (!data || len < 12) {
        return nullptr;
    }
    BufferReader r(data, len);
    // The same two signatures as SniffImageKind; only these kinds are decoded here.
    bool jpeg = r.Matches(0, "\xFF\xD8", 2);
    bool jp2 = r.Matches(0, "\x00\x00\x00\x0CjP  \r\n\x87\n", 12);
    if (!jpeg && !jp2) {
        return nullptr;
    }
    if (jp2) {
        // OpenJPEG allocates the whole image before MuPDF could check it.
        SIZE s = HeaderSize(data, len);
        // The size comes from Jp2Size's header read: 10000 x 10000 is refused before OpenJPEG
        // allocates.
        if ((size_t)s.cx * (size_t)s.cy > kMaxDecodedPixels) {
            return nullptr;
        }
    }
    FitzPixels px;
    if (!FitzDecode((const unsigned char*)data, len, jpeg, &px)) {
        return nullptr;
    }
    // A CMYK JPEG keeps its four channels in a CMYK bitmap; every other result becomes ARGB.
    Gdiplus::PixelFormat format = px.cmyk ? PixelFormat32bppCMYK : PixelFormat32bppARGB;
    Gdiplus::BitmapData bd{};
    Gdiplus::Bitmap* bmp = NewLockedBitmap(px.w, px.h, format, format, &bd);
    if (!bmp) {
        free(px.samples);
        return nullptr;
    }
    for (int y = 0; y < px.h; y++) {
        const unsigned char* s = px.samples + (size_t)y * px.w * px.n;
        uint8_t* d = (uint8_t*)bd.Scan0 + (ptrdiff_t)y * bd.Stride;
        for (int x = 0; x < px.w; x++, s += px.n, d += 4) {
            // Locked ARGB memory holds each pixel as B, G, R, A: grey is copied into all three
            // colour bytes, RGB is reversed, and the JPEG 2000 path is already BGR.
            if (jpeg && px.n == 1) {
                d[0] = d[1] = d[2] = s[0];
                d[3] = 255;
            } else if (jpeg && px.n == 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = 255;
            } else if (jpeg) {
                memcpy(d, s, 4);  // C, M, Y, K
            } else if (px.alpha) {
                // MuPDF's alpha is premultiplied; the bitmap's is not.
                unsigned a = s[3];
                for (int i = 0; i < 3; i++) {
                    // Dividing by alpha with rounding undoes the premultiply: s = 64 and a = 128
                    // give (16320 + 64) / 128 = 128; min clamps a colour above its alpha.
                    d[i] = (uint8_t)(a == 0 ? 0 : std::min(255u, (s[i] * 255u + a / 2) / a));
                }
                d[3] = (uint8_t)a;
            } else {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
            }
        }
    }
    bmp->UnlockBits(&bd);
    free(px.samples);
    // A resolution is set only when both values are positive; otherwise the bitmap keeps its
    // default.
    if (px.xres > 0 && px.yres > 0) {
        bmp->SetResolution((Gdiplus::REAL)px.xres, (Gdiplus::REAL)px.yres);
    }
    return CloneAndFree(bmp);
}

Gdiplus::Bitmap* DecodeImageToBitmap(const void* data, size_t len) {
    // The kind decides the decoder; only kinds without one of this file's decoders reach GDI+'s
    // stream path.
    ImageKind kind = SniffImageKind(len, data);
    if (kind == ImageKind::TGA) {
        return TgaToBitmap(data, len);
    }
    if (kind == ImageKind::WebP) {
        return WebpToBitmap(data, len);
    }
    if (kind == ImageKind::JP2) {
        return FitzDecodeImage(data, len);
    }
    IStream* stream = StreamFromBytes(data, len);
    if (!stream) {
        return nullptr;
    }
    // The stream is released on both paths once the decoder is done with it.
    if (kind == ImageKind::JXR) {
        Gdiplus::Bitmap* bmp = DecodeImageWithWic(stream);
        stream->Release();
        return bmp;
    }
    Gdiplus::Bitmap* bmp = Gdiplus::Bitmap::FromStream(stream);
    stream->Release();
    // GDI+ can return an object in a failed state, which counts as no bitmap.
    if (bmp && bmp->GetLastStatus() != Gdiplus::Ok) {
        delete bmp;
        bmp = nullptr;
    }
    if (kind == ImageKind::JPEG) {
        // A JPEG GDI+ could not read properly goes to MuPDF's decoder.
        Gdiplus::Color c;
        // A zero side, or a first pixel that cannot be read, is taken as a failed decode.
        if (!bmp || bmp->GetWidth() == 0 || bmp->GetHeight() == 0 || bmp->GetPixel(0, 0, &c) != Gdiplus::Ok) {
            delete bmp;
            bmp = FitzDecodeImage(data, len);
        }
    }
    // The missing TIFF library is logged only when the decode failed.
    if (!bmp && kind == ImageKind::TIFF && !dynlib::Loads(dynlib::kTiff)) {
        LogF("TIFF image: %s", dynlib::MissingText(dynlib::kTiff).c_str());
    }
    return bmp;
}

CLSID GetPngEncoderClsid() {
    CLSID none{};
    UINT count = 0, size = 0;
    // The first call reports the encoder count and the byte size of a block holding the info array
    // and the strings it points into, so the buffer is sized in bytes, not by count.
    if (GdipGetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) {
        return none;
    }
    std::vector<uint8_t> buf(size);
    auto* codecs = (Gdiplus::ImageCodecInfo*)buf.data();
    if (GdipGetImageEncoders(count, size, codecs) != Gdiplus::Ok) {
        return none;
    }
    for (UINT i = 0; i < count; i++) {
        // Returns the first encoder whose MIME type is image/png; with none found, the
        // value-initialized CLSID comes back.
        if (codecs[i].MimeType && wcscmp(codecs[i].MimeType, L"image/png") == 0) {
            return codecs[i].Clsid;
        }
    }
    return none;
}
