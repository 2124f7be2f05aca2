// Shows one window through the X11 presenter and logs, one line each, the
// messages its window procedure gets. Keys: Ctrl+C puts a text on the
// clipboard, Ctrl+V logs the clipboard's text (CR, LF and backslash as \r,
// \n and \\), Ctrl+B puts a 32x16 red bitmap on the clipboard, Ctrl+G logs
// the clipboard bitmap's size and top-left colour, K shows a 16x24 green
// colour cursor with its hot spot at (3, 5), R logs the window rectangle, Q
// closes the window (the rectangle is logged as it closes), W opens a second
// window (300x200 at 1000,100, titled "vpdf x11 second"). Both windows track
// the pointer's leaving (TrackMouseEvent) and log "mouseleave main|second N"
// with a count.
//
//   x11_app LOG [X Y WIDTH HEIGHT]
#include "win/clipboard.h"
#include "win/cursor.h"
#include "win/dragdrop.h"
#include "win/gdi.h"
#include "win/heap.h"
#include "win/input.h"
#include "win/metrics.h"
#include "win/presenter.h"
#include "win/utf8.h"
#include "win/window.h"
#include "x11/x11.h"

#include <cairo.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Opened by main before any window exists, so every Log call has a file to write to.
FILE* gLog = nullptr;
// Only this handle ends the message loop on WM_DESTROY, and WM_MOUSEMOVE and WM_MOUSELEAVE compare
// against it to pick a tracking slot.
HWND gMain = nullptr;
// Set by the first W and never cleared, so W opens a second window at most once per run.
HWND gSecond = nullptr;
// Slot 0 is the main window and slot 1 any other window. A slot is true while a TME_LEAVE request
// is in force, so each mouse move does not ask again.
bool gTracking[2] = {};
// Running count of WM_MOUSELEAVE per slot, logged after the increment so the first leave logs 1.
int gLeaves[2] = {};
// sizeof includes the terminating null, so Copy puts a terminated string on the clipboard.
const wchar_t kCopied[] = L"x11 clipboard \u2713 text";

// Each call writes one line and flushes it, so the log is complete up to the last message even if
// the process is killed.
void Log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(gLog, fmt, ap);
    va_end(ap);
    fputc('\n', gLog);
    fflush(gLog);
}

void LogRect(const char* what, HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    // Logs left, top, width and height. Width and height come from right - left and bottom - top,
    // e.g. a rectangle 100..740 gives 640.
    Log("%s %d %d %d %d", what, (int)r.left, (int)r.top, (int)(r.right - r.left), (int)(r.bottom - r.top));
}

// The cast through short sign-extends the 16-bit field, so a pointer left of or above the client
// area logs a negative coordinate, e.g. 0xFFFF gives -1.
int X(LPARAM l) {
    return (int)(short)LOWORD(l);
}
int Y(LPARAM l) {
    return (int)(short)HIWORD(l);
}

void Copy(HWND hwnd) {
    // If the clipboard cannot be opened, nothing is logged at all, not even "copied 0".
    if (!OpenClipboard(hwnd)) {
        return;
    }
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(kCopied));
    memcpy(GlobalLock(block), kCopied, sizeof(kCopied));
    GlobalUnlock(block);
    // ok is 1 only when the clipboard took the block.
    bool ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    CloseClipboard();
    Log("copied %d", ok ? 1 : 0);
}

void Paste(HWND hwnd) {
    if (!OpenClipboard(hwnd)) {
        return;
    }
    // Logged separately from the data, so a log can tell "format listed but no data" apart from
    // "nothing there".
    bool available = IsClipboardFormatAvailable(CF_UNICODETEXT);
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    const wchar_t* text = h ? (const wchar_t*)GlobalLock(h) : nullptr;
    // Line ends written as \r and \n keep the logged text on one line.
    std::string shown;
    // With no text the literal "(none)" is escaped and logged instead. Escaping runs on the UTF-8
    // bytes, which is safe because CR, LF and backslash never occur inside multibyte sequences.
    for (char ch : text ? utf8::FromWide(text) : std::string("(none)")) {
        shown += ch == '\r' ? "\\r" : ch == '\n' ? "\\n" : ch == '\\' ? "\\\\" : std::string(1, ch);
    }
    Log("paste %d %s", available ? 1 : 0, shown.c_str());
    // Unlock only what was locked: a null handle was never locked.
    if (h) {
        GlobalUnlock(h);
    }
    CloseClipboard();
}

// A colour cursor made as the program makes its own: an opaque green ARGB
// bitmap with its mask, hot spot (3, 5).
HCURSOR GreenCursor() {
    // Built once, on the first K, and reused afterwards. Every K therefore hands the same handle
    // to both the class and SetCursor.
    static HCURSOR cursor = [] {
        std::vector<uint32_t> green(16 * 24, 0xFF00FF00u);
        // 2 bytes a row for 24 rows gives 48 bytes.
        std::vector<uint8_t> mask(2 * 24, 0);  // 16 one-bit pixels a row, all clear
        HBITMAP color = CreateBitmap(16, 24, 1, 32, green.data());
        HBITMAP and_ = CreateBitmap(16, 24, 1, 1, mask.data());
        // FALSE marks a cursor rather than an icon; 3 and 5 are the hot spot's x and y.
        ICONINFO info{FALSE, 3, 5, and_, color};
        HCURSOR c = (HCURSOR)CreateIconIndirect(&info);
        // Both bitmaps are released once the cursor has been made from them.
        DeleteObject(color);
        DeleteObject(and_);
        return c;
    }();
    return cursor;
}

void CopyBitmap(HWND hwnd) {
    HDC screen = GetDC(nullptr);
    // Compatible with the screen, so its depth matches the display rather than the 1-bit default
    // of a memory DC.
    HBITMAP bmp = CreateCompatibleBitmap(screen, 32, 16);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, bmp);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT all{0, 0, 32, 16};
    FillRect(mem, &all, red);
    // The bitmap is selected out before the DC is deleted and before it goes on the clipboard.
    SelectObject(mem, old);
    DeleteObject(red);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    if (!OpenClipboard(hwnd)) {
        return;
    }
    EmptyClipboard();
    bool ok = SetClipboardData(CF_BITMAP, bmp) != nullptr;
    CloseClipboard();
    Log("copied bitmap %d", ok ? 1 : 0);
}

void PasteBitmap(HWND hwnd) {
    if (!OpenClipboard(hwnd)) {
        return;
    }
    bool available = IsClipboardFormatAvailable(CF_BITMAP);
    HBITMAP bmp = (HBITMAP)GetClipboardData(CF_BITMAP);
    BITMAP bm{};
    // GetObjectW gives the size. To read pixel (0, 0), the bitmap is selected into a memory DC
    // just long enough for GetPixel.
    if (bmp && GetObjectW(bmp, sizeof bm, &bm)) {
        HDC mem = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(mem, bmp);
        COLORREF c = GetPixel(mem, 0, 0);
        SelectObject(mem, old);
        DeleteDC(mem);
        // COLORREF is 0x00BBGGRR, so the red bitmap from Ctrl+B logs as 0000ff.
        Log("image %d %d %d %06x", available ? 1 : 0, (int)bm.bmWidth, (int)bm.bmHeight, (unsigned)c);
    } else {
        Log("image %d none", available ? 1 : 0);
    }
    CloseClipboard();
}

// Shared by both windows. Handled messages return 0. WM_SYSKEYDOWN and WM_SYSCOMMAND break to
// DefWindowProcW after logging, so their default handling still happens.
LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_KEYDOWN:
            Log("keydown %u", (unsigned)wParam);
            // A negative GetKeyState means the high bit is set, i.e. Ctrl is down at the time this
            // key message was generated.
            if (GetKeyState(VK_CONTROL) < 0 && wParam == 'C') {
                Copy(hwnd);
            } else if (GetKeyState(VK_CONTROL) < 0 && wParam == 'V') {
                Paste(hwnd);
            } else if (GetKeyState(VK_CONTROL) < 0 && wParam == 'B') {
                CopyBitmap(hwnd);
            } else if (GetKeyState(VK_CONTROL) < 0 && wParam == 'G') {
                PasteBitmap(hwnd);
            } else if (wParam == 'K') {
                // Changing the class cursor affects every window of this class, including the
                // second. SetCursor shows it now, without waiting for the next pointer move.
                SetClassLongPtrW(hwnd, GCLP_HCURSOR, (LONG_PTR)GreenCursor());
                SetCursor(GreenCursor());
                Log("cursor set");
            } else if (wParam == 'R') {
                LogRect("rect", hwnd);
            } else if (wParam == 'W' && !gSecond) {
                // Owned by the main window and shown with SW_SHOWNOACTIVATE, so keyboard focus and
                // the key commands stay with the main window.
                gSecond = CreateWindowExW(0, L"X11TestWindow", L"vpdf x11 second", WS_POPUP | WS_BORDER, 1000, 100,
                                          300, 200, hwnd, nullptr, nullptr, nullptr);
                ShowWindow(gSecond, SW_SHOWNOACTIVATE);
                Log("second shown");
            } else if (wParam == 'Q') {
                // Posted rather than handled here, so WM_CLOSE logs "closed" and destroys the
                // window after this key message returns.
                PostMessageW(hwnd, WM_CLOSE, 0, 0);
            }
            return 0;
        case WM_KEYUP:
            Log("keyup %u", (unsigned)wParam);
            return 0;
        case WM_SYSKEYDOWN:
            Log("syskeydown %u", (unsigned)wParam);
            break;
        case WM_CHAR:
            Log("char %u", (unsigned)wParam);
            return 0;
        case WM_MOUSEMOVE: {
            Log("mousemove %d %d", X(lParam), Y(lParam));
            // Any window other than the main one uses slot 1.
            int k = hwnd == gMain ? 0 : 1;
            if (!gTracking[k]) {
                // Fields: size, flags, window to watch, and hover time, which is unused for
                // TME_LEAVE.
                TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, hwnd, 0};
                // Stays false if the request fails, so the next mouse move tries again.
                gTracking[k] = TrackMouseEvent(&tme) != FALSE;
            }
            return 0;
        }
        case WM_MOUSELEAVE: {
            int k = hwnd == gMain ? 0 : 1;
            // A leave ends the tracking, so the flag is cleared and the next mouse move arms it
            // again; that is how each leave is counted once.
            gTracking[k] = false;
            Log("mouseleave %s %d", k == 0 ? "main" : "second", ++gLeaves[k]);
            return 0;
        }
        case WM_LBUTTONDOWN:
            Log("lbuttondown %d %d", X(lParam), Y(lParam));
            return 0;
        case WM_LBUTTONUP:
            Log("lbuttonup %d %d", X(lParam), Y(lParam));
            return 0;
        case WM_LBUTTONDBLCLK:
            Log("lbuttondblclk %d %d", X(lParam), Y(lParam));
            return 0;
        case WM_RBUTTONDOWN:
            Log("rbuttondown %d %d", X(lParam), Y(lParam));
            return 0;
        case WM_RBUTTONUP:
            Log("rbuttonup %d %d", X(lParam), Y(lParam));
            return 0;
        case WM_MOUSEWHEEL:
            // The wheel delta is the signed high word of wParam, e.g. one notch toward the user
            // logs -120.
            Log("mousewheel %d", (int)(short)HIWORD(wParam));
            return 0;
        case WM_PAINT: {
            // A colour the display must show: the left half blue-grey, the
            // right half orange.
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT c;
            GetClientRect(hwnd, &c);
            // The split point is c.right / 2: a 641-pixel-wide client gives the left half 0..320
            // and the right half 320..641.
            RECT left{0, 0, c.right / 2, c.bottom}, right{c.right / 2, 0, c.right, c.bottom};
            HBRUSH a = CreateSolidBrush(RGB(0x20, 0x40, 0x80)), b = CreateSolidBrush(RGB(0xFF, 0x80, 0x00));
            FillRect(dc, &left, a);
            FillRect(dc, &right, b);
            DeleteObject(a);
            DeleteObject(b);
            EndPaint(hwnd, &ps);
            Log("painted");
            return 0;
        }
        case WM_GETMINMAXINFO:
            ((MINMAXINFO*)lParam)->ptMinTrackSize = POINT{480, 320};
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of a system command are masked off, since the command is carried
            // in the remaining bits, e.g. SC_CLOSE logs f060.
            Log("syscommand %04x", (unsigned)(wParam & 0xFFF0));
            break;
        case WM_SIZE:
            // For WM_SIZE, lParam holds the client width and height, so X and Y read those.
            Log("size %d %d", X(lParam), Y(lParam));
            return 0;
        case WM_DROPFILES: {
            HDROP drop = (HDROP)wParam;
            // Index 0xFFFFFFFF asks for the number of files rather than a name.
            UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
            for (UINT i = 0; i < n; i++) {
                wchar_t path[1024];
                // A name of 1024 or more characters comes back cut to 1023 and terminated.
                DragQueryFileW(drop, i, path, 1024);
                Log("dropfile %s", utf8::FromWide(path).c_str());
            }
            // Releases the drop; after this it reports zero files.
            DragFinish(drop);
            return 0;
        }
        case WM_CLOSE:
            // Logged before DestroyWindow, while the window still has a rectangle.
            LogRect("closed", hwnd);
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            // Closing the second window leaves the program running; only the main window's
            // destruction ends the loop.
            if (hwnd == gMain) {
                PostQuitMessage(0);
            }
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    // Either just the log path, or the log path plus all four geometry values; any other count
    // exits with 2.
    if (argc != 2 && argc != 6) {
        fprintf(stderr, "usage: x11_app LOG [X Y WIDTH HEIGHT]\n");
        return 2;
    }
    gLog = fopen(argv[1], "w");
    if (!gLog) {
        perror(argv[1]);
        return 1;
    }
    int x = 100, y = 100, w = 640, h = 480;
    if (argc == 6) {
        // atoi turns non-numeric text into 0, so a bad argument gives a zero coordinate or size
        // rather than an error.
        x = atoi(argv[2]), y = atoi(argv[3]), w = atoi(argv[4]), h = atoi(argv[5]);
    }
    // Runs before the class is registered and before any window is created.
    x11::Install();

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // CS_DBLCLKS is what makes double clicks arrive as WM_LBUTTONDBLCLK rather than a second
    // WM_LBUTTONDOWN.
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = Proc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The system colour index plus one, as the class background brush convention requires.
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = L"X11TestWindow";
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, L"X11TestWindow", L"vpdf x11 presenter test", WS_OVERLAPPEDWINDOW, x, y, w, h,
                                nullptr, nullptr, nullptr, nullptr);
    gMain = hwnd;
    // Only the main window accepts files, so drops on the second window do not produce
    // WM_DROPFILES there.
    DragAcceptFiles(hwnd, TRUE);
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    LogRect("ready", hwnd);
    Log("connected %d", x11::Connected() ? 1 : 0);

    MSG msg;
    // Ends on WM_QUIT, where GetMessageW returns 0, and also on an error, where it returns -1.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    Log("exit");
    return 0;
}
