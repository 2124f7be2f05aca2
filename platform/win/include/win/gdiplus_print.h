// The layer's own additions to GDI+'s flat interface for drawing that a
// printer's document keeps as it is: a run of glyphs together with the text
// they spell, and an image at its own resolution with the encoded bytes it
// was decoded from. On other surfaces they draw what GDI+ draws.
#pragma once

#include "win/gdiplus.h"

// Draws `count` glyphs of the font's program (glyph indices, not
// characters) with their origins at `positions` (world units). Each glyph
// has the font's em size in world units and is shaped by the linear part of
// `glyphTransform` (null: none; glyph space has y down, as GDI+ draws).
// `text` holds what the glyphs spell, `textLengths[i]` characters for glyph
// i (0 for a glyph that spells nothing); both may be null. A printer's
// document keeps the glyphs as text in the font with that text, so the
// printed text can be searched and copied.
GpStatus GdipDrawGlyphRun(GpGraphics* graphics,
                          const GpFont* font,
                          const GpBrush* brush,
                          const UINT* glyphs,
                          const Gdiplus::PointF* positions,
                          INT count,
                          const GpMatrix* glyphTransform,
                          const WCHAR* text,
                          const INT* textLengths);

// Draws the whole bitmap into the parallelogram of three points (where its
// upper-left, upper-right and lower-left corners land) with the opacity
// `alpha`, smoothed or not when scaled, without resampling it first: a
// printer's document holds the image at its own resolution. `jpeg` (may be
// null) is the JPEG file the bitmap was decoded from, which such a document
// holds in place of the pixels. `id` (may be null) names the bitmap's
// pixels: bitmaps of equal ids are one image of the document, stored once.
GpStatus GdipDrawImageAsIs(GpGraphics* graphics,
                           GpImage* image,
                           const Gdiplus::PointF* points,
                           Gdiplus::REAL alpha,
                           BOOL smooth,
                           const BYTE* jpeg,
                           UINT jpegSize,
                           const char* id);

// Whether the graphics draws onto a printer's document.
BOOL GdipIsPrinterGraphics(GpGraphics* graphics);

// A transparency group on a printer's document: what the graphics draws
// from GdipBeginPrinterGroup to the matching GdipEndPrinterGroup is
// composited as one, with the opacity `alpha` and, when `mask` is given,
// through the alpha of that bitmap placed into the parallelogram of three
// points (as GdipDrawImageAsIs places an image, smoothed or not when scaled,
// `maskId` naming its pixels; nothing shows outside it).
// The document keeps the group as vectors. Groups nest; other graphics
// answer NotImplemented and draw nothing differently.
GpStatus GdipBeginPrinterGroup(GpGraphics* graphics);
GpStatus GdipEndPrinterGroup(GpGraphics* graphics,
                             Gdiplus::REAL alpha,
                             GpImage* mask,
                             const Gdiplus::PointF* points,
                             BOOL smooth,
                             const char* maskId);
