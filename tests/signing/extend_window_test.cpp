// The extend window's mirror drawn for real: the canvas without its border,
// scaled down and centred on the window colour.

#include "signing/ExtendWindow.h"

#include "win/driver.h"
#include "win/gdi.h"
#include "win/metrics.h"
#include "win/window.h"

#include <cairo.h>
#include <gtest/gtest.h>

namespace {

// The canvas: a 4-pixel blue border around red.
LRESULT CanvasProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Paints the whole client area blue, then shrinks the rectangle by 4 on every side and paints
    // red over it, so a 1008 x 708 client leaves a red 1000 x 700 core.
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255)), red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &rc, blue);
        InflateRect(&rc, -4, -4);
        FillRect(dc, &rc, red);
        // Both brushes are created on every paint, so they are deleted here before EndPaint.
        DeleteObject(blue);
        DeleteObject(red);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A borderless popup at the origin with no parent, so its client area is exactly w x h, which the
// pixel checks depend on.
HWND Popup(const wchar_t* cls, int w, int h) {
    return CreateWindowExW(0, cls, L"", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// The canvas is 1008 x 708 and the mirror 500 x 500. After dropping the 4-pixel border, 1000 x 700
// scales by 0.5 to 500 x 350. That image is centred vertically at (500 - 350) / 2 = 75, so rows 75
// to 424 are red.
TEST(ExtendMirror, CopiesTheCanvasScaledAndCentred) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = CanvasProc;
    wc.lpszClassName = L"ExtendCanvasTest";
    // The same WNDCLASSEXW is registered twice under two names; only the window procedure and the
    // class name change between the calls.
    RegisterClassExW(&wc);
    // The mirror class only has the default procedure, so anything red in it can only come from
    // DuplicateToExtendWindow.
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"ExtendMirrorTest";
    RegisterClassExW(&wc);
    HWND canvas = Popup(L"ExtendCanvasTest", 1008, 708);
    HWND mirror = Popup(L"ExtendMirrorTest", 500, 500);
    ASSERT_TRUE(canvas && mirror);
    // Forces the canvas's WM_PAINT now, so the canvas has its blue and red content before it is
    // copied.
    UpdateWindow(canvas);
    UpdateWindow(mirror);
    // The source rectangle passed is the canvas's whole 1008 x 708 client area, border included;
    // dropping the border is up to DuplicateToExtendWindow.
    ASSERT_EQ(DuplicateToExtendWindow(mirror, canvas, IntRect(0, 0, 1008, 708)), 0);
    cairo_surface_t* shot = drv::Snapshot(mirror, true);
    ASSERT_TRUE(shot);
    unsigned char* d = cairo_image_surface_get_data(shot);
    int stride = cairo_image_surface_get_stride(shot);
    // Cairo image data is rows of stride bytes with one native-endian 32-bit word per pixel;
    // masking the top byte leaves 0xRRGGBB for comparison.
    auto pixel = [&](int x, int y) { return ((uint32_t*)(d + (size_t)y * stride))[x] & 0xFFFFFF; };
    COLORREF c = GetSysColor(COLOR_WINDOW);
    // COLORREF stores red in the low byte, so the channels are pulled apart and reassembled as
    // 0xRRGGBB to match the snapshot's layout.
    uint32_t window = (uint32_t)GetRValue(c) << 16 | (uint32_t)GetGValue(c) << 8 | GetBValue(c);
    // 1000 x 700 of red into 500 x 350 from y 75; no blue border comes along.
    EXPECT_EQ(pixel(250, 70), window);
    EXPECT_EQ(pixel(250, 76), 0xFF0000u);
    // Columns 0 and 499 are both red, so the copy spans the mirror's full width, as a width-bound
    // fit should.
    EXPECT_EQ(pixel(0, 250), 0xFF0000u);
    EXPECT_EQ(pixel(499, 250), 0xFF0000u);
    EXPECT_EQ(pixel(250, 423), 0xFF0000u);
    EXPECT_EQ(pixel(250, 430), window);
    cairo_surface_destroy(shot);
    DestroyWindow(mirror);
    DestroyWindow(canvas);
}
