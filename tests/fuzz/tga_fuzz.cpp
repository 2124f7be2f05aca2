// TGA reader, its GDI+ bitmaps, image sniffing and header sizes over any
// bytes. A decoded TGA
// must match its header (size, stride, pixel buffer), sniffing and the
// extension must agree, and BufferReader::Unpack, driven by a format taken
// from the input, must never write past the output size it was given.
#include "base/BufferReader.h"
#include "base/ImageUtil.h"
#include "base/TgaReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

void CheckUnpack(const uint8_t* data, size_t size) {
    if (size < 2) {
        return;
    }
    // Byte 0: output size; then up to 12 format characters ended by a zero;
    // the rest is the buffer, read from the offset in byte 1.
    size_t outSize = data[0] % 80;
    size_t pos = 1 + 1;
    std::string format;
    while (pos < size && data[pos] != 0 && format.size() < 12) {
        format += (char)data[pos++];
    }
    pos++;
    std::vector<uint8_t> buf(pos < size ? data + pos : data + size, data + size);
    std::vector<uint8_t> out(outSize + 16, 0xA5);
    BufferReader r(buf.data(), buf.size());
    bool ok = r.Unpack(format.c_str(), out.data(), outSize, data[1], (data[0] & 0x80) != 0);
    for (size_t i = outSize; i < out.size(); i++) {
        Check(out[i] == 0xA5);
    }
    (void)ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Work on an exact-size copy, so any read past the input is caught.
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t* p = copy.data();

    ImageKind kind = SniffImageKind(size, p);
    const WCHAR* ext = GetImageFileExt(size, p);
    Check((kind == ImageKind::None) == (ext == nullptr));
    SIZE sz = GetImageSizeFromData(p, size);

    std::unique_ptr<DecodedBitmap> bmp = DecodeTga(p, size);
    if (bmp) {
        Check(size >= 18);
        BufferReader r(p, size);
        Check(bmp->width == r.ReadWordLE(12) && bmp->height == r.ReadWordLE(14));
        Check(bmp->width > 0 && bmp->height > 0);
        Check(bmp->stride == bmp->width * 4);
        Check(bmp->pixels.size() == (size_t)bmp->stride * (size_t)bmp->height);
        Check(bmp->format != ImagePixelFormat::None);
        // Whatever was decoded also passes the TGA test, unless a format
        // tested earlier claims the bytes.
        if (kind == ImageKind::TGA) {
            Check(sz.cx == bmp->width && sz.cy == bmp->height);
        }
        for (const ImageProperty& prop : bmp->properties) {
            Check(prop.value.size() <= 60);
            Check(prop.value.find('\0') == std::string::npos);
        }
    }
    // The GDI+ bitmap made from the same bytes agrees with the reader.
    std::unique_ptr<Gdiplus::Bitmap> gdi(TgaToBitmap(p, size));
    Check((gdi != nullptr) == (bmp != nullptr));
    if (gdi) {
        Check((int)gdi->GetWidth() == bmp->width && (int)gdi->GetHeight() == bmp->height);
    }
    CheckUnpack(p, size);
    return 0;
}
