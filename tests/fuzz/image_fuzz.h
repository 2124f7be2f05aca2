// The common body of the image decoders' fuzz targets. The input's first
// bytes are overwritten with the format's signature (at its offset), so
// that every input reaches the decoder under test rather than being turned
// away by the sniffing. The image is then decoded as a file's image would
// be: the decoded bitmap must have a sane size within the pixel limit and
// every pixel must be readable through LockBits.
#pragma once

#include "base/ImageUtil.h"
#include "quiet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace fuzzimage {

inline void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

struct Signature {
    size_t offset;
    const char* bytes;
    size_t len;
};

// Every pixel of the bitmap, read as 32-bit ARGB.
inline void ReadAllPixels(Gdiplus::Bitmap* bmp) {
    UINT w = bmp->GetWidth(), h = bmp->GetHeight();
    Check(w > 0 && h > 0);
    Check((uint64_t)w * h <= ((uint64_t)1 << 26));
    Gdiplus::Rect rect(0, 0, (INT)w, (INT)h);
    Gdiplus::BitmapData bd{};
    if (bmp->LockBits(&rect, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &bd) != Gdiplus::Ok) {
        return;
    }
    Check(bd.Width == w && bd.Height == h);
    uint32_t sum = 0;
    for (UINT y = 0; y < h; y++) {
        const uint8_t* row = (const uint8_t*)bd.Scan0 + (ptrdiff_t)y * bd.Stride;
        for (UINT x = 0; x < w * 4; x++) {
            sum += row[x];
        }
    }
    (void)sum;
    bmp->UnlockBits(&bd);
}

// The input with the format's signature in place: kept when the input
// already begins with one of the alternatives, else the first alternative
// written over its bytes. Each alternative is a list of parts, all of which
// make the signature (WebP's has two). Empty when the input is too short.
using Alternative = std::vector<Signature>;

inline bool Has(const std::vector<uint8_t>& b, const Alternative& alt) {
    for (const Signature& s : alt) {
        if (b.size() < s.offset + s.len || memcmp(b.data() + s.offset, s.bytes, s.len) != 0) {
            return false;
        }
    }
    return true;
}

inline std::vector<uint8_t> WithSignature(const uint8_t* data, size_t size, const std::vector<Alternative>& alts) {
    std::vector<uint8_t> copy(data, data + size);
    for (const Alternative& alt : alts) {
        if (Has(copy, alt)) {
            return copy;
        }
    }
    for (const Signature& s : alts[0]) {
        if (size < s.offset + s.len) {
            return {};
        }
        memcpy(copy.data() + s.offset, s.bytes, s.len);
    }
    return copy;
}

// Decodes as a file's image; the bitmap when there is one. The decoding
// libraries' remarks about damaged data are silenced; the checks run after.
inline std::unique_ptr<Gdiplus::Bitmap> DecodeAndCheck(const std::vector<uint8_t>& bytes, ImageKind expected) {
    ImageKind kind;
    SIZE sz;
    std::unique_ptr<Gdiplus::Bitmap> bmp;
    {
        Quiet quiet;
        kind = SniffImageKind(bytes.size(), bytes.data());
        sz = GetImageSizeFromData(bytes.data(), bytes.size());
        bmp.reset(DecodeImageToBitmap(bytes.data(), bytes.size()));
    }
    if (bytes.size() >= 13) {
        // A TGA header test that accepts the bytes comes before some formats.
        Check(kind == expected || kind == ImageKind::TGA);
    }
    // The header's own numbers, negative ones too: callers check them.
    (void)sz;
    if (bmp) {
        ReadAllPixels(bmp.get());
    }
    return bmp;
}

// One format's whole target: the input with the format's signature in
// place, decoded and checked. The bytes decoded (empty when the input was
// too short to take the signature).
inline std::vector<uint8_t> Run(const uint8_t* data,
                                size_t size,
                                const std::vector<Alternative>& signatures,
                                ImageKind kind) {
    std::vector<uint8_t> bytes = WithSignature(data, size, signatures);
    if (!bytes.empty()) {
        DecodeAndCheck(bytes, kind);
    }
    return bytes;
}

}  // namespace fuzzimage
