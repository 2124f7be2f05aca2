// A frame window for the automation driver's end-to-end test. It paints its
// client area in known colours (the left half red, a blue square in the
// bottom right corner, its class brush's button face colour elsewhere),
// prints its client size and the keyboard and command messages it receives,
// and returns the WM_QUIT code as its exit code.
#include "win/driver.h"
#include "win/gdi.h"
#include "win/metrics.h"
#include "win/window.h"

#include <cstdio>

namespace {

HBRUSH gRed;
HBRUSH gBlue;

void Print(const char* what, unsigned value) {
    std::printf("%s 0x%02X\n", what, value);
    std::fflush(stdout);  // the log must be complete whenever the run ends
}

LRESULT FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_KEYDOWN:
            Print("WM_KEYDOWN", (unsigned)wParam);
            return 0;
        case WM_CHAR:
            Print("WM_CHAR", (unsigned)wParam);
            return 0;
        case WM_COMMAND:
            std::printf("WM_COMMAND %u\n", (unsigned)LOWORD(wParam));
            std::fflush(stdout);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT client;
            GetClientRect(hwnd, &client);
            RECT left = client;
            left.right = client.right / 2;
            FillRect(dc, &left, gRed);
            RECT square{client.right - 100, client.bottom - 100, client.right, client.bottom};
            FillRect(dc, &square, gBlue);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

int main() {
    gRed = CreateSolidBrush(RGB(255, 0, 0));
    gBlue = CreateSolidBrush(RGB(0, 0, 255));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = FrameProc;
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"DriverTestFrame";
    if (!RegisterClassExW(&wc)) {
        return 2;
    }
    HWND frame = CreateWindowExW(0, L"DriverTestFrame", L"Driver Test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 640,
                                 480, nullptr, nullptr, nullptr, nullptr);
    if (!frame) {
        return 2;
    }
    RECT client;
    GetClientRect(frame, &client);
    std::printf("client %dx%d\n", (int)client.right, (int)client.bottom);
    std::fflush(stdout);

    drv::StartFromEnvironment();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DeleteObject(gRed);
    DeleteObject(gBlue);
    return (int)msg.wParam;
}
