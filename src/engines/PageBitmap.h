// A rendered page or image as the caller receives it: its pixels and size.
// The pixels are 32-bit BGRA rows from top to bottom (the layout of a
// top-down 32-bit DIB), width * 4 bytes each, opaque.
#pragma once

#include <cstdint>
#include <cstdlib>

typedef struct fz_context fz_context;
typedef struct fz_pixmap fz_pixmap;

struct PageBitmap {
    PageBitmap(int width, int height, unsigned char* bits) : width(width), height(height), bits(bits) {}
    PageBitmap(const PageBitmap&) = delete;
    PageBitmap& operator=(const PageBitmap&) = delete;
    ~PageBitmap() { free(bits); }

    int Stride() const { return width * 4; }

    int width;
    int height;
    // malloc'ed, owned.
    unsigned char* bits;
};

// The pixmap's pixels as a new PageBitmap; null when the pixmap is not RGB
// or BGR (with or without alpha) or memory runs out. Does not raise.
PageBitmap* NewPageBitmapFromPixmap(fz_context* ctx, fz_pixmap* pixmap);
