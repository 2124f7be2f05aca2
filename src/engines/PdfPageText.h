// The text of a page as one string with a box per character, and the web
// and mail addresses written in it.
#pragma once

#include "base/Geometry.h"
#include "base/GrowArray.h"
#include "base/StrArray.h"

extern "C" {
#include <mupdf/fitz.h>
}

// The structured text as new calloc'ed text: characters in reading order,
// runs of white space as one space (none at a line's start or end), control
// characters as '?', lineSep after every line (nothing when null).
// A line holding right-to-left letters is one visual line of the page: the
// pieces the text device split from one baseline (where the direction, the
// font or the drawing order changes) are joined first, a glyph drawn twice
// at nearly the same place counts once, a gap wider than a space's worth
// reads as a space, and the bidirectional algorithm puts it in reading
// order, each character keeping its box. Other lines stay as the text
// device gives them (less a glyph drawn twice over itself). Arabic
// presentation forms are given as their letters. With
// coordsOut: *coordsOut = new calloc'ed boxes, one per character (and one
// spare); separators get all-zero boxes. Every character of the structured
// text counts: which glyphs lie on the page is the text device's choice
// (the engine's drops those whose outline is wholly beside the page box, so
// a line wholly outside it adds nothing, not even its separator). Null when
// memory runs out.
wchar_t* ExtractPageText(fz_stext_page* textPage, const wchar_t* lineSep, IntRect** coordsOut);

// Web and mail addresses found in page text: URL texts with their
// rectangles, in parallel. An address broken over lines has one entry per
// line, each with the whole address.
struct DetectedLinks {
    WStrArray links;
    GrowArray<fz_rect> coords;
};

// text uses "\n" between lines; coords has one box per character.
DetectedLinks* DetectLinks(const wchar_t* text, const IntRect* coords);
