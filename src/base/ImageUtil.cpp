#include "ImageUtil.h"

#include "BufferReader.h"
#include "TgaReader.h"

#include <cstring>

namespace {

bool StartsWith(const BufferReader& r, const char* s, size_t n) {
    return r.Matches(0, s, n);
}

}  // namespace

ImageKind SniffImageKind(size_t len, const void* data) {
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
    if (IsTgaData(len, data)) {
        return ImageKind::TGA;
    }
    if (StartsWith(r, "II\xBC\x01", 4) || StartsWith(r, "II\xBC\x00", 4)) {
        return ImageKind::JXR;
    }
    if (len > 12 && r.Matches(0, "RIFF", 4) && r.Matches(8, "WEBP", 4)) {
        return ImageKind::WebP;
    }
    if (StartsWith(r, "\x00\x00\x00\x0CjP  \r\n\x87\n", 12)) {
        return ImageKind::JP2;
    }
    return ImageKind::None;
}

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

const ImageProperty* DecodedBitmap::FindProperty(uint32_t tag) const {
    for (const ImageProperty& p : properties) {
        if (p.tag == tag) {
            return &p;
        }
    }
    return nullptr;
}

namespace {

// The 40-byte BITMAPINFOHEADER after the 14-byte file header. A negative
// height marks rows stored top-down; the image is as high either way.
SIZE BmpSize(const BufferReader& r) {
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
    if (len < 13) {
        return size;
    }
    size_t pos = 13;
    uint8_t flags = r.ReadByte(10);
    if (flags & 0x80) {
        pos += (size_t)3 << ((flags & 7) + 1);
    }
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
    size_t off = 2;
    while (off + 9 < len) {
        if (r.ReadByte(off) != 0xFF) {
            break;
        }
        uint8_t marker = r.ReadByte(off + 1);
        if ((marker >= 0xC0 && marker <= 0xC3) || (marker >= 0xC9 && marker <= 0xCB)) {
            size.cy = r.ReadWord(off + 5, true);
            size.cx = r.ReadWord(off + 7, true);
        }
        off += 2 + (size_t)r.ReadWord(off + 2, true);
    }
    return size;
}

SIZE PngSize(const BufferReader& r) {
    SIZE size = {0, 0};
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
        size.cx = r.ReadWordLE(26) & 0x3FFF;
        size.cy = r.ReadWordLE(28) & 0x3FFF;
        return size;
    }
    if (r.Matches(12, "VP8L", 4) && len >= 25 && r.ReadByte(20) == 0x2F) {
        // 14 bits width - 1, 14 bits height - 1, one alpha hint bit and a
        // 3-bit version that must be 0.
        uint32_t bits = r.ReadDWord(21, false);
        if ((bits >> 29) == 0) {
            size.cx = (LONG)(bits & 0x3FFF) + 1;
            size.cy = (LONG)((bits >> 14) & 0x3FFF) + 1;
        }
        return size;
    }
    if (r.Matches(12, "VP8X", 4) && len >= 30) {
        // The canvas size as 24-bit values of width - 1 and height - 1.
        uint32_t w = r.ReadByte(24) | ((uint32_t)r.ReadByte(25) << 8) | ((uint32_t)r.ReadByte(26) << 16);
        uint32_t h = r.ReadByte(27) | ((uint32_t)r.ReadByte(28) << 8) | ((uint32_t)r.ReadByte(29) << 16);
        size.cx = (LONG)w + 1;
        size.cy = (LONG)h + 1;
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
    while (off < len - 32) {
        uint32_t boxLen = r.ReadDWordBE(off);
        if (r.Matches(off + 4, "jp2h", 4)) {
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
    bool be = r.ReadByte(0) == 'M';
    uint16_t widthTag = 0x0100, heightTag = 0x0101;
    if (r.ReadByte(2) == 0xBC) {
        widthTag = 0xBC80;
        heightTag = 0xBC81;
    }
    size_t ifd = r.ReadDWord(4, be);
    size_t count = ifd <= len - 2 ? r.ReadWord(ifd, be) : 0;
    size_t entry = ifd + 2;
    for (size_t i = 0; i < count && entry <= len && 12 <= len - entry; i++, entry += 12) {
        uint16_t tag = r.ReadWord(entry, be);
        uint16_t type = r.ReadWord(entry + 2, be);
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

SIZE GetImageSizeFromData(const void* data, size_t len) {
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
