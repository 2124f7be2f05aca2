// GDI+ graphics over cairo: matrices, paths, pens, brushes, coverage-mask
// regions, image attributes, and the drawing calls.
//
// Every drawing call runs in device space through DeviceMatrix (world ×
// page units × pixel offset). With a clip, the drawing goes into a group
// that is then painted through the clip's A8 coverage mask, so any region
// (unions, exclusions, widened paths) clips exactly.

#include "gdiplus_internal.h"
#include "gdiplus_print_internal.h"
#include "win/gdiplus_print.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

using namespace Gdiplus;
using namespace gdiplus_detail;

namespace gdiplus_detail {

// Replays the stored points as cairo path operations in the current user space.
void PathData::Append(cairo_t* cr) const {
    size_t n = points.size();
    for (size_t i = 0; i < n; i++) {
        BYTE t = types[i] & PathPointTypePathTypeMask;
        const PointF& p = points[i];
        // Only the type bits are compared; flags such as PathPointTypeCloseSubpath sit outside the
        // mask.
        if (t == PathPointTypeStart) {
            cairo_move_to(cr, p.X, p.Y);
        } else if (t == PathPointTypeBezier && i + 2 < n) {
            const PointF& p2 = points[i + 1];
            const PointF& p3 = points[i + 2];
            cairo_curve_to(cr, p.X, p.Y, p2.X, p2.Y, p3.X, p3.Y);
            i += 2;
        } else {
            cairo_line_to(cr, p.X, p.Y);
        }
        // Checked on the last point consumed, so a close flag on a Bézier's end point closes the
        // figure.
        if (types[i] & PathPointTypeCloseSubpath) {
            cairo_close_path(cr);
        }
    }
}

// Moves every point by the matrix; results are stored back as REAL, losing double precision.
void PathData::Transform(const cairo_matrix_t& m) {
    for (PointF& p : points) {
        double x = p.X, y = p.Y;
        cairo_matrix_transform_point(&m, &x, &y);
        p.X = (REAL)x;
        p.Y = (REAL)y;
    }
}

// Sets cr's source from the brush: either a solid colour or a two-stop linear gradient running
// from p1 to p2.
void BrushSpec::SetSource(cairo_t* cr) const {
    auto rgba = [](cairo_pattern_t* pat, double offset, ARGB c) {
        // ARGB keeps alpha in the top byte, then red, green and blue. Example: 0x80FF0000 is red
        // at alpha 128/255.
        cairo_pattern_add_color_stop_rgba(pat, offset, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                          (c & 0xFF) / 255.0, (c >> 24) / 255.0);
    };
    if (kind == Solid) {
        ARGB c = color1;
        cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                              (c >> 24) / 255.0);
        return;
    }
    cairo_pattern_t* pat = cairo_pattern_create_linear(p1.X, p1.Y, p2.X, p2.Y);
    rgba(pat, 0, color1);
    rgba(pat, 1, color2);
    // Tile and TileFlipY repeat the gradient, TileFlipX and TileFlipXY reflect it, and every other
    // mode pads with the end colours.
    switch (wrap) {
    case WrapModeTile:
    case WrapModeTileFlipY:
        cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
        break;
    case WrapModeTileFlipX:
    case WrapModeTileFlipXY:
        cairo_pattern_set_extend(pat, CAIRO_EXTEND_REFLECT);
        break;
    default:
        cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
        break;
    }
    cairo_set_source(cr, pat);
    // cairo_set_source takes its own reference, so the pattern can be released here.
    cairo_pattern_destroy(pat);
}

// Sets width, caps, join, miter limit and dashes on cr. minWidth is the least width allowed, which
// keeps thin pens one device pixel wide.
void PenSpec::Apply(cairo_t* cr, double minWidth) const {
    double w = std::max((double)width, minWidth);
    cairo_set_line_width(cr, w);
    auto capOf = [](int cap) {
        switch (cap) {
        case LineCapSquare:
            return CAIRO_LINE_CAP_SQUARE;
        case LineCapRound:
            return CAIRO_LINE_CAP_ROUND;
        default:
            // Triangle caps are drawn by the caller (cairo has none).
            return CAIRO_LINE_CAP_BUTT;
        }
    };
    bool dashed = dashStyle != DashStyleSolid;
    // A dashed pen uses its dash cap on every end, the line's two ends included. A solid pen uses
    // startCap here, and Stroke draws its own caps when the ends differ.
    cairo_set_line_cap(cr, capOf(dashed ? (int)dashCap : (int)startCap));
    switch (join) {
    case LineJoinBevel:
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
        break;
    case LineJoinRound:
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        break;
    default:
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        break;
    }
    // Miter limits below 1 are raised to 1.
    cairo_set_miter_limit(cr, std::max(1.0f, miterLimit));
    if (dashed) {
        std::vector<double> d;
        switch (dashStyle) {
        case DashStyleDash:
            // Preset patterns are measured in pen widths: here a dash of 3 widths followed by a
            // gap of 1.
            d = {3, 1};
            break;
        case DashStyleDot:
            d = {1, 1};
            break;
        case DashStyleDashDot:
            d = {3, 1, 1, 1};
            break;
        case DashStyleDashDotDot:
            d = {3, 1, 1, 1, 1, 1};
            break;
        default:
            d.assign(dashes.begin(), dashes.end());
            break;
        }
        bool any = false;
        // Dash lengths and the offset scale with the drawn width. Example: DashStyleDash at width
        // 2 gives {6, 2}.
        for (double& v : d) {
            v *= w;
            any = any || v > 0;
        }
        // A pattern made only of zeros is not passed to cairo.
        if (any) {
            cairo_set_dash(cr, d.data(), (int)d.size(), dashOffset * w);
        }
    } else {
        cairo_set_dash(cr, nullptr, 0, 0);
    }
}

namespace {

// Masks are at least 1×1 pixels.
cairo_surface_t* NewMask(int w, int h) { return cairo_image_surface_create(CAIRO_FORMAT_A8, std::max(w, 1), std::max(h, 1)); }

// Draws one leaf region into a mask with cr's current source. A widened path is stroked with its
// pen instead of being filled.
void FillShape(cairo_t* cr, const RegionNode& n) {
    if (n.kind == RegionNode::Rectangle) {
        cairo_rectangle(cr, n.rect.X, n.rect.Y, n.rect.Width, n.rect.Height);
        cairo_fill(cr);
        return;
    }
    const PathData& p = *n.path;
    p.Append(cr);
    if (p.widenedWith) {
        p.widenedWith->Apply(cr, 0);
        cairo_stroke(cr);
    } else {
        // The path's own fill mode decides coverage.
        cairo_set_fill_rule(cr, p.fillMode == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
    }
}

}  // namespace

// Returns a copy of the region with m applied after each leaf's own matrix, leaving the input
// unchanged. Infinite and empty nodes carry no shape and are copied as they are.
RegionRef RegionTransformed(const RegionRef& node, const cairo_matrix_t& m) {
    auto out = std::make_shared<RegionNode>(*node);
    if (node->kind == RegionNode::Combined) {
        out->a = RegionTransformed(node->a, m);
        out->b = RegionTransformed(node->b, m);
    } else if (node->kind == RegionNode::Rectangle || node->kind == RegionNode::Path) {
        cairo_matrix_multiply(&out->m, &node->m, &m);
    }
    return out;
}

RegionRef RegionCombined(const RegionRef& a, const RegionRef& b, CombineMode mode) {
    // Replace drops the current region and shares b.
    if (mode == CombineModeReplace) {
        return b;
    }
    auto out = std::make_shared<RegionNode>();
    out->kind = RegionNode::Combined;
    out->mode = mode;
    out->a = a;
    out->b = b;
    return out;
}

// True only when the tree surely covers everything. Xor, Exclude and Complement always answer
// false.
bool RegionIsInfinite(const RegionRef& node) {
    if (node->kind == RegionNode::Infinite) {
        return true;
    }
    if (node->kind == RegionNode::Combined) {
        switch (node->mode) {
        case CombineModeUnion:
            return RegionIsInfinite(node->a) || RegionIsInfinite(node->b);
        case CombineModeIntersect:
            return RegionIsInfinite(node->a) && RegionIsInfinite(node->b);
        default:
            return false;
        }
    }
    return false;
}

// A rectangle that encloses the region. For Exclude and Complement it bounds the operand that can
// remain, so it can be larger than the region itself.
RectF RegionBounds(const RegionRef& node) {
    // Spans -4194304 to 4194304 on both axes.
    const RectF infinite(-4194304.0f, -4194304.0f, 8388608.0f, 8388608.0f);
    auto unite = [](const RectF& a, const RectF& b) {
        // An empty operand does not widen a union.
        if (a.IsEmptyArea()) return b;
        if (b.IsEmptyArea()) return a;
        REAL l = std::min(a.X, b.X), t = std::min(a.Y, b.Y);
        REAL r = std::max(a.GetRight(), b.GetRight()), btm = std::max(a.GetBottom(), b.GetBottom());
        return RectF(l, t, r - l, btm - t);
    };
    switch (node->kind) {
    case RegionNode::Infinite:
        return infinite;
    case RegionNode::Empty:
        return RectF();
    case RegionNode::Rectangle:
    case RegionNode::Path: {
        // A 1×1 scratch context is enough, since only its path extents are used, never its pixels.
        cairo_surface_t* s = NewMask(1, 1);
        cairo_t* cr = cairo_create(s);
        // With the node's matrix set, the extents come back in the shape's own space, which is why
        // the corners are mapped afterwards.
        cairo_set_matrix(cr, &node->m);
        double x1, y1, x2, y2;
        if (node->kind == RegionNode::Rectangle) {
            cairo_rectangle(cr, node->rect.X, node->rect.Y, node->rect.Width, node->rect.Height);
            cairo_fill_extents(cr, &x1, &y1, &x2, &y2);
        } else {
            node->path->Append(cr);
            if (node->path->widenedWith) {
                node->path->widenedWith->Apply(cr, 0);
                cairo_stroke_extents(cr, &x1, &y1, &x2, &y2);
            } else {
                cairo_fill_extents(cr, &x1, &y1, &x2, &y2);
            }
        }
        // The extents are in the shape's space; map their corners.
        double xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
        double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
        for (int i = 0; i < 4; i++) {
            cairo_matrix_transform_point(&node->m, &xs[i], &ys[i]);
            l = std::min(l, xs[i]);
            r = std::max(r, xs[i]);
            t = std::min(t, ys[i]);
            b = std::max(b, ys[i]);
        }
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        // Degenerate or NaN extents give an empty rectangle.
        if (!(r > l) || !(b > t)) {
            return RectF();
        }
        return RectF((REAL)l, (REAL)t, (REAL)(r - l), (REAL)(b - t));
    }
    case RegionNode::Combined: {
        RectF a = RegionBounds(node->a), b = RegionBounds(node->b);
        switch (node->mode) {
        case CombineModeIntersect: {
            REAL l = std::max(a.X, b.X), t = std::max(a.Y, b.Y);
            REAL r = std::min(a.GetRight(), b.GetRight()), btm = std::min(a.GetBottom(), b.GetBottom());
            // Disjoint or empty operands give an empty rectangle.
            return (r > l && btm > t && !a.IsEmptyArea() && !b.IsEmptyArea()) ? RectF(l, t, r - l, btm - t) : RectF();
        }
        case CombineModeExclude:
            return a;
        case CombineModeComplement:
            return b;
        default:
            return unite(a, b);
        }
    }
    }
    return RectF();
}

// Renders the region into a width×height A8 coverage mask, with m mapping device space into the
// mask, for example a translation by -x0, -y0 for a mask whose origin is at x0, y0. The caller
// owns the returned surface.
cairo_surface_t* RegionMask(const RegionRef& node, int width, int height, const cairo_matrix_t& m) {
    cairo_surface_t* s = NewMask(width, height);
    cairo_t* cr = cairo_create(s);
    switch (node->kind) {
    case RegionNode::Infinite:
        // The default source is opaque black, so the paint gives full coverage.
        cairo_paint(cr);
        break;
    case RegionNode::Empty:
        break;
    case RegionNode::Rectangle:
    case RegionNode::Path: {
        cairo_matrix_t full;
        cairo_matrix_multiply(&full, &node->m, &m);
        cairo_set_matrix(cr, &full);
        FillShape(cr, *node);
        break;
    }
    case RegionNode::Combined: {
        // Both operands are rendered at full size. a is then copied in, and b is composited over
        // it with the combine mode's operator.
        cairo_surface_t* a = RegionMask(node->a, width, height, m);
        cairo_surface_t* b = RegionMask(node->b, width, height, m);
        cairo_set_source_surface(cr, a, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_operator_t op = CAIRO_OPERATOR_OVER;
        switch (node->mode) {
        // IN keeps a only where b covers it, XOR keeps either but not both, DEST_OUT removes b
        // from a, OUT keeps b outside a, and union uses OVER.
        case CombineModeIntersect:
            op = CAIRO_OPERATOR_IN;
            break;
        case CombineModeXor:
            op = CAIRO_OPERATOR_XOR;
            break;
        case CombineModeExclude:
            op = CAIRO_OPERATOR_DEST_OUT;
            break;
        case CombineModeComplement:
            op = CAIRO_OPERATOR_OUT;
            break;
        default:
            break;
        }
        cairo_set_operator(cr, op);
        cairo_set_source_surface(cr, b, 0, 0);
        cairo_paint(cr);
        cairo_surface_destroy(a);
        cairo_surface_destroy(b);
        break;
    }
    }
    cairo_destroy(cr);
    // Flushed so callers that read the pixels directly see all the drawing.
    cairo_surface_flush(s);
    return s;
}

}  // namespace gdiplus_detail

// ------------------------------------------------------------ graphics

GpGraphics::~GpGraphics() {
    // The graphics owns the cached clip mask and the scratch surface.
    if (clipMask) {
        cairo_surface_destroy(clipMask);
    }
    if (scratch) {
        cairo_surface_destroy(scratch);
    }
}

// Drops the cached mask so the next Painter rebuilds it from the new clip.
void GpGraphics::ClipChanged() {
    if (clipMask) {
        cairo_surface_destroy(clipMask);
        clipMask = nullptr;
    }
}

// Maps page units to device pixels: the pixels per unit on each axis times the page scale.
// Example: page scale 2 with a unit of p pixels gives 2p pixels per unit.
cairo_matrix_t GpGraphics::PageMatrix() const {
    double sx = UnitToPixels(state.pageUnit, dpiX) * state.pageScale;
    double sy = UnitToPixels(state.pageUnit, dpiY) * state.pageScale;
    cairo_matrix_t page = MakeMatrix(sx, 0, 0, sy, 0, 0);
    // GDI+ puts pixel centres on whole coordinates unless asked for the
    // half-pixel offset; cairo's are at .5.
    if (state.pixelOffset != PixelOffsetModeHalf && state.pixelOffset != PixelOffsetModeHighQuality) {
        // A shift of half a pixel on both axes.
        page.x0 += 0.5;
        page.y0 += 0.5;
    }
    return page;
}

// The world transform is applied first, then the page matrix.
cairo_matrix_t GpGraphics::DeviceMatrix() const {
    cairo_matrix_t page = PageMatrix();
    cairo_matrix_t out;
    cairo_matrix_multiply(&out, &state.world, &page);
    return out;
}

// Pixels per page unit vertically, without the half-pixel offset.
double GpGraphics::PageScaleY() const { return UnitToPixels(state.pageUnit, dpiY) * state.pageScale; }

namespace {

// A device-space rectangle x0 <= x1, y0 <= y1 (empty when equal).
struct DeviceBox {
    double x0, y0, x1, y1;
};

// The clip as one device rectangle, when it is one: an axis-aligned
// rectangle, or intersections of such (and of the infinite region). Such a
// clip is given to cairo as a rectangle, which costs next to nothing; only
// other shapes go through a coverage mask.
bool RegionAsBox(const RegionRef& n, DeviceBox* out) {
    // Returns true and fills the box when the clip is exactly one device rectangle, and false when
    // it needs a mask.
    switch (n->kind) {
    case RegionNode::Infinite:
        *out = DeviceBox{-4194304.0, -4194304.0, 4194304.0, 4194304.0};
        return true;
    case RegionNode::Empty:
        *out = DeviceBox{0, 0, 0, 0};
        return true;
    case RegionNode::Rectangle: {
        // A rotated or skewed rectangle is not axis-aligned, so it needs a mask.
        if (n->m.xy != 0 || n->m.yx != 0) {
            return false;
        }
        double xa = n->rect.X, ya = n->rect.Y;
        double xb = (double)n->rect.X + n->rect.Width, yb = (double)n->rect.Y + n->rect.Height;
        // A rectangle with a negative size clips everything out.
        if (xb < xa || yb < ya) {
            *out = DeviceBox{0, 0, 0, 0};
            return true;
        }
        cairo_matrix_transform_point(&n->m, &xa, &ya);
        cairo_matrix_transform_point(&n->m, &xb, &yb);
        *out = DeviceBox{std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb)};
        return true;
    }
    case RegionNode::Combined: {
        if (n->mode != CombineModeIntersect) {
            return false;
        }
        DeviceBox a, b;
        if (!RegionAsBox(n->a, &a) || !RegionAsBox(n->b, &b)) {
            return false;
        }
        // The intersection of the two boxes. x1 and y1 are clamped, so disjoint boxes give an
        // empty box rather than an inverted one.
        out->x0 = std::max(a.x0, b.x0);
        out->y0 = std::max(a.y0, b.y0);
        out->x1 = std::max(out->x0, std::min(a.x1, b.x1));
        out->y1 = std::max(out->y0, std::min(a.y1, b.y1));
        return true;
    }
    default:
        return false;
    }
}

// Brackets one drawing call: the target's context with the device matrix,
// anti-aliasing and compositing set, clipped to the clip's rectangle when
// it is one, else drawing into a group that is painted through the clip's
// mask (a group no larger than the clip's bounds).
class Painter {
  public:
    // Picks the target context. A DC lends its context until EndDraw; a bitmap's pulled surface or
    // the scratch surface gets a new context, which own marks for the destructor to destroy.
    explicit Painter(GpGraphics* g) : g(g) {
        if (g->dc) {
            cr = g->dc->BeginDraw();
        } else if (g->bitmap) {
            surface = g->bitmap->Pull();
            cr = cairo_create(surface);
            own = true;
        } else {
            cr = cairo_create(g->scratch);
            own = true;
        }
        // Saved so the clip, matrix and operator set below are undone in the destructor.
        cairo_save(cr);
        if (!own) {
            // Only a DC's context carries a matrix of its own. It becomes the base that the device
            // matrix is applied on top of.
            cairo_get_matrix(cr, &g->base);
        }
        // No clip, or an infinite one, leaves drawing unclipped.
        masked = g->state.clip && !RegionIsInfinite(g->state.clip);
        DeviceBox box;
        if (masked && RegionAsBox(g->state.clip, &box)) {
            masked = false;
            // The box is in device space, so only the base matrix applies to it.
            cairo_set_matrix(cr, &g->base);
            cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
            cairo_clip(cr);
        } else if (masked && g->dc && g->dc->IsPrinter() && ClipWithPaths(cr, g->state.clip)) {
            // A printer's document keeps a clip it can express as clipping paths.
            masked = false;
        } else if (masked) {
            // The mask covers the whole target and is built once per clip, then reused by every
            // call until ClipChanged drops it.
            if (!g->clipMask) {
                g->clipMask = RegionMask(g->state.clip, g->width, g->height, MakeMatrix(1, 0, 0, 1, 0, 0));
            }
            // The group (and the compositing through the mask) covers only
            // the clip's bounds, not the whole target.
            RectF b = RegionBounds(g->state.clip);
            cairo_set_matrix(cr, &g->base);
            // Bounds are rounded outward so partly covered edge pixels stay inside the group.
            cairo_rectangle(cr, std::floor(b.X), std::floor(b.Y), std::ceil(b.GetRight()) - std::floor(b.X),
                            std::ceil(b.GetBottom()) - std::floor(b.Y));
            cairo_clip(cr);
            // Drawing goes into this group, which the destructor paints through the mask.
            cairo_push_group(cr);
        }
        cairo_matrix_t dev = g->DeviceMatrix();
        cairo_matrix_t full;
        // The device matrix applies first, then the base.
        cairo_matrix_multiply(&full, &dev, &g->base);
        cairo_set_matrix(cr, &full);
        // Anti-aliasing is on only for AntiAlias and HighQuality; every other mode draws aliased.
        bool smooth = g->state.smoothing == SmoothingModeAntiAlias || g->state.smoothing == SmoothingModeHighQuality;
        cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
        // When masked, SourceCopy is applied instead at the moment the group is composited through
        // the mask.
        if (!masked && g->state.compositing == CompositingModeSourceCopy) {
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        }
    }
    ~Painter() {
        if (masked) {
            // The group becomes the source and is drawn through the mask under the base matrix,
            // where the mask's pixels line up with the device.
            cairo_pop_group_to_source(cr);
            cairo_set_matrix(cr, &g->base);
            if (g->state.compositing == CompositingModeSourceCopy) {
                cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            }
            cairo_mask_surface(cr, g->clipMask, 0, 0);
        }
        // Undoes the clip, matrix and operator set in the constructor.
        cairo_restore(cr);
        if (g->dc) {
            g->dc->EndDraw();
        } else {
            cairo_destroy(cr);
            if (g->bitmap) {
                // The surface now holds drawing that the bitmap's pixels do not have yet.
                g->bitmap->surfaceDirty = true;
                // The caller may read its own memory at any time.
                if (g->bitmap->base != g->bitmap->pixels.data()) {
                    // When the bitmap's base is not its own pixel buffer, the drawing is pushed at
                    // once, so memory the caller supplied is current after each call.
                    g->bitmap->Push();
                }
            }
        }
    }
    cairo_t* Cr() const { return cr; }
    // One device pixel in user units (for the thinnest pen).
    double PixelInUser() const {
        // Converts one device pixel along x into user units. Example: a world scale of 2 makes it
        // 0.5.
        double dx = 1, dy = 0;
        cairo_device_to_user_distance(cr, &dx, &dy);
        return std::hypot(dx, dy);
    }

  private:
    GpGraphics* g;
    cairo_t* cr = nullptr;
    cairo_surface_t* surface = nullptr;
    bool own = false;
    bool masked = false;
};

// Fills the path built by shape with the brush through a Painter; mode picks the fill rule.
GpStatus Fill(GpGraphics* g, const GpBrush* brush, const std::function<void(cairo_t*)>& shape,
              FillMode mode = FillModeAlternate) {
    if (!g || !brush) {
        return InvalidParameter;
    }
    Painter p(g);
    brush->SetSource(p.Cr());
    cairo_set_fill_rule(p.Cr(), mode == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    shape(p.Cr());
    cairo_fill(p.Cr());
    return Ok;
}

// Strokes the path built by shape with the pen. A solid pen with two different caps, or with a
// triangle cap, gets its caps drawn separately, because cairo gives one cap to every end.
GpStatus Stroke(GpGraphics* g, const GpPen* pen, const std::function<void(cairo_t*)>& shape) {
    if (!g || !pen) {
        return InvalidParameter;
    }
    Painter p(g);
    cairo_t* cr = p.Cr();
    pen->brush.SetSource(cr);
    // Taken before the pen transform, so the least width is one device pixel of the drawing's
    // space.
    double minWidth = p.PixelInUser();
    cairo_matrix_t penM = pen->transform;
    bool identity = penM.xx == 1 && penM.yx == 0 && penM.xy == 0 && penM.yy == 1;
    // The path is built before the pen transform is applied. Only the stroke's shape follows that
    // transform, since cairo strokes with the matrix current at stroke time.
    shape(cr);
    if (!identity) {
        // The pen's own transform shapes the stroke, not the path.
        cairo_transform(cr, &penM);
    }
    pen->Apply(cr, minWidth);
    bool ownCaps = pen->dashStyle == DashStyleSolid &&
                   (pen->startCap != pen->endCap || pen->startCap == LineCapTriangle);
    if (!ownCaps) {
        cairo_stroke(cr);
        return Ok;
    }
    // cairo gives both ends of a line one cap: draw the line without caps and
    // add each end's own.
    // Line and caps go into a group where the caps replace what lies under
    // them and reach a pixel into the line, so no seam shows where they meet
    // and translucent pens do not darken there.
    cairo_path_t* flat = cairo_copy_path_flat(cr);
    // Grouped only under OVER. The other operator Painter sets, SOURCE for SourceCopy, already
    // makes line and caps replace what lies under them.
    bool grouped = cairo_get_operator(cr) == CAIRO_OPERATOR_OVER;
    if (grouped) {
        cairo_push_group(cr);
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
    if (grouped) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    }
    double hw = std::max((double)pen->width, minWidth) / 2;
    // Caps reach back one device pixel into the line only inside the group, where SOURCE keeps the
    // overlap from blending twice.
    double overlap = grouped ? minWidth : 0;
    // Adds and fills one cap at (px, py), pointing away from (qx, qy). Flat caps and zero-length
    // end segments draw nothing.
    auto cap = [&](LineCap kind, double px, double py, double qx, double qy) {
        // (px, py) is the end, (qx, qy) the point before it on the line.
        double dx = px - qx, dy = py - qy, len = std::hypot(dx, dy);
        if (len == 0 || kind == LineCapFlat) {
            return;
        }
        dx /= len;
        dy /= len;
        // (dx, dy) is the line's unit direction at its end and (nx, ny) the normal scaled to half
        // the width. Example: an end pointing right at width 4 gives direction (1, 0) and normal
        // (0, 2).
        double nx = -dy * hw, ny = dx * hw;
        double bx = px - dx * overlap, by = py - dy * overlap;
        switch (kind) {
        // A square cap is a rectangle running from overlap behind the end to half a width past it.
        case LineCapSquare:
            cairo_move_to(cr, bx + nx, by + ny);
            cairo_line_to(cr, px + nx + dx * hw, py + ny + dy * hw);
            cairo_line_to(cr, px - nx + dx * hw, py - ny + dy * hw);
            cairo_line_to(cr, bx - nx, by - ny);
            break;
        case LineCapRound:
            cairo_new_sub_path(cr);
            // A round cap is a full circle of half the width around the end.
            cairo_arc(cr, px, py, hw, 0, 2 * M_PI);
            break;
        // A triangle cap runs from the two sides of the line to a point half a width past the end.
        case LineCapTriangle:
            cairo_move_to(cr, bx + nx, by + ny);
            cairo_line_to(cr, px + nx, py + ny);
            cairo_line_to(cr, px + dx * hw, py + dy * hw);
            cairo_line_to(cr, px - nx, py - ny);
            cairo_line_to(cr, bx - nx, by - ny);
            break;
        default:
            return;
        }
        cairo_close_path(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
    };
    std::vector<std::pair<double, double>> pts;
    // Caps the figure collected in pts when it is open and has at least two distinct points, then
    // clears pts.
    auto finish = [&](bool closed) {
        // Repeated points say nothing about the direction.
        std::vector<std::pair<double, double>> u;
        for (const auto& q : pts) {
            if (u.empty() || u.back() != q) {
                u.push_back(q);
            }
        }
        if (!closed && u.size() >= 2) {
            cap(pen->startCap, u[0].first, u[0].second, u[1].first, u[1].second);
            size_t n = u.size();
            cap(pen->endCap, u[n - 1].first, u[n - 1].second, u[n - 2].first, u[n - 2].second);
        }
        pts.clear();
    };
    // Walks the flattened path. Each move caps the previous open figure and starts a new one; a
    // close marks its figure as closed, so it gets no caps.
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
        const cairo_path_data_t* d = &flat->data[i];
        switch (d->header.type) {
        case CAIRO_PATH_MOVE_TO:
            finish(false);
            pts.push_back({d[1].point.x, d[1].point.y});
            break;
        case CAIRO_PATH_LINE_TO:
            pts.push_back({d[1].point.x, d[1].point.y});
            break;
        case CAIRO_PATH_CLOSE_PATH:
            finish(true);
            break;
        default:
            break;
        }
    }
    // Caps the last figure when the path does not end with a close.
    finish(false);
    cairo_path_destroy(flat);
    if (grouped) {
        cairo_pop_group_to_source(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        // The group of line and caps is composited once with OVER, so a translucent pen blends
        // only once where a cap meets the line.
        cairo_paint(cr);
    }
    return Ok;
}

}  // namespace

namespace gdiplus_detail {
// Runs draw inside a Painter with the brush as source, clipped further to clipRect in user space
// when one is given; draw does its own filling or painting.
Status PaintWith(GpGraphics* g, const GpBrush* brush, const RectF* clipRect,
                 const std::function<void(cairo_t*)>& draw) {
    if (!g || !brush) {
        return InvalidParameter;
    }
    Painter p(g);
    cairo_t* cr = p.Cr();
    if (clipRect) {
        cairo_rectangle(cr, clipRect->X, clipRect->Y, clipRect->Width, clipRect->Height);
        cairo_clip(cr);
    }
    brush->SetSource(cr);
    draw(cr);
    return Ok;
}
}  // namespace gdiplus_detail

GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
    // The handle must be a DC; the graphics takes its size, DPI and current matrix from it.
    if (!hdc || !graphics || !hdc->IsDC()) {
        return InvalidParameter;
    }
    auto* dc = static_cast<gdi::detail::DeviceContext*>(hdc);
    GpGraphics* g = new GpGraphics();
    g->dc = dc;
    SIZE size = dc->DeviceSize();
    g->width = size.cx;
    g->height = size.cy;
    g->dpiX = g->dpiY = (float)dc->Dpi();
    // Kept as the base; Painter reads the DC's matrix again at each drawing call.
    cairo_get_matrix(dc->Cairo(), &g->base);
    *graphics = g;
    return Ok;
}

GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
    GpBitmap* b = dynamic_cast<GpBitmap*>(image);
    if (!b || !graphics) {
        return InvalidParameter;
    }
    // Indexed and CMYK bitmaps cannot be drawn into.
    if (IsIndexedPixelFormat(b->format) || b->format == PixelFormat32bppCMYK) {
        return OutOfMemory;  // as GDI+ answers for indexed bitmaps
    }
    // A locked bitmap cannot get a graphics.
    if (b->locked) {
        return WrongState;
    }
    GpGraphics* g = new GpGraphics();
    g->bitmap = b;
    g->width = b->width;
    g->height = b->height;
    g->dpiX = b->dpiX;
    g->dpiY = b->dpiY;
    // Counts the graphics open on this bitmap; GdipDeleteGraphics decrements it.
    b->graphicsCount++;
    *graphics = g;
    return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* g) {
    if (!g) {
        return InvalidParameter;
    }
    // A DC still held through GetDC is released before the graphics goes.
    if (g->heldDC) {
        GdipReleaseDC(g, g->heldDC);
    }
    // Groups left open still reach the document, so its drawing state is
    // as it was before them.
    while (g->printerGroups > 0) {
        GdipEndPrinterGroup(g, 1, nullptr, nullptr, FALSE, nullptr);
    }
    if (g->bitmap) {
        // The bitmap is pushed before its count of graphics drops.
        g->bitmap->Push();
        g->bitmap->graphicsCount--;
    }
    delete g;
    return Ok;
}

// Returns InvalidParameter when the condition is false; callers pass combined checks such as g &&
// dpi.
#define CHECK_G(g) \
    if (!(g)) return InvalidParameter

GpStatus GdipSetPageUnit(GpGraphics* g, Unit unit) {
    CHECK_G(g);
    // UnitWorld and any value outside UnitWorld..UnitMillimeter are rejected as page units.
    if (unit < UnitWorld || unit > UnitMillimeter || unit == UnitWorld) {
        return InvalidParameter;
    }
    g->state.pageUnit = unit;
    return Ok;
}
GpStatus GdipSetPageScale(GpGraphics* g, REAL scale) {
    CHECK_G(g);
    // Rejects zero, negative values and NaN.
    if (!(scale > 0)) {
        return InvalidParameter;
    }
    g->state.pageScale = scale;
    return Ok;
}
GpStatus GdipGetDpiY(GpGraphics* g, REAL* dpi) {
    CHECK_G(g && dpi);
    *dpi = g->dpiY;
    return Ok;
}
GpStatus GdipSetCompositingMode(GpGraphics* g, CompositingMode mode) {
    CHECK_G(g);
    g->state.compositing = mode;
    return Ok;
}
GpStatus GdipSetCompositingQuality(GpGraphics* g, CompositingQuality quality) {
    CHECK_G(g);
    g->state.compositingQuality = quality;
    return Ok;
}
GpStatus GdipSetSmoothingMode(GpGraphics* g, SmoothingMode mode) {
    CHECK_G(g);
    if (mode == SmoothingModeInvalid) {
        return InvalidParameter;
    }
    g->state.smoothing = mode;
    return Ok;
}
GpStatus GdipSetInterpolationMode(GpGraphics* g, InterpolationMode mode) {
    CHECK_G(g);
    g->state.interpolation = mode;
    return Ok;
}
GpStatus GdipSetPixelOffsetMode(GpGraphics* g, PixelOffsetMode mode) {
    CHECK_G(g);
    g->state.pixelOffset = mode;
    return Ok;
}
GpStatus GdipSetTextRenderingHint(GpGraphics* g, TextRenderingHint hint) {
    CHECK_G(g);
    g->state.textHint = hint;
    return Ok;
}

GpStatus GdipSaveGraphics(GpGraphics* g, GraphicsState* state) {
    CHECK_G(g && state);
    *state = g->nextState++;
    g->saved.push_back({*state, g->state});
    return Ok;
}

GpStatus GdipRestoreGraphics(GpGraphics* g, GraphicsState state) {
    CHECK_G(g);
    // Searches from the most recent save, and restoring one also discards every later save.
    for (size_t i = g->saved.size(); i-- > 0;) {
        if (g->saved[i].first == state) {
            g->state = g->saved[i].second;
            g->saved.resize(i);  // later saves go with it
            // The restored state may have a different clip, so the cached mask is dropped.
            g->ClipChanged();
            return Ok;
        }
    }
    return Ok;  // an unknown state is ignored, as GDI+ does
}

GpStatus GdipTranslateWorldTransform(GpGraphics* g, REAL dx, REAL dy, MatrixOrder order) {
    CHECK_G(g);
    // Combine puts the translation before or after the current world transform, as order says.
    Combine(&g->state.world, MakeMatrix(1, 0, 0, 1, dx, dy), order);
    return Ok;
}
GpStatus GdipScaleWorldTransform(GpGraphics* g, REAL sx, REAL sy, MatrixOrder order) {
    CHECK_G(g);
    Combine(&g->state.world, MakeMatrix(sx, 0, 0, sy, 0, 0), order);
    return Ok;
}

GpStatus GdipGraphicsClear(GpGraphics* g, ARGB color) {
    CHECK_G(g);
    Painter p(g);
    cairo_t* cr = p.Cr();
    // The identity matrix makes the paint cover the whole target whatever the world transform; the
    // Painter's clip still limits it.
    cairo_identity_matrix(cr);
    // SOURCE replaces pixels, alpha included, instead of blending over them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    BrushSpec b;
    b.color1 = color;
    b.SetSource(cr);
    cairo_paint(cr);
    return Ok;
}

GpStatus GdipFillRectangle(GpGraphics* g, GpBrush* brush, REAL x, REAL y, REAL w, REAL h) {
    return Fill(g, brush, [&](cairo_t* cr) { cairo_rectangle(cr, x, y, w, h); });
}

// Adds an ellipse inscribed in the rectangle as a scaled unit circle. The save and restore undo
// only the scaling; the path stays. Empty or negative sizes add nothing.
static void EllipsePath(cairo_t* cr, double x, double y, double w, double h) {
    if (w <= 0 || h <= 0) {
        return;
    }
    cairo_save(cr);
    cairo_translate(cr, x + w / 2, y + h / 2);
    cairo_scale(cr, w / 2, h / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_close_path(cr);
    cairo_restore(cr);
}

GpStatus GdipFillEllipse(GpGraphics* g, GpBrush* brush, REAL x, REAL y, REAL w, REAL h) {
    return Fill(g, brush, [&](cairo_t* cr) { EllipsePath(cr, x, y, w, h); });
}

// Adds the points as one figure, closed when close is set; a count of 0 adds nothing.
static void PolygonPath(cairo_t* cr, const GpPointF* pts, INT count, bool close) {
    for (INT i = 0; i < count; i++) {
        if (i == 0) {
            cairo_move_to(cr, pts[i].X, pts[i].Y);
        } else {
            cairo_line_to(cr, pts[i].X, pts[i].Y);
        }
    }
    if (close) {
        cairo_close_path(cr);
    }
}

GpStatus GdipFillPolygon(GpGraphics* g, GpBrush* brush, const GpPointF* points, INT count, FillMode mode) {
    // A count of 0 fills nothing.
    if (!points || count < 0) {
        return InvalidParameter;
    }
    return Fill(g, brush, [&](cairo_t* cr) { PolygonPath(cr, points, count, true); }, mode);
}

GpStatus GdipFillPath(GpGraphics* g, GpBrush* brush, GpPath* path) {
    if (!path) {
        return InvalidParameter;
    }
    // A widened path is stroked with the widening pen's width, caps and dashes, with the brush as
    // source.
    if (path->widenedWith) {
        // A widened path is the stroke's outline: fill it by stroking.
        if (!g || !brush) {
            return InvalidParameter;
        }
        Painter p(g);
        brush->SetSource(p.Cr());
        path->Append(p.Cr());
        path->widenedWith->Apply(p.Cr(), 0);
        cairo_stroke(p.Cr());
        return Ok;
    }
    return Fill(g, brush, [&](cairo_t* cr) { path->Append(cr); }, path->fillMode);
}

GpStatus GdipDrawLine(GpGraphics* g, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
    return Stroke(g, pen, [&](cairo_t* cr) {
        // A single segment through Stroke, so it gets the pen's own caps and dashes.
        cairo_move_to(cr, x1, y1);
        cairo_line_to(cr, x2, y2);
    });
}
GpStatus GdipDrawPath(GpGraphics* g, GpPen* pen, GpPath* path) {
    if (!path) {
        return InvalidParameter;
    }
    return Stroke(g, pen, [&](cairo_t* cr) { path->Append(cr); });
}

// ---------------------------------------------------------- images

GpStatus GdipDrawImagePointsRect(GpGraphics* g, GpImage* image, const GpPointF* points, INT count, REAL sx, REAL sy,
                                 REAL sw, REAL sh, Unit srcUnit, const GpImageAttributes* attributes, void*, void*) {
    GpBitmap* b = dynamic_cast<GpBitmap*>(image);
    // The three points are where the source's top-left, top-right and bottom-left corners land.
    // Only pixel source units and a non-empty source are accepted.
    if (!g || !b || !points || count != 3 || srcUnit != UnitPixel || sw == 0 || sh == 0) {
        return InvalidParameter;
    }
    // As Painter does for bitmaps it draws on, a bitmap with a surface is pushed before ToSurface
    // builds the source.
    if (b->surface) {
        b->Push();
    }
    // The colour matrix applies only while it is enabled in the attributes.
    const ColorMatrix* colors = attributes && attributes->hasMatrix ? &attributes->matrix : nullptr;
    cairo_surface_t* src = b->ToSurface(colors);
    // The source surface is released on this path and after drawing alike.
    if (cairo_surface_status(src) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(src);
        return OutOfMemory;
    }
    {
        Painter p(g);
        cairo_t* cr = p.Cr();
        // Map the source rectangle onto the parallelogram of the points.
        cairo_matrix_t m = MakeMatrix((points[1].X - points[0].X) / sw, (points[1].Y - points[0].Y) / sw,
                                      (points[2].X - points[0].X) / sh, (points[2].Y - points[0].Y) / sh,
                                      points[0].X, points[0].Y);
        cairo_transform(cr, &m);
        // Moves source (sx, sy) onto points[0].
        cairo_translate(cr, -sx, -sy);
        cairo_rectangle(cr, sx, sy, sw, sh);
        // Clipped to the source rectangle so the pattern's extend does not paint past it.
        cairo_clip(cr);
        cairo_set_source_surface(cr, src, 0, 0);
        cairo_pattern_t* pat = cairo_get_source(cr);
        // Modes not listed keep CAIRO_FILTER_GOOD.
        cairo_filter_t filter = CAIRO_FILTER_GOOD;
        switch (g->state.interpolation) {
        case InterpolationModeNearestNeighbor:
            filter = CAIRO_FILTER_NEAREST;
            break;
        case InterpolationModeBilinear:
        case InterpolationModeLowQuality:
        case InterpolationModeDefault:
            filter = CAIRO_FILTER_BILINEAR;
            break;
        case InterpolationModeHighQualityBicubic:
        case InterpolationModeHighQuality:
            filter = CAIRO_FILTER_BEST;
            break;
        default:
            break;
        }
        cairo_pattern_set_filter(pat, filter);
        // Without attributes, or with WrapModeClamp, edges are padded; WrapModeTile repeats, and
        // every other mode reflects.
        bool tile = attributes && attributes->wrap != WrapModeClamp;
        cairo_pattern_set_extend(pat, tile ? (attributes->wrap == WrapModeTile ? CAIRO_EXTEND_REPEAT
                                                                                : CAIRO_EXTEND_REFLECT)
                                           : CAIRO_EXTEND_PAD);
        cairo_paint(cr);
    }
    // Released once the Painter's scope above has finished its drawing.
    cairo_surface_destroy(src);
    return Ok;
}

GpStatus GdipDrawImageRectRect(GpGraphics* g, GpImage* image, REAL dx, REAL dy, REAL dw, REAL dh, REAL sx, REAL sy,
                               REAL sw, REAL sh, Unit srcUnit, const GpImageAttributes* attributes, void* cb,
                               void* cbData) {
    // The destination rectangle's top-left, top-right and bottom-left corners.
    GpPointF pts[3] = {PointF(dx, dy), PointF(dx + dw, dy), PointF(dx, dy + dh)};
    return GdipDrawImagePointsRect(g, image, pts, 3, sx, sy, sw, sh, srcUnit, attributes, cb, cbData);
}

GpStatus GdipDrawImageRect(GpGraphics* g, GpImage* image, REAL x, REAL y, REAL w, REAL h) {
    GpBitmap* b = dynamic_cast<GpBitmap*>(image);
    if (!b) {
        return InvalidParameter;
    }
    // The whole bitmap is the source.
    return GdipDrawImageRectRect(g, image, x, y, w, h, 0, 0, (REAL)b->width, (REAL)b->height, UnitPixel, nullptr,
                                 nullptr, nullptr);
}

GpStatus GdipDrawImage(GpGraphics* g, GpImage* image, REAL x, REAL y) {
    GpBitmap* b = dynamic_cast<GpBitmap*>(image);
    if (!b || !g) {
        return InvalidParameter;
    }
    // Drawn at its physical size: pixels scaled by the DPI ratio.
    REAL w = b->width * g->dpiX / b->dpiX / (REAL)UnitToPixels(g->state.pageUnit, g->dpiX) / g->state.pageScale;
    REAL h = b->height * g->dpiY / b->dpiY / (REAL)UnitToPixels(g->state.pageUnit, g->dpiY) / g->state.pageScale;
    return GdipDrawImageRect(g, image, x, y, w, h);
}

// ------------------------------------------------------------ GetHDC

namespace {

// A DC drawing into a bitmap's surface, handed out by GetHDC so GDI calls
// draw into the same pixels as the graphics.
class BitmapGraphicsDC final : public gdi::detail::DeviceContext {
  public:
    // Draws straight onto the bitmap's pulled surface at origin (0, 0).
    BitmapGraphicsDC(GpBitmap* b) : DeviceContext(b->Pull(), POINT{0, 0}, nullptr), b(b) {}
    bool Deletable() const override { return false; }  // goes back with ReleaseHDC
    // The bitmap's vertical DPI, rounded to the nearest whole number.
    int Dpi() const override { return (int)(b->dpiY + 0.5f); }
    SIZE DeviceSize() const override { return SIZE{b->width, b->height}; }

  private:
    GpBitmap* b;
};

}  // namespace

GpStatus GdipGetDC(GpGraphics* g, HDC* hdc) {
    if (!g || !hdc) {
        return InvalidParameter;
    }
    // Only one DC at a time: a second call before ReleaseDC gets ObjectBusy.
    if (g->heldDC) {
        return ObjectBusy;
    }
    // A graphics on a DC hands back that same DC, and ReleaseDC then deletes nothing.
    if (g->dc) {
        *hdc = g->dc;
        g->heldDC = g->dc;
        return Ok;
    }
    if (!g->bitmap) {
        // Only DC and bitmap graphics can hand out a DC.
        return NotImplemented;
    }
    g->bitmap->Push();
    g->heldDC = new BitmapGraphicsDC(g->bitmap);
    *hdc = g->heldDC;
    return Ok;
}

GpStatus GdipReleaseDC(GpGraphics* g, HDC hdc) {
    if (!g || !hdc || hdc != g->heldDC) {
        return InvalidParameter;
    }
    // For a bitmap graphics the DC was made by GetDC: its drawing is flushed, the DC is deleted,
    // and the bitmap's surface is marked as changed.
    if (!g->dc) {
        cairo_surface_flush(cairo_get_target(static_cast<gdi::detail::DeviceContext*>(hdc)->Cairo()));
        delete hdc;
        g->bitmap->surfaceDirty = true;
    }
    g->heldDC = nullptr;
    return Ok;
}

// ------------------------------------------------------------ clipping

static GpStatus SetClip(GpGraphics* g, const RegionRef& world, CombineMode mode) {
    // Mapped to device space now, so a later change of the world transform or page unit does not
    // move the clip.
    if (!g || !world) {
        return InvalidParameter;
    }
    cairo_matrix_t dev = g->DeviceMatrix();
    RegionRef device = RegionTransformed(world, dev);
    if (mode == CombineModeReplace) {
        g->state.clip = device;
    } else {
        // A graphics without a clip has the infinite one.
        RegionRef current = g->state.clip ? g->state.clip : std::make_shared<RegionNode>();
        g->state.clip = RegionCombined(current, device, mode);
    }
    // Drops the mask that was built for the old clip.
    g->ClipChanged();
    return Ok;
}

GpStatus GdipSetClipRect(GpGraphics* g, REAL x, REAL y, REAL w, REAL h, CombineMode mode) {
    // An axis-aligned rectangle under an unrotated device matrix lets Painter clip with a plain
    // rectangle instead of a mask.
    auto n = std::make_shared<RegionNode>();
    n->kind = RegionNode::Rectangle;
    n->rect = RectF(x, y, w, h);
    return SetClip(g, n, mode);
}

GpStatus GdipSetClipRegion(GpGraphics* g, GpRegion* region, CombineMode mode) {
    if (!region) {
        return InvalidParameter;
    }
    return SetClip(g, region->root, mode);
}

GpStatus GdipGetClip(GpGraphics* g, GpRegion* region) {
    CHECK_G(g && region);
    // No clip is reported as the infinite region.
    if (!g->state.clip) {
        region->root = std::make_shared<RegionNode>();
        return Ok;
    }
    // The stored clip is in device space; the inverse device matrix maps it back to world units.
    cairo_matrix_t inv = g->DeviceMatrix();
    if (cairo_matrix_invert(&inv) != CAIRO_STATUS_SUCCESS) {
        return GenericError;
    }
    region->root = RegionTransformed(g->state.clip, inv);
    return Ok;
}

GpStatus GdipGetClipBounds(GpGraphics* g, GpRectF* rect) {
    CHECK_G(g && rect);
    GpRegion r;
    // The bounds are in world units, because they come from the clip mapped back.
    GpStatus st = GdipGetClip(g, &r);
    if (st != Ok) {
        return st;
    }
    *rect = RegionBounds(r.root);
    return Ok;
}

// ------------------------------------------------------------ matrices

GpStatus GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix) {
    if (!matrix) {
        return InvalidParameter;
    }
    *matrix = new GpMatrix();
    (*matrix)->m = MakeMatrix(m11, m12, m21, m22, dx, dy);
    return Ok;
}
GpStatus GdipDeleteMatrix(GpMatrix* matrix) {
    return FreeObject(matrix);
}

// --------------------------------------------------------------- paths

GpStatus GdipCreatePath(FillMode mode, GpPath** path) {
    if (!path) {
        return InvalidParameter;
    }
    *path = new GpPath();
    (*path)->fillMode = mode;
    return Ok;
}

GpStatus GdipCreatePath2(const GpPointF* points, const BYTE* types, INT count, FillMode mode, GpPath** path) {
    if (!path || count < 0 || (count > 0 && (!points || !types))) {
        return InvalidParameter;
    }
    GpPath* p = new GpPath();
    p->fillMode = mode;
    // Points and types are copied; both arrays must have count entries.
    p->points.assign(points, points + count);
    p->types.assign(types, types + count);
    // A path must open with a start point; a Bézier needs its three points.
    for (INT i = 0; i < count; i++) {
        BYTE t = p->types[i] & PathPointTypePathTypeMask;
        if (i == 0) {
            // The first point always starts a figure.
            p->types[i] = (BYTE)((p->types[i] & ~PathPointTypePathTypeMask) | PathPointTypeStart);
        } else if (t == PathPointTypeBezier && i + 2 >= count) {
            p->types[i] = (BYTE)((p->types[i] & ~PathPointTypePathTypeMask) | PathPointTypeLine);
        } else if (t == PathPointTypeBezier) {
            i += 2;
        }
    }
    // A path that is empty or ends closed starts a new figure with the next point added.
    p->startNew = count == 0 || (p->types.back() & PathPointTypeCloseSubpath);
    *path = p;
    return Ok;
}

GpStatus GdipDeletePath(GpPath* path) {
    return FreeObject(path);
}
GpStatus GdipStartPathFigure(GpPath* path) {
    if (!path) {
        return InvalidParameter;
    }
    // The next point added starts a new figure.
    path->startNew = true;
    return Ok;
}
GpStatus GdipClosePathFigure(GpPath* path) {
    if (!path) {
        return InvalidParameter;
    }
    if (!path->types.empty()) {
        // Marks the last point as closing its figure; an empty path only sets startNew.
        path->types.back() |= PathPointTypeCloseSubpath;
    }
    path->startNew = true;
    return Ok;
}

// Appends one point. When a new figure is pending, its type becomes a start, whatever type was
// given.
static void AddPoint(GpPath* path, REAL x, REAL y, BYTE type) {
    if (path->startNew) {
        type = PathPointTypeStart;
        path->startNew = false;
    }
    path->points.push_back(PointF(x, y));
    path->types.push_back(type);
}

GpStatus GdipAddPathLine2(GpPath* path, const GpPointF* points, INT count) {
    if (!path || !points || count < 1) {
        return InvalidParameter;
    }
    // Consecutive lines continue the open figure, if there is one.
    for (INT i = 0; i < count; i++) {
        AddPoint(path, points[i].X, points[i].Y, PathPointTypeLine);
    }
    return Ok;
}
GpStatus GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2) {
    GpPointF pts[2] = {PointF(x1, y1), PointF(x2, y2)};
    return GdipAddPathLine2(path, pts, 2);
}
GpStatus GdipAddPathRectangle(GpPath* path, REAL x, REAL y, REAL w, REAL h) {
    if (!path) {
        return InvalidParameter;
    }
    // Each rectangle is its own closed figure of four points.
    path->startNew = true;
    AddPoint(path, x, y, PathPointTypeStart);
    AddPoint(path, x + w, y, PathPointTypeLine);
    AddPoint(path, x + w, y + h, PathPointTypeLine);
    AddPoint(path, x, y + h, PathPointTypeLine);
    return GdipClosePathFigure(path);
}
GpStatus GdipAddPathPolygon(GpPath* path, const GpPointF* points, INT count) {
    if (!path || !points || count < 3) {
        return InvalidParameter;
    }
    path->startNew = true;
    GdipAddPathLine2(path, points, count);
    return GdipClosePathFigure(path);
}
GpStatus GdipAddPathPath(GpPath* path, const GpPath* add, BOOL connect) {
    if (!path || !add) {
        return InvalidParameter;
    }
    for (size_t i = 0; i < add->points.size(); i++) {
        BYTE t = add->types[i];
        if (i == 0) {
            // With connect and an open figure, add's first point joins that figure with a line;
            // otherwise it starts a new figure. Later start points in add stay starts.
            if (connect && !path->startNew && !path->types.empty()) {
                t = (BYTE)((t & ~PathPointTypePathTypeMask) | PathPointTypeLine);
            } else {
                path->startNew = true;
            }
        }
        if (path->startNew) {
            t = (BYTE)((t & ~PathPointTypePathTypeMask) | PathPointTypeStart);
            path->startNew = false;
        }
        path->points.push_back(add->points[i]);
        path->types.push_back(t);
    }
    // Whether the next point starts a figure follows add's own state.
    path->startNew = add->startNew;
    return Ok;
}
GpStatus GdipGetPointCount(GpPath* path, INT* count) {
    if (!path || !count) {
        return InvalidParameter;
    }
    *count = (INT)path->points.size();
    return Ok;
}
GpStatus GdipGetPathPoints(GpPath* path, GpPointF* points, INT count) {
    // The buffer must hold at least as many entries as the path.
    if (!path || !points || count < (INT)path->points.size()) {
        return InvalidParameter;
    }
    std::copy(path->points.begin(), path->points.end(), points);
    return Ok;
}

GpStatus GdipGetPathTypes(GpPath* path, BYTE* types, INT count) {
    if (!path || !types || count < (INT)path->types.size()) {
        return InvalidParameter;
    }
    std::copy(path->types.begin(), path->types.end(), types);
    return Ok;
}

GpStatus GdipGetPathWorldBounds(GpPath* path, GpRectF* bounds, const GpMatrix* matrix, const GpPen* pen) {
    if (!path || !bounds) {
        return InvalidParameter;
    }
    // Works on a copy, so path keeps its points.
    PathData copy = *path;
    if (matrix) {
        copy.Transform(matrix->m);
    }
    // A pen gives the bounds of the stroke, while an already widened path keeps its own pen.
    if (pen && !copy.widenedWith) {
        copy.widenedWith = std::make_shared<PenSpec>(*pen);
    }
    auto n = std::make_shared<RegionNode>();
    n->kind = RegionNode::Path;
    n->path = std::make_shared<PathData>(copy);
    *bounds = copy.points.empty() ? RectF() : RegionBounds(n);
    return Ok;
}
// The path is not outlined here. The pen is stored, and the path is stroked with it wherever it is
// filled, bounded or used as a region; the flatness argument is ignored.
GpStatus GdipWidenPath(GpPath* path, GpPen* pen, GpMatrix* matrix, REAL) {
    if (!path || !pen) {
        return InvalidParameter;
    }
    if (matrix) {
        path->Transform(matrix->m);
    }
    path->widenedWith = std::make_shared<PenSpec>(*pen);
    path->fillMode = FillModeWinding;
    return Ok;
}

// ------------------------------------------------------- pens, brushes

GpStatus GdipCreatePen1(ARGB color, REAL width, Unit unit, GpPen** pen) {
    if (!pen) {
        return InvalidParameter;
    }
    *pen = new GpPen();
    (*pen)->brush.color1 = color;
    (*pen)->width = width;
    (*pen)->unit = unit;
    return Ok;
}
GpStatus GdipCreatePen2(GpBrush* brush, REAL width, Unit unit, GpPen** pen) {
    if (!pen || !brush) {
        return InvalidParameter;
    }
    *pen = new GpPen();
    (*pen)->brush = *brush;
    (*pen)->width = width;
    (*pen)->unit = unit;
    return Ok;
}
GpStatus GdipDeletePen(GpPen* pen) {
    return FreeObject(pen);
}
// Defines a setter that stores value into one pen field after a null check.
#define PEN_SET(name, type, field)            \
    GpStatus name(GpPen* pen, type value) {   \
        if (!pen) return InvalidParameter;    \
        pen->field = value;                   \
        return Ok;                            \
    }
PEN_SET(GdipSetPenLineJoin, LineJoin, join)
PEN_SET(GdipSetPenMiterLimit, REAL, miterLimit)
PEN_SET(GdipSetPenDashOffset, REAL, dashOffset)
PEN_SET(GdipSetPenMode, PenAlignment, alignment)
GpStatus GdipSetPenColor(GpPen* pen, ARGB color) {
    if (!pen) {
        return InvalidParameter;
    }
    // Replaces any gradient with a solid colour.
    pen->brush = BrushSpec();
    pen->brush.color1 = color;
    return Ok;
}
GpStatus GdipSetPenLineCap197819(GpPen* pen, LineCap start, LineCap end, DashCap dash) {
    if (!pen) {
        return InvalidParameter;
    }
    // Stroke and Apply choose among the start, end and dash caps.
    pen->startCap = start;
    pen->endCap = end;
    pen->dashCap = dash;
    return Ok;
}
GpStatus GdipSetPenDashStyle(GpPen* pen, DashStyle style) {
    if (!pen) {
        return InvalidParameter;
    }
    pen->dashStyle = style;
    return Ok;
}
GpStatus GdipSetPenDashArray(GpPen* pen, const REAL* dashes, INT count) {
    if (!pen || !dashes || count <= 0) {
        return InvalidParameter;
    }
    for (INT i = 0; i < count; i++) {
        // Negative and NaN lengths are rejected.
        if (!(dashes[i] >= 0)) {
            return InvalidParameter;
        }
    }
    pen->dashes.assign(dashes, dashes + count);
    // The custom style makes Apply use these lengths, scaled by the pen width.
    pen->dashStyle = DashStyleCustom;
    return Ok;
}
GpStatus GdipSetPenTransform(GpPen* pen, GpMatrix* matrix) {
    if (!pen || !matrix) {
        return InvalidParameter;
    }
    pen->transform = matrix->m;
    // The translation is dropped, so only the linear part shapes the pen.
    pen->transform.x0 = pen->transform.y0 = 0;
    return Ok;
}

GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
    if (!brush) {
        return InvalidParameter;
    }
    *brush = new GpSolidFill();
    (*brush)->color1 = color;
    return Ok;
}
GpStatus GdipCreateLineBrush(const GpPointF* p1, const GpPointF* p2, ARGB color1, ARGB color2, WrapMode wrap,
                             GpLineGradient** brush) {
    // The start and end points must differ, or the gradient has no direction.
    if (!p1 || !p2 || !brush || (p1->X == p2->X && p1->Y == p2->Y)) {
        return InvalidParameter;
    }
    GpLineGradient* b = new GpLineGradient();
    b->kind = BrushSpec::Linear;
    b->p1 = *p1;
    b->p2 = *p2;
    b->color1 = color1;
    b->color2 = color2;
    b->wrap = wrap;
    *brush = b;
    return Ok;
}
GpStatus GdipCreateLineBrushFromRect(const GpRectF* rect, ARGB color1, ARGB color2, LinearGradientMode mode,
                                     WrapMode wrap, GpLineGradient** brush) {
    if (!rect || rect->Width == 0 || rect->Height == 0) {
        return InvalidParameter;
    }
    PointF a(rect->X, rect->Y), b;
    // Diagonal modes run a distance d along both axes, d being the mean of width and height.
    // Example: a 100×50 rectangle at the origin gives d = 75, so the forward diagonal runs from
    // (0, 0) to (75, 75) and the backward one from (100, 0) to (25, 75).
    REAL d = (rect->Width + rect->Height) / 2;
    switch (mode) {
    case LinearGradientModeHorizontal:
        b = PointF(rect->X + rect->Width, rect->Y);
        break;
    case LinearGradientModeVertical:
        b = PointF(rect->X, rect->Y + rect->Height);
        break;
    case LinearGradientModeForwardDiagonal:
        b = PointF(rect->X + d, rect->Y + d);
        break;
    case LinearGradientModeBackwardDiagonal:
        a = PointF(rect->X + rect->Width, rect->Y);
        b = PointF(a.X - d, a.Y + d);
        break;
    default:
        return InvalidParameter;
    }
    return GdipCreateLineBrush(&a, &b, color1, color2, wrap, brush);
}
GpStatus GdipDeleteBrush(GpBrush* brush) {
    return FreeObject(brush);
}

// -------------------------------------------------------------- regions

GpStatus GdipCreateRegion(GpRegion** region) {
    if (!region) {
        return InvalidParameter;
    }
    *region = new GpRegion();
    (*region)->root = std::make_shared<RegionNode>();
    return Ok;
}
GpStatus GdipCreateRegionRect(const GpRectF* rect, GpRegion** region) {
    if (!rect || !region) {
        return InvalidParameter;
    }
    auto n = std::make_shared<RegionNode>();
    n->kind = RegionNode::Rectangle;
    n->rect = *rect;
    *region = new GpRegion();
    (*region)->root = n;
    return Ok;
}
GpStatus GdipCreateRegionPath(GpPath* path, GpRegion** region) {
    if (!path || !region) {
        return InvalidParameter;
    }
    auto n = std::make_shared<RegionNode>();
    n->kind = RegionNode::Path;
    // The region keeps a snapshot of the path, so later changes to path do not reach it.
    n->path = std::make_shared<PathData>(*path);
    *region = new GpRegion();
    (*region)->root = n;
    return Ok;
}
GpStatus GdipDeleteRegion(GpRegion* region) {
    return FreeObject(region);
}
GpStatus GdipGetRegionBounds(GpRegion* region, GpGraphics* graphics, GpRectF* rect) {
    if (!region || !graphics || !rect) {
        return InvalidParameter;
    }
    *rect = RegionBounds(region->root);
    return Ok;
}
GpStatus GdipGetRegionHRgn(GpRegion* region, GpGraphics* graphics, HRGN* hrgn) {
    if (!region || !hrgn) {
        return InvalidParameter;
    }
    // An infinite region gives a null HRGN.
    if (RegionIsInfinite(region->root)) {
        *hrgn = nullptr;  // GDI+ answers an infinite region with no region
        return Ok;
    }
    RectF b = RegionBounds(region->root);
    if (b.IsEmptyArea()) {
        *hrgn = CreateRectRgn(0, 0, 0, 0);
        return Ok;
    }
    // Rows of covered pixels become the region's rectangles.
    int x0 = (int)std::floor(b.X), y0 = (int)std::floor(b.Y);
    int w = (int)std::ceil(b.GetRight()) - x0, h = (int)std::ceil(b.GetBottom()) - y0;
    // The translation puts the bounds' top-left corner at mask pixel (0, 0).
    cairo_surface_t* m = RegionMask(region->root, w, h, MakeMatrix(1, 0, 0, 1, -x0, -y0));
    const unsigned char* d = cairo_image_surface_get_data(m);
    int stride = cairo_image_surface_get_stride(m);
    HRGN out = CreateRectRgn(0, 0, 0, 0);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w;) {
            // A pixel counts as inside at a coverage of 128 or more, about half.
            if (d[y * stride + x] < 128) {
                x++;
                continue;
            }
            int s = x;
            while (x < w && d[y * stride + x] >= 128) {
                x++;
            }
            // Each run of covered pixels in a row becomes a one-pixel-tall rectangle that is
            // joined into out.
            HRGN r = CreateRectRgn(x0 + s, y0 + y, x0 + x, y0 + y + 1);
            CombineRgn(out, out, r, RGN_OR);
            DeleteObject(r);
        }
    }
    cairo_surface_destroy(m);
    (void)graphics;
    *hrgn = out;
    return Ok;
}

// ------------------------------------------------------ image attributes

GpStatus GdipCreateImageAttributes(GpImageAttributes** attributes) {
    if (!attributes) {
        return InvalidParameter;
    }
    *attributes = new GpImageAttributes();
    return Ok;
}
GpStatus GdipDisposeImageAttributes(GpImageAttributes* attributes) {
    return FreeObject(attributes);
}
GpStatus GdipSetImageAttributesColorMatrix(GpImageAttributes* attributes, ColorAdjustType, BOOL enable,
                                           const ColorMatrix* matrix, const ColorMatrix*, ColorMatrixFlags) {
    if (!attributes || (enable && !matrix)) {
        return InvalidParameter;
    }
    // Disabling keeps the stored matrix but stops it from being applied.
    attributes->hasMatrix = enable != 0;
    if (enable) {
        attributes->matrix = *matrix;
    }
    return Ok;
}
GpStatus GdipSetImageAttributesWrapMode(GpImageAttributes* attributes, WrapMode wrap, ARGB color, BOOL) {
    if (!attributes) {
        return InvalidParameter;
    }
    attributes->wrap = wrap;
    // The border colour is stored along with the wrap mode.
    attributes->borderColor = color;
    return Ok;
}
