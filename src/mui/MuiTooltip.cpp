// The one tooltip window of the process.
#include "mui/MuiControl.h"

#include "win/commctrl.h"

namespace mui {

namespace {

// The single tooltip window, and the window whose tool it holds; HideToolTip needs the owner to
// name the tool it deletes.
HWND gToolTip = nullptr;
HWND gToolOwner = nullptr;

// A tool is named by owner window and id 0, so adding and deleting with the same owner refer to
// the same tool.
TOOLINFOW ToolFor(HWND owner) {
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    ti.hwnd = owner;
    ti.uId = 0;
    return ti;
}

}  // namespace

void ShowToolTip(HWND hwnd, const wchar_t* text, const IntRect& rect) {
    // While a tooltip exists, further calls do nothing, even for another window or text;
    // HideToolTip must come first.
    if (gToolTip) {
        return;
    }
    gToolTip =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd, nullptr, nullptr, nullptr);
    if (!gToolTip) {
        return;
    }
    gToolOwner = hwnd;
    TOOLINFOW ti = ToolFor(hwnd);
    // TTF_SUBCLASS lets the tooltip watch the owner's mouse messages itself.
    ti.uFlags = TTF_SUBCLASS;
    ti.rect = rect.ToRECT();
    ti.lpszText = const_cast<wchar_t*>(text);
    SendMessageW(gToolTip, TTM_ADDTOOLW, 0, (LPARAM)&ti);
}

// The argument is not used: the tool is removed from the owner recorded when it was shown.
void HideToolTip(HWND) {
    if (!gToolTip) {
        return;
    }
    TOOLINFOW ti = ToolFor(gToolOwner);
    SendMessageW(gToolTip, TTM_DELTOOLW, 0, (LPARAM)&ti);
    DestroyWindow(gToolTip);
    gToolTip = nullptr;
    gToolOwner = nullptr;
}

}  // namespace mui
