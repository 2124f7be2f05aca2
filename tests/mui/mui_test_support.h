// Shared pieces of the toolkit's tests: fonts pinned by the committed
// fonts.conf, the toolkit initialised once, and a headless window whose
// procedure hands every message to its wrapper's event manager first.
#pragma once

#include "mui/Mui.h"
#include "win/commctrl.h"
#include "win/driver.h"
#include "win/window.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <string>

namespace muitest {

// This folder. __FILE__ is relative when the compiler was given relative
// paths (a compiler cache does that); it is then relative to the build
// folder, the parent of the test program's bin/.
inline std::string TestDir() {
    std::string here = __FILE__;
    std::string dir = here.substr(0, here.find_last_of('/'));
    if (!dir.empty() && dir[0] == '/') {
        return dir;
    }
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) {
        return dir;
    }
    std::string build(exe, (size_t)n);
    build = build.substr(0, build.find_last_of('/'));  // bin
    build = build.substr(0, build.find_last_of('/'));
    return build + "/" + dir;
}

// Before anything asks fontconfig for a font, so layouts and pixels are the
// same on every machine.
inline const bool kFontsPinned = [] {
    setenv("FONTCONFIG_FILE", (TestDir() + "/fonts.conf").c_str(), 1);
    setenv("VPDF_HEADLESS", "1", 0);
    return true;
}();

inline void InitToolkit() {
    static bool done = [] {
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        mui::InitializeToolkit();
        mui::CreateDefaultStyles();
        return true;
    }();
    (void)done;
}

inline LRESULT WrapperProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* wnd = (mui::HwndWrapper*)GetWindowLongPtrW(hwnd, GWLP_USERDATA);
    if (wnd && wnd->evtMgr) {
        bool handled = false;
        LRESULT res = wnd->evtMgr->HandleMessage(msg, wParam, lParam, handled);
        if (handled) {
            return res;
        }
    }
    if (msg == WM_ERASEBKGND) {
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A top-level window of the given client size with a wrapper bound to it.
class TestWindow {
  public:
    TestWindow(int dx, int dy) {
        static bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            wc.lpfnWndProc = WrapperProc;
            wc.lpszClassName = L"MuiTestWnd";
            return RegisterClassExW(&wc) != 0;
        }();
        EXPECT_TRUE(registered);
        hwnd =
            CreateWindowExW(0, L"MuiTestWnd", L"mui test", WS_POPUP, 0, 0, dx, dy, nullptr, nullptr, nullptr, nullptr);
        wrapper = new mui::HwndWrapper(hwnd);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, (LONG_PTR)wrapper);
    }
    ~TestWindow() {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
        delete wrapper;
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    // Lays out and paints now.
    void Show() {
        ShowWindow(hwnd, SW_SHOW);
        SendMessageW(hwnd, WM_SIZE, 0, 0);
        Pump();
    }
    void Pump() {
        UpdateWindow(hwnd);
        drv::WaitIdle(2000);
    }
    void Mouse(UINT msg, int x, int y) { SendMessageW(hwnd, msg, 0, MAKELPARAM(x, y)); }

    HWND hwnd = nullptr;
    mui::HwndWrapper* wrapper = nullptr;
};

// The window's client pixels (ARGB32, premultiplied; our fills are opaque).
class Pixels {
  public:
    explicit Pixels(HWND hwnd) : s(drv::Snapshot(hwnd, true)) {}
    ~Pixels() {
        if (s) {
            cairo_surface_destroy(s);
        }
    }
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;
    bool Valid() const { return s != nullptr; }
    int Width() const { return cairo_image_surface_get_width(s); }
    int Height() const { return cairo_image_surface_get_height(s); }
    // 0xRRGGBB
    uint32_t At(int x, int y) const {
        cairo_surface_flush(s);
        const auto* row = (const uint32_t*)(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
        return row[x] & 0xFFFFFF;
    }

  private:
    cairo_surface_t* s;
};

}  // namespace muitest
