// A MuPDF device that draws through GDI+ onto a device context: paths and
// pens, clips, images, image masks and shadings, text (in the embedded
// font programs where possible, else as glyph outlines),
// and transparency (groups, soft masks, blend modes) and tiling patterns
// on a stack of off-screen layers. Printing uses it, so that a printer DC
// receives paths and images rather than one page-sized bitmap.
#pragma once

#include "win/gdi.h"

#include <mupdf/fitz.h>

// Draws on hdc, clipped to clip (device pixels). Throws MuPDF errors; the
// caller drops the device (fz_close_device, fz_drop_device).
fz_device* NewGdiPlusDevice(fz_context* ctx, HDC hdc, fz_rect clip);

// On a printer the device draws a page's own plain transparency group
// straight onto the sheet; a page that blends with what lies below it keeps
// the group's pixels as the backdrop when this is called before it runs.
void KeepGdiPlusPageGroup(fz_device* dev);

// Devices drawing onto a printer's document share its fonts from page to
// page; the printing code releases them once the document is complete and
// its DC deleted (hdc is then only a name).
void ReleaseGdiPlusPrinterFonts(HDC hdc);
