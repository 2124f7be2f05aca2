// Headless painting: window DCs draw into their top-level window's image at
// the right place and only where the window may paint (client area,
// ancestors, update region, clipped children and siblings); the class brush
// erases; images follow the window's size; brushes and DCs are owned as
// GDI's rules say.
#include "window_test_support.h"

#include "win/driver.h"
#include "win/gdi.h"

#include <cairo.h>

using namespace wintest;

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 128, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// Reads pixels of a window (client area or whole window) as COLORREFs.
class Image {
  public:
    Image(HWND hwnd, bool client) : s(drv::Snapshot(hwnd, client)) {}
    ~Image() {
        if (s) {
            cairo_surface_destroy(s);
        }
    }
    bool valid() const { return s != nullptr; }
    int width() const { return cairo_image_surface_get_width(s); }
    int height() const { return cairo_image_surface_get_height(s); }
    COLORREF at(int x, int y) const {
        const auto* row = (const uint32_t*)(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
        uint32_t argb = row[x];
        return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
    }

  private:
    cairo_surface_t* s;
};

class Backing : public WindowTest {
  protected:
    void TearDown() override {
        for (HBRUSH b : brushes) {
            DeleteObject(b);
        }
        WindowTest::TearDown();
    }

    HBRUSH Brush(COLORREF c) {
        brushes.push_back(CreateSolidBrush(c));
        return brushes.back();
    }

    // Fills the window's client area (or a part) through GetDC.
    void Fill(HWND hwnd, COLORREF color, const RECT* part = nullptr) {
        HDC dc = GetDC(hwnd);
        RECT r;
        GetClientRect(hwnd, &r);
        ASSERT_TRUE(FillRect(dc, part ? part : &r, Brush(color)));
        ReleaseDC(hwnd, dc);
    }

    // Paints the whole client area in the colour on WM_PAINT.
    void PaintWith(HWND hwnd, COLORREF color) {
        HBRUSH brush = Brush(color);
        OnMessages(hwnd, [brush](HWND h, UINT msg, WPARAM, LPARAM, LRESULT* r) {
            if (msg != WM_PAINT) {
                return false;
            }
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            RECT all;
            GetClientRect(h, &all);
            FillRect(dc, &all, brush);
            EndPaint(h, &ps);
            *r = 0;
            return true;
        });
    }

    std::vector<HBRUSH> brushes;
};

TEST_F(Backing, WindowDCsDrawAtTheirPlaceAndNoFurther) {
    HWND top = TopLevel(WS_POPUP | WS_VISIBLE);
    SetWindowPos(top, nullptr, 50, 60, 300, 200, SWP_NOZORDER);
    HWND child = Child(top, 1, 40, 30, 100, 50);
    HWND grandchild = Child(child, 2, 80, 40, 60, 60);  // reaches past its parent
    Pump();
    Fill(top, kWhite);
    Fill(grandchild, kBlue);
    RECT huge{-1000, -1000, 1000, 1000};
    Fill(child, kRed, &huge);

    Image image(top, false);
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image.width(), 300);
    EXPECT_EQ(image.height(), 200);
    const struct {
        int x, y;
        COLORREF color;
    } cases[] = {
        {40, 30, kRed},     // the child's first pixel
        {139, 79, kRed},    // its last
        {140, 79, kWhite},  // right of it: a child never paints outside itself
        {39, 30, kWhite},   // left of it
        {139, 80, kWhite},  // below it
        {120, 70, kRed},    // the grandchild under it (no WS_CLIPCHILDREN) was painted over
        {150, 75, kWhite},  // the grandchild past its parent's edge never painted there
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image.at(c.x, c.y), c.color) << c.x << "," << c.y;
    }
    Image childOnly(child, true);
    EXPECT_EQ(childOnly.width(), 100);
    EXPECT_EQ(childOnly.height(), 50);
    EXPECT_EQ(childOnly.at(0, 0), kRed);
}

TEST_F(Backing, ClientAndWholeWindowDCsOfAFramedWindow) {
    HWND frame = TopLevel(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    Pump();
    RECT window, client;
    GetWindowRect(frame, &window);
    GetClientRect(frame, &client);
    POINT origin{0, 0};
    ClientToScreen(frame, &origin);
    const int dx = origin.x - window.left, dy = origin.y - window.top;
    ASSERT_GT(dy, 0);

    HDC whole = GetWindowDC(frame);
    RECT all{0, 0, window.right - window.left, window.bottom - window.top};
    FillRect(whole, &all, Brush(kGreen));
    ReleaseDC(frame, whole);
    RECT corner{0, 0, 10, 10};
    Fill(frame, kRed, &corner);

    Image image(frame, false);
    EXPECT_EQ(image.at(0, 0), kGreen);  // the frame is the whole-window DC's
    EXPECT_EQ(image.at(dx, dy), kRed);  // client (0, 0) lies inside the frame
    EXPECT_EQ(image.at(dx + 10, dy + 10), kGreen);
    Image inside(frame, true);
    EXPECT_EQ(inside.width(), client.right);
    EXPECT_EQ(inside.height(), client.bottom);
    EXPECT_EQ(inside.at(9, 9), kRed);
}

TEST_F(Backing, ClippingOfChildrenAndSiblings) {
    const struct {
        DWORD parentStyle, lowerStyle;
        COLORREF underUpperSibling, underChild;
    } cases[] = {
        {0, 0, kBlue, kRed},
        {0, WS_CLIPSIBLINGS, kGreen, kRed},
        {WS_CLIPCHILDREN, 0, kBlue, kGreen},
    };
    for (const auto& c : cases) {
        HWND top = TopLevel(WS_POPUP | WS_VISIBLE | c.parentStyle);
        SetWindowPos(top, nullptr, 0, 0, 200, 100, SWP_NOZORDER | SWP_NOMOVE);
        // The first child created lies on top: `upper` covers part of `lower`.
        HWND upper = Child(top, 1, 100, 10, 50, 50);
        HWND lower = Child(top, 2, 120, 20, 50, 50, WS_CHILD | WS_VISIBLE | c.lowerStyle);
        ASSERT_EQ(GetWindow(top, GW_CHILD), upper);
        Pump();
        Fill(top, kWhite);
        Fill(upper, kGreen);
        Fill(lower, kBlue);
        {
            Image image(top, true);
            EXPECT_EQ(image.at(125, 25), c.underUpperSibling) << c.lowerStyle;
        }
        Fill(top, kRed);
        Image image(top, true);
        EXPECT_EQ(image.at(105, 15), c.underChild) << c.parentStyle;
        EXPECT_EQ(image.at(5, 5), kRed);
        DestroyWindow(top);
    }
}

TEST_F(Backing, BeginPaintDrawsOnlyTheUpdateRegion) {
    HWND top = TopLevel(WS_POPUP | WS_VISIBLE);
    SetWindowPos(top, nullptr, 0, 0, 200, 100, SWP_NOZORDER | SWP_NOMOVE);
    Pump();
    Fill(top, kWhite);
    PaintWith(top, kRed);
    RECT part{10, 10, 20, 20};
    InvalidateRect(top, &part, FALSE);
    Pump();
    Image image(top, true);
    EXPECT_EQ(image.at(10, 10), kRed);
    EXPECT_EQ(image.at(19, 19), kRed);
    EXPECT_EQ(image.at(20, 19), kWhite);
    EXPECT_EQ(image.at(9, 10), kWhite);
}

TEST_F(Backing, ClassBrushErasesTheBackground) {
    static int n = 0;
    const struct {
        HBRUSH brush;
        COLORREF color;
    } cases[] = {
        {(HBRUSH)(COLOR_BTNFACE + 1), GetSysColor(COLOR_BTNFACE)},
        {Brush(kGreen), kGreen},
    };
    for (const auto& c : cases) {
        std::wstring name = L"BackingErase" + std::to_wstring(n++);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.hbrBackground = c.brush;
        wc.lpszClassName = name.c_str();
        ASSERT_TRUE(RegisterClassExW(&wc));
        HWND top = Create(name.c_str(), WS_POPUP, 0, 0, 120, 80);
        Fill(top, kRed);
        ShowWindow(top, SW_SHOW);
        UpdateWindow(top);
        Image image(top, true);
        EXPECT_EQ(image.at(0, 0), c.color);
        EXPECT_EQ(image.at(119, 79), c.color);
    }
    EXPECT_NE(cases[0].color, kWhite);  // or the erase would not show
}

TEST_F(Backing, ImagesFollowTheWindowSize) {
    HWND top = TopLevel(WS_POPUP | WS_VISIBLE);
    SetWindowPos(top, nullptr, 0, 0, 100, 80, SWP_NOZORDER | SWP_NOMOVE);
    Pump();
    Fill(top, kRed);
    SetWindowPos(top, nullptr, 0, 0, 160, 120, SWP_NOZORDER | SWP_NOMOVE);
    Pump();  // no brush, nothing painted: the old pixels stay where they fit
    Image grown(top, true);
    EXPECT_EQ(grown.width(), 160);
    EXPECT_EQ(grown.height(), 120);
    EXPECT_EQ(grown.at(99, 79), kRed);
    EXPECT_EQ(grown.at(100, 79), kWhite);
    EXPECT_EQ(grown.at(99, 80), kWhite);
    SetWindowPos(top, nullptr, 0, 0, 50, 40, SWP_NOZORDER | SWP_NOMOVE);
    Image shrunk(top, true);
    EXPECT_EQ(shrunk.width(), 50);
    EXPECT_EQ(shrunk.at(49, 39), kRed);
}

TEST_F(Backing, BrushesAndDCsFollowGdiOwnership) {
    HWND top = TopLevel(WS_POPUP | WS_VISIBLE);
    Pump();
    HDC dc = GetDC(top);
    ASSERT_TRUE(dc && dc->IsDC());
    RECT r{0, 0, 10, 10}, empty{5, 5, 5, 9};
    EXPECT_TRUE(FillRect(dc, &r, (HBRUSH)(COLOR_HIGHLIGHT + 1)));
    EXPECT_TRUE(FillRect(dc, &empty, (HBRUSH)(COLOR_WINDOW + 1)));  // nothing to fill is no error
    EXPECT_FALSE(FillRect(dc, &r, nullptr));
    EXPECT_FALSE(FillRect(nullptr, &r, (HBRUSH)(COLOR_WINDOW + 1)));
    HBRUSH notABrush = (HBRUSH)dc;
    EXPECT_FALSE(FillRect(dc, &r, notABrush));
    EXPECT_FALSE(DeleteDC(dc));  // a window DC goes back with ReleaseDC
    EXPECT_EQ(ReleaseDC(top, dc), 1);
    {
        Image image(top, true);
        EXPECT_EQ(image.at(9, 9), GetSysColor(COLOR_HIGHLIGHT));
    }

    HBRUSH system = GetSysColorBrush(COLOR_HIGHLIGHT);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(GetSysColorBrush(COLOR_HIGHLIGHT), system);
    EXPECT_TRUE(DeleteObject(system));  // harmless: it stays
    HDC again = GetDC(top);
    EXPECT_TRUE(FillRect(again, &r, system));
    ReleaseDC(top, again);

    HBRUSH own = CreateSolidBrush(RGB(1, 2, 3) | 0xFF000000);  // the high byte does not count
    HDC third = GetDC(top);
    EXPECT_TRUE(FillRect(third, &r, own));
    ReleaseDC(top, third);
    EXPECT_TRUE(DeleteObject(own));
    Image image(top, true);
    EXPECT_EQ(image.at(0, 0), RGB(1, 2, 3));

    // The desktop's DC draws nowhere, but works.
    HDC screen = GetDC(nullptr);
    ASSERT_TRUE(screen && screen->IsDC());
    EXPECT_TRUE(FillRect(screen, &r, (HBRUSH)(COLOR_WINDOW + 1)));
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

}  // namespace
