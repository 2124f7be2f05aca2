// Vertical forms of glyphs for text in vertical writing mode.
//
// OpenType fonts carry the vertical forms as single substitutions under the
// GSUB features 'vrt2' and 'vert'. The table of one font is read once (the
// 'kana' script, its default language system or else 'JAN ', 'vrt2' before
// 'vert') and maps glyph indices to their vertical forms.
//
// MuPDF 1.21 has no hook in its text showing, so a forwarding device sits in
// front of the list or draw device: every text span in vertical mode whose
// font has a FreeType face is passed on with its glyphs substituted;
// everything else is passed on unchanged. The tables live in a cache the
// engine keeps per document (one table per font, built on first use).
#pragma once

#include <mupdf/fitz.h>

#include <cstddef>
#include <cstdint>

struct gsub_coverage_range {
    int start;
    int end;
};

struct gsub_single_subtable {
    int substFormat;  // 1 or 2 (anything else matches nothing)
    int delta;        // format 1: DeltaGlyphID as unsigned 16 bits
    int substCount;   // format 2
    uint16_t* substitutes;
    int coverageFormat;  // 1 or 2
    int glyphCount;      // coverage format 1
    uint16_t* glyphs;
    int rangeCount;  // coverage format 2
    gsub_coverage_range* ranges;
};

struct gsub_vertical_table {
    int count;  // subtables read
    int cap;
    gsub_single_subtable* subtables;
    unsigned char* gsub;  // the font's GSUB bytes (a copy)
    size_t gsubLen;
    long langSys;  // offset of the chosen language system, -1 for none
    long vert;     // offset of the 'vert' feature, -1 for none
    long vrt2;     // offset of the 'vrt2' feature, -1 for none
    fz_context* ctx;
};

// Builds the table from GSUB bytes (copied); the name is for the warnings.
// Null or empty bytes give an empty table with "%s has no GSUB table.".
gsub_vertical_table* load_gsub_vertical_table_from_data(fz_context* ctx,
                                                        const unsigned char* data,
                                                        size_t len,
                                                        const char* family);
// Builds the table of a FreeType face (FT_Face passed as void*).
gsub_vertical_table* load_gsub_vertical_table(void* face, fz_context* ctx);
void free_gsub_vertical_table(gsub_vertical_table* table);

// The substitute of a glyph, or 0 when no subtable covers it.
int ft2gsub_get_gid(gsub_vertical_table* table, int glyph);

// Per-document cache of the tables, keyed by font (a reference is held).
struct pdf_vertical_glyph_cache;
pdf_vertical_glyph_cache* pdf_new_vertical_glyph_cache(fz_context* ctx);
void pdf_drop_vertical_glyph_cache(fz_context* ctx, pdf_vertical_glyph_cache* cache);

// The vertical form of a glyph of the font, or the glyph itself. The table
// is built on first use; a build that fails leaves the glyph unchanged and
// is tried again next time.
int get_vertical_glyph(fz_context* ctx, pdf_vertical_glyph_cache* cache, fz_font* font, int glyph);

// A device that passes everything to target, vertical text with its glyphs
// substituted. It does not own target: close and drop the target after this
// device. The target's hints are copied so the interpreter sees them.
fz_device* pdf_new_vertical_glyph_device(fz_context* ctx, fz_device* target, pdf_vertical_glyph_cache* cache);
