// Choosing a font for a PDF font that is not embedded (or whose embedded
// data cannot be loaded): standard-14 fonts, Latin substitutes, CJK
// substitutes, and a last-resort font that draws every character of a broken
// symbolic font as a bullet.
//
// Each choice asks the installed fonts first (pdf-system-fonts.h) and falls
// back to font data the program carries: a sans and a monospaced face with
// the metrics of Droid Sans and Droid Sans Mono, and a CJK fallback with a
// horizontal face (Droid Sans Fallback) and a vertical face (the Noto CJK
// face MuPDF carries, whose vertical forms the vertical glyph device uses),
// selected by the font's writing mode.
//
// MuPDF decides by itself when to load a built-in or a substitute font; it
// asks the program only through its system-font hooks, which see the font's
// name and not its descriptor. So before a page runs, the program loads the
// page's non-embedded fonts itself (pdf_load_page_fonts), telling the hooks
// about the font being loaded (flags, Encoding entry, writing mode); the
// descriptors stay held until the run ends, so MuPDF finds them in its store.
// A font MuPDF loads without that (outside a page run) is chosen by its name
// alone.
//
// All of this raises MuPDF errors.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

// A standard-14 font: an installed face when the hook offers one, else
// MuPDF's built-in data; sets the Symbolic flag for Symbol and ZapfDingbats
// and the ascent and descent from the face. has_descriptor 0 means exact
// metrics are needed (no font descriptor).
void load_builtin_font(fz_context* ctx, pdf_font_desc* fontdesc, const char* fontname, int has_descriptor);

// The substitute for a non-embedded font with a descriptor: style from the
// name and flags, CJK by collection ("Adobe-CNS1", "Adobe-GB1",
// "Adobe-Japan1", "Adobe-Korea1"), Latin otherwise.
void load_system_font(fz_context* ctx,
                      pdf_font_desc* fontdesc,
                      const char* fontname,
                      const char* collection,
                      int has_encoding);

// A Latin substitute; raises "encoding-less symbolic font '%s' is missing"
// for a symbolic font without an Encoding entry that no installed face
// matches.
void load_substitute_font(fz_context* ctx,
                          pdf_font_desc* fontdesc,
                          const char* fontname,
                          int mono,
                          int bold,
                          int italic,
                          int has_encoding);

// A CJK substitute; the fallback face follows fontdesc->wmode.
void load_substitute_cjk_font(fz_context* ctx, pdf_font_desc* fontdesc, const char* fontname, int ros, int serif);

// A new descriptor whose every one-byte code draws the bullet of the
// built-in Symbol font.
pdf_font_desc* load_bullet_substitute_font(fz_context* ctx);

// The hooks installed in every engine context (pdf_install_system_fonts).
fz_font* pdf_load_system_font_hook(fz_context* ctx, const char* name, int bold, int italic, int needs_exact_metrics);
fz_font* pdf_load_system_cjk_font_hook(fz_context* ctx, const char* name, int ordering, int serif);

// Loads one font of a resource dictionary ahead of a run when it is not
// embedded (or is an embedded symbolic font without an Encoding entry, which
// falls back to the bullet substitute when its program is broken, with the
// warning "using bullet-substitute font for '%s' (%d %d R)"; the bullets'
// text is what the font's ToUnicode or encoding says). An embedded font
// whose program unpacks to more than 64 MB is loaded as if it embedded none,
// with the warning "font program %d 0 R of '%s' unpacks to more than %d MB;
// a substitute is drawn". Type 3 and other embedded fonts are left to MuPDF
// (null). The result, a new reference, sits in MuPDF's store for the font
// dictionary as long as it is held. Raises.
pdf_font_desc* pdf_load_font_ahead(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict);

// The fonts of a page loaded ahead of its run (see above).
struct pdf_page_fonts;

// Loads the non-embedded fonts (and the symbolic fonts without an Encoding
// entry) that the page, its forms, patterns, Type 3 fonts and annotation
// appearances use, replacing a broken symbolic font by the bullet substitute
// with the warning "using bullet-substitute font for '%s' (%d %d R)". Never
// raises for a font: one that fails is left to MuPDF. Returns what must be
// held until the run ends (null when nothing).
pdf_page_fonts* pdf_load_page_fonts(fz_context* ctx, pdf_document* doc, pdf_obj* page_obj, pdf_obj* resources);
void pdf_drop_page_fonts(fz_context* ctx, pdf_page_fonts* fonts);
