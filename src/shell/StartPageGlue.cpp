#include "shell/StartPageGlue.h"

#include "features/StartPage.h"
#include "features/ThumbnailCache.h"
#include "shell/AppGlobals.h"
#include "shell/AppTools.h"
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

}  // namespace

void InstallStartPageHooks() {
    gThumbnailCacheHooks.dataFolder = [] { return AppDataFilePath(nullptr); };
    gThumbnailCacheHooks.frequencyOrder = RecentFiles::GetFrequencyOrder;
    gCanvasFeatures.paintStartPage = PaintStart;
    gCanvasFeatures.paintAboutPage = PaintAbout;
}
