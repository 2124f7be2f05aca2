// GDI+ drawing that a printer's document keeps as it is: clips as clipping
// paths, glyph runs as text in their font (with the text they spell), and
// images at their own resolution, JPEG files as they are stored. A page
// drawn this way is vectors, text and the document's own images, not a
// picture of the page.
#include "win/gdiplus_print.h"

#include "gdiplus_print_internal.h"

#include "win/utf8.h"

#include <cairo.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Gdiplus;
using namespace gdiplus_detail;

namespace {

// Whether the region is an intersection of shapes cairo can clip to.
bool PathsOnly(const RegionRef& node) {
    // Passes only when clipping to each leaf in turn gives the region, since every cairo_clip
    // narrows the clip already there.
    switch (node->kind) {
        case RegionNode::Infinite:
        case RegionNode::Empty:
        case RegionNode::Rectangle:
            return true;
        case RegionNode::Path:
            return !node->path->widenedWith;  // a stroke's outline is no path
        case RegionNode::Combined:
            // Only intersection survives nesting: an intersection holding a union fails at the
            // union, and every operand of an intersection must pass in turn.
            return node->mode == CombineModeIntersect && PathsOnly(node->a) && PathsOnly(node->b);
    }
    return false;
}

// Applies a node PathsOnly accepted, as successive clips; each leaf sets its own matrix followed
// by base, so the caller restores the matrix afterwards.
void ClipNode(cairo_t* cr, const cairo_matrix_t& base, const RegionRef& node) {
    switch (node->kind) {
        case RegionNode::Infinite:
            return;
        case RegionNode::Empty:
            // A zero-area rectangle leaves nothing visible; base serves since the shape is empty.
            cairo_set_matrix(cr, &base);
            cairo_new_path(cr);
            cairo_rectangle(cr, 0, 0, 0, 0);
            cairo_clip(cr);
            return;
        case RegionNode::Rectangle:
        case RegionNode::Path: {
            cairo_matrix_t full;
            // A point in the node's space goes through node->m, then base, to the surface.
            cairo_matrix_multiply(&full, &node->m, &base);
            cairo_set_matrix(cr, &full);
            cairo_new_path(cr);
            if (node->kind == RegionNode::Rectangle) {
                cairo_rectangle(cr, node->rect.X, node->rect.Y, node->rect.Width, node->rect.Height);
                // cairo_clip reads the context's fill rule, which an earlier Path leaf may have
                // left at even-odd.
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            } else {
                node->path->Append(cr);
                cairo_set_fill_rule(
                    cr, node->path->fillMode == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
            }
            cairo_clip(cr);
            return;
        }
        case RegionNode::Combined:
            ClipNode(cr, base, node->a);
            ClipNode(cr, base, node->b);
            return;
    }
}

bool OnPrinter(const GpGraphics* g) {
    return g && g->dc && g->dc->IsPrinter();
}

// Encodes a single UTF-16 code unit on its own, so a surrogate half becomes U+FFFD (EF BF BD);
// e.g. U+00E9 gives C3 A9.
void AppendUtf8(std::string* out, WCHAR c) {
    char32_t cp = (char32_t)c;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
    }
    if (cp < 0x80) {
        out->push_back((char)cp);
    } else if (cp < 0x800) {
        out->push_back((char)(0xC0 | (cp >> 6)));
        out->push_back((char)(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // e.g. U+20AC: 0xE0|0x2, 0x80|(0x82&0x3F), 0x80|0x2C give E2 82 AC.
        out->push_back((char)(0xE0 | (cp >> 12)));
        out->push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (cp & 0x3F)));
    } else {
        out->push_back((char)(0xF0 | (cp >> 18)));
        out->push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (cp & 0x3F)));
    }
}

// An image surface of the bitmap's pixels: RGB for opaque formats (nothing
// to scan for transparency), premultiplied ARGB otherwise.
cairo_surface_t* SurfaceOf(GpBitmap* b) {
    if (b->surface) {
        b->Push();
    }
    if (IsAlphaPixelFormat(b->format) || IsIndexedPixelFormat(b->format)) {
        return b->ToSurface(nullptr);
    }
    // RGB24 keeps 32 bits per pixel with the top byte unused, so ARGB rows copy straight in and
    // their alpha byte is ignored.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, b->width, b->height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        return s;
    }
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < b->height; y++) {
        // Rows start stride bytes apart, which may exceed width * 4.
        b->ReadArgb(y, 0, b->width, (ARGB*)(data + (size_t)y * stride));
    }
    // Needed after writing the data directly, so cairo drops anything it cached of it.
    cairo_surface_mark_dirty(s);
    return s;
}

// An alpha-only surface of the bitmap's alpha: a mask needs no colour.
cairo_surface_t* AlphaSurfaceOf(GpBitmap* b) {
    if (b->surface) {
        b->Push();
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, b->width, b->height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        return s;
    }
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    std::vector<ARGB> row((size_t)b->width);
    for (int y = 0; y < b->height; y++) {
        b->ReadArgb(y, 0, b->width, row.data());
        unsigned char* out = data + (size_t)y * stride;
        for (int x = 0; x < b->width; x++) {
            // ARGB keeps alpha in the top byte: 0x80FF0000 gives 0x80.
            out[x] = (unsigned char)(row[x] >> 24);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

// Destroy callback that cairo calls, with the vector as closure, when the mime data is replaced or
// the surface freed.
void FreeBytes(void* p) {
    delete static_cast<std::vector<unsigned char>*>(p);
}

// Surfaces of one id are one image of the document, written once.
void SetUniqueId(cairo_surface_t* s, const char* id) {
    // cairo keeps the pointer without copying, so the bytes live in a heap vector that FreeBytes
    // deletes; the terminating NUL is left out.
    auto* bytes = new std::vector<unsigned char>(id, id + strlen(id));
    if (cairo_surface_set_mime_data(s, CAIRO_MIME_TYPE_UNIQUE_ID, bytes->data(), bytes->size(), FreeBytes, bytes) !=
        CAIRO_STATUS_SUCCESS) {
        delete bytes;
    }
}

}  // namespace

namespace gdiplus_detail {

// Null or non-path regions return false with the context untouched; otherwise the matrix and
// current path are restored, so only the clip changes.
bool ClipWithPaths(cairo_t* cr, const RegionRef& clip) {
    if (!clip || !PathsOnly(clip)) {
        return false;
    }
    cairo_matrix_t base;
    // base maps device pixels to the surface; every leaf composes onto it.
    cairo_get_matrix(cr, &base);
    cairo_new_path(cr);
    ClipNode(cr, base, clip);
    cairo_new_path(cr);
    cairo_set_matrix(cr, &base);
    return true;
}

}  // namespace gdiplus_detail

BOOL GdipIsPrinterGraphics(GpGraphics* graphics) {
    return OnPrinter(graphics) ? TRUE : FALSE;
}

// textLengths[i] counts the UTF-16 units glyph i spells, read from text in order; the font matrix
// sizes glyphs to the em in world units, then applies glyphTransform's linear part.
GpStatus GdipDrawGlyphRun(GpGraphics* graphics,
                          const GpFont* font,
                          const GpBrush* brush,
                          const UINT* glyphs,
                          const PointF* positions,
                          INT count,
                          const GpMatrix* glyphTransform,
                          const WCHAR* text,
                          const INT* textLengths) {
    if (!graphics || !font || !font->face || !brush || count < 0 || (count > 0 && (!glyphs || !positions))) {
        return InvalidParameter;
    }
    if (count == 0) {
        return Ok;
    }
    std::vector<cairo_glyph_t> run((size_t)count);
    for (INT i = 0; i < count; i++) {
        run[i].index = glyphs[i];
        run[i].x = positions[i].X;
        run[i].y = positions[i].Y;
    }
    // Clusters of one glyph each and the characters it spells.
    std::string utf8;
    std::vector<cairo_text_cluster_t> clusters;
    // Cluster byte counts sum to utf8.size(); e.g. a ligature glyph spelling "fi" with textLengths
    // 2 gets 2 bytes, and a length of 0 an empty cluster.
    if (text && textLengths) {
        clusters.resize((size_t)count);
        const WCHAR* t = text;
        for (INT i = 0; i < count; i++) {
            size_t before = utf8.size();
            for (INT k = 0; k < textLengths[i]; k++) {
                AppendUtf8(&utf8, *t++);
            }
            clusters[i].num_bytes = (int)(utf8.size() - before);
            clusters[i].num_glyphs = 1;
        }
    }
    double em = font->EmInWorld(graphics);
    cairo_matrix_t fm;
    cairo_matrix_init_scale(&fm, em, em);
    if (glyphTransform) {
        cairo_matrix_t linear = glyphTransform->m;
        // The translation is dropped: positions already place each glyph, and an offset in the
        // font matrix would move every glyph off them.
        linear.x0 = linear.y0 = 0;
        // Scale first, then glyphTransform: em 12 and a transform halving x scale glyphs by 6
        // across and 12 down.
        cairo_matrix_multiply(&fm, &fm, &linear);
    }
    return PaintWith(graphics, brush, nullptr, [&](cairo_t* cr) {
        cairo_set_font_face(cr, font->face->CairoFace());
        cairo_set_font_matrix(cr, &fm);
        cairo_font_options_t* options = cairo_font_options_create();
        // Hinting off keeps outlines and advances unsnapped to the device grid, so glyphs sit at
        // the given positions at any resolution.
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_set_font_options(cr, options);
        cairo_font_options_destroy(options);
        // Text goes with the glyphs only when given and only on a printer, whose document keeps
        // it; flags 0 means clusters follow the text forward.
        if (!clusters.empty() && OnPrinter(graphics)) {
            cairo_show_text_glyphs(cr, utf8.data(), (int)utf8.size(), run.data(), count, clusters.data(),
                                   (int)clusters.size(), (cairo_text_cluster_flags_t)0);
        } else {
            cairo_show_glyphs(cr, run.data(), count);
        }
    });
}

// points[0], points[1] and points[2] receive the image's upper-left, upper-right and lower-left
// corners; on a printer the JPEG bytes and id ride along as mime data beside the decoded pixels.
GpStatus GdipDrawImageAsIs(GpGraphics* graphics,
                           GpImage* image,
                           const PointF* points,
                           REAL alpha,
                           BOOL smooth,
                           const BYTE* jpeg,
                           UINT jpegSize,
                           const char* id) {
    GpBitmap* b = dynamic_cast<GpBitmap*>(image);
    if (!graphics || !b || !points || b->width <= 0 || b->height <= 0) {
        return InvalidParameter;
    }
    cairo_surface_t* src = SurfaceOf(b);
    if (cairo_surface_status(src) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(src);
        return OutOfMemory;
    }
    // The copy belongs to cairo through FreeBytes, as in SetUniqueId.
    if (jpeg && jpegSize > 0 && OnPrinter(graphics)) {
        auto* bytes = new std::vector<unsigned char>(jpeg, jpeg + jpegSize);
        if (cairo_surface_set_mime_data(src, CAIRO_MIME_TYPE_JPEG, bytes->data(), bytes->size(), FreeBytes, bytes) !=
            CAIRO_STATUS_SUCCESS) {
            delete bytes;
        }
    }
    if (id && *id && OnPrinter(graphics)) {
        SetUniqueId(src, id);
    }
    // From the image's pixels to world units; a flat parallelogram shows
    // nothing (and would leave the context unusable).
    cairo_matrix_t m;
    // e.g. a 100 x 50 bitmap to (10,20), (210,20), (10,120): xx = 200/100 = 2, yy = 100/50 = 2,
    // offsets 10 and 20, so pixel (100,50) lands at (210,120).
    cairo_matrix_init(&m, (points[1].X - points[0].X) / b->width, (points[1].Y - points[0].Y) / b->width,
                      (points[2].X - points[0].X) / b->height, (points[2].Y - points[0].Y) / b->height, points[0].X,
                      points[0].Y);
    cairo_matrix_t inverse = m;
    // Only a test: equal points[0] and points[1] make xx and yx 0 and the determinant 0.
    if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(src);
        return Ok;
    }
    // PaintWith wants a brush; the lambda sets the image as the source, so the paint uses the
    // image, not this fill.
    GpSolidFill unused;
    Status status = PaintWith(graphics, &unused, nullptr, [&](cairo_t* cr) {
        cairo_transform(cr, &m);
        cairo_set_source_surface(cr, src, 0, 0);
        cairo_pattern_t* pattern = cairo_get_source(cr);
        // Without extension nothing is painted outside the image, so the paint covers only the
        // parallelogram.
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
        cairo_pattern_set_filter(pattern, smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
        if (alpha < 1) {
            cairo_paint_with_alpha(cr, alpha < 0 ? 0 : alpha);
        } else {
            cairo_paint(cr);
        }
    });
    // On a printer the page keeps the pixels until it is written, rather
    // than a copy made of them when they are let go here.
    if (OnPrinter(graphics)) {
        KeepUntilPageEnd(graphics->dc, src);
    }
    // Drops the reference SurfaceOf returned; on a printer the page's own reference keeps the
    // surface.
    cairo_surface_destroy(src);
    return status;
}

// Groups nest; GdipEndPrinterGroup on the same graphics pops the innermost.
GpStatus GdipBeginPrinterGroup(GpGraphics* graphics) {
    if (!graphics) {
        return InvalidParameter;
    }
    if (!OnPrinter(graphics)) {
        return NotImplemented;
    }
    // On the context itself, outside the save and restore of each drawing
    // call: everything drawn until the end goes into the group.
    cairo_t* cr = graphics->dc->BeginDraw();
    cairo_push_group(cr);
    graphics->dc->EndDraw();
    graphics->printerGroups++;
    return Ok;
}

// Pops the innermost group and paints it at alpha clamped to 0 through 1, through the mask's alpha
// when one is given, placed by points as in GdipDrawImageAsIs.
GpStatus GdipEndPrinterGroup(GpGraphics* graphics,
                             REAL alpha,
                             GpImage* mask,
                             const PointF* points,
                             BOOL smooth,
                             const char* maskId) {
    GpBitmap* b = mask ? dynamic_cast<GpBitmap*>(mask) : nullptr;
    if (!graphics || (mask && (!b || !points || b->width <= 0 || b->height <= 0))) {
        return InvalidParameter;
    }
    if (!OnPrinter(graphics)) {
        return NotImplemented;
    }
    // Popping with no group open would put the context in an error state.
    if (graphics->printerGroups <= 0) {
        return WrongState;
    }
    graphics->printerGroups--;
    cairo_t* cr = graphics->dc->BeginDraw();
    cairo_pattern_t* group = cairo_pop_group(cr);
    double a = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha;
    cairo_save(cr);
    // The group's pattern belongs to the context's own space, where it was
    // begun; the mask to the graphics' world.
    cairo_set_source(cr, group);
    cairo_surface_t* m = b ? AlphaSurfaceOf(b) : nullptr;
    if (m && cairo_surface_status(m) == CAIRO_STATUS_SUCCESS) {
        cairo_matrix_t base, dev, full, place;
        cairo_get_matrix(cr, &base);
        dev = graphics->DeviceMatrix();
        // full maps world to surface: dev first, then base.
        cairo_matrix_multiply(&full, &dev, &base);
        cairo_matrix_init(&place, (points[1].X - points[0].X) / b->width, (points[1].Y - points[0].Y) / b->width,
                          (points[2].X - points[0].X) / b->height, (points[2].Y - points[0].Y) / b->height, points[0].X,
                          points[0].Y);
        cairo_matrix_t inverse = place;
        if (cairo_matrix_invert(&inverse) == CAIRO_STATUS_SUCCESS) {
            if (a < 1) {
                // The opacity and the mask together: the masked group,
                // then painted with the opacity.
                cairo_push_group(cr);
                cairo_set_source(cr, group);
            }
            // cairo fixes a source pattern's space when it is set, so changing the matrix now
            // moves only the mask, not the group set above.
            cairo_set_matrix(cr, &full);
            cairo_transform(cr, &place);
            if (maskId && *maskId) {
                SetUniqueId(m, maskId);
            }
            cairo_pattern_t* mp = cairo_pattern_create_for_surface(m);
            // A surface pattern does not extend by default, so outside the mask's parallelogram
            // the group shows nothing.
            cairo_pattern_set_filter(mp, smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
            // cairo_mask takes the mask in the current user space, so mask pixel (x,y) goes
            // through place and then full.
            cairo_mask(cr, mp);
            cairo_pattern_destroy(mp);
            if (a < 1) {
                cairo_set_matrix(cr, &base);
                cairo_pop_group_to_source(cr);
                cairo_paint_with_alpha(cr, a);
            }
        }
    } else if (!b) {
        cairo_paint_with_alpha(cr, a);
    }
    if (m) {
        // The page holds its own reference, so this destroy drops only the local one.
        KeepUntilPageEnd(graphics->dc, m);
        cairo_surface_destroy(m);
    }
    cairo_restore(cr);
    cairo_pattern_destroy(group);
    graphics->dc->EndDraw();
    return Ok;
}
