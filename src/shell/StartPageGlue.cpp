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
#include "win/window.h"

namespace {

RECT CanvasClient(WindowInfo* win) {
    RECT rc{0, 0, 0, 0};
    GetClientRect(win->canvasWnd, &rc);
    return rc;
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
    win->pressedStartPageLink = nullptr;
    PaintStartPage(hdc, in);
}

void PaintAbout(WindowInfo* win, HDC hdc) {
    bool offer =
        HasPermission(Perm_DiskAccess | Perm_SavePreferences) && gGlobalPrefs && gGlobalPrefs->rememberOpenedFiles;
    win->pressedStartPageLink = nullptr;
    PaintAboutPage(hdc, CanvasClient(win), CanvasBackgroundColor(), offer, &win->startPageLinks);
}

LaterCommandHandler gNextLaterCommand = nullptr;

void ShowDocumentProperties(WindowInfo* win) {
    if (!win->dm || !win->dm->GetEngine()) {
        return;
    }
    PropertySource src;
    src.engine = win->dm->GetEngine();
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
