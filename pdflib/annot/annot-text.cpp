// Text form fields and free-text annotations: the text laid out by the
// viewer from the default appearance, the value and the field flags.

#include "annot/annot-appearance.h"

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
        size_t limit = pos;
        while (limit < len && text[limit] != '\n' &&
               !(text[limit] == '\r' && (limit + 1 >= len || text[limit + 1] != '\n'))) {
            limit++;
        }
        end = pos;
        bool first = true;
        size_t cur = pos;
        while (cur < limit) {
            size_t w = cur;
            while (w < limit && !IsSeparator(text[w])) {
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
        }
        if (first) {
            end = limit;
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

pdf_obj* HelveticaDict(fz_context* ctx, pdf_document* doc) {
    pdf_obj* f = pdf_new_dict(ctx, doc, 3);
    fz_try(ctx) {
        pdf_dict_put(ctx, f, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put_name(ctx, f, PDF_NAME(BaseFont), "Helvetica");
        pdf_dict_put(ctx, f, PDF_NAME(Subtype), PDF_NAME(Type1));
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, f);
        fz_rethrow(ctx);
    }
    return f;
}

// A copy of the resources whose font dictionary (also a copy) maps
// "Default" to Helvetica: the file's own objects are never changed.
pdf_obj* ResourcesWithDefaultFont(fz_context* ctx, pdf_document* doc, pdf_obj* res) {
    pdf_obj* copy = pdf_is_dict(ctx, res) ? pdf_copy_dict(ctx, res) : pdf_new_dict(ctx, doc, 1);
    pdf_obj* fonts = nullptr;
    pdf_obj* helv = nullptr;
    fz_var(fonts);
    fz_var(helv);
    fz_try(ctx) {
        pdf_obj* old = pdf_dict_get(ctx, res, PDF_NAME(Font));
        fonts = pdf_is_dict(ctx, old) ? pdf_copy_dict(ctx, old) : pdf_new_dict(ctx, doc, 1);
        helv = HelveticaDict(ctx, doc);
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
    if (!daObj || !value) {
        return 0;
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
    fz_var(L);
    fz_var(text);
    fz_var(font);
    fz_try(ctx) {
        L.content = fz_new_buffer(ctx, 256);
        L.measure = fz_new_buffer(ctx, 256);
        copy_appearance_prefix(ctx, L.content, doc, annot);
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
        if (fallback) {
            pdf_obj* res = ResourcesWithDefaultFont(ctx, doc, dr);
            pdf_drop_obj(ctx, L.res);
            L.res = res;
            fz_strlcpy(fontName, "Default", sizeof(fontName));
        }
        AppendName(ctx, L.content, fontName);
        append_formatted(ctx, L.content, " %f Tf ", size);
        AppendName(ctx, L.measure, fontName);
        append_formatted(ctx, L.measure, " %f Tf ", size);
        append_formatted(ctx, L.content, "1 0 0 1 2 %f Tm ", multiline ? h - 2 : 0.6f * size + 0.5f * h);
        size_t len;
        text = Latin1Text(ctx, value, (flags & kFlagPassword) != 0, &len);
        if (flags & kFlagComb) {
            int maxLen = IntOrRounded(ctx, get_inherited_field_value(ctx, annot, doc, PDF_NAME(MaxLen)));
            write_comb_text(ctx, &L, text, len, size, w, maxLen);
        } else {
            float prevX = 0;
            size_t pos = 0;
            while (pos < len) {
                pos = write_text_line(ctx, &L, text, len, pos, size, quadding, w - 4, multiline, &prevX);
            }
        }
        fz_append_string(ctx, L.content, "ET Q EMC");
    }
    fz_always(ctx) {
        pdf_drop_font(ctx, font);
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
        L.res = pdf_new_dict(ctx, doc, 1);
        pdf_obj* fonts = pdf_dict_put_dict(ctx, L.res, PDF_NAME(Font), 2);
        helv = HelveticaDict(ctx, doc);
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
        size_t len;
        text = Latin1Text(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Contents)), false, &len);
        float prevX = 0;
        size_t pos = 0;
        while (pos < len) {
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
