#include "shell/StartPageGlue.h"
#include "signing/CertSignDialogsUI.h"

#include "features/AboutWindow.h"
#include "features/DocProperties.h"
#include "features/StartPage.h"
#include "features/ThumbnailCache.h"
#include "shell/AppGlobals.h"
#include "shell/AppTools.h"
#include "shell/Commands.h"
#include "shell/FileHistory.h"
#include "shell/GlobalPrefs.h"
#include "shell/RenderCache.h"
#include "shell/Restrictions.h"
#include "shell/ShellWindows.h"
#include "shell/WindowInfo.h"
#include "ebook/EbookFrame.h"
#include "base/WindowUtil.h"
#include "win/commctrl.h"
#include "win/window.h"

#include <string>

namespace {

RECT CanvasClient(WindowInfo* win) {
    RECT rc{0, 0, 0, 0};
    GetClientRect(win->canvasWnd, &rc);
    return rc;
}

// Painting rebuilds the link areas. The link the left button went down on
// stays pressed when its area is painted again (a press hides the tooltip,
// which repaints the canvas before the button comes up), and a tooltip is
// kept only while a link is under the cursor (the file-existence checker
// may take the entry away beneath it).
struct PressedLink {
    bool pressed = false;
    std::wstring target;
    IntRect rect;
};

PressedLink RememberPressedLink(WindowInfo* win) {
    PressedLink p;
    if (win->pressedStartPageLink && win->pressedStartPageLink->target) {
        p.pressed = true;
        p.target = win->pressedStartPageLink->target;
        p.rect = win->pressedStartPageLink->rect;
    }
    win->pressedStartPageLink = nullptr;
    return p;
}

void RestorePressedLink(WindowInfo* win, const PressedLink& p) {
    if (!p.pressed) {
        return;
    }
    for (LinkArea& link : win->startPageLinks) {
        if (link.target && p.target == link.target && link.rect == p.rect) {
            win->pressedStartPageLink = &link;
            return;
        }
    }
}

void RefreshStartPageTooltip(WindowInfo* win) {
    if (!win->tooltipVisible || !win->tooltipWnd) {
        return;
    }
    LinkArea* under = nullptr;
    POINT pt{};
    RECT rc{};
    GetClientRect(win->canvasWnd, &rc);
    if (GetCursorPosInClient(&pt, win->canvasWnd) && PtInRect(&rc, pt)) {
        for (LinkArea& link : win->startPageLinks) {
            const IntRect& r = link.rect;
            if (r.x <= pt.x && pt.x <= r.x + r.dx && r.y <= pt.y && pt.y <= r.y + r.dy) {
                under = &link;
                break;
            }
        }
    }
    if (!under || !under->tooltip) {
        HideTooltip(win);
        return;
    }
    wchar_t shown[1024] = L"";
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    ti.hwnd = win->canvasWnd;
    ti.lpszText = shown;
    SendMessageW(win->tooltipWnd, TTM_GETTEXTW, (WPARAM)(sizeof(shown) / sizeof(shown[0])), (LPARAM)&ti);
    ShowTooltip(win, under->rect, under->tooltip, false);
    if (wcscmp(shown, under->tooltip) != 0) {
        ti.lpszText = under->tooltip;
        SendMessageW(win->tooltipWnd, TTM_UPDATETIPTEXTW, 0, (LPARAM)&ti);
    }
}

void PaintStart(WindowInfo* win, HDC hdc) {
    GrowArray<FileState*> order;
    RecentFiles::GetFrequencyOrder(order);
    StartPageInput in;
    in.client = CanvasClient(win);
    in.scale = win->uiScale;
    in.order = &order;
    in.background = CanvasBackgroundColor();
    if (gRenderCache) {
        in.textColor = gRenderCache->textColor;
        in.backgroundColor = gRenderCache->backgroundColor;
    }
    in.links = &win->startPageLinks;
    if (win->toolbarWnd) {
        in.toolbarImages = (HIMAGELIST)SendMessageW(win->toolbarWnd, TB_GETIMAGELIST, 0, 0);
    }
    PressedLink pressed = RememberPressedLink(win);
    PaintStartPage(hdc, in);
    RestorePressedLink(win, pressed);
    RefreshStartPageTooltip(win);
}

void PaintAbout(WindowInfo* win, HDC hdc) {
    bool offer =
        HasPermission(Perm_DiskAccess | Perm_SavePreferences) && gGlobalPrefs && gGlobalPrefs->rememberOpenedFiles;
    PressedLink pressed = RememberPressedLink(win);
    PaintAboutPage(hdc, CanvasClient(win), CanvasBackgroundColor(), offer, &win->startPageLinks);
    RestorePressedLink(win, pressed);
    RefreshStartPageTooltip(win);
}

LaterCommandHandler gNextLaterCommand = nullptr;

void ShowDocumentProperties(WindowInfo* win) {
    AnyWindowRef ref;
    ref.kind = AnyWindowRef::DocumentWindow;
    ref.win = win;
    BaseEngine* engine = GetDocHandleForWindow(ref).AsEngine();
    if (!engine) {
        return;
    }
    PropertySource src;
    src.engine = engine;
    src.filePath = win->filePath;
    // Document windows hold PDF engines; e-books have windows of their own.
    src.isPdf = true;
    src.pageNo = win->dm->CurrentPage();
    src.rotation = win->dm->GetRotation();
    src.metric = UserMeasureIsMetric();
    ShowPropertiesWindow(win->frameWnd, BuildPropertyRows(src), CanvasBackgroundColor());
}

bool LaterCommand(WindowInfo* win, HWND frame, int cmdId, LPARAM lParam) {
    if (cmdId == IDM_PROPERTIES && win) {
        ShowDocumentProperties(win);
        return true;
    }
    // A document window's About is the modal About dialog; the separate
    // About window belongs to the ebook window.
    if (cmdId == IDM_ABOUT) {
        Dialog_About(frame);
        return true;
    }
    return gNextLaterCommand && gNextLaterCommand(win, frame, cmdId, lParam);
}

}  // namespace

void InstallStartPageHooks() {
    // Other features may have installed their own handler: it keeps the
    // commands that are not ours.
    if (gLaterCommandHandler != LaterCommand) {
        gNextLaterCommand = gLaterCommandHandler;
        gLaterCommandHandler = LaterCommand;
    }
    gThumbnailCacheHooks.dataFolder = [] { return AppDataFilePath(nullptr); };
    gThumbnailCacheHooks.frequencyOrder = RecentFiles::GetFrequencyOrder;
    gCanvasFeatures.paintStartPage = PaintStart;
    gCanvasFeatures.paintAboutPage = PaintAbout;
}
