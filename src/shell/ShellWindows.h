// The frame and canvas windows of a document window: their procedures, the
// layout of the frame, full screen and presentation, the canvas' scroll
// bars, timers and painting, and command dispatch. Start-up and the document
// code call these; the frame, canvas and command units implement them.
//
// Ownership: after its first version this header belongs to the frame and
// canvas code; add to it there.
#pragma once

#include "win/message.h"
#include "win/types.h"
#include "win/window.h"

struct WindowInfo;

// --- frame window (FrameWindow*) ---
LRESULT FrameWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Places toolbar, sidebar and canvas in the frame's client area.
void LayoutFrameChildren(WindowInfo* win, int clientDx, int clientDy);
// Enters full screen, or presentation mode when presentation is set.
void StartFullScreenMode(WindowInfo* win, bool presentation);
void EndFullScreenMode(WindowInfo* win);
// Command 414: presentation on or off (switching over from full screen).
void TogglePresentation(WindowInfo* win);
// Clears the right-to-left layout bits of the window's children.
void ClearRtlLayout(WindowInfo* win);
// Relayouts and repaints every document window after a settings change.
void RefreshAllWindowsUI();
// Refreshes the toolbar's state of the window (enabled buttons, page count).
void UpdateToolbarState(WindowInfo* win);

// --- canvas window (Canvas*, CanvasPaint*) ---
LRESULT CanvasWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The canvas' WM_TIMER handler; timer 1 repaints now and stops itself.
void CanvasTimer(HWND hwnd, UINT_PTR timerId, WindowInfo* win);
// Sets the canvas' scroll bars for a virtual canvas of that size.
void SetCanvasScrollbars(WindowInfo* win, int canvasDx, int canvasDy);

// --- commands (Commands*) ---
LRESULT OnFrameCommand(WindowInfo* win, HWND hwndFrame, UINT msg, WPARAM wParam, LPARAM lParam);
