// Command dispatch of the document windows: OnFrameCommand and the view
// commands it carries out itself (display modes, zoom, rotation, pages,
// history, full screen); everything owned by other features goes through
// DispatchLaterCommand.
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "shell/Commands.h"

#include "base/Log.h"
#include "shell/AppTools.h"
#include "shell/DocumentOpening.h"
#include "shell/Menus.h"
#include "shell/RenderCache.h"
#include "shell/ShellWindows.h"
#include "shell/SigningHandlers.h"
#include "shell/WindowInfo.h"

#include "engines/EngineElements.h"
#include "features/CorvinaDialogsUI.h"
#include "features/SelectionUI.h"
#include "features/ThumbnailCache.h"
#include "seal/pdf-sign.h"

#include "win/message.h"
#include "win/shell.h"
#include "win/window.h"

#include <algorithm>
#include <cmath>

// Cursor hooks for seal placement; ZoomKeepingSelection calls updateSealCursor only when that
// member has been set.
SealCursorHooks gSealCursorHooks;
SignatureDialogHooks gSignatureDialogs;
// Stays null until a feature installs itself, and until then DispatchLaterCommand only logs. Many
// commands in OnFrameCommand end up here.
LaterCommandHandler gLaterCommandHandler = nullptr;

// A handler that is set but returns false is handled like a missing one: the command id is logged
// and false is returned. Callers here ignore the result, so an unhandled command is silently
// dropped apart from the log line.
bool DispatchLaterCommand(WindowInfo* win, HWND frame, int cmdId, LPARAM lParam) {
    if (gLaterCommandHandler && gLaterCommandHandler(win, frame, cmdId, lParam)) {
        return true;
    }
    LogF("command %d: not available in this build, nothing done", cmdId);
    return false;
}

namespace {

// Display mode 1..3 with the continuity of the current one.
void ChangeLayoutKeepingContinuity(WindowInfo* win, int nonContinuous, int continuous) {
    // For example, picking facing while in DM_CONTINUOUS gives DM_CONTINUOUS_FACING, and picking
    // it while in DM_SINGLE_PAGE gives DM_FACING.
    int mode = win->dm->GetDisplayMode();
    SwitchToDisplayMode(win, IsContinuous(mode) ? continuous : nonContinuous);
}

void ToggleContinuity(WindowInfo* win) {
    // Each of the six modes maps to its partner of opposite continuity. An unknown mode falls to
    // the default, so the same mode is set again and only the toolbar refresh takes effect.
    int mode = win->dm->GetDisplayMode();
    int next = mode;
    switch (mode) {
        case DM_SINGLE_PAGE:
            next = DM_CONTINUOUS;
            break;
        case DM_FACING:
            next = DM_CONTINUOUS_FACING;
            break;
        case DM_BOOK_VIEW:
            next = DM_CONTINUOUS_BOOK_VIEW;
            break;
        case DM_CONTINUOUS:
            next = DM_SINGLE_PAGE;
            break;
        case DM_CONTINUOUS_FACING:
            next = DM_FACING;
            break;
        case DM_CONTINUOUS_BOOK_VIEW:
            next = DM_BOOK_VIEW;
            break;
        default:
            break;
    }
    SwitchToDisplayMode(win, next);
}

// A seal preview's rotation by the context menu's rotate commands.
void RotateSealPreview(WindowInfo* win, PageElement* el, int delta) {
    // The caller has already checked that the element's kind is SealPreview, so this downcast is
    // only reached for seal previews.
    auto* preview = static_cast<PdfPreviewSig*>(el);
    if (!preview->seal) {
        return;
    }
    // The sum can leave the usual range, for example -90 after a left turn from 0, so it is
    // normalised before it is stored back into the seal.
    preview->seal->rotation = (int32_t)NormalizeRotation(preview->seal->rotation + delta);
    // The cached render of the seal's page area is dropped first, so the repaint that follows
    // cannot show the seal at its old angle.
    if (gRenderCache) {
        gRenderCache->Invalidate(win->dm, el->GetPageNumber(), el->GetBounds());
    }
    InvalidateRect(win->canvasWnd, nullptr, FALSE);
}

void DeleteSealPreview(WindowInfo* win, PageElement* el) {
    auto* preview = static_cast<PdfPreviewSig*>(el);
    // Page and bounds are read before the seal is removed, so the cache invalidation covers the
    // area where the preview was last drawn.
    int pageNo = el->GetPageNumber();
    DoubleRect bounds = el->GetBounds();
    win->dm->GetEngine()->RemovePreviewSeal(preview->seal);
    if (gRenderCache) {
        gRenderCache->Invalidate(win->dm, pageNo, bounds);
    }
    InvalidateRect(win->canvasWnd, nullptr, FALSE);
}

void OpenHistoryEntry(WindowInfo* win, int index) {
    // History commands need disk access and loaded preferences. Without either, the click does
    // nothing.
    if (!HasPermission(Perm_DiskAccess) || !gGlobalPrefs || !gGlobalPrefs->fileStates) {
        return;
    }
    GrowArray<void*>* states = gGlobalPrefs->fileStates;
    // The index comes from the menu id minus IDM_FILE_HISTORY_FIRST, so it is 0..9, but the
    // history may be shorter. Out-of-range, null or pathless entries are ignored.
    if (index < 0 || index >= (int)states->Len()) {
        return;
    }
    auto* state = (FileState*)states->At(index);
    if (!state || !state->filePath) {
        return;
    }
    OpenDocumentParams params;
    params.fileName = state->filePath;
    params.targetWindow = win;
    // The document opens in this window. When a null window was passed, OpenDocument receives a
    // null target.
    OpenDocument(params);
}

void ToggleMenuBar(WindowInfo* win) {
    // The menu bar is not toggled in full screen or presentation mode, where the frame's menu is
    // handled separately.
    if (win->isFullScreen || win->presentationState != PM_DISABLED) {
        return;
    }
    // The frame's actual menu decides the new state, and menuBarHidden is then set to match it.
    // frameMenu is kept as the window's own handle so it can be put back.
    if (GetMenu(win->frameWnd)) {
        SetMenu(win->frameWnd, nullptr);
        win->menuBarHidden = true;
    } else {
        SetMenu(win->frameWnd, win->frameMenu);
        win->menuBarHidden = false;
    }
}

void MoveFrameFocus(WindowInfo* win) {
    // The first use moves focus to the frame. A second use, while the frame already has focus,
    // moves it on to the bookmark or signature tree if that sidebar is shown. Any other sidebar
    // leaves focus on the frame.
    HWND focus = GetFocus();
    if (focus != win->frameWnd) {
        SetFocus(win->frameWnd);
        return;
    }
    if (win->sidebarMode == Sidebar_Bookmarks && win->outlineTreeWnd) {
        SetFocus(win->outlineTreeWnd);
    } else if (win->sidebarMode == Sidebar_Signatures && win->signatureTreeWnd) {
        SetFocus(win->signatureTreeWnd);
    }
}

// The copy command routes to the page or find box when it has the focus.
void CopySelection(WindowInfo* win, HWND frame, LPARAM lParam) {
    HWND focus = GetFocus();
    // Text in the toolbar's find or page box is copied by the edit control itself, so this needs
    // no copy permission. Only the document selection checks Perm_CopySelection.
    if (focus && (focus == win->findBoxWnd || focus == win->pageBoxWnd)) {
        SendMessageW(focus, WM_COPY, 0, 0);
        return;
    }
    if (!HasPermission(Perm_CopySelection)) {
        return;
    }
    DispatchLaterCommand(win, frame, IDM_COPY_SELECTION, lParam);
}

}  // namespace

void ZoomKeepingSelection(WindowInfo* win, float zoom, bool dropFixForFit) {
    if (!win || !win->dm) {
        return;
    }
    DisplayModel* dm = win->dm;
    IntPoint fix;
    bool haveFix = false;
    IntRect selBound;
    // Only the on-screen parts of the selected rectangles are joined. Rectangles that map to empty
    // screen areas, for example on pages that are not laid out, add nothing.
    if (win->selectionVisible) {
        for (const SelectedPageRect& sel : win->selectedPageRects) {
            IntRect rc = SelectedPageRectToScreen(sel, dm);
            if (!rc.IsEmpty()) {
                selBound = selBound.IsEmpty() ? rc : IntRect::Union(selBound, rc);
            }
        }
    }
    if (!selBound.IsEmpty()) {
        // Keep the selection on screen: the fixed point lies inside the
        // selection, mirrored about the canvas centre so that a selection off
        // to one side is pulled towards the middle as the zoom grows.
        RECT client{};
        GetClientRect(win->canvasWnd, &client);
        int cw = client.right - client.left, ch = client.bottom - client.top;
        // For example, with a canvas 800 wide and a selection at x=300, dx=200: 2*300+200-400
        // gives 400, the selection's centre. A selection at x=100 gives 0, clamped up to its left
        // edge, 100.
        fix.x = std::clamp(2 * selBound.x + selBound.dx - cw / 2, selBound.x, selBound.x + selBound.dx);
        fix.y = std::clamp(2 * selBound.y + selBound.dy - ch / 2, selBound.y, selBound.y + selBound.dy);
        int p = dm->PageAtPoint(fix.x, fix.y);
        // The fixed point is only used if it lies on a visible page; otherwise SetZoom gets no
        // point.
        haveFix = dm->ValidPageNo(p) && dm->IsPageVisible(p);
    } else if (int first = dm->FirstVisiblePage(); dm->ValidPageNo(first) && dm->IsPageVisible(first)) {
        PageLayoutInfo* pi = dm->PageLayoutAt(first);
        if (pi) {
            IntRect view(0, 0, dm->GetViewPort().dx, dm->GetViewPort().dy);
            IntRect vis = IntRect::Intersect(pi->screenRect, view);
            if (!vis.IsEmpty()) {
                fix = IntPoint(vis.x, vis.y);
                int p = dm->PageAtPoint(fix.x, fix.y);
                haveFix = dm->ValidPageNo(p) && dm->IsPageVisible(p);
            }
        }
    }
    // For fit page and fit content with dropFixForFit set, SetZoom places the pages itself instead
    // of keeping a point still. Fit width keeps its point.
    if ((zoom == ZOOM_FIT_PAGE || zoom == ZOOM_FIT_CONTENT) && dropFixForFit) {
        haveFix = false;
    }
    dm->SetZoom(zoom, haveFix ? &fix : nullptr);
    // While a seal of sign type 3 is being placed, the cursor shows the seal at the current zoom,
    // so it is rebuilt after every zoom change.
    if (win->mouseMode == MA_PLACING_SIGNATURE && win->signType == 3 && gSealCursorHooks.updateSealCursor) {
        gSealCursorHooks.updateSealCursor(win);
    }
    UpdateToolbarState(win);
}

void ZoomByMenuId(WindowInfo* win, int id) {
    if (!win->dm) {
        return;
    }
    // dropFixForFit is true here, so fit page and fit content chosen from the menu ignore the
    // selection.
    ZoomKeepingSelection(win, ZoomForMenuId(id), true);
}

void SwitchToDisplayMode(WindowInfo* win, int displayMode) {
    if (!win->dm) {
        return;
    }
    // The toolbar is refreshed right after the mode change, because its buttons reflect the mode.
    // SwitchToFitMode relies on reading its remembered values before this runs.
    win->dm->SetDisplayMode(displayMode);
    UpdateToolbarState(win);
}

void SwitchToFitMode(WindowInfo* win, bool continuous, float zoom) {
    DisplayModel* dm = win->dm;
    if (!dm) {
        return;
    }
    // Refreshing the toolbar between the mode switch and the zoom sees a
    // view that is neither fit button's and forgets the remembered one: take
    // it before switching.
    const float rememberedZoom = win->zoomBeforeFitButton;
    const int rememberedMode = win->modeBeforeFitButton;
    int target = continuous ? DM_CONTINUOUS : DM_SINGLE_PAGE;
    // A second press of the same fit button: for example, from facing at 125% press fit width,
    // then press it again. This brings back facing at 125% and clears the memory, so a third press
    // fits again.
    if (dm->GetDisplayMode() == target && dm->GetZoomVirtual() == zoom) {
        // With nothing remembered, pressing again while already fitted does nothing.
        if (rememberedZoom == INVALID_ZOOM) {
            return;
        }
        SwitchToDisplayMode(win, rememberedMode);
        ZoomKeepingSelection(win, rememberedZoom, true);
        win->zoomBeforeFitButton = INVALID_ZOOM;
        return;
    }
    float zoomBefore = dm->GetZoomVirtual();
    int modeBefore = dm->GetDisplayMode();
    if (modeBefore != target) {
        SwitchToDisplayMode(win, target);
    }
    ZoomByMenuId(win, ZoomMenuIdForZoom(zoom));
    // A view remembered earlier wins over the current one. So fit width followed by fit page still
    // leads back to the view before the first fit button, not to fit width.
    if (rememberedZoom != INVALID_ZOOM) {
        win->zoomBeforeFitButton = rememberedZoom;
        win->modeBeforeFitButton = rememberedMode;
    } else {
        win->zoomBeforeFitButton = zoomBefore;
        win->modeBeforeFitButton = modeBefore;
    }
}

void CmdGoToPage(WindowInfo* win) {
    if (!win->dm) {
        return;
    }
    // The page box is only used when the toolbar is actually visible. Full screen and presentation
    // hide it, so the dialog is shown instead.
    bool toolbarShown = gGlobalPrefs && gGlobalPrefs->showToolbar && !win->isFullScreen &&
                        win->presentationState == PM_DISABLED && win->pageBoxWnd;
    if (toolbarShown) {
        if (GetFocus() == win->pageBoxWnd) {
            // The box already has focus, so SetFocus would do nothing. Sending WM_SETFOCUS
            // directly runs its focus handling again.
            SendMessageW(win->pageBoxWnd, WM_SETFOCUS, 0, 0);
        } else {
            SetFocus(win->pageBoxWnd);
        }
        return;
    }
    BaseEngine* engine = win->dm->GetEngine();
    // The label is freed once the dialog has copied it in. The typed text belongs to this function
    // and is freed on every path after the dialog returns.
    wchar_t* label = engine->LabelOfPage(win->dm->CurrentPage());
    wchar_t* typed = Dialog_GoToPage(win->frameWnd, label, win->dm->PageCount(), !engine->HasCustomPageLabels());
    free(label);
    if (!typed) {
        return;
    }
    // The window may have lost its document while the dialog was open.
    if (WindowInfoStillValid(win) && win->dm) {
        // The typed label is mapped back to a page number. Labels that match no page give an
        // invalid number, and then the view does not move.
        int page = win->dm->GetEngine()->PageForLabel(typed);
        if (win->dm->ValidPageNo(page)) {
            win->dm->JumpToPage(page, 0, true);
        }
    }
    free(typed);
}

LRESULT OnFrameCommand(WindowInfo* win, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Only the low word carries the command id; lParam is passed through to the handlers
    // unchanged.
    const int id = LOWORD(wParam);

    // File history and favorites are handled before the null-window check, so they also work with
    // no window; favorites then reach the handler with a null window.
    if (IDM_FILE_HISTORY_FIRST <= id && id <= IDM_FILE_HISTORY_LAST) {
        OpenHistoryEntry(win, id - IDM_FILE_HISTORY_FIRST);
        return 0;
    }
    if (win && IDM_OPEN_WITH_EXTERNAL_FIRST <= id && id <= IDM_OPEN_WITH_EXTERNAL_LAST) {
        DispatchLaterCommand(win, hwnd, id, lParam);
        return 0;
    }
    if (IDM_FAV_FIRST <= id && id <= IDM_FAV_LAST) {
        DispatchLaterCommand(win, hwnd, id, lParam);
        return 0;
    }
    // External-viewer commands are only handled when there is a window. With no window, every
    // other command goes to the default window procedure.
    if (!win) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }

    DisplayModel* dm = win->dm;
    // lParam is only treated as a page element by the signing and seal cases below, and each of
    // those checks it for null before use.
    auto* element = reinterpret_cast<PageElement*>(lParam);

    switch (id) {
        case 390:
        case 391:
        case 392:
        case 393:
        case 394:
        case 395:
            // In plugin mode the menu drop-down ids are swallowed here rather than forwarded.
            if (!gRunsAsPlugin) {
                DispatchLaterCommand(win, hwnd, id, lParam);
            }
            return 0;
        case IDM_MENU_NONE:
            return 0;

        case IDM_OPEN:
        // The toolbar's open, exit and print buttons share the code of their menu commands. The
        // menu id, not the toolbar id, goes to the handler.
        case IDT_FILE_OPEN:
            if (HasPermission(Perm_DiskAccess) && !gRunsAsPlugin) {
                DispatchLaterCommand(win, hwnd, IDM_OPEN, lParam);
            }
            return 0;
        case IDM_CLOSE:
        case IDT_FILE_EXIT:
            CloseDocumentWindow(win, false, false);
            return 0;
        case IDM_SAVEAS:
            if (HasPermission(Perm_DiskAccess) && dm) {
                DispatchLaterCommand(win, hwnd, id, lParam);
            }
            return 0;
        case IDM_PRINT:
        case IDT_FILE_PRINT:
            if (HasPermission(Perm_PrinterAccess)) {
                DispatchLaterCommand(win, hwnd, IDM_PRINT, lParam);
            }
            return 0;
        case IDM_EXIT:
            if (!gRunsAsPlugin) {
                CmdExit();
            }
            return 0;
        case IDM_REFRESH:
            // Reopens the current file; the false flag is passed unchanged to ReopenDocument.
            ReopenDocument(win, false);
            return 0;
        case IDM_CREATE_SHORTCUT:
            if (HasPermission(Perm_DiskAccess) && !gRunsAsPlugin && dm) {
                DispatchLaterCommand(win, hwnd, id, lParam);
            }
            return 0;
        case IDM_SEND_BY_EMAIL:
            if (HasPermission(Perm_DiskAccess) && win->filePath) {
                MailDocumentAsAttachment(win);
            }
            return 0;
        case IDM_PROPERTIES:
            DispatchLaterCommand(win, hwnd, id, lParam);
            return 0;

        case IDM_VIEW_SINGLE_PAGE:
            if (dm) {
                ChangeLayoutKeepingContinuity(win, DM_SINGLE_PAGE, DM_CONTINUOUS);
            }
            return 0;
        case IDM_VIEW_FACING:
            if (dm) {
                ChangeLayoutKeepingContinuity(win, DM_FACING, DM_CONTINUOUS_FACING);
            }
            return 0;
        case IDM_VIEW_BOOK:
            if (dm) {
                ChangeLayoutKeepingContinuity(win, DM_BOOK_VIEW, DM_CONTINUOUS_BOOK_VIEW);
            }
            return 0;
        case IDM_VIEW_CONTINUOUS:
            if (dm) {
                ToggleContinuity(win);
            }
            return 0;
        case IDM_VIEW_RTL:
            if (dm) {
                dm->SetDisplayR2L(!dm->GetDisplayR2L());
            }
            return 0;
        case IDM_VIEW_ROTATE_LEFT:
            if (dm) {
                dm->AddRotation(-90);
            }
            return 0;
        case IDM_VIEW_ROTATE_RIGHT:
            if (dm) {
                dm->AddRotation(90);
            }
            return 0;

        case IDM_VIEW_BOOKMARKS:
        case IDM_FAV_TOGGLE:
            DispatchLaterCommand(win, hwnd, id, lParam);
            return 0;
        case IDM_VIEW_PRESENTATION_MODE:
            if (HasPermission(Perm_FullscreenAccess)) {
                TogglePresentation(win);
            }
            return 0;
        case IDM_VIEW_SHOW_HIDE_TOOLBAR:
            ToggleToolbar(win);
            return 0;
        case IDM_COPY_SELECTION:
            CopySelection(win, hwnd, lParam);
            return 0;
        case IDM_VIEW_FULLSCREEN:
            if (HasPermission(Perm_FullscreenAccess)) {
                ToggleFullScreen(win);
            }
            return 0;
        case IDM_SELECT_ALL:
            if (HasPermission(Perm_CopySelection)) {
                DispatchLaterCommand(win, hwnd, id, lParam);
            }
            return 0;
        case IDM_VIEW_SHOW_HIDE_MENUBAR:
            ToggleMenuBar(win);
            return 0;

        case IDM_CONFIRM_SIGNING:
            if (gSigningHandlers.OnConfirmSigning && element) {
                gSigningHandlers.OnConfirmSigning(win, element);
            }
            return 0;
        case IDM_SEAL_ROTATE_LEFT:
        case IDM_SEAL_ROTATE_RIGHT:
            // The kind check is what makes the static_casts in RotateSealPreview and
            // DeleteSealPreview hold for this element.
            if (dm && element && element->GetKind() == PageElementKind::SealPreview) {
                RotateSealPreview(win, element, id == IDM_SEAL_ROTATE_LEFT ? -90 : 90);
            }
            return 0;
        case IDM_SEAL_CONFIRM_DELETE:
            if (dm && element && element->GetKind() == PageElementKind::SealPreview) {
                DeleteSealPreview(win, element);
            }
            return 0;
        case IDM_CONFIRM_REMOVAL:
            if (gSigningHandlers.OnRemoveSignature && element) {
                gSigningHandlers.OnRemoveSignature(win, element);
            }
            return 0;

        case IDM_GOTO_NEXT_PAGE:
            if (dm) {
                dm->GoToNextPage();
            }
            return 0;
        case IDM_GOTO_PREV_PAGE:
            if (dm) {
                dm->GoToPrevPage(0);
            }
            return 0;
        case IDM_GOTO_FIRST_PAGE:
            if (dm) {
                dm->GoToFirst();
            }
            return 0;
        case IDM_GOTO_LAST_PAGE:
            if (dm) {
                dm->GoToLast();
            }
            return 0;
        case IDM_GOTO_PAGE:
            if (dm) {
                CmdGoToPage(win);
            }
            return 0;

        case IDM_FIND_FIRST:
        case IDM_FIND_NEXT:
        case IDM_FIND_PREV:
        case IDM_FIND_MATCH:
        case IDM_FIND_NEXT_SEL:
        case IDM_FIND_PREV_SEL:
            DispatchLaterCommand(win, hwnd, id, lParam);
            return 0;
        case IDM_SIGN_FILE:
            // An installed signing handler takes the sign button directly. Otherwise the command
            // goes through the generic dispatch, which may only log it.
            if (gSigningHandlers.OnButtonSignDocument) {
                gSigningHandlers.OnButtonSignDocument(win);
            } else {
                DispatchLaterCommand(win, hwnd, id, lParam);
            }
            return 0;

        case IDM_ZOOM_CUSTOM:
            if (dm) {
                // The custom zoom dialog belongs to the menus.
                DispatchLaterCommand(win, hwnd, id, lParam);
            }
            return 0;
        case IDM_CHANGE_LANGUAGE_HELP:
            OpenLinkInBrowser(kTranslationsUrl);
            return 0;
        case IDM_VISIT_WEBSITE:
            OpenLinkInBrowser(kWebsiteUrl);
            return 0;
        case IDM_MANUAL:
            OpenLinkInBrowser(kManualUrl);
            return 0;
        case IDM_ABOUT:
        case IDM_TIMESTAMP_SETTINGS:
        case IDM_APPEARANCE_SETTINGS:
        case IDM_FAV_ADD:
        case IDM_FAV_DEL:
            DispatchLaterCommand(win, hwnd, id, lParam);
            return 0;
        case IDM_OPTIONS:
            if (HasPermission(Perm_SavePreferences)) {
                // The options dialog can change the file history, so cached thumbnails are pruned
                // afterwards.
                CmdOptions(hwnd);
                // A history cleared by the options takes its thumbnails along.
                PruneThumbnailCache();
                // The first window is repainted when it is the about window, so it redraws after
                // the thumbnail cache has been pruned.
                if (!(gDocumentWindows.Len() == 0) && gDocumentWindows.At(0)->IsAboutWindow()) {
                    InvalidateRect(gDocumentWindows.At(0)->canvasWnd, nullptr, FALSE);
                }
            }
            return 0;
        case IDM_CHANGE_LANGUAGE:
            CmdChangeLanguage(hwnd);
            return 0;
        case IDM_CHECK_UPDATE:
            if (HasPermission(Perm_InternetAccess) && !gRunsAsPlugin) {
                DispatchLaterCommand(win, hwnd, id, lParam);
            }
            return 0;
        case IDM_MOVE_FRAME_FOCUS:
            MoveFrameFocus(win);
            return 0;
        case IDM_GOTO_NAV_BACK:
            if (dm) {
                // The steps, -1 and 1, move back and forward in the display model's navigation
                // history.
                dm->MoveInHistory(-1);
            }
            return 0;
        case IDM_GOTO_NAV_FORWARD:
            if (dm) {
                dm->MoveInHistory(1);
            }
            return 0;
        case IDM_RENAME_FILE:
            if (HasPermission(Perm_DiskAccess) && !gRunsAsPlugin && dm) {
                DispatchLaterCommand(win, hwnd, id, lParam);
            }
            return 0;
        case IDM_OPEN_SETTINGS_FILE:
            OpenSettingsFileInShell();
            return 0;
        case IDT_VIEW_ZOOMIN:
            if (dm) {
                // dropFixForFit is false, so even a fit value from the zoom steps keeps the
                // selection or the visible point fixed.
                ZoomKeepingSelection(win, dm->SteppedZoom(6400), false);
            }
            return 0;
        case IDT_VIEW_ZOOMOUT:
            if (dm) {
                ZoomKeepingSelection(win, dm->SteppedZoom(10), false);
            }
            return 0;
        case IDT_VIEW_FIT_WIDTH:
            if (dm) {
                // Fit width is paired with a continuous layout and fit page with single pages. A
                // second press goes back to the view before the button was first pressed.
                SwitchToFitMode(win, true, ZOOM_FIT_WIDTH);
            }
            return 0;
        case IDT_VIEW_FIT_PAGE:
            if (dm) {
                SwitchToFitMode(win, false, ZOOM_FIT_PAGE);
            }
            return 0;
        default:
            break;
    }
    // Every zoom menu entry from fit page through fit content (440..456) maps to its table value.
    // The custom entry, 457, is handled in the switch above.
    if ((IDM_ZOOM_FIT_PAGE <= id && id <= IDM_ZOOM_FIT_CONTENT)) {
        if (dm) {
            ZoomByMenuId(win, id);
        }
        return 0;
    }
    if (IDM_OPEN_WITH_FIRST <= id && id <= IDM_OPEN_WITH_LAST) {
        DispatchLaterCommand(win, hwnd, id, lParam);
        return 0;
    }
    // Ids not handled above, such as unknown or unlisted values, go to the default window
    // procedure.
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
