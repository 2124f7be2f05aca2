// The frame of a document window: its procedure, the layout of its
// children, full screen and presentation, the keyboard of a document window
// and the global settings commands.
#include "shell/DdeHost.h"
#include "win/dde.h"
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "base/Log.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "features/CorvinaDialogsUI.h"
#include "shell/AppTools.h"
#include "shell/Commands.h"
#include "shell/DocumentOpening.h"
#include "shell/FileHistory.h"
#include "shell/Notifications.h"
#include "shell/RenderCache.h"
#include "shell/ShellWindows.h"
#include "shell/SigningHandlers.h"
#include "shell/Toolbar.h"
#include "shell/WindowInfo.h"

#include "win/commctrl.h"
#include "win/dialog.h"
#include "win/input.h"
#include "win/sync.h"
#include "win/menu.h"
#include "win/message.h"
#include "win/metrics.h"
#include "win/shell.h"
#include "win/window.h"

#include <algorithm>
#include <cwctype>
#include <vector>

// Wheel delta, in the wheel message's units, that scrolls one line; UpdateWheelDeltaPerLine
// rewrites it from the system setting. The starting 40 is 120 / 3, the value for three lines per
// notch.
int gWheelDeltaPerLine = 40;
// Both hooks stay null until installed; ShowSidebar and LayoutFrameChildren check for null, so
// with no sidebar code installed the canvas gets the whole width.
void (*gLayoutSidebarHook)(WindowInfo* win, int y, int dx, int dy) = nullptr;
void (*gShowSidebarHook)(WindowInfo* win, bool show) = nullptr;
FrameExtrasHooks gFrameExtras;
SignaturesTabHooks gSignaturesTab;

namespace {

// The Alt release after Alt+wheel (or after a suppressed divide key) must
// not reach the menu.
bool gSuppressAltKey = false;
// The numpad divide key rotates; the '/' character it also produces must
// not start a find.
bool gSuppressSlashChar = false;

// Smallest frame size, enforced through WM_GETMINMAXINFO; WM_SIZE also skips the child layout for
// any size below it.
constexpr int kMinFrameDx = 480;
constexpr int kMinFrameDy = 320;

// GetKeyState sets the high bit of its SHORT result while the key is down, so a negative value
// means pressed.
bool IsCtrlPressed() {
    return GetKeyState(VK_CONTROL) < 0;
}
bool IsShiftPressed() {
    return GetKeyState(VK_SHIFT) < 0;
}

// True in either mode; presentation counts even when isFullScreen is false.
bool InFullScreenOrPresentation(const WindowInfo* win) {
    return win->isFullScreen || win->presentationState != PM_DISABLED;
}

// The toolbar counts as shown only with the preference on, outside full screen and presentation,
// and once its host window exists; without loaded preferences it is never shown.
bool ToolbarShown(const WindowInfo* win) {
    return gGlobalPrefs && gGlobalPrefs->showToolbar && !InFullScreenOrPresentation(win) && win->toolbarHostWnd;
}

// Returns 0 for a null handle or a failed query, so callers can add the result to a running y
// without checks.
int WindowHeight(HWND hwnd) {
    RECT r;
    if (!hwnd || !GetWindowRect(hwnd, &r)) {
        return 0;
    }
    return r.bottom - r.top;
}

// r starts zeroed, so a failed GetWindowRect yields an empty rectangle at the origin.
IntRect WindowRectI(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return IntRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Each monitor is passed to UnionMonitorRectProc together with the address of all.
// LayoutFrameChildren compares the frame against this rectangle so that a full-screen frame
// spanning every monitor is left as it is.
IntRect VirtualScreenRect() {
    IntRect all;
    EnumDisplayMonitors(nullptr, nullptr, UnionMonitorRectProc, (LPARAM)&all);
    return all;
}

// Does nothing until gShowSidebarHook is installed.
void ShowSidebar(WindowInfo* win, bool show) {
    if (gShowSidebarHook) {
        gShowSidebarHook(win, show);
    }
}

// The canvas repaints the whole view (no erasing).
void RepaintCanvas(WindowInfo* win) {
    // FALSE leaves the background unerased, so the canvas paints over its old contents without a
    // flash.
    if (win->canvasWnd) {
        InvalidateRect(win->canvasWnd, nullptr, FALSE);
    }
}

// Scroll codes sent to the canvas as WM_VSCROLL / WM_HSCROLL.
void SendVScroll(WindowInfo* win, int code) {
    // SendMessageW returns only after the canvas has scrolled, which lets PageUpOrDown read the
    // new position right after the call.
    SendMessageW(win->canvasWnd, WM_VSCROLL, code, 0);
}
void SendHScroll(WindowInfo* win, int code) {
    SendMessageW(win->canvasWnd, WM_HSCROLL, code, 0);
}

// Reads only the vertical scroll position (SIF_POS) of the canvas.
int VScrollPos(WindowInfo* win) {
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_POS;
    GetScrollInfo(win->canvasWnd, SB_VERT, &si);
    return si.nPos;
}

// Compares the canvas height with the viewport height; when the document fits, the arrow and j/k
// keys change pages instead of scrolling.
bool DocumentTallerThanView(WindowInfo* win) {
    return win->dm->GetCanvasSize().dy > win->dm->GetViewPort().dy;
}
bool DocumentWiderThanView(WindowInfo* win) {
    return win->dm->GetCanvasSize().dx > win->dm->GetViewPort().dx;
}

// Page Up / Page Down: a page of the view; at the end of the canvas the
// previous page (from its bottom) or the next page.
void PageUpOrDown(WindowInfo* win, bool down) {
    // Under fit-content zoom the key always changes page. Otherwise it first scrolls by a page;
    // when the position does not move (for example, Page Down at the bottom of the canvas), it
    // falls through to the page change.
    DisplayModel* dm = win->dm;
    if (dm->GetZoomVirtual() != ZOOM_FIT_CONTENT) {
        int before = VScrollPos(win);
        SendVScroll(win, down ? SB_PAGEDOWN : SB_PAGEUP);
        if (VScrollPos(win) != before) {
            return;
        }
    }
    if (down) {
        dm->GoToNextPage();
    } else {
        dm->GoToPrevPage(-1);
    }
}

// End pressed twice: the first press goes to the last page, and the second, now on the last page,
// scrolls to its bottom.
void GoToLastOrBottom(WindowInfo* win) {
    DisplayModel* dm = win->dm;
    if (dm->CurrentPage() == dm->PageCount()) {
        SendVScroll(win, SB_BOTTOM);
    } else {
        dm->GoToLast();
    }
}

// Switches between facing and book view ('b'), keeping continuity and the
// page in view.
void ToggleBookView(WindowInfo* win, bool backwards) {
    // In a single-column mode 'b' never changes the layout; during presentation it blanks the
    // screen to black instead.
    DisplayModel* dm = win->dm;
    int mode = dm->GetDisplayMode();
    if (IsSingleColumn(mode)) {
        if (win->presentationState != PM_DISABLED) {
            win->presentationState = PM_BLACK_SCREEN;
            RepaintCanvas(win);
        }
        return;
    }
    // Going forward with the last row of pages already visible does nothing, and so does going
    // backwards from page 1 in book view.
    if (!backwards && dm->LastPageRowVisible()) {
        return;
    }
    int page = dm->CurrentPage();
    if (backwards && page == 1 && IsBookView(mode)) {
        return;
    }
    bool toBook = !IsBookView(mode);
    // Keeps the continuous or non-continuous setting and flips only between facing and book
    // layout.
    int target = IsContinuous(mode) ? (toBook ? DM_CONTINUOUS_BOOK_VIEW : DM_CONTINUOUS_FACING)
                                    : (toBook ? DM_BOOK_VIEW : DM_FACING);
    SwitchToDisplayMode(win, target);
    // After the switch, forward motion steps to the next page when the current page did not
    // change, except when leaving book view on page 1. Backward motion steps back whenever the
    // current page did not move before the page it started on.
    if (!backwards) {
        if (dm->CurrentPage() == page && !(!toBook && page == 1)) {
            dm->GoToNextPage();
        }
    } else if (dm->CurrentPage() >= page) {
        dm->GoToPrevPage(0);
    }
}

// 'z': fit page -> fit width -> fit content -> fit page.
void CycleFitZoom(WindowInfo* win) {
    // Any zoom other than fit page or fit width, including fit content and every numeric zoom,
    // moves to fit page.
    float z = win->dm->GetZoomVirtual();
    float next = ZOOM_FIT_PAGE;
    if (z == ZOOM_FIT_PAGE) {
        next = ZOOM_FIT_WIDTH;
    } else if (z == ZOOM_FIT_WIDTH) {
        next = ZOOM_FIT_CONTENT;
    }
    ZoomKeepingSelection(win, next, true);
}

// Escape's chain: the first thing that applies is undone.
void HandleEscape(WindowInfo* win) {
    // Cancelling a running find sets the abort flag and blocks the UI thread until the find thread
    // ends. The flag is then reset so that the next find is not aborted at once.
    if (win->findThreadHandle) {
        win->findAbort = true;
        WaitForSingleObject(win->findThreadHandle, INFINITE);
        win->findAbort = false;
        return;
    }
    // The order matters. Presentation ends before escToExit is checked, but plain full screen
    // comes after it, so with escToExit on, Esc in full screen closes the window.
    if (RemovePageInfoNotification(win)) {
        return;
    }
    if (win->presentationState != PM_DISABLED) {
        EndFullScreenMode(win);
        return;
    }
    if (gGlobalPrefs && gGlobalPrefs->escToExit && !gRunsAsPlugin) {
        CloseDocumentWindow(win, true, false);
        return;
    }
    if (win->isFullScreen) {
        EndFullScreenMode(win);
        return;
    }
    if (win->selectionVisible) {
        DispatchLaterCommand(win, win->frameWnd, LATER_CLEAR_SELECTION, 0);
        return;
    }
    if (win->mouseMode == MA_PLACING_SIGNATURE) {
        ResetSignFileButton(win);
    }
}

}  // namespace

// --- layout ---

// The rebar's height: it holds the menu bar and the toolbar, each of which
// may be hidden on its own; with neither it takes no room.
int ToolbarHeight(WindowInfo* win) {
    // Zero while the host is missing, hidden, or covered by full screen or presentation, and also
    // when the rebar reports no bar height (both bands hidden). Otherwise it returns the host
    // window's full height.
    if (!win->toolbarHostWnd || InFullScreenOrPresentation(win) ||
        !(GetWindowLongW(win->toolbarHostWnd, GWL_STYLE) & WS_VISIBLE)) {
        return 0;
    }
    if (SendMessageW(win->toolbarHostWnd, RB_GETBARHEIGHT, 0, 0) <= 0) {
        return 0;
    }
    return WindowHeight(win->toolbarHostWnd);
}

void LayoutFrameChildren(WindowInfo* win, int dx, int dy) {
    // y collects the heights of the rebar and the banner, which are stacked from the top; the
    // canvas or the sidebar layout goes below them.
    int y = 0;
    if (!InFullScreenOrPresentation(win)) {
        if (int h = ToolbarHeight(win)) {
            MoveWindow(win->toolbarHostWnd, 0, 0, dx, h, TRUE);
            y = h;
        }
        if (win->bannerVisible && win->bannerWnd) {
            int h = WindowHeight(win->bannerWnd);
            MoveWindow(win->bannerWnd, 0, y, dx, h, TRUE);
            y += h;
        }
    }
    // A long document's bookmarks fill in just after its first page is on
    // screen; their pane takes its place beside the page from the start.
    bool sidebar = ((win->outlineLoaded || win->structureUndecided) && win->sidebarMode == Sidebar_Bookmarks) ||
                   (win->signatureTreeLoaded && win->sidebarMode == Sidebar_Signatures);
    // When the sidebar hook runs, it places the canvas too; the else branch gives the canvas the
    // full width below y, with a height clamped at 0.
    if (sidebar && gLayoutSidebarHook) {
        gLayoutSidebarHook(win, y, dx, dy);
    } else if (win->canvasWnd) {
        MoveWindow(win->canvasWnd, 0, y, dx, std::max(0, dy - y), TRUE);
    }
    // In full screen or presentation the frame is snapped back to its monitor, unless it already
    // covers that monitor or the whole virtual screen.
    if (InFullScreenOrPresentation(win)) {
        IntRect frame = WindowRectI(win->frameWnd);
        IntRect monitor = GetMonitorRect(win->frameWnd);
        if (!(frame == monitor) && !(frame == VirtualScreenRect())) {
            SetWindowPos(win->frameWnd, nullptr, monitor.x, monitor.y, monitor.dx, monitor.dy, SWP_NOZORDER);
        }
    }
}

// The static edge is wanted only for a normal, non-maximized windowed frame outside plugin mode.
void UpdateCanvasEdge(WindowInfo* win) {
    if (!win || !win->canvasWnd) {
        return;
    }
    bool edge = !IsZoomed(win->frameWnd) && !InFullScreenOrPresentation(win) && !gRunsAsPlugin;
    LONG_PTR ex = GetWindowLongPtrW(win->canvasWnd, GWL_EXSTYLE);
    bool has = (ex & WS_EX_STATICEDGE) != 0;
    // When the style already matches, it returns early so that no needless SWP_FRAMECHANGED round
    // is triggered; that flag is what makes a changed extended style take effect.
    if (has == edge) {
        return;
    }
    ex = edge ? (ex | WS_EX_STATICEDGE) : (ex & ~(LONG_PTR)WS_EX_STATICEDGE);
    SetWindowLongPtrW(win->canvasWnd, GWL_EXSTYLE, ex);
    SetWindowPos(win->canvasWnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// Null until the toolbar code installs it; UpdateToolbarState then does nothing.
void (*gUpdateToolbarHook)(WindowInfo* win) = nullptr;

void UpdateToolbarState(WindowInfo* win) {
    // The toolbar keeps its buttons in step once it exists.
    if (win && gUpdateToolbarHook) {
        gUpdateToolbarHook(win);
    }
}

// --- full screen and presentation ---

void StartFullScreenMode(WindowInfo* win, bool presentation) {
    // Refused without the full-screen permission, in plugin mode, or while the frame is invisible.
    // Presentation also needs a document, because SwitchPresentationMode is called on win->dm.
    if (!HasPermission(Perm_FullscreenAccess) || gRunsAsPlugin || !IsWindowVisible(win->frameWnd)) {
        return;
    }
    if (presentation ? win->presentationState != PM_DISABLED : win->isFullScreen) {
        return;
    }
    if (presentation && !win->dm) {
        return;
    }
    // wasFullScreen is captured before the flags change. It decides whether the windowed style and
    // rectangle are saved again.
    const bool wasFullScreen = win->isFullScreen;
    if (presentation) {
        // 2 records a maximized frame and 1 any other. SwitchFullScreenKind uses the same
        // encoding.
        win->windowStateBeforePresentation = IsZoomed(win->frameWnd) ? 2 : 1;
        win->presentationState = PM_ENABLED;
        win->sidebarModeBeforeFullScreen = win->sidebarMode;
        // After 3000 ms the canvas timer hides the cursor. The frame's WM_TIMER also goes to
        // CanvasTimer, and EndFullScreenMode kills this timer.
        SetTimer(win->canvasWnd, HIDE_CURSOR_TIMER_ID, 3000, nullptr);
    } else {
        win->isFullScreen = true;
        // Without a document the saved mode is Sidebar_Hidden, so EndFullScreenMode does not bring
        // back a sidebar.
        win->sidebarModeBeforeFullScreen = win->dm ? win->sidebarMode : Sidebar_Hidden;
    }
    ShowSidebar(win, false);
    if (win->notifications) {
        win->notifications->SetHidden(true);
    }
    // When presentation starts from full screen, the current style and rectangle are already the
    // full-screen ones, so the saved windowed values are kept.
    if (!(presentation && wasFullScreen)) {
        win->windowedStyle = GetWindowLongPtrW(win->frameWnd, GWL_STYLE);
        win->windowedRect = WindowRectI(win->frameWnd);
    }

    SetMenu(win->frameWnd, nullptr);
    if (win->toolbarHostWnd) {
        ShowWindow(win->toolbarHostWnd, SW_HIDE);
    }
    // Removes the caption and the sizing border and adds WS_MAXIMIZE, then covers the monitor. The
    // menu and rebar are already gone, so the canvas takes the whole client area.
    LONG_PTR style = (win->windowedStyle & ~(LONG_PTR)(WS_CAPTION | WS_THICKFRAME)) | WS_MAXIMIZE;
    SetWindowLongPtrW(win->frameWnd, GWL_STYLE, style);
    IntRect monitor = GetMonitorRect(win->frameWnd);
    SetWindowPos(win->frameWnd, nullptr, monitor.x, monitor.y, monitor.dx, monitor.dy, SWP_NOZORDER | SWP_FRAMECHANGED);
    RECT rc;
    GetClientRect(win->frameWnd, &rc);
    MoveWindow(win->canvasWnd, 0, 0, rc.right, rc.bottom, TRUE);

    if (presentation) {
        win->dm->SwitchPresentationMode(true);
    }
    SetFocus(win->frameWnd);
}

void EndFullScreenMode(WindowInfo* win) {
    if (!InFullScreenOrPresentation(win)) {
        return;
    }
    // The presentation branch leaves isFullScreen as it was, while the other branch clears both
    // flags. The cursor is reset because the presentation timer may have hidden it.
    if (win->presentationState != PM_DISABLED && win->dm) {
        win->dm->SwitchPresentationMode(false);
        win->presentationState = PM_DISABLED;
        KillTimer(win->canvasWnd, HIDE_CURSOR_TIMER_ID);
        // The presentation's timer may have hidden the cursor.
        SetCursor(gCursorArrow);
    } else {
        win->presentationState = PM_DISABLED;
        win->isFullScreen = false;
    }
    // The sidebar comes back only with a document and a saved mode other than hidden.
    if (win->dm && win->sidebarModeBeforeFullScreen != Sidebar_Hidden) {
        win->sidebarMode = win->sidebarModeBeforeFullScreen;
        ShowSidebar(win, true);
    }
    if (win->notifications) {
        win->notifications->SetHidden(false);
    }
    // The rebar carries the menu bar too; the toolbar's own band keeps the
    // setting's state.
    if (win->toolbarHostWnd) {
        ShowWindow(win->toolbarHostWnd, SW_SHOW);
    }
    // The menu is put back unless the user has hidden the menu bar.
    if (!win->menuBarHidden && win->frameMenu) {
        SetMenu(win->frameWnd, win->frameMenu);
    }
    // The style is restored before the position, so the frame regains its caption and border at
    // the saved windowed rectangle; the children are then laid out in the new client size.
    SetWindowLongPtrW(win->frameWnd, GWL_STYLE, win->windowedStyle);
    const IntRect& r = win->windowedRect;
    SetWindowPos(win->frameWnd, nullptr, r.x, r.y, r.dx, r.dy, SWP_NOZORDER | SWP_FRAMECHANGED);
    RECT rc;
    GetClientRect(win->frameWnd, &rc);
    LayoutFrameChildren(win, rc.right, rc.bottom);
    UpdateCanvasEdge(win);
    // The menu bar's strip came back with the frame: paint it and the frame
    // anew, or the strip keeps what full screen left there.
    DrawMenuBar(win->frameWnd);
    RedrawWindow(win->frameWnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

// Full screen and presentation cover the same rectangle: switching between
// them changes the mode only, and the window keeps the rectangle and style
// it had before either (a window manager would otherwise see the window
// leave full screen and enter it again at once).
static void SwitchFullScreenKind(WindowInfo* win, bool toPresentation) {
    // The current style carries WS_MAXIMIZE in full screen, so the pre-presentation state is read
    // from the saved windowed style instead. Both callers ensure that win->dm is set.
    if (toPresentation) {
        win->isFullScreen = false;
        win->windowStateBeforePresentation = (win->windowedStyle & WS_MAXIMIZE) ? 2 : 1;
        win->presentationState = PM_ENABLED;
        SetTimer(win->canvasWnd, HIDE_CURSOR_TIMER_ID, 3000, nullptr);
        win->dm->SwitchPresentationMode(true);
    } else {
        win->dm->SwitchPresentationMode(false);
        win->presentationState = PM_DISABLED;
        KillTimer(win->canvasWnd, HIDE_CURSOR_TIMER_ID);
        SetCursor(gCursorArrow);
        win->isFullScreen = true;
    }
    SetFocus(win->frameWnd);
    RepaintCanvas(win);
}

void TogglePresentation(WindowInfo* win) {
    // Captured before EndFullScreenMode resets it. For example, leaving a presentation ends it
    // and, because wasPresentation is true, does not start a new one, so the window returns to
    // windowed mode.
    const bool wasPresentation = win->presentationState != PM_DISABLED;
    // From plain full screen (with a document, the permission and no plugin) only the mode
    // changes; the frame keeps its rectangle.
    if (win->isFullScreen && win->dm && HasPermission(Perm_FullscreenAccess) && !gRunsAsPlugin) {
        SwitchFullScreenKind(win, true);
        return;
    }
    if (InFullScreenOrPresentation(win)) {
        EndFullScreenMode(win);
    } else {
        // Coming from windowed mode, the placement is recorded before the frame is resized.
        RememberWindowPlacement(win);
    }
    if (!wasPresentation && win->dm) {
        StartFullScreenMode(win, true);
    }
}

void ToggleFullScreen(WindowInfo* win) {
    const bool wasFullScreen = win->isFullScreen;
    // From presentation, the switch to full screen changes only the mode. Otherwise the call
    // toggles: it ends any mode and starts full screen only if it was not already on.
    if (win->presentationState != PM_DISABLED && win->dm && HasPermission(Perm_FullscreenAccess) && !gRunsAsPlugin) {
        SwitchFullScreenKind(win, false);
        return;
    }
    if (InFullScreenOrPresentation(win)) {
        EndFullScreenMode(win);
    } else {
        RememberWindowPlacement(win);
    }
    if (!wasFullScreen) {
        StartFullScreenMode(win, false);
    }
}

// --- keyboard ---

bool FrameKeyDown(int vk, WindowInfo* win, LPARAM lParam, bool fromFindBox) {
    (void)lParam;
    // Returns true when the key was handled; false lets the caller pass it on to DefWindowProcW.
    const bool ctrl = IsCtrlPressed();
    const bool shift = IsShiftPressed();

    // Ctrl+Shift+Left/Right opens the neighbouring file. This works even without a document, but
    // never from the find box.
    if (ctrl && shift && (vk == VK_LEFT || vk == VK_RIGHT) && win->filePath && !fromFindBox) {
        DispatchLaterCommand(win, win->frameWnd, vk == VK_LEFT ? LATER_PREV_FILE : LATER_NEXT_FILE, 0);
        return true;
    }
    if (!win->dm) {
        return false;
    }
    DisplayModel* dm = win->dm;
    // Page keys are checked before the black/white screen test, so they still page while the
    // presentation screen is blank.
    if ((vk == VK_PRIOR && !ctrl) || (vk == VK_UP && ctrl)) {
        PageUpOrDown(win, false);
        return true;
    }
    if ((vk == VK_NEXT && !ctrl) || (vk == VK_DOWN && ctrl)) {
        PageUpOrDown(win, true);
        return true;
    }
    // While the presentation screen is blanked, every other key is left unhandled; FrameChar
    // restores the view on the next character.
    if (win->presentationState == PM_BLACK_SCREEN || win->presentationState == PM_WHITE_SCREEN) {
        return false;
    }
    if (ctrl) {
        switch (vk) {
            case VK_PRIOR:
                dm->GoToPrevPage(0);
                return true;
            case VK_NEXT:
                dm->GoToNextPage();
                return true;
            case VK_END:
                GoToLastOrBottom(win);
                return true;
            case VK_HOME:
                dm->GoToFirst();
                return true;
            default:
                break;
        }
    }
    // Up and Down are handled even when the key comes from the find box. Shift scrolls by half a
    // page instead of a line.
    if (vk == VK_UP) {
        if (DocumentTallerThanView(win)) {
            SendVScroll(win, shift ? kScrollHalfPageUp : SB_LINEUP);
        } else {
            dm->GoToPrevPage(-1);
        }
        return true;
    }
    if (vk == VK_DOWN) {
        if (DocumentTallerThanView(win)) {
            SendVScroll(win, shift ? kScrollHalfPageDown : SB_LINEDOWN);
        } else {
            dm->GoToNextPage();
        }
        return true;
    }
    if (fromFindBox) {
        return false;
    }
    switch (vk) {
        case VK_END:
            GoToLastOrBottom(win);
            return true;
        case VK_HOME:
            dm->GoToFirst();
            return true;
        case VK_LEFT:
            // With Ctrl, or when the document fits the width, Left/Right change the page;
            // otherwise they scroll horizontally, by a page with Shift.
            if (!DocumentWiderThanView(win) || ctrl) {
                dm->GoToPrevPage(0);
            } else {
                SendHScroll(win, shift ? SB_PAGELEFT : SB_LINELEFT);
            }
            return true;
        case VK_RIGHT:
            if (!DocumentWiderThanView(win) || ctrl) {
                dm->GoToNextPage();
            } else {
                SendHScroll(win, shift ? SB_PAGERIGHT : SB_LINERIGHT);
            }
            return true;
        case VK_MULTIPLY:
            dm->AddRotation(90);
            return true;
        case VK_DIVIDE:
            dm->AddRotation(-90);
            // The same key press also produces a '/' WM_CHAR. FrameChar reads and clears this flag
            // so that no find starts.
            gSuppressSlashChar = true;
            return true;
        default:
            return false;
    }
}

void AdvanceFocus(WindowInfo* win) {
    // The focus ring is frame, page box, find box, bookmarks tree and signature tree. The find
    // box's engine check runs only when toolbar is true, which already requires win->dm.
    const bool toolbar = ToolbarShown(win) && win->dm;
    HWND ring[5];
    bool usable[5];
    ring[0] = win->frameWnd;
    usable[0] = true;
    ring[1] = win->pageBoxWnd;
    usable[1] = toolbar && win->pageBoxWnd;
    ring[2] = win->findBoxWnd;
    usable[2] = toolbar && win->findBoxWnd && !win->dm->GetEngine()->HoldsOnlyImages();
    ring[3] = win->outlineTreeWnd;
    usable[3] = win->outlineLoaded && win->sidebarMode == Sidebar_Bookmarks && win->outlineTreeWnd;
    ring[4] = win->signatureTreeWnd;
    usable[4] = win->signatureTreeLoaded && win->sidebarMode == Sidebar_Signatures && win->signatureTreeWnd;

    const int n = 5;
    const int step = IsShiftPressed() ? -1 : 1;
    HWND focus = GetFocus();
    // With nothing in the ring focused, Tab starts from -1 and lands on the frame (index 0).
    // Shift+Tab starts from 0 and lands on index 4.
    int current = -1;  // "none" starts before the frame
    for (int i = 0; i < n; i++) {
        if (focus && focus == ring[i]) {
            current = i;
        }
    }
    int i = current;
    if (current == -1 && step < 0) {
        i = 0;
    }
    for (int tries = 0; tries < n; tries++) {
        // The double modulo keeps negative steps in range: with i = 0 and step -1, ((0 - 1) % 5 +
        // 5) % 5 = 4. The frame is always usable, so the loop finds a target within 5 tries.
        i = ((i + step) % n + n) % n;
        if (usable[i]) {
            SetFocus(ring[i]);
            return;
        }
    }
}

void FrameChar(WindowInfo* win, WCHAR ch) {
    // Only ASCII capitals are folded, so 'B' is handled as 'b'; Shift is read separately for the
    // direction.
    if (L'A' <= ch && ch <= L'Z') {
        ch = ch - L'A' + L'a';
    }
    // While the screen is blanked, any character restores the presentation view and is consumed.
    if (win->presentationState == PM_BLACK_SCREEN || win->presentationState == PM_WHITE_SCREEN) {
        win->presentationState = PM_ENABLED;
        RepaintCanvas(win);
        return;
    }
    if (ch == L'\t') {
        AdvanceFocus(win);
        return;
    }
    if (ch == 0x1B) {
        HandleEscape(win);
        return;
    }
    if (!win->dm) {
        return;
    }
    DisplayModel* dm = win->dm;
    const bool shift = IsShiftPressed();
    // The flag is cleared before the switch for every character, so a flag left over from an
    // unmatched divide key affects only the next character.
    const bool suppressSlash = gSuppressSlashChar;
    gSuppressSlashChar = false;
    switch (ch) {
        case 0x08:
            // Backspace moves back in the view history; with Shift it moves forward.
            dm->MoveInHistory(shift ? 1 : -1);
            break;
        case L'\r':
        case L' ':
            PageUpOrDown(win, !shift);
            break;
        case L'+':
        case L'=':
        case 0xE0:
        case 0xE4:
            ZoomKeepingSelection(win, dm->SteppedZoom(6400), false);
            break;
        case L'-':
            ZoomKeepingSelection(win, dm->SteppedZoom(10), false);
            break;
        case L'.':
            // '.' and 'w' blank the screen to black or white, but only during a presentation.
            if (win->presentationState != PM_DISABLED) {
                win->presentationState = PM_BLACK_SCREEN;
                RepaintCanvas(win);
            }
            break;
        case L'w':
            if (win->presentationState != PM_DISABLED) {
                win->presentationState = PM_WHITE_SCREEN;
                RepaintCanvas(win);
            }
            break;
        case L'/':
            if (!suppressSlash) {
                DispatchLaterCommand(win, win->frameWnd, IDM_FIND_FIRST, 0);
            }
            break;
        case L'b':
            ToggleBookView(win, shift);
            break;
        case L'n':
            dm->GoToNextPage();
            break;
        case L'p':
            dm->GoToPrevPage(0);
            break;
        case L'c':
            SendMessageW(win->frameWnd, WM_COMMAND, IDM_VIEW_CONTINUOUS, 0);
            break;
        case L'g':
            SendMessageW(win->frameWnd, WM_COMMAND, IDM_GOTO_PAGE, 0);
            break;
        case L'i':
            // Page info is shown only when the toolbar's page box is not visible, or in full
            // screen or an active presentation. Shift keeps the notification from dismissing
            // itself.
            if (!ToolbarShown(win) || win->isFullScreen || win->presentationState == PM_ENABLED) {
                ShowPageInfoNotification(win, !shift);
            }
            break;
        case L'j':
        case L'k': {
            const bool down = ch == L'j';
            // Ctrl+j/k page like Page Down/Up. Otherwise they act like the arrow keys: a page
            // change when the document fits, a line or half-page scroll when it does not.
            if (IsCtrlPressed()) {
                PageUpOrDown(win, down);
            } else if (!DocumentTallerThanView(win)) {
                if (down) {
                    dm->GoToNextPage();
                } else {
                    dm->GoToPrevPage(-1);
                }
            } else if (down) {
                SendVScroll(win, shift ? kScrollHalfPageDown : SB_LINEDOWN);
            } else {
                SendVScroll(win, shift ? kScrollHalfPageUp : SB_LINEUP);
            }
            break;
        }
        case L'z':
            CycleFitZoom(win);
            break;
        default:
            break;
    }
}

// --- page-number notification ---

namespace {
// The caller frees the result. With custom page labels, page 3 of 10 labelled "iii" gives "Page:
// iii (3 / 10)" before translation; a null label leaves an empty slot. Without labels it gives
// "Page: 3 / 10".
wchar_t* PageInfoText(WindowInfo* win) {
    DisplayModel* dm = win->dm;
    int page = dm->CurrentPage();
    const wchar_t* label = translations::Translate("Page:");
    if (dm->GetEngine()->HasCustomPageLabels()) {
        wchar_t* pageLabel = dm->GetEngine()->LabelOfPage(page);
        wchar_t* text = text::FormatW(L"%s %s (%d / %d)", label, pageLabel ? pageLabel : L"", page, dm->PageCount());
        free(pageLabel);
        return text;
    }
    return text::FormatW(L"%s %d / %d", label, page, dm->PageCount());
}
}  // namespace

void ShowPageInfoNotification(WindowInfo* win, bool autoDismiss) {
    if (!win->dm) {
        return;
    }
    wchar_t* text = PageInfoText(win);
    PostNotification(win, text, autoDismiss, false, NG_PAGE_INFO_HELPER);
    free(text);
}

// True only when a page-info notification existed and was removed, which lets Escape stop at this
// step.
bool RemovePageInfoNotification(WindowInfo* win) {
    if (!win->notifications || !win->notifications->FindByGroup(NG_PAGE_INFO_HELPER)) {
        return false;
    }
    win->notifications->RemoveGroup(NG_PAGE_INFO_HELPER);
    return true;
}

// --- menu bar keyboard ---

namespace {
// -1 without a menu bar; TB_GETHOTITEM also gives -1 when no button is hot.
int MenuBarHotItem(WindowInfo* win) {
    if (!win->menuBarWnd) {
        return -1;
    }
    return (int)SendMessageW(win->menuBarWnd, TB_GETHOTITEM, 0, 0);
}
void SetMenuBarHotItem(WindowInfo* win, int item) {
    if (win->menuBarWnd) {
        SendMessageW(win->menuBarWnd, TB_SETHOTITEM, (WPARAM)item, 0);
    }
}
// The count of top-level menus. kKeys in MenuBarMnemonic and the IDM_MENU_FILE + i commands must
// follow the same count and order.
constexpr int kMenuBarItems = 6;
}  // namespace

void MenuBarMnemonic(WCHAR ch, WindowInfo* win) {
    static const wchar_t kKeys[] = L"fvgzsh";
    // towlower makes 'F' match 'f'. Before the command is posted, the hot item is cleared and any
    // mode is cancelled; the command therefore runs after the current message returns.
    WCHAR c = (WCHAR)towlower(ch);
    for (int i = 0; i < kMenuBarItems; i++) {
        if (kKeys[i] == c) {
            SetMenuBarHotItem(win, -1);
            SendMessageW(win->frameWnd, WM_CANCELMODE, 0, 0);
            PostMessageW(win->frameWnd, WM_COMMAND, IDM_MENU_FILE + i, kMenuBarFromKeyboard);
            return;
        }
    }
}

void MenuBarKeyDown(int hot, int vk, WindowInfo* win) {
    // A negative hot item counts as item 0. Left wraps around, so from item 0 it goes to (0 + 6 -
    // 1) % 6 = 5.
    int current = hot < 0 ? 0 : hot;
    switch (vk) {
        case VK_RETURN:
        case VK_DOWN:
            PostMessageW(win->frameWnd, WM_COMMAND, IDM_MENU_FILE + current, kMenuBarFromKeyboard);
            break;
        case VK_LEFT:
            SetMenuBarHotItem(win, (current + kMenuBarItems - 1) % kMenuBarItems);
            break;
        case VK_RIGHT:
            SetMenuBarHotItem(win, (current + 1) % kMenuBarItems);
            break;
        case kMenuBarAltKey:
            SetFocus(win->frameWnd);
            // The Alt key toggles keyboard menu mode: with no hot item it highlights the first
            // menu, and otherwise it clears the highlight.
            SetMenuBarHotItem(win, hot < 0 ? 0 : -1);
            break;
        default:
            break;
    }
}

// --- settings commands ---

void UpdateWheelDeltaPerLine() {
    // n stays 3 if the query fails.
    UINT n = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &n, 0);
    int lines = (int)n;
    if (lines == 0) {
        gWheelDeltaPerLine = 0;
    } else if (lines == -1) {
        gWheelDeltaPerLine = -1;
    } else {
        // For example, 3 lines give 120 / 3 = 40, while 200 lines give 0, which is then raised to
        // 1.
        gWheelDeltaPerLine = lines > 0 ? 120 / lines : 0;
        if (gWheelDeltaPerLine == 0 && lines > 0) {
            // More lines than the delta of a notch: one notch still scrolls.
            gWheelDeltaPerLine = 1;
        }
    }
}

namespace {
// A function-local static, built on first use, so hooks can be added before any window exists.
std::vector<void (*)(WindowInfo*)>& RefreshWindowUIHooks() {
    static std::vector<void (*)(WindowInfo*)> hooks;
    return hooks;
}
}  // namespace

// Null hooks and hooks already in the list are ignored, so each runs at most once per refresh.
void AddRefreshWindowUIHook(void (*hook)(WindowInfo* win)) {
    auto& hooks = RefreshWindowUIHooks();
    if (hook && std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) {
        hooks.push_back(hook);
    }
}

void RefreshWindowUI(WindowInfo* win) {
    for (auto hook : RefreshWindowUIHooks()) {
        hook(win);
    }
}

// For each document window, the toolbar state and the refresh hooks come first; the children are
// then laid out again in the current client size.
void RefreshAllWindowsUI() {
    for (WindowInfo* win : gDocumentWindows) {
        UpdateToolbarState(win);
        RefreshWindowUI(win);
        RECT rc;
        GetClientRect(win->frameWnd, &rc);
        LayoutFrameChildren(win, rc.right, rc.bottom);
    }
}

// Only frames with an RTL layout are touched. A visible sidebar is hidden while the styles change
// and shown again afterwards, and notifications are laid out anew.
void ClearRtlLayout(WindowInfo* win) {
    if (!(GetWindowLongPtrW(win->frameWnd, GWL_EXSTYLE) & WS_EX_LAYOUTRTL)) {
        return;
    }
    bool sidebarShown = win->sidebarMode != Sidebar_Hidden;
    if (sidebarShown) {
        ShowSidebar(win, false);
    }
    HWND windows[] = {win->frameWnd, win->toolbarHostWnd, win->toolbarWnd, win->findBoxWnd};
    for (HWND hwnd : windows) {
        if (hwnd) {
            LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
            SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex & ~(LONG_PTR)(WS_EX_LAYOUTRTL | WS_EX_NOINHERITLAYOUT));
        }
    }
    if (win->notifications) {
        win->notifications->RelayoutNotifications();
    }
    if (sidebarShown) {
        ShowSidebar(win, true);
    }
}

void SwitchUiLanguage(const char* code) {
    if (!code || !gGlobalPrefs) {
        return;
    }
    // Choosing the current language again does nothing: no refresh and no save.
    if (gGlobalPrefs->uiLanguage && strcmp(gGlobalPrefs->uiLanguage, code) == 0) {
        return;
    }
    // The preferences own the new copy; the old string is freed, and the same copy becomes the
    // current translation language.
    char* copy = strdup(code);
    free(gGlobalPrefs->uiLanguage);
    gGlobalPrefs->uiLanguage = copy;
    translations::SetCurrentLanguage(copy);
    for (WindowInfo* win : gDocumentWindows) {
        ClearRtlLayout(win);
    }
    RefreshAllWindowsUI();
    // Only the first window is checked, and its canvas is repainted when it is the about window.
    if (!(gDocumentWindows.Len() == 0) && gDocumentWindows.At(0)->IsAboutWindow()) {
        RepaintCanvas(gDocumentWindows.At(0));
    }
    prefs::Save();
}

void CmdChangeLanguage(HWND frame) {
    if (!gGlobalPrefs) {
        return;
    }
    const char* code = Dialog_ChangeLanguage(frame, translations::GetCurrentLanguageCode());
    // A null result from the dialog leaves the language unchanged.
    if (code) {
        SwitchUiLanguage(code);
    }
}

void CmdOptions(HWND frame) {
    if (!HasPermission(Perm_SavePreferences) || !gGlobalPrefs) {
        return;
    }
    // Everything after the dialog runs only when it returns IDOK.
    if (Dialog_Settings(frame, gGlobalPrefs) != IDOK) {
        return;
    }
    // Turning off rememberOpenedFiles clears the history immediately.
    if (!gGlobalPrefs->rememberOpenedFiles) {
        // The history goes with its thumbnails (the caller prunes the cache).
        ClearHistory();
    }
    UpdateRenderColors();
    prefs::Save();
}

void ToggleToolbar(WindowInfo* win) {
    // The toolbar setting cannot be toggled while in full screen or presentation.
    if (InFullScreenOrPresentation(win) || !gGlobalPrefs) {
        return;
    }
    gGlobalPrefs->showToolbar = !gGlobalPrefs->showToolbar;
    ShowOrHideToolbars();
}

void OpenSettingsFileInShell() {
    // Both the disk-access and the save-preferences permissions are required.
    if (!HasPermission(Perm_DiskAccess | Perm_SavePreferences)) {
        return;
    }
    wchar_t* path = AppDataFilePath(L"VelloranPDF_Settings.txt");
    if (!path) {
        return;
    }
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof(sei);
    sei.lpVerb = L"open";
    sei.lpFile = path;
    sei.nShow = SW_SHOWNORMAL;
    // The file opens with the shell's "open" verb; path is freed whether or not the launch
    // succeeds.
    ShellExecuteExW(&sei);
    free(path);
}

void RerenderAllWindows() {
    for (WindowInfo* win : gDocumentWindows) {
        // For each window with a document, queued renders are dropped before the repaint.
        if (win->dm && gRenderCache) {
            gRenderCache->CancelQueued(win->dm);
            gRenderCache->TransferBitmapsToModel(win->dm, win->dm);
            RepaintCanvas(win);
        }
    }
}

void UpdateRenderColors() {
    if (!gGlobalPrefs || !gRenderCache) {
        return;
    }
    // Only the low 24 bits of the preference colours are kept. useSysColors overrides both colours
    // with the system's window colours.
    COLORREF text = gGlobalPrefs->fixedPageUI.textColor & 0xFFFFFF;
    COLORREF bg = gGlobalPrefs->fixedPageUI.backgroundColor & 0xFFFFFF;
    if (gGlobalPrefs->useSysColors) {
        text = GetSysColor(COLOR_WINDOWTEXT);
        bg = GetSysColor(COLOR_WINDOW);
    }
    // Nothing is re-rendered unless a colour actually changed.
    if (gRenderCache->textColor == text && gRenderCache->backgroundColor == bg) {
        return;
    }
    gRenderCache->textColor = text;
    gRenderCache->backgroundColor = bg;
    RerenderAllWindows();
}

// --- the frame procedure ---

namespace {

LRESULT OnFrameKeyDown(WindowInfo* win, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    int hot = MenuBarHotItem(win);
    // While a menu bar item is hot, or for the Alt key itself, keys go to menu-bar navigation.
    // Otherwise FrameKeyDown gets them, and unhandled keys go to DefWindowProcW.
    if (hot >= 0 || (int)wParam == kMenuBarAltKey) {
        MenuBarKeyDown(hot, (int)wParam, win);
        return 0;
    }
    if (FrameKeyDown((int)wParam, win, lParam, false)) {
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT OnAppCommand(WindowInfo* win, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    int cmd = 0;
    // Browser navigation keys are mapped to frame commands and sent synchronously; returning 1
    // reports the app command as handled. Other commands go to DefWindowProcW.
    switch (GET_APPCOMMAND_LPARAM(lParam)) {
        case APPCOMMAND_BROWSER_BACKWARD:
            cmd = IDM_GOTO_NAV_BACK;
            break;
        case APPCOMMAND_BROWSER_FORWARD:
            cmd = IDM_GOTO_NAV_FORWARD;
            break;
        case APPCOMMAND_BROWSER_REFRESH:
            cmd = IDM_REFRESH;
            break;
        case APPCOMMAND_BROWSER_SEARCH:
            cmd = IDM_FIND_FIRST;
            break;
        case APPCOMMAND_BROWSER_FAVORITES:
            cmd = IDM_VIEW_BOOKMARKS;
            break;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    (void)win;
    SendMessageW(hwnd, WM_COMMAND, cmd, 0);
    return 1;
}

}  // namespace

void NoteAltWheelScroll() {
    // Consumed by the next WM_SYSKEYUP of the Alt key, so the Alt release after Alt+wheel does not
    // open the menu.
    gSuppressAltKey = true;
}

LRESULT FrameWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The DDE, creation, setting-change and size-limit messages are handled before the WindowInfo
    // check, so they work for a frame without one. WM_SETTINGCHANGE still reaches DefWindowProcW.
    WindowInfo* win = WindowInfoForHwnd(hwnd);
    switch (msg) {
        case WM_DDE_INITIATE:
        case WM_DDE_EXECUTE:
        case WM_DDE_TERMINATE:
        case WM_DDE_ACK: {
            LRESULT result = 0;
            HandleFrameDdeMessage(hwnd, msg, wParam, lParam, &result);
            return result;
        }
        case WM_CREATE:
        case WM_SETTINGCHANGE:
            UpdateWheelDeltaPerLine();
            return msg == WM_CREATE ? 0 : DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_GETMINMAXINFO: {
            auto* mmi = (MINMAXINFO*)lParam;
            mmi->ptMinTrackSize.x = kMinFrameDx;
            mmi->ptMinTrackSize.y = kMinFrameDy;
            return 0;
        }
        default:
            break;
    }
    if (!win) {
        // Without a WindowInfo, commands are still handled, with a null window.
        if (msg == WM_COMMAND) {
            return OnFrameCommand(nullptr, hwnd, msg, wParam, lParam);
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    switch (msg) {
        // Destroy and close both go through CloseDocumentWindow and differ only in its third
        // argument.
        case WM_DESTROY:
            CloseDocumentWindow(win, true, true);
            return 0;
        case WM_CLOSE:
            CloseDocumentWindow(win, true, false);
            return 0;
        case WM_MOVE:
            RememberWindowPlacement(win);
            UpdateCanvasEdge(win);
            return 0;
        case WM_SIZE:
            // Minimized sizes are ignored. Below the minimum size the placement is still recorded,
            // but the children are not laid out.
            if (wParam != SIZE_MINIMIZED) {
                RememberWindowPlacement(win);
                UpdateCanvasEdge(win);
                int dx = LOWORD(lParam), dy = HIWORD(lParam);
                if (dx >= kMinFrameDx && dy >= kMinFrameDy) {
                    LayoutFrameChildren(win, dx, dy);
                }
            }
            return 0;
        case WM_SYSCOLORCHANGE:
            if (gGlobalPrefs && gGlobalPrefs->useSysColors) {
                UpdateRenderColors();
            }
            return 0;
        case WM_ENDSESSION:
            prefs::Save();
            return 0;
        case WM_MOUSEACTIVATE:
            // During a presentation, a click that activates the frame is eaten, so it does not
            // also act on the page.
            if (win->presentationState != PM_DISABLED && GetForegroundWindow() != hwnd) {
                return MA_ACTIVATEANDEAT;
            }
            return MA_ACTIVATE;
        case WM_CONTEXTMENU:
            // An lParam of -1 means a keyboard-invoked context menu. It goes to the canvas unless
            // the bookmarks tree has focus.
            if (lParam == -1 && (!win->outlineTreeWnd || GetFocus() != win->outlineTreeWnd)) {
                return SendMessageW(win->canvasWnd, WM_CONTEXTMENU, (WPARAM)win->canvasWnd, lParam);
            }
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_KEYDOWN:
            return OnFrameKeyDown(win, hwnd, msg, wParam, lParam);
        case WM_CHAR:
            if (MenuBarHotItem(win) >= 0) {
                MenuBarMnemonic((WCHAR)wParam, win);
            } else {
                FrameChar(win, (WCHAR)wParam);
            }
            return 0;
        case WM_SYSCHAR:
            if (win->menuBarWnd) {
                MenuBarMnemonic((WCHAR)wParam, win);
                return 0;
            }
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_SYSKEYUP:
            // Only one Alt release is swallowed per NoteAltWheelScroll.
            if (gSuppressAltKey && wParam == VK_MENU) {
                gSuppressAltKey = false;
                return 0;
            }
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_COMMAND:
            return OnFrameCommand(win, hwnd, msg, wParam, lParam);
        case WM_SYSCOMMAND:
            // The low four bits of SC_ values are masked off. Alt's system menu key is replaced by
            // a synthetic kMenuBarAltKey key-down, which OnFrameKeyDown routes to menu-bar
            // navigation.
            if ((wParam & 0xFFF0) == SC_KEYMENU && win->menuBarWnd) {
                SendMessageW(win->menuBarWnd, WM_CANCELMODE, 0, 0);
                SendMessageW(hwnd, WM_KEYDOWN, kMenuBarAltKey, 0);
                return -1;
            }
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_TIMER:
            // Timers set on the frame are handed to CanvasTimer along with the canvas handle.
            CanvasTimer(win->canvasWnd, (UINT_PTR)wParam, win);
            return 0;
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
            return SendMessageW(win->canvasWnd, msg, wParam, lParam);
        case WM_EXITMENULOOP:
            // A menu shown temporarily while the menu bar is hidden is removed again when a
            // menu-bar loop ends; a nonzero wParam marks a shortcut-menu loop, which is left
            // alone.
            if (!wParam && win->menuBarHidden && GetMenu(hwnd)) {
                SetMenu(hwnd, nullptr);
            }
            return 0;
        case WM_APPCOMMAND:
            return OnAppCommand(win, hwnd, msg, wParam, lParam);
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
