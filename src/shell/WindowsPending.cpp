// Stand-ins for the frame, canvas and command code until it is merged:
// plain windows that paint nothing and route nothing. This file goes once
// the real ones arrive.
#include "shell/ShellWindows.h"

#include "shell/WindowInfo.h"

// Weak symbol: a strong definition of the same name, when linked into the program, takes its
// place. This one passes every frame message to the default window procedure.
__attribute__((weak)) LRESULT FrameWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
// Gives the canvas the whole client area. Does nothing when there is no window or no canvas.
__attribute__((weak)) void LayoutFrameChildren(WindowInfo* win, int clientDx, int clientDy) {
    if (win && win->canvasWnd) {
        MoveWindow(win->canvasWnd, 0, 0, clientDx, clientDy, TRUE);
    }
}
__attribute__((weak)) void StartFullScreenMode(WindowInfo* win, bool presentation) {
    (void)win;
    (void)presentation;
}
__attribute__((weak)) void EndFullScreenMode(WindowInfo* win) {
    (void)win;
}
__attribute__((weak)) void TogglePresentation(WindowInfo* win) {
    (void)win;
}
__attribute__((weak)) void ClearRtlLayout(WindowInfo* win) {
    (void)win;
}
__attribute__((weak)) void RefreshAllWindowsUI() {}
__attribute__((weak)) void UpdateToolbarState(WindowInfo* win) {
    (void)win;
}
__attribute__((weak)) LRESULT CanvasWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
// Kills the timer before invalidating, so each schedule yields one repaint, as
// ScheduleCanvasRepaint expects of repaint timer 1. The whole canvas is invalidated and the
// background is not erased.
__attribute__((weak)) void CanvasTimer(HWND hwnd, UINT_PTR timerId, WindowInfo* win) {
    (void)win;
    KillTimer(hwnd, timerId);
    InvalidateRect(hwnd, nullptr, FALSE);
}
__attribute__((weak)) void SetCanvasScrollbars(WindowInfo* win, int canvasDx, int canvasDy) {
    (void)win;
    (void)canvasDx;
    (void)canvasDy;
}
// Commands that are not handled here go to the frame's default window procedure.
__attribute__((weak)) LRESULT OnFrameCommand(WindowInfo* win, HWND hwndFrame, UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)win;
    return DefWindowProcW(hwndFrame, msg, wParam, lParam);
}
