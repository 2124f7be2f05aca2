// What the common controls share, and their registration.
#include "comctl_common.h"

#include "win/cursor.h"
#include "win/module.h"
#include "win/winerror.h"
#include "win/utf8.h"

#include <cstdio>
#include <mutex>

namespace ctl {

// Every control class is made global and gets one pointer of window extra bytes, which is the slot
// where Dispatch keeps each window's state object.
void RegisterControlClass(const wchar_t* name, WNDPROC proc, UINT style) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style | CS_GLOBALCLASS;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

// The sender, control ID and code are filled in here, so callers set only their own fields. With
// no explicit target and no parent, nothing is sent and 0 is returned.
LRESULT Notify(HWND hwnd, NMHDR* hdr, UINT code, HWND to) {
    hdr->hwndFrom = hwnd;
    hdr->idFrom = (UINT_PTR)GetDlgCtrlID(hwnd);
    hdr->code = code;
    HWND target = to ? to : GetParent(hwnd);
    if (!target) {
        return 0;
    }
    return SendMessageW(target, WM_NOTIFY, hdr->idFrom, (LPARAM)hdr);
}

LRESULT CustomDraw(HWND hwnd, NMCUSTOMDRAW* cd, DWORD stage) {
    // Only the stage is set here; the rest of the NMCUSTOMDRAW stays as the caller filled it, and
    // the parent's answer for that stage is passed back unchanged.
    cd->dwDrawStage = stage;
    return Notify(hwnd, &cd->hdr, NM_CUSTOMDRAW);
}

LRESULT FocusChanged(HWND hwnd, UINT msg) {
    // The whole client area is invalidated with erase, so the focus look is redrawn in its new
    // state before the parent is told.
    InvalidateRect(hwnd, nullptr, TRUE);
    NMHDR hdr{};
    Notify(hwnd, &hdr, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
    return 0;
}

HFONT UiFont() {
    return (HFONT)GetStockObject(DEFAULT_GUI_FONT);
}

SIZE TextSize(HDC dc, std::wstring_view text) {
    SIZE s{0, 0};
    GetTextExtentPoint32W(dc, text.data(), (int)text.size(), &s);
    return s;
}

// Each character is escaped or UTF-8 encoded on its own. For example, a tab becomes \t and a quote
// becomes \", and the result is wrapped in double quotes.
std::string Quote(std::wstring_view text) {
    std::string out = "\"";
    char buf[16];
    for (wchar_t c : text) {
        switch (c) {
            case L'"':
                out += "\\\"";
                break;
            case L'\\':
                out += "\\\\";
                break;
            case L'\n':
                out += "\\n";
                break;
            case L'\r':
                out += "\\r";
                break;
            case L'\t':
                out += "\\t";
                break;
            default:
                if ((uint32_t)c < 0x20 || c == 0x7F) {
                    std::snprintf(buf, sizeof buf, "\\u{%x}", (unsigned)c);
                    out += buf;
                } else {
                    char enc[4];
                    out.append(enc, utf8::Encode((uint32_t)c, enc));
                }
        }
    }
    return out + "\"";
}

void RegisterAll() {
    // call_once makes repeated or concurrent InitCommonControls and InitCommonControlsEx calls
    // register the control classes only the first time.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterToolbar();
        RegisterTooltip();
        RegisterRebar();
        RegisterTab();
        RegisterTreeView();
        RegisterListView();
        RegisterTrackbar();
        RegisterProgress();
    });
}

}  // namespace ctl

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
    // dwSize must match exactly. The requested ICC flags are not read, and every control kind is
    // registered.
    if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ctl::RegisterAll();
    return TRUE;
}

void InitCommonControls() {
    ctl::RegisterAll();
}

HRESULT DllGetVersion(DLLVERSIONINFO* info) {
    if (!info || info->cbSize != sizeof(DLLVERSIONINFO)) {
        return E_INVALIDARG;
    }
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 16;
    info->dwBuildNumber = 19041;
    info->dwPlatformID = DLLVER_PLATFORM_NT;
    return S_OK;
}

BOOL IsAppThemed() {
    return FALSE;
}

namespace {

// Code that asks comctl32.dll and uxtheme.dll for these at run time finds
// them.
struct VersionModules {
    // The constructor of the global gVersionModules runs during static initialization. It
    // registers each symbol table under its DLL name, and the tables are static so their storage
    // outlives the constructor.
    VersionModules() {
        static const BuiltinSymbol comctl[] = {
            {"DllGetVersion", reinterpret_cast<void*>(&DllGetVersion)},
        };
        RegisterBuiltinModule(L"comctl32.dll", comctl, sizeof(comctl) / sizeof(comctl[0]));
        static const BuiltinSymbol uxtheme[] = {
            {"IsAppThemed", reinterpret_cast<void*>(&IsAppThemed)},
        };
        RegisterBuiltinModule(L"uxtheme.dll", uxtheme, sizeof(uxtheme) / sizeof(uxtheme[0]));
    }
} gVersionModules;

}  // namespace
