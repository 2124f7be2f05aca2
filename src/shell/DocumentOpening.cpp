/*
 * Opens documents into frame windows, reloads them when they change on disk, and closes or empties
 * those windows again. OpenDocument picks or creates a window, then LoadDocumentIntoWindow builds
 * the engine and display model in numbered steps and applies remembered or default view state. An
 * optional background thread may read one PDF ahead; TakePreloadedEngine hands its engine over
 * only if the file is unchanged. Writing the settings file and the desktop's recent list is
 * deferred through notes until a window's first paint or until its document is released. A
 * one-second thread timer checks every window's file stamp and reloads a file once it has stopped
 * changing.
 */
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "shell/DocumentOpening.h"
#include "shell/DdeHost.h"
#include "shell/EbookWindows.h"

#include "shell/Menus.h"
#include "shell/Toolbar.h"

#include "base/Crash.h"
#include "base/FileUtil.h"
#include "base/Log.h"
#include "base/ShellUtil.h"
#include "base/StrArray.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WinUtil.h"
#include "base/WindowUtil.h"
#include "engines/EngineFactory.h"
#include "engines/PdfEngine.h"
#include "engines/UserAnnotations.h"
#include "features/DocProperties.h"
#include "features/PdfSync.h"
#include "shell/AppTools.h"
#include "shell/AppUtil.h"
#include "shell/FileHistory.h"
#include "shell/Notifications.h"
#include "features/CorvinaDialogsUI.h"
#include "shell/RenderCache.h"
#include "shell/ShellWindows.h"
#include "shell/WindowInfo.h"
#include "signing/TrustedStore.h"

#include "win/commctrl.h"
#include "win/file.h"
#include "win/msgbox.h"
#include "win/shell.h"
#include "win/sync.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <cwchar>

// --- passwords ---

HwndPasswordUI::HwndPasswordUI(HWND owner) : owner(owner) {
    // The preference is split like a command line, so quoted entries can hold spaces; defaults
    // gets its own copy of each entry, which the destructor wipes and frees.
    if (gGlobalPrefs && gGlobalPrefs->defaultPasswords) {
        WStrArray list;
        SplitCommandLine(gGlobalPrefs->defaultPasswords, list);
        for (wchar_t* pwd : list) {
            defaults.Append(text::DupW(pwd));
        }
    }
}

// Each remaining default is overwritten through a volatile pointer so the compiler cannot drop the
// stores as dead writes before free; strings already handed out by AskPassword are no longer in
// the list and are not wiped here.
HwndPasswordUI::~HwndPasswordUI() {
    for (wchar_t* pwd : defaults) {
        // Passwords do not stay in freed memory.
        volatile wchar_t* p = pwd;
        for (size_t i = 0; pwd[i]; i++) {
            p[i] = 0;
        }
        free(pwd);
    }
    defaults.Reset();
}

// Each call first hands out one stored default password, taken from the end of the list, so an
// engine that asks repeatedly tries every default before the user sees a prompt; saveKey stays
// false unless the dialog sets it.
wchar_t* HwndPasswordUI::AskPassword(const wchar_t* fileName,
                                     const unsigned char* fileDigest,
                                     unsigned char* decryptionKeyOut,
                                     bool* saveKey) {
    (void)fileDigest;
    (void)decryptionKeyOut;
    *saveKey = false;
    if (defaults.Len() > 0) {
        return defaults.Pop();
    }
    // Under stress testing no dialog may block the run: returning nullptr gives the engine no
    // password, so the open fails.
    if (StressTestingFlag()) {
        return nullptr;
    }
    // The owner may have been destroyed since construction, so the foreground window becomes the
    // dialog's parent instead.
    if (!IsWindow(owner)) {
        owner = GetForegroundWindow();
    }
    const wchar_t* name = fileName ? PathGetBaseName(fileName) : L"";
    // The dialog gets somewhere to store a "remember" choice only when opened files are
    // remembered; otherwise saveKey stays false.
    bool* remember = gGlobalPrefs && gGlobalPrefs->rememberOpenedFiles ? saveKey : nullptr;
    // DDE commands are held for the whole modal dialog, so no DDE request acts on a window while
    // the prompt is waiting.
    HoldDdeCommands();
    wchar_t* password = Dialog_EnterPassword(name, owner, remember);
    ReleaseDdeCommands();
    return password;
}

// --- small helpers ---

namespace {

// One thread timer, created on first use, checks the documents of all windows; the handle stays
// nonzero afterwards so a second one is never started.
constexpr UINT_PTR kDocumentWatchIntervalMs = 1000;
UINT_PTR gDocumentWatchTimer = 0;

// Waits with no time limit, so this returns only once the find thread's handle is signaled; the
// flag is cleared afterwards so the next search does not abort at once.
void AbortFindThread(WindowInfo* win) {
    if (!win->findThreadHandle) {
        return;
    }
    win->findAbort = true;
    WaitForSingleObject(win->findThreadHandle, INFINITE);
    win->findAbort = false;
}

// Same pattern as AbortFindThread, for the print thread: set the flag, wait without limit, then
// clear the flag.
void AbortPrintThread(WindowInfo* win) {
    if (!win->printThreadHandle) {
        return;
    }
    win->printAbort = true;
    WaitForSingleObject(win->printThreadHandle, INFINITE);
    win->printAbort = false;
}

// Asks whether a running print job may be aborted; false keeps everything.
bool MayAbortPrinting(WindowInfo* win) {
    // There is nothing to ask when no job runs or an abort is already requested. Only an explicit
    // No keeps the job; any other answer allows aborting.
    if (!win->printThreadHandle || win->printAbort) {
        return true;
    }
    int res = MessageBoxW(win->frameWnd, translations::Translate("Printing is still in progress. Abort and quit?"),
                          translations::Translate("Printing in progress."), MB_YESNO | MB_ICONWARNING);
    return res != IDNO;
}

// The hook, when set, runs first while the pointers still refer to the signing objects; afterwards
// the window's fields are only set to null here.
void FreeSigningState(WindowInfo* win) {
    if (gFreeSigningStateHook) {
        gFreeSigningStateHook(win);
    }
    win->sealCursor = nullptr;
    win->sealImage = nullptr;
    win->signDetails = nullptr;
    win->signer = nullptr;
}

// The outline and signature trees of the sidebar are emptied here once the
// sidebar exists; the window forgets what it loaded.
void ClearTreeStates(WindowInfo* win) {
    // Both loaded flags are reset even when no hook is installed; the outline root is passed to
    // the hook only when one exists.
    win->outlineLoaded = false;
    win->signatureTreeLoaded = false;
    if (win->outlineRoot && gDeleteOutlineHook) {
        gDeleteOutlineHook(win->outlineRoot);
    }
    win->outlineRoot = nullptr;
    win->signatureTreeRoot = nullptr;
}

// Copies a history record's array into the window's; a null source leaves the target empty, e.g.
// for a record with no saved outline state.
void CopyIntArray(GrowArray<int>& to, const GrowArray<int32_t>* from) {
    to.Reset();
    if (from) {
        for (int32_t v : *from) {
            to.Append(v);
        }
    }
}

// Copies back into a history record, allocating its array on first use so a record without one
// gains it.
void CopyIntArray(GrowArray<int32_t>*& to, const GrowArray<int>& from) {
    if (!to) {
        to = new GrowArray<int32_t>();
    }
    to->Reset();
    for (int v : from) {
        to->Append(v);
    }
}

// Without global prefs, DisplayModelSettings keeps its own defaults. The preference margins are
// copied field by field in top, right, bottom, left order. A custom zoom list replaces the
// defaults only when it has at least one entry, so an empty list keeps the built-in steps.
DisplayModelSettings SettingsForDisplayModel() {
    DisplayModelSettings s;
    if (!gGlobalPrefs) {
        return s;
    }
    const auto& fp = gGlobalPrefs->fixedPageUI;
    s.fixedPageWindowMargin = {fp.windowMargin.top, fp.windowMargin.right, fp.windowMargin.bottom,
                               fp.windowMargin.left};
    s.fixedPageSpacing = decltype(s.fixedPageSpacing)(fp.pageSpacing.dx, fp.pageSpacing.dy);
    const auto& cb = gGlobalPrefs->comicBookUI;
    s.comicBookWindowMargin = {cb.windowMargin.top, cb.windowMargin.right, cb.windowMargin.bottom,
                               cb.windowMargin.left};
    s.comicBookPageSpacing = decltype(s.comicBookPageSpacing)(cb.pageSpacing.dx, cb.pageSpacing.dy);
    if (gGlobalPrefs->zoomLevels && gGlobalPrefs->zoomLevels->Len() > 0) {
        s.zoomLevels.clear();
        for (float z : *gGlobalPrefs->zoomLevels) {
            s.zoomLevels.push_back(z);
        }
    }
    s.zoomIncrement = gGlobalPrefs->zoomIncrement;
    return s;
}

// The view of the model into a history record.
void SaveModelToFileState(DisplayModel* dm, FileState* ds) {
    // Only the view part of the record is written here; window placement and tree states are
    // filled by the callers. The path is replaced only when the engine's path differs, so a record
    // found under its own path keeps its string.
    DisplayState st = dm->SaveToFileState();
    BaseEngine* engine = dm->GetEngine();
    const wchar_t* enginePath = engine->GetFilePath();
    if (enginePath && !text::EqualW(ds->filePath, enginePath)) {
        free(ds->filePath);
        ds->filePath = text::DupW(enginePath);
    }
    // A record follows the global defaults whenever per-document state is off.
    ds->useDefaultState = !gGlobalPrefs->rememberStatePerDocument;
    free(ds->displayMode);
    // The mode is stored as its settings-file name, which ParseDisplayMode reads back on the next
    // load.
    ds->displayMode = text::Utf8ToWide(DisplayModeSettingsName(st.displayMode));
    ZoomToText(&ds->zoom, st.zoomVirtual, ds);
    ds->pageNo = st.pageNo;
    ds->scrollPos.x = st.scrollPos.x;
    ds->scrollPos.y = st.scrollPos.y;
    ds->rotation = st.rotation;
    ds->displayR2L = st.displayR2L;
    // The record points at the engine's seal previews; ReopenDocument clears this pointer before
    // freeing its temporary record.
    ds->sealPreviews = engine->GetPreviewSeals();
}

void HideCanvasScrollbars(WindowInfo* win) {
    if (win->canvasWnd) {
        ShowScrollBar(win->canvasWnd, SB_BOTH, FALSE);
    }
}

void RepaintCanvas(WindowInfo* win) {
    if (win->canvasWnd) {
        InvalidateRect(win->canvasWnd, nullptr, FALSE);
    }
}

// The stamp read now is the baseline CheckDocumentsForChanges compares against, and any half-seen
// change is forgotten. The timer has no window, so its captureless callback runs from this
// thread's message loop for every window.
void StartDocumentWatch(WindowInfo* win) {
    win->loadedStamp = FileStampOf(win->filePath);
    win->changedStamp = FileStamp();
    if (!gDocumentWatchTimer) {
        gDocumentWatchTimer = SetTimer(nullptr, 0, kDocumentWatchIntervalMs,
                                       [](HWND, UINT, UINT_PTR, DWORD) { CheckDocumentsForChanges(); });
    }
}

// A user-annotation side file "doc.pdf.kdm" opens the document beside it.
wchar_t* DocumentOfSideFile(const wchar_t* path) {
    // Returns null for any other file; otherwise a new string the caller frees, with the last four
    // characters cut off, e.g. "doc.pdf.kdm" becomes "doc.pdf".
    if (!IsAnnotationSideFile(path)) {
        return nullptr;
    }
    return text::DupNW(path, wcslen(path) - 4);
}

}  // namespace

// An invalid stamp means no path or a failed stat. Device and inode are included, so a file
// replaced by a rename counts as changed even with the same size and time. mtime is in
// nanoseconds, e.g. 2 s and 5 ns give 2000000005.
FileStamp FileStampOf(const wchar_t* path) {
    FileStamp stamp;
    if (!path) {
        return stamp;
    }
    struct stat st;
    if (stat(WideToOsPath(path).c_str(), &st) != 0) {
        return stamp;
    }
    stamp.valid = true;
    stamp.dev = (uint64_t)st.st_dev;
    stamp.ino = (uint64_t)st.st_ino;
    stamp.size = (int64_t)st.st_size;
    stamp.mtimeNs = (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return stamp;
}

// Returns a new string the caller frees. For "  Annual\t Report " the blank run inside becomes one
// space and leading and trailing blanks are dropped, giving "report.pdf - [Annual Report] - "
// followed by kAppTitle; an absent or all-blank title gives "report.pdf - " followed by kAppTitle.
wchar_t* DocumentWindowTitle(const wchar_t* filePath, const wchar_t* docTitle) {
    const wchar_t* name = filePath ? PathGetBaseName(filePath) : L"";
    wchar_t* titlePart = nullptr;
    if (docTitle) {
        // Blanks normalised: runs of white space become one space, none at
        // the ends.
        size_t n = wcslen(docTitle);
        wchar_t* t = (wchar_t*)calloc(n + 1, sizeof(wchar_t));
        size_t len = 0;
        bool space = false;
        for (size_t i = 0; i < n; i++) {
            if (iswspace(docTitle[i])) {
                // A blank only arms a space once text has been written, so leading blanks are
                // dropped; trailing blanks arm a space that is never emitted.
                space = len > 0;
                continue;
            }
            if (space) {
                t[len++] = L' ';
                space = false;
            }
            t[len++] = docTitle[i];
        }
        if (len > 0) {
            titlePart = text::FormatW(L"- [%s] ", t);
        }
        free(t);
    }
    wchar_t* title = text::FormatW(L"%s %s- %s", name, titlePart ? titlePart : L"", kAppTitle);
    free(titlePart);
    return title;
}

// A path that stat cannot find is split at its first colon from index 2 on, which skips a drive
// letter's colon at index 1; e.g. "C:\x\box.zip:inner.pdf" checks whether "C:\x\box.zip" exists.
// With no such colon, false.
bool PathExistsOnDisk(const wchar_t* path) {
    if (!path) {
        return false;
    }
    struct stat st;
    if (stat(WideToOsPath(path).c_str(), &st) == 0) {
        return true;
    }
    // An embedded document's path: the file before the suffix.
    size_t len = wcslen(path);
    for (size_t i = 2; i < len; i++) {
        if (path[i] == L':') {
            wchar_t* base = text::DupNW(path, i);
            bool exists = FileExists(base);
            free(base);
            return exists;
        }
    }
    return false;
}

// --- windows ---

namespace {

// A frame opened where another document window already stands would hide
// it completely: step it down and to the right, as desktop programs
// cascade their windows, keeping it inside the work area.
void OffsetFromOpenFrames(IntRect& rect, HWND self) {
    // The step is the caption height but at least 24 pixels. Another visible frame covers the spot
    // when its top-left corner is within half a step on both axes, e.g. step 24, other at
    // (100,100), rect at (110,95): 10 and 5 are both under 12, so the rect moves to (134,119). The
    // window count plus one tries bound the loop even when every spot is taken.
    int step = std::max(GetSystemMetrics(SM_CYCAPTION), 24);
    IntRect work = GetWorkAreaForRect(rect);
    for (size_t tries = 0; tries <= gDocumentWindows.Len(); tries++) {
        bool covered = false;
        for (WindowInfo* other : gDocumentWindows) {
            RECT wr{};
            if (!other || other->frameWnd == self || !IsWindowVisible(other->frameWnd) ||
                !GetWindowRect(other->frameWnd, &wr)) {
                continue;
            }
            if (std::abs(wr.left - rect.x) < step / 2 && std::abs(wr.top - rect.y) < step / 2) {
                covered = true;
                break;
            }
        }
        if (!covered) {
            return;
        }
        rect.x += step;
        rect.y += step;
        // A rect pushed past the work area's right or bottom edge shrinks to what still fits, but
        // never below four steps.
        if (rect.x + rect.dx > work.x + work.dx) {
            rect.dx = std::max(step * 4, work.x + work.dx - rect.x);
        }
        if (rect.y + rect.dy > work.y + work.dy) {
            rect.dy = std::max(step * 4, work.y + work.dy - rect.y);
        }
    }
}

}  // namespace

WindowInfo* NewWindowInfo() {
    IntRect rect;
    // Saved placement is used only when both sizes are nonzero, and it is pulled onto a visible
    // screen first; self is nullptr because this frame does not exist yet.
    if (gGlobalPrefs && gGlobalPrefs->windowPos.dx != 0 && gGlobalPrefs->windowPos.dy != 0) {
        rect = IntRect(gGlobalPrefs->windowPos.x, gGlobalPrefs->windowPos.y, gGlobalPrefs->windowPos.dx,
                       gGlobalPrefs->windowPos.dy);
        EnsureWindowRectVisible(rect);
    } else {
        rect = GetDefaultWindowRect();
    }
    OffsetFromOpenFrames(rect, nullptr);

    HWND frame = CreateWindowExW(0, kFrameClassName, kAppTitle, WS_OVERLAPPEDWINDOW, rect.x, rect.y, rect.dx, rect.dy,
                                 nullptr, nullptr, gInstanceHandle, nullptr);
    if (!frame) {
        return nullptr;
    }
    auto* win = new WindowInfo(frame);

    // The canvas starts at zero size; LayoutFrameChildren gives it its real size below.
    win->canvasWnd = CreateWindowExW(WS_EX_STATICEDGE, kCanvasClassName, nullptr, WS_CHILD | WS_HSCROLL | WS_VSCROLL, 0,
                                     0, 0, 0, frame, nullptr, gInstanceHandle, nullptr);
    // Deleting win comes before DestroyWindow on the frame, and win has not yet been added to
    // gDocumentWindows.
    if (!win->canvasWnd) {
        delete win;
        // No window is left behind.
        DestroyWindow(frame);
        return nullptr;
    }
    HideCanvasScrollbars(win);
    ShowWindow(win->canvasWnd, SW_SHOW);
    UpdateWindow(win->canvasWnd);

    // The tooltip control is owned by the canvas, so it appears above the canvas and goes with it.
    win->tooltipWnd =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, win->canvasWnd, nullptr, gInstanceHandle, nullptr);

    CreateToolbar(win);
    CreateMenuBar(win);
    if (gFrameExtras.createBanner) {
        gFrameExtras.createBanner(win);
    }
    if (gFrameExtras.createSidebar) {
        gFrameExtras.createSidebar(win);
    }

    // Dropped files are accepted only with disk access and when not running as a plugin.
    if (HasPermission(Perm_DiskAccess) && !gRunsAsPlugin) {
        DragAcceptFiles(win->canvasWnd, TRUE);
    }

    // The window joins the list only after every child exists, so an early return above leaves
    // nothing listed.
    gDocumentWindows.Append(win);
    ClearRtlLayout(win);
    // The frame got its first WM_SIZE before the window existed.
    IntRect client = GetClientIntRect(frame);
    LayoutFrameChildren(win, client.dx, client.dy);
    // Touch gestures, where the system has them; the windows of X11 get
    // none, and the canvas keeps its default handling.
    if (InitGestureApi()) {
        // A zero gesture ID with GC_ALLGESTURES asks for every gesture and blocks none.
        GESTURECONFIG gc = {0, GC_ALLGESTURES, 0};
        dyn::SetGestureConfig(win->canvasWnd, 0, 1, &gc, sizeof(gc));
    }
    return win;
}

WindowInfo* NewDocumentWindow() {
    WindowInfo* win = NewWindowInfo();
    if (!win) {
        return nullptr;
    }
    // Window state 2 maximizes, 3 maximizes and then enters full screen, and anything else shows
    // the window normally; without prefs the state is 1.
    int state = gGlobalPrefs ? gGlobalPrefs->windowState : 1;
    ShowWindow(win->frameWnd, state == 2 || state == 3 ? SW_MAXIMIZE : SW_SHOW);
    UpdateWindow(win->frameWnd);
    if (state == 3) {
        StartFullScreenMode(win, false);
    }
    return win;
}

// CHM windows also lose their scrollbars; the title returns to the bare app title only when no
// file path remains, so a failed file keeps its name in the title.
void UpdateEmptyWindowUI(WindowInfo* win) {
    UpdateToolbarState(win);
    if (!win->dm || IsChm(win)) {
        HideCanvasScrollbars(win);
        if (!win->filePath) {
            SetWindowTextW(win->frameWnd, kAppTitle);
        }
    }
}

// --- loading ---

bool LoadDocumentIntoWindow(OpenDocumentParams& params, PasswordUI* passwordUI, FileState* state) {
    // Returns true when a new model was built or, when failure is not accepted, the previous model
    // was kept. The caller keeps ownership of passwordUI and state, and params.targetWindow must
    // be set.
    WindowInfo* win = params.targetWindow;
    const wchar_t* path = params.fileName;

    // 1. The remembered state.
    bool lookedUp = false;
    // Without useRememberedState, a caller's record (ReopenDocument's snapshot) is used as given,
    // else the history is searched. With per-document state on, a history record counts unless it
    // asks for the defaults. Otherwise no state is used.
    if (!params.useRememberedState) {
        if (!state) {
            state = RecentFiles::Find(path);
            lookedUp = state != nullptr;
        }
    } else if (gGlobalPrefs->rememberStatePerDocument) {
        if (!state) {
            state = RecentFiles::Find(path);
            lookedUp = state != nullptr;
        }
        if (state && state->useDefaultState) {
            state = nullptr;
            lookedUp = false;
        }
    } else {
        state = nullptr;
    }
    // Only records taken from the history are repaired, and the repaired position is written back
    // into them: a missing size takes the global position, then the rect is pulled onto a visible
    // screen.
    if (state && lookedUp) {
        if (state->windowPos.dx == 0 || state->windowPos.dy == 0) {
            state->windowPos = gGlobalPrefs->windowPos;
        }
        IntRect r(state->windowPos.x, state->windowPos.y, state->windowPos.dx, state->windowPos.dy);
        EnsureWindowRectVisible(r);
        state->windowPos = {r.x, r.y, r.dx, r.dy};
    }

    // 2. Defaults, then the state's values.
    int displayMode = gGlobalPrefs->defaultDisplayModeEnum;
    float zoomVirtual = gGlobalPrefs->defaultZoomFloat;
    int startPage = 1;
    IntPoint scrollPos(-1, -1);
    // State values: 1 normal, 2 maximized, 3 maximized and full screen, 4 minimized; a value
    // outside 1 to 4 leaves the global defaults in place.
    int showCmd = gGlobalPrefs->windowState == 2 || gGlobalPrefs->windowState == 3 ? SW_MAXIMIZE : SW_NORMAL;
    bool fullScreen = gGlobalPrefs->windowState == 3;
    int rotation = 0;
    if (state) {
        startPage = state->pageNo;
        // An unknown or missing mode name falls back to DM_AUTOMATIC.
        displayMode = ParseDisplayMode(state->displayMode, DM_AUTOMATIC);
        switch (state->windowState) {
            case 1:
                showCmd = SW_NORMAL;
                fullScreen = false;
                break;
            case 2:
                showCmd = SW_MAXIMIZE;
                fullScreen = false;
                break;
            case 3:
                showCmd = SW_MAXIMIZE;
                fullScreen = true;
                break;
            case 4:
                showCmd = SW_MINIMIZE;
                fullScreen = false;
                break;
        }
        win->sidebarMode = state->sidebarType;
    }

    // 3. Nothing may search the old document while it goes.
    AbortFindThread(win);
    // The old synchronizer is deleted before the engine changes; step 11 may create a new one for
    // a PDF.
    if (win->synchronizer && gDeleteSynchronizerHook) {
        gDeleteSynchronizerHook(win->synchronizer);
    }
    win->synchronizer = nullptr;

    // 4. The engine and the model.
    DisplayModel* prevModel = win->dm;
    // A preloaded engine is used only for the same path and an unchanged file; otherwise the file
    // is opened here, with the password UI.
    BaseEngine* engine = TakePreloadedEngine(path);
    if (!engine) {
        engine = CreateEngineForFile(path, passwordUI, nullptr);
    }
    DisplayModel* newModel = nullptr;
    if (engine) {
        // The window's path changes only once an engine exists, so a failed open without
        // acceptFailure leaves the old path with the old model.
        wchar_t* copy = text::DupW(path);
        free(win->filePath);
        win->filePath = copy;
        newModel = new DisplayModel(win, engine, Engine_PDF, SettingsForDisplayModel());
        // The element under the last press belongs to the old document.
        delete win->pressedElement;
        win->pressedElement = nullptr;
    }

    // 5.
    if (newModel || params.acceptFailure) {
        // The trees are cleared only when something replaces what they show; a kept previous model
        // keeps its trees.
        ClearTreeStates(win);
    }

    bool keptPrevious = false;
    if (!newModel) {
        // 6. Failure.
        if (params.acceptFailure) {
            // With acceptFailure the old model is dropped and the window becomes empty; without it
            // the old model stays in win->dm, and keptPrevious makes the steps below reapply its
            // view.
            win->dm = nullptr;
            delete prevModel;
            prevModel = nullptr;
            // The window shows that this file failed to load.
            if (win->filePath != path) {
                wchar_t* copy = text::DupW(path);
                free(win->filePath);
                win->filePath = copy;
            }
            wchar_t* title = text::FormatW(L"%s - %s", PathGetBaseName(path), kAppTitle);
            SetWindowTextW(win->frameWnd, title);
            free(title);
            LogFW(L"LoadDocumentIntoWindow: failed to load %s", path);
        } else {
            keptPrevious = prevModel != nullptr;
        }
    } else {
        // 7. Success.
        win->dm = newModel;
        // A customScreenDPI of 1 or more overrides the window's DPI, e.g. 0 falls back to
        // screenDpi.
        float dpi = gGlobalPrefs->customScreenDPI >= 1 ? (float)gGlobalPrefs->customScreenDPI : (float)win->screenDpi;
        CanvasSize full = GetFullCanvasSize(win);
        newModel->ApplyInitialView(displayMode, startPage, full, dpi);
        StartReadingPageBoxes(win);
        // When the same file is reloaded, cached bitmaps and navigation history move to the new
        // model before the old one is deleted; another file's model is simply deleted.
        if (prevModel) {
            const wchar_t* prevPath = prevModel->GetEngine()->GetFilePath();
            if (prevPath && text::EqualW(prevPath, engine->GetFilePath())) {
                if (gRenderCache) {
                    gRenderCache->TransferBitmapsToModel(prevModel, newModel);
                }
                newModel->CloneNavigationHistory(*prevModel);
            }
            delete prevModel;
            prevModel = nullptr;
        }
        // 8. The user's annotations and the placed seal previews (which
        // survive a reload this way).
        delete win->annotations;
        // The side file is read again on every load, replacing any annotations held in memory, and
        // the changed flag starts clear.
        win->annotations = LoadAnnotationSideFile(path);
        win->annotationsChanged = false;
        engine->SetUserAnnotations(win->annotations);
        engine->SetPreviewSeals(state ? (GrowArray<SigPos*>*)state->sealPreviews : nullptr);
    }

    DisplayModel* dm = win->dm;
    if (dm && (newModel || keptPrevious)) {
        // 9. The state's zoom, page, scroll point and rotation.
        if (state) {
            // The state's zoom text falls back to fit page. The page is clamped to 1..PageCount,
            // e.g. page 40 of a 12-page document becomes 12. The scroll point is restored only for
            // a valid page and when the zoom is not fit content; otherwise it stays (-1,-1).
            zoomVirtual = ParseZoomText(state->zoom, ZOOM_FIT_PAGE);
            if (startPage < 1) {
                startPage = 1;
            }
            if (startPage > dm->PageCount()) {
                startPage = dm->PageCount();
            }
            if (dm->ValidPageNo(startPage) && zoomVirtual != ZOOM_FIT_CONTENT) {
                scrollPos = IntPoint(state->scrollPos.x, state->scrollPos.y);
            }
            rotation = state->rotation;
            CopyIntArray(win->outlineExpanded, state->tocState);
            CopyIntArray(win->signatureTreeExpanded, state->tosState);
        } else if (keptPrevious) {
            // A kept model without a state keeps its own zoom and rotation instead of taking the
            // preference defaults.
            zoomVirtual = dm->GetZoomVirtual();
            rotation = dm->GetRotation();
        }

        // 10.
        dm->RecomputeLayout(zoomVirtual, rotation);
        // A new window is not repainted here; it is shown and painted by step 12.
        if (!params.windowIsNew) {
            RepaintCanvas(win);
            // The find box's match-case state follows the document here.
        }
        UpdateToolbarState(win);

        // 11. The title.
        wchar_t* docTitle = dm->GetEngine()->GetDocProperty(DocPropertyId::Title);
        wchar_t* title = DocumentWindowTitle(win->filePath, docTitle);
        free(docTitle);
        // The kept model shows the old document, so its title gains the translated note that a
        // refresh is pending.
        if (keptPrevious) {
            wchar_t* wrapped = text::FormatW(translations::Translate("[Changes detected; refreshing] %s"), title);
            free(title);
            title = wrapped;
        }
        SetWindowTextW(win->frameWnd, title);
        free(title);
        // The TeX source synchronizer of a PDF document, when a pdfsync or
        // SyncTeX file lies beside it.
        if (HasPermission(Perm_DiskAccess) && dm->GetEngineKind() == Engine_PDF && !win->synchronizer) {
            Synchronizer* sync = nullptr;
            if (OpenSynchronizerFor(win->filePath, dm->GetEngine(), &sync) == 0 && sync) {
                win->synchronizer = sync;
                gGlobalPrefs->enableTeXEnhancements = true;
            }
        }
    }

    // 12. Window placement.
    if (params.windowIsNew || (params.useRememberedState && state)) {
        // Only a new window is moved, and only to a remembered rect with positive size, fitted to
        // the work area and stepped away from other frames, its own frame excluded.
        if (params.windowIsNew && state && state->windowPos.dx > 0 && state->windowPos.dy > 0) {
            IntRect r(state->windowPos.x, state->windowPos.y, state->windowPos.dx, state->windowPos.dy);
            r = FitRectIntoWorkArea(r, true);
            OffsetFromOpenFrames(r, win->frameWnd);
            MoveWindow(win->frameWnd, r.x, r.y, r.dx, r.dy, TRUE);
        }
        if (params.showWindow) {
            ShowWindow(win->frameWnd, showCmd);
        }
        UpdateWindow(win->frameWnd);
    }

    // 13.
    if (dm && (newModel || keptPrevious)) {
        // The page box accepts digits only, unless the document has its own page labels, which may
        // be any text.
        if (win->pageBoxWnd) {
            LONG_PTR style = GetWindowLongPtrW(win->pageBoxWnd, GWL_STYLE);
            if (dm->GetEngine()->HasCustomPageLabels()) {
                style &= ~(LONG_PTR)ES_NUMBER;
            } else {
                style |= ES_NUMBER;
            }
            SetWindowLongPtrW(win->pageBoxWnd, GWL_STYLE, style);
        }
        // The scroll position is restored only for a new model, and only when the window is shown
        // or the start page is not 1.
        if (newModel && (params.showWindow || startPage != 1)) {
            dm->RestoreScrollPos(ViewScrollPos(startPage, scrollPos.x, scrollPos.y));
        }
    }
    // The sidebar's mode and the signature banner follow the document.
    win->structureUndecided = dm && dm->GetEngine()->StructurePending();
    if (gFrameExtras.documentChanged) {
        gFrameExtras.documentChanged(win);
    }
    if (win->structureUndecided) {
        StartReadingPageBoxes(win);
    }

    // 14.
    RepaintCanvas(win);
    UpdateToolbarState(win);
    // A window left without a model hides its scrollbars, and shows the bare app title when it has
    // no path.
    if (!dm) {
        HideCanvasScrollbars(win);
        if (!win->filePath) {
            SetWindowTextW(win->frameWnd, kAppTitle);
        }
    }

    // 15.
    if (!dm) {
        // With no model there is nothing to watch or show; the canvas is repainted again before
        // returning false.
        RepaintCanvas(win);
        return false;
    }
    // Watching starts only for a new model. A kept model keeps the stamp CheckDocumentsForChanges
    // stored before the reload, so the same half-written file is not retried until it changes
    // again.
    if (newModel) {
        StartDocumentWatch(win);
        LogFW(L"LoadDocumentIntoWindow: %s, %d pages, page %d", win->filePath, dm->PageCount(), dm->CurrentPage());
    }
    // Full screen is entered only after the window has been shown, and only if it is not already
    // full screen.
    if ((params.windowIsNew || params.useRememberedState) && params.showWindow && fullScreen && !win->isFullScreen) {
        StartFullScreenMode(win, false);
    }
    // An existing window that was presenting enters presentation mode again with its new model.
    if (!params.windowIsNew && win->presentationState != PM_DISABLED && newModel) {
        dm->SwitchPresentationMode(true);
    }
    return newModel != nullptr || keptPrevious;
}

// --- reading ahead ---

namespace {

// At most one PDF is read ahead at a time. The stamp is taken before reading, and engine is
// written by the thread and read only after the thread has been joined.
struct Preload {
    wchar_t* path = nullptr;
    FileStamp stamp;
    std::thread thread;
    BaseEngine* engine = nullptr;
};
Preload* gPreload = nullptr;

// The preload's engine after its thread has ended (caller owns it).
BaseEngine* FinishPreload() {
    // The global is cleared before the join, so nothing sees a preload that is being finished. The
    // join blocks until the read ends, and the caller then owns the engine, which may be null.
    Preload* p = gPreload;
    gPreload = nullptr;
    if (!p) {
        return nullptr;
    }
    if (p->thread.joinable()) {
        p->thread.join();
    }
    BaseEngine* engine = p->engine;
    free(p->path);
    delete p;
    return engine;
}

}  // namespace

void PreloadDocument(const wchar_t* path) {
    // Only PDF files are read ahead, and only when no other preload is pending; the path must
    // normalize and stat successfully.
    if (gPreload || !path || !PdfEngine::IsPdfFile(path, false)) {
        return;
    }
    wchar_t* normalized = PathNormalize(path);
    FileStamp stamp = FileStampOf(normalized);
    if (!normalized || !stamp.valid) {
        free(normalized);
        return;
    }
    auto* p = new Preload();
    p->path = normalized;
    p->stamp = stamp;
    // If the thread cannot start, std::thread throws system_error; the record is freed and no
    // preload remains.
    try {
        // Without a password dialog: a protected file fails here and is
        // opened again, with its prompt, when the window asks for it.
        p->thread = std::thread([p] {
            // The file size taken when the preload was set up is passed ahead of opening the file.
            PdfEngine::PrepareMemoryForLoad(p->stamp.size);
            p->engine = PdfEngine::OpenFromFile(p->path, nullptr);
            if (p->engine && !p->engine->StructurePending() && p->engine->HasSignatureTree()) {
                // Its signatures are checked as it opens.
                StartBuildingTrustedStore();
            }
        });
    } catch (const std::system_error&) {
        free(p->path);
        delete p;
        return;
    }
    gPreload = p;
}

// The path must match the normalized path stored at preload time exactly; OpenDocument normalizes
// before loading. Any other path leaves the preload running. A file whose stamp now differs, or
// cannot be read, loses the engine, and the caller opens it afresh.
BaseEngine* TakePreloadedEngine(const wchar_t* path) {
    if (!gPreload || !path || !text::EqualW(gPreload->path, path)) {
        return nullptr;
    }
    FileStamp before = gPreload->stamp;
    BaseEngine* engine = FinishPreload();
    FileStamp now = FileStampOf(path);
    if (engine && !(now.valid && now == before)) {
        // Rewritten since it was read: the file as it is now is wanted.
        delete engine;
        engine = nullptr;
    }
    return engine;
}

void DiscardPreloadedDocument() {
    // The preload thread is joined first; deleting a null engine does nothing.
    delete FinishPreload();
}

// --- opening ---

namespace {

// The settings file (with the file history) and the desktop's list of
// recent documents learn of an opened file once its first page is on
// screen: both are files written and synced to disk, which would hold the
// first paint back by tens of milliseconds. The window's idle reads
// (StartReadingPageBoxes) write them, at the latest when its document goes.
struct OpenedFileNote {
    // Window the note belongs to; WriteOpenedFileNotes picks notes by this pointer.
    WindowInfo* win;
    // Owned copy, freed once the note is written.
    wchar_t* path;
    bool saveSettings;
    bool addToRecentDocs;
};
std::vector<OpenedFileNote> gOpenedFileNotes;

}  // namespace

// Nothing is noted when neither flag is set. A window with a canvas and a model defers the writing
// to its idle page box reads; any other window has its notes written at once.
void NoteOpenedFileAfterFirstPaint(WindowInfo* win, const wchar_t* path, bool saveSettings, bool addToRecentDocs) {
    if (!saveSettings && !addToRecentDocs) {
        return;
    }
    // A document opened again before the first one painted: both are noted.
    gOpenedFileNotes.push_back({win, text::DupW(path), saveSettings, addToRecentDocs});
    if (win && win->canvasWnd && win->dm) {
        StartReadingPageBoxes(win);
    } else {
        WriteOpenedFileNotes(win);
    }
}

// True while at least one note for this window is still waiting to be written.
bool HasOpenedFileNotes(WindowInfo* win) {
    for (const OpenedFileNote& n : gOpenedFileNotes) {
        if (n.win == win) {
            return true;
        }
    }
    return false;
}

void WriteOpenedFileNotes(WindowInfo* win) {
    // Taken out before anything is written, so that nothing is written
    // twice should the writing come back here.
    std::vector<OpenedFileNote> notes;
    bool save = false;
    // Erasing at index i leaves i in place for the next element; notes of other windows stay
    // queued.
    for (size_t i = 0; i < gOpenedFileNotes.size();) {
        if (gOpenedFileNotes[i].win == win) {
            save = save || gOpenedFileNotes[i].saveSettings;
            notes.push_back(gOpenedFileNotes[i]);
            gOpenedFileNotes.erase(gOpenedFileNotes.begin() + (ptrdiff_t)i);
        } else {
            i++;
        }
    }
    // The settings are saved once even when several notes asked for it; then each path is added to
    // the recent list and freed.
    if (save) {
        prefs::Save();
    }
    for (OpenedFileNote& n : notes) {
        if (n.addToRecentDocs && n.path) {
            SHAddToRecentDocs(SHARD_PATHW, n.path);
        }
        free(n.path);
    }
}

WindowInfo* OpenDocument(OpenDocumentParams& params) {
    // The crash is deliberate and happens before any file is touched.
    if (gCrashOnOpenRequested) {
        // "-crash-on-open": the crash handler writes its report as for any
        // fault.
        CrashTrap("-crash-on-open");
    }
    // From here on path is a normalized copy owned by this function and freed on every return.
    wchar_t* path = PathNormalize(params.fileName);
    if (!path) {
        return nullptr;
    }

    // A missing file opens no window (a file given on the command line that
    // does not exist must not leave an error window behind).
    if (!params.replaceDocument && !PathExistsOnDisk(path)) {
        bool found = false;
        if (RecentFiles::Find(path)) {
            wchar_t* moved = text::DupW(path);
            if (FixRemovableDriveLetter(&moved)) {
                RecentFiles::Rename(path, moved);
                free(path);
                path = moved;
                found = true;
            } else {
                free(moved);
            }
        }
        if (!found) {
            if (params.targetWindow) {
                wchar_t* msg = text::FormatW(translations::Translate("File %s not found"), path);
                PostNotification(params.targetWindow, msg, true, false, NG_RESPONSE_TO_ACTION);
                free(msg);
                RepaintCanvas(params.targetWindow);
            }
            // When marking the record changes the history, the settings are saved, and a lone
            // window with no file is repainted.
            if (RecentFiles::MarkFileMissing(path, false)) {
                prefs::Save();
                if (gDocumentWindows.Len() == 1 && !gDocumentWindows.At(0)->filePath) {
                    RepaintCanvas(gDocumentWindows.At(0));
                }
            }
            LogFW(L"OpenDocument: %s not found", path);
            free(path);
            return nullptr;
        }
    }

    // E-books open in their own window (unless EbookUI.UseFixedPageUI), read
    // on a thread. An empty window asks for the book: it is hidden and goes
    // once the book shows, or shows again when the book cannot be read. A
    // window showing a document keeps it.
    if (IsEbookFileName(path) && !gGlobalPrefs->ebookUI.useFixedPageUI) {
        // The asking window must be empty: a target showing a document is not used. Otherwise a
        // lone empty window is used, or a new hidden one when no document window exists at all.
        WindowInfo* asking = params.targetWindow;
        if (asking && (asking->dm || asking->filePath)) {
            asking = nullptr;
        }
        if (!asking && gDocumentWindows.Len() == 1 && !gDocumentWindows.At(0)->filePath &&
            !gDocumentWindows.At(0)->dm) {
            asking = gDocumentWindows.At(0);
        }
        if (!asking && gDocumentWindows.Len() == 0) {
            asking = NewWindowInfo();
        }
        if (asking) {
            free(asking->filePath);
            asking->filePath = text::DupW(path);
        }
        AnyWindowRef ref;
        ref.kind = AnyWindowRef::DocumentWindow;
        ref.win = asking;
        StartLoadingEbook(&ref, path);
        free(path);
        // The returned window is the asking one, else the caller's target, else the last document
        // window; it may be null.
        params.targetWindow = asking ? asking : params.targetWindow;
        if (!params.targetWindow && gDocumentWindows.Len() > 0) {
            params.targetWindow = gDocumentWindows.Last();
        }
        return params.targetWindow;
    }

    WindowInfo* win = params.targetWindow;
    bool isNew = false;
    // Window choice: a target without a model, or any target when replacing, is reused after
    // releasing a document it names. With no target, a lone window without a file is reused.
    // Otherwise a new window opens, copying the target's expanded favourite files.
    if (win && (!win->dm || params.replaceDocument)) {
        if (win->filePath) {
            ReleaseWindowDocument(win);
        }
    } else if (!win && gDocumentWindows.Len() == 1 && !gDocumentWindows.At(0)->filePath) {
        win = gDocumentWindows.At(0);
    } else {
        WindowInfo* target = win;
        win = NewWindowInfo();
        if (!win) {
            free(path);
            return nullptr;
        }
        isNew = true;
        if (target) {
            for (wchar_t* f : target->expandedFavoriteFiles) {
                win->expandedFavoriteFiles.Append(text::DupW(f));
            }
        }
    }
    params.targetWindow = win;
    params.windowIsNew = isNew;

    // Links of the start page are freed, since the window is about to show a document.
    for (LinkArea& link : win->startPageLinks) {
        free(link.target);
        free(link.tooltip);
    }
    win->startPageLinks.clear();
    win->pressedStartPageLink = nullptr;

    OpenDocumentParams args;
    args.fileName = path;
    args.targetWindow = win;
    args.showWindow = params.showWindow;
    args.replaceDocument = params.replaceDocument;
    args.windowIsNew = isNew;
    // A normal open always accepts failure, so a bad file leaves an empty window titled with its
    // name, and it uses remembered state.
    args.acceptFailure = true;
    args.useRememberedState = true;
    // One password UI serves both attempts below and is destroyed when this function returns.
    HwndPasswordUI pwdUI(win->frameWnd);
    bool ok = LoadDocumentIntoWindow(args, &pwdUI, nullptr);
    // A failed open of an annotation side file retries with the document beside it, and that
    // document's path is what goes into the history.
    if (!ok) {
        wchar_t* doc = DocumentOfSideFile(path);
        if (doc) {
            free(path);
            path = doc;
            args.fileName = path;
            ok = LoadDocumentIntoWindow(args, &pwdUI, nullptr);
        }
    }

    // Running as a plugin never touches the history. On success the record is noted now and
    // settings and the recent list are written after the first paint; a failed file is marked
    // missing.
    if (!gRunsAsPlugin) {
        if (ok) {
            if (gGlobalPrefs->rememberOpenedFiles) {
                FileState* ds = RecentFiles::NoteFileOpened(path);
                if (gGlobalPrefs->showStartPage) {
                    QueueStartPageThumbnail(ds, win);
                }
            }
            NoteOpenedFileAfterFirstPaint(win, path, gGlobalPrefs->rememberOpenedFiles,
                                          HasPermission(Perm_DiskAccess) && !StressTestingFlag());
        } else if (RecentFiles::MarkFileMissing(path, false)) {
            prefs::Save();
        }
    }
    free(path);
    return win;
}

void LoadDocumentForFrameRef(HWND frame, const wchar_t* path) {
    OpenDocumentParams params;
    params.fileName = path;
    // With no frame, OpenDocument chooses or creates a window itself.
    params.targetWindow = frame ? WindowInfoForHwnd(frame) : nullptr;
    OpenDocument(params);
}

bool ReopenDocument(WindowInfo* win, bool autoRefresh) {
    // Without a model an automatic refresh does nothing; a manual reopen of a failed file goes
    // through OpenDocument as a replacement.
    if (!win->dm) {
        if (autoRefresh || !win->filePath) {
            return false;
        }
        wchar_t* path = text::DupW(win->filePath);
        OpenDocumentParams params;
        params.fileName = path;
        params.targetWindow = win;
        params.replaceDocument = true;
        WindowInfo* res = OpenDocument(params);
        free(path);
        return res != nullptr;
    }

    // 1. The view now.
    FileState* ds = NewFileState(win->filePath);
    if (!ds) {
        return false;
    }
    SaveModelToFileState(win->dm, ds);
    RememberWindowPlacement(win);
    ds->windowState = gGlobalPrefs->windowState;
    ds->windowPos = gGlobalPrefs->windowPos;
    ds->sidebarDx = gGlobalPrefs->sidebarDx;
    SaveTreeStates(win, ds);
    if (win->isFullScreen) {
        ds->windowState = 3;
    } else if (IsZoomed(win->frameWnd)) {
        ds->windowState = 2;
    } else if (IsIconic(win->frameWnd)) {
        ds->windowState = 4;
    } else {
        ds->windowState = 1;
    }

    // 2. The key that opens the document again without asking.
    unsigned char key[32] = {0};
    bool haveKey = false;
    char* hex = win->dm->GetEngine()->CopyDecryptionKey();
    // Only the text after its first 32 characters is read, as hex pairs of up to 32 bytes,
    // stopping at the first pair that is not hex; e.g. "0a1f" there gives bytes 10 and 31. If any
    // byte is read, the cloner supplies the key and no prompt appears.
    if (hex && strlen(hex) > 32) {
        const char* s = hex + 32;
        for (int i = 0; i < 32 && isxdigit((unsigned char)s[0]) && isxdigit((unsigned char)s[1]); i++, s += 2) {
            char byte[3] = {s[0], s[1], 0};
            key[i] = (unsigned char)strtoul(byte, nullptr, 16);
            haveKey = true;
        }
    }
    free(hex);
    PasswordCloner cloner(key);
    HwndPasswordUI asker(win->frameWnd);
    PasswordUI* pwdUI = haveKey ? (PasswordUI*)&cloner : (PasswordUI*)&asker;

    // 3.
    wchar_t* path = text::DupW(win->filePath);
    OpenDocumentParams params;
    params.fileName = path;
    params.targetWindow = win;
    params.showWindow = true;
    params.replaceDocument = false;
    params.windowIsNew = false;
    // An automatic refresh does not accept failure, so a half-written file keeps the old model on
    // screen; the snapshot is used as the state.
    params.acceptFailure = !autoRefresh;
    params.useRememberedState = false;
    bool ok = LoadDocumentIntoWindow(params, pwdUI, ds);
    if (ok && gGlobalPrefs->showStartPage && win->dm) {
        QueueStartPageThumbnail(RecentFiles::Find(win->filePath), win);
    }
    // The key on the stack is zeroed once the load no longer needs it.
    for (unsigned char& b : key) {
        b = 0;
    }
    // The seal previews pointer came from the engine in SaveModelToFileState, so it is cleared
    // before the snapshot is freed.
    ds->sealPreviews = nullptr;
    FreeFileState(ds);
    free(path);
    return ok;
}

// --- closing ---

void ReleaseWindowDocument(WindowInfo* win) {
    // Notes naming this document are written first, while the window still refers to it. The find
    // thread is stopped before the model is deleted, so no search runs on a freed document.
    WriteOpenedFileNotes(win);
    win->bannerVisible = false;
    win->sidebarMode = Sidebar_Hidden;
    ClearTreeStates(win);
    AbortFindThread(win);
    if (win->notifications) {
        win->notifications->RemoveGroup(NG_FIND_PROGRESS);
    }
    FreeSigningState(win);
    delete win->pressedElement;
    win->pressedElement = nullptr;

    delete win->dm;
    win->dm = nullptr;
    free(win->filePath);
    win->filePath = nullptr;
    win->loadedStamp = FileStamp();
    win->changedStamp = FileStamp();
    if (win->synchronizer && gDeleteSynchronizerHook) {
        gDeleteSynchronizerHook(win->synchronizer);
    }
    win->synchronizer = nullptr;
    delete win->annotations;
    win->annotations = nullptr;
    win->annotationsChanged = false;

    if (win->notifications) {
        win->notifications->RemoveGroup(NG_RESPONSE_TO_ACTION);
        win->notifications->RemoveGroup(NG_PAGE_INFO_HELPER);
    }
    win->mouseMode = MA_IDLE;
    ClosePropertiesWindowOf(win->frameWnd);

    if (win->pageBoxWnd) {
        SetWindowTextW(win->pageBoxWnd, L"");
        win->pageBoxPage = 0;
    }
    if (win->findBoxWnd) {
        SetWindowTextW(win->findBoxWnd, L"");
    }
    win->selectionVisible = false;
    win->selectedPageRects.clear();
    // The hook runs after every document field is cleared, so the banner and sidebar see an empty
    // window.
    if (gFrameExtras.documentChanged) {
        gFrameExtras.documentChanged(win);
    }
    RepaintCanvas(win);
    UpdateToolbarState(win);
    // Focus returns to the frame, since the page and find boxes were emptied.
    SetFocus(win->frameWnd);
}

// Frees the WindowInfo but not the frame window; CloseDocumentWindow destroys the frame afterwards
// when needed. Removing the window from the list comes first, so the timer's copy of the list
// cannot reach it.
void DestroyDocumentWindow(WindowInfo* win) {
    WriteOpenedFileNotes(win);
    ClosePropertiesWindowOf(win->frameWnd);
    gDocumentWindows.Remove(win);
    // The banner, signature tree and sidebar free what they own.
    if (gFrameExtras.destroy) {
        gFrameExtras.destroy(win);
    }
    if (win->canvasWnd && IsWindow(win->canvasWnd)) {
        DragAcceptFiles(win->canvasWnd, FALSE);
    }
    if (win->tooltipWnd && IsWindow(win->tooltipWnd)) {
        DestroyWindow(win->tooltipWnd);
    }
    win->tooltipWnd = nullptr;
    AbortFindThread(win);
    AbortPrintThread(win);
    ClearTreeStates(win);
    FreeSigningState(win);
    delete win;
}

// Forced close frees only the window data. A window that is not the last, or is last while
// quitting, loses both data and frame. The last window without quitting keeps its frame and just
// releases its document.
void CloseDocumentWindow(WindowInfo* win, bool quitIfLast, bool forceClose) {
    if (!MayAbortPrinting(win)) {
        return;
    }
    // The abort is only requested here; DestroyDocumentWindow waits for the print thread.
    if (win->printThreadHandle) {
        win->printAbort = true;
    }
    if (win->dm) {
        // Rendering for this model stops before the window is taken apart.
        win->dm->SetDontRender();
    }
    if (win->presentationState != PM_DISABLED) {
        EndFullScreenMode(win);
    }

    // E-book frames count too, so a document window is last only when no e-book frame is open. The
    // last window saves all settings, hidden first when quitting normally; others only update
    // their history record.
    bool lastWindow = gDocumentWindows.Len() == 1 && gEbookFrameList.Len() == 0;
    if (!lastWindow) {
        UpdateFileStateFromWindow(win);
    } else {
        if (quitIfLast && !forceClose) {
            ShowWindow(win->frameWnd, SW_HIDE);
        }
        prefs::Save();
    }

    HWND frame = win->frameWnd;
    if (forceClose) {
        DestroyDocumentWindow(win);
    } else if (!lastWindow || quitIfLast) {
        DestroyDocumentWindow(win);
        DestroyWindow(frame);
    } else {
        ReleaseWindowDocument(win);
    }

    if (lastWindow && (quitIfLast || forceClose)) {
        PostQuitMessage(0);
    } else if (lastWindow) {
        UpdateEmptyWindowUI(win);
    }
}

// Every window is asked first, and a single No cancels the exit for all. Only then are find and
// print threads stopped and settings saved; the windows are not destroyed here.
void CmdExit() {
    if (gRunsAsPlugin) {
        return;
    }
    for (WindowInfo* win : gDocumentWindows) {
        if (!MayAbortPrinting(win)) {
            return;
        }
    }
    for (WindowInfo* win : gDocumentWindows) {
        AbortFindThread(win);
        AbortPrintThread(win);
    }
    prefs::Save();
    PostQuitMessage(0);
}

void HandleDroppedFiles(HDROP hdrop, bool finish) {
    // 0xFFFFFFFF as the index returns the file count. Each length excludes the terminator, hence
    // the extra character; a path whose allocation fails is skipped.
    UINT count = DragQueryFileW(hdrop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; i++) {
        UINT len = DragQueryFileW(hdrop, i, nullptr, 0);
        wchar_t* path = (wchar_t*)calloc((size_t)len + 1, sizeof(wchar_t));
        if (!path) {
            continue;
        }
        DragQueryFileW(hdrop, i, path, len + 1);
        // A shortcut is opened as its target when the target resolves; otherwise the .lnk path
        // itself is opened.
        if (text::EndsWithIW(path, L".lnk")) {
            wchar_t* target = ResolveShortcut(path);
            if (target) {
                free(path);
                path = target;
            }
        }
        // No target window is given, so each file goes to a lone empty window or a new one.
        OpenDocumentParams params;
        params.fileName = path;
        OpenDocument(params);
        free(path);
    }
    if (finish) {
        DragFinish(hdrop);
    }
}

// --- the state of windows in the history ---

void RememberWindowPlacement(WindowInfo* win) {
    if (!gGlobalPrefs || !win->frameWnd) {
        return;
    }
    // A presenting window stores the state it had before presenting; a minimized one leaves the
    // stored state unchanged.
    if (win->presentationState != PM_DISABLED) {
        gGlobalPrefs->windowState = win->windowStateBeforePresentation;
    } else if (win->isFullScreen) {
        gGlobalPrefs->windowState = 3;
    } else if (IsZoomed(win->frameWnd)) {
        gGlobalPrefs->windowState = 2;
    } else if (!IsIconic(win->frameWnd)) {
        gGlobalPrefs->windowState = 1;
    }
    gGlobalPrefs->sidebarDx = win->sidebarTabsWnd ? GetWindowIntRect(win->sidebarTabsWnd).dx : 0;
    // The position is saved only for a normal, visible window, so a maximized or full-screen rect
    // never becomes the restore position.
    if (gGlobalPrefs->windowState == 1 && !IsIconic(win->frameWnd) && win->presentationState == PM_DISABLED &&
        !win->isFullScreen) {
        IntRect r = GetWindowIntRect(win->frameWnd);
        if (r.dx > 0 && r.dy > 0) {
            gGlobalPrefs->windowPos = {r.x, r.y, r.dx, r.dy};
        }
    }
}

void SaveTreeStates(WindowInfo* win, FileState* state) {
    state->sidebarType = win->sidebarMode;
    // The sidebar re-collects the expanded items from its tree views; until
    // it exists the window's arrays are what was loaded.
    if (gCollectTreeStatesHook) {
        gCollectTreeStatesHook(win);
    }
    // An array is written only when its tree was loaded or holds items, so a tree never opened
    // does not erase the saved expansion.
    if (win->outlineLoaded || win->outlineExpanded.Len() > 0) {
        CopyIntArray(state->tocState, win->outlineExpanded);
    }
    if (win->signatureTreeLoaded || win->signatureTreeExpanded.Len() > 0) {
        CopyIntArray(state->tosState, win->signatureTreeExpanded);
    }
}

void UpdateFileStateFromWindow(WindowInfo* win) {
    RememberWindowPlacement(win);
    if (!win->dm || !win->filePath) {
        return;
    }
    // Only files with a history record are updated; the window placement above is saved in any
    // case.
    FileState* ds = RecentFiles::Find(win->filePath);
    if (!ds) {
        return;
    }
    SaveModelToFileState(win->dm, ds);
    ds->windowState = gGlobalPrefs->windowState;
    ds->windowPos = gGlobalPrefs->windowPos;
    ds->sidebarDx = gGlobalPrefs->sidebarDx;
    SaveTreeStates(win, ds);
}

// --- documents changed on disk ---

void CheckDocumentsForChanges() {
    // A change must be seen on two consecutive ticks before reloading. For example, tick one sees
    // a new stamp and stores it in changedStamp; tick two sees the same stamp and reloads; a file
    // still being written shows a different stamp and waits another second. The window list is
    // copied and each entry checked with WindowInfoStillValid.
    if (!gGlobalPrefs || !gGlobalPrefs->reloadModifiedDocuments) {
        return;
    }
    // A copy: a reload may open notifications but never closes windows.
    GrowArray<WindowInfo*> windows(gDocumentWindows);
    for (WindowInfo* win : windows) {
        if (!WindowInfoStillValid(win) || !win->dm || !win->filePath || !win->loadedStamp.valid) {
            continue;
        }
        FileStamp now = FileStampOf(win->filePath);
        if (!now.valid || now == win->loadedStamp) {
            win->changedStamp = FileStamp();
            continue;
        }
        if (!(now == win->changedStamp)) {
            // Changed since the last look: wait until the writer is done.
            win->changedStamp = now;
            continue;
        }
        win->changedStamp = FileStamp();
        // The new stamp becomes the baseline before reloading, so a failed refresh does not retry
        // until the file changes again.
        win->loadedStamp = now;
        LogFW(L"CheckDocumentsForChanges: %s changed on disk", win->filePath);
        ReopenDocument(win, true);
    }
}
