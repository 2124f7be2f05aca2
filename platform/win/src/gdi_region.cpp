// Regions (sets of device pixels), DC clipping and world transforms.
#include "gdi_dc.h"

#include "win/kernel.h"

#include <algorithm>
#include <cmath>

using namespace gdi::detail;

namespace {

// Any handle that is not a live region comes back as null, so callers can treat a wrong handle
// type like a missing one.
Region* AsRegion(HRGN rgn) {
    return GetObjectType(rgn) == OBJ_REGION ? static_cast<Region*>(rgn) : nullptr;
}

DeviceContext* DC(HDC dc) {
    return GetObjectType(dc) ? AsDC(dc) : nullptr;
}

// Maps the rectangle count to the GDI kind: 0 gives NULLREGION, 1 gives SIMPLEREGION, 2 or more
// give COMPLEXREGION.
int KindOf(const cairo_region_t* r) {
    int n = cairo_region_num_rectangles(r);
    return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Swapping the edges keeps the width and height from going negative: (10,5,2,1) becomes {2,1,8,4}.
// Equal edges give an empty region.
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
    // The corner ellipse is held to the rectangle's own size. Below 2 pixels it would round
    // nothing, so a plain rectangle is returned instead.
    w = std::min(std::abs(w), r - l);
    h = std::min(std::abs(h), b - t);
    cairo_region_t* rgn = cairo_region_create();
    if (w < 2 || h < 2) {
        cairo_region_destroy(rgn);
        return RectRegion(l, t, r, b);
    }
    // Worked case: for (0,0,10,10) with w=h=4, rx=ry=2. Row 0 has cy=0.5 and dy=1.5, so f=0.4375
    // and inset≈0.68, which rounds to 1: span 1..9. Rows 2 to 7 have dy=0 and are full.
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
        // The same rounded inset is taken from both ends, so each row stays symmetric about the
        // centre.
        int x0 = l + (int)std::lround(inset);
        int x1 = r - (int)std::lround(inset);
        if (x1 > x0) {
            cairo_rectangle_int_t row{x0, y, x1 - x0, 1};
            cairo_region_union_rectangle(rgn, &row);
        }
    }
    return rgn;
}

}  // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    return new Region(RectRegion(left, top, right, bottom));
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int w, int h) {
    return new Region(RoundRegion(left, top, right, bottom, w, h));
}

int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) {
    Region* d = AsRegion(dest);
    Region* a = AsRegion(src1);
    Region* b = mode == RGN_COPY ? nullptr : AsRegion(src2);
    // The range test takes the modes as running in order from RGN_AND to RGN_COPY. src2 is not
    // looked at for RGN_COPY, which the switch passes through unchanged as a copy of src1.
    if (!d || !a || (mode != RGN_COPY && !b) || mode < RGN_AND || mode > RGN_COPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    // The work is done on a copy, so dest may be the same region as src1 or src2. dest's old
    // region is dropped only after the result has succeeded, and a failure leaves dest as it was.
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

int SelectClipRgn(HDC dc, HRGN rgn) {
    // A null rgn with RGN_COPY removes the DC's clip.
    return ExtSelectClipRgn(dc, rgn, RGN_COPY);
}

int ExtSelectClipRgn(HDC dc, HRGN rgn, int mode) {
    DeviceContext* d = DC(dc);
    Region* r = rgn ? AsRegion(rgn) : nullptr;
    if (!d || (rgn && !r) || mode < RGN_AND || mode > RGN_COPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    // A null region is taken only with RGN_COPY. With any other mode the call returns ERROR
    // without setting the last error.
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
    // Apply hands the new clip to cairo. EffectiveClip gives a region this code must destroy, or
    // null when nothing clips; the null case counts as one rectangle.
    d->Apply();
    cairo_region_t* e = d->EffectiveClip();
    int kind = e ? KindOf(e) : SIMPLEREGION;
    if (e) {
        cairo_region_destroy(e);
    }
    return kind;
}

int SetGraphicsMode(HDC dc, int mode) {
    DeviceContext* d = DC(dc);
    if (!d || (mode != GM_COMPATIBLE && mode != GM_ADVANCED)) {
        return 0;
    }
    // The call returns the previous mode, or 0 when it fails.
    int old = d->graphicsMode;
    if (mode == GM_COMPATIBLE && old == GM_ADVANCED) {
        // Windows refuses to leave advanced mode with a transform set.
        const double* x = d->xform;
        // xform holds eM11, eM12, eM21, eM22, eDx, eDy; only the exact identity lets the DC go
        // back to compatible mode.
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
    // r is a temporary, so out may be a or b. For example, a = translate(5,0) and b = scale 2 give
    // r[4]=10: the point is moved first and then scaled.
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
    // The determinant must exceed 1e-12 in size. A uniform scale of 1e-7 gives 1e-14 and is
    // refused.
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
    // xform may be null only with MWT_IDENTITY.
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
            // LEFTMULTIPLY puts the given transform before the current one (points go through x
            // first). RIGHTMULTIPLY puts it after.
            Multiply(x, d->xform, m);
        } else {
            Multiply(d->xform, x, m);
        }
        // A singular product leaves the DC's transform unchanged, because d->xform is written only
        // after this check.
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
