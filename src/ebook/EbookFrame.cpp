// The ebook frame window: opening a loaded book in it, its window procedure
// (keys, commands, wheel, menu bar, full screen, closing), its menus and
// the cover thumbnail.
#include "ebook/EbookFrame.h"

#include "base/Log.h"
#include "base/ImageUtil.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "ebook/Fb2Doc.h"
#include "ebook/MobiDoc.h"
#include "win/cursor.h"
#include "win/input.h"
#include "win/message.h"
#include "win/metrics.h"

#include <cstdlib>
#include <cwchar>
#include <memory>

using namespace Gdiplus;

// Callbacks into the host shell. Each may be null, and every use here checks it first, falling
// back to a default or doing nothing.
EbookShellServices gEbookShell;
// Every open frame; a frame pointer counts as valid only while it is in this list, which
// LiveWindowRef and EbookFrameForHwnd rely on.
GrowArray<EbookFrame*> gEbookFrameList;

namespace {

// Used as the window name at creation and as the suffix of every frame title.
const wchar_t* kAppName = L"VelloranPDF";

// The frame window whose WM_DESTROY is being handled: closing its frame
// then must not destroy the window a second time.
HWND gDestroyingHwnd = nullptr;

bool DiskAccessAllowed() {
    // With no callback, disk access counts as allowed, whereas plugin mode counts as off.
    return !gEbookShell.diskAccessAllowed || gEbookShell.diskAccessAllowed();
}

bool InPluginMode() {
    return gEbookShell.pluginMode && gEbookShell.pluginMode();
}

void SavePrefs() {
    if (gEbookShell.savePrefs) {
        gEbookShell.savePrefs();
    }
}

// The asking window, when it still exists: a document window closed or an
// ebook frame deleted while the book loaded means no asking window.
AnyWindowRef LiveWindowRef(const AnyWindowRef* win) {
    // An empty ref is returned for a null input, for a frame no longer in gEbookFrameList, and for
    // a document window the shell does not confirm or cannot, lacking the callback.
    AnyWindowRef r;
    if (!win || !win->win) {
        return r;
    }
    if (win->kind == AnyWindowRef::EbookFrameKind) {
        for (EbookFrame* f : gEbookFrameList) {
            if (f == win->win) {
                return *win;
            }
        }
        return r;
    }
    if (gEbookShell.isDocumentWindow && gEbookShell.isDocumentWindow(win->win)) {
        return *win;
    }
    return r;
}

int DocumentWindowCount() {
    return gEbookShell.documentWindowCount ? gEbookShell.documentWindowCount() : 0;
}

void MarkMissing(const wchar_t* path) {
    // Prefs are saved only when the shell reports that it changed the file's state.
    if (path && gEbookShell.markFileInexistent && gEbookShell.markFileInexistent(path, false)) {
        SavePrefs();
    }
}

void SetFrameTitle(EbookFrame* frame, const wchar_t* path) {
    // Only '/' is treated as a separator: "books/a.epub" is titled "a.epub - " plus the app name,
    // and a path without '/' appears whole.
    const wchar_t* base = path ? wcsrchr(path, L'/') : nullptr;
    base = base ? base + 1 : (path ? path : L"");
    wchar_t* title = text::FormatW(L"%s - %s", base, kAppName);
    SendMessageW(frame->hwnd, WM_SETTEXT, 0, (LPARAM)title);
    free(title);
}

void SetThumbnailFor(const DocHandle& doc, FileState* fs) {
    // All three callbacks must exist and the shell must want a thumbnail for this file state; the
    // bitmap is handed over at 212×150.
    if (!fs || !gEbookShell.wantsThumbnail || !gEbookShell.setFileThumbnail || !gEbookShell.wantsThumbnail(fs)) {
        return;
    }
    if (HBITMAP bmp = MakeEbookThumbnail(doc)) {
        gEbookShell.setFileThumbnail(doc.GetFilePath(), bmp, 212, 150);
    }
}

}  // namespace

void SetEbookThumbnailWhenWanted(const DocHandle& doc) {
    const wchar_t* path = doc.GetFilePath();
    // The file state is looked up by the book's path; no path or no lookup callback means no
    // thumbnail.
    SetThumbnailFor(doc, path && gEbookShell.findFileState ? gEbookShell.findFileState(path) : nullptr);
}

namespace {

void DestroyAskingDocumentWindow(const AnyWindowRef& win) {
    // Only a document window is destroyed; an asking ebook frame is reused, never closed here.
    if (win.kind == AnyWindowRef::DocumentWindow && win.win && gEbookShell.destroyDocumentWindow) {
        gEbookShell.destroyDocumentWindow(win.win);
    }
}

}  // namespace

bool IsEbookFileName(const wchar_t* path) {
    // .epub is matched case-insensitively; FB2 and MOBI names go through their own tests.
    return path && (text::EndsWithIW(path, L".epub") || IsFb2FileName(path) || IsMobiFileName(path));
}

EbookFrame* EbookFrameForHwnd(HWND hwnd) {
    // A linear search of the live frames, null when the window has no frame, e.g. in WM_DESTROY
    // after DeleteEbookFrame removed it.
    for (EbookFrame* f : gEbookFrameList) {
        if (f->hwnd == hwnd) {
            return f;
        }
    }
    return nullptr;
}

EbookFrame* EbookFrameForController(EbookController* c) {
    for (EbookFrame* f : gEbookFrameList) {
        if (f->controller == c) {
            return f;
        }
    }
    return nullptr;
}

DocHandle GetDocHandleForWindow(const AnyWindowRef& win) {
    if (win.kind == AnyWindowRef::EbookFrameKind && win.win) {
        auto* f = (EbookFrame*)win.win;
        // The frame counts only while it is still registered under its window handle and has a
        // controller.
        if (EbookFrameForHwnd(f->hwnd) == f && f->controller) {
            return f->controller->doc;
        }
    }
    if (win.kind == AnyWindowRef::DocumentWindow && win.win && gEbookShell.docHandleForDocumentWindow) {
        return gEbookShell.docHandleForDocumentWindow(win.win);
    }
    return DocHandle();
}

void OpenEbookInFrame(DocHandle doc, const AnyWindowRef* asking) {
    // The asking window is checked first, since it may have closed while the book loaded.
    // Ownership of doc passes to a frame's controller, or the book is deleted when no window can
    // be made.
    AnyWindowRef win = LiveWindowRef(asking);
    const wchar_t* path = doc.GetFilePath();
    if (!path) {
        path = doc.failedPath;
    }
    // This copy of the path is used from here on and freed on every return path.
    wchar_t* pathCopy = text::DupW(path ? path : L"");

    // A None handle means loading failed; failedPath then supplies the path.
    if (doc.type == DocHandle::None) {
        // The path drops out of the history; the user is told in a document
        // window, as a PDF that cannot be loaded tells it.
        LogFW(L"OpenEbookInFrame: cannot load %s", pathCopy);
        void* docWin = win.kind == AnyWindowRef::DocumentWindow ? win.win : nullptr;
        MarkMissing(pathCopy);
        // When the shell reports the error itself nothing else is done; otherwise the asking
        // window is made visible again.
        if (gEbookShell.showLoadError) {
            gEbookShell.showLoadError(docWin, pathCopy);
            free(pathCopy);
            return;
        }
        HWND show = nullptr;
        if (win.kind == AnyWindowRef::EbookFrameKind && win.win) {
            show = ((EbookFrame*)win.win)->hwnd;
        } else if (win.win && gEbookShell.documentWindowFrame) {
            show = gEbookShell.documentWindowFrame(win.win);
        }
        if (show) {
            ShowWindow(show, SW_SHOW);
        }
        free(pathCopy);
        return;
    }

    GlobalPrefs* prefs = EbookPrefs();
    FileState* fs = gEbookShell.findFileState ? gEbookShell.findFileState(pathCopy) : nullptr;
    bool wantThumbnail = false;
    // Only with history enabled is the file marked loaded, which may replace fs, and a thumbnail
    // planned, and only when the start page is shown.
    if (prefs->rememberOpenedFiles) {
        if (gEbookShell.markFileLoaded) {
            fs = gEbookShell.markFileLoaded(pathCopy);
        }
        // The thumbnail is made once the book is laid out (its pictures are
        // drawn then): the window shows first, and closing it stops the
        // drawing.
        wantThumbnail = prefs->showStartPage;
        SavePrefs();
    }
    int startReparseIdx = -1;
    // A saved position is resumed only when per-document state is on and the file does not use the
    // default state; -1 starts at the beginning.
    if (fs && prefs->rememberStatePerDocument && !fs->useDefaultState) {
        startReparseIdx = fs->reparseIdx;
    }
    if (DiskAccessAllowed() && !InPluginMode() && gEbookShell.addToRecentDocs) {
        gEbookShell.addToRecentDocs(pathCopy);
    }

    // When a frame is reused, the window, its size and its display mode stay, and the new book
    // starts at -1, not at its saved position.
    if (win.kind == AnyWindowRef::EbookFrameKind && win.win) {
        // A book opened from a frame replaces its book, from the beginning.
        auto* frame = (EbookFrame*)win.win;
        frame->controller->AdoptDocument(doc, -1);
        frame->controller->thumbnailPending = wantThumbnail;
        SetFrameTitle(frame, pathCopy);
        free(pathCopy);
        return;
    }

    // Window rectangle precedence: the global saved position, moved onscreen by the shell, else
    // the shell's default. A per-file position, fitted into the work area, overrides both.
    RECT rc{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT};
    bool haveRect = false;
    if (prefs->windowPos.dx > 0 && prefs->windowPos.dy > 0) {
        rc = RECT{prefs->windowPos.x, prefs->windowPos.y, prefs->windowPos.x + prefs->windowPos.dx,
                  prefs->windowPos.y + prefs->windowPos.dy};
        if (gEbookShell.ensureWindowRectVisible) {
            rc = gEbookShell.ensureWindowRectVisible(rc);
        }
        haveRect = true;
    } else if (gEbookShell.defaultWindowRect) {
        rc = gEbookShell.defaultWindowRect();
        haveRect = true;
    }
    if (fs && fs->windowPos.dx > 0 && fs->windowPos.dy > 0) {
        IntRect r =
            FitRectIntoWorkArea(IntRect(fs->windowPos.x, fs->windowPos.y, fs->windowPos.dx, fs->windowPos.dy), true);
        rc = RECT{r.x, r.y, r.x + r.dx, r.y + r.dy};
        haveRect = true;
    }
    if (!haveRect) {
        // Only left matters here: whenever left is CW_USEDEFAULT the size below falls back to
        // 800×700.
        rc = RECT{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT + 800, CW_USEDEFAULT + 700};
    }

    bool wasMaximized = false;
    HWND askingFrame = nullptr;
    // The asking document window is hidden, not yet destroyed, and its maximized state carries
    // over to the new frame.
    if (win.kind == AnyWindowRef::DocumentWindow && win.win && gEbookShell.documentWindowFrame) {
        askingFrame = gEbookShell.documentWindowFrame(win.win);
        if (askingFrame) {
            wasMaximized = IsZoomed(askingFrame);
            ShowWindow(askingFrame, SW_HIDE);
        }
    }

    int dx = rc.left == CW_USEDEFAULT ? 800 : rc.right - rc.left;
    int dy = rc.left == CW_USEDEFAULT ? 700 : rc.bottom - rc.top;
    HWND hwnd = CreateWindowExW(0, kEbookFrameClassName, kAppName, WS_OVERLAPPEDWINDOW, rc.left, rc.top, dx, dy,
                                nullptr, nullptr, nullptr, nullptr);
    EbookWindowControls* ctrls = hwnd ? BuildEbookWindowControls(hwnd) : nullptr;
    // On failure any half-made window is destroyed, and the hidden asking document window is
    // destroyed too.
    if (!hwnd || !ctrls) {
        LogFW(L"OpenEbookInFrame: no window for %s", pathCopy);
        if (hwnd) {
            DestroyWindow(hwnd);
        }
        doc.Delete();  // nothing else owns the book now
        DestroyAskingDocumentWindow(win);
        free(pathCopy);
        return;
    }
    if (DiskAccessAllowed() && !InPluginMode()) {
        // Drag and drop is accepted only where disk access is allowed outside plugin mode.
        DragAcceptFiles(hwnd, TRUE);
    }

    auto* frame = new EbookFrame();
    frame->hwnd = hwnd;
    frame->ctrls = ctrls;
    frame->mainWnd = ctrls->mainWnd;
    // Display mode 1 is single page and 2 is two pages: any facing or book-view name,
    // case-insensitive, selects 2, and anything else or no saved mode selects 1.
    // SaveEbookWindowDisplayState writes "single page" or "facing", which map back here.
    int displayMode = 1;
    if (fs && fs->displayMode) {
        displayMode = 1;
        if (text::EqualIW(fs->displayMode, L"facing") || text::EqualIW(fs->displayMode, L"book view") ||
            text::EqualIW(fs->displayMode, L"continuous facing") ||
            text::EqualIW(fs->displayMode, L"continuous book view")) {
            displayMode = 2;
        }
    }
    frame->controller = new EbookController(ctrls, displayMode);
    gEbookFrameList.Append(frame);
    SetFrameTitle(frame, pathCopy);

    frame->menu = BuildEbookMenuBar(frame);
    // The menu bar's visibility follows the asking document window when the shell can report it,
    // else the showMenubar pref.
    if (win.kind == AnyWindowRef::DocumentWindow && win.win && gEbookShell.documentWindowMenuBarHidden) {
        frame->menuBarHidden = gEbookShell.documentWindowMenuBarHidden(win.win);
    } else {
        frame->menuBarHidden = !prefs->showMenubar;
    }
    if (!frame->menuBarHidden) {
        SetMenu(hwnd, frame->menu);
    }
    // The window is shown before the book is adopted, and the asking window is destroyed only once
    // the frame and its controller exist.
    ShowWindow(hwnd, wasMaximized ? SW_MAXIMIZE : SW_SHOW);
    frame->controller->AdoptDocument(doc, startReparseIdx);
    frame->controller->thumbnailPending = wantThumbnail;
    DestroyAskingDocumentWindow(win);
    free(pathCopy);
}

// ---- menus ----

HMENU BuildEbookMenuBar(EbookFrame* frame) {
    // The menus come from the shell's tables (restrictions, history and
    // "Open in" entries); without a shell the bar stays empty.
    if (gEbookShell.buildMenuBar) {
        return gEbookShell.buildMenuBar(frame);
    }
    return CreateMenu();
}

void RebuildEbookFrameMenus() {
    // Each frame gets a new bar, attached only when the bar is visible and the frame is not full
    // screen; the old bar is destroyed after its replacement is built.
    for (EbookFrame* f : gEbookFrameList) {
        HMENU old = f->menu;
        f->menu = BuildEbookMenuBar(f);
        if (!f->fullScreen && !f->menuBarHidden) {
            SetMenu(f->hwnd, f->menu);
        }
        if (old) {
            DestroyMenu(old);
        }
    }
}

void UpdateEbookBackgroundColors() {
    // Colours are updated per frame and the main control is repainted.
    for (EbookFrame* f : gEbookFrameList) {
        UpdateEbookBackgroundColor(f->ctrls);
        mui::InvalidateControl(f->mainWnd);
    }
}

void ReformatEbookFrames() {
    for (EbookFrame* f : gEbookFrameList) {
        if (f->controller) {
            f->controller->FormatAgain();
        }
    }
}

void ToggleEbookMenuBar(EbookFrame* frame, bool showTemporarily) {
    // Menu changes are ignored in full screen, where the bar is removed.
    if (frame->fullScreen) {
        return;
    }
    // A temporary show attaches the bar without touching menuBarHidden, so the next
    // WM_EXITMENULOOP removes it again.
    if (showTemporarily) {
        SetMenu(frame->hwnd, frame->menu);
        return;
    }
    frame->menuBarHidden = !frame->menuBarHidden;
    SetMenu(frame->hwnd, frame->menuBarHidden ? nullptr : frame->menu);
}

// ---- full screen ----

namespace {

void EnterFullScreen(EbookFrame* f) {
    // Saves the style and rectangle for ExitFullScreen, then drops the caption and sizing border
    // and covers the whole monitor; SWP_FRAMECHANGED makes the new style take effect.
    f->nonFullScreenStyle = GetWindowLongW(f->hwnd, GWL_STYLE);
    GetWindowRect(f->hwnd, &f->nonFullScreenRect);
    LONG style = (f->nonFullScreenStyle & ~(WS_CAPTION | WS_THICKFRAME)) | WS_MAXIMIZE;
    SetMenu(f->hwnd, nullptr);
    SetWindowLongW(f->hwnd, GWL_STYLE, style);
    IntRect r = GetMonitorRect(f->hwnd);
    SetWindowPos(f->hwnd, nullptr, r.x, r.y, r.dx, r.dy, SWP_NOZORDER | SWP_FRAMECHANGED);
    f->fullScreen = true;
    SetFocus(f->hwnd);
}

void ExitFullScreen(EbookFrame* f) {
    // Reverses EnterFullScreen: the style is restored with a frame-changed call first, then the
    // saved rectangle; the menu bar comes back unless it is hidden.
    f->fullScreen = false;
    if (!f->menuBarHidden) {
        SetMenu(f->hwnd, f->menu);
    }
    SetWindowLongW(f->hwnd, GWL_STYLE, f->nonFullScreenStyle);
    SetWindowPos(f->hwnd, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
    RECT r = f->nonFullScreenRect;
    SetWindowPos(f->hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
}

}  // namespace

void ToggleEbookFullScreen(EbookFrame* frame) {
    if (frame->fullScreen) {
        ExitFullScreen(frame);
    } else {
        EnterFullScreen(frame);
    }
}

// ---- closing ----

void SaveEbookWindowDisplayState(EbookFrame* frame) {
    // Only a book with an existing file state records anything.
    if (!frame || !frame->controller || !gEbookShell.findFileState) {
        return;
    }
    const wchar_t* path = frame->controller->doc.GetFilePath();
    FileState* fs = path ? gEbookShell.findFileState(path) : nullptr;
    if (!fs) {
        return;
    }
    fs->useDefaultState = !EbookPrefs()->rememberStatePerDocument;
    fs->reparseIdx = frame->controller->currPageReparseIdx;
    free(fs->displayMode);
    // Stored as "single page" or "facing", the names OpenEbookInFrame maps back to display modes 1
    // and 2.
    fs->displayMode = text::DupW(frame->controller->IsSinglePage() ? L"single page" : L"facing");
    RECT r;
    // A normal window stores its rectangle, and in full screen the rectangle from before full
    // screen is stored. A maximized window keeps its previously saved position.
    if (!frame->fullScreen && !IsZoomed(frame->hwnd) && GetWindowRect(frame->hwnd, &r)) {
        fs->windowPos = RectI{r.left, r.top, r.right - r.left, r.bottom - r.top};
    } else if (frame->fullScreen) {
        r = frame->nonFullScreenRect;
        fs->windowPos = RectI{r.left, r.top, r.right - r.left, r.bottom - r.top};
    }
}

bool DeleteEbookFrame(EbookFrame* frame, bool force) {
    // Plugin mode keeps its frame unless forced; false tells the caller nothing was deleted.
    if (InPluginMode() && !force) {
        return false;
    }
    SaveEbookWindowDisplayState(frame);
    if (gEbookShell.closePropertiesWindow) {
        gEbookShell.closePropertiesWindow(frame);
    }
    // Off the list first: the window's WM_DESTROY finds no frame then.
    for (size_t i = 0; i < gEbookFrameList.Len(); i++) {
        if (gEbookFrameList.At(i) == frame) {
            gEbookFrameList.RemoveAt(i);
            break;
        }
    }
    // The page-size timer is stopped before the controller it restarts is deleted.
    KillTimer(frame->hwnd, kPageSizeTimerId);
    delete frame->controller;
    frame->controller = nullptr;
    FreeEbookWindowControls(frame->ctrls);
    frame->ctrls = nullptr;
    HWND hwnd = frame->hwnd;
    HMENU menu = frame->menu;
    delete frame;
    // A menu attached to the window is left for DestroyWindow to free; a detached one is destroyed
    // here.
    if (GetMenu(hwnd) != menu && menu) {
        DestroyMenu(menu);  // a menu set on the window goes with it
    }
    // Inside the window's own WM_DESTROY the window is already going away.
    if (hwnd != gDestroyingHwnd) {
        DestroyWindow(hwnd);
    }
    return true;
}

void CloseEbookWindow(EbookFrame* frame, bool quitIfLast, bool force) {
    // Full screen is left first, so the state saved is that of the normal window.
    if (frame->fullScreen) {
        ExitFullScreen(frame);
    }
    // Read now because DeleteEbookFrame frees the frame.
    bool menuBarHidden = frame->menuBarHidden;
    if (!DeleteEbookFrame(frame, force)) {
        return;
    }
    // Nothing more happens while any document window or frame remains.
    if (DocumentWindowCount() > 0 || gEbookFrameList.Len() > 0) {
        return;
    }
    // Closing the last window from its close command opens an empty document window with the same
    // menu-bar state, quitting only if that fails. Otherwise prefs are saved and the program
    // quits.
    if (!quitIfLast) {
        if (gEbookShell.newDocumentWindow && gEbookShell.newDocumentWindow(menuBarHidden)) {
            return;
        }
        PostQuitMessage(0);
        return;
    }
    SavePrefs();
    PostQuitMessage(0);
}

// ---- window procedure ----

namespace {

void GoToPageDialog(EbookFrame* f) {
    if (!gEbookShell.goToPageDialog) {
        return;
    }
    // The current page is the dialog's default. The answer is parsed as decimal, and text that is
    // not a positive number, for which wcstol yields 0, is ignored.
    wchar_t* curr = text::FormatW(L"%d", f->controller->currPageNo);
    wchar_t* res = gEbookShell.goToPageDialog(f->hwnd, curr, f->controller->GetMaxPageCount());
    free(curr);
    if (res) {
        int n = (int)wcstol(res, nullptr, 10);
        free(res);
        if (n > 0) {
            f->controller->GoToPage(n);
        }
    }
}

void SetPageMode(EbookFrame* f, bool single) {
    mui::EventManager* em = f->mainWnd->evtMgr;
    // Two pages need a wider minimum, the pages' spacing plus 640, e.g. 660 for spaceDx 20; the
    // radio check follows commands 406 and 407.
    if (single) {
        em->SetMinSize(mui::Size(320, 320));
    } else {
        em->SetMinSize(mui::Size(f->ctrls->pagesLayout->spaceDx + 640, 320));
    }
    f->controller->SetSinglePage(single);
    mui::InvalidateControlLayout(f->mainWnd);
    if (f->menu) {
        CheckMenuRadioItem(f->menu, 406, 407, single ? 406 : 407, MF_BYCOMMAND);
    }
}

bool OnKeyDown(EbookFrame* f, WPARAM key) {
    EbookController* c = f->controller;
    // The high bit of GetKeyState means Shift is down, which reverses Space and Enter.
    bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    switch (key) {
        case VK_BACK:
            c->MoveByPages(-1);
            return true;
        case VK_RETURN:
        case VK_SPACE:
            c->MoveByPages(shift ? -1 : 1);
            return true;
        // Esc closes the window, quitting after the last one, when escToExit is set; otherwise it
        // only leaves full screen. Either way the key counts as handled.
        case VK_ESCAPE:
            if (EbookPrefs()->escToExit) {
                CloseEbookWindow(f, true, true);
            } else if (f->fullScreen) {
                ExitFullScreen(f);
            }
            return true;
        case 'Q':
            CloseEbookWindow(f, true, true);
            return true;
        case VK_PRIOR:
        case VK_LEFT:
        case VK_UP:
        case 'P':
            c->MoveByPages(-1);
            return true;
        case VK_NEXT:
        case VK_RIGHT:
        case VK_DOWN:
        case 'N':
            c->MoveByPages(1);
            return true;
        case VK_END:
            c->GoToPage(c->GetPageCount());
            return true;
        case VK_HOME:
            c->GoToPage(1);
            return true;
        case 'G':
            GoToPageDialog(f);
            return true;
    }
    // Unhandled keys go on to DefWindowProcW.
    return false;
}

bool OnCommand(EbookFrame* f, int id) {
    EbookController* c = f->controller;
    switch (id) {
        case 397:
        case 3001:
            if (gEbookShell.cmdOpen) {
                gEbookShell.cmdOpen(f);
            }
            return true;
        case 398:
        case 3016:
            // The close command opens a document window instead of quitting when it closes the
            // last window.
            CloseEbookWindow(f, false, false);
            return true;
        case 401:
            if (gEbookShell.cmdExit) {
                gEbookShell.cmdExit();
            }
            return true;
        case 405:
            if (gEbookShell.showProperties) {
                gEbookShell.showProperties(f);
            }
            return true;
        case 406:
            SetPageMode(f, true);
            return true;
        case 407:
            SetPageMode(f, false);
            return true;
        case 414:
        case 417:
            ToggleEbookFullScreen(f);
            return true;
        case 419:
            ToggleEbookMenuBar(f, false);
            return true;
        case 430:
            c->MoveByPages(1);
            return true;
        case 431:
            c->MoveByPages(-1);
            return true;
        case 432:
            c->GoToPage(1);
            return true;
        case 433:
            c->GoToPage(c->GetPageCount());
            return true;
        case 434:
            GoToPageDialog(f);
            return true;
        case 550:
        case 555:
            if (gEbookShell.openLinkInBrowser) {
                gEbookShell.openLinkInBrowser(id == 550 ? kEbookWebsiteUrl : kEbookManualUrl);
            }
            return true;
        case 551:
            if (gEbookShell.showAbout) {
                gEbookShell.showAbout(f->hwnd);
            }
            return true;
        case 552:
            if (gEbookShell.cmdOptions) {
                gEbookShell.cmdOptions(f->hwnd);
            }
            return true;
        case 553:
            if (gEbookShell.cmdChangeLanguage) {
                gEbookShell.cmdChangeLanguage(f->hwnd);
            }
            return true;
        case 554:
            if (gEbookShell.startUpdateCheck) {
                gEbookShell.startUpdateCheck(f->hwnd);
            }
            return true;
        case 597:
            if (gEbookShell.openSettingsFile) {
                gEbookShell.openSettingsFile();
            }
            return true;
    }
    // IDs 500–509 pass index 0–9 and the book's path to the shell. IDs 510–519 open recent-file
    // index 0–9 in this frame, e.g. 512 opens entry 2 when disk access is allowed.
    if (id >= 500 && id <= 509) {
        if (gEbookShell.openWithViewer) {
            gEbookShell.openWithViewer(id - 500, c->doc.GetFilePath());
        }
        return true;
    }
    if (id >= 510 && id <= 519) {
        const wchar_t* path = gEbookShell.recentFilePath ? gEbookShell.recentFilePath(id - 510) : nullptr;
        if (path && DiskAccessAllowed() && gEbookShell.loadDocumentForFrame) {
            gEbookShell.loadDocumentForFrame(f, path);
        }
        return true;
    }
    return false;
}

LRESULT EbookFrameWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Background erasing is suppressed; returning 0 tells Windows it was not erased.
    if (msg == WM_ERASEBKGND) {
        return 0;
    }
    // Dropped files are handled before the frame lookup, so even a window without a frame accepts
    // them.
    if (msg == WM_DROPFILES) {
        if (gEbookShell.handleDroppedFiles) {
            gEbookShell.handleDroppedFiles((HDROP)wParam);
        }
        return 0;
    }
    EbookFrame* f = EbookFrameForHwnd(hwnd);
    if (!f) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    bool handled = false;
    // The main control's event manager sees each message first; only what it leaves unhandled
    // reaches the switch below.
    LRESULT res = f->mainWnd->evtMgr->HandleMessage(msg, wParam, lParam, handled);
    if (handled) {
        return res;
    }
    switch (msg) {
        case WM_DESTROY: {
            // The window was closed from outside (its close box): the frame
            // goes, and the program with the last window.
            HWND prev = gDestroyingHwnd;
            // The previous value is restored afterwards, so nested destroy handling keeps the
            // outer window marked.
            gDestroyingHwnd = hwnd;
            CloseEbookWindow(f, true, true);
            gDestroyingHwnd = prev;
            return 0;
        }
        case WM_KEYDOWN:
            if (OnKeyDown(f, wParam)) {
                return 0;
            }
            break;
        case WM_COMMAND:
            if (OnCommand(f, LOWORD(wParam))) {
                return 0;
            }
            break;
        case WM_SYSCOMMAND:
            // The low four bits of wParam are masked off, as Windows requires for WM_SYSCOMMAND.
            if ((wParam & 0xFFF0) == SC_KEYMENU && f->menuBarHidden && !f->fullScreen) {
                SetMenu(hwnd, f->menu);  // Alt shows the hidden menu bar
            }
            break;
        case WM_EXITMENULOOP:
            // wParam 0 means the menu-bar loop, not a shortcut menu, ended; a temporarily shown
            // bar is removed.
            if (wParam == 0 && f->menuBarHidden) {
                SetMenu(hwnd, nullptr);
            }
            break;
        case WM_TIMER:
            // The page-size timer fires once: it is killed and formatting restarts.
            if (wParam == kPageSizeTimerId) {
                KillTimer(hwnd, kPageSizeTimerId);
                f->controller->StartFormatting();
                return 0;
            }
            break;
        case WM_INITMENUPOPUP:
            if (gEbookShell.onMenuInitPopup) {
                gEbookShell.onMenuInitPopup(f, (HMENU)wParam);
            }
            break;
        case WM_MOUSEWHEEL:
            // Towards the user goes forward, away goes back.
            f->controller->MoveByPages(GET_WHEEL_DELTA_WPARAM(wParam) <= 0 ? 1 : -1);
            return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

bool RegisterEbookFrameClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = 0;
    wc.lpfnWndProc = EbookFrameWndProc;
    wc.hInstance = instance;
    // Icon resource 1: the platform layer has no window icons.
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The background brush is the button-face system colour; the +1 is the offset the class field
    // requires.
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = kEbookFrameClassName;
    return RegisterClassExW(&wc) != 0;
}

// ---- thumbnail ----

namespace {

// Returns null when there is no cover, it does not decode or it has no size; otherwise the caller
// owns the HBITMAP.
HBITMAP ThumbnailFromCover(const DocHandle& doc) {
    const char* data = nullptr;
    size_t len = 0;
    if (!doc.GetCoverImage(&data, &len)) {
        return nullptr;
    }
    std::unique_ptr<Bitmap> img(DecodeImageToBitmap(data, len));
    if (!img) {
        return nullptr;
    }
    int w = (int)img->GetWidth(), h = (int)img->GetHeight();
    if (w <= 0 || h <= 0) {
        return nullptr;
    }
    // For covers wider than 212 the source height is h·212/w, computed in 64 bits. A 600×900 cover
    // gives 318, so the top 600×318 is drawn into 212×150; narrower covers read 150 rows.
    int srcDy = w > 212 ? (int)((int64_t)h * 212 / w) : 150;
    Bitmap res(212, 150, PixelFormat24bppRGB);
    Graphics g(&res);
    g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
    g.DrawImage(img.get(), Rect(0, 0, 212, 150), 0, 0, w, srcDy, UnitPixel);
    HBITMAP hbm = nullptr;
    // On conversion failure null is returned, so MakeEbookThumbnail then tries the first page.
    if (res.GetHBITMAP(Color(0xFF, 0xFF, 0xFF), &hbm) != Ok) {
        return nullptr;
    }
    return hbm;
}

HBITMAP ThumbnailFromFirstPage(const DocHandle& doc) {
    // The allocator and params live to the end of the function, because drawing the page still
    // needs params after the formatter is gone.
    PoolAllocator allocator(4096, 8);
    std::unique_ptr<FormatterParams> params(NewFormatterParamsFromPrefs(doc, 616, 430, &allocator));
    std::unique_ptr<HtmlFormatter> formatter(NewFormatterForDoc(params.get(), doc));
    // Only the first page is formatted, at 616×430. With a 10-pixel margin on each side it fills
    // 636×450, exactly three times 212×150.
    FormattedPage* page = formatter ? formatter->FormatNextPage(true) : nullptr;
    // The formatter is freed at once; the page stays until DeleteFormattedPage.
    formatter.reset();
    if (!page) {
        return nullptr;
    }
    Bitmap page636(636, 450, PixelFormat24bppRGB);
    {
        Graphics g(&page636);
        SolidBrush white(Color(0xFF, 0xFF, 0xFF));
        // Filling from -1 with 2 extra pixels each way covers every edge pixel.
        g.FillRectangle(&white, Rect(-1, -1, 638, 452));
        std::unique_ptr<mui::ITextRender> r(mui::CreateTextRenderer(params->textRenderMethod, &g));
        // Without a text renderer the page is left white but is still scaled into a thumbnail.
        if (r) {
            r->SetBackgroundColor(0xFFFFFFFF);
            DrawFormattedPage(page, &g, r.get(), 10, 10, 0xFF000000);
        }
    }
    DeleteFormattedPage(page);
    Bitmap res(212, 150, PixelFormat24bppRGB);
    Graphics g(&res);
    g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
    g.DrawImage(&page636, Rect(0, 0, 212, 150), 0, 0, 636, 450, UnitPixel);
    HBITMAP hbm = nullptr;
    if (res.GetHBITMAP(Color(0xFF, 0xFF, 0xFF), &hbm) != Ok) {
        return nullptr;
    }
    return hbm;
}

}  // namespace

HBITMAP MakeEbookThumbnail(const DocHandle& doc) {
    // A decodable cover wins; otherwise the first page is formatted and drawn.
    if (HBITMAP hbm = ThumbnailFromCover(doc)) {
        return hbm;
    }
    return ThumbnailFromFirstPage(doc);
}
