// Shared pieces of the window manager tests: a window class whose procedure
// records every message and lets a test answer messages itself, a message
// pump, and a fixture that leaves no window, key or setting behind.
#pragma once

#include "win/input.h"
#include "win/message.h"
#include "win/metrics.h"
#include "win/window.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace wintest {

// One entry per call of RecordingProc, stored before any handler runs, so the log also holds
// messages that a handler answered itself.
struct Recorded {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// Answers a message instead of the default procedure when it returns true.
using Handler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)>;

// State shared by every window of the recording classes. lock guards all three members, since
// windows of other threads can log at the same time. creating serves any window that has no entry
// in handlers, which covers messages sent inside CreateWindowExW before the test has the handle to
// pass to OnMessages.
struct Recorder {
    std::mutex lock;
    std::vector<Recorded> log;
    std::map<HWND, Handler> handlers;
    Handler creating;  // for messages before CreateWindowExW returns
};

// Allocated once and never freed, so it is never destroyed while static objects are torn down at
// exit.
inline Recorder& Rec() {
    static Recorder* r = new Recorder();
    return *r;
}

// The handler is copied out under the lock and called only after the lock is released. A handler
// may send messages that re-enter RecordingProc on this thread, and std::mutex is not recursive,
// so calling it under the lock would deadlock.
inline LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(Rec().lock);
        Rec().log.push_back(Recorded{hwnd, msg, wParam, lParam});
        auto it = Rec().handlers.find(hwnd);
        // A window without its own handler falls back to creating, which may be empty.
        handler = it != Rec().handlers.end() ? it->second : Rec().creating;
    }
    LRESULT result = 0;
    // An empty handler, or one that returns false, leaves the message to DefWindowProcW, and
    // result is then ignored.
    if (handler && handler(hwnd, msg, wParam, lParam, &result)) {
        return result;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// "WinTestPlain" has no class styles, "WinTestDbl" CS_DBLCLKS | CS_HREDRAW |
// CS_VREDRAW, "WinTestExtra" 24 extra bytes.
inline void RegisterTestClasses() {
    // The static's initializer runs once per process. If one registration fails, the lambda stops
    // there and later calls only see false without retrying; for example, if WinTestDbl fails,
    // WinTestExtra is never registered.
    static bool done = [] {
        const struct {
            const wchar_t* name;
            UINT style;
            int extra;
        } classes[] = {
            {L"WinTestPlain", 0, 0},
            {L"WinTestDbl", CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, 0},
            {L"WinTestExtra", 0, 24},
        };
        for (const auto& c : classes) {
            // Zero-initialized, so hCursor, hbrBackground and the other fields not set below stay
            // null.
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            wc.style = c.style;
            wc.lpfnWndProc = RecordingProc;
            wc.cbWndExtra = c.extra;
            wc.lpszClassName = c.name;
            if (!RegisterClassExW(&wc)) {
                return false;
            }
        }
        return true;
    }();
    // ASSERT_TRUE in a void helper returns only from RegisterTestClasses, not from the calling
    // SetUp.
    ASSERT_TRUE(done);
}

// Takes and dispatches everything there is now (without waiting).
inline void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // A WM_QUIT taken off the queue is posted again with the same exit code, so an outer
        // GetMessageW loop still ends on it. Messages queued behind it stay queued.
        if (msg.message == WM_QUIT) {
            PostQuitMessage((int)msg.wParam);
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The thread's message loop until WM_QUIT; its exit code.
inline WPARAM RunUntilQuit() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // After WM_QUIT ends the loop, msg holds it and its wParam is the code given to
    // PostQuitMessage.
    return msg.wParam;
}

inline const char* MessageName(UINT msg) {
    switch (msg) {
// Each NAME(m) is a case that returns the macro argument as spelled; for example, NAME(WM_SIZE)
// gives "WM_SIZE".
#define NAME(m) \
    case m:     \
        return #m;
        NAME(WM_CREATE)
        NAME(WM_DESTROY)
        NAME(WM_MOVE)
        NAME(WM_SIZE)
        NAME(WM_ACTIVATE)
        NAME(WM_SETFOCUS)
        NAME(WM_KILLFOCUS)
        NAME(WM_ENABLE)
        NAME(WM_SETTEXT)
        NAME(WM_GETTEXT)
        NAME(WM_PAINT)
        NAME(WM_CLOSE)
        NAME(WM_ERASEBKGND)
        NAME(WM_SHOWWINDOW)
        NAME(WM_CANCELMODE)
        NAME(WM_SETCURSOR)
        NAME(WM_MOUSEACTIVATE)
        NAME(WM_GETMINMAXINFO)
        NAME(WM_WINDOWPOSCHANGING)
        NAME(WM_WINDOWPOSCHANGED)
        NAME(WM_CONTEXTMENU)
        NAME(WM_STYLECHANGING)
        NAME(WM_STYLECHANGED)
        NAME(WM_NCCREATE)
        NAME(WM_NCDESTROY)
        NAME(WM_NCCALCSIZE)
        NAME(WM_NCHITTEST)
        NAME(WM_KEYDOWN)
        NAME(WM_KEYUP)
        NAME(WM_CHAR)
        NAME(WM_SYSKEYDOWN)
        NAME(WM_SYSKEYUP)
        NAME(WM_SYSCHAR)
        NAME(WM_SYSCOMMAND)
        NAME(WM_TIMER)
        NAME(WM_MOUSEMOVE)
        NAME(WM_LBUTTONDOWN)
        NAME(WM_LBUTTONUP)
        NAME(WM_LBUTTONDBLCLK)
        NAME(WM_RBUTTONDOWN)
        NAME(WM_RBUTTONUP)
        NAME(WM_MOUSEWHEEL)
        NAME(WM_CAPTURECHANGED)
        NAME(WM_MOUSELEAVE)
        NAME(WM_MOUSEHOVER)
        NAME(WM_NCMOUSELEAVE)
#undef NAME
        default:
            // Unlisted messages, including every WM_USER and WM_APP one, all come out as "other".
            return "other";
    }
}

// The messages of one window (or of all with null) as names, in order.
inline std::vector<std::string> Names(HWND hwnd = nullptr, const std::vector<UINT>& only = {}) {
    std::lock_guard<std::mutex> guard(Rec().lock);
    std::vector<std::string> out;
    for (const Recorded& r : Rec().log) {
        // Both filters are optional: a null hwnd matches every window, and an empty only list
        // matches every message.
        if ((!hwnd || r.hwnd == hwnd) && (only.empty() || std::find(only.begin(), only.end(), r.msg) != only.end())) {
            out.push_back(MessageName(r.msg));
        }
    }
    return out;
}

// Full records, in log order, for tests that check parameters as well as names.
inline std::vector<Recorded> Messages(UINT msg, HWND hwnd = nullptr) {
    std::lock_guard<std::mutex> guard(Rec().lock);
    std::vector<Recorded> out;
    for (const Recorded& r : Rec().log) {
        if (r.msg == msg && (!hwnd || r.hwnd == hwnd)) {
            out.push_back(r);
        }
    }
    return out;
}

class WindowTest : public ::testing::Test {
  protected:
    // Pump dispatches whatever the resets or earlier windows queued, and ClearLog then drops those
    // entries, so the log holds only what the test itself causes.
    void SetUp() override {
        RegisterTestClasses();
        wm::ResetSystemSettings();
        wm::ResetInput();
        Pump();
        ClearLog();
    }

    void TearDown() override {
        // Destroyed newest first. IsWindow skips windows the test destroyed itself or that went
        // away with a destroyed parent.
        for (auto it = created.rbegin(); it != created.rend(); ++it) {
            if (IsWindow(*it)) {
                DestroyWindow(*it);
            }
        }
        {
            // Rec() outlives each test, so handlers and creating are dropped here to keep them
            // from reaching the next test.
            std::lock_guard<std::mutex> guard(Rec().lock);
            Rec().handlers.clear();
            Rec().creating = nullptr;
        }
        // Pump dispatches what destruction queued. The loop after it discards the rest unseen,
        // including a WM_QUIT that Pump posted again.
        Pump();
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        wm::ResetInput();
        wm::ResetSystemSettings();
    }

    void ClearLog() {
        std::lock_guard<std::mutex> guard(Rec().lock);
        Rec().log.clear();
    }

    // Replaces any earlier handler of the same window.
    void OnMessages(HWND hwnd, Handler handler) {
        std::lock_guard<std::mutex> guard(Rec().lock);
        Rec().handlers[hwnd] = std::move(handler);
    }

    // id travels in the HMENU argument, which for a child is its control id. Only windows that
    // were created go into created; windows made with CreateWindowExW directly are not destroyed
    // by TearDown.
    HWND Create(const wchar_t* cls,
                DWORD style,
                int x,
                int y,
                int w,
                int h,
                HWND parent = nullptr,
                int id = 0,
                DWORD exStyle = 0) {
        HWND hwnd =
            CreateWindowExW(exStyle, cls, L"test", style, x, y, w, h, parent, (HMENU)(intptr_t)id, nullptr, nullptr);
        if (hwnd) {
            created.push_back(hwnd);
        }
        return hwnd;
    }

    HWND TopLevel(DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, const wchar_t* cls = L"WinTestPlain") {
        return Create(cls, style, 100, 100, 640, 480);
    }

    HWND Child(HWND parent,
               int id,
               int x,
               int y,
               int w,
               int h,
               DWORD style = WS_CHILD | WS_VISIBLE,
               const wchar_t* cls = L"WinTestPlain") {
        return Create(cls, style, x, y, w, h, parent, id);
    }

    // Windows for TearDown to destroy, in creation order.
    std::vector<HWND> created;
};

}  // namespace wintest
