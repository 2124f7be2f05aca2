/*
 * Runs the document window's sidebar: a vertical, owner-drawn tab control holding the outline tree
 * and the signature tree, a splitter to its right and the canvas beyond that. InstallSidebarUI
 * hooks these functions into the frame. For document change, destroy and later commands it keeps
 * the earlier handler and calls it first or falls through to it. What WindowInfo lacks per window
 * lives in gStates, made on first use and erased on destroy. RefreshSidebarMode picks a mode from
 * the engine and the preferences, SetSidebarMode applies it to the tabs and trees, and
 * PlaceSidebar lays tabs, splitter and canvas side by side inside SidebarArea.
 */
#include "features/SidebarUI.h"

#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "engines/BaseEngine.h"
#include "features/FavoritesUI.h"
#include "features/TocTreeUI.h"
#include "shell/AppGlobals.h"
#include "shell/Commands.h"
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/SettingsStructs.h"
#include "shell/ShellWindows.h"
#include "shell/WindowInfo.h"
#include "signing/ExtendWindow.h"

#include "win/commctrl.h"
#include "win/cursor.h"
#include "win/gdi.h"
#include "win/input.h"
#include "win/message.h"
#include "win/metrics.h"
#include "win/window.h"

#include <algorithm>
#include <unordered_map>

namespace {

// Window property holding the tab control's window procedure from before SidebarTabsProc replaced
// it; CallOld reads it and puts it back on WM_NCDESTROY.
constexpr const wchar_t* kOldProcProp = L"VelloranSidebarOldProc";
// Compared with a WM_NOTIFY's idFrom to send the notification to the signatures panel.
constexpr int kSignatureTreeId = 1153;
// Loaded in this order, so tab i shows image i (0 bookmarks, 1 signatures) and image i + 2 when
// highlighted.
constexpr int kTabIcons[] = {1154, 1156, 1155, 1157};

// What the sidebar keeps per window beside WindowInfo.
struct SidebarState {
    // Created hidden with zero size; PlaceSidebar sizes and shows it.
    HWND splitter = nullptr;
    // Destroyed in OnDestroy.
    HIMAGELIST images = nullptr;
    // Index of the tab under the mouse, or -1; that tab is drawn with its highlighted icon.
    int hotTab = -1;
    // Set only once TrackMouseEvent succeeds, so a leave is requested once per hover and asked for
    // again on the next move if the request failed.
    bool trackingLeave = false;
    // The tab that was open when the frame hid the sidebar for a while
    // (full screen, a layout change), so that showing it again reopens it.
    int modeBeforeHide = Sidebar_Hidden;
    // The signatures tab was open when a long document came in, whose
    // signature fields are read just after its first page is on screen:
    // it opens again then.
    bool signaturesAwaited = false;
};
// Keyed by window pointer; entries are default-constructed by StateOf and removed only in
// OnDestroy.
std::unordered_map<WindowInfo*, SidebarState> gStates;

// operator[] inserts a default state, so this creates an entry for any window passed; lookups that
// must not create one use find.
SidebarState& StateOf(WindowInfo* win) {
    return gStates[win];
}

bool InFullScreenOrPresentation(const WindowInfo* win) {
    return win->isFullScreen || win->presentationState != PM_DISABLED;
}

// 0 for a null handle or a failed call; the rectangle is the whole window, borders included.
int WindowHeight(HWND hwnd) {
    RECT r{};
    if (!hwnd || !GetWindowRect(hwnd, &r)) {
        return 0;
    }
    return r.bottom - r.top;
}

int WindowWidth(HWND hwnd) {
    RECT r{};
    if (!hwnd || !GetWindowRect(hwnd, &r)) {
        return 0;
    }
    return r.right - r.left;
}

int FrameClientWidth(WindowInfo* win) {
    RECT rc{};
    GetClientRect(win->frameWnd, &rc);
    return rc.right - rc.left;
}

// Tab i gets image i, so the index of each text here matches the icon order in kTabIcons.
void InsertTabs(HWND tabs) {
    const char* texts[] = {"Bookmarks", "Signatures"};
    for (int i = 0; i < 2; i++) {
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_IMAGE;
        item.pszText = (LPWSTR)translations::Translate(texts[i]);
        item.iImage = i;
        SendMessageW(tabs, TCM_INSERTITEMW, (WPARAM)i, (LPARAM)&item);
    }
}

// The display area inside the tab control and the trees' place in it.
void TabAreas(HWND tabs, RECT* display, RECT* trees) {
    RECT d{};
    GetClientRect(tabs, &d);
    // FALSE turns the client rectangle into the display area the control leaves for content.
    SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, (LPARAM)&d);
    *display = d;
    // Trees sit 5 in from the left, 26 below the top (room for the heading PaintTabs draws), 4
    // from the right and 11 from the bottom; the max keeps a narrow area empty rather than
    // inverted, e.g. d.right 8 gives right = max(5, 4) = 5.
    int x = d.left + 5, y = d.top + 26;
    *trees = RECT{x, y, std::max<LONG>(x, d.right - 4), std::max<LONG>(y, d.bottom - 11)};
}

// Called on each WM_SIZE of the tabs and once after the trees are made.
void LayoutTrees(WindowInfo* win) {
    RECT d, c;
    TabAreas(win->sidebarTabsWnd, &d, &c);
    for (HWND tree : {win->outlineTreeWnd, win->signatureTreeWnd}) {
        if (tree) {
            MoveWindow(tree, c.left, c.top, c.right - c.left, c.bottom - c.top, TRUE);
            // Its edge too: the sidebar's painting leaves the tree area alone.
            RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
        }
    }
}

void FillSolid(HDC dc, RECT r, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// Draws into a memory bitmap, then copies it to the window clipped to everything outside the tree
// area, so the trees are never painted over and nothing flickers.
void PaintTabs(WindowInfo* win, HWND tabs, HDC target) {
    SidebarState& st = StateOf(win);
    RECT r{};
    GetClientRect(tabs, &r);
    if (r.right <= 0 || r.bottom <= 0) {
        return;
    }
    RECT d, c;
    TabAreas(tabs, &d, &c);
    // f is the frame drawn round the display area; h is the strip across the top of it, above the
    // trees, where the selected tab's title is drawn as a heading.
    RECT f{d.left - 2, d.top + 2, d.right + 3, d.bottom - 3};
    RECT h{c.left, f.top, c.right, c.top};

    HDC dc = CreateCompatibleDC(target);
    HBITMAP bmp = CreateCompatibleBitmap(target, r.right, r.bottom);
    HGDIOBJ oldBmp = SelectObject(dc, bmp);
    // The tree area is never copied to the window, so whole rectangles can
    // be filled here.
    FillSolid(dc, r, kSidebarOuterColor);
    FillSolid(dc, f, kSidebarFrameColor);
    HBRUSH border = CreateSolidBrush(kSidebarBorderColor);
    FrameRect(dc, &f, border);
    DeleteObject(border);

    HPEN pen = CreatePen(PS_SOLID, 1, kSidebarBorderColor);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HFONT font = MakeFont(dc, L"Microsoft Sans Serif", 11);
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    int sel = (int)SendMessageW(tabs, TCM_GETCURSEL, 0, 0);
    int count = (int)SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0);
    for (int i = 0; i < count; i++) {
        RECT t{};
        if (!SendMessageW(tabs, TCM_GETITEMRECT, (WPARAM)i, (LPARAM)&t) || IsRectEmpty(&t)) {
            continue;
        }
        // The tabs are drawn 4 pixels right of and below where the control places them;
        // hit-testing and invalidation shift by the same 4.
        OffsetRect(&t, 4, 4);
        wchar_t text[33] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_IMAGE;
        item.pszText = text;
        // Titles longer than 32 characters come back cut short.
        item.cchTextMax = 33;
        SendMessageW(tabs, TCM_GETITEMW, (WPARAM)i, (LPARAM)&item);
        int image = item.iImage;
        bool highlighted = i == st.hotTab;
        // The selected tab gets its top, left and bottom edges, each stopping 4 pixels short of
        // the right, its title in the heading strip and always its highlighted icon.
        if (i == sel) {
            RECT inner = t;
            InflateRect(&inner, -1, -1);
            FillSolid(dc, inner, kSidebarFrameColor);
            MoveToEx(dc, t.right - 4, t.top, nullptr);
            LineTo(dc, t.left, t.top);
            LineTo(dc, t.left, t.bottom - 1);
            LineTo(dc, t.right - 4, t.bottom - 1);
            SetTextColor(dc, kSidebarHeadingColor);
            SetBkMode(dc, TRANSPARENT);
            RECT heading = h;
            DrawTextW(dc, text, -1, &heading, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            highlighted = true;
        }
        if (image >= 0 && st.images) {
            // E.g. the selected signatures tab, image 1, draws index 3.
            int index = image + (highlighted ? 2 : 0);
            // Centres the 32 by 32 icon in the tab.
            int x = t.left + (t.right - t.left - 32) / 2;
            int y = t.top + (t.bottom - t.top - 32) / 2;
            ImageList_Draw(st.images, index, dc, x, y, ILD_TRANSPARENT);
        }
    }
    // The font is put back and deleted only if MakeFont returned one.
    if (oldFont) {
        SelectObject(dc, oldFont);
        DeleteObject(font);
    }
    SelectObject(dc, oldPen);
    DeleteObject(pen);

    // Everything but the tree area, which the trees paint themselves. A tab
    // without its tree (no signatures panel) shows an empty tree's
    // background there, not what was drawn before.
    bool treeShown = false;
    for (HWND t : {win->outlineTreeWnd, win->signatureTreeWnd}) {
        treeShown = treeShown || (t && (GetWindowLongW(t, GWL_STYLE) & WS_VISIBLE));
    }
    if (!treeShown) {
        // Drawn straight onto the window before the clip is set, because the bitmap's tree area is
        // never copied.
        FillSolid(target, c, GetSysColor(COLOR_WINDOW));
    }
    // The whole client area minus the tree rectangle.
    HRGN clip = CreateRectRgn(r.left, r.top, r.right, r.bottom);
    HRGN tree = CreateRectRgn(c.left, c.top, c.right, c.bottom);
    CombineRgn(clip, clip, tree, RGN_DIFF);
    SelectClipRgn(target, clip);
    BitBlt(target, 0, 0, r.right, r.bottom, dc, 0, 0, SRCCOPY);
    // Cleared so that later drawing on this DC is not limited to the clip.
    SelectClipRgn(target, nullptr);
    DeleteObject(tree);
    DeleteObject(clip);
    SelectObject(dc, oldBmp);
    DeleteObject(bmp);
    DeleteDC(dc);
}

// -1 (no hot tab) is ignored; FALSE because the background is never erased anyway.
void InvalidateTab(HWND tabs, int index) {
    RECT t{};
    if (index >= 0 && SendMessageW(tabs, TCM_GETITEMRECT, (WPARAM)index, (LPARAM)&t)) {
        OffsetRect(&t, 4, 4);
        InvalidateRect(tabs, &t, FALSE);
    }
}

// Forwards to the saved procedure, or to DefWindowProc without one. On WM_NCDESTROY the property
// goes and the old procedure is put back before the message is passed on, so the window's last
// message reaches the old procedure.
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

// Handles messages only for the tab control of a known window; anything else goes straight on.
LRESULT SidebarTabsProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowInfo* win = WindowInfoForHwnd(hwnd);
    if (!win || win->sidebarTabsWnd != hwnd) {
        return CallOld(hwnd, msg, wParam, lParam);
    }
    switch (msg) {
        case WM_SIZE: {
            // The control handles its own resize first, so TabAreas reads the new display area.
            LRESULT res = CallOld(hwnd, msg, wParam, lParam);
            LayoutTrees(win);
            return res;
        }
        case WM_ERASEBKGND:
            // Skipping the erase is enough because PaintTabs covers every pixel outside the tree
            // area and fills that area when no tree is shown.
            return 1;
        case WM_PAINT:
            // Without the owner-drawn style the control paints itself.
            if (GetWindowLongW(hwnd, GWL_STYLE) & TCS_OWNERDRAWFIXED) {
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(hwnd, &ps);
                PaintTabs(win, hwnd, dc);
                EndPaint(hwnd, &ps);
                return 0;
            }
            break;
        // Tree notifications come here; -1 from a panel means unhandled, and the message then goes
        // to the old procedure.
        case WM_NOTIFY: {
            auto* hdr = (NMHDR*)lParam;
            LRESULT res = -1;
            if (hdr && hdr->idFrom == (UINT_PTR)kTocTreeId) {
                res = OnTocTreeNotify(hdr, win);
            } else if (hdr && hdr->idFrom == (UINT_PTR)kSignatureTreeId && gSignaturesTab.onNotify) {
                res = gSignaturesTab.onNotify(hdr, win);
            }
            if (res != -1) {
                return res;
            }
            break;
        }
        case WM_MOUSEMOVE: {
            SidebarState& st = StateOf(win);
            TCHITTESTINFO hit{};
            hit.pt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // The tabs are drawn 4 pixels right of and below their places.
            hit.pt.x -= 4;
            hit.pt.y -= 4;
            // -1 when the point is over no tab.
            int tab = (int)SendMessageW(hwnd, TCM_HITTEST, 0, (LPARAM)&hit);
            if (tab != st.hotTab) {
                if (!st.trackingLeave) {
                    TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, hwnd, 0};
                    st.trackingLeave = TrackMouseEvent(&tme) != FALSE;
                }
                // Both the tab left and the tab entered are redrawn.
                InvalidateTab(hwnd, st.hotTab);
                InvalidateTab(hwnd, tab);
                st.hotTab = tab;
            }
            // The move is not passed to the control.
            return 0;
        }
        case WM_MOUSELEAVE: {
            SidebarState& st = StateOf(win);
            st.trackingLeave = false;
            InvalidateTab(hwnd, st.hotTab);
            st.hotTab = -1;
            return 0;
        }
        case WM_LBUTTONDOWN:
        // A click is given to the control shifted back by 4 pixels to match where the tabs are
        // drawn; keys pass unchanged. If the current tab changed, 0 opens bookmarks and any other
        // index signatures.
        case WM_KEYDOWN: {
            // The control changes its selection itself; the tab shown follows.
            int before = (int)SendMessageW(hwnd, TCM_GETCURSEL, 0, 0);
            LPARAM at = lParam;
            if (msg == WM_LBUTTONDOWN) {
                at = MAKELPARAM(GET_X_LPARAM(lParam) - 4, GET_Y_LPARAM(lParam) - 4);
            }
            LRESULT res = CallOld(hwnd, msg, wParam, at);
            int after = (int)SendMessageW(hwnd, TCM_GETCURSEL, 0, 0);
            if (after != before && after >= 0) {
                SetSidebarMode(win, after == 0 ? Sidebar_Bookmarks : Sidebar_Signatures);
            }
            return res;
        }
        default:
            break;
    }
    return CallOld(hwnd, msg, wParam, lParam);
}

// Dragging holds mouse capture from button down to button up; each move while captured sets the
// sidebar's width to the pointer's x in the frame, or shows the no-entry cursor and leaves the
// sidebar as it is.
LRESULT SplitterProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowInfo* win = WindowInfoForHwnd(hwnd);
    switch (msg) {
        case WM_SETCURSOR:
            SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
            return TRUE;
        case WM_LBUTTONDOWN:
            SetCapture(hwnd);
            return 0;
        case WM_LBUTTONUP:
            if (GetCapture() == hwnd) {
                ReleaseCapture();
            }
            return 0;
        case WM_MOUSEMOVE: {
            if (!win || GetCapture() != hwnd) {
                return 0;
            }
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // In frame client coordinates x is the new sidebar width.
            MapWindowPoints(hwnd, win->frameWnd, &pt, 1);
            int current = WindowWidth(win->sidebarTabsWnd);
            if (!SplitterPositionAllowed(pt.x, current, FrameClientWidth(win))) {
                SetCursor(LoadCursorW(nullptr, IDC_NO));
                return 0;
            }
            SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
            PlaceSidebar(win, pt.x);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT rc;
            GetClientRect(hwnd, &rc);
            FillSolid(dc, rc, kSidebarOuterColor);
            EndPaint(hwnd, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// Focus inside the sidebar moves to the canvas first, so the keyboard is not left on a hidden
// window; only when there is a canvas.
void HideSidebarWindows(WindowInfo* win) {
    HWND focus = GetFocus();
    if (focus && win->canvasWnd &&
        (focus == win->outlineTreeWnd || focus == win->signatureTreeWnd || focus == win->sidebarTabsWnd ||
         (win->sidebarTabsWnd && IsChild(win->sidebarTabsWnd, focus)))) {
        SetFocus(win->canvasWnd);
    }
    if (HWND splitter = SidebarSplitterOf(win)) {
        ShowWindow(splitter, SW_HIDE);
    }
    if (win->sidebarTabsWnd) {
        ShowWindow(win->sidebarTabsWnd, SW_HIDE);
    }
}

// A tree shown is also invalidated with erase, since the tab control does not paint the tree area.
void ShowTree(HWND tree, bool show) {
    if (tree) {
        ShowWindow(tree, show ? SW_SHOW : SW_HIDE);
        if (show) {
            InvalidateRect(tree, nullptr, TRUE);
        }
    }
}

// --- hooks of the frame ---

void (*gPrevDocumentChanged)(WindowInfo*) = nullptr;
// The frame's earlier handlers, called before this file's own.
void (*gPrevDestroy)(WindowInfo*) = nullptr;
LaterCommandHandler gPrevLaterHandler = nullptr;

// Calls the earlier handler first, clears each tree whose loaded flag is off, and then decides the
// mode again.
void OnDocumentChanged(WindowInfo* win) {
    if (gPrevDocumentChanged) {
        gPrevDocumentChanged(win);
    }
    // The engine's trees went with the old document; what the trees still
    // show of it goes too.
    if (!win->outlineLoaded) {
        ClearTocTree(win);
    }
    if (!win->signatureTreeLoaded && gSignaturesTab.clearTree) {
        gSignaturesTab.clearTree(win);
    }
    RefreshSidebarMode(win);
}

// Empties the outline tree, destroys the image list and erases this window's state.
void OnDestroy(WindowInfo* win) {
    if (gPrevDestroy) {
        gPrevDestroy(win);
    }
    ClearTocTree(win);
    auto it = gStates.find(win);
    if (it != gStates.end()) {
        if (it->second.images) {
            ImageList_Destroy(it->second.images);
        }
        gStates.erase(it);
    }
}

void OnRefreshWindowUI(WindowInfo* win) {
    RetranslateSidebarTabs(win);
}

// y and dy are not used: SidebarArea works them out again. Without tabs, or in presentation, the
// canvas takes the full width dx; otherwise the tabs keep their width, clamped to dx.
void LayoutSidebar(WindowInfo* win, int y, int dx, int dy) {
    (void)y;
    (void)dy;
    if (!win->sidebarTabsWnd || win->presentationState != PM_DISABLED) {
        // Presentation shows the canvas alone.
        if (win->canvasWnd) {
            int top, h;
            SidebarArea(win, &top, &h);
            MoveWindow(win->canvasWnd, 0, top, dx, h, TRUE);
        }
        return;
    }
    PlaceSidebar(win, ClampSidebarWidth(WindowWidth(win->sidebarTabsWnd), dx));
}

// Hiding remembers the open tab. Showing reopens the current tab or the one remembered, and only
// with a document.
void ShowSidebarHook(WindowInfo* win, bool show) {
    SidebarState& st = StateOf(win);
    if (!show) {
        if (win->sidebarMode != Sidebar_Hidden) {
            st.modeBeforeHide = win->sidebarMode;
        }
        SetSidebarMode(win, Sidebar_Hidden);
        return;
    }
    int mode = win->sidebarMode != Sidebar_Hidden ? win->sidebarMode : st.modeBeforeHide;
    st.modeBeforeHide = Sidebar_Hidden;
    if (win->dm && mode != Sidebar_Hidden) {
        SetSidebarMode(win, mode);
    }
}

// The outline goes while a document closes or reloads: its tree items
// point into it, so the tree is emptied first.
void DeleteOutline(DocTocItem* root) {
    for (WindowInfo* win : gDocumentWindows) {
        if (win->outlineRoot == root && win->outlineTreeWnd) {
            win->outlineRoot = nullptr;
            ClearTocTree(win);
        }
    }
    delete root;
}

// The signature expansion list is reset before the panel collects into it, so only the present
// state is kept.
void CollectTreeStates(WindowInfo* win) {
    UpdateTocExpansionState(win);
    if (win->signatureTreeLoaded && gSignaturesTab.collectExpansion) {
        // The panel appends what differs from the defaults now.
        win->signatureTreeExpanded.Reset();
        gSignaturesTab.collectExpansion(win);
    }
}

// The two toggle commands and the favorites commands stop here; anything else goes to the earlier
// handler, and the result is false if there is none.
bool SidebarCommand(WindowInfo* win, HWND frame, int cmd, LPARAM lParam) {
    if (win && (cmd == IDM_VIEW_BOOKMARKS || cmd == IDM_FAV_TOGGLE)) {
        ToggleSidebar(win);
        return true;
    }
    if (HandleFavoritesCommand(win, cmd)) {
        return true;
    }
    return gPrevLaterHandler && gPrevLaterHandler(win, frame, cmd, lParam);
}

}  // namespace

// Marked registered only when registration succeeds, so a failed attempt is tried again on the
// next call.
void RegisterSidebarSplitterClass() {
    static bool registered = false;
    if (registered) {
        return;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = SplitterProc;
    wc.hInstance = gInstanceHandle ? gInstanceHandle : GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_SIZEWE);
    wc.lpszClassName = kSidebarSplitterClassName;
    registered = RegisterClassExW(&wc) != 0;
}

// Uses find so that no state is created for a window without one.
HWND SidebarSplitterOf(WindowInfo* win) {
    auto it = gStates.find(win);
    return it == gStates.end() ? nullptr : it->second.splitter;
}

// The band below the toolbar and a visible banner, which full screen and presentation leave out;
// the height never goes below 0.
void SidebarArea(WindowInfo* win, int* y, int* dy) {
    RECT rc{};
    GetClientRect(win->frameWnd, &rc);
    int top = 0;
    if (!InFullScreenOrPresentation(win)) {
        top += ToolbarHeight(win);
        if (win->bannerVisible && win->bannerWnd) {
            top += WindowHeight(win->bannerWnd);
        }
    }
    *y = top;
    *dy = std::max(0, (int)rc.bottom - top);
}

// No current width starts at a quarter of the client width, and no width goes past half of it; the
// minimum wins over half, e.g. current 0 and client 1000 give 250, and current 700 gives 500.
int ClampSidebarWidth(int current, int clientDx) {
    int w = current > 0 ? current : clientDx / 4;
    if (w < kSidebarMinDx) {
        return kSidebarMinDx;
    }
    return std::min(w, clientDx / 2);
}

// The range is widened to take in the current width, so a sidebar already outside it (e.g. after
// the frame shrank) can still be dragged; client 1000 and current 300 allow from
// min(kSidebarMinDx, 300) to 500.
bool SplitterPositionAllowed(int x, int currentDx, int clientDx) {
    return x >= std::min(kSidebarMinDx, currentDx) && x <= std::max(clientDx / 2, currentDx);
}

// Tabs at 0 to dx, the splitter next, the canvas over the rest (never negative); tabs and splitter
// are shown if hidden.
void PlaceSidebar(WindowInfo* win, int dx) {
    int y, h;
    SidebarArea(win, &y, &h);
    int total = FrameClientWidth(win);
    MoveWindow(win->sidebarTabsWnd, 0, y, dx, h, TRUE);
    if (HWND splitter = SidebarSplitterOf(win)) {
        MoveWindow(splitter, dx, y, kSidebarSplitterDx, h, TRUE);
    }
    if (win->canvasWnd) {
        MoveWindow(win->canvasWnd, dx + kSidebarSplitterDx, y, std::max(0, total - dx - kSidebarSplitterDx), h, TRUE);
    }
    for (HWND hwnd : {win->sidebarTabsWnd, SidebarSplitterOf(win)}) {
        if (hwnd && !(GetWindowLongW(hwnd, GWL_STYLE) & WS_VISIBLE)) {
            ShowWindow(hwnd, SW_SHOW);
        }
    }
}

// Does nothing without a frame or once the tabs exist. If the tab control cannot be made, the
// splitter stays but sidebarTabsWnd stays null, and SetSidebarMode then only records modes.
void CreateSidebarWindows(WindowInfo* win) {
    if (!win->frameWnd || win->sidebarTabsWnd) {
        return;
    }
    RegisterSidebarSplitterClass();
    HINSTANCE inst = gInstanceHandle ? gInstanceHandle : GetModuleHandleW(nullptr);
    SidebarState& st = StateOf(win);
    st.splitter =
        CreateWindowExW(0, kSidebarSplitterClassName, L"", WS_CHILD, 0, 0, 0, 0, win->frameWnd, nullptr, inst, nullptr);
    // The starting width comes from the preferences, never below 0.
    int dx = gGlobalPrefs ? std::max(0, (int)gGlobalPrefs->sidebarDx) : 0;
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_TABSTOP | TCS_MULTILINE | TCS_VERTICAL | TCS_FIXEDWIDTH |
                  TCS_OWNERDRAWFIXED | TCS_HOTTRACK;
    HWND tabs = CreateWindowExW(0, WC_TABCONTROLW, L"", style, 0, 0, dx, 0, win->frameWnd,
                                (HMENU)(INT_PTR)kSidebarTabsId, inst, nullptr);
    if (!tabs) {
        return;
    }
    win->sidebarTabsWnd = tabs;
    SendMessageW(tabs, TCM_SETITEMSIZE, 0, MAKELPARAM(kSidebarTabDx, kSidebarTabDy));
    st.images = ImageList_Create(32, 32, ILC_COLOR32, 4, 0);
    for (int id : kTabIcons) {
        HICON icon = (HICON)LoadImageW(inst, MAKEINTRESOURCEW(id), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR);
        ImageList_ReplaceIcon(st.images, -1, icon);
        if (icon) {
            DestroyIcon(icon);
        }
    }
    SendMessageW(tabs, TCM_SETIMAGELIST, 0, (LPARAM)st.images);
    InsertTabs(tabs);
    // The old procedure is kept in the property that CallOld reads.
    auto old = (WNDPROC)SetWindowLongPtrW(tabs, GWLP_WNDPROC, (LONG_PTR)SidebarTabsProc);
    SetPropW(tabs, kOldProcProp, (HANDLE)old);

    // The trees come after the tabs because LayoutTrees places them in the tabs' display area.
    CreateTocTree(win);
    if (gSignaturesTab.createTree) {
        gSignaturesTab.createTree(win);
    }
    LayoutTrees(win);
    if (win->sidebarMode != Sidebar_Hidden) {
        InvalidateRect(tabs, nullptr, FALSE);
    }
}

// The mode is stored even without tab windows. Hidden hides the sidebar windows and gives the
// canvas the full width; bookmarks selects tab 0 and loads the outline tree; any other mode
// selects tab 1 and the signature tree. A bookmarks mode with a document then selects the outline
// item of the current page.
void SetSidebarMode(WindowInfo* win, int mode) {
    // Presentation shows the page alone, its black and white screens too.
    if (win->presentationState != PM_DISABLED) {
        mode = Sidebar_Hidden;
    }
    win->sidebarMode = mode;
    if (!win->sidebarTabsWnd) {
        return;
    }
    int y, h;
    SidebarArea(win, &y, &h);
    int total = FrameClientWidth(win);
    if (mode == Sidebar_Hidden) {
        HideSidebarWindows(win);
        if (win->canvasWnd) {
            MoveWindow(win->canvasWnd, 0, y, total, h, TRUE);
        }
        return;
    }
    HWND tabs = win->sidebarTabsWnd;
    if (mode == Sidebar_Bookmarks) {
        SendMessageW(tabs, TCM_SETCURSEL, 0, 0);
        LoadTocTree(win);
        ShowTree(win->signatureTreeWnd, false);
        ShowTree(win->outlineTreeWnd, true);
    } else {
        SendMessageW(tabs, TCM_SETCURSEL, 1, 0);
        if (gSignaturesTab.loadTree) {
            gSignaturesTab.loadTree(win);
        } else {
            // Without the signatures panel the tab is shown empty.
            win->signatureTreeLoaded = true;
        }
        ShowTree(win->outlineTreeWnd, false);
        ShowTree(win->signatureTreeWnd, true);
    }
    // A frame without a client area yet is laid out when it gets one.
    if (total > 0 && h > 0) {
        PlaceSidebar(win, ClampSidebarWidth(WindowWidth(tabs), total));
    }
    InvalidateRect(tabs, nullptr, FALSE);
    if (mode == Sidebar_Bookmarks && win->dm) {
        SelectTocItemForPage(win, win->dm->CurrentPage());
    }
}

// enableSidebar 0 keeps the sidebar hidden, 1 opens it only with an outline or signatures, 2 opens
// bookmarks even with neither; without preferences 1 is used.
void RefreshSidebarMode(WindowInfo* win) {
    if (!win->dm) {
        // The start page or a failed document: no sidebar over it.
        SetSidebarMode(win, Sidebar_Hidden);
        return;
    }
    int pref = gGlobalPrefs ? gGlobalPrefs->enableSidebar : 1;
    int mode = Sidebar_Hidden;
    if (pref == 1 || pref == 2) {
        BaseEngine* engine = win->dm->GetEngine();
        // A long document's embedded files and signature fields are read
        // once its first page is on screen, and the sidebar is decided again
        // then; until that, only on what is known without them, so that
        // nothing here holds up the first page.
        bool undecided = engine && win->structureUndecided && engine->StructurePending();
        SidebarState& st = StateOf(win);
        if (undecided && win->sidebarMode == Sidebar_Signatures) {
            st.signaturesAwaited = true;
        }
        // E.g. with signatures open while a long document's structure is still pending,
        // signaturesAwaited is set and the outline or nothing is shown; on the next call with the
        // structure decidable, wantsSignatures is true through it, the structure loads and
        // signatures open.
        bool wantsSignatures = win->sidebarMode == Sidebar_Signatures || (!undecided && st.signaturesAwaited);
        if (!undecided) {
            st.signaturesAwaited = false;
        }
        if (engine && !undecided && engine->StructurePending() && wantsSignatures) {
            // The signatures tab shows the fields of every page.
            engine->LoadStructure();
        }
        bool outline = engine && (undecided ? engine->HasOutlineSoFar() : engine->HasOutline());
        bool signatures = engine && !engine->StructurePending() && engine->HasSignatureTree();
        // An open bookmarks tab stays unless signatures are both wanted and present; after that
        // signatures come if wanted, then outline, then signatures.
        if (win->sidebarMode == Sidebar_Bookmarks && outline && !(wantsSignatures && signatures)) {
            mode = Sidebar_Bookmarks;
        } else if (wantsSignatures && signatures) {
            mode = Sidebar_Signatures;
        } else if (outline) {
            mode = Sidebar_Bookmarks;
        } else if (signatures) {
            mode = Sidebar_Signatures;
        } else if (pref == 2) {
            mode = Sidebar_Bookmarks;
        }
    }
    // The mode picked is kept for when full screen or presentation ends, and the sidebar stays
    // hidden.
    if (InFullScreenOrPresentation(win)) {
        // Shown again when full screen or presentation ends.
        win->sidebarModeBeforeFullScreen = mode;
        mode = Sidebar_Hidden;
    }
    SetSidebarMode(win, mode);
    // The canvas is repainted at once so the copy to the extend window shows its new place.
    if (win->extendWnd) {
        // The sidebar moves the canvas: the mirror shows it as it is now.
        InvalidateRect(win->canvasWnd, nullptr, FALSE);
        UpdateWindow(win->canvasWnd);
        DuplicateToExtendWindow(win->extendWnd, win->canvasWnd, win->dm->GetViewPort());
    }
}

// Also stores enableSidebar as 0 or 1, so later documents follow the choice; opening picks
// signatures only when there is no outline but a signature tree.
void ToggleSidebar(WindowInfo* win) {
    if (!win->dm) {
        return;
    }
    if (win->sidebarMode != Sidebar_Hidden) {
        SetSidebarMode(win, Sidebar_Hidden);
        if (gGlobalPrefs) {
            gGlobalPrefs->enableSidebar = 0;
        }
    } else {
        if (gGlobalPrefs) {
            gGlobalPrefs->enableSidebar = 1;
        }
        BaseEngine* engine = win->dm->GetEngine();
        int mode = Sidebar_Bookmarks;
        if (engine && !engine->HasOutline() && engine->HasSignatureTree()) {
            mode = Sidebar_Signatures;
        }
        SetSidebarMode(win, mode);
    }
    UpdateToolbarState(win);
}

// Tabs are removed and inserted again with the current translations, keeping the selected index; a
// loaded signature tree is cleared and loaded again.
void RetranslateSidebarTabs(WindowInfo* win) {
    HWND tabs = win->sidebarTabsWnd;
    if (!tabs) {
        return;
    }
    int sel = (int)SendMessageW(tabs, TCM_GETCURSEL, 0, 0);
    SendMessageW(tabs, TCM_DELETEALLITEMS, 0, 0);
    InsertTabs(tabs);
    if (sel >= 0) {
        SendMessageW(tabs, TCM_SETCURSEL, (WPARAM)sel, 0);
    }
    if (win->signatureTreeLoaded && gSignaturesTab.clearTree && gSignaturesTab.loadTree) {
        gSignaturesTab.clearTree(win);
        gSignaturesTab.loadTree(win);
    }
    InvalidateRect(tabs, nullptr, FALSE);
}

// Runs once. The earlier frame and command handlers are saved before being replaced; the layout,
// show, outline, page and tree-state hooks are set outright.
void InstallSidebarUI() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    RegisterSidebarSplitterClass();
    gFrameExtras.createSidebar = CreateSidebarWindows;
    gPrevDocumentChanged = gFrameExtras.documentChanged;
    gFrameExtras.documentChanged = OnDocumentChanged;
    gPrevDestroy = gFrameExtras.destroy;
    gFrameExtras.destroy = OnDestroy;
    AddRefreshWindowUIHook(OnRefreshWindowUI);
    gLayoutSidebarHook = LayoutSidebar;
    gShowSidebarHook = ShowSidebarHook;
    gDeleteOutlineHook = DeleteOutline;
    gPageChangedHook = SelectTocItemForPage;
    gCollectTreeStatesHook = CollectTreeStates;
    gPrevLaterHandler = gLaterCommandHandler;
    gLaterCommandHandler = SidebarCommand;
}
