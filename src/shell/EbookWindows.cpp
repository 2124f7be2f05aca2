// What the ebook frames reach of the shell, through gEbookShell.
#include "shell/EbookWindows.h"

#include "features/AboutWindow.h"
#include "base/TextOps.h"
#include "engines/PageBitmap.h"
#include "shell/AppGlobals.h"
#include "shell/AppTools.h"
#include "shell/DocumentOpening.h"
#include "shell/FileHistory.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"
#include "shell/Restrictions.h"
#include "shell/ShellWindows.h"
#include "shell/WindowInfo.h"

namespace {

WindowInfo* Win(void* w) {
    return (WindowInfo*)w;
}

RECT ToRect(const IntRect& r) {
    return RECT{r.x, r.y, r.x + r.dx, r.y + r.dy};
}

IntRect FromRect(const RECT& r) {
    return IntRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

}  // namespace

void InstallEbookShellServices() {
    gEbookPrefsSource = &gGlobalPrefs;
    EbookShellServices& s = gEbookShell;
    s.findFileState = [](const wchar_t* path) { return RecentFiles::Find(path); };
    s.markFileLoaded = [](const wchar_t* path) { return RecentFiles::NoteFileOpened(path); };
    s.markFileInexistent = [](const wchar_t* path, bool hide) { return RecentFiles::MarkFileMissing(path, hide); };
    s.savePrefs = [] { prefs::Save(); };
    s.wantsThumbnail = [](FileState* fs) { return WantsThumbnail(fs); };
    s.setFileThumbnail = [](const wchar_t* path, HBITMAP bmp, int dx, int dy) {
        SetFileThumbnail(path, new PageBitmap(bmp, dx, dy));
    };
    s.diskAccessAllowed = [] { return HasPermission(Perm_DiskAccess); };
    s.pluginMode = [] { return gRunsAsPlugin; };
    s.showAbout = [](HWND) { ShowAboutWindow(CanvasBackgroundColor()); };

    s.isDocumentWindow = [](void* w) { return WindowInfoStillValid(Win(w)); };
    s.documentWindowCount = [] { return (int)gDocumentWindows.Len(); };
    s.documentWindowFrame = [](void* w) { return Win(w)->frameWnd; };
    s.documentWindowFilePath = [](void* w) { return (const wchar_t*)Win(w)->filePath; };
    s.clearDocumentWindowFilePath = [](void* w) {
        free(Win(w)->filePath);
        Win(w)->filePath = nullptr;
    };
    s.documentWindowMenuBarHidden = [](void* w) { return Win(w)->menuBarHidden; };
    s.closeDocumentWindow = [](void* w, bool quitIfLast, bool force) {
        CloseDocumentWindow(Win(w), quitIfLast, force);
    };
    s.destroyDocumentWindow = [](void* w) {
        WindowInfo* win = Win(w);
        HWND frame = win->frameWnd;
        CloseDocumentInWindow(win);
        DestroyDocumentWindow(win);
        DestroyWindow(frame);
    };
    s.newDocumentWindow = [](bool menuBarHidden) {
        WindowInfo* win = NewDocumentWindow();
        if (!win) {
            return false;
        }
        win->menuBarHidden = menuBarHidden;
        if (menuBarHidden) {
            SetMenu(win->frameWnd, nullptr);
        }
        return true;
    };

    s.defaultWindowRect = [] { return ToRect(GetDefaultWindowRect()); };
    s.ensureWindowRectVisible = [](RECT r) {
        IntRect ir = FromRect(r);
        EnsureWindowRectVisible(ir);
        return ToRect(ir);
    };

    s.cmdExit = [] { CmdExit(); };
    s.openSettingsFile = [] { OpenSettingsFileInShell(); };
    s.openLinkInBrowser = [](const wchar_t* url) { OpenLinkInBrowser(url); };
    s.recentFilePath = [](int index) -> const wchar_t* {
        FileState* fs = HistoryEntryAt(index);
        return fs ? fs->filePath : nullptr;
    };
    s.loadDocumentForFrame = [](EbookFrame* frame, const wchar_t* path) {
        if (IsEbookFileName(path) && !gGlobalPrefs->ebookUI.useFixedPageUI) {
            AnyWindowRef ref;
            ref.kind = AnyWindowRef::EbookFrameKind;
            ref.win = frame;
            StartLoadingEbook(&ref, path);
            return;
        }
        LoadDocumentForFrameRef(nullptr, path);
    };
    s.handleDroppedFiles = [](HDROP drop) { HandleDroppedFiles(drop, true); };
}
