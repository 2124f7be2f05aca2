// Keyboard and mouse: virtual-key codes, key state, the cursor, and the
// injection calls through which input reaches the windows — used by the
// headless test driver and by the X11 presenter alike.
//
// Injected input becomes the messages Windows would produce: WM_KEYDOWN /
// WM_KEYUP to the focus window (the active window without focus), as
// WM_SYSKEYDOWN / WM_SYSKEYUP while Alt is held without Ctrl and for F10;
// mouse messages with MK_* keys in wParam and client coordinates to the
// capture window or the window under the cursor (non-client messages with
// the hit-test code outside the client area); double clicks only for
// CS_DBLCLKS classes; WM_MOUSEWHEEL / WM_MOUSEHWHEEL with screen coordinates
// to the focus window. GetKeyState follows the messages as they are taken
// from the queue.
#pragma once

#include "win/message.h"
#include "win/types.h"
#include "win/window.h"

#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_CANCEL 0x03
#define VK_MBUTTON 0x04
#define VK_XBUTTON1 0x05
#define VK_XBUTTON2 0x06
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_CLEAR 0x0C
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_HELP 0x2F
// '0'..'9' and 'A'..'Z' are their own codes.
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_APPS 0x5D
#define VK_NUMPAD0 0x60
#define VK_NUMPAD1 0x61
#define VK_NUMPAD2 0x62
#define VK_NUMPAD3 0x63
#define VK_NUMPAD4 0x64
#define VK_NUMPAD5 0x65
#define VK_NUMPAD6 0x66
#define VK_NUMPAD7 0x67
#define VK_NUMPAD8 0x68
#define VK_NUMPAD9 0x69
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SEPARATOR 0x6C
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F2 0x71
#define VK_F3 0x72
#define VK_F4 0x73
#define VK_F5 0x74
#define VK_F6 0x75
#define VK_F7 0x76
#define VK_F8 0x77
#define VK_F9 0x78
#define VK_F10 0x79
#define VK_F11 0x7A
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_BROWSER_BACK 0xA6
#define VK_BROWSER_FORWARD 0xA7
#define VK_BROWSER_REFRESH 0xA8
#define VK_BROWSER_STOP 0xA9
#define VK_BROWSER_SEARCH 0xAA
#define VK_BROWSER_FAVORITES 0xAB
#define VK_BROWSER_HOME 0xAC
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_3 0xC0
#define VK_OEM_4 0xDB
#define VK_OEM_5 0xDC
#define VK_OEM_6 0xDD
#define VK_OEM_7 0xDE
#define VK_OEM_102 0xE2

// Mouse message wParam key flags
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010
#define MK_XBUTTON1 0x0020
#define MK_XBUTTON2 0x0040

// Key message flags in the high word of lParam (bits 24, 29, 30, 31)
#define KF_EXTENDED 0x0100
#define KF_ALTDOWN 0x2000
#define KF_REPEAT 0x4000
#define KF_UP 0x8000

// WM_XBUTTON* high word of wParam
#define XBUTTON1 0x0001
#define XBUTTON2 0x0002

// Key state as of the message being handled: high bit down, low bit toggled.
SHORT GetKeyState(int vk);

// Screen coordinates. SetCursorPos moves the pointer as a mouse move would.
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
// The shown cursor (handed to the presenter); returns the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

// Mouse tracking: one-shot notifications about the window under the pointer.
// TME_LEAVE posts WM_MOUSELEAVE once the pointer leaves the window's client
// area (onto its frame, into a child or a sibling, out of the program's
// windows, or when the window is hidden); TME_HOVER posts WM_MOUSEHOVER
// (wParam MK_* keys, lParam client point) once the pointer has rested
// dwHoverTime ms within the hover rectangle. With TME_NONCLIENT the same
// for the non-client area: WM_NCMOUSELEAVE / WM_NCMOUSEHOVER (wParam the
// hit-test code, lParam the screen point). Each notification ends its kind
// of tracking: ask again after it. A request for a window the pointer is not
// over posts the leave at once. While a window has the capture it stays the
// window under the pointer. TME_CANCEL ends the given kinds for hwndTrack;
// TME_QUERY fills the structure with the current tracking (dwFlags 0 and
// no window when there is none). One window is tracked at a time, as the
// pointer is over one window at a time.
#define TME_HOVER 0x00000001
#define TME_LEAVE 0x00000002
#define TME_NONCLIENT 0x00000010
#define TME_QUERY 0x40000000
#define TME_CANCEL 0x80000000
#define HOVER_DEFAULT 0xFFFFFFFF

typedef struct tagTRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;  // ms; HOVER_DEFAULT: the system's hover time (400 ms)
} TRACKMOUSEEVENT, *LPTRACKMOUSEEVENT;

// FALSE with ERROR_INVALID_PARAMETER for a null structure or a wrong cbSize,
// ERROR_INVALID_WINDOW_HANDLE for a window that does not exist.
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track);

namespace wm {

// `time` is the message time in GetTickCount() milliseconds; 0 takes the
// current tick count. Explicit times make double clicks deterministic.

// A key press or release. VK_SHIFT / VK_CONTROL / VK_MENU also set their
// left-hand variants; VK_L*/VK_R* variants are reported as the generic code.
void InjectKey(UINT vk, bool down, DWORD time = 0);
// A character typed through an input method or a layout the US table of
// TranslateMessage does not know: WM_CHAR (WM_SYSCHAR while Alt is held
// without Ctrl) to the focus window, without key messages.
void InjectChar(wchar_t ch, DWORD time = 0);
void InjectMouseMove(int x, int y, DWORD time = 0);
// The pointer has left every window of the program (to another program's
// window or the desktop) at the screen point (x, y): the tracked window gets
// its leave unless it has the capture. The next move brings it back.
void InjectMouseLeave(int x, int y, DWORD time = 0);
// button: VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1 or VK_XBUTTON2, at
// the screen point (x, y) (a move there is injected first when the pointer
// is elsewhere).
void InjectMouseButton(UINT button, bool down, int x, int y, DWORD time = 0);
// delta in WHEEL_DELTA units (120 per notch, positive away from the user /
// to the right).
void InjectWheel(int delta, bool horizontal = false, DWORD time = 0);

// Forgets every pressed key and button, the toggles, the double-click
// history, capture and cursor state (between tests).
void ResetInput();

}  // namespace wm

// Touch gestures: the types the gesture functions take (win/gesture.h).
#define GC_ALLGESTURES 0x00000001

struct GESTURECONFIG {
    DWORD dwID;
    DWORD dwWant;
    DWORD dwBlock;
};

typedef struct HGESTUREINFO__* HGESTUREINFO;

struct POINTS {
    int16_t x;
    int16_t y;
};

struct GESTUREINFO {
    UINT cbSize;
    DWORD dwFlags;
    DWORD dwID;
    HWND hwndTarget;
    POINTS ptsLocation;
    DWORD dwInstanceID;
    DWORD dwSequenceID;
    ULONGLONG ullArguments;
    UINT cbExtraArgs;
};
