/*
 * Implements the points and rectangles declared in Geometry.h. It rounds to integers by adding 0.5
 * and flooring, and shares intersection and union between both rectangle types through templates.
 * It also converts to and from Win32 RECT and reads or maps window rectangles.
 */
#include "Geometry.h"

#include "win/window.h"

#include <cmath>

// Rounds halves upward: 2.5 gives 3 and -2.5 gives -2.
IntPoint DoublePoint::ToInt() const {
    return IntPoint((int)floor(x + 0.5), (int)floor(y + 0.5));
}

// Intersection and union are the same for both rectangle types.
template <typename R>
static R IntersectRects(const R& a, const R& b) {
    // Rectangles that only touch share no area. For example, (0,0,10,10) with (10,0,5,5) gives
    // left = right = 10, width 0 and an all-zero result. The height is checked only once the width
    // is positive.
    auto left = a.x > b.x ? a.x : b.x;
    auto right = a.x + a.dx < b.x + b.dx ? a.x + a.dx : b.x + b.dx;
    auto width = right - left;
    if (width <= 0) {
        return R();
    }
    auto top = a.y > b.y ? a.y : b.y;
    auto bottom = a.y + a.dy < b.y + b.dy ? a.y + a.dy : b.y + b.dy;
    auto height = bottom - top;
    if (height <= 0) {
        return R();
    }
    return R(left, top, width, height);
}

template <typename R>
static R UnionRects(const R& a, const R& b) {
    // Only a rectangle with neither width nor height is ignored here.
    if (a.dx <= 0 && a.dy <= 0) {
        return b;
    }
    if (b.dx <= 0 && b.dy <= 0) {
        return a;
    }
    // A line with zero width but some height still widens the union, since only the fully sizeless
    // case is skipped above.
    auto x = a.x < b.x ? a.x : b.x;
    auto y = a.y < b.y ? a.y : b.y;
    auto right = a.x + a.dx > b.x + b.dx ? a.x + a.dx : b.x + b.dx;
    auto bottom = a.y + a.dy > b.y + b.dy ? a.y + a.dy : b.y + b.dy;
    return R(x, y, right - x, bottom - y);
}

IntRect IntRect::Intersect(const IntRect& a, const IntRect& b) {
    return IntersectRects(a, b);
}

IntRect IntRect::Union(const IntRect& a, const IntRect& b) {
    return UnionRects(a, b);
}

// The corners may come in either order; the size is their absolute difference.
IntRect IntRect::FromPoints(int x0, int y0, int x1, int y1) {
    return IntRect(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, abs(x1 - x0), abs(y1 - y0));
}

IntRect IntRect::Round(const DoubleRect& r) {
    // Position and size are rounded separately, so the right edge can drift. For example, x 0.5
    // and dx 0.5 give x 1 and dx 1, ending at 2, although x + dx is 1.
    return IntRect((int)floor(r.x + 0.5), (int)floor(r.y + 0.5), (int)floor(r.dx + 0.5), (int)floor(r.dy + 0.5));
}

RECT IntRect::ToRECT() const {
    return RECT{x, y, x + dx, y + dy};
}

DoubleRect IntRect::ToDoubleRect() const {
    return DoubleRect(x, y, dx, dy);
}

bool DoubleRect::Contains(DoublePoint pt) const {
    return x <= pt.x && pt.x <= x + dx && y <= pt.y && pt.y <= y + dy;
}

DoubleRect DoubleRect::FromXY(double x0, double y0, double x1, double y1) {
    return DoubleRect(fmin(x0, x1), fmin(y0, y1), fabs(x1 - x0), fabs(y1 - y0));
}

DoubleRect DoubleRect::Intersect(const DoubleRect& a, const DoubleRect& b) {
    return IntersectRects(a, b);
}

DoubleRect DoubleRect::Union(const DoubleRect& a, const DoubleRect& b) {
    return UnionRects(a, b);
}

IntRect DoubleRect::RoundOutward() const {
    // The 2^-23 tolerance absorbs float noise. An edge at 4.0000001 gives ceil(3.99999998) = 4,
    // not 5, while edges further off still round outward.
    const double tolerance = 1.0 / (1 << 23);
    int x0 = (int)floor(x + tolerance);
    int x1 = (int)ceil(x + dx - tolerance);
    int y0 = (int)floor(y + tolerance);
    int y1 = (int)ceil(y + dy - tolerance);
    return IntRect::FromPoints(x0, y0, x1, y1);
}

float CeilFloat(float f) {
    return (float)ceil((double)f);
}

IntRect GetClientIntRect(HWND hwnd) {
    RECT rc;
    // A failed query yields an all-zero rectangle, not uninitialized stack contents.
    if (!GetClientRect(hwnd, &rc)) {
        return IntRect();
    }
    return IntRect::FromRECT(rc);
}

IntRect GetWindowIntRect(HWND hwnd) {
    RECT rc;
    if (!GetWindowRect(hwnd, &rc)) {
        return IntRect();
    }
    return IntRect::FromRECT(rc);
}

IntRect MapRectToWindow(const IntRect& rect, HWND from, HWND to) {
    POINT pts[2] = {{rect.x, rect.y}, {rect.x + rect.dx, rect.y + rect.dy}};
    MapWindowPoints(from, to, pts, 2);
    return IntRect::FromPoints(pts[0].x, pts[0].y, pts[1].x, pts[1].y);
}
