// Text form fields and free-text annotations: the text laid out by the
// viewer from the default appearance, the value and the field flags.

#include "annot/annot-appearance.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>

namespace {

const int kFlagMultiline = 0x1000;
const int kFlagPassword = 0x2000;
const int kFlagComb = 0x1000000;
const int kFlagRichText = 0x2000000;

// Writes a font name as a name token: bytes that would end or change the
// token are written as #xx, so a name read from the file stays one name.
void AppendName(fz_context* ctx, fz_buffer* buf, const char* name) {
    fz_append_byte(ctx, buf, '/');
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
        if (*p <= 0x20 || *p >= 0x7f || strchr("#/()<>[]{}%", *p)) {
            append_formatted(ctx, buf, "#%02X", *p);
        } else {
            fz_append_byte(ctx, buf, *p);
        }
    }
}

// ---- measuring ----

// Collects the horizontal extent of the pen positions and advances of the
// text run into it: the width of the text as it is drawn.
struct WidthDevice {
    fz_device super;
    float x0, x1;
    int any;
};

void AddText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    auto* wd = (WidthDevice*)dev;
    for (fz_text_span* span = text->head; span; span = span->next) {
        for (int i = 0; i < span->len; i++) {
            const fz_text_item& it = span->items[i];
            if (it.gid < 0) {
                continue;
            }
            fz_matrix trm = span->trm;
            trm.e = it.x;
            trm.f = it.y;
            trm = fz_concat(trm, ctm);
            float adv = fz_advance_glyph(ctx, span->font, it.gid, span->wmode);
            fz_point a = fz_transform_point_xy(0, 0, trm);
            fz_point b = fz_transform_point_xy(span->wmode ? 0 : adv, 0, trm);
            float lo = fminf(a.x, b.x), hi = fmaxf(a.x, b.x);
            if (!wd->any) {
                wd->x0 = lo;
                wd->x1 = hi;
                wd->any = 1;
            } else {
                wd->x0 = fminf(wd->x0, lo);
                wd->x1 = fmaxf(wd->x1, hi);
            }
        }
    }
}

void WdFillText(fz_context* ctx,
                fz_device* dev,
                const fz_text* text,
                fz_matrix ctm,
                fz_colorspace*,
                const float*,
                float,
                fz_color_params) {
    AddText(ctx, dev, text, ctm);
}
void WdStrokeText(fz_context* ctx,
                  fz_device* dev,
                  const fz_text* text,
                  const fz_stroke_state*,
                  fz_matrix ctm,
                  fz_colorspace*,
                  const float*,
                  float,
                  fz_color_params) {
    AddText(ctx, dev, text, ctm);
}
void WdClipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
    AddText(ctx, dev, text, ctm);
}
void WdClipStrokeText(fz_context* ctx,
                      fz_device* dev,
                      const fz_text* text,
                      const fz_stroke_state*,
                      fz_matrix ctm,
                      fz_rect) {
    AddText(ctx, dev, text, ctm);
}
void WdIgnoreText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    AddText(ctx, dev, text, ctm);
}

struct Layout {
    pdf_document* doc;
    pdf_obj* res;
    fz_buffer* content;
    fz_buffer* measure;
};

bool IsSeparator(unsigned char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// Width of text[0, len) in the measuring buffer's text state; -1 when the
// buffer cannot be run.
float measure_text(fz_context* ctx, const Layout* L, const unsigned char* s, size_t len) {
    size_t mark = L->measure->len;
    WidthDevice* dev = nullptr;
    pdf_processor* proc = nullptr;
    float width = -1;
    fz_var(dev);
    fz_var(proc);
    fz_var(width);
    fz_try(ctx) {
        write_pdf_string(ctx, L->measure, s, len);
        fz_append_string(ctx, L->measure, "ET Q EMC");
        dev = fz_new_derived_device(ctx, WidthDevice);
        dev->super.fill_text = WdFillText;
        dev->super.stroke_text = WdStrokeText;
        dev->super.clip_text = WdClipText;
        dev->super.clip_stroke_text = WdClipStrokeText;
        dev->super.ignore_text = WdIgnoreText;
        proc = pdf_new_run_processor(ctx, &dev->super, fz_identity, "View", nullptr, nullptr, nullptr);
        pdf_process_glyph(ctx, proc, L->doc, L->res, L->measure);
        pdf_close_processor(ctx, proc);
        fz_close_device(ctx, &dev->super);
        width = dev->any ? dev->x1 - dev->x0 : 0;
    }
    fz_always(ctx) {
        pdf_drop_processor(ctx, proc);
        fz_drop_device(ctx, dev ? &dev->super : nullptr);
        L->measure->len = mark;
    }
    fz_catch(ctx) {
        if (fz_caught(ctx) == FZ_ERROR_ABORT || fz_caught(ctx) == FZ_ERROR_MEMORY) {
            fz_rethrow(ctx);
        }
        width = -1;
    }
    return width;
}

// Writes one line from text[pos] and returns the position after it and one
// separator.
size_t write_text_line(fz_context* ctx,
                       const Layout* L,
                       const unsigned char* text,
                       size_t len,
                       size_t pos,
                       float step,
                       int quadding,
                       float avail,
                       bool wrap,
                       float* prevX) {
    size_t end = len;
    if (wrap) {
        // The line ends at a line feed, or at a carriage return not followed
        // by one. That end is found as the words are taken, not ahead of
        // them: a paragraph of a million words is then read once, not once
        // per line.
        auto breaksLine = [&](size_t i) {
            return text[i] == '\n' || (text[i] == '\r' && (i + 1 >= len || text[i + 1] != '\n'));
        };
        end = pos;
        bool first = true;
        size_t cur = pos;
        while (cur < len && !breaksLine(cur)) {
            size_t w = cur;
            while (w < len && !IsSeparator(text[w])) {
                w++;
            }
            if (!first) {
                float width = measure_text(ctx, L, text + pos, w - pos);
                if (width > avail) {
                    break;
                }
            }
            first = false;
            end = w;
            cur = w + 1;
            if (w < len && breaksLine(w)) {
                break;
            }
        }
    }
    float x = 0;
    if (quadding == 1 || quadding == 2) {
        float width = measure_text(ctx, L, text + pos, end - pos);
        if (width < 0) {
            fz_warn(ctx, "can't change the text's alignment");
        } else {
            x = quadding == 1 ? (avail - width) / 2 : avail - width;
        }
    } else if (quadding != 0) {
        fz_warn(ctx, "ignoring unknown quadding value %d", quadding);
    }
    // 0 - step: a zero step prints as 0, not -0.
    append_formatted(ctx, L->content, "%f %f Td ", x - *prevX, 0.0f - step);
    write_pdf_string(ctx, L->content, text + pos, end - pos);
    *prevX = x;
    return end < len ? end + 1 : end;
}

void write_comb_text(fz_context* ctx,
                     const Layout* L,
                     const unsigned char* text,
                     size_t len,
                     float size,
                     float width,
                     int maxLen) {
    append_formatted(ctx, L->content, "0 %f Td ", 0.0f - size);
    float cell = maxLen < 1 ? 0 : width / maxLen;
    // The text origin lies 2 units inside the field; starting from there
    // puts every character in the middle of its own cell.
    float prevX = 2;
    for (size_t i = 0; i < len && (int)i < maxLen; i++) {
        write_text_line(ctx, L, text + i, 1, 0, 0, 1, cell, false, &prevX);
        prevX -= cell;
    }
}

// The value as Latin-1: characters above U+00FF become "?", and every
// character a "*" in a password field. Returns a new fz_malloc'd buffer.
unsigned char* Latin1Text(fz_context* ctx, pdf_obj* value, bool password, size_t* outLen) {
    const char* utf8 = pdf_is_string(ctx, value) ? pdf_to_text_string(ctx, value) : "";
    size_t n = strlen(utf8);
    auto* out = (unsigned char*)fz_malloc(ctx, n + 1);
    size_t len = 0;
    const char* p = utf8;
    while (*p) {
        int c;
        p += fz_chartorune(&c, p);
        if (password) {
            c = '*';
        } else if (c > 255) {
            c = '?';
        }
        out[len++] = (unsigned char)c;
    }
    out[len] = 0;
    *outLen = len;
    return out;
}

bool BeyondLatin1(fz_context* ctx, pdf_obj* value) {
    const char* p = pdf_is_string(ctx, value) ? pdf_to_text_string(ctx, value) : "";
    while (*p) {
        int c;
        p += fz_chartorune(&c, p);
        if (c > 255) {
            return true;
        }
    }
    return false;
}

// A standard Type1 font by its base name.
pdf_obj* StandardFontDict(fz_context* ctx, pdf_document* doc, const char* baseFont) {
    pdf_obj* f = pdf_new_dict(ctx, doc, 3);
    fz_try(ctx) {
        pdf_dict_put(ctx, f, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put_name(ctx, f, PDF_NAME(BaseFont), baseFont);
        pdf_dict_put(ctx, f, PDF_NAME(Subtype), PDF_NAME(Type1));
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, f);
        fz_rethrow(ctx);
    }
    return f;
}

pdf_obj* HelveticaDict(fz_context* ctx, pdf_document* doc) {
    return StandardFontDict(ctx, doc, "Helvetica");
}

// The glyph name that stands for a character by its Unicode value:
// "uniXXXX", or "uXXXXXX" beyond the basic plane (upper-case hex digits).
void UnicodeGlyphName(int c, char name[32]) {
    static const char kHex[] = "0123456789ABCDEF";
    int digits = c > 0xFFFF ? 6 : 4;
    char* p = name;
    *p++ = 'u';
    if (digits == 4) {
        *p++ = 'n';
        *p++ = 'i';
    }
    for (int i = digits - 1; i >= 0; i--) {
        *p++ = kHex[(c >> (4 * i)) & 15];
    }
    *p = 0;
}

// The name the face gives the glyph of character c (which is what MuPDF
// looks glyphs of a substituted Type 1 font up by, and reads back to
// Unicode); the Unicode glyph name when the face has no such glyph or no
// names. Takes the FreeType lock.
void GlyphNameIn(fz_context* ctx, fz_font* font, int c, char name[32]) {
    UnicodeGlyphName(c, name);
    auto face = (FT_Face)fz_font_ft_face(ctx, font);
    if (!face || !FT_HAS_GLYPH_NAMES(face)) {
        return;
    }
    fz_lock(ctx, FZ_LOCK_FREETYPE);
    FT_CharMap saved = face->charmap;
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
        FT_UInt gid = FT_Get_Char_Index(face, (FT_ULong)c);
        char found[32];
        if (gid && FT_Get_Glyph_Name(face, gid, found, sizeof(found)) == 0 && found[0] &&
            fz_unicode_from_glyph_name(found) == c) {
            memcpy(name, found, sizeof(found));
        }
    }
    if (saved) {
        FT_Set_Charmap(face, saved);
    }
    fz_unlock(ctx, FZ_LOCK_FREETYPE);
}

// Whether the font has a glyph for every character given a code.
bool Covers(fz_context* ctx, fz_font* font, const int runeOf[256]) {
    auto face = (FT_Face)fz_font_ft_face(ctx, font);
    if (!face) {
        return false;
    }
    bool all = true;
    fz_lock(ctx, FZ_LOCK_FREETYPE);
    FT_CharMap saved = face->charmap;
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
        all = false;
    }
    for (int k = 33; k < 256 && all; k++) {
        if (runeOf[k] && runeOf[k] != '?' && FT_Get_Char_Index(face, (FT_ULong)runeOf[k]) == 0) {
            all = false;
        }
    }
    if (saved) {
        FT_Set_Charmap(face, saved);
    }
    fz_unlock(ctx, FZ_LOCK_FREETYPE);
    return all;
}

pdf_obj* SimSunDict(fz_context* ctx, pdf_document* doc) {
    pdf_obj* f = pdf_new_dict(ctx, doc, 3);
    fz_try(ctx) {
        pdf_dict_put(ctx, f, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put_name(ctx, f, PDF_NAME(BaseFont), "SimSun");
        pdf_dict_put(ctx, f, PDF_NAME(Subtype), PDF_NAME(TrueType));
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, f);
        fz_rethrow(ctx);
    }
    return f;
}

// Text with characters beyond Latin-1 is drawn in a font of its own:
// Helvetica, substituted as every font the file does not embed is (or
// SimSun, when that substitute has characters Helvetica's lacks), with an
// encoding that gives each distinct character a one-byte code and the
// substitute's glyph for it, so that it draws every character it has.
// Tabs, line ends and spaces keep their codes, which the layout breaks
// lines at. Characters past the codes there are become "?". Returns the
// codes (a new fz_malloc'd buffer) and the font (a new object) in *font.
unsigned char* EncodedText(fz_context* ctx, pdf_document* doc, pdf_obj* value, size_t* outLen, pdf_obj** font) {
    const char* utf8 = pdf_is_string(ctx, value) ? pdf_to_text_string(ctx, value) : "";
    size_t n = strlen(utf8);
    auto* out = (unsigned char*)fz_malloc(ctx, n + 1);
    int runeOf[256] = {0};
    int next = 33;
    size_t len = 0;
    pdf_obj* dict = nullptr;
    pdf_obj* plain = nullptr;
    pdf_font_desc* probe = nullptr;
    fz_var(dict);
    fz_var(plain);
    fz_var(probe);
    fz_try(ctx) {
        const char* p = utf8;
        while (*p) {
            int c;
            p += fz_chartorune(&c, p);
            int code = -1;
            if (c == 9 || c == 10 || c == 13 || c == 32) {
                code = c;
            } else {
                for (int k = 33; k < next; k++) {
                    if (runeOf[k] == c) {
                        code = k;
                        break;
                    }
                }
                if (code < 0 && next < 256) {
                    code = next++;
                    runeOf[code] = c;
                }
                if (code < 0) {
                    // No code left: the "?" every full encoding keeps.
                    code = '?';
                    for (int k = 33; k < next; k++) {
                        if (runeOf[k] == '?') {
                            code = k;
                        }
                    }
                    if (runeOf[code] != '?') {
                        runeOf[255] = '?';
                        code = 255;
                    }
                }
            }
            out[len++] = (unsigned char)code;
        }
        out[len] = 0;
        // The substitute the encoding is written for: its glyphs are named
        // as it names them. (Loaded from a dictionary of its own: MuPDF
        // keeps a loaded font for its dictionary.)
        plain = HelveticaDict(ctx, doc);
        probe = pdf_load_font(ctx, doc, nullptr, plain);
        bool cjk = false;
        if (!Covers(ctx, probe->font, runeOf)) {
            // Characters the Latin substitute lacks (Chinese, say): the
            // substitute for SimSun, which carries Latin letters too.
            pdf_font_desc* wide = nullptr;
            fz_var(wide);
            fz_try(ctx) {
                pdf_drop_obj(ctx, plain);
                plain = nullptr;
                plain = SimSunDict(ctx, doc);
                wide = pdf_load_font(ctx, doc, nullptr, plain);
            }
            fz_catch(ctx) {
                fz_rethrow_if(ctx, FZ_ERROR_MEMORY);
                fz_rethrow_if(ctx, FZ_ERROR_ABORT);
                wide = nullptr;
            }
            if (wide && Covers(ctx, wide->font, runeOf)) {
                pdf_drop_font(ctx, probe);
                probe = wide;
                cjk = true;
            } else {
                pdf_drop_font(ctx, wide);
            }
        }
        dict = cjk ? SimSunDict(ctx, doc) : HelveticaDict(ctx, doc);
        pdf_obj* enc = pdf_dict_put_dict(ctx, dict, PDF_NAME(Encoding), 3);
        pdf_dict_put(ctx, enc, PDF_NAME(Type), PDF_NAME(Encoding));
        pdf_dict_put(ctx, enc, PDF_NAME(BaseEncoding), PDF_NAME(WinAnsiEncoding));
        pdf_obj* diff = pdf_dict_put_array(ctx, enc, PDF_NAME(Differences), 2 * 256);
        for (int k = 33; k < 256; k++) {
            if (runeOf[k] == 0) {
                continue;
            }
            char name[32];
            GlyphNameIn(ctx, probe->font, runeOf[k], name);
            pdf_array_push_int(ctx, diff, k);
            pdf_array_push_name(ctx, diff, name);
        }
    }
    fz_always(ctx) {
        pdf_drop_font(ctx, probe);
        pdf_drop_obj(ctx, plain);
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, dict);
        fz_free(ctx, out);
        fz_rethrow(ctx);
    }
    *outLen = len;
    *font = dict;
    return out;
}

int IntOrRounded(fz_context* ctx, pdf_obj* o) {
    if (pdf_is_int(ctx, o)) {
        return pdf_to_int(ctx, o);
    }
    if (pdf_is_real(ctx, o)) {
        float v = pdf_to_real(ctx, o);
        return fabsf(v) < 1e9f ? (int)lroundf(v) : 0;
    }
    return 0;
}

// A copy of the resources whose font dictionary (also a copy) maps
// "Default" to `font` (Helvetica when null): the file's own objects are
// never changed.
pdf_obj* ResourcesWithDefaultFont(fz_context* ctx, pdf_document* doc, pdf_obj* res, pdf_obj* font = nullptr) {
    pdf_obj* copy = pdf_is_dict(ctx, res) ? pdf_copy_dict(ctx, res) : pdf_new_dict(ctx, doc, 1);
    pdf_obj* fonts = nullptr;
    pdf_obj* helv = nullptr;
    fz_var(fonts);
    fz_var(helv);
    fz_try(ctx) {
        pdf_obj* old = pdf_dict_get(ctx, res, PDF_NAME(Font));
        fonts = pdf_is_dict(ctx, old) ? pdf_copy_dict(ctx, old) : pdf_new_dict(ctx, doc, 1);
        helv = font ? pdf_keep_obj(ctx, font) : HelveticaDict(ctx, doc);
        pdf_dict_put(ctx, fonts, PDF_NAME(Default), helv);
        pdf_dict_put(ctx, copy, PDF_NAME(Font), fonts);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, helv);
        pdf_drop_obj(ctx, fonts);
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, copy);
        fz_rethrow(ctx);
    }
    return copy;
}

bool IsUsableRef(fz_context* ctx, pdf_document* doc, pdf_obj* o) {
    if (!pdf_is_indirect(ctx, o)) {
        return false;
    }
    int num = pdf_to_num(ctx, o);
    if (num <= 0 || num >= pdf_xref_len(ctx, doc)) {
        return false;
    }
    pdf_xref_entry* e = pdf_get_xref_entry_no_null(ctx, doc, num);
    return e->type != 0 && e->type != 'f' && (e->ofs != 0 || e->obj != nullptr);
}

pdf_obj* get_usable_normal_appearance(fz_context* ctx, pdf_document* doc, pdf_obj* dict) {
    pdf_obj* n = pdf_dict_getp(ctx, dict, "AP/N");
    if (IsUsableRef(ctx, doc, n)) {
        return n;
    }
    pdf_obj* as = pdf_dict_get(ctx, dict, PDF_NAME(AS));
    if (pdf_is_name(ctx, as)) {
        pdf_obj* state = pdf_dict_get(ctx, n, as);
        if (IsUsableRef(ctx, doc, state)) {
            return state;
        }
    }
    return nullptr;
}

// The existing appearance's content before its "/Tx" section, so that a
// border or background drawn there stays.
void copy_appearance_prefix(fz_context* ctx, fz_buffer* out, pdf_document* doc, pdf_obj* widget) {
    pdf_obj* ap = get_usable_normal_appearance(ctx, doc, widget);
    if (!ap || !pdf_is_stream(ctx, ap)) {
        return;
    }
    fz_buffer* old = pdf_load_stream(ctx, ap);
    fz_try(ctx) {
        unsigned char* data;
        size_t len = fz_buffer_storage(ctx, old, &data);
        size_t cut = len;
        for (size_t i = 0; i + 3 <= len; i++) {
            if (memcmp(data + i, "/Tx", 3) == 0) {
                cut = i;
                break;
            }
        }
        fz_append_data(ctx, out, data, cut);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, old);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// An MK colour array (grey, RGB or CMYK) as RGB; false when absent.
bool MkColour(fz_context* ctx, pdf_obj* arr, float rgb[3]) {
    int n = pdf_array_len(ctx, arr);
    float v[4];
    for (int i = 0; i < 4; i++) {
        v[i] = pdf_to_real(ctx, pdf_array_get(ctx, arr, i));
    }
    if (n == 1) {
        rgb[0] = rgb[1] = rgb[2] = v[0];
    } else if (n == 3) {
        rgb[0] = v[0], rgb[1] = v[1], rgb[2] = v[2];
    } else if (n == 4) {
        for (int i = 0; i < 3; i++) {
            rgb[i] = 1 - fminf(1, v[i] + v[3]);
        }
    } else {
        return false;
    }
    return true;
}

// The background and border a field's MK entry asks for, drawn as MuPDF
// draws them for the fields it builds: the background over the whole box,
// the border stroked just inside it at the border width (BS/W, else the
// third number of Border, else 1; 0 draws none). Written as "q ... Q ";
// false, with nothing written, when there is nothing to draw.
bool AppendMkFrame(fz_context* ctx, fz_buffer* buf, pdf_obj* annot, float w, float h) {
    pdf_obj* mk = pdf_dict_get(ctx, annot, PDF_NAME(MK));
    float bg[3], bc[3];
    bool fill = MkColour(ctx, pdf_dict_get(ctx, mk, PDF_NAME(BG)), bg);
    bool stroke = MkColour(ctx, pdf_dict_get(ctx, mk, PDF_NAME(BC)), bc);
    float width = 1;
    if (stroke) {
        pdf_obj* bw = pdf_dict_getp(ctx, annot, "BS/W");
        pdf_obj* border = pdf_array_get(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Border)), 2);
        if (pdf_is_number(ctx, bw)) {
            width = pdf_to_real(ctx, bw);
        } else if (pdf_is_number(ctx, border)) {
            width = pdf_to_real(ctx, border);
        }
        // A border wider than the box would only paint over all of it (and
        // a huge one from a damaged file is no width at all).
        stroke = width > 0 && width <= fminf(w, h);
    }
    if (!fill && !stroke) {
        return false;
    }
    fz_append_string(ctx, buf, "q ");
    if (fill) {
        append_formatted(ctx, buf, "%f %f %f rg 0 0 %f %f re f ", bg[0], bg[1], bg[2], w, h);
    }
    if (stroke) {
        append_formatted(ctx, buf, "%f %f %f RG %f w %f %f %f %f re S ", bc[0], bc[1], bc[2], width, width / 2,
                         width / 2, w - width, h - width);
    }
    fz_append_string(ctx, buf, "Q ");
    return true;
}

// How many lines, laid out downwards from the top of a box `h` high in
// steps of `size`, can show through the box's clip: those after them lie
// wholly below it. A text of a million lines is then laid out as far as a
// reader can see it, and the page draws the rest of itself as usual. Two
// lines of margin cover glyphs that reach above their baseline's step.
size_t VisibleLines(float h, float size) {
    float step = fabsf(size);
    if (!(step > 0) || !(h > 0)) {
        return 2;
    }
    double n = ceil(h / step) + 2;
    return n < 1e9 ? (size_t)n : (size_t)1e9;
}

fz_rect FieldRect(fz_context* ctx, pdf_obj* annot, int rotation, float* w, float* h) {
    fz_rect r = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
    int quarter = rotation % 180;
    bool swap = quarter == 90 || quarter == -90;
    *w = swap ? r.y1 - r.y0 : r.x1 - r.x0;
    *h = swap ? r.x1 - r.x0 : r.y1 - r.y0;
    return r;
}

}  // namespace

// ---- helpers ----

void write_pdf_string(fz_context* ctx, fz_buffer* out, const unsigned char* s, size_t len) {
    fz_append_byte(ctx, out, '(');
    for (size_t i = 0; i < len; i++) {
        unsigned char c = s[i];
        if (c < 32 || c == '(' || c == ')' || c == '\\') {
            append_formatted(ctx, out, "\\%03o", c);
        } else {
            fz_append_byte(ctx, out, c);
        }
    }
    fz_append_string(ctx, out, ") Tj ");
}

float parse_default_appearance(fz_context* ctx, const char* da, char* name, size_t cap) {
    name[0] = 0;
    float size = 0;
    if (!da) {
        return 0;
    }
    fz_stream* stm = nullptr;
    pdf_lexbuf lb;
    pdf_lexbuf_init(ctx, &lb, PDF_LEXBUF_SMALL);
    fz_var(stm);
    fz_var(size);
    int found = 0;
    fz_var(found);
    fz_try(ctx) {
        stm = fz_open_memory(ctx, (const unsigned char*)da, strlen(da));
        for (;;) {
            pdf_token tok = pdf_lex(ctx, stm, &lb);
            if (tok == PDF_TOK_EOF || tok == PDF_TOK_ERROR) {
                break;
            }
            if (tok == PDF_TOK_NAME) {
                fz_strlcpy(name, lb.scratch, cap);
            } else if (tok == PDF_TOK_INT) {
                size = (float)lb.i;
            } else if (tok == PDF_TOK_REAL) {
                size = lb.f;
            } else if (tok == PDF_TOK_KEYWORD && !strcmp(lb.scratch, "Tf")) {
                found = 1;
                break;
            }
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
        pdf_lexbuf_fin(ctx, &lb);
    }
    fz_catch(ctx) {
        if (fz_caught(ctx) == FZ_ERROR_MEMORY) {
            fz_rethrow(ctx);
        }
    }
    if (!found) {
        name[0] = 0;
    }
    return size;
}

pdf_obj* get_inherited_field_value(fz_context* ctx, pdf_obj* field, pdf_document* doc, pdf_obj* key) {
    // A bounded walk: a Parent loop in a damaged file must end.
    pdf_obj* node = field;
    for (int depth = 0; node && depth < 64; depth++) {
        pdf_obj* v = pdf_dict_get(ctx, node, key);
        if (v) {
            return v;
        }
        node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
    }
    return pdf_dict_get(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm"), key);
}

// ---- text fields ----

// A text field without a value (or a default appearance) and without an
// appearance: only its MK frame, when it has one.
static int create_field_frame_annot(fz_context* ctx, pdf_document* doc, pdf_obj* annot, vp_annot_appearance* out) {
    (void)doc;
    float w, h;
    fz_rect rect = FieldRect(ctx, annot, annot_rotation(ctx, annot), &w, &h);
    fz_buffer* buf = fz_new_buffer(ctx, 128);
    int drawn = 0;
    fz_var(drawn);
    fz_try(ctx) {
        drawn = AppendMkFrame(ctx, buf, annot, w, h);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buf);
        fz_rethrow(ctx);
    }
    if (!drawn) {
        fz_drop_buffer(ctx, buf);
        return 0;
    }
    create_annot_with_appearance(ctx, annot, rect, buf, nullptr, 0, PDF_ANNOT_WIDGET, out);
    out->widget_type = PDF_WIDGET_TYPE_TEXT;
    return 1;
}

int create_text_field_annot(fz_context* ctx, pdf_document* doc, pdf_obj* annot, vp_annot_appearance* out) {
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget))) {
        return 0;
    }
    pdf_obj* need = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/NeedAppearances");
    if (!(pdf_is_bool(ctx, need) && pdf_to_bool(ctx, need)) && get_usable_normal_appearance(ctx, doc, annot)) {
        return 0;
    }
    if (!pdf_name_eq(ctx, get_inherited_field_value(ctx, annot, doc, PDF_NAME(FT)), PDF_NAME(Tx))) {
        return 0;
    }
    pdf_obj* daObj = get_inherited_field_value(ctx, annot, doc, PDF_NAME(DA));
    pdf_obj* value = get_inherited_field_value(ctx, annot, doc, PDF_NAME(V));
    // Without an appearance of its own the field is drawn from its MK frame
    // (an empty field still shows its box); with one, that appearance's
    // part before the text keeps the frame.
    bool ownAppearance = get_usable_normal_appearance(ctx, doc, annot) != nullptr;
    if (!daObj || !value) {
        return ownAppearance ? 0 : create_field_frame_annot(ctx, doc, annot, out);
    }
    const char* da = pdf_to_str_buf(ctx, daObj);
    pdf_obj* dr = get_inherited_field_value(ctx, annot, doc, PDF_NAME(DR));
    int rotation = annot_rotation(ctx, annot);
    float w, h;
    fz_rect rect = FieldRect(ctx, annot, rotation, &w, &h);
    // Flags and quadding are inheritable field entries: a widget split from
    // its field must still mask a password.
    int flags = pdf_to_int(ctx, get_inherited_field_value(ctx, annot, doc, PDF_NAME(Ff)));
    if (flags & kFlagRichText) {
        fz_warn(ctx, "missing support for richtext fields");
    }
    int quadding = pdf_to_int(ctx, get_inherited_field_value(ctx, annot, doc, PDF_NAME(Q)));
    bool multiline = (flags & kFlagMultiline) != 0;

    char fontName[128];
    float size = parse_default_appearance(ctx, da, fontName, sizeof(fontName));
    if (size == 0 || !fontName[0]) {
        size = multiline ? 10 : floorf(h - 2);
    }

    Layout L = {doc, pdf_keep_obj(ctx, dr), nullptr, nullptr};
    unsigned char* text = nullptr;
    pdf_font_desc* font = nullptr;
    pdf_obj* wide = nullptr;
    size_t len = 0;
    fz_var(L);
    fz_var(text);
    fz_var(font);
    fz_var(wide);
    fz_var(len);
    fz_try(ctx) {
        bool password = (flags & kFlagPassword) != 0;
        if (!password && BeyondLatin1(ctx, value)) {
            text = EncodedText(ctx, doc, value, &len, &wide);
        } else {
            text = Latin1Text(ctx, value, password, &len);
        }
        L.content = fz_new_buffer(ctx, 256);
        L.measure = fz_new_buffer(ctx, 256);
        if (ownAppearance) {
            copy_appearance_prefix(ctx, L.content, doc, annot);
        } else {
            AppendMkFrame(ctx, L.content, annot, w, h);
        }
        append_formatted(ctx, L.content, "/Tx BMC q 1 1 %f %f re W n BT ", w - 2, h - 2);
        fz_append_string(ctx, L.content, da);
        fz_append_string(ctx, L.content, " ");
        fz_append_string(ctx, L.measure, "/Tx BMC q BT ");
        fz_append_string(ctx, L.measure, da);
        fz_append_string(ctx, L.measure, " ");
        // A font the resources do not hold (or cannot load), or a default
        // appearance that selects none, would leave the value invisible:
        // Helvetica stands in as "Default".
        bool fallback = true;
        if (fontName[0]) {
            pdf_obj* fontObj = pdf_dict_gets(ctx, pdf_dict_get(ctx, dr, PDF_NAME(Font)), fontName);
            if (fontObj) {
                fz_try(ctx) {
                    font = pdf_load_font(ctx, doc, dr, fontObj);
                }
                fz_catch(ctx) {
                    if (fz_caught(ctx) == FZ_ERROR_MEMORY || fz_caught(ctx) == FZ_ERROR_ABORT) {
                        fz_rethrow(ctx);
                    }
                    font = nullptr;
                }
            }
            // Glyph-indexed without a way back to Unicode: Latin-1 text
            // cannot be shown in it.
            fallback = !font || (font->cid_to_gid && !font->to_unicode && !font->cid_to_ucs);
        }
        if (fallback || wide) {
            pdf_obj* res = ResourcesWithDefaultFont(ctx, doc, dr, wide);
            pdf_drop_obj(ctx, L.res);
            L.res = res;
            fz_strlcpy(fontName, "Default", sizeof(fontName));
        }
        AppendName(ctx, L.content, fontName);
        append_formatted(ctx, L.content, " %f Tf ", size);
        AppendName(ctx, L.measure, fontName);
        append_formatted(ctx, L.measure, " %f Tf ", size);
        append_formatted(ctx, L.content, "1 0 0 1 2 %f Tm ", multiline ? h - 2 : 0.6f * size + 0.5f * h);
        if (flags & kFlagComb) {
            int maxLen = IntOrRounded(ctx, get_inherited_field_value(ctx, annot, doc, PDF_NAME(MaxLen)));
            write_comb_text(ctx, &L, text, len, size, w, maxLen);
        } else {
            float prevX = 0;
            size_t pos = 0;
            size_t lines = multiline ? VisibleLines(h, size) : 1;
            for (size_t line = 0; pos < len && line < lines; line++) {
                pos = write_text_line(ctx, &L, text, len, pos, size, quadding, w - 4, multiline, &prevX);
            }
        }
        fz_append_string(ctx, L.content, "ET Q EMC");
    }
    fz_always(ctx) {
        pdf_drop_font(ctx, font);
        pdf_drop_obj(ctx, wide);
        fz_free(ctx, text);
        fz_drop_buffer(ctx, L.measure);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, L.content);
        pdf_drop_obj(ctx, L.res);
        fz_rethrow(ctx);
    }
    create_annot_with_appearance(ctx, annot, rect, L.content, L.res, 0, PDF_ANNOT_WIDGET, out);
    out->widget_type = PDF_WIDGET_TYPE_TEXT;
    return 1;
}

// ---- check boxes and radio buttons ----

namespace {

const int kFlagRadio = 0x8000;
const int kFlagPushButton = 0x10000;

pdf_obj* DingbatsDict(fz_context* ctx, pdf_document* doc) {
    return StandardFontDict(ctx, doc, "ZapfDingbats");
}

}  // namespace

// A check box or radio button that has no appearance for its state: the
// background and border its MK entry asks for and, when it is on, its
// caption character (a check, or a dot for a radio button) in ZapfDingbats
// in the colour of its default appearance, centred.
int create_check_box_annot(fz_context* ctx, pdf_document* doc, pdf_obj* annot, vp_annot_appearance* out) {
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget)) ||
        !pdf_name_eq(ctx, get_inherited_field_value(ctx, annot, doc, PDF_NAME(FT)), PDF_NAME(Btn))) {
        return 0;
    }
    int flags = pdf_to_int(ctx, get_inherited_field_value(ctx, annot, doc, PDF_NAME(Ff)));
    if ((flags & kFlagPushButton) || get_usable_normal_appearance(ctx, doc, annot)) {
        return 0;
    }
    pdf_obj* state = pdf_dict_get(ctx, annot, PDF_NAME(AS));
    if (!pdf_is_name(ctx, state)) {
        state = get_inherited_field_value(ctx, annot, doc, PDF_NAME(V));
    }
    bool on = pdf_is_name(ctx, state) && !pdf_name_eq(ctx, state, PDF_NAME(Off));
    int rotation = annot_rotation(ctx, annot);
    float w, h;
    fz_rect rect = FieldRect(ctx, annot, rotation, &w, &h);
    pdf_obj* mk = pdf_dict_get(ctx, annot, PDF_NAME(MK));
    const char* da = pdf_to_str_buf(ctx, get_inherited_field_value(ctx, annot, doc, PDF_NAME(DA)));
    char daFont[128];
    float size = parse_default_appearance(ctx, da, daFont, sizeof(daFont));
    const char* caption = pdf_to_str_buf(ctx, pdf_dict_get(ctx, mk, PDF_NAME(CA)));
    unsigned char glyph = caption[0] ? (unsigned char)caption[0] : (flags & kFlagRadio) ? 'l' : '4';

    Layout L = {doc, nullptr, nullptr, nullptr};
    pdf_obj* dingbats = nullptr;
    fz_var(L);
    fz_var(dingbats);
    fz_try(ctx) {
        L.res = pdf_new_dict(ctx, doc, 1);
        pdf_obj* fonts = pdf_dict_put_dict(ctx, L.res, PDF_NAME(Font), 2);
        dingbats = DingbatsDict(ctx, doc);
        pdf_dict_puts(ctx, fonts, "ZaDb", dingbats);
        // The default appearance's own font name resolves too: it is set
        // before the caption's font.
        if (daFont[0]) {
            pdf_dict_puts(ctx, fonts, daFont, dingbats);
        }
        L.content = fz_new_buffer(ctx, 256);
        L.measure = fz_new_buffer(ctx, 64);
        fz_append_string(ctx, L.content, "q ");
        AppendMkFrame(ctx, L.content, annot, w, h);
        if (on) {
            if (!(size > 0)) {
                size = 0.8f * fminf(w, h);
            }
            fz_append_string(ctx, L.measure, "/Tx BMC q BT ");
            append_formatted(ctx, L.measure, "/ZaDb %f Tf ", size);
            float gw = measure_text(ctx, &L, &glyph, 1);
            // The check's ink stands about 0.7 of the size high.
            float x = gw >= 0 ? (w - gw) / 2 : 2, y = (h - 0.7f * size) / 2;
            fz_append_string(ctx, L.content, "BT ");
            if (da[0]) {
                fz_append_string(ctx, L.content, da);
                fz_append_string(ctx, L.content, " ");
            }
            append_formatted(ctx, L.content, "/ZaDb %f Tf %f %f Td ", size, x, y);
            write_pdf_string(ctx, L.content, &glyph, 1);
            fz_append_string(ctx, L.content, "ET ");
        }
        fz_append_string(ctx, L.content, "Q");
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, dingbats);
        fz_drop_buffer(ctx, L.measure);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, L.content);
        pdf_drop_obj(ctx, L.res);
        fz_rethrow(ctx);
    }
    create_annot_with_appearance(ctx, annot, rect, L.content, L.res, 0, PDF_ANNOT_WIDGET, out);
    out->widget_type = (flags & kFlagRadio) ? PDF_WIDGET_TYPE_RADIOBUTTON : PDF_WIDGET_TYPE_CHECKBOX;
    return 1;
}

// ---- free text ----

namespace {

// "[r g b] r" is a colour some producers write; the standard form is
// " r g b rg": the bracket becomes a space and "] r" becomes " rg". Only the
// first bracket group is looked at. Returns a new fz_malloc'd string.
char* FixBracketColour(fz_context* ctx, const char* s) {
    char* fixed = fz_strdup(ctx, s);
    const char* open = strchr(s, '[');
    if (!open) {
        return fixed;
    }
    const char* p = open + 1;
    for (int i = 0; i < 3; i++) {
        char* end;
        (void)fz_strtof(p, &end);
        if (end == p) {
            return fixed;
        }
        p = end;
    }
    while (*p == ' ' || (*p >= 9 && *p <= 13)) {
        p++;
    }
    if (*p != ']') {
        return fixed;
    }
    const char* close = p++;
    while (*p == ' ' || (*p >= 9 && *p <= 13)) {
        p++;
    }
    if (*p != 'r' || (p[1] && !strchr(" \t\r\n\f/[(<", p[1]))) {
        return fixed;
    }
    size_t len = strlen(s);
    char* out = (char*)fz_malloc(ctx, len + 3);
    size_t n = 0;
    memcpy(out, s, open - s);
    n = open - s;
    out[n++] = ' ';
    memcpy(out + n, open + 1, close - open - 1);
    n += close - open - 1;
    memcpy(out + n, " rg", 3);
    n += 3;
    strcpy(out + n, p + 1);
    fz_free(ctx, fixed);
    return out;
}

}  // namespace

int create_free_text_annot(fz_context* ctx, pdf_document* doc, pdf_obj* annot, vp_annot_appearance* out) {
    pdf_obj* daObj = get_inherited_field_value(ctx, annot, doc, PDF_NAME(DA));
    const char* daText = pdf_to_str_buf(ctx, daObj);
    int quadding = IntOrRounded(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Q)));
    fz_rect rect = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
    float w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
    char fontName[128];
    float size = parse_default_appearance(ctx, daText, fontName, sizeof(fontName));
    if (size == 0) {
        size = 10;
    }

    Layout L = {doc, nullptr, nullptr, nullptr};
    fz_var(rect);
    unsigned char* text = nullptr;
    char* da = nullptr;
    pdf_obj* helv = nullptr;
    fz_var(L);
    fz_var(text);
    fz_var(da);
    fz_var(helv);
    fz_try(ctx) {
        pdf_obj* contents = pdf_dict_get(ctx, annot, PDF_NAME(Contents));
        size_t len;
        if (BeyondLatin1(ctx, contents)) {
            text = EncodedText(ctx, doc, contents, &len, &helv);
        } else {
            text = Latin1Text(ctx, contents, false, &len);
            helv = HelveticaDict(ctx, doc);
        }
        L.res = pdf_new_dict(ctx, doc, 1);
        pdf_obj* fonts = pdf_dict_put_dict(ctx, L.res, PDF_NAME(Font), 2);
        pdf_dict_put(ctx, fonts, PDF_NAME(Default), helv);
        if (fontName[0]) {
            pdf_dict_puts(ctx, fonts, fontName, helv);
        }
        da = FixBracketColour(ctx, daText);

        L.content = fz_new_buffer(ctx, 256);
        L.measure = fz_new_buffer(ctx, 256);
        append_formatted(ctx, L.content, "q 1 1 %f %f re W n BT ", w - 2, h - 2);
        fz_append_string(ctx, L.content, da);
        fz_append_string(ctx, L.content, " ");
        fz_append_string(ctx, L.measure, "q BT ");
        fz_append_string(ctx, L.measure, da);
        fz_append_string(ctx, L.measure, " ");
        append_formatted(ctx, L.content, "/Default %f Tf ", size);
        append_formatted(ctx, L.measure, "/Default %f Tf ", size);
        append_formatted(ctx, L.content, "1 0 0 1 2 %f Tm ", h - 2);
        float prevX = 0;
        size_t pos = 0;
        size_t lines = VisibleLines(h, size);
        for (size_t line = 0; pos < len && line < lines; line++) {
            pos = write_text_line(ctx, &L, text, len, pos, size, quadding, w - 4, true, &prevX);
        }
        fz_append_string(ctx, L.content, "ET Q");
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, helv);
        fz_free(ctx, text);
        fz_free(ctx, da);
        fz_drop_buffer(ctx, L.measure);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, L.content);
        pdf_drop_obj(ctx, L.res);
        fz_rethrow(ctx);
    }
    create_annot_with_appearance(ctx, annot, rect, L.content, L.res, 0, PDF_ANNOT_FREE_TEXT, out);
    return 1;
}
