// A MuPDF device that draws through GDI+ onto a device context: paths and
// pens, clips, images, image masks and shadings, text (in the embedded
// TrueType/OpenType programs where possible, else as glyph outlines),
// and transparency (groups, soft masks, blend modes) and tiling patterns
// on a stack of off-screen layers. Printing uses it, so that a printer DC
// receives paths and images rather than one page-sized bitmap.
#pragma once

#include "win/gdi.h"

#include <mupdf/fitz.h>

// Draws on hdc, clipped to clip (device pixels). Throws MuPDF errors; the
// caller drops the device (fz_close_device, fz_drop_device).
fz_device* NewGdiPlusDevice(fz_context* ctx, HDC hdc, fz_rect clip);
