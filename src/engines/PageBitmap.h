// A rendered page or image as the caller receives it: a GDI bitmap and its
// size in pixels. Deleting it deletes the bitmap.
#pragma once

#include "win/gdi.h"

#include <cstdint>
#include <cstdlib>

typedef struct fz_context fz_context;
typedef struct fz_pixmap fz_pixmap;

struct PageBitmap {
    PageBitmap(HBITMAP hbmp, int width, int height) : hbmp(hbmp), width(width), height(height) {}
    PageBitmap(const PageBitmap&) = delete;
    PageBitmap& operator=(const PageBitmap&) = delete;
    ~PageBitmap() { DeleteObject(hbmp); }

    HBITMAP hbmp;
    int width;
    int height;
};

// The pixmap (RGB or BGR, with or without alpha) as a new PageBitmap, a
// 32-bit top-down DIB section. Null when the pixmap
// has another format or the bitmap cannot be made. Does not raise.
PageBitmap* NewPageBitmapFromPixmap(fz_context* ctx, fz_pixmap* pixmap);

// The bitmap's pixels as new malloc'ed 32-bit BGRX rows, top to bottom,
// width * 4 bytes each; null on failure.
unsigned char* PageBitmapPixels(const PageBitmap* bmp);
