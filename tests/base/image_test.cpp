/*
 * Tests a bounds-checked byte reader, image-kind sniffing, reading image sizes from the headers of
 * many formats, and a TGA decoder. Small builders assemble each synthetic file byte by byte,
 * growing buffers as they write at fixed offsets. The wrappers Sniff, SizeOf and Decode copy the
 * input into a buffer of exactly its length before the call, so any read past the end lands
 * outside the allocation. Most tests are tables of named cases run in a loop, with the case name
 * streamed into each failing expectation.
 */
#include "base/BufferReader.h"
#include "base/ImageUtil.h"
#include "base/TgaReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Null when the image has no property with that tag.
const ImageProperty* FindProperty(const DecodedBitmap& bmp, uint32_t tag) {
    // A linear scan that returns the first property with the tag. The pointer points into
    // bmp.properties, so it stays usable only while bmp lives and its vector is unchanged.
    for (const ImageProperty& p : bmp.properties) {
        if (p.tag == tag) {
            return &p;
        }
    }
    return nullptr;
}

using Bytes = std::vector<uint8_t>;

// Copies the string's bytes one for one, including embedded zeros when the string was built with
// an explicit length, as the callers do with std::string(..., n).
Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Grows the buffer with zero bytes when the write would pass its end, so builders can write fields
// at offsets beyond the current size. For example, Put16LE(b, 6, 100) on the 6-byte "GIF89a"
// appends 0x64, 0x00.
void Put16LE(Bytes& b, size_t off, unsigned v) {
    if (b.size() < off + 2) {
        b.resize(off + 2);
    }
    b[off] = (uint8_t)v;
    b[off + 1] = (uint8_t)(v >> 8);
}

// Low half first, so 0x12345678 at offset 0 becomes the bytes 78 56 34 12.
void Put32LE(Bytes& b, size_t off, uint32_t v) {
    Put16LE(b, off, v & 0xFFFF);
    Put16LE(b, off + 2, v >> 16);
}

// Same growth rule as Put16LE, with the high byte written first.
void Put16BE(Bytes& b, size_t off, unsigned v) {
    if (b.size() < off + 2) {
        b.resize(off + 2);
    }
    b[off] = (uint8_t)(v >> 8);
    b[off + 1] = (uint8_t)v;
}

// High half first, so 13 becomes 00 00 00 0D, as in the PNG IHDR length.
void Put32BE(Bytes& b, size_t off, uint32_t v) {
    Put16BE(b, off, v >> 16);
    Put16BE(b, off + 2, v & 0xFFFF);
}

void Append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

// Every decoder and sniffer runs on a copy of exactly the input's size, so a
// read past the end shows under a memory checker.
ImageKind Sniff(const Bytes& b) {
    Bytes copy(b);
    // An empty input reaches the sniffer as a null pointer with length 0, so the empty case does
    // not depend on what an empty vector's data() returns.
    return SniffImageKind(copy.size(), copy.empty() ? nullptr : copy.data());
}

std::pair<int, int> SizeOf(const Bytes& b) {
    Bytes copy(b);
    // This call takes the pointer first and the length second, the reverse of SniffImageKind. The
    // SIZE is turned into a pair so that cases can compare it with std::make_pair.
    SIZE s = GetImageSizeFromData(copy.empty() ? nullptr : copy.data(), copy.size());
    return {(int)s.cx, (int)s.cy};
}

std::unique_ptr<DecodedBitmap> Decode(const Bytes& b) {
    Bytes copy(b);
    // A null result means the decoder refused the input; every TGA test reads it that way.
    return DecodeTga(copy.data(), copy.size());
}

// ---------------------------------------------------------------- BufferReader

TEST(BufferReader, ReadsValuesOnlyInsideTheBuffer) {
    // Five distinct bytes, so every in-range read has a recognisable value and every read that
    // passes the end shows up as 0.
    const Bytes data = {0x12, 0x34, 0x56, 0x78, 0x9A};
    BufferReader r(data.data(), data.size());
    EXPECT_EQ(r.ReadWordLE(0), 0x3412);
    EXPECT_EQ(r.ReadWord(0, true), 0x1234);
    EXPECT_EQ(r.ReadWordLE(3), 0x9A78);
    // A read that needs bytes past the end returns 0 and never a partial value: one byte is left
    // at offset 4, and a word needs two.
    EXPECT_EQ(r.ReadWordLE(4), 0);  // one byte left
    EXPECT_EQ(r.ReadDWord(0, false), 0x78563412u);
    EXPECT_EQ(r.ReadDWordBE(1), 0x3456789Au);
    EXPECT_EQ(r.ReadDWordBE(2), 0u);  // three bytes left
    EXPECT_EQ(r.ReadByte(4), 0x9A);
    EXPECT_EQ(r.ReadByte(5), 0);
    // Offsets near SIZE_MAX would wrap to a small number if the offset and length were added
    // naively, so the expected 0 shows that the bounds check does not overflow.
    EXPECT_EQ(r.ReadDWordBE(SIZE_MAX - 1), 0u);
    EXPECT_EQ(r.ReadWordLE(SIZE_MAX), 0);
    // Bytes(offset, n) gives a pointer only when all n bytes fit: 3 + 3 = 6 passes the 5-byte
    // buffer and gives null, while 3 + 2 = 5 fits exactly.
    EXPECT_EQ(r.Bytes(SIZE_MAX, 2), nullptr);
    EXPECT_EQ(r.Bytes(3, 3), nullptr);
    EXPECT_NE(r.Bytes(3, 2), nullptr);

    // A null buffer counts as empty whatever length it is given, so every read from it yields 0.
    BufferReader none(nullptr, 100);
    EXPECT_EQ(none.Length(), 0u);
    EXPECT_EQ(none.ReadWordLE(0), 0);
}

// Unpack follows a format of counts and codes, where b, w and d are 1, 2 and 4 bytes. Judging by
// the cases, the result is true only when the values exactly fill the output and all lie inside
// the input from the offset on.
TEST(BufferReader, UnpackChecksFormatInputAndOutput) {
    // A 54-byte BMP: the 40-byte info header starts at 14.
    Bytes bmp(54);
    for (size_t i = 0; i < bmp.size(); i++) {
        bmp[i] = (uint8_t)i;
    }
    struct Case {
        const char* format;
        size_t outSize;
        size_t offset;
        bool bigEndian;
        bool ok;
    };
    // "3d2w6d" is 12 + 4 + 24 = 40 bytes, and at offset 14 it ends exactly at byte 54. The 78-byte
    // format fails here because the input has only 54 bytes. The 2^64 + 1 count would wrap to 1 if
    // it were parsed without an overflow check.
    const Case cases[] = {
        {"3d2w6d", 40, 14, false, true},
        {"3d2w6d", 39, 14, false, false},  // the last value does not fit
        {"3d2w6d", 41, 14, false, false},  // a byte of the output left over
        {"3d2w6d", 40, 15, false, false},  // the last value passes the input
        {"32b2w6d8b2dw", 78, 0, true, false},
        {"40b", 40, 14, false, true},
        {"b", 1, 53, false, true},
        {"b", 1, 54, false, false},
        {"0b", 0, 0, false, true},
        {"", 0, 0, false, true},
        {"", 1, 0, false, false},
        {"2x", 2, 0, false, false},   // unknown code
        {"3", 3, 0, false, false},    // a count with no code
        {"d q", 4, 0, false, false},  // blanks are not codes either
        {"99999999999999999999999b", 10, 0, false, false},
        {"18446744073709551617b", 54, 0, false, false},  // a count that wraps to 1
    };
    for (const Case& c : cases) {
        // Eight guard bytes of 0xEE follow the output, so a write past outSize shows in the check
        // below.
        std::vector<uint8_t> out(c.outSize + 8, 0xEE);
        BufferReader r(bmp.data(), bmp.size());
        EXPECT_EQ(r.Unpack(c.format, out.data(), c.outSize, c.offset, c.bigEndian), c.ok)
            << c.format << " into " << c.outSize << " at " << c.offset;
        // Nothing is ever written past the output size.
        for (size_t i = c.outSize; i < out.size(); i++) {
            EXPECT_EQ(out[i], 0xEE) << c.format;
        }
    }

    // Byte k holds k + 1, so a value read at offset k starts with k + 1. For example, w[0] sits at
    // offsets 32 and 33, giving 33 and 34, which read big-endian is 0x2122.
    Bytes big(78);
    for (size_t i = 0; i < big.size(); i++) {
        big[i] = (uint8_t)(i + 1);
    }
    BufferReader r(big.data(), big.size());
    struct {
        uint8_t b[32];
        uint16_t w[2];
        uint32_t d[6];
        uint8_t b2[8];
        uint32_t d2[2];
        uint16_t w2;
    } __attribute__((packed)) s;
    static_assert(sizeof(s) == 78);
    ASSERT_TRUE(r.Unpack("32b2w6d8b2dw", &s, sizeof(s), 0, true));
    EXPECT_EQ(s.b[31], 32);
    EXPECT_EQ(s.w[0], 0x2122);
    EXPECT_EQ(s.d[0], 0x25262728u);
    // b2 starts at offset 32 + 4 + 24 = 60, which holds 61. w2 sits at offsets 76 and 77, which
    // hold 77 and 78, that is 0x4D4E.
    EXPECT_EQ(s.b2[0], 61);
    EXPECT_EQ(s.w2, 0x4D4E);
    // The same bytes read little-endian reverse each multi-byte value, while single bytes stay as
    // they were.
    ASSERT_TRUE(r.Unpack("32b2w6d8b2dw", &s, sizeof(s), 0, false));
    EXPECT_EQ(s.w[0], 0x2221);
    EXPECT_EQ(s.d[0], 0x28272625u);
}

// ---------------------------------------------------------------- sniffing

const uint8_t kPngSig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const char kTgaFooter[] = "TRUEVISION-XFILE.";  // with its zero: 18 bytes

// Truncates the buffer or pads it with zeros up to len.
Bytes Padded(Bytes b, size_t len) {
    b.resize(len);
    return b;
}

// A TGA 2.0 footer after n bytes of data (extension and developer offsets 0).
Bytes WithFooter(Bytes b) {
    // 8 zero bytes (the extension and developer offsets) followed by the 18-byte signature make
    // the 26-byte footer.
    Bytes footer(8, 0);
    footer.insert(footer.end(), kTgaFooter, kTgaFooter + sizeof(kTgaFooter));
    Append(b, footer);
    return b;
}

// An 18-byte header with an empty image ID and a zeroed colour-map specification, followed by no
// pixel data.
Bytes TgaHeader(uint8_t cmapType,
                uint8_t imageType,
                uint8_t depth,
                uint8_t descriptor,
                uint16_t w = 1,
                uint16_t h = 1) {
    Bytes b(18, 0);
    b[1] = cmapType;
    b[2] = imageType;
    Put16LE(b, 12, w);
    Put16LE(b, 14, h);
    b[16] = depth;
    b[17] = descriptor;
    return b;
}

TEST(ImageSniff, KindsInOrder) {
    Bytes png(kPngSig, kPngSig + 8);
    Bytes tiffII = B(std::string("II*\0", 4));
    struct Case {
        const char* name;
        Bytes data;
        ImageKind kind;
        const WCHAR* ext;
    };
    // The cases pin the minimum lengths. PNG needs 12 bytes and WebP 13. A TGA found by its footer
    // needs 18 + 26 = 44 bytes, so 43 gives None. Where an input matches two kinds, the expected
    // kind shows which test runs first.
    const Case cases[] = {
        {"empty", {}, ImageKind::None, nullptr},
        {"PNG of 11 bytes", Padded(png, 11), ImageKind::None, nullptr},
        {"PNG of 12 bytes", Padded(png, 12), ImageKind::PNG, L".png"},
        {"PNG signature damaged", Padded(Bytes(kPngSig, kPngSig + 7), 12), ImageKind::None, nullptr},
        {"JPEG", Padded({0xFF, 0xD8}, 12), ImageKind::JPEG, L".jpg"},
        {"GIF87a", Padded(B("GIF87a"), 12), ImageKind::GIF, L".gif"},
        {"GIF89a", Padded(B("GIF89a"), 12), ImageKind::GIF, L".gif"},
        {"GIF88a", Padded(B("GIF88a"), 12), ImageKind::None, nullptr},
        {"BMP", Padded(B("BM"), 12), ImageKind::BMP, L".bmp"},
        {"TIFF big-endian", Padded(B(std::string("MM\0*", 4)), 12), ImageKind::TIFF, L".tif"},
        {"TIFF little-endian", Padded(tiffII, 12), ImageKind::TIFF, L".tif"},
        // Also ends with a TGA footer: TIFF is tested first.
        {"TIFF with a TGA footer", WithFooter(Padded(tiffII, 30)), ImageKind::TIFF, L".tif"},
        {"TGA footer, header unusable", WithFooter(Padded(B("\x01\x07\x3f"), 18)), ImageKind::TGA, L".tga"},
        {"TGA footer in 43 bytes", WithFooter(Padded(B("\x01\x07\x3f"), 17)), ImageKind::None, nullptr},
        {"TGA header true colour", TgaHeader(0, 2, 24, 0), ImageKind::TGA, L".tga"},
        {"TGA header 32-bit alpha", TgaHeader(0, 10, 32, 0x28), ImageKind::TGA, L".tga"},
        {"TGA header grey", TgaHeader(1, 3, 8, 0), ImageKind::TGA, L".tga"},
        {"TGA of 17 bytes", Padded(TgaHeader(0, 2, 24, 0), 17), ImageKind::None, nullptr},
        {"TGA colour-map type 2", TgaHeader(2, 2, 24, 0), ImageKind::None, nullptr},
        {"TGA descriptor 64", TgaHeader(0, 2, 24, 64), ImageKind::None, nullptr},
        {"TGA 24-bit with alpha bits", TgaHeader(0, 2, 24, 8), ImageKind::None, nullptr},
        {"TGA image type 0", TgaHeader(0, 0, 24, 0), ImageKind::None, nullptr},
        {"JPEG XR", Padded(B("II\xBC\x01"), 12), ImageKind::JXR, L".jxr"},
        {"JPEG XR version 0", Padded(B(std::string("II\xBC\0", 4)), 12), ImageKind::JXR, L".jxr"},
        // The TGA test comes first.
        {"JPEG XR with a TGA footer", WithFooter(Padded(B("II\xBC\x01"), 18)), ImageKind::TGA, L".tga"},
        {"WebP of 13 bytes", Padded(B(std::string("RIFF\x05\0\0\0WEBP", 12)), 13), ImageKind::WebP, L".webp"},
        {"WebP of 12 bytes", B(std::string("RIFF\x05\0\0\0WEBP", 12)), ImageKind::None, nullptr},
        {"RIFF but not WebP", Padded(B(std::string("RIFF\x05\0\0\0WAVE", 12)), 20), ImageKind::None, nullptr},
        {"JPEG 2000", B(std::string("\0\0\0\x0CjP  \r\n\x87\n", 12)), ImageKind::JP2, L".jp2"},
        {"JPEG 2000 codestream", Padded({0xFF, 0x4F, 0xFF, 0x51}, 12), ImageKind::None, nullptr},
        {"zeros", Bytes(40, 0), ImageKind::None, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sniff(c.data), c.kind) << c.name;
        Bytes copy(c.data);
        // The extension is looked up from the same bytes, and it is null exactly when the kind is
        // None.
        const WCHAR* ext = GetImageFileExt(copy.size(), copy.empty() ? nullptr : copy.data());
        if (c.ext) {
            EXPECT_TRUE(ext && wcscmp(ext, c.ext) == 0) << c.name;
        } else {
            EXPECT_EQ(ext, nullptr) << c.name;
        }
    }
    // Null data with a nonzero length counts as no data.
    EXPECT_EQ(SniffImageKind(100, nullptr), ImageKind::None);
    EXPECT_EQ(GetImageFileExt(100, nullptr), nullptr);
}

// ---------------------------------------------------------------- header sizes

Bytes Bmp(int32_t w, int32_t h, size_t len = 54) {
    // The info-header size 40 goes at 14, the width at 18 and the signed height at 22, where a
    // negative height marks a top-down image. The second resize cuts the buffer back if the writes
    // grew it past a short len.
    Bytes b = B("BM");
    b.resize(len);
    Put32LE(b, 14, 40);
    Put32LE(b, 18, (uint32_t)w);
    Put32LE(b, 22, (uint32_t)h);
    b.resize(len);
    return b;
}

// A GIF with a 100×80 logical screen and the given blocks after the header
// (and after a 4-entry global colour table when withTable).
Bytes Gif(const Bytes& blocks, bool withTable) {
    // A 13-byte header: the signature, the screen width and height, then a flags byte. In 0x81 the
    // high bit announces a global table and the size field 1 gives 2^(1+1) = 4 entries of 3 bytes,
    // which are the 12 bytes appended below.
    Bytes b = B("GIF89a");
    Put16LE(b, 6, 100);
    Put16LE(b, 8, 80);
    b.push_back(withTable ? 0x81 : 0x00);
    b.push_back(0);
    b.push_back(0);
    if (withTable) {
        Append(b, Bytes(12, 0x77));
    }
    Append(b, blocks);
    return b;
}

Bytes GifImage(uint16_t w, uint16_t h) {
    // An image descriptor: the separator, then left and top at 0, the width at 5 and the height at
    // 7. It is followed by a zero flags byte, LZW code size 2, one data sub-block of one byte, the
    // block terminator and the trailer.
    Bytes b = {',', 0, 0, 0, 0};
    Put16LE(b, 5, w);
    Put16LE(b, 7, h);
    Append(b, {0, 2, 1, 0, 0, ';'});
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) {
        Append(b, p);
    }
    return b;
}

Bytes JpegSegment(uint8_t marker, const Bytes& payload) {
    Bytes b = {0xFF, marker};
    // The length field counts its own 2 bytes plus the payload, but not the marker.
    Put16BE(b, 2, (unsigned)payload.size() + 2);
    Append(b, payload);
    return b;
}

Bytes JpegFrame(uint8_t marker, uint16_t w, uint16_t h) {
    // Precision 8, then the height before the width, both big-endian, then one component with id
    // 1, sampling 0x11 and table 0. That makes a 9-byte payload and a segment length of 11.
    Bytes p = {8};
    Put16BE(p, 1, h);
    Put16BE(p, 3, w);
    Append(p, {1, 1, 0x11, 0});
    return JpegSegment(marker, p);
}

Bytes Jpeg(std::initializer_list<Bytes> segments) {
    Bytes b = {0xFF, 0xD8};
    for (const Bytes& s : segments) {
        Append(b, s);
    }
    Append(b, {0xFF, 0xD9});
    return b;
}

Bytes Png(uint32_t w, uint32_t h, size_t len = 33) {
    // The signature, the IHDR length 13 at 8, the type at 12, the width at 16 and the height at
    // 20. The default 33 bytes leave room for the 13-byte body and a zero CRC. Cut to 24 bytes the
    // height is still whole; cut to 23 it is not.
    Bytes b(kPngSig, kPngSig + 8);
    Put32BE(b, 8, 13);
    b.resize(12);
    Append(b, B("IHDR"));
    Put32BE(b, 16, w);
    Put32BE(b, 20, h);
    b.resize(len);
    return b;
}

Bytes Riff(const std::string& chunk, const Bytes& payload) {
    Bytes b = B("RIFF");
    // The RIFF size counts "WEBP" (4 bytes) and the 8-byte chunk header on top of the payload. The
    // chunk's own size goes at 16.
    Put32LE(b, 4, (uint32_t)(payload.size() + 12));
    Append(b, B("WEBP" + chunk));
    Put32LE(b, 16, (uint32_t)payload.size());
    Append(b, payload);
    return b;
}

Bytes WebpLossy(unsigned w, unsigned h) {
    Bytes p = {0x30, 0x01, 0x00, 0x9D, 0x01, 0x2A};  // frame tag and start code
    // A 16-bit width at 6 and height at 8. The case WebpLossy(0x4025, 23) expects a width of 37,
    // that is 0x4025 with its top two bits dropped.
    Put16LE(p, 6, w);
    Put16LE(p, 8, h);
    p.resize(12);
    return Riff("VP8 ", p);
}

Bytes WebpLossless(unsigned w, unsigned h, unsigned version = 0) {
    Bytes p = {0x2F};
    // After the 0x2F signature, one 32-bit word holds width - 1 in bits 0 to 13, height - 1 in
    // bits 14 to 27 and the version from bit 29. 16384 becomes 16383, the largest 14-bit value.
    Put32LE(p, 1, (w - 1) | ((h - 1) << 14) | (version << 29));
    return Riff("VP8L", p);
}

Bytes WebpExtended(unsigned w, unsigned h) {
    // Four bytes of flags and reserved space, then width - 1 and height - 1 as 24-bit
    // little-endian values, so a width of 300000 fits.
    Bytes p = {0x10, 0, 0, 0};
    for (int i = 0; i < 3; i++) {
        p.push_back((uint8_t)((w - 1) >> (8 * i)));
    }
    for (int i = 0; i < 3; i++) {
        p.push_back((uint8_t)((h - 1) >> (8 * i)));
    }
    return Riff("VP8X", p);
}

Bytes Box(const std::string& type, const Bytes& payload, int lengthOverride = -1) {
    Bytes b;
    // The length includes the 8-byte box header unless lengthOverride forces a zero or oversized
    // length.
    Put32BE(b, 0, lengthOverride >= 0 ? (uint32_t)lengthOverride : (uint32_t)(payload.size() + 8));
    Append(b, B(type));
    Append(b, payload);
    return b;
}

Bytes Ihdr(uint32_t w, uint32_t h, size_t extra = 6) {
    Bytes p;
    // The height comes before the width. The default 6 extra bytes give a 14-byte payload; the
    // cases show that 8 extra bytes are also accepted but 7 are not.
    Put32BE(p, 0, h);
    Put32BE(p, 4, w);
    p.resize(8 + extra);
    return Box("ihdr", p);
}

Bytes Jp2(const Bytes& header, const Bytes& before = {}) {
    // A 12-byte signature box, then ftyp, any boxes given in before, a jp2h box starting with the
    // given header and followed by colr, and a 16-byte jp2c box.
    Bytes b = B(std::string("\0\0\0\x0CjP  \r\n\x87\n", 12));
    Append(b, Box("ftyp", B(std::string("jp2 \0\0\0\0jp2 ", 12))));
    Append(b, before);
    Append(b, Box("jp2h", Concat({header, Box("colr", {1, 0, 0, 0, 0, 0, 0x10})})));
    Append(b, Box("jp2c", Bytes(16, 0)));
    return b;
}

// One 12-byte IFD entry: the tag, the field type, the value count and the value.
struct IfdEntry {
    uint16_t tag, type;
    uint32_t count, value;
};

Bytes Tiff(bool bigEndian, std::initializer_list<IfdEntry> entries, const std::string& magic = "") {
    // A custom magic replaces the TIFF byte-order mark, which gives JPEG XR files or an unknown
    // kind with the same IFD layout. The put helpers follow bigEndian whatever the magic is.
    Bytes b = magic.empty() ? B(bigEndian ? std::string("MM\0*", 4) : std::string("II*\0", 4)) : B(magic);
    auto put16 = [&](size_t off, unsigned v) { bigEndian ? Put16BE(b, off, v) : Put16LE(b, off, v); };
    auto put32 = [&](size_t off, uint32_t v) { bigEndian ? Put32BE(b, off, v) : Put32LE(b, off, v); };
    // The IFD starts at offset 8: a 16-bit entry count, then 12-byte entries from offset 10.
    put32(4, 8);
    put16(8, (unsigned)entries.size());
    size_t off = 10;
    for (const IfdEntry& e : entries) {
        put16(off, e.tag);
        put16(off + 2, e.type);
        put32(off + 4, e.count);
        // SHORT and BYTE values sit at the start of the value field.
        if (e.type == 3) {
            put16(off + 8, e.value);
            put16(off + 10, 0);
        } else if (e.type == 1) {
            b.resize(off + 12);
            // The resize makes the entry's full 12 bytes exist even though only the first value
            // byte is written.
            b[off + 8] = (uint8_t)e.value;
        } else {
            put32(off + 8, e.value);
        }
        off += 12;
    }
    // A next-IFD offset of 0 ends the chain after this single directory.
    put32(off, 0);
    return b;
}

TEST(ImageSize, HeadersOfEveryFormat) {
    const Bytes comment = {'!', 0xFE, 3, 'a', 'b', 'c', 0};
    const Bytes control = {'!', 0xF9, 4, 0, 0, 0, 0, 0};
    Bytes app = {'!', 0xFF, 11};
    Append(app, B("NETSCAPE2.0"));
    // A loop count without zero bytes: the block ends at its first zero.
    Append(app, {3, 1, 5, 1, 0});
    // A plain-text extension: a block size of 12 with 12 bytes of parameters, then one sub-block
    // "hi" and the block terminator.
    Bytes text = {'!', 0x01, 12};
    Append(text, Bytes(12, 1));
    Append(text, {2, 'h', 'i', 0});

    struct Case {
        const char* name;
        Bytes data;
        int width, height;
    };
    // "GIF image cut short" keeps 13 + 8 bytes, which drops the last byte of the descriptor's
    // height. In "TIFF entries cut" the second entry loses its final byte, so only the width is
    // read. The "JPEG later frame wins" case shows that the last frame segment read decides the
    // size.
    const Case cases[] = {
        {"BMP", Bmp(300, 200), 300, 200},
        {"BMP top-down", Bmp(300, -200), 300, 200},
        {"BMP of 53 bytes", Bmp(300, 200, 53), 0, 0},

        {"GIF image first", Gif(GifImage(37, 23), true), 37, 23},
        {"GIF without colour table", Gif(GifImage(37, 23), false), 37, 23},
        {"GIF after extensions", Gif(Concat({control, comment, app, text, GifImage(5, 61)}), true), 5, 61},
        // No image descriptor: the size comes from decoding, which gives the
        // logical screen.
        {"GIF without image", Gif({';', 0, 0, 0, 0, 0, 0, 0, 0, 0}, false), 100, 80},
        {"GIF unknown block", Gif(Concat({{'x'}, GifImage(37, 23)}), false), 0, 0},
        {"GIF unknown extension", Gif(Concat({{'!', 0x02, 0}, GifImage(37, 23)}), false), 0, 0},
        {"GIF comment never ends", Gif({'!', 0xFE, 3, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, false), 0, 0},
        {"GIF image cut short", Padded(Gif(GifImage(37, 23), false), 13 + 8), 0, 0},

        {"JPEG baseline", Jpeg({JpegSegment(0xE0, Bytes(14, 0)), JpegFrame(0xC0, 640, 480)}), 640, 480},
        {"JPEG progressive", Jpeg({JpegFrame(0xC2, 5, 61)}), 5, 61},
        {"JPEG arithmetic", Jpeg({JpegFrame(0xCA, 7, 3)}), 7, 3},
        {"JPEG later frame wins", Jpeg({JpegFrame(0xC0, 1, 2), JpegFrame(0xC1, 3, 4)}), 3, 4},
        {"JPEG DHT is no frame", Jpeg({JpegFrame(0xC4, 9, 9)}), 0, 0},
        {"JPEG lossless is not read", Jpeg({JpegFrame(0xC3, 9, 8), JpegFrame(0xC7, 1, 1)}), 9, 8},
        {"JPEG garbage between segments", Jpeg({Bytes{0x00}, JpegFrame(0xC0, 9, 9)}), 0, 0},
        {"JPEG frame at the very end", Padded(Jpeg({JpegFrame(0xC0, 9, 9)}), 11), 0, 0},

        {"PNG", Png(37, 23), 37, 23},
        {"PNG of 24 bytes", Png(37, 23, 24), 37, 23},
        {"PNG of 23 bytes", Png(37, 23, 23), 0, 0},

        {"TGA", TgaHeader(0, 2, 24, 0, 0x1234, 0x0567), 0x1234, 0x0567},

        {"WebP lossy", WebpLossy(0x4025, 23), 37, 23},
        {"WebP lossy of 29 bytes", Padded(WebpLossy(37, 23), 29), 0, 0},
        {"WebP lossless", WebpLossless(5, 61), 5, 61},
        {"WebP lossless largest", WebpLossless(16384, 16384), 16384, 16384},
        {"WebP lossless version 1", WebpLossless(5, 61, 1), 0, 0},
        {"WebP extended", WebpExtended(300000, 2), 300000, 2},
        {"WebP extended cut", Padded(WebpExtended(3, 2), 29), 0, 0},
        {"WebP unknown chunk", Riff("ALPH", Bytes(20, 1)), 0, 0},

        {"JPEG 2000", Jp2(Ihdr(37, 23)), 37, 23},
        {"JPEG 2000 padded ihdr", Jp2(Ihdr(37, 23, 8)), 37, 23},
        {"JPEG 2000 odd ihdr", Jp2(Ihdr(37, 23, 7)), 0, 0},
        {"JPEG 2000 ihdr not first", Jp2(Concat({Box("colr", Bytes(7, 0)), Ihdr(37, 23)})), 0, 0},
        {"JPEG 2000 box before jp2h", Jp2(Ihdr(5, 61), Box("uuid", Bytes(30, 0))), 5, 61},
        {"JPEG 2000 zero-length box", Jp2(Ihdr(5, 61), Box("uuid", Bytes(30, 0), 0)), 0, 0},
        {"JPEG 2000 huge box", Jp2(Ihdr(5, 61), Box("uuid", Bytes(30, 0), 0x7FFFFFFF)), 0, 0},

        {"TIFF II SHORT", Tiff(false, {{0x100, 3, 1, 37}, {0x101, 3, 1, 23}}), 37, 23},
        {"TIFF MM LONG", Tiff(true, {{0x100, 4, 1, 70000}, {0x101, 4, 1, 23}}), 70000, 23},
        {"TIFF MM SHORT", Tiff(true, {{0x101, 3, 1, 61}, {0x100, 3, 1, 5}}), 5, 61},
        {"TIFF BYTE", Tiff(false, {{0x100, 1, 1, 200}, {0x101, 1, 1, 9}}), 200, 9},
        {"TIFF count 2 ignored", Tiff(false, {{0x100, 3, 2, 37}, {0x101, 3, 1, 23}}), 0, 23},
        {"TIFF RATIONAL ignored", Tiff(false, {{0x100, 5, 1, 37}, {0x101, 3, 1, 23}}), 0, 23},
        {"TIFF other tags", Tiff(false, {{0x103, 3, 1, 1}, {0x101, 3, 1, 23}, {0x100, 3, 1, 37}}), 37, 23},
        {"TIFF entries cut", Padded(Tiff(false, {{0x100, 3, 1, 37}, {0x101, 3, 1, 23}}), 33), 37, 0},
        {"JPEG XR", Tiff(false, {{0xBC80, 4, 1, 37}, {0xBC81, 4, 1, 23}}, "II\xBC\x01"), 37, 23},
        {"JPEG XR ignores TIFF tags", Tiff(false, {{0x100, 4, 1, 37}, {0x101, 4, 1, 23}}, "II\xBC\x01"), 0, 0},
        {"unknown kind walks an IFD", Tiff(true, {{0x100, 3, 1, 37}, {0x101, 3, 1, 23}}, "MX\0\0"), 37, 23},
        {"unknown kind of 9 bytes", Padded(B("MX"), 9), 0, 0},
        {"nothing", {}, 0, 0},
    };
    // Each case's name is streamed into the failure message, so a wrong size points straight at
    // its case.
    for (const Case& c : cases) {
        EXPECT_EQ(SizeOf(c.data), std::make_pair(c.width, c.height)) << c.name;
    }
}

TEST(ImageSize, IfdOffsetsOutsideTheData) {
    Bytes t = Tiff(false, {{0x100, 3, 1, 37}, {0x101, 3, 1, 23}});
    // t.size() - 1 leaves no room for the entry count, and t.size() points at the very end. The
    // 0xFFFFFFF0 and 0xFFFFFFFF offsets would wrap around if a length were added to them
    // unchecked.
    for (uint32_t off : {(uint32_t)t.size() - 1, (uint32_t)t.size(), 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        Bytes b = t;
        Put32LE(b, 4, off);
        EXPECT_EQ(SizeOf(b), std::make_pair(0, 0)) << off;
    }
    // An entry count far beyond the data reads only the entries present.
    Bytes b = t;
    // The count claims 65535 entries, but only the two present are read, and they still give 37 ×
    // 23.
    Put16LE(b, 8, 0xFFFF);
    EXPECT_EQ(SizeOf(b), std::make_pair(37, 23));
}

// ---------------------------------------------------------------- TGA

// Pixels as 0xAARRGGBB, rows from the top.
std::vector<uint32_t> Pixels(const DecodedBitmap& bmp) {
    // Each pixel is read as bytes B, G, R, A from memory and packed into 0xAARRGGBB, row 0 first.
    std::vector<uint32_t> px;
    for (int y = 0; y < bmp.height; y++) {
        const uint8_t* p = bmp.Row(y);
        for (int x = 0; x < bmp.width; x++, p += 4) {
            px.push_back(p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24));
        }
    }
    return px;
}

// By default a 2 × 2, 24-bit, uncompressed true-colour image stored bottom-up (descriptor 0).
// Build writes the ID length from id.size(), the colour-map specification at 3, 5 and 7, then the
// ID, the map and the pixels as given.
struct Tga {
    uint8_t imageType = 2;
    uint8_t cmapType = 0;
    uint16_t cmapFirst = 0;
    uint16_t cmapLength = 0;
    uint8_t cmapBits = 0;
    uint16_t width = 2;
    uint16_t height = 2;
    uint8_t depth = 24;
    uint8_t descriptor = 0;
    std::string id;
    Bytes cmap;
    Bytes pixels;

    Bytes Build() const {
        Bytes b(18, 0);
        b[0] = (uint8_t)id.size();
        b[1] = cmapType;
        b[2] = imageType;
        Put16LE(b, 3, cmapFirst);
        Put16LE(b, 5, cmapLength);
        b[7] = cmapBits;
        Put16LE(b, 12, width);
        Put16LE(b, 14, height);
        b[16] = depth;
        b[17] = descriptor;
        Append(b, B(id));
        Append(b, cmap);
        Append(b, pixels);
        return b;
    }
};

// Fields of the 495-byte TGA extension area. attributes is the alpha attribute byte at 494. size
// is written into the area's own size field. The last two fields create faulty footers or areas.
struct Extension {
    uint8_t attributes = 3;
    std::string author;
    uint16_t stamp[6] = {0, 0, 0, 0, 0, 0};  // month, day, year, hour, minute, second
    std::string software;
    uint16_t version = 0;
    uint8_t letter = ' ';
    uint16_t size = 495;
    int64_t offsetDelta = 0;  // added to the true offset in the footer
    size_t cutAfter = 0;      // bytes of the extension area dropped from its end
};

// An image followed by an extension area and the 2.0 footer.
Bytes WithExtension(Bytes tga, const Extension& e) {
    // The extension area starts where the image ends, and this offset goes into the footer.
    size_t off = tga.size();
    Bytes ext(495, 0);
    Put16LE(ext, 0, e.size);
    // The author is at 2, the date and time stamp at 367, the software at 426, the version at 467,
    // the version letter at 469 and the attributes at 494. Text is capped at 41 bytes, so a
    // 41-character field leaves no terminating zero.
    memcpy(ext.data() + 2, e.author.data(), std::min<size_t>(e.author.size(), 41));
    for (int i = 0; i < 6; i++) {
        Put16LE(ext, 367 + 2 * i, e.stamp[i]);
    }
    memcpy(ext.data() + 426, e.software.data(), std::min<size_t>(e.software.size(), 41));
    Put16LE(ext, 467, e.version);
    ext[469] = e.letter;
    ext[494] = e.attributes;
    // Dropping bytes from the end of the area moves the footer earlier, while the footer's offset
    // still points at the original start.
    ext.resize(ext.size() - e.cutAfter);
    Append(tga, ext);
    Bytes footer(8, 0);
    Put32LE(footer, 0, (uint32_t)((int64_t)off + e.offsetDelta));
    footer.insert(footer.end(), kTgaFooter, kTgaFooter + sizeof(kTgaFooter));
    Append(tga, footer);
    return tga;
}

constexpr uint32_t kUntouched24 = 0xFF000000;  // a zeroed pixel of a format without alpha

TEST(TgaReader, DecodesFormatsAndOrientations) {
    // Four pixels in file order: blue, green, red, white as B, G, R bytes.
    const Bytes rgb = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // File order blue, green, red, white. Read bottom-up, the first file row (blue, green) becomes
    // the bottom row.
    const uint32_t kBlue = 0xFF0000FF, kGreen = 0xFF00FF00, kRed = 0xFFFF0000, kWhite = 0xFFFFFFFF;
    // 16-bit A1R5G5B5 values: red without its alpha bit, green with it.
    const Bytes argb16 = {0x00, 0x7C, 0xE0, 0x83};
    const Bytes rgba32 = {0x10, 0x20, 0x30, 0x40, 0x40, 0x40, 0x40, 0x80};

    Tga colorMapped;
    colorMapped.imageType = 1;
    colorMapped.cmapType = 1;
    colorMapped.cmapFirst = 2;
    colorMapped.cmapLength = 2;
    colorMapped.cmapBits = 24;
    colorMapped.depth = 8;
    // cmapFirst is 2, so the first map entry is index 2. Its bytes 0, 0, 0xFF in B, G, R order
    // make red.
    colorMapped.cmap = {0, 0, 0xFF, 0xFF, 0, 0};  // entry 2 red, entry 3 blue
    colorMapped.descriptor = 0x20;
    colorMapped.pixels = {2, 3, 1, 9};  // 1 and 9 lie outside the map

    struct Case {
        const char* name;
        Bytes data;
        ImagePixelFormat format;
        std::vector<uint32_t> pixels;  // rows from the top
    };
    // Applies named field overrides to a default Tga built around the given pixel bytes. Unknown
    // keys are ignored.
    auto tga = [](std::initializer_list<std::pair<const char*, int>> fields, const Bytes& pixels) {
        Tga t;
        t.pixels = pixels;
        for (auto& f : fields) {
            std::string k = f.first;
            if (k == "type") {
                t.imageType = (uint8_t)f.second;
            } else if (k == "depth") {
                t.depth = (uint8_t)f.second;
            } else if (k == "desc") {
                t.descriptor = (uint8_t)f.second;
            } else if (k == "w") {
                t.width = (uint16_t)f.second;
            } else if (k == "h") {
                t.height = (uint16_t)f.second;
            }
        }
        return t;
    };
    Tga withId = tga({}, rgb);
    withId.id = "abc";
    Tga mappedSkipped = tga({}, rgb);  // a colour map in a true-colour image is skipped
    mappedSkipped.cmapType = 1;
    mappedSkipped.cmapLength = 3;
    mappedSkipped.cmapBits = 16;
    mappedSkipped.cmap = Bytes(6, 0xAA);
    Tga mapped16 = colorMapped;
    mapped16.depth = 16;
    // 16-bit indexes are little-endian, so the bytes 1, 1 give 0x0101, the first map entry (red),
    // and 2, 1 give 0x0102 (blue). 0 and 0xFFFF lie outside the map.
    mapped16.cmapFirst = 0x0101;
    mapped16.pixels = {1, 1, 2, 1, 0, 0, 0xFF, 0xFF};
    Tga mapped15 = colorMapped;
    mapped15.cmapBits = 15;
    mapped15.cmap = {0x00, 0x7C, 0x1F, 0x80};  // red; blue with the unused top bit set
    Tga mapped32 = colorMapped;
    mapped32.cmapBits = 32;
    // The entries keep alpha bytes 0x80 and 0, but the descriptor announces no alpha bits, so both
    // come out opaque.
    mapped32.cmap = {1, 2, 3, 0x80, 4, 5, 6, 0};

    // In "16-bit channel expansion", 0x4842 has red 18, which becomes (18 << 3) | (18 >> 2) = 148
    // = 0x94, and green and blue 2, which become 0x10. The 0x83E0 in argb16 has its top bit set
    // and green 31, which gives opaque green.
    const Case cases[] = {
        {"bottom-up", tga({}, rgb).Build(), ImagePixelFormat::Rgb24, {kRed, kWhite, kBlue, kGreen}},
        {"top-down", tga({{"desc", 0x20}}, rgb).Build(), ImagePixelFormat::Rgb24, {kBlue, kGreen, kRed, kWhite}},
        {"right-to-left", tga({{"desc", 0x10}}, rgb).Build(), ImagePixelFormat::Rgb24, {kWhite, kRed, kGreen, kBlue}},
        {"top-down right-to-left",
         tga({{"desc", 0x30}}, rgb).Build(),
         ImagePixelFormat::Rgb24,
         {kGreen, kBlue, kWhite, kRed}},
        {"one row", tga({{"w", 4}, {"h", 1}}, rgb).Build(), ImagePixelFormat::Rgb24, {kBlue, kGreen, kRed, kWhite}},
        {"image ID skipped", withId.Build(), ImagePixelFormat::Rgb24, {kRed, kWhite, kBlue, kGreen}},
        {"unused colour map skipped", mappedSkipped.Build(), ImagePixelFormat::Rgb24, {kRed, kWhite, kBlue, kGreen}},
        {"grey",
         tga({{"type", 3}, {"depth", 8}, {"desc", 0x20}}, {0, 0x40, 0x80, 0xFF}).Build(),
         ImagePixelFormat::Rgb24,
         {0xFF000000, 0xFF404040, 0xFF808080, 0xFFFFFFFF}},
        {"15-bit",
         tga({{"depth", 15}, {"w", 2}, {"h", 1}}, {0x00, 0x7C, 0xE0, 0x83}).Build(),
         ImagePixelFormat::Rgb555,
         {0xFFFF0000, 0xFF00FF00}},
        {"16-bit, one alpha bit",
         tga({{"depth", 16}, {"desc", 1}, {"w", 2}, {"h", 1}}, argb16).Build(),
         ImagePixelFormat::Argb1555,
         {0x00FF0000, 0xFF00FF00}},
        {"16-bit, no alpha bits",
         tga({{"depth", 16}, {"w", 2}, {"h", 1}}, argb16).Build(),
         ImagePixelFormat::Rgb555,
         {0xFFFF0000, 0xFF00FF00}},
        // Each 5-bit value v becomes (v << 3) | (v >> 2).
        {"16-bit channel expansion",
         tga({{"depth", 16}, {"w", 2}, {"h", 1}}, {0x21, 0x04, 0x42, 0x48}).Build(),
         ImagePixelFormat::Rgb555,
         {0xFF080808, 0xFF941010}},
        {"32-bit, eight alpha bits",
         tga({{"depth", 32}, {"desc", 8}, {"w", 2}, {"h", 1}}, rgba32).Build(),
         ImagePixelFormat::Argb32,
         {0x40302010, 0x80404040}},
        {"32-bit, no alpha bits",
         tga({{"depth", 32}, {"w", 2}, {"h", 1}}, rgba32).Build(),
         ImagePixelFormat::Rgb32,
         {0xFF302010, 0xFF404040}},
        {"colour-mapped", colorMapped.Build(), ImagePixelFormat::Rgb24, {kRed, kBlue, kUntouched24, kUntouched24}},
        {"colour-mapped, 16-bit indexes",
         mapped16.Build(),
         ImagePixelFormat::Rgb24,
         {kRed, kBlue, kUntouched24, kUntouched24}},
        {"colour-mapped, 15-bit entries",
         mapped15.Build(),
         ImagePixelFormat::Rgb555,
         {0xFFFF0000, 0xFF0000FF, kUntouched24, kUntouched24}},
        {"colour-mapped, 32-bit entries",
         mapped32.Build(),
         ImagePixelFormat::Rgb32,
         {0xFF030201, 0xFF060504, kUntouched24, kUntouched24}},
    };
    // The loop also checks a stride of 4 bytes per pixel, no properties when there is no extension
    // area, and that sniffing and header sizing agree with the decoder.
    for (const Case& c : cases) {
        std::unique_ptr<DecodedBitmap> bmp = Decode(c.data);
        ASSERT_TRUE(bmp) << c.name;
        EXPECT_EQ(bmp->format, c.format) << c.name;
        EXPECT_EQ(bmp->stride, bmp->width * 4) << c.name;
        EXPECT_EQ(Pixels(*bmp), c.pixels) << c.name;
        EXPECT_TRUE(bmp->properties.empty()) << c.name;
        EXPECT_EQ(SizeOf(c.data), std::make_pair(bmp->width, bmp->height)) << c.name;
        EXPECT_EQ(Sniff(c.data), ImageKind::TGA) << c.name;
    }

    // A colour index outside the map of a format with alpha stays transparent.
    Tga mappedAlpha = mapped32;
    // 0x28 means top-down with 8 alpha bits. Entry 3's alpha of 0 survives as 0x00060504, and the
    // out-of-map pixels stay all zero.
    mappedAlpha.descriptor = 0x28;
    std::unique_ptr<DecodedBitmap> bmp = Decode(mappedAlpha.Build());
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->format, ImagePixelFormat::Argb32);
    EXPECT_EQ(Pixels(*bmp), (std::vector<uint32_t>{0x80030201, 0x00060504, 0, 0}));
}

// A packet header's high bit marks a run and its low 7 bits hold the count minus 1. So 0xFF is a
// run of 128, 0x80 a run of 1 and 0x7F a raw packet of 128.
TEST(TgaReader, RunLengthPackets) {
    struct Case {
        const char* name;
        Tga tga;
        std::vector<uint32_t> pixels;
    };
    auto rle = [](uint8_t type, uint8_t depth, uint16_t w, uint16_t h, const Bytes& data) {
        Tga t;
        t.imageType = type;
        t.depth = depth;
        t.width = w;
        t.height = h;
        t.descriptor = 0x20;
        t.pixels = data;
        return t;
    };
    // A run of 128 (header 0xFF) and one of a single pixel (0x80).
    Tga run128 = rle(10, 24, 129, 1, {0xFF, 1, 2, 3, 0x80, 4, 5, 6});
    std::vector<uint32_t> want128(128, 0xFF030201);
    want128.push_back(0xFF060504);
    // A raw packet of 128 pixels (header 0x7F).
    Bytes raw = {0x7F};
    std::vector<uint32_t> wantRaw;
    for (int i = 0; i < 128; i++) {
        Append(raw, {(uint8_t)i, 0, 0});
        wantRaw.push_back(0xFF000000 | (uint32_t)i);
    }
    // Packets run on across rows: a run of 3 then a raw pair, bottom-up.
    Tga across = rle(10, 24, 2, 2, {0x82, 1, 1, 1, 0x00, 2, 2, 2});
    // Bottom-up, the first two decoded pixels (1, 1) fill the bottom row and the next two (1, then
    // the raw 2) fill the top row. That gives the expected top-first order 1, 2, 1, 1.
    across.descriptor = 0;
    // Type 9 with a run of 2 of index 5 (9, 9, 9), then a raw pair of indexes 6 (8, 8, 8) and 7.
    // The map covers only 5 and 6, so 7 stays zeroed.
    Tga mapped = rle(9, 8, 4, 1, {0x81, 5, 0x01, 6, 7});
    mapped.cmapType = 1;
    mapped.cmapFirst = 5;
    mapped.cmapLength = 2;
    mapped.cmapBits = 24;
    mapped.cmap = {9, 9, 9, 8, 8, 8};

    // In "run past the end", 0x85 asks for 6 pixels where the image holds only 2.
    const Case cases[] = {
        {"run of 128 then run of 1", run128, want128},
        {"raw packet of 128", rle(10, 24, 128, 1, raw), wantRaw},
        {"packets across rows", across, {0xFF010101, 0xFF020202, 0xFF010101, 0xFF010101}},
        {"colour-mapped", mapped, {0xFF090909, 0xFF090909, 0xFF080808, kUntouched24}},
        {"grey", rle(11, 8, 3, 1, {0x81, 0x44, 0x00, 0x99}), {0xFF444444, 0xFF444444, 0xFF999999}},
        {"32-bit", rle(10, 32, 2, 1, {0x81, 1, 2, 3, 4}), {0xFF030201, 0xFF030201}},
        // A packet longer than the image is cut where the image ends.
        {"run past the end", rle(10, 24, 2, 1, {0x85, 1, 2, 3}), {0xFF030201, 0xFF030201}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<DecodedBitmap> bmp = Decode(c.tga.Build());
        ASSERT_TRUE(bmp) << c.name;
        EXPECT_EQ(Pixels(*bmp), c.pixels) << c.name;
    }
}

TEST(TgaReader, AlphaModeFromTheExtensionArea) {
    // The first 16-bit pixel is red with its alpha bit clear and the second is green with it set,
    // so the alpha bit decides the first pixel's alpha byte.
    Tga t16;
    t16.depth = 16;
    t16.descriptor = 1;
    t16.width = 2;
    t16.height = 1;
    t16.pixels = {0x00, 0x7C, 0xE0, 0x83};
    Tga t32;
    t32.depth = 32;
    t32.descriptor = 8;
    t32.width = 3;
    t32.height = 1;
    t32.pixels = {0x40, 0x20, 0x10, 0x80, 0x10, 0x20, 0x30, 0, 0xFF, 0xFF, 0xFF, 0xFF};

    Extension attr0;
    attr0.attributes = 0;
    Extension attr3;
    Extension attr4;
    attr4.attributes = 4;
    Extension attr2;
    attr2.attributes = 2;
    Extension tooSmall = attr0;
    tooSmall.size = 494;
    Extension offsetTooSmall = attr0;
    // Build gives 22 bytes, so the footer offset becomes 22 - 22 + 17 = 17, inside the 18-byte
    // header.
    offsetTooSmall.offsetDelta = -(int64_t)t16.Build().size() + 17;
    Extension pastTheEnd = attr0;
    // One byte later, the 495-byte area would overlap the footer.
    pastTheEnd.offsetDelta = 1;
    Extension cut = attr0;
    // The area is 494 bytes long, so 495 bytes from its offset reach into the footer.
    cut.cutAfter = 1;

    struct Case {
        const char* name;
        Bytes data;
        ImagePixelFormat format;  // None: refused
        std::vector<uint32_t> pixels;
    };
    // With attributes 4, the pixel B 0x40, G 0x20, R 0x10, A 0x80 is divided by its alpha as about
    // c × 255 / 128, rounded: 0x40 becomes 0x80, 0x20 becomes 0x40 and 0x10 becomes 0x20.
    const Case cases[] = {
        {"16-bit, no extension area", t16.Build(), ImagePixelFormat::Argb1555, {0x00FF0000, 0xFF00FF00}},
        {"16-bit, attributes 0", WithExtension(t16.Build(), attr0), ImagePixelFormat::Rgb555, {0xFFFF0000, 0xFF00FF00}},
        {"16-bit, attributes 3",
         WithExtension(t16.Build(), attr3),
         ImagePixelFormat::Argb1555,
         {0x00FF0000, 0xFF00FF00}},
        {"16-bit, attributes 4",
         WithExtension(t16.Build(), attr4),
         ImagePixelFormat::Argb1555,
         {0x00FF0000, 0xFF00FF00}},
        // An extension area that is not valid counts as none.
        {"16-bit, extension too small",
         WithExtension(t16.Build(), tooSmall),
         ImagePixelFormat::Argb1555,
         {0x00FF0000, 0xFF00FF00}},
        {"16-bit, extension inside the header",
         WithExtension(t16.Build(), offsetTooSmall),
         ImagePixelFormat::Argb1555,
         {0x00FF0000, 0xFF00FF00}},
        {"16-bit, extension passes the footer",
         WithExtension(t16.Build(), pastTheEnd),
         ImagePixelFormat::Argb1555,
         {0x00FF0000, 0xFF00FF00}},
        {"16-bit, extension cut short",
         WithExtension(t16.Build(), cut),
         ImagePixelFormat::Argb1555,
         {0x00FF0000, 0xFF00FF00}},
        {"32-bit, no extension area", t32.Build(), ImagePixelFormat::Argb32, {0x80102040, 0x00302010, 0xFFFFFFFF}},
        {"32-bit, attributes 0",
         WithExtension(t32.Build(), attr0),
         ImagePixelFormat::Rgb32,
         {0xFF102040, 0xFF302010, 0xFFFFFFFF}},
        {"32-bit, attributes 2",
         WithExtension(t32.Build(), attr2),
         ImagePixelFormat::Rgb32,
         {0xFF102040, 0xFF302010, 0xFFFFFFFF}},
        {"32-bit, attributes 3",
         WithExtension(t32.Build(), attr3),
         ImagePixelFormat::Argb32,
         {0x80102040, 0x00302010, 0xFFFFFFFF}},
        // Premultiplied pixels come out straight; no alpha means no colour.
        {"32-bit, attributes 4",
         WithExtension(t32.Build(), attr4),
         ImagePixelFormat::PArgb32,
         {0x80204080, 0x00000000, 0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<DecodedBitmap> bmp = Decode(c.data);
        ASSERT_TRUE(bmp) << c.name;
        EXPECT_EQ(bmp->format, c.format) << c.name;
        EXPECT_EQ(Pixels(*bmp), c.pixels) << c.name;
    }

    // A premultiplied colour above its alpha is clamped.
    Tga over = t32;
    over.width = 1;
    // B 0xFF exceeds alpha 0x20 and clamps to 0xFF. G 0x10 scales to 0x10 × 255 / 0x20 = 127.5,
    // which gives 0x80.
    over.pixels = {0xFF, 0x10, 0x00, 0x20};
    std::unique_ptr<DecodedBitmap> bmp = Decode(WithExtension(over.Build(), attr4));
    ASSERT_TRUE(bmp);
    EXPECT_EQ(Pixels(*bmp), std::vector<uint32_t>{0x200080FF});

    // With a valid extension area of attributes 0, alpha bits other than 0,
    // 1 (16-bit) or 8 (32-bit) are ignored too; without one they are refused.
    Tga odd = t32;
    // Four alpha bits on a 32-bit image, a combination the first decode refuses.
    odd.descriptor = 4;
    EXPECT_FALSE(Decode(odd.Build()));
    EXPECT_TRUE(Decode(WithExtension(odd.Build(), attr0)));
}

TEST(TgaReader, Metadata) {
    Tga t;
    t.pixels = Bytes(12, 0x55);
    struct Case {
        const char* name;
        Extension ext;
        std::string author;  // "-": absent
        std::string dateTime;
        std::string software;
    };
    // Builds an extension from the author, the stamp (month, day, year, hour, minute, second), the
    // software, the version and its letter. Stamp values not given stay 0.
    auto ext = [](const std::string& author, std::initializer_list<uint16_t> stamp, const std::string& software,
                  uint16_t version, uint8_t letter) {
        Extension e;
        e.author = author;
        int i = 0;
        for (uint16_t v : stamp) {
            e.stamp[i++] = v;
        }
        e.software = software;
        e.version = version;
        e.letter = letter;
        return e;
    };
    const std::string name40(40, 'n');
    // The version is printed as version / 100, a dot, then version % 100 with no zero padding, so
    // 215 gives "2.15", 305 gives "3.5" and 1 gives "0.1". A blank or zero letter is left out, and
    // version 0 drops the number. A stamp of all zeros gives no date, while any nonzero field
    // gives one.
    const Case cases[] = {
        {"all three", ext("Jane Doe", {3, 14, 2024, 15, 9, 26}, "Painter", 215, 'b'), "Jane Doe", "2024-03-14 15:09:26",
         "Painter 2.15b"},
        {"empty fields", ext("", {}, "", 215, 'b'), "-", "-", "-"},
        {"blank fields", ext("     ", {}, "   ", 0, ' '), "-", "-", "-"},
        {"version 0", ext("", {}, "Painter", 0, 'b'), "-", "-", "Painter"},
        {"blank version letter", ext("", {}, "Painter", 305, ' '), "-", "-", "Painter 3.5"},
        {"zero version letter", ext("", {}, "Painter", 1, 0), "-", "-", "Painter 0.1"},
        {"40-character fields", ext(name40, {}, name40, 100, 'a'), name40, "-", name40 + " 1.0a"},
        // The 41st byte must end the text.
        {"41-character fields", ext(name40 + "x", {}, name40 + "y", 100, 'a'), "-", "-", "-"},
        {"only the year", ext("", {0, 0, 1999}, "", 0, ' '), "-", "1999-00-00 00:00:00", "-"},
        {"only seconds", ext("", {0, 0, 0, 0, 0, 1}, "", 0, ' '), "-", "0000-00-00 00:00:01", "-"},
        // A field wider than its place makes no date.
        {"five-digit year", ext("", {1, 1, 10000}, "", 0, ' '), "-", "-", "-"},
        {"three-digit hour", ext("", {1, 1, 2000, 100}, "", 0, ' '), "-", "-", "-"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<DecodedBitmap> bmp = Decode(WithExtension(t.Build(), c.ext));
        ASSERT_TRUE(bmp) << c.name;
        const ImageProperty* author = FindProperty(*bmp, kPropertyTagArtist);
        const ImageProperty* dateTime = FindProperty(*bmp, kPropertyTagDateTime);
        const ImageProperty* software = FindProperty(*bmp, kPropertyTagSoftwareUsed);
        EXPECT_EQ(author ? author->value : "-", c.author) << c.name;
        EXPECT_EQ(dateTime ? dateTime->value : "-", c.dateTime) << c.name;
        EXPECT_EQ(software ? software->value : "-", c.software) << c.name;
    }

    // Properties come in the order artist, date and time, software.
    std::unique_ptr<DecodedBitmap> bmp = Decode(WithExtension(t.Build(), cases[0].ext));
    ASSERT_TRUE(bmp);
    ASSERT_EQ(bmp->properties.size(), 3u);
    EXPECT_EQ(bmp->properties[0].tag, 315u);
    EXPECT_EQ(bmp->properties[1].tag, 306u);
    EXPECT_EQ(bmp->properties[2].tag, 305u);

    // No valid extension area, no metadata.
    Extension small = cases[0].ext;
    // A size field of 100 instead of 495 makes the area invalid, so none of its metadata is read.
    small.size = 100;
    bmp = Decode(WithExtension(t.Build(), small));
    ASSERT_TRUE(bmp);
    EXPECT_TRUE(bmp->properties.empty());
}

TEST(TgaReader, RefusesUnsupportedTruncatedAndCorruptImages) {
    Tga good;
    good.pixels = Bytes(12, 0x55);
    ASSERT_TRUE(Decode(good.Build()));

    Tga mapped;
    mapped.imageType = 1;
    mapped.cmapType = 1;
    mapped.cmapLength = 2;
    mapped.cmapBits = 24;
    mapped.depth = 8;
    mapped.cmap = Bytes(6, 1);
    mapped.pixels = {0, 1, 0, 1};
    ASSERT_TRUE(Decode(mapped.Build()));

    Tga rle;
    rle.imageType = 10;
    rle.pixels = {0x83, 1, 2, 3};
    ASSERT_TRUE(Decode(rle.Build()));

    struct Case {
        const char* name;
        Bytes data;
    };
    // Copies a known-good Tga, applies one change and builds it, so each case differs from a
    // decodable image by a single field.
    auto with = [](Tga t, auto change) {
        change(t);
        return t.Build();
    };
    // Drops n bytes from the end of the built file.
    auto cutBy = [](Bytes b, size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    // The mapped image needs 6 map bytes after the header, so 18 + 5 falls one short. In
    // "run-length packet missing", the run of 3 covers only 3 of the 4 pixels and no packet
    // follows it. The raw packet 0x03 needs 12 bytes but has 9.
    const Case cases[] = {
        {"17 bytes", Padded(good.Build(), 17)},
        {"header only", Padded(good.Build(), 18)},
        {"pixels one byte short", cutBy(good.Build(), 1)},
        {"colour map one byte short", Padded(mapped.Build(), 18 + 5)},
        {"colour-mapped pixels one byte short", cutBy(mapped.Build(), 1)},
        {"colour map past the end", with(mapped, [](Tga& t) { t.cmapLength = 0xFFFF; })},
        {"image ID past the end", with(good,
                                       [](Tga& t) {
                                           t.pixels.resize(3);
                                           t.id = "12345678";
                                       })},
        {"run-length pixel missing", cutBy(rle.Build(), 1)},
        {"run-length packet missing", with(rle,
                                           [](Tga& t) {
                                               t.pixels = {0x82, 1, 2, 3};
                                           })},
        {"run-length raw packet short", with(rle, [](Tga& t) { t.pixels = {0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9}; })},
        {"width 0", with(good, [](Tga& t) { t.width = 0; })},
        {"height 0", with(good, [](Tga& t) { t.height = 0; })},
        {"image type 0", with(good, [](Tga& t) { t.imageType = 0; })},
        {"image type 32", with(good, [](Tga& t) { t.imageType = 32; })},
        {"8-bit true colour", with(good, [](Tga& t) { t.depth = 8; })},
        {"24-bit with alpha bits", with(good, [](Tga& t) { t.descriptor = 8; })},
        {"15-bit with an alpha bit", with(good,
                                          [](Tga& t) {
                                              t.depth = 15;
                                              t.descriptor = 1;
                                          })},
        {"16-bit with two alpha bits", with(good,
                                            [](Tga& t) {
                                                t.depth = 16;
                                                t.descriptor = 2;
                                            })},
        {"32-bit with four alpha bits", with(good,
                                             [](Tga& t) {
                                                 t.depth = 32;
                                                 t.descriptor = 4;
                                             })},
        {"grey of 16 bits", with(good,
                                 [](Tga& t) {
                                     t.imageType = 3;
                                     t.depth = 16;
                                 })},
        {"grey with alpha bits", with(good,
                                      [](Tga& t) {
                                          t.imageType = 3;
                                          t.depth = 8;
                                          t.descriptor = 8;
                                      })},
        {"colour-mapped without map", with(mapped, [](Tga& t) { t.cmapType = 0; })},
        {"colour-mapped 24-bit index", with(mapped, [](Tga& t) { t.depth = 24; })},
        {"colour-mapped 8-bit entries", with(mapped, [](Tga& t) { t.cmapBits = 8; })},
        // Large images with almost no data are refused without allocating.
        {"65535 square, uncompressed", with(good, [](Tga& t) { t.width = t.height = 0xFFFF; })},
        {"65535 square, run-length", with(rle, [](Tga& t) { t.width = t.height = 0xFFFF; })},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Decode(c.data)) << c.name;
    }
    // Null data with a nonzero length is refused as well.
    EXPECT_FALSE(DecodeTga(nullptr, 100));

    // Every cut of valid images is refused or decoded, never read past.
    Tga big;
    // A 256 × 1 run-length image made of a run of 128 and then a raw packet of 128, so cuts can
    // land inside either packet.
    big.imageType = 10;
    big.width = 256;
    big.height = 1;
    big.pixels = {0xFF, 1, 2, 3, 0x7F};
    for (int i = 0; i < 128 * 3; i++) {
        big.pixels.push_back((uint8_t)i);
    }
    for (const Bytes& full : {good.Build(), mapped.Build(), rle.Build(), big.Build()}) {
        // Every strict prefix, from empty to one byte short, must be refused; no partly filled
        // image comes back.
        for (size_t n = 0; n < full.size(); n++) {
            EXPECT_FALSE(Decode(Padded(full, n))) << n;
        }
    }
}

TEST(TgaReader, RejectsBitmapsBeyondTwoGigabytes) {
    // 65535 × 8193 × 4 bytes passes 2^31; enough run-length data is present
    // that only the size limit can refuse it.
    Tga t;
    // 8-bit run-length grey. 65535 × 8193 = 536,928,255 pixels, and at 4 bytes each that is
    // 2,147,713,020 bytes.
    t.imageType = 11;
    t.depth = 8;
    t.width = 0xFFFF;
    t.height = 8193;
    // Runs of 128 one-byte pixels, each 2 bytes in the file, cover every pixel: 4,194,752 packets,
    // so the data alone cannot be why the image is refused.
    size_t packets = ((size_t)t.width * t.height + 127) / 128;
    t.pixels.assign(packets * 2, 0xFF);
    EXPECT_FALSE(Decode(t.Build()));
}

}  // namespace
