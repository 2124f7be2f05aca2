// A device that keeps no picture, only a digest of everything drawn into
// it: every path with its transform, fill rule, stroke, colour space,
// colour, alpha and rendering intent; every glyph (the font by the digest
// of its data, the glyph and character, the text matrix); every image by
// its data and how it is decoded; shadings, clips, masks, groups with
// their blend mode, tiles and layers, in the order they come. Two runs
// that draw the same thing give the same digest at any resolution; a
// single glyph or colour drawn otherwise gives another one.
//
// MuPDF-style C: functions take the context and raise on failure.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

struct pdf_draw_digest {
    unsigned char hash[32];
    int marks;  // paths filled or stroked, glyphs, images and shadings drawn (clips and groups not counted)
};

// A new digest device; the digest is written to *out when the device is
// closed (it is zeroed until then).
fz_device* pdf_new_draw_digest_device(fz_context* ctx, pdf_draw_digest* out);

// Whether two digests are of the same drawing.
bool pdf_same_drawing(const pdf_draw_digest& a, const pdf_draw_digest& b);
