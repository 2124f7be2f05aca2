// System information: the screen configuration (environment and test
// overrides), monitors, work areas, metrics, colours and parameters.
#include "window_test_support.h"

#include "win/kernel.h"

#include <cstdlib>

using namespace wintest;

namespace {

class Metrics : public WindowTest {};

// Each case is a comma-separated list of WxH+X+Y monitors with an optional /WxH+X+Y work area;
// without one the expected work area is 40 pixels shorter (1080 gives 1040, 1024 gives 984),
// negative offsets such as -800 are accepted, and a trailing comma is ignored while a stray ';'
// fails.
TEST_F(Metrics, ParseScreensTable) {
    const struct {
        const char* text;
        bool ok;
        std::vector<RECT> monitors, work;
    } cases[] = {
        {"1920x1080+0+0", true, {{0, 0, 1920, 1080}}, {{0, 0, 1920, 1040}}},
        {"1920x1080+0+0,1280x1024+1920+0",
         true,
         {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}},
         {{0, 0, 1920, 1040}, {1920, 0, 3200, 984}}},
        {"800x600-800+100/800x560-800+140", true, {{-800, 100, 0, 700}}, {{-800, 140, 0, 700}}},
        {"", false, {}, {}},
        {"1920x1080", false, {}, {}},
        {"1920x+0+0", false, {}, {}},
        {"0x100+0+0", false, {}, {}},
        {"1920x1080+0+0;", false, {}, {}},
        {"1920x1080+0+0,", true, {{0, 0, 1920, 1080}}, {{0, 0, 1920, 1040}}},
        {"axb+0+0", false, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<wm::MonitorSetup> got;
        // For a failing case only the return value is checked; what the parser left in got is not
        // looked at.
        EXPECT_EQ(wm::ParseScreens(c.text, &got), c.ok) << c.text;
        if (!c.ok) {
            continue;
        }
        // ASSERT rather than EXPECT, because the loop below indexes c.monitors and c.work by got's
        // size.
        ASSERT_EQ(got.size(), c.monitors.size()) << c.text;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_TRUE(EqualRect(&got[i].monitor, &c.monitors[i])) << c.text;
            EXPECT_TRUE(EqualRect(&got[i].work, &c.work[i])) << c.text;
        }
    }
}

TEST_F(Metrics, EnvironmentConfiguresScreensDpiAndWheel) {
    // The second screen sits at x 1280, y -56, so the virtual screen starts at y -56, is 1280+1920
    // = 3200 wide, and reaches down to max(1024, 1080-56) = 1024, which makes it 1024+56 = 1080
    // tall.
    setenv("VPDF_SCREENS", "1280x1024+0+0,1920x1080+1280-56", 1);
    setenv("VPDF_DPI", "144", 1);
    setenv("VPDF_WHEEL_LINES", "-1", 1);
    // The variables are read only by the reset, so they are removed right after it and cannot leak
    // into later tests while the values they set stay in force.
    wm::ResetSystemSettings();
    unsetenv("VPDF_SCREENS");
    unsetenv("VPDF_DPI");
    unsetenv("VPDF_WHEEL_LINES");
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), 0);
    EXPECT_EQ(GetSystemMetrics(SM_YVIRTUALSCREEN), -56);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
    EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1080);
    EXPECT_EQ(GetDpiForSystem(), 144u);
    // Scaled by 144/96: 17 * 1.5 = 25.5, which comes out as 26.
    EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 26);  // 17 at 96 DPI
    UINT lines = 0;
    EXPECT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
    // A wheel setting of -1 comes back as WHEEL_PAGESCROLL.
    EXPECT_EQ(lines, WHEEL_PAGESCROLL);
    // A reset with the variables gone brings back the 1920-wide default screen and the 96-DPI
    // scroll width of 17.
    wm::ResetSystemSettings();
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
}

TEST_F(Metrics, MonitorsFromRectsPointsAndWindows) {
    // The first monitor ends where the second begins; the work areas end at 1040 and 1000.
    wm::SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1000}}});
    const struct {
        RECT rect;
        DWORD flags;
        int monitor;  // 0 none, else 1-based
    } cases[] = {
        {{100, 100, 200, 200}, MONITOR_DEFAULTTONULL, 1},
        {{1800, 100, 2100, 200}, MONITOR_DEFAULTTONULL, 2},  // more of it on the second
        {{1850, 100, 1990, 200}, MONITOR_DEFAULTTONULL, 1},  // equal halves: the first
        {{4000, 100, 4100, 200}, MONITOR_DEFAULTTONULL, 0},
        {{4000, 100, 4100, 200}, MONITOR_DEFAULTTONEAREST, 2},
        {{4000, 100, 4100, 200}, MONITOR_DEFAULTTOPRIMARY, 1},
        {{-500, -500, -400, -400}, MONITOR_DEFAULTTONEAREST, 1},
    };
    // With 1800..2100, 120 pixels lie on the first monitor and 180 on the second; with 1850..1990
    // it is 70 on each, and the tie goes to the first; the off-screen rectangles show each
    // fallback flag.
    for (const auto& c : cases) {
        HMONITOR m = MonitorFromRect(&c.rect, c.flags);
        if (!c.monitor) {
            EXPECT_EQ(m, nullptr);
            continue;
        }
        MONITORINFOEXW info;
        info.cbSize = sizeof(info);
        ASSERT_TRUE(GetMonitorInfoW(m, &info));
        // Only the first monitor is primary, and the device names are numbered from 1 in monitor
        // order.
        EXPECT_EQ(info.rcMonitor.left, c.monitor == 1 ? 0 : 1920) << c.rect.left;
        EXPECT_EQ(info.dwFlags, c.monitor == 1 ? (DWORD)MONITORINFOF_PRIMARY : 0u);
        EXPECT_EQ(std::wstring(info.szDevice), L"\\\\.\\DISPLAY" + std::to_wstring(c.monitor));
    }
    HMONITOR second = MonitorFromPoint(POINT{2000, 10}, MONITOR_DEFAULTTONULL);
    MONITORINFO info{sizeof(info)};
    GetMonitorInfoW(second, &info);
    EXPECT_EQ(info.rcWork.bottom, 1000);

    // A window maximised on the second monitor fills that monitor's work area.
    HWND w = Create(L"WinTestPlain", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 2000, 100, 400, 300);
    // x 2000 lies on the second monitor, which starts at 1920.
    EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONULL), second);
    ShowWindow(w, SW_MAXIMIZE);
    RECT client;
    GetClientRect(w, &client);
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    // Maximised, the client area spans the whole second monitor's width (3200 - 1920 = 1280) and
    // ends at its work-area bottom of 1000.
    EXPECT_EQ(origin.x, 1920);
    EXPECT_EQ(client.right, 1280);
    EXPECT_EQ(origin.y + client.bottom, 1000);

    std::vector<RECT> seen;
    // The clip straddles both monitors, so the callback gets {1000,0,1920,10} and then
    // {1920,0,2000,10}.
    RECT clip{1000, 0, 2000, 10};
    EnumDisplayMonitors(
        nullptr, &clip,
        [](HMONITOR, HDC, RECT* r, LPARAM p) {
            ((std::vector<RECT>*)p)->push_back(*r);
            return TRUE;
        },
        (LPARAM)&seen);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].left, 1000);
    EXPECT_EQ(seen[1].right, 2000);
}

TEST_F(Metrics, ParametersAndColours) {
    RECT work;
    EXPECT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    // The default 1920x1080 screen keeps 40 pixels at the bottom out of the work area.
    EXPECT_EQ(work.bottom, 1040);
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof(ncm);
    EXPECT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0));
    EXPECT_EQ(ncm.iScrollWidth, GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_STREQ(ncm.lfMessageFont.lfFaceName, L"Segoe UI");
    EXPECT_LT(ncm.lfMessageFont.lfHeight, 0);
    // A size of 12 bytes is too small for NONCLIENTMETRICSW, so the call fails.
    ncm.cbSize = 12;
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 12, &ncm, 0));
    wm::SetWheelScrollLines(0);
    // Preset to 7 so the check proves that the stored 0 was written back.
    UINT lines = 7;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    EXPECT_EQ(lines, 0u);

    // COLORREF values are 0x00BBGGRR: white, black and a light grey.
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0xFFFFFFu);
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), 0u);
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), 0xF0F0F0u);
    EXPECT_NE(GetSysColorBrush(COLOR_WINDOW), nullptr);
    EXPECT_EQ(GetSystemMetrics(SM_REMOTESESSION), 0);
    EXPECT_EQ(GetSystemMetrics(SM_CXDRAG), 4);
}

}  // namespace
