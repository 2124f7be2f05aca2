// What the basic controls and the dialog manager share: per-window state in
// the window's extra bytes, notifications to the parent, colours and fonts.
#pragma once

#include "win/controls.h"
#include "win/dialog.h"
#include "win/gdi.h"
#include "win/input.h"
#include "win/metrics.h"
#include "win/msgbox.h"
#include "win/window.h"

#include <string>

namespace ctl::detail {

// A control keeps a pointer to its state in the first extra bytes.
template <class T>
T* StateOf(HWND hwnd) {
    return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, 0));
}
template <class T>
void SetState(HWND hwnd, T* state) {
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(state));
}

HFONT DefaultFont();
int FontHeight(HFONT font);
// WM_COMMAND (id, code, hwnd) to the parent.
void Notify(HWND hwnd, int code);
// The brush the parent gives for WM_CTLCOLORxxx, or the default one (the
// dialog face or the window colour) with its text colours set.
HBRUSH ControlColor(HWND hwnd, HDC dc, UINT msg);
// WS_BORDER / WS_EX_CLIENTEDGE / WS_EX_STATICEDGE drawn in the frame (the
// window manager leaves non-client areas to the windows).
void DrawFrame(HWND hwnd);
// The focus mark around a rectangle.
void FocusFrame(HDC dc, const RECT& rect);
std::wstring WindowText(HWND hwnd);
bool SameText(const std::wstring& a, const std::wstring& b);  // ignoring case
bool StartsWith(const std::wstring& text, const std::wstring& prefix);  // ignoring case
// The first item after `after` (wrapping round) whose text is `s` or starts
// with it, ignoring case; -1 when none is.
template <class Items>
int FindItemText(const Items& items, int after, const std::wstring& s, bool exact) {
    int n = (int)items.size();
    for (int k = 1; k <= n; k++) {
        int i = ((after + k) % n + n) % n;
        const std::wstring& t = items[(size_t)i].text;
        if (exact ? SameText(t, s) : StartsWith(t, s)) {
            return i;
        }
    }
    return -1;
}

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The list a combo box drops: a list box that reports to its combo box.
LRESULT ComboListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
#define WC_COMBOLISTW L"ComboLBox"
// Sent by the dropped list to its combo box: wParam the chosen index (or -1
// for a cancelled drop).
#define CBX_LISTCHOSE (WM_USER + 0x7F0)

// Shows a top-level window and tells whether a display shows it (a
// presenter took it); headless it stays a hidden window of the process.
bool ShownOnDisplay(HWND hwnd);

}  // namespace ctl::detail
