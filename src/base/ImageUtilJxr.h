// JPEG XR decoding through libjxr's glue library, kept apart because its
// headers bring their own definitions of the Windows types. This is the one
// JPEG XR decoder of the program: image files and images inside PDFs both
// come through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum class JxrResult {
    Ok,
    // The data is no JPEG XR image libjxr can open (or convert).
    NotReadable,
    // The image opened, but its pixels could not be decoded.
    DecodeFailed,
};

struct JxrImage {
    int width = 0;
    int height = 0;
    // Dots per inch as the image gives them (96 when it gives none).
    float dpiX = 96;
    float dpiY = 96;
    // Straight (not premultiplied) blue, green, red, alpha; rows from the
    // top, width × 4 bytes each. Empty unless pixels were asked for.
    std::vector<uint8_t> bgra;
};

// Opens the first frame and reads its size and resolution; with
// wantPixels also decodes it into out->bgra (straight alpha). Images of more
// than maxPixels pixels are refused with DecodeFailed when pixels are asked
// for.
JxrResult JxrDecode(const uint8_t* data, size_t len, bool wantPixels, size_t maxPixels, JxrImage* out);
// Decodes the first frame into memory the caller provides: once the size
// and resolution are known (in *out, and more than maxPixels pixels are
// refused), target is asked for height rows of width × 4 bytes one after
// the other, and its null refuses the image (DecodeFailed) before any pixel
// is decoded. The rows are blue, green, red, alpha, the colours multiplied
// by alpha when premultiplied is set. out->bgra stays empty.
JxrResult JxrDecodeInto(const uint8_t* data,
                        size_t len,
                        size_t maxPixels,
                        bool premultiplied,
                        JxrImage* out,
                        const std::function<uint8_t*(const JxrImage& info)>& target);

// Decodes the first frame into 32-bit blue, green, red, alpha pixels (rows
// from the top, width × 4 bytes each). False for anything libjxr refuses.
bool JxrDecodeBgra(const uint8_t* data, size_t len, int* width, int* height, float* dpiX, float* dpiY,
                   std::vector<uint8_t>* pixels);
