// The document window's toolbar, page box and find box.
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "shell/Toolbar.h"

#include "base/GdiPlusUtil.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "shell/AppGlobals.h"
#include "shell/AppTools.h"
#include "shell/Commands.h"
#include "shell/Menus.h"
#include "shell/Restrictions.h"
#include "shell/ShellWindows.h"
#include "shell/WindowInfo.h"

#include "base/FileUtil.h"
#include "features/FindUI.h"
#include "win/controls.h"
#include "win/cursor.h"
#include "win/input.h"
#include "win/sync.h"
#include "win/gdi.h"
#include "win/message.h"
#include "win/metrics.h"
#include "win/errors.h"
#include "win/module.h"
#include "win/resource.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

// Called on each EN_UPDATE of the find edit, but only while the toolbar preference is on (see
// ToolbarProc). Null means the only reaction to typing is refreshing the button states.
void (*gFindBoxChangedHook)(WindowInfo* win) = nullptr;
// Called when Return is pressed in the find box, with backward true while Shift is held. Null
// leaves Return doing nothing.
void (*gFindBoxEnterHook)(WindowInfo* win, bool backward) = nullptr;

// One row per toolbar button, in display order. bmpIndex -1 marks a separator: a separator whose
// cmdId is IDM_GOTO_PAGE or IDM_FIND_FIRST is the gap the page box or find box is laid into, and
// cmdId 0 is a plain gap. toolTip is untranslated text passed through translations::Translate, and
// rights are the permissions IsButtonEnabled requires.
const ToolbarButtonInfo gToolbarButtons[kToolbarButtons] = {
    {0, IDM_OPEN, "Open", Perm_DiskAccess},
    {1, IDM_PRINT, "Print", Perm_PrinterAccess},
    {2, IDM_VIEW_BOOKMARKS, "Show Sidebar", 0},
    {-1, IDM_GOTO_PAGE, nullptr, 0},
    {3, IDM_GOTO_PREV_PAGE, "Previous Page", 0},
    {4, IDM_GOTO_NEXT_PAGE, "Next Page", 0},
    {-1, 0, nullptr, 0},
    {5, IDM_VIEW_ROTATE_LEFT, "Rotate Left", 0},
    {6, IDM_VIEW_ROTATE_RIGHT, "Rotate Right", 0},
    {7, IDT_VIEW_FIT_WIDTH, "Fit Width and Show Pages Continuously", 0},
    {8, IDT_VIEW_FIT_PAGE, "Fit a Single Page", 0},
    {9, IDT_VIEW_ZOOMOUT, "Zoom Out", 0},
    {10, IDT_VIEW_ZOOMIN, "Zoom In", 0},
    {-1, IDM_FIND_FIRST, nullptr, 0},
    {11, IDM_FIND_PREV, "Find Previous", 0},
    {12, IDM_FIND_NEXT, "Find Next", 0},
    {13, IDM_FIND_MATCH, "Match Case", 0},
    {14, IDM_SIGN_FILE, "Sign File", 0},
    {15, IDM_MENU_SETTINGS, "Setting", 0},
};

namespace {

// Window property under which Subclass keeps the replaced window procedure for CallOld. One name
// serves every subclassed control, since each window holds its own property.
constexpr const wchar_t* kOldProcProp = L"vpdf.toolbar.oldproc";
// Color key for MakeImageList: pixels of this color in the bitmap strips become transparent
// through the mask.
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// Rounds the float UI scale to the nearest whole factor, e.g. 1.5 gives 2 and 1.25 gives 1. Every
// pixel size in the boxes and bitmaps is multiplied by it.
int UiScaleInt(WindowInfo* win) {
    return (int)(win->uiScale + 0.5f);
}

// Null when the toolbar was never created, so the layout functions bail out on missing controls.
HWND Child(WindowInfo* win, int id) {
    return win->toolbarWnd ? GetDlgItem(win->toolbarWnd, id) : nullptr;
}

// All-zero rect when the command is not on the toolbar, because TB_COMMANDTOINDEX then returns -1.
RECT ButtonRect(WindowInfo* win, int cmd) {
    RECT r{};
    int idx = (int)SendMessageW(win->toolbarWnd, TB_COMMANDTOINDEX, (WPARAM)cmd, 0);
    if (idx >= 0) {
        SendMessageW(win->toolbarWnd, TB_GETITEMRECT, (WPARAM)idx, (LPARAM)&r);
    }
    return r;
}

// True only for a command that is on the toolbar and not hidden. IDM_SAVEAS counts only when
// CreateToolbar swapped it in for Open.
bool ButtonVisible(WindowInfo* win, int cmd) {
    int idx = (int)SendMessageW(win->toolbarWnd, TB_COMMANDTOINDEX, (WPARAM)cmd, 0);
    return idx >= 0 && !SendMessageW(win->toolbarWnd, TB_ISBUTTONHIDDEN, (WPARAM)cmd, 0);
}

// Measures in the control's own font; when the control has none, the DC's default font is used.
int TextWidth(HWND hwnd, const wchar_t* text) {
    HDC dc = GetDC(hwnd);
    HFONT font = (HFONT)SendMessageW(hwnd, WM_GETFONT, 0, 0);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SIZE size{};
    GetTextExtentPoint32W(dc, text, (int)wcslen(text), &size);
    if (old) {
        SelectObject(dc, old);
    }
    ReleaseDC(hwnd, dc);
    return size.cx;
}

// Whether the row's button belongs on the toolbar for this window. UpdateToolbarButtonStates
// applies it only when setVisibility is true. The settings drop-down is always hidden, and Sign
// File shows with no document or with a PDF engine.
bool IsVisibleRow(WindowInfo* win, int cmd) {
    switch (cmd) {
        case IDT_VIEW_FIT_WIDTH:
        case IDT_VIEW_FIT_PAGE:
            return !IsChm(win);
        case IDM_SIGN_FILE:
            return !win->dm || win->dm->GetEngineKind() == Engine_PDF;
        case IDM_MENU_SETTINGS:
            return false;
        case IDM_FIND_FIRST:
        case IDM_FIND_PREV:
        case IDM_FIND_NEXT:
        case IDM_FIND_MATCH:
            return HasFindUI(win);
        default:
            return true;
    }
}

// Permissions are checked first, so a missing right disables the button even with a document open.
// Without a document, only Open may be enabled.
bool IsButtonEnabled(WindowInfo* win, const ToolbarButtonInfo& row) {
    if (!HasPermission(row.rights)) {
        return false;
    }
    if (!win->dm) {
        return row.cmdId == IDM_OPEN;
    }
    switch (row.cmdId) {
        case IDM_OPEN:
            // Opening another file is disabled while the viewer runs as a plugin.
            return !gRunsAsPlugin;
        case IDM_PRINT:
            return win->dm->GetEngine()->PrintingAllowed();
        case IDM_GOTO_NEXT_PAGE:
            // Page numbers are 1-based: on page 5 of 5 Next is disabled, and on page 1 Previous is
            // disabled.
            return win->dm->CurrentPage() < win->dm->PageCount();
        case IDM_GOTO_PREV_PAGE:
            return win->dm->CurrentPage() > 1;
        case IDM_FIND_NEXT:
        case IDM_FIND_PREV:
            // Find Next and Find Previous need a find box that holds at least one character.
            return win->findBoxWnd && GetWindowTextLengthW(win->findBoxWnd) > 0;
        default:
            return true;
    }
}

// The page box and find box sit over the gaps widened this way. cx is a WORD, so the width is cut
// to 16 bits.
void SetSeparatorWidth(WindowInfo* win, int cmd, int width) {
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_SIZE;
    info.cx = (WORD)width;
    SendMessageW(win->toolbarWnd, TB_SETBUTTONINFO, (WPARAM)cmd, (LPARAM)&info);
}

// The formatting rectangle moved in from the edges, once.
void InsetEditRect(HWND edit) {
    RECT r{};
    SendMessageW(edit, EM_GETRECT, 0, (LPARAM)&r);
    // A rectangle that still starts at 0,0 marks an edit not yet inset, so repeated WM_ERASEBKGND
    // messages leave it alone. EM_SETRECTNP changes it without redrawing.
    if (r.left == 0 && r.top == 0) {
        r.left = 4;
        r.top = 3;
        r.right -= 2;
        r.bottom += 3;
        SendMessageW(edit, EM_SETRECTNP, 0, (LPARAM)&r);
    }
}

// Every procedure installed this way must end in CallOld, so that the replaced procedure still
// runs.
void Subclass(HWND hwnd, WNDPROC proc) {
    auto old = (WNDPROC)SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)proc);
    SetPropW(hwnd, kOldProcProp, (HANDLE)old);
}

// On WM_NCDESTROY, the last message a window gets, this removes the property and puts the old
// procedure back before forwarding. Without a saved procedure, DefWindowProcW answers.
LRESULT CallOld(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto old = (WNDPROC)GetPropW(hwnd, kOldProcProp);
    if (msg == WM_NCDESTROY) {
        RemovePropW(hwnd, kOldProcProp);
        if (old) {
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)old);
        }
    }
    return old ? CallWindowProcW(old, hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The typed text is looked up as a page label, so documents with custom labels take the label, not
// a raw number. An unknown label or an out-of-range page leaves both the view and the focus
// unchanged.
void GoToTypedPage(WindowInfo* win) {
    if (!win->dm) {
        return;
    }
    int len = GetWindowTextLengthW(win->pageBoxWnd);
    // The extra character holds the terminator that GetWindowTextW writes.
    std::wstring buf((size_t)len + 1, L'\0');
    GetWindowTextW(win->pageBoxWnd, buf.data(), len + 1);
    int page = win->dm->GetEngine()->PageForLabel(buf.c_str());
    if (win->dm->ValidPageNo(page)) {
        // Focus returns to the frame only after a successful jump, so a bad entry stays in the
        // box.
        win->dm->JumpToPage(page, 0, true, -1);
        SetFocus(win->frameWnd);
    }
}

// Window procedure for the page box. Without a WindowInfo for the handle, every message goes to
// the old procedure.
LRESULT PageEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowInfo* win = WindowInfoForHwnd(hwnd);
    if (!win) {
        return CallOld(hwnd, msg, wParam, lParam);
    }
    // The program's edit behaviour first: a click or the focus selects the
    // whole text, Ctrl+Backspace deletes a word.
    if (HandleEditControlMessage(msg, hwnd, wParam)) {
        return 0;
    }
    switch (msg) {
        case WM_KEYDOWN:
            if (wParam == VK_RETURN) {
                GoToTypedPage(win);
                return 0;
            }
            if (wParam == VK_ESCAPE) {
                SetFocus(win->frameWnd);
                return 0;
            }
            if (wParam == VK_TAB) {
                AdvanceFocus(win);
                return 0;
            }
            // Other keys go to the frame's key handling first (false: not the find box). Only the
            // keys it does not take reach the edit.
            if (FrameKeyDown((int)wParam, win, lParam, false)) {
                return 0;
            }
            break;
        // The keys handled under WM_KEYDOWN also produce WM_CHAR. Swallowing them here keeps the
        // edit from inserting them or reacting to them.
        case WM_CHAR:
            if (wParam == VK_RETURN || wParam == VK_ESCAPE || wParam == VK_TAB) {
                return 0;
            }
            break;
        case WM_SETCURSOR:
            // The page box shows the text cursor whether or not a document is open.
            SetCursor(LoadCursorW(nullptr, IDC_IBEAM));
            return TRUE;
        case WM_ERASEBKGND:
            InsetEditRect(hwnd);
            break;
        default:
            break;
    }
    return CallOld(hwnd, msg, wParam, lParam);
}

// Window procedure for the find box. Its cursor follows whether a document is open, and without a
// document the box gets none of the program's edit behaviour.
LRESULT FindEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowInfo* win = WindowInfoForHwnd(hwnd);
    if (msg == WM_SETCURSOR && win) {
        // The edit's own cursor, not its class's: other edit controls of the
        // program keep theirs.
        SetCursor(LoadCursorW(nullptr, win->dm ? IDC_IBEAM : IDC_ARROW));
        return TRUE;
    }
    // Without a window, every message goes to the old procedure. With a window but no document,
    // only the destroy messages reach it, so CallOld still removes the property on WM_NCDESTROY;
    // everything else goes to DefWindowProcW.
    if (!win || !win->dm) {
        if (msg == WM_DESTROY || msg == WM_NCDESTROY) {
            return CallOld(hwnd, msg, wParam, lParam);
        }
        if (!win) {
            return CallOld(hwnd, msg, wParam, lParam);
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    if (HandleEditControlMessage(msg, hwnd, wParam)) {
        return 0;
    }
    LRESULT res = 0;
    switch (msg) {
        case WM_KEYDOWN:
            if (wParam == VK_RETURN) {
                // Shift+Return asks the hook for a backward search.
                if (gFindBoxEnterHook) {
                    gFindBoxEnterHook(win, GetKeyState(VK_SHIFT) < 0);
                }
                return 0;
            }
            if (wParam == VK_ESCAPE) {
                // While a search thread runs, Escape sets the abort flag and blocks this thread
                // until the search thread ends. Only when no search is running does Escape give
                // the focus back to the frame.
                if (win->findThreadHandle) {
                    win->findAbort = true;
                    WaitForSingleObject(win->findThreadHandle, INFINITE);
                } else {
                    SetFocus(win->frameWnd);
                }
                return 0;
            }
            if (wParam == VK_TAB) {
                AdvanceFocus(win);
                return 0;
            }
            // true tells the frame's handler that the key comes from the find box.
            if (FrameKeyDown((int)wParam, win, lParam, true)) {
                return 0;
            }
            break;
        case WM_CHAR:
            if (wParam == VK_RETURN || wParam == VK_ESCAPE || wParam == VK_TAB) {
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            InsetEditRect(hwnd);
            break;
        default:
            break;
    }
    // The edit handles the message first, so its text has already changed when the Find
    // Next/Previous buttons are re-enabled by text length.
    res = CallOld(hwnd, msg, wParam, lParam);
    if (msg == WM_KEYUP || msg == WM_CHAR || msg == WM_CUT || msg == WM_PASTE || msg == WM_CLEAR || msg == WM_UNDO) {
        UpdateToolbarButtonStates(win, false);
    }
    return res;
}

// Window procedure for the toolbar, which is the parent of the page box, the find box and their
// labels.
LRESULT ToolbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowInfo* win = WindowInfoForHwnd(hwnd);
    if (msg == WM_CTLCOLORSTATIC && win) {
        HWND ctl = (HWND)lParam;
        int id = GetDlgCtrlID(ctl);
        // Labels draw transparently in the window-text color over the toolbar. The two box
        // backgrounds do so only when themes are on; otherwise their message goes to the old
        // procedure.
        if ((id != kPageBoxBgId && id != kFindBoxBgId) || IsAppThemed()) {
            HDC dc = (HDC)wParam;
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            SetBkMode(dc, TRANSPARENT);
            return (LRESULT)GetStockObject(NULL_BRUSH);
        }
    }
    // EN_UPDATE arrives on every text change of the find edit. The hook runs only while the
    // toolbar is shown, but the button states are refreshed either way.
    if (msg == WM_COMMAND && win && LOWORD(wParam) == kFindEditId && HIWORD(wParam) == EN_UPDATE) {
        if (gGlobalPrefs && gGlobalPrefs->showToolbar && gFindBoxChangedHook) {
            gFindBoxChangedHook(win);
        }
        UpdateToolbarButtonStates(win, false);
    }
    return CallOld(hwnd, msg, wParam, lParam);
}

// The rebar passes its children's notifications to the frame; the toolbar
// and menu bar's ones are answered here.
LRESULT RebarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // FrameNotify answers the custom-draw and drop-down notifications. Anything it returns false
    // for goes on to the old procedure.
    if (msg == WM_NOTIFY) {
        WindowInfo* win = WindowInfoForHwnd(hwnd);
        LRESULT result = 0;
        if (win && FrameNotify(win, (NMHDR*)lParam, &result)) {
            return result;
        }
    }
    return CallOld(hwnd, msg, wParam, lParam);
}

// Creates a fresh brush on each call and frees it after filling.
void FillSolid(HDC dc, RECT r, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// Draws a one-pixel outline in the color and frees the brush afterwards.
void Frame(HDC dc, RECT r, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    FrameRect(dc, &r, brush);
    DeleteObject(brush);
}

// Paints the whole toolbar background itself. For a hot or pressed button it draws two frames and
// a flat fill, then draws the image from the list that matches the state, and skips the default
// drawing.
LRESULT ToolbarCustomDraw(WindowInfo* win, NMTBCUSTOMDRAW* cd) {
    NMCUSTOMDRAW& nm = cd->nmcd;
    if (nm.dwDrawStage == CDDS_PREPAINT) {
        FillSolid(nm.hdc, nm.rc, kToolbarBackground);
        return CDRF_NOTIFYITEMDRAW;
    }
    if (nm.dwDrawStage != CDDS_ITEMPREPAINT) {
        return CDRF_DODEFAULT;
    }
    RECT r = nm.rc;
    // Every button is drawn one pixel lower than its item rectangle.
    OffsetRect(&r, 0, 1);
    UINT state = nm.uItemState;
    // Checked buttons, such as Match Case, Sign File and the fit modes, draw like pressed ones.
    bool pressed = state & (CDIS_SELECTED | CDIS_CHECKED);
    bool hot = state & CDIS_HOT;
    if (pressed || hot) {
        Frame(nm.hdc, r, RGB(235, 235, 235));
        RECT inner = r;
        InflateRect(&inner, -1, -1);
        Frame(nm.hdc, inner, pressed ? RGB(111, 111, 111) : RGB(162, 162, 162));
        InflateRect(&inner, -1, -1);
        COLORREF fill = pressed ? RGB(193, 193, 193) : RGB(210, 210, 210);
        FillGradientV(fill, fill, nm.hdc, inner.left, inner.top, inner.right, inner.bottom);
    }
    // Hot and pressed buttons take the hot list and disabled ones the disabled list; all others
    // take the normal list.
    int msgList = pressed || hot            ? TB_GETHOTIMAGELIST
                  : (state & CDIS_DISABLED) ? TB_GETDISABLEDIMAGELIST
                                            : TB_GETIMAGELIST;
    auto list = (HIMAGELIST)SendMessageW(win->toolbarWnd, (UINT)msgList, 0, 0);
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_IMAGE;
    // TB_GETBUTTONINFO returns -1 when no button has that command id. The image is centred in the
    // shifted rectangle: for a 24-pixel item and a 16-pixel icon, x = left + 4.
    if (list && SendMessageW(win->toolbarWnd, TB_GETBUTTONINFO, (WPARAM)nm.dwItemSpec, (LPARAM)&info) >= 0) {
        int cx = 0, cy = 0;
        ImageList_GetIconSize(list, &cx, &cy);
        int x = r.left + (r.right - r.left - cx) / 2;
        int y = r.top + (r.bottom - r.top - cy) / 2;
        ImageList_Draw(list, info.iImage, nm.hdc, x, y, ILD_TRANSPARENT);
    }
    return CDRF_SKIPDEFAULT;
}

// Menu bar items that are not selected, hot or checked draw by default over the painted
// background. Highlighted items get a highlight fill, a frame and centred text drawn here.
LRESULT MenuBarCustomDraw(NMTBCUSTOMDRAW* cd, HWND bar) {
    NMCUSTOMDRAW& nm = cd->nmcd;
    if (nm.dwDrawStage == CDDS_PREPAINT) {
        FillSolid(nm.hdc, nm.rc, kToolbarBackground);
        return CDRF_NOTIFYITEMDRAW;
    }
    if (nm.dwDrawStage != CDDS_ITEMPREPAINT || !(nm.uItemState & (CDIS_SELECTED | CDIS_HOT | CDIS_CHECKED))) {
        return CDRF_DODEFAULT;
    }
    FillSolid(nm.hdc, nm.rc, GetSysColor(COLOR_MENUHILIGHT));
    Frame(nm.hdc, nm.rc, GetSysColor(COLOR_HIGHLIGHT));
    // Item text longer than 127 characters is cut to fit this buffer.
    wchar_t textBuf[128] = L"";
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_TEXT;
    info.pszText = textBuf;
    info.cchText = 128;
    SendMessageW(bar, TB_GETBUTTONINFO, (WPARAM)nm.dwItemSpec, (LPARAM)&info);
    HFONT font = (HFONT)SendMessageW(bar, WM_GETFONT, 0, 0);
    HGDIOBJ old = font ? SelectObject(nm.hdc, font) : nullptr;
    SetTextColor(nm.hdc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetBkMode(nm.hdc, TRANSPARENT);
    RECT r = nm.rc;
    DrawTextW(nm.hdc, textBuf, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (old) {
        SelectObject(nm.hdc, old);
    }
    return CDRF_SKIPDEFAULT;
}

// Splits a horizontal strip into square images of size pixels. A 272-pixel strip with size 16
// gives an initial capacity of 17 images, and magenta pixels form the mask.
HIMAGELIST MakeImageList(HBITMAP strip, int size) {
    BITMAP bm{};
    GetObjectW(strip, sizeof(bm), &bm);
    int n = size > 0 ? bm.bmWidth / size : 0;
    HIMAGELIST list = ImageList_Create(size, size, ILC_MASK | ILC_COLORDDB, n, 0);
    ImageList_AddMasked(list, strip, kMagenta);
    return list;
}

}  // namespace

// A file of that name in the app data folder overrides the built-in bitmap resource. The resource
// is loaded when the file is absent or fails to load, and the caller owns the returned bitmap.
HBITMAP LoadToolbarBitmap(const wchar_t* fileName, int resourceId, bool asDibSection) {
    UINT flags = asDibSection ? LR_CREATEDIBSECTION : 0;
    wchar_t* path = AppDataFilePath(fileName);
    HBITMAP bmp = nullptr;
    if (path && FileExists(path)) {
        bmp = (HBITMAP)LoadImageW(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | flags);
    }
    // The path from AppDataFilePath is freed here whether or not the file loaded.
    free(path);
    if (!bmp) {
        bmp = (HBITMAP)LoadImageW(gInstanceHandle, MAKEINTRESOURCEW(resourceId), IMAGE_BITMAP, 0, 0, flags);
    }
    return bmp;
}

// True for a reported major version above 5.
bool IsWindowsVistaOrLater() {
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof(v);
    return GetVersionExW(&v) && v.dwMajorVersion > 5;
}

// True for Windows 10 with a build number above 10586. Only then are scaled toolbar bitmaps kept
// as DIB sections.
bool IsWindows10After1511() {
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof(v);
    return GetVersionExW(&v) && v.dwMajorVersion == 10 && v.dwBuildNumber > 10586;
}

// Reads the comctl32 version through its DllGetVersion export. major and minor are written only on
// success, E_NOTIMPL is returned when the export is missing, and the library is always freed
// before returning.
HRESULT GetComCtl32Version(DWORD* major, DWORD* minor) {
    HMODULE lib = LoadLibraryW(L"comctl32.dll");
    if (!lib) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    auto get = reinterpret_cast<DLLGETVERSIONPROC>(GetProcAddress(lib, "DllGetVersion"));
    HRESULT hr = E_NOTIMPL;
    if (get) {
        DLLVERSIONINFO info{};
        info.cbSize = sizeof(info);
        hr = get(&info);
        if (SUCCEEDED(hr)) {
            *major = info.dwMajorVersion;
            *minor = info.dwMinorVersion;
        }
    }
    FreeLibrary(lib);
    return hr;
}

// Builds a document window's toolbar: image lists, buttons, the rebar band that hosts it, and the
// page and find boxes laid over widened separators. The buttons must exist before their rectangles
// are measured. If the toolbar or the rebar cannot be created, the function returns early with
// only the parts made so far.
void CreateToolbar(WindowInfo* win) {
    HWND frame = win->frameWnd;
    HWND toolbar = CreateWindowExW(
        0, TOOLBARCLASSNAMEW, nullptr,
        WS_CHILD | WS_CLIPSIBLINGS | TBSTYLE_LIST | TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NOPARENTALIGN, 0, 0, 0, 0,
        frame, (HMENU)(INT_PTR)kToolbarId, gInstanceHandle, nullptr);
    if (!toolbar) {
        return;
    }
    win->toolbarWnd = toolbar;
    SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    ShowWindow(toolbar, SW_SHOW);

    // With scale 2, a strip of height h becomes 2h, and all three image lists use that size.
    const int s = UiScaleInt(win);
    const bool dib = s > 1 && IsWindows10After1511();
    HBITMAP normal = LoadToolbarBitmap(L"toolbar_11.bmp", 2000, dib);
    BITMAP bm{};
    GetObjectW(normal, sizeof(bm), &bm);
    int size = bm.bmHeight;
    // LR_COPYDELETEORG frees the unscaled bitmap, so normal holds one bitmap at a time.
    if (s > 1 && normal) {
        normal = (HBITMAP)CopyImage(normal, IMAGE_BITMAP, bm.bmWidth * s, bm.bmHeight * s,
                                    LR_COPYDELETEORG | (dib ? LR_CREATEDIBSECTION : 0));
        size *= s;
    }
    // Read again, so that bm holds the scaled size the hot and disabled strips are stretched to.
    GetObjectW(normal, sizeof(bm), &bm);
    HIMAGELIST lists[3] = {MakeImageList(normal, size), nullptr, nullptr};
    const wchar_t* names[2] = {L"toolbar_hot.bmp", L"toolbar_disable.bmp"};
    for (int i = 0; i < 2; i++) {
        HBITMAP b = LoadToolbarBitmap(names[i], 2001 + i, dib);
        if (b) {
            // The hot and disabled strips are stretched to the normal strip's final size, whatever
            // size they were loaded at, so the three lists line up image for image.
            b = (HBITMAP)CopyImage(b, IMAGE_BITMAP, bm.bmWidth, bm.bmHeight,
                                   LR_COPYDELETEORG | (dib ? LR_CREATEDIBSECTION : 0));
        }
        lists[i + 1] = MakeImageList(b, size);
        DeleteObject(b);
    }
    // The image list keeps its own copy of the bitmap, so the strip can be deleted after the count
    // is taken.
    int imageCount = ImageList_GetImageCount(lists[0]);
    DeleteObject(normal);
    SendMessageW(toolbar, TB_SETIMAGELIST, 0, (LPARAM)lists[0]);
    SendMessageW(toolbar, TB_SETHOTIMAGELIST, 0, (LPARAM)lists[1]);
    SendMessageW(toolbar, TB_SETDISABLEDIMAGELIST, 0, (LPARAM)lists[2]);

    TBBUTTON buttons[kToolbarButtons] = {};
    for (int i = 0; i < kToolbarButtons; i++) {
        ToolbarButtonInfo row = gToolbarButtons[i];
        // As a plugin, and with a strip that holds 17 images, the first button becomes Save As,
        // using image 16.
        if (i == 0 && gRunsAsPlugin && imageCount == 17) {
            row = {16, IDM_SAVEAS, "Save As", Perm_DiskAccess};
        }
        buttons[i].idCommand = row.cmdId;
        if (row.bmpIndex < 0) {
            buttons[i].fsStyle = BTNS_SEP;
            continue;
        }
        buttons[i].iBitmap = row.bmpIndex;
        buttons[i].fsState = TBSTATE_ENABLED;
        // Match Case and Sign File toggle on and off, and Settings gets a drop-down arrow.
        buttons[i].fsStyle = row.cmdId == IDM_FIND_MATCH || row.cmdId == IDM_SIGN_FILE ? BTNS_CHECK
                             : row.cmdId == IDM_MENU_SETTINGS                          ? BTNS_DROPDOWN
                                                                                       : BTNS_BUTTON;
        buttons[i].iString = (INT_PTR)translations::Translate(row.toolTip);
    }
    // The texts are the tooltips, not captions beside the images.
    SendMessageW(toolbar, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS | TBSTYLE_EX_MIXEDBUTTONS);
    SendMessageW(toolbar, TB_ADDBUTTONS, kToolbarButtons, (LPARAM)buttons);
    RECT first{};
    // The first button's rectangle gives the button size used for the band's minimum size.
    SendMessageW(toolbar, TB_GETITEMRECT, 0, (LPARAM)&first);
    int buttonDx = first.right - first.left;
    int buttonDy = first.bottom - first.top;

    HWND rebar = CreateWindowExW(WS_EX_TOOLWINDOW, REBARCLASSNAMEW, nullptr,
                                 WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_BORDER | RBS_VARHEIGHT | RBS_BANDBORDERS |
                                     CCS_NODIVIDER | CCS_NOPARENTALIGN,
                                 0, 0, 0, 0, frame, (HMENU)(INT_PTR)kRebarId, gInstanceHandle, nullptr);
    if (!rebar) {
        return;
    }
    win->toolbarHostWnd = rebar;
    REBARINFO rbi{};
    rbi.cbSize = sizeof(rbi);
    SendMessageW(rebar, RB_SETBARINFO, 0, (LPARAM)&rbi);
    REBARBANDINFOW band{};
    // Common controls of version 6 before Vista take only the band
    // information without its last fields.
    DWORD major = 0, minor = 0;
    bool fullBandInfo =
        IsWindowsVistaOrLater() || FAILED(GetComCtl32Version(&major, &minor)) || major < 6;
    // Example: with comctl32 6 before Vista, the size stops before cxHeader. On Vista or later, or
    // with an older or unknown comctl32, the full structure is passed.
    band.cbSize = fullBandInfo ? sizeof(band) : (UINT)offsetof(REBARBANDINFOW, cxHeader);
    band.fMask = RBBIM_TEXT | RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_COLORS;
    // The band names itself for the rebar only; no title shows.
    band.fStyle = RBBS_BREAK | RBBS_NOGRIPPER | RBBS_HIDETITLE;
    band.lpText = (LPWSTR)L"Toolbar";
    band.hwndChild = toolbar;
    band.clrBack = kToolbarBackground;
    band.clrFore = GetSysColor(COLOR_WINDOWTEXT);
    // The minimum width gives every row, separators included, the first button's width.
    band.cxMinChild = (UINT)(kToolbarButtons * buttonDx);
    band.cyMinChild = (UINT)(buttonDy + 5);
    SendMessageW(rebar, RB_INSERTBAND, (WPARAM)-1, (LPARAM)&band);
    // Band 0 is the toolbar's band.
    if (!gGlobalPrefs || !gGlobalPrefs->showToolbar) {
        // The menu bar's band, added later, stays; only this one is hidden.
        SendMessageW(rebar, RB_SHOWBAND, 0, FALSE);
    }
    // Subclassing the rebar lets FrameNotify see the toolbar's and the rebar's own custom-draw
    // notifications.
    Subclass(rebar, RebarProc);

    // The page box and the find box.
    HFONT font = (HFONT)SendMessageW(toolbar, WM_GETFONT, 0, 0);
    if (!font) {
        font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    }
    const int edge = GetSystemMetrics(SM_CXEDGE);
    // Every label and box background starts as an empty right-aligned static on the toolbar. Their
    // text and positions come later, from UpdateToolbarPageText and UpdateFindUI.
    auto makeStatic = [&](int id, DWORD exStyle, const wchar_t* textValue) {
        HWND h = CreateWindowExW(exStyle, L"Static", textValue, WS_CHILD | WS_VISIBLE | SS_RIGHT, 0, 0, 0, 0, toolbar,
                                 (HMENU)(INT_PTR)id, gInstanceHandle, nullptr);
        SendMessageW(h, WM_SETFONT, (WPARAM)font, 0);
        return h;
    };
    makeStatic(kPageBoxBgId, WS_EX_STATICEDGE, L"");
    win->pageBoxWnd =
        // Empty until a document shows a page: no "0" on the start page or
        // after a failed load.
        CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_NUMBER | ES_AUTOHSCROLL | ES_RIGHT, 0, 0,
                        40 * s - 2 * edge, 23 * s, toolbar, (HMENU)(INT_PTR)kPageEditId, gInstanceHandle, nullptr);
    SendMessageW(win->pageBoxWnd, WM_SETFONT, (WPARAM)font, 0);
    makeStatic(kPageLabelId, 0, L"");
    HWND count = makeStatic(kPageCountId, 0, L"");
    // The page count label is switched to left alignment after it is created.
    SetWindowLongPtrW(count, GWL_STYLE, WS_CHILD | WS_VISIBLE | SS_LEFT);
    Subclass(win->pageBoxWnd, PageEditProc);
    // -1 keeps the count label's current width, and the page box text stays empty.
    UpdateToolbarPageText(win, -1, false);

    HFONT guiFont = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    HWND findBg = makeStatic(kFindBoxBgId, WS_EX_STATICEDGE, L"");
    (void)findBg;
    win->findBoxWnd = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 160 * s - 2 * edge,
                                      23 * s, toolbar, (HMENU)(INT_PTR)kFindEditId, gInstanceHandle, nullptr);
    SendMessageW(win->findBoxWnd, WM_SETFONT, (WPARAM)guiFont, 0);
    HWND findLabel = makeStatic(kFindLabelId, 0, L"");
    SendMessageW(findLabel, WM_SETFONT, (WPARAM)guiFont, 0);
    // ToolbarProc then receives the find edit's EN_UPDATE and the color messages of the statics.
    Subclass(toolbar, ToolbarProc);
    Subclass(win->findBoxWnd, FindEditProc);
    // Places the find box, then sets the buttons' visibility and enabled states, then sets the box
    // background styles.
    UpdateFindUI(win);
    UpdateToolbarButtonStates(win, true);
    UpdateFindboxCursor(win);
}

// With setVisibility, buttons and separators are also hidden or shown; then each real button is
// enabled or disabled. Without a document, Match Case and Sign File are unchecked. The find box is
// laid out again only when visibility was reset.
void UpdateToolbarButtonStates(WindowInfo* win, bool setVisibility) {
    if (!win || !win->toolbarWnd) {
        return;
    }
    HWND tb = win->toolbarWnd;
    for (const ToolbarButtonInfo& row : gToolbarButtons) {
        // The plain gap has cmdId 0 and cannot be addressed by command, so it is never hidden.
        if (setVisibility && row.cmdId != 0) {
            SendMessageW(tb, TB_HIDEBUTTON, (WPARAM)row.cmdId, !IsVisibleRow(win, row.cmdId));
        }
        if (row.bmpIndex < 0) {
            continue;
        }
        bool enabled = IsButtonEnabled(win, row);
        SendMessageW(tb, TB_ENABLEBUTTON, (WPARAM)row.cmdId, enabled);
        if (!win->dm && (row.cmdId == IDM_FIND_MATCH || row.cmdId == IDM_SIGN_FILE)) {
            SendMessageW(tb, TB_CHECKBUTTON, (WPARAM)row.cmdId, FALSE);
        }
    }
    if (setVisibility && HasFindUI(win)) {
        UpdateFindUI(win);
    }
}

// Sets each button's text again from its translation. Separators have no toolTip and are skipped.
void UpdateToolbarTooltips(WindowInfo* win) {
    if (!win->toolbarWnd) {
        return;
    }
    for (const ToolbarButtonInfo& row : gToolbarButtons) {
        if (!row.toolTip) {
            continue;
        }
        TBBUTTONINFOW info{};
        info.cbSize = sizeof(info);
        info.dwMask = TBIF_TEXT;
        info.pszText = (LPWSTR)translations::Translate(row.toolTip);
        SendMessageW(win->toolbarWnd, TB_SETBUTTONINFO, (WPARAM)row.cmdId, (LPARAM)&info);
    }
}

// For each document window that is not in full screen or presentation mode, shows or hides the
// toolbar band by the preference, then sends WM_SIZE so that the frame lays itself out again.
void ShowOrHideToolbars() {
    for (WindowInfo* win : gDocumentWindows) {
        if (win->isFullScreen || win->presentationState != PM_DISABLED || !win->toolbarHostWnd) {
            continue;
        }
        bool show = gGlobalPrefs && gGlobalPrefs->showToolbar;
        HWND focus = GetFocus();
        // Focus leaves the page box or the find box before they are hidden, so keys do not go to a
        // hidden control.
        if (!show && focus && (focus == win->findBoxWnd || focus == win->pageBoxWnd)) {
            SetFocus(win->frameWnd);
        }
        // Only the toolbar's band goes: the rebar also carries the menu bar.
        SendMessageW(win->toolbarHostWnd, RB_SHOWBAND, 1, show);
        ShowWindow(win->toolbarHostWnd, SW_SHOW);
        RECT rc;
        GetClientRect(win->frameWnd, &rc);
        SendMessageW(win->frameWnd, WM_SIZE, 0, MAKELONG(rc.right, rc.bottom));
    }
}

// Shows or hides the find label, background and edit together. When shown, it places them right of
// Zoom In (label, background, then the edit inset by the edge width) and widens the IDM_FIND_FIRST
// separator to hold them.
void UpdateFindUI(WindowInfo* win) {
    HWND label = Child(win, kFindLabelId);
    HWND bg = Child(win, kFindBoxBgId);
    if (!label || !bg || !win->findBoxWnd) {
        return;
    }
    bool show = HasFindUI(win);
    int cmd = show ? SW_SHOW : SW_HIDE;
    ShowWindow(label, cmd);
    ShowWindow(bg, cmd);
    ShowWindow(win->findBoxWnd, cmd);
    if (!show) {
        return;
    }
    const wchar_t* text = translations::Translate("Find:");
    SetWindowTextW(label, text);
    const int s = UiScaleInt(win);
    const int edge = GetSystemMetrics(SM_CXEDGE);
    RECT zoomIn = ButtonRect(win, IDT_VIEW_ZOOMIN);
    int buttonDy = zoomIn.bottom - zoomIn.top;
    // Example: a 30-pixel label text gives textDx 36. At scale 1 the box is 160 by 25, and the
    // separator becomes 36 + 160 + 18 = 214 pixels.
    int textDx = TextWidth(label, text) + 6;
    int boxDx = 160 * s, boxDy = 23 * s + 2;
    int x = zoomIn.right + 10;
    // Centres the box on the button height, two pixels lower: for 26-pixel buttons and scale 1, y
    // = (26 - 25) / 2 + 2 = 2.
    int y = (buttonDy - boxDy) / 2 + 2;
    int labelDy = 16;
    MoveWindow(label, x, y + (boxDy - labelDy) / 2, textDx, labelDy, TRUE);
    MoveWindow(bg, x + textDx, y, boxDx, boxDy, TRUE);
    // The edit sits inside the background, inset by the edge width on each side and vertically
    // centred: (25 - 23) / 2 = 1 pixel at scale 1.
    MoveWindow(win->findBoxWnd, x + textDx + edge, y + (boxDy - 23 * s) / 2, boxDx - 2 * edge, 23 * s, TRUE);
    SetSeparatorWidth(win, IDM_FIND_FIRST, textDx + boxDx + 18);
}

// The page box is 40 pixels wide (times the UI scale), or wider when the
// document's largest page number needs more: the edit's margins (4 left, 2
// right), its caret and the box's edges besides the digits.
static int PageBoxWidth(WindowInfo* win, int pageCount) {
    const int s = UiScaleInt(win);
    int dx = 40 * s;
    if (pageCount > 0) {
        // Measures as many zeros as the count has digits; 1234 pages measures "0000". If that is
        // 28 pixels with 2-pixel edges at scale 1, the width needed is 28 + 4 + 2 + 2 + 4 = 40,
        // the minimum.
        std::wstring digits(std::to_wstring(pageCount).size(), L'0');
        int needed = TextWidth(win->pageBoxWnd, digits.c_str()) + 4 + 2 + 2 * s + 2 * GetSystemMetrics(SM_CXEDGE);
        dx = std::max(dx, needed);
    }
    return dx;
}

// Lays out "Page:", the page box and the count label, then sets the IDM_GOTO_PAGE separator to
// their width. pageCount -1 keeps the count text, 0 clears it, and a positive count writes it.
// updateOnly skips setting the label text.
void UpdateToolbarPageText(WindowInfo* win, int pageCount, bool updateOnly) {
    HWND label = Child(win, kPageLabelId);
    HWND bg = Child(win, kPageBoxBgId);
    HWND count = Child(win, kPageCountId);
    if (!label || !bg || !count || !win->pageBoxWnd) {
        return;
    }
    const wchar_t* labelText = translations::Translate("Page:");
    if (!updateOnly) {
        SetWindowTextW(label, labelText);
    }
    RECT prev = ButtonRect(win, IDM_GOTO_PREV_PAGE);
    int buttonDx = prev.right - prev.left;
    int buttonDy = prev.bottom - prev.top;
    int x = 10;
    // Layout starts 10 pixels in, and each visible button before the page box moves it one button
    // width to the right.
    for (int cmd : {IDM_OPEN, IDM_SAVEAS, IDM_PRINT, IDM_VIEW_BOOKMARKS}) {
        if (ButtonVisible(win, cmd)) {
            x += buttonDx;
        }
    }
    int countDx;
    if (pageCount < 0) {
        RECT rc;
        GetClientRect(count, &rc);
        // Takes back the 6 pixels added when the count label was last placed, so a relayout
        // without a count keeps its width.
        countDx = rc.right - 6;
        if (countDx < 0) {
            countDx = 0;
        }
    } else if (pageCount == 0) {
        SetWindowTextW(count, L"");
        countDx = 0;
    } else {
        wchar_t* textValue;
        wchar_t* measure;
        if (win->dm && win->dm->GetEngine()->HasCustomPageLabels()) {
            // The page the page box shows.
            int page = win->dm->ValidPageNo(win->currentPage) ? win->currentPage : win->dm->CurrentPage();
            textValue = text::FormatW(L" (%d / %d)", page, pageCount);
            // Both numbers are the page count here, so the label holds the widest text and keeps
            // its width as pages turn. Page 3 of 120 shows " (3 / 120)" but measures " (120 /
            // 120)".
            measure = text::FormatW(L" (%d / %d)", pageCount, pageCount);
        } else {
            textValue = text::FormatW(L" / %d", pageCount);
            measure = text::DupW(textValue);
        }
        SetWindowTextW(count, textValue);
        countDx = TextWidth(count, measure);
        free(textValue);
        free(measure);
    }
    const int s = UiScaleInt(win);
    const int edge = GetSystemMetrics(SM_CXEDGE);
    int labelDx = TextWidth(label, labelText) + 6;
    // With -1, the box is sized for the document's page count, or gets the minimum width with no
    // document.
    int boxDx = PageBoxWidth(win, pageCount >= 0 ? pageCount : (win->dm ? win->dm->PageCount() : 0));
    int boxDy = 23 * s + 2;
    int y = (buttonDy - boxDy) / 2 + 2;
    int labelDy = 16;
    MoveWindow(label, x, y + (boxDy - labelDy) / 2, labelDx, labelDy, TRUE);
    MoveWindow(bg, x + labelDx, y, boxDx, boxDy, TRUE);
    MoveWindow(win->pageBoxWnd, x + labelDx + edge, y + (boxDy - 23 * s) / 2, boxDx - 2 * edge, 23 * s, TRUE);
    MoveWindow(count, x + labelDx + boxDx, y + (boxDy - labelDy) / 2, countDx + 6, labelDy, TRUE);

    int width = countDx + boxDx + labelDx + 18;
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_SIZE;
    SendMessageW(win->toolbarWnd, TB_GETBUTTONINFO, (WPARAM)IDM_GOTO_PAGE, (LPARAM)&info);
    // With the same width and updateOnly, only the count label repaints. Otherwise resizing the
    // separator moves the buttons that follow it.
    if (info.cx == width && updateOnly) {
        InvalidateRect(count, nullptr, TRUE);
    } else {
        SetSeparatorWidth(win, IDM_GOTO_PAGE, width);
    }
}

// The box backgrounds show as white rectangles while a document is open and lose that style
// without one. The toolbar repaints afterwards so the change shows.
void UpdateFindboxCursor(WindowInfo* win) {
    HWND bgs[] = {Child(win, kPageBoxBgId), Child(win, kFindBoxBgId)};
    for (HWND bg : bgs) {
        if (!bg) {
            continue;
        }
        LONG_PTR style = GetWindowLongPtrW(bg, GWL_STYLE);
        style = win->dm ? (style | SS_WHITERECT) : (style & ~(LONG_PTR)SS_WHITERECT);
        SetWindowLongPtrW(bg, GWL_STYLE, style);
    }
    if (win->toolbarWnd) {
        InvalidateRect(win->toolbarWnd, nullptr, TRUE);
    }
    // The find edit answers WM_SETCURSOR itself (text cursor with a
    // document, arrow without).
}

// Fit Width is checked only for continuous mode at fit-width zoom, and Fit Page only for single
// page at fit-page zoom. When neither is checked, zoomBeforeFitButton is cleared. The sidebar
// button is checked while the sidebar shows.
void RefreshToolbarButtons(WindowInfo* win) {
    if (!win->toolbarWnd) {
        return;
    }
    bool fitWidth = false, fitPage = false;
    if (win->dm) {
        int mode = win->dm->GetDisplayMode();
        float zoom = win->dm->GetZoomVirtual();
        fitWidth = mode == DM_CONTINUOUS && zoom == ZOOM_FIT_WIDTH;
        fitPage = mode == DM_SINGLE_PAGE && zoom == ZOOM_FIT_PAGE;
    }
    SendMessageW(win->toolbarWnd, TB_CHECKBUTTON, IDT_VIEW_FIT_WIDTH, fitWidth);
    SendMessageW(win->toolbarWnd, TB_CHECKBUTTON, IDT_VIEW_FIT_PAGE, fitPage);
    if (!fitWidth && !fitPage) {
        win->zoomBeforeFitButton = INVALID_ZOOM;
    }
    SendMessageW(win->toolbarWnd, TB_CHECKBUTTON, IDM_VIEW_BOOKMARKS, win->sidebarMode != Sidebar_Hidden);
}

// Returns true, with *result set, for custom draw from the toolbar, the menu bar or the rebar, and
// for the Settings drop-down. Any other notification is left to the caller.
bool FrameNotify(WindowInfo* win, NMHDR* hdr, LRESULT* result) {
    if (!win || !hdr) {
        return false;
    }
    if (hdr->code == NM_CUSTOMDRAW) {
        if (hdr->hwndFrom == win->toolbarWnd) {
            *result = ToolbarCustomDraw(win, (NMTBCUSTOMDRAW*)hdr);
            return true;
        }
        if (win->menuBarWnd && hdr->hwndFrom == win->menuBarWnd) {
            *result = MenuBarCustomDraw((NMTBCUSTOMDRAW*)hdr, win->menuBarWnd);
            return true;
        }
        if (hdr->hwndFrom == win->toolbarHostWnd) {
            auto* cd = (NMCUSTOMDRAW*)hdr;
            if (cd->dwDrawStage == CDDS_PREPAINT) {
                *result = CDRF_NOTIFYITEMDRAW;
                return true;
            }
            if (cd->dwDrawStage == CDDS_ITEMPREPAINT) {
                RECT r = cd->rc;
                // The fill starts at the left edge, so the area left of the band is painted too.
                r.left = 0;
                FillSolid(cd->hdc, r, kToolbarBackground);
                // dwItemSpec is the band index. With two bands, band 1 is the last, and its line
                // moves up one row to r.bottom - 2.
                bool last = cd->dwItemSpec + 1 >= (DWORD_PTR)SendMessageW(win->toolbarHostWnd, RB_GETBANDCOUNT, 0, 0);
                RECT line = {r.left, r.bottom - 1 - (last ? 1 : 0), r.right, r.bottom - (last ? 1 : 0)};
                FillSolid(cd->hdc, line, kRebarBottomLine);
                *result = CDRF_SKIPDEFAULT;
                return true;
            }
        }
        return false;
    }
    if (hdr->code == TBN_DROPDOWN && hdr->hwndFrom == win->toolbarWnd) {
        auto* nm = (NMTOOLBARW*)hdr;
        if (nm->iItem == IDM_MENU_SETTINGS) {
            // The menu opens at the button's bottom-left corner, in screen coordinates.
            POINT pt = {nm->rcButton.left, nm->rcButton.bottom};
            ClientToScreen(win->toolbarWnd, &pt);
            ShowSettingDropDown(pt, win->frameWnd);
            *result = TBDDRET_TREATPRESSED;
            return true;
        }
    }
    return false;
}

// gUpdateToolbarHook lays out the page text with the current count (0 with no document) and resets
// button visibility, states, fit checks and box backgrounds. The refresh hook translates the
// tooltips, labels and menu bar texts again.
void InstallToolbarHooks() {
    gUpdateToolbarHook = [](WindowInfo* win) {
        if (!win->toolbarWnd) {
            return;
        }
        // updateOnly keeps the "Page:" label's text and only repaints the count when the width is
        // unchanged.
        UpdateToolbarPageText(win, win->dm ? win->dm->PageCount() : 0, true);
        UpdateToolbarButtonStates(win, true);
        RefreshToolbarButtons(win);
        UpdateFindboxCursor(win);
    };
    AddRefreshWindowUIHook([](WindowInfo* win) {
        UpdateToolbarTooltips(win);
        // -1 keeps the count text while "Page:" is translated again and the boxes are laid out
        // anew.
        UpdateToolbarPageText(win, -1, false);
        UpdateFindUI(win);
        UpdateMenuBarTexts(win);
    });
}
