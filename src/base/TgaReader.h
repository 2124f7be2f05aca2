// The Truevision TGA reader: colour-mapped, true-colour and grey images,
// uncompressed or run-length encoded, either row order and either column
// order, with the alpha handling and metadata of the TGA 2.0 extension area.
#pragma once

#include "ImageUtil.h"

#include <cstddef>
#include <memory>

// True when the bytes look like a TGA file: they end with the TGA 2.0
// footer, or their 18-byte header describes an image this reader supports.
bool IsTgaData(size_t len, const void* data);

// Decodes a TGA file into 32-bit blue, green, red, alpha pixels with its
// metadata (artist, date and time, software). Null for anything unsupported,
// truncated or corrupt.
std::unique_ptr<DecodedBitmap> DecodeTga(const void* data, size_t len);
