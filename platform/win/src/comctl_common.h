// Pieces the common controls share: per-window state, notifications to the
// parent, custom-draw rounds, the UI font and dump text.
#pragma once
#include "win/commctrl.h"
#include "win/dialog.h"
#include "win/driver.h"
#include "win/input.h"
#include "win/kernel.h"
#include "win/metrics.h"
#include "win/window.h"

#include <string>
#include <string_view>

namespace ctl {

// Registers a control class whose windows keep a T in their extra bytes,
// made at WM_NCCREATE and deleted after WM_NCDESTROY; `proc` sees the
// messages with the state.
template <class T>
using StateProc = LRESULT (*)(HWND, T*, UINT, WPARAM, LPARAM);

void RegisterControlClass(const wchar_t* name, WNDPROC proc, UINT style = CS_DBLCLKS);

template <class T>
LRESULT Dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, StateProc<T> proc) {
    T* state = (T*)GetWindowLongPtrW(hwnd, 0);
    if (msg == WM_NCCREATE && !state) {
        state = new T();
        SetWindowLongPtrW(hwnd, 0, (LONG_PTR)state);
    }
    if (!state) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    LRESULT r = proc(hwnd, state, msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, 0, 0);
        delete state;
    }
    return r;
}

// The window procedure of a class whose state is a T handled by `P`.
template <class T, StateProc<T> P>
LRESULT StateWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return Dispatch<T>(hwnd, msg, wParam, lParam, P);
}

// The state a control window keeps, or null before WM_NCCREATE and after
// WM_NCDESTROY.
template <class T>
T* StateOf(HWND hwnd) {
    return (T*)GetWindowLongPtrW(hwnd, 0);
}

// One WM_PAINT round: `paint(dc)` between BeginPaint and EndPaint.
template <class F>
void PaintRound(HWND hwnd, F&& paint) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    paint(dc);
    EndPaint(hwnd, &ps);
}

// WM_NOTIFY to the parent (or `to`), with the header filled in.
LRESULT Notify(HWND hwnd, NMHDR* hdr, UINT code, HWND to = nullptr);
// An NM_CUSTOMDRAW round-trip for one stage; the result is the parent's.
LRESULT CustomDraw(HWND hwnd, NMCUSTOMDRAW* cd, DWORD stage);
// WM_SETFOCUS / WM_KILLFOCUS of a control that shows its focus: repaints
// and tells the parent with NM_SETFOCUS / NM_KILLFOCUS.
LRESULT FocusChanged(HWND hwnd, UINT msg);

HFONT UiFont();
// The font the control was given with WM_SETFONT, else the UI font.
inline HFONT FontOr(HFONT given) {
    return given ? given : UiFont();
}
SIZE TextSize(HDC dc, std::wstring_view text);

// Text for dump lines: quoted with \" \\ \n \r \t and \u{hex} escapes.
std::string Quote(std::wstring_view text);

void RegisterAll();

// Per control kind.
void RegisterToolbar();
void RegisterTooltip();
void RegisterRebar();
void RegisterTab();
void RegisterTreeView();
void RegisterListView();
void RegisterTrackbar();
void RegisterProgress();

}  // namespace ctl
