// Link navigation of a document window.
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "shell/LinkNavigator.h"

#include "base/FileUtil.h"
#include "base/Log.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "shell/AppGlobals.h"
#include "shell/Commands.h"
#include "shell/DocumentOpening.h"
#include "shell/FileCommands.h"
#include "shell/Notifications.h"
#include "shell/Restrictions.h"
#include "shell/WindowInfo.h"

#include "engines/EngineElements.h"

#include "win/message.h"
#include "win/window.h"

#include <cmath>
#include <cwchar>
#include <memory>

namespace {

// A target coordinate equal to this value means keep the current one; ScrollTo tests each
// coordinate for it.
constexpr double kKeepPosition = -999.9;

bool IsKeep(double v) {
    // The test allows a difference of up to 0.01, so a value that is close to the marker but not
    // bit-equal still counts as keep.
    return std::fabs(v - kKeepPosition) < 0.01;
}

int RoundHalfUp(double v) {
    // Halves round upward: 2.5 gives 3, -2.5 gives -2 and -2.6 gives -3.
    return (int)std::floor(v + 0.5);
}

void PostCommand(WindowInfo* win, int cmd) {
    // The message is posted, not sent, so the command runs from the message loop after the current
    // link handling returns.
    PostMessageW(win->frameWnd, WM_COMMAND, cmd, 0);
}

void RestoreAndFocusFrame(WindowInfo* win) {
    // A minimized frame is restored first, because giving it focus alone would leave it minimized.
    if (IsIconic(win->frameWnd)) {
        ShowWindow(win->frameWnd, SW_RESTORE);
    }
    SetForegroundWindow(win->frameWnd);
    SetFocus(win->frameWnd);
}

// Lower case with blanks collapsed (and trimmed).
wchar_t* NormalizedTitle(const wchar_t* s) {
    wchar_t* t = text::DupW(s ? s : L"");
    text::NormalizeWsW(t);
    text::ToLowerInPlaceW(t);
    return t;
}

bool TitleMatches(const wchar_t* title, const wchar_t* name, bool partial) {
    // Exact mode needs the whole normalized title. Partial mode needs name at the start of the
    // title or just after a blank, so "2 in" matches "chapter 2 intro" but "hapter" does not. An
    // empty name never matches partially.
    if (!partial) {
        return text::EqualW(title, name);
    }
    size_t n = wcslen(name);
    if (n == 0) {
        return false;
    }
    for (const wchar_t* p = title; *p; p++) {
        if ((p == title || p[-1] == L' ') && wcsncmp(p, name, n) == 0) {
            return true;
        }
    }
    return false;
}

// The window that shows path, or a window that opened it (null when it
// could not be opened at all).
WindowInfo* WindowForFile(const wchar_t* path) {
    // An open window is reused; otherwise OpenDocument is called, and it may return a window that
    // did not load a document (no dm), which LaunchFile checks for.
    WindowInfo* win = WindowInfoForFile(path);
    if (win) {
        return win;
    }
    OpenDocumentParams params;
    params.fileName = path;
    return OpenDocument(params);
}

}  // namespace

bool IsRelativeLinkPath(const wchar_t* path) {
    // Null and empty paths give false.
    if (!path || !*path) {
        return false;
    }
    // A leading slash, a backslash (which covers UNC paths) or a tilde counts as absolute.
    if (path[0] == L'/' || path[0] == L'\\' || path[0] == L'~') {
        return false;
    }
    // "C:\x.pdf", "C:/x.pdf" and "C:x.pdf" name a drive.
    if (iswalpha(path[0]) && path[1] == L':') {
        return false;
    }
    return true;
}

PageDestination* FindOutlineItemByTitle(DocTocItem* first, const wchar_t* title, bool partial) {
    // An explicit stack: outlines can be deep.
    GrowArray<DocTocItem*> stack;
    // Preorder walk: an item, then its children, then its following siblings, with the next
    // sibling pushed when the walk descends. An item that matches but has no destination is passed
    // over, so the first matching item that has one wins. title must already be normalized, as
    // GoToNamedDest does.
    for (DocTocItem* item = first; item || stack.Len() > 0;) {
        if (!item) {
            item = stack.Pop();
            continue;
        }
        wchar_t* t = NormalizedTitle(item->title);
        bool match = TitleMatches(t, title, partial);
        free(t);
        if (match && item->GetDestination()) {
            return item->GetDestination();
        }
        if (item->child) {
            if (item->next) {
                stack.Append(item->next);
            }
            item = item->child;
        } else {
            item = item->next;
        }
    }
    return nullptr;
}

void LinkNavigator::FollowLink(PageDestination* dest) {
    if (!dest || !owner || !owner->dm || !owner->dm->GetEngine()) {
        return;
    }
    DisplayModel* dm = owner->dm;
    BaseEngine* engine = dm->GetEngine();
    // value is an owned copy that is freed at the end, which is why it may be cut in place below.
    wchar_t* value = dest->GetTargetValue();
    switch (dest->GetKind()) {
        case DestinationKind::ScrollTo:
            ScrollTo(dest);
            break;
        case DestinationKind::LaunchURL: {
            if (!value) {
                break;
            }
            const wchar_t* colon = wcschr(value, L':');
            wchar_t* hash = wcschr(value, L'#');
            // No scheme, or a '#' before the first ':', means a plain file name: "doc.pdf#p3"
            // becomes "doc.pdf" before LaunchFile.
            if (!colon || (hash && hash < colon)) {
                if (hash) {
                    *hash = 0;
                }
                LaunchFile(value, nullptr);
            } else if (IsFileUri(value) && !gPluginHostWindow) {
                // A file: URI names a file like a Launch action does, and
                // gets its rules: a path relative to the document, opened
                // here or by its perceived type. (In plugin mode the host
                // gets it as any link.)
                if (LinkSchemeAllowed(value)) {
                    wchar_t* path = FileUriToPath(value);
                    if (path) {
                        LaunchFile(path, nullptr);
                    }
                    free(path);
                }
            } else {
                // Everything else, including file URIs in plugin-host mode, goes to the browser
                // helper.
                OpenLinkInBrowser(value);
            }
            break;
        }
        case DestinationKind::LaunchEmbedded: {
            const wchar_t* docPath = engine->GetFilePath();
            // Only a value that is this document's own path followed by ':' opens in a viewer
            // window, and never in plugin mode; any other embedded target is handed to a LinkSaver
            // to export.
            if (!gRunsAsPlugin && value && docPath && text::StartsWithW(value, docPath) &&
                value[wcslen(docPath)] == L':') {
                // An embedded PDF: shown in a window of its own.
                WindowInfo* win = WindowForFile(value);
                // The returned window is checked for validity before it is focused, as LaunchFile
                // also does.
                if (win && WindowInfoStillValid(win)) {
                    RestoreAndFocusFrame(win);
                }
            } else {
                LinkSaver saver(owner, value);
                dest->ExportEmbeddedFile(saver);
            }
            break;
        }
        case DestinationKind::LaunchFile:
            if (value) {
                LaunchFile(value, dest);
            }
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
            PostCommand(owner, IDM_FIND_FIRST);
            break;
        case DestinationKind::FullScreen:
            PostCommand(owner, IDM_VIEW_PRESENTATION_MODE);
            break;
        case DestinationKind::GoBack:
            dm->MoveInHistory(-1);
            break;
        case DestinationKind::GoForward:
            dm->MoveInHistory(1);
            break;
        case DestinationKind::GoToPageDialog:
            PostCommand(owner, IDM_GOTO_PAGE);
            break;
        case DestinationKind::PrintDialog:
            PostCommand(owner, IDM_PRINT);
            break;
        case DestinationKind::SaveAsDialog:
            PostCommand(owner, IDM_SAVEAS);
            break;
        case DestinationKind::ZoomToDialog:
            PostCommand(owner, IDM_ZOOM_CUSTOM);
            break;
        default:
            break;
    }
    free(value);
}

void LinkNavigator::ScrollTo(PageDestination* dest) {
    if (!dest || !owner || !owner->dm) {
        return;
    }
    DisplayModel* dm = owner->dm;
    int page = dest->GetTargetPage();
    // Pages start at 1; a page outside the model's range ends the call without a jump.
    if (page < 1 || !dm->ValidPageNo(page)) {
        return;
    }
    BaseEngine* engine = dm->GetEngine();
    DoubleRect rect = dest->GetTargetRect();
    // x stays -1 and y stays 0 unless a case below sets them.
    int x = -1;
    int y = 0;
    // A zero width or height makes the destination a point: each coordinate is converted with the
    // current zoom and rotation unless it holds the keep value.
    if (rect.dx == 0 || rect.dy == 0) {
        DoublePoint pt = engine->ConvertPoint(DoublePoint(rect.x, rect.y), page, dm->GetZoomReal(), dm->GetRotation());
        if (!IsKeep(rect.x)) {
            x = RoundHalfUp(pt.x);
        }
        if (!IsKeep(rect.y)) {
            y = RoundHalfUp(pt.y);
        } else {
            // Keep the viewport's offset below the top of the current page.
            PageLayoutInfo* pi = dm->PageLayoutAt(dm->CurrentPage());
            // screenRect.y is negative when the page top is above the viewport, so -120 gives 120
            // and keeps the same distance into the page; a page top at or below the viewport edge
            // gives 0.
            y = pi ? std::max(0, -pi->screenRect.y) : 0;
        }
    } else if (IsKeep(rect.dx) || IsKeep(rect.dy)) {
        // A rectangle whose size is kept supplies only its top; a converted y below 1 becomes 0.
        if (!IsKeep(rect.y)) {
            DoublePoint pt =
                engine->ConvertPoint(DoublePoint(rect.x, rect.y), page, dm->GetZoomReal(), dm->GetRotation());
            int cy = RoundHalfUp(pt.y);
            y = cy >= 1 ? cy : 0;
        }
    } else {
        // A full rectangle scrolls to its converted top-left corner.
        DoubleRect r = engine->ConvertRect(rect, page, dm->GetZoomReal(), dm->GetRotation());
        x = RoundHalfUp(r.x);
        y = RoundHalfUp(r.y);
    }
    dm->JumpToPage(page, y, true, x);
}

wchar_t* LinkFilePath(const wchar_t* path, const wchar_t* docPath) {
    // Only relative paths resolve, against the document's directory; the result is null for an
    // absolute path or a missing document path, and the caller frees it.
    if (!IsRelativeLinkPath(path) || !docPath) {
        return nullptr;
    }
    // dir and joined are freed here; only the normalized path is returned.
    wchar_t* dir = PathGetDir(docPath);
    wchar_t* joined = PathJoin(dir, path);
    wchar_t* fullPath = PathNormalize(joined);
    free(joined);
    free(dir);
    return fullPath;
}

void LinkNavigator::LaunchFile(const wchar_t* path, PageDestination* dest) {
    // Nothing is launched in plugin mode or for an absolute path, so a link can only reach paths
    // relative to its document.
    if (!owner || !owner->dm || gRunsAsPlugin || !IsRelativeLinkPath(path)) {
        return;
    }
    const wchar_t* docPath = owner->dm->GetEngine()->GetFilePath();
    // With no engine path, the window's own filePath serves as the base.
    wchar_t* fullPath = LinkFilePath(path, docPath ? docPath : owner->filePath);
    if (!fullPath) {
        return;
    }
    // The owner is kept aside so it can be checked again after other windows have been opened,
    // closed or launched.
    WindowInfo* self = owner;
    WindowInfo* win = WindowForFile(fullPath);
    if (!win || !WindowInfoStillValid(win)) {
        free(fullPath);
        return;
    }
    // A window with a model shows the file as a document. It is brought forward, then scrolled to
    // the link's named destination if there is one, or else to the link's own target, in both
    // cases through that window's navigator (skipped if it has none).
    if (win->dm) {
        RestoreAndFocusFrame(win);
        if (dest) {
            wchar_t* name = dest->GetTargetName();
            if (name) {
                std::unique_ptr<PageDestination> named(win->dm->GetEngine()->FindNamedDest(name));
                if (named && win->links) {
                    win->links->ScrollTo(named.get());
                }
                free(name);
            } else if (win->links) {
                win->links->ScrollTo(dest);
            }
        }
    } else {
        // A window without a model did not load the file as a document. It is closed unless it is
        // the owner, and the file goes to LaunchFileIfSafe; a failure is reported on the owner
        // only while the owner still exists.
        if (win != self) {
            CloseDocumentWindow(win, true, false);
        }
        if (!LaunchFileIfSafe(fullPath) && WindowInfoStillValid(self)) {
            wchar_t* msg = text::FormatW(translations::Translate("Error loading %s"), fullPath);
            PostNotification(self, msg, true, true, NG_RESPONSE_TO_ACTION);
            free(msg);
        }
    }
    free(fullPath);
}

void LinkNavigator::GoToNamedDest(const wchar_t* name) {
    if (!owner || !owner->dm || !name) {
        return;
    }
    BaseEngine* engine = owner->dm->GetEngine();
    // A destination found by name is owned here and freed when dest leaves scope.
    std::unique_ptr<PageDestination> dest(engine->FindNamedDest(name));
    if (dest) {
        ScrollTo(dest.get());
        return;
    }
    // Without a named destination, outline titles are tried: an exact normalized match first, then
    // a partial one.
    if (!engine->HasOutline()) {
        return;
    }
    DocTocItem* root = engine->GetOutline();
    if (!root) {
        return;
    }
    wchar_t* title = NormalizedTitle(name);
    PageDestination* found = FindOutlineItemByTitle(root, title, false);
    if (!found) {
        found = FindOutlineItemByTitle(root, title, true);
    }
    if (found) {
        ScrollTo(found);
    }
    free(title);
    // root is deleted here, so found, which comes from root's tree, is used before the deletion.
    delete root;
}

void InstallLinkNavigator() {
    // Windows made after this call get a navigator through these hooks; the delete hook frees what
    // the new hook made.
    gNewLinkNavigatorHook = [](WindowInfo* win) { return new LinkNavigator(win); };
    gDeleteLinkNavigatorHook = [](LinkNavigator* links) { delete links; };
}
