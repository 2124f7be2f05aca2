/*
 * Tests window and drawing helpers, mostly against the two monitors the WindowUtil fixture lays
 * out, whose settings are reset after each test. Geometry tests compare returned rectangles with
 * expected values worked out from those monitor and work-area sizes. Drawing tests render into
 * 32-bit DIB sections wrapped by Canvas and read the pixels back directly. Text placement is
 * checked with tolerances against extents measured in the same font. Clipboard tests open the
 * clipboard themselves to check which formats each call leaves behind.
 */
#include "base/DialogSizer.h"
#include "base/WindowUtil.h"

#include "win/clipboard.h"
#include "win/heap.h"
#include "win/input.h"
#include "win/message.h"
#include "win/metrics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "dib32.h"

namespace {

// Takes ownership of a malloc'd string and frees it after copying; a null result shows as "(null)"
// in the failure message.
std::wstring Take(wchar_t* s) {
    std::wstring out = s ? s : L"(null)";
    free(s);
    return out;
}

LRESULT PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The static flag registers the class once per process, although every WindowUtil test calls this
// from SetUp.
void RegisterPlain() {
    static bool done = false;
    if (!done) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = L"WinUtilTestWindow";
        RegisterClassExW(&wc);
        done = true;
    }
}

class WindowUtil : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterPlain();
        // Two monitors: the primary with a task bar at its bottom, a second
        // one to its right.
        wm::SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1000}}});
    }
    void TearDown() override { wm::ResetSystemSettings(); }
};

// The name comes back as a malloc'd copy that the caller frees.
TEST(DefaultPrinterName, TheLayersPdfPrinter) {
    wchar_t* name = DefaultPrinterName();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, L"PDF");
    free(name);

    // A buffer that is too small makes the call fail and report the size needed: 3 characters of
    // "PDF" plus the terminator, so 4.
    DWORD size = 2;
    wchar_t small[2];
    EXPECT_FALSE(GetDefaultPrinterW(small, &size));
    EXPECT_EQ(size, 4u);
}

// The value is divided by 1024 once per unit, with one decimal and a thousands separator: 1536 /
// 1024 = 1.5 KB. 0xFFFFFFFF bytes is just under 4 GB and rounds to 4.0.
TEST(FormatSizeShort, UnitBoundaries) {
    struct {
        uint32_t size;
        const wchar_t* want;
    } cases[] = {
        {0, L"0.0 KB"},
        {1536, L"1.5 KB"},
        {0x100000, L"1,024.0 KB"},      // 1 MB inclusive is still KB
        {0x100001, L"1.0 MB"},
        {0x40000000, L"1,024.0 MB"},    // 1 GB inclusive is still MB
        {0x40000001, L"1.0 GB"},
        {0xFFFFFFFF, L"4.0 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Take(FormatSizeShort(c.size)), c.want) << c.size;
    }
}

// The monitors run from 0,0 to 1920,1080 with a work area ending at y 1040, and from 1920 to 3200
// across with a work area ending at y 1000.
TEST_F(WindowUtil, FitRectIntoWorkArea) {
    struct {
        IntRect in;
        bool inside;
        IntRect want;
    } cases[] = {
        // Overlapping the work area by one pixel: only moved with the flag.
        {{-99, 100, 100, 50}, false, {-99, 100, 100, 50}},
        {{-99, 100, 100, 50}, true, {0, 100, 100, 50}},
        {{100, 1039, 100, 50}, false, {100, 1039, 100, 50}},
        {{100, 1039, 100, 50}, true, {100, 990, 100, 50}},
        // Wholly outside: moved to the nearest edge either way.
        {{-300, 100, 100, 50}, false, {0, 100, 100, 50}},
        {{100, 1100, 100, 50}, false, {100, 990, 100, 50}},
        // Larger than the work area: the top and left edges win.
        {{-10, -10, 2000, 1200}, true, {0, 0, 2000, 1200}},
        // On the second monitor its own work area counts.
        {{3150, 980, 100, 50}, true, {3100, 950, 100, 50}},
        // Inside already: unchanged.
        {{10, 20, 30, 40}, true, {10, 20, 30, 40}},
    };
    for (const auto& c : cases) {
        IntRect got = FitRectIntoWorkArea(c.in, c.inside);
        EXPECT_EQ(got, c.want) << c.in.x << "," << c.in.y << " inside=" << c.inside;
    }
}

TEST_F(WindowUtil, MonitorGeometry) {
    // A rect on no monitor gets the work area of the nearest one, here the primary, 1920x1040.
    EXPECT_EQ(GetWorkAreaForRect(IntRect(2000, 10, 10, 10)), IntRect(1920, 0, 1280, 1000));
    EXPECT_EQ(GetWorkAreaForRect(IntRect(-500, -500, 10, 10)), IntRect(0, 0, 1920, 1040));
    IntRect all;
    // The callback widens the IntRect passed in LPARAM by each monitor; the union covers both,
    // 0..3200 by 0..1080.
    EnumDisplayMonitors(nullptr, nullptr, UnionMonitorRectProc, (LPARAM)&all);
    EXPECT_EQ(all, IntRect(0, 0, 3200, 1080));
    HWND w = CreateWindowExW(0, L"WinUtilTestWindow", L"", WS_POPUP, 2000, 100, 200, 100, nullptr, nullptr,
                             nullptr, nullptr);
    // The whole monitor, 1024 high, not its 1000-high work area.
    EXPECT_EQ(GetMonitorRect(w), IntRect(1920, 0, 1280, 1024));
    DestroyWindow(w);
}

TEST_F(WindowUtil, CenterDialogOnParent) {
    HWND parent = CreateWindowExW(0, L"WinUtilTestWindow", L"", WS_POPUP, 100, 100, 800, 600, nullptr, nullptr,
                                  nullptr, nullptr);
    HWND small = CreateWindowExW(0, L"WinUtilTestWindow", L"", WS_POPUP, 0, 0, 201, 100, parent, nullptr, nullptr,
                                 nullptr);
    // With no second argument the window's owner is the one centred on; integer division gives 100
    // + 599 / 2 = 399.
    CenterDialogOnParent(small);  // the owner is the parent
    RECT r;
    GetWindowRect(small, &r);
    EXPECT_EQ(r.left, 100 + (800 - 201) / 2);
    EXPECT_EQ(r.top, 100 + (600 - 100) / 2);
    EXPECT_EQ(r.right - r.left, 201);
    // Larger than the work area: its top-left corner at the work area's.
    HWND big = CreateWindowExW(0, L"WinUtilTestWindow", L"", WS_POPUP, 500, 500, 2500, 1500, nullptr, nullptr,
                               nullptr, nullptr);
    // 2500x1500 exceeds the 1920x1040 work area, so the window sits at 0,0 and keeps its size.
    CenterDialogOnParent(big, parent);
    GetWindowRect(big, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right - r.left, 2500);
    DestroyWindow(big);
    DestroyWindow(small);
    DestroyWindow(parent);
}

TEST_F(WindowUtil, ResizeClientAreaAndText) {
    HWND w = CreateWindowExW(0, L"WinUtilTestWindow", L"T\u00e9st title", WS_OVERLAPPEDWINDOW, 50, 60, 300, 200,
                             nullptr, nullptr, nullptr, nullptr);
    // The argument order is width, height, window; the outer size grows as needed while the
    // top-left corner stays at 50,60.
    ResizeWindowClientArea(400, 250, w);
    RECT c, r;
    GetClientRect(w, &c);
    GetWindowRect(w, &r);
    EXPECT_EQ(c.right, 400);
    EXPECT_EQ(c.bottom, 250);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.top, 60);
    EXPECT_EQ(Take(GetWindowTextDup(w)), L"T\u00e9st title");
    SetCursorPos(50, 60);
    // The cursor on the window's top-left pixel counts as over it.
    EXPECT_TRUE(IsMouseOverWindow(w));  // edges count
    POINT pt;
    ASSERT_TRUE(GetCursorPosInClient(&pt, w));
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    EXPECT_EQ(pt.x, 50 - origin.x);
    // One pixel beyond the right edge is outside.
    SetCursorPos(r.right + 1, 60);
    EXPECT_FALSE(IsMouseOverWindow(w));
    DestroyWindow(w);
}

TEST(PutTextOnClipboard, ReplacesOrAppends) {
    // Null text is refused.
    EXPECT_FALSE(PutTextOnClipboard(nullptr));
    ASSERT_TRUE(PutTextOnClipboard(L"first"));
    // The caller opens the clipboard, puts a format of its own and then the
    // text with the append flag: both stay.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL other = GlobalAlloc(GMEM_MOVEABLE, 4);
    ASSERT_TRUE(SetClipboardData(CF_TEXT, other));
    ASSERT_TRUE(PutTextOnClipboard(L"second", true));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    ASSERT_TRUE(h);
    EXPECT_STREQ((const wchar_t*)GlobalLock(h), L"second");
    GlobalUnlock(h);
    CloseClipboard();
    // Without the flag the clipboard is emptied first.
    ASSERT_TRUE(PutTextOnClipboard(L"third"));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
}

// The dialog sizer

const DialogSizerItem kTable[] = {
    {101, DS_MoveX | DS_MoveY},  // a button in the bottom-right corner
    {102, DS_SizeX | DS_SizeY},  // a list that grows
    {103, DS_MoveY | DS_SizeX},  // an edit along the bottom
    {0, DS_EndOfTable},
};

// Counts WM_SIZE messages reaching the dialog's own procedure, to show how often a subclass
// forwards.
int gOriginalCalls = 0;
LRESULT DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SIZE) {
        gOriginalCalls++;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class DialogSizerTest : public WindowUtil {
  protected:
    void SetUp() override {
        WindowUtil::SetUp();
        static bool registered = false;
        if (!registered) {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = DialogProc;
            wc.lpszClassName = L"SizerTestDialog";
            RegisterClassExW(&wc);
            registered = true;
        }
        // A thick frame so SetWindowPos can size it; the three children below match the positions
        // the table comments describe.
        dlg = CreateWindowExW(0, L"SizerTestDialog", L"", WS_POPUP | WS_THICKFRAME | WS_CAPTION, 100, 100, 400, 300,
                              nullptr, nullptr, nullptr, nullptr);
        Child(101, 300, 230, 80, 25);
        Child(102, 10, 10, 380, 200);
        Child(103, 10, 230, 280, 25);
    }
    void TearDown() override {
        DestroyWindow(dlg);
        WindowUtil::TearDown();
    }
    void Child(int id, int x, int y, int w, int h) {
        CreateWindowExW(0, L"WinUtilTestWindow", L"", WS_CHILD | WS_VISIBLE, x, y, w, h, dlg, (HMENU)(intptr_t)id,
                        nullptr, nullptr);
    }
    RECT ChildRect(int id) {
        RECT r;
        GetWindowRect(GetDlgItem(dlg, id), &r);
        // Two points, so both corners of the screen rectangle move into the dialog's client
        // coordinates.
        MapWindowPoints(nullptr, dlg, (POINT*)&r, 2);
        return r;
    }
    // Changes the outer size by dw and dh and keeps the position, so the client area changes by
    // the same amounts.
    void Resize(int dw, int dh) {
        RECT r;
        GetWindowRect(dlg, &r);
        SetWindowPos(dlg, nullptr, 0, 0, r.right - r.left + dw, r.bottom - r.top + dh, SWP_NOMOVE | SWP_NOZORDER);
    }
    HWND dlg = nullptr;
};

TEST_F(DialogSizerTest, ControlsFollowTheTable) {
    ASSERT_TRUE(MakeDialogResizable(dlg, kTable));
    Resize(50, 30);
    RECT b = ChildRect(101), l = ChildRect(102), e = ChildRect(103);
    // Moved by the 50,30 growth: 300 + 50 and 230 + 30, same width.
    EXPECT_EQ(b.left, 350);
    EXPECT_EQ(b.top, 260);
    EXPECT_EQ(b.right - b.left, 80);
    EXPECT_EQ(l.left, 10);
    // The list grows by the full amounts: 380 + 50 = 430 wide and 200 + 30 = 230 high.
    EXPECT_EQ(l.right - l.left, 430);
    EXPECT_EQ(l.bottom - l.top, 230);
    EXPECT_EQ(e.top, 260);
    // The edit moves down to 260 and grows only in width, 280 + 50, keeping its height of 25.
    EXPECT_EQ(e.right - e.left, 330);
    EXPECT_EQ(e.bottom - e.top, 25);
    // The dialog cannot become smaller than it was made resizable.
    Resize(-200, -200);
    RECT r;
    GetWindowRect(dlg, &r);
    // Clamped back to the 400x300 it had when made resizable.
    EXPECT_EQ(r.right - r.left, 400);
    EXPECT_EQ(r.bottom - r.top, 300);
    // The grip answers the hit test as the sizing corner.
    GetClientRect(dlg, &r);
    POINT corner{r.right - 2, r.bottom - 2};
    ClientToScreen(dlg, &corner);
    // Two pixels in from the client's bottom-right corner lies inside the grip.
    EXPECT_EQ(SendMessageW(dlg, WM_NCHITTEST, 0, MAKELPARAM(corner.x, corner.y)), HTBOTTOMRIGHT);
    POINT middle{r.right / 2, r.bottom / 2};
    ClientToScreen(dlg, &middle);
    EXPECT_NE(SendMessageW(dlg, WM_NCHITTEST, 0, MAKELPARAM(middle.x, middle.y)), HTBOTTOMRIGHT);
}

TEST_F(DialogSizerTest, EmptyTableTwiceAndMinimised) {
    const DialogSizerItem empty[] = {{0, DS_EndOfTable}};
    WNDPROC original = (WNDPROC)GetWindowLongPtrW(dlg, GWLP_WNDPROC);
    ASSERT_TRUE(MakeDialogResizable(dlg, kTable));
    // A second call replaces the table on the same dialog.
    ASSERT_TRUE(MakeDialogResizable(dlg, empty));
    // One subclass: it calls the original procedure once per message.
    gOriginalCalls = 0;
    Resize(20, 20);
    // Exactly one call per WM_SIZE, so the second MakeDialogResizable did not stack another
    // subclass.
    EXPECT_EQ(gOriginalCalls, 1);
    EXPECT_EQ(ChildRect(101).left, 300);  // nothing moves
    RECT r;
    GetWindowRect(dlg, &r);
    Resize(-100, -100);
    RECT after;
    GetWindowRect(dlg, &after);
    EXPECT_EQ(after.right - after.left, 400);  // the minimum size still holds
    // A minimised dialog changes no layout.
    SendMessageW(dlg, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
    ASSERT_TRUE(MakeDialogResizable(dlg, kTable));
    SendMessageW(dlg, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
    EXPECT_EQ(ChildRect(101).left, 300);
    // Destroying the dialog gives the original procedure back first.
    WNDPROC now = (WNDPROC)GetWindowLongPtrW(dlg, GWLP_WNDPROC);
    EXPECT_NE(now, original);
    // WM_DESTROY sent directly must put the original procedure back and remove the window
    // property.
    SendMessageW(dlg, WM_DESTROY, 0, 0);
    EXPECT_EQ((WNDPROC)GetWindowLongPtrW(dlg, GWLP_WNDPROC), original);
    EXPECT_EQ(GetPropW(dlg, L"BrenmoorDialogSizerData"), nullptr);
}

TEST_F(DialogSizerTest, GripHiddenWhileMaximised) {
    ASSERT_TRUE(MakeDialogResizable(dlg, kTable));
    RECT c;
    GetClientRect(dlg, &c);
    // The grip's size is taken from the scroll bar metrics.
    const int gw = GetSystemMetrics(SM_CXVSCROLL), gh = GetSystemMetrics(SM_CYHSCROLL);
    RECT grip{c.right - gw, c.bottom - gh, c.right, c.bottom};
    // What the system draws as a size grip there, over white.
    uint32_t* want = nullptr;
    // The expected image is white with the system size grip drawn in the bottom-right corner.
    HBITMAP wantBmp = Dib32(c.right, c.bottom, &want);
    HDC wantDC = CreateCompatibleDC(nullptr);
    SelectObject(wantDC, wantBmp);
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(wantDC, &c, white);
    RECT g = grip;
    ASSERT_TRUE(DrawFrameControl(wantDC, &g, DFC_SCROLL, DFCS_SCROLLSIZEGRIP));

    uint32_t* got = nullptr;
    HBITMAP bmp = Dib32(c.right, c.bottom, &got);
    HDC mem = CreateCompatibleDC(nullptr);
    SelectObject(mem, bmp);
    // Four bytes per pixel in the memcmp below.
    const size_t pixels = (size_t)c.right * c.bottom;
    // After the erase the whole client area is either just the grip or
    // nothing at all.
    auto erase = [&] {
        FillRect(mem, &c, white);
        SendMessageW(dlg, WM_ERASEBKGND, (WPARAM)mem, 0);
    };
    auto gripDrawn = [&] { return memcmp(got, want, pixels * 4) == 0; };
    auto untouched = [&] {
        for (size_t i = 0; i < pixels; i++) {
            // Alpha is masked off; only the RGB channels must stay white.
            if ((got[i] & 0xFFFFFF) != 0xFFFFFF) {
                return false;
            }
        }
        return true;
    };
    erase();
    EXPECT_TRUE(gripDrawn());
    EXPECT_FALSE(untouched());  // the grip is more than its background
    // While maximised the erase draws no grip at all.
    SendMessageW(dlg, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(c.right, c.bottom));
    erase();
    EXPECT_TRUE(untouched());
    // Restoring brings the grip back.
    SendMessageW(dlg, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right, c.bottom));
    erase();
    EXPECT_TRUE(gripDrawn());
    DeleteDC(mem);
    DeleteObject(bmp);
    DeleteDC(wantDC);
    DeleteObject(wantBmp);
    DeleteObject(white);
}

}  // namespace

namespace {

TEST_F(WindowUtil, OffscreenBufferDrawsInWindowCoordinates) {
    HWND w = CreateWindowExW(0, L"WinUtilTestWindow", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                             nullptr, nullptr);
    HDC dc = GetDC(w);
    RECT all{0, 0, 100, 100};
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(dc, &all, white);
    {
        // x, y, width, height of the area, in window coordinates.
        OffscreenBuffer buffer(w, 10, 20, 30, 40);
        ASSERT_TRUE(buffer.memoryDC);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        // Drawn in window coordinates, not buffer coordinates; after Flush the red covers columns
        // 10..39 and rows 20..59.
        RECT area{10, 20, 40, 60};  // window coordinates
        FillRect(buffer.memoryDC, &area, red);
        buffer.Flush(dc);
        DeleteObject(red);
    }
    EXPECT_EQ(GetPixel(dc, 10, 20), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 39, 59), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 9, 20), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 40, 59), RGB(255, 255, 255));
    {
        // An empty area has no buffer, and flushing it draws nothing.
        OffscreenBuffer empty(w, 5, 5, 0, 10);
        EXPECT_EQ(empty.memoryDC, nullptr);
        EXPECT_EQ(empty.bitmap, nullptr);
        empty.Flush(dc);
    }
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 255, 255));
    DeleteObject(white);
    ReleaseDC(w, dc);
    DestroyWindow(w);
}

// Each channel v goes to low + (high - low) * v / 255, taking low from the first colour and high
// from the second.
TEST(MapBitmapColorRange, MapsEachChannelAndKeepsAlpha) {
    uint32_t* bits = nullptr;
    HBITMAP bmp = Dib32(3, 1, &bits);
    ASSERT_TRUE(bmp);
    const uint32_t start[3] = {0x80000000, 0x40FFFFFF, 0x11808080};  // AARRGGBB
    memcpy(bits, start, sizeof start);
    MapBitmapColorRange(RGB(0, 0, 0), RGB(255, 255, 255), bmp);
    // Black to black and white to white changes no pixel.
    EXPECT_EQ(0, memcmp(bits, start, sizeof start));
    // Two equal colours: every pixel becomes that colour, alpha unchanged.
    MapBitmapColorRange(RGB(10, 20, 30), RGB(10, 20, 30), bmp);
    EXPECT_EQ(bits[0], 0x800A141Eu);
    EXPECT_EQ(bits[1], 0x400A141Eu);
    EXPECT_EQ(bits[2], 0x110A141Eu);
    // Black to red and white to blue: grey 0x80 lands half-way.
    memcpy(bits, start, sizeof start);
    MapBitmapColorRange(RGB(255, 0, 0), RGB(0, 0, 255), bmp);
    EXPECT_EQ(bits[0], 0x80FF0000u);
    EXPECT_EQ(bits[1], 0x400000FFu);
    // Grey 128: red is 255 - 128 = 127 (0x7F), blue is 255 * 128 / 255 = 128 (0x80), green stays
    // 0.
    EXPECT_EQ(bits[2], 0x117F0080u);
    DeleteObject(bmp);
}

TEST(PutBitmapOnClipboard, DibSectionsGoAsCopies) {
    uint32_t* bits = nullptr;
    HBITMAP dib = Dib32(4, 4, &bits);
    ASSERT_TRUE(PutBitmapOnClipboard(dib));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE onClipboard = GetClipboardData(CF_BITMAP);
    EXPECT_TRUE(onClipboard);
    // A DIB section goes on as a new device bitmap, so the caller still owns and deletes dib.
    EXPECT_NE(onClipboard, (HANDLE)dib);
    BITMAP bm{};
    ASSERT_TRUE(GetObjectW((HGDIOBJ)onClipboard, sizeof bm, &bm));
    EXPECT_EQ(bm.bmWidth, 4);
    EXPECT_EQ(bm.bmBits, nullptr);  // a device bitmap
    CloseClipboard();
    DeleteObject(dib);
    // A device bitmap is set itself and belongs to the clipboard from then on.
    HBITMAP ddb = CreateBitmap(2, 2, 1, 32, nullptr);
    ASSERT_TRUE(PutBitmapOnClipboard(ddb));
    ASSERT_TRUE(OpenClipboard(nullptr));
    // A device bitmap is placed itself, and the EmptyClipboard below frees it, so it is not
    // deleted here.
    EXPECT_EQ(GetClipboardData(CF_BITMAP), (HANDLE)ddb);
    EmptyClipboard();
    CloseClipboard();
    EXPECT_FALSE(PutBitmapOnClipboard(nullptr));
}

}  // namespace

// Text, lines and fonts

namespace {

// A memory DC over a white 32-bit DIB section.
struct Canvas {
    // Dib32 returns the bitmap and sets bits to its pixel memory; the previously selected object
    // is kept so the destructor can put it back before deleting the DC.
    Canvas(int w, int h) : w(w), h(h) {
        bmp = Dib32(w, h, &bits);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bmp);
        Clear(RGB(255, 255, 255));
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bmp);
    }
    void Clear(COLORREF color) {
        RECT all{0, 0, w, h};
        HBRUSH b = CreateSolidBrush(color);
        FillRect(dc, &all, b);
        DeleteObject(b);
    }
    // Row-major index y * w + x with alpha masked off.
    uint32_t At(int x, int y) const { return bits[(size_t)y * w + x] & 0xFFFFFF; }
    // The box around the dark pixels (every channel below 0x80); empty when
    // there are none.
    RECT Ink(RECT within) const {
        // Starts inverted so the first dark pixel sets all four sides; right and bottom end up
        // exclusive.
        RECT r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        for (int y = within.top; y < within.bottom; y++) {
            for (int x = within.left; x < within.right; x++) {
                uint32_t p = At(x, y);
                // Tests the top bit of each channel, so dark means every channel below 0x80.
                if ((p & 0x80) == 0 && (p & 0x8000) == 0 && (p & 0x800000) == 0) {
                    r.left = std::min(r.left, (LONG)x);
                    r.top = std::min(r.top, (LONG)y);
                    r.right = std::max(r.right, (LONG)x + 1);
                    r.bottom = std::max(r.bottom, (LONG)y + 1);
                }
            }
        }
        // No dark pixel leaves left at INT32_MAX above right, so the box becomes empty.
        if (r.left > r.right) {
            r = RECT{0, 0, 0, 0};
        }
        return r;
    }
    int w, h;
    uint32_t* bits = nullptr;
    HBITMAP bmp;
    HDC dc;
    HGDIOBJ old;
};

// Width in whatever font is currently selected in dc.
int TextWidth(HDC dc, const wchar_t* text) {
    SIZE s{};
    GetTextExtentPoint32W(dc, text, (int)wcslen(text), &s);
    return s.cx;
}

TEST(DrawRectOutline, OnePixelJustInside) {
    // Rects of width or height 1 and one filling the whole canvas are included.
    const IntRect cases[] = {{2, 3, 5, 4}, {0, 0, 12, 10}, {6, 5, 1, 3}, {4, 1, 2, 2}, {1, 8, 9, 1}};
    Canvas c(12, 10);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ oldPen = SelectObject(c.dc, pen);
    for (const IntRect& r : cases) {
        c.Clear(RGB(255, 255, 255));
        DrawRectOutline(r, c.dc);
        for (int y = 0; y < c.h; y++) {
            for (int x = 0; x < c.w; x++) {
                bool inside = x >= r.x && x < r.x + r.dx && y >= r.y && y < r.y + r.dy;
                // Right and bottom are exclusive, so the last drawn column is x + dx - 1.
                bool edge = inside && (x == r.x || x == r.x + r.dx - 1 || y == r.y || y == r.y + r.dy - 1);
                ASSERT_EQ(c.At(x, y), edge ? 0u : 0xFFFFFFu)
                    << "rect " << r.x << "," << r.y << " " << r.dx << "x" << r.dy << " pixel " << x << "," << y;
            }
        }
        POINT at{};
        // MoveToEx reports the previous position, which the outline must leave at the rect's
        // top-left corner.
        MoveToEx(c.dc, 0, 0, &at);
        EXPECT_EQ(at.x, r.x);
        EXPECT_EQ(at.y, r.y);
    }
    SelectObject(c.dc, oldPen);
    DeleteObject(pen);
}

TEST(MakeFont, ScalesToTheDeviceAndCutsTheName) {
    Canvas screen(4, 4);
    HDC printer = CreateDCW(nullptr, L"Test Printer", nullptr, nullptr);
    ASSERT_TRUE(printer);
    const wchar_t* longName = L"A face name far longer than thirty-one characters";
    struct {
        HDC dc;
        const wchar_t* face;
        int size;
        // The requested height is negative, size * DPI / 96: 12 * 600 / 96 = 75 and 15 * 600 / 96
        // = 93.75, stored as -94.
        LONG height;
        const wchar_t* storedFace;
    } cases[] = {
        {screen.dc, L"Arial", 15, -15, L"Arial"},
        {printer, L"MS Shell Dlg", 12, -75, L"MS Shell Dlg"},  // 600 DPI
        {printer, L"Arial", 15, -94, L"Arial"},                // 93.75 rounds away from zero
        {screen.dc, longName, 10, -10, L"A face name far longer than thi"},
    };
    for (const auto& c : cases) {
        HFONT font = MakeFont(c.dc, c.face, c.size);
        ASSERT_TRUE(font) << c.size;
        LOGFONTW lf{};
        ASSERT_TRUE(GetObjectW(font, sizeof lf, &lf));
        EXPECT_EQ(lf.lfHeight, c.height) << c.size;
        EXPECT_EQ(lf.lfWidth, 0);
        EXPECT_EQ(lf.lfWeight, FW_DONTCARE);
        EXPECT_EQ(lf.lfItalic | lf.lfUnderline | lf.lfStrikeOut, 0);
        EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
        EXPECT_EQ(lf.lfOutPrecision, OUT_TT_PRECIS);
        // A long face name is cut to its first 31 characters.
        EXPECT_STREQ(lf.lfFaceName, c.storedFace);
        DeleteObject(font);
    }
    DeleteDC(printer);
}

TEST(PaintCenteredText, CentredTransparentAndWithoutPrefixes) {
    Canvas c(240, 60);
    HFONT font = MakeFont(c.dc, L"Arial", 20);
    HGDIOBJ oldFont = SelectObject(c.dc, font);
    SetTextColor(c.dc, RGB(0, 0, 0));
    SetBkMode(c.dc, OPAQUE);
    SetBkColor(c.dc, RGB(255, 0, 0));
    const IntRect box(30, 10, 180, 40);
    // "&" stays a character: the ink is as wide as the whole text.
    const wchar_t* text = L"M&W";
    PaintCenteredText(box, c.dc, text);
    // The call leaves the DC in transparent mode, so no red background is painted anywhere.
    EXPECT_EQ(GetBkMode(c.dc), TRANSPARENT);
    RECT ink = c.Ink(RECT{0, 0, c.w, c.h});
    ASSERT_LT(ink.left, ink.right);
    int width = TextWidth(c.dc, text);
    EXPECT_NEAR(ink.right - ink.left, width, 4);
    // The ink's centre must be within 2.5 pixels of the box's centre.
    EXPECT_NEAR((ink.left + ink.right) / 2.0, box.x + box.dx / 2.0, 2.5);
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, box.y + box.dy / 2.0, 4);
    for (int y = 0; y < c.h; y++) {
        for (int x = 0; x < c.w; x++) {
            ASSERT_NE(c.At(x, y), 0xFF0000u) << "background painted at " << x << "," << y;
        }
    }
    {
        // Right to left: the neutral "!" goes to the left of the Latin run.
        Canvas rtl(240, 60), ltr(240, 60);
        SelectObject(rtl.dc, font);
        SelectObject(ltr.dc, font);
        // Right-to-left order puts the neutral "!" on the left, so this matches "!abc" drawn left
        // to right and differs from "abc!".
        PaintCenteredText(box, rtl.dc, L"abc!", true);
        PaintCenteredText(box, ltr.dc, L"!abc", false);
        EXPECT_EQ(0, memcmp(rtl.bits, ltr.bits, (size_t)rtl.w * rtl.h * 4));
        ltr.Clear(RGB(255, 255, 255));
        PaintCenteredText(box, ltr.dc, L"abc!", false);
        EXPECT_NE(0, memcmp(rtl.bits, ltr.bits, (size_t)rtl.w * rtl.h * 4));
    }
    // Null text draws nothing.
    c.Clear(RGB(255, 255, 255));
    PaintCenteredText(box, c.dc, nullptr);
    EXPECT_EQ(c.Ink(RECT{0, 0, c.w, c.h}).right, 0);
    SelectObject(c.dc, oldFont);
    DeleteObject(font);
}

HFONT gWindowFont = nullptr;
LRESULT FontProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_GETFONT) {
        // Returns whatever gWindowFont holds at the time, so the test can give the window a font
        // or none.
        return (LRESULT)gWindowFont;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST(MeasureTextInWindowFont, UsesTheWindowsFont) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FontProc;
    wc.lpszClassName = L"FontTestWindow";
    RegisterClassExW(&wc);
    HWND w = CreateWindowExW(0, L"FontTestWindow", L"", WS_POPUP, 0, 0, 100, 50, nullptr, nullptr, nullptr, nullptr);
    Canvas ref(4, 4);
    const wchar_t* text = L"Measured text";
    SIZE plain{}, big{};
    GetTextExtentPoint32W(ref.dc, text, (int)wcslen(text), &plain);
    gWindowFont = MakeFont(ref.dc, L"Arial", 40);
    HGDIOBJ old = SelectObject(ref.dc, gWindowFont);
    GetTextExtentPoint32W(ref.dc, text, (int)wcslen(text), &big);
    SelectObject(ref.dc, old);
    // The 40-size font must be wider than the DC's default, or the checks below could not tell the
    // two fonts apart.
    ASSERT_GT(big.cx, plain.cx);

    SIZE out{-1, -1};
    // The size comes back both as the return value and through out.
    SIZE got = MeasureTextInWindowFont(w, &out, text);
    EXPECT_EQ(got.cx, big.cx);
    EXPECT_EQ(got.cy, big.cy);
    EXPECT_EQ(out.cx, big.cx);
    // The window's font was only borrowed: the next DC starts from the
    // default font again, and a window without a font measures in it.
    HFONT font = gWindowFont;
    gWindowFont = nullptr;
    // With no window font the default font is used, and a null out pointer is allowed.
    got = MeasureTextInWindowFont(w, nullptr, text);
    EXPECT_EQ(got.cx, plain.cx);
    EXPECT_EQ(got.cy, plain.cy);
    // Null text measures as zero and still writes the zero size to out.
    got = MeasureTextInWindowFont(w, &out, nullptr);
    EXPECT_EQ(got.cx, 0);
    EXPECT_EQ(out.cy, 0);
    DestroyWindow(w);
    DeleteObject(font);
}

}  // namespace

// The download progress box

namespace {

TEST_F(WindowUtil, DrawProgressOverlayLaysOutTheBox) {
    const uint32_t grey = 0xA0A0A0, white = 0xFFFFFF, green = 0x30CC30;
    const wchar_t* shortMsg = L"Downloading";
    const wchar_t* longMsg = L"Downloading a document whose name is long enough to be wider than the bar itself";
    struct {
        // Heights 200 and 201 give both parities of the space left around the text.
        int height;  // both parities of the height left around the text
        const wchar_t* message;
        float fraction;
        uint32_t total, done;
        const wchar_t* label;
    } cases[] = {
        {200, shortMsg, 0.5f, 0x200000, 1536, L"1.5 KB of 2.0 MB"},
        {201, shortMsg, 0.25f, 0, 0x300000, L"3.0 MB"},               // total unknown
        {200, shortMsg, 1.0f, 1000, 3000, L"2.93 KB"},                // more done than the total
        {201, longMsg, 0.0f, 10, 10, L"0.01 KB of 0.01 KB"},          // nothing green at 0
        {200, shortMsg, 1.5f, 0x40000001, 10, L"0.01 KB of 1.0 GB"},  // nor above 1
        {200, nullptr, 0.75f, 0, 2048, L"2.0 KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << " label "
                                        << testing::PrintToString(std::wstring(c.label)));
        const int width = 640;
        HWND w = CreateWindowExW(0, L"WinUtilTestWindow", L"", WS_POPUP | WS_VISIBLE, 0, 0, width, c.height, nullptr,
                                 nullptr, nullptr, nullptr);
        ProgressBoxInfo info;
        info.hwnd = w;
        info.message = c.message;
        info.fraction = c.fraction;
        info.total = c.total;
        info.done = c.done;
        DrawProgressOverlay(&info);

        // What the window shows, and the sizes of its texts in the box's font.
        Canvas shot(width, c.height);
        HDC dc = GetDC(w);
        BitBlt(shot.dc, 0, 0, width, c.height, dc, 0, 0, SRCCOPY);
        HFONT font = MakeFont(dc, L"MS Shell Dlg", 15);
        ReleaseDC(w, dc);
        HGDIOBJ oldFont = SelectObject(shot.dc, font);
        SIZE txt{};
        const wchar_t* msg = c.message ? c.message : L"";
        GetTextExtentPoint32W(shot.dc, msg, (int)wcslen(msg), &txt);
        int labelWidth = TextWidth(shot.dc, c.label);
        SelectObject(shot.dc, oldFont);
        DeleteObject(font);

        // For a message narrower than 300 on the 640-wide window, the box spans columns 170 to
        // 469.
        int boxDx = std::max(300, (int)txt.cx);
        int boxX = (width - boxDx) / 2;
        // One row is added when the space left around the text is odd.
        int boxDy = txt.cy + 4 + (c.height - txt.cy) % 2;
        int boxY = -15 + txt.cy + (c.height - txt.cy) / 2 + 4;
        // Green only for a fraction in (0, 1]: with 0.5 and a 300-wide box the green spans 150
        // columns.
        int greenEnd = c.fraction > 0 && c.fraction <= 1 ? boxX + (int)(c.fraction * boxDx) : boxX;

        // The box's edges against the grey, along its top and bottom rows
        // (the label keeps 2 pixels away from them).
        for (int y : {boxY, boxY + boxDy - 1}) {
            ASSERT_EQ(shot.At(boxX - 1, y), grey);
            ASSERT_EQ(shot.At(boxX + boxDx, y), grey);
            for (int x = boxX; x < boxX + boxDx; x++) {
                ASSERT_EQ(shot.At(x, y), x < greenEnd ? green : white) << x << "," << y;
            }
        }
        ASSERT_EQ(shot.At(boxX, boxY - 1), grey);
        ASSERT_EQ(shot.At(boxX, boxY + boxDy), grey);
        // Outside the box the whole window is grey.
        EXPECT_EQ(shot.At(0, 0), grey);
        EXPECT_EQ(shot.At(width - 1, c.height - 1), grey);

        // The label centred in the box; the message above it.
        RECT label = shot.Ink(RECT{boxX, boxY, boxX + boxDx, boxY + boxDy});
        EXPECT_NEAR(label.right - label.left, labelWidth, 4);
        EXPECT_NEAR((label.left + label.right) / 2.0, boxX + boxDx / 2.0, 2.5);
        RECT above = shot.Ink(RECT{0, 0, width, boxY});
        if (c.message) {
            // A message wider than the window is clipped to its 640 columns.
            EXPECT_NEAR(above.right - above.left, std::min((int)txt.cx, width), 4);
            EXPECT_NEAR((above.top + above.bottom) / 2.0, c.height / 2.0 - 15, 4);
        } else {
            // No message leaves nothing dark above the box.
            EXPECT_EQ(above.right, 0);
        }
        DestroyWindow(w);
    }
    // No input or no window: nothing to do.
    DrawProgressOverlay(nullptr);
    ProgressBoxInfo none;
    DrawProgressOverlay(&none);
}

}  // namespace
