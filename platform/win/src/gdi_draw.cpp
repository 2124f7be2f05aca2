// Pens and the shapes drawn with them and the brush: lines, rectangles,
// ellipses, polygons; frames, gradients, alpha blending and frame controls.
#include "gdi_dc.h"

#include "win/kernel.h"
#include "win/metrics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace gdi::detail;

namespace {

DeviceContext* DC(HDC dc) {
    return GetObjectType(dc) ? AsDC(dc) : nullptr;
}

// One device pixel in user units along x (cosmetic pens).
double DevicePixelWidth(cairo_t* cr) {
    double dx = 1, dy = 0;
    cairo_device_to_user_distance(cr, &dx, &dy);
    return std::hypot(dx, dy);
}

// True only when the first four entries of d->xform are 1, 0, 0, 1. Any entries after them are not
// looked at.
bool Identity(const DeviceContext* d) {
    const double* m = d->xform;
    return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1;
}

// The pen as cairo's stroke state; false for a null pen. `offset` is where
// a line's centre lies in its pixel (0.5 for odd widths).
bool SetPen(DeviceContext* d, cairo_t* cr, double* offset) {
    // A missing pen, a non-Pen object or PS_NULL all leave the cairo state untouched and make
    // callers skip the stroke.
    auto* p = dynamic_cast<Pen*>(d->pen);
    if (!p || p->style == PS_NULL) {
        return false;
    }
    SetColor(cr, p->color);
    // Widths 0 and 1 are both cosmetic: they are stroked one device pixel wide whatever the
    // transform.
    bool cosmetic = p->width <= 1;
    double width = cosmetic ? DevicePixelWidth(cr) : p->width;
    cairo_set_line_width(cr, width);
    // PS_STYLE_MASK keeps only the dash style and drops the end cap, join and type bits that
    // extended pens carry.
    int style = p->style & PS_STYLE_MASK;
    // Only cosmetic pens get dashes. A geometric pen with a dash style strokes solid.
    if (cosmetic && style >= PS_DASH && style <= PS_DASHDOTDOT) {
        static const double dash[] = {18, 6}, dot[] = {3, 3}, dashDot[] = {9, 6, 3, 6},
                            dashDotDot[] = {9, 3, 3, 3, 3, 3};
        // Indexed by style, so slot 0 (PS_SOLID) has no pattern. PS_DASH through PS_DASHDOTDOT
        // must map to 1 through 4.
        const double* pattern[] = {nullptr, dash, dot, dashDot, dashDotDot};
        int counts[] = {0, 2, 2, 4, 6};
        double scaled[6];
        for (int i = 0; i < counts[style]; i++) {
            // Pattern lengths are in pen widths. At width 0.5 the dash pattern becomes 9 on, 3
            // off.
            scaled[i] = pattern[style][i] * width;
        }
        cairo_set_dash(cr, scaled, counts[style], 0);
    }
    // Pens that are not extended get round caps and joins, as GDI gives them.
    int caps = p->extended ? (p->style & PS_ENDCAP_MASK) : PS_ENDCAP_ROUND;
    int joins = p->extended ? (p->style & PS_JOIN_MASK) : PS_JOIN_ROUND;
    // Cosmetic pens ignore the cap and join bits. Butt caps keep a one-pixel line from spilling
    // past its end points.
    if (cosmetic) {
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    } else {
        cairo_set_line_cap(cr, caps == PS_ENDCAP_FLAT     ? CAIRO_LINE_CAP_BUTT
                               : caps == PS_ENDCAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                          : CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, joins == PS_JOIN_BEVEL   ? CAIRO_LINE_JOIN_BEVEL
                                : joins == PS_JOIN_MITER ? CAIRO_LINE_JOIN_MITER
                                                         : CAIRO_LINE_JOIN_ROUND);
    }
    // With the 0.5 offset an odd width such as 3 is centred in a pixel, so it covers exactly 3
    // pixel rows. An even width such as 2 is centred on a pixel edge and covers one row either
    // side.
    int w = cosmetic ? 1 : p->width;
    *offset = (w % 2) ? 0.5 : 0;
    return true;
}

// Width used for shape insets: 0 for no pen, otherwise at least 1, since a width-0 cosmetic pen
// still paints one pixel.
int PenWidth(DeviceContext* d) {
    auto* p = dynamic_cast<Pen*>(d->pen);
    return !p || p->style == PS_NULL ? 0 : std::max(p->width, 1);
}

// Draws the segments of a polyline; each leaves out its last pixel, as
// GDI's lines do.
void StrokeSegments(DeviceContext* d, cairo_t* cr, const POINT* pts, int count) {
    double off;
    if (count < 2 || !SetPen(d, cr, &off)) {
        return;
    }
    // SetPen has just returned true, which means its dynamic_cast found a Pen. This cast relies on
    // that.
    auto* p = static_cast<Pen*>(d->pen);
    // The whole-pixel shortcut applies only to thin solid pens with an identity transform, where
    // pixel rectangles match what GDI paints.
    bool solidThin = p->width <= 1 && (p->style & PS_STYLE_MASK) == PS_SOLID && Identity(d);
    for (int i = 1; i < count; i++) {
        int x0 = pts[i - 1].x, y0 = pts[i - 1].y, x1 = pts[i].x, y1 = pts[i].y;
        if (solidThin && (x0 == x1 || y0 == y1)) {
            // Whole pixels: from the first up to, not including, the last.
            if (x0 == x1 && y0 == y1) {
                // A zero-length segment paints nothing, because its only pixel is the excluded
                // last one.
                continue;
            }
            // Example: from (5,3) to (2,3) gives l = 3, r = 6, t = 3, b = 4. That fills pixels 3
            // to 5, keeping the start pixel (5) and leaving out the end pixel (2).
            int l = x0 == x1 ? x0 : (x1 > x0 ? x0 : x1 + 1);
            int r = x0 == x1 ? x0 + 1 : (x1 > x0 ? x1 : x0 + 1);
            int t = y0 == y1 ? y0 : (y1 > y0 ? y0 : y1 + 1);
            int b = y0 == y1 ? y0 + 1 : (y1 > y0 ? y1 : y0 + 1);
            cairo_rectangle(cr, l, t, r - l, b - t);
            cairo_fill(cr);
            continue;
        }
        // All other segments are stroked between the pen offsets, so odd-width lines run through
        // pixel centres.
        cairo_move_to(cr, x0 + off, y0 + off);
        cairo_line_to(cr, x1 + off, y1 + off);
        cairo_stroke(cr);
    }
}

// The brush fill, then the pen outline, of a closed path made by `path`
// (called with the inset the pen needs).
template <typename MakePath>
BOOL Shape(HDC dc, MakePath path) {
    // Only handles accepted by DC are drawn on. Anything else fails with ERROR_INVALID_HANDLE
    // before BeginDraw.
    DeviceContext* d = DC(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    cairo_t* cr = d->BeginDraw();
    cairo_save(cr);
    // Antialiasing is off so fills and outlines land on whole pixels. cairo_save keeps this and
    // the fill rule from leaking into later drawing.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // Only WINDING selects cairo's winding rule. Any other mode value fills even-odd.
    cairo_set_fill_rule(cr, d->polyFillMode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    int pw = PenWidth(d);
    Brush* brush = AsBrush(d->brush);
    // The fill comes first so the pen paints over the shape's edge. Example: Rectangle(0,0,10,10)
    // with a 1-pixel pen fills 1..9 at inset 1, then strokes a path at 0.5..9.5 that covers
    // columns 0 to 9. With no pen the fill alone covers 0..9.
    if (brush && brush->style != BS_NULL) {
        // Without a pen the shape is a pixel smaller on the right and bottom.
        path(cr, (double)pw, pw == 0);
        SetBrushSource(d, brush);
        cairo_fill(cr);
    }
    double off;
    if (SetPen(d, cr, &off)) {
        // Inset by half the pen width, the stroke's outer edge meets the shape's bounds instead of
        // straddling them.
        path(cr, std::max(1, pw) / 2.0, false);
        cairo_stroke(cr);
    }
    // The state is restored before EndDraw so the antialias setting, fill rule and pen state are
    // gone when the context is handed back.
    cairo_restore(cr);
    d->EndDraw();
    return TRUE;
}

}  // namespace

// Returns the bytes written, or the bytes needed when buffer is null. A short buffer gives 0 for a
// pen but a truncated copy for a font.
int gdi::detail::GetObjectOfPenOrFont(HGDIOBJ obj, int size, LPVOID buffer) {
    if (auto* p = dynamic_cast<Pen*>(obj)) {
        if (p->extended) {
            EXTLOGPEN e{};
            e.elpPenStyle = (DWORD)p->style;
            e.elpWidth = (DWORD)p->width;
            e.elpBrushStyle = BS_SOLID;
            e.elpColor = p->color;
            // The size stops at elpStyleEntry, so no custom style entries are reported and
            // elpNumEntries stays zero from the value-initialisation.
            int need = (int)offsetof(EXTLOGPEN, elpStyleEntry);
            if (!buffer) {
                return need;
            }
            if (size < need) {
                return 0;
            }
            memcpy(buffer, &e, (size_t)need);
            return need;
        }
        // LOGPEN carries the width in lopnWidth.x; y is unused and left 0.
        LOGPEN lp{(UINT)p->style, POINT{p->width, 0}, p->color};
        if (!buffer) {
            return (int)sizeof lp;
        }
        if (size < (int)sizeof lp) {
            return 0;
        }
        memcpy(buffer, &lp, sizeof lp);
        return (int)sizeof lp;
    }
    if (auto* f = dynamic_cast<Font*>(obj)) {
        if (!buffer) {
            return (int)sizeof(LOGFONTW);
        }
        // A short buffer gets the part that fits, as Windows does.
        int n = std::min<int>(size, (int)sizeof(LOGFONTW));
        if (n <= 0) {
            return 0;
        }
        memcpy(buffer, &f->lf, (size_t)n);
        return n;
    }
    // Objects that are neither pens nor fonts report 0 bytes.
    return 0;
}

HPEN CreatePen(int style, int width, COLORREF color) {
    // Styles past PS_INSIDEFRAME, including PS_USERSTYLE and PS_ALTERNATE, are refused here.
    if ((style & PS_STYLE_MASK) > PS_INSIDEFRAME) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only the style bits are kept and negative widths become 0, which SetPen treats as cosmetic.
    return new Pen(style & PS_STYLE_MASK, std::max(width, 0), color);
}

int SetBkMode(HDC dc, int mode) {
    DeviceContext* d = DC(dc);
    // A failure returns 0, which can be told apart from a success because TRANSPARENT and OPAQUE
    // are both nonzero.
    if (!d || (mode != TRANSPARENT && mode != OPAQUE)) {
        return 0;
    }
    int old = d->bkMode;
    d->bkMode = mode;
    return old;
}

int GetBkMode(HDC dc) {
    DeviceContext* d = DC(dc);
    return d ? d->bkMode : 0;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    DeviceContext* d = DC(dc);
    if (!d) {
        return CLR_INVALID;
    }
    COLORREF old = d->bkColor;
    // The top byte is cleared, so PALETTEINDEX and PALETTERGB flags are dropped and the colour is
    // kept as plain RGB.
    d->bkColor = color & 0xFFFFFF;
    return old;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    DeviceContext* d = DC(dc);
    if (!d) {
        return CLR_INVALID;
    }
    COLORREF old = d->textColor;
    d->textColor = color & 0xFFFFFF;
    return old;
}

// Only the stored position changes; nothing is drawn.
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
    DeviceContext* d = DC(dc);
    if (!d) {
        return FALSE;
    }
    if (previous) {
        *previous = d->position;
    }
    d->position = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
    DeviceContext* d = DC(dc);
    if (!d) {
        return FALSE;
    }
    // The line runs from the current position. StrokeSegments leaves out its end pixel, so
    // consecutive LineTo calls do not paint a shared point twice.
    POINT pts[2] = {d->position, POINT{x, y}};
    cairo_t* cr = d->BeginDraw();
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    StrokeSegments(d, cr, pts, 2);
    cairo_restore(cr);
    d->EndDraw();
    // The position moves to the end point even with a null pen, when nothing was drawn.
    d->position = pts[1];
    return TRUE;
}

BOOL Polyline(HDC dc, const POINT* points, int count) {
    DeviceContext* d = DC(dc);
    // Polyline neither reads nor updates the current position.
    if (!d || !points || count < 2) {
        return FALSE;
    }
    cairo_t* cr = d->BeginDraw();
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    StrokeSegments(d, cr, points, count);
    cairo_restore(cr);
    d->EndDraw();
    return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    // Swapping makes reversed corners describe the same rectangle.
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    return Shape(dc, [=](cairo_t* cr, double inset, bool smaller) {
        double shrink = smaller ? 1 : 0;
        // The clamp keeps the size non-negative when the pen's inset is larger than half the
        // shape.
        cairo_rectangle(cr, left + inset, top + inset, std::max(0.0, right - left - 2 * inset - shrink),
                        std::max(0.0, bottom - top - 2 * inset - shrink));
    });
}

BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int w, int h) {
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    return Shape(dc, [=](cairo_t* cr, double inset, bool smaller) {
        double x = left + inset, y = top + inset;
        double cw = std::max(0.0, right - left - 2 * inset - (smaller ? 1 : 0));
        double ch = std::max(0.0, bottom - top - 2 * inset - (smaller ? 1 : 0));
        // Radii are half the ellipse size, clamped to half the inner box. w = 20 on a box 10 wide
        // gives rx = 5.
        double rx = std::min(std::abs(w) / 2.0, cw / 2), ry = std::min(std::abs(h) / 2.0, ch / 2);
        // Starting a new sub-path keeps the first arc from being joined to any earlier point.
        cairo_new_sub_path(cr);
        // A zero corner ellipse falls back to a plain rectangle.
        if (rx <= 0 || ry <= 0) {
            cairo_rectangle(cr, x, y, cw, ch);
            return;
        }
        // Each corner is a quarter of a unit circle under a scale of (rx, ry). The path keeps the
        // scaled shape after cairo_restore, while the later stroke width stays unscaled.
        auto corner = [&](double cx, double cy, double a0) {
            cairo_save(cr);
            cairo_translate(cr, cx, cy);
            cairo_scale(cr, rx, ry);
            cairo_arc(cr, 0, 0, 1, a0, a0 + M_PI / 2);
            cairo_restore(cr);
        };
        // Corners run clockwise from the top-right. cairo joins each arc to the next with a
        // straight line, which forms the four edges.
        corner(x + cw - rx, y + ry, -M_PI / 2);
        corner(x + cw - rx, y + ch - ry, 0);
        corner(x + rx, y + ch - ry, M_PI / 2);
        corner(x + rx, y + ry, M_PI);
        cairo_close_path(cr);
    });
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    return Shape(dc, [=](cairo_t* cr, double inset, bool smaller) {
        double cw = std::max(0.0, right - left - 2 * inset - (smaller ? 1 : 0));
        double ch = std::max(0.0, bottom - top - 2 * inset - (smaller ? 1 : 0));
        // A box with no inner size adds no path, so fill and stroke paint nothing.
        if (cw <= 0 || ch <= 0) {
            return;
        }
        cairo_save(cr);
        cairo_translate(cr, left + inset + cw / 2, top + inset + ch / 2);
        // The translate and scale turn the unit circle into the ellipse. Restoring before the
        // stroke keeps the pen from being scaled with it.
        cairo_scale(cr, cw / 2, ch / 2);
        cairo_new_sub_path(cr);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(cr);
    });
}

BOOL Polygon(HDC dc, const POINT* points, int count) {
    // The arguments are checked before the handle. A bad point list fails with
    // ERROR_INVALID_PARAMETER even on an invalid DC.
    if (!points || count < 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Shape calls the path lambda twice, once to fill and once to stroke, so the points are
    // captured by value.
    std::vector<POINT> pts(points, points + count);
    return Shape(dc, [pts](cairo_t* cr, double inset, bool) {
        // Vertices sit on pixel centres for the outline.
        double off = inset > 0 ? 0.5 : 0;
        cairo_new_sub_path(cr);
        for (const POINT& p : pts) {
            cairo_line_to(cr, p.x + off, p.y + off);
        }
        cairo_close_path(cr);
    });
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
    if (!rect) {
        return 0;
    }
    // An empty or inverted rectangle draws nothing and still reports success.
    if (rect->right <= rect->left || rect->bottom <= rect->top) {
        return 1;
    }
    // Top and bottom strips span the full width. Left and right cover only the rows between them,
    // so no corner pixel is filled twice.
    RECT sides[4] = {{rect->left, rect->top, rect->right, rect->top + 1},
                     {rect->left, rect->bottom - 1, rect->right, rect->bottom},
                     {rect->left, rect->top + 1, rect->left + 1, rect->bottom - 1},
                     {rect->right - 1, rect->top + 1, rect->right, rect->bottom - 1}};
    for (const RECT& r : sides) {
        // Strips with no area are skipped. For a one-row rectangle the top and bottom strips are
        // the same row and the sides are empty.
        if (r.right > r.left && r.bottom > r.top && !FillRect(dc, &r, brush)) {
            return 0;
        }
    }
    return 1;
}

namespace {

double Channel(COLOR16 c) {
    // Only the high byte of each 16-bit channel is used: 0xFF00 gives 1.0 and 0x00FF gives 0.
    return (c >> 8) / 255.0;
}

}  // namespace

BOOL GradientFill(HDC dc, const TRIVERTEX* v, ULONG nv, const void* mesh, ULONG nm, ULONG mode) {
    DeviceContext* d = DC(dc);
    // Mode is checked only against the highest value. nm of 0 succeeds without drawing.
    if (!d || !v || !mesh || mode > GRADIENT_FILL_TRIANGLE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    cairo_t* cr = d->BeginDraw();
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    BOOL ok = TRUE;
    for (ULONG i = 0; i < nm && ok; i++) {
        cairo_pattern_t* p;
        if (mode == GRADIENT_FILL_TRIANGLE) {
            const auto& t = ((const GRADIENT_TRIANGLE*)mesh)[i];
            // The first bad vertex index stops the loop. Meshes before it stay drawn, and the call
            // returns FALSE.
            if (t.Vertex1 >= nv || t.Vertex2 >= nv || t.Vertex3 >= nv) {
                ok = FALSE;
                break;
            }
            const TRIVERTEX* c[3] = {&v[t.Vertex1], &v[t.Vertex2], &v[t.Vertex3]};
            // cairo closes a patch that has fewer than four sides, so two line_to calls and three
            // corner colours make a triangle patch.
            p = cairo_pattern_create_mesh();
            cairo_mesh_pattern_begin_patch(p);
            cairo_mesh_pattern_move_to(p, c[0]->x, c[0]->y);
            cairo_mesh_pattern_line_to(p, c[1]->x, c[1]->y);
            cairo_mesh_pattern_line_to(p, c[2]->x, c[2]->y);
            for (int k = 0; k < 3; k++) {
                cairo_mesh_pattern_set_corner_color_rgb(p, (unsigned)k, Channel(c[k]->Red), Channel(c[k]->Green),
                                                        Channel(c[k]->Blue));
            }
            cairo_mesh_pattern_end_patch(p);
            // The pattern does not limit where cairo_fill paints, so the same triangle is also
            // built as the fill path.
            cairo_move_to(cr, c[0]->x, c[0]->y);
            cairo_line_to(cr, c[1]->x, c[1]->y);
            cairo_line_to(cr, c[2]->x, c[2]->y);
            cairo_close_path(cr);
        } else {
            const auto& r = ((const GRADIENT_RECT*)mesh)[i];
            if (r.UpperLeft >= nv || r.LowerRight >= nv) {
                ok = FALSE;
                break;
            }
            const TRIVERTEX& a = v[r.UpperLeft];
            const TRIVERTEX& b = v[r.LowerRight];
            // The rectangle is normalised, but the gradient runs from UpperLeft to LowerRight as
            // given. Swapped vertices reverse the colours.
            double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
            double y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
            if (mode == GRADIENT_FILL_RECT_V) {
                // A vertical gradient varies only in y; the x coordinates are irrelevant, so 0 is
                // used.
                p = cairo_pattern_create_linear(0, a.y, 0, b.y);
            } else {
                p = cairo_pattern_create_linear(a.x, 0, b.x, 0);
            }
            cairo_pattern_add_color_stop_rgb(p, 0, Channel(a.Red), Channel(a.Green), Channel(a.Blue));
            cairo_pattern_add_color_stop_rgb(p, 1, Channel(b.Red), Channel(b.Green), Channel(b.Blue));
            // PAD keeps the end colours beyond the two stops rather than leaving them transparent.
            cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
            cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
        }
        cairo_set_source(cr, p);
        // The context holds its own reference after cairo_set_source, so the pattern can be
        // released before the fill.
        cairo_pattern_destroy(p);
        cairo_fill(cr);
    }
    cairo_new_path(cr);
    cairo_restore(cr);
    d->EndDraw();
    if (!ok) {
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return ok;
}

namespace {

void Pixels(HDC dc, const RECT& r, int colorIndex) {
    // System-colour brushes are passed as colour index + 1, the GDI convention FillRect accepts in
    // place of a brush handle.
    FillRect(dc, &r, (HBRUSH)(uintptr_t)(colorIndex + 1));
}

// A two-pixel 3D edge: outer and inner colours for the top-left and the
// bottom-right sides.
void Edge(HDC dc, const RECT& r, int outerTL, int outerBR, int innerTL, int innerBR) {
    // The top-left colour covers the top row, except its last pixel, and the left column between
    // the rows. The bottom-right colour owns both the top-right and bottom-left corner pixels.
    auto frame = [&](const RECT& f, int tl, int br) {
        // Frames with no width or height paint nothing, so tiny rectangles lose their inner ring
        // first.
        if (f.right - f.left < 1 || f.bottom - f.top < 1) {
            return;
        }
        Pixels(dc, RECT{f.left, f.top, f.right - 1, f.top + 1}, tl);
        Pixels(dc, RECT{f.left, f.top + 1, f.left + 1, f.bottom - 1}, tl);
        Pixels(dc, RECT{f.left, f.bottom - 1, f.right, f.bottom}, br);
        Pixels(dc, RECT{f.right - 1, f.top, f.right, f.bottom - 1}, br);
    };
    frame(r, outerTL, outerBR);
    // The inner ring is one pixel inside the outer, giving the two-pixel edge.
    frame(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, innerTL, innerBR);
}

// The button face with its edge; returns the area inside the edge.
RECT ButtonFrame(HDC dc, const RECT& r, UINT state) {
    // A checked button is drawn the same as a pressed one.
    bool down = (state & (DFCS_PUSHED | DFCS_CHECKED)) != 0;
    if (!(state & DFCS_TRANSPARENT)) {
        Pixels(dc, r, COLOR_BTNFACE);
    }
    // Flat and mono buttons get a one-pixel frame instead of the 3D edge, so their content area is
    // inset by 1 rather than 2.
    if (state & (DFCS_FLAT | DFCS_MONO)) {
        HBRUSH b = (HBRUSH)(uintptr_t)((state & DFCS_MONO ? COLOR_WINDOWFRAME : COLOR_BTNSHADOW) + 1);
        FrameRect(dc, &r, b);
        return RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
    // Pressed buttons swap light and dark, with the dark shadow on the outer top-left, so the face
    // looks sunken.
    if (down) {
        Edge(dc, r, COLOR_3DDKSHADOW, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW, COLOR_3DLIGHT);
    } else {
        Edge(dc, r, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW, COLOR_3DLIGHT, COLOR_BTNSHADOW);
    }
    return RECT{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
}

// The caption glyphs, drawn with whole pixels in a square centred in r.
void CaptionGlyph(HDC dc, const RECT& r, UINT kind, UINT state) {
    int size = std::min(r.right - r.left, r.bottom - r.top);
    // Glyph side is 5/8 of the square, forced odd so it has a centre pixel. Size 16 gives 10, then
    // 9; size 1 gives 0, then 1.
    int glyph = std::max(size * 5 / 8 - ((size * 5 / 8) % 2 == 0 ? 1 : 0), 1);
    int x = r.left + (r.right - r.left - glyph) / 2;
    int y = r.top + (r.bottom - r.top - glyph) / 2;
    // A pressed glyph shifts one pixel down and right, matching the sunken edge.
    if (state & DFCS_PUSHED) {
        x++, y++;
    }
    int color = (state & DFCS_INACTIVE) ? COLOR_GRAYTEXT : COLOR_BTNTEXT;
    // Stroke thickness grows with the glyph: 1 below 14 pixels, then glyph/7.
    int thick = std::max(1, glyph / 7);
    switch (kind) {
        case DFCS_CAPTIONCLOSE:
            // Each row paints thick + 1 pixels on both diagonals. The i + t < glyph test keeps the
            // strokes inside the square.
            for (int i = 0; i < glyph; i++) {
                for (int t = 0; t < thick + 1 && i + t < glyph; t++) {
                    Pixels(dc, RECT{x + i + t, y + i, x + i + t + 1, y + i + 1}, color);
                    Pixels(dc, RECT{x + glyph - 1 - i - t, y + i, x + glyph - i - t, y + i + 1}, color);
                }
            }
            break;
        case DFCS_CAPTIONMIN:
            // Minimize is a two-row bar along the glyph's bottom, one pixel in from each side.
            Pixels(dc, RECT{x + 1, y + glyph - 2, x + glyph - 1, y + glyph}, color);
            break;
        case DFCS_CAPTIONMAX: {
            // Maximize is a framed box with its second row filled as well, giving a thicker top
            // edge.
            RECT box{x, y, x + glyph, y + glyph};
            HBRUSH b = (HBRUSH)(uintptr_t)(color + 1);
            FrameRect(dc, &box, b);
            Pixels(dc, RECT{x, y + 1, x + glyph, y + 2}, color);
            break;
        }
        case DFCS_CAPTIONRESTORE: {
            HBRUSH b = (HBRUSH)(uintptr_t)(color + 1);
            // Restore draws two overlapping boxes of 2/3 size, e.g. 6 for a glyph of 9. The front
            // box's face is filled first so the back box's lines disappear behind it.
            int s = glyph * 2 / 3;
            RECT back{x + glyph - s, y, x + glyph, y + s};
            RECT front{x, y + glyph - s, x + s, y + glyph};
            FrameRect(dc, &back, b);
            Pixels(dc, front, COLOR_BTNFACE);
            FrameRect(dc, &front, b);
            Pixels(dc, RECT{front.left, front.top + 1, front.right, front.top + 2}, color);
            break;
        }
    }
}

}  // namespace

BOOL DrawFrameControl(HDC dc, RECT* rect, UINT type, UINT state) {
    if (!DC(dc) || !rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A copy, because DFCS_ADJUSTRECT may overwrite *rect while drawing still uses the original.
    const RECT r = *rect;
    switch (type) {
        case DFC_BUTTON: {
            // The low byte selects the control kind; of the button kinds only push buttons are
            // drawn.
            if ((state & 0xFF) != DFCS_BUTTONPUSH) {
                return FALSE;
            }
            RECT inner = ButtonFrame(dc, r, state);
            if (state & DFCS_ADJUSTRECT) {
                *rect = inner;
            }
            return TRUE;
        }
        case DFC_CAPTION: {
            UINT kind = state & 0xFF;
            // Kinds above DFCS_CAPTIONRESTORE, such as the help glyph, are refused before anything
            // is drawn.
            if (kind > DFCS_CAPTIONRESTORE) {
                return FALSE;
            }
            // Caption buttons share the push-button face and edge, and the glyph goes inside the
            // edge.
            RECT inner = ButtonFrame(dc, r, state);
            CaptionGlyph(dc, inner, kind, state);
            if (state & DFCS_ADJUSTRECT) {
                *rect = inner;
            }
            return TRUE;
        }
        case DFC_SCROLL: {
            if ((state & 0xFF) != DFCS_SCROLLSIZEGRIP && (state & 0xFF) != DFCS_SCROLLSIZEGRIPRIGHT) {
                return FALSE;
            }
            if (!(state & DFCS_TRANSPARENT)) {
                Pixels(dc, r, COLOR_BTNFACE);
            }
            // Three ridges across the bottom-right corner, each a light
            // line and two shadow lines, 4 pixels apart.
            int size = std::min(r.right - r.left, r.bottom - r.top);
            // Diagonal k is k pixels long, from (right - k, bottom - 1) up to (right - 1, bottom -
            // k). Phases 0, 1, 2 paint light, shadow, shadow and phase 3 is a gap. Nothing is
            // drawn past k = 12, and a smaller square simply has fewer ridges.
            for (int k = 1; k < size; k++) {
                int phase = (k - 1) % 4;
                if (k > 12 || phase == 3) {
                    continue;
                }
                int color = phase == 0 ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW;
                for (int j = 0; j < k; j++) {
                    int px = r.right - k + j, py = r.bottom - 1 - j;
                    Pixels(dc, RECT{px, py, px + 1, py + 1}, color);
                }
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}
