/*
 * Checks the rectangle and point helpers, whose rectangles are x, y, width, height: intersection
 * and union and how each treats empty input, edge-inclusive containment, the rules for rounding
 * doubles to ints, conversion to and from the Win32 RECT, and the rectangles read from real
 * windows.
 */
#include "base/Geometry.h"

#include <gtest/gtest.h>

TEST(Geometry, IntersectionIsAllZeroWhenEmpty) {
    struct Case {
        IntRect a, b, expected;
    } cases[] = {
        {{0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}},  // touching edges
        {{0, 0, 10, 10}, {5, 10, 5, 5}, {0, 0, 0, 0}},
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
        {{-5, -5, 10, 10}, {0, 0, 2, 20}, {0, 0, 2, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IntRect::Intersect(c.a, c.b), c.expected);
    }
    EXPECT_EQ(DoubleRect::Intersect({0, 0, 1, 1}, {1, 0, 1, 1}), DoubleRect());
    // The overlap runs from x 0.5 to 1 and from y 0.25 to 1, giving width 0.5 and height 0.75.
    EXPECT_EQ(DoubleRect::Intersect({0, 0, 1, 1}, {0.5, 0.25, 1, 1}), DoubleRect(0.5, 0.25, 0.5, 0.75));
}

TEST(Geometry, UnionIgnoresOnlyRectanglesWithNeitherWidthNorHeight) {
    EXPECT_EQ(IntRect::Union({0, 0, 0, 0}, {5, 5, 2, 2}), IntRect(5, 5, 2, 2));
    EXPECT_EQ(IntRect::Union({5, 5, 2, 2}, {0, 0, -1, 0}), IntRect(5, 5, 2, 2));
    // A zero width with height 4 still counts, so the union spans (0, 0) to (7, 7).
    EXPECT_EQ(IntRect::Union({0, 0, 0, 4}, {5, 5, 2, 2}), IntRect(0, 0, 7, 7));
    // The union runs from (-1, 0) to (2, 2), which is 3 by 2.
    EXPECT_EQ(DoubleRect::Union({1, 1, 1, 1}, {-1, 0, 0.5, 0.5}), DoubleRect(-1, 0, 3, 2));
    // IsEmpty holds when either size is zero, while Union skips a rectangle only when both are.
    EXPECT_TRUE(DoubleRect(0, 0, 0, 5).IsEmpty());
}

TEST(Geometry, ContainsIncludesAllEdges) {
    DoubleRect r(0, 0, 10, 5);
    EXPECT_TRUE(r.Contains({10, 5}));
    EXPECT_TRUE(r.Contains({0, 0}));
    EXPECT_FALSE(r.Contains({10.0001, 5}));
}

TEST(Geometry, RoundingRules) {
    // Tiny floating-point error is absorbed: the right edge 0.9999999 + 2.0000001 = 3 and the left
    // edge 1 give width 2.
    EXPECT_EQ(DoubleRect(0.9999999, 0, 2.0000001, 1).RoundOutward(), IntRect(1, 0, 2, 1));
    EXPECT_EQ(DoubleRect(0.5, 0.5, 1, 1).RoundOutward(), IntRect(0, 0, 2, 2));
    // Negative sizes are normalized first: x from 1 to 3 gives width 2.
    EXPECT_EQ(DoubleRect(3, 3, -2, -2).RoundOutward(), IntRect(1, 1, 2, 2));
    // Halves round up toward positive infinity: -0.5 becomes 0 and 2.5 becomes 3.
    EXPECT_EQ(DoublePoint(-0.5, 2.5).ToInt(), IntPoint(0, 3));
    // Each field is rounded on its own; rounding the edges would give height 2, not 3.
    EXPECT_EQ(IntRect::Round({1.5, -0.5, 2.4, 2.6}), IntRect(2, 0, 2, 3));
    // Unlike RoundOutward, CeilFloat has no tolerance.
    EXPECT_EQ(CeilFloat(1.0000001f), 2.0f);
    EXPECT_EQ(CeilFloat(-1.5f), -1.0f);
}

TEST(Geometry, Conversions) {
    // The corners come in any order: x 2 to 5 and y 1 to 7 give 3 by 6.
    EXPECT_EQ(IntRect::FromPoints(5, 1, 2, 7), IntRect(2, 1, 3, 6));
    EXPECT_EQ(DoubleRect::FromXY(5, 1, 2, 7), DoubleRect(2, 1, 3, 6));
    RECT rc = IntRect(1, 2, 3, 4).ToRECT();
    EXPECT_EQ(rc.right, 4);
    EXPECT_EQ(rc.bottom, 6);
    EXPECT_EQ(IntRect::FromRECT(rc), IntRect(1, 2, 3, 4));
    EXPECT_EQ(IntRect(1, 2, 3, 4).ToDoubleRect(), DoubleRect(1, 2, 3, 4));
}

#include "win/window.h"

TEST(Geometry, WindowRectanglesAndMapping) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"GeometryTestWindow";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND parent = CreateWindowExW(0, L"GeometryTestWindow", L"", WS_POPUP, 100, 50, 300, 200, nullptr, nullptr,
                                  nullptr, nullptr);
    HWND child = CreateWindowExW(0, L"GeometryTestWindow", L"", WS_CHILD, 10, 20, 50, 40, parent, nullptr, nullptr,
                                 nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetClientIntRect(child), IntRect(0, 0, 50, 40));
    // The child at (10, 20) inside a parent at (100, 50) sits at (110, 70) on screen.
    EXPECT_EQ(GetWindowIntRect(child), IntRect(110, 70, 50, 40));
    EXPECT_EQ(MapRectToWindow(IntRect(1, 2, 3, 4), child, parent), IntRect(11, 22, 3, 4));
    DestroyWindow(parent);
    // Destroying the parent destroys the child too, so both now read as an empty rectangle.
    EXPECT_EQ(GetClientIntRect(child), IntRect());
    EXPECT_EQ(GetWindowIntRect(parent), IntRect());
}
