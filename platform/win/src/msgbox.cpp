/*
 * Shows a modal message box from an in-memory dialog template and returns the chosen button's id.
 * MessageBoxW works out the buttons from the type; while a driver is active it returns a scripted
 * answer and shows nothing. Otherwise ShowBox passes a Box through WM_INITDIALOG, where BoxProc
 * stores it in DWLP_USER, lays the controls out in pixels and sets the default button. When the
 * dialog fails or finds no display, caption and text go to standard error and the default button
 * is returned.
 */
#include "win/msgbox.h"

#include "ctl_common.h"
#include "dialog_internal.h"

#include "win/driver.h"
#include "win/utf8.h"

#include <algorithm>
#include <string>
#include <unistd.h>

namespace {

// The buttons of a box type, in order; the default is picked from them.
int Buttons(UINT type, int* out) {
    // Any other type, MB_OK included, gives OK alone; out must hold three entries.
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            out[0] = IDOK, out[1] = IDCANCEL;
            return 2;
        case MB_ABORTRETRYIGNORE:
            out[0] = IDABORT, out[1] = IDRETRY, out[2] = IDIGNORE;
            return 3;
        case MB_YESNOCANCEL:
            out[0] = IDYES, out[1] = IDNO, out[2] = IDCANCEL;
            return 3;
        case MB_YESNO:
            out[0] = IDYES, out[1] = IDNO;
            return 2;
        case MB_RETRYCANCEL:
            out[0] = IDRETRY, out[1] = IDCANCEL;
            return 2;
        default:
            out[0] = IDOK;
            return 1;
    }
}

// What closing the box gives: Cancel where there is one, else the only or
// the "No" button, as the close box does.
int CloseAnswer(const int* buttons, int count) {
    // Without Cancel the last button is returned: IDNO for MB_YESNO, IDIGNORE for
    // MB_ABORTRETRYIGNORE.
    for (int i = 0; i < count; i++) {
        if (buttons[i] == IDCANCEL) {
            return IDCANCEL;
        }
    }
    return count == 1 ? buttons[0] : buttons[count - 1];
}

// '&' marks the mnemonic letter; OK and Cancel have none.
const wchar_t* ButtonText(int id) {
    switch (id) {
        case IDOK:
            return L"OK";
        case IDCANCEL:
            return L"Cancel";
        case IDABORT:
            return L"&Abort";
        case IDRETRY:
            return L"&Retry";
        case IDIGNORE:
            return L"&Ignore";
        case IDYES:
            return L"&Yes";
        case IDNO:
            return L"&No";
        default:
            return L"";
    }
}

// Controls are found by id with GetDlgItem, so both must differ from every button id.
constexpr int kIconId = 20, kTextId = 0xFFFF;
// A dialog that found no display to be shown on.
constexpr INT_PTR kNotShown = -2;

struct Box {
    UINT type;
    int buttons[3];
    int count;
};

// Fills the item rect with a circle in the icon's colour and writes the mark in white, two-thirds
// as tall; each GDI object is selected out before it is deleted.
void DrawIcon(const DRAWITEMSTRUCT* dis, UINT icon) {
    COLORREF color = icon == MB_ICONHAND       ? RGB(200, 40, 40)
                     : icon == MB_ICONEXCLAMATION ? RGB(230, 170, 0)
                                                  : RGB(40, 100, 200);
    const wchar_t* mark = icon == MB_ICONHAND ? L"\u00D7" : icon == MB_ICONEXCLAMATION ? L"!" : icon == MB_ICONQUESTION ? L"?" : L"i";
    HBRUSH brush = CreateSolidBrush(color);
    HGDIOBJ oldBrush = SelectObject(dis->hDC, brush);
    HGDIOBJ oldPen = SelectObject(dis->hDC, GetStockObject(NULL_PEN));
    RECT r = dis->rcItem;
    Ellipse(dis->hDC, r.left, r.top, r.right, r.bottom);
    SelectObject(dis->hDC, oldPen);
    SelectObject(dis->hDC, oldBrush);
    DeleteObject(brush);
    HFONT font = CreateFontW(-(r.bottom - r.top) * 2 / 3, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial");
    HGDIOBJ oldFont = SelectObject(dis->hDC, font);
    SetBkMode(dis->hDC, TRANSPARENT);
    SetTextColor(dis->hDC, RGB(255, 255, 255));
    DrawTextW(dis->hDC, mark, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dis->hDC, oldFont);
    DeleteObject(font);
}

// Lays the box out in pixels once its font is known.
void Layout(HWND dlg, const Box* box) {
    HWND text = GetDlgItem(dlg, kTextId);
    HWND icon = GetDlgItem(dlg, kIconId);
    HDC dc = GetDC(dlg);
    HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageW(dlg, WM_GETFONT, 0, 0));
    std::wstring s = ctl::detail::WindowText(text);
    RECT tr{0, 0, 420, 0};
    // DT_CALCRECT only measures, wrapping at 420 pixels and setting tr.right and tr.bottom to the
    // text's size.
    DrawTextW(dc, s.c_str(), (int)s.size(), &tr, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(dlg, dc);
    int margin = 16, iconSize = icon ? 32 : 0;
    int textX = margin + (icon ? iconSize + 14 : 0);
    // Text shorter than the icon is centred on it: a 16-pixel line beside the 32-pixel icon starts
    // at 16 + 8 = 24.
    int textY = margin + std::max(0, (int)(iconSize - tr.bottom) / 2);
    MoveWindow(text, textX, textY, tr.right + 2, tr.bottom, FALSE);
    if (icon) {
        MoveWindow(icon, margin, margin, iconSize, iconSize, FALSE);
    }
    int bw = 84, bh = 26, gap = 8;
    int buttonsWidth = box->count * bw + (box->count - 1) * gap;
    // Buttons are right-aligned and the width is at least 220: two buttons take 2 * 84 + 8 = 176,
    // 208 with margins, so a short text gives 220.
    int width = std::max(textX + (int)tr.right + margin, buttonsWidth + 2 * margin);
    width = std::max(width, 220);
    int by = std::max(textY + (int)tr.bottom, margin + iconSize) + 20;
    for (int i = 0; i < box->count; i++) {
        MoveWindow(GetDlgItem(dlg, box->buttons[i]), width - margin - buttonsWidth + i * (bw + gap), by, bw, bh, FALSE);
    }
    // This is the client size; AdjustWindowRectEx adds caption and frame.
    RECT frame{0, 0, width, by + bh + 14};
    AdjustWindowRectEx(&frame, (DWORD)GetWindowLongW(dlg, GWL_STYLE), FALSE, (DWORD)GetWindowLongW(dlg, GWL_EXSTYLE));
    SetWindowPos(dlg, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    HWND owner = GetWindow(dlg, GW_OWNER);
    RECT r, area;
    GetWindowRect(dlg, &r);
    // Centred over a visible owner, else on the work area of the dialog's monitor, the primary
    // when it is on none.
    if (owner && IsWindowVisible(owner)) {
        GetWindowRect(owner, &area);
    } else {
        MONITORINFO mi{};
        mi.cbSize = sizeof(mi);
        GetMonitorInfoW(MonitorFromWindow(dlg, MONITOR_DEFAULTTOPRIMARY), &mi);
        area = mi.rcWork;
    }
    SetWindowPos(dlg, nullptr, (area.left + area.right - (r.right - r.left)) / 2,
                 (area.top + area.bottom - (r.bottom - r.top)) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR BoxProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // box is null until WM_INITDIALOG stores it, so earlier messages must not use it.
    auto* box = reinterpret_cast<Box*>(GetWindowLongPtrW(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            box = reinterpret_cast<Box*>(lParam);
            SetWindowLongPtrW(dlg, DWLP_USER, (LONG_PTR)box);
            Layout(dlg, box);
            // MB_DEFBUTTON2 gives 1, the second button; a default past the last button falls back
            // to the first.
            int def = (int)((box->type & MB_DEFMASK) >> 8);
            int defId = box->buttons[def < box->count ? def : 0];
            SendMessageW(dlg, DM_SETDEFID, (WPARAM)defId, 0);
            // Ended at once with kNotShown, which sends MessageBoxW to its standard-error
            // fallback.
            if (!ctl::detail::ShownOnDisplay(dlg)) {
                EndDialog(dlg, kNotShown);
                return FALSE;
            }
            SetFocus(GetDlgItem(dlg, defId));
            // FALSE after SetFocus keeps the dialog manager from moving the focus.
            return FALSE;
        }
        case WM_DRAWITEM:
            if (wParam == kIconId && box) {
                DrawIcon(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam), box->type & MB_ICONMASK);
                return TRUE;
            }
            return FALSE;
        case WM_COMMAND: {
            if (!box || HIWORD(wParam) != BN_CLICKED) {
                return FALSE;
            }
            int id = LOWORD(wParam);
            bool known = std::find(box->buttons, box->buttons + box->count, id) != box->buttons + box->count;
            if (known) {
                EndDialog(dlg, id);
            } else if (id == IDCANCEL && box->count == 1) {
                EndDialog(dlg, box->buttons[0]);  // Esc on a box with only OK
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}

// The box as a real dialog; kNotShown when no display shows it.
INT_PTR ShowBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, const int* buttons, int count) {
    Box box{type, {}, count};
    std::copy(buttons, buttons + count, box.buttons);
    dlg::detail::TemplateWriter t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, WS_EX_DLGMODALFRAME, 0, 0, 200, 80,
                                  caption ? caption : L"Error", 9, L"MS Shell Dlg");
    if (type & MB_ICONMASK) {
        // SS_OWNERDRAW makes the static send WM_DRAWITEM, where BoxProc draws the icon.
        t.Add(L"Static", L"", kIconId, SS_OWNERDRAW, 8, 8, 20, 20);
    }
    t.Add(L"Static", text ? text : L"", kTextId, SS_LEFT | SS_NOPREFIX, 40, 8, 150, 20);
    for (int i = 0; i < count; i++) {
        t.Add(L"Button", ButtonText(buttons[i]), buttons[i], WS_TABSTOP | (i == 0 ? WS_GROUP : 0), 10 + i * 60, 50, 50,
              14);
    }
    return DialogBoxIndirectParamW(nullptr, t.Get(), owner, BoxProc, (LPARAM)&box);
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    int buttons[3];
    int count = Buttons(type, buttons);
    // The scripted answer is matched by prompt kind and text; a missing, cancelled or zero answer
    // gives what closing the box would.
    if (drv::Active()) {
        std::optional<drv::Answer> answer = drv::TakeAnswerFor(drv::Prompt::MessageBox, 0, text ? text : L"");
        if (!answer || answer->cancel || answer->button == 0) {
            return CloseAnswer(buttons, count);
        }
        return answer->button;
    }
    INT_PTR shown = ShowBox(owner, text, caption, type, buttons, count);
    // -1 is the failure value of DialogBoxIndirectParamW; it and kNotShown both fall through to
    // standard error.
    if (shown != kNotShown && shown != -1) {
        return (int)shown;
    }
    std::string line = utf8::FromWide(caption ? caption : L"Error") + ": " + utf8::FromWide(text ? text : L"") + "\n";
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    // Same default-button choice as WM_INITDIALOG.
    int def = (int)((type & MB_DEFMASK) >> 8);
    return buttons[def < count ? def : 0];
}

// Plays no sound and always succeeds.
BOOL MessageBeep(UINT type) {
    (void)type;
    return TRUE;
}
