// JPEG XR decoding through libjxr's glue library, kept apart because its
// headers bring their own definitions of the Windows types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes the first frame into 32-bit blue, green, red, alpha pixels (rows
// from the top, width × 4 bytes each). False for anything libjxr refuses.
bool JxrDecodeBgra(const uint8_t* data, size_t len, int* width, int* height, float* dpiX, float* dpiY,
                   std::vector<uint8_t>* pixels);
