// The canvas of a document window: its procedure and everything the mouse
// does on it — panning, auto-scroll, moving seal previews, following links,
// clicks on signatures and the clicks that place a seal — plus the cursor
// and tooltip over each kind of page element. Painting, scroll bars and the
// wheel are in CanvasPaint.cpp.
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "base/Log.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "shell/AppGlobals.h"
#include "shell/Commands.h"
#include "shell/DocumentOpening.h"
#include "shell/RenderCache.h"
#include "shell/ShellWindows.h"
#include "shell/SigningHandlers.h"
#include "shell/WindowInfo.h"

#include "engines/EngineElements.h"

#include "win/driver.h"
#include "win/input.h"
#include "win/message.h"
#include "win/metrics.h"
#include "win/msgbox.h"
#include "win/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cwchar>
#include <string>

// Hooks that other features fill in. Every use tests the hook first, so with a hook unset its
// feature (selection, text hit tests, inverse search) does nothing here.
CanvasFeatureHooks gCanvasFeatures;

namespace {

// The canvas on which a hover frame around a signature is drawn (removed by
// the next repaint).
HWND gHoverFrameCanvas = nullptr;

// A drag is movement beyond the system drag threshold on either axis. Smaller movement still
// counts as a click.
bool IsDrag(IntPoint a, int x, int y) {
    return std::abs(a.x - x) > GetSystemMetrics(SM_CXDRAG) || std::abs(a.y - y) > GetSystemMetrics(SM_CYDRAG);
}

bool InPresentation(const WindowInfo* win) {
    return win->presentationState != PM_DISABLED;
}

void Repaint(WindowInfo* win) {
    InvalidateRect(win->canvasWnd, nullptr, FALSE);
}

void RepaintNow(WindowInfo* win) {
    InvalidateRect(win->canvasWnd, nullptr, FALSE);
    UpdateWindow(win->canvasWnd);
}

// Hit-tests the start page's links with edges inclusive, so the pixel at x + dx still hits.
// Without disk access no link is found at all.
LinkArea* FindLinkAreaAt(WindowInfo* win, int x, int y) {
    if (!HasPermission(Perm_DiskAccess)) {
        return nullptr;
    }
    for (LinkArea& link : win->startPageLinks) {
        const IntRect& r = link.rect;
        if (r.x <= x && x <= r.x + r.dx && r.y <= y && y <= r.y + r.dy) {
            return &link;
        }
    }
    return nullptr;
}

// Without a hook, no point counts as text, so presses pan instead of selecting.
bool IsOverText(WindowInfo* win, int x, int y) {
    return gCanvasFeatures.isOverText && gCanvasFeatures.isOverText(win, x, y);
}

IntRect ElementScreenRect(WindowInfo* win, PageElement* el) {
    return win->dm->PageToScreen(el->GetPageNumber(), el->GetBounds());
}

// The tip follows two abilities of the element, which gives four texts for the four combinations.
const wchar_t* SealPreviewTip(PageElement* el) {
    bool move = el->CanMove();
    bool confirm = el->CanConfirmSigning();
    if (move && confirm) {
        return translations::Translate(
            "Drag the seal to a suitable position, and right click to complete the signature");
    }
    if (move) {
        return translations::Translate("Drag the seal to a suitable position");
    }
    if (confirm) {
        return translations::Translate("Unsigned preview seal, right click to complete the signature");
    }
    return translations::Translate("Unsigned preview seal");
}

// Draws on the window DC outside WM_PAINT, one pixel outside the element. It records the canvas so
// that RemoveHoverFrame knows a repaint is needed to erase the frame.
void DrawHoverFrame(WindowInfo* win, IntRect r) {
    HDC hdc = GetDC(win->canvasWnd);
    if (!hdc) {
        return;
    }
    HBRUSH black = (HBRUSH)GetStockObject(BLACK_BRUSH);
    RECT rc = {r.x - 1, r.y - 1, r.x + r.dx + 1, r.y + r.dy + 1};
    FrameRect(hdc, &rc, black);
    ReleaseDC(win->canvasWnd, hdc);
    gHoverFrameCanvas = win->canvasWnd;
}

// Only the canvas holding a frame is repainted, and at once, so moving off a signature erases the
// frame without repainting on every mouse move.
void RemoveHoverFrame(WindowInfo* win) {
    if (gHoverFrameCanvas == win->canvasWnd) {
        gHoverFrameCanvas = nullptr;
        RepaintNow(win);
    }
}

// Mode 0 over the document: the cursor and tooltip of the element under the
// pointer.
bool SetCursorOverDocument(WindowInfo* win, POINT pt) {
    DisplayModel* dm = win->dm;
    // A page's links find their pages among all pages of the document, so
    // a long document's elements are looked up once its pages are read,
    // just after its first page is on screen: a pointer resting on the
    // window must not hold that page up.
    if (win->structureUndecided && dm->GetEngine()->StructurePending()) {
        SetCursor(gCursorArrow);
        return true;
    }
    // ElementAtPoint hands over an object that each branch below deletes. The Image default for
    // kind is only read together with a non-null el.
    PageElement* el = dm->ElementAtPoint(pt.x, pt.y);
    PageElementKind kind = el ? el->GetKind() : PageElementKind::Image;
    if (el && kind == PageElementKind::Link) {
        wchar_t* text = el->GetValueText();
        ShowTooltip(win, ElementScreenRect(win, el), text, true);
        free(text);
        delete el;
        SetCursor(gCursorHand);
        return true;
    }
    // A status code with no text hides the tooltip; the frame is drawn either way.
    if (el && kind == PageElementKind::Signature) {
        auto* sig = static_cast<PdfSignature*>(el);
        const wchar_t* text = SignatureStatusText(sig->verified, sig->status);
        IntRect r = ElementScreenRect(win, el);
        if (text) {
            ShowTooltip(win, r, text, true);
        } else {
            HideTooltip(win);
        }
        DrawHoverFrame(win, r);
        delete el;
        SetCursor(gCursorHand);
        return true;
    }
    if (el && kind == PageElementKind::SealPreview) {
        ShowTooltip(win, ElementScreenRect(win, el), SealPreviewTip(el), true);
        if (el->CanMove()) {
            SetCursor(gCursorSizeAll);
        }
        delete el;
        return true;
    }
    // el may be null here, which delete accepts.
    delete el;
    HideTooltip(win);
    RemoveHoverFrame(win);
    SetCursor(IsOverText(win, pt.x, pt.y) ? gCursorIBeam : gCursorArrow);
    return true;
}

// With no hook this returns null and the caller falls back to the arrow.
HCURSOR SealCursor(WindowInfo* win) {
    return gSealCursorHooks.sealCursor ? gSealCursorHooks.sealCursor(win) : nullptr;
}

void ShowInvalidSigningArea(WindowInfo* win) {
    MessageBoxW(win->frameWnd, translations::Translate("Invalid Signing area."),
                translations::Translate("Signing Tips"), MB_OK | MB_ICONINFORMATION);
}

// The point must lie on the element's own page before converting to page coordinates; -1 means
// outside every page. Button-up uses this to require that the release is still on the pressed
// element.
bool PointInElement(WindowInfo* win, PageElement* el, int x, int y) {
    int page = win->dm->PageAtPoint(x, y);
    if (page == -1 || page != el->GetPageNumber()) {
        return false;
    }
    DoublePoint pt = win->dm->ScreenToPage(page, IntPoint(x, y));
    return el->GetBounds().Contains(pt);
}

bool StartsWithNoCase(const wchar_t* s, const wchar_t* prefix) {
    size_t n = wcslen(prefix);
    return wcslen(s) >= n && wcsncasecmp(s, prefix, n) == 0;
}

// Fixed command targets are matched exactly, and web and mail schemes go to the browser. Any other
// target is opened as a file path in this window.
void ClickStartPageLink(WindowInfo* win, LinkArea* link) {
    const wchar_t* target = link->target;
    if (!target) {
        return;
    }
    if (wcscmp(target, L"<File,Open>") == 0) {
        SendMessageW(win->frameWnd, WM_COMMAND, IDM_OPEN, 0);
    } else if (wcscmp(target, L"<View,HideList>") == 0 || wcscmp(target, L"<View,ShowList>") == 0) {
        if (gGlobalPrefs) {
            gGlobalPrefs->showStartPage = wcscmp(target, L"<View,ShowList>") == 0;
        }
        Repaint(win);
    } else if (StartsWithNoCase(target, L"http:") || StartsWithNoCase(target, L"https:") ||
               StartsWithNoCase(target, L"mailto:")) {
        OpenLinkInBrowser(target);
    } else {
        // The link's text may go with the start page when the file opens.
        wchar_t* path = text::DupW(target);
        OpenDocumentParams params;
        params.fileName = path;
        params.targetWindow = win;
        OpenDocument(params);
        // The copy is freed only after OpenDocument has returned.
        free(path);
    }
}

// Capture makes the release reach the canvas even outside it. pressPos stays the reference point
// for every offset of the move.
void StartMovingElement(WindowInfo* win, int x, int y) {
    SetCapture(win->canvasWnd);
    win->lastMousePos = IntPoint(x, y);
    win->pressPos = IntPoint(x, y);
    win->mouseMode = MA_MOVING_ELEMENT;
}

// The offset of a moved seal preview's outline, limited so that it stays on
// its page.
IntPoint LimitedPreviewOffset(WindowInfo* win, int x, int y) {
    // Each offset is clamped so the element's screen rectangle stays inside its page's. Example:
    // element x 100..300 on a page spanning 80..500; a drag of +250 is cut to +200, and one of -50
    // to -20. The result is (0,0) when the page has no layout.
    PageElement* el = win->pressedElement;
    int dx = x - win->pressPos.x;
    int dy = y - win->pressPos.y;
    PageLayoutInfo* pi = win->dm->PageLayoutAt(el->GetPageNumber());
    if (!pi) {
        return IntPoint(0, 0);
    }
    IntRect r = ElementScreenRect(win, el);
    const IntRect& page = pi->screenRect;
    dx = std::max(dx, page.x - r.x);
    dx = std::min(dx, page.x + page.dx - (r.x + r.dx));
    dy = std::max(dy, page.y - r.y);
    dy = std::min(dy, page.y + page.dy - (r.y + r.dy));
    return IntPoint(dx, dy);
}

// The move is measured in page units between the press and release points, not the clamped screen
// offset. Example: a page box 0..612 and bounds x 500..600; a request of dx 50 becomes min(max(50,
// 1-500), 611-600) = 11.
void FinishMovingElement(WindowInfo* win, int x, int y, bool aborted) {
    ReleaseCapture();
    SetCursor(gCursorArrow);
    PageElement* el = win->pressedElement;
    if (aborted || !el || !win->dm) {
        return;
    }
    DisplayModel* dm = win->dm;
    int page = el->GetPageNumber();
    PageLayoutInfo* pi = dm->PageLayoutAt(page);
    if (!pi) {
        return;
    }
    DoublePoint to = dm->ScreenToPage(page, IntPoint(x, y));
    DoublePoint from = dm->ScreenToPage(page, win->pressPos);
    double dx = to.x - from.x;
    double dy = to.y - from.y;
    DoubleRect b = el->GetBounds();
    DoubleRect box = dm->PageBox(page);
    // The preview keeps at least one point inside the page box on every side.
    double minX = box.x + 1, maxX = box.x + box.dx - 1;
    double minY = box.y + 1, maxY = box.y + box.dy - 1;
    dx = std::min(std::max(dx, minX - b.x), maxX - (b.x + b.dx));
    dy = std::min(std::max(dy, minY - b.y), maxY - (b.y + b.dy));
    // A move that clamps to nothing changes nothing and repaints nothing.
    if (dx == 0 && dy == 0) {
        return;
    }
    el->MoveBy(dx, dy);
    // Both the old and the new bounds are invalidated, so cached bitmaps show the seal neither in
    // its old place nor missing from its new one.
    if (gRenderCache) {
        gRenderCache->Invalidate(dm, page, b);
        gRenderCache->Invalidate(dm, page, el->GetBounds());
    }
    Repaint(win);
}

// Callers pass whether the press was a click as aborted, so a click scrolls nothing more.
void FinishPan(WindowInfo* win, int x, int y, bool aborted) {
    ReleaseCapture();
    SetCursor(gCursorArrow);
    if (aborted) {
        return;
    }
    // Every move already scrolled; what is left is normally nothing.
    ScrollDocumentBy(win, win->lastMousePos.x - x, win->lastMousePos.y - y);
}

// The hook's result is not needed here, unlike when a signing area is placed.
void EndSelection(WindowInfo* win, int x, int y, bool aborted) {
    if (gCanvasFeatures.endSelection) {
        gCanvasFeatures.endSelection(win, x, y, aborted);
    }
}

// Any earlier selection is removed before the rectangle is selected, as for a double-clicked image
// or a launched link's area.
void SelectScreenRect(WindowInfo* win, IntRect r) {
    if (!gCanvasFeatures.selectScreenRect) {
        return;
    }
    if (gCanvasFeatures.deleteSelection) {
        gCanvasFeatures.deleteSelection(win);
    }
    gCanvasFeatures.selectScreenRect(win, r);
    Repaint(win);
}

// At most one action happens, in this order: clear a visible selection (deferred as a later
// command), else hide permanent forward-search marks, else in presentation turn the page,
// backwards with Shift.
void ClickWithoutElement(WindowInfo* win, bool shift) {
    if (win->selectionVisible) {
        DispatchLaterCommand(win, win->frameWnd, LATER_CLEAR_SELECTION, 0);
    } else if (win->forwardSearchMarksVisible && gGlobalPrefs && gGlobalPrefs->forwardSearch.highlightPermanent) {
        win->forwardSearchMarksVisible = false;
        Repaint(win);
    } else if (win->presentationState == PM_ENABLED) {
        if (shift) {
            win->dm->GoToPrevPage(0);
        } else {
            win->dm->GoToNextPage();
        }
    }
}

void FollowLinkElement(WindowInfo* win, PageElement* el) {
    PageDestination* dest = el->GetDestination();
    // The rectangle is read before following the link, because following can navigate or close the
    // window; the window is checked again afterwards.
    IntRect r = ElementScreenRect(win, el);
    DestinationKind kind = dest ? dest->GetKind() : DestinationKind::None;
    FollowLinkDestination(win, dest);
    SetCursor(gCursorArrow);
    if ((kind == DestinationKind::LaunchURL || kind == DestinationKind::LaunchFile) && WindowInfoStillValid(win) &&
        win->dm) {
        SelectScreenRect(win, r);
    }
}

void CanvasContextMenu(WindowInfo* win, int x, int y) {
    // Without a document the start page's menu is shown. The coordinates are packed into lParam
    // for the deferred command.
    int cmd = win->dm ? LATER_CANVAS_CONTEXT_MENU : LATER_START_PAGE_CONTEXT_MENU;
    DispatchLaterCommand(win, win->frameWnd, cmd, MAKELPARAM(x, y));
}

// The canvas' line in the driver's window dump: the view and the screen
// rectangles of the visible pages, as the display model gives them.
std::string CanvasDumpState(HWND hwnd) {
    // Builds, for example, " mode=.. zoom=.. ... visible=[1:0,0,800,600 2:...]". A window with a
    // path but no model reports failed, and one with neither reports none. Each piece is cut to
    // buf's 160 bytes.
    WindowInfo* win = WindowInfoForHwnd(hwnd);
    if (!win || !win->dm) {
        return win && win->filePath ? " document=failed" : " document=none";
    }
    DisplayModel* dm = win->dm;
    char buf[160];
    snprintf(buf, sizeof(buf), " mode=%d zoom=%g rotation=%d page=%d pages=%d mouse=%d view=%d,%d,%d,%d visible=[",
             dm->GetDisplayMode(), dm->GetZoomVirtual(), dm->GetRotation(), dm->CurrentPage(), dm->PageCount(),
             win->mouseMode, dm->GetViewPort().x, dm->GetViewPort().y, dm->GetViewPort().dx, dm->GetViewPort().dy);
    std::string out = buf;
    bool first = true;
    for (int p = 1; p <= dm->PageCount(); p++) {
        PageLayoutInfo* pi = dm->PageLayoutAt(p);
        if (!pi || !pi->shown || DisplayModel::VisibleRatio(*pi) <= 0) {
            continue;
        }
        const IntRect& r = pi->screenRect;
        snprintf(buf, sizeof(buf), "%s%d:%d,%d,%d,%d", first ? "" : " ", p, r.x, r.y, r.dx, r.dy);
        out += buf;
        first = false;
    }
    return out + "]";
}

// Called on every canvas message, but it registers only on the first.
void RegisterCanvasDumpState() {
    static bool done = false;
    if (!done) {
        done = true;
        drv::RegisterStateProvider(kCanvasClassName, CanvasDumpState);
    }
}

}  // namespace

// Unverified signatures always give the same text whatever the status. Codes not listed give null,
// which hides the tooltip in SetCursorOverDocument.
const wchar_t* SignatureStatusText(bool verified, int status) {
    if (!verified) {
        return translations::Translate("Signature is not verified");
    }
    switch (status) {
        case 1:
            return translations::Translate("Signature is valid");
        case 0:
            return translations::Translate("Signature is not verified");
        case -5:
            return translations::Translate("Unsigned signature field");
        case -10:
            return translations::Translate("Unsupported subfilter of the signature");
        case -15:
            return translations::Translate(
                "There is an error in the document and the signature is at risk of being attacked");
        case -20:
        case -30:
        case -50:
        case -60:
            return translations::Translate("The signer's identity is unknown");
        case -40:
            return translations::Translate("The certificate has exceeded the time of validity");
        case -90:
        case -100:
            return translations::Translate("Signature is invalid");
        default:
            return nullptr;
    }
}

// When present, the hook does all the work; otherwise only the placing mode is left.
void ResetSignFileButton(WindowInfo* win) {
    if (gSealCursorHooks.resetSignFileButton) {
        gSealCursorHooks.resetSignFileButton(win);
        return;
    }
    if (win->mouseMode == MA_PLACING_SIGNATURE) {
        win->mouseMode = MA_IDLE;
    }
}

// True means the cursor was set here and WM_SETCURSOR returns 1; false lets DefWindowProc set it.
bool CanvasSetCursor(WindowInfo* win, HWND hwnd) {
    POINT pt{};
    bool inCanvas = false;
    if (GetCursorPosInClient(&pt, hwnd)) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        inCanvas = PtInRect(&rc, pt);
    }
    if (!win->filePath) {
        LinkArea* link = inCanvas ? FindLinkAreaAt(win, pt.x, pt.y) : nullptr;
        if (link) {
            ShowTooltip(win, link->rect, link->tooltip, false);
            SetCursor(gCursorHand);
        } else {
            HideTooltip(win);
            SetCursor(gCursorArrow);
        }
        return true;
    }
    // A file without a display model leaves the cursor to the default procedure.
    if (!win->dm) {
        HideTooltip(win);
        return false;
    }
    // Any active mouse mode hides the tooltip; idle mode decides per element.
    if (win->mouseMode != MA_IDLE) {
        HideTooltip(win);
    }
    switch (win->mouseMode) {
        case MA_IDLE:
            if (inCanvas) {
                return SetCursorOverDocument(win, pt);
            }
            HideTooltip(win);
            // Outside the canvas, only presentation mode claims the message, keeping the default
            // procedure from setting a cursor.
            return InPresentation(win);
        case MA_DRAGGING:
        case MA_DRAGGING_RIGHT:
            SetCursor(gCursorDrag);
            return true;
        case MA_SCROLLING:
            SetCursor(gCursorSizeAll);
            return true;
        case MA_SELECTING_TEXT:
            SetCursor(gCursorIBeam);
            return true;
        case MA_PLACING_SIGNATURE:
            if (inCanvas && win->dm->IsPointInViewport(pt.x, pt.y)) {
                // Types 1 and 2 place by area and 3 by seal cursor; other types leave the cursor
                // as it is.
                if (win->signType == 1 || win->signType == 2) {
                    SetCursor(gCursorScroll);
                } else if (win->signType == 3) {
                    HCURSOR seal = SealCursor(win);
                    SetCursor(seal ? seal : gCursorArrow);
                }
            } else {
                SetCursor(gCursorArrow);
            }
            return true;
        default:
            return InPresentation(win);
    }
}

void CanvasLButtonDown(WindowInfo* win, int x, int y, WPARAM keys) {
    if (!win->filePath) {
        // The start page link under the press is remembered, so the release can require the same
        // link.
        win->pressedStartPageLink = FindLinkAreaAt(win, x, y);
    }
    if (!win->dm) {
        return;
    }
    // A left press during a right-button pan is ignored.
    if (win->mouseMode == MA_DRAGGING_RIGHT) {
        return;
    }
    // A left press only ends middle-button auto-scroll and does nothing else.
    if (win->mouseMode == MA_SCROLLING) {
        win->mouseMode = MA_IDLE;
        return;
    }
    SetFocus(win->frameWnd);

    // The press replaces what an earlier one held.
    delete win->pressedElement;
    win->pressedElement = nullptr;
    PageElement* el = win->dm->ElementAtPoint(x, y);
    if (el) {
        PageElementKind kind = el->GetKind();
        // Only links, signatures and seal previews are kept for the release; other elements are
        // deleted at once.
        if (kind == PageElementKind::Link || kind == PageElementKind::Signature ||
            kind == PageElementKind::SealPreview) {
            win->pressedElement = el;
        } else {
            delete el;
        }
    }
    // clickPending lasts until the pointer moves beyond the drag threshold.
    win->clickPending = true;
    win->pressPos = IntPoint(x, y);

    if (win->mouseMode == MA_PLACING_SIGNATURE) {
        // Area signing types start an area selection; every placement itself happens on release.
        if ((win->signType == 1 || win->signType == 2) && gCanvasFeatures.startSelection) {
            win->signAreaDrag = true;
            gCanvasFeatures.startSelection(win, x, y, true);
        }
        return;
    }
    PageElement* pressed = win->pressedElement;
    if (pressed && pressed->GetKind() == PageElementKind::SealPreview && pressed->CanMove()) {
        StartMovingElement(win, x, y);
        return;
    }
    const bool shift = (keys & MK_SHIFT) != 0;
    const bool ctrl = (keys & MK_CONTROL) != 0;
    // A selection starts when allowed and a hook exists: over text without Shift, or anywhere with
    // Ctrl.
    if (HasPermission(Perm_CopySelection) && gCanvasFeatures.startSelection &&
        ((!shift && IsOverText(win, x, y)) || ctrl)) {
        win->mouseMode = MA_SELECTING;
        gCanvasFeatures.startSelection(win, x, y, ctrl);
        return;
    }
    // Otherwise the press pans, with capture so the release arrives even outside.
    SetCapture(win->canvasWnd);
    win->mouseMode = MA_DRAGGING;
    win->lastMousePos = IntPoint(x, y);
    SetCursor(gCursorDrag);
}

void CanvasMouseMove(WindowInfo* win, int x, int y) {
    if (!win->dm) {
        return;
    }
    // In presentation, a pointer hidden by the timer shows again when it moves. The 3000 ms timer
    // is restarted, so it hides again after three idle seconds.
    if (InPresentation(win) && (x != win->lastMousePos.x || y != win->lastMousePos.y) && !GetCursor()) {
        if (win->mouseMode == MA_IDLE) {
            SetCursor(gCursorArrow);
        } else {
            SendMessageW(win->canvasWnd, WM_SETCURSOR, 0, 0);
        }
        SetTimer(win->canvasWnd, HIDE_CURSOR_TIMER_ID, 3000, nullptr);
    }
    if (win->clickPending && IsDrag(win->pressPos, x, y)) {
        win->clickPending = false;
        // After a drag the element no longer gets a click, but a moved seal still needs it for the
        // release.
        if (win->mouseMode != MA_MOVING_ELEMENT) {
            delete win->pressedElement;
            win->pressedElement = nullptr;
        }
    }
    switch (win->mouseMode) {
        case MA_IDLE:
            win->lastMousePos = IntPoint(x, y);
            break;
        case MA_DRAGGING:
        case MA_DRAGGING_RIGHT:
            // The document scrolls by the pointer's movement reversed, so the content follows the
            // pointer.
            ScrollDocumentBy(win, win->lastMousePos.x - x, win->lastMousePos.y - y);
            win->lastMousePos = IntPoint(x, y);
            break;
        case MA_MOVING_ELEMENT:
            if (win->pressedElement) {
                IntPoint off = LimitedPreviewOffset(win, x, y);
                // lastMousePos stores the press point plus the clamped offset, not the raw pointer
                // position.
                win->lastMousePos = IntPoint(win->pressPos.x + off.x, win->pressPos.y + off.y);
                Repaint(win);
            }
            break;
        case MA_SELECTING:
        case MA_SELECTING_TEXT:
            if (win->mouseMode == MA_SELECTING_TEXT) {
                SetCursor(gCursorIBeam);
            }
            if (gCanvasFeatures.updateSelection) {
                gCanvasFeatures.updateSelection(win, x, y);
            }
            RepaintNow(win);
            win->lastMousePos = IntPoint(x, y);
            break;
        case MA_SCROLLING:
            // The step is one tenth of the distance from the press point, per tick of the 20 ms
            // timer: 55 px below gives 5 px, and integer division makes less than 10 px give none.
            win->autoScrollStep = IntPoint((x - win->pressPos.x) / 10, (y - win->pressPos.y) / 10);
            win->lastMousePos = IntPoint(x, y);
            break;
        case MA_PLACING_SIGNATURE:
            if (win->signAreaDrag && gCanvasFeatures.updateSelection) {
                gCanvasFeatures.updateSelection(win, x, y);
                RepaintNow(win);
            }
            win->lastMousePos = IntPoint(x, y);
            break;
        default:
            break;
    }
}

void CanvasLButtonUp(WindowInfo* win, int x, int y, WPARAM keys) {
    if (!win->filePath) {
        SetFocus(win->frameWnd);
        LinkArea* link = FindLinkAreaAt(win, x, y);
        LinkArea* pressed = win->pressedStartPageLink;
        win->pressedStartPageLink = nullptr;
        // A link opens only when the press and the release are on the same link.
        if (link && link == pressed) {
            ClickStartPageLink(win, link);
        }
        return;
    }
    win->pressedStartPageLink = nullptr;
    // Idle releases have nothing to finish, and a right-button pan is finished by the right
    // button.
    if (!win->dm || win->mouseMode == MA_IDLE || win->mouseMode == MA_DRAGGING_RIGHT) {
        return;
    }
    const bool isClick = win->clickPending && !IsDrag(win->pressPos, x, y);

    if (win->mouseMode == MA_PLACING_SIGNATURE) {
        if (win->signType == 1 || win->signType == 2) {
            win->signAreaDrag = false;
            int rects = gCanvasFeatures.endSelection ? gCanvasFeatures.endSelection(win, x, y, isClick) : 0;
            // An area placement must yield exactly one rectangle; otherwise the user is told and
            // the selection removed.
            if (rects != 1) {
                ShowInvalidSigningArea(win);
                if (gCanvasFeatures.deleteSelection) {
                    gCanvasFeatures.deleteSelection(win);
                }
                Repaint(win);
                return;
            }
        } else if (win->signType == 3) {
            // A seal placement needs the press point on a page.
            if (win->dm->PageAtPoint(win->pressPos.x, win->pressPos.y) == -1) {
                ShowInvalidSigningArea(win);
                return;
            }
        }
        // The mouse mode and pressed element are not reset on this path.
        if (gSigningHandlers.OnPlaceSignature) {
            gSigningHandlers.OnPlaceSignature(win);
        }
        return;
    }

    switch (win->mouseMode) {
        case MA_MOVING_ELEMENT:
            FinishMovingElement(win, x, y, false);
            break;
        case MA_DRAGGING:
            FinishPan(win, x, y, isClick);
            break;
        case MA_SCROLLING:
            KillTimer(win->canvasWnd, AUTO_SCROLL_TIMER_ID);
            win->autoScrollStep = IntPoint();
            break;
        case MA_SELECTING:
        case MA_SELECTING_TEXT:
            EndSelection(win, x, y, isClick);
            break;
        default:
            break;
    }

    // The pressed element is taken over here and deleted at the end, whichever branch runs.
    PageElement* el = win->pressedElement;
    win->pressedElement = nullptr;
    win->mouseMode = MA_IDLE;

    if (isClick) {
        // A click on a black or white presentation screen only brings back the page.
        if (win->presentationState == PM_BLACK_SCREEN || win->presentationState == PM_WHITE_SCREEN) {
            win->presentationState = PM_ENABLED;
            Repaint(win);
        } else if (!el || !PointInElement(win, el, x, y)) {
            ClickWithoutElement(win, (keys & MK_SHIFT) != 0);
        } else if (el->GetKind() == PageElementKind::Signature) {
            if (gSigningHandlers.OnClickSignature) {
                gSigningHandlers.OnClickSignature(win, static_cast<PdfSignature*>(el));
            }
        } else if (el->GetKind() == PageElementKind::Link) {
            FollowLinkElement(win, el);
        }
    }
    delete el;
}

void CanvasLButtonDblClk(WindowInfo* win, int x, int y, WPARAM keys) {
    // onlyLeft is false when Shift, Ctrl or another button is also down.
    const bool onlyLeft = (keys & ~(WPARAM)MK_LBUTTON) == 0;
    // In presentation, or without a document, a double-click acts as one more press.
    if ((InPresentation(win) && onlyLeft) || !win->dm) {
        CanvasLButtonDown(win, x, y, keys);
        return;
    }
    // Inverse search gets the first chance; when it handles the click nothing else happens.
    if (gGlobalPrefs && gGlobalPrefs->enableTeXEnhancements && onlyLeft && gCanvasFeatures.inverseSearch &&
        gCanvasFeatures.inverseSearch(win, x, y)) {
        return;
    }
    if (IsOverText(win, x, y)) {
        if (gCanvasFeatures.selectWordAt) {
            gCanvasFeatures.selectWordAt(win, x, y);
        }
        Repaint(win);
        return;
    }
    PageElement* el = win->dm->ElementAtPoint(x, y);
    if (!el) {
        return;
    }
    if (el->GetKind() == PageElementKind::Image) {
        SelectScreenRect(win, ElementScreenRect(win, el));
    } else if (el->GetKind() == PageElementKind::Link) {
        // A link double-click acts as a new press, so the following release follows the link.
        CanvasLButtonDown(win, x, y, keys);
    }
    delete el;
}

void CanvasRButtonDown(WindowInfo* win, int x, int y) {
    if (!win->dm) {
        // Without a document only the press point is kept, so the release can tell a click from a
        // drag.
        SetFocus(win->frameWnd);
        win->pressPos = IntPoint(x, y);
        return;
    }
    // A right press ends middle-button auto-scroll and does nothing else.
    if (win->mouseMode == MA_SCROLLING) {
        KillTimer(win->canvasWnd, AUTO_SCROLL_TIMER_ID);
        win->mouseMode = MA_IDLE;
        return;
    }
    if (win->mouseMode != MA_IDLE) {
        return;
    }
    SetFocus(win->frameWnd);
    win->clickPending = true;
    win->pressPos = IntPoint(x, y);
    win->lastMousePos = IntPoint(x, y);
    SetCapture(win->canvasWnd);
    // The right button pans just as the left does; a release without movement is a click.
    win->mouseMode = MA_DRAGGING_RIGHT;
    SetCursor(gCursorDrag);
}

void CanvasRButtonUp(WindowInfo* win, int x, int y, WPARAM keys) {
    if (!win->dm) {
        if (!IsDrag(win->pressPos, x, y)) {
            CanvasContextMenu(win, x, y);
        }
        return;
    }
    if (win->mouseMode == MA_PLACING_SIGNATURE) {
        // A right release while placing cancels placement.
        ResetSignFileButton(win);
        return;
    }
    if (win->mouseMode != MA_DRAGGING_RIGHT) {
        return;
    }
    const bool isClick = win->clickPending && !IsDrag(win->pressPos, x, y);
    FinishPan(win, x, y, isClick);
    win->mouseMode = MA_IDLE;
    if (!isClick) {
        return;
    }
    const bool ctrl = (keys & MK_CONTROL) != 0;
    // In presentation a right click goes back, and forward with Shift, the reverse of the left
    // button. Ctrl opens the menu instead.
    if (win->presentationState == PM_ENABLED && !ctrl) {
        if (keys & MK_SHIFT) {
            win->dm->GoToNextPage();
        } else {
            win->dm->GoToPrevPage(0);
        }
    } else if (win->presentationState == PM_BLACK_SCREEN || win->presentationState == PM_WHITE_SCREEN) {
        win->presentationState = PM_ENABLED;
        Repaint(win);
    } else {
        CanvasContextMenu(win, x, y);
    }
}

// A second middle press ends auto-scroll; the timer that WndProc started then stops itself on its
// next tick, when the mode is no longer scrolling.
void CanvasMButtonDown(WindowInfo* win, int x, int y) {
    if (win->mouseMode == MA_SCROLLING) {
        win->mouseMode = MA_IDLE;
        return;
    }
    if (win->mouseMode != MA_IDLE) {
        return;
    }
    win->mouseMode = MA_SCROLLING;
    win->pressPos = IntPoint(x, y);
    win->autoScrollStep = IntPoint();
    SetCursor(gCursorSizeAll);
}

namespace {

// Timers come after input, posted work and painting, so what waits for the
// first paint (the opened file's notes on disk, then the page sizes and the
// rest of the document) is done while the window is idle, a slice per
// tick. The first page goes on screen
// first: until the current page's bitmap is in the cache the tick waits,
// for at most about half a second (a page that fails to render is never
// cached).
constexpr UINT kPageBoxesTickMs = 10;
// Each tick reads for at most 8 ms within its 10 ms interval.
constexpr int kPageBoxesSliceMs = 8;
// 50 waits of 10 ms each give the half-second limit.
constexpr int kPageBoxesMaxWaits = 50;

// Without a display model nothing is pending.
bool HasUnreadParts(WindowInfo* win) {
    DisplayModel* dm = win->dm;
    return dm && (HasOpenedFileNotes(win) || dm->HasPendingPageBoxes() || dm->GetEngine()->StructurePending() ||
                  win->structureUndecided);
}

// Each tick does one step, in order: wait for the first page, then the notes, then one slice of
// page boxes, then the structure.
void ReadPageBoxesSlice(HWND hwnd, WindowInfo* win) {
    DisplayModel* dm = win->dm;
    if (!HasUnreadParts(win)) {
        KillTimer(hwnd, PAGE_BOXES_TIMER_ID);
        return;
    }
    int page = dm->CurrentPage();
    bool shown = gRenderCache && dm->ValidPageNo(page) && gRenderCache->Has(dm, page, dm->GetRotation());
    // The counter only grows while the page is missing; at the 50th wait the tick goes on anyway.
    if (!shown && ++win->pageBoxWaits < kPageBoxesMaxWaits) {
        return;
    }
    if (HasOpenedFileNotes(win)) {
        WriteOpenedFileNotes(win);
        return;
    }
    // A true result keeps the timer running for another slice.
    if (dm->HasPendingPageBoxes() && dm->ReadPendingPageBoxes(kPageBoxesSliceMs)) {
        return;
    }
    // The timer is stopped before the structure is loaded, so a long load cannot start another
    // tick.
    KillTimer(hwnd, PAGE_BOXES_TIMER_ID);
    BaseEngine* engine = dm->GetEngine();
    if (engine->StructurePending() || win->structureUndecided) {
        // The embedded files and the signature fields: the sidebar, the
        // signatures banner and the unsigned fields' marks are decided
        // again now that they are known.
        engine->LoadStructure();
        win->structureUndecided = false;
        LogF("Canvas: the rest of the document read (%d pages)", engine->GetPageCount());
        if (gFrameExtras.documentChanged) {
            gFrameExtras.documentChanged(win);
        }
        InvalidateRect(hwnd, nullptr, FALSE);
    }
}

// A script's wait for the window to go idle waits for these reads too.
bool AnyWindowHasUnreadParts() {
    // Registered as a busy check, so a script's idle wait sees unread parts in any window.
    for (WindowInfo* win : gDocumentWindows) {
        if (win->canvasWnd && HasUnreadParts(win)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The busy check is added once for all windows. Each start resets the wait counter, and SetTimer
// with the same ID replaces a running timer.
void StartReadingPageBoxes(WindowInfo* win) {
    if (!win->canvasWnd || !HasUnreadParts(win)) {
        return;
    }
    static bool busyCheckAdded = false;
    if (!busyCheckAdded) {
        busyCheckAdded = true;
        drv::AddBusyCheck(AnyWindowHasUnreadParts);
    }
    win->pageBoxWaits = 0;
    SetTimer(win->canvasWnd, PAGE_BOXES_TIMER_ID, kPageBoxesTickMs, nullptr);
}

// Timers not listed go to the stress-test hook.
void CanvasTimer(HWND hwnd, UINT_PTR timerId, WindowInfo* win) {
    switch (timerId) {
        case PAGE_BOXES_TIMER_ID:
            ReadPageBoxesSlice(hwnd, win);
            return;
        case REPAINT_TIMER_ID:
            // The repaint timer fires once: its ID is cleared and it is stopped.
            win->repaintTimerId = 0;
            KillTimer(hwnd, REPAINT_TIMER_ID);
            InvalidateRect(hwnd, nullptr, FALSE);
            return;
        case AUTO_SCROLL_TIMER_ID:
            // While selecting, a pointer near the edge gets a synthetic move, so the selection
            // extends as the view scrolls.
            if (win->mouseMode == MA_SELECTING || win->mouseMode == MA_SELECTING_TEXT) {
                POINT pt;
                if (GetCursorPosInClient(&pt, hwnd) && gCanvasFeatures.isNearCanvasEdge &&
                    gCanvasFeatures.isNearCanvasEdge(win, pt.x, pt.y)) {
                    CanvasMouseMove(win, pt.x, pt.y);
                }
            } else if (win->mouseMode == MA_SCROLLING) {
                ScrollDocumentBy(win, win->autoScrollStep.x, win->autoScrollStep.y);
            } else {
                // Any other mode stops auto-scroll, which is how a toggled-off middle-button
                // scroll ends.
                KillTimer(hwnd, AUTO_SCROLL_TIMER_ID);
                win->autoScrollStep = IntPoint();
            }
            return;
        case HIDE_CURSOR_TIMER_ID:
            KillTimer(hwnd, HIDE_CURSOR_TIMER_ID);
            // The pointer is hidden only in presentation; elsewhere the tick just stops.
            if (InPresentation(win)) {
                SetCursor(nullptr);
            }
            return;
        case FORWARD_SEARCH_TIMER_ID:
            win->forwardSearchMarks.fadeStep++;
            // The first tick only resets the interval to 100 ms. Steps 2 to 4 repaint, and step 5
            // stops the timer, hides the marks and repaints.
            if (win->forwardSearchMarks.fadeStep == 1) {
                SetTimer(hwnd, FORWARD_SEARCH_TIMER_ID, 100, nullptr);
                return;
            }
            if (win->forwardSearchMarks.fadeStep > 4) {
                KillTimer(hwnd, FORWARD_SEARCH_TIMER_ID);
                win->forwardSearchMarksVisible = false;
            }
            RepaintNow(win);
            return;
        default:
            if (gCanvasFeatures.stressTestTimer) {
                gCanvasFeatures.stressTestTimer(win, timerId);
            }
            return;
    }
}

LRESULT CanvasWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Returning 1 tells the system the background is erased, so nothing is erased before painting.
    if (msg == WM_ERASEBKGND) {
        return 1;
    }
    if (msg == WM_DROPFILES) {
        // Dropped files are handled before the window lookup, so they work without WindowInfo. The
        // message then reaches DefWindowProc.
        HandleDroppedFiles((HDROP)wParam, lParam == 0);
    }
    RegisterCanvasDumpState();
    WindowInfo* win = WindowInfoForHwnd(hwnd);
    if (!win) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    // The scroll bars get mouse messages first; a handled one goes no further.
    if (CanvasScrollBarMouse(win, msg, wParam, lParam)) {
        return 0;
    }
    // The coordinates are meaningful only for mouse messages.
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    switch (msg) {
        case WM_SIZE:
            // A minimized frame keeps its buffer.
            if (!IsIconic(win->frameWnd)) {
                ResizeCanvasBuffer(win);
                if (win->mouseMode == MA_PLACING_SIGNATURE && win->signType == 3 && gSealCursorHooks.updateSealCursor) {
                    gSealCursorHooks.updateSealCursor(win);
                }
            }
            return 0;
        case WM_PAINT:
            CanvasPaint(win);
            return 0;
        case WM_SETCURSOR:
            if (CanvasSetCursor(win, hwnd)) {
                return 1;
            }
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_CONTEXTMENU:
            // A keyboard menu request has no point, so 0,0 is passed.
            CanvasContextMenu(win, 0, 0);
            return 0;
        case WM_TIMER:
            CanvasTimer(hwnd, (UINT_PTR)wParam, win);
            return 0;
        case WM_VSCROLL:
            CanvasVScroll(win, LOWORD(wParam));
            return 0;
        case WM_HSCROLL:
            CanvasHScroll(win, LOWORD(wParam));
            return 0;
        case WM_MOUSEMOVE:
            CanvasMouseMove(win, x, y);
            return 0;
        case WM_LBUTTONDOWN:
            CanvasLButtonDown(win, x, y, wParam);
            return 0;
        case WM_LBUTTONUP:
            CanvasLButtonUp(win, x, y, wParam);
            return 0;
        case WM_LBUTTONDBLCLK:
            CanvasLButtonDblClk(win, x, y, wParam);
            return 0;
        case WM_RBUTTONDOWN:
            CanvasRButtonDown(win, x, y);
            return 0;
        case WM_RBUTTONUP:
            CanvasRButtonUp(win, x, y, wParam);
            return 0;
        case WM_RBUTTONDBLCLK:
            // In presentation a right double-click with no other key acts as a second press;
            // otherwise it is ignored.
            if (InPresentation(win) && (wParam & ~(WPARAM)MK_RBUTTON) == 0) {
                CanvasRButtonDown(win, x, y);
            }
            return 0;
        case WM_MBUTTONDOWN:
            if (win->dm) {
                // The timer starts before the mode changes; when this press ends auto-scroll, the
                // next tick sees idle and stops the timer.
                SetTimer(hwnd, AUTO_SCROLL_TIMER_ID, 20, nullptr);
                CanvasMButtonDown(win, x, y);
            }
            return 0;
        case WM_MOUSEWHEEL:
            return CanvasWheel(win, msg, wParam, lParam);
        case WM_GESTURE:
            return CanvasGesture(win, msg, wParam, lParam);
        case WM_MOUSEHWHEEL:
            return CanvasHWheel(wParam, win, msg, lParam);
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
