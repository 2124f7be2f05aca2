#pragma once

#include "win/gdi.h"

#include <cstdint>

// A top-down 32-bit DIB section, for tests that read back what was painted:
// row y starts at bits + y * w, pixels are 0x00RRGGBB.
inline HBITMAP Dib32(int w, int h, uint32_t** bits) {
    BITMAPINFO bmi = TopDownBitmapInfo32(w, h);
    return CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, (void**)bits, nullptr, 0);
}
