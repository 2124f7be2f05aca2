// Rectangles and points: integers for window pixels, doubles for page
// coordinates. dx/dy are width and height. How a rectangle counts as empty
// differs between operations, on purpose: Intersect's result is all zero
// when it has no area, Union ignores only a rectangle with neither width nor
// height, and DoubleRect::IsEmpty is true when either is zero.
#pragma once

#include "win/message.h"
#include "win/types.h"

struct IntPoint {
    int x = 0, y = 0;
    IntPoint() = default;
    IntPoint(int x, int y) : x(x), y(y) {}
    bool operator==(const IntPoint&) const = default;
};

struct DoublePoint {
    double x = 0, y = 0;
    DoublePoint() = default;
    DoublePoint(double x, double y) : x(x), y(y) {}
    IntPoint ToInt() const;
    bool operator==(const DoublePoint&) const = default;
};

struct DoubleRect;

struct IntRect {
    int x = 0, y = 0, dx = 0, dy = 0;
    IntRect() = default;
    IntRect(int x, int y, int dx, int dy) : x(x), y(y), dx(dx), dy(dy) {}
    bool operator==(const IntRect&) const = default;

    static IntRect Intersect(const IntRect& a, const IntRect& b);
    static IntRect Union(const IntRect& a, const IntRect& b);
    static IntRect FromPoints(int x0, int y0, int x1, int y1);
    static IntRect FromRECT(const RECT& r) { return IntRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }
    static IntRect Round(const DoubleRect& r);
    RECT ToRECT() const;
    DoubleRect ToDoubleRect() const;
    bool IsEmpty() const { return dx <= 0 || dy <= 0; }
};

struct DoubleRect {
    double x = 0, y = 0, dx = 0, dy = 0;
    DoubleRect() = default;
    DoubleRect(double x, double y, double dx, double dy) : x(x), y(y), dx(dx), dy(dy) {}
    bool operator==(const DoubleRect&) const = default;

    bool IsEmpty() const { return dx == 0 || dy == 0; }
    // All four edges inclusive.
    bool Contains(DoublePoint pt) const;
    static DoubleRect FromXY(double x0, double y0, double x1, double y1);
    static DoubleRect Intersect(const DoubleRect& a, const DoubleRect& b);
    static DoubleRect Union(const DoubleRect& a, const DoubleRect& b);
    // Smallest IntRect that encloses the rectangle; values integral up to
    // float rounding do not grow by a pixel.
    IntRect RoundOutward() const;
};

// Ceiling of a float, computed through the double ceiling.
float CeilFloat(float f);

// A window's client rectangle {0, 0, width, height} and its screen
// rectangle; all zero when the window is gone.
IntRect GetClientIntRect(HWND hwnd);
IntRect GetWindowIntRect(HWND hwnd);
// rect in from's client coordinates mapped to to's, with dx and dy made
// non-negative (mapping into a mirrored window may swap the corners).
IntRect MapRectToWindow(const IntRect& rect, HWND from, HWND to);
