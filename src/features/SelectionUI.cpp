// Selection on the canvas: the mouse side of GlyphSelection, the overlay and
// the clipboard.
#include "features/SelectionUI.h"

#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "engines/PageBitmap.h"
#include "shell/Commands.h"
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Notifications.h"
#include "shell/Restrictions.h"
#include "shell/ShellWindows.h"
#include "shell/WindowInfo.h"

#include "win/clipboard.h"
#include "win/controls.h"
#include "win/gdiplus.h"
#include "win/input.h"
#include "win/window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Handler installed before SelectionCommand; commands not handled here go on to it.
LaterCommandHandler gPrevLaterHandler = nullptr;

void RepaintCanvasNow(WindowInfo* win) {
    ScheduleCanvasRepaint(win, 0);
}

// Turns a rectangle dragged up or to the left into one with positive sizes without changing the
// area it covers. For example, x=100, dx=-30 becomes x=70, dx=30.
IntRect Normalized(IntRect r) {
    if (r.dx < 0) {
        r.x += r.dx;
        r.dx = -r.dx;
    }
    if (r.dy < 0) {
        r.y += r.dy;
        r.dy = -r.dy;
    }
    return r;
}

// The high bit of GetKeyState is set while the key is down.
bool IsShiftHeld() {
    return (GetKeyState(VK_SHIFT) & 0x8000) != 0;
}

// Keeps the overlay's visibility in step with the rectangles: visible exactly when there are any.
void SetSelectionRects(WindowInfo* win, std::vector<SelectedPageRect>&& rects) {
    win->selectedPageRects = std::move(rects);
    win->selectionVisible = !win->selectedPageRects.empty();
}

// The anchor (the box's x, y) stays and the size follows the pointer, so dx and dy may be negative
// until EndSelection normalizes them. Autoscroll may then shift the anchor.
void UpdateSelectionHook(WindowInfo* win, int x, int y) {
    win->selectionBox.dx = x - win->selectionBox.x;
    win->selectionBox.dy = y - win->selectionBox.y;
    AutoScrollSelection(win, x, y);
}

void DeleteSelectionHook(WindowInfo* win) {
    DeleteSelection(win, true);
}

bool IsOverTextHook(WindowInfo* win, int x, int y) {
    return win->dm && win->dm->IsOverText(x, y);
}

// Selects the word under the point, then rebuilds the highlight from the glyph selection without
// moving its end (extend is false). A point outside every page does nothing.
void SelectWordAtHook(WindowInfo* win, int x, int y) {
    DisplayModel* dm = win->dm;
    if (!dm || !dm->textSelection) {
        return;
    }
    int page = dm->PageAtPoint(x, y);
    if (!dm->ValidPageNo(page)) {
        return;
    }
    dm->textSelection->SelectWordAtPoint(page, dm->ScreenToPage(page, IntPoint(x, y)));
    ExtendTextSelectionToCursor(win, false);
    RepaintCanvasNow(win);
}

// The rectangle is kept as selectionBox, and each laid-out page it touches gets an entry.
void SelectScreenRectHook(WindowInfo* win, IntRect rect) {
    if (!win->dm) {
        return;
    }
    win->selectionBox = rect;
    SetSelectionRects(win, SelectionFromScreenRect(win->dm, rect));
}

// Without a window, copy returns unhandled without reaching the previous handler. A copy that is
// not permitted, or one in a CHM document, counts as handled and does nothing.
bool SelectionCommand(WindowInfo* win, HWND frame, int cmdId, LPARAM lParam) {
    switch (cmdId) {
        case IDM_COPY_SELECTION:
            if (!win || !win->dm || !HasPermission(Perm_CopySelection) || IsChm(win)) {
                return win != nullptr;
            }
            if (win->selectedPageRects.empty()) {
                PostNotification(win, translations::Translate("Select content with Ctrl+left mouse button"), true,
                                 false, 1);
                return true;
            }
            PutSelectionOnClipboard(win);
            return true;
        case IDM_SELECT_ALL:
            if (win) {
                SelectAll(win);
            }
            return true;
        case LATER_CLEAR_SELECTION:
            if (win) {
                DeleteSelection(win, true);
                RepaintCanvasNow(win);
            }
            return true;
        default:
            break;
    }
    // Any other command goes on to the earlier handler; with none installed, it is unhandled.
    return gPrevLaterHandler && gPrevLaterHandler(win, frame, cmdId, lParam);
}

// How long the window draws a selected area for the clipboard before it
// gives up (a page that takes minutes to draw then gives no image).
constexpr int kCopyImageBudgetMs = 1000;
// How long a copy (or a search for the selected text) waits, all told, for
// the text of the pages it takes; the window does not answer meanwhile.
constexpr int kSelectionTextWaitMs = 2000;

// The area of the page drawn for export, stopped once `ms` have passed;
// null when it failed or was stopped.
PageBitmap* RenderAreaWithin(BaseEngine* engine, int pageNo, float zoom, int rotation, DoubleRect area, int ms) {
    AbortCookie* cookie = nullptr;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    // The timer thread sleeps on ended until done or the budget expires. For example, a 200 ms
    // drawing with ms=1000 wakes it after about 200 ms with no abort. Only when the budget runs
    // out does it start requesting aborts every 10 ms.
    std::thread timer([&] {
        std::unique_lock<std::mutex> guard(lock);
        if (ended.wait_for(guard, std::chrono::milliseconds(ms), [&] { return done; })) {
            return;
        }
        // The engine publishes its cookie once it has started: asked again
        // until the drawing has ended.
        while (!done) {
            // The engine stores the cookie while the timer thread runs alongside, so the pointer
            // is read through an atomic reference rather than under the lock.
            if (AbortCookie* c = std::atomic_ref<AbortCookie*>(cookie).load(std::memory_order_acquire)) {
                c->RequestAbort();
            }
            ended.wait_for(guard, std::chrono::milliseconds(10));
        }
    });
    PageBitmap* bmp = engine->RenderPageBitmap(pageNo, zoom, rotation, &area, RenderPurpose::Export, &cookie);
    {
        std::lock_guard<std::mutex> guard(lock);
        // done is set under the lock so that both the timer's predicate and its loop see it. The
        // join follows, so the timer never outlives the locals it refers to.
        done = true;
    }
    ended.notify_one();
    timer.join();
    // A drawing that was asked to stop yields null, even when the engine returned a bitmap. The
    // cookie is freed here either way.
    if (cookie && cookie->WasAborted()) {
        delete bmp;
        bmp = nullptr;
    }
    delete cookie;
    return bmp;
}

}  // namespace

// Clears the rectangles and hides the overlay. resetText also empties the glyph selection; every
// call in this file passes true.
void DeleteSelection(WindowInfo* win, bool resetText) {
    win->selectedPageRects.clear();
    win->selectionVisible = false;
    if (resetText && win->dm && win->dm->textSelection) {
        win->dm->textSelection->Reset();
    }
}

// Starts a drag at (x, y). It is a text drag unless a rectangle was asked for without Shift, or a
// signature is being placed. Text mode begins only over a valid page; otherwise mouseMode is left
// unchanged and only the box is tracked.
void StartSelection(WindowInfo* win, int x, int y, bool rectangle) {
    DeleteSelection(win, true);
    win->selectionBox = IntRect(x, y, 0, 0);
    win->selectionVisible = true;
    DisplayModel* dm = win->dm;
    bool textDrag = win->mouseMode != MA_PLACING_SIGNATURE && (!rectangle || IsShiftHeld());
    if (textDrag && dm && dm->textSelection) {
        int page = dm->PageAtPoint(x, y);
        if (dm->ValidPageNo(page)) {
            DoublePoint pt = dm->ScreenToPage(page, IntPoint(x, y));
            dm->textSelection->StartAtPoint(page, pt.x, pt.y);
            win->mouseMode = MA_SELECTING_TEXT;
        }
    }
    // Capture keeps mouse messages coming when the pointer leaves the canvas, and the 20 ms timer
    // drives autoscroll; EndSelection releases both.
    SetCapture(win->canvasWnd);
    SetTimer(win->canvasWnd, AUTO_SCROLL_TIMER_ID, 20, nullptr);
    RepaintCanvasNow(win);
}

// Finishes a drag and returns how many page rectangles are selected. A text drag keeps what
// ExtendTextSelectionToCursor built and drops it if empty. A rectangle with zero width or height
// clears the selection; otherwise the normalized box is mapped to pages.
int EndSelection(WindowInfo* win, int x, int y, bool aborted) {
    if (GetCapture() == win->canvasWnd) {
        ReleaseCapture();
    }
    KillTimer(win->canvasWnd, AUTO_SCROLL_TIMER_ID);
    win->signAreaDrag = false;
    if (win->mouseMode == MA_SELECTING_TEXT) {
        ExtendTextSelectionToCursor(win, true);
    }
    win->selectionBox.dx = x - win->selectionBox.x;
    win->selectionBox.dy = y - win->selectionBox.y;
    win->selectionBox = Normalized(win->selectionBox);
    if (aborted || !win->dm) {
        DeleteSelection(win, true);
    } else if (win->mouseMode == MA_SELECTING_TEXT) {
        if (win->selectedPageRects.empty()) {
            DeleteSelection(win, true);
        }
    } else if (win->selectionBox.dx == 0 || win->selectionBox.dy == 0) {
        DeleteSelection(win, true);
    } else {
        SetSelectionRects(win, SelectionFromScreenRect(win->dm, win->selectionBox));
    }
    RepaintCanvasNow(win);
    return (int)win->selectedPageRects.size();
}

// The margin scales with the UI: 15 pixels at scale 1, 30 at scale 2. Points outside the client
// area count as near the edge too.
bool IsNearCanvasEdge(WindowInfo* win, int x, int y) {
    RECT rc{};
    GetClientRect(win->canvasWnd, &rc);
    double margin = 15 * win->uiScale;
    return x < margin || y < margin || x > rc.right - margin || y > rc.bottom - margin;
}

void AutoScrollSelection(WindowInfo* win, int x, int y) {
    if (!win->dm || !IsNearCanvasEdge(win, x, y)) {
        return;
    }
    RECT rc{};
    GetClientRect(win->canvasWnd, &rc);
    double margin = 15 * win->uiScale;
    // Scrolls 10 pixels toward each edge the pointer is near. For example, x=5 with a margin of 15
    // gives stepX -10.
    int stepX = x < margin ? -10 : (x > rc.right - margin ? 10 : 0);
    int stepY = y < margin ? -10 : (y > rc.bottom - margin ? 10 : 0);
    if (stepX == 0 && stepY == 0) {
        return;
    }
    IntRect before = win->dm->GetViewPort();
    ScrollDocumentBy(win, stepX, stepY);
    IntRect after = win->dm->GetViewPort();
    // The anchor stays on the same document point: it moves by what was
    // really scrolled, and the moving corner stays under the pointer.
    int movedX = before.x - after.x, movedY = before.y - after.y;
    // For example, scrolling down by 10 gives movedY -10: the anchor moves up 10 and dy grows by
    // 10, so y+dy stays under the pointer.
    win->selectionBox.x += movedX;
    win->selectionBox.dx -= movedX;
    win->selectionBox.y += movedY;
    win->selectionBox.dy -= movedY;
}

// With extend, moves the text selection's end to the glyph nearest the box's moving corner; a
// corner off every page leaves the end where it was. Either way, the rectangles are rebuilt from
// the glyph selection.
void ExtendTextSelectionToCursor(WindowInfo* win, bool extend) {
    DisplayModel* dm = win->dm;
    if (!dm || !dm->textSelection) {
        return;
    }
    if (extend) {
        int cx = win->selectionBox.x + win->selectionBox.dx;
        int cy = win->selectionBox.y + win->selectionBox.dy;
        int page = dm->PageAtPoint(cx, cy);
        if (dm->ValidPageNo(page)) {
            DoublePoint pt = dm->ScreenToPage(page, IntPoint(cx, cy));
            dm->textSelection->SelectUpTo(page, dm->textSelection->FindClosestGlyph(page, pt.x, pt.y));
        }
    }
    std::vector<SelectedPageRect> rects;
    // The array is owned here and freed after copying; a null result empties the selection.
    if (GrowArray<SelectedPageRect>* found = TextSelectionToPageRects(dm->textSelection)) {
        for (size_t i = 0; i < found->Len(); i++) {
            rects.push_back(found->At(i));
        }
        delete found;
    }
    SetSelectionRects(win, std::move(rects));
}

// Returns one entry per laid-out page whose screen rectangle intersects rect, in page order, with
// the overlap converted to page coordinates. A null model gives none.
std::vector<SelectedPageRect> SelectionFromScreenRect(DisplayModel* dm, IntRect rect) {
    std::vector<SelectedPageRect> res;
    for (int page = 1; dm && page <= dm->PageCount(); page++) {
        if (!dm->PageIsInLayout(page)) {
            continue;
        }
        PageLayoutInfo* pi = dm->PageLayoutAt(page);
        IntRect isect = IntRect::Intersect(pi->screenRect, rect);
        if (isect.IsEmpty()) {
            continue;
        }
        SelectedPageRect sel;
        sel.pageNo = page;
        sel.rect = dm->ScreenRectToPage(page, isect);
        res.push_back(sel);
    }
    return res;
}

// Returns an empty rectangle for CHM documents, invalid pages and pages not visible at all, so
// such entries draw nothing.
IntRect SelectedPageRectToScreen(const SelectedPageRect& sel, DisplayModel* dm) {
    if (!dm || !dm->ValidPageNo(sel.pageNo) || dm->GetEngineKind() == Engine_Chm) {
        return IntRect();
    }
    PageLayoutInfo* pi = dm->PageLayoutAt(sel.pageNo);
    if (!pi || !(DisplayModel::VisibleRatio(*pi) > 0)) {
        return IntRect();
    }
    return dm->PageToScreen(sel.pageNo, sel.rect);
}

// All clipped rectangles go into one path with the winding fill mode, so overlapping parts are
// filled once instead of darkening. Nothing is drawn when every rectangle is clipped away.
void FillRectsWithAlpha(HDC hdc, const std::vector<IntRect>& rects, COLORREF color, BYTE alpha, IntRect clip) {
    Gdiplus::GraphicsPath path(Gdiplus::FillModeWinding);
    bool any = false;
    for (const IntRect& r : rects) {
        IntRect c = IntRect::Intersect(r, clip);
        if (c.IsEmpty()) {
            continue;
        }
        path.AddRectangle(
            Gdiplus::RectF((Gdiplus::REAL)c.x, (Gdiplus::REAL)c.y, (Gdiplus::REAL)c.dx, (Gdiplus::REAL)c.dy));
        any = true;
    }
    if (!any) {
        return;
    }
    Gdiplus::Graphics gfx(hdc);
    Gdiplus::SolidBrush brush(Gdiplus::Color(alpha, GetRValue(color), GetGValue(color), GetBValue(color)));
    gfx.FillPath(&brush, &path);
}

void DrawSelectionOverlay(WindowInfo* win, HDC hdc) {
    DisplayModel* dm = win->dm;
    if (!dm) {
        return;
    }
    std::vector<IntRect> rects;
    // During a rectangle drag or signature placement the live box is drawn. Otherwise the stored
    // page rectangles are drawn, and a text drag refreshes them on every paint.
    if (win->mouseMode == MA_SELECTING || win->mouseMode == MA_PLACING_SIGNATURE) {
        rects.push_back(Normalized(win->selectionBox));
    } else {
        if (win->mouseMode == MA_SELECTING_TEXT) {
            ExtendTextSelectionToCursor(win, true);
            win->selectionVisible = true;
        }
        for (const SelectedPageRect& sel : win->selectedPageRects) {
            rects.push_back(SelectedPageRectToScreen(sel, dm));
        }
    }
    COLORREF color = gGlobalPrefs ? (COLORREF)gGlobalPrefs->fixedPageUI.selectionColor : RGB(0xF5, 0xFC, 0x0C);
    BYTE alpha = 0x5F;
    // Signature placement uses its own colors, and is more opaque while no area is being dragged.
    if (win->mouseMode == MA_PLACING_SIGNATURE) {
        if (win->signAreaDrag) {
            color = 0xCDAC76;
        } else {
            color = 0xFFD3C8;
            alpha = 0x9F;
        }
    }
    IntRect view = dm->GetViewPort();
    // Clipped to the viewport's size, since canvas coordinates start at 0,0.
    FillRectsWithAlpha(hdc, rects, color, alpha, IntRect(0, 0, view.dx, view.dy));
}

// Waits for the text of each page the selection uses, sharing one kSelectionTextWaitMs budget
// across them. If the first page takes 1500 ms of 2000, the next gets at most 500, and pages after
// the budget is spent are asked with 0. Returns false with the first page not ready in
// missingPage; cutPage gets the first page whose text was cut. With no text store it returns true
// at once.
bool AwaitSelectionText(WindowInfo* win, int* missingPage, int* cutPage) {
    *missingPage = 0;
    if (cutPage) {
        *cutPage = 0;
    }
    DisplayModel* dm = win->dm;
    if (!dm || !dm->textStore) {
        return true;
    }
    std::vector<int> pages;
    GlyphSelection* textSel = dm->textSelection;
    if (textSel && !textSel->IsEmpty()) {
        // Every page of the range: one in the middle whose text was not in
        // while the selection was drawn adds its whole text.
        int fromPage, fromGlyph, toPage, toGlyph;
        textSel->GetGlyphRange(&fromPage, &fromGlyph, &toPage, &toGlyph);
        for (int page = fromPage; page <= toPage; page++) {
            pages.push_back(page);
        }
    } else {
        // Rectangles may repeat a page; each page is awaited once.
        for (const SelectedPageRect& sel : win->selectedPageRects) {
            if (std::find(pages.begin(), pages.end(), sel.pageNo) == pages.end()) {
                pages.push_back(sel.pageNo);
            }
        }
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSelectionTextWaitMs);
    for (int page : pages) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (!dm->textStore->AwaitPageText(page, (int)std::max<long long>(left.count(), 0))) {
            *missingPage = page;
            return false;
        }
        if (cutPage && !*cutPage && dm->textStore->PageTextCut(page)) {
            *cutPage = page;
        }
    }
    // The text is all there now: an earlier "still being read" is stale.
    if (win->notifications) {
        win->notifications->RemoveGroup(NG_TEXT_NOT_READ);
    }
    return true;
}

// Names the page by its label when the engine has one, else by its number. The message is posted
// in the NG_TEXT_NOT_READ group, so a later successful wait removes it.
void ReportSelectionTextMissing(WindowInfo* win, int page, const char* what) {
    BaseEngine* engine = win->dm ? win->dm->GetEngine() : nullptr;
    wchar_t* label = engine ? engine->LabelOfPage(page) : nullptr;
    std::wstring number = label ? label : std::to_wstring(page);
    free(label);
    wchar_t* msg = text::FormatW(translations::Translate(what), number.c_str());
    PostNotification(win, msg, false, true, NG_TEXT_NOT_READ);
    free(msg);
}

// The text is gathered and awaited before the clipboard is opened, so the clipboard is not held
// during the wait.
void PutSelectionOnClipboard(WindowInfo* win) {
    DisplayModel* dm = win->dm;
    if (!dm || win->selectedPageRects.empty()) {
        return;
    }
    BaseEngine* engine = dm->GetEngine();
    GlyphSelection* textSel = dm->textSelection;
    bool isTextSelection = textSel && !textSel->IsEmpty();
    std::wstring text;
    bool allowed = engine->CopyingAllowed();
    if (allowed && !engine->HoldsOnlyImages()) {
        // The text is copied whole or not at all: a page whose text is
        // still being read (one slow to read, or a busy machine) leaves the
        // clipboard as it was and says so, rather than copying the rest as
        // if it were all; the page is read on meanwhile, for a later copy.
        int missing = 0, cut = 0;
        if (!AwaitSelectionText(win, &missing, &cut)) {
            ReportSelectionTextMissing(
                win, missing, "Nothing was copied: the text of page %s is still being read. Try again in a moment.");
            return;
        }
        if (cut) {
            // Part of the page's text was lost to the memory limit: the
            // rest is not copied as if it were all.
            ReportSelectionTextMissing(
                win, cut, "Nothing was copied: the memory limit was reached while reading the text of page %s.");
            return;
        }
        if (isTextSelection) {
            if (wchar_t* t = textSel->ExtractText(L"\r\n")) {
                text = t;
                free(t);
            }
        } else {
            for (const SelectedPageRect& sel : win->selectedPageRects) {
                if (wchar_t* t = dm->TextInRect(sel.pageNo, sel.rect)) {
                    text += t;
                    free(t);
                }
            }
        }
    }
    // If the clipboard cannot be opened, nothing changes and no notification is shown.
    if (!OpenClipboard(win->canvasWnd)) {
        return;
    }
    // The earlier clipboard content is dropped even when no text was found.
    EmptyClipboard();
    if (!text.empty()) {
        PutTextOnClipboard(text.c_str(), true);
    }
    if (!allowed) {
        PostNotification(win, translations::Translate("Copying text was denied (copying as image only)"), true, false,
                         1);
    }
    if (allowed && isTextSelection) {
        CloseClipboard();
        return;
    }
    // A rectangle (or text that may not be copied) goes on the clipboard as
    // the image of the first selected area as well.
    const SelectedPageRect& first = win->selectedPageRects.front();
    PageBitmap* bmp = RenderAreaWithin(engine, first.pageNo, dm->GetZoomReal(), dm->GetRotation(), first.rect,
                                       kCopyImageBudgetMs);
    if (bmp) {
        PutBitmapOnClipboard(bmp->hbmp, true);
        delete bmp;
    }
    CloseClipboard();
}

void SelectAll(WindowInfo* win) {
    HWND focus = GetFocus();
    // In the find box or page box, Select All selects the edit text (range 0 to -1) instead of the
    // document.
    if (focus && (focus == win->findBoxWnd || focus == win->pageBoxWnd)) {
        SendMessageW(focus, EM_SETSEL, 0, -1);
        return;
    }
    if (!win->dm || !HasPermission(Perm_CopySelection)) {
        return;
    }
    DeleteSelection(win, true);
    // Covers every shown page whatever the scroll position; the far edges
    // stay in range (lo + INT_MAX does not overflow).
    const int lo = -1073741824;
    IntRect all(lo, lo, INT_MAX, INT_MAX);
    win->selectionBox = all;
    SetSelectionRects(win, SelectionFromScreenRect(win->dm, all));
    RepaintCanvasNow(win);
}

// Setup runs once. It points the canvas's selection callbacks at this file's functions and chains
// SelectionCommand in front of the earlier later-command handler.
void InstallSelectionUI() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    gCanvasFeatures.isOverText = IsOverTextHook;
    gCanvasFeatures.startSelection = StartSelection;
    gCanvasFeatures.updateSelection = UpdateSelectionHook;
    gCanvasFeatures.isNearCanvasEdge = IsNearCanvasEdge;
    gCanvasFeatures.endSelection = EndSelection;
    gCanvasFeatures.deleteSelection = DeleteSelectionHook;
    gCanvasFeatures.selectWordAt = SelectWordAtHook;
    gCanvasFeatures.selectScreenRect = SelectScreenRectHook;
    gCanvasFeatures.paintSelection = DrawSelectionOverlay;
    gPrevLaterHandler = gLaterCommandHandler;
    gLaterCommandHandler = SelectionCommand;
}
