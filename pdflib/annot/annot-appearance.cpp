// Appearance synthesis for annotations without an appearance stream.

#include "annot/annot-appearance.h"

#include "win/crt.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

void AppendS(fz_context* ctx, fz_buffer* buf, const char* s) {
    fz_append_string(ctx, buf, s);
}

// Entry i of the array as a real; pdf_to_real reads a missing or non-number entry as 0, which the
// builders rely on for short arrays.
float Num(fz_context* ctx, pdf_obj* arr, int i) {
    return pdf_to_real(ctx, pdf_array_get(ctx, arr, i));
}

float RectW(fz_rect r) {
    return r.x1 - r.x0;
}
float RectH(fz_rect r) {
    return r.y1 - r.y0;
}

// The eight numbers of quadrilateral `index` of a QuadPoints array; a
// missing or non-number entry counts as 0.
void read_quad(fz_context* ctx, pdf_obj* quads, int index, float out[8]) {
    // Quad 2, for instance, reads entries 16 to 23.
    for (int i = 0; i < 8; i++) {
        out[i] = Num(ctx, quads, index * 8 + i);
    }
}

// Widens r by the box spanned by two points given in either order: (5, 9) and (2, 3) add the
// rectangle (2, 3, 5, 9).
fz_rect Union(fz_rect r, float xa, float ya, float xb, float yb) {
    fz_rect s = fz_make_rect(fminf(xa, xb), fminf(ya, yb), fmaxf(xa, xb), fmaxf(ya, yb));
    return fz_union_rect(r, s);
}

// ---- the appearance record ----

}  // namespace

int annot_rotation(fz_context* ctx, pdf_obj* annot) {
    // A path lookup through MK; a missing MK or R, or any non-number, falls through to 0.
    pdf_obj* r = pdf_dict_getp(ctx, annot, "MK/R");
    if (pdf_is_int(ctx, r)) {
        return pdf_to_int(ctx, r);
    }
    if (pdf_is_real(ctx, r)) {
        // Out-of-range reals from a damaged file do not reach the int
        // conversion.
        float v = pdf_to_real(ctx, r);
        // A real is rounded by adding 0.5 and truncating, so 269.7 becomes 270.
        return fabsf(v) < 1e6f ? (int)(v + 0.5f) : 0;
    }
    return 0;
}

// Takes ownership of content (and of resources, a new reference).
void create_annot_with_appearance(fz_context* ctx,
                                  pdf_obj* annot,
                                  fz_rect rect,
                                  fz_buffer* content,
                                  pdf_obj* resources,
                                  int transparency,
                                  enum pdf_annot_type type,
                                  vp_annot_appearance* out) {
    int rot = annot_rotation(ctx, annot);
    out->content = content;
    out->resources = resources;
    out->rect = rect;
    // Rotates by rot degrees; vp_form_placement later scales and moves the rotated box onto rect.
    out->matrix = fz_pre_rotate(fz_identity, (float)rot);
    // Any quarter turn, either way round, swaps the box's sides.
    int quarter = rot % 180;
    // C++ keeps the sign in %, so 270 and -90 both reach ±90 and swap the sides, while 180 and 45
    // do not.
    if (quarter == 90 || quarter == -90) {
        out->bbox = fz_make_rect(0, 0, RectH(rect), RectW(rect));
    } else {
        out->bbox = fz_make_rect(0, 0, RectW(rect), RectH(rect));
    }
    out->transparency = transparency;
    // Reset on every call, so hide_annot_from_print has to come after this call, never before.
    out->hide_from_print = 0;
    out->type = type;
    // Widget builders overwrite this after the call.
    out->widget_type = -1;
}

namespace {

// ---- link borders ----

// Screen aids (link borders, icons) are left out of printing and export;
// the run checks the usage instead of an optional-content group.
void hide_annot_from_print(vp_annot_appearance* out) {
    out->hide_from_print = 1;
}

int create_link_border_annot(fz_context* ctx, pdf_obj* annot, vp_annot_appearance* out) {
    // Border is [h v width dash]; only the width (index 2) and the dash array (index 3) are read.
    pdf_obj* border = pdf_dict_get(ctx, annot, PDF_NAME(Border));
    int len = pdf_array_len(ctx, border);
    float width = len >= 3 ? pdf_to_real(ctx, pdf_array_get(ctx, border, 2)) : 0;
    pdf_obj* dash = len >= 4 ? pdf_array_get(ctx, border, 3) : nullptr;
    // A missing Border gives len 0 and so width 0: such a link gets no border. !(width > 0) also
    // turns away negative and NaN widths.
    if (!(width > 0) || (dash && !pdf_is_array(ctx, dash))) {
        // The warning is only for an array that asks for something, a nonzero width or a dash; [0
        // 0 0] is turned away silently.
        if (pdf_is_array(ctx, border) && (width != 0 || dash)) {
            fz_warn(ctx, "ignoring invalid link /Border array");
        }
        return 0;
    }
    fz_rect rect = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
    float rgb[3];
    get_annot_color(ctx, annot, rgb);
    fz_buffer* buf = fz_new_buffer(ctx, 128);
    fz_try(ctx) {
        append_formatted(ctx, buf, "q %f w [", width);
        // With no dash, pdf_array_len gives 0 and the pattern is "[]", a solid line.
        for (int i = 0, n = pdf_array_len(ctx, dash); i < n; i++) {
            append_formatted(ctx, buf, "%f ", pdf_to_real(ctx, pdf_array_get(ctx, dash, i)));
        }
        // The rectangle follows the box edges at the origin; the run clips to the box, so only the
        // inner half of the stroke shows.
        append_formatted(ctx, buf, "] 0 d %f %f %f RG 0 0 %f %f re S Q", rgb[0], rgb[1], rgb[2], RectW(rect),
                         RectH(rect));
    }
    // The buffer is only handed over by create_annot_with_appearance, so until then it is dropped
    // here before the rethrow.
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buf);
        fz_rethrow(ctx);
    }
    create_annot_with_appearance(ctx, annot, rect, buf, nullptr, 0, PDF_ANNOT_LINK, out);
    hide_annot_from_print(out);
    return 1;
}

// ---- icons ----

struct Icon {
    // Matched against the annotation's Name; null for the two fallback icons, which are never
    // searched.
    const char* name;
    const char* style;  // after the colour
    const char* drawing;
};

// Sets the stroking colour; three floats follow.
const char* const kColor = "%f %f %f RG ";

// Drawings are in the 24-unit square the callers map them into; PickIcon takes the first entry
// whose name matches.
const Icon kNoteIcons[] = {
    {"Comment", "0 J 1 j [] 0 d 4 M 2 w\n",
     "8 20 m 16 20 l 18.363 20 20 18.215 20 16 c 20 13 l 20 10.785 18.363 9\n"
     "16 9 c 13 9 l 8 3 l 8 9 l 8 9 l 5.637 9 4 10.785 4 13 c 4 16 l\n"
     "4 18.215 5.637 20 8 20 c h S\n"},
    {"Key", "0 J 1 j [] 0 d 4 M\n",
     "2 w 4 14 m 4 16.5 5.8 18.5 8.3 18.5 c 10.2 18.5 11.8 17.3 12.4 15.5 c\n"
     "20 15.5 l 20 12.5 l 18 12.5 l 18 10 l 16 10 l 16 12.5 l 12.4 12.5 l\n"
     "11.8 10.7 10.2 9.5 8.3 9.5 c 5.8 9.5 4 11.5 4 14 c h S\n"
     "1.5 w 7.5 14 m 7.5 14.552 7.052 15 6.5 15 c 5.948 15 5.5 14.552 5.5 14 c\n"
     "5.5 13.448 5.948 13 6.5 13 c 7.052 13 7.5 13.448 7.5 14 c h S\n"},
    {"Help", "0 J 1 j [] 0 d 4 M 2.5 w\n",
     "8.5 15.5 m 8.5 18 10 19.5 12 19.5 c 14 19.5 15.5 18 15.5 16 c\n"
     "15.5 14 12 13.5 12 11 c 12 9 l S\n"
     "q 1 0 0 -1 0 24 cm 1.539286 w 12.75 18.25 m 12.75 18.664 12.414 19 12 19 c\n"
     "11.586 19 11.25 18.664 11.25 18.25 c 11.25 17.836 11.586 17.5 12 17.5 c\n"
     "12.414 17.5 12.75 17.836 12.75 18.25 c h S Q\n"},
    {"Paragraph", "1 J 1 j [] 0 d 4 M 2 w\n",
     "15 3 m 15 18 l 11 18 l 11 3 l S\n"
     "q 1 0 0 -1 0 24 cm 4 w\n"
     "9.777 10.988 m 8.746 10.871 7.973 9.988 8 8.949 c 8.027 7.91 8.844\n"
     "7.066 9.879 7.004 c S Q\n"},
    {"NewParagraph", "0 J 1 j [] 0 d 4 M 4 w\n",
     "q 1 0 0 -1 0 24 cm 9.777 16.988 m 8.746 16.871 7.973 15.988 8 14.949 c\n"
     "8.027 13.91 8.844 13.066 9.879 13.004 c S Q\n"
     "q 1 0 0 -1 0 24 cm 1.004413 w 12 2 m 13.176 5.382 l 16.755 5.455 l\n"
     "13.902 7.618 l 14.939 11.045 l 12 9 l 9.061 11.045 l 10.098 7.618 l\n"
     "7.245 5.455 l 10.824 5.382 l h S Q\n"
     "2 w 15 3 m 15 11 l S 11 3 m 11 11 l S\n"},
    {"Insert", "1 J 0 j [] 0 d 4 M 2 w\n",
     "12 18.012 m 20 18 l S 9 10 m 17 10 l S 12 14.012 m 20 14 l S\n"
     "12 6.012 m 20 6.012 l S 4 12 m 6 10 l 4 8 l S 4 12 m 4 8 l S\n"},
    {"Cross", "1 J 0 j [] 0 d 4 M 2.5 w\n", "18 5 m 6 17 l S 6 5 m 18 17 l S\n"},
    {"Circle", "1 J 1 j [] 0 d 4 M 2.5 w\n",
     "19.5 11.5 m 19.5 7.359 16.141 4 12 4 c 7.859 4 4.5 7.359 4.5 11.5 c 4.5\n"
     "15.641 7.859 19 12 19 c 16.141 19 19.5 15.641 19.5 11.5 c h S\n"},
};

// The note pad: open at the top, a pencil stroke, a ring, three lines.
const Icon kNoteIcon = {nullptr, "1 J 1 j [] 0 d 4 M\n",
                        "2 w 9 18 m 4 18 l 4 7 l 7 4 l 20 4 l 20 18 l 15 18 l S\n"
                        "1.5 w 10 16 m 14 21 l S\n"
                        "1.85625 w 15.8 22 m 15.8 22.442 15.442 22.8 15 22.8 c 14.558 22.8 14.2 22.442 14.2 22 c\n"
                        "14.2 21.558 14.558 21.2 15 21.2 c 15.442 21.2 15.8 21.558 15.8 22 c h S\n"
                        "1 w 7 14 m 17 14 l S 7 11 m 17 11 l S 7 8 m 17 8 l S\n"};

const Icon kAttachmentIcons[] = {
    {"Graph", "1 J 1 j [] 0 d 4 M\n",
     "1 w 18.5 15.5 m 18.5 13.086 l 16.086 15.5 l 18.5 15.5 l h\n"
     "7 7 m 10 11 l 13 9 l 18 15 l S\n"
     "2 w 3 19 m 3 3 l 21 3 l S\n"},
    {"Paperclip", "1 J 1 j [] 0 d 4 M 2 w\n",
     "10 7 m 10 15 l 10 16.105 10.895 17 12 17 c 13.105 17 14 16.105 14 15 c\n"
     "14 5 l 14 2.791 12.209 1 10 1 c 7.791 1 6 2.791 6 5 c 6 17 l\n"
     "6 20.314 8.686 23 12 23 c 15.314 23 18 20.314 18 17 c 18 7 l S\n"},
    {"Tag", "1 J 1 j [] 0 d 4 M\n",
     "q 1 0 0 -1 0 24 cm 1 w 8.5 7.5 m 8.5 8.052 8.052 8.5 7.5 8.5 c 6.948 8.5 6.5 8.052 6.5 7.5 c\n"
     "6.5 6.948 6.948 6.5 7.5 6.5 c 8.052 6.5 8.5 6.948 8.5 7.5 c h S Q\n"
     "2 w 4 20.5 m 11.5 20.5 l 21 11 l 13.5 3.5 l 4 13 l h S\n"
     "1 w 6.5 17.5 m 4 20 2.5 22 1.5 22.5 c S\n"},
};

// The push pin, for any other name.
const Icon kPushPinIcon = {nullptr, "1 J 1 j [] 0 d 4 M\n",
                           "2 w 5 4 m 6 5 l S\n"
                           "11 14 m 9 12 l 6 12 l 13 5 l 13 8 l 15 10 l 18 11 l 20 11 l 12 19 l 12\n"
                           "17 l 11 14 l h\n"
                           "3 w 6 5 m 9 8 l S\n"};

const Icon* PickIcon(fz_context* ctx, pdf_obj* annot, const Icon* icons, size_t count, const Icon* fallback) {
    // A Name that is not a name, or one not in the table, gets the fallback.
    pdf_obj* name = pdf_dict_get(ctx, annot, PDF_NAME(Name));
    if (pdf_is_name(ctx, name)) {
        const char* s = pdf_to_name(ctx, name);
        for (size_t i = 0; i < count; i++) {
            if (strcmp(s, icons[i].name) == 0) {
                return &icons[i];
            }
        }
    }
    return fallback;
}

void AppendIcon(fz_context* ctx, fz_buffer* buf, const Icon* icon, const float rgb[3]) {
    // The colour comes first, then the style's cap, join, dash and width, then the drawing, whose
    // own "w" operators override the style's width.
    append_formatted(ctx, buf, kColor, rgb[0], rgb[1], rgb[2]);
    AppendS(ctx, buf, icon->style);
    AppendS(ctx, buf, icon->drawing);
}

// A grey copy, then the coloured copy one unit higher: a drop shadow.
void AppendShadowedIcon(fz_context* ctx, fz_buffer* buf, const Icon* icon, const float rgb[3]) {
    static const float grey[3] = {0.5f, 0.5f, 0.5f};
    AppendIcon(ctx, buf, icon, grey);
    // Moves the coloured copy up one unit over the grey one; the graphics state the first copy set
    // stays in force, but the second copy's style sets it again.
    AppendS(ctx, buf, " 1 0 0 1 0 1 cm ");
    AppendIcon(ctx, buf, icon, rgb);
    // Closes the "q " each caller writes before calling, so every caller must open one.
    AppendS(ctx, buf, " Q");
}

int create_text_icon_annot(fz_context* ctx, pdf_obj* annot, vp_annot_appearance* out) {
    fz_rect r = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
    // A fixed 24 by 24 square at the top-left of Rect, whatever Rect's size: Rect (100, 200, 130,
    // 260) gives (100, 236, 124, 260).
    fz_rect box = fz_make_rect(r.x0, r.y1 - 24, r.x0 + 24, r.y1);
    const Icon* icon = PickIcon(ctx, annot, kNoteIcons, nelem(kNoteIcons), &kNoteIcon);
    float rgb[3];
    get_annot_color(ctx, annot, rgb);
    fz_buffer* buf = fz_new_buffer(ctx, 1024);
    fz_try(ctx) {
        AppendS(ctx, buf, "q ");
        AppendShadowedIcon(ctx, buf, icon, rgb);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buf);
        fz_rethrow(ctx);
    }
    create_annot_with_appearance(ctx, annot, box, buf, nullptr, 0, PDF_ANNOT_TEXT, out);
    hide_annot_from_print(out);
    return 1;
}

int create_file_attachment_annot(fz_context* ctx, pdf_obj* annot, vp_annot_appearance* out) {
    fz_rect r = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
    const Icon* icon = PickIcon(ctx, annot, kAttachmentIcons, nelem(kAttachmentIcons), &kPushPinIcon);
    float rgb[3];
    get_annot_color(ctx, annot, rgb);
    fz_buffer* buf = fz_new_buffer(ctx, 1024);
    fz_try(ctx) {
        // Scales the 24-unit icon onto the whole Rect: a 48 by 12 Rect gives "2 0 0 0.5"; a flat
        // Rect gives scale 0.
        append_formatted(ctx, buf, "q %f 0 0 %f 0 0 cm ", RectW(r) / 24, RectH(r) / 24);
        AppendShadowedIcon(ctx, buf, icon, rgb);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buf);
        fz_rethrow(ctx);
    }
    create_annot_with_appearance(ctx, annot, r, buf, nullptr, 0, PDF_ANNOT_FILE_ATTACHMENT, out);
    hide_annot_from_print(out);
    return 1;
}

// ---- text markup ----

int QuadCount(fz_context* ctx, pdf_obj* quads) {
    // Integer division drops a trailing partial group: 20 numbers make 2 quads.
    return pdf_array_len(ctx, quads) / 8;
}

int create_highlight_annot(fz_context* ctx, pdf_document* doc, pdf_obj* annot, vp_annot_appearance* out) {
    pdf_obj* quads = pdf_dict_get(ctx, annot, PDF_NAME(QuadPoints));
    int n = QuadCount(ctx, quads);
    fz_rect box = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
    for (int i = 0; i < n; i++) {
        float q[8];
        read_quad(ctx, quads, i, q);
        // The code reads the quad as P1 (q0, q1), P2 (q2, q3), P3 (q4, q5), P4 (q6, q7); hy is 15%
        // of the vertical P1–P3 distance and hx 15% of the horizontal one.
        float hy = 0.15f * fabsf(q[1] - q[5]);
        float hx = 0.15f * fabsf(q[0] - q[4]);
        box = Union(box, q[0], q[1], q[6], q[7]);
        // P3 and P2 are pushed out by these amounts. For P1 (0, 10), P2 (50, 10), P3 (0, 0), P4
        // (50, 0): hy = 1.5 and hx = 0, so P3 becomes (-1.5, 0) and P2 (51.5, 10).
        box = Union(box, q[4] - hy, q[5] - hx, q[2] + hy, q[3] + hx);
    }
    float rgb[3];
    get_annot_color(ctx, annot, rgb);
    fz_buffer* buf = fz_new_buffer(ctx, 256);
    pdf_obj* res = nullptr;
    fz_var(res);
    fz_try(ctx) {
        // Negated values rather than a "-" before the format: a negative
        // origin must not print as "--5".
        append_formatted(ctx, buf, "q /GS gs %f %f %f rg 1 0 0 1 %f %f cm ", rgb[0], rgb[1], rgb[2], -box.x0, -box.y0);
        for (int i = 0; i < n; i++) {
            float q[8];
            read_quad(ctx, quads, i, q);
            float hy = 0.15f * fabsf(q[1] - q[5]);
            float hx = 0.15f * fabsf(q[0] - q[4]);
            // The same corners as the bounding loop, in the order P1, P2', P4, P3'; all quads are
            // gathered into one path and filled once by "f".
            append_formatted(ctx, buf, "%f %f m %f %f l %f %f l %f %f l h ", q[0], q[1], q[2] + hy, q[3] + hx, q[6],
                             q[7], q[4] - hy, q[5] - hx);
        }
        AppendS(ctx, buf, "f Q");
        // res starts null and is set inside the try, hence fz_var, so the catch drops exactly what
        // was made.
        res = pdf_new_dict(ctx, doc, 1);
        pdf_obj* ext = pdf_dict_put_dict(ctx, res, PDF_NAME(ExtGState), 1);
        pdf_obj* gs = pdf_new_dict(ctx, doc, 4);
        // The _drop form hands gs over to ext, so a throw in the later puts frees it with res.
        pdf_dict_puts_drop(ctx, ext, "GS", gs);
        pdf_dict_put(ctx, gs, PDF_NAME(Type), PDF_NAME(ExtGState));
        // The fill is drawn at 0.8 alpha with Multiply blending, so the marked text stays visible
        // beneath the colour.
        pdf_dict_put_real(ctx, gs, PDF_NAME(ca), 0.8);
        pdf_dict_puts(ctx, gs, "AIS", PDF_FALSE);
        pdf_dict_put(ctx, gs, PDF_NAME(BM), PDF_NAME(Multiply));
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, res);
        fz_drop_buffer(ctx, buf);
        fz_rethrow(ctx);
    }
    // transparency 1 makes vp_run_synthesized_appearance draw it inside a group.
    create_annot_with_appearance(ctx, annot, box, buf, res, 1, PDF_ANNOT_HIGHLIGHT, out);
    return 1;
}

// A quarter of (or half) the unit vector from P3 to P1; zero for a
// degenerate quadrilateral rather than a division by zero.
void UpVector(const float q[8], float scale, float* ux, float* uy) {
    float dx = q[0] - q[4], dy = q[1] - q[5];
    // For P1 (0, 10) and P3 (0, 0) at scale 0.25 the vector is (0, 0.25).
    float len = hypotf(dx, dy);
    if (len == 0) {
        *ux = *uy = 0;
        return;
    }
    *ux = scale * dx / len;
    *uy = scale * dy / len;
}

int create_markup_line_annot(fz_context* ctx, pdf_obj* annot, enum pdf_annot_type type, vp_annot_appearance* out) {
    pdf_obj* quads = pdf_dict_get(ctx, annot, PDF_NAME(QuadPoints));
    int n = QuadCount(ctx, quads);
    fz_rect box = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
    for (int i = 0; i < n; i++) {
        float q[8], ux, uy;
        read_quad(ctx, quads, i, q);
        UpVector(q, 0.25f, &ux, &uy);
        // The lines are 0.5 wide, so the box reaches a quarter unit below P4 and P3, half a stroke
        // width.
        box = Union(box, q[0], q[1], q[6] - ux, q[7] - uy);
        box = Union(box, q[4] - ux, q[5] - uy, q[2], q[3]);
    }
    float rgb[3];
    get_annot_color(ctx, annot, rgb);
    bool squiggly = type == PDF_ANNOT_SQUIGGLY;
    fz_buffer* buf = fz_new_buffer(ctx, 256);
    fz_try(ctx) {
        // Same translation into the box as the highlight.
        append_formatted(ctx, buf, "q %f %f %f RG 1 0 0 1 %f %f cm 0.5 w ", rgb[0], rgb[1], rgb[2], -box.x0, -box.y0);
        if (squiggly) {
            // Dash [1] repeats every 2 units; this phase of 1.5 and the later phase of 0.5 differ
            // by half a period, so one line's dashes fall in the other's gaps.
            AppendS(ctx, buf, "[1] 1.5 d ");
        }
        for (int i = 0; i < n; i++) {
            float q[8];
            read_quad(ctx, quads, i, q);
            if (type == PDF_ANNOT_STRIKE_OUT) {
                // Strike-out joins the midpoints of P1–P3 and P2–P4: for P1 (0, 10) and P3 (0, 0)
                // it starts at (0, 5).
                append_formatted(ctx, buf, "%f %f m %f %f l ", (q[0] + q[4]) / 2, (q[1] + q[5]) / 2, (q[2] + q[6]) / 2,
                                 (q[3] + q[7]) / 2);
                continue;
            }
            if (squiggly && i > 0) {
                // Strokes the previous quad's upper line before the lower line's dash is set
                // again, since a dash change only applies to paths stroked after it.
                AppendS(ctx, buf, "S [1] 1.5 d ");
            }
            // Underline and squiggly draw along P3 to P4.
            append_formatted(ctx, buf, "%f %f m %f %f l ", q[4], q[5], q[6], q[7]);
            if (squiggly) {
                float vx, vy;
                UpVector(q, 0.5f, &vx, &vy);
                // The second line lies half a unit above the first, stroked with the other dash
                // phase.
                append_formatted(ctx, buf, "S [1] 0.5 d %f %f m %f %f l ", q[4] + vx, q[5] + vy, q[6] + vx, q[7] + vy);
            }
        }
        // Strokes the last open path: the only one for strike-out and underline.
        AppendS(ctx, buf, "S Q");
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buf);
        fz_rethrow(ctx);
    }
    create_annot_with_appearance(ctx, annot, box, buf, nullptr, 0, type, out);
    return 1;
}

}  // namespace

// ---- helpers ----

void get_annot_color(fz_context* ctx, pdf_obj* annot, float rgb[3]) {
    pdf_obj* c = pdf_dict_get(ctx, annot, PDF_NAME(C));
    // A missing C gives n = 0 and so black (0, 0, 0); a two-number array gets 0 for blue.
    int n = pdf_array_len(ctx, c);
    if (n == 1) {
        // A grey level is a grey, not a red.
        rgb[0] = rgb[1] = rgb[2] = Num(ctx, c, 0);
        return;
    }
    if (n == 4) {
        float k = Num(ctx, c, 3);
        for (int i = 0; i < 3; i++) {
            // CMYK without a colour profile: [0 0.5 1 0.2] gives (0.8, 0.3, 0).
            rgb[i] = 1 - fminf(1, Num(ctx, c, i) + k);
        }
        return;
    }
    for (int i = 0; i < 3; i++) {
        rgb[i] = Num(ctx, c, i);
    }
}

// ---- the choice ----

int synthesize_annot_appearance(fz_context* ctx, pdf_document* doc, pdf_obj* annot, vp_annot_appearance* out) {
    // A return of 0 then leaves null content and resources, which vp_drop_annot_appearance
    // accepts.
    memset(out, 0, sizeof(*out));
    out->widget_type = -1;
    if (!pdf_is_dict(ctx, annot)) {
        return 0;
    }
    // These two run before the AP/N test: they decide for themselves whether an existing
    // appearance counts, and a text field is redrawn under NeedAppearances.
    if (create_text_field_annot(ctx, doc, annot, out)) {
        return 1;
    }
    if (create_check_box_annot(ctx, doc, annot, out)) {
        return 1;
    }
    pdf_obj* n = pdf_dict_getp(ctx, annot, "AP/N");
    // Any other annotation with an AP/N dictionary keeps its own appearance.
    if (pdf_is_dict(ctx, n)) {
        return 0;
    }
    pdf_obj* subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
    if (!pdf_is_name(ctx, subtype)) {
        return 0;
    }
    const char* s = pdf_to_name(ctx, subtype);
    // Exact name matches; any other subtype returns 0.
    if (!strcmp(s, "Link")) {
        return create_link_border_annot(ctx, annot, out);
    }
    if (!strcmp(s, "Text")) {
        return create_text_icon_annot(ctx, annot, out);
    }
    if (!strcmp(s, "FileAttachment")) {
        return create_file_attachment_annot(ctx, annot, out);
    }
    if (!strcmp(s, "Highlight")) {
        return create_highlight_annot(ctx, doc, annot, out);
    }
    if (!strcmp(s, "Underline")) {
        return create_markup_line_annot(ctx, annot, PDF_ANNOT_UNDERLINE, out);
    }
    if (!strcmp(s, "StrikeOut")) {
        return create_markup_line_annot(ctx, annot, PDF_ANNOT_STRIKE_OUT, out);
    }
    if (!strcmp(s, "Squiggly")) {
        return create_markup_line_annot(ctx, annot, PDF_ANNOT_SQUIGGLY, out);
    }
    if (!strcmp(s, "FreeText")) {
        return create_free_text_annot(ctx, doc, annot, out);
    }
    return 0;
}

void vp_drop_annot_appearance(fz_context* ctx, vp_annot_appearance* ap) {
    // Nulled after the drops so that a second call drops nothing.
    fz_drop_buffer(ctx, ap->content);
    pdf_drop_obj(ctx, ap->resources);
    ap->content = nullptr;
    ap->resources = nullptr;
}

// Program formats go through the runtime formatter ("%f" prints six
// decimals, as content streams here expect).
void append_formatted(fz_context* ctx, fz_buffer* buf, const char* fmt, ...) {
    char tmp[512];
    va_list args;
    va_start(args, fmt);
    int n = _vsnprintf(tmp, sizeof(tmp), fmt, args);
    va_end(args);
    // The runtime's _vsnprintf gives a negative count when the output does not fit, and a count
    // equal to the buffer size leaves no room for the terminator; only the n bytes are appended,
    // with no terminator.
    if (n < 0 || (size_t)n >= sizeof(tmp)) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "appearance text too long");
    }
    fz_append_data(ctx, buf, tmp, (size_t)n);
}

// ---- running ----

fz_matrix vp_form_placement(fz_rect rect, fz_rect bbox, fz_matrix matrix) {
    fz_rect tbox = fz_transform_rect(bbox, matrix);
    // Worked: rect (10, 20, 110, 70), bbox (0, 0, 50, 100) turned 90° gives tbox (-100, 0, 0, 50),
    // so sx = sy = 1 and the offset is (110, 20): the box's origin lands at the rect's lower
    // right.
    float sx = RectW(tbox) == 0 ? 0 : RectW(rect) / RectW(tbox);
    float sy = RectH(tbox) == 0 ? 0 : RectH(rect) / RectH(tbox);
    return fz_make_matrix(sx, 0, 0, sy, rect.x0 - tbox.x0 * sx, rect.y0 - tbox.y0 * sy);
}

int vp_run_synthesized_appearance(fz_context* ctx,
                                  pdf_page* page,
                                  pdf_obj* annot,
                                  fz_device* dev,
                                  fz_matrix ctm,
                                  const char* usage,
                                  fz_cookie* cookie) {
    vp_annot_appearance ap;
    if (!synthesize_annot_appearance(ctx, page->doc, annot, &ap)) {
        return 0;
    }
    // usage must not be null; any usage other than "View" drops the appearance and draws nothing.
    if (ap.hide_from_print && strcmp(usage, "View") != 0) {
        vp_drop_annot_appearance(ctx, &ap);
        return 0;
    }
    fz_buffer* run = nullptr;
    pdf_processor* proc = nullptr;
    int grouped = 0;
    fz_var(run);
    fz_var(proc);
    fz_var(grouped);
    fz_try(ctx) {
        // As a form XObject would be drawn: the rotated box mapped onto the
        // rectangle, clipped to the box.
        fz_matrix place = vp_form_placement(ap.rect, ap.bbox, ap.matrix);
        // fz_concat applies its first argument first: rotation, then placement, then page to
        // device.
        fz_matrix total = fz_concat(fz_concat(ap.matrix, place), ctm);
        // 64 bytes cover the clip and the closing "Q" around the content.
        run = fz_new_buffer(ctx, fz_buffer_storage(ctx, ap.content, nullptr) + 64);
        // The clip sits in box space under the total matrix, so it follows the rotation.
        append_formatted(ctx, run, "q 0 0 %f %f re W n\n", RectW(ap.bbox), RectH(ap.bbox));
        fz_append_buffer(ctx, run, ap.content);
        AppendS(ctx, run, "\nQ\n");
        if (ap.transparency) {
            // A non-isolated, non-knockout group with normal blending and full alpha, bounded by
            // the box in device space.
            fz_begin_group(ctx, dev, fz_transform_rect(ap.bbox, total), nullptr, 0, 0, FZ_BLEND_NORMAL, 1);
            grouped = 1;
        }
        proc = pdf_new_run_processor(ctx, dev, total, usage, nullptr, nullptr, cookie);
        // ap.resources is null for borders, icons and underlines; their content names no
        // resources.
        pdf_process_glyph(ctx, proc, page->doc, ap.resources, run);
        pdf_close_processor(ctx, proc);
        if (grouped) {
            // Cleared before fz_end_group so that the catch does not end the group a second time
            // if the end throws.
            grouped = 0;
            fz_end_group(ctx, dev);
        }
    }
    fz_always(ctx) {
        // Runs on every outcome: the caller never owns ap, and the processor and run buffer may
        // still be null here.
        pdf_drop_processor(ctx, proc);
        fz_drop_buffer(ctx, run);
        vp_drop_annot_appearance(ctx, &ap);
    }
    fz_catch(ctx) {
        if (grouped) {
            // Keeps the device's begin and end calls balanced after an error; an error from the
            // end is swallowed so the first one is rethrown.
            fz_try(ctx) {
                fz_end_group(ctx, dev);
            }
            fz_catch(ctx) {}
        }
        fz_rethrow(ctx);
    }
    return 1;
}
