// Image formats from their bytes: which format a buffer holds, the file
// extension that goes with it, and the pixel size read from the header alone
// (no pixels are decoded).
//
// Everything here reads through BufferReader and never past the buffer.
#pragma once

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

// Width (cx) and height (cy) as the format's header states them; 0 and 0
// when the header gives no size. Images whose header holds no size would
// need a full decode to learn it, which is not done here: they give 0 and 0.
SIZE GetImageSizeFromData(const void* data, size_t len);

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
    // Null when the image has no property with that tag.
    const ImageProperty* FindProperty(uint32_t tag) const;
};
