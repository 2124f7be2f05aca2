// Appearance streams of signature widgets: AP/N draws FRM, FRM draws the
// appearance as layer n2 and, for the Adobe-compatible SubFilters, an empty
// layer n1/n3 on top. The seal image and the text kinds are written here
// directly as content streams with their resources.

#include "seal/pdf-sign-imp.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A new form XObject with the usual keys; content is deflated here.
pdf_obj* NewForm(fz_context* ctx, pdf_document* doc, fz_rect bbox, pdf_obj* resources, fz_buffer* content) {
    // Our reference to dict is dropped in fz_always on both paths. The caller owns only the
    // returned stream reference, because any failure rethrows.
    pdf_obj* dict = pdf_new_dict(ctx, doc, 9);
    pdf_obj* ref = nullptr;
    fz_try(ctx) {
        pdf_dict_put_rect(ctx, dict, PDF_NAME(BBox), bbox);
        pdf_dict_put_int(ctx, dict, PDF_NAME(FormType), 1);
        pdf_dict_put_matrix(ctx, dict, PDF_NAME(Matrix), fz_identity);
        // Given resources are stored under /Resources, and res is read back as whatever dict now
        // holds there, so the ProcSet below lands in that dictionary. Without resources an empty
        // one is made in place.
        pdf_obj *res = resources                             ? pdf_dict_put(ctx, dict, PDF_NAME(Resources), resources),
                pdf_dict_get(ctx, dict, PDF_NAME(Resources)) : pdf_dict_put_dict(ctx, dict, PDF_NAME(Resources), 2);
        pdf_obj* procset = pdf_dict_put_array(ctx, res, PDF_NAME(ProcSet), 2);
        pdf_array_push(ctx, procset, PDF_NAME(PDF));
        pdf_array_push(ctx, procset, PDF_NAME(Text));
        pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Form));
        pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
        pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
        // Compresses the caller's buffer itself, so afterwards content holds deflated bytes and
        // can no longer be appended to or reused as text.
        fz_deflate_buffer_in_place(ctx, content);
        // The last argument tells pdf_add_stream the bytes are already compressed, so they are
        // stored as they are under the Filter set above.
        ref = pdf_add_stream(ctx, doc, content, dict, 1);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return ref;
}

// Enough room for the longest output: a float near 3.4e38 gives 39 integer digits, a sign, a point
// and 12 decimals, which is 53 characters plus the NUL.
void AppendNumber(fz_context* ctx, fz_buffer* buf, float v) {
    char text[64];
    vp_format_number(text, sizeof(text), v);
    fz_append_string(ctx, buf, text);
}

// Appends "fmt" with each %g replaced by a number in our print form.
void AppendFormat(fz_context* ctx, fz_buffer* buf, const char* fmt, const float* values) {
    // Each %g takes the next float from values in order, so values must hold at least as many
    // floats as fmt has %g. Every other character is copied, a lone % included. Example: "%g %g
    // cm" with {0.5, 2} gives ".5 2 cm".
    for (const char* p = fmt; *p; p++) {
        if (p[0] == '%' && p[1] == 'g') {
            AppendNumber(ctx, buf, *values++);
            // Skips the g, so the loop's own increment lands after the pair.
            p++;
        } else {
            fz_append_byte(ctx, buf, *p);
        }
    }
}

// UTF-8 to WinAnsi bytes for the Helvetica text; what WinAnsi lacks
// becomes '?'.
void ToWinAnsi(const char* utf8, char* out, size_t cap) {
    // Writes at most cap - 1 bytes and always terminates, so cap must be at least 1. Input beyond
    // that is dropped.
    size_t o = 0;
    const unsigned char* s = (const unsigned char*)utf8;
    while (*s && o + 1 < cap) {
        unsigned cp = *s;
        // extra is the number of continuation bytes the lead byte announces. A stray continuation
        // byte or a byte from 0xF8 up gives -1.
        int extra = cp < 0x80 ? 0 : (cp & 0xE0) == 0xC0 ? 1 : (cp & 0xF0) == 0xE0 ? 2 : (cp & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0) {
            s++;
            out[o++] = '?';
            continue;
        }
        // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for the two-, three- and
        // four-byte forms. Example: "é" is C3 A9, so cp becomes 0x03, then (0x03 << 6) | 0x29 =
        // 0xE9.
        cp = extra ? cp & (0x3F >> extra) : cp;
        s++;
        // Stops at the first byte that is not a continuation; that byte is then read as the next
        // lead byte.
        for (int k = 0; k < extra && (*s & 0xC0) == 0x80; k++) {
            cp = (cp << 6) | (*s++ & 0x3F);
        }
        // Only printable ASCII and U+00A0..U+00FF pass, where the WinAnsi byte equals the code
        // point. Control characters, U+0080..U+009F and everything above U+00FF become '?'.
        out[o++] = (cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF) ? (char)cp : '?';
    }
    out[o] = 0;
}

// Sums each glyph's advance, given for a font size of one, times size to get points. Each byte is
// passed as a Unicode code point, which holds here because ToWinAnsi only leaves bytes equal to
// their code points.
float TextWidth(fz_context* ctx, fz_font* font, const char* winansi, float size) {
    float w = 0;
    for (const unsigned char* p = (const unsigned char*)winansi; *p; p++) {
        w += fz_advance_glyph(ctx, font, fz_encode_character(ctx, font, *p), 0) * size;
    }
    return w;
}

// One line of text in a box: 12 points, smaller when it does not fit,
// left-aligned with a small margin and centred vertically.
void AppendTextLine(fz_context* ctx, fz_buffer* buf, fz_font* font, const char* utf8, fz_rect box) {
    // Nothing is drawn for a null or empty string, or for a box with no width or no height.
    if (!utf8 || !*utf8 || !(box.x1 > box.x0 && box.y1 > box.y0)) {
        return;
    }
    // Text longer than 511 WinAnsi bytes is cut there.
    char text[512];
    ToWinAnsi(utf8, text, sizeof(text));
    const float margin = 2;
    float size = 12;
    // Line height per unit of size. The descender is negative, so the difference spans from
    // ascender to descender.
    float line = (fz_font_ascender(ctx, font) - fz_font_descender(ctx, font));
    float width = TextWidth(ctx, font, text, size);
    float room = box.x1 - box.x0 - 2 * margin;
    if (width > room && width > 0) {
        size = size * fmaxf(room, 1) / width;
    }
    // Then shrinks further if the line would be taller than the box, so the smaller of the two
    // limits wins.
    if (line * size > box.y1 - box.y0) {
        size = (box.y1 - box.y0) / line;
    }
    float x = box.x0 + margin;
    // Centres the ascender-to-descender band in the box. Subtracting the negative descender raises
    // the baseline above the band's bottom by the descent.
    float y = box.y0 + (box.y1 - box.y0 - line * size) / 2 - fz_font_descender(ctx, font) * size;
    float v[] = {size, x, y};
    AppendFormat(ctx, buf, "BT /Helv %g Tf 0 0 0 rg %g %g Td (", v);
    for (const char* p = text; *p; p++) {
        // Parentheses and backslash are escaped so the PDF literal string stays balanced.
        if (*p == '(' || *p == ')' || *p == '\\') {
            fz_append_byte(ctx, buf, '\\');
        }
        fz_append_byte(ctx, buf, *p);
    }
    fz_append_string(ctx, buf, ") Tj ET\n");
}

// The samples of the seal image as PDF wants them, and their colour space.
fz_buffer* ImageSamples(fz_context* ctx, fz_pixmap* pix, pdf_obj** colorspace, int* components) {
    int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
    int n = fz_pixmap_components(ctx, pix);
    int alpha = fz_pixmap_alpha(ctx, pix);
    ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
    unsigned char* samples = fz_pixmap_samples(ctx, pix);
    int out_n;
    // One or three components without alpha pass as gray or RGB. Four with alpha is RGB plus
    // alpha, which is flattened to RGB. Four without alpha is CMYK. Anything else raises before a
    // buffer exists, so nothing needs freeing.
    if (n == 1 && !alpha) {
        *colorspace = PDF_NAME(DeviceGray), out_n = 1;
    } else if (n == 3 && !alpha) {
        *colorspace = PDF_NAME(DeviceRGB), out_n = 3;
    } else if (n == 4 && alpha) {
        *colorspace = PDF_NAME(DeviceRGB), out_n = 3;
    } else if (n == 4 && !alpha) {
        *colorspace = PDF_NAME(DeviceCMYK), out_n = 4;
    } else {
        vp_sign_throw(ctx, PDF_SIGN_ERROR_IMAGE, n, "The number of color components(%d) in the image is not supported.",
                      n);
    }
    *components = out_n;
    // Capacity for all output samples; the extra byte keeps an empty image from asking for zero
    // bytes.
    fz_buffer* buf = fz_new_buffer(ctx, (size_t)w * h * out_n + 1);
    fz_try(ctx) {
        for (int y = 0; y < h; y++) {
            // Rows are reached by stride, which may be wider than w * n, so only the pixel bytes
            // of each row are copied.
            const unsigned char* row = samples + y * stride;
            if (n == 4 && alpha) {
                // Premultiplied RGBA over white: c + (255 - a).
                for (int x = 0; x < w; x++) {
                    const unsigned char* px = row + 4 * x;
                    unsigned char a = px[3];
                    for (int c = 0; c < 3; c++) {
                        // Composites premultiplied colour over white, c + 255 - a. Example: a =
                        // 128 and c = 64 give 191, and a = 0 gives 255, which is white.
                        fz_append_byte(ctx, buf, (px[c] + 255 - a) & 0xFF);
                    }
                }
            } else {
                fz_append_data(ctx, buf, row, (size_t)w * n);
            }
        }
    }
    // The buffer is ours until it is returned, so it is freed here before the error goes on.
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buf);
        fz_rethrow(ctx);
    }
    return buf;
}

}  // namespace

// Finds the fewest decimals, from 0 to 12, whose text reads back as the same float, then trims it.
// Examples: 2 gives "2", 0.5 gives ".5", -0.25 gives "-.25" and 100 stays "100". NaN and the
// infinities print as 0.
void vp_format_number(char* buf, size_t cap, float v) {
    if (!std::isfinite(v)) {
        v = 0;
    }
    // When no count round-trips, the 12-decimal form stays. A tiny value such as 1e-20 then prints
    // "0.000000000000", which trimming turns into "0".
    for (int digits = 0; digits <= 12; digits++) {
        snprintf(buf, cap, "%.*f", digits, (double)v);
        if (strtof(buf, nullptr) == v) {
            break;
        }
    }
    // Drop trailing zeros of the fraction, the point itself, a negative zero
    // and the zero before the point.
    if (strchr(buf, '.')) {
        // Only reached when there is a point, so the zeros of an integer such as 100 are kept.
        size_t n = strlen(buf);
        while (n > 0 && buf[n - 1] == '0') {
            buf[--n] = 0;
        }
        if (n > 0 && buf[n - 1] == '.') {
            buf[--n] = 0;
        }
    }
    // A negative zero, and a small negative value whose decimals all trim away, both arrive here
    // as "-0" and print as "0".
    if (strcmp(buf, "-0") == 0 || buf[0] == 0) {
        snprintf(buf, cap, "0");
    }
    if (buf[0] == '0' && buf[1] == '.') {
        // The moved length includes the terminating NUL, so ".5" stays terminated.
        memmove(buf, buf + 1, strlen(buf));
    } else if (buf[0] == '-' && buf[1] == '0' && buf[2] == '.') {
        memmove(buf + 1, buf + 2, strlen(buf + 1));
    }
}

// zlib's compress writes the zlib-wrapped deflate format that FlateDecode reads. On success the
// buffer holds only the compressed bytes. When compress fails, the buffer is left as it was and an
// error is raised.
void fz_deflate_buffer_in_place(fz_context* ctx, fz_buffer* buf) {
    unsigned char* data = nullptr;
    size_t n = fz_buffer_storage(ctx, buf, &data);
    // An output size estimate from the input length, raised to compressBound when that is larger,
    // so that compress has room enough.
    uLongf room = (uLongf)(n + n / 4096 + n / 16384 + n / 33554432 + 13);
    if (room < compressBound((uLong)n)) {
        room = compressBound((uLong)n);
    }
    unsigned char* out = (unsigned char*)fz_malloc(ctx, room);
    // room goes in as the capacity and comes back as the compressed length.
    int rc = compress(out, &room, data, (uLong)n);
    if (rc != Z_OK) {
        fz_free(ctx, out);
        fz_throw(ctx, FZ_ERROR_GENERIC, "compress error:%d", rc);
    }
    fz_try(ctx) {
        // data points into buf's own storage, so clearing must wait until compress has read it.
        fz_clear_buffer(ctx, buf);
        fz_append_data(ctx, buf, out, room);
    }
    fz_always(ctx) {
        fz_free(ctx, out);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

void pdf_set_signature_appearance(fz_context* ctx,
                                  pdf_document* doc,
                                  pdf_obj* widget,
                                  int rotation,
                                  pdf_obj* blank,
                                  float blank_scale,
                                  float blank_x,
                                  float blank_y,
                                  pdf_obj* appearance,
                                  float appearance_scale,
                                  float appearance_x,
                                  float appearance_y) {
    // Form space starts at 0,0 and has the widget's width and height, wherever the Rect lies on
    // the page.
    fz_rect rect = pdf_dict_get_rect(ctx, widget, PDF_NAME(Rect));
    float w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
    fz_rect bbox = fz_make_rect(0, 0, w, h);
    fz_buffer* buf = nullptr;
    pdf_obj* res = nullptr;
    pdf_obj* frm = nullptr;
    pdf_obj* apn = nullptr;
    fz_var(buf);
    fz_var(res);
    fz_var(frm);
    fz_var(apn);
    fz_try(ctx) {
        // FRM first: AP/N refers to it.
        res = pdf_new_dict(ctx, doc, 2);
        // n1 and n3 both name the one blank form; n2 names the appearance.
        pdf_obj* xobjects = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 3);
        if (blank) {
            pdf_dict_puts(ctx, xobjects, "n1", blank);
        }
        if (appearance) {
            pdf_dict_puts(ctx, xobjects, "n2", appearance);
        }
        if (blank) {
            pdf_dict_puts(ctx, xobjects, "n3", blank);
        }
        buf = fz_new_buffer(ctx, 128);
        // The turn applies to all content. cm maps x' = a x + c y + e and y' = b x + d y + f, so
        // for 90 a point (x, y) goes to (w - y, x), and the content's x axis runs up the right
        // edge. Values other than 90, 180 and 270 add no turn.
        if (rotation == 90) {
            AppendFormat(ctx, buf, "0 1 -1 0 %g 0 cm\n", &w);
        } else if (rotation == 180) {
            float v[] = {w, h};
            AppendFormat(ctx, buf, "-1 0 0 -1 %g %g cm\n", v);
        } else if (rotation == 270) {
            AppendFormat(ctx, buf, "0 -1 1 0 0 %g cm\n", &h);
        }
        // Each layer sits in its own q/Q, so its scale and offset apply to that layer only, while
        // the turn applies to both. n2 is drawn before n3, so n3 lies on top.
        if (appearance) {
            float v[] = {appearance_scale, appearance_scale, appearance_x, appearance_y};
            AppendFormat(ctx, buf, "q %g 0 0 %g %g %g cm /n2 Do Q\n", v);
        }
        if (blank) {
            float v[] = {blank_scale, blank_scale, blank_x, blank_y};
            AppendFormat(ctx, buf, "q %g 0 0 %g %g %g cm /n3 Do Q", v);
        }
        // NewForm has deflated buf and stored res in FRM, so both are dropped and made anew for
        // AP/N rather than reused.
        frm = NewForm(ctx, doc, bbox, res, buf);
        pdf_drop_obj(ctx, res);
        res = nullptr;
        fz_drop_buffer(ctx, buf);
        buf = nullptr;

        res = pdf_new_dict(ctx, doc, 2);
        pdf_obj* apx = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 1);
        pdf_dict_puts(ctx, apx, "FRM", frm);
        // 26 is the length of the string without its NUL. AP/N draws FRM once, with an identity
        // matrix.
        buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)"q 1 0 0 1 0 0 cm /FRM Do Q", 26);
        apn = NewForm(ctx, doc, bbox, res, buf);
        // An existing AP dictionary keeps its other entries and only N is replaced. An AP that is
        // missing or not a dictionary is replaced by a new one.
        pdf_obj* ap = pdf_dict_get(ctx, widget, PDF_NAME(AP));
        if (!pdf_is_dict(ctx, ap)) {
            ap = pdf_dict_put_dict(ctx, widget, PDF_NAME(AP), 1);
        }
        pdf_dict_put(ctx, ap, PDF_NAME(N), apn);
    }
    // Drops only this function's own references, null ones included. What was stored stays in the
    // widget and the document.
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
        pdf_drop_obj(ctx, res);
        pdf_drop_obj(ctx, frm);
        pdf_drop_obj(ctx, apn);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

pdf_obj* pdf_new_blank_layer(fz_context* ctx, pdf_document* doc) {
    // A content stream that is only a comment line draws nothing; 9 is its length.
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)"% DSBlank", 9);
    pdf_obj* form = nullptr;
    fz_try(ctx) {
        // Null resources make NewForm give the form its own Resources with ProcSet.
        form = NewForm(ctx, doc, fz_make_rect(0, 0, 100, 100), nullptr, buf);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return form;
}

// Helvetica is one of the standard Type1 fonts, so no font file and no widths are written.
// WinAnsiEncoding matches the bytes ToWinAnsi produces. The caller gets the indirect reference and
// must drop it.
pdf_obj* pdf_new_helvetica_font(fz_context* ctx, pdf_document* doc) {
    pdf_obj* dict = pdf_new_dict(ctx, doc, 4);
    pdf_obj* ref = nullptr;
    fz_try(ctx) {
        pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Type1));
        pdf_dict_put_name(ctx, dict, PDF_NAME(BaseFont), "Helvetica");
        pdf_dict_put(ctx, dict, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
        ref = pdf_add_object(ctx, doc, dict);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return ref;
}

pdf_obj* pdf_new_text_appearance(fz_context* ctx,
                                 pdf_document* doc,
                                 const char* first,
                                 const char* second,
                                 float x0,
                                 float y0,
                                 float x1,
                                 float y1) {
    fz_rect box = fz_make_rect(x0, y0, x1, y1);
    fz_font* font = nullptr;
    pdf_obj* font_obj = nullptr;
    pdf_obj* res = nullptr;
    fz_buffer* buf = nullptr;
    pdf_obj* form = nullptr;
    fz_var(font);
    fz_var(form);
    fz_var(font_obj);
    fz_var(res);
    fz_var(buf);
    fz_try(ctx) {
        // This font object only measures the text. The file gets the font dictionary below, under
        // the name Helv that the content uses.
        font = fz_new_base14_font(ctx, "Helvetica");
        font_obj = pdf_new_helvetica_font(ctx, doc);
        res = pdf_new_dict(ctx, doc, 2);
        pdf_obj* fonts = pdf_dict_put_dict(ctx, res, PDF_NAME(Font), 1);
        pdf_dict_puts(ctx, fonts, "Helv", font_obj);
        buf = fz_new_buffer(ctx, 256);
        // With both strings the box is cut into two halves across its longer side. With one
        // string, that string fills the box. With neither, the form's content is empty.
        if (first && second) {
            fz_rect a = box, b = box;
            if (box.x1 - box.x0 < box.y1 - box.y0) {
                // Narrow box: first line on top.
                a.y0 = b.y1 = (box.y0 + box.y1) / 2;
            } else {
                // A wide box puts the first string in the left half and the second in the right
                // half.
                a.x1 = b.x0 = (box.x0 + box.x1) / 2;
            }
            AppendTextLine(ctx, buf, font, first, a);
            AppendTextLine(ctx, buf, font, second, b);
        } else {
            AppendTextLine(ctx, buf, font, first ? first : second, box);
        }
        // The box is also the BBox, so the text keeps the coordinates it was laid out in.
        form = NewForm(ctx, doc, box, res, buf);
    }
    fz_always(ctx) {
        fz_drop_font(ctx, font);
        pdf_drop_obj(ctx, font_obj);
        pdf_drop_obj(ctx, res);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return form;
}

// Null is allowed. The table is left empty, so it may be dropped again or reused.
void vp_image_table_drop(fz_context* ctx, vp_image_table* table) {
    if (!table) {
        return;
    }
    for (int i = 0; i < table->len; i++) {
        // Each entry holds its own kept reference.
        pdf_drop_obj(ctx, table->entries[i].ref);
    }
    fz_free(ctx, table->entries);
    table->entries = nullptr;
    table->len = table->cap = 0;
}

int pdf_dev_send_image_colorkey(fz_context* ctx,
                                pdf_document* doc,
                                vp_image_table* table,
                                pdf_obj* resources,
                                fz_image* image,
                                const int* key_low,
                                const int* key_high) {
    fz_pixmap* pix = nullptr;
    fz_buffer* buf = nullptr;
    pdf_obj* dict = nullptr;
    pdf_obj* ref = nullptr;
    int number = -1;
    fz_var(pix);
    fz_var(buf);
    fz_var(dict);
    fz_var(ref);
    fz_var(number);
    fz_try(ctx) {
        // Decodes the whole image at its own size.
        pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
        pdf_obj* colorspace = nullptr;
        int components = 0;
        buf = ImageSamples(ctx, pix, &colorspace, &components);
        // The MD5 is taken over the compressed samples. Two images with the same samples and
        // colour space therefore share one XObject and one index within a table.
        fz_deflate_buffer_in_place(ctx, buf);
        unsigned char* data = nullptr;
        size_t len = fz_buffer_storage(ctx, buf, &data);
        unsigned char digest[16];
        fz_md5 md5;
        fz_md5_init(&md5);
        fz_md5_update(&md5, data, len);
        fz_md5_final(&md5, digest);
        for (int i = 0; i < table->len; i++) {
            if (memcmp(table->entries[i].digest, digest, 16) == 0) {
                number = i;
                break;
            }
        }
        if (number >= 0) {
            // break leaves the fz_try block, and fz_always still runs. On a match nothing is
            // written: the earlier index is returned and resources is left as it is.
            break;
        }
        // Grows to 4, 8, 16 and so on before any object is made, so a later failure leaves len
        // unchanged.
        if (table->len == table->cap) {
            int cap = table->cap ? table->cap * 2 : 4;
            table->entries = (vp_image_table::Entry*)fz_realloc_array(ctx, table->entries, cap, vp_image_table::Entry);
            table->cap = cap;
        }
        dict = pdf_new_dict(ctx, doc, 9);
        pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
        pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Image));
        pdf_dict_put_int(ctx, dict, PDF_NAME(Width), fz_pixmap_width(ctx, pix));
        pdf_dict_put_int(ctx, dict, PDF_NAME(Height), fz_pixmap_height(ctx, pix));
        pdf_dict_put(ctx, dict, PDF_NAME(ColorSpace), colorspace);
        // The samples are the pixmap's: always 8 bits, whatever the file had.
        pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 8);
        // A colour-key Mask needs a low and a high value per component, so key_low and key_high
        // must each hold components values. CMYK images get no mask. For an RGBA source the key
        // matches the colours after flattening onto white.
        if (key_low && key_high && components != 4) {
            pdf_obj* mask = pdf_dict_put_array(ctx, dict, PDF_NAME(Mask), 6);
            for (int c = 0; c < components; c++) {
                pdf_array_push_int(ctx, mask, key_low[c]);
                pdf_array_push_int(ctx, mask, key_high[c]);
            }
        }
        pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
        ref = pdf_add_stream(ctx, doc, buf, dict, 1);
        // The new index is also the name suffix, so Img0, Img1 and so on follow the table's order.
        number = table->len;
        memcpy(table->entries[number].digest, digest, 16);
        // The table keeps its own reference; ref itself is dropped in fz_always.
        table->entries[number].ref = pdf_keep_obj(ctx, ref);
        table->len++;
        char name[32];
        snprintf(name, sizeof(name), "Img%d", number);
        pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
        // An XObject entry that is missing or not a dictionary is replaced by a new one.
        if (!pdf_is_dict(ctx, xobjects)) {
            xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
        }
        pdf_dict_puts(ctx, xobjects, name, ref);
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
        fz_drop_buffer(ctx, buf);
        pdf_drop_obj(ctx, dict);
        pdf_drop_obj(ctx, ref);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return number;
}

void pdf_dev_fill_image_colorkey(fz_context* ctx,
                                 pdf_document* doc,
                                 vp_image_table* table,
                                 pdf_obj* res,
                                 fz_buffer* buf,
                                 fz_image* image,
                                 fz_matrix m,
                                 const int* key_low,
                                 const int* key_high,
                                 float opacity) {
    // n is the table index, the same one that gives the /Img name written below.
    int n = pdf_dev_send_image_colorkey(ctx, doc, table, res, image, key_low, key_high);
    if (opacity < 1) {
        // Replaces any ExtGState that res already had with one that holds only GS0. The gs stays
        // in force until the caller's Q.
        pdf_obj* egs = pdf_dict_put_dict(ctx, res, PDF_NAME(ExtGState), 1);
        pdf_obj* g = pdf_dict_puts_dict(ctx, egs, "GS0", 3);
        pdf_dict_put(ctx, g, PDF_NAME(Type), PDF_NAME(ExtGState));
        pdf_dict_put_real(ctx, g, PDF_NAME(CA), opacity);
        pdf_dict_put_real(ctx, g, PDF_NAME(ca), opacity);
        fz_append_string(ctx, buf, "/GS0 gs\n");
    }
    // The matrix as given: the image's unit square maps as PDF defines it.
    float v[] = {m.a, m.b, m.c, m.d, m.e, m.f};
    AppendFormat(ctx, buf, "%g %g %g %g %g %g cm\n", v);
    // Example: fz_scale(144, 72) writes "144 0 0 72 0 0 cm" and then "/Img0 Do".
    fz_append_printf(ctx, buf, "/Img%d Do\n", n);
}

pdf_obj* pdf_new_image_appearance(fz_context* ctx,
                                  pdf_document* doc,
                                  fz_image* image,
                                  int group,
                                  const int* key_low,
                                  const int* key_high,
                                  float opacity) {
    // NaN and any value outside 0..1 mean fully opaque.
    if (!(opacity >= 0 && opacity <= 1)) {
        opacity = 1;
    }
    int xres = 0, yres = 0;
    fz_image_resolution(image, &xres, &yres);
    // A missing resolution counts as 72 dpi, which is one pixel per point.
    if (xres <= 0) {
        xres = 72;
    }
    if (yres <= 0) {
        yres = 72;
    }
    // Size in points: 300 pixels at 150 dpi gives 300 * 72 / 150 = 144.
    float w = image->w * 72.0f / xres, h = image->h * 72.0f / yres;
    fz_rect bbox = fz_make_rect(0, 0, w, h);
    // The table serves this call only, so duplicates are shared within this one form. The table is
    // dropped at the end, while its objects stay in the document.
    vp_image_table table = {0, 0, nullptr};
    pdf_obj* res = nullptr;
    pdf_obj* inner_res = nullptr;
    pdf_obj* inner = nullptr;
    fz_buffer* buf = nullptr;
    pdf_obj* form = nullptr;
    fz_var(form);
    fz_var(opacity);
    fz_var(res);
    fz_var(inner_res);
    fz_var(inner);
    fz_var(buf);
    fz_try(ctx) {
        // The image itself, with its opacity.
        pdf_obj* img_res = inner_res = pdf_new_dict(ctx, doc, 2);
        buf = fz_new_buffer(ctx, 64);
        fz_append_string(ctx, buf, "q\n");
        // fz_scale(w, h) stretches the image's unit square over the whole bbox. The q/Q pair keeps
        // the opacity state inside.
        pdf_dev_fill_image_colorkey(ctx, doc, &table, img_res, buf, image, fz_scale(w, h), key_low, key_high,
                                    opacity);
        fz_append_string(ctx, buf, "Q\n");
        // Without a group, the image form itself is the result.
        if (!group) {
            form = NewForm(ctx, doc, bbox, img_res, buf);
        } else {
            // A non-isolated, non-knockout group multiplied onto the page.
            inner = NewForm(ctx, doc, bbox, img_res, buf);
            pdf_obj* g = pdf_dict_put_dict(ctx, inner, PDF_NAME(Group), 4);
            pdf_dict_put(ctx, g, PDF_NAME(Type), PDF_NAME(Group));
            pdf_dict_put(ctx, g, PDF_NAME(S), PDF_NAME(Transparency));
            pdf_dict_put_bool(ctx, g, PDF_NAME(I), 0);
            pdf_dict_put_bool(ctx, g, PDF_NAME(K), 0);
            // The outer form draws Fm0 through GS1, which multiplies it onto what lies below and
            // applies the opacity.
            res = pdf_new_dict(ctx, doc, 2);
            pdf_obj* xo = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 1);
            pdf_dict_puts(ctx, xo, "Fm0", inner);
            pdf_obj* egs = pdf_dict_put_dict(ctx, res, PDF_NAME(ExtGState), 1);
            pdf_obj* gs1 = pdf_dict_puts_dict(ctx, egs, "GS1", 4);
            pdf_dict_put(ctx, gs1, PDF_NAME(Type), PDF_NAME(ExtGState));
            pdf_dict_put(ctx, gs1, PDF_NAME(BM), PDF_NAME(Multiply));
            pdf_dict_put_real(ctx, gs1, PDF_NAME(CA), opacity);
            pdf_dict_put_real(ctx, gs1, PDF_NAME(ca), opacity);
            // NewForm deflated the old buffer, so a fresh one holds the outer content; 20 is its
            // length.
            fz_drop_buffer(ctx, buf);
            buf = nullptr;
            buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)"q\n/GS1 gs\n/Fm0 Do\nQ\n", 20);
            form = NewForm(ctx, doc, bbox, res, buf);
        }
    }
    fz_always(ctx) {
        // Drops only this function's own references; form goes back to the caller.
        vp_image_table_drop(ctx, &table);
        pdf_drop_obj(ctx, res);
        pdf_drop_obj(ctx, inner_res);
        pdf_drop_obj(ctx, inner);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return form;
}
