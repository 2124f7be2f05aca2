// Registration of the basic control classes and what they share.
#include "ctl_common.h"

#include "win/cursor.h"

#include <cwctype>

namespace ctl {

// Registers global window classes for the basic controls, the combo box's pop-up list and the
// dialog. Each control class gets one pointer of extra window bytes for its state pointer, and the
// dialog gets DLGWINDOWEXTRA. The remaining functions are shared by the controls: font measuring,
// notifications sent to the parent, parent-chosen colours, frame and focus drawing, reading window
// text, and comparison that ignores case.
void RegisterBasicClasses() {
    using namespace detail;
    struct Kind {
        LPCWSTR name;
        WNDPROC proc;
        UINT style;
        int extra;
        LPCWSTR cursor;
    };
    const Kind kinds[] = {
        {WC_BUTTONW, ButtonProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, sizeof(void*), IDC_ARROW},
        {WC_STATICW, StaticProc, CS_DBLCLKS, sizeof(void*), IDC_ARROW},
        {WC_EDITW, EditProc, CS_DBLCLKS, sizeof(void*), IDC_IBEAM},
        {WC_LISTBOXW, ListBoxProc, CS_DBLCLKS, sizeof(void*), IDC_ARROW},
        {WC_COMBOLISTW, ComboListProc, CS_DBLCLKS | CS_SAVEBITS, sizeof(void*), IDC_ARROW},
        {WC_COMBOBOXW, ComboBoxProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, sizeof(void*), IDC_ARROW},
        {WC_DIALOG, DefDlgProcW, CS_DBLCLKS | CS_SAVEBITS, DLGWINDOWEXTRA, IDC_ARROW},
    };
    for (const Kind& k : kinds) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = k.style | CS_GLOBALCLASS;
        wc.lpfnWndProc = k.proc;
        wc.cbWndExtra = k.extra;
        wc.hCursor = LoadCursorW(nullptr, k.cursor);
        wc.lpszClassName = k.name;
        RegisterClassExW(&wc);
    }
}

namespace detail {

HFONT DefaultFont() {
    return (HFONT)GetStockObject(DEFAULT_GUI_FONT);
}

int FontHeight(HFONT font) {
    // Measures by selecting the font into a memory DC; a null font means the default GUI font.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font ? font : DefaultFont());
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    DeleteDC(dc);
    // 13 is used when no positive height comes back.
    return tm.tmHeight > 0 ? (int)tm.tmHeight : 13;
}

void Notify(HWND hwnd, int code) {
    HWND parent = GetParent(hwnd);
    if (parent) {
        // Sent, not posted, so the parent handles it before the control goes on. A window with no
        // parent notifies no one.
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code), (LPARAM)hwnd);
    }
}

HBRUSH ControlColor(HWND hwnd, HDC dc, UINT msg) {
    HWND parent = GetParent(hwnd);
    HBRUSH brush = parent ? (HBRUSH)SendMessageW(parent, msg, (WPARAM)dc, (LPARAM)hwnd) : nullptr;
    // A non-null brush from the parent wins unchanged.
    if (brush) {
        return brush;
    }
    // Otherwise edit and list box fields get the window colours and other controls the face
    // colours, with grey text when disabled.
    bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
    SetTextColor(dc, GetSysColor(IsWindowEnabled(hwnd) ? (window ? COLOR_WINDOWTEXT : COLOR_BTNTEXT) : COLOR_GRAYTEXT));
    SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_3DFACE));
    return GetSysColorBrush(window ? COLOR_WINDOW : COLOR_3DFACE);
}

void DrawFrame(HWND hwnd) {
    DWORD style = (DWORD)GetWindowLongW(hwnd, GWL_STYLE);
    DWORD ex = (DWORD)GetWindowLongW(hwnd, GWL_EXSTYLE);
    // Windows with none of the three frame styles draw nothing.
    if (!(style & WS_BORDER) && !(ex & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE))) {
        return;
    }
    RECT r;
    GetWindowRect(hwnd, &r);
    // GetWindowDC coordinates start at the window's top-left corner, so the rectangle is moved to
    // the origin.
    OffsetRect(&r, -r.left, -r.top);
    HDC dc = GetWindowDC(hwnd);
    if (!dc) {
        return;
    }
    FrameRect(dc, &r, GetSysColorBrush(COLOR_3DSHADOW));
    // Every frame gets one shadow line; a second, lighter line inside it is drawn only when both a
    // border and a client edge are set.
    if ((ex & WS_EX_CLIENTEDGE) && (style & WS_BORDER)) {
        InflateRect(&r, -1, -1);
        FrameRect(dc, &r, GetSysColorBrush(COLOR_3DLIGHT));
    }
    ReleaseDC(hwnd, dc);
}

void FocusFrame(HDC dc, const RECT& rect) {
    // The dotted pen is created per call and is selected out again before it is deleted.
    HPEN pen = CreatePen(PS_DOT, 1, GetSysColor(COLOR_WINDOWTEXT));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}

std::wstring WindowText(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    // One extra character leaves room for the terminator. The resize then keeps only what was
    // actually copied, which can be less than the length asked for first.
    std::wstring s((size_t)(n > 0 ? n : 0) + 1, L'\0');
    int got = GetWindowTextW(hwnd, s.data(), (int)s.size());
    s.resize((size_t)(got > 0 ? got : 0));
    return s;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
    // Equal length plus a matching prefix means the whole strings match, ignoring case.
    return a.size() == b.size() && StartsWith(a, b);
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    if (prefix.size() > text.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); i++) {
        // Compares one character at a time through towlower, so case folding that changes a
        // string's length is not handled.
        if (std::towlower((wint_t)text[i]) != std::towlower((wint_t)prefix[i])) {
            return false;
        }
    }
    return true;
}

bool ShownOnDisplay(HWND hwnd) {
    // The window is shown first; a display shows it only if a presenter has taken it.
    ShowWindow(hwnd, SW_SHOW);
    return wm::PresenterOf(hwnd) != nullptr;
}

}  // namespace detail
}  // namespace ctl
