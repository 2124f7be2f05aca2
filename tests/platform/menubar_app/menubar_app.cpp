// A frame window with a menu bar (File, Edit with a greyed item and a
// submenu, View, a greyed command), shown through the X11 presenter. It
// prints, one line each and flushed at once:
//   bar L T R B          the bar's screen rectangle, once shown
//   item-N X Y           the screen centre of bar item N
//   popup=N              WM_INITMENUPOPUP for the pop-up of bar item N
//   command=ID           WM_COMMAND from the bar
//   hidden client=H      after the first command the bar is taken away
//   shown client=H       ... and given back (items printed again)
//   gave up             the window closed itself, no second command came
// The second command closes the window. So that a program the script lost
// track of does not stay, it also closes itself after five minutes: longer
// than any wait of the script, as a slow, busy machine (two cores, other
// builds beside it) can take half a minute to get as far as the Edit menu.
#include "win/gdi.h"
#include "win/kernel.h"
#include "win/menu.h"
#include "win/metrics.h"
#include "win/window.h"
#include "x11/x11.h"

#include <cstdio>

namespace {

HMENU gBar = nullptr;
int gCommands = 0;
const UINT_PTR kGiveBack = 1, kGiveUp = 2;

void PrintBar(HWND hwnd) {
    MENUBARINFO info{};
    info.cbSize = sizeof(info);
    if (GetMenuBarInfo(hwnd, OBJID_MENU, 0, &info)) {
        std::printf("bar %d %d %d %d\n", (int)info.rcBar.left, (int)info.rcBar.top, (int)info.rcBar.right,
                    (int)info.rcBar.bottom);
    }
    for (int i = 0; i < GetMenuItemCount(gBar); i++) {
        RECT r;
        if (GetMenuItemRect(hwnd, gBar, (UINT)i, &r)) {
            std::printf("item-%d %d %d\n", i, (int)(r.left + r.right) / 2, (int)(r.top + r.bottom) / 2);
        }
    }
    std::fflush(stdout);
}

int ClientHeight(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    return (int)r.bottom;
}

LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITMENUPOPUP:
            std::printf("popup=%d\n", (int)LOWORD(lParam));
            std::fflush(stdout);
            break;
        case WM_COMMAND:
            std::printf("command=%d\n", (int)LOWORD(wParam));
            std::fflush(stdout);
            if (++gCommands == 1) {
                // As a frame hiding its bar for a full-screen view: the
                // client area grows, then shrinks again when it comes back.
                SetMenu(hwnd, nullptr);
                std::printf("hidden client=%d\n", ClientHeight(hwnd));
                std::fflush(stdout);
                SetTimer(hwnd, kGiveBack, 300, nullptr);
            } else {
                DestroyWindow(hwnd);
            }
            return 0;
        case WM_TIMER:
            if (wParam == kGiveBack) {
                KillTimer(hwnd, kGiveBack);
                SetMenu(hwnd, gBar);
                std::printf("shown client=%d\n", ClientHeight(hwnd));
                PrintBar(hwnd);
            } else if (wParam == kGiveUp) {
                std::printf("gave up\n");
                std::fflush(stdout);
                DestroyWindow(hwnd);
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

int main() {
    x11::Install();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = Proc;
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = L"MenuBarFrame";
    RegisterClassExW(&wc);

    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, 100, L"&Open\tCtrl+O");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, 101, L"E&xit");
    HMENU special = CreatePopupMenu();
    AppendMenuW(special, MF_STRING, 112, L"&Text");
    HMENU edit = CreatePopupMenu();
    AppendMenuW(edit, MF_STRING | MF_GRAYED, 110, L"&Undo\tCtrl+Z");
    AppendMenuW(edit, MF_STRING, 111, L"&Copy\tCtrl+C");
    AppendMenuW(edit, MF_POPUP, (UINT_PTR)special, L"Paste &special");
    HMENU view = CreatePopupMenu();
    AppendMenuW(view, MF_STRING | MF_CHECKED, 120, L"&Zoom");
    gBar = CreateMenu();
    AppendMenuW(gBar, MF_POPUP, (UINT_PTR)file, L"&File");
    AppendMenuW(gBar, MF_POPUP, (UINT_PTR)edit, L"&Edit");
    AppendMenuW(gBar, MF_POPUP, (UINT_PTR)view, L"&View");
    AppendMenuW(gBar, MF_STRING | MF_GRAYED, 130, L"&Tools");

    HWND frame = CreateWindowExW(0, L"MenuBarFrame", L"Menu bar test", WS_OVERLAPPEDWINDOW, 100, 100, 520, 320,
                                 nullptr, gBar, nullptr, nullptr);
    if (!frame) {
        return 1;
    }
    ShowWindow(frame, SW_SHOW);
    UpdateWindow(frame);
    PrintBar(frame);
    SetTimer(frame, kGiveUp, 300000, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DestroyMenu(gBar);
    return gCommands == 2 ? 0 : 1;
}
