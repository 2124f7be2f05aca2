// Regions (sets of device pixels), DC clipping and world transforms.
#include "gdi_dc.h"

#include "win/kernel.h"

#include <algorithm>
#include <cmath>

using namespace gdi::detail;

namespace {

Region* AsRegion(HRGN rgn) {
    return GetObjectType(rgn) == OBJ_REGION ? static_cast<Region*>(rgn) : nullptr;
}

DeviceContext* DC(HDC dc) {
    return GetObjectType(dc) ? AsDC(dc) : nullptr;
}

int KindOf(const cairo_region_t* r) {
    int n = cairo_region_num_rectangles(r);
    return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

cairo_region_t* RectRegion(int l, int t, int r, int b) {
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    cairo_rectangle_int_t rect{l, t, r - l, b - t};
    return cairo_region_create_rectangle(&rect);
}

// Rows of an ellipse-cornered rectangle: for each pixel row, the span whose
// pixel centres lie inside the rounded shape.
cairo_region_t* RoundRegion(int l, int t, int r, int b, int w, int h) {
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    w = std::min(std::abs(w), r - l);
    h = std::min(std::abs(h), b - t);
    cairo_region_t* rgn = cairo_region_create();
    if (w < 2 || h < 2) {
        cairo_region_destroy(rgn);
        return RectRegion(l, t, r, b);
    }
    double rx = w / 2.0, ry = h / 2.0;
    for (int y = t; y < b; y++) {
        double cy = y + 0.5;
        double dy = 0;
        if (cy < t + ry) {
            dy = t + ry - cy;
        } else if (cy > b - ry) {
            dy = cy - (b - ry);
        }
        double inset = 0;
        if (dy > 0) {
            double f = 1 - (dy * dy) / (ry * ry);
            if (f <= 0) {
                continue;
            }
            inset = rx - rx * std::sqrt(f);
        }
        int x0 = l + (int)std::lround(inset);
        int x1 = r - (int)std::lround(inset);
        if (x1 > x0) {
            cairo_rectangle_int_t row{x0, y, x1 - x0, 1};
            cairo_region_union_rectangle(rgn, &row);
        }
    }
    return rgn;
}

// The device-space bounding box of a logical rectangle.
cairo_region_t* LogicalRectRegion(DeviceContext* d, int l, int t, int r, int b) {
    double x[4] = {(double)l, (double)r, (double)l, (double)r};
    double y[4] = {(double)t, (double)t, (double)b, (double)b};
    double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
    for (int i = 0; i < 4; i++) {
        double dx = x[i] * d->xform[0] + y[i] * d->xform[2] + d->xform[4];
        double dy = x[i] * d->xform[1] + y[i] * d->xform[3] + d->xform[5];
        minX = std::min(minX, dx);
        maxX = std::max(maxX, dx);
        minY = std::min(minY, dy);
        maxY = std::max(maxY, dy);
    }
    return RectRegion((int)std::lround(minX), (int)std::lround(minY), (int)std::lround(maxX),
                      (int)std::lround(maxY));
}

}  // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    return new Region(RectRegion(left, top, right, bottom));
}

HRGN CreateRectRgnIndirect(const RECT* r) {
    if (!r) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateRectRgn(r->left, r->top, r->right, r->bottom);
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int w, int h) {
    return new Region(RoundRegion(left, top, right, bottom, w, h));
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
    return new Region(RoundRegion(left, top, right, bottom, std::abs(right - left), std::abs(bottom - top)));
}

int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) {
    Region* d = AsRegion(dest);
    Region* a = AsRegion(src1);
    Region* b = mode == RGN_COPY ? nullptr : AsRegion(src2);
    if (!d || !a || (mode != RGN_COPY && !b) || mode < RGN_AND || mode > RGN_COPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    cairo_region_t* r = cairo_region_copy(a->rgn);
    cairo_status_t st = CAIRO_STATUS_SUCCESS;
    switch (mode) {
        case RGN_AND:
            st = cairo_region_intersect(r, b->rgn);
            break;
        case RGN_OR:
            st = cairo_region_union(r, b->rgn);
            break;
        case RGN_XOR:
            st = cairo_region_xor(r, b->rgn);
            break;
        case RGN_DIFF:
            st = cairo_region_subtract(r, b->rgn);
            break;
        default:
            break;
    }
    if (st != CAIRO_STATUS_SUCCESS) {
        cairo_region_destroy(r);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return ERROR;
    }
    cairo_region_destroy(d->rgn);
    d->rgn = r;
    return KindOf(r);
}

BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom) {
    Region* r = AsRegion(rgn);
    if (!r) {
        return FALSE;
    }
    cairo_region_destroy(r->rgn);
    r->rgn = RectRegion(left, top, right, bottom);
    return TRUE;
}

int OffsetRgn(HRGN rgn, int x, int y) {
    Region* r = AsRegion(rgn);
    if (!r) {
        return ERROR;
    }
    cairo_region_translate(r->rgn, x, y);
    return KindOf(r->rgn);
}

int GetRgnBox(HRGN rgn, RECT* box) {
    Region* r = AsRegion(rgn);
    if (!r || !box) {
        return ERROR;
    }
    cairo_rectangle_int_t e;
    cairo_region_get_extents(r->rgn, &e);
    *box = RECT{e.x, e.y, e.x + e.width, e.y + e.height};
    return KindOf(r->rgn);
}

BOOL PtInRegion(HRGN rgn, int x, int y) {
    Region* r = AsRegion(rgn);
    return r && cairo_region_contains_point(r->rgn, x, y);
}

BOOL RectInRegion(HRGN rgn, const RECT* rect) {
    Region* r = AsRegion(rgn);
    if (!r || !rect) {
        return FALSE;
    }
    cairo_rectangle_int_t c{rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
    return cairo_region_contains_rectangle(r->rgn, &c) != CAIRO_REGION_OVERLAP_OUT;
}

BOOL EqualRgn(HRGN a, HRGN b) {
    Region* x = AsRegion(a);
    Region* y = AsRegion(b);
    return x && y && cairo_region_equal(x->rgn, y->rgn);
}

BOOL FillRgn(HDC dc, HRGN rgn, HBRUSH brush) {
    DeviceContext* d = DC(dc);
    Region* r = AsRegion(rgn);
    Brush* b = AsBrush(brush);
    if (!d || !r || !b) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    cairo_t* cr = d->BeginDraw();
    cairo_save(cr);
    SetBrushSource(d, b);
    // Region coordinates are device pixels: drop the world transform.
    cairo_identity_matrix(cr);
    cairo_translate(cr, d->Origin().x, d->Origin().y);
    int n = cairo_region_num_rectangles(r->rgn);
    for (int i = 0; i < n; i++) {
        cairo_rectangle_int_t e;
        cairo_region_get_rectangle(r->rgn, i, &e);
        cairo_rectangle(cr, e.x, e.y, e.width, e.height);
    }
    cairo_fill(cr);
    cairo_restore(cr);
    d->EndDraw();
    return TRUE;
}

BOOL FrameRgn(HDC dc, HRGN rgn, HBRUSH brush, int w, int h) {
    Region* r = AsRegion(rgn);
    if (!r || w < 0 || h < 0) {
        return FALSE;
    }
    // The frame is the region less the region shrunk by w x h: what is left
    // when each inside pixel needs its neighbours w and h away inside too.
    cairo_region_t* inner = cairo_region_copy(r->rgn);
    for (int dx : {-w, w}) {
        cairo_region_t* moved = cairo_region_copy(r->rgn);
        cairo_region_translate(moved, dx, 0);
        cairo_region_intersect(inner, moved);
        cairo_region_destroy(moved);
    }
    for (int dy : {-h, h}) {
        cairo_region_t* moved = cairo_region_copy(r->rgn);
        cairo_region_translate(moved, 0, dy);
        cairo_region_intersect(inner, moved);
        cairo_region_destroy(moved);
    }
    cairo_region_t* frame = cairo_region_copy(r->rgn);
    cairo_region_subtract(frame, inner);
    cairo_region_destroy(inner);
    Region tmp(frame);
    return FillRgn(dc, &tmp, brush);
}

int SelectClipRgn(HDC dc, HRGN rgn) {
    return ExtSelectClipRgn(dc, rgn, RGN_COPY);
}

int ExtSelectClipRgn(HDC dc, HRGN rgn, int mode) {
    DeviceContext* d = DC(dc);
    Region* r = rgn ? AsRegion(rgn) : nullptr;
    if (!d || (rgn && !r) || mode < RGN_AND || mode > RGN_COPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    if (!r) {
        if (mode != RGN_COPY) {
            return ERROR;
        }
        if (d->clip) {
            cairo_region_destroy(d->clip);
            d->clip = nullptr;
        }
    } else if (mode == RGN_COPY || (!d->clip && mode == RGN_AND)) {
        if (d->clip) {
            cairo_region_destroy(d->clip);
        }
        d->clip = cairo_region_copy(r->rgn);
    } else if (!d->clip && mode == RGN_OR) {
        // No clip is the whole surface; adding to it changes nothing.
    } else {
        if (!d->clip) {
            // No clip is the whole surface: a rectangle larger than any
            // (within the range of cairo's fixed-point coordinates).
            cairo_rectangle_int_t all{-(1 << 22), -(1 << 22), 1 << 23, 1 << 23};
            d->clip = cairo_region_create_rectangle(&all);
        }
        switch (mode) {
            case RGN_AND:
                cairo_region_intersect(d->clip, r->rgn);
                break;
            case RGN_OR:
                cairo_region_union(d->clip, r->rgn);
                break;
            case RGN_XOR:
                cairo_region_xor(d->clip, r->rgn);
                break;
            case RGN_DIFF:
                cairo_region_subtract(d->clip, r->rgn);
                break;
        }
    }
    d->Apply();
    cairo_region_t* e = d->EffectiveClip();
    int kind = e ? KindOf(e) : SIMPLEREGION;
    if (e) {
        cairo_region_destroy(e);
    }
    return kind;
}

namespace {

int ClipWithRect(HDC dc, int l, int t, int r, int b, bool exclude) {
    DeviceContext* d = DC(dc);
    if (!d) {
        return ERROR;
    }
    cairo_region_t* rect = LogicalRectRegion(d, l, t, r, b);
    if (exclude) {
        if (!d->clip) {
            cairo_rectangle_int_t all{-(1 << 22), -(1 << 22), 1 << 23, 1 << 23};
            d->clip = cairo_region_create_rectangle(&all);
        }
        cairo_region_subtract(d->clip, rect);
    } else if (d->clip) {
        cairo_region_intersect(d->clip, rect);
    } else {
        d->clip = cairo_region_copy(rect);
    }
    cairo_region_destroy(rect);
    d->Apply();
    return KindOf(d->clip);
}

}  // namespace

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
    return ClipWithRect(dc, left, top, right, bottom, false);
}

int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
    return ClipWithRect(dc, left, top, right, bottom, true);
}

int GetClipBox(HDC dc, RECT* box) {
    DeviceContext* d = DC(dc);
    if (!d || !box) {
        return ERROR;
    }
    // Logical bounds of what may be drawn: cairo knows it, through the
    // transform, cut to the surface.
    cairo_t* cr = d->Cairo();
    double x0, y0, x1, y1;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    cairo_region_t* e = d->EffectiveClip();
    int kind = SIMPLEREGION;
    if (e) {
        kind = KindOf(e);
        cairo_region_destroy(e);
    }
    if (x1 <= x0 || y1 <= y0) {
        *box = RECT{0, 0, 0, 0};
        return NULLREGION;
    }
    *box = RECT{(LONG)std::floor(x0 + 1e-6), (LONG)std::floor(y0 + 1e-6), (LONG)std::ceil(x1 - 1e-6),
                (LONG)std::ceil(y1 - 1e-6)};
    return kind;
}

int GetClipRgn(HDC dc, HRGN rgn) {
    DeviceContext* d = DC(dc);
    Region* r = AsRegion(rgn);
    if (!d || !r) {
        return -1;
    }
    if (!d->clip) {
        return 0;
    }
    cairo_region_destroy(r->rgn);
    r->rgn = cairo_region_copy(d->clip);
    return 1;
}

int SetGraphicsMode(HDC dc, int mode) {
    DeviceContext* d = DC(dc);
    if (!d || (mode != GM_COMPATIBLE && mode != GM_ADVANCED)) {
        return 0;
    }
    int old = d->graphicsMode;
    if (mode == GM_COMPATIBLE && old == GM_ADVANCED) {
        // Windows refuses to leave advanced mode with a transform set.
        const double* x = d->xform;
        if (x[0] != 1 || x[1] != 0 || x[2] != 0 || x[3] != 1 || x[4] != 0 || x[5] != 0) {
            return 0;
        }
    }
    d->graphicsMode = mode;
    return old;
}

int GetGraphicsMode(HDC dc) {
    DeviceContext* d = DC(dc);
    return d ? d->graphicsMode : 0;
}

namespace {

// a then b (row vectors: p' = p * a * b).
void Multiply(const double* a, const double* b, double* out) {
    double r[6];
    r[0] = a[0] * b[0] + a[1] * b[2];
    r[1] = a[0] * b[1] + a[1] * b[3];
    r[2] = a[2] * b[0] + a[3] * b[2];
    r[3] = a[2] * b[1] + a[3] * b[3];
    r[4] = a[4] * b[0] + a[5] * b[2] + b[4];
    r[5] = a[4] * b[1] + a[5] * b[3] + b[5];
    std::copy(r, r + 6, out);
}

void FromXform(const XFORM* x, double* m) {
    m[0] = x->eM11;
    m[1] = x->eM12;
    m[2] = x->eM21;
    m[3] = x->eM22;
    m[4] = x->eDx;
    m[5] = x->eDy;
}

bool Invertible(const double* m) {
    return std::fabs(m[0] * m[3] - m[1] * m[2]) > 1e-12;
}

}  // namespace

BOOL SetWorldTransform(HDC dc, const XFORM* xform) {
    DeviceContext* d = DC(dc);
    if (!d || !xform || d->graphicsMode != GM_ADVANCED) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    double m[6];
    FromXform(xform, m);
    if (!Invertible(m)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::copy(m, m + 6, d->xform);
    d->Apply();
    return TRUE;
}

BOOL ModifyWorldTransform(HDC dc, const XFORM* xform, DWORD mode) {
    DeviceContext* d = DC(dc);
    if (!d || d->graphicsMode != GM_ADVANCED || (mode != MWT_IDENTITY && !xform)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    double m[6] = {1, 0, 0, 1, 0, 0};
    if (mode == MWT_IDENTITY) {
        // as is
    } else if (mode == MWT_LEFTMULTIPLY || mode == MWT_RIGHTMULTIPLY) {
        double x[6];
        FromXform(xform, x);
        if (mode == MWT_LEFTMULTIPLY) {
            Multiply(x, d->xform, m);
        } else {
            Multiply(d->xform, x, m);
        }
        if (!Invertible(m)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::copy(m, m + 6, d->xform);
    d->Apply();
    return TRUE;
}

BOOL GetWorldTransform(HDC dc, XFORM* xform) {
    DeviceContext* d = DC(dc);
    if (!d || !xform) {
        return FALSE;
    }
    *xform = XFORM{(float)d->xform[0], (float)d->xform[1], (float)d->xform[2],
                   (float)d->xform[3], (float)d->xform[4], (float)d->xform[5]};
    return TRUE;
}

BOOL LPtoDP(HDC dc, POINT* pts, int count) {
    DeviceContext* d = DC(dc);
    if (!d || (!pts && count)) {
        return FALSE;
    }
    const double* m = d->xform;
    for (int i = 0; i < count; i++) {
        double x = pts[i].x, y = pts[i].y;
        pts[i].x = (LONG)std::lround(x * m[0] + y * m[2] + m[4]);
        pts[i].y = (LONG)std::lround(x * m[1] + y * m[3] + m[5]);
    }
    return TRUE;
}

BOOL DPtoLP(HDC dc, POINT* pts, int count) {
    DeviceContext* d = DC(dc);
    if (!d || (!pts && count)) {
        return FALSE;
    }
    const double* m = d->xform;
    double det = m[0] * m[3] - m[1] * m[2];
    for (int i = 0; i < count; i++) {
        double x = pts[i].x - m[4], y = pts[i].y - m[5];
        pts[i].x = (LONG)std::lround((x * m[3] - y * m[2]) / det);
        pts[i].y = (LONG)std::lround((y * m[0] - x * m[1]) / det);
    }
    return TRUE;
}
