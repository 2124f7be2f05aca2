// Image formats from their bytes: which format a buffer holds, the file
// extension that goes with it, the pixel size read from the header alone,
// and decoding into GDI+ bitmaps (BMP, GIF, JPEG, PNG and TIFF by GDI+; TGA,
// WebP, JPEG 2000, JPEG XR and a second JPEG path by the program's own
// decoders).
//
// The header parsers read through BufferReader and never past the buffer;
// every decoder returns null for data it cannot read and leaves nothing
// allocated.
#pragma once

#include "win/com.h"
#include "win/gdiplus.h"
#include "win/types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ImageKind : int {
    None = 0,
    BMP = 1,
    GIF = 2,
    JPEG = 3,
    JXR = 4,
    PNG = 5,
    TGA = 6,
    TIFF = 7,
    WebP = 8,
    JP2 = 9,
};

// The format the bytes begin with; None for null data or fewer than 12
// bytes. Formats are tried in a fixed order and the first match wins, so a
// little-endian TIFF is never taken for a TGA.
ImageKind SniffImageKind(size_t len, const void* data);

// ".bmp", ".gif", ".jpg", ".jxr", ".png", ".tga", ".tif", ".webp" or ".jp2"
// for the sniffed format; null when it is not an image we know.
const WCHAR* GetImageFileExt(size_t len, const void* data);

// Width (cx) and height (cy) as the format's header states them. When the
// header gives no size the image is decoded and the bitmap's size taken; 0
// and 0 when that fails too.
SIZE GetImageSizeFromData(const void* data, size_t len);

// A GDI+ bitmap of the image (owned by the caller, in the bitmap's own pixel
// format), or null.
Gdiplus::Bitmap* DecodeImageToBitmap(const void* data, size_t len);
// JPEG XR from a stream, as 32bpp ARGB with the file's resolution.
Gdiplus::Bitmap* DecodeImageWithWic(IStream* stream);
Gdiplus::Bitmap* TgaToBitmap(const void* data, size_t len);
Gdiplus::Bitmap* WebpToBitmap(const void* data, size_t len);
// JPEG (grey and RGB as 32bpp ARGB, CMYK as 32bpp CMYK) and JPEG 2000
// through MuPDF, with a MuPDF context of its own for the call.
Gdiplus::Bitmap* FitzDecodeImage(const void* data, size_t len);
// The class id of the GDI+ encoder for "image/png"; all zeros when there is
// none.
CLSID GetPngEncoderClsid();

// GDI+ property tags that decoders attach as ASCII metadata.
constexpr uint32_t kPropertyTagArtist = 315;
constexpr uint32_t kPropertyTagDateTime = 306;
constexpr uint32_t kPropertyTagSoftwareUsed = 305;

struct ImageProperty {
    uint32_t tag;
    std::string value;  // ASCII text, without the terminating zero
};

// Pixel formats a decoded image originally had, named after the GDI+ bitmap
// formats they correspond to.
enum class ImagePixelFormat : int {
    None = 0,
    Rgb555,    // 16 bits, 5 per colour
    Argb1555,  // 16 bits, 5 per colour and one alpha bit
    Rgb24,
    Rgb32,    // 32 bits, the fourth byte unused
    Argb32,   // 32 bits with straight alpha
    PArgb32,  // 32 bits with premultiplied alpha
};

// A decoded image: width × height pixels of 32 bits, each stored as the
// bytes blue, green, red, alpha with alpha not premultiplied (a format
// without alpha gives 255), rows from the top, stride bytes apart. format
// records what the file's pixels were, properties the metadata in the order
// it was found.
struct DecodedBitmap {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> pixels;
    ImagePixelFormat format = ImagePixelFormat::None;
    std::vector<ImageProperty> properties;

    const uint8_t* Row(int y) const { return pixels.data() + (size_t)y * (size_t)stride; }
};
