/*
 * Manages one document window's state: it builds and tears down what the window owns, reports page
 * changes to the page box, toolbar and page notification, and routes repaints and page renders
 * through UI tasks and the render cache. It also sizes the canvas buffer and viewport, scrolls
 * within the canvas, manages the canvas tooltip, and finds windows in gDocumentWindows by handle,
 * file or sync source. The hooks let other modules create and delete the link navigator,
 * synchronizer, stress test and outline. While a hook is null, that step is skipped.
 */
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "shell/WindowInfo.h"

#include "base/FileUtil.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/UITask.h"
#include "base/WindowUtil.h"
#include "ebook/ItsProtocol.h"
#include "engines/UserAnnotations.h"
#include "features/PdfSync.h"
#include "shell/Notifications.h"
#include "shell/AppUtil.h"
#include "shell/RenderCache.h"
#include "shell/Restrictions.h"
#include "shell/ShellWindows.h"

#include "win/commctrl.h"
#include "win/commdlg.h"
#include "win/gdi.h"
#include "win/input.h"
#include "win/metrics.h"

#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

// Other modules set these. A null delete hook means the destructor hands that object to nobody,
// but it still clears the pointer.
void (*gFreeSigningStateHook)(WindowInfo* win) = nullptr;
void (*gDeleteLinkNavigatorHook)(LinkNavigator* links) = nullptr;
void (*gDeleteSynchronizerHook)(Synchronizer* sync) = nullptr;
void (*gDeleteStressTestHook)(StressTestState* state) = nullptr;
void (*gDeleteOutlineHook)(DocTocItem* root) = nullptr;
void (*gPageChangedHook)(WindowInfo* win, int pageNo) = nullptr;
void (*gCollectTreeStatesHook)(WindowInfo* win) = nullptr;
LinkNavigator* (*gNewLinkNavigatorHook)(WindowInfo* win) = nullptr;

// Rounds up to the next quarter. For example, 120 dpi gives 120*4/96 = 5, so 1.25, and 110 dpi
// gives 4.58, which rounds up to 5, so also 1.25.
float UiScaleForDpi(int dpi) {
    return std::ceil(dpi * 4.0f / 96.0f) / 4.0f;
}

// Reads the vertical dpi of the frame's DC and falls back to 96 when there is no DC or it reports
// zero or less.
WindowInfo::WindowInfo(HWND hwndFrame) : frameWnd(hwndFrame) {
    HDC dc = GetDC(hwndFrame);
    if (dc) {
        screenDpi = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(hwndFrame, dc);
    }
    if (screenDpi <= 0) {
        screenDpi = 96;
    }
    uiScale = UiScaleForDpi(screenDpi);
    // The canvas does not exist yet: an empty buffer until its first resize.
    canvasBuffer = new OffscreenBuffer(nullptr, 0, 0, 0, 0);
    if (gNewLinkNavigatorHook) {
        links = gNewLinkNavigatorHook(this);
    }
    notifications = new Notifications();
}

// Releases hooked objects first. The model goes after the annotations and notifications, and the
// start page links free their own target and tooltip strings.
WindowInfo::~WindowInfo() {
    if (stressState && gDeleteStressTestHook) {
        gDeleteStressTestHook(stressState);
    }
    stressState = nullptr;
    if (synchronizer && gDeleteSynchronizerHook) {
        gDeleteSynchronizerHook(synchronizer);
    }
    synchronizer = nullptr;
    if (links && gDeleteLinkNavigatorHook) {
        gDeleteLinkNavigatorHook(links);
    }
    links = nullptr;
    delete canvasBuffer;
    canvasBuffer = nullptr;
    selectedPageRects.clear();
    delete pressedElement;
    pressedElement = nullptr;
    if (outlineRoot && gDeleteOutlineHook) {
        gDeleteOutlineHook(outlineRoot);
    }
    outlineRoot = nullptr;
    delete notifications;
    notifications = nullptr;
    delete annotations;
    annotations = nullptr;
    // The model cancels its renders and waits for the render thread before
    // the engine goes.
    delete dm;
    dm = nullptr;
    free(filePath);
    filePath = nullptr;
    for (LinkArea& link : startPageLinks) {
        free(link.target);
        free(link.tooltip);
    }
    startPageLinks.clear();
    expandedFavoriteFiles.FreeMembers();
}

// `changed` is taken before currentPage is overwritten. A pageNo of -1 skips the page box and
// toolbar but still counts as a change.
void WindowInfo::NotifyPageChanged(int pageNo) {
    if (!dm || dm->PageCount() == 0) {
        return;
    }
    BaseEngine* engine = dm->GetEngine();
    const bool changed = pageNo != currentPage;
    // The count label reads the current page: set it first, so that the box
    // and the count name the same page.
    currentPage = pageNo;
    if (pageNo != -1) {
        // A page box the user is typing into keeps what was typed unless
        // the page really changed: a relayout that keeps the page (the rest
        // of a long document read while the user types) is no change.
        if (pageBoxWnd && (pageNo != pageBoxPage || GetFocus() != pageBoxWnd)) {
            // Engines with page labels give their label here, for example "iv". A null label
            // empties the box.
            wchar_t* label = engine->LabelOfPage(pageNo);
            SetWindowTextW(pageBoxWnd, label ? label : L"");
            free(label);
            pageBoxPage = pageNo;
        }
        // The page-dependent buttons and, with custom labels, the count.
        UpdateToolbarState(this);
    }
    if (changed) {
        // The hook only hears positive page numbers.
        if (gPageChangedHook && pageNo > 0) {
            gPageChangedHook(this, pageNo);
        }
        // This only rewrites a page-number notification that is already showing. For page 3 of 120
        // it reads "Page: 3 / 120", or "Page: iv (3 / 120)" when the engine has custom labels.
        NotificationWnd* wnd = notifications ? notifications->FindPageNumberNotification() : nullptr;
        if (wnd) {
            wchar_t* msg;
            if (engine->HasCustomPageLabels()) {
                wchar_t* label = engine->LabelOfPage(pageNo);
                msg = text::FormatW(L"%s %s (%d / %d)", translations::Translate("Page:"), label ? label : L"", pageNo,
                                    dm->PageCount());
                free(label);
            } else {
                msg = text::FormatW(L"%s %d / %d", translations::Translate("Page:"), pageNo, dm->PageCount());
            }
            wnd->SetMessage(msg, 0, false);
            free(msg);
        }
    }
}

void WindowInfo::RequestRepaint() {
    ScheduleCanvasRepaint(this, 0);
}

void WindowInfo::SetScrollbars(CanvasSize canvasSize) {
    SetCanvasScrollbars(this, canvasSize.dx, canvasSize.dy);
}

// Nothing is queued without a render cache, and nothing is queued for pages
// ShouldRenderThroughCache turns down.
void WindowInfo::QueuePageRender(int pageNo) {
    if (gRenderCache && dm && ShouldRenderThroughCache(this, pageNo)) {
        gRenderCache->QueuePage(dm, pageNo);
    }
}

// First drops the model's queued render requests, then frees its cached bitmaps.
void WindowInfo::ReleasePageCache(DisplayModel* model) {
    if (gRenderCache) {
        gRenderCache->CancelQueued(model);
        gRenderCache->FreeBitmaps(model);
    }
}

bool WindowInfo::AdoptEngine(BaseEngine* engine) {
    return gRenderCache && gRenderCache->AdoptEngine(engine);
}

bool WindowInfo::OpenLinkInBrowser(const wchar_t* url) {
    return ::OpenLinkInBrowser(url);
}

// Focus moves to the frame when forced, or when focus is outside every document window as
// WindowInfoForHwnd sees it.
void WindowInfo::ActivateFrameWindow(bool force) {
    if (force || !WindowInfoForHwnd(GetFocus())) {
        SetFocus(frameWnd);
    }
}

// Returns false for null data, without disk permission, or when the user cancels. Otherwise it
// returns FileWriteAll's result.
bool WindowInfo::SaveEmbeddedDownload(const wchar_t* url, const unsigned char* data, size_t len) {
    if (!data || !HasPermission(Perm_DiskAccess)) {
        return false;
    }
    // The URL only suggests a plain file name; the data is written nowhere
    // but where the user chooses in the dialog.
    wchar_t* name = DownloadFileName(url);
    // The buffer holds 4096 characters and is zero-filled. At most 4095 are copied, so the name
    // stays terminated.
    std::vector<wchar_t> file(4096, 0);
    if (name) {
        wcsncpy(file.data(), name, file.size() - 1);
        free(name);
    }
    // A common dialog filter is null-separated pairs ended by two nulls, which std::wstring keeps
    // inside its text.
    std::wstring filter = std::wstring(translations::Translate("All files")) + L'\0' + L"*.*" + L'\0' + L'\0';
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = frameWnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = (DWORD)file.size();
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    if (!GetSaveFileNameW(&ofn)) {
        return false;
    }
    return FileWriteAll(file.data(), data, len);
}

namespace {

class RepaintCanvasTask : public UITask {
  public:
    RepaintCanvasTask(WindowInfo* win, UINT delay) : win(win), delay(delay) { name = "RepaintCanvasTask"; }
    // The window may have closed between posting and running, so the pointer is checked against
    // gDocumentWindows before use.
    void Perform() override {
        if (!WindowInfoStillValid(win)) {
            return;
        }
        // A zero delay runs the repaint timer's handler at once. Otherwise a pending timer is
        // kept, so repeated requests don't push the repaint back.
        if (delay == 0) {
            CanvasTimer(win->canvasWnd, REPAINT_TIMER_ID, win);
            return;
        }
        if (!win->repaintTimerId) {
            win->repaintTimerId = SetTimer(win->canvasWnd, REPAINT_TIMER_ID, delay, nullptr);
        }
    }

  private:
    WindowInfo* win;
    UINT delay;
};

}  // namespace

// When posting fails, the task is deleted and no repaint happens.
void ScheduleCanvasRepaint(WindowInfo* win, UINT delayMs) {
    auto* task = new RepaintCanvasTask(win, delayMs);
    if (!PostUITask(task)) {
        delete task;
    }
}

// Renders through the cache unless the engine holds only images and the page box is 1024×1024 or
// smaller in area. For example, 800×600 = 480,000 goes direct, while 1200×1000 = 1,200,000 goes
// through the cache.
bool ShouldRenderThroughCache(WindowInfo* win, int pageNo) {
    if (!win || !win->dm) {
        return true;
    }
    BaseEngine* engine = win->dm->GetEngine();
    if (!engine->HoldsOnlyImages()) {
        return true;
    }
    DoubleRect box = engine->GetPageMediaBox(pageNo);
    return box.dx * box.dy > 1024.0 * 1024.0;
}

// The buffer rect is the client area without scrollbars, and visible bars are added back. For
// example, a 1000×700 client with a 17-pixel vertical bar gives 1017×700.
CanvasSize GetFullCanvasSize(WindowInfo* win) {
    CanvasSize size(win->canvasBufferRect.dx, win->canvasBufferRect.dy);
    LONG_PTR style = GetWindowLongPtrW(win->canvasWnd, GWL_STYLE);
    if (style & WS_VSCROLL) {
        size.dx += GetSystemMetrics(SM_CXVSCROLL);
    }
    if (style & WS_HSCROLL) {
        size.dy += GetSystemMetrics(SM_CYHSCROLL);
    }
    return size;
}

// Does nothing when the client rect is unchanged and a buffer exists. On a change, the model's
// viewport follows the full size, bars included.
void ResizeCanvasBuffer(WindowInfo* win) {
    IntRect rect = GetClientIntRect(win->canvasWnd);
    if (rect == win->canvasBufferRect && win->canvasBuffer) {
        return;
    }
    win->canvasBufferRect = rect;
    delete win->canvasBuffer;
    // Where the window's paint stays off screen until it ends, the canvas
    // draws on its own DC: a copy of the canvas would cost megabytes of
    // memory (faulted in while the first page waits) and a blit per paint.
    bool direct = IsWindowPaintBuffered(win->canvasWnd);
    // In direct mode the buffer gets no window and a zero size.
    win->canvasBuffer = new OffscreenBuffer(direct ? nullptr : win->canvasWnd, rect.x, rect.y, direct ? 0 : rect.dx,
                                            direct ? 0 : rect.dy);
    if (win->dm) {
        CanvasSize full = GetFullCanvasSize(win);
        win->dm->ResizeViewport(full.dx, full.dy);
    }
}

// Ignored without a model or while an element is pressed. It scrolls only the axes whose target
// differs from the current position.
void ScrollDocumentBy(WindowInfo* win, int dx, int dy) {
    if (!win->dm || win->pressedElement) {
        return;
    }
    DisplayModel* dm = win->dm;
    IntRect view = dm->GetViewPort();
    CanvasSize canvas = dm->GetCanvasSize();
    if (dx != 0) {
        int x = view.x + dx;
        // Clamps to the range 0 to canvas size minus view size, upper bound first, so a canvas
        // narrower than the view ends at 0. For example, view.x 900, dx 300, canvas 2000 and view
        // 1000 give 1200, clamped to 1000.
        if (x > canvas.dx - view.dx) {
            x = canvas.dx - view.dx;
        }
        if (x < 0) {
            x = 0;
        }
        if (x != view.x) {
            dm->ScrollXTo(x);
        }
    }
    if (dy != 0) {
        int y = view.y + dy;
        if (y > canvas.dy - view.dy) {
            y = canvas.dy - view.dy;
        }
        if (y < 0) {
            y = 0;
        }
        if (y != view.y) {
            dm->ScrollYTo(y);
        }
    }
}

void ShowTooltip(WindowInfo* win, IntRect rect, const wchar_t* text, bool multiline) {
    // Empty text hides the tooltip rather than showing a blank one.
    if (text::IsEmptyW(text)) {
        HideTooltip(win);
        return;
    }
    if (!win->tooltipWnd) {
        return;
    }
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    ti.hwnd = win->canvasWnd;
    ti.uFlags = TTF_SUBCLASS;
    ti.rect = rect.ToRECT();
    ti.lpszText = (LPWSTR)text;
    // Multi-line text wraps at 500 pixels. A width of -1 keeps a single line unwrapped.
    if (multiline || wcschr(text, L'\n')) {
        SendMessageW(win->tooltipWnd, TTM_SETMAXTIPWIDTH, 0, 500);
    } else {
        SendMessageW(win->tooltipWnd, TTM_SETMAXTIPWIDTH, 0, -1);
    }
    // The first call adds the tool. While it is visible, later calls only move its rectangle.
    SendMessageW(win->tooltipWnd, win->tooltipVisible ? TTM_NEWTOOLRECT : TTM_ADDTOOL, 0, (LPARAM)&ti);
    win->tooltipVisible = true;
}

void HideTooltip(WindowInfo* win) {
    if (!win->tooltipVisible || !win->tooltipWnd) {
        return;
    }
    // The zero-initialised tool id matches the one ShowTooltip added for the canvas.
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    ti.hwnd = win->canvasWnd;
    SendMessageW(win->tooltipWnd, TTM_DELTOOL, 0, (LPARAM)&ti);
    win->tooltipVisible = false;
}

WindowInfo* WindowInfoForHwnd(HWND hwnd) {
    if (!hwnd) {
        return nullptr;
    }
    // Matches the frame itself, or a window whose direct parent is the frame, canvas, toolbar
    // host, toolbar or sidebar tabs. Deeper descendants give null.
    HWND parent = GetParent(hwnd);
    for (WindowInfo* win : gDocumentWindows) {
        if (win->frameWnd == hwnd) {
            return win;
        }
        if (parent && (parent == win->frameWnd || parent == win->canvasWnd || parent == win->toolbarHostWnd ||
                       parent == win->toolbarWnd || parent == win->sidebarTabsWnd)) {
            return win;
        }
    }
    return nullptr;
}

WindowInfo* WindowInfoForFile(const wchar_t* path) {
    // Both sides compare as normalized paths with a case-sensitive compare, and the first match
    // wins. A path that can't be normalized finds nothing.
    wchar_t* normalized = PathNormalize(path);
    if (!normalized) {
        return nullptr;
    }
    WindowInfo* found = nullptr;
    for (WindowInfo* win : gDocumentWindows) {
        if (win->filePath && text::EqualW(win->filePath, normalized)) {
            found = win;
            break;
        }
    }
    free(normalized);
    return found;
}

WindowInfo* WindowInfoForSyncFile(const wchar_t* sourcePath) {
    for (WindowInfo* win : gDocumentWindows) {
        if (!win->synchronizer) {
            continue;
        }
        unsigned page = 0;
        GrowArray<IntRect> rects;
        if (win->synchronizer->SourceToRects(sourcePath, 0, 0, &page, rects) != kSyncUnknownSource) {
            return win;
        }
    }
    return nullptr;
}

// Compares pointers only, so a window already freed can be checked without reading it.
bool WindowInfoStillValid(const WindowInfo* win) {
    for (WindowInfo* w : gDocumentWindows) {
        if (w == win) {
            return true;
        }
    }
    return false;
}

// False for a null window or a window without a model.
bool IsChm(const WindowInfo* win) {
    return win && win->dm && win->dm->GetEngineKind() == Engine_Chm;
}
