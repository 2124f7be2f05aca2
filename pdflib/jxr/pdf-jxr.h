// JPEG XR images decoded to BGRA pixmaps (through libjxr).
#pragma once

#include <mupdf/fitz.h>

#include <cstddef>

// With all five out pointers given: fills them (size, resolution rounded to
// whole dots per inch, device BGR) and returns null. Otherwise decodes the
// image into a new device-BGR pixmap with alpha, its resolution set.
//
// Errors: "JPEG-XR codec is not available" when the data cannot be read as a
// JPEG XR image; "JPEG-XR codec failed to decode the image" when its pixels
// cannot be decoded or the pixmap cannot be made.
fz_pixmap* load_jxr(fz_context* ctx,
                    const unsigned char* data,
                    size_t len,
                    int* w,
                    int* h,
                    int* xres,
                    int* yres,
                    fz_colorspace** cspace);
