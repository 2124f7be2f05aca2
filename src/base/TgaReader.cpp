#include "TgaReader.h"

#include "BufferReader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr size_t kHeaderSize = 18;
constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";  // 18 bytes with its zero
constexpr size_t kFooterSize = 26;
constexpr size_t kExtensionSize = 495;

// Offsets inside the extension area.
constexpr size_t kExtAuthor = 2;
constexpr size_t kExtTimeStamp = 367;
constexpr size_t kExtSoftwareId = 426;
constexpr size_t kExtSoftwareVersion = 467;
constexpr size_t kExtSoftwareLetter = 469;
constexpr size_t kExtAttributesType = 494;
constexpr size_t kTextFieldSize = 41;

// How the alpha bits of 16- and 32-bit pixels are to be taken.
enum AlphaMode {
    kAlphaIgnored = 0,   // attributes type other than 3 or 4
    kAlphaStraight = 3,  // also what a file without extension area gets
    kAlphaPremultiplied = 4,
};

struct TgaHeader {
    uint8_t idLength;
    uint8_t colorMapType;
    uint8_t imageType;
    uint16_t colorMapFirst;
    uint16_t colorMapLength;
    uint8_t colorMapEntryBits;
    uint16_t width;
    uint16_t height;
    uint8_t pixelDepth;
    uint8_t descriptor;

    int AlphaBits() const { return descriptor & 0x0F; }
    bool RightToLeft() const { return (descriptor & 0x10) != 0; }
    bool TopDown() const { return (descriptor & 0x20) != 0; }
    bool IsColorMapped() const { return imageType == 1 || imageType == 9; }
    bool IsGray() const { return imageType == 3 || imageType == 11; }
    bool IsRle() const { return imageType >= 9 && imageType <= 11; }
};

TgaHeader ReadHeader(const BufferReader& r) {
    TgaHeader h;
    h.idLength = r.ReadByte(0);
    h.colorMapType = r.ReadByte(1);
    h.imageType = r.ReadByte(2);
    h.colorMapFirst = r.ReadWordLE(3);
    h.colorMapLength = r.ReadWordLE(5);
    h.colorMapEntryBits = r.ReadByte(7);
    h.width = r.ReadWordLE(12);
    h.height = r.ReadWordLE(14);
    h.pixelDepth = r.ReadByte(16);
    h.descriptor = r.ReadByte(17);
    return h;
}

bool HasFooter(const BufferReader& r) {
    size_t len = r.Length();
    return len >= sizeof(kFooterSignature) &&
           r.Matches(len - sizeof(kFooterSignature), kFooterSignature, sizeof(kFooterSignature));
}

// Offset of a usable extension area, 0 when there is none: the footer must
// point at least past the header, the whole area and the footer must fit in
// the data, and the area must declare at least its 2.0 size.
size_t ExtensionOffset(const BufferReader& r) {
    size_t len = r.Length();
    if (len < kFooterSize || !HasFooter(r)) {
        return 0;
    }
    uint64_t off = r.ReadDWord(len - kFooterSize, false);
    if (off < kHeaderSize || (uint64_t)len < off + kExtensionSize + kFooterSize) {
        return 0;
    }
    if (r.ReadWordLE((size_t)off) < kExtensionSize) {
        return 0;
    }
    return (size_t)off;
}

int GetAlphaMode(const BufferReader& r) {
    size_t ext = ExtensionOffset(r);
    if (ext == 0) {
        return kAlphaStraight;
    }
    uint8_t type = r.ReadByte(ext + kExtAttributesType);
    if (type == 3) {
        return kAlphaStraight;
    }
    if (type == 4) {
        return kAlphaPremultiplied;
    }
    return kAlphaIgnored;
}

ImagePixelFormat GetPixelFormat(const TgaHeader& h, int alphaMode) {
    int bits;
    if (h.IsColorMapped()) {
        if (h.colorMapType != 1 || (h.pixelDepth != 8 && h.pixelDepth != 16)) {
            return ImagePixelFormat::None;
        }
        bits = h.colorMapEntryBits;
    } else if (h.imageType == 2 || h.imageType == 10) {
        bits = h.pixelDepth;
    } else if (h.IsGray()) {
        if (h.pixelDepth != 8 || h.AlphaBits() != 0) {
            return ImagePixelFormat::None;
        }
        return ImagePixelFormat::Rgb24;
    } else {
        return ImagePixelFormat::None;
    }
    int alphaBits = h.AlphaBits();
    switch (bits) {
        case 15:
            return alphaBits == 0 ? ImagePixelFormat::Rgb555 : ImagePixelFormat::None;
        case 16:
            if (alphaBits == 0 || alphaMode == kAlphaIgnored) {
                return ImagePixelFormat::Rgb555;
            }
            return alphaBits == 1 ? ImagePixelFormat::Argb1555 : ImagePixelFormat::None;
        case 24:
            return alphaBits == 0 ? ImagePixelFormat::Rgb24 : ImagePixelFormat::None;
        case 32:
            if (alphaBits == 0 || alphaMode == kAlphaIgnored) {
                return ImagePixelFormat::Rgb32;
            }
            if (alphaBits == 8 && alphaMode == kAlphaStraight) {
                return ImagePixelFormat::Argb32;
            }
            if (alphaBits == 8 && alphaMode == kAlphaPremultiplied) {
                return ImagePixelFormat::PArgb32;
            }
            return ImagePixelFormat::None;
        default:
            return ImagePixelFormat::None;
    }
}

uint8_t Expand5(unsigned v) {
    return (uint8_t)((v << 3) | (v >> 2));
}

// Converts one pixel of the given format (its bytes as stored in the file,
// which is the bitmap format's memory layout) to blue, green, red, alpha.
void ToBgra(ImagePixelFormat format, const uint8_t* src, uint8_t* dst) {
    switch (format) {
        case ImagePixelFormat::Rgb555:
        case ImagePixelFormat::Argb1555: {
            unsigned v = src[0] | (src[1] << 8);
            dst[0] = Expand5(v & 0x1F);
            dst[1] = Expand5((v >> 5) & 0x1F);
            dst[2] = Expand5((v >> 10) & 0x1F);
            dst[3] = format == ImagePixelFormat::Rgb555 || (v & 0x8000) ? 255 : 0;
            break;
        }
        case ImagePixelFormat::Rgb24:
        case ImagePixelFormat::Rgb32:
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 255;
            break;
        case ImagePixelFormat::Argb32:
            memcpy(dst, src, 4);
            break;
        case ImagePixelFormat::PArgb32: {
            unsigned a = src[3];
            for (int i = 0; i < 3; i++) {
                unsigned c = a == 0 ? 0 : (src[i] * 255u + a / 2) / a;
                dst[i] = (uint8_t)(c > 255 ? 255 : c);
            }
            dst[3] = (uint8_t)a;
            break;
        }
        case ImagePixelFormat::None:
            break;
    }
}

// A text field of the extension area counts when it holds something other
// than zeros and blanks and its last byte terminates it.
bool TextFieldPresent(const BufferReader& r, size_t off) {
    if (r.ReadByte(off + kTextFieldSize - 1) != 0) {
        return false;
    }
    for (size_t i = 0; i < kTextFieldSize; i++) {
        uint8_t c = r.ReadByte(off + i);
        if (c != 0 && c != ' ') {
            return true;
        }
    }
    return false;
}

std::string TextField(const BufferReader& r, size_t off, size_t maxLen) {
    std::string s;
    for (size_t i = 0; i < maxLen; i++) {
        uint8_t c = r.ReadByte(off + i);
        if (c == 0) {
            break;
        }
        s += (char)c;
    }
    return s;
}

void ReadMetadata(const BufferReader& r, size_t ext, DecodedBitmap& bmp) {
    if (TextFieldPresent(r, ext + kExtAuthor)) {
        bmp.properties.push_back({kPropertyTagArtist, TextField(r, ext + kExtAuthor, kTextFieldSize)});
    }

    bool anyTime = false;
    for (size_t i = 0; i < 12; i++) {
        anyTime |= r.ReadByte(ext + kExtTimeStamp + i) != 0;
    }
    if (anyTime) {
        unsigned v[6];
        for (size_t i = 0; i < 6; i++) {
            v[i] = r.ReadWordLE(ext + kExtTimeStamp + 2 * i);
        }
        // Stored as month, day, year, hour, minute, second. A field too
        // large for its place makes a longer text, which is not a date.
        char buf[64];
        int n = snprintf(buf, sizeof(buf), "%04u-%02u-%02u %02u:%02u:%02u", v[2], v[0], v[1], v[3], v[4], v[5]);
        if (n == 19) {
            bmp.properties.push_back({kPropertyTagDateTime, buf});
        }
    }

    if (TextFieldPresent(r, ext + kExtSoftwareId)) {
        std::string software = TextField(r, ext + kExtSoftwareId, kTextFieldSize - 1);
        unsigned version = r.ReadWordLE(ext + kExtSoftwareVersion);
        if (version != 0) {
            char buf[32];
            snprintf(buf, sizeof(buf), " %u.%u", version / 100, version % 100);
            software += buf;
            char letter = (char)r.ReadByte(ext + kExtSoftwareLetter);
            if (letter != ' ' && letter != 0) {
                software += letter;
            }
        }
        bmp.properties.push_back({kPropertyTagSoftwareUsed, software});
    }
}

// Reads pixels from the data one at a time, through run-length packets when
// the image is compressed. Next() gives null once a pixel (or a packet
// header) would pass the end of the data.
class PixelSource {
  public:
    PixelSource(const BufferReader& r, size_t pos, size_t pixelBytes, bool rle)
        : r(r), pos(pos), pixelBytes(pixelBytes), rle(rle) {}

    const uint8_t* Next() {
        if (!rle) {
            return Take();
        }
        if (packetLeft == 0) {
            if (pos >= r.Length()) {
                return nullptr;
            }
            uint8_t header = r.ReadByte(pos++);
            packetLeft = (header & 0x7F) + 1;
            isRun = (header & 0x80) != 0;
            runPixel = nullptr;
        }
        packetLeft--;
        if (isRun) {
            // A run's one pixel is read once and repeated.
            if (!runPixel) {
                runPixel = Take();
            }
            return runPixel;
        }
        return Take();
    }

  private:
    const uint8_t* Take() {
        const uint8_t* p = r.Bytes(pos, pixelBytes);
        if (p) {
            pos += pixelBytes;
        }
        return p;
    }

    const BufferReader& r;
    size_t pos;
    size_t pixelBytes;
    bool rle;
    unsigned packetLeft = 0;
    bool isRun = false;
    const uint8_t* runPixel = nullptr;
};

}  // namespace

bool IsTgaData(size_t len, const void* data) {
    BufferReader r(data, len);
    if (r.Length() >= 44 && HasFooter(r)) {
        return true;
    }
    if (r.Length() < kHeaderSize) {
        return false;
    }
    TgaHeader h = ReadHeader(r);
    return h.colorMapType <= 1 && h.descriptor < 64 && GetPixelFormat(h, kAlphaStraight) != ImagePixelFormat::None;
}

std::unique_ptr<DecodedBitmap> DecodeTga(const void* data, size_t len) {
    BufferReader r(data, len);
    if (r.Length() < kHeaderSize) {
        return nullptr;
    }
    TgaHeader h = ReadHeader(r);
    ImagePixelFormat format = GetPixelFormat(h, GetAlphaMode(r));
    if (format == ImagePixelFormat::None || h.width == 0 || h.height == 0) {
        return nullptr;
    }

    // The colour map follows the image ID and precedes the pixels; it must
    // lie inside the data, as must every pixel read below.
    size_t mapOffset = kHeaderSize + h.idLength;
    size_t entryBytes = ((size_t)h.colorMapEntryBits + 7) / 8;
    size_t mapBytes = h.colorMapType == 1 ? (size_t)h.colorMapLength * entryBytes : 0;
    size_t pixelOffset = mapOffset + mapBytes;
    if (pixelOffset > r.Length()) {
        return nullptr;
    }
    const uint8_t* colorMap = r.Bytes(mapOffset, mapBytes);

    size_t pixelBytes;
    if (h.IsColorMapped()) {
        pixelBytes = h.pixelDepth / 8;
    } else if (h.IsGray()) {
        pixelBytes = 1;
    } else {
        pixelBytes = ((size_t)h.pixelDepth + 7) / 8;
    }

    // A file too short for its pixels gives no image however it is read, so
    // refuse it before allocating: uncompressed pixels take pixelBytes each,
    // and a run-length packet of at most 128 pixels at least 1 + pixelBytes.
    uint64_t count = (uint64_t)h.width * h.height;
    uint64_t available = r.Length() - pixelOffset;
    uint64_t needed = h.IsRle() ? (count + 127) / 128 * (1 + pixelBytes) : count * pixelBytes;
    if (available < needed) {
        return nullptr;
    }
    // Bitmap memory, like a GDI+ bitmap's, is addressed with 32-bit strides
    // and sizes.
    uint64_t stride = (uint64_t)h.width * 4;
    if (stride * h.height > INT32_MAX) {
        return nullptr;
    }

    auto bmp = std::make_unique<DecodedBitmap>();
    bmp->width = h.width;
    bmp->height = h.height;
    bmp->stride = (int)stride;
    bmp->format = format;
    try {
        bmp->pixels.resize((size_t)(stride * h.height));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Pixels nothing is written to (colour indexes outside the map) keep the
    // value of a zeroed bitmap of the file's format.
    uint8_t blank[4];
    const uint8_t zero[4] = {0, 0, 0, 0};
    ToBgra(format, zero, blank);
    for (size_t i = 0; i < bmp->pixels.size(); i += 4) {
        memcpy(&bmp->pixels[i], blank, 4);
    }

    PixelSource src(r, pixelOffset, pixelBytes, h.IsRle());
    for (int row = 0; row < h.height; row++) {
        int y = h.TopDown() ? row : h.height - 1 - row;
        uint8_t* line = bmp->pixels.data() + (size_t)y * (size_t)stride;
        for (int col = 0; col < h.width; col++) {
            int x = h.RightToLeft() ? h.width - 1 - col : col;
            uint8_t* dst = line + (size_t)x * 4;
            const uint8_t* p = src.Next();
            if (!p) {
                return nullptr;
            }
            if (h.IsColorMapped()) {
                long index = h.pixelDepth == 8 ? p[0] : (p[0] | (p[1] << 8));
                index -= h.colorMapFirst;
                if (index >= 0 && index < h.colorMapLength) {
                    ToBgra(format, colorMap + (size_t)index * entryBytes, dst);
                }
            } else if (h.IsGray()) {
                dst[0] = dst[1] = dst[2] = p[0];
                dst[3] = 255;
            } else {
                ToBgra(format, p, dst);
            }
        }
    }

    size_t ext = ExtensionOffset(r);
    if (ext != 0) {
        ReadMetadata(r, ext, *bmp);
    }
    return bmp;
}
