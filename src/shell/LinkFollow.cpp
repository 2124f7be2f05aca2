// Following a link's destination from the canvas: through the window's link
// navigator (LinkNavigator.h). A window without one (made before the
// navigator was installed) still goes to places in this document through
// the display model, web addresses through the browser and the PDF named
// actions through the window's commands; files and embedded files it
// leaves alone and says so in the trace.
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "base/Log.h"
#include "shell/Commands.h"
#include "shell/LinkNavigator.h"
#include "shell/ShellWindows.h"
#include "shell/WindowInfo.h"

#include "engines/EngineElements.h"

#include "win/message.h"
#include "win/window.h"

#include <cmath>
#include <cwchar>

namespace {

constexpr double kKeepPosition = -999.9;

bool IsKeep(double v) {
    return std::fabs(v - kKeepPosition) < 0.01;
}

int RoundHalfUp(double v) {
    return (int)std::floor(v + 0.5);
}

// The page and the scroll position inside it that the destination names.
void ScrollToDestination(WindowInfo* win, PageDestination* dest) {
    DisplayModel* dm = win->dm;
    int page = dest->GetTargetPage();
    if (page < 1 || !dm->ValidPageNo(page)) {
        return;
    }
    BaseEngine* engine = dm->GetEngine();
    DoubleRect rect = dest->GetTargetRect();
    int x = -1;
    int y = 0;
    if (rect.dx == 0 || rect.dy == 0) {
        DoublePoint pt = engine->ConvertPoint(DoublePoint(rect.x, rect.y), page, dm->GetZoomReal(), dm->GetRotation());
        if (!IsKeep(rect.x)) {
            x = RoundHalfUp(pt.x);
        }
        if (!IsKeep(rect.y)) {
            y = RoundHalfUp(pt.y);
        } else {
            // The viewport's offset below the top of the current page.
            PageLayoutInfo* pi = dm->PageLayoutAt(dm->CurrentPage());
            y = pi ? std::max(0, -pi->screenRect.y) : 0;
        }
    } else if (IsKeep(rect.dx) || IsKeep(rect.dy)) {
        if (!IsKeep(rect.y)) {
            DoublePoint pt =
                engine->ConvertPoint(DoublePoint(rect.x, rect.y), page, dm->GetZoomReal(), dm->GetRotation());
            int cy = RoundHalfUp(pt.y);
            y = cy >= 1 ? cy : 0;
        }
    } else {
        DoubleRect r = engine->ConvertRect(rect, page, dm->GetZoomReal(), dm->GetRotation());
        x = RoundHalfUp(r.x);
        y = RoundHalfUp(r.y);
    }
    dm->JumpToPage(page, y, true, x);
}

void PostCommand(WindowInfo* win, int cmd) {
    PostMessageW(win->frameWnd, WM_COMMAND, cmd, 0);
}

}  // namespace

void FollowLinkDestination(WindowInfo* win, PageDestination* dest) {
    if (!dest || !win || !win->dm || !win->dm->GetEngine()) {
        return;
    }
    if (win->links) {
        win->links->FollowLink(dest);
        return;
    }
    DisplayModel* dm = win->dm;
    switch (dest->GetKind()) {
        case DestinationKind::ScrollTo:
            ScrollToDestination(win, dest);
            break;
        case DestinationKind::LaunchURL: {
            wchar_t* value = dest->GetTargetValue();
            if (!value) {
                break;
            }
            const wchar_t* colon = wcschr(value, L':');
            const wchar_t* hash = wcschr(value, L'#');
            if (!colon || (hash && hash < colon)) {
                // A file beside the document: the link navigator opens it.
                LogF("link to the file %S: not available in this build, nothing done", value);
            } else {
                OpenLinkInBrowser(value);
            }
            free(value);
            break;
        }
        case DestinationKind::LaunchEmbedded:
        case DestinationKind::LaunchFile:
            LogF("link of kind %d: not available in this build, nothing done", (int)dest->GetKind());
            break;
        case DestinationKind::NextPage:
            dm->GoToNextPage();
            break;
        case DestinationKind::PrevPage:
            dm->GoToPrevPage(0);
            break;
        case DestinationKind::FirstPage:
            dm->GoToFirst();
            break;
        case DestinationKind::LastPage:
            dm->GoToLast();
            break;
        case DestinationKind::FindDialog:
            PostCommand(win, IDM_FIND_FIRST);
            break;
        case DestinationKind::FullScreen:
            PostCommand(win, IDM_VIEW_PRESENTATION_MODE);
            break;
        case DestinationKind::GoBack:
            dm->MoveInHistory(-1);
            break;
        case DestinationKind::GoForward:
            dm->MoveInHistory(1);
            break;
        case DestinationKind::GoToPageDialog:
            PostCommand(win, IDM_GOTO_PAGE);
            break;
        case DestinationKind::PrintDialog:
            PostCommand(win, IDM_PRINT);
            break;
        case DestinationKind::SaveAsDialog:
            PostCommand(win, IDM_SAVEAS);
            break;
        case DestinationKind::ZoomToDialog:
            PostCommand(win, IDM_ZOOM_CUSTOM);
            break;
        default:
            break;
    }
}
